#pragma once
// Pieces shared by the line-oriented format loaders.

#include <cstdint>
#include <string>

#include "loaders/object_loader.h"

namespace loaders_text {

// Removes leading and trailing white space (C locale, so also carriage returns).
void trimLine(std::string& line);
bool isHexDigit(char c);
int hexValue(char c);

// An "L<hex address> <file>:<line>" source reference.  False when it is malformed (nothing is
// reported then).
bool parseLLine(const std::string& line, ObjectLoaderRawInterface* sink, const char* sectionName);

} // namespace loaders_text
