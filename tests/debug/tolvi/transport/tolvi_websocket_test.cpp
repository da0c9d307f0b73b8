// WebSocket frames, base64 and SHA-1 against the examples of RFC 6455 and RFC 4648 and against
// coreutils' sha1sum.
#include "debug/tolvi/transport/tolvi_websocket.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace tolvi::impl;

// The values come as ints so that a zero or a byte above 0x7F can stand anywhere in the list; each
// is narrowed to one char, and zeros inside the string are kept.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s.push_back(char(b));
    return s;
}

std::string hex(const std::string& s) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    // Reading each byte as unsigned keeps both table indexes within 0 to 15; a negative char would
    // shift to a negative index. 0xAB gives d[10] and d[11], "ab".
    for (unsigned char c : s) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

TEST(TolviBase64, Rfc4648Vectors) {
    // The rows go through the three padding cases: one byte left over gives "==", two give "=",
    // none gives no padding.
    const std::pair<const char*, const char*> rows[] = {{"", ""},
                                                        {"f", "Zg=="},
                                                        {"fo", "Zm8="},
                                                        {"foo", "Zm9v"},
                                                        {"foob", "Zm9vYg=="},
                                                        {"fooba", "Zm9vYmE="},
                                                        {"foobar", "Zm9vYmFy"}};
    for (const auto& r : rows)
        EXPECT_EQ(base64Encode(r.first), r.second) << r.first;
    // Every byte value, including those that map to '+' and '/'.
    EXPECT_EQ(base64Encode(bytes({0xFB, 0xFF, 0xBF})), "+/+/");
}

TEST(TolviSha1, AgreesWithSha1sum) {
    ASSERT_TRUE(isSha1Available());
    vltest::TempDir dir;
    std::string data;
    // i * 7 alone would repeat every 256 bytes; i >> 8 shifts each block by one, so byte 0 is 0
    // and byte 256 is 1.
    for (int i = 0; i < 100000; ++i)
        data.push_back(char(i * 7 + (i >> 8)));
    for (const std::string& input : {std::string(), std::string("abc"), data}) {
        const std::string path = dir.path() + "/in";
        // The temporary stream is closed at the end of this statement, so the whole input is on
        // disk before sha1sum opens it.
        std::ofstream(path, std::ios::binary) << input;
        FILE* p = ::popen(("sha1sum " + path).c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[128] = {0};
        ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
        ::pclose(p);
        // sha1sum prints 40 hex digits before the file name, so only those are compared.
        EXPECT_EQ(hex(sha1(input)), std::string(line, 40)) << input.size();
    }
}

TEST(TolviSha1, AcceptKeyOfRfc6455) {
    EXPECT_EQ(webSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

Sha1Function noSha1() {
    return nullptr;
}
int lookups = 0;
Sha1Function countingLookup() {
    ++lookups;
    return defaultSha1Lookup();
}

TEST(TolviSha1, AbsentLibraryGivesNothingAndIsLookedUpAgain) {
    // An earlier test may already have found the function, so setting a lookup has to drop what
    // was kept for the next check to fail.
    setSha1Lookup(&noSha1);
    EXPECT_FALSE(isSha1Available());
    EXPECT_EQ(sha1("abc"), "");
    EXPECT_EQ(webSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "");
    // Found once, the function is kept.
    lookups = 0;
    setSha1Lookup(&countingLookup);
    EXPECT_TRUE(isSha1Available());
    EXPECT_TRUE(isSha1Available());
    EXPECT_EQ(lookups, 1);
    // A null lookup does not mean an absent library: SHA-1 is available afterwards, and the tests
    // that follow do not inherit the counting lookup.
    setSha1Lookup(nullptr);
    EXPECT_TRUE(isSha1Available());
}

// A server thread that hashed a handshake's key and ends only after the library's own clean-up at
// exit (joined from an exit handler that runs after it) leaves none of the library's memory behind:
// in the sanitizer tree the leak checker ends the child with another status if it does.
struct ServerEndingAtExit {
    // Guards the three flags below. The server thread sets hashed and keyRight, the exit handler
    // sets mayEnd.
    std::mutex lock;
    std::condition_variable changed;
    bool hashed = false, keyRight = false, mayEnd = false;
    std::thread thread;
};
// An exit handler takes no arguments, so it finds the state here. The object lives on the heap
// because it is still used while the process exits.
ServerEndingAtExit* serverEndingAtExit = nullptr;

void endTheServerAtExit() {
    ServerEndingAtExit& s = *serverEndingAtExit;
    {
        // Setting the flag under the lock keeps the change from falling between the thread's test
        // of it and its going to sleep, where the notification would be lost.
        std::lock_guard<std::mutex> hold(s.lock);
        s.mayEnd = true;
    }
    s.changed.notify_all();
    // Joining waits for the thread's own end, including the destruction of its thread-local data.
    s.thread.join();
}

TEST(TolviSha1DeathTest, AThreadEndingAfterTheLibrarysCleanUpAtExitLeavesNothing) {
    // A fresh process: the library's exit handler must come after this test's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit handlers run in reverse order of registration, so endTheServerAtExit is registered
    // before the thread first hashes and runs after a handler the library adds then. The lock is
    // released before std::exit, which does not unwind the stack; the handler would otherwise
    // block on it. Status 7 means the key was right, 8 that it was wrong.
    EXPECT_EXIT(
        {
            serverEndingAtExit = new ServerEndingAtExit;
            ServerEndingAtExit& s = *serverEndingAtExit;
            std::atexit(&endTheServerAtExit);
            s.thread = std::thread([&s] {
                const bool right =
                    webSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ==") == "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
                std::unique_lock<std::mutex> hold(s.lock);
                s.hashed = true;
                s.keyRight = right;
                s.changed.notify_all();
                // Waiting releases the lock, which lets the main thread see hashed and go on to
                // exit.
                s.changed.wait(hold, [&s] { return s.mayEnd; });
            });
            std::unique_lock<std::mutex> hold(s.lock);
            s.changed.wait(hold, [&s] { return s.hashed; }); // bounded by the case's time limit
            const bool right = s.keyRight;
            hold.unlock();
            std::exit(right ? 7 : 8);
        },
        ::testing::ExitedWithCode(7), "");
}

struct FrameCase {
    const char* name;
    // The complete frame as sent, header and masking key included; payload below is the unmasked
    // content.
    std::string wire;
    int opcode;
    bool fin;
    std::string payload;
};

std::vector<FrameCase> rfcFrames() {
    // 256 needs the 16-bit length form (0x01 0x00), and 65536 is the first length that needs the
    // 64-bit one.
    std::string p256(256, '\0'), p64k(65536, '\0');
    for (size_t i = 0; i < p256.size(); ++i)
        p256[i] = char(i);
    for (size_t i = 0; i < p64k.size(); ++i)
        p64k[i] = char(i * 13);
    // In the masked rows 0x85 is the mask bit plus length 5, followed by the four key bytes.
    // Payload byte i is XORed with key byte i % 4: 0x7f ^ 0x37 is 0x48, 'H', and the fifth, 0x58 ^
    // 0x37, is 0x6f, 'o'.
    return {
        {"unmasked Hello", bytes({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}), 1, true, "Hello"},
        {"masked Hello", bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}), 1, true,
         "Hello"},
        {"first fragment", bytes({0x01, 0x03, 0x48, 0x65, 0x6c}), 1, false, "Hel"},
        {"last fragment", bytes({0x80, 0x02, 0x6c, 0x6f}), 0, true, "lo"},
        {"ping", bytes({0x89, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}), 9, true, "Hello"},
        {"masked pong", bytes({0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}), 10, true,
         "Hello"},
        {"256 bytes", bytes({0x82, 0x7E, 0x01, 0x00}) + p256, 2, true, p256},
        {"64 KiB", bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}) + p64k, 2, true, p64k},
    };
}

