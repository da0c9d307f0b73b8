/*
 * Puts a global exclusive monitor on a bus path and shows its state to debuggers. The component
 * builds a child mapper between its two bus ports; the mapper asks remap for each routing
 * decision, and remap attaches the monitor's snooper to the route. When the monitor reports a
 * cleared reservation, the component answers with a pulse on its output signal. A debug object
 * presents the monitor's records as registers and hands out its checkpoint interface. That object
 * must exist before the monitor, which takes an interface and the trace from it during
 * construction.
 */
#include "pv/pv_bus_exclusive_monitor.h"

#include "framework/component/component_factory.h"
#include "framework/component/parameter_info.h"
#include "framework/component/params.h"
#include "framework/component/simulation_context.h"
#include "framework/component/standard_ports.h"
#include "model/base/component.h"
#include "model/base/rebo_trace_stub.h"
#include "model/base/severity_message.h"
#include "pv/exclusive_monitor.h"
#include "pv/pv_bus.h"
#include "pv/pv_bus_mapper.h"
#include "pv/pv_bus_mapper_control.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pv {

namespace {

using ExclusiveMonitor::Impl;

// The parameters of the type, in id order.
const ruravi::REBOParameterInfo_t kPvBusExclusiveMonitorParameters[] = {
    {0, "enable_component", ruravi::REBO_PARAM_BOOL, "Enable component", 0, 0, 1, 1, ""},
    {1, "number_of_monitors", ruravi::REBO_PARAM_INT, "Number of monitors", 0, 1, 4294967295LL, 8, ""},
    {2, "log2_granule_size", ruravi::REBO_PARAM_INT, "log2 of address granule size", 0, 0, 11, 0, ""},
    {3, "match_access_width", ruravi::REBO_PARAM_BOOL, "Fail STREX if not the same access width as LDREX", 0,
     0, 1, 0, ""},
    {4, "monitor_non_excl_stores", ruravi::REBO_PARAM_BOOL,
     "Monitor non-exclusive stores from the same master", 0, 0, 1, 0, ""},
    {5, "exclusive_monitor_clear_on_atomic_from_same_master", ruravi::REBO_PARAM_BOOL,
     "Monitor atomics from the same master", 0, 0, 1, 1, ""},
    {6, "match_secure_state", ruravi::REBO_PARAM_BOOL, "Treat the secure state like an address bit", 0, 0, 1,
     1, ""},
    {7, "shareability_domain", ruravi::REBO_PARAM_INT,
     "Maximum shareability domain of interest, transactions outside of the domain will pass through "
     "un-monitored "
     "(0-non-shared, 1-inner, 2-outer, 3-system)",
     0, 0, 3, 3, ""},
    {8, "apply_access_width_criteria_to_non_excl_stores", ruravi::REBO_PARAM_BOOL,
     "Apply the given exclusive store width matching criteria to non-exclusive stores", 0, 0, 1, 1, ""},
    {9, "clear_on_strex_address_mismatch", ruravi::REBO_PARAM_BOOL,
     "Whether monitor is cleared when strex fails due to address mismatch", 0, 0, 1, 1, ""},
    {10, "monitor_access_level", ruravi::REBO_PARAM_INT,
     "0: Monitor all accesses, 1: Monitor all accesses except WriteBack, 2: Only monitor accesses with "
     "memory type "
     "NonCacheable or Device",
     0, 0, 2, 0, ""},
};
constexpr uint32_t kParameterCount =
    sizeof(kPvBusExclusiveMonitorParameters) / sizeof(kPvBusExclusiveMonitorParameters[0]);

// Value of a parameter, or its table default when absent.
template <class T> T parameter(const vk::Params& params, uint32_t id) {
    // The caller's map is const, so the entry is copied into a local map and converted there.
    vk::Params copy;
    // The id doubles as the row index, so row n of the table must keep id n. A row inserted in the
    // middle would shift the parameters that the component's constructor reads by number.
    const std::string& name = kPvBusExclusiveMonitorParameters[id].name;
    auto it = params.find(name);
    if (it == params.end()) return T(kPvBusExclusiveMonitorParameters[id].defaultValue);
    copy[name].set(it->second);
    // Preset with the default, so that the result is defined even if get stores nothing.
    T value = T(kPvBusExclusiveMonitorParameters[id].defaultValue);
    copy[name].get(value);
    return value;
}

// The debug interface: trace sources, parameters, the register view and the checkpoint.
class PVBusExclusiveMonitorREBO : public fs::REBOTraceStub {
public:
    PVBusExclusiveMonitorREBO(const std::string& name, vk::ComponentBase* provider, uint32_t monitors,
                              uint64_t granule)
        : fs::REBOTraceStub(name, provider), numberOfMonitors(monitors), granuleSize(granule) {}

