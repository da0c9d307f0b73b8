// The engine's debug targets: unregistering and updating descriptions, the debug set-up of every
// target (callback objects, call logging) and the memory dumps written at the end of the run.

#include "framework/component/files_read.h"
#include "framework/component/parameter_check.h"
#include "framework/util/os.h"
#include "framework/util/string_conversions.h"
#include "scx/engine/engine_internal.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "scx/engine/rebo_callback_obj.h"
#include "scx/engine/simconfig.h"
#include "scx/engine/simulation_engine.h"
#include "scx/host/report_handler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scx {

using namespace engine_internal;

namespace {

// Large enough that a dump is written in a few large writes.
constexpr uint32_t kDumpChunk = uint32_t(1) << 20;
constexpr const char* kDumpError = "memory dump error";

// A dump that could not be made or written is a failed run, not only a note.
#define DUMP_ERROR(...) scx_get_report_handler()->report_error(kDumpError, kEngineFile, __LINE__, __VA_ARGS__)
// The system's reason after the colon: errno as the failed write or close left it.
#define DUMP_WRITE_ERROR(file)                                                                               \
    scx_get_report_handler()->report_error(kDumpError, kEngineFile, __LINE__,                                \
                                           "Failed to write memory dump to file '%s': %s\n", file,          \
                                           std::strerror(errno))

// A file the checkpoint writes or reads: a prefix, '-', and a stream's name (a-z, 0-9, '.', '_').
bool isCheckpointFile(const std::string& name, const std::vector<std::string>& prefixes) {
    for (const std::string& prefix : prefixes) {
        if (name.size() <= prefix.size() + 1 || name.compare(0, prefix.size(), prefix) != 0 ||
            name[prefix.size()] != '-')
            continue;
        bool stream = true;
        for (size_t i = prefix.size() + 1; i < name.size() && stream; ++i) {
            const char c = name[i];
            stream = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
        }
        if (stream) return true;
    }
    return false;
}

// Empty when the output can be written to `path`; else the line that tells why, naming what is at
// fault: the file, or the directory that takes no new file.
std::string outputProblem(const std::string& path) {
    std::string subject;
    const std::string why = fs::outputNotWritable(path, subject);
    if (why.empty()) return why;
    if (subject == path) return "file '" + path + "' cannot be opened for writing: " + why + "\n";
    return "file '" + path + "' cannot be opened for writing: its directory '" + subject +
           "' cannot be written: " + why + "\n";
}

// A dump larger than the file size limit would be ended by SIGXFSZ, or fail, after the whole run.
std::string beyondSizeLimit(const std::string& path, uint64_t size) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || size <= limit.rlim_cur)
        return std::string();
    return fs::stringPrintf(
        "file '%s' cannot be opened for writing: %s: the dump's 0x%llx bytes exceed the file "
        "size limit of %llu bytes\n",
        path.c_str(), std::strerror(EFBIG), static_cast<unsigned long long>(size),
        static_cast<unsigned long long>(limit.rlim_cur));
}

std::string dumpStatusText(ruravi::REBOReturn_t status) {
    static const char* const kNames[] = {"OK",           "GeneralError",     "UnknownCommand",
                                         "IllegalArgument", "CmdNotSupported", "ArgNotSupported",
                                         "InsufficientResources", "TargetNotResponding", "TargetBusy",
                                         "BufferSize",   "SecurityViolation", "PermissionDenied"};
    const std::string number = std::to_string(status);
    return status < sizeof kNames / sizeof kNames[0] ? std::string("REBO_STATUS_") + kNames[status] + " (" + number + ")"
                                                     : "status " + number;
}

// One read of a dump: `count` bytes at `address` of the space, in byte units, without side effects.
ruravi::REBOReturn_t readForDump(ruravi::REBO* target, uint32_t space, uint64_t address, uint32_t count,
                                 uint8_t* bytes, uint32_t& read) {
    ruravi::REBOAddrComplete_t where;
    std::memset(&where, 0, sizeof where);
    where.location.space = space;
    where.location.addr = address;
    read = 0;
    return target->REBOMemRead(where, count, 1, bytes, &read, 0);
}

