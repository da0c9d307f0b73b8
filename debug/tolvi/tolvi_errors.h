#pragma once
// The protocol's error codes and the exceptions that carry them inside the encoding and client
// code.  A response carries a code; an exception carries a code, a message and optional data (JSON
// text, in the encoding layer always {name:"<member>"}).

#include "debug/tolvi/tolvi_error_codes.h"
#include "debug/tolvi/tolvi_u64json_format.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

enum TolviErrorCode : int32_t {
#define TOLVI_ERROR_ENUM(name, value) name = int32_t(value),
    TOLVI_ERROR_CODES(TOLVI_ERROR_ENUM)
#undef TOLVI_ERROR_ENUM
};

// The code's name, or "(unknown error code)".
const char* errorCodeToString(int32_t code);
// The code's name, or "(unknown error code 0xe15a)" / "(unknown error code -0x00b3)".
std::string errorCodeToText(int32_t code);
// Every named code in ascending order of value; count in *count.
struct TolviErrorCodeName {
    int32_t code;
    const char* name;
};
const TolviErrorCodeName* errorCodeTable(size_t* count);

// {name:"<member>"}: the data of an error about one member.
std::string memberNameData(const std::string& name);
std::string packedStringToString(const TolviPackedString& name);

class TolviErrorException : public std::exception {
public:
    explicit TolviErrorException(int32_t errorCode) : errorCode_(errorCode) {}
    // A copy builds its own what() text when asked.
    TolviErrorException(const TolviErrorException& other)
        : std::exception(other), errorCode_(other.errorCode_) {}
    TolviErrorException& operator=(const TolviErrorException& other);
    ~TolviErrorException() override;

    // ClassName(errorCode=..., message=..., data=..., call=...), built on the first call and kept.
    const char* what() const noexcept override;
    virtual std::string getMessage() const { return std::string(); }
    virtual void setMessage(const std::string&) {}
    virtual std::string getData() const { return std::string(); }
    virtual std::string getCall() const { return std::string(); }
    // Code name, ": message", " (data=...)", " (call=...)"; built afresh on every call.
    virtual std::string getFullMessage() const;
    virtual const char* getClassName() const { return "TolviErrorException"; }

    int32_t getErrorCode() const { return errorCode_; }
    void setErrorCode(int32_t code) { errorCode_ = code; }
    // Sets the data of a string-carrying exception to the member form; others keep no data.
    void setMemberNameData(const TolviPackedString& name);
    void setMemberNameData(const std::string& name);

private:
    int32_t errorCode_;
    mutable std::unique_ptr<char[]> whatText_;
};

class TolviErrorExceptionCString : public TolviErrorException {
public:
    // The message is a constant text that outlives the exception.
    TolviErrorExceptionCString(int32_t errorCode, const char* message)
        : TolviErrorException(errorCode), message_(message) {}
    std::string getMessage() const override { return message_ ? std::string(message_) : std::string(); }
    const char* getClassName() const override { return "TolviErrorExceptionCString"; }

private:
    const char* message_;
};

class TolviErrorExceptionString : public TolviErrorException {
public:
    TolviErrorExceptionString(int32_t errorCode, const std::string& message, const std::string& data)
        : TolviErrorException(errorCode), message_(message), data_(data) {}
    std::string getMessage() const override { return message_; }
    void setMessage(const std::string& message) override { message_ = message; }
    std::string getData() const override { return data_; }
    void setData(const std::string& data) { data_ = data; }
    const char* getClassName() const override { return "TolviErrorExceptionString"; }

private:
    std::string message_;
    std::string data_;
};

// Words that are not valid U64JSON or are cut short.
class TolviErrorU64JsonEncodingError : public TolviErrorExceptionString {
public:
    explicit TolviErrorU64JsonEncodingError(const std::string& message)
        : TolviErrorExceptionString(E_u64json_encoding_error, message, std::string()) {}
    const char* getClassName() const override { return "TolviErrorU64JsonEncodingError"; }
};

// Valid words of another kind than the read asked for.
class TolviErrorTypeMismatch : public TolviErrorExceptionString {
public:
    explicit TolviErrorTypeMismatch(const std::string& message, const std::string& memberName = std::string(),
                                    int32_t errorCode = E_type_mismatch)
        : TolviErrorExceptionString(errorCode, message,
                                    memberName.empty() ? std::string() : memberNameData(memberName)) {}
    const char* getClassName() const override { return "TolviErrorTypeMismatch"; }
};

// Misuse of an interface.
class TolviInternalError : public TolviErrorExceptionString {
public:
    explicit TolviInternalError(const std::string& message)
        : TolviErrorExceptionString(E_internal_error, message, std::string()) {}
    const char* getClassName() const override { return "TolviInternalError"; }
};

// A mandatory member is missing.
class TolviErrorUnknownMember : public TolviErrorExceptionString {
public:
    explicit TolviErrorUnknownMember(const TolviPackedString& name)
        : TolviErrorUnknownMember(packedStringToString(name)) {}
    explicit TolviErrorUnknownMember(const std::string& name)
        : TolviErrorExceptionString(E_unknown_member, "Unknown object member.", memberNameData(name)) {}
    const char* getClassName() const override { return "TolviErrorUnknownMember"; }
};

// A syntax error in JSON text.
class TolviErrorJsonParseError : public TolviErrorExceptionString {
public:
    explicit TolviErrorJsonParseError(const std::string& message)
        : TolviErrorExceptionString(E_json_parse_error, message, std::string()) {}
    const char* getClassName() const override { return "TolviErrorJsonParseError"; }
};

class TolviRequest;

// A call answered with an error response.  It keeps the request as sent and the names of both
// ends; getCall() renders the call as "caller->target.method(params)".
class TolviErrorExceptionRequest : public TolviErrorExceptionString {
public:
    // Code, message and data (Readable text of the error data) of the request's response.
    TolviErrorExceptionRequest(const TolviRequest& request, const std::string& callerName,
                               const std::string& targetName);
    TolviErrorExceptionRequest(int32_t errorCode, const std::string& message, const std::string& data,
                               std::vector<uint64_t> requestWords, const std::string& callerName,
                               const std::string& targetName)
        : TolviErrorExceptionString(errorCode, message, data), requestWords(std::move(requestWords)),
          callerName(callerName), targetName(targetName) {}
    ~TolviErrorExceptionRequest() override;
    // "(no message)" without words; a request that cannot be parsed throws E_malformatted_request.
    std::string getCall() const override;
    const char* getClassName() const override { return "TolviErrorExceptionRequest"; }

    std::vector<uint64_t> requestWords;
    std::string callerName;
    std::string targetName;
};

} // namespace r0main
} // namespace tolvi
