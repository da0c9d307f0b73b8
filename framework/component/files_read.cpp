#include "framework/component/files_read.h"

#include "framework/util/os.h"

#include <mutex>

namespace vk {
namespace {

struct FilesRead {
    std::mutex lock;
    std::vector<FileRead> files;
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

} // namespace vk
