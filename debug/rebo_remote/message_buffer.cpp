/*
 * Manages the bytes behind a message and a cursor that the typed reads and writes advance. The
 * storage functions (assign, resize, release and the moves) keep the pointer, size and two
 * ownership flags in step, so that bytes are freed once, by the message holding them. The integer
 * calls go through readLe and writeLe, which check the room left before touching anything.
 */
#include "debug/rebo_remote/message_buffer.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

MessageBuffer::MessageBuffer(const void* bytes, int32_t size, bool copy) {
    assign(bytes, size, copy, false);
}

MessageBuffer::MessageBuffer(int32_t size) {
    resize(size);
}

MessageBuffer::~MessageBuffer() {
    release();
}

MessageBuffer::MessageBuffer(MessageBuffer&& other) noexcept
    : data_(other.data_), cursor_(other.cursor_), size_(other.size_), owned_(other.owned_),
      adopted_(other.adopted_) {
    // The source must forget the bytes, or both destructors would free them.
    other.data_ = nullptr;
    other.cursor_ = other.size_ = 0;
    other.owned_ = other.adopted_ = false;
}

MessageBuffer& MessageBuffer::operator=(MessageBuffer&& other) noexcept {
    if (this != &other) {
        // After release this message is empty, so the swaps leave the other one empty rather than
        // holding the old bytes.
        release();
        std::swap(data_, other.data_);
        std::swap(cursor_, other.cursor_);
        std::swap(size_, other.size_);
        std::swap(owned_, other.owned_);
        std::swap(adopted_, other.adopted_);
    }
    return *this;
}

void MessageBuffer::release() {
    if (owned_ || adopted_) delete[] data_;
    data_ = nullptr;
    cursor_ = size_ = 0;
    owned_ = adopted_ = false;
}

void MessageBuffer::assign(const void* bytes, int32_t size, bool copy, bool adopt) {
    // The old bytes go first, so the new ones must not lie inside a buffer this message owns or
    // has adopted.
    release();
    if (size < 0) size = 0;
    // A referred message may be written through (replies are built in place in the creator's bytes).
    uint8_t* source = static_cast<uint8_t*>(const_cast<void*>(bytes));
    if (adopt) {
        data_ = source;
        // An adopted block is freed even when its size is 0; a null one leaves the message empty.
        adopted_ = source != nullptr;
    } else if (copy) {
        if (size > 0 && source) {
            data_ = new uint8_t[size_t(size)];
            std::memcpy(data_, source, size_t(size));
            owned_ = true;
        }
    } else {
        data_ = source;
    }
    size_ = data_ ? size : 0;
}

void MessageBuffer::resize(int32_t n) {
    if (n < 0) n = 0;
    // Shrinking only lowers size_, and the spare room is not remembered: going from 8 to 4 keeps
    // the bytes, and going back to 8 allocates new zero bytes.
    if (size_ >= n && (data_ || n == 0)) {
        size_ = n;
        if (cursor_ > size_) cursor_ = size_;
        return;
    }
    release();
    if (n > 0) {
        data_ = new uint8_t[size_t(n)]();
        owned_ = true;
        size_ = n;
    }
}

bool MessageBuffer::seek(int32_t position) {
    if (position < 0 || position > size_) return false;
    cursor_ = position;
    return true;
}

bool MessageBuffer::readLe(int32_t width, uint64_t& value) {
    if (!fits(width)) return false;
    uint64_t v = 0;
    // Starts at the highest byte: 34 12 00 00 gives 0x1234. The width may be 8 at most, and value
    // stays untouched on failure.
    for (int32_t i = width - 1; i >= 0; --i)
        v = (v << 8) | data_[cursor_ + i];
    value = v;
    cursor_ += width;
    return true;
}

bool MessageBuffer::writeLe(int32_t width, uint64_t value) {
    if (!fits(width)) return false;
    for (int32_t i = 0; i < width; ++i)
        data_[cursor_ + i] = uint8_t(value >> (8 * i));
    cursor_ += width;
    return true;
}

bool MessageBuffer::readInt32(int32_t& value) {
    uint64_t v = 0;
    if (!readLe(4, v)) return false;
    value = int32_t(uint32_t(v));
    return true;
}

bool MessageBuffer::writeInt32(int32_t value) {
    return writeLe(4, uint32_t(value));
}

bool MessageBuffer::readInt64(int64_t& value) {
    uint64_t v = 0;
    if (!readLe(8, v)) return false;
    value = int64_t(v);
    return true;
}

bool MessageBuffer::writeInt64(int64_t value) {
    return writeLe(8, uint64_t(value));
}

bool MessageBuffer::readString(std::string& text) {
    if (cursor_ >= size_) return false;
    const void* nul = std::memchr(data_ + cursor_, 0, size_t(size_ - cursor_));
    if (!nul) return false;
    // For "ab" and its NUL at the cursor the length is 2 and the cursor moves by 3.
    const int32_t length = int32_t(static_cast<const uint8_t*>(nul) - (data_ + cursor_));
    text.assign(reinterpret_cast<const char*>(data_ + cursor_), size_t(length));
    cursor_ += length + 1;
    return true;
}

bool MessageBuffer::writeString(const std::string& text) {
    // Equality fails too, as the NUL needs a byte: "ab" needs 3 left. The cursor then rests on
    // that NUL, so a following write overwrites it and texts join up.
    if (text.size() >= size_t(size_ - cursor_)) return false;
    std::memcpy(data_ + cursor_, text.c_str(), text.size() + 1);
    cursor_ += int32_t(text.size());
    return true;
}

std::string MessageBuffer::describe() const {
    if (size_ < 4) return "NULL";
    if (size_ == 4) {
        // A second message referring to the same bytes does the reading, so this one's cursor
        // stays put.
        MessageBuffer view(data_, 4, false);
        int32_t v = 0;
        view.readInt32(v);
        return std::to_string(v);
    }
    std::string out;
    char hex[8];
    for (int32_t i = 0; i < size_; ++i) {
        const unsigned char c = data_[i];
        if (std::isprint(c)) {
            out.push_back(char(c));
        } else {
            std::snprintf(hex, sizeof hex, "0x%02X", c);
            out += hex;
        }
    }
    return out;
}
