/*
 * Moves whole buffers and whole texts over read and write calls that may move fewer bytes than
 * asked. readFully and writeFully work on a handle the caller has opened, while readStream and
 * writeStream open a named stream, use it and close it themselves. readStream gathers the bytes in
 * memory first, so the caller's text changes only after the read and the length check have passed.
 */
#include "framework/checkpoint/stream_interface.h"

#include <algorithm>
#include <string>

namespace cp {

bool StreamInterface::readFully(int handle, uint8_t* buffer, int32_t size) {
    if (size < 0)
        return false;
    uint32_t done = 0;
    while (done < uint32_t(size)) {
        // The cap keeps a full count within int, the type read() answers in. A size of 2147483647
        // therefore takes at least two calls.
        uint32_t request = std::min(uint32_t(size) - done, kMaxRequest);
        int n = read(handle, buffer + done, request);
        if (n <= 0 || uint32_t(n) > request) // a short file must not make us ask forever
            return false;
        done += uint32_t(n);
    }
    return true;
}

bool StreamInterface::writeFully(int handle, const uint8_t* data, int32_t size) {
    if (size < 0)
        return false;
    uint32_t done = 0;
    while (done < uint32_t(size)) {
        uint32_t request = std::min(uint32_t(size) - done, kMaxRequest);
        int n = write(handle, data + done, request);
        if (n <= 0 || uint32_t(n) > request) // a failed file answers 0
            return false;
        done += uint32_t(n);
    }
    return true;
}

std::string tooLongText(size_t limit) {
    // 8388608 gives "8 MiB"; 1500000 is no whole number of MiB and is given in bytes.
    if (limit % (size_t(1) << 20) == 0) return "is longer than " + std::to_string(limit >> 20) + " MiB";
    return "is longer than " + std::to_string(limit) + " bytes";
}

bool readStream(StreamInterface* streams, const char* name, std::istringstream& text, std::string* failure,
                size_t limit) {
    auto fail = [&](const std::string& why) {
        if (failure)
            *failure = why;
        return false;
    };
    int handle = streams->open(name, StreamInterface::Read);
    if (handle == -1)
        return fail("cannot be opened");
    std::string bytes;
    uint8_t piece[1024];
    int n;
    // The limit is tested before each append, so bytes can pass it by at most one piece, 1024
    // bytes. A stream of exactly limit bytes is still accepted.
    while ((n = streams->read(handle, piece, sizeof piece)) > 0 && bytes.size() <= limit)
        bytes.append(reinterpret_cast<const char*>(piece), size_t(std::min(n, int(sizeof piece))));
    streams->close(handle);
    if (n < 0)
        return fail("could not be read");
    if (bytes.size() > limit)
        return fail(tooLongText(limit));
    text.str(bytes);
    // str() leaves the state flags alone, so an end-of-file mark from earlier reading would stop
    // the next reader.
    text.clear();
    return true;
}

bool writeStream(StreamInterface* streams, const char* name, const std::ostringstream& text, std::string* failure) {
    int handle = streams->open(name, StreamInterface::Write);
    if (handle == -1)
        return false;
    const std::string bytes = text.str();
    bool ok = true;
    size_t done = 0;
    while (done < bytes.size()) {
        uint32_t request = uint32_t(std::min<size_t>(bytes.size() - done, StreamInterface::kMaxRequest));
        int n = streams->write(handle, reinterpret_cast<const uint8_t*>(bytes.data()) + done, request);
        if (n <= 0 || uint32_t(n) > request) {
            ok = false;
            break;
        }
        done += size_t(n);
    }
    // Asked before close(), while the handle still belongs to this stream.
    if (!ok && failure)
        *failure = streams->failureOf(handle);
    streams->close(handle);
    return ok;
}

} // namespace cp
