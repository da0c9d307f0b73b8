/*
 * Builds outgoing protocol messages, decodes their responses, and parses incoming messages so that
 * a handler can read arguments and write one response. An outgoing request keeps its headers
 * consistent while params are still being added, then takes a single response, whose words the
 * decoded result and error data refer to. An incoming message is checked header first, then
 * method, then params, and every parse failure leaves as the same malformatted-request error.
 * Argument getters translate reader errors into argument errors carrying the key. A response is
 * opened by a result or error call and closed by getResponse, or by the destructor at the latest.
 */
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_request_texts.h"

#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_pending_request_set.h"
#include "debug/tolvi/tolvi_records.h"

#include <cstring>
#include <sstream>

namespace tolvi {
namespace r0main {

namespace {} // namespace

const char kMalformattedRequest[] =
    "Received malformatted request. Expecting optional id (NumberU64), mandatory "
    "method (String), optional params (Object).";

// The empty range is refused before the header is read, which also keeps the later end - begin
// positive. With 6 words available, a header stating 10 fails as too long and one stating 4 as
// malformatted, while 5 and 6 pass.
uint64_t checkResponseRange(const uint64_t* begin, const uint64_t* end) {
    if (begin >= end) throw TolviErrorU64JsonEncodingError("Out of data.");
    const uint64_t header = *begin;
    if (messageKind(header) != 0xE2) throw TolviErrorTypeMismatch("Expected response.");
    if (messageVersion(header) != 0x20) throw TolviErrorU64JsonEncodingError("Unrecognised JSON-RPC version");
    const uint64_t length = messageLengthWords(header);
    if (length > uint64_t(end - begin))
        throw TolviErrorU64JsonEncodingError("Response length exceeds data length.");
    // Four words are the head, with the error code in word 3, so a response needs at least a fifth
    // word for its value.
    if (length <= 4) throw TolviErrorU64JsonEncodingError("Malformatted response.");
    return length;
}

// Puts the message string where a success would have its result and adds no data value, so
// decodeResponse leaves errorData as it was.
void writeErrorResponse(TolviU64Buffer& out, uint64_t requestId, int32_t errorCode,
                        const std::string& message) {
    TolviU64JsonWriter w = TolviU64JsonWriter::openResponse(out, requestId, errorCode);
    out.appendString(message);
    w.finishResponse();
}

// ---- outgoing requests ----

TolviRequest::TolviRequest(const TolviPackedString& method, uint64_t targetInstanceId)
    : TolviRequest(packedStringToString(method), targetInstanceId) {}

TolviRequest::TolviRequest(const std::string& method, uint64_t targetInstanceId)
    : writer_(message, 0, targetInstanceId, method, true) {
    // instId repeats the target inside the params, and the headers are written at once, so the
    // message already has matching lengths before any argument is added.
    writer_.params().addMemberU64(kNameInstId, targetInstanceId);
    writeHeaders();
}

// The pending check comes before any change, so a refused restart leaves message and response as
// they were.
void TolviRequest::restart(const std::string& method, uint64_t targetInstanceId) {
    if (pendingSet_.load(std::memory_order_acquire))
        throw TolviInternalError("A request cannot be restarted while it waits for its response.");
    delete[] response.exchange(nullptr);
    // Both readers point into the response words just freed, so they have to be reset together
    // with them.
    result = TolviU64JsonReader();
    errorData = TolviU64JsonReader();
    errorCode = E_no_response_yet;
    errorMessage.clear();
    expectResponse = true;
    requestId = ~uint64_t(0);
    message.clear();
    writer_.start(message, 0, targetInstanceId, method, true);
    writer_.params().addMemberU64(kNameInstId, targetInstanceId);
    writeHeaders();
}

TolviRequest::~TolviRequest() {
    // Leaving the set has to come before the delete below: until remove returns, the set may still
    // store a response in this object.
    if (TolviPendingRequestSet* set = pendingSet_.load(std::memory_order_acquire)) set->remove(this);
    delete[] response.load();
}

void TolviRequest::writeHeaders() {
    // A finished or attached message has no open writer, and its header must not be overwritten
    // from the writer's state.
    if (!writer_.buf) return;
    // The params object is closed first so that its header has the current length; the message
    // header then counts all words from its own index to the end of the buffer.
    if (writer_.paramsBuf) writer_.params().closeObject();
    message[writer_.messageHeaderIndex] =
        makeMessageHeader(writer_.isNotification ? kMessageNotification : kMessageRequest,
                          message.size() - writer_.messageHeaderIndex);
}

void TolviRequest::finish() {
    writer_.finish();
}

// Dropping the writer's buffers makes later writeHeaders calls do nothing, so the copied header
// stays intact. With a count of 0 the words are never looked at and no response is expected.
void TolviRequest::attachMessage(const uint64_t* words, size_t count) {
    writer_.buf = nullptr;
    writer_.paramsBuf = nullptr;
    message.clear();
    message.appendWords(words, count);
    expectResponse = count > 0 && messageKind(words[0]) == 0xE0;
}

// Needs at least header, id and target words. It does not touch expectResponse.
void TolviRequest::setRequestId(uint64_t id) {
    if (message.size() < 3 || !isMessageHeader(message[0]))
        throw TolviInternalError("A request needs a message with a header.");
    requestId = id;
    message[1] = id;
    writer_.isNotification = false;
    // With an open writer, the cleared notification flag gives the right kind at the next
    // writeHeaders. A closed message gets no further header write, so its top byte is replaced
    // here and the lower 56 bits, length included, stay.
    if (!writer_.buf) message[0] = (message[0] & ~(uint64_t(0xFF) << 56)) | kMessageRequest;
}

// Returns 0 when the message is too short or its first word is no message header, so 0 does not
// prove that the message names instance 0.
uint64_t TolviRequest::targetInstanceId() const {
    return message.size() >= 3 && msb4(message[0]) == 0xE ? message[2] : 0;
}

// Takes ownership of words in either case. Only the first caller swaps null for its pointer; a
// later one has its copy freed and gets false, so it must not use the words afterwards.
bool TolviRequest::storeResponse(uint64_t* words) {
    uint64_t* expected = nullptr;
    if (response.compare_exchange_strong(expected, words, std::memory_order_acq_rel)) return true;
    delete[] words;
    return false;
}

bool TolviRequest::decodeResponse() {
    const uint64_t* words = response.load(std::memory_order_acquire);
    if (!words) throw TolviInternalError("No response to decode.");
    // The copy carries no separate length, so its extent comes from its own first word.
    const uint64_t size = u64JsonValueSize(words);
    if (size <= 4) throw TolviErrorU64JsonEncodingError("Out of data.");
    if (messageKind(words[0]) != 0xE2) throw TolviErrorTypeMismatch("Expected response.");
    if (messageVersion(words[0]) != 0x20)
        throw TolviErrorU64JsonEncodingError("Unrecognised JSON-RPC version");
    const uint64_t* end = words + size;
    // Only the low 32 bits are the code, read as signed: 0xFFFFFFFF gives -1.
    const int32_t code = int32_t(uint32_t(words[3]));
    TolviU64JsonReader r(words + 4, end);
    if (code == 0) {
        errorCode = E_ok;
        result = r.valueRange();
        return true;
    }
    errorCode = code;
    errorMessage = r.readString();
    // The data value is optional; without it errorData is not assigned.
    if (!r.atEnd()) errorData = r.valueRange();
    return false;
}

// ---- the failed call as an exception ----

TolviErrorExceptionRequest::TolviErrorExceptionRequest(const TolviRequest& request,
                                                       const std::string& callerName,
                                                       const std::string& targetName)
    : TolviErrorExceptionString(request.errorCode, request.errorMessage,
                                request.errorData.cur
                                    ? readableU64JsonText(request.errorData.cur, request.errorData.end)
                                    : std::string()),
      requestWords(request.message.begin, request.message.end), callerName(callerName),
      targetName(targetName) {}

TolviErrorExceptionRequest::~TolviErrorExceptionRequest() = default;

// Works on the exception's own copy of the message, so the request may be gone by now. A caller
// "a", target "b", method "m" and params text {x:1} give a->b.m(x:1).
std::string TolviErrorExceptionRequest::getCall() const {
    if (requestWords.empty()) return "(no message)";
    const uint64_t* begin = requestWords.data();
    const uint64_t* wordsEnd = begin + requestWords.size();
    std::string method;
    const uint64_t* paramsBegin = nullptr;
    const uint64_t* paramsEnd = nullptr;
    bool notification = false;
    try {
        TolviU64JsonReader r(begin, wordsEnd);
        // The first value only: its size from its first word.
        const uint64_t size = u64JsonValueSize(begin);
        if (size < uint64_t(wordsEnd - begin)) r.end = begin + size;
        TolviU64JsonRequestReader rr(r);
        method = rr.method;
        // These pointers refer to requestWords and not to the request reader, so they remain valid
        // after it is destroyed at the end of the try block.
        paramsBegin = rr.paramsBegin;
        paramsEnd = rr.paramsEnd;
        notification = rr.isNotification;
    } catch (const TolviErrorException&) {
        throw TolviErrorExceptionCString(E_malformatted_request, kMalformattedRequest);
    }
    std::string text = notification ? "Notification:" : "";
    text += callerName + "->" + targetName + "." + method + "(";
    if (paramsEnd > paramsBegin) {
        const std::string params = readableU64JsonText(paramsBegin, paramsEnd);
        // Strips the outer braces: {x:1} has 5 characters, and substr(1, 3) leaves x:1. The size
        // test keeps size - 2 from wrapping below zero.
        if (params.size() > 1) text += params.substr(1, params.size() - 2);
    }
    return text + ")";
}

// ---- incoming requests ----

TolviU64JsonRequestReader::TolviU64JsonRequestReader(TolviU64JsonReader& r) : reader(&r) {
    messageBegin = r.cur;
    messageEnd = r.cur; // until the header is accepted, the reader stays where it is
    // Four words are the minimum: header, id, target and at least one word of method name.
    if (r.remaining() < 4) throw TolviErrorU64JsonEncodingError("Out of data.");
    const uint64_t header = *r.cur;
    const unsigned kind = messageKind(header);
    if (kind != 0xE0 && kind != 0xE1) throw TolviErrorTypeMismatch("Expected request.");
    if (messageVersion(header) != 0x20) throw TolviErrorU64JsonEncodingError("Unrecognised JSON-RPC version");
    const uint64_t length = messageLengthWords(header);
    // The stated length is checked against the available words before messageEnd is computed from
    // it, so no later pointer goes past the reader's range.
    if (length > r.remaining()) throw TolviErrorU64JsonEncodingError("Request length exceeds data length.");
    if (length < 4) throw TolviErrorU64JsonEncodingError("Malformatted request.");
    isNotification = kind == 0xE1;
    requestIdWord = messageBegin + 1;
    messageEnd = messageBegin + length;
    // Body ends at the message's end, not at the reader's, so words that follow the message cannot
    // be taken for params.
    body = TolviU64JsonReader(messageBegin + 3, messageEnd);
    body.readString(method);
    // Equal pointers mean that there are no params; getCall relies on this to print empty
    // parentheses.
    paramsBegin = paramsEnd = body.cur;
    if (body.atEnd()) {
        // No params: an empty object at the end of the message.
        params.reset(new TolviU64JsonObjectReader(&body, 0, messageEnd, messageEnd));
    } else {
        params.reset(new TolviU64JsonObjectReader(body.openObject()));
        paramsEnd = params->objectEnd;
    }
}

// Throws for a notification, whereas responseRequestId gives 0 for one.
uint64_t TolviU64JsonRequestReader::getRequestId() const {
    if (isNotification) throw TolviInternalError("Tried to read request id from a notification");
    return *requestIdWord;
}

TolviReceivedRequest::TolviReceivedRequest(const uint64_t* message) {
    if (!message) throw TolviInternalError("TolviReceivedRequest built without a message.");
    uint64_t size = 1;
    try {
        size = u64JsonValueSize(message);
    } catch (const TolviErrorException&) {
        throw TolviErrorExceptionCString(E_malformatted_request, kMalformattedRequest);
    }
    reader = TolviU64JsonReader(message, message + size);
    parse();
}

// The bound is the received word count, so a header that states more fails as malformatted. Extra
// words after the message are accepted and not read.
TolviReceivedRequest::TolviReceivedRequest(const uint64_t* message, uint64_t receivedWords) {
    if (!message) throw TolviInternalError("TolviReceivedRequest built without a message.");
    reader = TolviU64JsonReader(message, message + receivedWords);
    parse();
}

void TolviReceivedRequest::parse() {
    try {
        // The request reader keeps a pointer to the member reader, which therefore has to outlive
        // it.
        request.reset(new TolviU64JsonRequestReader(reader));
    } catch (const TolviErrorException&) {
        throw TolviErrorExceptionCString(E_malformatted_request, kMalformattedRequest);
    }
    methodName = request->method;
}

TolviReceivedRequest::~TolviReceivedRequest() {
    // Closes a response that was begun but never fetched through getResponse.
    if (responseWriter.buf) responseWriter.finishResponse();
    // The params first: each leaves its reader at its own end.
    if (request) request->params.reset();
    request.reset();
}

namespace {

// A type mismatch of the value read names the argument as its data.
template <typename F> void readNamedValue(const TolviPackedString& key, F read) {
    // Needed where a value is read straight from the params' reader, which does not know the
    // member's name. The exception is caught by reference and rethrown with a bare throw, so the
    // added name travels with the same object.
    try {
        read();
    } catch (TolviErrorTypeMismatch& e) {
        e.setMemberNameData(key);
        throw;
    }
}

} // namespace

// Changes only the two argument errors; others, such as encoding errors, pass through unchanged. A
// type mismatch keeps its message and gets a new code.
template <typename F> void TolviReceivedRequest::withArgErrors(F read) {
    try {
        read();
    } catch (TolviErrorUnknownMember& e) {
        e.setErrorCode(E_missing_mandatory_argument);
        e.setMessage("Missing mandatory argument.");
        throw;
    } catch (TolviErrorTypeMismatch& e) {
        e.setErrorCode(E_argument_type_mismatch);
        throw;
    }
}

void TolviReceivedRequest::getArgU64(const TolviPackedString& key, uint64_t& out) {
    withArgErrors([&] { out = request->params->getMemberU64(key); });
}

void TolviReceivedRequest::getArgString(const TolviPackedString& key, std::string& out) {
    withArgErrors([&] { out = request->params->getMemberString(key); });
}

// Absence is no error, but a present value of the wrong type still throws and does not fall back
// to the caller's value.
bool TolviReceivedRequest::getArgBool(const TolviPackedString& key, bool& out) {
    if (!request->params->findMember(key)) return false;
    withArgErrors([&] { out = request->params->getMemberBool(key); });
    return true;
}

bool TolviReceivedRequest::getOptionalArgU64(const TolviPackedString& key, uint64_t& out) {
    if (!request->params->findMember(key)) return false;
    withArgErrors([&] { out = request->params->getMemberU64(key); });
    return true;
}

void TolviReceivedRequest::getArgU64Array(const TolviPackedString& key, std::vector<uint64_t>& out) {
    withArgErrors([&] {
        if (!request->params->findMember(key)) throw TolviErrorUnknownMember(key);
        // Reads from where findMember has placed the params' reader, so nothing may move that
        // reader in between.
        readNamedValue(key, [&] { request->params->reader->readU64Array(out); });
    });
}

void TolviReceivedRequest::getArgMap(const TolviPackedString& key, std::map<std::string, TolviValue>& out) {
    withArgErrors([&] {
        if (!request->params->findMember(key)) throw TolviErrorUnknownMember(key);
    });
    // Presence is already established, so the returned flag carries no news and is ignored.
    getOptionalArgMap(key, out);
}

bool TolviReceivedRequest::getOptionalArgStringArray(const TolviPackedString& key,
                                                     std::vector<std::string>& out) {
    if (!request->params->findMember(key)) return false;
    withArgErrors([&] {
        readNamedValue(key, [&] {
            TolviU64JsonArrayReader array = request->params->reader->openArray();
            TolviU64JsonReader elements = array.elements();
            // Filled aside and swapped in at the end: if the third element fails to read, the
            // caller's list is unchanged instead of holding the first two.
            std::vector<std::string> list;
            for (uint64_t i = 0; i < array.elementCount; ++i)
                list.push_back(elements.readString());
            out.swap(list);
        });
    });
    return true;
}

bool TolviReceivedRequest::getOptionalArgMap(const TolviPackedString& key,
                                             std::map<std::string, TolviValue>& out) {
    if (!request->params->findMember(key)) return false;
    withArgErrors([&] {
        readNamedValue(key, [&] {
            std::map<std::string, TolviValue> map;
            readObjectAsMap(*request->params->reader, map);
            // The swap replaces the caller's map as a whole; entries it held before are not
            // merged.
            out.swap(map);
        });
    });
    return true;
}

std::string TolviReceivedRequest::getOptionalArgString(const TolviPackedString& key,
                                                       const std::string& defaultValue) {
    if (!request->params->findMember(key)) return defaultValue;
    std::string out;
    withArgErrors([&] { out = request->params->getMemberString(key); });
    return out;
}

// Clears whatever was written before and opens a head with code 0. The value has to be appended
// before getResponse closes the message.
TolviU64Buffer& TolviReceivedRequest::beginResult() {
    response.clear();
    responseWriter = TolviU64JsonWriter::openResponse(response, responseRequestId(), 0);
    return response;
}

const uint64_t* TolviReceivedRequest::setNullResult() {
    beginResult();
    response.appendNull();
    return getResponse();
}

const uint64_t* TolviReceivedRequest::setErrorResponse(int32_t code, const std::string& message,
                                                       const std::string& data) {
    // Clearing first lets a handler fail halfway through a result: the partial words are dropped
    // and the error takes their place.
    response.clear();
    responseWriter = TolviU64JsonWriter::openResponse(response, responseRequestId(), code);
    response.appendString(message);
    // Data must follow the message string, the order in which decodeResponse reads them.
    appendErrorData(response, data);
    return getResponse();
}

void appendErrorData(TolviU64Buffer& response, const std::string& data) {
    if (data.empty()) return;
    // Kept as a count and not as a pointer, which stays usable if appending moves the buffer. With
    // 6 words before and 3 added by a failed parse, the end goes back from 9 to 6 before the text
    // is appended.
    const size_t before = response.size();
    try {
        parseJsonIntoU64Json(data, &response);
    } catch (const TolviErrorException&) {
        // Data that is not JSON still reaches the caller, as text.
        response.end = response.begin + before;
        response.appendString(data);
    }
}

const uint64_t* TolviReceivedRequest::getResponse() {
    if (responseWriter.buf) {
        responseWriter.finishResponse();
        // The emptied writer makes a second call skip the finishing and return the same words. The
        // pointer belongs to this object and is valid only until the response is begun anew or the
        // object is destroyed.
        responseWriter = TolviU64JsonWriter();
    }
    return response.empty() ? nullptr : response.begin;
}

} // namespace r0main
} // namespace tolvi
