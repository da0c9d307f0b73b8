#pragma once
// The file behind the XML call log: buffered writes at a position the log chooses, so that it can go
// back over its temporary closing text, and a cut that drops an older, longer tail.  A write error never
// fails a call: the first one of a file is handed to the process's write-failure handler and the file
// goes on taking writes; a file that did not open takes every write and keeps nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace REBO2Logger {

// Told of the first failed write (flush, cut or close) of each log file: its path and the system's
// error number.  It may be called on any thread that logs.
using XmlLogWriteFailureHandler = void (*)(const std::string& path, int error);
// Installs `handler` (null: the default, which writes the failure to the standard error stream) and
// answers the one it replaces.
XmlLogWriteFailureHandler setXmlLogWriteFailureHandler(XmlLogWriteFailureHandler handler);

class XmlLogFile {
public:
    XmlLogFile() = default;
    ~XmlLogFile();
    XmlLogFile(const XmlLogFile&) = delete;
    XmlLogFile& operator=(const XmlLogFile&) = delete;

    // Creates or truncates the file (closing one that is open); false with errno set on failure.
    bool open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }

    void write(std::string_view text) {
        if (fd_ < 0) return;
        buffer_.append(text.data(), text.size());
        if (buffer_.size() >= kBufferLimit) flush();
    }
    void put(char c) {
        if (fd_ < 0) return;
        buffer_.push_back(c);
    }
    // Where the next byte goes.
    uint64_t position() const { return bufferStart_ + buffer_.size(); }
    // Later writes overwrite the file from `offset` on.
    void seek(uint64_t offset);
    // Hands the buffered bytes to the operating system.
    void flush();
    // Ends the file at the current position (only when it holds more).
    void cutHere();
    // Flushes and closes; false when the close failed.
    bool close();
    // The system's error number of the first write that failed since open; 0 when none did.
    int writeError() const { return writeError_; }

private:
    static constexpr size_t kBufferLimit = 64 * 1024;

    void writeFailed(int error);

    int fd_ = -1;
    int writeError_ = 0;
    std::string path_;
    std::string buffer_;
    uint64_t bufferStart_ = 0; // file offset of buffer_[0]
    uint64_t fileEnd_ = 0;     // size of the file as far as our writes made it
};

} // namespace REBO2Logger
