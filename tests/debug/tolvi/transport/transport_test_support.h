#pragma once
// Python peers on the loopback address for the transport's tests: a child process whose standard
// input ends it and whose lines are read against a wall-clock deadline.

#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/transport/tolvi_tcp_socket.h"
#include "tests/support/line_child.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <mutex>
#include <streambuf>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace transporttest {

// A ping of instance 3 as a plain JSON-RPC client writes it.
inline const std::string kPing =
    R"({"jsonrpc":"2.0","id":1,"method":"instance_ping","params":{"instId":3,"payload":5}})";

// Captures every log line of the process while it lives.
class LogCapture {
public:
    LogCapture() { tolvi::r0main::TolviLogger::setSink(&os_); }
    ~LogCapture() { tolvi::r0main::TolviLogger::setSink(nullptr); }
    // Safe while other threads log: nothing written meanwhile is lost.
    std::string text() { return buffer_.text(); }
    bool has(const std::string& part) { return text().find(part) != std::string::npos; }
    size_t count(const std::string& part) {
        const std::string t = text();
        size_t n = 0;
        for (size_t at = t.find(part); at != std::string::npos; at = t.find(part, at + 1))
            ++n;
        return n;
    }

private:
    class LockedBuffer : public std::streambuf {
    public:
        std::string text() {
            std::lock_guard<std::mutex> lock(m_);
            return text_;
        }

    protected:
        int overflow(int c) override {
            if (c == traits_type::eof()) return traits_type::not_eof(c);
            std::lock_guard<std::mutex> lock(m_);
            text_.push_back(static_cast<char>(c));
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            std::lock_guard<std::mutex> lock(m_);
            text_.append(s, static_cast<size_t>(n));
            return n;
        }

    private:
        std::mutex m_;
        std::string text_;
    };
    LockedBuffer buffer_;
    std::ostream os_{&buffer_};
};


inline std::string peerScript() {
    return vltest::sourceDir() + "/tests/debug/tolvi/transport/transport_peer.py";
}

// A Python peer running the transport's peer script with these arguments.
class Peer : public vltest::LineChild {
public:
    explicit Peer(const std::vector<std::string>& args) : LineChild(withScript(args)) {}

private:
    static std::vector<std::string> withScript(const std::vector<std::string>& args) {
        std::vector<std::string> all{vltest::pythonPath(), peerScript()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
};

// A port the system hands out and that is free again when this returns.
inline uint16_t freshPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Listens on some free port (retrying when another process takes the one tried).
inline uint16_t listenSomewhere(tolvi::impl::TolviTcpSocket& s, bool allowRemote = false) {
    if (s.create() != 0) return 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const uint16_t p = freshPort();
        if (s.bindAndListen(p, p, allowRemote) == 0) return s.port();
    }
    return 0;
}

// Accepts the next connection within the deadline.
inline std::unique_ptr<tolvi::impl::TolviTcpSocket>
acceptWithin(tolvi::impl::TolviTcpSocket& server,
             std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto s = server.accept()) return s;
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        pollfd p{server.fd(), POLLIN, 0};
        ::poll(&p, 1, 100);
    }
}

// Bytes the kernel holds for reading on fd.
inline int queuedBytes(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

} // namespace transporttest
