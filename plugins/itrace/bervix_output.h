#pragma once
// Where the instruction trace's lines go: reference-counted output streams, the per-core file names
// and the short, unique names of traced components.

#include "plugins/builtin/trace_text_buffer.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bervix {

// An open output stream shared by the trace and its tracers.  When the last reference goes the
// stream is flushed, and closed unless it is standard output or standard error (or closed already
// by closeOutput).
using OutputHandle = std::shared_ptr<std::FILE>;

// Takes over `stream` (never null) with the closing rule above; `name` is the one its errors show.
// A file that takes a whole trace is written in large blocks from the pending text below, which
// then is the stream's only buffer.
OutputHandle makeOutputHandle(std::FILE* stream, const std::string& name = std::string(),
                              bool largeBuffer = false);
// The name given to makeOutputHandle.
const std::string& outputName(const OutputHandle& output);
// Flushes the stream and closes it unless it is a standard stream; false, with errno set, when
// either failed.  The stream takes no further writes.
bool closeOutput(const OutputHandle& output);

// The lines written to an output and not yet handed to its stream.  The tracers of one output
// append their batches to its one text, in the order they write them; the text goes to the stream
// when more than `holds` bytes wait, and before anything else is written to the stream or it is
// flushed.  A standard stream has other writers the trace does not know: it holds nothing, its
// text goes at the end of every batch.
struct PendingText {
    TraceTextBuffer text;
    bool standard;
    uint64_t holds;
    std::FILE* stream = nullptr; // while open: where the text goes if the process exits meanwhile
    PendingText(bool isStandard, uint64_t holdsBytes);
    ~PendingText();
    PendingText(const PendingText&) = delete;
    PendingText& operator=(const PendingText&) = delete;
};
// The output's pending text, there as long as the handle is; null for a handle that
// makeOutputHandle did not make (its writers write every batch themselves).
PendingText* pendingText(const OutputHandle& output);
// Hands the pending text to `stream`, and empties it whatever the result; false, with errno set,
// when the write failed.
bool writePending(PendingText& pending, std::FILE* stream);
bool writePending(const OutputHandle& output);
// writePending, then the stream's own flush; false, with errno set, when either failed.
bool flushOutput(const OutputHandle& output);

// "Error: <text>\n" on standard error; answers false for the caller's failure path.
bool reportError(const std::string& text);
// "Warning: <text>\n" on standard error; answers true: the caller goes on.
bool reportWarning(const std::string& text);

// A file name as base and extension (the extension keeps its dot and may be empty); an empty name
// is split as `defaultName`, a directory name gets the default's last component appended.
std::pair<std::string, std::string> splitFileName(const std::string& name, const std::string& defaultName);

// The last `components` dot-separated parts of an instance path: the whole path for a negative
// number or when the path has fewer dots, the empty text for 0.  A leading dot separates nothing.
std::string shortName(const std::string& path, int components);

// The least number of trailing components that tells every path apart (at least 1); -1, with an
// error line, when two paths are equal.
int uniqueSuffixLength(const std::vector<std::string>& paths);

// The default name of trace files.
constexpr const char* kDefaultTraceFile = "bervix.log";

// Opens the file of one core of `numCores` for writing, named from `traceFile`: its base, "_" and
// the core's short name when there are several cores, and its extension.  Announces the file on
// standard output; null, with an error line, when it cannot be opened.
OutputHandle openPerCoreFile(const std::string& traceFile, const std::string& coreShortName, size_t numCores);

} // namespace bervix
