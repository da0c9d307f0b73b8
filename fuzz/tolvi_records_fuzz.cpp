// Fuzz target: U64JSON words as a peer sends them, read as every protocol record and as the rows
// of a table write.  Only the protocol's exceptions may come out; no read may touch a word beyond
// the input, and no list may grow beyond what the words can hold.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_records.h"
#include "debug/tolvi/tolvi_table_records.h"
#include "fuzz/fuzz_words.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace tolvi::r0main;

template <typename R>
void readAs(const uint64_t* words, size_t count, void (*read)(TolviU64JsonReader&, R&)) {
    TolviU64JsonReader r(words, words + count);
    R record;
    try {
        read(r, record);
        if (r.cur > words + count) __builtin_trap();
    } catch (const TolviErrorException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzWords words(data, size);
    const size_t count = words.size();
    const uint64_t* w = words.get();

    readAs(w, count, &readResourceInfo);
    readAs(w, count, &readInstanceInfo);
    readAs(w, count, &readEventSourceInfo);
    readAs(w, count, &readArgumentInfo);
    readAs(w, count, &readCppInterfacePointer);
    readAs(w, count, &readObjectAsMap);
    readAs(w, count, &readInstanceInfoList);
    try {
        TolviU64JsonReader r(w, w + count);
        TolviU64JsonObjectReader params = r.openObject();
        std::vector<TableRecord> records;
        readTableRecords(params, "records", records);
    } catch (const TolviErrorException&) {
    }
    return 0;
}
