#include "loaders/format_loaders.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Sections without data in the file (dummy, no-load, copy, info, overlay, library) and those that
// are not loaded (the same without dummy).
constexpr uint32_t kNoFileData = 0xE13;
constexpr uint32_t kNotLoaded = 0xE12;

struct CoffSection {
    char name[9];
    uint32_t physicalAddress, virtualAddress, size, dataOffset, relocationOffset, lineOffset;
    uint16_t relocationCount, lineCount;
    uint32_t flags;
};

} // namespace

void ObjectLoaderFormatSpecificLoaderCOFFType::load(FileInterface* file, ObjectLoaderRawInterface* sink,
                                                    bool verbose) {
    if (!file) {
        errno = EBADF;
        throwSystemCallError("open");
    }
    const int64_t size = file->size();
    if (size < 0) throwSystemCallError("fseek");
    const uint64_t fileSize = static_cast<uint64_t>(size);
    file->rewind();
    if (fileSize < 20) throw ObjectLoaderErrorFormatNotRecognized("not an COFF file (size too small)");
    const uint16_t magic = readU16(file, false);
    bool be;
    if (magic == 0x0019)
        be = false;
    else if (magic == 0x1900)
        be = true;
    else
        throw ObjectLoaderErrorFormatNotRecognized("not a COFF file (no coff header found)");
    if (verbose) std::printf("target processor is 'ParthusCeva OAK'\n");
    const uint16_t sectionCount = readU16(file, be);
    readU32(file, be); // time stamp
    readU32(file, be); // symbol table offset
    readU32(file, be); // number of symbols
    const uint16_t optionalHeaderSize = readU16(file, be);
    readU16(file, be); // flags
    if (sectionCount == 0) throw ObjectLoaderError("empty section header table found");
    if (optionalHeaderSize != 28) throw ObjectLoaderError("optional header has invalid size");
    uint8_t optional[28];
    readExactBytes(optional, sizeof optional, file);
    const uint32_t entry = loadU32(optional + 16, be);
    if (entry != 0) sink->putProgramExecutionStartAddress(entry);

    // Every size in 64 bits; every section holding data must lie inside the file.
    uint64_t expected = 48 + 40ull * sectionCount;
    std::vector<CoffSection> sections(sectionCount);
    for (CoffSection& s : sections) {
        uint8_t h[40];
        readExactBytes(h, sizeof h, file);
        std::memcpy(s.name, h, 8);
        s.name[8] = '\0';
        s.physicalAddress = loadU32(h + 8, be);
        s.virtualAddress = loadU32(h + 12, be);
        s.size = loadU32(h + 16, be);
        s.dataOffset = loadU32(h + 20, be);
        s.relocationOffset = loadU32(h + 24, be);
        s.lineOffset = loadU32(h + 28, be);
        s.relocationCount = loadU16(h + 32, be);
        s.lineCount = loadU16(h + 34, be);
        s.flags = loadU32(h + 36, be);
        if (!(s.flags & kNoFileData)) expected += s.size;
    }
    if (fileSize < expected) throw ObjectLoaderError("file size does not match header information");
    for (size_t i = 0; i < sections.size(); ++i) {
        const CoffSection& s = sections[i];
        if (s.size && !(s.flags & kNotLoaded))
            checkFileRange(file, s.dataOffset, s.size, fileSize, std::string("section '") + s.name + "'");
    }

    for (size_t i = 0; i < sections.size(); ++i) {
        const CoffSection& s = sections[i];
        if (verbose)
            std::printf("section %d: name=%s flags=%X addr=%x size=%X\n", static_cast<int>(i), s.name,
                        s.flags, s.physicalAddress, s.size);
        if (s.size == 0) {
            if (verbose) std::printf("  (not loaded.)\n");
            continue;
        }
        if (s.flags & kNotLoaded) continue;
        if (file->seek(s.dataOffset, SEEK_SET) != 0) throwSystemCallError("fseek");
        std::vector<uint8_t> data(s.size);
        readExactBytes(data.data(), s.size, file);
        if (verbose) {
            std::printf("  %08X:", s.physicalAddress);
            for (size_t b = 0; b < data.size() && b < 8; ++b)
                std::printf(" %02x", data[b]);
            std::printf("\n");
        }
        sink->putRawData(s.name, s.physicalAddress, s.size, data.data(), 7, 1);
    }
}
