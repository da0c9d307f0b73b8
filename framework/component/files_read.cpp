#include "framework/component/files_read.h"

#include "framework/util/os.h"

#include <cerrno>
#include <mutex>

namespace vk {
namespace {

struct FilesRead {
    std::mutex lock;
    std::vector<FileRead> files;
    std::vector<FileRead> written;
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

} // namespace vk
