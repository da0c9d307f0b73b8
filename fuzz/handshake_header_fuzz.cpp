// Fuzz target: the handshake header a peer sends (CONNECT, POST, a WebSocket upgrade), read by the
// server side, and the answer header a server sends, read by the client side.  Either a format is
// chosen or the answer is one of the refusals (in HTTP to a plain GET); nothing else, and nothing is
// read past the bytes.
#include "debug/tolvi/tolvi_error_codes.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/transport/tolvi_rpc_adapter_tcp.h"
#include "fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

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
    static TolviLogger log("fuzz");
    for (int32_t role : {int32_t(TolviRpcAdapterTcp::RoleServer), int32_t(TolviRpcAdapterTcp::RoleClient)}) {
        TolviTcpSocket socket(&log, 0);
        socket.addReceivedData(data + 1, size - 1);
        TolviRpcAdapterTcp adapter(&log, 0);
        adapter.attach(&socket, nullptr, nullptr, TolviRpcAdapterTcp::Role(role));
        adapter.requestedFormat = data[0] % 6;
        if (data[0] & 0x80) adapter.accessToken = "token";
        std::string answer;
        const int32_t rc = adapter.parseHeader(answer);
        FUZZ_CHECK(rc == E_ok || rc == E_not_compatible);
        if (rc == E_ok) {
            FUZZ_CHECK(adapter.formatsSupportedByPeer != 0);
            FUZZ_CHECK(adapter.effectiveSendingFormat >= 0 && adapter.effectiveSendingFormat <= 5);
        } else if (role == TolviRpcAdapterTcp::RoleServer && answer.compare(0, 9, "HTTP/1.1 ") == 0) {
            // A GET that asks for no upgrade: an HTTP error with a short text.
            FUZZ_CHECK(answer.compare(9, 1, "4") == 0 && answer.find("\r\n\r\n") != std::string::npos);
        } else if (role == TolviRpcAdapterTcp::RoleServer) {
            FUZZ_CHECK(answer.compare(0, 13, "TolviRpc/1.0 ") == 0);
            FUZZ_CHECK(answer.size() >= 4 && answer.compare(answer.size() - 4, 4, "\r\n\r\n") == 0);
        }
        FUZZ_CHECK(socket.receivedDataSize() <= size - 1);
    }
    return 0;
}
