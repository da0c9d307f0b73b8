// Fuzz target: one message as a peer sends it, handed to the function decoder of an instance that
// serves breakpoints with declared conditions and a model that takes a bounded number of them.
// Whatever the request holds, every answer is a whole response and no read leaves the input.
#include "debug/tolvi/services/tolvi_instance_breakpoint.h"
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

namespace {

using namespace tolvi::r0main;

struct Sink : TolviInterface {
    uint32_t tolviHandleMessage(const uint64_t* m) override {
        if (msb8(m[0]) != 0xE2 || messageLengthWords(m[0]) < 5) __builtin_trap();
        return E_ok;
    }
};

// The table stays small: ids from 16 on are refused, and every fourth id cannot be deleted.
TolviErrorCode fuzzSet(void*, BreakpointInfo& info) {
    if (info.type == "register") info.rwMode = "rw";
    return info.bptId >= 16 ? E_error_setting_breakpoint : E_ok;
}
TolviErrorCode fuzzDelete(void*, BreakpointInfo& info) {
    return info.bptId % 4 == 3 ? E_error_deleting_breakpoint : E_ok;
}

struct Service {
    explicit Service(Sink* out) : instance(nullptr, out, "fuzz"), events(&instance), breakpoints(&instance) {
        instance.decoder().setOutgoingInterface(out);
        breakpoints.addBreakpointHitEventSource(events);
        breakpoints.setBreakpointSetDelegate(nullptr, &fuzzSet);
        breakpoints.setBreakpointDeleteDelegate(nullptr, &fuzzDelete);
        breakpoints.setInProcessQuery([](uint64_t id) { return id % 2 == 0; });
        breakpoints.addCondition("count", "NumberU64", "", {});
        breakpoints.addCondition("mode", "String", "", {"code", "register"});
        breakpoints.addCondition("flag", "Boolean", "", {"data"});
    }
    TolviInstance instance;
    TolviInstanceEvent events;
    TolviInstanceBreakpoint breakpoints;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Sink sink;
    static Service* service = [] {
        TolviLogger::setSink(new std::ostringstream);
        return new Service(&sink);
    }();
    const FuzzWords words(data, size);
    const size_t count = words.size();
    if (count == 0) return 0;
    service->instance.decoder().tolviHandleMessage(words.get(), count);
    return 0;
}
