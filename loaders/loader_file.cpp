/*
 * Gives loaders one way to read bytes, whether they come from a descriptor or from memory, and
 * turns short reads into errors that name the source. The line functions gather bytes through the
 * virtual readThrough and ask isEof afterwards to tell the end of the data from a failed read. The
 * raw source keeps a buffer window and the system's file offset in step, so seek and tell must
 * correct for bytes read ahead. The memory source only moves a position over a fixed block. The
 * field readers at the end build on readItems and decode bytes by the order the caller names.
 */
#include "loaders/loader_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/component/stop_request.h"
#include "framework/util/configuration_lines.h"
#include "framework/util/os.h"
#include "framework/util/string_conversions.h"

#include "loaders/object_loader_error.h"

FileInterface::FileInterface(const char* name) : name_(name ? name : "") {}

FileInterface::~FileInterface() = default;

size_t FileInterface::readItems(void* buffer, size_t itemSize, size_t count) {
    // Dividing the limit avoids forming the product, which could wrap to a small length and pass
    // for a complete read. The zero test keeps the division defined.
    if (itemSize != 0 && count > std::numeric_limits<size_t>::max() / itemSize)
        throw ObjectLoaderError("read of " + std::to_string(count) + " items of " + std::to_string(itemSize) +
                                " bytes is too large");
    return read(buffer, itemSize * count);
}

void FileInterface::requireNoStop() const {
    // Each line looks: a load of many megabytes ends within a moment of Ctrl+C.
    if (vk::stopRequested()) throwLoadStopped(fileName());
}

void throwLoadStopped(const std::string& path) {
    // Memory may hold part of the image now: the run's outputs must not pass for those of the whole.
    vk::noteLoadCutByStop();
    throw ObjectLoaderError(path + ": load stopped by a signal");
}

bool FileInterface::getline(std::string& line) {
    return readLine(line) != LineEnd::TooLong;
}

// Gathers a line in pieces of up to 4096 bytes. A line of 5000 bytes and its 0x0A takes two
// rounds: 4096 bytes without a stop, then 905 of which 904 are kept. End is also the answer for a
// last line without a line end, so callers must still look at what was appended.
FileInterface::LineEnd FileInterface::readLine(std::string& line) {
    requireNoStop();
    uint8_t chunk[4096];
    size_t taken = 0;
    for (;;) {
        const size_t count = readThrough(chunk, sizeof chunk, 0x0A, 0xFF);
        const uint8_t last = count > 0 ? chunk[count - 1] : 0;
        // readThrough returns right behind the first stop byte, so looking at the last byte is
        // enough. A stop that happens to fill the chunk exactly is seen here too.
        const bool ended = count > 0 && (last == 0x0A || last == 0xFF);
        const size_t kept = ended ? count - 1 : count;
        taken += kept;
        line.append(reinterpret_cast<const char*>(chunk), kept);
        // Only bytes of this call count, not text that was in the line before. This comes before
        // the test for a stop, so a line one byte over the bound is refused even when its 0x0A
        // arrived in the same piece.
        if (taken > kMaxLineBytes) return LineEnd::TooLong;
        if (ended) return last == 0x0A ? LineEnd::NewLine : LineEnd::ByteFF;
        if (count < sizeof chunk) {
            requireEnd();
            return LineEnd::End;
        }
    }
}

void FileInterface::requireEnd() {
    // A read that failed before the end: the text formats read until the end, which would never come.
    if (isEof()) return;
    // Saved first, because building the message allocates and may change errno.
    const int error = errno;
    throw ObjectLoaderError(std::string(fileName()) + ": read error: " + std::strerror(error));
}

// Takes single bytes so that nothing behind the stop is consumed: a source without look-ahead has
// nowhere to put it back.
size_t FileInterface::readThrough(uint8_t* buffer, size_t length, uint8_t stop, uint8_t alsoStop) {
    size_t count = 0;
    while (count < length && read(buffer + count, 1) == 1)
        if (buffer[count++] == stop || buffer[count - 1] == alsoStop) break;
    return count;
}

void requireRegularFile(const std::string& path) {
    // What cannot be looked at is left to the open, which reports it.
    const std::string notRegular = fs::notRegularFile(path);
    if (!notRegular.empty()) throw ObjectLoaderError(path + ": " + notRegular);
}

