// Fuzz target: messages of a remote peer for the engine's simulation-time and simulation services
// and the proxies the global instance keeps for them (functions and event sources), routed by a
// real global instance.  Parameter values, prefixes, reset flags and stream calls on the proxy
// sources all come from the peer.  Nothing may read past a message, and every failure is of the
// protocol's family.
#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/services/tolvi_instance_simulation.h"
#include "debug/tolvi/services/tolvi_instance_simulation_time.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_logger.h"
#include "fuzz/fuzz_words.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tolvi::r0main;

struct PeerChannel : TolviInterface {
    uint32_t tolviHandleMessage(const uint64_t* m) override {
        if (!isMessageHeader(m[0]) || messageLengthWords(m[0]) < 3) __builtin_trap();
        return E_ok;
    }
};

// The engine's instance with both services and delegates that accept everything but one name.
struct Engine {
    explicit Engine(TolviGlobalInstance* gi)
        : instance(gi, "framework.SimulationEngine", kTolviThrowOnFailedRegistration), events(&instance),
          time(&instance, nullptr), sim(&instance, gi) {
        time.setEventHandler(&events);
        time.registerEventOnGlobalInstance();
        sim.setEventHandler(&events);
        sim.registerPhaseEventsOnGlobalInstance();
        time.setGetTimeDelegate(this, [](void*, uint64_t& ticks, uint64_t& hz, bool& running) {
            ticks = 7;
            hz = 1000;
            running = false;
            return E_ok;
        });
        sim.setGetInstantiationParameterInfoDelegate(this, [](void*, std::vector<ResourceInfo>* list) {
            for (const char* name : {"a.b", "a.b.c", "x"}) {
                ResourceInfo info;
                info.rscId = list->size();
                info.name = name;
                info.type = "int";
                info.bitWidth = 32;
                list->push_back(info);
            }
            return E_ok;
        });
        sim.setSetInstantiationParameterValueDelegate(this, [](void*, const InstantiationParameterValue* v) {
            return v->name == "bad" ? E_unknown_resource_name : E_ok;
        });
        sim.setResetDelegate(this, [](void*, const ResetOptions*) { return E_ok; });
    }
    TolviInstance instance;
    TolviInstanceEvent events;
    TolviInstanceSimulationTime time;
    TolviInstanceSimulation sim;
};

struct World {
    World() {
        TolviLogger::setSink(&log);
        gi.reset(new TolviGlobalInstance);
        engine.reset(new Engine(gi.get()));
        channel = gi->registerTransportChannel(&peer);
        std::string name = "client.peer";
        peerId = gi->registerInstanceAndGenerateEvent(name, channel, true, &peer);
    }
    std::ostringstream log;
    PeerChannel peer;
    std::unique_ptr<TolviGlobalInstance> gi;
    std::unique_ptr<Engine> engine;
    uint64_t channel = 0;
    uint64_t peerId = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World;
    static uint64_t runs = 0;
    // Streams and waits a peer makes are never taken back: a fresh world now and then bounds them.
    if (++runs % 4096 == 0) {
        delete world;
        world = new World;
    }
    const FuzzWords words(data, size);
    const size_t count = words.size();
    if (count < 3 || count >= kMaxMessageWords) return 0;
    // Targets stay among the global instance, the engine and the peer.
    words[2] %= 3;
    if (isMessageHeader(words[0])) words[0] = (words[0] & ~kMessageLengthMask) | count;
    try {
        world->gi->tolviHandleMessage(words.get());
        // Phases and time events go to whatever streams the peer made.
        world->engine->time.notifySimulationTimeEvent(int32_t(words[1] & 3));
        world->engine->sim.notifySimulationPhase(words[1], int32_t((words[1] >> 8) % TOLVI_SIM_PHASE_NUM));
    } catch (const TolviErrorException&) {
    }
    return 0;
}