    // The checkpoint interface is answered here, but only once the component has stored it and if
    // the caller asks for no higher revision than it has. Other requests go to the base class. A
    // null actualRev is accepted.
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override {
        if (checkpoint && ifName && std::strcmp(ifName, cp::CheckpointInterface::kInterfaceName) == 0 &&
            minRev <= cp::CheckpointInterface::kInterfaceRevision) {
            if (actualRev) *actualRev = cp::CheckpointInterface::kInterfaceRevision;
            return checkpoint;
        }
        return fs::REBOTraceStub::ObtainInterface(ifName, minRev, actualRev);
    }

    // One group "GLOBAL_MONITOR_<i>" of five read-only registers per monitor, ids 5i to 5i + 4;
    // reads answer the monitor's records.
    void addRegisterView() {
        struct Row {
            const char* name;
            uint32_t bits;
            const char* description;
            std::vector<std::string> symbols;
        };
        // The row order is part of the register numbering: readRegister selects the value by id %
        // 5, so rows and switch cases must be changed together.
        const Row rows[] = {
            {"GLOBAL_MONITOR_MASTER_ID", 64, "Global monitor master id", {}},
            {"GLOBAL_MONITOR_STATE", 1, "Global monitor state", {"Open", "Exclusive"}},
            {"GLOBAL_MONITOR_ADDRESS", 64, "Global monitor address", {}},
            {"GLOBAL_MONITOR_SECURE_STATE", 1, "Global monitor Secure state", {"Secure", "Non Secure"}},
            {"GLOBAL_MONITOR_EXTENT", 11, "Global monitor extent in bytes", {}},
        };
        for (uint32_t i = 0; i < numberOfMonitors; ++i) {
            const std::string group = "GLOBAL_MONITOR_" + std::to_string(i);
            for (uint32_t k = 0; k < 5; ++k) {
                RegisterDescription d;
                d.name = rows[k].name;
                d.groups = group;
                d.description = rows[k].description;
                // State (k = 1) of monitor 2 gets id 5 * 2 + 1 = 11; readRegister undoes this with
                // 11 / 5 = 2 and 11 % 5 = 1.
                d.registerId = 5 * i + k;
                d.bitsWide = rows[k].bits;
                d.attribute = ruravi::REBO_REG_READ_ONLY;
                // Symbols are listed by register value, so a state of 0 reads "Open" and 1 reads
                // "Exclusive". Rows without symbols keep the default display.
                if (!rows[k].symbols.empty()) {
                    d.display = ruravi::REBO_REGTYPE_SYMBOL;
                    d.symbols = rows[k].symbols;
                }
                d.hasAccessFunctions = true;
                RegisterAccess a;
                a.wordRead = [this](uint32_t id, uint64_t* words, bool) { return readRegister(id, words); };
                AddRegister(d, a);
            }
        }
    }

    uint32_t RegisterRead(uint32_t registerId, uint64_t* words, bool) override {
        return readRegister(registerId, words);
    }

    // Serves both the access functions and RegisterRead. Returns 0 on success and 4 when no
    // monitor is set yet or the id is past the last register, in which case words stays untouched.
    // With 8 monitors the valid ids are 0 to 39.
    uint32_t readRegister(uint32_t id, uint64_t* words) {
        if (!monitor || id >= 5 * numberOfMonitors) return 4;
        const uint32_t index = id / 5;
        switch (id % 5) {
        case 0:
            words[0] = monitor->getMonitorMasterId(index);
            break;
        case 1:
            words[0] = monitor->isMonitorExclusive(index) ? 1 : 0;
            break;
        case 2:
            words[0] = monitor->getMonitorAddress(index);
            break;
        case 3:
            words[0] = monitor->isMonitorNonSecure(index) ? 1 : 0;
            break;
        default:
            // The extent is the configured granule, so it is the same for every monitor, whether
            // open or exclusive.
            words[0] = granuleSize;
            break;
        }
        return 0;
    }

