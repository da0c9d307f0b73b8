// The search for free loopback ports that tests listening on a range use (tests/support/loopback_ports.h).
#include "tests/support/loopback_ports.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port bound for the scope (bound is enough: nobody else may bind it).
struct BoundPort {
    int fd = -1;
    explicit BoundPort(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~BoundPort() {
        if (fd >= 0) ::close(fd);
    }
};

// Six ports, the third held: runs are found after it, from any start, and none spans the wrap from
// the last port back to the first.
TEST(LoopbackPorts, ARunIsFoundPastAHeldPortFromAnyStartButNeverAcrossTheWrap) {
    bool checked = false;
    for (int attempt = 0; attempt < 20 && !checked; ++attempt) {
        const int p = vltest::freshLoopbackRange(6);
        ASSERT_GT(p, 0);
        BoundPort held(p + 2);
        if (held.fd < 0) continue; // taken meanwhile
        // The first run of two met from each start.
        const int pairs[] = {p, p + 3, p + 3, p + 3, p + 4, p};
        for (int offset = 0; offset < 6; ++offset) {
            SCOPED_TRACE(offset);
            EXPECT_EQ(vltest::freeLoopbackRunIn(p, p + 5, 2, offset), pairs[offset]);
            EXPECT_EQ(vltest::freeLoopbackRunIn(p, p + 5, 3, offset), p + 3);
            EXPECT_EQ(vltest::freeLoopbackRunIn(p, p + 5, 4, offset), 0);
        }
        EXPECT_EQ(vltest::freeLoopbackRunIn(p + 3, p + 5, 3, 2), p + 3); // the whole range, from its end
        EXPECT_EQ(vltest::freeLoopbackRunIn(p + 3, p + 5, 4, 0), 0);
        EXPECT_EQ(vltest::freeLoopbackRunIn(p + 2, p + 2, 1, 0), 0);
        checked = true;
    }
    EXPECT_TRUE(checked);
}

// The runs handed out lie outside the ports the kernel hands out by itself, where other programs'
// connections take theirs.
TEST(LoopbackPorts, RangesAreTakenOutsideTheEphemeralPorts) {
    int low = 0, high = 0;
    vltest::ephemeralPortRange(low, high);
    for (int count : {1, 2, 4, 64}) {
        const int p = vltest::freshLoopbackRange(count);
        ASSERT_GT(p, 0) << count;
        EXPECT_TRUE(p + count - 1 < low || p > high) << p << " " << count;
        for (int port = p; port < p + count; ++port)
            EXPECT_TRUE(vltest::loopbackPortFree(port)) << port;
    }
    EXPECT_EQ(vltest::freshLoopbackRange(65536), 0);
}

} // namespace
