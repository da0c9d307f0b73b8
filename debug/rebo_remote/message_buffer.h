#pragma once
// One message of the remote REBO protocol in memory, with a cursor for little-endian 32- and
// 64-bit fields.  The bytes are referred to (the creator keeps them alive), copied (owned) or
// adopted (handed over by the creator, allocated with new uint8_t[], and freed with the message).
// Reads and writes stay inside the message: one that does not fit fails and moves nothing.

#include <cstdint>
#include <string>

class MessageBuffer {
public:
    MessageBuffer() = default;
    // Refers to the bytes, or copies them when copy is set (nothing is allocated for size 0).
    MessageBuffer(const void* bytes, int32_t size, bool copy);
    // size new zero bytes (none for a size of 0 or less).
    explicit MessageBuffer(int32_t size);
    ~MessageBuffer();
    MessageBuffer(MessageBuffer&& other) noexcept;
    MessageBuffer& operator=(MessageBuffer&& other) noexcept;
    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;

    // Frees owned or adopted bytes, then refers to, copies or adopts the new ones.  adopt takes
    // the bytes over without a copy (copy is then ignored).
    void assign(const void* bytes, int32_t size, bool copy, bool adopt);
    // Keeps the bytes when the message already holds n; else n new zero bytes, cursor at the start.
    void resize(int32_t n);

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    int32_t size() const { return size_; }
    bool owned() const { return owned_; }
    bool adopted() const { return adopted_; }
    int32_t position() const { return cursor_; }
    int32_t remaining() const { return size_ - cursor_; }
    // False (cursor unchanged) outside 0..size.
    bool seek(int32_t position);
    void rewind() { cursor_ = 0; }

    bool readInt32(int32_t& value);
    bool writeInt32(int32_t value);
    bool readInt64(int64_t& value);
    bool writeInt64(int64_t value);
    // The NUL-terminated text at the cursor; the cursor moves past its NUL.  False when no NUL
    // comes before the end of the message.
    bool readString(std::string& text);
    // The text and its NUL; the cursor stops on the NUL.
    bool writeString(const std::string& text);

    // Printable form: above 4 bytes each printable byte as itself and any other as "0x%02X";
    // exactly 4 bytes the 32-bit value in decimal; fewer "NULL".
    std::string describe() const;

private:
    void release();
    bool readLe(int32_t width, uint64_t& value);
    bool writeLe(int32_t width, uint64_t value);
    bool fits(int32_t count) const { return count <= size_ - cursor_; }

    uint8_t* data_ = nullptr;
    int32_t cursor_ = 0;
    int32_t size_ = 0;
    bool owned_ = false;
    bool adopted_ = false;
};
