/*
 * Serves the targets of a simulation to clients of the shared registry. Registration finds the
 * components, lists the targets in batches, gives each a callback and a wrapper, hands the
 * registry its broker and executor, starts the server and only then enables connections. The
 * plug-in owns the host hooks, callbacks, loggers and wrappers, while the registry and the targets
 * work with plain pointers to them, so release takes the registry down before the plug-in deletes
 * itself.
 */
#include "plugins/rebo_remote/rebo_remote_plugin.h"

#include "debug/rebo_log/rebo_logger.h"
#include "debug/rebo_remote/port_map_database.h"
#include "debug/rebo_remote/rebo_registry.h"
#include "framework/component/rebo_simulation.h"
#include "framework/component/simulation_thread_work.h"
#include "framework/util/environment.h"

#include <cstdio>
#include <cstring>

namespace REBOIPCRemoteConnection {

using namespace ruravi;

namespace {

// The three numbers in a row are minimum, maximum and default, and the last text is the default of
// a string: the port runs from 1 to 65535 and starts at 31627.
constexpr vk::PluginParameterRow kParameters[] = {
    {Plugin::kEnableRemote, "enable_remote_rebo", REBO_PARAM_BOOL, "Allow connections from remote hosts", 0, 1, 0,
     ""},
    {Plugin::kListenAddress, "listen_address", REBO_PARAM_STRING,
     "Network address the server should listen on if enable_remote_rebo is set (\"127.0.0.1\" by default)", 0, 0, 0,
     "127.0.0.1"},
    {Plugin::kPort, "port", REBO_PARAM_INT,
     "TCP port the server should listen on if enable_remote_rebo is set (31627 by default)", 1, 65535, 31627, ""},
    {Plugin::kRange, "range", REBO_PARAM_INT,
     "If requested port is not avaliable, search for next avaliable port in range: [port:port+range] (0 by "
     "default, only try specified port)",
     0, 100, 0, ""},
};

// Copies a text into a record's field: at most size - 1 characters, zeros to the end.
void setField(char* field, size_t size, const std::string& text) {
    // The size must be at least 1, because size - 1 would wrap for 0. Clearing first leaves the
    // terminating zero in place even when the text is cut: a field of 8 takes 7 characters.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

} // namespace

// ---- Host hooks -------------------------------------------------------------------------------------

void HostInterface::forwardRequest(IRequestServer* server, const REBOMessage& request) {
    if (server) server->handleRequest(request);
}

void HostInterface::getTargetInfo(const PortMapEntry& entry, REBOTargetInfo_t* info) {
    if (!info) return;
    // Entries are registered under the instance name, which is also the key of targets. A known
    // target gets its whole record; for another only the two names are filled and the other fields
    // stay as the caller left them.
    const auto it = targets.find(entry.id());
    if (it != targets.end()) {
        *info = it->second;
        return;
    }
    setField(info->targetName, sizeof info->targetName, entry.type());
    setField(info->instanceName, sizeof info->instanceName, entry.id());
}

void REBOWrapperHostInterface::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) {
    reboConsoleInput(streamId, count, actualCount, buffer);
}

CAInterface* REBOCallback::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    // Only the exact name at revision 0 is answered, and actualRev is written only on success.
    if (!ifName || std::strcmp(ifName, REBOCallbackObj::kInterfaceName) != 0 || minRev > 0) return nullptr;
    if (actualRev) *actualRev = 0;
    return this;
}

void REBOCallback::appliInput(uint32_t, uint32_t, uint32_t* actualCount, char*) {
    if (actualCount) *actualCount = 0;
}

void REBOCallback::appliOutput(uint32_t, uint32_t, uint32_t* actualCount, const char*) {
    if (actualCount) *actualCount = 0;
}

// ---- Instance ---------------------------------------------------------------------------------------

void Plugin::buildParameterTable(std::vector<REBOParameterInfo_t>& table) {
    vk::addParameterRows(table, kParameters);
}

