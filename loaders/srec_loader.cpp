#include "loaders/format_loaders.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "loaders/text_records.h"

using namespace loaders_text;

namespace {

struct SRecord {
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

class SRecParser {
public:
    SRecParser(const char* fileName, int lineNumber, bool recognised)
        : fileName_(fileName), line_(lineNumber), recognised_(recognised) {}

    [[noreturn]] void fault(const std::string& message) const {
        if (!recognised_) throw ObjectLoaderErrorFormatNotRecognized("not an SRec file");
        // A message quoting a field would end at a 0x00 byte in it, before its line number.
        if (text_ && text_->find('\0') != std::string::npos)
            throw ObjectLoaderError(std::string(fileName_) + ":" + std::to_string(line_) + ": " + zeroByte());
        throw ObjectLoaderError(message, line_);
    }

    uint8_t byteAt(const std::string& text, size_t pos) const {
        const int high = hexDigitValue(text[pos]), low = hexDigitValue(text[pos + 1]);
        if ((high | low) < 0) fault("illegal char in hex constant '" + text.substr(pos, 2) + "'");
        return static_cast<uint8_t>(high << 4 | low);
    }

    // Checks and decodes one record of A address bytes into `record` (its storage is reused); S4
    // records carry a name and a comma.
    void parse(const std::string& text, unsigned A, SRecord& record) {
        text_ = &text;
        const bool symbol = text[1] == '4';
        const size_t length = text.size();
        const unsigned count = byteAt(text, 2);
        if (symbol) {
            if (count != length - 9) fault("count field does not match length of line for S4 symbol record");
        } else if (length != 2 * static_cast<size_t>(count) + 4) {
            fault("count field does not match length of line");
        }
        // An S4 record also needs its comma after the address.
        if (count < A + 1 || (symbol && count < A + 2))
            fault("record is too short for number of address bytes and empty data");
        record.address = 0;
        record.data.clear();
        unsigned sum = count;
        size_t pos = 4;
        for (unsigned i = 0; i < A; ++i, pos += 2) {
            uint8_t b = byteAt(text, pos);
            sum += b;
            record.address = record.address << 8 | b;
        }
        if (symbol) {
            for (; pos < length - 2; ++pos) {
                record.data.push_back(static_cast<uint8_t>(text[pos]));
                sum += static_cast<uint8_t>(text[pos]);
            }
            // The name's last character would be taken for the comma.
            if (record.data.back() != ',') fault("S4 symbol record does not end its name with a comma");
            // The name would end at it.
            if (std::find(record.data.begin(), record.data.end(), 0) != record.data.end()) fault(zeroByte());
        } else {
            for (unsigned i = 0; i < count - A - 1; ++i, pos += 2) {
                uint8_t b = byteAt(text, pos);
                sum += b;
                record.data.push_back(b);
            }
        }
        const uint8_t checksum = byteAt(text, pos);
        if (((sum + checksum) & 0xFF) != 0xFF)
            std::printf(
                "%s:%d: warning: checksum error in S-Record (file claims 0x%02X while actual checksum is "
                "0x%02X)\n",
                fileName_, line_, checksum, ~sum & 0xFF);
        recognised_ = true;
    }

