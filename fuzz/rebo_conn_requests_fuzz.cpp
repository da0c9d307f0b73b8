// Frames of remote REBO clients as the server's front takes them: arbitrary bytes, cut into frames
// by a length byte, reach the connection server on one channel (unbound at first, so connection
// requests and connects to a target by name, then the call layer once bound).  Every connection
// request is answered within the reply layout, and the call layer hands on only frames that hold
// their leading words.

#include "debug/rebo_remote/conn_server.h"
#include "debug/rebo_remote/port_map_database.h"
#include "debug/rebo_remote/rebo_call_layer.h"
#include "debug/rebo_remote/rebo_conn_server.h"
#include "fuzz/fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace ruravi;

uint32_t wordAt(const std::vector<uint8_t>& b, size_t i) {
    return uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
           uint32_t(b[4 * i + 3]) << 24;
}

// Checks every reply of the connection-request server it wraps.
struct CheckedRequests : IConnectionRequestServer {
    REBOConnServer* inner = nullptr;
    std::vector<uint8_t> handleRequest(const uint8_t* request, uint32_t size) override {
        std::vector<uint8_t> reply = inner->handleRequest(request, size);
        FUZZ_CHECK(reply.size() >= 12);
        FUZZ_CHECK(wordAt(reply, 0) == 0);
        return reply;
    }
};

struct Sink : IRequestServer, ICallSender {
    void handleRequest(const REBOMessage& m) override { FUZZ_CHECK(m.size >= 4 && m.bytes && m.channel); }
    void connectionClosed(IChannel*) override {}
    void wake() override {}
    std::vector<uint8_t> call(const REBOOutgoing&, IChannel*) override { return {}; }
    void post(const REBOOutgoing&, IChannel*) override {}
    void receiveResponse(uint32_t size, const uint8_t* bytes, IChannel*) override { FUZZ_CHECK(size >= 4 && bytes); }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The call layer's complaints would drown the fuzzer's own output.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PortMapDatabase portMap("target.xml");
    static std::unique_ptr<REBOConnServer> requests;
    static CheckedRequests checked;
    static Sink sink;
    static REBOMarshaller marshaller;
    static REBOConnectionCB connectionCB(&sink, &sink, &marshaller, true);
    if (!requests) {
        portMap.add(std::unique_ptr<PortMapEntry>(new PortMapEntry(std::string(80, 'i'), "cpu0", "6666")));
        portMap.add(std::unique_ptr<PortMapEntry>(new PortMapEntry("t", "tmr", "-1")));
        requests.reset(new REBOConnServer(portMap, nullptr));
        checked.inner = requests.get();
        setREBOConnectionRequestServer(&checked);
        ConnServer::getInstance()->initialize("localhost", 1, 1, &connectionCB);
        ConnServer::getInstance()->registerTarget("cpu0", &sink);
    }
    if (size < 1) return 0;
    // The first byte sets the peer version; after it, each frame is a length byte and its bytes.
    // One channel for the run (its connection's buffer is large), unbound again for every input.
    static ChannelInfo channel(std::unique_ptr<TCPIPConnection>(new TCPIPConnection()), nullptr);
    channel.setService(nullptr);
    channel.setVersion(data[0] & 1 ? 0x70001 : 0x20000);
    size_t pos = 1;
    while (pos < size) {
        const size_t length = std::min<size_t>(data[pos], size - pos - 1);
        MessageBuffer message(data + pos + 1, int32_t(length), true);
        ConnServer::getInstance()->receiveMessage(&channel, message);
        pos += 1 + length;
    }
    return 0;
}
