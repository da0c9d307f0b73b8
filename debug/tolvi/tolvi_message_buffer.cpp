// Operations on words that are already encoded: a value copied as it is, a request copied to
// another target, a value copied with one member set, and the params of a request opened again.
// Every size comes from a first word and is checked against the words there are before it is used.

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_text.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "debug/tolvi/tolvi_u64json_writer.h"

#include <cstring>

namespace tolvi {
namespace r0main {

namespace {

constexpr uint64_t kTopByteMask = 0xFF00000000000000ull;
constexpr uint64_t kTagObjectByte = 0xB000000000000000ull;

// The size of the value at value when it is complete within available words; 0 otherwise (a value
// running past, or a container that claims no words).  A first word of no kind throws.
uint64_t sizeWithin(const uint64_t* value, uint64_t available) {
    if (available == 0) return 0;
    const uint64_t size = u64JsonValueSize(value);
    return size <= available ? size : 0;
}

} // namespace

void TolviU64Buffer::appendValueCopy(const uint64_t* value, uint64_t availableWords) {
    const TolviU64JsonReader reader(value, value + availableWords);
    const uint64_t size = reader.checkedValueSize();
    appendWords(value, size_t(size));
}

bool retargetRequest(TolviU64Buffer& out, const uint64_t* message, uint64_t receivedWords,
                     uint64_t newTarget) {
    if (receivedWords == 0) throw TolviErrorU64JsonEncodingError("Out of data.");
    const uint64_t n = messageLengthWords(message[0]);
    if (!isMessageHeader(message[0]) || n < 3) throw TolviErrorU64JsonEncodingError("Malformatted message.");
    if (n > receivedWords) throw TolviErrorU64JsonEncodingError("Message length exceeds data length.");
    out.clear();
    std::memcpy(out.appendWords(size_t(n)), message, size_t(n) * 8);
    uint64_t* words = out.begin;
    words[2] = newTarget;

    // The walk stays within the params object and within the message, whatever their words claim.
    uint64_t pos = 3;
    const uint64_t methodSize = sizeWithin(words + pos, n - pos);
    if (methodSize == 0) return false;
    pos += methodSize;
    if (pos >= n || (words[pos] & kTopByteMask) != kTagObjectByte) return false;
    const uint64_t paramsSize = sizeWithin(words + pos, n - pos);
    if (paramsSize < 2) return false;
    const uint64_t paramsEnd = pos + paramsSize;
    for (uint64_t p = pos + 2; p < paramsEnd;) {
        const uint64_t nameSize = sizeWithin(words + p, paramsEnd - p);
        if (nameSize == 0) return false;
        const bool isInstId = words[p] == kWordNameInstId;
        p += nameSize;
        const uint64_t valueSize = sizeWithin(words + p, paramsEnd - p);
        if (valueSize == 0) return false;
        if (isInstId) {
            if (valueSize != 1) return false;
            words[p] = newTarget;
            return true;
        }
        p += valueSize;
    }
    return false;
}

bool retargetRequest(TolviU64Buffer& out, const uint64_t* message, uint64_t newTarget) {
    return retargetRequest(out, message, messageLengthWords(message[0]), newTarget);
}

void TolviU64Buffer::appendValueSetMember(TolviU64JsonReader& reader, const std::string& path,
                                          const uint64_t* value, uint64_t valueWords) {
    const std::vector<std::string> names =
        path.empty() ? std::vector<std::string>() : impl::splitString(path, '.', 0, false);
    appendValueSetMemberPath(reader, names, 0, value, valueWords, false);
}

void TolviU64Buffer::appendValueSetMemberPath(TolviU64JsonReader& reader,
                                              const std::vector<std::string>& names, size_t index,
                                              const uint64_t* value, uint64_t valueWords, bool noInput) {
    const bool hasInput = !noInput && !reader.atEnd();
    if (index == names.size()) {
        if (hasInput) reader.skipValue();
        appendValueCopy(value, valueWords);
        return;
    }
    const std::string& name = names[index];
    if (hasInput && (*reader.cur & kTopByteMask) == kTagObjectByte &&
        !isByteArrayObject(reader, reader.cur)) {
        const uint64_t length = *reader.cur & kField56Mask;
        if (length < 2) throw TolviErrorU64JsonEncodingError("Malformatted object.");
        if (length > reader.remaining())
            throw TolviErrorU64JsonEncodingError("Object length exceeds data length.");
        const uint64_t* objectEnd = reader.cur + length;
        const uint64_t memberCount = reader.cur[1];
        // Members are read within the object only.
        TolviU64JsonReader members(reader.cur + 2, objectEnd);
        const size_t header = size();
        push(kHeaderPlaceholder);
        push(0);
        bool found = false;
        for (uint64_t m = 0; m < memberCount; ++m) {
            const uint64_t* nameWords = members.cur;
            std::string memberName;
            members.readString(memberName, true);
            appendWords(nameWords, size_t(members.cur - nameWords));
            ++begin[header + 1];
            if (memberName == name) {
                found = true;
                appendValueSetMemberPath(members, names, index + 1, value, valueWords, false);
            } else {
                const uint64_t valueSize = members.checkedValueSize();
                appendWords(members.cur, size_t(valueSize));
                members.cur += valueSize;
            }
        }
        if (!found) {
            appendString(name);
            ++begin[header + 1];
            appendValueSetMemberPath(reader, names, index + 1, value, valueWords, true);
        }
        begin[header] = kTagObject | (size() - header);
        reader.cur = objectEnd;
        return;
    }
    if (hasInput) reader.skipValue();
    const size_t header = size();
    push(kHeaderPlaceholder);
    push(1);
    appendString(name);
    appendValueSetMemberPath(reader, names, index + 1, value, valueWords, true);
    begin[header] = kTagObject | (size() - header);
}

void TolviU64JsonRequestWriter::openRequestParams(TolviU64Buffer* buffer) {
    // Without params to attach the writer holds nothing, so that finishing it rewrites no header
    // of words that are not a request.
    buf = nullptr;
    messageHeaderIndex = 0;
    paramsBuf = nullptr;
    paramsHeaderIndex = 0;
    isNotification = true;
    if (!buffer || buffer->size() < 6 || (buffer->begin[0] & 0xFE00000000000000ull) != kMessageRequest)
        return;
    const uint64_t available = buffer->size();
    const uint64_t methodSize = sizeWithin(buffer->begin + 3, available - 3);
    const uint64_t index = 3 + methodSize;
    // Params that are not a whole object at the end of the words cannot take more members.
    if (methodSize == 0 || index >= available || (buffer->begin[index] & kTopByteMask) != kTagObjectByte ||
        sizeWithin(buffer->begin + index, available - index) != available - index || available - index < 2)
        return;
    buf = buffer;
    paramsBuf = buffer;
    paramsHeaderIndex = index;
    isNotification = msb8(buffer->begin[0]) == 0xE1;
}

} // namespace r0main
} // namespace tolvi
