#pragma once
// The line parts of the 64-bit trace: A64 instruction lines, 64-bit core registers, scalable vector
// and matrix registers, 64- and 128-bit system registers, and one generic line per record of a
// named source. Each source subscribed into a part keeps its own field offsets, so two sources of
// different layouts can feed one part.

#include "plugins/itrace/bervix_parts.h"

#include "plugins/builtin/trace_format.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bervix {

// An instruction line that shows A64 (instruction set 4) as "O" with its 32-bit opcode.
class Inst64Part : public InstPart {
public:
    using InstPart::InstPart;
    void formatOpcode(uint64_t iset) override;
};

// Where one source's fields sit in the records of its class.
struct SourceFields {
    const YOL::v1::EventClass* eventClass;
    FieldAt id, value;
    std::map<uint32_t, std::string> names; // system registers only: this source's own names
};

// Parts whose sources keep their own offsets; a record of a class never bound is ignored.
class PerSourcePart : public Part {
public:
    explicit PerSourcePart(PerComponent* tracer) : Part(tracer) { lines_.reportTo(this); }
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override {
        lines_.emit(batch, timestamp, unit, *this);
    }
    void clear() override {
        lines_.clear();
        setIdle(true);
    }
    size_t lines() const { return lines_.lines(); }

protected:
    SourceFields& bindFields(const YOL::v1::EventClass* eventClass, const char* idName, const char* valueName);
    const SourceFields* fieldsOf(const YOL::v1::EventClass* eventClass) const;
    std::vector<SourceFields> sources_;
    LineStore lines_;
};

// "R <name> <16 upper-case digits>" per 64-bit core register write.
class Reg64Part : public PerSourcePart {
public:
    using PerSourcePart::PerSourcePart;
    // Binds CORE_REGS64; the names come from its ID enumeration, by the values' low 8 bits.
    void bind(const YOL::v1::EventClass* eventClass);
    void record(const YOL::v1::EventClass* eventClass, const uint8_t* record);

private:
    std::map<uint8_t, std::string> names_;
    std::array<const std::string*, 256> byId_{}; // the names by id, looked up on every record
};

// "R <name> <bytes, last first, grouped by 4>" per vector or matrix register write.
class RuvanRegPart : public PerSourcePart {
public:
    using PerSourcePart::PerSourcePart;
    // A later source's names replace an earlier one's for the same id; the others stay.
    void bind(const YOL::v1::EventClass* eventClass);
    void record(const YOL::v1::EventClass* eventClass, const uint8_t* record);

private:
    std::map<uint32_t, std::string> names_;
};

// "R <name> <upper>:<lower>" per 64- or 128-bit system register write.
class SysregPart : public PerSourcePart {
public:
    using PerSourcePart::PerSourcePart;
    // `valueName` is VALUE or UPDATED_VALUE.
    void bind(const YOL::v1::EventClass* eventClass, const char* valueName);
    void record64(const YOL::v1::EventClass* eventClass, const uint8_t* record);
    void record128(const YOL::v1::EventClass* eventClass, const uint8_t* record);

private:
    // The name of a register number, or its c<op0-ish>_<opc>_c<crm>_<op2> form.
    void appendName(const SourceFields& fields, uint32_t regnum);
};

// "<SOURCE>: FIELD=value ..." per record of one source; parts form a chain, each owning the next.
class GenericPart : public Part {
public:
    // Compiles the line format of every field of `eventClass`, a class of `source` with all fields.
    GenericPart(PerComponent* tracer, YOL::v1::EventClass* eventClass, std::unique_ptr<GenericPart> next);
    ~GenericPart() override;
    GenericPart(const GenericPart&) = delete;
    GenericPart& operator=(const GenericPart&) = delete;
    void record(const uint8_t* record);
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override {
        lines_.emit(batch, timestamp, unit, *this);
    }
    void clear() override {
        lines_.clear();
        setIdle(true);
    }
    size_t lines() const { return lines_.lines(); }
    GenericPart* next() const { return next_.get(); }
    PerComponent* tracer() const { return tracer_; }
    YOL::v1::EventClass* eventClass() const { return eventClass_; }

private:
    YOL::v1::EventClass* eventClass_;
    TraceFormat format_;
    LineStore lines_;
    std::unique_ptr<GenericPart> next_;
};

// The text a field's value gets in the interrupt-controller lines: hexadecimal of its width, the
// name of an enumeration value ("UNKNOWN_0x<hex>" without one), or 1/0 for a flag.
class SimpleTraceFieldBase {
public:
    virtual ~SimpleTraceFieldBase() = default;
    virtual void write(TraceTextBuffer& out, const uint8_t* record) const = 0;
    virtual void init(const YOL::v1::TraceSource* source, const char* fieldName) { (void)source, (void)fieldName; }
    int64_t offset = -1;
    // The bytes the record holds at the offset; a narrower field is read zero-extended.
    uint16_t size = UINT16_MAX;
};

struct EnumField {};

template <typename T>
class SimpleTraceField : public SimpleTraceFieldBase {
public:
    void write(TraceTextBuffer& out, const uint8_t* record) const override;
};

// The labels lose the leading characters that all of them share.
template <>
class SimpleTraceField<EnumField> : public SimpleTraceFieldBase {
public:
    void write(TraceTextBuffer& out, const uint8_t* record) const override;
    void init(const YOL::v1::TraceSource* source, const char* fieldName) override;
    std::map<uint32_t, std::string> names;
};

} // namespace bervix
