// Fuzz target: one message as a peer sends it, handed to an instance's function decoder with the
// number of words that arrived, with argument checking on and off.  Nothing may leave the decoder
// as an exception, and no read may touch a word beyond the input.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_request.h"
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
        // Every answer must be a whole response.
        if (msb8(m[0]) != 0xE2 || messageLengthWords(m[0]) < 5) __builtin_trap();
        return E_ok;
    }
};

class FuzzInstance : public TolviInstance {
public:
    explicit FuzzInstance(Sink* out) : TolviInstance(nullptr, out, "fuzz") {
        decoder().setOutgoingInterface(out);
        decoder().registerFunction(this, "f", &FuzzInstance::f,
                                   "{description:'f',args:{a:{type:'NumberU64'},s:{type:'String'}}}", "fuzz");
    }
    void f(TolviReceivedRequest& r) {
        uint64_t a = 0;
        std::string s;
        bool b = false;
        r.getArgU64("a", a);
        r.getArgString("s", s);
        r.getArgBool("b", b);
        r.beginResult().appendString(s);
        decoder().sendResponse(r);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Sink sink;
    static FuzzInstance* inst = [] {
        TolviLogger::setSink(new std::ostringstream);
        return new FuzzInstance(&sink);
    }();
    const FuzzWords words(data, size);
    const size_t count = words.size();
    if (count == 0) return 0;
    for (bool check : {false, true}) {
        inst->decoder().checkUnsupportedArguments = check;
        inst->decoder().tolviHandleMessage(words.get(), count);
    }
    return 0;
}
