// The requests on the simulation as a whole: shutting it down, selecting it through the broker,
// listing its targets, releasing it, and the simulation factories' parameters and instantiation.
// Factories travel as ids of the process-wide factory table, never as addresses.
#include "debug/rebo_remote/rebo_conn_server.h"
#include "debug/rebo_remote/rebo_server.h"
#include "debug/rebo_remote/tcpip_connection.h"

#include <algorithm>

namespace ruravi {

namespace {

// Parameter values of one instantiation, each held in memory at its full size.
constexpr size_t kMaxParameterValues = kREBORequestSizeCap / sizeof(REBOParameterValue_t);
constexpr uint32_t kTerminatorId = 0xFFFFFFFFu;
// The server's own faces get every simulation notice.
constexpr char kAllNotices[3] = {1, 1, 1};

// The client's error and simulation callback handles and its three notice flags.
struct Registration {
    uint64_t errorHandle = 0;
    uint64_t simulationHandle = 0;
    uint8_t enable[3] = {};
};

bool decodeRegistration(const REBOMarshaller& m, REBOReader& r, Registration& reg) {
    return m.decodeWord(r, reg.errorHandle) && m.decodeWord(r, reg.simulationHandle) &&
           m.decodeBytes(r, reg.enable, 3);
}

// The values up to and including the terminator; false when the payload ends before it or there
// are more values than the cap allows.  Below 6.0 nothing is read and the terminator is the list.
bool decodeParameterValues(const REBOMarshaller& m, REBOReader& r, std::vector<REBOParameterValue_t>& values) {
    for (;;) {
        if (values.size() >= kMaxParameterValues) return false;
        REBOParameterValue_t value{};
        value.parameterID = kTerminatorId;
        if (!m.decodeParameterValue(r, value)) return false;
        values.push_back(value);
        if (value.parameterID == kTerminatorId) return true;
    }
}

// The factory a client names by its id; null for an id the connection server never handed out.
REBOSimulationFactory* factoryOf(uint64_t handle) {
    return dynamic_cast<REBOSimulationFactory*>(reboFactoryById(handle));
}

} // namespace

struct REBOServerSimulationHandlers {
    // The selected simulation while it may be called: not after it was killed.
    static REBOSimulation* liveSimulation(const REBOServer& server) {
        return server.simulationSelected_ ? server.simulation_ : nullptr;
    }

    static void registerClient(REBOServer& server, IChannel* channel, const Registration& reg) {
        server.addErrorCallback(channel, reg.errorHandle);
        server.addSimulationCallback(channel, reg.simulationHandle, reg.enable);
    }

    // The selection counts for the channel until it gives it back (165, 161 or its close).
    static void keepSimulation(REBOServer& server, REBOSimulation* simulation, IChannel* channel) {
        server.simulation_ = simulation;
        server.simulationSelected_ = simulation != nullptr;
        if (!simulation) return;
        server.simulationKilled_ = false;
        std::lock_guard<std::mutex> lock(server.callbackMutex_);
        ++server.selections_[channel];
    }

    // One word, the simulation's handle; no status.
    static void replyHandle(REBOServer&, REBOServer::Request& request,
                            const REBOSimulation* simulation) {
        request.m.encodeWord(request.begin(request.m), uint64_t(uintptr_t(simulation)));
    }

    // The list requests: a handle, the first index and the number wanted; reply status, count and
    // the records.  The handle names what answers (none: status 1); the callee's count is held to
    // the room it was given.
    template <class T, class Find, class Fetch>
    static void listRequest(REBOServer&, REBOServer::Request& request, Find&& find, Fetch&& fetch,
                            bool (REBOMarshaller::*encode)(REBOWriter&, const T&) const) {
        const REBOMarshaller& m = request.m;
        request.answersShortRequest = true;
        uint64_t handle = 0;
        uint32_t start = 0, desired = 0;
        // A short request fails the reader, and is answered with status 3.
        m.decodeWord(request.args, handle);
        m.decodeU32(request.args, start);
        m.decodeU32(request.args, desired);
        auto* source = request.args.ok() ? find(handle) : nullptr;
        REBOReturn_t status = REBO_STATUS_GeneralError;
        uint32_t actual = 0;
        std::vector<T> records;
        if (!request.args.ok() || uint64_t(desired) * sizeof(T) > kREBORequestSizeCap) {
            status = REBO_STATUS_IllegalArgument;
        } else if (source) {
            records.assign(desired, T{});
            status = fetch(source, start, desired, records.data(), &actual);
            actual = std::min(actual, desired);
        }
        REBOWriter& w = request.begin(m, size_t(actual) * sizeof(T));
        m.encodeStatus(w, status);
        m.encodeU32(w, actual);
        for (uint32_t i = 0; i < actual; ++i)
            (m.*encode)(w, records[i]);
        if (!w.ok()) {
            request.reply.clear();
            REBOWriter& again = request.begin(m);
            m.encodeStatus(again, REBO_STATUS_InsufficientResources);
            m.encodeU32(again, 0);
        }
    }

