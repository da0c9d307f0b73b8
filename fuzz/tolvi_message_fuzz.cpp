// Fuzz target: one message as it arrives from a socket, taken as a received request (arguments and
// all three responses), traced in every form, rendered as a failed call and decoded as a response.
// Only the protocol's exceptions may come out of the parsers; the logger never throws; no read may
// touch a word beyond the input.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_request.h"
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

void asRequest(const uint64_t* words, size_t count) {
    try {
        TolviReceivedRequest r(words, count);
        uint64_t u = 0;
        std::string s;
        bool b = false;
        try {
            r.getArgU64(kNameInstId, u);
        } catch (const TolviErrorException&) {
        }
        try {
            r.getArgString("name", s);
        } catch (const TolviErrorException&) {
        }
        try {
            r.getArgBool("flag", b);
        } catch (const TolviErrorException&) {
        }
        r.beginResult().appendU64(u);
        r.getResponse();
        r.setNullResult();
        r.setErrorResponse(E_io_error, s, "{name:'x'}");
    } catch (const TolviErrorException&) {
    }
}

void asResponse(const uint64_t* words, size_t count) {
    try {
        const uint64_t length = checkResponseRange(words, words + count);
        TolviRequest req("m", 1);
        uint64_t* copy = new uint64_t[length];
        std::memcpy(copy, words, length * sizeof(uint64_t));
        req.response.store(copy);
        if (!req.decodeResponse()) {
            TolviErrorExceptionRequest e(req, "a", "b");
            e.what();
        }
    } catch (const TolviErrorException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::ostringstream* sink = [] {
        auto* s = new std::ostringstream;
        TolviLogger::setSink(s);
        return s;
    }();
    const FuzzWords words(data, size);
    const size_t count = words.size();
    if (count == 0) return 0;

    asRequest(words.get(), count);
    asResponse(words.get(), count);

    TolviLogger log("fuzz");
    for (uint32_t flags : {1u, 2u, 3u, 9u}) {
        log.flags = flags;
        log.logMessage(words.get(), count);
    }
    sink->str("");

    TolviErrorExceptionRequest failed(E_io_error, "m", "",
                                      std::vector<uint64_t>(words.get(), words.get() + count), "a", "b");
    try {
        failed.getCall();
    } catch (const TolviErrorException&) {
    }
    return 0;
}
