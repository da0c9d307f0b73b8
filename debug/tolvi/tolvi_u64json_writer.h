#pragma once
// Building U64JSON: the growable word buffer, containers patched in place once their length is
// known, and the headers of requests, notifications and responses.  Writers keep word indexes,
// never pointers, because the buffer moves when it grows.

#include "debug/tolvi/tolvi_u64json_format.h"
#include "debug/tolvi/tolvi_value.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviU64Buffer {
public:
    uint64_t* begin = nullptr;
    uint64_t* end = nullptr;
    uint64_t* capacityEnd = nullptr;

    TolviU64Buffer() = default;
    TolviU64Buffer(const TolviU64Buffer&) = delete;
    TolviU64Buffer& operator=(const TolviU64Buffer&) = delete;
    TolviU64Buffer(TolviU64Buffer&& other) noexcept;
    TolviU64Buffer& operator=(TolviU64Buffer&& other) noexcept;
    // The words are malloc's (growth reallocates them).
    ~TolviU64Buffer();

    size_t size() const { return size_t(end - begin); }
    size_t capacity() const { return size_t(capacityEnd - begin); }
    bool empty() const { return end == begin; }
    void clear() { end = begin; }
    uint64_t& operator[](size_t index) { return begin[index]; }
    uint64_t operator[](size_t index) const { return begin[index]; }

    // Room for at least n more words: the new capacity is n + 2 x used + 20 words.  More than 2^60
    // words throws std::bad_array_new_length.
    void grow(uint64_t n);
    // Makes room for n words when fewer are free; returns the first of them (valid until the next
    // growth) and counts them as used.
    uint64_t* appendWords(size_t n) {
        if (__builtin_expect(size_t(capacityEnd - end) < n, 0)) grow(n);
        uint64_t* p = end;
        end += n;
        return p;
    }
    void push(uint64_t word) { *appendWords(1) = word; }
    void appendWords(const uint64_t* words, size_t n) {
        if (n == 0) return;
        uint64_t* p = appendWords(n);
        for (size_t i = 0; i < n; ++i)
            p[i] = words[i];
    }

    void appendU64(uint64_t v) {
        if (v < kOneWordLimit || v >= kHighOneWord) {
            push(v);
        } else {
            uint64_t* p = appendWords(2);
            p[0] = kTagU64Long;
            p[1] = v;
        }
    }
    void appendS64(int64_t v);
    void appendDouble(double v);
    void appendBool(bool v) { push(v ? kWordTrue : kWordFalse); }
    void appendNull() { push(kWordNull); }
    // Short or long form by the short-string rule.
    void appendString(const std::string& text) { appendString(text.data(), text.size()); }
    void appendString(const char* chars, size_t length);
    void appendPackedString(const TolviPackedString& name) {
        appendWords(name.words, size_t(name.wordCount));
    }
    void appendU64Array(const uint64_t* words, size_t count);
    // The five-word-headed ByteArray object.
    void appendByteArray(const void* bytes, size_t length);
    void appendValue(const TolviValue& value);

    // ---- copies of encoded words ----
    // Appends the encoded value at value unchanged; availableWords words are readable from value on.
    // A first word of no kind throws the "Invalid MSB4/MSB8 in uint64_t" errors and a value longer
    // than the words there are "Out of data.", before anything is appended.
    void appendValueCopy(const uint64_t* value, uint64_t availableWords);
    // A copy of the value at the reader (none when the reader is at its end) in which the member at
    // the dotted path is the value [value, value + valueWords); objects are made where the path finds
    // none.  The empty path gives the new value alone.  The reader moves past the input value.
    void appendValueSetMember(TolviU64JsonReader& reader, const std::string& path, const uint64_t* value,
                              uint64_t valueWords);
    void appendValueSetMemberPath(TolviU64JsonReader& reader, const std::vector<std::string>& names,
                                  size_t index, const uint64_t* value, uint64_t valueWords, bool noInput);
};

// Copies the request or notification into out (which gets exactly length + 20 words when it has
// room for fewer than its length) with the new target in word 2 and in a one-word params member
// instId.  receivedWords bounds every read; the params walk ends at a member that runs past the
// params object or the message.  Returns whether the instId member was changed.
bool retargetRequest(TolviU64Buffer& out, const uint64_t* message, uint64_t receivedWords,
                     uint64_t newTarget);
