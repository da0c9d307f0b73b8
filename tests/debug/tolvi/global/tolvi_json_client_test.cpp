// The plain-socket Python client of the Tolvi tests against a scripted peer that writes an answer
// and the events behind it in one send, as a server does whose simulation stops right after it
// starts: the events reach the client in the read that brings the answer, and none may be lost.

#include "debug/tolvi/tolvi_json_parser.h"
#include "tests/debug/tolvi/global/served_global_instance.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace gitest {
namespace {

constexpr int kDeadlineMs = 30000;

// One connection taken on a port of 127.0.0.1 that the kernel picked, served by the test thread.
class ScriptedPeer {
public:
    ScriptedPeer() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (listener_ != -1 && ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(listener_, 1) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
    }
    ~ScriptedPeer() {
        if (connection_ != -1) ::close(connection_);
        if (listener_ != -1) ::close(listener_);
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    bool accept() {
        if (!readable(listener_)) return false;
        connection_ = ::accept(listener_, nullptr, nullptr);
        return connection_ != -1;
    }
    // Reads until the bytes hold `end`; what came up to and with it.  Empty at the peer's end or the
    // deadline.
    std::string readThrough(const std::string& end) {
        for (;;) {
            const size_t at = data_.find(end);
            if (at != std::string::npos) {
                const std::string out = data_.substr(0, at + end.size());
                data_.erase(0, at + end.size());
                return out;
            }
            char buf[4096];
            const ssize_t n = readable(connection_) ? ::recv(connection_, buf, sizeof buf, 0) : -1;
            if (n <= 0) return std::string();
            data_.append(buf, size_t(n));
        }
    }
    // The JSON text of the next TolviJson frame; empty at the peer's end or the deadline.
    std::string frame() {
        const std::string head = readThrough(":");
        if (head != "TolviJson:") return std::string();
        const std::string length = readThrough(":");
        if (length.empty()) return std::string();
        const size_t n = std::stoul(length);
        while (data_.size() < n + 1) {
            char buf[4096];
            const ssize_t got = readable(connection_) ? ::recv(connection_, buf, sizeof buf, 0) : -1;
            if (got <= 0) return std::string();
            data_.append(buf, size_t(got));
        }
        const std::string text = data_.substr(0, n);
        data_.erase(0, n + 1);
        return text;
    }
    // All of it in one send: the client finds it whole in one read.
    bool send(const std::string& bytes) {
        return ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    int port = 0;

private:
    static bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, kDeadlineMs) == 1;
    }

    int listener_;
    int connection_ = -1;
    std::string data_;
};

std::string framed(const std::string& json) {
    return "TolviJson:" + std::to_string(json.size()) + ":" + json + "\n";
}

std::string timeEvent(const std::string& fields) {
    return framed(R"({"jsonrpc":"2.0","method":"ec_time","params":{"instId":4,"time":5000,"fields":)" +
                  fields + R"(,"esId":7,"sInstId":0}})");
}

TEST(TolviJsonClient, KeepsTheEventsThatCameInTheReadOfAnAnswer) {
    ScriptedPeer peer;
    ASSERT_GT(peer.port, 0);
    Reader client(vltest::python() + " -B " + vltest::sourceDir() +
                  "/tests/debug/tolvi/global/tolvi_json_client.py time " + std::to_string(peer.port) +
                  " 2>&1");
    ASSERT_TRUE(peer.accept());
    ASSERT_NE("", peer.readThrough("\r\n\r\n"));
    ASSERT_TRUE(peer.send("TolviRpc/1.0 200 OK\r\nFormat: TolviJson\r\n\r\n"));

    const std::string running = R"({"TICKS":5000,"TICK_HZ":1000000,"RUNNING":true})";
    const std::string atBreakpoint = R"({"TICKS":5000,"TICK_HZ":1000000,"RUNNING":false,"REASON":2})";
    const std::string stopped = R"({"TICKS":5000,"TICK_HZ":1000000,"RUNNING":false})";
    const struct {
        const char* method;
        std::string result;
        std::vector<std::string> events; // sent behind the answer
    } script[] = {
        {"instanceRegistry_registerInstance", R"({"instId":4,"instName":"client.python"})", {}},
        {"simulationTime_get", R"({"ticks":5000,"tickHz":1000000,"running":false})", {}},
        {"event_getEventSource", R"({"name":"TOLVI_SIMULATION_TIME_EVENT","fields":[],"evSrcId":3})", {}},
        {"eventStream_create", "7", {}},
        // The run ends at a breakpoint at once.
        {"simulationTime_run", "null", {running, atBreakpoint}},
        {"simulationTime_stop", "null", {stopped}},
    };
    // A step that goes wrong ends the script; the client's output below tells what it saw.
    for (const auto& step : script) {
        const std::string request = peer.frame();
        uint64_t id = 0;
        if (request.find(std::string("\"") + step.method + "\"") == std::string::npos ||
            !tolvi::r0main::findJsonRpcId(request, id)) {
            ADD_FAILURE() << "expected " << step.method << ", received '" << request << "'";
            break;
        }
        std::string bytes =
            framed(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + step.result + "}");
        for (const std::string& fields : step.events)
            bytes += timeEvent(fields);
        if (!peer.send(bytes)) {
            ADD_FAILURE() << "the answer to " << step.method << " could not be sent";
            break;
        }
    }
    std::string expected = "registered 4\n"
                           "get {\"ticks\":5000,\"tickHz\":1000000,\"running\":false}\n"
                           "stream 7\n";
    for (const std::string& fields : {running, atBreakpoint, stopped})
        expected += "event 7 0 " + fields + "\n";
    EXPECT_EQ(expected, client.rest());
}

} // namespace
} // namespace gitest
