#pragma once
// Checkers that walk a parsed JSON document against the shape its owner expects: a location must
// be an object (read its keys as typed integers with alignment and range checks) or an array.  Every
// problem becomes one line of text in the shared errors stream; nothing throws to the caller.

#include "framework/json/json_value.h"

#include <cstdint>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>

namespace vk {

// "string", "integer", "floating point", "object", "array", "true", "false", "null"; "invalid"
// for anything else.
const char* jsonKindName(uint32_t kind);

// How one integer key is read.
template <class T> struct JSONIntegerField {
    bool required = true;
    T defaultValue = 0; // taken silently when the key is absent and not required
    T alignment = 0;    // 0: no alignment check
    bool hasRange = false;
    T min = 0;
    T max = 0;

    static JSONIntegerField requiredKey() { return JSONIntegerField(); }
    static JSONIntegerField optionalKey(T value) {
        JSONIntegerField f;
        f.required = false;
        f.defaultValue = value;
        return f;
    }
    JSONIntegerField& aligned(T a) {
        alignment = a;
        return *this;
    }
    JSONIntegerField& range(T lo, T hi) {
        hasRange = true;
        min = lo;
        max = hi;
        return *this;
    }
};

class JSONObjectChecker {
public:
    JSONObjectChecker(const std::string& locationName, const JSONValue* value, std::ostream* errors);

    // The member's value, or null when the location is not an object or the key is absent (a
    // required key then gets its "required key missing" line).  `required` false: absent silently.
    const JSONValue* getMember(const std::string& key, const std::string& description, bool required = true);

    // Reads an integer key with its checks; the result is 0 (or the default) when it cannot be
    // read.  False when the key gave a problem.
    template <class T>
    bool readInteger(const std::string& key, const std::string& description, T& out,
                     const JSONIntegerField<T>& field = JSONIntegerField<T>());

    // "error related to key "<key>" (<description>): <text>\n".
    void reportKeyError(const std::string& key, const std::string& description, const std::string& text);

    // Writes the location line or the unexpected-key lines; true when the location was valid.
    bool finish();

    bool isFinished() const { return finished_; }
    bool hasTypeMismatch() const { return typeMismatch_; }
    bool hasFieldError() const { return fieldError_; }
    bool hasMissingKey() const { return missingKey_; }
    bool hasValidationFailure() const { return validationFailure_; }
    void allowUnexpectedKeys(bool allow) { unexpectedKeysAllowed_ = allow; }

private:
    // Converts an integer member into [lo, hi] (as signed or unsigned 64-bit).  Writes the key line
    // and answers false when the member has another kind or lies outside.
    bool convert(const std::string& key, const std::string& description, const JSONValue& member,
                 bool isSigned, int64_t lo, uint64_t hi, uint64_t& bits);
    void checkAlignment(const std::string& key, const std::string& description, bool misaligned,
                        const std::string& alignment);
    void checkRange(const std::string& key, const std::string& description, bool outside,
                    const std::string& lo, const std::string& hi);

    std::string location_;
    const JSONValue* value_;
    std::ostream* errors_;
    bool finished_ = false;
    bool fieldError_ = false;
    bool typeMismatch_ = false;
    std::string actualType_;
    std::string expectedType_ = "object";
    bool memberRequested_ = false;
    bool missingKey_ = false;
    bool validationFailure_ = false;
    bool unexpectedKeysAllowed_ = false;
    std::set<std::string> keysRead_;
};

class JSONArrayChecker {
public:
    JSONArrayChecker(const std::string& locationName, const JSONValue* value, std::ostream* errors);

    // The element count, 0 when the value is not an array (its line is written at once).
    uint64_t elementCount();
    const JSONValue& element(uint64_t index) const { return value_->getElement(index); }
    void setElementError() { elementError_ = true; }

    // Writes the location line when mismatched; true when the array was valid.
    bool finish();

    bool isFinished() const { return finished_; }
    bool hasTypeMismatch() const { return typeMismatch_; }

private:
    std::string location_;
    const JSONValue* value_;
    std::ostream* errors_;
    bool finished_ = false;
    bool elementError_ = false;
    bool typeMismatch_ = false;
    std::string actualType_;
    std::string expectedType_ = "array";
};

template <class T>
bool JSONObjectChecker::readInteger(const std::string& key, const std::string& description, T& out,
                                    const JSONIntegerField<T>& field) {
    static_assert(std::is_integral<T>::value, "integer keys only");
    out = 0;
    const JSONValue* member = getMember(key, description, field.required);
    if (!member) {
        if (typeMismatch_ || field.required) return false;
        out = field.defaultValue;
        return true;
    }
    uint64_t bits = 0;
    const bool isSigned = std::is_signed<T>::value;
    if (!convert(key, description, *member, isSigned, int64_t(std::numeric_limits<T>::min()),
                 uint64_t(std::numeric_limits<T>::max()), bits))
        return false;
    out = T(bits);
    bool ok = true;
    if (field.alignment != 0 && out % field.alignment != 0) {
        checkAlignment(key, description, true, std::to_string(field.alignment));
        ok = false;
    }
    if (field.hasRange && (out < field.min || out > field.max)) {
        checkRange(key, description, true, std::to_string(field.min), std::to_string(field.max));
        ok = false;
    }
    return ok;
}

} // namespace vk
