#pragma once
// What an A64 core needs of the memory system.  The platform implements it; the core never sees
// buses or devices.  Everything is little-endian.

#include <cstdint>

namespace korctmodel::a64 {

constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kPageMask = kPageSize - 1;

enum class AccessKind : uint8_t { Fetch, Read, Write };

// Bytes [first, first + size) that the core may touch directly, at `host` for `first`; no host: the
// bytes may not be touched directly.
struct DirectRun {
    uint8_t* host = nullptr;
    uint64_t first = 0;
    uint64_t size = 0;
};

class MemoryInterface {
public:
    virtual ~MemoryInterface() = default;

    // Host address of the 4 KiB page at `pageAddress` (page aligned) when it is plain RAM that the
    // core may touch directly for `kind`; null otherwise, and every access of that kind to the page
    // goes through fetch/read/write.  A pointer handed out stays valid until the platform calls
    // Core::flushDirectPages().
    virtual uint8_t* directPage(uint64_t pageAddress, AccessKind kind) = 0;

    // The same for the whole run of pages around `pageAddress` that is plain RAM for `kind` and
    // contiguous in the host too: its first page in `first`, its length in `size` (whole pages),
    // the host address of `first` returned.  The core then reaches the run with one compare.  Every
    // pointer into it stays valid as directPage's do.  By default the run is the page alone.
    virtual uint8_t* directRange(uint64_t pageAddress, AccessKind kind, uint64_t& first, uint64_t& size) {
        first = pageAddress;
        size = kPageSize;
        return directPage(pageAddress, kind);
    }

    // The run around `address` that the core may touch directly for `kind`: whole pages, except
    // that where a device watches some bytes of a page the run leaves them out, and may start or end
    // inside that page.  When `address` itself may not be touched directly: no host, and the bytes
    // around it that may not (at least `address`).  Pointers stay valid as directPage's do.  By
    // default directRange's run of the page.
    virtual DirectRun directRun(uint64_t address, AccessKind kind) {
        const uint64_t page = address & ~kPageMask;
        DirectRun run;
        run.host = directRange(page, kind, run.first, run.size);
        if (!run.host) {
            run.first = page;
            run.size = kPageSize;
        }
        return run;
    }

    // Grows whenever memory may have changed other than by the stores of the core and of the cores
    // it shares its code with, and than the writes the core is told of (invalidateCode): an ISB
    // compares the decoded code with memory only when this moved since the last.  By default it
    // always moves.
    virtual uint64_t writesBehind() { return ++writesBehind_; }

    // One 32-bit instruction fetch; false is a bus error.
    virtual bool fetch(uint64_t address, uint32_t& opcode) = 0;

    // Data accesses of 1 to 16 bytes at any alignment, inside one 4 KiB page (the core splits an
    // access that crosses a page boundary there).  The platform carries one of 1, 2, 4, 8 or 16 bytes
    // as one access at its address, any other as beats that cover exactly its bytes; false is a bus
    // error.
    virtual bool read(uint64_t address, unsigned size, void* data) = 0;
    virtual bool write(uint64_t address, unsigned size, const void* data) = 0;

    // After a fetch, read or write that failed: true when nothing answered at the address (a decode
    // error), false when the device there refused the access (a slave error).
    virtual bool decodeError() const { return false; }
private:
    uint64_t writesBehind_ = 0;
};

} // namespace korctmodel::a64
