#pragma once
// Multi-threading domain hooks.  Every component is allocated and freed through MTDomainBase, which
// tells an optional, external domain manager about each allocation and release.  The manager is
// whatever object a module loaded after this one publishes through the data symbol
// `pointer_to_MTDomainManager`; it is looked up once per copy of this code.

#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace vk {

// Provided by another module; only its third and fourth table entries are called.  Defined wholly
// here, so that such a module needs this header only.
class MTDomainManager {
public:
    virtual ~MTDomainManager() = default;
    virtual void noteAllocation() = 0;
    virtual void noteRelease() = 0;
};

// The manager published through `pointer_to_MTDomainManager` by a later module, or null.  Looks it
// up on every call; the allocation hooks use a cached answer.
MTDomainManager* getMTDomainManager();

class MTDomainBase {
public:
    // The manager is told before the memory is obtained (std::bad_alloc on failure).
    static void* operator new(std::size_t size);
    // The memory is freed first, then the manager is told.
    static void operator delete(void* object) noexcept;
};

// A domain number; 0 by default.
struct MTDomain {
    uint8_t number = 0;

    // "MTDomain:" and the number in decimal.
    void print(std::ostream& out) const;
};

std::ostream& operator<<(std::ostream& out, const MTDomain& domain);

} // namespace vk
