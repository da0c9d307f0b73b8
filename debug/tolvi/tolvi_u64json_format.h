#pragma once
// The U64JSON word format of every debug-protocol message: tags, fixed words, the message header
// and names whose words are fixed when the program is built.  Bytes are packed into words in memory
// order, so the packing below holds on little-endian hosts only.

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "U64JSON packing assumes a little-endian host");

namespace tolvi {
namespace r0main {

// Top four and top eight bits of a value's first word.
constexpr unsigned msb4(uint64_t word) {
    return unsigned(word >> 60);
}
constexpr unsigned msb8(uint64_t word) {
    return unsigned(word >> 56);
}

constexpr uint64_t kField56Mask = 0x00FFFFFFFFFFFFFFull; // lengths and counts of containers and payloads
constexpr uint64_t kShortStringTag = 0x2000000000000000ull;
constexpr uint64_t kTagU64Array = 0x8000000000000000ull;
constexpr uint64_t kTagArray = 0xA000000000000000ull;
constexpr uint64_t kTagObject = 0xB000000000000000ull;
constexpr uint64_t kTagU64Long = 0xC000000000000000ull;
constexpr uint64_t kTagS64Long = 0xC100000000000000ull;
constexpr uint64_t kTagDouble = 0xCA00000000000000ull;
constexpr uint64_t kTagByteArray = 0xCB00000000000000ull;
constexpr uint64_t kTagStringLong = 0xCC00000000000000ull;
constexpr uint64_t kWordNull = 0xCD00000000000000ull;
constexpr uint64_t kWordFalse = 0xCE00000000000000ull;
constexpr uint64_t kWordTrue = 0xCF00000000000000ull;
// Stands in the header position of a container or message while a writer fills it.
constexpr uint64_t kHeaderPlaceholder = 0xC9FFFFFFFFFFFFFFull;
// One-word numbers: unsigned below 2^60 or from 0xF000000000000000; negative from -2^60.
constexpr uint64_t kOneWordLimit = 0x1000000000000000ull;
constexpr uint64_t kHighOneWord = 0xF000000000000000ull;
constexpr uint64_t kNegativeOneWordMask = 0x1FFFFFFFFFFFFFFFull;

// Message header: kind in bits 56-63, version 0x20 in bits 48-55, length in words in bits 0-47.
constexpr uint64_t kMessageTagMask = 0xF000000000000000ull;
constexpr uint64_t kMessageTag = 0xE000000000000000ull;
constexpr uint64_t kMessageRequest = 0xE000000000000000ull;
constexpr uint64_t kMessageNotification = 0xE100000000000000ull;
constexpr uint64_t kMessageResponse = 0xE200000000000000ull;
constexpr uint64_t kMessageVersion = 0x0020000000000000ull;
constexpr uint64_t kMessageLengthMask = 0x0000FFFFFFFFFFFFull;
constexpr uint64_t kMaxMessageWords = kMessageLengthMask;

inline bool isMessageHeader(uint64_t header) {
    return (header & kMessageTagMask) == kMessageTag;
}
inline uint64_t messageLengthWords(uint64_t header) {
    return header & kMessageLengthMask;
}
inline unsigned messageKind(uint64_t header) {
    return msb8(header);
}
inline unsigned messageVersion(uint64_t header) {
    return unsigned(header >> 48) & 0xFF;
}

// A peer that calls without an instance of its own on its connection (every plain JSON-RPC client)
// calls under a caller id that names the connection's channel instead: the router sends the answer
// to that channel.  Instance and channel ids stay far below this range.
constexpr uint64_t kChannelCallerBase = 0x80000000ull;
constexpr uint64_t kChannelCallerLimit = 0x81000000ull;
inline bool isChannelCaller(uint64_t callerId) {
    return callerId >= kChannelCallerBase && callerId < kChannelCallerLimit;
}
inline uint64_t channelCallerId(uint64_t channelId) {
    return kChannelCallerBase + channelId;
}
inline uint64_t channelOfCaller(uint64_t callerId) {
    return callerId - kChannelCallerBase;
}
// The caller of requests whose connection closed before they ran: they are carried out all the same,
// and their answers go nowhere (no channel is ever given this id: channels stay far below it).
constexpr uint64_t kClosedChannelCaller = kChannelCallerLimit - 1;

// Whether a string of n bytes whose seventh byte is `seventh` is written in the one-tag short form.
constexpr bool isShortString(size_t n, char seventh) {
    return n <= 6 || (n <= 255 && static_cast<signed char>(seventh) > 0x1F);
}

// A name in short-string words (1 to 3), fixed when the program is built: names of at most 23
// characters whose seventh character is printable.  Member lookup compares these words.
struct TolviPackedString {
    uint64_t wordCount = 0;
    uint64_t words[3] = {0, 0, 0};

    constexpr TolviPackedString() = default;

    template <size_t N> constexpr TolviPackedString(const char (&name)[N]) : wordCount((N - 1) / 8 + 1) {
        static_assert(N >= 1 && N - 1 <= 23, "a packed name has at most 23 characters");
        if (!isShortString(N - 1, N > 7 ? name[6] : ' '))
            throw "a packed name is a short string"; // rejected while compiling a constant
        words[0] = N - 1;
        if (N - 1 < 7) words[0] |= kShortStringTag; // from seven characters on, the seventh is the top byte
        for (size_t i = 0; i + 1 < N; ++i)
            words[(i + 1) / 8] |= uint64_t(static_cast<unsigned char>(name[i])) << (8 * ((i + 1) % 8));
    }

    // The characters, from the length byte (at most 23).
    size_t length() const {
        size_t n = size_t(words[0] & 0xFF);
        return n > 23 ? 23 : n;
    }
    char charAt(size_t i) const { return char(words[(i + 1) / 8] >> (8 * ((i + 1) % 8))); }
};

constexpr TolviPackedString kNameInstId("instId");
constexpr TolviPackedString kNameByteArray("__u8a");
constexpr uint64_t kWordNameInstId = 0x20644974736E6906ull;
constexpr uint64_t kWordNameByteArray = 0x20006138755F5F05ull;
static_assert(kNameInstId.words[0] == kWordNameInstId && kNameInstId.wordCount == 1, "instId word");
static_assert(kNameByteArray.words[0] == kWordNameByteArray && kNameByteArray.wordCount == 1, "__u8a word");

} // namespace r0main
} // namespace tolvi
