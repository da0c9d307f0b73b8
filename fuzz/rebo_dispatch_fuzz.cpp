// Arbitrary request frames through a target server's dispatch, on channels of the four protocol
// eras, against a target that answers every call.  Every request is answered at most once, and
// every reply starts with the envelope when the request had one, the word 0 and the call type; each
// channel is answered at its own version.

#include "debug/rebo_remote/rebo_server.h"
#include "fuzz/fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using namespace ruravi;

uint32_t wordAt(const uint8_t* b, size_t i) {
    return uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
           uint32_t(b[4 * i + 3]) << 24;
}

struct Target : REBOAllUnsupported {
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    REBOReturn_t REBOXfaceAddCallback(REBOCallbackObj*, const uint8_t*) override { return REBO_STATUS_OK; }
    REBOReturn_t REBOXfaceRemoveCallback(REBOCallbackObj*) override { return REBO_STATUS_OK; }
};

struct Channel : IChannel {
    int version = 0;
    std::vector<std::vector<uint8_t>> sent;
    int getVersion() const override { return version; }
    void setVersion(int v) override { version = v; }
    IRequestServer* getService() const override { return nullptr; }
    bool send(int size, const void* data) override {
        FUZZ_CHECK(size >= 0 && data);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        sent.emplace_back(p, p + size);
        return true;
    }
    bool sendBuffer(int size, const void* data) override { return send(size, data); }
    bool isValid() const override { return true; }
    void disconnect() override {}
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint32_t kVersions[] = {0, 0x20000, 0x70000, 0x70001};
    if (size < 1) return 0;
    REBOCallReceiver replies;
    Target target;
    REBOServer server(&replies, nullptr);
    server.setTarget(&target, nullptr);
    Channel channels[2];
    channels[0].version = int(kVersions[data[0] & 3]);
    channels[1].version = int(kVersions[(data[0] >> 2) & 3]);
    size_t at = 1;
    while (at < size) {
        // A frame: its length byte, the channel in its top bit, then the bytes.
        Channel& channel = channels[data[at] >> 7];
        const size_t length = std::min<size_t>(data[at] & 0x7F, size - at - 1);
        const uint8_t* frame = data + at + 1;
        at += 1 + length;
        const uint32_t channelVersion = uint32_t(channel.version);
        const size_t before = channel.sent.size();
        server.handleRequest(REBOMessage{uint32_t(length), frame, &channel});
        FUZZ_CHECK(channel.sent.size() <= before + 1);
        if (channel.sent.size() == before) continue;
        const std::vector<uint8_t>& reply = channel.sent.back();
        const bool enveloped = length >= 16 && wordAt(frame, 0) == 3 && channelVersion > 0x70000;
        const size_t header = enveloped ? 2 : 0;
        // The disassembler's type calls answer nothing after the call type below 7.0.
        FUZZ_CHECK(reply.size() >= 4 * (header + 2));
        if (enveloped) {
            FUZZ_CHECK(wordAt(reply.data(), 0) == 3);
            FUZZ_CHECK(wordAt(reply.data(), 1) == wordAt(frame, 1));
        }
        FUZZ_CHECK(wordAt(reply.data(), header) == 0);
        FUZZ_CHECK(wordAt(reply.data(), header + 1) == wordAt(frame, enveloped ? 3 : 1));
        // The PC travels in the requesting channel's own word width, whatever the other announced.
        if (length == 8 && wordAt(frame, 0) == 0 && wordAt(frame, 1) == 115)
            FUZZ_CHECK(reply.size() == 8 + (channelVersion == 0 || channelVersion == 0x20000 ? 4u : 8u));
    }
    for (Channel& channel : channels)
        server.connectionClosed(&channel);
    FUZZ_CHECK(server.callbacks().empty() && server.pendingApplicationInput().empty());
    return 0;
}
