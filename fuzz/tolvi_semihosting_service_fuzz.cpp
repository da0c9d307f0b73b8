// Fuzz target: one message as a peer sends it, handed to the function decoder of an instance that
// serves semihosting with its call extension.  Whatever the request holds, every answer is a whole
// response, no read leaves the input, and the input a peer may leave buffered stays bounded.
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/services/tolvi_instance_semihosting.h"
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

struct Service {
    explicit Service(Sink* out)
        : instance(nullptr, out, "fuzz"), events(&instance), semihosting(&instance, &events) {
        instance.decoder().setOutgoingInterface(out);
        semihosting.enableCallExtension();
    }
    TolviInstance instance;
    TolviInstanceEvent events;
    TolviInstanceSemihosting semihosting;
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
    TolviInstanceSemihosting& s = service->semihosting;
    if (s.bufferedDescriptors() > TolviInstanceSemihosting::kMaxBufferedDescriptors) __builtin_trap();
    // The model reads the usual descriptors now and then.
    for (uint64_t fDes = 0; fDes < 3; ++fDes) {
        if (s.bufferedBytes(fDes) > TolviInstanceSemihosting::kMaxBufferedBytes) __builtin_trap();
        s.readInput(fDes, size % 5,
                    size % 2
                        ? TolviInstanceSemihosting::kReadBufferedOnly
                        : TolviInstanceSemihosting::kReadBufferedOnly | TolviInstanceSemihosting::kReadRaw);
    }
    return 0;
}