// A line longer than the room comes out over several calls. With size 8, ten characters and a 0x0A
// arrive as 7 and then 3. Exactly seven characters leave the 0x0A unread, so the next call returns
// an empty string with length 0.
char* FileInterface::gets(char* buffer, int size, size_t* length) {
    requireNoStop();
    if (length) *length = 0;
    if (size <= 1) return buffer;
    const size_t room = static_cast<size_t>(size - 1);
    size_t count = readThrough(reinterpret_cast<uint8_t*>(buffer), room, 0x0A, 0xFF);
    bool ended = count < room; // the end of the data
    if (ended && (count == 0 || (static_cast<uint8_t>(buffer[count - 1]) != 0x0A &&
                                 static_cast<uint8_t>(buffer[count - 1]) != 0xFF)))
        requireEnd();
    // An empty line returns the buffer, not null, so a caller looping until null does not stop at
    // a blank line.
    if (count > 0 && static_cast<uint8_t>(buffer[count - 1]) == 0x0A) {
        buffer[count - 1] = '\0';
        if (length) *length = count - 1;
        return buffer;
    }
    if (count > 0 && static_cast<uint8_t>(buffer[count - 1]) == 0xFF) {
        --count;
        // Needed when the 0xFF filled the room exactly: the count was not short then, yet a lone
        // 0xFF must still give null.
        ended = true;
    }
    buffer[count] = '\0';
    if (length) *length = count;
    if (ended && count == 0) return nullptr;
    return buffer;
}

// 0x41 gives 65 and 0x80 gives -128. After -1, isEof tells the end from a 0xFF byte or a failed
// read.
int FileInterface::getc() {
    unsigned char byte;
    if (read(&byte, 1) != 1) return -1;
    return static_cast<signed char>(byte);
}

// Restores the position but not the end flag, since a successful seek clears it. Ask isEof before
// calling this.
int64_t FileInterface::size() {
    int64_t here = tell();
    if (here < 0 || seek(0, SEEK_END) != 0) return -1;
    int64_t end = tell();
    if (seek(here, SEEK_SET) != 0) return -1;
    return end;
}

uint64_t FileInterface::skipLines(const vk::SkippedLines&) {
    return 0;
}

namespace {

// The line readers stop at 0xFF, and formats refuse a line with 0x00: such comment lines are theirs.
vk::SkippedLines textOnly(vk::SkippedLines kind) {
    kind.textOnly = true;
    return kind;
}

} // namespace

RawFileInterface::RawFileInterface(const char* path) : FileInterface(path), buffer_(kBufferBytes) {
    fd_ = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd_ < 0) throw std::runtime_error("unable to open file");
    struct stat info;
    // For pipes and devices openedSize_ stays -1, which no offset is below, so the check for a
    // shortened file never fires for them.
    if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) openedSize_ = static_cast<int64_t>(info.st_size);
}

RawFileInterface::~RawFileInterface() {
    ::close(fd_);
}

size_t RawFileInterface::readFile(uint8_t* buffer, size_t length) {
    size_t count = 0;
    while (count < length) {
        // A slow disk may take long over a large read: Ctrl+C is looked for between the system's reads.
        requireNoStop();
        const ssize_t got = ::read(fd_, buffer + count, length - count);
        // An interrupted read goes round the loop again, so a stop requested by that very signal
        // is noticed before the next read.
        if (got < 0 && errno == EINTR) continue;
        // Leaves eof_ unset and errno as the system set it; that is how callers tell an error from
        // the end. Bytes read before the error are still counted and handed on.
        if (got < 0) break;
        if (got == 0) {
            eof_ = true;
            break;
        }
        count += static_cast<size_t>(got);
    }
    endOffset_ += static_cast<int64_t>(count);
    // Another process cut the file: what was read would pass for the whole of it.
    if (eof_ && endOffset_ < openedSize_)
        throw ObjectLoaderError(std::string(fileName()) + ": the file became shorter while it was loaded (" +
                                std::to_string(openedSize_) + " bytes when opened, " +
                                std::to_string(endOffset_) + " now)");
    return count;
}

