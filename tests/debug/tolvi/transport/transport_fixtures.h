#pragma once
// Fixtures for the connection adapter and the server: a thread-safe connection that records the
// channels and every message routed to it, a raw loopback client, and one accepted connection with
// its adapter, driven by the test thread.

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_proxy.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_u64json_format.h"
#include "debug/tolvi/transport/tolvi_rpc_adapter_tcp.h"
#include "debug/tolvi/transport/tolvi_tcp_server.h"
#include "tests/debug/tolvi/transport/transport_test_support.h"
#include "tests/support/wait.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace transporttest {

using Words = std::vector<uint64_t>;

// As the service client leaves the sockets it connects.
inline void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

inline Words wordsOf(const uint64_t* message) {
    return Words(message, message + tolvi::r0main::messageLengthWords(message[0]));
}

// Stands in for the global instance: hands out channels and records what is routed to it.  An
// optional handler may answer (on the delivering thread).
class RecordingConnection : public tolvi::r0main::TolviConnectionInterface,
                            public tolvi::r0main::TolviInterface {
public:
    uint32_t processAsyncMessages(bool) override {
        return tolvi::r0main::E_current_thread_does_not_have_a_message_queue;
    }
    tolvi::r0main::TolviInterface* getTolviInterface() override { return this; }
    uint64_t registerChannel(tolvi::r0main::TolviInterface* receiver) override {
        std::lock_guard<std::mutex> lock(m);
        channels[next] = receiver;
        ++plainRegistrations;
        return next++;
    }
    uint64_t registerTransportChannel(tolvi::r0main::TolviInterface* receiver) override {
        std::lock_guard<std::mutex> lock(m);
        channels[next] = receiver;
        ++transportRegistrations;
        return next++;
    }
    void unregisterChannel(uint64_t id) override {
        std::lock_guard<std::mutex> lock(m);
        channels.erase(id);
        unregistered.push_back(id);
    }
    uint32_t tolviHandleMessage(const uint64_t* message) override {
        Words w = wordsOf(message);
        std::function<void(const Words&)> h;
        {
            std::lock_guard<std::mutex> lock(m);
            messages.push_back(w);
            h = handler;
        }
        if (h) h(w);
        return 0;
    }
    // Sends words to a channel's receiver (as the router would).
    void deliver(uint64_t channel, const Words& w) {
        tolvi::r0main::TolviInterface* r = nullptr;
        {
            std::lock_guard<std::mutex> lock(m);
            auto it = channels.find(channel);
            if (it != channels.end()) r = it->second;
        }
        if (r) r->tolviHandleMessage(w.data());
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m);
        return messages.size();
    }
    Words at(size_t i) {
        std::lock_guard<std::mutex> lock(m);
        return messages.at(i);
    }
    size_t channelCount() {
        std::lock_guard<std::mutex> lock(m);
        return channels.size();
    }
    uint64_t lastChannel() {
        std::lock_guard<std::mutex> lock(m);
        return channels.empty() ? ~uint64_t(0) : channels.rbegin()->first;
    }

    std::mutex m;
    std::map<uint64_t, tolvi::r0main::TolviInterface*> channels;
    std::vector<uint64_t> unregistered;
    std::vector<Words> messages;
    std::function<void(const Words&)> handler;
    uint64_t next = 7;
    int plainRegistrations = 0;
    int transportRegistrations = 0;
};

// A plain loopback client socket.
class RawClient {
public:
    // A receive buffer of receiveBuffer bytes (0: the system's) keeps what the server sends beyond it
    // queued on the server's side while the client does not read.
    explicit RawClient(uint16_t port, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += size_t(n);
        }
    }
    // Reads what is there without waiting; false once the peer has closed.
    bool poll() {
        if (closed_) return false;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return true;
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                return false;
            }
            received.append(buf, size_t(n));
        }
    }
    bool closed() const { return closed_; }
    std::string received;

private:
    int fd_ = -1;
    bool closed_ = false;
};

// Offers TolviJson to a server and waits for its answer; false when none came.
inline bool handshakeJson(RawClient& client) {
    client.send("CONNECT / TolviRpc/1.0\r\nSupported-Formats: TolviJson\r\n\r\n");
    return vltest::waitUntil([&] {
        client.poll();
        return client.received.find("\r\n\r\n") != std::string::npos;
    });
}

// One accepted loopback connection with a server-side adapter, served by the test thread.
struct ServerLink {
    RecordingConnection connection; // outlives the adapter, which unregisters from it
    tolvi::r0main::TolviLogger log{"test"};
    tolvi::impl::TolviTcpSocket listener{&log, 0};
    std::unique_ptr<tolvi::impl::TolviTcpSocket> socket;
    std::unique_ptr<tolvi::impl::TolviRpcAdapterTcp> adapter;
    std::unique_ptr<RawClient> client;
    uint16_t port = 0;

