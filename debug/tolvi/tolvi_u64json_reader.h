#pragma once
// Reading U64JSON in place.  Messages come from sockets: every length and count taken from the
// words is compared with the words that remain, and no read looks at a word at or beyond end.
// Encoding errors (TolviErrorU64JsonEncodingError) leave the position undefined; a type mismatch
// (TolviErrorTypeMismatch) leaves the cursor at the value, so another read may be tried.

#include "debug/tolvi/tolvi_u64json_format.h"
#include "debug/tolvi/tolvi_value.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviU64JsonObjectReader;
class TolviU64JsonArrayReader;

class TolviU64JsonReader {
public:
    const uint64_t* cur = nullptr;
    const uint64_t* end = nullptr;

    TolviU64JsonReader() = default;
    TolviU64JsonReader(const uint64_t* begin, const uint64_t* endOfWords) : cur(begin), end(endOfWords) {}
    // Over the raw words of an Array, Object or Message value (which must outlive the reader).
    explicit TolviU64JsonReader(const TolviValue& value) { init(value); }
    void init(const TolviValue& value);

    size_t remaining() const { return cur < end ? size_t(end - cur) : 0; }
    bool atEnd() const { return cur >= end; }
    // The size of the value at cur, checked against the words that remain.
    uint64_t checkedValueSize() const;

    uint64_t readU64();
    int64_t readS64();
    double readDouble();
    bool readBool();
    // memberName: a non-string is an encoding error instead of a type mismatch.
    void readString(std::string& out, bool memberName = false);
    std::string readString() {
        std::string s;
        readString(s);
        return s;
    }
    void readU64Array(std::vector<uint64_t>& out);
    void readByteArray(std::vector<uint8_t>& out);
    void readValue(TolviValue& out);
    // readValue through a copy of the reader: the cursor stays.
    void peekValue(TolviValue& out) const;

    // The raw words of the next value, which must be an Object, Array or Message; the reader moves
    // past the value first.
    void readObjectArrayOrMessage(TolviValue& out);

    void skipValue();
    // A reader over exactly the next value; this reader moves past it.
    TolviU64JsonReader valueRange();

    TolviU64JsonObjectReader openObject();
    TolviU64JsonArrayReader openArray();
};

// Whether the value at pos (within the reader's words) has the exact ByteArray object shape.
bool isByteArrayObject(const TolviU64JsonReader& reader, const uint64_t* pos);

// An open object; leaves the reader after the whole object when it goes out of scope.
class TolviU64JsonObjectReader {
public:
    TolviU64JsonReader* reader = nullptr;
    uint64_t memberCount = 0;
    const uint64_t* objectEnd = nullptr;
    const uint64_t* firstMember = nullptr;

    TolviU64JsonObjectReader(TolviU64JsonReader* r, uint64_t count, const uint64_t* objEnd,
                             const uint64_t* first)
        : reader(r), memberCount(count), objectEnd(objEnd), firstMember(first) {}
    TolviU64JsonObjectReader(TolviU64JsonObjectReader&& other) noexcept;
    TolviU64JsonObjectReader(const TolviU64JsonObjectReader&) = delete;
    TolviU64JsonObjectReader& operator=(const TolviU64JsonObjectReader&) = delete;
    ~TolviU64JsonObjectReader() {
        if (reader) reader->cur = objectEnd;
    }

    // Leaves the reader at the value of the first member named key.
    bool findMember(const TolviPackedString& key);

    uint64_t getMemberU64(const TolviPackedString& key);
    int64_t getMemberS64(const TolviPackedString& key);
    bool getMemberBool(const TolviPackedString& key);
    std::string getMemberString(const TolviPackedString& key);
    uint64_t getMemberU64OrDefault(const TolviPackedString& key, bool& found, uint64_t defaultValue);
    std::string getMemberStringOrDefault(const TolviPackedString& key, bool& found,
                                         const std::string& defaultValue);
    bool getMemberValueOptional(const TolviPackedString& key, TolviValue& out);
};

// An open array; leaves the reader after the whole array when it goes out of scope.
class TolviU64JsonArrayReader {
public:
    TolviU64JsonReader* reader = nullptr;
    uint64_t elementCount = 0;
    const uint64_t* arrayEnd = nullptr;
    const uint64_t* firstElement = nullptr;

    TolviU64JsonArrayReader(TolviU64JsonReader* r, uint64_t count, const uint64_t* arrEnd,
                            const uint64_t* first)
        : reader(r), elementCount(count), arrayEnd(arrEnd), firstElement(first) {}
    TolviU64JsonArrayReader(TolviU64JsonArrayReader&& other) noexcept;
    TolviU64JsonArrayReader(const TolviU64JsonArrayReader&) = delete;
    TolviU64JsonArrayReader& operator=(const TolviU64JsonArrayReader&) = delete;
    ~TolviU64JsonArrayReader() {
        if (reader) reader->cur = arrayEnd;
    }

    // A reader over the elements, bounded by the array's end.
    TolviU64JsonReader elements() const { return TolviU64JsonReader(firstElement, arrayEnd); }
};

} // namespace r0main
} // namespace tolvi
