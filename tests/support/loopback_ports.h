#pragma once
// Ports on 127.0.0.1 for tests that listen: picked at run time, never fixed, since tests of
// several programs run at once.  Another process may take a port between the check and the
// caller's bind, so callers retry.

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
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

// The first of `count` consecutive ports that are all free now, or 0.
inline int freshLoopbackRange(int count) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int first = freshLoopbackPort();
        if (first == 0 || first + count - 1 > 65535) continue;
        bool all = true;
        for (int p = first + 1; p < first + count && all; ++p)
            all = loopbackPortFree(p);
        if (all) return first;
    }
    return 0;
}

} // namespace vltest
