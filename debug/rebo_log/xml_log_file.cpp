/*
 * Text gathers in buffer_ and reaches the file through pwrite at an explicit offset, so the
 * descriptor's own file position plays no part. Moving or cutting flushes first, because the
 * pending bytes belong at the old offset. fileEnd_ records how far writes have reached, which
 * tells cutHere whether a tail is left to drop.
 */
#include "debug/rebo_log/xml_log_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace REBO2Logger {

namespace {

void printWriteFailure(const std::string& path, int error) {
    std::fprintf(stderr, "REBOLogger: Unable to write logfile \"%s\": %s\n", path.c_str(),
                 std::strerror(error));
    std::fflush(stderr);
}

std::atomic<XmlLogWriteFailureHandler> writeFailureHandler{&printWriteFailure};

} // namespace

XmlLogWriteFailureHandler setXmlLogWriteFailureHandler(XmlLogWriteFailureHandler handler) {
    return writeFailureHandler.exchange(handler ? handler : &printWriteFailure);
}

void XmlLogFile::writeFailed(int error) {
    // Later errors of the same file stay silent until open() clears writeError_.
    if (writeError_ != 0) return;
    writeError_ = error;
    writeFailureHandler.load()(path_, error);
}

XmlLogFile::~XmlLogFile() {
    close();
}

bool XmlLogFile::open(const std::string& path) {
    close();
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    fd_ = fd;
    path_ = path;
    writeError_ = 0;
    buffer_.clear();
    buffer_.reserve(kBufferLimit + 4096);
    bufferStart_ = 0;
    fileEnd_ = 0;
    return true;
}

void XmlLogFile::flush() {
    if (fd_ < 0 || buffer_.empty()) return;
    const char* data = buffer_.data();
    size_t left = buffer_.size();
    uint64_t offset = bufferStart_;
    // pwrite may take only part: with 100 bytes for offset 500 and 60 taken, the next round writes
    // 40 at 560.
    while (left > 0) {
        const ssize_t n = ::pwrite(fd_, data, left, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // What is left of the buffer is lost; the log goes on at the position it would have had.
            writeFailed(n < 0 ? errno : ENOSPC);
            break;
        }
        data += n;
        left -= size_t(n);
        offset += uint64_t(n);
    }
    if (offset > fileEnd_) fileEnd_ = offset;
    bufferStart_ += buffer_.size();
    buffer_.clear();
}

void XmlLogFile::seek(uint64_t offset) {
    if (fd_ < 0) return;
    flush();
    bufferStart_ = offset;
}

void XmlLogFile::cutHere() {
    if (fd_ < 0) return;
    flush();
    // Without a tail there is nothing to cut, and ftruncate to a larger size would pad the file
    // with zero bytes.
    if (fileEnd_ <= bufferStart_) return;
    if (::ftruncate(fd_, off_t(bufferStart_)) == 0)
        fileEnd_ = bufferStart_;
    else
        writeFailed(errno);
}

bool XmlLogFile::close() {
    if (fd_ < 0) return true;
    flush();
    const bool closed = ::close(fd_) == 0;
    // A close that fails may be the first news of data the system could not keep.
    if (!closed && errno != EINTR) writeFailed(errno);
    // The descriptor is forgotten even after a failed close: Linux has released the number by
    // then, and a second close could hit another thread's file.
    fd_ = -1;
    buffer_.clear();
    buffer_.shrink_to_fit();
    return closed;
}

} // namespace REBO2Logger
