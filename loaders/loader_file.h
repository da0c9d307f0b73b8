#pragma once
// The byte sources the object loaders read from, and the bounded reads of fixed-size fields.
// Format loaders never touch the operating system's files directly: everything goes through
// FileInterface, so that images held in memory (decompressed, or handed over by a debugger) load
// exactly like files on disk.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "framework/util/configuration_lines.h"

class FileInterface {
public:
    explicit FileInterface(const char* name);
    virtual ~FileInterface();
    FileInterface(const FileInterface&) = delete;
    FileInterface& operator=(const FileInterface&) = delete;

    // whence: SEEK_SET, SEEK_CUR or SEEK_END; 0 on success.
    virtual int seek(int64_t offset, int whence) = 0;
    virtual int64_t tell() = 0;
    // Non-zero once a read has run into the end of the data (cleared by seek and rewind).
    virtual int isEof() = 0;
    // At most length bytes from the current position; 0 at the end.
    virtual size_t read(void* buffer, size_t length) = 0;
    virtual void rewind() = 0;

    const char* fileName() const { return name_.c_str(); }

    // read of itemSize * count bytes; the result is the number of bytes read.
    size_t readItems(void* buffer, size_t itemSize, size_t count);
    // Far beyond any record of the text formats; a file without line ends cannot grow a line without bound.
    static constexpr size_t kMaxLineBytes = size_t(1) << 20;
    // Appends bytes up to a 0x0A (consumed, not stored), a 0xFF (consumed, not stored, ends the data
    // like the end of the file) or the end.  The line is not emptied first.  False for a line of
    // more than kMaxLineBytes: no text format has such lines.  Its first bytes (at least
    // kMaxLineBytes) are appended then and the rest is left unread; whether that refuses the file or
    // is an error in it is the format's to say.  A read that fails before the end throws
    // ObjectLoaderError "<file>: read error: <system text>".  A stop the user asked for
    // (vk::stopRequested) throws ObjectLoaderError "<file>: load stopped by a signal".
    bool getline(std::string& line);
    // What ended a line that readLine read: a 0x0A, a 0xFF, the end of the data, or the bound.
    enum class LineEnd { NewLine, ByteFF, End, TooLong };
    // getline's read (TooLong where getline answers false), telling what ended the line.
    LineEnd readLine(std::string& line);
    // At most size - 1 characters up to and without a 0x0A; always zero-terminated.  Null when the
    // end (or a 0xFF byte) came before any character; the buffer itself when size <= 1.  `length`,
    // when given, tells the characters stored (a 0x00 among them ends the text before them).  A
    // failed read or a stop throws as getline's does.
    char* gets(char* buffer, int size, size_t* length = nullptr);
    // Throws as getline does when the user asked to stop.
    void requireNoStop() const;
    // The next byte as a signed character value; -1 at the end (a 0xFF byte reads as -1 too).
    int getc();
    // The size of the data, found by seeking to the end and back; -1 when the file cannot seek.
    int64_t size();
    // Consumes the whole lines ahead of the kind a text format skips (vk::leadingSkippedLines; a
    // comment line with a 0x00 or 0xFF byte is left, as the line readers stop at 0xFF) and answers
    // their count; stops at the start of the first other line, or at the end, and never sets the
    // end; a line longer than half of RawFileInterface::kBufferBytes may be left to the line readers.
    // A run of them takes no call per line.  Here none: sources that can look ahead override it.
    virtual uint64_t skipLines(const vk::SkippedLines& kind);
    // Lines of blanks only (space, tab, carriage return, vertical tab, form feed).
    uint64_t skipBlankLines() { return skipLines(vk::SkippedLines{}); }

protected:
    // Bytes up to and with the first `stop` or `alsoStop`, at most `length`; the count read (short
    // only at a stop, the end or an error).  The line readers take whole runs of a line through it:
    // here one read() a byte, sources that can look ahead override it.
    virtual size_t readThrough(uint8_t* buffer, size_t length, uint8_t stop, uint8_t alsoStop);

private:
    // After a read that came short of a stop: throws the read error unless the end was reached.
    void requireEnd();

    std::string name_;
};

// Throws ObjectLoaderError path + ": not a regular file (a FIFO)" (a directory, a character device,
// ...) for what is no regular file: reading one could block or never end.  A path that cannot be looked at is left to the open.
void requireRegularFile(const std::string& path);

