#include "loaders/format_loaders.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "loaders/text_records.h"

using namespace loaders_text;

namespace {

// A hexadecimal number as strtoul reads it; false when it does not fit in 64 bits (strtoul would
// give the largest value instead).
bool readAddress(const char* text, char** end, uint64_t& value) {
    errno = 0;
    const unsigned long long read = std::strtoull(text, end, 16);
    value = read;
    return errno != ERANGE;
}

// Whether a line of the file begins with ';' or '#', which only In files have (Verilog-Hex writes
// none of them).  Read in blocks from the start (past a byte-order mark); the position is lost.
bool holdsInLine(FileInterface* file) {
    rewindPastByteOrderMark(file);
    std::vector<char> block(size_t(64) << 10);
    char previous = '\n';
    for (;;) {
        file->requireNoStop();
        const size_t count = file->read(block.data(), block.size());
        if (count == 0) return false;
        for (size_t at = 0; at < count; ++at) {
            const char c = block[at];
            if ((c == ';' || c == '#') && (at == 0 ? previous : block[at - 1]) == '\n') return true;
        }
        previous = block[count - 1];
    }
}

class InFile {
public:
    InFile(FileInterface* file, ObjectLoaderRawInterface* sink, bool verbose, const std::string& section)
        : file_(file), sink_(sink), verbose_(verbose), section_(section) {}

    void loadIn();
    void loadSymbols();

private:
    [[noreturn]] void raise(const std::string& message, bool strict,
                            const char* refusal = "not an In file") const {
        const std::string where = std::string(file_->fileName()) + ":" + std::to_string(line_) + ": " + message;
        // A file with a line only In files have is In's from its first line: its faults are In's.
        if (!strict && !symbols_ && !message.empty() && holdsInLine(file_)) strict = true;
        if (strict) throw ObjectLoaderError(where);
        // A symbol file is read by no other format: its refusal is what the user sees.
        if (symbols_) throw ObjectLoaderErrorFormatNotRecognized(std::string(refusal) + ": " + where);
        throw ObjectLoaderErrorFormatNotRecognized(refusal);
    }
    // True when a symbol was defined; false for a blank text.  Errors go through raise(strict).
    bool parseSymbolLine(const char* text, bool strict, const char* refusal);
    void parseData(const char* text);
    void flushBlock();

