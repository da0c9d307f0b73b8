#pragma once
// The ids of the remote REBO protocol and their names: one numbering for calls and the
// simulation-level callbacks (103 named ids, not contiguous), one for target callbacks (0 to 15).
// A peer selects a call only by its id.

#include <cstddef>
#include <cstdint>

namespace ruravi {

enum class REBOCallRole : uint8_t {
    Served,   // a request the server answers
    Callback, // sent by the server as a callback (message type 1)
    Unserved, // named, but answered like an unknown id
};

struct REBOCallName {
    uint32_t id;
    const char* name;
    REBOCallRole role;
};

// A constant table of rows, for range-for.
template <class Row> struct REBORows {
    const Row* rows;
    size_t size;
    const Row* begin() const { return rows; }
    const Row* end() const { return rows + size; }
};
using REBOCallNameTable = REBORows<REBOCallName>;

REBOCallNameTable reboCallNames();
REBOCallNameTable reboCallbackNames();
// The row of an id, or null.
const REBOCallName* findREBOCall(uint32_t id);
const REBOCallName* findREBOCallback(uint32_t id);
// Named and answered by the server (not a callback id, not one of the unserved names).
bool isServedREBOCall(uint32_t id);

} // namespace ruravi
