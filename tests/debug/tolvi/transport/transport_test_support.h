#pragma once
// Python peers on the loopback address for the transport's tests: a child process whose standard
// input ends it and whose lines are read against a wall-clock deadline.

#include "debug/tolvi/transport/tolvi_tcp_socket.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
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

inline std::string peerScript() {
    return vltest::sourceDir() + "/tests/debug/tolvi/transport/transport_peer.py";
}

class Peer {
public:
    explicit Peer(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<std::string> all{"python3", peerScript()};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~Peer() { finish(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // The next line the peer prints; empty after the deadline or at its end.
    std::string readLine(std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || fromChild_ < 0) return std::string();
            pollfd p{fromChild_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(fromChild_, buf, sizeof buf);
            if (n <= 0) return std::string();
            buffer_.append(buf, size_t(n));
        }
    }
    void writeLine(const std::string& line) {
        const std::string text = line + "\n";
        ssize_t n = ::write(toChild_, text.data(), text.size());
        (void)n;
    }
    // Closes its input (which ends it) and reaps it.
    void finish() {
        if (toChild_ >= 0) ::close(toChild_);
        toChild_ = -1;
        if (pid_ > 0) {
            int status;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        if (fromChild_ >= 0) ::close(fromChild_);
        fromChild_ = -1;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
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
