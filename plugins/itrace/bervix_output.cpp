#include "plugins/itrace/bervix_output.h"

#include "framework/component/files_read.h"
#include "framework/util/os.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace bervix {

namespace {

bool standardStream(std::FILE* stream) {
    return stream == stdout || stream == stderr;
}

// The pending texts of open streams: a process that exits before the trace ends (std::exit from a
// component) still gets the lines written so far, as a stream's own buffer would.
struct LivePending {
    std::mutex lock;
    std::unordered_set<PendingText*> texts;
};
LivePending& livePending() {
    static LivePending* live = new LivePending; // never destroyed: asked at exit
    return *live;
}

void writeLivePendingAtExit() {
    LivePending& live = livePending();
    std::lock_guard<std::mutex> hold(live.lock);
    for (PendingText* pending : live.texts)
        if (pending->stream) {
            writePending(*pending, pending->stream);
            std::fflush(pending->stream);
        }
}

struct Closer {
    std::string name;
    std::shared_ptr<PendingText> pending;
    bool closed = false;
    void operator()(std::FILE* closing) const {
        if (closed) return;
        writePending(*pending, closing);
        pending->stream = nullptr;
        std::fflush(closing);
        if (!standardStream(closing)) std::fclose(closing);
    }
};

} // namespace

PendingText::PendingText(bool isStandard, uint64_t holdsBytes) : standard(isStandard), holds(holdsBytes) {
    text.init(0);
    LivePending& live = livePending();
    static const bool atExit = std::atexit(writeLivePendingAtExit) == 0;
    (void)atExit;
    std::lock_guard<std::mutex> hold(live.lock);
    live.texts.insert(this);
}

PendingText::~PendingText() {
    {
        LivePending& live = livePending();
        std::lock_guard<std::mutex> hold(live.lock);
        live.texts.erase(this);
    }
    text.release();
}

PendingText* pendingText(const OutputHandle& output) {
    const Closer* closer = std::get_deleter<Closer>(output);
    return closer ? closer->pending.get() : nullptr;
}

bool writePending(PendingText& pending, std::FILE* stream) {
    const size_t n = size_t(pending.text.used);
    pending.text.used = 0;
    if (n == 0) return true;
    // A trace file is written by the simulation thread alone: its lines go without the stream's
    // lock.  The standard streams are shared.
    return (pending.standard ? std::fwrite(pending.text.data, 1, n, stream)
                             : fwrite_unlocked(pending.text.data, 1, n, stream)) == n;
}

bool writePending(const OutputHandle& output) {
    PendingText* pending = pendingText(output);
    const Closer* closer = std::get_deleter<Closer>(output);
    if (!pending || closer->closed) return true;
    return writePending(*pending, output.get());
}

bool flushOutput(const OutputHandle& output) {
    if (!output) return true;
    const bool written = writePending(output);
    const int error = errno;
    if (std::fflush(output.get()) != 0) return false;
    errno = error;
    return written;
}

OutputHandle makeOutputHandle(std::FILE* stream, const std::string& name, bool largeBuffer) {
    // Trace files are written in large blocks: the few system calls cost less than the lines.
    constexpr uint64_t kLargeBlock = uint64_t(1) << 20, kBlock = uint64_t(1) << 16;
    const bool standard = standardStream(stream);
    Closer closer{name, std::make_shared<PendingText>(standard, standard ? 0 : largeBuffer ? kLargeBlock : kBlock)};
    closer.pending->stream = stream;
    // The blocks go to the file as they are, not copied into a buffer of the stream's.
    if (largeBuffer && !standard) std::setvbuf(stream, nullptr, _IONBF, 0);
    return OutputHandle(stream, std::move(closer));
}

const std::string& outputName(const OutputHandle& output) {
    static const std::string none;
    const Closer* closer = std::get_deleter<Closer>(output);
    return closer ? closer->name : none;
}

bool closeOutput(const OutputHandle& output) {
    Closer* closer = std::get_deleter<Closer>(output);
    if (!output || !closer || closer->closed) return true;
    int error = 0;
    if (!writePending(*closer->pending, output.get())) error = errno ? errno : EIO;
    closer->closed = true;
    closer->pending->stream = nullptr;
    // A write that failed before (another writer's, unchecked) leaves only the error flag.
    if (std::fflush(output.get()) != 0 || std::ferror(output.get())) {
        if (!error) error = errno ? errno : EIO;
    }
    if (!standardStream(output.get()) && std::fclose(output.get()) != 0 && !error) error = errno;
    errno = error; // the first failure's reason
    return error == 0;
}

bool reportError(const std::string& text) {
    std::fprintf(stderr, "Error: %s\n", text.c_str());
    return false;
}

bool reportWarning(const std::string& text) {
    std::fprintf(stderr, "Warning: %s\n", text.c_str());
    return true;
}

std::pair<std::string, std::string> splitFileName(const std::string& name, const std::string& defaultName) {
    if (name.empty()) {
        if (defaultName.empty()) return {};
        return splitFileName(defaultName, "");
    }
    const size_t last = name.find_last_of("./\\");
    if (last == std::string::npos) return {name, ""};
    if (name[last] == '.') return {name.substr(0, last), name.substr(last)};
    if (last + 1 < name.size()) return {name, ""};
    // A directory: the default's file name goes into it.
    const size_t defaultSlash = defaultName.find_last_of("/\\");
    const std::string file = defaultSlash == std::string::npos ? defaultName : defaultName.substr(defaultSlash + 1);
    return splitFileName(name + file, "");
}

std::string shortName(const std::string& path, int components) {
    if (components < 0) return path;
    if (components == 0) return std::string();
    int dots = 0;
    for (size_t at = path.size(); at-- > 1;)
        if (path[at] == '.' && ++dots == components) return path.substr(at + 1);
    return path;
}

int uniqueSuffixLength(const std::vector<std::string>& paths) {
    std::unordered_set<std::string> seen;
    for (const std::string& path : paths)
        if (!seen.insert(path).second) {
            reportError("Need unique instance paths.");
            return -1;
        }
    for (int components = 1;; ++components) {
        seen.clear();
        bool repeated = false;
        for (const std::string& path : paths)
            if (!seen.insert(shortName(path, components)).second) {
                repeated = true;
                break;
            }
        // Ends at the latest when every short name is its whole path, and those differ.
        if (!repeated) return components;
    }
}

OutputHandle openPerCoreFile(const std::string& traceFile, const std::string& coreShortName, size_t numCores) {
    const auto [base, extension] = splitFileName(traceFile, kDefaultTraceFile);
    const std::string name = numCores == 1 ? base + extension : base + "_" + coreShortName + extension;
    // Never onto a file the run reads.
    std::string why = vk::claimOutputFile("trace-file", name);
    std::FILE* stream = why.empty() ? vk::openClaimedOutput(name, why) : nullptr;
    if (!stream) {
        reportError("Failed to open trace-file '" + name + "': " + why);
        return nullptr;
    }
    std::printf("Writing to file '%s'.\n", name.c_str());
    return makeOutputHandle(stream, name, true);
}

} // namespace bervix
