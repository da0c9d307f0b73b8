// Fuzz target: one message as a peer sends it, handed to the function decoder of an instance that
// serves resources of every kind (numeric of several widths, string, noValue, hidden) in two groups.
// Whatever the request holds, every answer is a whole response and no read leaves the input.
#include "debug/tolvi/services/tolvi_resource_service.h"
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

// Reads append the low bits of the id (too many words for odd ids); writes fail for ids above 3.
uint32_t fuzzRead(void*, const ResourceInfo& info, ResourceReadResult& r) {
    if (info.type == "string") {
        r.strings.push_back(info.name);
    } else {
        for (uint64_t i = 0; i < info.bitWidth / 64 + 1 + (info.rscId & 1); ++i)
            r.data.push_back(info.rscId);
        if (info.rscId & 2) r.undefinedBits.push_back(1);
    }
    return info.rscId == 5 ? 0xE0FF : 0;
}
uint32_t fuzzWrite(void*, const ResourceInfo& info, const ResourceWriteValue& v) {
    volatile uint64_t sink = 0;
    const uint64_t n = info.bitWidth / 64 + (info.bitWidth % 64 != 0);
    if (v.data)
        for (uint64_t i = 0; i < n; ++i)
            sink = sink + v.data[i];
    if (v.str) sink = sink + v.str->size();
    return info.rscId > 3 ? 0xE0FF : 0;
}

struct Service {
    explicit Service(Sink* out) : instance(nullptr, out, "fuzz"), resources(&instance) {
        instance.decoder().setOutgoingInterface(out);
        struct Spec {
            const char* group;
            const char* type;
            uint64_t bitWidth;
        } specs[] = {{"Core", "", 32},
                     {"Core", "", 128},
                     {"Core", "string", 0},
                     {"Core", "", 64},
                     {"Parameters", "noValue", 0},
                     {"Parameters", "numericSigned", 96},
                     {"Core", "", 200},
                     {"Parameters", "noValue", 130}};
        for (const Spec& s : specs) {
            resources.beginResourceGroup(s.group, "", 0);
            ResourceEntry& e = resources.addResource(s.type, std::string("r") + s.type, "");
            e.info.bitWidth = s.bitWidth;
            e.info.isHidden = e.info.rscId == 6;
            e.readDelegate = {nullptr, &fuzzRead};
            e.writeDelegate = {nullptr, &fuzzWrite};
        }
    }
    TolviInstance instance;
    TolviInstanceResource resources;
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
