// Proxy functions: a function one instance offers and another implements.  Calls are forwarded
// with the target changed; the target answers the caller directly.

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_function_decoder.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_records.h"
#include "debug/tolvi/tolvi_request.h"

#include <sstream>

namespace tolvi {
namespace r0main {

namespace {

// Reads the value description at the reader into out.
void readValueInfo(TolviU64JsonReader& reader, ArgumentInfo& out) {
    readArgumentInfo(reader, out);
}

} // namespace

void appendValueInfo(TolviU64Buffer& out, const ArgumentInfo& info) {
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
    object.addMemberString(TolviPackedString("type"), info.type);
    if (!info.description.empty()) object.addMemberString(TolviPackedString("description"), info.description);
    if (!info.enums.empty()) {
        TolviU64JsonWriter array = object.addMemberArray(TolviPackedString("enums"));
        for (const EnumElementInfo& e : info.enums) {
            array.incrementCount();
            TolviU64JsonWriter element = TolviU64JsonWriter::openObject(out);
            element.addMemberValue(TolviPackedString("value"), e.value);
            if (!e.symbol.empty()) element.addMemberString(TolviPackedString("symbol"), e.symbol);
            if (!e.description.empty())
                element.addMemberString(TolviPackedString("description"), e.description);
            element.closeObject();
        }
        array.closeArray();
    }
    if (info.optional) object.addMemberBool(TolviPackedString("optional"), true);
    if (!isEmptyValue(info.defval)) object.addMemberValue(TolviPackedString("defval"), info.defval);
    object.closeObject();
}

void appendFunctionInfo(TolviU64Buffer& out, const FunctionInfoRecord& info) {
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
    object.addMemberString(TolviPackedString("description"), info.description);
    TolviU64JsonWriter args = object.addMemberObject(TolviPackedString("args"));
    for (const auto& arg : info.args) {
        out.appendString(arg.first);
        args.incrementCount();
        appendValueInfo(out, arg.second);
    }
    args.closeObject();
    out.appendPackedString(TolviPackedString("retval"));
    object.incrementCount();
    appendValueInfo(out, info.retval);
    object.closeObject();
}

void readFunctionInfoMap(TolviU64JsonReader& reader, std::map<std::string, FunctionInfoRecord>& out) {
    out.clear();
    TolviU64JsonObjectReader functions = reader.openObject();
    TolviU64JsonReader members(functions.firstMember, functions.objectEnd);
    for (uint64_t i = 0; i < functions.memberCount; ++i) {
        std::string name;
        members.readString(name, true);
        TolviU64JsonReader value = members.valueRange();
        TolviU64JsonObjectReader object = value.openObject();
        FunctionInfoRecord record;
        record.description = object.getMemberString(TolviPackedString("description"));
        if (!object.findMember(TolviPackedString("args"))) throw TolviErrorUnknownMember(std::string("args"));
        readArgumentInfoMap(*object.reader, record.args);
        if (!object.findMember(TolviPackedString("retval")))
            throw TolviErrorUnknownMember(std::string("retval"));
        readValueInfo(*object.reader, record.retval);
        out[name] = std::move(record);
    }
}

void TolviFunctionDecoder::handleRegisterProxyFunction(TolviReceivedRequest& request) {
    std::string name;
    request.getArgString(TolviPackedString("name"), name);
    uint64_t target = request.isNotification() ? 0 : request.responseRequestId() >> 32;
    request.getOptionalArgU64(TolviPackedString("targetInstId"), target);
    if (functionMap.count(name)) {
        request.setErrorResponse(E_function_already_registered,
                                 "function was already registered, either as a proxy or a non-proxy function",
                                 std::string());
        return sendResponse(request);
    }

    TolviRequest query(std::string("instance_getFunctionInfo"), target);
    if (!name.empty()) query.params().addMemberString(TolviPackedString("prefix"), name);
    if (ownerInstance) {
        // Other messages for this instance may be served while the answer is awaited.
        TolviInstance::callFunction(ownerInstance->callState(), query, false);
    } else {
        query.errorCode = E_not_connected;
    }
    std::map<std::string, FunctionInfoRecord> infos;
    if (query.errorCode == E_ok) readFunctionInfoMap(query.result, infos);
    if (query.errorCode != E_ok) {
        request.setErrorResponse(query.errorCode, "error getting function info for proxy function",
                                 std::string());
        return sendResponse(request);
    }
    const auto found = infos.find(name);
    if (found == infos.end()) {
        request.setErrorResponse(E_unknown_function_name,
                                 "proxy function " + name + " not known in target instance", std::string());
        return sendResponse(request);
    }
    TolviU64Buffer words;
    appendFunctionInfo(words, found->second);
    std::ostringstream text;
    printU64JsonText(Json, words.begin, words.size(), text);
    // A registration of the same name that completed while the answer was awaited makes this throw.
    registerFunction(this, name, &TolviFunctionDecoder::callProxiedFunction, text.str(),
                     "TolviFunctionDecoder");
    proxyFunctionNames[name] = target;
    request.setNullResult();
    sendResponse(request);
}

void TolviFunctionDecoder::handleUnregisterProxyFunction(TolviReceivedRequest& request) {
    std::string name;
    request.getArgString(TolviPackedString("name"), name);
    const auto it = proxyFunctionNames.find(name);
    if (it == proxyFunctionNames.end()) {
        request.setErrorResponse(E_unknown_function_name,
                                 "function was not previously registered as proxy function", std::string());
        return sendResponse(request);
    }
    proxyFunctionNames.erase(it);
    unregisterFunction(name);
    request.setNullResult();
    sendResponse(request);
}

void TolviFunctionDecoder::callProxiedFunction(TolviReceivedRequest& request) {
    const auto it = proxyFunctionNames.find(request.methodName);
    if (it == proxyFunctionNames.end())
        throw TolviInternalError(
            "TolviFunctionDecoder::callProxiedFunction() called for unregistered function");
    const TolviU64JsonRequestReader& received = *request.request;
    TolviU64Buffer copy;
    retargetRequest(copy, received.messageBegin, uint64_t(received.messageEnd - received.messageBegin),
                    it->second);
    // The target answers the caller itself: its response carries the caller's request id.
    if (outgoingInterface) outgoingInterface->tolviHandleMessage(copy.begin);
}

} // namespace r0main
} // namespace tolvi
