#include "framework/json/json_checker.h"

namespace vk {

const char* jsonKindName(uint32_t kind) {
    return JSONValue::kindName(kind);
}

namespace {
void writeLocationLine(std::ostream* errors, const std::string& location, const std::string& expected,
                       const std::string& actual) {
    *errors << "error: " << location << ": expected type " << expected << " but actual type is " << actual
            << '\n';
}
} // namespace

// ---- Objects ----

JSONObjectChecker::JSONObjectChecker(const std::string& locationName, const JSONValue* value,
                                     std::ostream* errors)
    : location_(locationName), value_(value), errors_(errors) {}

void JSONObjectChecker::reportKeyError(const std::string& key, const std::string& description,
                                       const std::string& text) {
    *errors_ << "error related to key \"" << key << '"';
    if (!description.empty()) *errors_ << " (" << description << ')';
    *errors_ << ": " << text << '\n';
}

const JSONValue* JSONObjectChecker::getMember(const std::string& key, const std::string& description,
                                              bool required) {
    if (typeMismatch_) return nullptr;
    memberRequested_ = true;
    if (!value_ || !value_->isObject()) {
        typeMismatch_ = true;
        actualType_ = jsonKindName(value_ ? value_->kind() : JSONValue::Null);
        return nullptr;
    }
    if (!value_->hasMember(key)) {
        if (required) {
            reportKeyError(key, description, "required key missing");
            missingKey_ = true;
        }
        return nullptr;
    }
    keysRead_.insert(key);
    return &value_->getMember(key);
}

bool JSONObjectChecker::convert(const std::string& key, const std::string& description,
                                const JSONValue& member, bool isSigned, int64_t lo, uint64_t hi,
                                uint64_t& bits) {
    bool inRange;
    switch (member.kind()) {
    case JSONValue::UnsignedInteger:
        bits = member.getUint64();
        inRange = bits <= hi;
        break;
    case JSONValue::NegativeInteger: {
        const int64_t v = member.getInt64();
        bits = uint64_t(v);
        inRange = isSigned && v >= lo;
        break;
    }
    default:
        reportKeyError(key, description,
                       std::string("expected type ") + jsonKindName(JSONValue::UnsignedInteger) +
                           " but actual type is " + jsonKindName(member.kind()));
        fieldError_ = true;
        bits = 0;
        return false;
    }
    if (inRange) return true;
    const std::string low = isSigned ? std::to_string(lo) : std::string("0");
    reportKeyError(key, "expected value in the range ", low + ".." + std::to_string(hi));
    fieldError_ = true;
    bits = 0;
    return false;
}

void JSONObjectChecker::checkAlignment(const std::string& key, const std::string& description,
                                       bool misaligned, const std::string& alignment) {
    if (!misaligned) return;
    reportKeyError(key, description, "value must be aligned to " + alignment);
    validationFailure_ = true;
}

void JSONObjectChecker::checkRange(const std::string& key, const std::string& description, bool outside,
                                   const std::string& lo, const std::string& hi) {
    if (!outside) return;
    reportKeyError(key, description, "value outside of expected range " + lo + ".." + hi);
    validationFailure_ = true;
}

bool JSONObjectChecker::finish() {
    finished_ = true;
    if (!typeMismatch_ && (!value_ || !value_->isObject())) {
        typeMismatch_ = true;
        actualType_ = jsonKindName(value_ ? value_->kind() : JSONValue::Null);
    }
    if (typeMismatch_) {
        writeLocationLine(errors_, location_, expectedType_, actualType_);
        return false;
    }
    if (!unexpectedKeysAllowed_) {
        bool unexpected = false;
        for (auto it = value_->membersBegin(); it != value_->membersEnd(); ++it) {
            if (keysRead_.count(it->first)) continue;
            reportKeyError(it->first, "unexpected key", "");
            unexpected = true;
        }
        if (unexpected) return false;
    }
    return !missingKey_ && !fieldError_ && !validationFailure_;
}

// ---- Arrays ----

JSONArrayChecker::JSONArrayChecker(const std::string& locationName, const JSONValue* value,
                                   std::ostream* errors)
    : location_(locationName), value_(value), errors_(errors) {}

uint64_t JSONArrayChecker::elementCount() {
    if (typeMismatch_) return 0;
    if (value_ && value_->isArray()) return value_->size();
    actualType_ = jsonKindName(value_ ? value_->kind() : JSONValue::Null);
    typeMismatch_ = true;
    *errors_ << location_ << ": expected type " << expectedType_ << " but actual type is " << actualType_
             << '\n';
    return 0;
}

bool JSONArrayChecker::finish() {
    finished_ = true;
    if (!typeMismatch_ && (!value_ || !value_->isArray())) {
        typeMismatch_ = true;
        actualType_ = jsonKindName(value_ ? value_->kind() : JSONValue::Null);
    }
    if (typeMismatch_) {
        writeLocationLine(errors_, location_, expectedType_, actualType_);
        return false;
    }
    return !elementError_;
}

} // namespace vk
