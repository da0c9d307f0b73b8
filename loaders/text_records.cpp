#include "loaders/text_records.h"

#include <cctype>
#include <cstdlib>

namespace loaders_text {

void rewindPastByteOrderMark(FileInterface* file) {
    file->rewind();
    unsigned char mark[3] = {};
    if (file->read(mark, sizeof mark) == sizeof mark && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) return;
    file->rewind();
}

void trimLine(std::string& line) {
    size_t end = line.size();
    while (end > 0 && isBlank(line[end - 1]))
        --end;
    size_t start = 0;
    while (start < end && isBlank(line[start]))
        ++start;
    // In place: the line keeps its storage for the next one.
    line.erase(end);
    line.erase(0, start);
}

std::string longLine() {
    return "a line is longer than " + std::to_string(FileInterface::kMaxLineBytes) + " bytes";
}

std::string readImageLine(FileInterface* file, std::string& line) {
    FileInterface::LineEnd end = file->readLine(line);
    if (end == FileInterface::LineEnd::TooLong) return longLine();
    if (end != FileInterface::LineEnd::ByteFF) return std::string();
    std::string rest;
    while (end == FileInterface::LineEnd::ByteFF && rest.empty())
        end = file->readLine(rest);
    return end == FileInterface::LineEnd::End && rest.empty() ? std::string() : byteFF();
}

void damagedLine(const FileInterface* file, int lineNumber, bool recognised, const std::string& damage,
                 const std::string& refusal) {
    if (!recognised) throw ObjectLoaderErrorFormatNotRecognized(refusal);
    throw ObjectLoaderError(std::string(file->fileName()) + ":" + std::to_string(lineNumber) + ": " + damage);
}

bool parseLLine(const std::string& line, ObjectLoaderRawInterface* sink, const char* sectionName) {
    const char* text = line.c_str();
    char* end = nullptr;
    const uint32_t address = static_cast<uint32_t>(std::strtoul(text + 1, &end, 16));
    const char* p = end;
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char* colon = p;
    while (*colon && *colon != ':')
        ++colon;
    std::string fileName(p, colon);
    if (*colon == ':') ++colon;
    if (!std::isdigit(static_cast<unsigned char>(*colon))) return false;
    const uint32_t lineNumber = static_cast<uint32_t>(std::strtoul(colon, nullptr, 10));
    sink->putSourceReference(address, sectionName, fileName.c_str(), lineNumber);
    return true;
}

} // namespace loaders_text
