/*
 * Routes bus transactions to one of four outputs by security world, or by address where a port map
 * region applies. The component wraps a bus mapper child, which asks for an output through the
 * control port that remap answers. Routes come from parameters and can be replaced later through
 * the control port; the port map is loaded once, at construction, from JSON. Load errors are
 * collected while constructing and reported at reset. The factory at the end publishes the
 * parameters and creates the component.
 */
#include "pv/pas_switch.h"

#include "framework/component/component_factory.h"
#include "framework/component/parameter_info.h"
#include "framework/component/params.h"
#include "framework/component/standard_ports.h"
#include "framework/json/json_checker.h"
#include "framework/json/json_reader.h"
#include "model/base/component.h"
#include "model/base/severity_message.h"
#include "pv/pv_bus.h"
#include "pv/pv_bus_mapper.h"
#include "pv/pv_bus_mapper_control.h"
#include "pv/remap_request.h"

#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

namespace pv {

PASSwitchControl::PASSwitchControl() {
    addBehaviours({{"routeAccessesForRmeWorlds", &routeAccessesForRmeWorlds}});
}

PASSwitchControl::~PASSwitchControl() = default;

namespace pas_switch {

// Overwrites an inclusive range in a map of run starts, splitting or joining runs as needed. If
// port 2 covers 0x0000-0x4FFF, assigning 1 to 0x1000-0x1FFF leaves 0 -> 2, 0x1000 -> 1, 0x2000 ->
// 2. An entry at or below `first` must exist.
void PortMap::assign(uint64_t first, uint64_t last, int32_t value) {
    if (first > last) return;
    auto before = std::prev(runs_.upper_bound(first));
    const uint64_t beforeStart = before->first;
    const int32_t beforeValue = before->second;
    // At the top of the address space last + 1 would wrap to 0, and no run follows that needs
    // keeping.
    if (last != std::numeric_limits<uint64_t>::max()) {
        // Read before the erase, which also removes a run starting exactly at last + 1; it is put
        // back only if its value differs, so equal neighbours merge.
        const int32_t after = lookup(last + 1);
        runs_.erase(runs_.upper_bound(first), runs_.upper_bound(last + 1));
        if (after != value) runs_[last + 1] = after;
    } else {
        runs_.erase(runs_.upper_bound(first), runs_.end());
    }
    if (beforeStart == first) {
        // Address 0 has no run below to compare with, and its entry has to remain.
        if (first == 0) {
            runs_[0] = value;
        } else if (std::prev(runs_.find(first))->second == value) {
            runs_.erase(first); // joins the run below
        } else {
            runs_[first] = value;
        }
    } else if (beforeValue != value) {
        runs_[first] = value;
    }
}

// Ends the message with exactly one added newline when it has none, since reader and checker texts
// may bring their own.
void PortMapLoader::reportError(const std::string& message) {
    std::string line = "parameter port_map_json: " + message;
    if (line.empty() || line.back() != '\n') line += '\n';
    if (sink_) sink_(line);
}

// Regions enter the map as they are read, so a false result can leave some of them in place; the
// caller must then not use the map. A bad region does not stop the loop, so one load reports the
// errors of all regions.
bool PortMapLoader::loadJSONText(const std::string& text) {
    vk::JSONValue root;
    // The reader gets a C string, which ends at the first NUL; the check below catches text that
    // would be cut off there.
    vk::JSONStringReader reader(text.c_str());
    // Text after the value makes the map unusable as well.
    if (text.find('\0') != std::string::npos) {
        reportError("NUL character in JSON text");
        reportError("error loading JSON");
        return false;
    }
    if (!reader.parse(root, false) || reader.trailingTextFound()) {
        std::string diagnostics = reader.diagnostics();
        reportError(diagnostics.empty() ? std::string("Invalid JSON") : diagnostics);
        reportError("error loading JSON");
        return false;
    }
    std::ostringstream errors;
    vk::JSONArrayChecker array("regions array", &root, &errors);
    bool ok = true;
    const uint64_t n = array.elementCount();
    for (uint64_t i = 0; i < n; ++i) {
        // A stream per region keeps its errors under its own index.
        std::ostringstream regionErrors;
        vk::JSONObjectChecker region("region " + std::to_string(i), &array.element(i), &regionErrors);
        uint64_t begin = 0, size = 0;
        int32_t port = 0;
        region.readInteger("begin", "begin address of a range", begin,
                           vk::JSONIntegerField<uint64_t>::requiredKey().aligned(4096));
        region.readInteger("size", "size of a range", size,
                           vk::JSONIntegerField<uint64_t>::requiredKey().aligned(4096));
        region.readInteger("port", "port number", port,
                           vk::JSONIntegerField<int32_t>::requiredKey().range(0, 3));
        if (!region.finish()) {
            reportError("region " + std::to_string(i) + ": " + regionErrors.str());
            ok = false;
            continue;
        }
        // An empty range, or one running past the top of the address space, changes nothing.
        if (size == 0 || begin + (size - 1) < begin) continue;
        // Later regions override earlier ones where they overlap. The end is inclusive, so a
        // region may reach 2^64 - 1.
        map_.assign(begin, begin + (size - 1), port);
    }
    if (!array.finish()) {
        reportError(errors.str());
        ok = false;
    }
    if (!ok) reportError("error loading JSON");
    return ok;
}

} // namespace pas_switch

namespace {

const char* const kRouteDescription[4] = {
    "Port Index for Secure world transactions to exit or -2 for IGNORE or -1 for ABORT [Default Index of 0]",
    ("Port Index for Non-secure world transactions to exit or -2 for IGNORE or -1 for ABORT [Default Index of "
     "0]"),
    "Port Index for Root world transactions to exit or -2 for IGNORE or -1 for ABORT [Default Index of 0]",
    "Port Index for Realm world transactions to exit or -2 for IGNORE or -1 for ABORT [Default Index of 0]",
};
// The order secure, non-secure, root, realm is also the index order of `routes` and of the space
// number in remap; all must change together.
const char* const kRouteNames[4] = {"secure_port_index", "non_secure_port_index", "root_port_index",
                                    "realm_port_index"};
const char* const kPortMapDescription =
    "A JSON value describing ports for different address regions. The begin address and size values should "
    "be aligned to 4KiB. The format is as follows:[{ \"begin\": 0x0, \"size\": 0x1000, \"port\": 0 },{ "
    "\"begin\": 0x20000, \"size\": 0x50000, \"port\": 2 }]";

std::vector<ruravi::REBOParameterInfo_t> makeParameters() {
    std::vector<ruravi::REBOParameterInfo_t> out;
    auto text = [](char* field, const char* value) {
        std::strncpy(field, value, ruravi::REBOParameterInfo_t::kTextSize - 1);
    };
    for (uint32_t i = 0; i < 5; ++i) {
        ruravi::REBOParameterInfo_t p;
        p.id = i;
        if (i < 4) {
            text(p.name, kRouteNames[i]);
            text(p.description, kRouteDescription[i]);
            p.dataType = ruravi::REBO_PARAM_INT;
            // Besides ports 0 to 3 the range admits -1 for abort and -2 for ignore.
            p.minValue = -2;
            p.maxValue = 3;
            // Agrees with the fallback the constructor uses for a missing route, so the two must
            // stay equal.
            p.defaultValue = i;
        } else {
            text(p.name, "port_map_json");
            text(p.description, kPortMapDescription);
            p.dataType = ruravi::REBO_PARAM_STRING;
        }
        out.push_back(p);
    }
    return out;
}

const std::vector<ruravi::REBOParameterInfo_t>& parameters() {
    // Built on first use and kept until exit, so the returned reference stays valid.
    static const std::vector<ruravi::REBOParameterInfo_t> table = makeParameters();
    return table;
}

const char* const kNotAddressRouted =
    ": received a request that is marked as not being routed based on the address\n"
    "field of the transaction.  However, this component routes based on the security world of the\n"
    "transaction which conceptually is part of the address.\n"
    "Typically this indicates a topological error where the bus has been connect to somewhere\n"
    "it shouldn't have.\n";

// Passes traffic through the child mapper: pvbus_s feeds its input, its four outputs feed pvbus_m,
// and remap chooses between them.
class PASSwitch : public vk::Component {
public:
    PASSwitch(const std::string& name, vk::SimulationContext* context, const vk::Params& params)
        : vk::Component(name, context), loader([this](const std::string& text) {
              // Must not run before the constructor body: `initErrors` is declared after `loader`
              // and is constructed later. Messages are stored because they are reported at reset.
              initErrors.push_back(getHierarchicalName() + ": " + text);
          }) {
        vk::ComponentFactory* factory = createPVBusMapperFactory();
        mapper = factory->instantiate(getHierarchicalName() + ":mapper", context, vk::Params());
        addChild(mapper);
        factory->release();

        vk::connectPorts(&pvbus_s, mapper->findPort("pvbus_s"));
        for (int i = 0; i < 4; ++i)
            vk::connectPorts(mapper->findPort("pvbus_m", i), &pvbus_m[i]);
        vk::connectPorts(mapper->findPort("control"), &mapperControl);

        publishPeerPort("pvbus_s", &pvbus_s);
        for (unsigned i = 0; i < 4; ++i)
            publishPeerPortIndexed("pvbus_m", &pvbus_m[i], i);
        publishPeerPort("control", &control);

        // The mapper's remap requests arrive here, while the published control port below lets
        // others change the routes.
        mapperControl.remap.addBehaviour(vk::BehaviourBinding(this, &PASSwitch::remap));
        control.routeAccessesForRmeWorlds.addBehaviour(
            vk::BehaviourBinding(this, &PASSwitch::routeAccessesForRmeWorlds));
        controlPort.reset.addBehaviour(vk::BehaviourBinding(this, &PASSwitch::onReset));

        // Absent routes take their published defaults, so each space reaches an output of its own.
        int32_t r[4];
        for (int i = 0; i < 4; ++i) {
            r[i] = i;
            auto it = params.find(kRouteNames[i]);
            if (it == params.end()) continue;
            vk::Params copy;
            copy[kRouteNames[i]].set(it->second);
            unsigned int value = unsigned(i);
            copy[kRouteNames[i]].get(value);
            // The value is read as unsigned; the cast back turns 0xFFFFFFFF into -1, the abort
            // route.
            r[i] = int32_t(value);
        }
        // Uses the same path as a change through the control port, and comes after the mapper's
        // control port is connected because it signals through it.
        routeAccessesForRmeWorlds(PASSwitch_RouteOption(r[0]), PASSwitch_RouteOption(r[1]),
                                  PASSwitch_RouteOption(r[2]), PASSwitch_RouteOption(r[3]));

        auto json = params.find("port_map_json");
        if (json != params.end() && !json->second.empty()) {
            // The flag is set only after a full load, so regions left behind by a failed one are
            // never consulted.
            if (loader.loadJSONText(json->second))
                portMapInUse = true;
            else
                initErrors.push_back(
                    getHierarchicalName() +
                    ": errors were encountered loading the JSON of parameter port_map_json\n");
        }
    }

private:
    void routeAccessesForRmeWorlds(PASSwitch_RouteOption secure, PASSwitch_RouteOption nonSecure,
                                   PASSwitch_RouteOption root, PASSwitch_RouteOption realm) {
        routes[0] = secure;
        routes[1] = nonSecure;
        routes[2] = root;
        routes[3] = realm;
        // Comes after the routes are stored, so that remaps following the signal see the new ones.
        mapperControl.allBusMapChanging();
    }

