// Fuzz target: U64JSON words from a socket rendered as text in every format and dumped.  The writers never
// throw and never read beyond the words; bad words give an inline error text and -176.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_value.h"
#include "fuzz/fuzz_words.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tolvi::r0main;
    const FuzzWords words(data, size);
    const size_t count = words.size();
    for (int format : {Json, JsonSplit64, JsonPretty, Readable, ReadablePretty}) {
        std::ostringstream os;
        const int result = printU64JsonText(format, words.get(), count, os);
        if (result != 0 && result != -176) __builtin_trap();
    }
    if (count) {
        // The dumps size the value from its first word, so only a value that fits is handed over.
        try {
            if (u64JsonValueSize(words.get()) <= count) {
                std::ostringstream os;
                dumpMessage("> ", os, words.get(), true);
            }
        } catch (const TolviErrorException&) {
        }
    }
    return 0;
}