// The first address of [address, address + count) that a read refuses (or reads nothing of), found
// by halving the range: a failed read of a large piece does not tell where it failed.  A read that
// delivers part of what was asked moves on by that part.
uint64_t firstUnreadable(ruravi::REBO* target, uint32_t space, uint64_t address, uint32_t count) {
    std::vector<uint8_t> bytes(count);
    uint64_t from = address;
    uint32_t length = count;
    while (length > 1) {
        const uint32_t half = length / 2;
        uint32_t read = 0;
        if (readForDump(target, space, from, half, bytes.data(), read) == ruravi::REBO_STATUS_OK && read > 0) {
            const uint32_t done = read < half ? read : half;
            from += done;
            length -= done;
        } else {
            length = half;
        }
    }
    return from;
}

// Why one byte at `address` cannot be read: the target's own words when it gives any, else its status.
std::string dumpReadFailure(ruravi::REBO* target, uint32_t space, uint64_t address) {
    uint8_t byte = 0;
    uint32_t read = 0;
    const ruravi::REBOReturn_t status = readForDump(target, space, address, 1, &byte, read);
    std::string text;
    if (status != ruravi::REBO_STATUS_OK && vk::fetchGrowingText(target, text) == ruravi::REBO_STATUS_OK) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
            text.pop_back();
        if (!text.empty()) return text;
    }
    if (status == ruravi::REBO_STATUS_OK) return read == 0 ? "the target read no byte" : "a read of the range failed";
    return "the target answered " + dumpStatusText(status);
}

// The checkpoint's files that are in the directory now.
std::vector<std::string> checkpointFilesIn(const std::string& directory, const std::vector<std::string>& prefixes) {
    std::vector<std::string> files;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), &::closedir);
    if (!listing) return files;
    while (const dirent* entry = ::readdir(listing.get()))
        if (isCheckpointFile(entry->d_name, prefixes)) files.push_back(directory + "/" + entry->d_name);
    return files;
}

} // namespace

void SimulationEngine::unregisterTarget(const std::string& name) {
    ENGINE_TRACE("unregisterTarget('%s')", name.c_str());
    auto entry = m_targetInfosByName.find(name);
    if (entry == m_targetInfosByName.end()) return;
    auto target = m_targets.find(name);
    if (target != m_targets.end()) {
        m_targetNamesByInterface.erase(target->second);
        m_targets.erase(target);
    }
    const bool external = m_externalTargets.erase(name) > 0;
    ruravi::REBOTargetInfo_t* info = entry->second;
    if (info) {
        m_targetNamesById.erase(info->id);
        m_targetInfos.remove(info);
        if (!external) delete info;
    }
    m_targetInfosByName.erase(entry);
}

void SimulationEngine::callLogWriteFailed(const std::string& path, int error) {
    if (m_callLogWriteFailed.exchange(true)) return;
    scx_get_report_handler()->report_error("call log error", kEngineFile, __LINE__,
                                           "Failed to write call log '%s': %s\n", path.c_str(),
                                           std::strerror(error));
    ++m_errorCount;
}

ruravi::REBO* SimulationEngine::wrapInCallLogger(ruravi::REBO* target, const std::string& instanceName) {
    // One logger per target, shared with the remote server's plug-in; kept until debugging ends. It is
    // named as debuggers know the target, so the log's name does not depend on which creator came first.
    const std::string name = debuggerInstanceName(instanceName);
    ENGINE_TRACE("initDebug(): call log 'REBOlog-%s'", name.c_str());
    m_callLoggers.push_back(REBO2Logger::sharedCallLogger(target, name));
    return m_callLoggers.back().get();
}

