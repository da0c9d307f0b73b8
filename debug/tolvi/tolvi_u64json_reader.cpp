/*
 * Decodes U64JSON words between cur and end into numbers, strings, arrays and generic values. A
 * read picks its conversion by the top bits of the word at cur, checks the value against end and
 * moves cur past it. openObject and openArray check a container's header and return a child reader
 * that works on the same cursor. findMember puts that cursor on a member's value, and the
 * getMember methods then use the ordinary reads, adding the member's name to type mismatches.
 */
#include "debug/tolvi/tolvi_u64json_reader.h"

#include "debug/tolvi/tolvi_errors.h"

#include <cmath>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace tolvi {
namespace r0main {

namespace {

// Powers of two are exact doubles, while 2^63 - 1 and 2^64 - 1 are not, so the range tests use >=
// against these instead of > against the largest integer.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

[[noreturn]] void outOfData() {
    throw TolviErrorU64JsonEncodingError("Out of data.");
}

double wordToDouble(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The second word of a two-word number.
uint64_t secondWord(const TolviU64JsonReader& r) {
    // The tag word may be the last one before end. The cursor stays put; the caller adds 2 once
    // its own checks have passed.
    if (r.remaining() < 2) outOfData();
    return r.cur[1];
}

// Copies `length` bytes packed from `words` into out.
template <typename Out> void copyPacked(Out& out, const uint64_t* words, size_t length) {
    out.resize(length);
    if (length) std::memcpy(&out[0], words, length);
}

// Reads the member's value with `read`; a type mismatch gets the member's name as its data.
template <typename F> auto withMemberName(const TolviPackedString& key, F read) -> decltype(read()) {
    // Only type mismatches are given the name; encoding errors pass through unchanged. The lookup
    // stays outside this wrapper, so an absent member reports TolviErrorUnknownMember instead.
    try {
        return read();
    } catch (TolviErrorTypeMismatch& e) {
        e.setMemberNameData(key);
        throw TolviErrorTypeMismatch(e);
    }
}

} // namespace

void TolviU64JsonReader::init(const TolviValue& value) {
    if (value.type != TolviValueType::Array && value.type != TolviValueType::Object &&
        value.type != TolviValueType::Message)
        throw TolviInternalError(
            "TolviU64JsonReader::init(TolviValue&) called for type other than array, object or message.");
    // cur and end will point straight at the words the value hands out; nothing is copied here, so
    // those words must outlive the reader.
    const uint64_t* words;
    size_t count;
    value.getU64JsonDataForObjectOrArray(words, count);
    cur = words;
    end = words + count;
}

uint64_t TolviU64JsonReader::checkedValueSize() const {
    if (cur >= end) outOfData();
    const uint64_t size = u64JsonValueSize(cur);
    if (size == 0) {
        // A container or message of length 0 would never move a cursor on.
        throw TolviErrorU64JsonEncodingError(msb4(*cur) == 0xA   ? "Malformatted array."
                                             : msb4(*cur) == 0xB ? "Malformatted object."
                                                                 : "Malformatted message.");
    }
    if (size > remaining()) outOfData();
    return size;
}

// Accepts the numeric encodings whose value fits, plus booleans as 0 and 1. Each branch moves cur
// only after its checks, so after an exception the value can still be read as another type.
uint64_t TolviU64JsonReader::readU64() {
    if (cur >= end) outOfData();
    const uint64_t w = *cur;
    const unsigned top = msb4(w);
    if (top == 0x0 || top == 0xF) {
        ++cur;
        return w;
    }
    if (top == 0x1) throw TolviErrorTypeMismatch("Cannot convert negative number to NumberU64.");
    switch (msb8(w)) {
    case 0xC0: {
        uint64_t v = secondWord(*this);
        cur += 2;
        return v;
    }
    case 0xC1: {
        uint64_t v = secondWord(*this);
        if (int64_t(v) < 0) throw TolviErrorTypeMismatch("Cannot convert negative number to NumberU64.");
        cur += 2;
        return v;
    }
    case 0xCA: {
        double x = wordToDouble(secondWord(*this));
        // The bounds come before the cast because converting an out-of-range double to an integer
        // is undefined. Fractions are cut off, so 3.9 reads as 3, but -0.5 is already rejected.
        if (x < 0 || x >= kTwo64)
            throw TolviErrorTypeMismatch("Double out of range when converting to NumberU64.");
        cur += 2;
        return std::isnan(x) ? 0 : uint64_t(x); // NaN passes the range test; it reads as 0
    }
    case 0xCE:
        ++cur;
        return 0;
    case 0xCF:
        ++cur;
        return 1;
    default:
        throw TolviErrorTypeMismatch("Cannot convert non-numeric type to Number.");
    }
}

int64_t TolviU64JsonReader::readS64() {
    if (cur >= end) outOfData();
    const uint64_t w = *cur;
    const unsigned top = msb4(w);
    if (top == 0x0) {
        ++cur;
        return int64_t(w);
    }
    if (top == 0x1) {
        ++cur;
        // A one-word negative number has lost its top three sign bits: -1 is stored as
        // 0x1FFFFFFFFFFFFFFF, and setting the top four bits restores 0xFFFFFFFFFFFFFFFF.
        return int64_t(w | kHighOneWord);
    }
    switch (msb8(w)) {
    case 0xC0: {
        uint64_t v = secondWord(*this);
        if (v >= (uint64_t(1) << 63))
            throw TolviErrorTypeMismatch("Cannot convert high positive number to NumberS64.");
        cur += 2;
        return int64_t(v);
    }
    case 0xC1: {
        uint64_t v = secondWord(*this);
        cur += 2;
        return int64_t(v);
    }
    case 0xCA: {
        double x = wordToDouble(secondWord(*this));
        if (x < -kTwo63 || x >= kTwo63)
            throw TolviErrorTypeMismatch("Double out of range when converting to NumberS64.");
        cur += 2;
        return std::isnan(x) ? 0 : int64_t(x);
    }
    case 0xCE:
        ++cur;
        return 0;
    case 0xCF:
        ++cur;
        return 1;
    default:
        throw TolviErrorTypeMismatch("Cannot convert non-numeric type or high positive number to NumberS64.");
    }
}

double TolviU64JsonReader::readDouble() {
    if (cur >= end) outOfData();
    const uint64_t w = *cur;
    const unsigned top = msb4(w);
    if (top == 0x0 || top == 0xF) {
        ++cur;
        return double(w);
    }
    if (top == 0x1) {
        ++cur;
        return double(int64_t(w | kHighOneWord));
    }
    double result;
    switch (msb8(w)) {
    case 0xC0:
        result = double(secondWord(*this));
        break;
    case 0xC1:
        result = double(int64_t(secondWord(*this)));
        break;
    case 0xCA:
        result = wordToDouble(secondWord(*this));
        break;
    case 0xCE:
        ++cur;
        return 0.0;
    case 0xCF:
        ++cur;
        return 1.0;
    default:
        throw TolviErrorTypeMismatch("Cannot convert non-numeric type to double.");
    }
    cur += 2;
    return result;
}

bool TolviU64JsonReader::readBool() {
    if (cur >= end) outOfData();
    const uint64_t w = *cur;
    // Whole words are compared, so only 0, 1 and the two boolean words pass. The number 2 or a
    // double 1.0 is a mismatch, unlike parseBool, where any non-zero number is true.
    if (w == 0 || w == kWordFalse) {
        ++cur;
        return false;
    }
    if (w == 1 || w == kWordTrue) {
        ++cur;
        return true;
    }
    throw TolviErrorTypeMismatch("Cannot convert value to bool.");
}

void TolviU64JsonReader::readString(std::string& out, bool memberName) {
    if (cur >= end) outOfData();
    const uint64_t w = *cur;
    const unsigned top = msb4(w);
    if (top >= 0x2 && top <= 0x7) {
        // The low byte holds the length and the characters follow from byte 1, so a string takes
        // length + 1 bytes: 7 characters fill one word, since 7 / 8 + 1 = 1, and 8 characters need
        // two.
        const size_t length = size_t(w & 0xFF);
        const size_t words = length / 8 + 1;
        if (words > remaining()) outOfData();
        out.assign(reinterpret_cast<const char*>(cur) + 1, length);
        cur += words;
        return;
    }
    if (msb8(w) == 0xCC) {
        // Here the characters start in the next word and are padded to whole words: 9 characters
        // take (9 + 7) / 8 + 1 = 3 words. The length has at most 56 bits, so the addition cannot
        // wrap.
        const uint64_t length = w & kField56Mask;
        if ((length + 7) / 8 + 1 > remaining()) outOfData();
        copyPacked(out, cur + 1, size_t(length));
        cur += (length + 7) / 8 + 1;
        return;
    }
    // A name that is no string means the object itself is broken, so the error differs from the
    // mismatch reported for a value.
    if (memberName) throw TolviErrorU64JsonEncodingError("Member name is not a string.");
    throw TolviErrorTypeMismatch("Value is not a string.");
}

void TolviU64JsonReader::skipValue() {
    if (cur >= end) outOfData();
    const uint64_t size = u64JsonValueSize(cur);
    // A value that runs past the end leaves the cursor at end, so further reads report lack of
    // data. A size of 0 passes this test and is rejected by checkedValueSize, with the cursor
    // still on the value.
    if (size > remaining()) {
        cur = end;
        outOfData();
    }
    cur += checkedValueSize();
}

TolviU64JsonReader TolviU64JsonReader::valueRange() {
    const uint64_t size = checkedValueSize();
    TolviU64JsonReader range(cur, cur + size);
    cur += size;
    return range;
}

namespace {

// The checks shared by openObject and openArray; returns the container's length in words.
uint64_t openContainer(TolviU64JsonReader& r, unsigned tag, const char* expected, const char* exceeds,
                       const char* malformatted) {
    if (r.cur >= r.end) outOfData();
    const uint64_t w = *r.cur;
    if (msb4(w) != tag) throw TolviErrorTypeMismatch(expected);
    if (r.remaining() < 2) outOfData();
    const uint64_t length = w & 0x0FFFFFFFFFFFFFFFull;
    if (length > r.remaining()) throw TolviErrorU64JsonEncodingError(exceeds);
    // The header and the count are part of the length, so an empty container has length 2. Ruling
    // out smaller lengths also keeps length - 2 from wrapping in the count check: length 5 with a
    // count of 4 is refused, as only 3 words remain.
    if (length < 2) throw TolviErrorU64JsonEncodingError(malformatted);
    // Every member or element takes at least one word.
    if (r.cur[1] > length - 2) outOfData();
    return length;
}

} // namespace

TolviU64JsonObjectReader TolviU64JsonReader::openObject() {
    const uint64_t length = openContainer(*this, 0xB, "Expected object.",
                                          "Object length exceeds data length.", "Malformatted object.");
    // The header's position is kept because cur moves on to the first member, while the object's
    // end is counted from the header.
    const uint64_t* header = cur;
    cur += 2;
    return TolviU64JsonObjectReader(this, header[1], header + length, header + 2);
}

TolviU64JsonArrayReader TolviU64JsonReader::openArray() {
    const uint64_t length = openContainer(*this, 0xA, "Expected array.", "Array length exceeds data length.",
                                          "Malformatted array.");
    const uint64_t* header = cur;
    cur += 2;
    return TolviU64JsonArrayReader(this, header[1], header + length, header + 2);
}

bool isByteArrayObject(const TolviU64JsonReader& reader, const uint64_t* pos) {
    return pos >= reader.cur && isByteArrayObject(pos, reader.end);
}

// Takes a plain array of numbers, a packed array, or a byte array in either form. out is cleared
// first, so its old contents are lost even if the call throws, and it may then hold the elements
// read so far. cur moves only on success.
void TolviU64JsonReader::readU64Array(std::vector<uint64_t>& out) {
    out.clear();
    if (cur >= end) outOfData();
    const uint64_t w = *cur;
    if (isByteArrayObject(cur, end) || msb8(w) == 0xCB) {
        const bool object = msb8(w) == 0xB0;
        const uint64_t* tag = object ? cur + 4 : cur;
        const uint64_t bytes = *tag & kField56Mask;
        const uint64_t size = object ? (w & kField56Mask) : (bytes + 7) / 8 + 1;
        if (size > remaining()) outOfData();
        if (bytes % 8 != 0)
            throw TolviErrorTypeMismatch(
                "Expecting array of uint64_t and got ByteArray with unaligned size.");
        out.assign(tag + 1, tag + 1 + bytes / 8);
        cur += size;
        return;
    }
    switch (msb8(w)) {
    case 0x80: {
        const uint64_t n = w & kField56Mask;
        if (n + 1 > remaining()) outOfData();
        out.assign(cur + 1, cur + 1 + n);
        cur += n + 1;
        return;
    }
    case 0xA0: {
        const uint64_t length = w & kField56Mask;
        if (length > remaining() || length < 2) outOfData();
        const uint64_t count = cur[1];
        if (count > length - 2) outOfData();
        // A separate reader limited to this array keeps an element from reading beyond it. Each
        // element goes through readU64, so booleans and fitting doubles are accepted as well.
        TolviU64JsonReader elements(cur + 2, cur + length);
        for (uint64_t i = 0; i < count; ++i)
            out.push_back(elements.readU64()); // a mismatch leaves cur at the array's header
        cur += length;
        return;
    }
    default:
        throw TolviErrorTypeMismatch(std::string("Expected an array of uint64_t but got ") +
                                     TolviValue::typeToString(u64JsonValueType(w)) + ".");
    }
}

void TolviU64JsonReader::readByteArray(std::vector<uint8_t>& out) {
    out.clear();
    if (cur >= end) outOfData();
    const uint64_t w = *cur;
    if (isByteArrayObject(cur, end) || msb8(w) == 0xCB) {
        const bool object = msb8(w) == 0xB0;
        const uint64_t* tag = object ? cur + 4 : cur;
        const uint64_t bytes = *tag & kField56Mask;
        const uint64_t size = object ? (w & kField56Mask) : (bytes + 7) / 8 + 1;
        if (size > remaining()) outOfData();
        copyPacked(out, tag + 1, size_t(bytes));
        cur += size;
        return;
    }
    switch (msb8(w)) {
    case 0x80:
    case 0xA0: {
        // An array of numbers is taken as the bytes of its words in memory order, so [1] becomes
        // the byte 1 followed by seven zero bytes. readU64Array moves the cursor.
        std::vector<uint64_t> words;
        readU64Array(words);
        copyPacked(out, words.data(), words.size() * 8);
        return;
    }
    default:
        throw TolviErrorTypeMismatch(std::string("Expected ByteArray but got ") +
                                     TolviValue::typeToString(u64JsonValueType(w)) + ".");
    }
}

// Chooses the read by the type of the first word. out is set only after that read has succeeded,
// so a failing value leaves it as it was.
void TolviU64JsonReader::readValue(TolviValue& out) {
    if (cur >= end) outOfData();
    const uint64_t w = *cur;
    switch (u64JsonValueType(w)) {
    case TolviValueType::Null:
        if (w != kWordNull) throw TolviErrorTypeMismatch("Got non-Null value when expecting Null.");
        ++cur;
        out.setNull();
        return;
    case TolviValueType::Boolean:
        out.setBool(readBool());
        return;
    case TolviValueType::NumberU64:
        out.setU64(readU64());
        return;
    case TolviValueType::NumberS64:
        out.setS64(readS64());
        return;
    case TolviValueType::NumberDouble:
        out.setDouble(readDouble());
        return;
    case TolviValueType::String: {
        std::string s;
        readString(s);
        out.setString(std::move(s));
        return;
    }
    case TolviValueType::U64Array: {
        std::vector<uint64_t> words;
        readU64Array(words);
        out.setU64Array(words);
        return;
    }
    case TolviValueType::ByteArray: {
        std::vector<uint8_t> bytes;
        readByteArray(bytes);
        out.setByteArray(bytes.data(), bytes.size());
        return;
    }
    case TolviValueType::Object:
        // A byte array wrapped in an object must come out as ByteArray; other objects drop to the
        // default branch with arrays and messages and are handed on as words.
        if (isByteArrayObject(cur, end)) {
            std::vector<uint8_t> bytes;
            readByteArray(bytes);
            out.setByteArray(bytes.data(), bytes.size());
            return;
        }
        // fall through
    default: {
        const uint64_t* first = cur;
        skipValue();
        out.setU64JsonDataForObjectOrArray(first, cur);
        return;
    }
    }
}

void TolviU64JsonReader::peekValue(TolviValue& out) const {
    TolviU64JsonReader copy(*this);
    copy.readValue(out);
}

// Taking the pointer away leaves one child reader in charge of the parent's cursor. findMember
// dereferences reader, so a moved-from object must not be searched.
TolviU64JsonObjectReader::TolviU64JsonObjectReader(TolviU64JsonObjectReader&& other) noexcept
    : reader(other.reader), memberCount(other.memberCount), objectEnd(other.objectEnd),
      firstMember(other.firstMember) {
    other.reader = nullptr;
}

TolviU64JsonArrayReader::TolviU64JsonArrayReader(TolviU64JsonArrayReader&& other) noexcept
    : reader(other.reader), elementCount(other.elementCount), arrayEnd(other.arrayEnd),
      firstElement(other.firstElement) {
    other.reader = nullptr;
}

namespace {

// u64JsonValueSize with the one-word numbers and short strings (names) decided inline.
inline uint64_t quickValueSize(const uint64_t* p) {
    const uint64_t w = *p;
    const unsigned top = msb4(w);
    if (top - 2u < 6u) return (w & 0xFF) / 8 + 1;
    if (top <= 1 || top == 0xF) return 1;
    return u64JsonValueSize(p);
}

// By top byte: 1 = a one-word value whatever the rest (numbers, null, booleans), 2 = a short
// string, one word when it has at most seven characters.
struct OneWordTable {
    uint8_t kind[256];
    constexpr OneWordTable() : kind() {
        for (int b = 0; b < 256; ++b)
            kind[b] = (b < 0x20 || b >= 0xF0 || (b >= 0xCD && b <= 0xCF)) ? 1 : (b < 0x80 ? 2 : 0);
    }
};
constexpr OneWordTable kOneWord;

inline bool isOneWordName(uint64_t w) {
    // The low byte is the length, and masking with 0xF8 leaves 0 just for 0 to 7. For the word of
    // "instId", 0x20644974736E6906, the top byte gives kind 2 and the length is 6, so it passes.
    return kOneWord.kind[w >> 56] == 2 && (w & 0xF8) == 0;
}

inline bool isOneWordValue(uint64_t w) {
    const unsigned kind = kOneWord.kind[w >> 56];
    return kind == 1 || (kind == 2 && (w & 0xF8) == 0);
}

// Steps over members eight words at a time while every word is surely a whole item and no word
// equals key: numbers below 2^61, strings of at most seven characters and words from 0xF0 up.  What
// it stops at takes the exact steps below.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// All ones in a lane whose word may end the stride.
__attribute__((target("avx2"))) inline __m256i mayStopStride(__m256i w, __m256i keys) {
    // AVX2 compares 64-bit lanes as signed, so words from 0x80 up are negative. longTag therefore
    // catches 0x80 to 0xEF in the top byte, null and booleans included, while words from 0xF0 up
    // lie between the two bounds and pass as numbers.
    const __m256i belowF0 = _mm256_set1_epi64x(int64_t(0xF000000000000000ull));
    const __m256i belowStrings = _mm256_set1_epi64x(int64_t((uint64_t(1) << 61) - 1));
    const __m256i longTag = _mm256_cmpgt_epi64(belowF0, w);
    const __m256i shortString =
        _mm256_cmpeq_epi64(_mm256_and_si256(w, _mm256_set1_epi64x(0xF8)), _mm256_setzero_si256());
    const __m256i longString = _mm256_andnot_si256(shortString, _mm256_cmpgt_epi64(w, belowStrings));
    return _mm256_or_si256(_mm256_or_si256(longTag, longString), _mm256_cmpeq_epi64(w, keys));
}

__attribute__((target("avx2"))) const uint64_t* skipSurePlainMembersAvx2(const uint64_t* p,
                                                                        const uint64_t* objectEnd, uint64_t key) {
    const __m256i keys = _mm256_set1_epi64x(int64_t(key));
    while (objectEnd - p >= 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
        const __m256i stop = _mm256_or_si256(mayStopStride(a, keys), mayStopStride(b, keys));
        // One doubtful word gives up the whole block of eight, and p stays at its start. Eight
        // one-word items are four complete name and value pairs, so p keeps pointing at a name. A
        // value that happens to equal the key only ends the stride early.
        if (!_mm256_testz_si256(stop, stop)) break;
        p += 8;
    }
    return p;
}

// __builtin_cpu_init must run first because this initializer can execute before the compiler
// runtime has set up its CPU data. Until then the flag is false, and a lookup simply goes without
// the stride.
const bool kHaveAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

inline const uint64_t* skipSurePlainMembers(const uint64_t* p, const uint64_t* objectEnd, uint64_t key) {
    return kHaveAvx2 ? skipSurePlainMembersAvx2(p, objectEnd, key) : p;
}
#else
inline const uint64_t* skipSurePlainMembers(const uint64_t* p, const uint64_t*, uint64_t) {
    return p;
}
#endif

} // namespace

// Scans from the first member on every call, so members can be asked for in any order, and of
// duplicate names the first wins. On success the parent's cursor is on the value; otherwise it is
// where the scan ended, normally objectEnd.
bool TolviU64JsonObjectReader::findMember(const TolviPackedString& key) {
    TolviU64JsonReader& r = *reader;
    const uint64_t* p = firstMember;
    const uint64_t* const end = r.end;
    const uint64_t firstKeyWord = key.words[0];
    while (p < objectEnd) {
        p = skipSurePlainMembers(p, objectEnd, firstKeyWord);
        // The usual member, a name of up to seven characters with a one-word value, is stepped over
        // by a predicted branch rather than by an address computed from the words, so the loads of
        // the next members need not wait for this one; two at a time while they last.
        while (objectEnd - p >= 4 && p[0] != firstKeyWord && p[2] != firstKeyWord && isOneWordName(p[0]) &&
               isOneWordValue(p[1]) && isOneWordName(p[2]) && isOneWordValue(p[3]))
            p += 4;
        // The fast steps may have consumed the last member, and *p would then lie beyond the
        // object. With AVX2 and seven other members holding small numbers under short names, 14
        // words, the stride takes 8, the pair loop 4 and the single step below 2.
        if (p >= objectEnd) break;
        if (objectEnd - p >= 2 && *p != firstKeyWord && isOneWordName(p[0]) && isOneWordValue(p[1])) {
            p += 2;
            continue;
        }
        if (*p == firstKeyWord) {
            // The remaining key words are compared only as far as data exists. If they differ, the
            // name merely shares its length and first seven characters with the key and is skipped
            // like the others.
            const size_t avail = size_t(end - p);
            uint64_t i = 1;
            while (i < key.wordCount && i < avail && p[i] == key.words[i])
                ++i;
            if (i == key.wordCount) {
                r.cur = p + key.wordCount;
                if (r.cur >= end) outOfData();
                return true;
            }
        }
        // Skip the name, then its value; a size of 0 is malformed and must not stall the loop.
        uint64_t size = quickValueSize(p);
        // skipValue refuses these same two cases, so the call throws with its error and the
        // addition below runs only with a usable size.
        if (size == 0 || size > uint64_t(end - p)) {
            r.cur = p;
            r.skipValue();
        }
        p += size;
        if (p >= end) {
            r.cur = end;
            outOfData();
        }
        size = quickValueSize(p);
        if (size == 0 || size > uint64_t(end - p)) {
            r.cur = p;
            r.skipValue();
        }
        p += size;
    }
    r.cur = p;
    return false;
}

uint64_t TolviU64JsonObjectReader::getMemberU64(const TolviPackedString& key) {
    if (!findMember(key)) throw TolviErrorUnknownMember(key);
    return withMemberName(key, [&] { return reader->readU64(); });
}

int64_t TolviU64JsonObjectReader::getMemberS64(const TolviPackedString& key) {
    if (!findMember(key)) throw TolviErrorUnknownMember(key);
    return withMemberName(key, [&] { return reader->readS64(); });
}

bool TolviU64JsonObjectReader::getMemberBool(const TolviPackedString& key) {
    if (!findMember(key)) throw TolviErrorUnknownMember(key);
    return withMemberName(key, [&] { return reader->readBool(); });
}

std::string TolviU64JsonObjectReader::getMemberString(const TolviPackedString& key) {
    if (!findMember(key)) throw TolviErrorUnknownMember(key);
    return withMemberName(key, [&] { return reader->readString(); });
}

uint64_t TolviU64JsonObjectReader::getMemberU64OrDefault(const TolviPackedString& key, bool& found,
                                                         uint64_t defaultValue) {
    // The default stands for an absent member only. One that is present with the wrong type, null
    // included, still throws a mismatch.
    found = findMember(key);
    if (!found) return defaultValue;
    return withMemberName(key, [&] { return reader->readU64(); });
}

std::string TolviU64JsonObjectReader::getMemberStringOrDefault(const TolviPackedString& key, bool& found,
                                                               const std::string& defaultValue) {
    found = findMember(key);
    if (!found) return defaultValue;
    return withMemberName(key, [&] { return reader->readString(); });
}

bool TolviU64JsonObjectReader::getMemberValueOptional(const TolviPackedString& key, TolviValue& out) {
    if (!findMember(key)) return false;
    withMemberName(key, [&] {
        reader->readValue(out);
        return 0;
    });
    return true;
}

} // namespace r0main
} // namespace tolvi