    // Borrowed: the component owns the monitor and sets this pointer once the monitor is built.
    // Until then register reads fail with 4.
    ExclusiveMonitor::DebugInterface* monitor = nullptr;
    uint32_t numberOfMonitors;
    uint64_t granuleSize;
    ruravi::CAInterface* checkpoint = nullptr;
};

// The component is also the monitor's ExternalInterface, so the monitor calls straight back into
// it when a reservation goes.
class PVBusExclusiveMonitor : public vk::Component, public ExclusiveMonitor::ExternalInterface {
public:
    PVBusExclusiveMonitor(const std::string& name, vk::SimulationContext* context, const vk::Params& params,
                          const std::vector<ruravi::REBOParameterInfo_t>& parameterInfos)
        : vk::Component(name, context) {
        vk::ComponentFactory* factory = createPVBusModifierFactory();
        busMapper = factory->instantiate(getHierarchicalName() + ":bus_mapper", context, vk::Params());
        // The factory serves for this one instance, so its reference is given back at once.
        factory->release();
        addChild(busMapper);

        publishPeerPort("pvbus_s", &pvbus_s);
        publishPeerPort("pvbus_m", &pvbus_m);
        publishPeerPort("excl_cleared", &excl_cleared);

        mapperControl.remap.addBehaviour(vk::BehaviourBinding(this, &PVBusExclusiveMonitor::remap));
        controlPort.reset.addBehaviour(vk::BehaviourBinding(this, &PVBusExclusiveMonitor::reset));
        controlPort.populateREBOMap.addBehaviour(
            vk::BehaviourBinding(static_cast<vk::Component*>(this), &vk::Component::populateREBOMap));

        vk::connectPorts(&pvbus_s, busMapper->findPort("pvbus_s"));
        vk::connectPorts(busMapper->findPort("pvbus_m"), &pvbus_m);
        vk::connectPorts(busMapper->findPort("control"), &mapperControl);

        ExclusiveMonitor::Config config;
        // Read once at construction. When false the monitor is still built and its registers still
        // answer, but remap attaches no snooper.
        enabled = parameter<bool>(params, 0);
        unsigned long long monitors = parameter<unsigned long long>(params, 1);
        // Out-of-range counts are reported and replaced, and construction goes on: 0 becomes 1,
        // anything above the maximum becomes the maximum. The test runs on the wide type, before
        // the narrowing to uint32_t below could hide high bits.
        if (monitors == 0 || monitors > Impl::kMaxMonitors) {
            const unsigned long long used = monitors == 0 ? 1 : Impl::kMaxMonitors;
            message(getHierarchicalName() + ": number_of_monitors " + std::to_string(monitors) +
                        " is outside 1 to " + std::to_string(Impl::kMaxMonitors) + "; using " +
                        std::to_string(used),
                    vk::SeverityError);
            monitors = used;
        }
        config.numberOfMonitors = uint32_t(monitors);
        config.log2GranuleSize = parameter<unsigned int>(params, 2);
        // Derived from the granule size, so it must follow the line that sets log2GranuleSize.
        config.addressMask = ExclusiveMonitor::Config::maskFor(config.log2GranuleSize);
        config.matchAccessWidth = parameter<bool>(params, 3);
        config.matchSecureState = parameter<bool>(params, 6);
        config.applyAccessWidthToNonExclStores = parameter<bool>(params, 8);
        config.clearOnStrexAddressMismatch = parameter<bool>(params, 9);
        config.monitorNonExclStores = parameter<bool>(params, 4);
        config.clearOnAtomicFromSameMaster = parameter<bool>(params, 5);
        const unsigned int level = parameter<unsigned int>(params, 10);
        // Levels above 2 have no meaning in the parameter table and fall back to 0, which monitors
        // all accesses.
        config.monitorAccessLevel = level <= 2 ? level : 0;
        config.shareabilityDomain = parameter<int>(params, 7);

        // Shifting a 64-bit value by 64 or more is undefined in C++, so such sizes give 0.
        // Otherwise a log2 of 6 gives 64 bytes, and the default of 0 gives 1 byte.
        const uint64_t granule = config.log2GranuleSize >= 64 ? 0 : uint64_t(1) << config.log2GranuleSize;
        // Created ahead of the monitor, because the steps below fetch the checkpoint interface and
        // create the trace sources with its help. Without a context it gets a null provider.
        debug.reset(new PVBusExclusiveMonitorREBO(name, context ? context->getSimulationEngine() : nullptr,
                                                  config.numberOfMonitors, granule));
        debug->setTargetName("PVBusExclusiveMonitor");
        debug->setTargetVersion("11.19.14");
        debug->addRegisterView();

        // The monitor receives this component for its callbacks and the finished configuration;
        // later changes to config are not looked at here.
        monitor.reset(new Impl(this, config));
        debug->checkpoint =
            monitor->getCheckpointInterface(debug->ObtainInterface("ruravi.REBO2", 0, nullptr));
        debug->monitor = monitor.get();
        monitor->createTraceSources(&debug->trace());
        debug->setupParameters(parameterInfos, params);
        // Registered last, when registers, checkpoint, trace sources and parameters are in place,
        // so that a client finds a complete interface.
        registerInterface("", debug->ObtainInterface("ruravi.REBO2", 0, nullptr));
    }

