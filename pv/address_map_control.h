#pragma once
// The port through which a decoder's owner creates and removes the decoder's address windows.  The
// same class serves both sides: the decoder's port implements the three behaviours, the owner's
// port calls them.  A behaviour called while unbound reports it and answers zero.

#include "framework/component/port.h"

#include <cstdint>

namespace pv {

class AddressMapControl : public vk::Port {
public:
    AddressMapControl();
    ~AddressMapControl() override;

    // (base, top, targetBase, targetTop), tops inclusive: a new window's downstream port.
    vk::SlaveConnector<vk::Port*(uint64_t, uint64_t, uint64_t, uint64_t)> mapRange;
    // Removes and deletes a window port made by this decoder.
    vk::SlaveConnector<void(vk::Port*)> unmapRange;
    // Creates (or replaces) the port of every address no window covers.
    vk::SlaveConnector<vk::Port*()> mapDefault;
};

} // namespace pv
