#include "debug/tolvi/tolvi_u64json_writer.h"

#include "debug/tolvi/tolvi_errors.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tolvi {
namespace r0main {

TolviU64Buffer::TolviU64Buffer(TolviU64Buffer&& other) noexcept
    : begin(other.begin), end(other.end), capacityEnd(other.capacityEnd) {
    other.begin = other.end = other.capacityEnd = nullptr;
}

TolviU64Buffer::~TolviU64Buffer() {
    std::free(begin);
}

TolviU64Buffer& TolviU64Buffer::operator=(TolviU64Buffer&& other) noexcept {
    if (this != &other) {
        std::free(begin);
        begin = other.begin;
        end = other.end;
        capacityEnd = other.capacityEnd;
        other.begin = other.end = other.capacityEnd = nullptr;
    }
    return *this;
}

void TolviU64Buffer::grow(uint64_t n) {
    constexpr uint64_t kMaxWords = uint64_t(1) << 60;
    const uint64_t used = uint64_t(end - begin);
    if (n > kMaxWords || used > kMaxWords || n + 2 * used + 20 > kMaxWords) throw std::bad_array_new_length();
    const uint64_t capacity = n + 2 * used + 20;
    // A large block grows where it is (its pages remapped, not copied): a message of many megabytes
    // is not held twice while it is written.
    auto* fresh = static_cast<uint64_t*>(std::realloc(begin, size_t(capacity) * 8));
    if (!fresh) throw std::bad_alloc();
    begin = fresh;
    end = fresh + used;
    capacityEnd = fresh + capacity;
}

void TolviU64Buffer::appendS64(int64_t s) {
    if (s >= 0 && uint64_t(s) < kOneWordLimit) {
        push(uint64_t(s));
    } else if (s < 0 && s >= -int64_t(kOneWordLimit)) {
        push(uint64_t(s) & kNegativeOneWordMask);
    } else {
        uint64_t* p = appendWords(2);
        p[0] = kTagS64Long;
        p[1] = uint64_t(s);
    }
}

void TolviU64Buffer::appendDouble(double v) {
    uint64_t* p = appendWords(2);
    p[0] = kTagDouble;
    std::memcpy(&p[1], &v, 8);
}

void TolviU64Buffer::appendString(const char* chars, size_t length) {
    if (isShortString(length, length > 6 ? chars[6] : ' ')) {
        uint64_t* p = appendWords(length / 8 + 1);
        p[length / 8] = 0;
        p[0] = uint64_t(length) | kShortStringTag;
        if (length) std::memcpy(reinterpret_cast<char*>(p) + 1, chars, length);
    } else {
        uint64_t* p = appendWords((length + 15) / 8);
        p[(length + 15) / 8 - 1] = 0;
        p[0] = kTagStringLong | uint64_t(length);
        std::memcpy(p + 1, chars, length);
    }
}

void TolviU64Buffer::appendU64Array(const uint64_t* words, size_t count) {
    uint64_t* p = appendWords(count + 1);
    p[0] = kTagU64Array | uint64_t(count);
    if (count) std::memcpy(p + 1, words, count * 8);
}

void TolviU64Buffer::appendByteArray(const void* bytes, size_t length) {
    const size_t w = (length + 7) / 8;
    uint64_t* p = appendWords(w + 5);
    p[0] = kTagObject | uint64_t(w + 5);
    p[1] = 1;
    p[2] = kWordNameByteArray;
    p[3] = kTagU64Array | uint64_t(w + 1);
    p[4] = kTagByteArray | uint64_t(length);
    if (w) {
        p[4 + w] = 0;
        std::memcpy(p + 5, bytes, length);
    }
}

void TolviU64Buffer::appendValue(const TolviValue& value) {
    switch (value.type) {
    case TolviValueType::Null:
        appendNull();
        break;
    case TolviValueType::Boolean:
        appendBool(value.getAsBool());
        break;
    case TolviValueType::NumberU64:
        appendU64(value.getAsU64());
        break;
    case TolviValueType::NumberS64:
        appendS64(value.getAsS64());
        break;
    case TolviValueType::NumberDouble: {
        uint64_t* p = appendWords(2);
        p[0] = kTagDouble;
        p[1] = value.number;
        break;
    }
    case TolviValueType::String:
        appendString(value.data);
        break;
    case TolviValueType::ByteArray:
        appendByteArray(value.data.data(), value.data.size());
        break;
    case TolviValueType::U64Array: {
        std::vector<uint64_t> words = value.getAsU64Array();
        appendU64Array(words.data(), words.size());
        break;
    }
    case TolviValueType::Array:
    case TolviValueType::Object:
    case TolviValueType::Message: {
        const size_t n = value.data.size() / 8;
        if (n) std::memcpy(appendWords(n), value.data.data(), n * 8);
        break;
    }
    default:
        break;
    }
}

uint64_t makeMessageHeader(uint64_t kind, uint64_t lengthWords) {
    if (lengthWords > kMaxMessageWords) throw TolviInternalError("U64JSON encoding error: message too large");
    return kind | kMessageVersion | lengthWords;
}

TolviU64JsonWriter TolviU64JsonWriter::openObject(TolviU64Buffer& buffer) {
    const uint64_t index = buffer.size();
    uint64_t* p = buffer.appendWords(2);
    p[0] = kHeaderPlaceholder;
    p[1] = 0;
    return TolviU64JsonWriter(&buffer, index);
}

std::vector<uint64_t> toLengthPrefixedWords(const std::string& bytes) {
    std::vector<uint64_t> out(1 + (bytes.size() + 7) / 8, 0);
    out[0] = bytes.size();
    if (!bytes.empty()) std::memcpy(&out[1], bytes.data(), bytes.size());
    return out;
}

TolviU64JsonWriter TolviU64JsonWriter::openArray(TolviU64Buffer& buffer) {
    return openObject(buffer);
}

void TolviU64JsonWriter::addElement(const TolviValue& value) {
    buf->appendValue(value);
    incrementCount();
}

void TolviU64JsonWriter::addElementU64(uint64_t value) {
    buf->appendU64(value);
    incrementCount();
}

void TolviU64JsonWriter::addMemberS64(const TolviPackedString& name, int64_t value) {
    buf->appendPackedString(name);
    buf->appendS64(value);
    incrementCount();
}

void TolviU64JsonWriter::addMemberBool(const TolviPackedString& name, bool value) {
    buf->appendPackedString(name);
    buf->appendBool(value);
    incrementCount();
}

void TolviU64JsonWriter::addMemberString(const TolviPackedString& name, const std::string& value) {
    buf->appendPackedString(name);
    buf->appendString(value);
    incrementCount();
}

void TolviU64JsonWriter::addMemberValue(const TolviPackedString& name, const TolviValue& value) {
    buf->appendPackedString(name);
    buf->appendValue(value);
    incrementCount();
}

void TolviU64JsonWriter::addMemberValue(const std::string& name, const TolviValue& value) {
    buf->appendString(name);
    buf->appendValue(value);
    incrementCount();
}

TolviU64JsonWriter TolviU64JsonWriter::addMemberObject(const TolviPackedString& name) {
    buf->appendPackedString(name);
    incrementCount();
    return openObject(*buf);
}

TolviU64JsonWriter TolviU64JsonWriter::addMemberArray(const TolviPackedString& name) {
    buf->appendPackedString(name);
    incrementCount();
    return openArray(*buf);
}

TolviU64JsonWriter TolviU64JsonWriter::openResponse(TolviU64Buffer& buffer, uint64_t requestId,
                                                    int32_t errorCode) {
    const uint64_t index = buffer.size();
    uint64_t* p = buffer.appendWords(4);
    p[0] = kHeaderPlaceholder;
    p[1] = requestId;
    p[2] = requestId >> 32;
    p[3] = uint64_t(int64_t(errorCode));
    return TolviU64JsonWriter(&buffer, index);
}

void TolviU64JsonWriter::finishResponse() {
    buf->begin[headerIndex] = makeMessageHeader(kMessageResponse, buf->size() - headerIndex);
}

TolviU64JsonRequestWriter::TolviU64JsonRequestWriter(TolviU64Buffer& buffer, uint64_t requestId,
                                                     uint64_t targetInstanceId, const std::string& method,
                                                     bool notification) {
    start(buffer, requestId, targetInstanceId, method, notification);
}

void TolviU64JsonRequestWriter::start(TolviU64Buffer& buffer, uint64_t requestId, uint64_t targetInstanceId,
                                      const std::string& method, bool notification) {
    buf = &buffer;
    messageHeaderIndex = buffer.size();
    isNotification = notification;
    uint64_t* p = buffer.appendWords(3);
    p[0] = kHeaderPlaceholder;
    p[1] = notification ? 0 : requestId;
    p[2] = targetInstanceId;
    buffer.appendString(method);
    TolviU64JsonWriter params = TolviU64JsonWriter::openObject(buffer);
    paramsBuf = &buffer;
    paramsHeaderIndex = params.headerIndex;
}

TolviU64JsonRequestWriter::~TolviU64JsonRequestWriter() {
    try {
        finish();
    } catch (const TolviErrorException&) {
        // Too large to be a message: the header keeps its placeholder, which no reader accepts.
    }
    if (paramsBuf) {
        params().closeObject();
        paramsBuf = nullptr;
    }
}

void TolviU64JsonRequestWriter::finish() {
    if (paramsBuf) {
        params().closeObject();
        paramsBuf = nullptr;
    }
    if (!buf) return;
    buf->begin[messageHeaderIndex] = makeMessageHeader(
        isNotification ? kMessageNotification : kMessageRequest, buf->size() - messageHeaderIndex);
    buf = nullptr;
}

} // namespace r0main
} // namespace tolvi
