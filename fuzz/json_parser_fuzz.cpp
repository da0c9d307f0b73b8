// Fuzz target: JSON text as it arrives in frames, HTTP bodies and WebSocket messages.  A parse
// either succeeds or throws the protocol's exceptions; what it builds renders as JSON again.  The
// search for the id of an unreadable request, and for the text of an id, take the same texts; the id
// an error answer echoes is JSON of its own: a string that parses as one, a number's text, or null.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_u64json_reader.h"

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
    const std::string echoed = echoedJsonRpcId(text.data(), text.size());
    if (echoed.empty()) __builtin_trap();
    if (echoed[0] == '"') {
        TolviU64Buffer words;
        try {
            parseJsonIntoU64Json(echoed, &words);
        } catch (const TolviErrorException&) {
            __builtin_trap();
        }
        if (words.empty() || u64JsonValueType(words.begin[0]) != TolviValueType::String) __builtin_trap();
    } else if (echoed != "null" && echoed.find_first_not_of("-+.0123456789eE") != std::string::npos) {
        __builtin_trap();
    }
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
