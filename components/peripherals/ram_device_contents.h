#pragma once
// The RAM device's view of its memory from the debug side: the copy engine behind the debug
// registers COPY_SRC, COPY_DEST and COPY_COUNT, and the byte access behind the debug memory space
// "ram_contents".  Both work on the bus slave's host storage a block at a time (through the slave's
// control port) and bypass the bus.  Every address is taken modulo the device size, wrapping to 0
// at the end; a size of 0 is the whole 64-bit space.

#include "protocols/generated_ports.h"

#include <cstdint>

namespace Validation_Pexacore_NMS {

class RamDeviceContents {
public:
    enum Register : uint32_t { COPY_SRC = 0, COPY_DEST = 1, COPY_COUNT = 2 };
    // What every copy register reads as.
    static constexpr uint64_t kRegisterReadValue = 0xdeadbeef;

    explicit RamDeviceContents(uint64_t size) : size_(size) {}

    // Connected to the bus slave's "control" port; getReadStorage and getWriteStorage are used.
    PVBusSlaveControl_D7& storagePort() { return storage_; }

    uint64_t size() const { return size_; }
    void setSize(uint64_t size) { size_ = size; }
    uint64_t copySource() const { return copySource_; }
    uint64_t copyDestination() const { return copyDestination_; }

    // Register callbacks: status 0, or 1 for an id that is no copy register.
    uint32_t readRegister(uint32_t id, uint64_t& value) const;
    uint32_t writeRegister(uint32_t id, uint64_t value);

    // Copies `count` bytes from the copy source to the copy destination in ascending order, writing
    // only the pieces whose bytes differ.  False when the slave had no storage for an address (the
    // copy stops there).
    bool copy(uint32_t count);

    // The "ram_contents" callbacks: 0 done, 1 when the slave had no storage for an address.
    uint32_t readBytes(uint64_t address, uint64_t count, uint8_t* out);
    uint32_t writeBytes(uint64_t address, uint64_t count, const uint8_t* in);

private:
    uint64_t fold(uint64_t address) const { return size_ ? address % size_ : address; }
    // Bytes from `address` to the end of the memory (saturated for the whole 64-bit space).
    uint64_t toEnd(uint64_t address) const;
    uint64_t advance(uint64_t address, uint64_t bytes) const;
    // Bytes of a block starting at `address` with exclusive end `limit` (0: the end of the space).
    static uint64_t blockBytes(uint64_t address, uint64_t limit);

    PVBusSlaveControl_D7 storage_;
    uint64_t size_;
    // Zero until first written.
    uint64_t copySource_ = 0;
    uint64_t copyDestination_ = 0;
};

} // namespace Validation_Pexacore_NMS
