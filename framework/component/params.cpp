#include "framework/component/params.h"

#include "framework/util/string_conversions.h"
#include "framework/util/text_utils.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace vk {
namespace {

const std::string& sharedEmptyText() {
    static const std::string empty;
    return empty;
}

// One boolean vocabulary for every reader: the texts the parameter checks accept read as they do
// there; any other non-empty text is true.
bool booleanReading(const std::string& text) {
    if (text.empty()) return false;
    bool unknown = false;
    const bool value = stringToBool(text, &unknown);
    return unknown ? true : value;
}

long long signedReading(const std::string& text) {
    bool unknown = false;
    const bool flag = stringToBool(text, &unknown);
    if (!unknown) return flag ? 1 : 0;
    return std::strtoll(text.c_str(), nullptr, 0);
}

unsigned long long unsignedReading(const std::string& text) {
    bool unknown = false;
    const bool flag = stringToBool(text, &unknown);
    if (!unknown) return flag ? 1 : 0;
    return std::strtoull(text.c_str(), nullptr, 0);
}

template <typename T> std::string decimal(T value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

bool isNameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

} // namespace

// --- Params ------------------------------------------------------------------------------------------

const std::string& Params::text(const std::string& name) const {
    auto it = find(name);
    return it == end() ? sharedEmptyText() : it->second;
}

ParamRef Params::operator[](const std::string& name) {
    return ParamRef(*this, name);
}

bool Params::parseAssignment(const std::string& text) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return false;
    std::string name = text.substr(0, equals);
    std::string value = text.substr(equals + 1);
    trimWhitespace(name);
    trimWhitespace(value);
    if (name.empty() || value.empty()) return false;
    std::map<std::string, std::string>::operator[](name) = value;
    return true;
}

void Params::merge(const Params& other) {
    for (const auto& item : other)
        std::map<std::string, std::string>::operator[](item.first) = item.second;
}

void Params::addSubParams(const std::string& prefix, const Params& other) {
    for (const auto& item : other)
        std::map<std::string, std::string>::operator[](prefix + "." + item.first) = item.second;
}

Params Params::subParams(const std::string& prefix) const {
    Params result;
    for (const auto& item : *this) {
        const size_t dot = item.first.find('.');
        if (dot == std::string::npos || dot == 0) continue;
        if (item.first.compare(0, dot, prefix) == 0)
            result.std::map<std::string, std::string>::operator[](item.first.substr(dot + 1)) = item.second;
    }
    return result;
}

Params Params::subParamsByPrefix(const std::string& prefix) const {
    Params result;
    const size_t n = prefix.size();
    for (const auto& item : *this) {
        // A name equal to the prefix, or continuing with anything but '.', is not below it.
        if (item.first.size() > n && item.first.compare(0, n, prefix) == 0 && item.first[n] == '.')
            result.std::map<std::string, std::string>::operator[](item.first.substr(n + 1)) = item.second;
    }
    return result;
}

std::string Params::substitute(std::string text, std::vector<SubstitutionError>& errors, size_t start,
                               size_t end) const {
    long long shift = 0; // length removed minus length inserted so far: edited index + shift = input index
    auto inputIndex = [&shift](size_t edited) {
        return static_cast<size_t>(static_cast<long long>(edited) + shift);
    };
    size_t pos = start;
    while (pos < text.size()) {
        const size_t dollar = text.find('$', pos);
        if (dollar == std::string::npos || inputIndex(dollar) >= end) return text;
        if (dollar + 1 == text.size()) {
            errors.push_back({std::string(), inputIndex(dollar + 1)});
            return text;
        }
        std::string name;
        size_t nameStart = dollar + 1;
        size_t referenceEnd = 0;
        const char next = text[dollar + 1];
        if (next == '{') {
            if (dollar + 2 == text.size()) {
                errors.push_back({std::string(), inputIndex(dollar + 2)});
                return text;
            }
            const size_t close = text.find('}', dollar + 2);
            if (close == std::string::npos) {
                errors.push_back({text.substr(dollar + 2), inputIndex(dollar + 2)});
                return text;
            }
            if (close == dollar + 2) {
                errors.push_back({std::string(), inputIndex(close)});
                pos = close + 1;
                continue;
            }
            nameStart = dollar + 2;
            name = text.substr(nameStart, close - nameStart);
            referenceEnd = close + 1;
        } else if (next == '$') {
            name = "$";
            referenceEnd = dollar + 2;
        } else {
            size_t stop = dollar + 1;
            if (isNameStart(text[stop])) {
                while (stop < text.size() && isNameChar(text[stop]))
                    ++stop;
            }
            if (stop == dollar + 1) {
                errors.push_back({std::string(), inputIndex(dollar + 1)});
                pos = dollar + 1;
                continue;
            }
            name = text.substr(nameStart, stop - nameStart);
            referenceEnd = stop;
        }

        const std::string* value = nullptr;
        static const std::string kDollar = "$";
        if (name == "$") {
            value = &kDollar;
        } else {
            auto it = find(name);
            if (it != this->end()) value = &it->second;
        }
        if (!value) {
            errors.push_back({name, inputIndex(nameStart)});
            pos = referenceEnd;
            continue;
        }
        const size_t referenceLength = referenceEnd - dollar;
        text.replace(dollar, referenceLength, *value);
        shift += static_cast<long long>(referenceLength) - static_cast<long long>(value->size());
        pos = dollar + value->size();
    }
    return text;
}

