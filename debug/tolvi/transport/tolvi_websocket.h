#pragma once
// WebSocket frames as RFC 6455 lays them out, and what the upgrade handshake computes with: base64,
// SHA-1 (taken from the TLS library at run time) and the accept value.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tolvi {
namespace impl {

class WebSocketFrame {
public:
    enum Opcode : int32_t {
        Continuation = 0,
        Text = 1,
        Binary = 2,
        Close = 8,
        Ping = 9,
        Pong = 10,
        None = 15,
    };
    // Why a parse gave no frame.
    enum ParseStatus { Complete, Incomplete, TooLarge };

    WebSocketFrame() = default;
    WebSocketFrame(std::string payload, int32_t opcode) : opcode(opcode), payload(std::move(payload)) {}
    // Iterative, so that a long chain of fragments cannot exhaust the stack.
    ~WebSocketFrame();
    WebSocketFrame(const WebSocketFrame&) = delete;
    WebSocketFrame& operator=(const WebSocketFrame&) = delete;

    // This frame alone (next is not written); masked with maskingKey when mask is set.
    std::string serialize() const;

    // One frame from the start of data; null while it is incomplete, or when its payload is above
    // maxPayload (status TooLarge; nothing past the length field is looked at then).  consumed is
    // the frame's size.
    static std::unique_ptr<WebSocketFrame> parse(const char* data, size_t size, size_t& consumed,
                                                 uint64_t maxPayload = UINT64_MAX,
                                                 ParseStatus* status = nullptr);
    static std::unique_ptr<WebSocketFrame> parse(const std::string& data, size_t& consumed,
                                                 uint64_t maxPayload = UINT64_MAX,
                                                 ParseStatus* status = nullptr) {
        return parse(data.data(), data.size(), consumed, maxPayload, status);
    }
    // One whole message: a single frame, or the fragments up to the first data frame with FIN set.
    // Control frames may come between fragments (they are part of the chain, in wire order); a
    // control frame before any data frame is a message of its own.  maxPayload bounds the sum of
    // the data payloads.
    static std::unique_ptr<WebSocketFrame> parseMessage(const std::string& data, size_t& consumed,
                                                        uint64_t maxPayload = UINT64_MAX,
                                                        ParseStatus* status = nullptr);

    static bool isControl(int32_t opcode) { return opcode >= 8; }

    bool fin = true;
    bool rsv1 = false;
    bool rsv2 = false;
    bool rsv3 = false;
    int32_t opcode = None;
    bool mask = false;
    uint8_t maskingKey[4] = {0, 0, 0, 0};
    std::string payload; // always unmasked in memory
    std::unique_ptr<WebSocketFrame> next;
};

// Unpredictable bytes from the kernel (masking keys, handshake nonces).
void fillRandom(void* out, size_t length);

std::string base64Encode(const std::string& bytes);

// SHA-1 as the TLS library exports it.
using Sha1Function = unsigned char* (*)(const unsigned char* data, size_t length, unsigned char* digest);
// Finds the function; null when it is not there.
using Sha1Lookup = Sha1Function (*)();
// Looks in "libssl.so", then in "libssl.so.3" (the only name the runtime package installs).
Sha1Function defaultSha1Lookup();
// Replaces the lookup (null restores the default) and forgets a function found before.
void setSha1Lookup(Sha1Lookup lookup);

bool isSha1Available();
// The 20-byte digest, or empty when SHA-1 is not available.
std::string sha1(const std::string& bytes);
// base64 of SHA-1 of key + the protocol's GUID; empty without SHA-1.
std::string webSocketAcceptKey(const std::string& key);

} // namespace impl
} // namespace tolvi
