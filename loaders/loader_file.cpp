#include "loaders/loader_file.h"

#include <cerrno>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "framework/util/os.h"
#include "framework/util/string_conversions.h"

#include "loaders/object_loader_error.h"

FileInterface::FileInterface(const char* name) : name_(name ? name : "") {}

FileInterface::~FileInterface() = default;

size_t FileInterface::readItems(void* buffer, size_t itemSize, size_t count) {
    if (itemSize != 0 && count > std::numeric_limits<size_t>::max() / itemSize)
        throw ObjectLoaderError("read of " + std::to_string(count) + " items of " + std::to_string(itemSize) +
                                " bytes is too large");
    return read(buffer, itemSize * count);
}

FileInterface& FileInterface::getline(std::string& line) {
    unsigned char byte;
    size_t taken = 0;
    while (read(&byte, 1) == 1) {
        if (byte == 0x0A || byte == 0xFF) break;
        if (++taken > kMaxLineBytes)
            throw ObjectLoaderErrorFormatNotRecognized(std::string(fileName()) + ": a line is longer than " +
                                                       std::to_string(kMaxLineBytes) + " bytes");
        line.push_back(static_cast<char>(byte));
    }
    return *this;
}

void requireRegularFile(const std::string& path) {
    // What cannot be looked at is left to the open, which reports it.
    if (!vk::fileExists(path.c_str()) || fs::isRegularFile(path)) return;
    throw ObjectLoaderError(path + ": not a regular file" + (fs::isDirectory(path) ? " (a directory)" : ""));
}

char* FileInterface::gets(char* buffer, int size) {
    if (size <= 1) return buffer;
    int count = 0;
    bool ended = false;
    unsigned char byte;
    while (count < size - 1) {
        if (read(&byte, 1) != 1 || byte == 0xFF) {
            ended = true;
            break;
        }
        if (byte == 0x0A) {
            buffer[count] = '\0';
            return buffer;
        }
        buffer[count++] = static_cast<char>(byte);
    }
    buffer[count] = '\0';
    if (ended && count == 0) return nullptr;
    return buffer;
}

int FileInterface::getc() {
    unsigned char byte;
    if (read(&byte, 1) != 1) return -1;
    return static_cast<signed char>(byte);
}

int64_t FileInterface::size() {
    int64_t here = tell();
    if (here < 0 || seek(0, SEEK_END) != 0) return -1;
    int64_t end = tell();
    if (seek(here, SEEK_SET) != 0) return -1;
    return end;
}

RawFileInterface::RawFileInterface(const char* path) : FileInterface(path) {
    stream_ = path ? std::fopen(path, "rb") : nullptr;
    if (!stream_) throw std::runtime_error("unable to open file");
}

RawFileInterface::~RawFileInterface() {
    std::fclose(stream_);
}

int RawFileInterface::seek(int64_t offset, int whence) {
    return fseeko(stream_, offset, whence);
}
int64_t RawFileInterface::tell() {
    return ftello(stream_);
}
int RawFileInterface::isEof() {
    return std::feof(stream_);
}
size_t RawFileInterface::read(void* buffer, size_t length) {
    return std::fread(buffer, 1, length, stream_);
}
void RawFileInterface::rewind() {
    std::rewind(stream_);
}

MemoryFileInterface::MemoryFileInterface(const char* name, std::vector<uint8_t> data)
    : FileInterface(name), data_(std::move(data)) {}

MemoryFileInterface::MemoryFileInterface(const char* name, const void* data, size_t size)
    : FileInterface(name),
      data_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

int MemoryFileInterface::seek(int64_t offset, int whence) {
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<int64_t>(position_)
                   : whence == SEEK_END ? static_cast<int64_t>(data_.size())
                                        : -1;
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
    uint64_t available = position_ < data_.size() ? data_.size() - position_ : 0;
    size_t count = length < available ? length : static_cast<size_t>(available);
    if (count) std::memcpy(buffer, data_.data() + position_, count);
    position_ += count;
    if (count < length) eof_ = true;
    return count;
}

void MemoryFileInterface::rewind() {
    position_ = 0;
    eof_ = false;
}

void readExactBytes(void* buffer, uint64_t n, FileInterface* file) {
    int64_t offset = file->tell();
    if (n > std::numeric_limits<size_t>::max())
        throw ObjectLoaderError(std::string(file->fileName()) + ": read of " + std::to_string(n) +
                                " bytes is too large");
    size_t count = file->readItems(buffer, 1, static_cast<size_t>(n));
    if (count == n) return;
    if (!file->isEof()) throwSystemCallError("fread error");
    // The part the file did not hold is zero, whoever looks at it.
    std::memset(static_cast<uint8_t*>(buffer) + count, 0, static_cast<size_t>(n - count));
    int64_t fileSize = file->size();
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

uint16_t loadU16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t loadU32(const uint8_t* p, bool bigEndian) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(p[bigEndian ? i : 3 - i]) << (8 * (3 - i));
    return value;
}

uint64_t loadU64(const uint8_t* p, bool bigEndian) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<uint64_t>(p[bigEndian ? i : 7 - i]) << (8 * (7 - i));
    return value;
}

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
    if (offset <= fileSize && size <= fileSize - offset) return;
    std::ostringstream message;
    message << file->fileName() << ": " << what << " at offset 0x" << std::hex << offset << " of size 0x"
            << size << " lies outside the file (size 0x" << fileSize << ")";
    throw ObjectLoaderError(message.str());
}
