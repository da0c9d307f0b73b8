// The COFF debug reader and the COFF line loaders on arbitrary "dbg_syms", "dbg_strs", "dbg_line"
// and ".line" bytes (exact-size copies).  The first byte picks the byte order, verbosity and the
// split of the rest into the four sections.  Nothing may read outside them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "debuginfo/coff_symbols.h"
#include "debuginfo/dwarf_info_db.h"
#include "debuginfo/line_info_db.h"
#include "fuzz/fuzz_check.h"

using namespace DebugInfoDB;

namespace {

std::unique_ptr<uint8_t[]> exactCopy(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 2 || size > (1u << 16)) return 0;
    static std::FILE* const quietOutput = std::freopen("/dev/null", "w", stdout);
    (void)quietOutput;
    const uint8_t setup = input[0];
    const bool bigEndian = setup & 1;
    const uint8_t* rest = input + 2;
    const size_t restSize = size - 2;
    // Symbols take most; strings, lines and ".line" share the remainder.
    const size_t symbolsSize = restSize * (input[1] % 4 + 4) / 8;
    const size_t other = restSize - symbolsSize;
    const size_t stringsSize = other / 3, dbgLineSize = other / 3, dotLineSize = other - 2 * (other / 3);
    auto symbols = exactCopy(rest, symbolsSize);
    auto strings = exactCopy(rest + symbolsSize, stringsSize);
    auto dbgLine = exactCopy(rest + symbolsSize + stringsSize, dbgLineSize);
    auto dotLine = exactCopy(rest + symbolsSize + stringsSize + dbgLineSize, dotLineSize);

    COFFDebugReader reader;
    reader.verbose = setup & 2;
    reader.frameBaseRegister = setup >> 3;
    reader.loadSymbols(symbols.get(), static_cast<uint32_t>(symbolsSize));
    reader.setStringTable(strings.get(), static_cast<uint32_t>(stringsSize));
    DWARFInfoDB database;
    std::string name;
    reader.load(bigEndian, name, &database);
    if (setup & 4) reader.load(!bigEndian, name, &database);

    LineInfoDB table;
    table.setFileAttribute("a.c", setup);
    table.addCOFFLineEntries(dbgLine.get(), static_cast<uint32_t>(dbgLineSize), symbols.get(),
                             static_cast<uint32_t>(symbolsSize), bigEndian, name, reader.fileEntries);
    table.LoadCOFF(dotLine.get(), static_cast<uint32_t>(dotLineSize), bigEndian);
    table.sortEntries();
    // COFF file names hold at most 14 characters.
    for (const FileEntry& file : table.files()) FUZZ_CHECK(file.name.size() <= 14);
    database.Clear();
    return 0;
}
