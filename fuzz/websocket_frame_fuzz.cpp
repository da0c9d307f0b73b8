// Fuzz target: WebSocket frames as a peer sends them.  A frame parsed from the bytes occupies exactly
// what it says, written out again it parses back to the same frame, and no length (up to 2^64 - 1)
// makes the parser read or allocate past the bytes or the bound.
#include "debug/tolvi/transport/tolvi_websocket.h"
#include "fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tolvi::impl;
    if (size < 1) return 0;
    // The first byte picks the bound.
    const uint64_t bound = data[0] == 0 ? UINT64_MAX : uint64_t(data[0]) * 37;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t consumed = 0;
    WebSocketFrame::ParseStatus status;
    std::unique_ptr<WebSocketFrame> f = WebSocketFrame::parse(bytes, consumed, bound, &status);
    if (f) {
        FUZZ_CHECK(status == WebSocketFrame::Complete);
        FUZZ_CHECK(consumed <= bytes.size());
        FUZZ_CHECK(f->payload.size() <= bound);
        const std::string again = f->serialize();
        size_t used = 0;
        std::unique_ptr<WebSocketFrame> g = WebSocketFrame::parse(again, used);
        FUZZ_CHECK(g && used == again.size());
        FUZZ_CHECK(g->payload == f->payload && g->opcode == f->opcode && g->fin == f->fin);
    } else {
        FUZZ_CHECK(status != WebSocketFrame::Complete);
    }
    std::unique_ptr<WebSocketFrame> m = WebSocketFrame::parseMessage(bytes, consumed, bound, &status);
    if (m) {
        FUZZ_CHECK(consumed <= bytes.size());
        uint64_t total = 0;
        for (const WebSocketFrame* p = m.get(); p; p = p->next.get())
            if (!WebSocketFrame::isControl(p->opcode)) total += p->payload.size();
        FUZZ_CHECK(total <= bound);
    }
    return 0;
}