void SimulationEngine::initDebug() {
    ENGINE_TRACE("initDebug(): m_debugEnabled=%s", m_debugEnabled ? "true" : "false");
    for (const auto& entry : m_targets) {
        const std::string& name = entry.first;
        ruravi::REBO* target = reboOf(entry.second);
        if (!target) {
            scx_get_report_handler()->report_error("add callback failed", kEngineFile, __LINE__, "'%s'",
                                                   name.c_str());
            return;
        }
        if (m_reboLogEnabled) target = wrapInCallLogger(target, name);
        m_reboCallbacks.emplace_back(new REBOCallbackObj(this, target, name));
        uint8_t enable[16] = {};
        enable[ruravi::REBO_CB_String] = 1;
        enable[ruravi::REBO_CB_ModeChange] = 1; // a breakpoint hit makes the stop one
        const ruravi::REBOReturn_t status =
            target->REBOXfaceAddCallback(m_reboCallbacks.back().get(), enable);
        if (status != ruravi::REBO_STATUS_OK && status != ruravi::REBO_STATUS_CmdNotSupported) {
            scx_get_report_handler()->report_error("add callback failed", kEngineFile, __LINE__, "'%s'",
                                                   name.c_str());
            return;
        }
    }
    if (!m_callLoggers.empty()) announceCallLogs();
    // Every target stops until the first run, so that run is announced and an early stop is kept.
    reboExecPortStop();
}

void SimulationEngine::announceCallLogs() const {
    // The files go to the working directory, where a user would not look for them unless told.
    char directory[4096];
    const char* where = ::getcwd(directory, sizeof directory) ? directory : ".";
    scx_get_report_handler()->report_info("REBO call log", kEngineFile, __LINE__,
                                          "%zu files, one per target (%s, ...), in %s", m_callLoggers.size(),
                                          m_callLoggers.front()->fileName().c_str(), where);
}

struct SimulationEngine::DumpFile {
    DumpFile(std::FILE* opened, bool made) : file(opened), created(made) {}
    ~DumpFile() {
        if (file) std::fclose(file);
    }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;
    std::FILE* file;
    bool created; // the open made the file
};

void SimulationEngine::dumpMemory() {
    for (const MemoryDumpRequest& request : m_memoryDumpRequests)
        dumpOne(request);
}

bool SimulationEngine::checkMemoryDumpRequests() {
    std::vector<MemoryDumpRequest> told;
    for (MemoryDumpRequest& request : m_memoryDumpRequests) {
        std::string instance;
        uint32_t spaceId = 0;
        if (dumpTarget(request, instance) && dumpSpace(request, instance, spaceId)) told.push_back(request);
    }
    const bool all = told.size() == m_memoryDumpRequests.size();
    m_memoryDumpRequests = std::move(told);
    return all;
}

std::vector<SimulationEngine::NamedOutput> SimulationEngine::namedOutputs() const {
    std::vector<NamedOutput> outputs;
    for (const MemoryDumpRequest& request : m_memoryDumpRequests)
        outputs.push_back({"--dump", request.file});
    // The listings of one run go to the one file of -o.
    for (const std::string* file : {&m_listInstancesFile, &m_listMemoryFile, &m_listRegistersFile}) {
        bool told = file->empty();
        for (const NamedOutput& output : outputs)
            told = told || (output.option == "--output" && output.path == *file);
        if (!told) outputs.push_back({"--output", *file});
    }
    // The files plug-ins write (trace files), opened already.
    for (const vk::FileRead& file : vk::filesWritten())
        outputs.push_back({file.setting, file.path});
    return outputs;
}

