// COFF line numbers into the line table: the ".line" section of 6-byte records and the "dbg_line"
// section of 8-byte records that follow the functions of the COFF symbol table.

#include <cstdio>

#include "debuginfo/line_info_db.h"

namespace DebugInfoDB {

namespace {

constexpr uint32_t kNoFile = 0xFFFFFFFF;

uint16_t readWord16(const uint8_t* data, uint32_t position, bool bigEndian) { return read16(data, position, bigEndian); }

} // namespace

uint32_t readWord32(const uint8_t* data, uint32_t position, bool bigEndian) { return read32(data, position, bigEndian); }

void dumpBytes(const uint8_t* data, uint32_t length, uint32_t start) {
    const uint64_t end = uint64_t(start) + length;
    for (uint64_t i = start; i < end; i += 4) {
        std::printf("i:%d--->", static_cast<int>(i));
        for (uint64_t j = i; j < i + 4 && j < end; ++j) std::printf("%d\t", data[j]);
        std::printf("\n");
    }
}

void LineInfoDB::LoadCOFF(const uint8_t* data, uint32_t size, bool bigEndian) {
    const uint32_t records = data ? size / 6 : 0;
    uint32_t current = 0;
    uint32_t lastValue = 0;
    uint16_t lastLine = 0;
    for (uint32_t i = 0; i < records; ++i) {
        const uint32_t offset = i * 6;
        const uint32_t value = readWord32(data, offset, bigEndian);
        const uint16_t line = readWord16(data, offset + 4, bigEndian);
        lastValue = value;
        lastLine = line;
        if (line == 0) {
            current = findFileByAttribute(value);
            if (current == kNotFound) {
                std::printf("LineInfoDB::LoadCOFF() error: at offset 0x%016lx cannot determine source file index "
                            "for COFF file index %d\n",
                            static_cast<unsigned long>(offset), static_cast<int>(value));
                current = kNoFile;
            }
        } else if (current < files().size()) {
            addEntry(LineEntry(value, static_cast<uint16_t>(current), line, 0, true, false, false));
        } else if (current != kNoFile) {
            std::printf("LineInfoDB::LoadCOFF(): error: srcfileIdx (%d) out of range (max %d)\n",
                        static_cast<int>(current), static_cast<int>(files().size()));
        }
    }
    addEntry(LineEntry(records ? uint32_t(lastValue + 4) : 4u, records ? static_cast<uint16_t>(current) : 0,
                       records ? lastLine : 0, 0, true, false, true));
    std::fflush(stdout);
}

uint32_t LineInfoDB::addCOFFLineEntries(const uint8_t* lineData, uint32_t lineSize, const uint8_t* symbolData,
                                        uint32_t symbolSize, bool /*bigEndian*/, const std::string& /*moduleName*/,
                                        const std::vector<COFFFileEntry>& fileEntries) {
    // Records name no file of their own: without a source file there is nothing to attribute.
    if (fileEntries.empty()) return kNotFound;
    size_t currentFile = 0;
    uint32_t fileIndex = getFileIndex(fileEntries[0].name);
    if (!lineData) return fileIndex;
    uint32_t lastKey = 0;
    uint32_t baseLine = 0;
    for (uint64_t offset = 0; offset + 8 <= lineSize; offset += 8) {
        const uint32_t value = readWord32(lineData, static_cast<uint32_t>(offset), true);
        const uint16_t line = readWord16(lineData, static_cast<uint32_t>(offset + 6), true);
        if (line == 0) {
            if (value < lastKey && currentFile + 1 < fileEntries.size()) {
                ++currentFile;
                fileIndex = getFileIndex(fileEntries[currentFile].name);
            }
            lastKey = value;
            // The function's base line lies in its symbol entry; outside the table there is none.
            const uint64_t at = uint64_t(value) + fileEntries[currentFile].position + 47;
            baseLine = symbolData && at < symbolSize ? symbolData[at] : 0;
        } else {
            addEntry(LineEntry(value, static_cast<uint16_t>(fileIndex), line + baseLine - 1, 0, true, false, false));
        }
    }
    return fileIndex;
}

} // namespace DebugInfoDB
