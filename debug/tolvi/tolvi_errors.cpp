#include "debug/tolvi/tolvi_errors.h"

#include "debug/tolvi/tolvi_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tolvi {
namespace r0main {

namespace {

const TolviErrorCodeName kCodeNames[] = {
#define TOLVI_ERROR_ROW(name, value) {int32_t(value), #name},
    TOLVI_ERROR_CODES(TOLVI_ERROR_ROW)
#undef TOLVI_ERROR_ROW
};
constexpr size_t kCodeCount = sizeof kCodeNames / sizeof kCodeNames[0];

// The table sorted by value once, for look-ups by binary search.
struct SortedNames {
    TolviErrorCodeName rows[kCodeCount];
    SortedNames() {
        std::copy(std::begin(kCodeNames), std::end(kCodeNames), rows);
        std::sort(std::begin(rows), std::end(rows),
                  [](const TolviErrorCodeName& a, const TolviErrorCodeName& b) { return a.code < b.code; });
    }
};

const SortedNames& sortedNames() {
    static const SortedNames names;
    return names;
}

const char* findName(int32_t code) {
    const SortedNames& s = sortedNames();
    auto it = std::lower_bound(std::begin(s.rows), std::end(s.rows), code,
                               [](const TolviErrorCodeName& row, int32_t c) { return row.code < c; });
    return (it != std::end(s.rows) && it->code == code) ? it->name : nullptr;
}

} // namespace

const TolviErrorCodeName* errorCodeTable(size_t* count) {
    if (count) *count = kCodeCount;
    return sortedNames().rows;
}

const char* errorCodeToString(int32_t code) {
    const char* name = findName(code);
    return name ? name : "(unknown error code)";
}

std::string errorCodeToText(int32_t code) {
    if (const char* name = findName(code)) return name;
    char buf[128];
    if (code < 0)
        std::snprintf(buf, sizeof buf, "(unknown error code -0x%04llx)",
                      (unsigned long long)(-int64_t(code)));
    else
        std::snprintf(buf, sizeof buf, "(unknown error code 0x%04llx)", (unsigned long long)code);
    return buf;
}

std::string memberNameData(const std::string& name) {
    return "{name:" + impl::toQuotedString(name, true) + "}";
}

std::string packedStringToString(const TolviPackedString& name) {
    std::string out;
    size_t n = name.length();
    for (size_t i = 0; i < n; ++i)
        out += name.charAt(i);
    return out;
}

TolviErrorException& TolviErrorException::operator=(const TolviErrorException& other) {
    std::exception::operator=(other);
    errorCode_ = other.errorCode_;
    whatText_.reset();
    return *this;
}

TolviErrorException::~TolviErrorException() = default;

const char* TolviErrorException::what() const noexcept {
    if (whatText_) return whatText_.get();
    try {
        std::string text = getClassName();
        text += "(errorCode=" + errorCodeToText(errorCode_);
        std::string part = getMessage();
        if (!part.empty()) text += ", message=" + part;
        part = getData();
        if (!part.empty()) text += ", data=" + part;
        part = getCall();
        if (!part.empty()) text += ", call=" + part;
        text += ")";
        std::unique_ptr<char[]> buf(new char[text.size() + 1]);
        std::memcpy(buf.get(), text.c_str(), text.size() + 1);
        whatText_ = std::move(buf);
        return whatText_.get();
    } catch (...) {
        return getClassName();
    }
}

std::string TolviErrorException::getFullMessage() const {
    std::string text = errorCodeToText(errorCode_);
    std::string part = getMessage();
    if (!part.empty()) text += ": " + part;
    part = getData();
    if (!part.empty()) text += " (data=" + part + ")";
    part = getCall();
    if (!part.empty()) text += " (call=" + part + ")";
    return text;
}

void TolviErrorException::setMemberNameData(const TolviPackedString& name) {
    setMemberNameData(packedStringToString(name));
}

void TolviErrorException::setMemberNameData(const std::string& name) {
    if (auto* s = dynamic_cast<TolviErrorExceptionString*>(this)) s->setData(memberNameData(name));
}

} // namespace r0main
} // namespace tolvi
