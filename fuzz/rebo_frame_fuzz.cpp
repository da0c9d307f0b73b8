// The remote REBO frame reader on arbitrary bytes from a peer: every frame it hands out lies
// within the bound and within what was sent, and a bad length ends the connection.  The frames
// assembled piece by piece from what has arrived, handed out at once or taken in first and handed
// out later, are the same as those read whole.

#include "debug/rebo_remote/rebo_comm_log.h"
#include "debug/rebo_remote/tcpip_connection.h"
#include "fuzz/fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Writes the next piece of data[at, written) to `fd`, or closes it once everything went; false when
// the write failed.
bool feedPiece(int& fd, const uint8_t* data, size_t& at, size_t written, size_t piece) {
    if (at >= written) {
        ::close(fd);
        fd = -1;
        return true;
    }
    const size_t n = std::min(piece, written - at);
    if (::write(fd, data + at, n) != ssize_t(n)) return false;
    at += n;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // What fits the socket pair's buffer at once, so that the write never blocks.
    if (size > 64 * 1024) size = 64 * 1024;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    const int sndbuf = 256 * 1024;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fds[1], data + written, size - written);
        if (n <= 0) break;
        written += size_t(n);
    }
    ::close(fds[1]);

    rebocomm::setLogLevel(0);
    TCPIPConnection connection(fds[0], "fuzz", 1, 1, false);
    size_t consumed = 0;
    MessageBuffer message;
    std::vector<std::string> whole;
    while (connection.receiveMessage(message)) {
        whole.emplace_back(reinterpret_cast<const char*>(message.data()), size_t(message.size()));
        FUZZ_CHECK(message.size() >= 0 && message.size() <= kREBOMaxFrameSize);
        consumed += 4 + size_t(message.size());
        FUZZ_CHECK(consumed <= written);
        FUZZ_CHECK(message.size() == 0 ||
                   std::memcmp(message.data(), data + consumed - size_t(message.size()), size_t(message.size())) == 0);
    }
    // The buffer follows the bytes that came, not the lengths announced.
    FUZZ_CHECK(connection.receiveBufferSize() <= 2 * written + 64 * 1024);

    // The same bytes in pieces of a size the input picks, each followed by whatever can be taken.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    const size_t piece = size ? 1 + data[0] % 97 : 1;
    TCPIPConnection assembling(fds[0], "fuzz", 1, 1, false);
    std::vector<std::string> pieced;
    bool closed = false;
    for (size_t at = 0; !closed && fds[1] != -1;) {
        if (!feedPiece(fds[1], data, at, written, piece)) break;
        for (;;) {
            const TCPIPConnection::Arrival arrival = assembling.receiveAvailable(message);
            if (arrival == TCPIPConnection::Arrival::Pending) break;
            if (arrival == TCPIPConnection::Arrival::Closed) {
                closed = true;
                break;
            }
            pieced.emplace_back(reinterpret_cast<const char*>(message.data()), size_t(message.size()));
        }
    }
    if (fds[1] != -1) ::close(fds[1]);
    FUZZ_CHECK(pieced == whole);
    FUZZ_CHECK(assembling.receiveBufferSize() <= 2 * written + 64 * 1024);

    // As the server reads: what arrives is taken in (fill) and the frames held are handed out later.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    TCPIPConnection filling(fds[0], "fuzz", 1, 1, false);
    std::vector<std::string> filled;
    closed = false;
    for (size_t at = 0; !closed && fds[1] != -1;) {
        if (!feedPiece(fds[1], data, at, written, piece)) break;
        TCPIPConnection::Arrival arrival = filling.fill();
        FUZZ_CHECK(filling.heldBytes() <= at);
        while (!closed && arrival == TCPIPConnection::Arrival::Frame) {
            FUZZ_CHECK(filling.holdsWholeFrame());
            const TCPIPConnection::Arrival handed = filling.receiveAvailable(message, false);
            if (handed == TCPIPConnection::Arrival::Closed) {
                closed = true;
                break;
            }
            FUZZ_CHECK(handed == TCPIPConnection::Arrival::Frame);
            filled.emplace_back(reinterpret_cast<const char*>(message.data()), size_t(message.size()));
            arrival = filling.holdsWholeFrame() ? TCPIPConnection::Arrival::Frame : TCPIPConnection::Arrival::Pending;
        }
        if (arrival == TCPIPConnection::Arrival::Closed) closed = true;
    }
    if (fds[1] != -1) ::close(fds[1]);
    FUZZ_CHECK(filled == whole);
    return 0;
}
