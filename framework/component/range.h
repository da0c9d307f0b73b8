#pragma once
// An inclusive range of values {low, high}.

namespace vk {

template <class T> struct range_t {
    T low;
    T high;
};

} // namespace vk
