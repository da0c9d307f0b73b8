#pragma once
// The consumer of the trace bypass: with the bypass on, every source hands it each event field by
// field, with the field's index and the cookie the consumer gave the source when it registered.

#include <cstdint>

namespace vk {

class EventSourceBase;

class BypassTraceConsumer {
public:
    virtual ~BypassTraceConsumer() = default;
    virtual void putBool(void* cookie, uint32_t field, bool value) = 0;
    virtual void putChar(void* cookie, uint32_t field, char value) = 0;
    virtual void putSignedChar(void* cookie, uint32_t field, signed char value) = 0;
    virtual void putUnsignedChar(void* cookie, uint32_t field, unsigned char value) = 0;
    virtual void putShort(void* cookie, uint32_t field, short value) = 0;
    virtual void putUnsignedShort(void* cookie, uint32_t field, unsigned short value) = 0;
    virtual void putInt(void* cookie, uint32_t field, int value) = 0;
    virtual void putUnsignedInt(void* cookie, uint32_t field, unsigned int value) = 0;
    virtual void putLong(void* cookie, uint32_t field, long value) = 0;
    virtual void putUnsignedLong(void* cookie, uint32_t field, unsigned long value) = 0;
    virtual void putLongLong(void* cookie, uint32_t field, long long value) = 0;
    virtual void putUnsignedLongLong(void* cookie, uint32_t field, unsigned long long value) = 0;
    virtual void putBytes(void* cookie, uint32_t field, const uint8_t* data, uint32_t count) = 0;
    virtual void putString(void* cookie, uint32_t field, const char* text) = 0;
    virtual void putPointer(void* cookie, uint32_t field, const void* pointer) = 0;
    virtual void putEnum(void* cookie, uint32_t field, uint64_t value, uint32_t byteSize) = 0;
    virtual void endEvent(void* cookie) = 0;
    // The source asks to be printed; the consumer answers with source->setBypassConsumer(this,
    // cookie, enabled).
    virtual void registerSource(EventSourceBase* source) = 0;
    // The source leaves (detached or destroyed); cookie is what registerSource gave it, or null.
    virtual void unregisterSource(EventSourceBase* source, void* cookie) = 0;
    // Attaches without a cookie: the source registers at its next event.
    virtual void addSource(EventSourceBase* source) = 0;
    virtual void addHiddenSource(EventSourceBase* /*source*/) {}
};

} // namespace vk
