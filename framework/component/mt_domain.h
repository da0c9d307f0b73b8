#pragma once
// The first base of every component: component objects are allocated and freed through it.

#include <cstddef>
#include <new>

namespace vk {

class MTDomainBase {
public:
    // Plain global allocation for now; the domain-manager notification is added with the domain hooks.
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* object) noexcept { ::operator delete(object); }
};

} // namespace vk