TEST(TolviWebSocketFrame, Rfc6455ExamplesParseAndSerialiseBack) {
    for (const FrameCase& c : rfcFrames()) {
        size_t consumed = 0;
        // Followed by other bytes: exactly the frame is taken.
        std::unique_ptr<WebSocketFrame> f = WebSocketFrame::parse(c.wire + "\x81\x01X", consumed);
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(consumed, c.wire.size()) << c.name;
        EXPECT_EQ(f->opcode, c.opcode) << c.name;
        EXPECT_EQ(f->fin, c.fin) << c.name;
        EXPECT_EQ(f->payload, c.payload) << c.name;
        // For the masked rows this holds only if the parsed frame keeps its masking key and
        // serialises with it again.
        EXPECT_EQ(f->serialize(), c.wire) << c.name;
        // Every proper prefix is incomplete.
        for (size_t n = 0; n < c.wire.size(); n += (c.wire.size() > 300 ? 997 : 1)) {
            WebSocketFrame::ParseStatus status;
            // A null result alone does not tell a short frame from a refused one; the status does.
            // The 64 KiB frame is cut at every 997th length only, to limit the copying.
            EXPECT_FALSE(WebSocketFrame::parse(c.wire.substr(0, n), consumed, UINT64_MAX, &status))
                << c.name << n;
            EXPECT_EQ(status, WebSocketFrame::Incomplete);
        }
    }
}

TEST(TolviWebSocketFrame, HeaderLengthsAtTheBoundaries) {
    // 125 is the last length held in the header byte itself; 126 and 127 there announce a 16-bit
    // or 64-bit length, most significant byte first.
    const std::pair<size_t, std::string> rows[] = {
        {125, bytes({0x82, 125})},
        {126, bytes({0x82, 126, 0x00, 0x7E})},
        {65535, bytes({0x82, 126, 0xFF, 0xFF})},
        {65536, bytes({0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0})},
    };
    for (const auto& r : rows) {
        WebSocketFrame f(std::string(r.first, 'a'), WebSocketFrame::Binary);
        EXPECT_EQ(f.serialize().substr(0, r.second.size()), r.second) << r.first;
        EXPECT_EQ(f.serialize().size(), r.second.size() + r.first) << r.first;
    }
    WebSocketFrame close(bytes({0x03, 0xEA}) + "Mixed binary/text data", WebSocketFrame::Close);
    // 24 is the two-byte status code (0x03EA, 1002) plus 22 bytes of text.
    EXPECT_EQ(close.serialize().substr(0, 4), bytes({0x88, 24, 0x03, 0xEA}));
}

