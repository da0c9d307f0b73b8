// Fuzz target: arbitrary words given to the operations on encoded words.  The first byte picks the
// path for appendValueSetMember; the words follow.  A request is retargeted (its header length set
// to the words there are, as the transport guarantees), every value is copied, a member is set in a
// copy, and the params are opened again.  No read or write may leave the input's words or the
// output buffer; every failure is an encoding error.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "debug/tolvi/tolvi_u64json_writer.h"
#include "fuzz/fuzz_words.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using namespace tolvi::r0main;

const char* const kPaths[] = {"", "a", "a.b", "instId", "a..b", "__u8a", "x.y.z.w"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* path = kPaths[data[0] % (sizeof kPaths / sizeof kPaths[0])];
    const FuzzWords words(data + 1, size - 1);
    const size_t count = words.size();
    if (count == 0) return 0;

    // As a message: the transport hands on only messages whose header length is what arrived.
    if (count >= 3 && count < kMaxMessageWords) {
        std::unique_ptr<uint64_t[]> message(new uint64_t[count]);
        std::memcpy(message.get(), words.get(), count * 8);
        message[0] = (message[0] & ~kMessageLengthMask & 0xFFFF000000000000ull) | kMessageTag | count;
        TolviU64Buffer out;
        try {
            retargetRequest(out, message.get(), count, 9);
            if (out.size() != count || out[2] != 9) __builtin_trap();
        } catch (const TolviErrorException&) {
        }
        TolviU64Buffer reopened;
        reopened.appendWords(message.get(), count);
        try {
            TolviU64JsonRequestWriter writer;
            writer.openRequestParams(&reopened);
            if (writer.paramsBuf) writer.params().addMemberU64(TolviPackedString("extra"), 1);
            writer.finish();
        } catch (const TolviErrorException&) {
        }
    }

    // Every value in turn.
    TolviU64Buffer copies;
    for (size_t i = 0; i < count; ++i) {
        try {
            copies.appendValueCopy(words.get() + i, count - i);
        } catch (const TolviErrorException&) {
        }
    }

    // A member set in the value at the start, the new value taken from the words' tail.
    const size_t split = count / 2;
    TolviU64JsonReader reader(words.get(), words.get() + split);
    TolviU64Buffer changed;
    try {
        changed.appendValueSetMember(reader, path, words.get() + split, count - split);
        if (reader.cur > words.get() + split) __builtin_trap();
    } catch (const TolviErrorException&) {
    }
    return 0;
}