// A file on disk, read through a buffer of its own: the line readers find their stops in it with
// memchr rather than taking one byte a call.  A regular file whose end comes before the size it had
// when opened was cut while it loaded: that read throws ObjectLoaderError naming the file.
class RawFileInterface : public FileInterface {
public:
    static constexpr size_t kBufferBytes = size_t(1) << 16;

    // Throws std::runtime_error "unable to open file" when the file cannot be opened.
    explicit RawFileInterface(const char* path);
    ~RawFileInterface() override;

    int seek(int64_t offset, int whence) override;
    int64_t tell() override;
    int isEof() override;
    size_t read(void* buffer, size_t length) override;
    void rewind() override;
    uint64_t skipLines(const vk::SkippedLines& kind) override;

protected:
    size_t readThrough(uint8_t* buffer, size_t length, uint8_t stop, uint8_t alsoStop) override;

private:
    // Reads into the empty buffer; false at the end (eof_ set) or on an error (errno kept).
    bool fill();
    // Moves the unread bytes to the front and reads behind them; false when nothing more came.
    bool topUp();
    // ::read until `length` bytes, the end or an error; the count read.
    size_t readFile(uint8_t* buffer, size_t length);

    int fd_ = -1;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0, end_ = 0; // the unread bytes of the buffer
    int64_t endOffset_ = 0;      // the file offset of buffer_[end_]
    bool eof_ = false;           // the file has no more bytes
    bool sawEnd_ = false;        // a read came short for it, as feof tells
    int64_t openedSize_ = -1;    // a regular file's size when it was opened
};

struct MallocFree {
    void operator()(void* block) const { std::free(block); }
};
using MallocBlock = std::unique_ptr<uint8_t, MallocFree>;

// Bytes held in memory under a name (an image decompressed or received from elsewhere).
class MemoryFileInterface : public FileInterface {
public:
    MemoryFileInterface(const char* name, std::vector<uint8_t> data);
    MemoryFileInterface(const char* name, const void* data, size_t size);
    // Takes a block from malloc holding `size` bytes.
    MemoryFileInterface(const char* name, MallocBlock block, size_t size);

    int seek(int64_t offset, int whence) override;
    int64_t tell() override;
    int isEof() override;
    size_t read(void* buffer, size_t length) override;
    void rewind() override;

    const uint8_t* bytes() const { return bytes_; }
    size_t byteCount() const { return size_; }
    uint64_t skipLines(const vk::SkippedLines& kind) override;

protected:
    size_t readThrough(uint8_t* buffer, size_t length, uint8_t stop, uint8_t alsoStop) override;

private:
    std::vector<uint8_t> vector_;
    MallocBlock block_;
    const uint8_t* bytes_;
    size_t size_;
    uint64_t position_ = 0;
    bool eof_ = false;
};

// Reads exactly n bytes.  A failed read before the end of the file throws "fread error" with the
// system text.  A file that ends early gets the warning line
//   Warning: tried to read 0x<n> bytes from file '<name>' at offset 0x<offset> while file is only
//   0x<size> bytes long (bytes successfully read: 0x<count>)!
// on standard output and then fails with ObjectLoaderError naming the file, offset and size: a
// format loader never goes on with a field the file does not hold.
void readExactBytes(void* buffer, uint64_t n, FileInterface* file);
// A raw 32-bit field (byte order applied by the caller).
void readExactBytes4(void* buffer, FileInterface* file);
uint16_t readU16(FileInterface* file, bool bigEndian);
uint32_t readU32(FileInterface* file, bool bigEndian);
uint64_t readU64(FileInterface* file, bool bigEndian);

// Byte-order helpers over bytes in memory.
uint16_t loadU16(const uint8_t* p, bool bigEndian);
uint32_t loadU32(const uint8_t* p, bool bigEndian);
uint64_t loadU64(const uint8_t* p, bool bigEndian);

// Throws ObjectLoaderError unless [offset, offset + size) lies inside a file of fileSize bytes
// (64-bit arithmetic, no wrap-around).  what names the data in the message.
void checkFileRange(FileInterface* file, uint64_t offset, uint64_t size, uint64_t fileSize,
                    const std::string& what);

// Throws ObjectLoaderError "<path>: load stopped by a signal" after noting the cut load
// (vk::noteLoadCutByStop), so that the run writes no outputs.
[[noreturn]] void throwLoadStopped(const std::string& path);
