// Fuzz target: messages as a remote peer's connection hands them to the global instance (header
// length set to the words that arrived), routed to the registry's own functions, to instances of
// the process and to the peer's channel, or answered as on a receiving thread when the registry
// answers it on any thread.  Nothing may read past the message, and every failure is an exception
// of the protocol's family.
#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_logger.h"
#include "fuzz/fuzz_words.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>

namespace {

using namespace tolvi::r0main;

struct PeerChannel : TolviInterface {
    uint32_t tolviHandleMessage(const uint64_t* m) override {
        if (!isMessageHeader(m[0]) || messageLengthWords(m[0]) < 3) __builtin_trap();
        return E_ok;
    }
};

struct World {
    World() {
        TolviLogger::setSink(&log);
        gi.reset(new TolviGlobalInstance);
        client.reset(new TolviInstance(gi.get(), "client.fuzz", kTolviUniquifyName));
        target.reset(new TolviInstance(gi.get(), "component.target", kTolviUniquifyName));
        channel = gi->registerTransportChannel(&peer);
        std::string name = "client.peer";
        gi->registerInstanceAndGenerateEvent(name, channel, true, &peer);
    }
    std::ostringstream log;
    PeerChannel peer;
    std::unique_ptr<TolviGlobalInstance> gi;
    std::unique_ptr<TolviInstance> client;
    std::unique_ptr<TolviInstance> target;
    uint64_t channel = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World;
    const FuzzWords words(data, size);
    const size_t count = words.size();
    if (count < 3 || count >= kMaxMessageWords) return 0;
    // Targets stay among the first few ids, where the instances are.
    words[2] %= 8;
    if (isMessageHeader(words[0])) words[0] = (words[0] & ~kMessageLengthMask) | count;
    // The registry's table only grows by registrations: keep it from filling over long runs.
    if (world->gi->tableSize() > 4096) return 0;
    // What a host asks of a message before it queues it, and the answer on the receiving thread.
    world->gi->transportChannelOf(words.get(), count);
    world->gi->transportChannelTo(words.get(), count);
    const int function = world->gi->anyThreadFunction(&world->gi->ownInstance().decoder(), words.get(), count);
    try {
        if (function >= 0)
            world->gi->answerOnThisThread(function, words.get(), count);
        else
            world->gi->tolviHandleMessage(words.get());
    } catch (const TolviErrorException&) {
    }
    return 0;
}
