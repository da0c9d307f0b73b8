/*
 * Registers the port's three connector members by name while the port is constructed.
 */
#include "pv/address_map_control.h"

namespace pv {

AddressMapControl::AddressMapControl() {
    addBehaviours({{"mapRange", &mapRange}, {"unmapRange", &unmapRange}, {"mapDefault", &mapDefault}});
}

AddressMapControl::~AddressMapControl() = default;

} // namespace pv
