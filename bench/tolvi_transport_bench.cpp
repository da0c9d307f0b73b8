// Round trips of instance_ping through the debug server over loopback U64JSON frames, beside a plain
// TCP echo of the same request bytes on the same machine in the same run (the goal: at least half
// the echo's rate).
#include "bench/tolvi_bench_sockets.h"
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/transport/tolvi_tcp_server.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace tolvi::impl;
using namespace tolvi::r0main;

// Answers instance_ping on the delivering thread, back through the one connection's channel.
class PingConnection : public TolviConnectionInterface, public TolviInterface {
public:
    uint32_t processAsyncMessages(bool) override { return E_current_thread_does_not_have_a_message_queue; }
    TolviInterface* getTolviInterface() override { return this; }
    // One slot and a constant id: a second registration would replace the first, so this serves a
    // single connection at a time.
    uint64_t registerChannel(TolviInterface* r) override {
        std::lock_guard<std::mutex> lock(m_);
        channel_ = r;
        return 1;
    }
    void unregisterChannel(uint64_t) override {
        std::lock_guard<std::mutex> lock(m_);
        channel_ = nullptr;
    }
    uint32_t tolviHandleMessage(const uint64_t* message) override {
        if (messageKind(message[0]) != 0xE0) return 0;
        TolviReceivedRequest r(message, messageLengthWords(message[0]));
        uint64_t payload = 0;
        r.getArgU64("payload", payload);
        r.beginResult().appendU64(payload);
        const uint64_t* response = r.getResponse();
        TolviInterface* c;
        {
            // The pointer is copied under the lock and called after its release, so a channel that
            // unregisters from within its handler does not deadlock on m_.
            std::lock_guard<std::mutex> lock(m_);
            c = channel_;
        }
        if (c) c->tolviHandleMessage(response);
        return 0;
    }

private:
    std::mutex m_;
    TolviInterface* channel_ = nullptr;
};

using benchsockets::connectTo;
using benchsockets::sendAll;

// recv on a stream may return fewer bytes than asked (58 may come as 40 and then 18), so this
// loops until count is reached. False means that the peer closed or the call failed.
bool readExactly(int fd, std::string& out, size_t count) {
    out.resize(count);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::recv(fd, &out[done], count - done, 0);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// One frame: the 13 characters of the prefix, a 4-byte length in host byte order, the words and a
// newline. The length counts the words alone, so three words would give 24.
std::string pingFrame() {
    TolviU64Buffer words;
    parseJsonIntoU64Json(
        R"({"jsonrpc":"2.0","id":1,"method":"instance_ping","params":{"instId":3,"payload":5}})", &words);
    std::string frame = "TolviU64Json:";
    const uint32_t n = uint32_t(words.size() * 8);
    frame.append(reinterpret_cast<const char*>(&n), 4);
    frame.append(reinterpret_cast<const char*>(words.begin), n);
    frame += '\n';
    return frame;
}

void BM_PingRoundTripThroughServer(benchmark::State& state) {
    std::ostringstream quiet;
    TolviLogger::setSink(&quiet);
    PingConnection connection;
    TolviTcpServer server(&connection);
    int port = -1;
    // Tries up to 13 ports, 47100 to 47868. A start that throws leaves port at -1, which moves the
    // loop on; the first success ends it.
    for (uint16_t p = 47100; p < 47900 && port < 0; p += 64) {
        try {
            port = server.startServer("tcpserver,port=" + std::to_string(p));
        } catch (const TolviErrorException&) {
        }
    }
    const int fd = port > 0 ? connectTo(uint16_t(port)) : -1;
    std::string answer;
    // The handshake answer is read to its last byte, since anything left in the socket would be
    // taken for the start of the first ping's answer.
    const std::string hello =
        "TolviRpc/1.0 200 OK\r\nSupported-Formats: TolviU64Json, TolviJson, JsonRpcOverHttp\r\n\r\n";
    if (fd < 0 || !sendAll(fd, "CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviU64Json\r\n\r\n") ||
        !readExactly(fd, answer, hello.size()) || answer != hello) {
        state.SkipWithError("no connection to the server");
        TolviLogger::setSink(nullptr);
        return;
    }
    const std::string request = pingFrame();
    // The answer: header, id, caller, code and the payload, framed.
    const size_t responseBytes = 13 + 4 + 5 * 8 + 1;
    // The answer comes to 58 bytes and must match exactly: a smaller count leaves bytes for the
    // next read, a larger one blocks waiting for more.
    for (auto _ : state) {
        if (!sendAll(fd, request) || !readExactly(fd, answer, responseBytes)) {
            state.SkipWithError("connection lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
    // Stopped while the sink is still set, so anything logged on the way down goes to quiet; the
    // sink is reset before quiet is destroyed.
    server.stopServer();
    TolviLogger::setSink(nullptr);
}
// Wall time, because part of the round trip runs outside this thread and would not show in its CPU
// time.
BENCHMARK(BM_PingRoundTripThroughServer)->UseRealTime();

// The baseline: a thread that echoes every request back over a plain loopback connection.
void BM_PlainTcpEchoOfTheSameBytes(benchmark::State& state) {
    const std::string request = pingFrame();
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    // The zeroed port makes bind choose a free one, which getsockname writes back into a.
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    ::listen(listener, 1);
    // The socket is already listening, so the connect below can succeed before this thread reaches
    // accept. The captures are references, valid until the join.
    std::thread echo([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string buf;
        // Ends when the client closes its socket and recv returns 0, which is why fd is closed
        // before the join.
        while (readExactly(c, buf, request.size()) && sendAll(c, buf)) {
        }
        ::close(c);
    });
    const int fd = connectTo(ntohs(a.sin_port));
    std::string answer;
    for (auto _ : state) {
        if (!sendAll(fd, request) || !readExactly(fd, answer, request.size())) {
            state.SkipWithError("connection lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
    echo.join();
    ::close(listener);
}
BENCHMARK(BM_PlainTcpEchoOfTheSameBytes)->UseRealTime();

} // namespace
