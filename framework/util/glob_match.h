#pragma once
// Shell-style wildcard matching of whole texts: '*', '?', "[set]", "[!set]" and backslash escapes.
// Bytes compare exactly; '.' and '/' are ordinary.

#include <string>

// True when the whole text matches the whole pattern.  Throws std::runtime_error when matching
// reaches a bracket expression without its ']' or a backslash that ends the pattern.
bool GlobStyleMatch(const std::string& pattern, const std::string& text);

namespace vk {

enum class GlobWildcards { StarAndQuestion, StarOnly };

// Whole-text match where '*' matches any run of bytes and '?' (unless StarOnly) any one byte;
// nothing else is special, so a malformed pattern cannot exist.
bool globMatch(const std::string& pattern, const std::string& text,
               GlobWildcards wildcards = GlobWildcards::StarAndQuestion);

} // namespace vk