// --- ParamRef ----------------------------------------------------------------------------------------

const std::string* ParamRef::find() const {
    auto it = params_->find(name_);
    return it == params_->end() ? nullptr : &it->second;
}

bool ParamRef::exists() const {
    return find() != nullptr;
}

const std::string& ParamRef::text() const {
    const std::string* stored = find();
    return stored ? *stored : sharedEmptyText();
}

bool ParamRef::get(std::string& value) const {
    const std::string* stored = find();
    if (!stored) return false;
    value = *stored;
    return true;
}

bool ParamRef::get(bool& value) const {
    const std::string* stored = find();
    if (!stored) return false;
    value = booleanReading(*stored);
    return true;
}

bool ParamRef::get(long long& value) const {
    const std::string* stored = find();
    if (!stored) return false;
    value = signedReading(*stored);
    return true;
}

bool ParamRef::get(long& value) const {
    long long wide = 0;
    if (!get(wide)) return false;
    value = static_cast<long>(wide);
    return true;
}

bool ParamRef::get(unsigned long long& value) const {
    const std::string* stored = find();
    if (!stored) return false;
    value = unsignedReading(*stored);
    return true;
}

bool ParamRef::get(unsigned long& value) const {
    unsigned long long wide = 0;
    if (!get(wide)) return false;
    value = static_cast<unsigned long>(wide);
    return true;
}

bool ParamRef::get(int& value) const {
    unsigned long long wide = 0;
    if (!get(wide)) return false;
    value = static_cast<int>(static_cast<unsigned int>(wide));
    return true;
}

bool ParamRef::get(unsigned int& value) const {
    unsigned long long wide = 0;
    if (!get(wide)) return false;
    value = static_cast<unsigned int>(wide);
    return true;
}

ParamRef::operator bool() const {
    const std::string* stored = find();
    return stored ? booleanReading(*stored) : false;
}

ParamRef::operator int() const {
    return static_cast<int>(static_cast<unsigned long long>(*this));
}
ParamRef::operator unsigned int() const {
    return static_cast<unsigned int>(static_cast<unsigned long long>(*this));
}
ParamRef::operator long() const {
    return static_cast<long>(static_cast<unsigned long long>(*this));
}
ParamRef::operator unsigned long() const {
    return static_cast<unsigned long>(static_cast<unsigned long long>(*this));
}
ParamRef::operator long long() const {
    return static_cast<long long>(static_cast<unsigned long long>(*this));
}

ParamRef::operator unsigned long long() const {
    const std::string* stored = find();
    return stored ? unsignedReading(*stored) : 0;
}

ParamRef& ParamRef::set(const std::string& value) {
    params_->std::map<std::string, std::string>::operator[](name_) = value;
    return *this;
}

ParamRef& ParamRef::set(const char* value) {
    if (!value) throw std::logic_error("vk::ParamRef::set: null text for parameter '" + name_ + "'");
    return set(std::string(value));
}

ParamRef& ParamRef::set(long long value) {
    return set(decimal(value));
}
ParamRef& ParamRef::set(unsigned long long value) {
    return set(decimal(value));
}
ParamRef& ParamRef::set(long value) {
    return set(decimal(value));
}
ParamRef& ParamRef::set(unsigned long value) {
    return set(decimal(value));
}
ParamRef& ParamRef::set(int value) {
    return set(decimal(value));
}
ParamRef& ParamRef::set(unsigned int value) {
    return set(decimal(value));
}
ParamRef& ParamRef::set(bool value) {
    return set(std::string(value ? "1" : "0"));
}

ParamRef& ParamRef::set(const ParamRef& other) {
    const std::string copy = other.text(); // the other may name this very entry
    return set(copy);
}

} // namespace vk
