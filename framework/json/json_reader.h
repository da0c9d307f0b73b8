#pragma once
// JSON text to JSONValue.  The language is JSON with unsigned hexadecimal numbers (0x1F), byte
// strings of printable ASCII and escapes (\u limited to 0000-00FF), and exact 64-bit integers kept
// apart from doubles.  Bad input never throws: messages are recorded and parse() returns false.

#include "framework/json/json_value.h"

#include <cstdint>
#include <istream>
#include <sstream>
#include <string>

namespace vk {

class JSONReader {
public:
    // Objects and arrays nested deeper than this fail ("Too deeply nested") instead of exhausting
    // the stack.
    static constexpr unsigned kMaxNesting = 1000;

    virtual int peek() = 0;     // current character, not consumed
    virtual void advance() = 0; // consumes the current character
    virtual int get();          // peek() then advance()
    virtual bool atEnd() = 0;
    virtual void error(const char* message) = 0;
    virtual bool parsePair(JSONValue& object);
    virtual bool parseString(std::string& text);
    virtual ~JSONReader();

    // Reads one value.  On failure the target becomes null and the result is false.  Unless
    // allowTrailing, text after the value is reported ("Non-whitespace characters found after
    // object") but the result stays true.
    bool parse(JSONValue& target, bool allowTrailing);

    // What the last parse() tolerated: text after the value (only looked for when trailing text was
    // not allowed), and a number beyond its type's range (replaced by the nearest limit; hexadecimal
    // digits shifted out).
    bool trailingTextFound() const { return trailingText_; }
    bool numberOutOfRange() const { return numberOutOfRange_; }

protected:
    enum DigitClass { AnyDigit, NonZeroDigit, HexDigit };
    enum CharacterResult { CharacterAdded, NoCharacter, CharacterFailed };

    // Writes one diagnostic in the readers' format.
    static void formatDiagnostic(std::ostream& out, const char* message, uint32_t line, uint32_t column);

    bool parseValue(JSONValue& target);
    bool parseNumber(JSONValue& target);
    bool parseLiteral(JSONValue& target);
    bool parseObject(JSONValue& target);
    bool parseMembers(JSONValue& object);
    bool parseArray(JSONValue& target);
    bool parseElements(JSONValue& array);
    CharacterResult parseStringCharacter(std::string& text);

    void skipWhitespace();
    bool acceptChar(int c);
    bool acceptChar(int c, int& taken);
    bool expectText(const char* text);
    bool acceptOneOf(const char* set, int& taken);
    bool acceptOneOf(const char* set);
    bool acceptOneOf(); // one white-space character
    bool acceptDigit(DigitClass digits, int* taken = nullptr);
    bool parseUnsignedDecimal(uint64_t& value);
    bool parseHexDigits(uint64_t& value);

private:
    int current(); // the current character, or -1 when none is left
    bool enterNested();

    std::string numberText_;
    unsigned depth_ = 0;
    bool trailingText_ = false;
    bool numberOutOfRange_ = false;
};

// Reads a zero-terminated text that must outlive the reader.
class JSONStringReader : public JSONReader {
public:
    explicit JSONStringReader(const char* text);

    int peek() override { return (unsigned char)*pos_; }
    void advance() override;
    bool atEnd() override { return pos_ >= end_; }
    void error(const char* message) override;

    std::string diagnostics() const { return diagnostics_.str(); }

private:
    const char* pos_;
    const char* end_;
    uint32_t line_ = 0;
    uint32_t column_ = 0;
    std::ostringstream diagnostics_;
};

// Reads from a stream it borrows.
class JSONStreamReader : public JSONReader {
public:
    explicit JSONStreamReader(std::istream& in) : in_(in) {}

    int peek() override { return in_.peek(); }
    void advance() override;
    int get() override;
    bool atEnd() override { return in_.eof(); }
    void error(const char* message) override;

    std::string diagnostics() const { return diagnostics_.str(); }

private:
    void count(int c);

    std::istream& in_;
    uint32_t line_ = 0;
    uint32_t column_ = 0;
    std::ostringstream diagnostics_;
};

} // namespace vk
