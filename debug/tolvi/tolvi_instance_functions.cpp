// The protocol functions every instance answers itself: its properties, the two echo calls and the
// in-process object interfaces.

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

#include <cstring>

namespace tolvi {
namespace r0main {

namespace {

// The length of "instance_getCppInterface", in front of every class name.
constexpr size_t kCppInterfacePrefixLength = 24;

const char kTolviInstanceDescription[] =
    "Get a host pointer to the C++ tolvi::TolviInstance implementing an instance. This is an exotic function "
    "which should generally not be used.\n"
    "This function is only supported by instances that use the C++ TolviSupportLib class "
    "tolvi::TolviInstance.\n"
    "Note: - Instances do not have to be implemented using tolvi::TolviInstance, thus not all instances will "
    "support this function.\n"
    " - This function must only be used by instances that are tightly coupled because the use of this "
    "function creates a binary dependency between the instances.\n"
    " - Using this function is very exotic and must be avoided if possible.\n"
    " - Normal Tolvi function calls should always be preferred over direct C++ communication between "
    "instances.";

// The payload member of a ping, read as any value; a value that cannot be read is the caller's
// type error.
bool readPayload(TolviReceivedRequest& request, TolviValue& payload) {
    try {
        return request.request->params->getMemberValueOptional(TolviPackedString("payload"), payload);
    } catch (const TolviErrorException& e) {
        throw TolviErrorTypeMismatch(e.getMessage(), "payload", E_argument_type_mismatch);
    }
}

// Equality of echoed payloads: doubles by order (so that 0.0 and -0.0 match), the rest by bits.
bool samePayload(const TolviValue& a, const TolviValue& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
    case TolviValueType::Null:
        return true;
    case TolviValueType::Boolean:
    case TolviValueType::NumberU64:
    case TolviValueType::NumberS64:
        return a.number == b.number;
    case TolviValueType::NumberDouble: {
        double x, y;
        std::memcpy(&x, &a.number, sizeof x);
        std::memcpy(&y, &b.number, sizeof y);
        return !(x < y) && !(y < x);
    }
    default:
        return a.data == b.data;
    }
}

} // namespace

std::string TolviInstance::cppInterfaceFunctionInfo(const std::string& description) {
    const std::string text =
        description +
        "\nIf this function is present it always returns a non-null pointer.\n"
        "The caller of this function must make sure that the caller and callee use the same C++ interface "
        "class layout and run in the same process. This effectively means that they both must be compiled "
        "using the same compiler using the same header files. The returned pointer is only meaningful if "
        "caller and callee run in the same process.\n"
        "The meta-information provided alongside the returned pointer in CppInterfacePointer can (and "
        "should) be used to do minimal compatibility checking between caller and callee, see "
        "'CppInterfacePointer::isCompatibleWith()' in 'TolviObjects'.";
    // The description becomes a JSON string: its quotes and line breaks escaped.
    std::string quoted = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        default:
            quoted += c;
        }
    }
    quoted += "\"";
    return "{    \"description\": " + quoted +
           ",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the target "
           "instance.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{"
           "\"description\":\"Pointer to the requested C++ interface (and associated meta-information) of "
           "this instance. Use 'CppInterfacePointer::isCompatibleWith()' to do a minimal compatibility check "
           "before using the pointer.\",\"type\":\"CppInterfacePointer\"}}";
}

void TolviInstance::registerOwnFunctions() {
    const struct {
        const char* name;
        void (TolviInstance::*handler)(TolviReceivedRequest&);
    } kOwn[] = {
        {"instance_getProperties", &TolviInstance::handleGetProperties},
        {"instance_ping", &TolviInstance::handlePing},
        {"instance_ping2", &TolviInstance::handlePing2},
    };
    for (const auto& own : kOwn)
        decoder_.registerFunction(this, own.name, own.handler, "TolviInstance");
    addCppInterface(this, "TolviInstance", kTolviInstanceDescription);
}

void TolviInstance::sendResponse(TolviReceivedRequest& request) {
    const uint64_t* response = request.getResponse();
    if (response && callState_.router) callState_.router->tolviHandleMessage(response);
}

void TolviInstance::handleGetProperties(TolviReceivedRequest& request) {
    const std::map<std::string, TolviValue> properties = getInstanceProperties();
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
    for (const auto& property : properties)
        object.addMemberValue(property.first, property.second);
    object.closeObject();
    sendResponse(request);
}

void TolviInstance::handlePing(TolviReceivedRequest& request) {
    TolviValue payload;
    readPayload(request, payload);
    request.beginResult().appendValue(payload);
    sendResponse(request);
}

