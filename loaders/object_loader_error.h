#pragma once
// Errors of the object loaders.  A format loader refuses a file that is not of its format with
// ObjectLoaderErrorFormatNotRecognized (the object loader then tries the next format); any other
// ObjectLoaderError ends the load.

#include <exception>
#include <string>

class ObjectLoaderError : public std::exception {
public:
    // A line number of 0 or more is appended as " (line N)".
    explicit ObjectLoaderError(const std::string& message, int lineNumber = -1);
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

class ObjectLoaderErrorCouldNotOpenFile : public ObjectLoaderError {
public:
    using ObjectLoaderError::ObjectLoaderError;
};

class ObjectLoaderErrorFormatNotRecognized : public ObjectLoaderError {
public:
    using ObjectLoaderError::ObjectLoaderError;
};

// Throws callName + ": " + strerror(errno); as ObjectLoaderErrorCouldNotOpenFile for "open".
[[noreturn]] void throwSystemCallError(const char* callName);