bool SimulationEngine::checkOutputFiles() {
    if (!checkOutputsApart()) return false;
    // Looked at now, written at the end: a file that cannot be written must not wait for the end of
    // a whole run to say so (never, for a program that does not end).
    bool usable = true;
    for (MemoryDumpRequest& request : m_memoryDumpRequests) {
        std::string line = outputProblem(request.file), why;
        const int own = fs::ownDescriptorOf(request.file);
        const fs::FilePlace place = fs::placeOf(request.file);
        if (!line.empty()) {
            // Refused as it is.
        } else if (own >= 0) {
            // Standard output sent to a log: the dump follows the run's messages there.
            if (std::FILE* opened = fs::openOwnDescriptor(own, why))
                request.out = std::make_shared<DumpFile>(opened, false);
        } else if (place.exists && !place.regular) {
            // A device or a FIFO is written as it is, opened now: a FIFO that no process reads is refused.
            bool created = false;
            if (std::FILE* opened = fs::openOutputFileKept(request.file, created, why))
                request.out = std::make_shared<DumpFile>(opened, created);
        } else {
            line = beyondSizeLimit(request.file, request.size);
        }
        if (line.empty() && !why.empty())
            line = "file '" + request.file + "' cannot be opened for writing: " + why + "\n";
        if (line.empty()) continue;
        scx_get_report_handler()->report_error(kDumpError, kEngineFile, __LINE__, "%s", line.c_str());
        usable = false;
    }
    for (const NamedOutput& output : namedOutputs()) {
        if (output.option != "--output") continue;
        const std::string line = outputProblem(output.path);
        if (line.empty()) continue;
        scx_get_report_handler()->report_error("output error", kEngineFile, __LINE__, "--output: %s",
                                               line.c_str());
        usable = false;
    }
    return usable;
}

void SimulationEngine::checkOutputsBeforeLoading() {
    if (m_outputsChecked) return;
    m_outputsChecked = true;
    if (!checkOutputFiles()) failBeforeStart();
    // No output writes onto an input: the trace files opened before now may drop their older content.
    else vk::outputsChecked();
}

bool SimulationEngine::checkSaveDirectory() {
    if (m_checkpointSaveDir.empty()) return true;
    const std::string why = fs::directoryNotWritable(m_checkpointSaveDir);
    if (!why.empty()) {
        scx_get_report_handler()->report_error("save command failed", kEngineFile, __LINE__,
                                               "checkpoint directory '%s' cannot be written: %s\n",
                                               m_checkpointSaveDir.c_str(), why.c_str());
        return false;
    }
    // A new file can be made; one of an earlier checkpoint is opened as the save will open it, and
    // left as it is.  A FIFO would take the save's bytes as they come, or never, not a file whole.
    bool writable = true;
    for (const std::string& file : checkpointFilesIn(m_checkpointSaveDir, checkpointPrefixes())) {
        struct stat status {};
        std::string why;
        if (::stat(file.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
            why = fs::notRegularFile(file);
        } else {
            const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                continue;
            }
            why = std::strerror(errno);
        }
        scx_get_report_handler()->report_error("save command failed", kEngineFile, __LINE__,
                                               "checkpoint file '%s' cannot be replaced: %s\n", file.c_str(),
                                               why.c_str());
        writable = false;
    }
    return writable;
}

namespace {

// Where each output goes; none (a place no file shares) for a device, a FIFO or standard output,
// where outputs follow one another.
std::vector<fs::FilePlace> placesOf(const std::vector<SimulationEngine::NamedOutput>& outputs) {
    std::vector<fs::FilePlace> places;
    for (const SimulationEngine::NamedOutput& output : outputs) {
        places.push_back(fs::placeOf(output.path));
        if (fs::ownDescriptorOf(output.path) >= 0 || (places.back().exists && !places.back().regular))
            places.back() = fs::FilePlace();
    }
    return places;
}

} // namespace

bool SimulationEngine::checkOutputsApart() {
    constexpr const char* kType = "outputs write one file";
    bool apart = true;
    const std::vector<NamedOutput> outputs = namedOutputs();
    const std::vector<fs::FilePlace> places = placesOf(outputs);
    for (size_t i = 0; i < outputs.size(); ++i) {
        const NamedOutput& output = outputs[i];
        for (size_t earlier = 0; earlier < i; ++earlier) {
            if (!fs::samePlace(places[earlier], places[i])) continue;
            scx_get_report_handler()->report_error(
                kType, kEngineFile, __LINE__, "%s '%s' and %s '%s' would write one file\n",
                outputs[earlier].option.c_str(), outputs[earlier].path.c_str(), output.option.c_str(),
                output.path.c_str());
            apart = false;
            break;
        }
    }
    // Nor onto a file the run reads (an image, a data file, a configuration file, a plug-in): a slip
    // of the pen would lose it.
    for (const NamedOutput& output : outputs) {
        for (const vk::FileRead& input : vk::filesReadAt(output.path)) {
            scx_get_report_handler()->report_error(kType, kEngineFile, __LINE__,
                                                   "%s '%s' would write onto the file of %s '%s', which the "
                                                   "run reads\n",
                                                   output.option.c_str(), output.path.c_str(),
                                                   input.setting.c_str(), input.path.c_str());
            apart = false;
            break;
        }
    }
    return apart;
}

