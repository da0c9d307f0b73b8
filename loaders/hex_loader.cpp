#include "loaders/format_loaders.h"

#include <cstdio>
#include <vector>

#include "loaders/text_records.h"

using namespace loaders_text;

void ObjectLoaderFormatSpecificLoaderHexType::load(FileInterface* file, ObjectLoaderRawInterface* sink,
                                                   bool) {
    const char* fileName = file->fileName();
    rewindPastByteOrderMark(file);
    const std::string section = hexSectionName(fileName);
    uint32_t base = 0;
    int lineNumber = 0;
    bool recognised = false;
    std::string line;
    std::vector<uint8_t> bytes; // a record's, its storage kept from line to line
    const vk::SkippedLines skipped = recordFileSkips();
    for (;;) {
        if (file->isEof()) {
            if (recognised) return;
            throw ObjectLoaderErrorFormatNotRecognized("Not an Intel-Hex file");
        }
        // Blank and comment lines are skipped below; a run of them is passed at once.
        const uint64_t blank = file->skipLines(skipped);
        line.clear();
        const std::string damage = readImageLine(file, line);
        countLines(lineNumber, blank + 1);
        if (!damage.empty()) damagedLine(file, lineNumber, recognised, damage, "not an Intel Hex file");
        if (line.find('\0') != std::string::npos)
            damagedLine(file, lineNumber, recognised, zeroByte(), "not an Intel Hex file");
        trimLine(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == 'L') {
            if (!parseLLine(line, sink, section.c_str()))
                std::printf("%s:%d: warning: malformatted L-Record in Intel-Hex formated file\n", fileName,
                            lineNumber);
            continue;
        }
        if (line[0] != ':' || line.size() <= 9) {
            if (!recognised) throw ObjectLoaderErrorFormatNotRecognized("not an Intel-Hex file");
            std::printf("%s:%d: warning: ignoring line in Intel-Hex formated file:\n%s\n", fileName,
                        lineNumber, line.c_str());
            continue;
        }
        auto where = [&]() { return std::string(fileName) + ":" + std::to_string(lineNumber) + ": "; };
        for (size_t i = 1; i < line.size(); ++i)
            if (!isHexDigit(line[i]))
                throw ObjectLoaderError(where() + "All characters in an Intel-Hex record must be hex digits.");
        if ((line.size() - 1) % 2) {
            const char* odd = "Intel-Hex records must have an even number of hex digits.";
            if (recognised) throw ObjectLoaderError(where() + odd);
            throw ObjectLoaderErrorFormatNotRecognized(odd);
        }
        bytes.clear();
        unsigned sum = 0;
        for (size_t i = 1; i < line.size(); i += 2) {
            bytes.push_back(static_cast<uint8_t>(hexDigitValue(line[i]) << 4 | hexDigitValue(line[i + 1])));
            sum += bytes.back();
        }
        if (sum & 0xFF)
            std::printf(
                "%s:%d: warning: checksum error in Intel-Hex file, should be zero instead of 0x%02x.\n",
                fileName, lineNumber, sum & 0xFF);
        const unsigned count = bytes[0];
        const uint32_t offset = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
        const unsigned type = bytes[3];
        if ((line.size() - 11) / 2 != count)
            std::printf("%s:%d: warning: line length and length field of Intel-Hex record differ.\n",
                        fileName, lineNumber);
        // The content follows the type byte; at most the checksum byte may be taken as content too.
        if (count > bytes.size() - 4)
            throw ObjectLoaderError("Intel-Hex record claims more content bytes than its line holds.");
        const uint8_t* content = bytes.data() + 4;
        auto requireLength = [&](unsigned length, const char* message) {
            if (count != length) throw ObjectLoaderError(message);
        };
        switch (type) {
        case 0x00:
            recognised = true;
            sink->putRawData(section.c_str(), static_cast<uint32_t>(base + offset), count, content, 7, 1);
            break;
        case 0x01:
            requireLength(0, "EOF record with non empty content field in Intel-Hex file.");
            return;
        case 0x02:
            recognised = true;
            requireLength(
                2, "Length of content in a Intel-Hex extended segment address record must be 2 bytes.");
            base = static_cast<uint32_t>(content[0] << 8 | content[1]) * 16;
            break;
        case 0x03:
            recognised = true;
            requireLength(4,
                          "Length of content in a Intel-Hex start segment address record must be 4 bytes.");
            sink->putProgramExecutionStartAddress(static_cast<uint32_t>(content[0] << 8 | content[1]) * 16 +
                                                  static_cast<uint32_t>(content[2] << 8 | content[3]));
            break;
        case 0x04:
            recognised = true;
            requireLength(2,
                          "Length of content in a Intel-Hex extended linear address record must be 2 bytes.");
            base = static_cast<uint32_t>(content[0] << 8 | content[1]) << 16;
            break;
        case 0x05:
            recognised = true;
            requireLength(4, "Length of content in a Intel-Hex start linear address record must be 4 bytes.");
            sink->putProgramExecutionStartAddress(loadU32(content, true));
            break;
        default:
            std::printf("%s:%d: warning: ignoring Intel-Hex record of unknown type '%02x'.\n", fileName,
                        lineNumber, type);
            break;
        }
    }
}
