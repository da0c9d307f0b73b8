// Fuzz target: one message as a peer sends it, handed to the function decoder of an instance whose
// register events and breakpoints were set up through its builder.  Whatever the request holds, every
// answer is a whole response, no read leaves the input, and the emitters hold exactly the live
// register breakpoints of their registers, each with the mode the breakpoint table keeps.
#include "debug/tolvi/builder/tolvi_instance_builder.h"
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
        if (msb8(m[0]) == 0xE2 && messageLengthWords(m[0]) < 5) __builtin_trap();
        return E_ok;
    }
};

// The component's own breakpoints: a bounded table.
TolviErrorCode componentSet(void*, BreakpointInfo& info) {
    return info.bptId >= 16 ? E_error_setting_breakpoint : E_ok;
}
TolviErrorCode componentDelete(void*, BreakpointInfo&) {
    return E_ok;
}

struct Model {
    explicit Model(Sink* out) : instance(nullptr, out, "fuzz") {
        instance.decoder().setOutgoingInterface(out);
        TolviInstanceBuilder& b = *instance.getBuilder();
        b.setBreakpointSetDelegate(nullptr, &componentSet);
        b.setBreakpointDeleteDelegate(nullptr, &componentDelete);
        b.beginResourceGroup("Core", "");
        b.beginRegisterReadEvent("REG_READ", &reads);
        b.beginRegisterUpdateEvent("REG_UPDATE", &updates);
        b.addRegister("BOTH", 32, ""); // rscId 0
        b.resetRegisterReadEvent();
        b.addRegister("UPDATE_ONLY", 16, ""); // 1
        b.resetRegisterUpdateEvent();
        b.beginRegisterReadEvent("REG_READ", &reads);
        b.addRegister("READ_ONLY", 128, ""); // 2
        b.resetRegisterReadEvent();
        b.addRegister("PLAIN", 8, ""); // 3
        b.finalizeRegisterReadEvents();
        b.finalizeRegisterUpdateEvents();
    }

    // Every breakpoint an emitter holds is live with the same register and mode, and every live
    // register breakpoint of a register with emitters is held by the emitters its mode names.
    void check() {
        TolviInstanceBuilder& b = *instance.getBuilder();
        TolviInstanceBreakpoint& table = *b.getBreakpointAddOn();
        for (const RegisterEventEmitter* e : {&reads, &updates}) {
            for (const BreakpointInfo& held : e->registerBreakpoints) {
                const BreakpointInfo* live = table.getBreakpointInfo(held.bptId);
                if (!live || live->rscId != held.rscId || live->rwMode != held.rwMode) __builtin_trap();
            }
        }
        for (uint64_t id = 0; id < table.tableSize(); ++id) {
            const BreakpointInfo* live = table.getBreakpointInfo(id);
            if (!live || live->type != "register") continue;
            const auto found = b.registerEventEmitters().find(live->rscId);
            if (found == b.registerEventEmitters().end()) continue;
            const bool r = live->rwMode == "r" || live->rwMode == "rw";
            const bool w = live->rwMode == "w" || live->rwMode == "rw";
            if (r != holds(found->second.first, id) || w != holds(found->second.second, id)) __builtin_trap();
        }
    }
    static bool holds(const RegisterEventEmitter* e, uint64_t bptId) {
        if (!e) return false;
        for (const BreakpointInfo& held : e->registerBreakpoints)
            if (held.bptId == bptId) return true;
        return false;
    }

    RegisterEventEmitter reads;
    RegisterEventEmitter updates;
    TolviInstance instance;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Sink sink;
    static Model* model = [] {
        TolviLogger::setSink(new std::ostringstream);
        return new Model(&sink);
    }();
    const FuzzWords words(data, size);
    const size_t count = words.size();
    if (count == 0) return 0;
    model->instance.decoder().tolviHandleMessage(words.get(), count);
    model->check();
    return 0;
}