    // Connects a client and attaches an adapter to the accepted socket; `setup` runs on the adapter
    // before it is attached.
    bool open(std::function<void(tolvi::impl::TolviRpcAdapterTcp&)> setup = nullptr) {
        port = listenSomewhere(listener);
        if (port == 0) return false;
        client.reset(new RawClient(port));
        if (!client->ok()) return false;
        socket = acceptWithin(listener);
        if (!socket) return false;
        adapter.reset(new tolvi::impl::TolviRpcAdapterTcp(&log, 0));
        if (setup) setup(*adapter);
        adapter->attach(socket.get(), nullptr, &connection, tolvi::impl::TolviRpcAdapterTcp::RoleServer);
        return true;
    }
    // Passes of the adapter and reads of the client until done() holds or the deadline passes.
    template <class Done> bool pumpUntil(Done&& done, std::chrono::milliseconds limit = vltest::kWaitLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            adapter->processEventsServer();
            client->poll();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The client's bytes up to and including the first empty line, once they are there.
    std::string answerHeader() {
        pumpUntil([&] { return client->received.find("\r\n\r\n") != std::string::npos || client->closed(); });
        const size_t end = client->received.find("\r\n\r\n");
        return end == std::string::npos ? client->received : client->received.substr(0, end + 4);
    }
};

// A request, notification or response built by hand: header, id, instance word, then values.
inline Words message(unsigned kind, uint64_t id, uint64_t inst, const Words& rest) {
    Words w{0, id, inst};
    w.insert(w.end(), rest.begin(), rest.end());
    w[0] = (uint64_t(kind) << 56) | tolvi::r0main::kMessageVersion | w.size();
    return w;
}

inline Words fromJson(const std::string& text) {
    tolvi::r0main::TolviU64Buffer b;
    tolvi::r0main::parseJsonIntoU64Json(text, &b);
    return Words(b.begin, b.end);
}

inline std::string u64Frame(const Words& w) {
    std::string out = "TolviU64Json:";
    const uint32_t n = uint32_t(w.size() * 8);
    out.append(reinterpret_cast<const char*>(&n), 4);
    out.append(reinterpret_cast<const char*>(w.data()), w.size() * 8);
    out += '\n';
    return out;
}

inline std::string jsonFrame(const std::string& text) {
    return "TolviJson:" + std::to_string(text.size()) + ":" + text + "\n";
}

// Answers instance_ping with its payload, registrations with instance 5 and records
// simulation_requestShutdown; "boom" throws.  Answers are routed as the global instance routes
// them: by the caller id of word 2, to the channel of that instance or to the channel a channel
// caller id names; anything else is dropped.
struct ServingConnection : RecordingConnection {
    std::atomic<int> shutdowns{0};
    std::map<uint64_t, uint64_t> instanceChannel;
    ServingConnection() {
        handler = [this](const Words& w) { serve(w); };
    }
    void serve(const Words& w) {
        if (tolvi::r0main::messageKind(w[0]) != 0xE0) return;
        tolvi::r0main::TolviReceivedRequest r(w.data(), w.size());
        if (r.methodName == "boom") throw std::runtime_error("router failure");
        if (r.methodName == "instance_ping") {
            uint64_t payload = 0;
            r.getArgU64("payload", payload);
            r.beginResult().appendU64(payload);
        } else if (r.methodName == "instanceRegistry_registerInstance") {
            // Answered straight on the registering channel: the caller has no id yet.
            std::string name;
            uint64_t channel = ~uint64_t(0);
            r.getArgString("instName", name);
            r.getArgU64("channelId", channel);
            {
                std::lock_guard<std::mutex> lock(m);
                instanceChannel[5] = channel;
            }
            tolvi::r0main::TolviU64JsonWriter o =
                tolvi::r0main::TolviU64JsonWriter::openObject(r.beginResult());
            o.addMemberU64("instId", 5);
            o.addMemberString("instName", name);
            o.closeObject();
            deliver(channel, wordsOf(r.getResponse()));
            return;
        } else if (r.methodName == "simulation_requestShutdown") {
            ++shutdowns;
            r.setNullResult();
        } else {
            // Whatever else an instance asks (its event subscriptions) is not offered here.
            r.setErrorResponse(tolvi::r0main::E_not_implemented, "Not offered by the test connection.", "");
        }
        route(wordsOf(r.getResponse()));
    }
    void route(const Words& response) {
        const uint64_t caller = response[2];
        uint64_t channel = ~uint64_t(0);
        if (tolvi::r0main::isChannelCaller(caller)) {
            channel = tolvi::r0main::channelOfCaller(caller);
        } else {
            std::lock_guard<std::mutex> lock(m);
            const auto it = instanceChannel.find(caller);
            if (it != instanceChannel.end()) channel = it->second;
        }
        deliver(channel, response);
    }
};

// Starts the server on a fresh loopback port; the port, or 0 when none could be had.
inline int startOnFreshPort(tolvi::impl::TolviTcpServer& server, const std::string& extra = "") {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::string p = std::to_string(freshPort());
        try {
            return server.startServer("tcpserver,port=" + p + ",endport=" + p + extra);
        } catch (const tolvi::r0main::TolviErrorException&) {
        }
    }
    return 0;
}

// A server on a fresh port in front of a ServingConnection.
struct ServingServer {
    ServingConnection connection;
    tolvi::impl::TolviTcpServer server{&connection};
    int port = 0;
    bool start(const std::string& extra = "") {
        if (port <= 0) port = startOnFreshPort(server, extra);
        return port > 0;
    }
};

} // namespace transporttest
