#pragma once
// A trace source for tests of trace consumers: fields of any type code and size (variable-size ones
// laid out as the trace framework lays them out: a uint16 length, then room for the maximum), event
// classes per mask, records built by hand and fired to the registered callbacks, and registration
// failures on demand.

#include "framework/trace/yol_trace_interface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vltest {

class FakeTraceSource;

class FakeEventField : public YOL::v1::EventFieldType {
public:
    FakeEventField(FakeTraceSource* source, int32_t index, std::string name, uint32_t type, uint16_t size,
                   uint16_t maxSize)
        : source_(source), index_(index), name_(std::move(name)), type_(type), size_(size),
          maxSize_(maxSize ? maxSize : size) {}
    YOL::v1::TraceSource* getEventSource() const override;
    int32_t getIndex() const override { return index_; }
    const char* getName() const override { return name_.c_str(); }
    const char* getDescription() const override { return description.c_str(); }
    uint32_t getType() const override { return type_; }
    uint16_t getSize() const override { return size_; }
    uint16_t getMaxSize() const override { return maxSize_; }
    uint32_t getNumEnumElements() const override { return uint32_t(enums.size()); }
    YOL::v1::EnumElement getEnumElement(uint32_t position) const override;
    const char* lookupEnumValue(uint32_t value) const override;

    std::string description;
    std::vector<std::pair<uint32_t, std::string>> enums;

private:
    FakeTraceSource* source_;
    int32_t index_;
    std::string name_;
    uint32_t type_;
    uint16_t size_;
    uint16_t maxSize_;
};

class FakeEventClass : public YOL::v1::EventClass {
public:
    FakeEventClass(FakeTraceSource* source, uint32_t mask);
    uint16_t getId() const override { return 1; }
    YOL::v1::TraceSource* getEventSource() const override;
    uint32_t getMask() const override { return mask_; }
    uint64_t getRecordSize() const override { return recordSize_; }
    uint32_t getNumFields() const override { return uint32_t(fields_.size()); }
    const YOL::v1::EventFieldType* getField(int32_t n) const override;
    int32_t getFieldIndex(const char* name) const override;
    uint64_t getFieldOffset(int32_t n) const override;
    uint32_t registerCallback(YOL::v1::EventCallback callback, void* userData) override;
    uint32_t unregisterCallback(YOL::v1::EventCallback callback, void* userData) override;
    // A state query is answered with `state` when a test set one (false, as a stateful source
    // answers); any other query, or no state, gives true.
    bool queryEventSource(uint32_t query, void* argument) override;

    // A zeroed record of this class.
    std::vector<uint8_t> record() const { return std::vector<uint8_t>(size_t(recordSize_), 0); }
    // The bytes of the named field, at its offset; a variable-size field also gets its length.
    void put(std::vector<uint8_t>& record, const std::string& field, const std::vector<uint8_t>& bytes) const;
    void putValue(std::vector<uint8_t>& record, const std::string& field, uint64_t value) const;
    // Calls every registered callback with the record.
    void fire(const std::vector<uint8_t>& record);

    size_t callbacks() const { return callbacks_.size(); }

    std::vector<uint8_t> state;
    // How many state queries the class was asked.
    uint32_t stateQueries = 0;

private:
    FakeTraceSource* source_;
    uint32_t mask_;
    std::vector<const FakeEventField*> fields_;
    std::vector<uint64_t> offsets_;
    uint64_t recordSize_ = 2;
    std::vector<std::pair<YOL::v1::EventCallback, void*>> callbacks_;
};

class FakeTraceSource : public YOL::v1::TraceSource {
public:
    FakeTraceSource(std::string name, std::string description)
        : name_(std::move(name)), description_(std::move(description)) {}
    // maxSize: the room of a variable-size field (size 0).
    FakeEventField& addField(const std::string& name, uint32_t type, uint16_t size, uint16_t maxSize = 0);
    // The standard set: "u32" uint 4, "i1" int 1, "i2" int 2, "i3" int 3, "flag" bool 1, "mode" enum 4
    // (0 "off", 1 "on", 0xFFFFFFFF "all"), "f4" float 4, "f8" float 8, "text" string (room 16),
    // "blob" uint of variable size (room 16), "odd" of type code 6 (size 4) and "u16" uint 2.
    void addStandardFields();

    int32_t getSourceIndex() const override { return 0; }
    const char* getName() const override { return name_.c_str(); }
    const char* getDescription() const override { return description_.c_str(); }
    uint32_t getNumFields() const override { return uint32_t(fields_.size()); }
    const YOL::v1::EventFieldType* getField(int32_t index) const override;
    const YOL::v1::EventFieldType* getFieldByName(const char* name) const override;
    YOL::v1::EventClass* createEventClass(uint32_t mask) override;
    uint32_t addEventCountPointer(uint64_t*) override { return 0; }
    uint32_t removeEventCountPointer(uint64_t*) override { return 0; }
    uint32_t addEventCountPointer32(uint32_t*) override { return 0; }
    uint32_t removeEventCountPointer32(uint32_t*) override { return 0; }
    void resetEventClassCounters() override {}
    void updateActivation() override {}
    bool onEventClassQuery(YOL::v1::EventClass*, uint32_t, void*) override { return true; }
    void onActivationChanged(bool) override {}
    void onCallbacksChanged(bool, bool) override {}

    // The class made for the mask, null when none was asked for.
    FakeEventClass* eventClass(uint32_t mask) const;
    // Masks in the order they were asked for (repeats included).
    std::vector<uint32_t> requestedMasks;
    bool failRegister = false;
    bool failUnregister = false;

private:
    std::string name_;
    std::string description_;
    std::vector<std::unique_ptr<FakeEventField>> fields_;
    std::vector<std::unique_ptr<FakeEventClass>> classes_;
};

} // namespace vltest
