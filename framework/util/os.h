#pragma once
// Thin wrappers over the operating system and the C library: times, dynamic libraries, paths, a
// growable printf-style buffer and a hexadecimal dump.  Results are C error numbers or plain
// values; nothing here prints, and only the formatters throw.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <string>

#define FS_PRINTF_LIKE(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))

namespace fs {

// ---- Times -------------------------------------------------------------------------------------

struct ProcessTimes {
    uint64_t user = 0;   // microseconds of user CPU time of the process
    uint64_t system = 0; // microseconds of system CPU time
};

// 0 and out = wall clock in microseconds since the epoch; else the error number (out unchanged).
int getTimeOfDayMicroseconds(uint64_t& out);
// seconds * 1,000,000 + microseconds
uint64_t toMicroseconds(uint64_t seconds, uint64_t microseconds);
// 0 and both fields filled for the calling process; else the error number.
int getProcessTimes(ProcessTimes& out);
// Re-entrant conversions; true on success.
bool localTime(std::time_t time, std::tm& out);
bool gmTime(std::time_t time, std::tm& out);

// ---- Dynamic libraries -------------------------------------------------------------------------

// Opens with immediate binding; baseNamespace opens into the dynamic loader's base namespace.
// Null for an empty path or on failure.
void* dlOpen(const std::string& path, bool baseNamespace);
void* dlSym(void* handle, const std::string& symbol);
// Looks in the global scope of the process.
void* dlSymDefault(const std::string& symbol);
// False for a null handle; else true when the library was closed.
bool dlClose(void* handle);
// The dynamic loader's last error (clearing it); empty when there is none.
std::string dlError();
// The file the loader opened for the handle (found by its search for a name without '/'); `opened`
// when it does not tell.
std::string dlFileOf(void* handle, const std::string& opened);

// Opens `name` from the directory of the module containing `address` (skipped when address is
// null or baseNamespace is set), then from the executable's directory, then by plain name.  On
// failure writes the three attempts' errors to `errors`, one line each, and returns null.
void* loadLibraryNear(const void* address, const std::string& name, std::ostream& errors, bool baseNamespace);

// The (demangled when possible) symbol containing `address` and the offset into it.
bool symbolForAddress(const void* address, std::string& name, uint64_t& offset);

// ---- Memory ------------------------------------------------------------------------------------

// Lets the C library's heap grow in steps of `step` bytes (the step stays kept when memory is
// given back) and asks the kernel for huge pages in the first step: a start-up that builds tens of
// megabytes of small objects then takes a page fault per two megabytes instead of per page.
// Answers the bytes advised (0 where the C library or the kernel does not allow it).
size_t adviseHugePagesForHeapGrowth(size_t step);

// ---- Paths and files ---------------------------------------------------------------------------

// 0 and the canonical directory of the running executable; else an error number.
int getExecutableDirectory(std::string& directory);
// 0 and the canonical directory of the object containing `address`; EINVAL when the address is
// null or in no loaded object (directory unchanged); else an error number.
int getModuleDirectory(const void* address, std::string& directory);
// Empty when the working directory cannot be read.
std::string getCurrentDirectory();
bool isDirectory(const std::string& path);
bool isRegularFile(const std::string& path);
bool isAbsolutePath(const std::string& path);
// Canonical absolute path; empty for an empty path or one that cannot be resolved.
std::string realPath(const std::string& path);
// Empty unless the path names an existing non-directory.
std::string realPathOfFile(const std::string& path);
std::string resolveFileInDirectory(const std::string& directory, const std::string& file);
// mkdir with permissions 0700 (before the umask).
bool makeDirectory(const std::string& path);
// Walks an absolute path component by component (resolving "." and ".." textually) and calls
// `creator` for each component that is not an existing directory.  Returns the path built, ending
// in "/", or the empty text when the path is not absolute, has no components, has too many "..",
// or the creator failed.
std::string walkPath(const std::string& path, const std::function<bool(const std::string&)>& creator);
// mkdir -p: the canonical path of the directory, empty on failure.
std::string makeDirectories(const std::string& path);
// True when the file can be opened for writing (it is created if missing; an existing file keeps
// its content).
bool canCreateFile(const std::string& path);

// ---- Files opened without waiting -------------------------------------------------------------
// open() of a FIFO waits for its other end, for good when nobody opens it, and a device may never
// end: files given by users go through these.

// Empty when `path` is a regular file or cannot be looked at (the open then tells why); else
// "not a regular file (a FIFO)" (a directory, a character device, a block device, a socket).
// Without opening it.
std::string notRegularFile(const std::string& path);
// The regular file opened for reading ("rb"), without waiting for a FIFO's writer; else null and
// `why` the system's reason ("No such file or directory") or what notRegularFile tells.
std::FILE* openRegularFile(const std::string& path, std::string& why);
// The file opened for writing ("w", or "a" when appending), created when missing, without waiting
// for a FIFO's reader: a FIFO that no process reads is refused ("a FIFO that no process reads").
// Devices, and FIFOs that a process reads, are written as files are; standard output or error, by any
// name (ownDescriptorOf), is written through its descriptor after what went there.  Else null and
// `why` set.
std::FILE* openOutputFile(const std::string& path, bool append, std::string& why);
// As openOutputFile, but what the file holds is kept (written from its start); `created` tells
// whether the open made it.
std::FILE* openOutputFileKept(const std::string& path, bool& created, std::string& why);
// Empty when a file can be made in the directory (one is made and removed); else the system's reason.
std::string directoryNotWritable(const std::string& path);

// Where a path leads, whatever way it is written (relative or absolute, with "./" or "..", through
// symbolic links): the directory the file is or would be in, by device and inode, and its name
// there (symbolic links of the last component followed); and the file itself when it exists.
struct FilePlace {
    bool directoryKnown = false; // the directory exists
    uint64_t directoryDevice = 0, directoryInode = 0;
    std::string name;
    bool exists = false;
    bool regular = false; // an existing regular file
    uint64_t device = 0, inode = 0;
};
FilePlace placeOf(const std::string& path);
// True when both lead to one file: an existing one by device and inode, a new one by its
// directory and name.
bool samePlace(const FilePlace& a, const FilePlace& b);
// The directory's device and inode; false when it is no directory.
bool directoryIdentity(const std::string& path, uint64_t& device, uint64_t& inode);

// ---- Outputs -----------------------------------------------------------------------------------
// An output is written into the file the user named, as that file is.  A path that names one of the
// process's own descriptors (standard output redirected to a log) is written through that
// descriptor, after what went there before; a device or a FIFO as it comes.  A regular file gets a
// new file written beside it (or, where its directory takes none, in the temporary directory);
// when complete, it takes the file's place where the replacement keeps what the user had (owner,
// group and mode, a single link, not a mount point), else its content is copied into the file,
// once it is known to fit: an output that fails half-way leaves the older file as it was.
// Symbolic links of the path are followed: the file they lead to is written, not the link.

// The descriptor that `path` names when it names one of the process's own open files:
// /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N or
// /proc/PID/fd/N of this process, also through symbolic links that lead to one; or standard output
// or error when the path is the regular file they are open on (a log, by whatever name); else -1.
int ownDescriptorOf(const std::string& path);
// A stream writing through a duplicate of `descriptor` (its offset and append mode shared); null
// and `why` when it is not open for writing.
std::FILE* openOwnDescriptor(int descriptor, std::string& why);
// Standard input, output or error closed when the process started get a read-only descriptor of
// /dev/null: a write to them fails as before, and no file opened later takes their numbers.
void holdClosedStandardDescriptors();
// Writes out what the process's standard streams (C and C++) hold, so that what comes through
// another descriptor of the same file follows it.
void flushStandardStreams();
// Empty when an output can be written to `path` as the run writes one; else the system's reason
// and `subject` the file or the directory it concerns (a new file's directory that takes no file).
// Without writing anything: a device or a FIFO passes (its open tells); an empty name, or one that
// ends in '/', never does.
std::string outputNotWritable(const std::string& path, std::string& subject);

// While one exists, in any thread, a catchable signal that would end the process (SIGHUP, SIGINT,
// SIGTERM, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, ...; not a fault's) waits, and ends it when the last one
// goes: a file written in place is finished first.  The signals handled by the removal of new files
// below wait, and those of a handler that asks deferEndingSignal.
class EndingSignalsDeferred {
public:
    EndingSignalsDeferred();
    ~EndingSignalsDeferred();
    EndingSignalsDeferred(const EndingSignalsDeferred&) = delete;
    EndingSignalsDeferred& operator=(const EndingSignalsDeferred&) = delete;
};
// For a handler about to end the process: true when the signal is to wait (it is raised again
// once nothing defers it).  Safe in a signal handler.
bool deferEndingSignal(int sig);

// Makes the new, empty file (named after the file it replaces, cut to the system's name limit)
// and answers its path, `target` the path it is to replace; empty and `why` the system's reason
// when it cannot be made.  Until replaced or removed, the file is removed when the process ends by
// a signal that it can catch.
std::string makeReplacementFile(const std::string& path, std::string& target, std::string& why);
// Puts it in the target's place, or copies it into the target (see above), and removes it; false
// and `why` when that fails, the target as it was (or, when the copy failed part-way, the new file
// kept, and named in `why`).  Ending signals wait meanwhile.
bool replaceFile(const std::string& temporary, const std::string& target, std::string& why);
// Removes the new files not yet replaced; safe in a signal handler.
void removeReplacementFiles();

// The same as a stream: the new file is removed unless committed.
class ReplacementFile {
public:
    ReplacementFile() = default;
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // False and `why` when the new file cannot be made or opened.
    bool create(const std::string& path, std::string& why);
    std::FILE* stream() const { return stream_; }
    // Closes it (a full disk shows here) and puts it in the target's place; false and `why` when
    // either fails, the new file removed and the target as it was.
    bool commit(std::string& why);
    void discard();

private:
    std::string target_, temporary_;
    std::FILE* stream_ = nullptr;
};

// An output as a whole: through the process's own descriptor, to a device or FIFO as it comes, or
// to a regular file by a ReplacementFile.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // A path naming the process's own descriptor has what went to standard output and error
    // before written out first.
    bool create(const std::string& path, std::string& why);
    std::FILE* stream() const { return direct_ ? direct_ : replacement_.stream(); }
    bool commit(std::string& why);

private:
    std::FILE* direct_ = nullptr;
    ReplacementFile replacement_;
};

