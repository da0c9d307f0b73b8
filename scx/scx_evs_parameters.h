#pragma once
// Name matching of the exported subsystem's dependent (wildcard) parameters.

#include <regex>
#include <string>

namespace scx {

// A placeholder in a parameter name: "$<", one or more characters other than ">", and ">".
const std::regex& placeholderPattern();
// Whole-text match where "*" matches any run of characters and "?" any one; nothing else is special.
bool globMatch(const std::string& pattern, const std::string& text);

} // namespace scx