    unsigned int remap(RemapRequest& request) {
        request.addressIndependent = true;
        request.directionIndependent = true;
        const TransactionAttributes& a = request.requestAttributes;
        if (a.flags & TransactionAttributes::kNonAddressRouted) {
            // Only request class 0 raises the fatal message; other classes are aborted quietly.
            if (a.requestClassValue() == 0)
                message(getHierarchicalName() + kNotAddressRouted, vk::SeverityFatal);
            return unsigned(PASSWITCH_ROUTE_ABORT);
        }
        if (portMapInUse) {
            // A region's port wins over the world routes, whatever the world of the request.
            // Addresses outside the regions fall through to them.
            const int32_t v = loader.portMap().lookup(request.address);
            if (v != pas_switch::PortMap::kNoRegion) return unsigned(v);
        }
        // NSE is bit 1 and NS bit 0: neither gives 0 (secure), NS alone 1 (non-secure), NSE alone
        // 2 (root), both 3 (realm). Negative routes return as large unsigned values, -1 as
        // 0xFFFFFFFF.
        const unsigned space = (a.isNSE() ? 2u : 0u) | (a.isNonSecure() ? 1u : 0u);
        return unsigned(routes[space]);
    }

    // Lists each stored error before the fatal message, so that the causes are printed first. The
    // list is not cleared, so a further reset reports it again.
    void onReset(int) {
        if (initErrors.empty()) return;
        for (const std::string& e : initErrors)
            message(e, vk::SeverityError);
        message(getHierarchicalName() + ": errors encountered during initialization\n", vk::SeverityFatal);
    }

