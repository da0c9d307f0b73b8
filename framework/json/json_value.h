#pragma once
// The JSON document: one value of one of nine kinds; objects and arrays hold further values.
// Typed access is strict and throws a SerializationException subclass on a kind or range mismatch.

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vk {

class JSONValue {
public:
    enum Kind : uint32_t {
        String = 0,
        UnsignedInteger = 1, // 0 to 2^64-1
        NegativeInteger = 2, // -2^63 to -1
        FloatingPoint = 3,
        Object = 4,
        Array = 5,
        True = 6,
        False = 7,
        Null = 8,
    };

    using ObjectMap = std::map<std::string, JSONValue>; // byte-wise key order
    using ArrayVector = std::vector<JSONValue>;

    class SerializationException : public std::exception {
    public:
        explicit SerializationException(std::string message) : message_(std::move(message)) {}
        ~SerializationException() override;
        const char* what() const noexcept override;

    private:
        std::string message_;
    };

    class WrongType : public SerializationException {
    public:
        WrongType(uint32_t expected, uint32_t actual);
        ~WrongType() override;
        uint32_t expected() const { return expected_; }
        uint32_t actual() const { return actual_; }

    private:
        uint32_t expected_;
        uint32_t actual_;
    };

    class OutOfRange : public SerializationException {
    public:
        explicit OutOfRange(const std::string& missingKey);
        OutOfRange(uint64_t index, uint64_t size);
        ~OutOfRange() override;
    };

    // value is the stored 64-bit pattern; isSigned and widthBytes describe the requested type.
    class Overflow : public SerializationException {
    public:
        Overflow(uint64_t value, bool isSigned, unsigned widthBytes);
        ~Overflow() override;
    };

    class Underflow : public SerializationException {
    public:
        Underflow(int64_t value, bool isSigned, unsigned widthBytes);
        ~Underflow() override;
    };

    JSONValue() : kind_(Null) { payload_.u = 0; }
    JSONValue(bool value) : kind_(value ? True : False) { payload_.u = 0; }
    JSONValue(int32_t value) : JSONValue(int64_t(value)) {}
    JSONValue(int64_t value);
    JSONValue(uint32_t value) : JSONValue(uint64_t(value)) {}
    JSONValue(uint64_t value) : kind_(UnsignedInteger) { payload_.u = value; }
    // A whole number within the integer ranges is stored as an integer.
    JSONValue(double value);
    JSONValue(const std::string& text);
    JSONValue(std::string&& text);
    // Without this a string literal would choose the bool constructor.
    JSONValue(const char* text);
    JSONValue(const JSONValue& other);
    JSONValue(JSONValue&& other) noexcept : kind_(other.kind_), payload_(other.payload_) {
        other.kind_ = Null;
        other.payload_.u = 0;
    }
    ~JSONValue() { clear(); }

    JSONValue& operator=(const JSONValue& other);
    JSONValue& operator=(JSONValue&& other) noexcept;

    static JSONValue makeObject();
    static JSONValue makeArray(uint64_t count);

    // Releases the payload; the value becomes null.
    void clear();

    Kind kind() const { return kind_; }
    bool isString() const { return kind_ == String; }
    bool isInteger() const { return kind_ == UnsignedInteger || kind_ == NegativeInteger; }
    bool isObject() const { return kind_ == Object; }
    bool isArray() const { return kind_ == Array; }
    bool isNull() const { return kind_ == Null; }
    // "string", "integer", ... ; "invalid" outside 0-8.
    static const char* kindName(uint32_t kind);

    const std::string& getString() const;
    bool getBool() const;
    uint64_t getUint64() const;
    uint32_t getUint32() const;
    uint16_t getUint16() const;
    uint8_t getUint8() const;
    int64_t getInt64() const;
    int32_t getInt32() const;
    int16_t getInt16() const;
    int8_t getInt8() const;
    double getDouble() const;

    bool hasMember(const char* key) const;
    bool hasMember(const std::string& key) const;
    const JSONValue& getMember(const std::string& key) const;
    JSONValue& operator[](const char* key);
    JSONValue& operator[](const std::string& key);
    std::pair<JSONValue*, bool> insertMember(const std::string& key, const JSONValue& value);
    uint64_t memberCount() const;
    ObjectMap::iterator membersBegin();
    ObjectMap::iterator membersEnd();
    ObjectMap::const_iterator membersBegin() const;
    ObjectMap::const_iterator membersEnd() const;

    JSONValue& getElement(uint64_t index);
    const JSONValue& getElement(uint64_t index) const;
    uint64_t size() const;
    ArrayVector& elements();
    const ArrayVector& elements() const;
    ArrayVector::iterator elementsBegin();
    ArrayVector::iterator elementsEnd();
    ArrayVector::const_iterator elementsBegin() const;
    ArrayVector::const_iterator elementsEnd() const;
    void append(const JSONValue& value);
    void append(JSONValue&& value);

    // Deep equality; a string compared with a non-string (or an integer with a non-number) throws
    // WrongType.
    bool operator==(const JSONValue& other) const;
    bool operator==(double value) const;
    bool operator==(int64_t value) const;
    bool operator==(uint64_t value) const;
    bool operator==(const char* text) const;
    bool operator==(int32_t value) const { return *this == int64_t(value); }
    bool operator==(uint32_t value) const { return *this == uint64_t(value); }
    template <class T>
    bool operator!=(const T& other) const {
        return !(*this == other);
    }

private:
    union Payload {
        std::string* s;
        uint64_t u;
        int64_t i;
        double d;
        ObjectMap* o;
        ArrayVector* a;
    };

    void requireObject() const;
    void requireArray() const;
    void requireInteger() const;
    void copyFrom(const JSONValue& other);

    Kind kind_;
    Payload payload_;
};

} // namespace vk
