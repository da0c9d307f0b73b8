#include "loaders/object_loader_error.h"

#include <cerrno>
#include <cstring>

ObjectLoaderError::ObjectLoaderError(const std::string& message, int lineNumber) : message_(message) {
    if (lineNumber >= 0) message_ += " (line " + std::to_string(lineNumber) + ")";
}

void throwSystemCallError(const char* callName) {
    std::string message = std::string(callName) + ": " + std::strerror(errno);
    if (std::strcmp(callName, "open") == 0) throw ObjectLoaderErrorCouldNotOpenFile(message);
    throw ObjectLoaderError(message);
}