Plugin::Plugin(const char* instanceName, uint32_t numValues, const REBOParameterValue_t* values)
    : vk::GenericPlugin(instanceName) {
    for (uint32_t i = 0; values && i < numValues; ++i) {
        const REBOParameterValue_t& v = values[i];
        switch (v.parameterID) {
        case kEnableRemote: enableRemote_ = v.intValue != 0; break;
        // The text may fill its field with no terminator, so the length is bounded by the field's
        // size.
        case kListenAddress: listenAddress_.assign(v.stringValue, strnlen(v.stringValue, sizeof v.stringValue)); break;
        case kPort: port_ = int32_t(v.intValue); break;
        case kRange: range_ = int32_t(v.intValue); break;
        default: break;
        }
    }
}

// Runs before the members are destroyed, so the callbacks, and a logger standing in for its
// target, still exist while they are taken off.
Plugin::~Plugin() {
    for (Registered& r : callbacks_)
        r.target->REBOXfaceRemoveCallback(r.callback.get());
}

REBOReturn_t Plugin::report(const std::string& message) {
    std::fprintf(stderr, "Error: %s: %s\n", GetName(), message.c_str());
    std::fflush(stderr);
    return REBO_STATUS_GeneralError;
}

REBOReturn_t Plugin::addTarget(REBOSimulation* simulation, const REBOTargetInfo_t& info) {
    const std::string instanceName(info.instanceName, strnlen(info.instanceName, sizeof info.instanceName));
    const std::string targetName(info.targetName, strnlen(info.targetName, sizeof info.targetName));
    host_->targets[instanceName] = info;
    const std::string noInterface = "error: failed to get REBO interface for target " + std::to_string(info.id);
    CAInterface* face = simulation->GetTarget(info.id);
    if (!face) return report(noInterface);
    auto* target = static_cast<REBO*>(face->ObtainInterface(REBO::kInterfaceName, 0, nullptr));
    if (!target) return report(noInterface);
    if (VLEnvironmentVariables::is_env_present("VK_ENABLE_REBO_LOG")) {
        // From here on the logger takes the target's place, so the callback, the wrapper and the
        // later removal all pass through it; loggers_ keeps it alive.
        loggers_.push_back(REBO2Logger::sharedCallLogger(target, instanceName));
        target = loggers_.back().get();
    }
    // Stored before it is handed over, so that the callback already has its owner; a refusal
    // removes the entry and with it the callback, which leaves nothing for the destructor to take
    // off.
    callbacks_.push_back(Registered{target, std::unique_ptr<REBOCallback>(new REBOCallback())});
    uint8_t enable[REBO_CB_Count] = {};
    const REBOReturn_t status = target->REBOXfaceAddCallback(callbacks_.back().callback.get(), enable);
    // A target without callback support is still served.
    if (status != REBO_STATUS_OK && status != REBO_STATUS_CmdNotSupported) {
        callbacks_.pop_back();
        return report("error: failed to set REBO callback for target " + std::to_string(info.id));
    }
    wrappers_.emplace_back(new REBOWrapperHostInterface(target));
    // Served under its instance name: target names are component types, which the cores of a
    // cluster share, and a later target would replace an earlier one of the same name.
    DefaultREBORegistry::instance()->addTarget(instanceName.c_str(), wrappers_.back().get(), targetName.c_str());
    return REBO_STATUS_OK;
}

