#include "debuginfo/coff_symbols.h"

#include <cstdio>
#include <cstring>

namespace DebugInfoDB {

namespace {

const char* const kTypeNames[] = {
    "No Type", "Function Argument", "char", "short", "int", "long", "float", "double", "struct", "union",
    "enum", "member of enum", "unsigned char", "unsigned short", "unsigned int", "unsigned long",
    "complex (non standard)", "signed long long", "unsigned long long", "_frac char", "_frac short", "_frac int",
    "_frac long", "_frac longlong", "quad short", "quad unsigned short", "quad char", "quad unsigned char",
};

// Storage classes that only print a message, followed by the name and " index=" with the value.
struct NamedClass {
    uint8_t sclass;
    const char* message;
};
const NamedClass kNamedClasses[] = {
    {5, "*** detected external definition, name = "}, {6, "*** detected label, name = "},
    {7, "*** detected undefined label, name = "},     {8, "*** detected member of structure, name = "},
    {9, "*** detected function argument, name = "},   {11, "*** detected union, name = "},
    {13, "*** detected typedef argument, name = "},   {14, "*** detected undefined static, name = "},
    {16, "*** detected enum, name = "},               {18, "*** detected bit field, name = "},
    {102, "*** detected end of struct, name = "},     {105, "*** detected duplicate tag, name = "},
    {106, "*** detected special storage class for EXTERNAL = "}, {107, "*** detected shadow symbol = "},
    {108, "*** detected register set, name = "},      {255, "*** detected physical end of function "},
};

// Characters stored as reversed 4-byte groups: 3 2 1 0 7 6 5 4 ..., up to a zero or `count`.
std::string reversedGroups(const uint8_t* bytes, unsigned count) {
    std::string name;
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t c = bytes[(i & ~3u) + 3 - (i & 3u)];
        if (c == 0) break;
        name += static_cast<char>(c);
    }
    return name;
}

} // namespace