bool RawFileInterface::fill() {
    begin_ = 0;
    end_ = readFile(buffer_.data(), buffer_.size());
    return end_ != 0;
}

bool RawFileInterface::topUp() {
    if (begin_ > 0) {
        // memmove, because the unread bytes may overlap their new place at the front.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (eof_ || end_ == buffer_.size()) return false;
    const size_t got = readFile(buffer_.data() + end_, buffer_.size() - end_);
    end_ += got;
    return got != 0;
}

// Reading on only while at most half the buffer (32768 bytes) is unread means that topUp, once it
// has moved those bytes forward, has at least as much room again. sawEnd_ is left alone, so
// looking ahead does not make isEof report the end.
uint64_t RawFileInterface::skipLines(const vk::SkippedLines& kind) {
    const vk::SkippedLines text = textOnly(kind);
    uint64_t lines = 0;
    for (;;) {
        const vk::BlankLines run = vk::leadingSkippedLines(
            reinterpret_cast<const char*>(buffer_.data() + begin_), end_ - begin_, text);
        begin_ += run.bytes;
        lines += run.lines;
        // What is left may be the start of one more such line: read on behind it, unless it is
        // long (the line readers take it; it would be looked at again after every piece they take).
        if (!run.open || end_ - begin_ > buffer_.size() / 2 || !topUp()) return lines;
    }
}

int RawFileInterface::seek(int64_t offset, int whence) {
    // The buffered bytes are dropped; a relative offset counts from what was consumed.
    if (whence == SEEK_CUR) offset -= static_cast<int64_t>(end_ - begin_);
    // State changes only after lseek succeeds, so a refused seek keeps the buffered bytes and the
    // position. Example for SEEK_CUR: with 65536 bytes buffered and 100 consumed, +10 becomes
    // -65426 from the system's offset 65536 and lands at 110.
    const off_t at = ::lseek(fd_, offset, whence);
    if (at < 0) return -1;
    begin_ = end_ = 0;
    endOffset_ = at;
    eof_ = sawEnd_ = false;
    return 0;
}

int64_t RawFileInterface::tell() {
    return endOffset_ - static_cast<int64_t>(end_ - begin_);
}

// Answers from sawEnd_, not eof_: filling the buffer from a 100-byte file already sets eof_ while
// all 100 bytes are still unread.
int RawFileInterface::isEof() {
    return sawEnd_ ? 1 : 0;
}

size_t RawFileInterface::read(void* buffer, size_t length) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t count = 0;
    while (count < length) {
        if (begin_ == end_) {
            if (eof_) break;
            // Large reads go straight to the destination.
            if (length - count >= buffer_.size()) {
                // Reached only with the buffer empty, so bytes read ahead are delivered first and
                // the order of the data holds.
                count += readFile(out + count, length - count);
                break;
            }
            if (!fill()) break;
        }
        const size_t piece = std::min(length - count, end_ - begin_);
        std::memcpy(out + count, buffer_.data() + begin_, piece);
        begin_ += piece;
        count += piece;
    }
    // Reading exactly the last bytes does not report the end; the next read, which comes short,
    // does. A read cut short by an error leaves the flag unset, which requireEnd relies on.
    if (count < length && eof_) sawEnd_ = true;
    return count;
}

size_t RawFileInterface::readThrough(uint8_t* buffer, size_t length, uint8_t stop, uint8_t alsoStop) {
    size_t count = 0;
    while (count < length) {
        if (begin_ == end_ && (eof_ || !fill())) {
            if (eof_) sawEnd_ = true;
            break;
        }
        const uint8_t* from = buffer_.data() + begin_;
        size_t piece = std::min(length - count, end_ - begin_);
        bool stopped = false;
        // The second search covers only the piece the first one shortened, so the earlier stop
        // wins whichever it is. In "ab", 0xFF, "c", 0x0A the first search gives 5 bytes and the
        // second cuts them to 3.
        for (const uint8_t wanted : {stop, alsoStop})
            if (const void* at = std::memchr(from, wanted, piece)) {
                piece = static_cast<size_t>(static_cast<const uint8_t*>(at) - from) + 1;
                stopped = true;
            }
        std::memcpy(buffer + count, from, piece);
        begin_ += piece;
        count += piece;
        if (stopped) break;
    }
    return count;
}

