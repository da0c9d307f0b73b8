// Fuzz target: JSON text as it arrives in frames, HTTP bodies and WebSocket messages.  A parse
// either succeeds or throws the protocol's exceptions; what it builds renders as JSON again.  The
// search for the id of an unreadable request, and for the text of an id, take the same texts.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_json_text.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tolvi::r0main;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The id of a text that may not parse: read without recursion, whatever the nesting.
    uint64_t id = 0;
    (void)findJsonRpcId(text, id);
    // The id as written, which an answer may carry back: a piece of the text itself.
    std::string idText;
    if (findJsonRpcIdText(text.data(), text.size(), idText) &&
        (idText.empty() || text.find(idText) == std::string::npos))
        __builtin_trap();
    TolviU64Buffer buf;
    try {
        parseJsonIntoU64Json(text, &buf);
    } catch (const TolviErrorException&) {
        return 0;
    }
    for (int format : {Json, JsonSplit64}) {
        std::ostringstream os;
        if (printU64JsonText(format, buf.begin, buf.size(), os) != 0) __builtin_trap();
        TolviU64Buffer again;
        try {
            parseJsonIntoU64Json(os.str(), &again);
        } catch (const TolviErrorException&) {
        }
    }
    return 0;
}