uint32_t read32(const uint8_t* data, uint32_t position, bool bigEndian) {
    const uint8_t* p = data + position;
    return bigEndian ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                     : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

uint16_t read16(const uint8_t* data, uint32_t position, bool bigEndian) {
    const uint8_t* p = data + position;
    return static_cast<uint16_t>(bigEndian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
}

const char* typeName(uint32_t code) { return code < 28 ? kTypeNames[code] : "undefined"; }

void COFFFileSection::place(const COFFVariable& variable) {
    if (!openBlocks.empty())
        openBlocks.back().variables.push_back(variable);
    else if (!openFunctions.empty())
        openFunctions.back().variables.push_back(variable);
    else
        globals.push_back(variable);
}

void COFFFileSection::processSymbol(const uint8_t* symbols, const uint8_t* strings, uint32_t& position,
                                    uint32_t symbolTableSize, uint32_t stringTableSize, bool bigEndian,
                                    bool& fileFound, std::string& fileName, std::vector<COFFFileEntry>& fileEntries) {
    fileFound = false;
    const uint64_t start = position;
    if (!symbols || start + kEntrySize > symbolTableSize) {
        position = symbolTableSize;
        return;
    }
    const uint8_t* const entry = symbols + start;
    Entry e;
    if (entry[0] == 0 && entry[1] == 0 && entry[2] == 0 && entry[3] == 0) {
        const uint32_t offset = read32(entry, 4, bigEndian);
        if (strings && offset < stringTableSize) {
            const void* nul = std::memchr(strings + offset, 0, stringTableSize - offset);
            if (!nul) { // the name runs off the string table
                position = symbolTableSize;
                return;
            }
            e.name.assign(reinterpret_cast<const char*>(strings + offset), static_cast<const uint8_t*>(nul) - (strings + offset));
        } else if (verbose) {
            std::printf("Offset larger than number of elements in Stringsegment\n");
        }
    } else {
        e.name = reversedGroups(entry, 8);
    }
    e.nvalue = read32(entry, 8, bigEndian);
    e.ntype = read32(entry, 12, bigEndian);
    e.numaux = static_cast<int8_t>(entry[16]);
    e.sclass = entry[17];
    e.scnum = static_cast<int16_t>(read16(entry, 18, bigEndian));
    const unsigned numaux = e.numaux > 0 ? static_cast<unsigned>(e.numaux) : 0;
    // The auxiliary entries must lie in the table; a file entry reads its name from what follows.
    const uint64_t afterAux = start + kEntrySize + uint64_t(kAuxEntrySize) * numaux;
    if (afterAux > symbolTableSize || (e.sclass == 103 && start + kEntrySize + 16 > symbolTableSize)) {
        position = symbolTableSize;
        return;
    }
    position = static_cast<uint32_t>(start + kEntrySize);
    if (!handle(e, symbols, position, symbolTableSize, fileFound, fileName, fileEntries)) {
        position = symbolTableSize;
        return;
    }
    for (unsigned count = numaux; count != 0;) {
        if (verbose) std::printf("%s numaux=%u\n", "%%%%%%%%%%%%%", count);
        position += kAuxEntrySize;
        --count;
        if (count != 0 && !handle(e, symbols, position, symbolTableSize, fileFound, fileName, fileEntries)) {
            position = symbolTableSize;
            return;
        }
    }
}

bool COFFFileSection::handle(const Entry& e, const uint8_t* symbols, uint32_t position, uint32_t symbolTableSize,
                             bool& fileFound, std::string& fileName, std::vector<COFFFileEntry>& fileEntries) {
    const char* name = e.name.c_str();
    if (e.name == ".text" || e.name == ".data" || e.name == ".bss") {
        if (verbose) std::printf("*** detected text/data/bss\n");
        return true;
    }
    if (e.name == ".eof") {
        if (verbose) std::printf("*** detected EndOfFile\n");
        return true;
    }
    for (const NamedClass& named : kNamedClasses) {
        if (named.sclass != e.sclass) continue;
        if (verbose) std::printf("%s%s index=%u\n", named.message, name, e.nvalue);
        return true;
    }
    switch (e.sclass) {
    case 1: {
        if (verbose) std::printf("*** detected auto(stack) variable, name = %s index=%u\n", name, e.nvalue);
        place(COFFVariable{e.ntype, e.name, true, false, e.nvalue});
        return true;
    }
    case 2: {
        currentFunctionName = e.name;
        const bool handled = e.ntype >= 2 && e.ntype <= 17;
        if (verbose)
            std::printf("%s%s scnum:%d value: 0x%x type: %s\n",
                        handled ? "*** detected global variable " : "*** detected C_EXT not handled: ", name, e.scnum,
                        e.nvalue, typeName(e.ntype));
        if (handled) globals.push_back(COFFVariable{e.ntype, e.name, false, false, e.nvalue});
        return true;
    }
    case 3:
        if (verbose) std::printf("*** detected tag definition\n");
        return true;
    case 4:
    case 17: {
        const uint32_t reg = e.nvalue >> 16;
        place(COFFVariable{e.ntype, e.name, false, e.sclass == 17, reg});
        if (verbose)
            std::printf("*** detected register%svariable, name = %s index=%u\n", e.sclass == 17 ? " parameter" : "",
                        name, reg);
        return true;
    }
    case 10:
    case 12:
    case 15:
        if (verbose) std::printf("*** detected tagname block\n");
        return true;
    case 100:
        if (e.name == ".bb") {
            if (verbose) std::printf(" *** detected begin of block '%s\n", currentFunctionName.c_str());
            COFFBlock block;
            block.start = e.nvalue;
            block.name = currentFunctionName;
            openBlocks.push_back(block);
            if (verbose) std::printf(" *** detected begin of block '%s\n", currentFunctionName.c_str());
        } else if (e.name == ".eb" && !openBlocks.empty()) { // an ".eb" with nothing open closes nothing
            openBlocks.back().end = e.nvalue;
            blocks.push_back(openBlocks.back());
            openBlocks.pop_back();
            if (!openFunctions.empty()) {
                if (verbose) std::printf(" *** ab in die Funktionsliste\n");
                openFunctions.back().blocks.push_back(blocks.back());
            }
            if (verbose) {
                std::printf(" *** detected end of block '%s\n", name);
                std::printf("*** block end address: %x\n", e.nvalue);
                std::printf("*** block end address: %llx\n", static_cast<unsigned long long>(blocks.back().end));
            }
        }
        return true;
    case 101:
        if (e.name == ".bf") {
            COFFFunction function;
            function.start = e.nvalue;
            function.name = currentFunctionName;
            openFunctions.push_back(function);
            if (verbose) std::printf(" *** detected begin of function '%s\n", currentFunctionName.c_str());
        } else if (e.name == ".ef" && !openFunctions.empty()) { // an ".ef" with nothing open closes nothing
            if (verbose) {
                std::printf("*** end function\n");
                std::printf("*** end address: %x\n", e.nvalue);
            }
            openFunctions.back().end = e.nvalue;
            functions.push_back(openFunctions.back());
            openFunctions.pop_back();
            if (verbose) {
                std::printf(" *** detected end of function '\n");
                std::printf("---Function: %sstart: %llx endAddress: %llx\n", currentFunctionName.c_str(),
                            static_cast<unsigned long long>(functions.back().start),
                            static_cast<unsigned long long>(functions.back().end));
            }
        }
        return true;
    case 103: {
        fileFound = true;
        fileName = reversedGroups(symbols + position, 14);
        if (verbose) std::printf("@@@ detected start of file: '%s currentPos%u\n", fileName.c_str(), position);
        fileEntries.push_back(COFFFileEntry{fileName, position});
        return true;
    }
    default:
        if (verbose) {
            std::printf("^^^ unhandled aux entry\n");
            std::printf("^^^ Symbol Entry name: %s nvalue=0x%x ntype =0x%x numaux=%d sclass= %d scnum=%d "
                        "currentPos=0x%x\n",
                        name, e.nvalue, e.ntype, e.numaux, static_cast<int8_t>(e.sclass), e.scnum, position);
        }
        (void)symbolTableSize;
        return false;
    }
}

} // namespace DebugInfoDB
