#pragma once
// The protocol's value model: TolviValue with its type codes and conversions, and the sizing and
// classification of U64JSON values by their first word.

#include "debug/tolvi/tolvi_u64json_format.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

enum class TolviValueType : int32_t {
    Null = 0,
    Boolean = 1,
    NumberU64 = 2,
    NumberS64 = 3,
    NumberDouble = 4,
    String = 5,
    ByteArray = 6,
    U64Array = 7,
    Array = 8,
    Object = 9,
    Message = 10,
};

// Size in words of the value whose first word is at `value`; throws TolviErrorU64JsonEncodingError
// for a first word of no kind.  Only the first word is read.
uint64_t u64JsonValueSize(const uint64_t* value);
// The kind of a value's first word (a ByteArray object is an Object); same errors.
TolviValueType u64JsonValueType(uint64_t firstWord);
// Whether [value, end) starts with the exact ByteArray object shape: an Object of one member
// "__u8a" whose U64Array starts with the bare byte-array word and holds exactly its bytes.
bool isByteArrayObject(const uint64_t* value, const uint64_t* end);

// Packs bytes into words in memory order, the last word padded with zero bytes.
std::vector<uint64_t> packBytes(const void* bytes, size_t length);

class TolviU64JsonReader;

struct TolviValue {
    TolviValueType type = TolviValueType::Null;
    // The bool, unsigned, signed or double bits of the number kinds.
    uint64_t number = 0;
    // String characters, ByteArray bytes, U64Array words as bytes, or the raw words of an Array,
    // Object or Message (header included).
    std::string data;

    TolviValue() = default;
    // The value at the reader's position, read as TolviU64JsonReader::readValue reads it: a
    // modifiable reader moves past it, a const one stays where it is.
    explicit TolviValue(TolviU64JsonReader& reader);
    explicit TolviValue(const TolviU64JsonReader& reader);

    static const char* typeToString(TolviValueType type);
    static const char* typeToString(int32_t type) { return typeToString(TolviValueType(type)); }

    static TolviValue makeNull() { return TolviValue(); }
    static TolviValue makeBool(bool v);
    static TolviValue makeU64(uint64_t v);
    static TolviValue makeS64(int64_t v);
    static TolviValue makeDouble(double v);
    static TolviValue makeString(const std::string& v);

    void setNull();
    void setBool(bool v);
    void setU64(uint64_t v);
    void setS64(int64_t v);
    void setDouble(double v);
    void setString(const std::string& v);
    // Takes the text over (a large one is not copied).
    void setString(std::string&& v);
    void setByteArray(const void* bytes, size_t length);
    void setU64Array(const std::vector<uint64_t>& words);

    // Implicit conversions; a failure throws TolviErrorTypeMismatch (E_type_mismatch).
    bool getAsBool() const;
    uint64_t getAsU64() const;
    int64_t getAsS64() const;
    double getAsDouble() const;
    std::vector<uint8_t> getAsByteArray(size_t maxBytes = SIZE_MAX) const;
    std::vector<uint64_t> getAsU64Array() const;

    // The raw words of an Array, Object or Message.
    void getU64JsonDataForObjectOrArray(const uint64_t*& words, size_t& count) const;
    // Stores raw words whose first word is an Object (0xB0), Array (0xA0) or Message header.
    void setU64JsonDataForObjectOrArray(const uint64_t* begin, const uint64_t* end);

    // The value as U64JSON rendered in a text format (U64JsonTextFormat).
    std::string toJsonString(int format) const;

    bool operator==(const TolviValue& o) const {
        return type == o.type && number == o.number && data == o.data;
    }
    bool operator!=(const TolviValue& o) const { return !(*this == o); }
};

// A value typed as JSON text; an empty text or bad syntax throws TolviErrorJsonParseError.
TolviValue parseJsonIntoValue(const std::string& text);
// The value in the Readable text format.
std::ostream& operator<<(std::ostream& os, const TolviValue& value);

// Null, a zero number, an empty text or array, or a container without elements: what value
// descriptions leave out.
bool isEmptyValue(const TolviValue& value);

} // namespace r0main
} // namespace tolvi
