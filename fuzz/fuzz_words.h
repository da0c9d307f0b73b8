#pragma once
// Shared by the fuzz targets that read 64-bit words: the input's whole words in an array of exactly
// that size (one word when there is none), so that a read past the input is seen by the sanitizer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

class FuzzWords {
public:
    FuzzWords(const uint8_t* data, size_t size)
        : count_(size / 8), words_(new uint64_t[count_ ? count_ : 1]) {
        if (count_) std::memcpy(words_.get(), data, count_ * 8);
    }
    size_t size() const { return count_; }
    uint64_t* get() const { return words_.get(); }
    uint64_t& operator[](size_t index) const { return words_[index]; }

private:
    size_t count_;
    std::unique_ptr<uint64_t[]> words_;
};
