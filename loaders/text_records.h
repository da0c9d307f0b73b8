#pragma once
// Pieces shared by the line-oriented format loaders.

#include <climits>
#include <cstdint>
#include <string>

#include "framework/util/configuration_lines.h"

#include "loaders/object_loader.h"

namespace loaders_text {

// The lines that S-Record and Intel-Hex files skip: blank ones, and those whose first byte after the
// blanks is ';' or '#'.
inline vk::SkippedLines recordFileSkips() {
    vk::SkippedLines kind;
    kind.comments = ";#";
    return kind;
}

// Rewinds the file and passes a UTF-8 byte-order mark (EF BB BF) at its start, as editors may
// write one; the text formats read from there.
void rewindPastByteOrderMark(FileInterface* file);

// Removes leading and trailing white space (C locale, so also carriage returns).
void trimLine(std::string& line);
// What the loaders ask of every byte of a file, looked up: its value as a hex digit (-1 for a byte
// that is none, as std::isxdigit of the C locale), and whether it is blank (isspace of the C locale,
// which the process keeps).
struct ByteClasses {
    int8_t hexDigit[256];
    bool blank[256];
    constexpr ByteClasses() : hexDigit(), blank() {
        for (int i = 0; i < 256; ++i) {
            hexDigit[i] = int8_t(i >= '0' && i <= '9' ? i - '0'
                                 : i >= 'a' && i <= 'f' ? i - 'a' + 10
                                 : i >= 'A' && i <= 'F' ? i - 'A' + 10
                                                        : -1);
            blank[i] = i == ' ' || (i >= '\t' && i <= '\r');
        }
    }
};
inline constexpr ByteClasses kByteClasses{};

inline bool isBlank(char c) {
    return kByteClasses.blank[static_cast<unsigned char>(c)];
}
inline int hexDigitValue(char c) {
    return kByteClasses.hexDigit[static_cast<unsigned char>(c)];
}
inline bool isHexDigit(char c) {
    return hexDigitValue(c) >= 0;
}
// Counts `lines` more into a line number, which stays at its largest value once it gets there.
inline void countLines(int& number, uint64_t lines) {
    number = lines >= uint64_t(INT_MAX - number) ? INT_MAX : number + static_cast<int>(lines);
}

// What no text format reads: a line the line reader cut at FileInterface::kMaxLineBytes, or a 0x00
// or a 0xFF byte in a line.
std::string longLine();
inline const char* zeroByte() {
    return "a 0x00 byte in the line";
}
inline const char* byteFF() {
    return "a 0xFF byte in the line";
}
// The next line of a text image appended to `line` (getline's read), and the damage that ended it:
// "" for none, else longLine() (the line's first bytes are in `line`) or byteFF() (the bytes before
// it are).  0xFF bytes that run to the end of the data end it as the end would: nothing follows them.
std::string readImageLine(FileInterface* file, std::string& line);
// Such damage in a file the format recognised is an ObjectLoaderError "<file>:<line>: <damage>": the
// file goes to no other format.  In any other file it refuses the file with `refusal`.
[[noreturn]] void damagedLine(const FileInterface* file, int lineNumber, bool recognised,
                              const std::string& damage, const std::string& refusal);

// An "L<hex address> <file>:<line>" source reference.  False when it is malformed (nothing is
// reported then).
bool parseLLine(const std::string& line, ObjectLoaderRawInterface* sink, const char* sectionName);

} // namespace loaders_text
