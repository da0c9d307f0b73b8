#include "framework/util/output_streams.h"

#include <cstring>

namespace vk {
namespace {

// Replaces trailing newlines and NULs of text[0..length) by NUL.
void trimTrailing(char* text, size_t length) {
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\0'))
        text[--length] = '\0';
}

} // namespace

fsstreambuf::fsstreambuf(size_t bufferSize) : bufferSize_(bufferSize), buffer_(new char[bufferSize]) {
    setp(buffer_, buffer_ + bufferSize_);
}

fsstreambuf::~fsstreambuf() { delete[] buffer_; }

void fsstreambuf::writeText(char* text, uint32_t length) {
    if (trimTrailingNewlines_)
        trimTrailing(text, length);
    write(text);
}

void fsstreambuf::appendToSpill(const char* first, const char* last) {
    spill_.insert(spill_.end(), first, last);
}

void fsstreambuf::moveBufferToSpill(size_t extra) {
    const size_t length = size_t(pptr() - pbase());
    spill_.reserve(spill_.size() + length + extra);
    appendToSpill(pbase(), pptr());
    setp(buffer_, buffer_ + bufferSize_);
}

void fsstreambuf::spill(const char* data, size_t length) {
    moveBufferToSpill(length);
    appendToSpill(data, data + length);
}

int fsstreambuf::sync() {
    const size_t length = size_t(pptr() - pbase());
    if (spill_.empty() && length < bufferSize_) {
        buffer_[length] = '\0';
        setp(buffer_, buffer_ + bufferSize_);
        if (trimTrailingNewlines_)
            trimTrailing(buffer_, length);
        write(buffer_);
        return 0;
    }
    moveBufferToSpill(1);
    spill_.push_back('\0');
    if (trimTrailingNewlines_)
        trimTrailing(spill_.data(), spill_.size() - 1);
    try {
        write(spill_.data());
    } catch (...) {
        spill_.clear();
        throw;
    }
    spill_.clear();
    return 0;
}

fsstreambuf::int_type fsstreambuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::eof();
    moveBufferToSpill(2);
    spill_.push_back(traits_type::to_char_type(c));
    return c;
}

fsostream::fsostream(size_t bufferSize) : fsstreambuf(bufferSize), std::ostream(this) {}

fsostream::~fsostream() = default;

chunked_fostream::chunked_fostream(uint32_t chunkSize, size_t bufferSize) : fsostream(bufferSize) {
    setChunkSize(chunkSize);
    setTrimTrailingNewlines(true);
}

chunked_fostream::~chunked_fostream() = default;

void chunked_fostream::setChunkSize(uint32_t n) {
    // All ones means no chunking (n + 1 would not fit the count).
    if (n == kNoChunking)
        chunk_.clear();
    else
        chunk_.resize(size_t(n) + 1, '\0');
}

uint32_t chunked_fostream::chunkSize() const {
    return chunk_.empty() ? 0 : uint32_t(chunk_.size() - 1);
}

void chunked_fostream::write(const char* text) {
    if (chunk_.size() < 2) {
        writeChunk(text);
        return;
    }
    const size_t capacity = chunk_.size() - 1;
    const bool lineMode = trimTrailingNewlines();
    char* chunk = chunk_.data();
    size_t used = 0;
    auto flushChunk = [&] {
        chunk[used] = '\0';
        writeChunk(chunk);
        used = 0;
    };
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            if (lineMode) {
                flushChunk();
                continue;
            }
            if (used > 0)
                flushChunk();
        }
        if (used == capacity)
            flushChunk();
        chunk[used++] = *p;
    }
    flushChunk();
}

teestreambuf::teestreambuf(size_t bufferSize, std::ostream* first) {
    if (first)
        streams_.push_back(first);
    buffer_.resize(bufferSize);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

teestreambuf::~teestreambuf() = default;

void teestreambuf::addStream(std::ostream* stream) {
    if (stream)
        streams_.push_back(stream);
}

teestreambuf::int_type teestreambuf::overflow(int_type c) {
    const std::streamsize length = pptr() - pbase();
    const bool isEof = traits_type::eq_int_type(c, traits_type::eof());
    for (std::ostream* s : streams_) {
        s->write(pbase(), length);
        if (!isEof)
            s->put(traits_type::to_char_type(c));
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return c;
}

int teestreambuf::sync() {
    for (std::ostream* s : streams_) {
        s->write(pbase(), pptr() - pbase());
        s->flush();
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return 0;
}

teeostream::teeostream(size_t bufferSize, std::ostream* first)
    : teestreambuf(bufferSize, first), std::ostream(this) {}

teeostream::~teeostream() = default;

} // namespace vk