// The same for a message whose header length is what arrived.
bool retargetRequest(TolviU64Buffer& out, const uint64_t* message, uint64_t newTarget);

// The byte count, then the bytes packed into words in memory order, the last word padded with
// zero bytes: 1 + ceil(length / 8) words.
std::vector<uint64_t> toLengthPrefixedWords(const std::string& bytes);

// A message header word; a length above 2^48 - 1 words throws TolviInternalError.
uint64_t makeMessageHeader(uint64_t kind, uint64_t lengthWords);

// One open container or message, by the index of its header word.  A null buf means closed.
class TolviU64JsonWriter {
public:
    TolviU64Buffer* buf = nullptr;
    uint64_t headerIndex = 0;

    TolviU64JsonWriter() = default;
    TolviU64JsonWriter(TolviU64Buffer* buffer, uint64_t index) : buf(buffer), headerIndex(index) {}

    // Appends the placeholder header and a count word 0.
    static TolviU64JsonWriter openObject(TolviU64Buffer& buffer);
    static TolviU64JsonWriter openArray(TolviU64Buffer& buffer);
    // Writes the header with the current length; may be called again after more was added.
    void closeObject() { buf->begin[headerIndex] = kTagObject | (buf->size() - headerIndex); }
    void closeArray() { buf->begin[headerIndex] = kTagArray | (buf->size() - headerIndex); }
    uint64_t count() const { return buf->begin[headerIndex + 1]; }
    void incrementCount() { ++buf->begin[headerIndex + 1]; }

    // Array elements.
    void addElement(const TolviValue& value);
    void addElementU64(uint64_t value);
    // Object members: the name, the value, and one more in the count.
    void addMemberU64(const TolviPackedString& name, uint64_t value) {
        buf->appendPackedString(name);
        buf->appendU64(value);
        incrementCount();
    }
    void addMemberS64(const TolviPackedString& name, int64_t value);
    void addMemberBool(const TolviPackedString& name, bool value);
    void addMemberString(const TolviPackedString& name, const std::string& value);
    void addMemberValue(const TolviPackedString& name, const TolviValue& value);
    void addMemberValue(const std::string& name, const TolviValue& value);
    // Opens a container as the value of a member (counted now); close it with its own writer.
    TolviU64JsonWriter addMemberObject(const TolviPackedString& name);
    TolviU64JsonWriter addMemberArray(const TolviPackedString& name);

    // A response: placeholder header, request id, caller instance id (request id >> 32) and the
    // error code; the result or error message follows, then finishResponse().
    static TolviU64JsonWriter openResponse(TolviU64Buffer& buffer, uint64_t requestId, int32_t errorCode);
    void finishResponse();
};

// The open parts of a request or notification message.
class TolviU64JsonRequestWriter {
public:
    TolviU64Buffer* buf = nullptr;
    uint64_t messageHeaderIndex = 0;
    TolviU64Buffer* paramsBuf = nullptr;
    uint64_t paramsHeaderIndex = 0;
    bool isNotification = false;

    // Header placeholder, request id (0 for a notification), target instance id, method name and
    // an open params object.
    TolviU64JsonRequestWriter(TolviU64Buffer& buffer, uint64_t requestId, uint64_t targetInstanceId,
                              const std::string& method, bool notification);
    TolviU64JsonRequestWriter() = default;
    TolviU64JsonRequestWriter(const TolviU64JsonRequestWriter&) = delete;
    // Attaches to the params of the request or notification that buffer holds, so that more
    // arguments can be appended and finish() rewrites both headers.  A buffer that holds no such
    // message (or null) attaches no params and counts as a notification.
    void openRequestParams(TolviU64Buffer* buffer);
    // Starts a message as the constructor does; what this writer had open is left as it is.
    void start(TolviU64Buffer& buffer, uint64_t requestId, uint64_t targetInstanceId,
               const std::string& method, bool notification);
    TolviU64JsonRequestWriter& operator=(const TolviU64JsonRequestWriter&) = delete;
    // Finishes what is still open.
    ~TolviU64JsonRequestWriter();

    TolviU64JsonWriter params() const { return TolviU64JsonWriter(paramsBuf, paramsHeaderIndex); }
    // Closes the params object and writes the message header; a message longer than 2^48 - 1
    // words throws TolviInternalError.
    void finish();
};

} // namespace r0main
} // namespace tolvi
