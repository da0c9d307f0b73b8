#include "framework/json/json_value.h"

#include <cmath>
#include <cstring>

namespace vk {

static_assert(sizeof(JSONValue) == 16, "arrays hold 16-byte values: kind and payload");

namespace {

constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr double kMinusTwoTo63 = -9223372036854775808.0;

std::string widthName(bool isSigned, unsigned widthBytes) {
    return std::string(isSigned ? "" : "u") + "int" + std::to_string(widthBytes * 8);
}

// Whether the double d is a whole number denoting exactly the integer of the given kind and bits.
bool doubleDenotes(double d, JSONValue::Kind kind, uint64_t bits) {
    double whole;
    if (std::modf(d, &whole) != 0.0 || std::isnan(d))
        return false;
    if (kind == JSONValue::UnsignedInteger)
        return d >= 0.0 && d < kTwoTo64 && uint64_t(d) == bits;
    return d < 0.0 && d >= kMinusTwoTo63 && int64_t(d) == int64_t(bits);
}

} // namespace

// ---- exceptions -------------------------------------------------------------------------------

JSONValue::SerializationException::~SerializationException() = default;
const char* JSONValue::SerializationException::what() const noexcept { return message_.c_str(); }

JSONValue::WrongType::WrongType(uint32_t expected, uint32_t actual)
    : SerializationException(std::string("tried to access value of type ") + kindName(actual) + " as " +
                             kindName(expected)),
      expected_(expected), actual_(actual) {}
JSONValue::WrongType::~WrongType() = default;

JSONValue::OutOfRange::OutOfRange(const std::string& missingKey)
    : SerializationException("JSON object has no key \"" + missingKey + "\"") {}
JSONValue::OutOfRange::OutOfRange(uint64_t index, uint64_t size)
    : SerializationException("JSON array index out of range (index " + std::to_string(index) +
                             " but array size " + std::to_string(size) + ")") {}
JSONValue::OutOfRange::~OutOfRange() = default;

JSONValue::Overflow::Overflow(uint64_t value, bool isSigned, unsigned widthBytes)
    : SerializationException("Value " + std::to_string(value) + " is too large for " +
                             widthName(isSigned, widthBytes)) {}
JSONValue::Overflow::~Overflow() = default;

JSONValue::Underflow::Underflow(int64_t value, bool isSigned, unsigned widthBytes)
    : SerializationException("Value " + std::to_string(value) + " is too small for " +
                             widthName(isSigned, widthBytes)) {}
JSONValue::Underflow::~Underflow() = default;

// ---- construction -----------------------------------------------------------------------------

JSONValue::JSONValue(int64_t value) {
    if (value >= 0) {
        kind_ = UnsignedInteger;
        payload_.u = uint64_t(value);
    } else {
        kind_ = NegativeInteger;
        payload_.i = value;
    }
}

JSONValue::JSONValue(double value) {
    double whole;
    double fraction = std::modf(value, &whole);
    if (fraction == 0.0 && whole >= 0.0 && whole < kTwoTo64) {
        kind_ = UnsignedInteger;
        payload_.u = uint64_t(whole); // -0.0 gives 0
    } else if (fraction == 0.0 && whole < 0.0 && whole >= kMinusTwoTo63) {
        kind_ = NegativeInteger;
        payload_.i = int64_t(whole);
    } else {
        kind_ = FloatingPoint;
        payload_.d = value;
    }
}

JSONValue::JSONValue(const std::string& text) : kind_(String) { payload_.s = new std::string(text); }
JSONValue::JSONValue(std::string&& text) : kind_(String) { payload_.s = new std::string(std::move(text)); }
JSONValue::JSONValue(const char* text) : kind_(String) { payload_.s = new std::string(text ? text : ""); }

JSONValue::JSONValue(const JSONValue& other) : kind_(Null) {
    payload_.u = 0;
    copyFrom(other);
}

void JSONValue::copyFrom(const JSONValue& other) {
    // Allocate first, so that a failing copy leaves this value null.
    Payload p = other.payload_;
    switch (other.kind_) {
    case String:
        p.s = new std::string(*other.payload_.s);
        break;
    case Object:
        p.o = new ObjectMap(*other.payload_.o);
        break;
    case Array:
        p.a = new ArrayVector(*other.payload_.a);
        break;
    default:
        break;
    }
    kind_ = other.kind_;
    payload_ = p;
}

JSONValue& JSONValue::operator=(const JSONValue& other) {
    if (this == &other)
        return *this;
    // Copy before releasing: other may live inside this value.
    JSONValue copy(other);
    *this = std::move(copy);
    return *this;
}

JSONValue& JSONValue::operator=(JSONValue&& other) noexcept {
    if (this == &other)
        return *this;
    Kind kind = other.kind_;
    Payload payload = other.payload_;
    other.kind_ = Null;
    other.payload_.u = 0;
    clear();
    kind_ = kind;
    payload_ = payload;
    return *this;
}

JSONValue JSONValue::makeObject() {
    JSONValue v;
    v.payload_.o = new ObjectMap();
    v.kind_ = Object;
    return v;
}

JSONValue JSONValue::makeArray(uint64_t count) {
    JSONValue v;
    v.payload_.a = new ArrayVector(count);
    v.kind_ = Array;
    return v;
}

void JSONValue::clear() {
    switch (kind_) {
    case String:
        delete payload_.s;
        break;
    case Object:
        delete payload_.o;
        break;
    case Array:
        delete payload_.a;
        break;
    default:
        break;
    }
    kind_ = Null;
    payload_.u = 0;
}

const char* JSONValue::kindName(uint32_t kind) {
    static const char* const names[] = {"string", "integer", "integer", "floating point", "object",
                                        "array",  "true",    "false",   "null"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "invalid";
}

// ---- typed reading ----------------------------------------------------------------------------

const std::string& JSONValue::getString() const {
    if (kind_ != String)
        throw WrongType(String, kind_);
    return *payload_.s;
}

bool JSONValue::getBool() const {
    if (kind_ != True && kind_ != False)
        throw WrongType(True, kind_);
    return kind_ == True;
}

void JSONValue::requireInteger() const {
    if (!isInteger())
        throw WrongType(UnsignedInteger, kind_);
}

namespace {

template <class T>
T checkedUnsigned(JSONValue::Kind kind, uint64_t bits) {
    if (kind == JSONValue::NegativeInteger)
        throw JSONValue::Underflow(int64_t(bits), false, sizeof(T));
    if (bits > uint64_t(T(~T(0))))
        throw JSONValue::Overflow(bits, false, sizeof(T));
    return T(bits);
}

template <class T>
T checkedSigned(JSONValue::Kind kind, uint64_t bits) {
    constexpr int64_t maxValue = int64_t(uint64_t(~uint64_t(0)) >> (65 - 8 * sizeof(T)));
    constexpr int64_t minValue = -maxValue - 1;
    if (kind == JSONValue::UnsignedInteger) {
        if (bits > uint64_t(maxValue))
            throw JSONValue::Overflow(bits, true, sizeof(T));
        return T(bits);
    }
    int64_t v = int64_t(bits);
    if (v < minValue)
        throw JSONValue::Underflow(v, true, sizeof(T));
    return T(v);
}

} // namespace

uint64_t JSONValue::getUint64() const { return requireInteger(), checkedUnsigned<uint64_t>(kind_, payload_.u); }
uint32_t JSONValue::getUint32() const { return requireInteger(), checkedUnsigned<uint32_t>(kind_, payload_.u); }
uint16_t JSONValue::getUint16() const { return requireInteger(), checkedUnsigned<uint16_t>(kind_, payload_.u); }
uint8_t JSONValue::getUint8() const { return requireInteger(), checkedUnsigned<uint8_t>(kind_, payload_.u); }
int64_t JSONValue::getInt64() const { return requireInteger(), checkedSigned<int64_t>(kind_, payload_.u); }
int32_t JSONValue::getInt32() const { return requireInteger(), checkedSigned<int32_t>(kind_, payload_.u); }
int16_t JSONValue::getInt16() const { return requireInteger(), checkedSigned<int16_t>(kind_, payload_.u); }
int8_t JSONValue::getInt8() const { return requireInteger(), checkedSigned<int8_t>(kind_, payload_.u); }

double JSONValue::getDouble() const {
    if (kind_ == FloatingPoint)
        return payload_.d;
    if (!isInteger())
        throw WrongType(FloatingPoint, kind_);
    double d = kind_ == UnsignedInteger ? double(payload_.u) : double(payload_.i);
    if (!doubleDenotes(d, kind_, payload_.u))
        throw WrongType(FloatingPoint, kind_);
    return d;
}

// ---- objects ----------------------------------------------------------------------------------

void JSONValue::requireObject() const {
    if (kind_ != Object)
        throw WrongType(Object, kind_);
}

bool JSONValue::hasMember(const char* key) const { return hasMember(std::string(key)); }

bool JSONValue::hasMember(const std::string& key) const {
    requireObject();
    return payload_.o->count(key) != 0;
}

const JSONValue& JSONValue::getMember(const std::string& key) const {
    requireObject();
    auto it = payload_.o->find(key);
    if (it == payload_.o->end())
        throw OutOfRange(key);
    return it->second;
}

JSONValue& JSONValue::operator[](const char* key) { return (*this)[std::string(key)]; }

JSONValue& JSONValue::operator[](const std::string& key) {
    requireObject();
    return (*payload_.o)[key];
}

std::pair<JSONValue*, bool> JSONValue::insertMember(const std::string& key, const JSONValue& value) {
    requireObject();
    JSONValue copy(value); // value may live inside this object
    auto result = payload_.o->emplace(key, std::move(copy));
    return {&result.first->second, result.second};
}

uint64_t JSONValue::memberCount() const {
    requireObject();
    return payload_.o->size();
}

JSONValue::ObjectMap::iterator JSONValue::membersBegin() { return requireObject(), payload_.o->begin(); }
JSONValue::ObjectMap::iterator JSONValue::membersEnd() { return requireObject(), payload_.o->end(); }
JSONValue::ObjectMap::const_iterator JSONValue::membersBegin() const {
    return requireObject(), payload_.o->cbegin();
}
JSONValue::ObjectMap::const_iterator JSONValue::membersEnd() const { return requireObject(), payload_.o->cend(); }

// ---- arrays -----------------------------------------------------------------------------------

void JSONValue::requireArray() const {
    if (kind_ != Array)
        throw WrongType(Array, kind_);
}

JSONValue& JSONValue::getElement(uint64_t index) {
    requireArray();
    if (index >= payload_.a->size())
        throw OutOfRange(index, payload_.a->size());
    return (*payload_.a)[index];
}

const JSONValue& JSONValue::getElement(uint64_t index) const {
    return const_cast<JSONValue*>(this)->getElement(index);
}

uint64_t JSONValue::size() const { return requireArray(), payload_.a->size(); }
JSONValue::ArrayVector& JSONValue::elements() { return requireArray(), *payload_.a; }
const JSONValue::ArrayVector& JSONValue::elements() const { return requireArray(), *payload_.a; }
JSONValue::ArrayVector::iterator JSONValue::elementsBegin() { return requireArray(), payload_.a->begin(); }
JSONValue::ArrayVector::iterator JSONValue::elementsEnd() { return requireArray(), payload_.a->end(); }
JSONValue::ArrayVector::const_iterator JSONValue::elementsBegin() const {
    return requireArray(), payload_.a->cbegin();
}
JSONValue::ArrayVector::const_iterator JSONValue::elementsEnd() const {
    return requireArray(), payload_.a->cend();
}

void JSONValue::append(const JSONValue& value) {
    requireArray();
    JSONValue copy(value); // value may be an element of this array
    payload_.a->push_back(std::move(copy));
}

void JSONValue::append(JSONValue&& value) {
    requireArray();
    payload_.a->push_back(std::move(value));
}

// ---- comparison -------------------------------------------------------------------------------

bool JSONValue::operator==(const JSONValue& other) const {
    switch (other.kind_) {
    case String:
        if (kind_ != String)
            throw WrongType(String, kind_);
        return *payload_.s == *other.payload_.s;
    case UnsignedInteger:
    case NegativeInteger:
        if (!isInteger())
            throw WrongType(UnsignedInteger, kind_);
        return kind_ == other.kind_ && payload_.u == other.payload_.u;
    case FloatingPoint:
        return *this == other.payload_.d;
    case Object: {
        if (kind_ != Object || payload_.o->size() != other.payload_.o->size())
            return false;
        auto b = other.payload_.o->begin();
        for (auto a = payload_.o->begin(); a != payload_.o->end(); ++a, ++b)
            if (a->first != b->first || !(a->second == b->second))
                return false;
        return true;
    }
    case Array: {
        if (kind_ != Array || payload_.a->size() != other.payload_.a->size())
            return false;
        for (size_t i = 0; i < payload_.a->size(); ++i)
            if (!((*payload_.a)[i] == (*other.payload_.a)[i]))
                return false;
        return true;
    }
    default:
        return kind_ == other.kind_;
    }
}

bool JSONValue::operator==(double value) const {
    if (kind_ == FloatingPoint)
        return payload_.d == value;
    if (isInteger())
        return doubleDenotes(value, kind_, payload_.u);
    return false;
}

bool JSONValue::operator==(int64_t value) const {
    if (kind_ == UnsignedInteger)
        return value >= 0 && payload_.u == uint64_t(value);
    if (kind_ == NegativeInteger)
        return payload_.i == value;
    return false;
}

bool JSONValue::operator==(uint64_t value) const { return kind_ == UnsignedInteger && payload_.u == value; }

bool JSONValue::operator==(const char* text) const {
    return kind_ == String && text && std::strcmp(payload_.s->c_str(), text) == 0;
}

} // namespace vk
