// Fuzz target: messages of a remote peer for an instance that serves event sources, streams and
// event buffers, routed by a real global instance.  A buffer's creation calls back into the
// instance (its own source) and into a second source instance, and ec_eventBuffer calls feed
// recorded events: every record a peer describes is read from words it does not control the
// length of.  Nothing may read past a message, and every failure is of the protocol's family.
#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/services/tolvi_event_stream.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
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

// An instance with one event source "SRC" of three fields; its streams live in `streams`.
struct Source {
    Source(TolviGlobalInstance* gi, const char* name)
        : instance(gi, name, kTolviUniquifyName), events(&instance) {
        EventSourceEntry& e = events.addEventSource("SRC");
        e.addField("A", "uint", 8, "");
        e.addField("B", "string", 0, "");
        e.addField("C", "bool", 1, "");
        e.createStream = CreateEventStreamDelegate{this, &Source::create};
    }
    static TolviErrorCode create(void* object, EventStream*& stream, const EventSourceInfo&,
                                 const std::vector<std::string>&) {
        Source* self = static_cast<Source*>(object);
        if (self->streams.size() > 256) return E_error_creating_event_stream;
        stream = new TolviEventStream(&self->streams);
        return E_ok;
    }
    EventStreamSet streams;
    TolviInstance instance;
    TolviInstanceEvent events;
};

struct World {
    World() {
        TolviLogger::setSink(&log);
        gi.reset(new TolviGlobalInstance);
        owner.reset(new Source(gi.get(), "component.owner"));
        other.reset(new Source(gi.get(), "component.other"));
        channel = gi->registerTransportChannel(&peer);
        std::string name = "client.peer";
        peerId = gi->registerInstanceAndGenerateEvent(name, channel, true, &peer);
    }
    std::ostringstream log;
    PeerChannel peer;
    std::unique_ptr<TolviGlobalInstance> gi;
    std::unique_ptr<Source> owner;
    std::unique_ptr<Source> other;
    uint64_t channel = 0;
    uint64_t peerId = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World;
    const FuzzWords words(data, size);
    const size_t count = words.size();
    if (count < 3 || count >= kMaxMessageWords) return 0;
    // Targets stay among the instances; the header's length is what arrived, as a connection's is.
    words[2] %= 5;
    if (isMessageHeader(words[0])) words[0] = (words[0] & ~kMessageLengthMask) | count;
    try {
        world->gi->tolviHandleMessage(words.get());
    } catch (const TolviErrorException&) {
    }
    return 0;
}