void RawFileInterface::rewind() {
    seek(0, SEEK_SET);
}

// bytes_ points into vector_, so vector_ must stay declared before bytes_ in the class: members
// are initialised in that order.
MemoryFileInterface::MemoryFileInterface(const char* name, std::vector<uint8_t> data)
    : FileInterface(name), vector_(std::move(data)), bytes_(vector_.data()), size_(vector_.size()) {}

// Copies the bytes, so the caller's memory need not outlive this object.
MemoryFileInterface::MemoryFileInterface(const char* name, const void* data, size_t size)
    : FileInterface(name),
      vector_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size), bytes_(vector_.data()),
      size_(vector_.size()) {}

// Takes over the block without copying; vector_ stays empty and MallocFree releases the block.
MemoryFileInterface::MemoryFileInterface(const char* name, MallocBlock block, size_t size)
    : FileInterface(name), block_(std::move(block)), bytes_(block_.get()), size_(size) {}

int MemoryFileInterface::seek(int64_t offset, int whence) {
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<int64_t>(position_)
                   : whence == SEEK_END ? static_cast<int64_t>(size_)
                                        : -1;
    // An unknown whence arrives as base -1 and is refused here. With 100 bytes, SEEK_END and -100
    // gives position 0, while -101 fails. A position past the end is accepted; reads there return
    // 0 and set the end flag.
    if (base < 0 || (offset < 0 && -offset > base) ||
        (offset > 0 && offset > std::numeric_limits<int64_t>::max() - base)) {
        errno = EINVAL;
        return -1;
    }
    position_ = static_cast<uint64_t>(base + offset);
    eof_ = false;
    return 0;
}

int64_t MemoryFileInterface::tell() {
    return static_cast<int64_t>(position_);
}
int MemoryFileInterface::isEof() {
    return eof_ ? 1 : 0;
}

size_t MemoryFileInterface::read(void* buffer, size_t length) {
    uint64_t available = position_ < size_ ? size_ - position_ : 0;
    size_t count = length < available ? length : static_cast<size_t>(available);
    if (count) std::memcpy(buffer, bytes_ + position_, count);
    position_ += count;
    if (count < length) eof_ = true;
    return count;
}

// Finds the length first, then copies with a single read. With 3 bytes left, no stop and length
// 10, it asks for 4, gets 3, and the short read sets eof_. When the bytes fill length exactly, no
// extra byte is asked for.
size_t MemoryFileInterface::readThrough(uint8_t* buffer, size_t length, uint8_t stop, uint8_t alsoStop) {
    const uint64_t available = position_ < size_ ? size_ - position_ : 0;
    size_t count = length < available ? length : static_cast<size_t>(available);
    bool stopped = false;
    // Nothing to look at past the end (or in no data at all).
    const uint8_t* from = count ? bytes_ + position_ : nullptr;
    for (const uint8_t wanted : {stop, alsoStop})
        if (const void* at = from ? std::memchr(from, wanted, count) : nullptr) {
            count = static_cast<size_t>(static_cast<const uint8_t*>(at) - from) + 1;
            stopped = true;
        }
    // Without a stop, a run that ends with the data reads into the end as a byte-wise read would.
    return read(buffer, !stopped && count < length ? count + 1 : count);
}

uint64_t MemoryFileInterface::skipLines(const vk::SkippedLines& kind) {
    // A window at a time, as a file's buffer: a long line is left to the line readers.
    constexpr size_t kWindow = RawFileInterface::kBufferBytes;
    const vk::SkippedLines text = textOnly(kind);
    uint64_t lines = 0;
    for (;;) {
        const uint64_t left = position_ < size_ ? size_ - position_ : 0;
        const size_t window = static_cast<size_t>(std::min<uint64_t>(left, kWindow));
        if (window == 0) return lines;
        const vk::BlankLines run =
            vk::leadingSkippedLines(reinterpret_cast<const char*>(bytes_ + position_), window, text);
        position_ += run.bytes;
        lines += run.lines;
        // Going on means at least half a window was skipped, so each further round makes progress
        // and the loop ends. A window that reaches the end of the data has nothing behind it to
        // look at.
        if (!run.open || window == left || window - run.bytes > kWindow / 2) return lines;
    }
}

