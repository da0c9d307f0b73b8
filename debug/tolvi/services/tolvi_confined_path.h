#pragma once
// Paths that peers name on this host (checkpoint directories, image files), confined to a
// directory the owner chose.

#include <string>

namespace tolvi {
namespace r0main {

// Whether path, taken as the process would open it (relative to the working directory), lies in
// root or below it once "." and "..", symbolic links and repeated separators are resolved.  The
// part of the path that does not exist yet is resolved by its text; a link that cannot be resolved
// (dangling, looping, unreadable) and a root that does not exist confine nothing: false.
bool pathResolvesInside(const std::string& root, const std::string& path);

} // namespace r0main
} // namespace tolvi
