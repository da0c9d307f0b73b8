#pragma once
// Name matching of the exported subsystem's dependent (wildcard) parameters.  A placeholder in a
// parameter name is "$<", one or more characters other than ">", and ">".

#include <string>

namespace scx {

bool containsPlaceholder(const std::string& name);
// Every placeholder replaced by the text between its "$<" and ">".
std::string expandPlaceholders(const std::string& name);
// Whole-text match where "*" matches any run of characters and "?" any one; nothing else is special.
bool globMatch(const std::string& pattern, const std::string& text);

} // namespace scx
