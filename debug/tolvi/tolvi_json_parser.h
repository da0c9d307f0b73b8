#pragma once
// JSON text to U64JSON in one pass, without a tree.  The grammar is lenient: single-quoted strings,
// bare member names, hexadecimal and octal integers, hexadecimal floating point and trailing commas.
// Objects shaped as 64-bit split numbers become numbers, and objects shaped as JSON-RPC 2.0
// messages become messages, at any depth.  Texts come from sockets: nesting is bounded and no
// object is parsed twice.

#include "debug/tolvi/tolvi_u64json_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

// Parses one JSON value that must fill the whole text and appends it to out.  Syntax errors throw
// TolviErrorJsonParseError quoting the rest of the text; a JSON-RPC object of the wrong shape
// throws the reader's errors.
void parseJsonIntoU64Json(const std::string& text, TolviU64Buffer* out);
// The same for the length characters at text, which must be followed by a NUL.
void parseJsonIntoU64Json(const char* text, size_t length, TolviU64Buffer* out);

// The integer "id" of a JSON-RPC object whose text did not parse (or parsed to no message): read
// from the top-level object's members without descending into any, so that a text nested too
// deeply or broken after its id still names the request to answer.  False when none can be read.
bool findJsonRpcId(const std::string& text, uint64_t& id);
bool findJsonRpcId(const char* text, size_t length, uint64_t& id);
// The text of the top-level "id" member as it was written (a number, a string, an object), without
// the white space around it; false when the text names none.
bool findJsonRpcIdText(const char* text, size_t length, std::string& idText);
// The JSON text of the top-level "id" an error answer to a text that could not be routed echoes: a
// string id written again, a number as it was written when it is a JSON number, else "null" (no
// id, null, true, an array, an object, or anything that does not read).
std::string echoedJsonRpcId(const char* text, size_t length);

class JsonToU64JsonParser {
public:
    // text is read up to its terminating NUL.
    JsonToU64JsonParser(const char* text, TolviU64Buffer* out) : cursor(text), out_(out) {}

    // Skips white space, appends one value, skips the white space after it; returns the cursor.
    const char* parseValue();
    // One string quoted by the character at the cursor.
    std::string parseString();
    // The same appended to the output; a long one is decoded in place there.
    void appendParsedString();
    // Quoted strings of at least this many characters are decoded in place.
    static constexpr size_t kDirectStringBytes = 2048;
    // At the members of an object (after its brace and white space): a split 64-bit number.  On
    // failure the cursor is restored.
    bool parseSplit64Object(bool& isSigned, uint64_t& value);
    // The object just appended from word objectIndex on: when it has the shape of a JSON-RPC 2.0
    // request, notification or response it is replaced by that message.
    bool parseJsonRpcMessage(uint64_t objectIndex);

    const char* cursor;

private:
    // The characters between the quote at the cursor and the one that closes it (or the text's end).
    size_t quotedLength() const;
    // Decodes the string quoted at the cursor into dest (room characters) and moves past it; the
    // decoded length.
    size_t decodeString(char* dest, size_t room);
    // Puts a message (head, then tailWords words from tail, which may lie within the object) in
    // place of the object at objectIndex, the last value written.
    void replaceObject(uint64_t objectIndex, const TolviU64Buffer& head, const uint64_t* tail, size_t tailWords);
    void skipWhiteSpace();
    void parseNumber();
    void parseArray();
    void parseObject();
    bool parseArrayOfUnsigned();
    void enterContainer();

    std::vector<const char*> saved_;
    TolviU64Buffer* out_;
    int depth_ = 0;
};

} // namespace r0main
} // namespace tolvi
