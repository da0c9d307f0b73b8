#pragma once
// Named byte streams of one checkpoint target, opened, read, written and closed by name.

#include "framework/util/ca_interface.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace cp {

class StreamInterface : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "StreamInterface0";
    static constexpr uint32_t kInterfaceRevision = 0;
    // The largest request read() and write() take.
    static constexpr uint32_t kMaxRequest = 2147483646u;

    enum Mode { Read = 0, Write = 1, Append = 2 };

    ~StreamInterface() override = default;
    // A handle, or -1.
    virtual int open(const char* name, int mode) = 0;
    virtual void close(int handle) = 0;
    // Bytes read, 0 at the end of the stream, or -1.
    virtual int read(int handle, uint8_t* buffer, uint32_t size) = 0;
    // Bytes accepted, or -1.
    virtual int write(int handle, const uint8_t* data, uint32_t size) = 0;

    // Move exactly size bytes; false when a call fails or moves nothing (end of the stream, or a
    // stream that has failed), and for a negative size.
    bool readFully(int handle, uint8_t* buffer, int32_t size);
    bool writeFully(int handle, const uint8_t* data, int32_t size);

    // The length in bytes of a stream opened for reading, or -1 when it is not known.
    virtual int64_t lengthOf(int handle) const {
        (void)handle;
        return -1;
    }

    // Why the stream's open or last read or write failed (what it concerns and the system's
    // reason), or empty when it is not known.
    virtual std::string failureOf(int handle) const {
        (void)handle;
        return std::string();
    }
};

// The longest text stream read: a checkpoint's own texts are far shorter, and a parsed text costs
// many times its length.
constexpr size_t kMaxStreamText = size_t(8) << 20;

// "is longer than 8 MiB": what a stream longer than `limit` is refused with.
std::string tooLongText(size_t limit);

// The whole named stream into text (replaced only on success).  False when the stream cannot be
// opened, a read fails or it is longer than `limit`; then *failure (when given) says which.
bool readStream(StreamInterface* streams, const char* name, std::istringstream& text,
                std::string* failure = nullptr, size_t limit = kMaxStreamText);
// The whole of text into the named stream, emptied first.  False when the stream cannot be opened
// or a write fails or accepts nothing; then *failure (when given) is what failureOf tells.
bool writeStream(StreamInterface* streams, const char* name, const std::ostringstream& text,
                 std::string* failure = nullptr);

} // namespace cp
