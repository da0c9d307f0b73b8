#pragma once
// A fixed-size array of trivial elements that starts all zero.  Large arrays come straight from
// the system's zero pages (calloc), so only the pages a model actually touches cost memory and
// time; value-initialised `new T[n]()` writes every byte at start-up.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace vk {

template <class T> class ZeroedArray {
    static_assert(std::is_trivially_default_constructible<T>::value && std::is_trivially_destructible<T>::value,
                  "only trivial elements may start as zero bytes");

public:
    ZeroedArray() = default;
    explicit ZeroedArray(size_t count) : data_(static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)))) {
        if (!data_) throw std::bad_alloc();
    }

    T& operator[](size_t index) { return data_.get()[index]; }
    const T& operator[](size_t index) const { return data_.get()[index]; }
    T* get() const { return data_.get(); }
    explicit operator bool() const { return data_ != nullptr; }
    void reset() { data_.reset(); }

private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, Free> data_;
};

} // namespace vk