    FileInterface* file_;
    ObjectLoaderRawInterface* sink_;
    bool verbose_;
    std::string section_;
    int line_ = 0;
    bool symbols_ = false;
    bool recognised_ = false;
    // The block begins at blockAddress_; its first blockReported_ bytes went out, block_ holds the rest.
    static constexpr size_t kBlockPiece = size_t(256) << 10;
    uint64_t blockAddress_ = 0;
    uint64_t blockReported_ = 0;
    std::vector<uint8_t> block_;
};

bool InFile::parseSymbolLine(const char* text, bool strict, const char* refusal) {
    while (*text && isBlank(*text))
        ++text;
    if (!*text) return false;
    char* end = nullptr;
    uint64_t address = 0;
    const bool fits = readAddress(text, &end, address);
    if (!isBlank(*end)) raise("parse error in hex constant or malformatted line", strict, refusal);
    if (!fits) raise("symbol address does not fit in 64 bits", strict, refusal);
    while (*end && isBlank(*end))
        ++end;
    if (!*end) raise("missing symbol name", strict, refusal);
    if (verbose_) std::printf("defining symbol '%s': 0x%08llX (section=%s)\n", end,
                              static_cast<unsigned long long>(address), section_.c_str());
    sink_->putSymbol(end, address, 0, section_.c_str(), 0, 0);
    return true;
}

void InFile::flushBlock() {
    if (!block_.empty())
        sink_->putRawData(section_.c_str(), blockAddress_ + blockReported_, block_.size(), block_.data(), 7, 1);
    blockReported_ += block_.size();
    block_.clear();
}

void InFile::parseData(const char* text) {
    while (*text && isBlank(*text))
        ++text;
    if (!*text) return;
    if (!isHexDigit(*text)) raise("malformatted line", recognised_);
    uint8_t bytes[128];
    size_t count = 0;
    while (*text && count < sizeof bytes) {
        if (*text == '+' || *text == '-' || text[1] == 'x' || text[1] == 'X')
            raise("hex data should not have a leading + or - sign or have a 0x or 0X prefix.", recognised_);
        const char* digitsEnd = text;
        uint64_t value = 0; // of use only at up to 8 digits
        for (int digit; (digit = hexDigitValue(*digitsEnd)) >= 0; ++digitsEnd)
            value = value << 4 | uint64_t(digit);
        const size_t digits = static_cast<size_t>(digitsEnd - text);
        if (digits == 0 || digits > 8) raise("parse error in hex data", recognised_);
        const size_t width = (digits + 1) / 2;
        if (count + width > sizeof bytes) raise("Too much hex data in line", recognised_);
        for (size_t i = 0; i < width; ++i)
            bytes[count++] = static_cast<uint8_t>(value >> (8 * i));
        text = digitsEnd;
        while (*text && isBlank(*text))
            ++text;
    }
    // Numbers past a full line would otherwise be lost without a word.
    if (*text) raise("Too much hex data in line", recognised_);
    recognised_ = true;
    // The block must end at or below the top of the address space: its bytes would wrap to address 0.
    if (count && blockReported_ + block_.size() + count - 1 > UINT64_MAX - blockAddress_) {
        char message[160];
        std::snprintf(message, sizeof message, "data of the block at 0x%llX runs past the end of the 64-bit address space",
                      static_cast<unsigned long long>(blockAddress_));
        raise(message, true);
    }
    block_.insert(block_.end(), bytes, bytes + count);
    // A long block goes out in pieces: held whole until its end, it would take as much memory again
    // as the data it fills.
    if (block_.size() >= kBlockPiece) flushBlock();
}

void InFile::loadIn() {
    const int64_t size = file_->size();
    rewindPastByteOrderMark(file_);
    if (size < 3) raise("", false);
    // Blank lines and comment lines (';' first) hold no data; a run of them is passed at once.
    vk::SkippedLines skipped;
    skipped.comments = ";";
    skipped.atLineStart = true;
    std::string line;
    while (!file_->isEof()) {
        const uint64_t blank = file_->skipLines(skipped);
        line.clear();
        const std::string damage = readImageLine(file_, line);
        countLines(line_, blank + 1);
        if (!damage.empty()) raise(damage, recognised_);
        const char* text = line.c_str();
        if (text[0] == ';') continue;
        // The text would end at it, and the rest of the line be lost.
        if (std::strlen(text) != line.size()) raise(zeroByte(), recognised_);
        if (text[0] == '@') {
            if (!isHexDigit(text[1])) raise("invalid address after '@'", recognised_);
            char* end = nullptr;
            uint64_t address = 0;
            // The digits make the line an address line of this format whatever came before.
            if (!readAddress(text + 1, &end, address))
                raise("address after '@' does not fit in 64 bits", true);
            flushBlock();
            blockAddress_ = address;
            blockReported_ = 0;
            parseData(end);
            continue;
        }
        if (std::strncmp(text, "#start", 6) == 0) {
            uint64_t start = 0;
            if (!readAddress(text + 6, nullptr, start)) raise("start address does not fit in 64 bits", true);
            sink_->putProgramExecutionStartAddress(start);
            recognised_ = true;
            continue;
        }
        if (std::strncmp(text, "#line", 5) == 0) continue;
        if (std::strncmp(text, "#symbol", 7) == 0) {
            const char* rest = text + 7;
            const char* p = rest;
            while (*p && isBlank(*p))
                ++p;
            if (!*p) raise("address and symbol name missing for #symbol line", recognised_);
            parseSymbolLine(rest, recognised_, "not an In file");
            recognised_ = true;
            continue;
        }
        if (text[0] == '#') raise("invalid '#' directive", recognised_);
        parseData(text);
    }
    if (!recognised_) raise("", false);
    flushBlock();
}

void InFile::loadSymbols() {
    if (verbose_) std::printf("Loading symbol file '%s' ... \n", file_->fileName());
    symbols_ = true;
    rewindPastByteOrderMark(file_);
    std::string line;
    bool defined = false;
    while (!file_->isEof()) {
        const uint64_t blank = file_->skipBlankLines();
        line.clear();
        const std::string damage = readImageLine(file_, line);
        countLines(line_, blank + 1);
        if (!damage.empty()) raise(damage, defined, "not a 'sym' file");
        if (line.find('\0') != std::string::npos) raise(zeroByte(), defined, "not a 'sym' file");
        while (!line.empty() && isBlank(line.back()))
            line.pop_back();
        if (parseSymbolLine(line.c_str(), defined, "not a 'sym' file")) defined = true;
    }
}

} // namespace

std::string inSectionName(const char* fileName) {
    if (isSymbolFileName(fileName)) return ".sym";
    const char* dot = std::strrchr(fileName, '.');
    return dot ? dot : "<none>";
}

bool isSymbolFileName(const char* fileName) {
    // Whatever the case, and also compressed: "FACE.SYM", "app.sym.gz".
    auto endsWith = [](const std::string& name, const char* suffix) {
        const size_t length = std::strlen(suffix);
        if (name.size() < length) return false;
        for (size_t i = 0; i < length; ++i)
            if (std::tolower(static_cast<unsigned char>(name[name.size() - length + i])) != suffix[i]) return false;
        return true;
    };
    std::string name = fileName;
    if (endsWith(name, ".gz")) name.resize(name.size() - 3);
    // The extension of the last path component, after its first character.
    const size_t slash = name.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    return name.size() >= base + 4 && endsWith(name, ".sym");
}

void ObjectLoaderFormatSpecificLoaderInType::load(FileInterface* file, ObjectLoaderRawInterface* sink,
                                                  bool verbose) {
    if (!file) {
        errno = EBADF;
        throwSystemCallError("open");
    }
    const std::string section = inSectionName(file->fileName());
    if (verbose) std::printf("file '%s' contains section '%s'\n", file->fileName(), section.c_str());
    InFile in(file, sink, verbose, section);
    if (isSymbolFileName(file->fileName()))
        in.loadSymbols();
    else
        in.loadIn();
}
