#pragma once
// Output streams that hand whatever was written between two flushes to a derived class as one
// message, and a stream that copies its output to several others.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <vector>

namespace vk {

// Collects the characters written between two syncs into one message.  A message that fits the
// buffer is delivered in place; a longer one grows in the spill, whose capacity is kept.
class fsstreambuf : public std::streambuf {
public:
    explicit fsstreambuf(size_t bufferSize);
    ~fsstreambuf() override;
    fsstreambuf(const fsstreambuf&) = delete;
    fsstreambuf& operator=(const fsstreambuf&) = delete;

    // When set, trailing newlines (and NULs) are cut from every message.
    void setTrimTrailingNewlines(bool trim) { trimTrailingNewlines_ = trim; }
    // Trims the text when trimming is on, then delivers it.
    void writeText(char* text, uint32_t length);
    void appendToSpill(const char* first, const char* last);
    // Moves the buffered characters and then the data to the spill.
    void spill(const char* data, size_t length);

protected:
    int sync() override;
    int_type overflow(int_type c) override;
    // One complete message; the text is valid during the call only.
    virtual void write(const char* text) = 0;

    bool trimTrailingNewlines() const { return trimTrailingNewlines_; }

private:
    void moveBufferToSpill(size_t extra);

    size_t bufferSize_;
    char* buffer_;
    bool trimTrailingNewlines_ = false;
    std::vector<char> spill_;
};

class fsostream : public fsstreambuf, public std::ostream {
public:
    explicit fsostream(size_t bufferSize);
    ~fsostream() override;

    // Names both bases have: callers mean the stream's.
    using std::ostream::getloc;
    using std::ostream::imbue;
    using std::ostream::write;
};

// Hands each message on in chunks of at most chunkSize characters.  In line mode (trimming on, the
// state after construction) every newline ends a chunk and is dropped; otherwise a newline after
// some characters ends that chunk and starts the next.
class chunked_fostream : public fsostream {
public:
    static constexpr uint32_t kNoChunking = 0xFFFFFFFFu;

    chunked_fostream(uint32_t chunkSize, size_t bufferSize);
    ~chunked_fostream() override;

    void setChunkSize(uint32_t n);
    uint32_t chunkSize() const;

    using std::ostream::write; // the stream's, beside the message hook below

protected:
    void write(const char* text) override;
    virtual void writeChunk(const char* chunk) = 0;

private:
    std::vector<char> chunk_; // chunkSize characters and a NUL; empty when not chunking
};

// Copies everything written to every stream of its list (not owned), in list order.
class teestreambuf : public std::streambuf {
public:
    teestreambuf(size_t bufferSize, std::ostream* first);
    ~teestreambuf() override;

    void addStream(std::ostream* stream);

protected:
    int sync() override;
    int_type overflow(int_type c) override;

private:
    std::vector<char> buffer_;
    std::vector<std::ostream*> streams_;
};

class teeostream : public teestreambuf, public std::ostream {
public:
    teeostream(size_t bufferSize, std::ostream* first);
    ~teeostream() override;

    using std::ostream::getloc;
    using std::ostream::imbue;
};

} // namespace vk