    Bus pvbus_m[4];
    Bus pvbus_s;
    PVBusMapperControl mapperControl;
    PASSwitchControl control;
    vk::ComponentBase* mapper = nullptr;
    // Indexed by the space number from remap; holds a port from 0 to 3, or a negative ignore or
    // abort code.
    int32_t routes[4] = {0, 1, 2, 3};
    pas_switch::PortMapLoader loader;
    bool portMapInUse = false;
    std::vector<std::string> initErrors;
};

ruravi::REBOTargetInfo_t makeTargetInfoPasSwitch() {
    ruravi::REBOTargetInfo_t t;
    // Zeroing first, then copying at most size - 1 characters, keeps each text terminated even
    // when it is cut.
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    std::strncpy(t.targetName, "PASSwitch", sizeof t.targetName - 1);
    std::strncpy(t.version, "unreleased", sizeof t.version - 1);
    std::strncpy(t.description,
                 "Allow transaction from RME world (realm/pas/secure/non_secure) to be routed separately.",
                 sizeof t.description - 1);
    std::strncpy(t.componentType, "Peripheral", sizeof t.componentType - 1);
    t.numberOfParameters = uint32_t(parameters().size());
    return t;
}

// Reference counted from 1, the creator's reference; release deletes the object at 0, so the
// pointer must not be used after that.
class PASSwitchFactory : public vk::BasicComponentFactory {
public:
    PASSwitchFactory() {
        static ruravi::REBOTargetInfo_t targetInfo = makeTargetInfoPasSwitch();
        // A copy of the shared table, so the closing record can be added without changing what
        // parameters() returns. The group's count leaves that record out. `groupInfos` must not
        // grow afterwards, as the group holds a pointer to its data.
        groupInfos = parameters();
        groupInfos.emplace_back(); // the closing all-zero record
        vk::ParameterGroup group{&targetInfo, uint32_t(parameters().size()), groupInfos.data(), std::string(),
                                 nullptr};
        addParameterGroup(group, "");
    }
    void release() override {
        if (--references == 0) delete this;
    }
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params& params) override {
        return new PASSwitch(instanceName, context, params);
    }

private:
    std::vector<ruravi::REBOParameterInfo_t> groupInfos;
    uint32_t references = 1;
};

} // namespace

// The caller owns the one reference and gives it up with release().
vk::ComponentFactory* createPASSwitchFactory() {
    return new PASSwitchFactory();
}

} // namespace pv