// ---- Formatting --------------------------------------------------------------------------------

// A growable text buffer for printf-style appends.  The buffer keeps its capacity between
// messages (clear() does not free), so repeated messages stop allocating.  Four guard bytes of
// 0xAA follow the usable capacity.
class FsPrintfHelper {
public:
    FsPrintfHelper();
    virtual ~FsPrintfHelper();
    FsPrintfHelper(const FsPrintfHelper&) = delete;
    FsPrintfHelper& operator=(const FsPrintfHelper&) = delete;

    // Empties the text, keeping the buffer.  Returns the text.
    char* clear();
    // Replaces the buffer by a minimal one (capacity 2).
    void reset();
    // Makes room for at least n more bytes: nothing when n is below room, else capacity grows by 2n.
    void reserve(size_t n);
    // Appends formatted text, growing as needed; throws std::bad_alloc when memory cannot be had
    // and std::runtime_error when the C library cannot format the arguments (text unchanged).
    char* vappend(const char* format, va_list args);
    char* appendf(const char* format, ...) FS_PRINTF_LIKE(2, 3);

    const char* text() const { return start_; }
    size_t length() const { return size_t(cursor_ - start_); }
    size_t capacity() const { return capacity_; }
    // Where text may be written directly (NUL-terminated, at most room() bytes including the NUL);
    // the next append takes it in.
    char* cursor() { return cursor_; }
    size_t room() const { return room_; }

