#pragma once
// The trace interfaces that trace plug-ins see: a component's trace sources, their fields and the
// event classes (field subsets) that plug-ins subscribe to.

#include "framework/util/ca_interface.h"

#include <cstdint>

namespace YOL {
namespace v1 {

class TraceSource;
class EventClass;

// Status of the trace interfaces.
enum : uint32_t {
    TRACE_STATUS_OK = 0,
    TRACE_STATUS_NOT_REGISTERED = 3, // the pointer or callback to remove is not registered
};

// Field type codes.
enum : uint32_t {
    FIELD_TYPE_UNSIGNED = 0, // unsigned integer; a byte array when the size is 0
    FIELD_TYPE_BOOL = 2,
    FIELD_TYPE_ENUM = 3,   // unsigned integer with value labels
    FIELD_TYPE_STRING = 5, // NUL-terminated text
};

struct EnumElement {
    uint32_t value;
    const char* label;
};

// Receives each event record of the class it was registered on: a uint16 class id, then the
// selected fields at the class's offsets.  The record is valid only during the call.
typedef void (*EventCallback)(void* userData, const EventClass* eventClass, const uint8_t* record);

// A state query (EventClass::queryEventSource with the query kStateQuery and a pointer to this as
// the argument): a source that keeps state (a core's CORE_INFO) answers false after calling the
// callback once with a record of its current values; the other sources answer true.
constexpr uint32_t kStateQuery = 0;
struct StateQuery {
    EventCallback callback;
    void* userData;
};

// A listener's hint (EventClass::queryEventSource with the query kFiringFromQuery and a pointer to
// a uint64_t count as the argument): the callbacks of the class have nothing to do with an event
// whose count is below it, until they say otherwise.  A source that counts (a core's "PERIODIC")
// answers false and may leave such events out while every callback of the source said so at its
// last event; the other sources answer true and fire as before.
constexpr uint32_t kFiringFromQuery = 1;

class EventFieldType {
public:
    virtual ~EventFieldType() = default;
    virtual TraceSource* getEventSource() const = 0;
    virtual int32_t getIndex() const = 0;
    virtual const char* getName() const = 0;
    virtual const char* getDescription() const = 0;
    virtual uint32_t getType() const = 0;
    virtual uint16_t getSize() const = 0;    // 0: variable size
    virtual uint16_t getMaxSize() const = 0; // the size for a fixed-size field
    virtual uint32_t getNumEnumElements() const = 0;
    // position < getNumEnumElements(); the table is sorted by value
    virtual EnumElement getEnumElement(uint32_t position) const = 0;
    virtual const char* lookupEnumValue(uint32_t value) const = 0;
};

class EventClass {
public:
    virtual ~EventClass() = default;
    virtual uint16_t getId() const = 0;
    virtual TraceSource* getEventSource() const = 0;
    virtual uint32_t getMask() const = 0;
    virtual uint64_t getRecordSize() const = 0;
    virtual uint32_t getNumFields() const = 0;
    virtual const EventFieldType* getField(int32_t n) const = 0;
    virtual int32_t getFieldIndex(const char* name) const = 0;
    virtual uint64_t getFieldOffset(int32_t n) const = 0;
    virtual uint32_t registerCallback(EventCallback callback, void* userData) = 0;
    virtual uint32_t unregisterCallback(EventCallback callback, void* userData) = 0;
    // Passed to the source's onEventClassQuery; the meaning of the two words is the source's.
    virtual bool queryEventSource(uint32_t query, void* argument) = 0;
};

class TraceSource {
public:
    virtual ~TraceSource() = default;
    virtual int32_t getSourceIndex() const = 0;
    virtual const char* getName() const = 0;
    virtual const char* getDescription() const = 0;
    virtual uint32_t getNumFields() const = 0;
    virtual const EventFieldType* getField(int32_t index) const = 0;
    virtual const EventFieldType* getFieldByName(const char* name) const = 0;
    virtual EventClass* createEventClass(uint32_t mask) = 0;
    virtual uint32_t addEventCountPointer(uint64_t* counter) = 0;
    virtual uint32_t removeEventCountPointer(uint64_t* counter) = 0;
    virtual uint32_t addEventCountPointer32(uint32_t* counter) = 0;
    virtual uint32_t removeEventCountPointer32(uint32_t* counter) = 0;
    virtual void resetEventClassCounters() = 0;
    virtual void updateActivation() = 0;
    virtual bool onEventClassQuery(EventClass* eventClass, uint32_t query, void* argument) = 0;
    virtual void onActivationChanged(bool active) = 0;
    virtual void onCallbacksChanged(bool countersChanged, bool callbacksChanged) = 0;
};

// Obtained from a component as "ComponentTraceInterface1", revision 2.
class ComponentTraceInterface : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "ComponentTraceInterface1";
    static constexpr uint32_t kInterfaceRevision = 2;

    virtual uint32_t getNumOfTraceSources() = 0;
    virtual TraceSource* getTraceSource(uint32_t index) = 0;
    virtual TraceSource* getTraceSource(const char* name) = 0;
    virtual void* reservedSlot6() = 0;
    virtual const char* getComponentName() = 0;
    virtual const char* getComponentType() = 0;
};

// The system's traced components, published as "SystemTraceInterface1", revision 0.
class SystemTraceInterface : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "SystemTraceInterface1";
    static constexpr uint32_t kInterfaceRevision = 0;

    virtual uint32_t getNumOfTraceComponents() = 0;
    // The component's hierarchical path; null for an index out of range.
    virtual const char* getComponentTracePath(uint32_t index) = 0;
    // The component's trace face (answering "ComponentTraceInterface1"); null when absent.
    virtual ruravi::CAInterface* getComponentTrace(uint32_t index) = 0;
    // The trace face listed under exactly that path; null for a null or unlisted path.
    virtual ruravi::CAInterface* getComponentTrace(const char* path) = 0;
};

} // namespace v1
} // namespace YOL