TEST(TolviWebSocketFrame, LengthsNearTwoToTheSixtyFourAreRefusedNotWrapped) {
    for (uint64_t length : {~uint64_t(0), ~uint64_t(0) - 9, uint64_t(1) << 63, uint64_t(1000)}) {
        // 0x82 is a final binary frame; 0xFF is the mask bit plus 127, so eight length bytes and a
        // four-byte key follow.
        std::string wire = bytes({0x82, 0xFF});
        for (int shift = 56; shift >= 0; shift -= 8)
            wire.push_back(char(length >> shift));
        wire += "KEY!payload";
        size_t consumed = 0;
        WebSocketFrame::ParseStatus status;
        // The wire holds 21 bytes, 7 of them payload. Adding the 14 header bytes to the largest
        // length would wrap to 13 and make the frame look complete. The length 1000 is just one
        // over the limit, and is refused from the header without waiting for the payload.
        EXPECT_FALSE(WebSocketFrame::parse(wire, consumed, 999, &status));
        EXPECT_EQ(status, WebSocketFrame::TooLarge) << length;
        // Without a limit such a frame can only be incomplete.
        EXPECT_FALSE(WebSocketFrame::parse(wire, consumed, UINT64_MAX, &status));
        EXPECT_EQ(status, WebSocketFrame::Incomplete) << length;
    }
}

TEST(TolviWebSocketFrame, MessagesGatherFragmentsAroundControlFrames) {
    const std::string first = bytes({0x01, 0x03, 0x48, 0x65, 0x6c});
    const std::string last = bytes({0x80, 0x02, 0x6c, 0x6f});
    const std::string ping = bytes({0x89, 0x00});
    size_t consumed = 0;
    EXPECT_FALSE(WebSocketFrame::parseMessage(first, consumed));
    // The ping has its FIN bit set, but that ends only the ping, not the text message around it.
    EXPECT_FALSE(WebSocketFrame::parseMessage(first + ping, consumed));

    std::unique_ptr<WebSocketFrame> m = WebSocketFrame::parseMessage(first + last + "rest", consumed);
    ASSERT_TRUE(m);
    // 5 + 4 = 9 bytes are taken; "rest" is left for the next parse.
    EXPECT_EQ(consumed, first.size() + last.size());
    ASSERT_TRUE(m->next);
    EXPECT_EQ(m->payload + m->next->payload, "Hello");
    EXPECT_FALSE(m->next->next);

    // A ping between the fragments stays in the message instead of ending it.
    m = WebSocketFrame::parseMessage(first + ping + last, consumed);
    ASSERT_TRUE(m);
    EXPECT_EQ(consumed, first.size() + ping.size() + last.size());
    ASSERT_TRUE(m->next && m->next->next);
    EXPECT_EQ(m->next->opcode, WebSocketFrame::Ping);
    EXPECT_EQ(m->next->next->payload, "lo");

    // The limit holds for the sum of the fragments.
    WebSocketFrame::ParseStatus status;
    // Each fragment fits in 4 bytes alone, but 3 + 2 = 5 does not; a limit of exactly 5 is
    // accepted.
    EXPECT_FALSE(WebSocketFrame::parseMessage(first + last, consumed, 4, &status));
    EXPECT_EQ(status, WebSocketFrame::TooLarge);
    EXPECT_TRUE(WebSocketFrame::parseMessage(first + last, consumed, 5, &status));
}

TEST(TolviWebSocketFrame, LongChainsAreFreedWithoutRecursion) {
    std::string wire;
    for (int i = 0; i < 200000; ++i)
        wire += bytes({0x00, 0x01, 'x'});
    // An empty opening and an empty final frame make a chain of 200002. If each frame's destructor
    // freed the next one, the calls would nest that deep and could exhaust the stack; the chain is
    // freed when m goes out of scope.
    wire = bytes({0x01, 0x00}) + wire + bytes({0x80, 0x00});
    size_t consumed = 0;
    std::unique_ptr<WebSocketFrame> m = WebSocketFrame::parseMessage(wire, consumed);
    ASSERT_TRUE(m);
    EXPECT_EQ(consumed, wire.size());
}

TEST(TolviWebSocketFrame, RandomBytesDiffer) {
    uint8_t a[16], b[16];
    fillRandom(a, sizeof a);
    fillRandom(b, sizeof b);
    // Two random 16-byte fills match by chance once in 2^128, so equality means that the bytes are
    // not random.
    EXPECT_NE(std::string(reinterpret_cast<char*>(a), 16), std::string(reinterpret_cast<char*>(b), 16));
}

} // namespace