    static constexpr size_t kGuardBytes = 4;
    static constexpr unsigned char kGuardValue = 0xAA;

private:
    void allocate(size_t capacity); // fresh empty buffer
    void grow(size_t capacity);     // keeps the text

    char* cursor_ = nullptr;
    size_t room_ = 0;
    char* start_ = nullptr;
    size_t capacity_ = 0;
};

std::string stringPrintf(const char* format, ...) FS_PRINTF_LIKE(1, 2);

// A formatted text that stays inline when short and moves to the heap when long.
class FormattedText {
public:
    FormattedText() { inline_[0] = '\0'; }
    ~FormattedText();
    FormattedText(const FormattedText&) = delete;
    FormattedText& operator=(const FormattedText&) = delete;

    // Returns the length of the formatted text.
    size_t format(const char* format, ...) FS_PRINTF_LIKE(2, 3);
    const char* text() const { return text_; }
    bool isInline() const { return text_ == inline_; }

private:
    char inline_[256];
    char* text_ = inline_;
};

} // namespace fs

namespace vk {

// " xx" per byte (lower-case hex), 16 bytes a line; later lines begin with `linePrefix`.  Reverse
// dumps from the last byte.  The stream's fill, width and flags are restored.
std::ostream& hexDump(std::ostream& out, const void* bytes, size_t count, const std::string& linePrefix,
                      bool reverse, bool finalNewline);

} // namespace vk