    bool recognised() const { return recognised_; }

private:
    const char* fileName_;
    int line_;
    bool recognised_;
    const std::string* text_ = nullptr; // the record being parsed
};

bool containsIn(const char* haystack, const std::string& needle) {
    return std::string(haystack).find(needle) != std::string::npos;
}

} // namespace

void ObjectLoaderFormatSpecificLoaderSRecType::setLoaderParameter(const std::string& name,
                                                                  const std::string& value) {
    bool* option = name == "newSectionOnS0"     ? &newSectionOnS0
                   : name == "sectionNameInS0"  ? &sectionNameInS0
                   : name == "newSectionOnS5"   ? &newSectionOnS5
                   : name == "newSectionOnS789" ? &newSectionOnS789
                                                : nullptr;
    if (!option)
        throw ObjectLoaderError(std::string("format specific loader '") + getFormatName() +
                                "': unknown loader parameter '" + name + "'");
    *option = parseLoaderBool(value);
}

std::string ObjectLoaderFormatSpecificLoaderSRecType::makeUniqueSectionName(const std::string& base) {
    for (uint64_t n = 0; n <= 4294967294ull; ++n) {
        std::string name = base + std::to_string(n);
        if (generatedNames_.insert(name).second) return name;
    }
    return "last_section_of_too_many_sections";
}

void ObjectLoaderFormatSpecificLoaderSRecType::load(FileInterface* file, ObjectLoaderRawInterface* sink,
                                                    bool) {
    static const char kMemorySpace[] = "KOR S-Record - MemorySpace ";
    const char* fileName = file->fileName();
    rewindPastByteOrderMark(file);
    std::string section = "default";
    int lineNumber = 0;
    bool recognised = false;
    unsigned records = 0;
    std::string line;
    SRecord record;
    const vk::SkippedLines skipped = recordFileSkips();
    while (!file->isEof()) {
        // Blank and comment lines are skipped below; a run of them is passed at once.
        const uint64_t blank = file->skipLines(skipped);
        line.clear();
        const std::string damage = readImageLine(file, line);
        countLines(lineNumber, blank + 1);
        if (!damage.empty()) damagedLine(file, lineNumber, recognised, damage, "not an SRec file");
        trimLine(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == 'L') {
            if (!parseLLine(line, sink, section.c_str()))
                std::printf("%s:%d: warning: malformatted L-Record in S-Record file\n", fileName, lineNumber);
            continue;
        }
        if (line[0] != 'S' || line.size() <= 3) {
            if (!recognised) throw ObjectLoaderErrorFormatNotRecognized("not an SRec file");
            std::printf("%s:%d: warning: ignoring non-S-Record line:\n%s\n", fileName, lineNumber,
                        line.c_str());
            continue;
        }
        const char type = line[1];
        static const unsigned addressBytes[10] = {2, 2, 3, 4, 4, 2, 0, 4, 3, 2};
        if (type < '0' || type > '9' || type == '6') {
            if (!recognised) throw ObjectLoaderErrorFormatNotRecognized("not an SRec file");
            std::printf("%s:%d: warning: ignoring unknown S-Record 'S%c':\n%s\n", fileName, lineNumber,
                        std::isprint(static_cast<unsigned char>(type)) ? type : '?', line.c_str());
            continue;
        }
        SRecParser parser(fileName, lineNumber, recognised);
        parser.parse(line, addressBytes[type - '0'], record);
        recognised = true;
        switch (type) {
        case '0':
            if (newSectionOnS0) {
                if (sectionNameInS0) {
                    std::string name;
                    for (uint8_t b : record.data) {
                        if (!b) break;
                        name.push_back(static_cast<char>(b));
                    }
                    if (name.compare(0, sizeof kMemorySpace - 1, kMemorySpace) == 0)
                        name = name.substr(sizeof kMemorySpace - 1);
                    section = generatedNames_.count(name) ? makeUniqueSectionName(name) : name;
                } else {
                    section = makeUniqueSectionName("S0_");
                }
            }
            break;
        case '1':
        case '2':
        case '3':
            sink->putRawData(section.c_str(), record.address, record.data.size(), record.data.data(), 7, 1);
            ++records;
            break;
        case '4': {
            // The name runs up to the comma, which parse() checked.
            std::string name(record.data.begin(), record.data.end() - 1);
            uint32_t symbolType = 0;
            uint64_t size = 0;
            if (containsIn("data,.data,DATA,bss,.bss,BSS", section)) {
                symbolType = 1;
                size = 4;
            } else if (containsIn("code,.code,CODE,text,.text,TEXT,prog,.prog,PROG", section)) {
                symbolType = 2;
            }
            sink->putSymbol(name.c_str(), record.address, size, section.c_str(), 1, symbolType);
            break;
        }
        case '5':
            if (record.address != records)
                std::printf(
                    "%s:%d: warning: number of data records (S1-3) in  S5 record (%d) does not match actual "
                    "number of data records (%d)\n",
                    fileName, lineNumber, static_cast<int>(record.address), static_cast<int>(records));
            records = 0;
            if (newSectionOnS5) section = makeUniqueSectionName("S5_");
            break;
        default: // 7, 8, 9
            if (newSectionOnS789) section = makeUniqueSectionName(std::string("S") + type + "_");
            sink->putProgramExecutionStartAddress(record.address);
            break;
        }
        if ((type == '5' || type >= '7') && !record.data.empty())
            std::printf("%s:%d: warning: ignoring %d bytes of data for S%c-Record:\n%s\n", fileName,
                        lineNumber, static_cast<int>(record.data.size()), type, line.c_str());
    }
    if (!recognised) throw ObjectLoaderErrorFormatNotRecognized("not an SRec file");
}