    // REBO_SHUTDOWN: never answered.
    static void shutdown(REBOServer& server, REBOServer::Request& request) {
        request.answersShortRequest = true;
        uint32_t flag = 0;
        if (!request.m.decodeU32(request.args, flag)) return;
        // The requesting channel's selection is given back with it, not once more when it closes.
        bool counted = false;
        {
            std::lock_guard<std::mutex> lock(server.callbackMutex_);
            counted = server.selections_.count(request.channel) != 0;
        }
        if (counted)
            server.releaseSelection(request.channel, flag != 0);
        else if (REBOSimulation* simulation = liveSimulation(server))
            simulation->Release(flag != 0);
        if (REBOHostInterface* host = server.registryHost()) host->simulationReleased(flag != 0);
    }

    // REBOBroker_SelectSimulation: the broker's first simulation, whatever id the client names.
    static void selectSimulation(REBOServer& server, REBOServer::Request& request) {
        const REBOMarshaller& m = request.m;
        request.answersShortRequest = true;
        uint32_t id = 0;
        Registration reg;
        if (!(m.decodeU32(request.args, id) && decodeRegistration(m, request.args, reg)) || !server.broker_)
            return replyHandle(server, request, nullptr);
        registerClient(server, request.channel, reg);
        REBOSimulationInfo_t info{};
        uint32_t count = 0;
        server.broker_->GetSimulationInfos(0, 1, &info, &count);
        {
            std::lock_guard<std::mutex> lock(server.selectionMutex_);
            keepSimulation(server, server.broker_->SelectSimulation(info.id, &server, &server, kAllNotices),
                           request.channel);
        }
        if (server.simulation_) {
            if (REBOHostInterface* host = server.registryHost()) host->simulationSelected();
        }
        replyHandle(server, request, server.simulation_);
    }

    static void getTargetInfos(REBOServer& server, REBOServer::Request& request) {
        listRequest<REBOTargetInfo_t>(
            server, request, [&](uint64_t) { return liveSimulation(server); },
            [](REBOSimulation* simulation, uint32_t start, uint32_t desired, REBOTargetInfo_t* infos,
               uint32_t* actual) { return simulation->GetTargetInfos(start, desired, infos, actual); },
            &REBOMarshaller::encodeTargetInfo);
    }

    // REBOSimulation_Release: drops the channel's error and simulation callbacks and gives back
    // one selection the channel made; never answered.
    static void release(REBOServer& server, REBOServer::Request& request) {
        const REBOMarshaller& m = request.m;
        request.answersShortRequest = true;
        uint64_t handle = 0;
        bool shutdown = false;
        if (!(m.decodeWord(request.args, handle) && m.decodeBool(request.args, shutdown))) return;
        server.releaseNotices(request.channel);
        server.releaseSelection(request.channel, shutdown);
    }

    static void getParameterInfos(REBOServer& server, REBOServer::Request& request) {
        listRequest<REBOParameterInfo_t>(
            server, request, &factoryOf,
            [](REBOSimulationFactory* factory, uint32_t start, uint32_t desired, REBOParameterInfo_t* params,
               uint32_t* actual) { return factory->GetParameterInfos(start, desired, params, actual); },
            &REBOMarshaller::encodeParameterInfo);
    }

    // REBOSimulationFactory_Instantiate: once; later requests get the simulation made first.
    static void instantiate(REBOServer& server, REBOServer::Request& request) {
        const REBOMarshaller& m = request.m;
        REBOReader& r = request.args;
        request.answersShortRequest = true;
        uint64_t handle = 0;
        std::vector<REBOParameterValue_t> values;
        Registration reg;
        if (!(m.decodeWord(r, handle) && decodeParameterValues(m, r, values) && decodeRegistration(m, r, reg)))
            return replyHandle(server, request, nullptr);
        registerClient(server, request.channel, reg);
        // A killed simulation is not made again behind the debuggers' backs.
        {
            std::lock_guard<std::mutex> lock(server.selectionMutex_);
            if (!liveSimulation(server) && !server.simulationKilled_) {
                if (REBOSimulationFactory* factory = factoryOf(handle))
                    keepSimulation(server, factory->Instantiate(values.data(), &server, &server, kAllNotices),
                                   request.channel);
            }
        }
        replyHandle(server, request, liveSimulation(server));
    }
};

REBORows<REBOServer::DispatchRow> REBOServer::simulationRequestRows() {
    using H = REBOServerSimulationHandlers;
    static const DispatchRow kRows[] = {
        {161, &H::shutdown, Runs::Simulation, Needs::Nothing},
        {163, &H::selectSimulation, Runs::Simulation, Needs::Nothing},
        {164, &H::getTargetInfos, Runs::Simulation, Needs::Nothing},
        {165, &H::release, Runs::Receiver, Needs::Nothing},
        {170, &H::getParameterInfos, Runs::Simulation, Needs::Nothing},
        {171, &H::instantiate, Runs::Simulation, Needs::Nothing},
    };
    return {kRows, sizeof kRows / sizeof kRows[0]};
}

} // namespace ruravi