REBOReturn_t Plugin::RegisterSimulation(CAInterface* simulation) {
    auto* components = simulation ? static_cast<vk::ComponentRegistry*>(
                                        simulation->ObtainInterface("vk.ComponentRegistry", 0, nullptr))
                                  : nullptr;
    if (!components) return report("cannot get ComponentRegistry interface");
    CAInterface* component = components->getComponent("reboSimulation");
    if (!component) return report("cannot get reboSimulation component");
    auto* sim = static_cast<REBOSimulation*>(component->ObtainInterface("ruravi.REBOSimulation2", 0, nullptr));
    if (!sim) return report("cannot get REBOSimulation interface");
    DefaultREBORegistry* registry = DefaultREBORegistry::instance();
    // addTarget writes into host_->targets, so the hooks must exist before the first target is
    // added.
    host_.reset(new HostInterface());
    registry->setHostInterface(host_.get());

    std::vector<REBOTargetInfo_t> batch(kTargetBatch);
    // A full batch means there may be more. If the number of targets is an exact multiple of
    // kTargetBatch, one more query starts just past the last, and both a count of 0 and status 3
    // end the loop. At start 0 the same status is an error.
    for (uint32_t start = 0;; start += kTargetBatch) {
        std::fill(batch.begin(), batch.end(), REBOTargetInfo_t());
        uint32_t count = 0;
        const REBOReturn_t status = sim->GetTargetInfos(start, kTargetBatch, batch.data(), &count);
        // Past the last target a query may answer status 3.
        if (status == REBO_STATUS_IllegalArgument && start > 0) break;
        if (status != REBO_STATUS_OK) return report("error: cannot GetTargetInfos");
        count = std::min(count, kTargetBatch);
        for (uint32_t i = 0; i < count; ++i)
            if (addTarget(sim, batch[i]) != REBO_STATUS_OK) return REBO_STATUS_GeneralError;
        if (count < kTargetBatch) break;
    }

    component = components->getComponent("reboSimulation");
    if (!component) return report("cannot get reboBroker component");
    auto* broker = static_cast<REBOBroker*>(component->ObtainInterface("ruravi.REBOBroker2", 0, nullptr));
    if (!broker) return report("cannot get REBOBroker interface");
    registry->setBroker(broker);
    // Calls on the targets are made on the simulation thread, never beside a running quantum.
    if (auto* work = static_cast<vk::SimulationThreadWork*>(component->ObtainInterface(
            vk::SimulationThreadWork::kInterfaceName, vk::SimulationThreadWork::kInterfaceRevision, nullptr))) {
        // The lambda captures work as a plain pointer, so the component must outlive the
        // registry's use of it.
        registry->setExecutor([work](uint64_t source, std::function<void(bool)> call) {
            work->post(source, std::move(call));
        });
        // Clients' calls take a share of the time only while they take it from a running simulation.
        registry->setSimulationRunning([work] { return work->simulationRunning(); });
    }

    if (enableRemote_) {
        // The sum is taken in 64 bits and cut to the highest port when passed on: port 65500 with
        // range 100 gives 65600, and the server gets 65535.
        const int64_t last = int64_t(port_) + range_;
        std::fprintf(stderr,
                     "Warning: %s: remote connections are enabled on %s, ports %d to %lld: every peer that "
                     "reaches them controls the simulation\n",
                     GetName(), listenAddress_.c_str(), int(port_), static_cast<long long>(last));
        boundPort_ = registry->startServer(listenAddress_.c_str(), port_, int(std::min<int64_t>(last, 65535)));
        if (boundPort_ == -1) return report("failed to bind to specified port (" + std::to_string(port_) + ")");
    } else {
        // The address, port and range parameters have no effect on this path.
        boundPort_ = registry->startServer("localhost", kLocalFirstPort, kLocalLastPort);
        if (boundPort_ == -1) return report("failed to bind to any port in range");
    }
    // Either start can give this answer. Setting the port back to -1 makes Release skip the
    // shutdown of a server that never ran.
    if (boundPort_ == DefaultREBORegistry::kSettingRefused) {
        boundPort_ = -1;
        return report("the server does not start: a SERVER_REBO_ setting was refused");
    }
    registry->enableConnections();
    return REBO_STATUS_OK;
}

// Clients are told of the shutdown before they are dropped. The registry must go before this
// object, which owns the hooks and wrappers it points to.
void Plugin::Release() {
    if (boundPort_ != -1) {
        DefaultREBORegistry* registry = DefaultREBORegistry::instance();
        registry->notifySimulationShutdown();
        registry->killClients(nullptr);
        registry->releaseClients();
        registry->shutdown();
    }
    DefaultREBORegistry::destroyInstance();
    delete this;
}

} // namespace REBOIPCRemoteConnection

namespace {
vk::GenericPluginFactory<REBOIPCRemoteConnection::Plugin> g_factory;
} // namespace

extern "C" __attribute__((visibility("default"))) ruravi::CAInterface* REBOIPCRemoteConnection_GetCAInterface() {
    return &g_factory;
}
