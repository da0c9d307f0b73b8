// Fuzz target: U64JSON words as they arrive from a socket, read through every reader operation.
// Only the protocol's exceptions may come out; no read may touch a word beyond the input.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "fuzz/fuzz_words.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tolvi::r0main;

// Consumes at least one word whenever r is not at its end, since the caller traps if r.cur has not
// moved on.
void walk(TolviU64JsonReader& r, int depth) {
    if (r.atEnd()) return;
    const uint64_t w = *r.cur;
    {
        // The probes run on a copy, so r.cur stays put whatever they read. A type mismatch is
        // swallowed here; other protocol exceptions end the whole input in the outer handler.
        TolviU64JsonReader probe = r;
        try {
            probe.readU64();
        } catch (const TolviErrorTypeMismatch&) {
        }
        probe = r;
        try {
            std::vector<uint8_t> bytes;
            probe.readByteArray(bytes);
        } catch (const TolviErrorTypeMismatch&) {
        }
    }
    // At depth 64 a container is no longer opened but handed to readValue below, which bounds the
    // recursion of walk. Byte-array objects take that way at any depth.
    if (depth < 64 && msb8(w) == 0xB0 && !isByteArrayObject(r.cur, r.end)) {
        TolviU64JsonObjectReader obj = r.openObject();
        bool found = false;
        obj.getMemberU64OrDefault(kNameInstId, found, 0);
        obj.findMember(TolviPackedString("a.longer.member.name"));
        TolviU64JsonReader inner(obj.firstMember, obj.objectEnd);
        for (uint64_t i = 0; i < obj.memberCount && !inner.atEnd(); ++i) {
            std::string name;
            inner.readString(name, true);
            walk(inner, depth + 1);
        }
        return;
    }
    if (depth < 64 && msb8(w) == 0xA0) {
        TolviU64JsonArrayReader arr = r.openArray();
        TolviU64JsonReader inner = arr.elements();
        // walk returns at once when the words run out, so without the atEnd test a huge
        // elementCount over few words would spin here doing nothing.
        for (uint64_t i = 0; i < arr.elementCount && !inner.atEnd(); ++i)
            walk(inner, depth + 1);
        return;
    }
    TolviValue v;
    r.readValue(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzWords words(data, size);
    const size_t count = words.size();
    TolviU64JsonReader r(words.get(), words.get() + count);
    try {
        while (!r.atEnd()) {
            const uint64_t* before = r.cur;
            walk(r, 0);
            if (r.cur <= before) __builtin_trap(); // every read moves on
        }
    } catch (const TolviErrorException&) {
    }
    return 0;
}
