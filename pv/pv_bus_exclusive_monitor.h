#pragma once
// The exclusive monitor component: the global exclusive monitor on a bus path.  Traffic enters at
// "pvbus_s", passes a one-in/one-out mapper whose routing decisions hand every new route to the
// monitor, and leaves at "pvbus_m"; every cleared reservation is one pulse on "excl_cleared".

namespace vk {
class ComponentFactory;
}

namespace pv {

// The factory of "PVBusExclusiveMonitor" (reference counted, created with a count of 1).
vk::ComponentFactory* createPVBusExclusiveMonitorFactory();

} // namespace pv
