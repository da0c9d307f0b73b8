// Arbitrary answers of a client to the callbacks that wait for one.  The first byte picks the
// callback, the second the size of the caller's buffer; the rest is the answer frame.  Whatever the
// answer claims, nothing is written past the caller's buffer and an input count stays within it.

#include "debug/rebo_remote/rebo_server_callbacks.h"
#include "fuzz/fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace ruravi;

struct Channel : IChannel {
    int getVersion() const override { return 0x70001; }
    void setVersion(int) override {}
    IRequestServer* getService() const override { return nullptr; }
    bool send(int, const void*) override { return true; }
    bool sendBuffer(int, const void*) override { return true; }
    bool isValid() const override { return true; }
    void disconnect() override {}
};

struct Sender : ICallSender {
    std::vector<uint8_t> answer;
    void wake() override {}
    std::vector<uint8_t> call(const REBOOutgoing& message, IChannel*) override {
        FUZZ_CHECK(message.headroom >= kREBOEnvelopeSpace);
        return answer;
    }
    void post(const REBOOutgoing&, IChannel*) override {}
    void receiveResponse(uint32_t, const uint8_t*, IChannel*) override {}
};

constexpr size_t kGuard = 16;
constexpr char kGuardByte = '\x5a';

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    REBOMarshaller marshaller;
    marshaller.setVersion(0x70001);
    Channel channel;
    Sender sender;
    sender.answer.assign(data + 2, data + size);
    REBOCallbackEnables enable;
    enable.fill(1);
    REBOServerCallback client(&marshaller, &channel, &sender, enable);
    const uint32_t room = data[1];
    std::vector<char> buffer(room + kGuard, kGuardByte);
    uint32_t actual = 0xA5A5A5A5u;
    switch (data[0] % 6) {
    case 0:
        client.appliInput(0, room, &actual, buffer.data());
        FUZZ_CHECK(actual == 0xA5A5A5A5u || actual <= room || actual == 0xFFFFFFFFu);
        break;
    case 1:
        client.bypass(1, "c", room, buffer.data());
        break;
    case 2:
        client.lookupSymbol(1, "s", room, buffer.data());
        break;
    case 3:
        client.appliOutput(0, room, &actual, buffer.data());
        break;
    case 4:
        client.appliOpen("f", "r");
        break;
    default:
        client.appliClose(1);
        break;
    }
    for (size_t i = room; i < buffer.size(); ++i)
        FUZZ_CHECK(buffer[i] == kGuardByte);
    return 0;
}
