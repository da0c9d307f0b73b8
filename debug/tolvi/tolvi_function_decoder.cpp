#include "debug/tolvi/tolvi_function_decoder.h"
#include "debug/tolvi/tolvi_request_texts.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_function_infos.h"
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_text.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace tolvi {
namespace r0main {

namespace {

// The strings of a list argument: an Array of Strings, or the empty list as any empty array form.
std::vector<std::string> readStringList(TolviU64JsonReader& r) {
    std::vector<std::string> out;
    if (!r.atEnd() && msb8(*r.cur) == msb8(kTagU64Array)) {
        std::vector<uint64_t> words;
        r.readU64Array(words);
        if (!words.empty()) throw TolviErrorTypeMismatch("Expected array.");
        return out;
    }
    TolviU64JsonArrayReader array = r.openArray();
    TolviU64JsonReader elements = array.elements();
    for (uint64_t i = 0; i < array.elementCount; ++i)
        out.push_back(elements.readString());
    return out;
}

// The member names of the FunctionInfo's "args" object (none without it).
std::vector<std::string> declaredArguments(const TolviValue& functionInfo, bool argsMandatory) {
    TolviU64JsonReader info(functionInfo);
    TolviU64JsonObjectReader object = info.openObject();
    std::vector<std::string> names;
    if (!object.findMember("args")) {
        if (argsMandatory) throw TolviErrorUnknownMember(std::string("args"));
        return names;
    }
    TolviU64JsonReader value(info.cur, object.objectEnd);
    TolviU64JsonObjectReader args = value.openObject();
    TolviU64JsonReader members(args.firstMember, args.objectEnd);
    while (!members.atEnd()) {
        std::string name;
        members.readString(name, true);
        members.skipValue();
        names.push_back(name);
    }
    return names;
}

// Whether the value at r is complete: every container holds exactly the members or elements its
// count names.  A parse that failed half-way leaves containers that are not.
bool isComplete(TolviU64JsonReader& r, int depth) {
    if (r.atEnd() || depth > 512) return false;
    const unsigned tag = msb8(*r.cur);
    if (tag == 0xB0 || tag == 0xA0) {
        uint64_t count;
        TolviU64JsonReader inner;
        if (tag == 0xB0) {
            TolviU64JsonObjectReader o = r.openObject();
            count = o.memberCount;
            inner = TolviU64JsonReader(o.firstMember, o.objectEnd);
        } else {
            TolviU64JsonArrayReader a = r.openArray();
            count = a.elementCount;
            inner = a.elements();
        }
        for (uint64_t i = 0; i < count; ++i) {
            if (tag == 0xB0) {
                std::string name;
                inner.readString(name, true);
            }
            if (!isComplete(inner, depth + 1)) return false;
        }
        return inner.atEnd();
    }
    r.skipValue();
    return true;
}

} // namespace

TolviFunctionDecoder::TolviFunctionDecoder(TolviLogger* logger, TolviInstance* owner)
    : logger(logger), ownerInstance(owner) {
    registerFunction(this, "instance_checkFunctionSupport", &TolviFunctionDecoder::handleCheckFunctionSupport,
                     "TolviFunctionDecoder");
    registerFunction(this, "instance_getFunctionInfo", &TolviFunctionDecoder::handleGetFunctionInfo,
                     "TolviFunctionDecoder");
    registerFunction(this, "instance_registerProxyFunction",
                     &TolviFunctionDecoder::handleRegisterProxyFunction, "TolviFunctionDecoder");
    registerFunction(this, "instance_unregisterProxyFunction",
                     &TolviFunctionDecoder::handleUnregisterProxyFunction, "TolviFunctionDecoder");
    checkUnsupportedArguments = impl::getEnvU64("TOLVI_CHECK_UNSUPPORTED_ARGUMENTS", 0) != 0;
}

TolviFunctionDecoder::~TolviFunctionDecoder() = default;

void TolviFunctionDecoder::checkNotRegistered(const std::string& name) const {
    if (functionMap.count(name))
        throw TolviInternalError("TolviFunctionDecoder::registerFunction(" + name +
                                 "): function is already registered");
}

std::string TolviFunctionDecoder::functionInfoTextFor(const std::string& name) {
    const char* text = findFunctionInfoText(name.c_str());
    if (!text) throw TolviInternalError("No FunctionInfo text for function " + name);
    return text;
}

void TolviFunctionDecoder::parseFunctionInfo(const std::string& name, const std::string& json,
                                             const std::string& loggerName, TolviValue& out) {
    // Every instance registers the same few dozen texts: each one that parses is parsed once.
    static std::mutex parsedMutex;
    static std::unordered_map<std::string, TolviValue> parsed;
    {
        std::lock_guard<std::mutex> lock(parsedMutex);
        auto found = parsed.find(json);
        if (found != parsed.end()) {
            out = found->second;
            return;
        }
    }
    TolviU64Buffer words;
    bool failed = false;
    try {
        parseJsonIntoU64Json(json, &words);
    } catch (const TolviErrorException& e) {
        failed = true;
        TolviLogger log(loggerName);
        log.error("Error while parsing FunctionInfo JSON for function '%s':\n%s\n", name.c_str(), e.what());
    }
    if (failed) {
        TolviU64JsonReader check(words.begin, words.end);
        bool complete = false;
        try {
            complete = isComplete(check, 0);
        } catch (const TolviErrorException&) {
        }
        if (!complete) throw TolviErrorU64JsonEncodingError("Out of data.");
    }
    TolviU64JsonReader reader(words.begin, words.end);
    reader.readValue(out);
    if (!failed) {
        std::lock_guard<std::mutex> lock(parsedMutex);
        parsed.emplace(json, out);
    }
}

void TolviFunctionDecoder::unregisterFunction(const std::string& name) {
    auto it = functionMap.find(name);
    if (it == functionMap.end())
        throw TolviInternalError("TolviFunctionDecoder::unregisterFunction(" + name +
                                 "): No function by that name registered");
    functionMap.erase(it);
}

uint32_t TolviFunctionDecoder::tolviHandleMessage(const uint64_t* message) {
    if (!message) return uint32_t(E_malformatted_request);
    const uint64_t length =
        isMessageHeader(*message) ? std::max<uint64_t>(messageLengthWords(*message), 1) : 1;
    return tolviHandleMessage(message, length);
}

uint32_t TolviFunctionDecoder::tolviHandleMessage(const uint64_t* message, uint64_t receivedWords) {
    if (!message || receivedWords == 0) return uint32_t(E_malformatted_request);
    if ((*message & 0xFE00000000000000ull) == kMessageRequest) {
        tolviHandleRequest(message, receivedWords);
        return E_ok;
    }
    if (!responseHandler) {
        if (logger)
            logger->error("%s\n",
                          "TolviFunctionDecoder::tolviHandleResponse() called but no local response handler "
                          "was set (forwardResponsesTo() was not called)");
        return uint32_t(E_internal_error);
    }
    if (msb8(*message) != 0xE2) {
        if (logger) logger->error("Dropped a message that is neither a request nor a response.\n");
        return uint32_t(E_malformatted_response);
    }
    // The response handler reads the message by its header: it must lie within what arrived.
    if (messageLengthWords(*message) > receivedWords) {
        if (logger) logger->error("Dropped a response whose length exceeds the data received.\n");
        return uint32_t(E_malformatted_response);
    }
    try {
        return responseHandler->tolviHandleMessage(message);
    } catch (const TolviErrorException& e) {
        if (logger) logger->error("%s\n", e.what());
        return uint32_t(e.getErrorCode());
    }
}

void TolviFunctionDecoder::answerMalformed(const uint64_t* message, uint64_t receivedWords) {
    // Answered when the request id can be read (a request of at least two words), else logged.
    const bool answerable = outgoingInterface && receivedWords >= 2 && msb8(message[0]) == 0xE0;
    if (!answerable) {
        if (logger)
            logger->error("%s\n",
                          TolviErrorExceptionCString(E_malformatted_request, kMalformattedRequest).what());
        return;
    }
    TolviU64Buffer response;
    writeErrorResponse(response, message[1], E_malformatted_request, kMalformattedRequest);
    outgoingInterface->tolviHandleMessage(response.begin);
}

TolviFunctionDecoder::FunctionMapEntry* TolviFunctionDecoder::findFunction(const std::string& name) const {
    const auto it = functionMap.find(name);
    return it == functionMap.end() ? nullptr : it->second.get();
}

void TolviFunctionDecoder::handleRequestFor(FunctionMapEntry& function, const uint64_t* message,
                                            uint64_t receivedWords) {
    if (message && receivedWords != 0) tolviHandleRequest(message, receivedWords, &function);
}

void TolviFunctionDecoder::tolviHandleRequest(const uint64_t* message, uint64_t receivedWords,
                                              FunctionMapEntry* known) {
    std::unique_ptr<TolviReceivedRequest> request;
    try {
        request.reset(new TolviReceivedRequest(message, receivedWords));
    } catch (const TolviErrorException&) {
        answerMalformed(message, receivedWords);
        return;
    }
    TolviReceivedRequest& r = *request;
    auto answer = [&](int32_t code, const std::string& text, const std::string& data, const char* what) {
        if (r.isNotification() || !outgoingInterface) {
            if (logger) logger->error("%s\n", what);
            return;
        }
        r.setErrorResponse(code, text, data);
        outgoingInterface->tolviHandleMessage(r.getResponse());
    };
    try {
        FunctionMapEntry* function = known ? known : findFunction(r.methodName);
        if (!function)
            throw TolviErrorExceptionString(
                E_function_not_supported_by_instance,
                "TolviFunctionDecoder::tolviHandleRequest(): " + r.methodName +
                    " not supported by instance instId=" + std::to_string(int64_t(message[2])),
                std::string());
        if (checkUnsupportedArguments) getArgumentsChecked(r, function->functionInfo);
        function->call(r);
    } catch (const TolviErrorException& e) {
        answer(e.getErrorCode(), e.getMessage(), e.getData(), e.what());
    } catch (const std::exception& e) {
        // A handler's own failure on a peer's input still ends in an answer, not in the caller.
        const std::string text =
            std::string("Internal error while handling ") + r.methodName + ": " + e.what();
        answer(E_internal_error, text, std::string(), text.c_str());
    }
}

void TolviFunctionDecoder::getArgumentsChecked(const TolviReceivedRequest& request,
                                               const TolviValue& functionInfo) {
    const std::vector<std::string> declared = declaredArguments(functionInfo, false);
    const TolviU64JsonObjectReader& params = *request.request->params;
    TolviU64JsonReader members(params.firstMember, params.objectEnd);
    while (!members.atEnd()) {
        std::string name;
        members.readString(name, true);
        members.skipValue();
        if (name == "instId" || std::find(declared.begin(), declared.end(), name) != declared.end()) continue;
        TolviErrorUnknownMember e(name);
        e.setErrorCode(E_unsupported_argument_name);
        e.setMessage("Unsupported argument");
        throw e;
    }
}

void TolviFunctionDecoder::sendResponse(TolviReceivedRequest& request) {
    const uint64_t* response = request.getResponse();
    if (outgoingInterface && response && !request.isNotification())
        outgoingInterface->tolviHandleMessage(response);
}

void TolviFunctionDecoder::handleGetFunctionInfo(TolviReceivedRequest& request) {
    std::string prefix;
    if (request.request->params->findMember("prefix")) request.getArgString("prefix", prefix);
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
    for (const auto& entry : functionMap)
        if (entry.first.compare(0, prefix.size(), prefix) == 0)
            object.addMemberValue(entry.first, entry.second->functionInfo);
    object.closeObject();
    sendResponse(request);
}

void TolviFunctionDecoder::handleCheckFunctionSupport(TolviReceivedRequest& request) {
    TolviU64JsonObjectReader& params = *request.request->params;
    if (!params.findMember("functions")) {
        TolviErrorUnknownMember e(std::string("functions"));
        e.setErrorCode(E_missing_mandatory_argument);
        e.setMessage("Missing mandatory argument.");
        throw e;
    }
    TolviU64JsonReader value(params.reader->cur, params.objectEnd);
    bool supported = true;
    uint64_t count = 0;
    const uint64_t* first = nullptr;
    const uint64_t* arrayEnd = nullptr;
    try {
        if (!value.atEnd() && msb8(*value.cur) == msb8(kTagU64Array)) {
            std::vector<uint64_t> words;
            value.readU64Array(words);
            // Numbers where objects belong: the elements' error, not the argument's.
            if (!words.empty()) count = ~uint64_t(0);
        } else {
            TolviU64JsonArrayReader array = value.openArray();
            count = array.elementCount;
            first = array.firstElement;
            arrayEnd = array.arrayEnd;
        }
    } catch (TolviErrorTypeMismatch& e) {
        e.setErrorCode(E_argument_type_mismatch);
        e.setMemberNameData(std::string("functions"));
        throw;
    }
    if (count == ~uint64_t(0)) throw TolviErrorTypeMismatch("Expected object.");
    TolviU64JsonReader items(first, arrayEnd);
    for (uint64_t i = 0; i < count && supported; ++i) {
        TolviU64JsonObjectReader element = items.openObject();
        const std::string name = element.getMemberString("name");
        auto it = functionMap.find(name);
        if (it == functionMap.end()) {
            supported = false;
            break;
        }
        if (!element.findMember("args")) continue;
        TolviU64JsonReader argsValue(items.cur, element.objectEnd);
        const std::vector<std::string> wanted = readStringList(argsValue);
        const std::vector<std::string> declared = declaredArguments(it->second->functionInfo, true);
        for (const std::string& arg : wanted)
            if (std::find(declared.begin(), declared.end(), arg) == declared.end()) {
                supported = false;
                break;
            }
    }
    request.beginResult().appendBool(supported);
    sendResponse(request);
}

} // namespace r0main
} // namespace tolvi
