// Fuzz target: the bytes a peer sends on an established connection, in each wire format (U64JSON and
// JSON frames, JSON-RPC over HTTP, WebSocket), cut into messages by the receive parser.  Every
// message that reaches the router is whole: its header names exactly the words there are, and
// rendering it reads nothing beyond them.
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_proxy.h"
#include "debug/tolvi/tolvi_u64json_format.h"
#include "debug/tolvi/transport/tolvi_rpc_adapter_tcp.h"
#include "fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

struct Router : tolvi::r0main::TolviConnectionInterface, tolvi::r0main::TolviInterface {
    uint32_t processAsyncMessages(bool) override { return 0; }
    tolvi::r0main::TolviInterface* getTolviInterface() override { return this; }
    uint32_t tolviHandleMessage(const uint64_t* message) override {
        FUZZ_CHECK((message[0] >> 60) == 0xE);
        // Reads exactly the words the header names (ASan reports anything beyond).
        (void)tolvi::r0main::u64JsonToJsonString(message, tolvi::r0main::Json);
        ++messages;
        return 0;
    }
    size_t messages = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tolvi::impl;
    using namespace tolvi::r0main;
    static std::ostringstream* sink = [] {
        auto* s = new std::ostringstream;
        TolviLogger::setSink(s);
        return s;
    }();
    sink->str(std::string());
    if (size < 1) return 0;
    static const int32_t formats[] = {0, 2, 3, 4, 5, 0, 2, 3};
    static TolviLogger log("fuzz");
    Router router;
    TolviTcpSocket socket(&log, 0);
    socket.addReceivedData(data + 1, size - 1);
    TolviRpcAdapterTcp adapter(&log, 0);
    adapter.attach(&socket, nullptr, &router,
                   (data[0] & 0x80) ? TolviRpcAdapterTcp::RoleClient : TolviRpcAdapterTcp::RoleServer);
    adapter.state = TolviRpcAdapterTcp::Connected;
    adapter.effectiveSendingFormat = formats[data[0] & 7];
    adapter.maxMessageSize = 1u << 16;
    // Until a pass changes nothing more.
    for (size_t before = SIZE_MAX; adapter.state == TolviRpcAdapterTcp::Connected;) {
        const size_t now = socket.receivedDataSize();
        if (now == before) break;
        before = now;
        adapter.handleIncomingMessages();
    }
    FUZZ_CHECK(socket.receivedDataSize() <= size - 1);
    return 0;
}
