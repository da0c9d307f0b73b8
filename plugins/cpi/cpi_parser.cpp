#include "plugins/cpi/cpi_parser.h"

#include "framework/util/configuration_lines.h"
#include "framework/util/os.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

namespace {

constexpr size_t kNone = CPIPerClassParser::kNoIndex;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

size_t skipBlanks(const std::string& text, size_t at) {
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}

// End of a word that starts at `at`: its first character always belongs to it.
size_t wordEnd(const std::string& text, size_t at, const char* stops) {
    const size_t end = text.find_first_of(stops, at + 1);
    return end == kNone ? text.size() : end;
}

// Index after the quote that closes the one at `at`, or kNone.
size_t quotedEnd(const std::string& text, size_t at) {
    const size_t close = text.find('"', at + 1);
    return close == kNone ? kNone : close + 1;
}

// The value token at `at`: a quoted text through its closing quote (quotes kept), or a word up to a
// blank or '='.  False for a quote without its closing one.
bool valueToken(const std::string& text, size_t at, std::string& token, size_t& end) {
    end = text[at] == '"' ? quotedEnd(text, at) : wordEnd(text, at, " \t=");
    if (end == kNone) return false;
    token = text.substr(at, end - at);
    return true;
}

// A zero that was written as one: '0's, a leading sign, and a lower-case 'x' right after the first
// character that follows the sign.
bool writtenZero(const std::string& token) {
    const size_t digits = !token.empty() && (token[0] == '+' || token[0] == '-') ? 1 : 0;
    for (size_t i = digits; i < token.size(); ++i)
        if (token[i] != '0' && !(token[i] == 'x' && i == digits + 1)) return false;
    return true;
}

// The lines ParseLine accepts without a statement: blanks (space and tab, one carriage return at
// the end) and '#' comments.  The reader passes runs of them at once.
vk::SkippedLines cpiSkippedLines() {
    vk::SkippedLines kind;
    kind.spaceAndTab = true;
    kind.comments = "#";
    kind.longestComment = CPIPerClassParser::kMaxLineLength;
    return kind;
}

// A skipped blank line fits in the reader's buffer with its '\n', so it is never past the bound.
static_assert(vk::LineReader::kBufferBytes <= CPIPerClassParser::kMaxLineLength + 1);

} // namespace

std::string CPIPerClassParser::CanonicalPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical.string();
}

int CPIPerClassParser::ParseFile(const std::string& path, const CPIPerClass::Definitions* other) {
    // The file is on the chain of open files while it is read, for the Include statements below it.
    const size_t outer = includeChain_.size();
    includeChain_.push_back(CanonicalPath(path));
    const int result = ReadFile(path, other);
    includeChain_.resize(outer);
    return result;
}

int CPIPerClassParser::ReadFile(const std::string& path, const CPIPerClass::Definitions* other) {
    fileName_ = path;
    // A device never ends, a FIFO would wait for a writer and a directory has no lines: only a
    // regular file is read.
    std::string why;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fs::openRegularFile(path, why), &std::fclose);
    if (!file) {
        ReportError(fs::notRegularFile(path).empty() ? "File could not be opened" : "File is not a regular file");
        return -1;
    }
    return ParseStream(file.get(), other);
}

int CPIPerClassParser::ParseStream(std::FILE* file, const CPIPerClass::Definitions* other) {
    // A line longer than the bound is no statement, and the bound keeps a file without line ends
    // from filling memory.
    vk::LineReader reader(file);
    const vk::SkippedLines skipped = cpiSkippedLines();
    uint32_t lineNumber = 0;
    for (std::string line;;) {
        const uint64_t passed = reader.skipLines(skipped);
        lineNumber = static_cast<uint32_t>(std::min<uint64_t>(lineNumber + passed, UINT32_MAX - 1));
        using vk::LineRead;
        const LineRead read = reader.next(line, kMaxLineLength);
        if (read == LineRead::End) break;
        ++lineNumber;
        if (read == LineRead::Failed) {
            ReportError(lineNumber, std::string("File could not be read: ") + std::strerror(errno));
            return -1;
        }
        if (read == LineRead::TooLong) {
            ReportError(lineNumber, "Line is longer than " + std::to_string(kMaxLineLength) + " characters");
            return -1;
        }
        if (!ParseLine(line, lineNumber)) {
            ReportError(lineNumber, line, "Line Contains Errors");
            return -1;
        }
    }
    return FinishParsing(other);
}

int CPIPerClassParser::ParseLines(const std::vector<std::string>& lines, const CPIPerClass::Definitions* other) {
    uint32_t lineNumber = 0;
    for (const std::string& line : lines) {
        ++lineNumber;
        if (!ParseLine(line, lineNumber)) {
            ReportError(lineNumber, line, "Line Contains Errors");
            return -1;
        }
    }
    return FinishParsing(other);
}

bool CPIPerClassParser::ParseLine(std::string line, uint32_t lineNumber) {
    if (line.empty()) return true;
    if (line.back() == '\r') line.pop_back(); // one carriage return only
    const size_t first = skipBlanks(line, 0);
    if (first == line.size() || line[first] == '#') return true;
    using Statement = bool (CPIPerClassParser::*)(const std::string&, uint32_t);
    static constexpr Statement kStatements[] = {
        &CPIPerClassParser::ParseDefineCpi,      &CPIPerClassParser::ParseDefineClass,
        &CPIPerClassParser::ParseDefineGroup,    &CPIPerClassParser::ParseMapCpu,
        &CPIPerClassParser::ParseDefineCpuType,  &CPIPerClassParser::ParseDefaults,
        &CPIPerClassParser::ParseInclude,        &CPIPerClassParser::ParseDefineMixIn,
    };
    for (const Statement statement : kStatements)
        if ((this->*statement)(line, lineNumber)) return true;
    return false;
}

