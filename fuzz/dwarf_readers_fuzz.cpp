// The bounded DWARF readers over arbitrary bytes: a program of reads, each chosen by the next byte,
// walks the data as the section readers do.  No read leaves the data, every read moves forward or
// stays at zero, and the bounded LEB128 readers agree with the unbounded ones wherever a number
// ends inside the data.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "debuginfo/dwarf_readers.h"
#include "fuzz/fuzz_check.h"

using namespace DebugInfoDB;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    // An exact-size copy, so that a read past the end is seen by the sanitizer.
    std::unique_ptr<uint8_t[]> data(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(data.get(), input, size);
    const uint8_t* const begin = data.get();
    const uint8_t* const end = begin + size;

    ByteCursor cursor = begin;
    while (cursor < end) {
        const uint8_t op = *cursor++;
        const ByteCursor before = cursor;
        const bool bigEndian = op & 0x80;
        switch (op % 6) {
        case 0: {
            const unsigned width = 1u << ((op >> 3) % 5); // 1, 2, 4, 8 and the unreadable 16
            const uint64_t value = readSized(cursor, end, bigEndian, width);
            const bool readable = width <= 8 && static_cast<size_t>(end - before) >= width;
            FUZZ_CHECK(cursor == (readable ? before + width : before));
            if (width < 8) FUZZ_CHECK(value >> (8 * width) == 0);
            if (readable && width > 1) {
                ByteCursor again = before;
                const uint64_t fixed = width == 2   ? readU16(again, end, bigEndian)
                                       : width == 4 ? readU32(again, end, bigEndian)
                                                    : readU64(again, end, bigEndian);
                FUZZ_CHECK(fixed == value && again == cursor);
            }
            break;
        }
        case 1:
        case 2: {
            const uint64_t value = readULEB128(cursor, end);
            ByteCursor again = before;
            const int64_t signedValue = readSLEB128(again, end);
            FUZZ_CHECK(again == cursor);
            FUZZ_CHECK(cursor > before || (before == end && value == 0 && signedValue == 0));
            FUZZ_CHECK(cursor <= end);
            // The low bits agree between the two readings of one number.
            const size_t taken = static_cast<size_t>(cursor - before);
            if (taken && taken * 7 < 64) {
                const uint64_t mask = (1ull << (7 * taken)) - 1;
                FUZZ_CHECK((value & mask) == (static_cast<uint64_t>(signedValue) & mask));
            }
            if (taken && !(cursor[-1] & 0x80)) {
                ByteCursor unbounded = before;
                FUZZ_CHECK(readULEB128(unbounded) == value && unbounded == cursor);
                unbounded = before;
                FUZZ_CHECK(readSLEB128(unbounded) == signedValue && unbounded == cursor);
            }
            break;
        }
        case 3: {
            const std::string text = readCString(cursor, end);
            FUZZ_CHECK(cursor <= end);
            FUZZ_CHECK(std::memchr(text.data(), 0, text.size()) == nullptr);
            FUZZ_CHECK(std::memcmp(text.data(), before, text.size()) == 0);
            const size_t available = static_cast<size_t>(end - before);
            if (text.size() < available) {
                FUZZ_CHECK(before[text.size()] == 0 && cursor == before + text.size() + 1);
            } else {
                FUZZ_CHECK(text.size() == available && cursor == end);
            }
            break;
        }
        case 4: {
            // A length-prefixed block, as DW_FORM_block reads one: the length is not trusted.
            const uint64_t length = readULEB128(cursor, end);
            const size_t left = static_cast<size_t>(end - cursor);
            cursor += length < left ? length : left;
            break;
        }
        default:
            readU32(cursor, end, bigEndian);
            FUZZ_CHECK(cursor == before + 4 || (cursor == before && end - before < 4));
            break;
        }
    }
    FUZZ_CHECK(cursor == end);
    return 0;
}
