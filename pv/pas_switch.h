#pragma once
// The physical-address-space switch: one bus input, four outputs.  Every transaction leaves by the
// route of its address space (secure, non-secure, root, realm), unless a port map given as JSON
// names an output for its address range.  A child mapper does the forwarding and asks the switch
// for each new routing decision.

#include "framework/component/port.h"
#include "pv/pas_switch_types.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace vk {
class ComponentFactory;
}

namespace pv {

// The run-time control of the switch's routes.
class PASSwitchControl : public vk::Port {
public:
    PASSwitchControl();
    ~PASSwitchControl() override;

    // (secure, non_secure, root, realm): replaces the route table.  The route type is the generated
    // control protocol's, so that generated control ports pair with this one.
    vk::SlaveConnector<void(PASSwitch_RouteOption, PASSwitch_RouteOption, PASSwitch_RouteOption,
                            PASSwitch_RouteOption)>
        routeAccessesForRmeWorlds;
};

namespace pas_switch {

// One signed value per 64-bit address, kept as runs: each key starts a run that lasts up to the
// next key.  Key 0 always exists; neighbouring runs never hold the same value.
class PortMap {
public:
    static constexpr int32_t kNoRegion = PASSWITCH_ROUTE_IGNORE;

    PortMap() { runs_[0] = kNoRegion; }

    // Gives [first, last] (inclusive) the value; nothing when first > last.
    void assign(uint64_t first, uint64_t last, int32_t value);
    int32_t lookup(uint64_t address) const { return std::prev(runs_.upper_bound(address))->second; }
    const std::map<uint64_t, int32_t>& runs() const { return runs_; }

private:
    std::map<uint64_t, int32_t> runs_;
};

// Reads a port map from JSON text; every problem goes to the sink as one message.
class PortMapLoader {
public:
    using Sink = std::function<void(const std::string&)>;

    explicit PortMapLoader(Sink sink) : sink_(std::move(sink)) {}

    // True when the whole text was read without error.  Valid regions are applied even when
    // others fail.
    bool loadJSONText(const std::string& text);
    const PortMap& portMap() const { return map_; }

private:
    void reportError(const std::string& message);

    Sink sink_;
    PortMap map_;
};

} // namespace pas_switch

// The factory of "PASSwitch" (reference counted, created with a count of 1).
vk::ComponentFactory* createPASSwitchFactory();

} // namespace pv