bool SimulationEngine::checkCheckpointsApart() {
    constexpr const char* kType = "outputs write one file";
    bool apart = true;
    const std::vector<NamedOutput> outputs = namedOutputs();
    const std::vector<fs::FilePlace> places = placesOf(outputs);
    const std::vector<vk::FileRead> inputs = vk::filesRead();
    std::vector<fs::FilePlace> inputPlaces;
    for (const vk::FileRead& input : inputs)
        inputPlaces.push_back(fs::placeOf(input.path));
    const struct {
        const std::string& directory;
        const char* option;
        const char* what;
        bool written; // the run writes its files, so none of them may be an input either
    } checkpoints[] = {
        {m_checkpointSaveDir, "--save", "would write a file of the checkpoint saved in", true},
        {m_checkpointRestoreDir, "--restore", "would write onto a file of the checkpoint restored from", false},
    };
    std::vector<std::string> prefixes;
    for (const auto& checkpoint : checkpoints) {
        uint64_t device = 0, inode = 0;
        if (checkpoint.directory.empty() || (places.empty() && !(checkpoint.written && !inputs.empty())) ||
            !fs::directoryIdentity(checkpoint.directory, device, inode))
            continue;
        if (prefixes.empty()) prefixes = checkpointPrefixes();
        // Its files now, by what they are: a dump through another name of one of them is caught too.
        std::vector<fs::FilePlace> files;
        for (const std::string& file : checkpointFilesIn(checkpoint.directory, prefixes))
            files.push_back(fs::placeOf(file));
        auto hits = [&](const fs::FilePlace& place) {
            bool hit = place.directoryKnown && place.directoryDevice == device && place.directoryInode == inode &&
                       isCheckpointFile(place.name, prefixes);
            for (size_t f = 0; f < files.size() && !hit; ++f)
                hit = fs::samePlace(place, files[f]);
            return hit;
        };
        for (size_t i = 0; i < places.size(); ++i) {
            if (!hits(places[i])) continue;
            scx_get_report_handler()->report_error(
                kType, kEngineFile, __LINE__, "%s '%s' %s %s '%s'\n", outputs[i].option.c_str(),
                outputs[i].path.c_str(), checkpoint.what, checkpoint.option, checkpoint.directory.c_str());
            apart = false;
        }
        if (!checkpoint.written) continue;
        for (size_t k = 0; k < inputs.size(); ++k) {
            if (!hits(inputPlaces[k])) continue;
            scx_get_report_handler()->report_error(kType, kEngineFile, __LINE__,
                                                   "%s '%s' would write onto the file of %s '%s', which the run "
                                                   "reads\n",
                                                   checkpoint.option, checkpoint.directory.c_str(),
                                                   inputs[k].setting.c_str(), inputs[k].path.c_str());
            apart = false;
        }
    }
    return apart;
}

void SimulationEngine::dropDumpFiles() {
    for (MemoryDumpRequest& request : m_memoryDumpRequests) {
        if (!request.out || !request.out->file) continue;
        std::fclose(request.out->file);
        request.out->file = nullptr;
        if (request.out->created) ::unlink(request.file.c_str());
    }
}

