#include "debug/tolvi/services/tolvi_confined_path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tolvi {
namespace r0main {

namespace {

bool canonical(const std::string& path, std::string& out) {
    std::unique_ptr<char, void (*)(void*)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return false;
    out = resolved.get();
    return true;
}

std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

void dropLast(std::string& path) {
    const size_t slash = path.rfind('/');
    path.erase(slash == 0 ? 1 : slash);
}

} // namespace

bool pathResolvesInside(const std::string& root, const std::string& path) {
    std::string base;
    if (!canonical(root, base)) return false;

    std::string resolved;
    if (!canonical(!path.empty() && path[0] == '/' ? "/" : ".", resolved)) return false;
    // resolved[0, knownLength) is canonical and exists; beyond it the components do not exist yet.
    size_t knownLength = resolved.size();
    size_t at = 0;
    while (at <= path.size()) {
        size_t next = path.find('/', at);
        if (next == std::string::npos) next = path.size();
        const std::string component = path.substr(at, next - at);
        at = next + 1;
        if (component.empty() || component == ".") continue;
        if (resolved.size() == knownLength) {
            const std::string candidate = join(resolved, component);
            struct stat st;
            if (lstat(candidate.c_str(), &st) == 0) {
                if (!canonical(candidate, resolved)) return false;
                knownLength = resolved.size();
                continue;
            }
            if (errno != ENOENT) return false;
        }
        if (component == "..") {
            // Back to an existing directory at the latest: what follows is looked up again.
            dropLast(resolved);
        } else {
            resolved = join(resolved, component);
        }
    }
    if (base == "/") return true;
    return resolved == base || resolved.compare(0, base.size() + 1, base + "/") == 0;
}

} // namespace r0main
} // namespace tolvi
