#pragma once
// An inclusive range of values, passed by value (an address range from low to high, both included).

namespace vk {

template <class T> struct range_t {
    T low{};
    T high{};

    bool contains(T value) const { return low <= value && value <= high; }
    bool operator==(const range_t& other) const { return low == other.low && high == other.high; }
    bool operator!=(const range_t& other) const { return !(*this == other); }
};

} // namespace vk