int CPIPerClassParser::FinishParsing(const CPIPerClass::Definitions* other) {
    if (!ExpandMixIns(other)) return -1;
    if (definitions_.SortAndCheckAmbiguity()) return 0;
    std::cerr << "Failed to sort or deal with ambiguity" << std::endl;
    return -1;
}


void CPIPerClassParser::ReportError(const std::string& message) const {
    std::cerr << "ERROR [" << fileName_ << "] " << message << std::endl;
}

void CPIPerClassParser::ReportError(uint32_t lineNumber, const std::string& message) const {
    std::cerr << "ERROR [" << fileName_ << ", Line:" << lineNumber << "] " << message << std::endl;
}

void CPIPerClassParser::ReportError(uint32_t lineNumber, const std::string& lineText,
                                    const std::string& message) const {
    std::cerr << "ERROR [" << fileName_ << ", Line:" << lineNumber << "] \"" << lineText << "\" " << message
              << std::endl;
}

size_t CPIPerClassParser::MatchKeyword(const std::string& line, const std::string& keyword) {
    const size_t at = skipBlanks(line, 0);
    return line.compare(at, keyword.size(), keyword) == 0 ? at + keyword.size() : kNone;
}

size_t CPIPerClassParser::GetNameProperty(const std::string& line, size_t start, std::string& name) {
    const size_t at = skipBlanks(line, start);
    if (at >= line.size()) return kNone;
    const size_t end = wordEnd(line, at, " \t");
    name = line.substr(at, end - at);
    return end;
}

size_t CPIPerClassParser::CountAttributes(const std::string& text, uint32_t lineNumber) const {
    auto fail = [&](const char* message) {
        ReportError(lineNumber, message);
        return kCountFailure;
    };
    size_t count = 0;
    size_t at = 0;
    for (;;) {
        // A name.
        at = skipBlanks(text, at);
        if (at == text.size()) return count;
        if (text[at] == '=') return fail("Syntax Error: '=' missing Left Hand Side");
        if (text[at] == '"') {
            at = quotedEnd(text, at);
            if (at == kNone) return fail("Contains un-matched '\"'");
        } else {
            at = wordEnd(text, at, " \t=");
            if (at == text.size()) return count + 1; // a final bare word counts
        }
        // Its '='.
        ++count;
        at = skipBlanks(text, at);
        if (at == text.size()) return count;
        if (text[at] != '=') return fail("Syntax Error: Unexpected token");
        ++at;
        // Its value, or a list of values.
        for (;;) {
            at = skipBlanks(text, at);
            if (at == text.size()) return count;
            at = text[at] == '"' ? quotedEnd(text, at) : wordEnd(text, at, " \t=");
            if (at == kNone) return fail("Contians un-matched '\"'");
            if (text[at - 1] == ',') continue;
            const size_t next = skipBlanks(text, at);
            if (next == text.size()) return count;
            if (text[next] != ',') break;
        }
    }
}

size_t CPIPerClassParser::FindAttributeValue(const std::string& text, const std::string& name, size_t start) {
    for (size_t from = start;;) {
        const size_t found = text.find(name, from);
        if (found == kNone) return kNone;
        const size_t equals = text.find('=', found);
        if (equals == kNone) return kNone;
        const size_t nameEnd = found + name.size();
        const bool qualifies = equals >= nameEnd && skipBlanks(text, nameEnd) == equals &&
                               (found == 0 || isBlank(text[found - 1]));
        if (qualifies) {
            const size_t value = skipBlanks(text, equals + 1);
            return value == text.size() ? kNone : value;
        }
        from = found + 1;
    }
}

bool CPIPerClassParser::GetStringAttribute(const std::string& text, const std::string& name, std::string& value) {
    const size_t at = FindAttributeValue(text, name, 0);
    size_t end = 0;
    return at != kNone && valueToken(text, at, value, end);
}

bool CPIPerClassParser::GetUnsignedAttribute(const std::string& text, const std::string& name, size_t start,
                                             uint32_t& value, size_t& end) {
    const size_t at = FindAttributeValue(text, name, start);
    std::string token;
    if (at == kNone || !valueToken(text, at, token, end)) return false;
    const uint32_t number = uint32_t(std::strtoul(token.c_str(), nullptr, 0));
    if (number == 0 && !writtenZero(token)) return false;
    value = number;
    return true;
}

bool CPIPerClassParser::GetDoubleAttribute(const std::string& text, const std::string& name, double& value) {
    const size_t at = FindAttributeValue(text, name, 0);
    std::string token;
    size_t end = 0;
    if (at == kNone || !valueToken(text, at, token, end)) return false;
    value = std::strtod(token.c_str(), nullptr);
    return true;
}

bool CPIPerClassParser::GetStringListAttribute(const std::string& text, const std::string& name,
                                               std::vector<std::string>& items) const {
    if (!items.empty()) ReportError("Internal Error: CPIPerClassParser::GetStringListAttribute");
    size_t at = FindAttributeValue(text, name, 1);
    if (at == kNone) {
        items.clear();
        return false;
    }
    for (;;) {
        const size_t end = text[at] == '"' ? quotedEnd(text, at) : wordEnd(text, at, " \t,");
        if (end == kNone) break;
        items.push_back(text.substr(at, end - at));
        at = skipBlanks(text, end);
        if (at == text.size() || text[at] != ',') return true; // anything else ends the list
        at = skipBlanks(text, at + 1);
        if (at == text.size()) break; // a comma at the end
    }
    ReportError("Ill Formed Comma-separated list");
    items.clear();
    return false;
}

bool CPIPerClassParser::IsValidName(const std::string& name) {
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}
