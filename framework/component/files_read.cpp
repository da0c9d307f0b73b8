#include "framework/component/files_read.h"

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

} // namespace vk
