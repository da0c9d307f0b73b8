#pragma once
// Ports on 127.0.0.1 for tests that listen: picked at run time, never fixed, since tests of
// several programs run at once.  Another process may take a port between the check and the
// caller's bind, so callers retry.

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vltest {

// Binds a fresh socket to 127.0.0.1:port (0: one the kernel picks); the bound port, or 0.
inline int bindLoopbackOnce(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == -1) return 0;
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    socklen_t len = sizeof a;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    return bound ? ntohs(a.sin_port) : 0;
}

// A port that was free a moment ago.
inline int freshLoopbackPort() {
    return bindLoopbackOnce(0);
}

inline bool loopbackPortFree(int port) {
    return bindLoopbackOnce(port) == port;
}

// The ports the kernel hands out unasked (to connect(), and to bind() with port 0).
inline void ephemeralPortRange(int& low, int& high) {
    low = 32768;
    high = 60999;
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int l = 0, h = 0;
    if (in >> l >> h && 0 < l && l <= h && h <= 65535) {
        low = l;
        high = h;
    }
}

// The first port of a run of `count` consecutive ports of first..last that are all free now, or 0.
// The search starts at `offset` into the range and wraps round to its start; no run spans the wrap.
inline int freeLoopbackRunIn(int first, int last, int count, int offset) {
    const int size = last - first + 1;
    if (count < 1 || size < count) return 0;
    int run = 0;
    for (int i = 0; i < size + count - 1; ++i) {
        const int port = first + (offset + i) % size;
        if (port == first) run = 0;
        run = loopbackPortFree(port) ? run + 1 : 0;
        if (run == count) return port - count + 1;
    }
    return 0;
}

// The first of `count` consecutive ports that are all free now; 0 only when the machine has no
// such run.  Not near a port that bind() with port 0 gives: the kernel gives bind() one parity of
// the ephemeral range and connect() the other, so such a port's neighbours are those every
// outgoing connection of the machine takes first, and a machine holding many connections leaves
// hardly a run free there.  The ports below and above the ephemeral range are handed out to nobody
// unasked; the search starts at a random place in them so that tests running at once seldom meet,
// and only when they hold no run goes through every unprivileged port.
inline int freshLoopbackRange(int count) {
    constexpr int kFirst = 1024, kLast = 65535;
    int low = 0, high = 0;
    ephemeralPortRange(low, high);
    struct Span {
        int first, last;
    };
    const Span spans[] = {{kFirst, low - 1}, {high + 1, kLast}, {kFirst, kLast}};
    std::random_device seed;
    std::mt19937 random(seed());
    for (const Span& span : spans) {
        if (span.last - span.first + 1 < count) continue;
        const int offset = std::uniform_int_distribution<int>(0, span.last - span.first)(random);
        if (const int port = freeLoopbackRunIn(span.first, span.last, count, offset)) return port;
    }
    return 0;
}

// Whether a connection in TIME-WAIT has 127.0.0.1:port as its local end, by the kernel's table.
inline bool timeWaitHolds(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state)) continue;
        const size_t colon = local.find(':');
        if (colon == std::string::npos || local.substr(0, colon) != "0100007F" || state != "06") continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) return true;
    }
    return false;
}

// A plain connection to 127.0.0.1:port (blocking); its descriptor, or -1.
inline int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) return -1;
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    return -1;
}

// Reads the connection until its peer's end (true) or an error or 20 s of silence; closes it either way.  Once the
// peer, a server, closed first, that server's side then waits in TIME-WAIT.
inline bool closeAfterThePeer(int fd) {
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    ssize_t got = 0;
    while ((got = ::recv(fd, &byte, 1, 0)) > 0) {
    }
    ::close(fd);
    return got == 0;
}

} // namespace vltest
