#pragma once
// Requests and responses at the message level: the outgoing request with its decoded response, the
// parsed incoming request with its argument getters, and the response writers of a received
// request.  Received messages come from peers: every read stays within the words of the message.

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "debug/tolvi/tolvi_u64json_writer.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviPendingRequestSet;

// Checks a response read from [begin, end) whose length is not known otherwise; returns its length
// in words.  "Expected response.", "Unrecognised JSON-RPC version", "Response length exceeds data
// length." and "Malformatted response." as the protocol names them.
uint64_t checkResponseRange(const uint64_t* begin, const uint64_t* end);

// A complete error response, made locally (for a call that cannot reach its target).
void writeErrorResponse(TolviU64Buffer& out, uint64_t requestId, int32_t errorCode,
                        const std::string& message);

class TolviRequest {
public:
    // The message prefix: header, request id 0, target, method name and params holding "instId".
    TolviRequest(const TolviPackedString& method, uint64_t targetInstanceId);
    TolviRequest(const std::string& method, uint64_t targetInstanceId);
    template <size_t N>
    TolviRequest(const char (&method)[N], uint64_t targetInstanceId)
        : TolviRequest(std::string(method, N - 1), targetInstanceId) {}
    TolviRequest(const TolviRequest&) = delete;
    TolviRequest& operator=(const TolviRequest&) = delete;
    // Leaves the pending set first, so that a late response never reaches a destroyed request.
    ~TolviRequest();

    // The open params object, for further arguments; valid until the message is finished.
    TolviU64JsonWriter params() const { return writer_.params(); }
    bool isOpen() const { return writer_.buf != nullptr; }
    // Rewrites the params and message headers with the current lengths; the writer stays open.
    void writeHeaders();
    // Writes the headers for the last time and closes the writer.
    void finish();
    // Starts a new message in place of the old one, as the constructor does; the earlier response, if
    // any, is dropped.  Not while the request waits for a response.
    void restart(const std::string& method, uint64_t targetInstanceId);
    // Replaces the message by one built elsewhere; expectResponse becomes whether it is a request.
    void attachMessage(const uint64_t* words, size_t count);

    // Makes the message a request with this id (word 1).
    void setRequestId(uint64_t id);
    uint64_t targetInstanceId() const;
    const uint64_t* responseWords() const { return response.load(std::memory_order_acquire); }

    // A copy of the whole response; null while none has arrived.  Set once, by the pending set or
    // by the call itself, and freed with the request.
    std::atomic<uint64_t*> response{nullptr};
    // The result value of a success response; the error data value of an error response.
    TolviU64JsonReader result;
    TolviU64JsonReader errorData;
    TolviU64Buffer message;
    int32_t errorCode = E_no_response_yet;
    std::string errorMessage;
    bool expectResponse = true;
    uint64_t requestId = ~uint64_t(0);

    // Decodes the response: the code, the result or the message and data.  Encoding errors throw.
    // Returns whether it is a success.
    bool decodeResponse();

private:
    friend class TolviPendingRequestSet;
    // Stores the response copy unless one is there already; frees it otherwise.
    bool storeResponse(uint64_t* words);

    TolviU64JsonRequestWriter writer_;
    // The set the request waits in; changed under that set's mutex, cleared only after the set is
    // done with the request.
    std::atomic<TolviPendingRequestSet*> pendingSet_{nullptr};
};

// A request or notification parsed in place.  Leaves the reader at the end of the message when it
// goes out of scope.
class TolviU64JsonRequestReader {
public:
    explicit TolviU64JsonRequestReader(TolviU64JsonReader& reader);
    TolviU64JsonRequestReader(const TolviU64JsonRequestReader&) = delete;
    TolviU64JsonRequestReader& operator=(const TolviU64JsonRequestReader&) = delete;
    ~TolviU64JsonRequestReader() { reader->cur = messageEnd; }

    // Word 1; a notification throws TolviInternalError.
    uint64_t getRequestId() const;

    TolviU64JsonReader* reader;
    const uint64_t* messageBegin = nullptr;
    const uint64_t* messageEnd = nullptr;
    const uint64_t* requestIdWord = nullptr;
    bool isNotification = false;
    std::string method;
    // The params value, empty when the message has none.
    const uint64_t* paramsBegin = nullptr;
    const uint64_t* paramsEnd = nullptr;
    // Reads within the message only.
    TolviU64JsonReader body;
    std::unique_ptr<TolviU64JsonObjectReader> params;
};

// Appends the data of an error response after its message: data is JSON text (empty: none); text that
// is no JSON goes as a String.
void appendErrorData(TolviU64Buffer& response, const std::string& data);

// A request being answered.
class TolviReceivedRequest {
public:
    // The message's end from its header (whose length the transport checked against the words it
    // received).  Parse errors become E_malformatted_request.
    explicit TolviReceivedRequest(const uint64_t* message);
    // The message within receivedWords words.
    TolviReceivedRequest(const uint64_t* message, uint64_t receivedWords);
    TolviReceivedRequest(const TolviReceivedRequest&) = delete;
    TolviReceivedRequest& operator=(const TolviReceivedRequest&) = delete;
    ~TolviReceivedRequest();

    bool isNotification() const { return request->isNotification; }
    // The request id, 0 for a notification.
    uint64_t responseRequestId() const { return request->isNotification ? 0 : *request->requestIdWord; }

    // Missing: E_missing_mandatory_argument "Missing mandatory argument."; mistyped:
    // E_argument_type_mismatch; both with data {name:"<key>"}.
    void getArgU64(const TolviPackedString& key, uint64_t& out);
    void getArgString(const TolviPackedString& key, std::string& out);
    // Whether present; the output is untouched when it is not.
    bool getArgBool(const TolviPackedString& key, bool& out);
    bool getOptionalArgU64(const TolviPackedString& key, uint64_t& out);
    // A mandatory NumberU64[]: a U64Array, or a ByteArray whose length is a multiple of 8.
    void getArgU64Array(const TolviPackedString& key, std::vector<uint64_t>& out);
    // A mandatory Object as a map from member name to value.
    void getArgMap(const TolviPackedString& key, std::map<std::string, TolviValue>& out);
    // An optional Object as a map from member name to value; whether it was present (the map is
    // untouched when it was not).
    bool getOptionalArgMap(const TolviPackedString& key, std::map<std::string, TolviValue>& out);
    // An optional Array of String; whether it was present (the list is untouched when it was not).
    bool getOptionalArgStringArray(const TolviPackedString& key, std::vector<std::string>& out);
    // An optional String; the default when absent.
    std::string getOptionalArgString(const TolviPackedString& key, const std::string& defaultValue);

    // The response head of a success; the handler appends exactly one value.
    TolviU64Buffer& beginResult();
    const uint64_t* setNullResult();
    // Starts the response afresh; data is JSON text (empty: none).
    const uint64_t* setErrorResponse(int32_t errorCode, const std::string& message, const std::string& data);
    // Finishes an open response; null when none was written.
    const uint64_t* getResponse();
    size_t responseSize() const { return response.size(); }

    TolviU64JsonReader reader;
    std::string methodName = "<invalid>";
    std::unique_ptr<TolviU64JsonRequestReader> request;
    TolviU64Buffer response;
    TolviU64JsonWriter responseWriter;

private:
    void parse();
    template <typename F> void withArgErrors(F read);
};

} // namespace r0main
} // namespace tolvi
