#pragma once
// The route of one physical address space through the address-space switch: an output index, or
// one of the two special routes.

#include <cstdint>

namespace pv {

enum PASSwitch_RouteOption : int32_t {
    PASSWITCH_ROUTE_ABORT = -1,
    PASSWITCH_ROUTE_IGNORE = -2,
};

} // namespace pv
