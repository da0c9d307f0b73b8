// runLineProgram and LoadDWARF of the line table on arbitrary `.debug_line` bytes (exact-size
// copies, so that a read past the section is seen by the sanitizer).  The first byte picks the byte
// order and address size; the rows' files must all be in the file table.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "debuginfo/line_info_db.h"
#include "fuzz/fuzz_check.h"

using namespace DebugInfoDB;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t setup = input[0];
    const bool bigEndian = setup & 1;
    static const int kAddressSizes[] = {4, 8, 2, 3};
    const int addressSize = kAddressSizes[(setup >> 1) & 3];
    const size_t length = size - 1;
    std::unique_ptr<uint8_t[]> data(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(data.get(), input + 1, length);

    LineInfoDB table;
    table.LoadDWARF(length ? data.get() : nullptr, static_cast<uint32_t>(length), nullptr, 0, nullptr, 0, nullptr, 0,
                    nullptr, 0, nullptr, 0, bigEndian, addressSize);
    // Every later offset as a program start too.
    for (size_t at = 1; at < length && at < 64; ++at)
        table.runLineProgram(data.get() + at, static_cast<uint32_t>(length - at), bigEndian, addressSize);
    for (const LineEntry& entry : table.entries()) FUZZ_CHECK(entry.file < table.files().size() || entry.file == 0);
    table.sortEntries();
    return 0;
}
