#include "debug/tolvi/tolvi_value.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_text.h"

#include <cstring>
#include <utility>

namespace tolvi {
namespace r0main {

namespace {

[[noreturn]] void throwInvalidWord(uint64_t word, bool msb4Wrong) {
    throw TolviErrorU64JsonEncodingError(
        std::string(msb4Wrong ? "Invalid MSB4 in uint64_t " : "Invalid MSB8 in uint64_t ") + formatHex(word));
}

[[noreturn]] void throwNotConverting(TolviValueType type, const char* ending) {
    throw TolviErrorTypeMismatch(std::string("Not implicitly converting ") + TolviValue::typeToString(type) +
                                 ending);
}

} // namespace

TolviValueType u64JsonValueType(uint64_t w) {
    switch (msb4(w)) {
    case 0x0:
    case 0xF:
        return TolviValueType::NumberU64;
    case 0x1:
        return TolviValueType::NumberS64;
    case 0x2:
    case 0x3:
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7:
        return TolviValueType::String;
    case 0xE:
        return TolviValueType::Message;
    case 0x9:
    case 0xD:
        throwInvalidWord(w, true);
    default:
        break;
    }
    switch (msb8(w)) {
    case 0x80:
        return TolviValueType::U64Array;
    case 0xA0:
        return TolviValueType::Array;
    case 0xB0:
        return TolviValueType::Object;
    case 0xC0:
        return TolviValueType::NumberU64;
    case 0xC1:
        return TolviValueType::NumberS64;
    case 0xCA:
        return TolviValueType::NumberDouble;
    case 0xCB:
        return TolviValueType::ByteArray;
    case 0xCC:
        return TolviValueType::String;
    case 0xCD:
        return TolviValueType::Null;
    case 0xCE:
    case 0xCF:
        return TolviValueType::Boolean;
    default:
        throwInvalidWord(w, false);
    }
}

uint64_t u64JsonValueSize(const uint64_t* value) {
    const uint64_t w = *value;
    const unsigned top = msb4(w);
    if (top <= 1 || top == 0xF) return 1;
    if (top >= 2 && top <= 7) return ((w & 0xFF) / 8) + 1;
    if (top == 0xE) return messageLengthWords(w);
    u64JsonValueType(w); // rejects the invalid kinds
    const uint64_t field = w & kField56Mask;
    switch (msb8(w)) {
    case 0x80:
        return field + 1;
    case 0xA0:
    case 0xB0:
        return field;
    case 0xC0:
    case 0xC1:
    case 0xCA:
        return 2;
    case 0xCB:
    case 0xCC:
        return ((field + 7) / 8) + 1;
    default:
        return 1; // Null and the Booleans
    }
}

bool isByteArrayObject(const uint64_t* value, const uint64_t* end) {
    if (value >= end || msb8(value[0]) != 0xB0) return false;
    const uint64_t length = value[0] & kField56Mask;
    if (length <= 4 || length > uint64_t(end - value)) return false;
    if (value[1] != 1 || value[2] != kWordNameByteArray || value[3] != (kTagU64Array | (length - 4)))
        return false;
    if (msb8(value[4]) != 0xCB) return false;
    const uint64_t bytes = value[4] & kField56Mask;
    return length * 8 == ((bytes + 7) & ~uint64_t(7)) + 40;
}

std::vector<uint64_t> packBytes(const void* bytes, size_t length) {
    std::vector<uint64_t> words((length + 7) / 8, 0);
    if (length) std::memcpy(words.data(), bytes, length);
    return words;
}

const char* TolviValue::typeToString(TolviValueType type) {
    static const char* const names[] = {"Null",         "Boolean", "NumberU64", "NumberS64",
                                        "NumberDouble", "String",  "ByteArray", "U64Array",
                                        "Array",        "Object",  "Message"};
    const int32_t t = int32_t(type);
    return (t >= 0 && t < int32_t(sizeof names / sizeof names[0])) ? names[t] : "(invalid type)";
}

TolviValue TolviValue::makeBool(bool v) {
    TolviValue r;
    r.setBool(v);
    return r;
}
TolviValue TolviValue::makeU64(uint64_t v) {
    TolviValue r;
    r.setU64(v);
    return r;
}
TolviValue TolviValue::makeS64(int64_t v) {
    TolviValue r;
    r.setS64(v);
    return r;
}
TolviValue TolviValue::makeDouble(double v) {
    TolviValue r;
    r.setDouble(v);
    return r;
}
TolviValue TolviValue::makeString(const std::string& v) {
    TolviValue r;
    r.setString(v);
    return r;
}

void TolviValue::setNull() {
    type = TolviValueType::Null;
    number = 0;
    data.clear();
}
void TolviValue::setBool(bool v) {
    setNull();
    type = TolviValueType::Boolean;
    number = v ? 1 : 0;
}
void TolviValue::setU64(uint64_t v) {
    setNull();
    type = TolviValueType::NumberU64;
    number = v;
}
void TolviValue::setS64(int64_t v) {
    setNull();
    type = TolviValueType::NumberS64;
    number = uint64_t(v);
}
void TolviValue::setDouble(double v) {
    setNull();
    type = TolviValueType::NumberDouble;
    std::memcpy(&number, &v, sizeof v);
}
void TolviValue::setString(const std::string& v) {
    type = TolviValueType::String;
    number = 0;
    data = v;
}
void TolviValue::setString(std::string&& v) {
    type = TolviValueType::String;
    number = 0;
    data = std::move(v);
}
void TolviValue::setByteArray(const void* bytes, size_t length) {
    type = TolviValueType::ByteArray;
    number = 0;
    data.assign(static_cast<const char*>(bytes), length);
}
void TolviValue::setU64Array(const std::vector<uint64_t>& words) {
    type = TolviValueType::U64Array;
    number = 0;
    data.assign(reinterpret_cast<const char*>(words.data()), words.size() * 8);
}

bool TolviValue::getAsBool() const {
    switch (type) {
    case TolviValueType::Boolean:
        return number != 0;
    case TolviValueType::NumberU64:
    case TolviValueType::NumberS64:
        if (number > 1) throw TolviErrorTypeMismatch("Not implicitly converting non-0/1 integer to bool.");
        return number == 1;
    default:
        throwNotConverting(type, " to bool.");
    }
}

uint64_t TolviValue::getAsU64() const {
    switch (type) {
    case TolviValueType::Boolean:
        return number != 0 ? 1 : 0;
    case TolviValueType::NumberU64:
        return number;
    case TolviValueType::NumberS64:
        if (int64_t(number) < 0)
            throw TolviErrorTypeMismatch("Not implicitly converting negative integer to NumberU64.");
        return number;
    default:
        throwNotConverting(type, " to NumberU64.");
    }
}

int64_t TolviValue::getAsS64() const {
    switch (type) {
    case TolviValueType::Boolean:
        return number != 0 ? 1 : 0;
    case TolviValueType::NumberS64:
        return int64_t(number);
    case TolviValueType::NumberU64:
        if (number >= (uint64_t(1) << 63))
            throw TolviErrorTypeMismatch("Not implicitly converting high positive integer to NumberS64.");
        return int64_t(number);
    default:
        throwNotConverting(type, " to NumberS64.");
    }
}

double TolviValue::getAsDouble() const {
    switch (type) {
    case TolviValueType::Boolean:
        return number != 0 ? 1.0 : 0.0;
    case TolviValueType::NumberU64:
        return double(number);
    case TolviValueType::NumberS64:
        return double(int64_t(number));
    case TolviValueType::NumberDouble: {
        double d;
        std::memcpy(&d, &number, sizeof d);
        return d;
    }
    default:
        throwNotConverting(type, " to NumberDouble.");
    }
}

std::vector<uint8_t> TolviValue::getAsByteArray(size_t maxBytes) const {
    if (type != TolviValueType::ByteArray && type != TolviValueType::U64Array)
        throwNotConverting(type, " to ByteArray.");
    const size_t n = data.size() < maxBytes ? data.size() : maxBytes;
    return std::vector<uint8_t>(data.begin(), data.begin() + ptrdiff_t(n));
}

std::vector<uint64_t> TolviValue::getAsU64Array() const {
    if (type == TolviValueType::ByteArray && data.size() % 8 != 0)
        throwNotConverting(type, " which is not a multiple of 8 to U64Array.");
    if (type != TolviValueType::ByteArray && type != TolviValueType::U64Array)
        throwNotConverting(type, " to U64Array.");
    return packBytes(data.data(), data.size() / 8 * 8);
}

void TolviValue::getU64JsonDataForObjectOrArray(const uint64_t*& words, size_t& count) const {
    if (type != TolviValueType::Array && type != TolviValueType::Object && type != TolviValueType::Message)
        throw TolviErrorTypeMismatch(
            "getU64JsonDataForObjectOrArray() may only be called for Object, Array or Message.");
    words = reinterpret_cast<const uint64_t*>(data.data());
    count = data.size() / 8;
}

void TolviValue::setU64JsonDataForObjectOrArray(const uint64_t* begin, const uint64_t* end) {
    TolviValueType t;
    if (begin < end && msb8(*begin) == 0xB0)
        t = TolviValueType::Object;
    else if (begin < end && msb8(*begin) == 0xA0)
        t = TolviValueType::Array;
    else if (begin < end && msb4(*begin) == 0xE)
        t = TolviValueType::Message;
    else
        throw TolviErrorTypeMismatch(
            "setU64JsonDataForObjectOrArray() may only be called for Object, Array or Message.");
    type = t;
    number = 0;
    data.assign(reinterpret_cast<const char*>(begin), size_t(end - begin) * 8);
}

// Nothing worth writing: null, a zero number, an empty text or array, a container without elements.
bool isEmptyValue(const TolviValue& value) {
    switch (value.type) {
    case TolviValueType::Null:
        return true;
    case TolviValueType::Boolean:
    case TolviValueType::NumberU64:
    case TolviValueType::NumberS64:
        return value.number == 0;
    case TolviValueType::NumberDouble:
        return (value.number & ~(uint64_t(1) << 63)) == 0;
    case TolviValueType::String:
    case TolviValueType::ByteArray:
    case TolviValueType::U64Array:
        return value.data.empty();
    case TolviValueType::Array:
    case TolviValueType::Object: {
        // Header word and element count.
        const uint64_t* words = nullptr;
        size_t count = 0;
        value.getU64JsonDataForObjectOrArray(words, count);
        return count < 2 || words[1] == 0;
    }
    case TolviValueType::Message: {
        const uint64_t* words = nullptr;
        size_t count = 0;
        value.getU64JsonDataForObjectOrArray(words, count);
        return count <= 1;
    }
    }
    return false;
}

} // namespace r0main
} // namespace tolvi