    ~PVBusExclusiveMonitor() override {
        // Withdrawn first, because the registered interface comes from debug, which is destroyed
        // below.
        unregisterInterface("");
        // The snoopers leave the channels they track before the mapper goes.
        monitor.reset();
        debug.reset();
    }

    void exclusiveCleared() override { pulse(); }
    // The details of the cleared monitor are ignored: the signal tells that a reservation went,
    // not which one.
    void monitorCleared(uint32_t, uint64_t, uint32_t, bool, bool) override { pulse(); }

private:
    // Called by the mapper for a new route. Nothing here looks at the address, so the decision is
    // marked as address independent, and the return value 0 names the one output. With the
    // component disabled the route carries no snooper and traffic passes unmonitored.
    uint32_t remap(RemapRequest& request) {
        request.addressIndependent = true;
        if (enabled) monitor->attachSnooper(request);
        return 0;
    }
    void reset(int) {
        // The reset behaviour is bound in the constructor before the monitor exists, hence the
        // null test.
        if (monitor) monitor->clearAllMonitors();
    }
    // Raises and lowers the signal within one call, so that it is back at Clear and the next
    // cleared reservation gives a new rising edge.
    void pulse() {
        excl_cleared.setValue(vk::Signal::Set);
        excl_cleared.setValue(vk::Signal::Clear);
    }

    vk::ComponentBase* busMapper = nullptr;
    PVBusMapperControl mapperControl;
    Bus pvbus_s;
    Bus pvbus_m;
    vk::Signal excl_cleared;
    // Members are destroyed in reverse order of declaration, which would take debug before
    // monitor. The destructor therefore resets both by hand, monitor first.
    std::unique_ptr<Impl> monitor;
    std::unique_ptr<PVBusExclusiveMonitorREBO> debug;
    bool enabled = true;
};

ruravi::REBOTargetInfo_t makeTargetInfoPvBusExclusiveMonitor() {
    ruravi::REBOTargetInfo_t t;
    // Zeroing first matters for the copies below: strncpy writes at most size - 1 bytes, so the
    // last byte of each text stays 0 and ends the string.
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    std::strncpy(t.targetName, "PVBusExclusiveMonitor", sizeof t.targetName - 1);
    std::strncpy(t.version, "unreleased", sizeof t.version - 1);
    std::strncpy(t.description, "Global exclusive monitor", sizeof t.description - 1);
    std::strncpy(t.componentType, "Bus", sizeof t.componentType - 1);
    t.numberOfParameters = kParameterCount;
    return t;
}

class PVBusExclusiveMonitorFactory : public vk::BasicComponentFactory {
public:
    // groupInfos starts as a copy of infos, which works because infos is declared, and so
    // initialised, before it.
    PVBusExclusiveMonitorFactory()
        : targetInfo(makeTargetInfoPvBusExclusiveMonitor()),
          infos(kPvBusExclusiveMonitorParameters, kPvBusExclusiveMonitorParameters + kParameterCount),
          groupInfos(infos) {
        groupInfos.emplace_back(); // the closing all-zero record
        // data() is taken after the closing record is added, since growing the vector can move its
        // storage. The count of 11 leaves out that record; the vector holds 12.
        vk::ParameterGroup group{&targetInfo, kParameterCount, groupInfos.data(), std::string(), nullptr};
        addParameterGroup(group, "");
    }
    // Dropping the last reference deletes the factory, so the caller must not touch it after its
    // own release.
    void release() override {
        if (--references == 0) delete this;
    }
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params& params) override {
        return new PVBusExclusiveMonitor(instanceName, context, params, infos);
    }

private:
    // The parameter group points into targetInfo and groupInfos, so both are kept as members for
    // the life of the factory rather than as locals.
    ruravi::REBOTargetInfo_t targetInfo;
    std::vector<ruravi::REBOParameterInfo_t> infos;
    std::vector<ruravi::REBOParameterInfo_t> groupInfos;
    uint32_t references = 1;
};

} // namespace

vk::ComponentFactory* createPVBusExclusiveMonitorFactory() {
    return new PVBusExclusiveMonitorFactory();
}

} // namespace pv
