#pragma once
// The checkpoint of a bus slave's memory: the "root" stream lists the slave's storage regions, the
// "data" stream holds their bytes, region after region.  The memory is reached only through the
// slave's control behaviours.

#include "model/base/base_checkpoint.h"

namespace pv {
class BusSlaveControl;
}

class PVBusSlaveMemoryCP : public cp::BaseCheckpoint {
public:
    explicit PVBusSlaveMemoryCP(ruravi::CAInterface* owner) : cp::BaseCheckpoint(owner) {}

    // The owner's port bound to the slave's "control"; the owner keeps it alive.
    pv::BusSlaveControl* control = nullptr;
    // The bytes of the memory, which a restored region must lie within; 0: the whole 64-bit space.
    uint64_t memorySize = 0;

protected:
    // Throws std::runtime_error when the "data" stream cannot be opened, written or read in full; a
    // restore also when a region lies outside the memory or overlaps another, or when the "data"
    // stream holds more than the regions.
    void serializeState() override;
    // "root" lists the regions: one line of text each, beside at least a page of bytes in "data".
    // Its text may be longer than the set bound by a sixteenth of the bytes, so that any pattern of
    // written pages saves, and a restore reads no more text than the files hold bytes.
    size_t streamTextLimit(const std::string& stream) const override;

private:
    void saveRegions();
    void restoreRegions();

    uint64_t dataBytes_ = 0; // in "data", of the save or restore under way
};