void TolviInstance::handlePing2(TolviReceivedRequest& request) {
    constexpr uint64_t kAbsent = ~uint64_t(0);
    TolviValue payload;
    const bool hasPayload = readPayload(request, payload);
    uint64_t recursive = kAbsent, nCalls = kAbsent, seqNr = kAbsent;
    request.getOptionalArgU64("recursive", recursive);
    request.getOptionalArgU64("nCalls", nCalls);
    request.getOptionalArgU64("seqNr", seqNr);
    // Each level nests a handler on the waiting thread's stack: the depth has a bound.
    if (recursive != kAbsent && recursive > kMaxPingRecursion)
        throw TolviErrorExceptionString(E_unsupported_argument_value,
                                        "recursive exceeds the limit of " +
                                            std::to_string(kMaxPingRecursion) + " nesting levels",
                                        memberNameData("recursive"));

    bool hasCallsOk = false;
    uint64_t numCallsOk = 0;
    std::vector<uint64_t> errors;
    if (recursive != kAbsent && recursive != 0) {
        hasCallsOk = true;
        const uint64_t n = (recursive == 1 && nCalls != kAbsent) ? nCalls : 1;
        const uint64_t target = request.isNotification() ? 0 : request.responseRequestId() >> 32;
        for (uint64_t i = 0; i < n; ++i) {
            TolviRequest inner(TolviPackedString("instance_ping2"), target);
            TolviU64JsonWriter params = inner.params();
            if (hasPayload) params.addMemberValue(TolviPackedString("payload"), payload);
            if (recursive > 1) {
                params.addMemberU64(TolviPackedString("recursive"), recursive - 1);
                if (nCalls != kAbsent) params.addMemberU64(TolviPackedString("nCalls"), nCalls);
            }
            if (seqNr != kAbsent) params.addMemberU64(TolviPackedString("seqNr"), i);
            int32_t code = E_ok;
            TolviValue innerPayload;
            try {
                if (callFunction(callState_, inner, false)) {
                    TolviU64JsonObjectReader result = inner.result.openObject();
                    result.getMemberValueOptional(TolviPackedString("payload"), innerPayload);
                    bool found = false;
                    const uint64_t innerOk =
                        result.getMemberU64OrDefault(TolviPackedString("numCallsOk"), found, 0);
                    if (found) numCallsOk += innerOk;
                }
                code = inner.errorCode;
            } catch (const TolviErrorException& e) {
                // An answer that cannot be read counts as a failed ping, never fails the call.
                code = e.getErrorCode() != E_ok ? e.getErrorCode() : int32_t(E_internal_error);
                innerPayload.setNull();
            }
            if (!samePayload(innerPayload, payload)) {
                errors.push_back(uint64_t(E_io_error));
            } else if (code == E_ok) {
                ++numCallsOk;
            } else {
                errors.push_back(uint64_t(uint32_t(code)));
            }
        }
    }

    TolviU64JsonWriter result = TolviU64JsonWriter::openObject(request.beginResult());
    if (hasPayload && payload.type != TolviValueType::Null)
        result.addMemberValue(TolviPackedString("payload"), payload);
    if (seqNr != kAbsent) result.addMemberU64(TolviPackedString("seqNr"), seqNr);
    if (recursive != kAbsent) result.addMemberU64(TolviPackedString("recursive"), recursive);
    if (hasCallsOk) result.addMemberU64(TolviPackedString("numCallsOk"), numCallsOk);
    if (!errors.empty()) {
        result.buf->appendPackedString(TolviPackedString("errors"));
        result.buf->appendU64Array(errors.data(), errors.size());
        result.incrementCount();
    }
    result.closeObject();
    sendResponse(request);
}

void TolviInstance::handleGetCppInterface(TolviReceivedRequest& request) {
    const std::string className = request.methodName.size() >= kCppInterfacePrefixLength
                                      ? request.methodName.substr(kCppInterfacePrefixLength)
                                      : std::string();
    const auto it = cppInterfaces_.find(className);
    if (it == cppInterfaces_.end()) {
        request.setErrorResponse(E_function_not_supported_by_instance,
                                 "instance does not support this function", std::string());
        return sendResponse(request);
    }
    const CppInterfacePointer& entry = it->second;
    TolviU64JsonWriter result = TolviU64JsonWriter::openObject(request.beginResult());
    result.addMemberU64(TolviPackedString("pointer"), entry.pointer);
    result.addMemberString(TolviPackedString("typeidName"), entry.typeidName);
    result.addMemberU64(TolviPackedString("typeidHashCode"), entry.typeidHashCode);
    result.addMemberU64(TolviPackedString("sizeof"), entry.sizeOf);
    result.addMemberU64(TolviPackedString("pid"), entry.pid);
    result.closeObject();
    sendResponse(request);
}

bool TolviInstance::isRegisteredInstance(uint64_t instId) const {
    return !callState_.connection || callState_.connection->isRegisteredInstance(instId);
}

bool TolviInstance::isInProcessInstance(uint64_t instId) const {
    if (inProcessPredicate_) return inProcessPredicate_(instId);
    return callState_.connection && callState_.connection->isInProcessInstance(instId);
}

} // namespace r0main
} // namespace tolvi