bool SimulationEngine::dumpTarget(const MemoryDumpRequest& request, std::string& instance) {
    instance = request.instance;
    if (instance.empty()) {
        size_t cores = 0;
        for (const ruravi::REBOTargetInfo_t* info : m_targetInfos) {
            if (!info->executesSoftware) continue;
            if (++cores == 1) instance = textOf(info->instanceName, sizeof info->instanceName);
        }
        if (cores > 1) {
            DUMP_ERROR("--dump: '%s': model has multiple cores. Specify exact instance INST=SPEC to dump memory\n",
                       request.file.c_str());
            return false;
        }
        if (cores == 0) {
            DUMP_ERROR("--dump: '%s': model has no core", request.file.c_str());
            return false;
        }
    }
    auto found = findTarget(instance);
    if (found == m_targets.end()) {
        // The cores' names follow, as the option takes them (without the one subsystem's prefix).
        const std::string prefix = m_subsystems.size() == 1 ? m_subsystems.front()->getName() + "." : "";
        std::string cores;
        for (const ruravi::REBOTargetInfo_t* info : m_targetInfos) {
            if (!info->executesSoftware) continue;
            std::string name = textOf(info->instanceName, sizeof info->instanceName);
            if (!prefix.empty() && name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
            cores += (cores.empty() ? "" : ", ") + name;
        }
        DUMP_ERROR("target instance '%s' not found (the cores: %s; '-- --list-memory' lists every instance with "
                   "memory)",
                   instance.c_str(), cores.empty() ? "none" : cores.c_str());
        return false;
    }
    instance = found->first;
    return true;
}

bool SimulationEngine::dumpSpace(const MemoryDumpRequest& request, const std::string& instance,
                                 uint32_t& spaceId) {
    const char* name = instance.c_str();
    auto found = findTarget(instance);
    ruravi::REBO* target = found == m_targets.end() ? nullptr : reboOf(found->second);
    ruravi::REBOTargetFeatures_t features;
    std::memset(&features, 0, sizeof features);
    if (!target || target->REBOXfaceGetFeatures(&features) != ruravi::REBO_STATUS_OK) {
        DUMP_ERROR("Failed to get target features from instance '%s'", name);
        return false;
    }
    const uint32_t count = features.nrMemSpaces;
    if (count == 0) {
        DUMP_ERROR("'%s': instance does not have any memory\n", name);
        return false;
    }
    std::unique_ptr<ruravi::REBOMemSpaceInfo_t[]> spaces(new ruravi::REBOMemSpaceInfo_t[count]());
    uint32_t actual = 0;
    if (target->REBOMemGetSpaces(0, count, &actual, spaces.get()) != ruravi::REBO_STATUS_OK) {
        DUMP_ERROR("No memory space for instance '%s'", name);
        return false;
    }
    if (actual != count) {
        DUMP_ERROR(
            "Failed to dump memory from instance '%s': REBOMemGetSpaces() reported '%u' memory spaces "
            "while '%u' is expected \n",
            name, actual, count);
        return false;
    }
    spaceId = 0;
    if (!request.memorySpace.empty()) {
        const char* end = nullptr;
        const int64_t number = vk::parseInteger(request.memorySpace.c_str(), &end);
        const bool isNumber = end && *end == '\0';
        bool matched = false;
        for (uint32_t i = 0; i < count && !matched; ++i) {
            if (textOf(spaces[i].memSpaceName, sizeof spaces[i].memSpaceName) == request.memorySpace ||
                (isNumber && static_cast<int64_t>(spaces[i].memSpaceId) == number)) {
                matched = true;
                spaceId = spaces[i].memSpaceId;
            }
        }
        if (!matched) {
            DUMP_ERROR("Failed to dump memory from instance '%s': memory space '%s' is not found\n", name,
                       request.memorySpace.c_str());
            return false;
        }
    }
    // A space that tells its last address refuses a range beyond it up front: the reads would
    // fail late, or go on for as long as the size says.
    for (uint32_t i = 0; i < count; ++i) {
        const ruravi::REBOMemSpaceInfo_t& space = spaces[i];
        if (space.memSpaceId != spaceId || space.maxAddress == 0 || request.size == 0) continue;
        if (request.address > space.maxAddress || request.size - 1 > space.maxAddress - request.address) {
            DUMP_ERROR("Failed to dump memory from instance '%s': 0x%llx bytes at 0x%llx go past the last address "
                       "0x%llx of memory space '%s'\n",
                       name, static_cast<unsigned long long>(request.size),
                       static_cast<unsigned long long>(request.address),
                       static_cast<unsigned long long>(space.maxAddress),
                       textOf(space.memSpaceName, sizeof space.memSpaceName).c_str());
            return false;
        }
        break;
    }
    return true;
}

void SimulationEngine::dumpOne(const MemoryDumpRequest& request) {
    std::string instance;
    if (!dumpTarget(request, instance)) return;
    const char* name = instance.c_str();
    const char* file = request.file.c_str();
    // A device or FIFO opened before the run is written as it is; a file goes to a new file beside
    // it, which replaces it once the dump is whole: a dump that fails leaves an older file as it was.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> device(nullptr, &std::fclose);
    fs::ReplacementFile replacement;
    std::string why;
    if (request.out && request.out->file) {
        device.reset(request.out->file);
        request.out->file = nullptr;
    } else if (fs::notRegularFile(request.file).empty()) {
        if (!replacement.create(request.file, why))
            scx_get_report_handler()->report_error(kDumpError, kEngineFile, __LINE__,
                                                   "file '%s' cannot be opened for writing: %s\n", file, why.c_str());
    } else {
        // Became a device or FIFO during the run: opened without waiting.
        device.reset(fs::openOutputFile(request.file, false, why));
        if (!device)
            scx_get_report_handler()->report_error(kDumpError, kEngineFile, __LINE__,
                                                   "file '%s' cannot be opened for writing: %s\n", file, why.c_str());
    }
    std::FILE* out = device ? device.get() : replacement.stream();
    // Standard output sent to a file: the dump comes after what the run wrote there.
    if (device) fs::flushStandardStreams();
    uint32_t spaceId = 0;
    if (!dumpSpace(request, instance, spaceId)) return;
    if (!out) {
        DUMP_ERROR("Cannot open file '%s' to dump memory from instance '%s'\n", file, name);
        return;
    }
    ruravi::REBO* target = reboOf(findTarget(instance)->second);
    std::vector<uint8_t> buffer(kDumpChunk);
    uint64_t done = 0;
    // A stop signal that comes while the dump runs ends it; one that came before let the run end.
    const bool signalledBefore = scx_stop_signal_received();
    while (done < request.size) {
        if (!signalledBefore && scx_stop_signal_received()) {
            DUMP_ERROR("Memory dump to file '%s' stopped by a signal after 0x%llx bytes\n", file,
                       static_cast<unsigned long long>(done));
            return;
        }
        const uint64_t left = request.size - done;
        const uint32_t wanted = left < kDumpChunk ? static_cast<uint32_t>(left) : kDumpChunk;
        uint32_t read = 0;
        const ruravi::REBOReturn_t status = readForDump(target, spaceId, request.address + done, wanted,
                                                        buffer.data(), read);
        // A read that delivers nothing would never advance: it fails like a refused one.
        if (status != ruravi::REBO_STATUS_OK || read == 0) {
            const uint64_t at = firstUnreadable(target, spaceId, request.address + done, wanted);
            DUMP_ERROR("Failed to dump memory from instance '%s' to file '%s': the memory at 0x%llx cannot be "
                       "read: %s\n",
                       name, file, static_cast<unsigned long long>(at),
                       dumpReadFailure(target, spaceId, at).c_str());
            return;
        }
        if (read > wanted) read = wanted;
        if (std::fwrite(buffer.data(), 1, read, out) != read) {
            DUMP_WRITE_ERROR(file);
            return;
        }
        done += read;
    }
    if (device) {
        // A full disk shows only when the buffer goes out.
        if (std::fclose(device.release()) != 0) DUMP_WRITE_ERROR(file);
        return;
    }
    if (!replacement.commit(why))
        scx_get_report_handler()->report_error(kDumpError, kEngineFile, __LINE__,
                                               "Failed to write memory dump to file '%s': %s\n", file, why.c_str());
}

} // namespace scx
