#include "framework/checkpoint/scx_stream_interface.h"

#include "framework/util/os.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>

namespace scx {
namespace {

bool validStreamName(const char* name) {
    for (const char* p = name; *p; ++p) {
        char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'))
            return false;
    }
    return true;
}

void report(const std::exception& e) { std::cerr << e.what() << std::endl; }

// What a failed open or write concerns, and the system's reason when it left one.
std::string streamFailure(const std::string& path, int error) {
    return "'" + path + "'" + (error ? std::string(": ") + std::strerror(error) : std::string(": failed"));
}

} // namespace

SCXStreamInterface::SCXStreamInterface(const std::string& directory, const std::string& prefix, bool held)
    : directory_(directory), prefix_(prefix), held_(held), interfaces_("SCXStreamInterface", true) {
    interfaces_.RegisterInterface(kInterfaceName, kInterfaceRevision, this);
}

SCXStreamInterface::~SCXStreamInterface() {
    for (auto& item : streams_) {
        try {
            finish(*item.second);
        } catch (const std::exception&) {
        }
    }
    for (const Written& file : written_)
        ::unlink(file.temporary.c_str());
}

void SCXStreamInterface::finish(OpenStream& stream) {
    if (stream.file.is_open()) {
        stream.file.flush();
        if (stream.forWriting && !stream.file && stream.failure.empty())
            stream.failure = streamFailure(stream.path, errno);
        stream.file.close(); // a failed close only marks the stream
        if (stream.forWriting && stream.file.fail() && stream.failure.empty())
            stream.failure = streamFailure(stream.path, errno);
    }
    if (stream.temporary.empty()) return;
    const std::string temporary = stream.temporary;
    stream.temporary.clear();
    if (!stream.failure.empty()) {
        ::unlink(temporary.c_str());
        if (held_ && heldFailure_.empty()) heldFailure_ = stream.failure;
        return;
    }
    if (held_) {
        written_.push_back({temporary, stream.target, stream.path});
        return;
    }
    std::string why;
    if (!fs::replaceFile(temporary, stream.target, why)) stream.failure = "'" + stream.path + "': " + why;
}

bool SCXStreamInterface::commit(std::string& failure) {
    for (auto& item : streams_)
        finish(*item.second);
    streams_.clear();
    failure = heldFailure_;
    for (const Written& file : written_) {
        std::string why;
        if (failure.empty()) {
            if (!fs::replaceFile(file.temporary, file.target, why)) failure = "'" + file.path + "': " + why;
        } else {
            ::unlink(file.temporary.c_str());
        }
    }
    written_.clear();
    return failure.empty();
}

ruravi::CAInterface* SCXStreamInterface::ObtainInterface(const char* ifName, uint32_t minRev,
                                                         uint32_t* actualRev) {
    return interfaces_.ObtainInterface(ifName, minRev, actualRev);
}

std::string SCXStreamInterface::fileName(const std::string& name) const {
    return directory_ + "/" + prefix_ + "-" + name;
}

int SCXStreamInterface::open(const char* name, int mode) {
    // The name becomes part of a path: nothing that could leave the directory passes.
    if (!name || !validStreamName(name))
        return -1;
    try {
        auto stream = std::make_unique<OpenStream>();
        std::ios::openmode how = std::ios::binary;
        stream->forWriting = mode == Write || mode == Append;
        if (mode == Write)
            how |= std::ios::out | std::ios::trunc;
        else if (mode == Append)
            how |= std::ios::out | std::ios::app | std::ios::ate; // ate: positions count from the end
        else
            how |= std::ios::in;
        const std::string path = fileName(name);
        if (!stream->forWriting) {
            // A device or a FIFO in place of a checkpoint file would block the open or never end.
            if (!fs::notRegularFile(path).empty()) {
                std::cerr << "checkpoint file '" << path << "' is not a regular file" << std::endl;
                return -1;
            }
            stream->file.open(path, how);
        } else {
            // The stream's open would wait for good for a reader of a FIFO that nobody reads: a FIFO
            // is opened first without waiting, and held open while the stream opens.
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> probe(nullptr, &std::fclose);
            struct stat status {};
            if (::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
                std::string why;
                probe.reset(fs::openOutputFile(path, mode == Append, why));
                if (!probe) {
                    std::cerr << "checkpoint file '" << path << "' cannot be opened for writing: " << why
                              << std::endl;
                    return -1;
                }
            }
            // A file is written beside its place; appending adds to the file as it is.
            if (mode == Write && !probe && fs::notRegularFile(path).empty()) {
                std::string why;
                stream->temporary = fs::makeReplacementFile(path, stream->target, why);
                if (stream->temporary.empty()) stream->failure = "'" + path + "': " + why;
            }
            errno = 0;
            if (stream->failure.empty()) stream->file.open(stream->temporary.empty() ? path : stream->temporary, how);
            if (!stream->file.is_open() && stream->failure.empty()) stream->failure = streamFailure(path, errno);
        }
        stream->path = path;
        int handle = nextHandle_;
        streams_.emplace(handle, std::move(stream));
        ++nextHandle_;
        return handle;
    } catch (const std::exception& e) {
        report(e);
        return -1;
    }
}

int64_t SCXStreamInterface::lengthOf(int handle) const {
    auto it = streams_.find(handle);
    struct stat status {};
    if (it == streams_.end() || it->second->forWriting || !it->second->file.is_open() ||
        ::stat(it->second->path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return int64_t(status.st_size);
}

SCXStreamInterface::OpenStream* SCXStreamInterface::find(int handle, bool forWriting, uint32_t size) {
    auto it = streams_.find(handle);
    if (it == streams_.end() || !it->second->file.is_open() || size > kMaxRequest)
        return nullptr;
    // Reading a stream opened for writing (or the reverse) is refused rather than answered with a
    // misleading end of stream.
    if (it->second->forWriting != forWriting)
        return nullptr;
    return it->second.get();
}

int SCXStreamInterface::read(int handle, uint8_t* buffer, uint32_t size) {
    OpenStream* stream = find(handle, false, size);
    if (!stream)
        return -1;
    try {
        if (stream->file.bad())
            return -1;
        stream->file.read(reinterpret_cast<char*>(buffer), std::streamsize(size));
        std::streamsize n = stream->file.gcount();
        if (n == 0 && stream->file.bad())
            return -1;
        return int(n);
    } catch (const std::exception& e) {
        report(e);
        return -1;
    }
}

std::string SCXStreamInterface::failureOf(int handle) const {
    auto it = streams_.find(handle);
    return it == streams_.end() ? std::string() : it->second->failure;
}

int SCXStreamInterface::write(int handle, const uint8_t* data, uint32_t size) {
    OpenStream* stream = find(handle, true, size);
    if (!stream)
        return -1;
    try {
        errno = 0;
        std::streamoff before = stream->file.tellp();
        stream->file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        // Flushed now, so that a full disk shows here instead of in a close nobody can check.
        stream->file.flush();
        std::streamoff after = stream->file.tellp();
        // A failed file reports no position: it answers 0 rather than -1.
        if (before >= 0 && after > before) return int(after - before);
        stream->failure = streamFailure(stream->path, errno);
        return 0;
    } catch (const std::exception& e) {
        report(e);
        return -1;
    }
}

void SCXStreamInterface::close(int handle) {
    auto it = streams_.find(handle);
    if (it == streams_.end())
        return;
    try {
        finish(*it->second);
    } catch (const std::exception& e) {
        report(e);
    }
    streams_.erase(it);
}

} // namespace scx
