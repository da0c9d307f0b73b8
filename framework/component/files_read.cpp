#include "framework/component/files_read.h"

#include "framework/util/os.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vk {
namespace {

struct FilesRead {
    std::mutex lock;
    std::vector<FileRead> files;
    std::vector<FileRead> written;
    bool toBeChecked = false; // a host checks the outputs before it writes
    bool checked = false;
    std::vector<int> toEmpty; // descriptors of our own onto outputs opened before the check
};

FilesRead& filesReadList() {
    static FilesRead* const list = new FilesRead(); // never released: read up to the process's end
    return *list;
}

} // namespace

void noteFileRead(const std::string& setting, const std::string& path) {
    if (path.empty()) return;
    FilesRead& list = filesReadList();
    std::lock_guard<std::mutex> hold(list.lock);
    for (const FileRead& file : list.files)
        if (file.setting == setting && file.path == path) return;
    list.files.push_back({setting, path});
}

std::vector<FileRead> filesRead() {
    FilesRead& list = filesReadList();
    std::lock_guard<std::mutex> hold(list.lock);
    return list.files;
}

namespace {

struct Namers {
    std::mutex lock;
    std::map<std::string, ParameterFilesNamer> byType;
};

Namers& namers() {
    static Namers* const table = new Namers(); // filled by static initialisers, read up to the end
    return *table;
}

} // namespace

std::string commandLineName(const std::string& hierarchicalName) {
    std::string name = hierarchicalName;
    const size_t top = name.find_first_of(":.");
    if (top != std::string::npos) name.erase(0, top + 1);
    for (char& c : name)
        if (c == ':') c = '.';
    return name;
}

void registerParameterFiles(const std::string& type, ParameterFilesNamer namer) {
    Namers& table = namers();
    std::lock_guard<std::mutex> hold(table.lock);
    table.byType[type] = namer;
}

ParameterFilesNamer parameterFilesNamer(const std::string& type) {
    Namers& table = namers();
    std::lock_guard<std::mutex> hold(table.lock);
    auto found = table.byType.find(type);
    return found == table.byType.end() ? nullptr : found->second;
}

void noteParameterFiles(const std::string& instance, const std::vector<ParameterFile>& files) {
    for (const ParameterFile& file : files)
        noteFileRead("-C " + instance + "." + file.parameter, file.path);
}

std::vector<FileRead> filesReadAt(const std::string& path) {
    std::vector<FileRead> hits;
    if (path.empty() || fs::ownDescriptorOf(path) >= 0) return hits;
    const fs::FilePlace place = fs::placeOf(path);
    if (place.exists && !place.regular) return hits;
    for (const FileRead& file : filesRead())
        if (fs::samePlace(place, fs::placeOf(file.path))) hits.push_back(file);
    return hits;
}

std::string claimOutputFile(const std::string& setting, const std::string& path) {
    // The caller may still report a failure by errno: the looks at the files leave it as it was.
    const int saved = errno;
    const std::vector<FileRead> inputs = filesReadAt(path);
    errno = saved;
    if (!inputs.empty())
        return "the file of " + inputs.front().setting + " '" + inputs.front().path +
               "', which the run reads";
    FilesRead& list = filesReadList();
    std::lock_guard<std::mutex> hold(list.lock);
    for (const FileRead& file : list.written)
        if (file.setting == setting && file.path == path) return std::string();
    list.written.push_back({setting, path});
    return std::string();
}

std::vector<FileRead> filesWritten() {
    FilesRead& list = filesReadList();
    std::lock_guard<std::mutex> hold(list.lock);
    return list.written;
}

std::FILE* openClaimedOutput(const std::string& path, std::string& why) {
    FilesRead& list = filesReadList();
    std::lock_guard<std::mutex> hold(list.lock);
    // Standard output's log, by any name, is written after what went there, and never emptied.
    if (!list.toBeChecked || list.checked || fs::ownDescriptorOf(path) >= 0) return fs::openOutputFile(path, false, why);
    bool created = false;
    std::FILE* stream = fs::openOutputFileKept(path, created, why);
    if (!stream || created) return stream;
    struct stat info {};
    if (::fstat(::fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) return stream;
    // A descriptor of our own: the stream's may be closed and its number reused before the check.
    const int own = ::fcntl(::fileno(stream), F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        why = std::strerror(errno);
        std::fclose(stream);
        return nullptr;
    }
    list.toEmpty.push_back(own);
    return stream;
}

void outputsToBeChecked() {
    FilesRead& list = filesReadList();
    std::lock_guard<std::mutex> hold(list.lock);
    list.toBeChecked = true;
}

void outputsChecked() {
    FilesRead& list = filesReadList();
    std::lock_guard<std::mutex> hold(list.lock);
    list.checked = true;
    for (const int fd : list.toEmpty) {
        // The offset is the stream's: what it wrote out already stays, the older content past it goes.
        const off_t written = ::lseek(fd, 0, SEEK_CUR);
        if (written >= 0) {
            const int cut = ::ftruncate(fd, written);
            (void)cut; // a file that cannot be cut keeps its tail; its stream reports its own errors
        }
        ::close(fd);
    }
    list.toEmpty.clear();
}

} // namespace vk
