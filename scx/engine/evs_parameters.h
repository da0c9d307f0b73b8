#pragma once
// Name matching of the exported subsystem's dependent (wildcard) parameters.  A placeholder in a
// parameter name is "$<", one or more characters other than ">", and ">".

#include "framework/util/glob_match.h"

#include <string>

namespace scx {

bool containsPlaceholder(const std::string& name);
// Every placeholder replaced by the text between its "$<" and ">".
std::string expandPlaceholders(const std::string& name);
using vk::globMatch;

} // namespace scx