void MemoryFileInterface::rewind() {
    position_ = 0;
    eof_ = false;
}

void readExactBytes(void* buffer, uint64_t n, FileInterface* file) {
    // Taken before the read moves the position, as both messages report where the field begins.
    int64_t offset = file->tell();
    if (n > std::numeric_limits<size_t>::max())
        throw ObjectLoaderError(std::string(file->fileName()) + ": read of " + std::to_string(n) +
                                " bytes is too large");
    size_t count = file->readItems(buffer, 1, static_cast<size_t>(n));
    if (count == n) return;
    if (!file->isEof()) throwSystemCallError("fread error");
    // The part the file did not hold is zero, whoever looks at it.
    std::memset(static_cast<uint8_t*>(buffer) + count, 0, static_cast<size_t>(n - count));
    // Must follow the isEof test above, since size() seeks and so clears the flag.
    int64_t fileSize = file->size();
    // std::cout is shared by the whole process; without restoring these, later numbers would print
    // in hexadecimal with zero fill. The width needs no saving, as setw holds for one output only.
    std::ios::fmtflags flags = std::cout.flags();
    char fill = std::cout.fill();
    std::cout << "Warning: tried to read 0x" << std::hex << std::nouppercase << n << " bytes from file '"
              << file->fileName() << "' at offset 0x" << std::setfill('0') << std::setw(8) << offset
              << " while file is only 0x" << std::setw(8) << fileSize
              << " bytes long (bytes successfully read: 0x" << count << ")!" << std::endl;
    std::cout.flags(flags);
    std::cout.fill(fill);
    std::ostringstream message;
    message << file->fileName() << ": file ends early: 0x" << std::hex << n << " bytes needed at offset 0x"
            << offset << ", file is only 0x" << fileSize << " bytes long";
    throw ObjectLoaderError(message.str());
}

void readExactBytes4(void* buffer, FileInterface* file) {
    readExactBytes(buffer, 4, file);
}

// Builds the value from single bytes, so neither the host's byte order nor the alignment of p
// matters. Bytes 12 34 give 0x1234 as big-endian and 0x3412 as little-endian.
uint16_t loadU16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

// Places the most significant byte first. For little-endian 12 34 56 78, i = 0 takes p[3] and
// shifts it by 24, ending at 0x78563412. The cast comes before the shift because a byte promotes
// to int, where a high byte would reach the sign bit.
uint32_t loadU32(const uint8_t* p, bool bigEndian) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(p[bigEndian ? i : 3 - i]) << (8 * (3 - i));
    return value;
}

// Here the cast is essential: shifts go up to 56, beyond the width of a 32-bit int.
uint64_t loadU64(const uint8_t* p, bool bigEndian) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<uint64_t>(p[bigEndian ? i : 7 - i]) << (8 * (7 - i));
    return value;
}

// This and the two readers below advance the file by the field's width. On a short file
// readExactBytes throws, so no value is made from the zero-filled bytes.
uint16_t readU16(FileInterface* file, bool bigEndian) {
    uint8_t bytes[2];
    readExactBytes(bytes, 2, file);
    return loadU16(bytes, bigEndian);
}

uint32_t readU32(FileInterface* file, bool bigEndian) {
    uint8_t bytes[4];
    readExactBytes(bytes, 4, file);
    return loadU32(bytes, bigEndian);
}

uint64_t readU64(FileInterface* file, bool bigEndian) {
    uint8_t bytes[8];
    readExactBytes(bytes, 8, file);
    return loadU64(bytes, bigEndian);
}

void checkFileRange(FileInterface* file, uint64_t offset, uint64_t size, uint64_t fileSize,
                    const std::string& what) {
    // The first test guarantees that the subtraction cannot wrap. For a file of 0x100 bytes,
    // offset 0xF0 with size 0x10 passes and size 0x11 fails; size 0 at offset 0x100 passes. The
    // file itself serves only for its name, so fileSize must be the caller's true size.
    if (offset <= fileSize && size <= fileSize - offset) return;
    std::ostringstream message;
    message << file->fileName() << ": " << what << " at offset 0x" << std::hex << offset << " of size 0x"
            << size << " lies outside the file (size 0x" << fileSize << ")";
    throw ObjectLoaderError(message.str());
}
