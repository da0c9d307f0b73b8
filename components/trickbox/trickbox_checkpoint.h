#pragma once
// The test device's checkpoint, published on its debug object: its register file's state in the
// stream "root".

#include "model/base/base_checkpoint.h"

namespace Trickbox {

class RegisterFile;

class TrickboxCheckpoint : public cp::BaseCheckpoint {
public:
    // owner: the device's debug object (not owned).
    TrickboxCheckpoint(RegisterFile& registers, ruravi::CAInterface* owner);

protected:
    void serializeState() override;

private:
    RegisterFile& registers_;
};

} // namespace Trickbox
