/*
 * Converts WebSocket frames to and from bytes and computes the accept key of the opening
 * handshake, with helpers for random bytes, base64 and SHA-1. parse reads one frame from the front
 * of a buffer, and parseMessage calls it repeatedly to chain a fragmented message through next.
 * SHA-1 comes from a library looked up at run time; the function found and its per-thread release
 * are shared between threads in two atomics filled under one lock. When no function is found, sha1
 * and webSocketAcceptKey return an empty string.
 */
#include "debug/tolvi/transport/tolvi_websocket.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <mutex>
#include <random>
#include <sys/random.h>

namespace tolvi {
namespace impl {

// Frees the chain in a loop: each step detaches next before its frame is deleted. Left to the
// members, destruction would recurse once per frame, and a message of very many fragments could
// exhaust the stack.
WebSocketFrame::~WebSocketFrame() {
    std::unique_ptr<WebSocketFrame> rest = std::move(next);
    while (rest)
        rest = std::move(rest->next);
}

std::string WebSocketFrame::serialize() const {
    std::string out;
    const uint64_t n = payload.size();
    // 14 is the largest header: 2 fixed bytes, 8 of extended length and 4 of masking key.
    out.reserve(size_t(n) + 14);
    out.push_back(
        char((fin ? 0x80 : 0) | (rsv1 ? 0x40 : 0) | (rsv2 ? 0x20 : 0) | (rsv3 ? 0x10 : 0) | (opcode & 0x0F)));
    const uint8_t maskBit = mask ? 0x80 : 0;
    // The shortest length form that fits is used, high byte first: 300 payload bytes give 126,
    // 0x01, 0x2C.
    if (n < 126) {
        out.push_back(char(maskBit | uint8_t(n)));
    } else if (n < 65536) {
        out.push_back(char(maskBit | 126));
        out.push_back(char(n >> 8));
        out.push_back(char(n));
    } else {
        out.push_back(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(char(n >> shift));
    }
    if (!mask) {
        out += payload;
        return out;
    }
    // The key is sent as it stands in the frame; whoever sets mask must have filled maskingKey
    // before.
    out.append(reinterpret_cast<const char*>(maskingKey), 4);
    const size_t start = out.size();
    out += payload;
    for (size_t i = 0; i < payload.size(); ++i)
        out[start + i] = char(uint8_t(out[start + i]) ^ maskingKey[i & 3]);
    return out;
}

// Sets consumed only for a complete frame. After Incomplete nothing is kept, so the caller passes
// the same bytes again once more have arrived.
std::unique_ptr<WebSocketFrame> WebSocketFrame::parse(const char* data, size_t size, size_t& consumed,
                                                      uint64_t maxPayload, ParseStatus* status) {
    if (status) *status = Incomplete;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(data);
    if (size < 2) return nullptr;
    size_t header = 2;
    uint64_t length = b[1] & 0x7F;
    if (length == 126) {
        header = 4;
        if (size < header) return nullptr;
        length = (uint64_t(b[2]) << 8) | b[3];
    } else if (length == 127) {
        header = 10;
        if (size < header) return nullptr;
        length = 0;
        for (int i = 2; i < 10; ++i)
            length = (length << 8) | b[i];
    }
    // Bounded before any sum with it, so that a length near 2^64 cannot wrap the frame's end.
    if (length > maxPayload) {
        if (status) *status = TooLarge;
        return nullptr;
    }
    const bool masked = (b[1] & 0x80) != 0;
    if (masked) header += 4;
    // The order matters: size - header cannot wrap once size is known to reach header. A masked
    // 5-byte payload has header 6, so with 10 bytes present 5 > 4 and the frame is still
    // incomplete.
    if (size < header || length > size - header) return nullptr;

    std::unique_ptr<WebSocketFrame> f(new WebSocketFrame());
    f->fin = (b[0] & 0x80) != 0;
    f->rsv1 = (b[0] & 0x40) != 0;
    f->rsv2 = (b[0] & 0x20) != 0;
    f->rsv3 = (b[0] & 0x10) != 0;
    f->opcode = b[0] & 0x0F;
    f->mask = masked;
    if (masked)
        for (int i = 0; i < 4; ++i)
            f->maskingKey[i] = b[header - 4 + i];
    f->payload.assign(data + header, size_t(length));
    if (masked)
        for (size_t i = 0; i < f->payload.size(); ++i)
            f->payload[i] = char(uint8_t(f->payload[i]) ^ f->maskingKey[i & 3]);
    consumed = header + size_t(length);
    if (status) *status = Complete;
    return f;
}

// A control frame in front is returned alone. One that arrives between fragments is chained in its
// place, so a reader of the chain has to check each opcode before joining payloads. Until the last
// fragment is there, consumed stays untouched and the next call parses from the first frame again.
std::unique_ptr<WebSocketFrame> WebSocketFrame::parseMessage(const std::string& data, size_t& consumed,
                                                             uint64_t maxPayload, ParseStatus* status) {
    size_t used = 0;
    std::unique_ptr<WebSocketFrame> first = parse(data, used, maxPayload, status);
    if (!first) return nullptr;
    if (first->fin || isControl(first->opcode)) {
        consumed = used;
        return first;
    }
    uint64_t gathered = first->payload.size();
    size_t total = used;
    WebSocketFrame* last = first.get();
    for (;;) {
        // The limit holds for the message as a whole: with maxPayload 100 and 60 bytes gathered, a
        // fragment of 50 is TooLarge. The subtraction cannot wrap, as each fragment counted fitted
        // in what was left.
        std::unique_ptr<WebSocketFrame> f =
            parse(data.data() + total, data.size() - total, used, maxPayload - gathered, status);
        if (!f) return nullptr;
        total += used;
        // Control frames carry fin too, but do not end the message around them.
        const bool ends = f->fin && !isControl(f->opcode);
        if (!isControl(f->opcode)) gathered += f->payload.size();
        last->next = std::move(f);
        last = last->next.get();
        if (ends) break;
    }
    consumed = total;
    return first;
}

void fillRandom(void* out, size_t length) {
    uint8_t* p = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < length) {
        // May deliver fewer bytes than asked or be interrupted, hence the loop; after any other
        // error random_device fills the rest.
        const ssize_t n = ::getrandom(p + done, length - done, 0);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno != EINTR) {
            std::random_device rd;
            for (; done < length; ++done)
                p[done] = uint8_t(rd());
        }
    }
}

std::string base64Encode(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Groups of three are rounded up: 20 bytes make 7 groups, so 28 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8) | b[i + 2];
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    const size_t rest = bytes.size() - i;
    // The missing low bits count as zero: the single byte 0x4D becomes "TQ==".
    if (rest == 1) {
        const uint32_t v = uint32_t(b[i]) << 16;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        const uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

namespace {

using ThreadStopFunction = void (*)();

std::mutex sha1Lock;
Sha1Lookup sha1Lookup = &defaultSha1Lookup;
// Null until a lookup succeeds. A failure is not remembered, so the next call searches again.
std::atomic<Sha1Function> sha1Found{nullptr};
std::atomic<ThreadStopFunction> threadStopFound{nullptr};

// The library's release of what it keeps for the calling thread, from the library that holds `f`.
ThreadStopFunction findThreadStop(Sha1Function f) {
    Dl_info info;
    // Asks for the file that really holds f, since dlsym also searches the dependencies of the
    // library it is given.
    if (!::dladdr(reinterpret_cast<void*>(f), &info) || !info.dli_fname) return nullptr;
    // Already loaded by whoever found `f`; never closed, like the handle that holds `f`.
    void* handle = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return nullptr;
    return reinterpret_cast<ThreadStopFunction>(::dlsym(handle, "OPENSSL_thread_stop"));
}

Sha1Function findSha1() {
    Sha1Function f = sha1Found.load();
    if (f) return f;
    std::lock_guard<std::mutex> lock(sha1Lock);
    f = sha1Found.load();
    if (!f && sha1Lookup) {
        // Runs with sha1Lock held, so a lookup must not call setSha1Lookup or anything here that
        // needs SHA-1: the mutex is not recursive.
        f = sha1Lookup();
        // Before the function itself, so that whoever sees the function sees its release too.
        threadStopFound.store(f ? findThreadStop(f) : nullptr);
        sha1Found.store(f);
    }
    return f;
}

} // namespace

Sha1Function defaultSha1Lookup() {
    for (const char* name : {"libssl.so", "libssl.so.3"}) {
        // Never closed: the function stays in use for the rest of the process.
        void* handle = ::dlopen(name, RTLD_LAZY);
        if (!handle) continue;
        if (void* sym = ::dlsym(handle, "SHA1")) return reinterpret_cast<Sha1Function>(sym);
    }
    return nullptr;
}

// Null restores the default lookup. Clearing the found functions makes the next use search with
// the new one.
void setSha1Lookup(Sha1Lookup lookup) {
    std::lock_guard<std::mutex> lock(sha1Lock);
    sha1Lookup = lookup ? lookup : &defaultSha1Lookup;
    sha1Found.store(nullptr);
    threadStopFound.store(nullptr);
}

bool isSha1Available() {
    return findSha1() != nullptr;
}

std::string sha1(const std::string& bytes) {
    const Sha1Function f = findSha1();
    if (!f) return std::string();
    unsigned char digest[20];
    f(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    // The library keeps an error queue for each thread that called it (904 bytes), freed when the
    // thread ends, unless the library's own clean-up at exit has run by then: a server thread that
    // ends later would leave it behind.  Released at once; the next call makes it again.
    if (const ThreadStopFunction stop = threadStopFound.load()) stop();
    // The length is given because the digest is raw bytes and may contain zeros.
    return std::string(reinterpret_cast<const char*>(digest), 20);
}

std::string webSocketAcceptKey(const std::string& key) {
    // The key is joined as the text received, not base64-decoded; the suffix is the constant fixed
    // by the WebSocket protocol.
    const std::string digest = sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    if (digest.empty()) return std::string();
    return base64Encode(digest);
}

} // namespace impl
} // namespace tolvi
