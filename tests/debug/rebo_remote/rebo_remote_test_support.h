#pragma once
// Shared pieces of the remote REBO tests: free port ranges picked at run time, bounded accepts, a
// small greeting and echo server on our connection class, and the Python client.

#include "debug/rebo_remote/conn_server.h"
#include "debug/rebo_remote/rebo_call_layer.h"
#include "debug/rebo_remote/rebo_host_interfaces.h"
#include "debug/rebo_remote/rebo_comm_log.h"
#include "debug/rebo_remote/tcpip_connection.h"
#include "tests/support/line_child.h"
#include "tests/support/loopback_ports.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

namespace rebotest {

// The values as little-endian 32-bit words.
inline std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int b = 0; b < 4; ++b)
            out.push_back(uint8_t(v >> (8 * b)));
    return out;
}

// The bytes in lower-case hexadecimal, "-" for none.
inline std::string hexOf(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out.empty() ? "-" : out;
}

inline std::string hexOf(const std::string& s) {
    return hexOf(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The bytes in lower-case hexadecimal, empty for none.
inline std::string hex(const std::vector<uint8_t>& bytes) {
    return bytes.empty() ? std::string() : hexOf(bytes.data(), bytes.size());
}

// Sets the diagnostics level for a scope.
struct LevelGuard {
    int saved = rebocomm::logLevel();
    explicit LevelGuard(int level) { rebocomm::setLogLevel(level); }
    ~LevelGuard() { rebocomm::setLogLevel(saved); }
};

// A listener of ours on some free port.
inline std::unique_ptr<TCPIPConnection> listenSomewhere(const std::string& host = "localhost") {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int p = vltest::freshLoopbackPort();
        if (auto l = TCPIPConnection::createListener(host, p, p)) return l;
    }
    return nullptr;
}

// The next client within the limit, or null.
inline std::unique_ptr<TCPIPConnection> acceptWithin(TCPIPConnection& listener, int milliseconds = 20000) {
    pollfd p{listener.fd(), POLLIN, 0};
    if (::poll(&p, 1, milliseconds) <= 0) return nullptr;
    return listener.acceptClient();
}

// Accepts `clients` clients one after the other on its own thread, greets each (or refuses) and,
// when echo is set, sends every frame back until the client goes away.
struct GreetingServer {
    std::unique_ptr<TCPIPConnection> listener;
    std::vector<std::unique_ptr<TCPIPConnection>> accepted;
    std::atomic<int> served{0};
    std::thread thread;

    GreetingServer(std::unique_ptr<TCPIPConnection> l, int clients, bool echo, bool refuse = false)
        : listener(std::move(l)) {
        thread = std::thread([this, clients, echo, refuse] {
            for (int i = 0; i < clients; ++i) {
                auto c = acceptWithin(*listener);
                if (!c) return;
                c->sendGreeting(!refuse);
                if (echo) {
                    MessageBuffer m;
                    while (c->receiveMessage(m) && c->sendMessage(m)) {
                    }
                }
                accepted.push_back(std::move(c));
                ++served;
            }
        });
    }
    ~GreetingServer() { join(); }
    void join() {
        if (thread.joinable()) thread.join();
    }
    int port() const { return listener->port(); }
};

// A target server of the call layer: records requests and closures and, when given somewhere to
// send replies, answers each request with its own bytes.
struct RecordingServer : ruravi::IRequestServer {
    using Bytes = std::vector<uint8_t>;
    ruravi::IResponseReceiver* responses = nullptr;
    std::mutex mutex;
    std::vector<std::pair<ruravi::IChannel*, Bytes>> requests;
    std::vector<ruravi::IChannel*> closed;

    void handleRequest(const ruravi::REBOMessage& m) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.emplace_back(m.channel, Bytes(m.bytes, m.bytes + m.size));
        }
        if (responses) responses->sendResponse(m);
    }
    void connectionClosed(ruravi::IChannel* channel) override {
        std::lock_guard<std::mutex> lock(mutex);
        closed.push_back(channel);
    }
    size_t requestCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests.size();
    }
    size_t closedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return closed.size();
    }
};

// A channel that keeps every frame sent on it; its version is set by the test.
struct CapturingChannel : ruravi::IChannel {
    using Bytes = std::vector<uint8_t>;
    std::mutex mutex;
    std::vector<Bytes> sent;
    int version = 0;
    ruravi::IRequestServer* service = nullptr;

    int getVersion() const override { return version; }
    void setVersion(int v) override { version = v; }
    ruravi::IRequestServer* getService() const override { return service; }
    bool send(int size, const void* data) override {
        std::lock_guard<std::mutex> lock(mutex);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        sent.emplace_back(p, p + size);
        return true;
    }
    bool sendBuffer(int size, const void* data) override { return send(size, data); }
    bool isValid() const override { return true; }
    void disconnect() override { ++disconnects; }
    std::atomic<int> disconnects{0};
    size_t sentCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size();
    }
    Bytes sentAt(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.at(i);
    }
};

using Bytes = std::vector<uint8_t>;

// a, then b.
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A registry of the server that holds a broker and a host interface and does nothing else.
struct FakeRegistry : ruravi::REBORegistry {
    ruravi::REBOBroker* broker = nullptr;
    ruravi::REBOHostInterface* host = nullptr;
    void setBroker(ruravi::REBOBroker* b) override { broker = b; }
    ruravi::REBOBroker* getBroker() override { return broker; }
    void addTarget(const char*, ruravi::REBOWrapperHostInterface*, const char*) override {}
    void removeTarget(const char*) override {}
    ruravi::REBO* getTargetInterface(const char*) override { return nullptr; }
    std::string getInstanceName(const char*) override { return {}; }
    void createTargetServers() override {}
    int startServer(const char*, int, int) override { return -1; }
    void shutdown() override {}
    void enableConnections() override {}
    void waitForRelease() override {}
    void releaseClients() override {}
    void killClients(ruravi::REBOServer*) override {}
    void notifySimulationShutdown() override {}
    void detachTargets() override {}
    void setHostInterface(ruravi::REBOHostInterface* h) override { host = h; }
    ruravi::REBOHostInterface* getHostInterface() override { return host; }
    std::vector<ruravi::REBOWrapperHostInterface*> getWrapperHostInterfaces() override { return {}; }
    void printText(const char*, ruravi::REBOServer*) override {}
};

// Starts the connection server on some free port with connections enabled; false when none was
// found.
inline bool startOnSomePort(ruravi::ConnServer& front, ruravi::IConnectionCB* connectionCB) {
    for (int attempt = 0; attempt < 50 && !front.running(); ++attempt) {
        const int p = vltest::freshLoopbackPort();
        front.initialize("localhost", p, p, connectionCB);
        front.start();
    }
    if (!front.running()) return false;
    front.enableConnections();
    return true;
}

inline std::unique_ptr<vltest::LineChild> pythonClient() {
    return std::unique_ptr<vltest::LineChild>(new vltest::LineChild(
        {vltest::pythonPath(), vltest::sourceDir() + "/tests/debug/rebo_remote/rebo_client.py"}));
}

} // namespace rebotest
