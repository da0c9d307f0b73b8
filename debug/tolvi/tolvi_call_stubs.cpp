/*
 * Turns typed arguments into protocol requests and typed results back into variables. A stub opens
 * the params object of its request, appends the members and sends the request through
 * TolviInstance::callFunction, whose return value decides whether there is a result to decode.
 * Values that the writer has no member function for are appended straight to its buffer: first the
 * key, then the value, then incrementCount, which keeps the member count in step with what was
 * written. The object writers further down follow the same pattern and nest by sharing one buffer.
 */
#include "debug/tolvi/tolvi_call_stubs.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_request.h"

namespace tolvi {
namespace r0main {

// For calls whose result is of no interest: the return value of callFunction is dropped and the
// code is read from the request. With throwOnError set, an error response leaves by exception
// before the return.
int32_t callStub(TolviCaller& caller, TolviRequest& request) {
    TolviInstance::callFunction(*caller.context, request, caller.throwOnError);
    return request.errorCode;
}

int32_t eventStream_create(TolviCaller& caller, uint64_t targetInstId, uint64_t evSrcId, uint64_t ecInstId,
                           const EventStreamCreateOptions& o, uint64_t& esId) {
    TolviRequest request("eventStream_create", targetInstId);
    TolviU64JsonWriter params = request.params();
    params.addMemberU64("evSrcId", evSrcId);
    params.addMemberU64("ecInstId", ecInstId);
    // A flag decides, not the length of the list, so an empty field list can still be sent as an
    // empty array, which differs from leaving the member out.
    if (o.hasFields) {
        TolviU64JsonWriter list = params.addMemberArray("fields");
        for (const std::string& field : o.fields)
            list.addElement(TolviValue::makeString(field));
        list.closeArray();
    }
    if (!o.ecFunc.empty()) params.addMemberString("ecFunc", o.ecFunc);
    if (o.counter) params.addMemberBool("counter", true);
    if (o.startVal != 0) params.addMemberU64("startVal", o.startVal);
    if (o.hasCounterMode) {
        // writeCounterMode produces only the value, so the key goes in before it and the count is
        // raised after it. Leaving out incrementCount would make the object's count disagree with
        // its contents.
        params.buf->appendPackedString("counterMode");
        writeCounterMode(*params.buf, o.counterMode);
        params.incrementCount();
    }
    if (o.disable) params.addMemberBool("disable", true);
    if (o.syncEc) params.addMemberBool("syncEc", true);
    if (o.hasOptions) {
        params.buf->appendPackedString("options");
        appendObject(*params.buf, o.options);
        params.incrementCount();
    }
    if (o.minEsId != 0) params.addMemberU64("minEsId", o.minEsId);
    if (o.isProxy) params.addMemberBool("isProxy", true);
    // esId is assigned only after success, so a caller that does not throw must look at the
    // returned code before using it.
    if (TolviInstance::callFunction(*caller.context, request, caller.throwOnError))
        esId = request.result.readU64();
    return request.errorCode;
}

int32_t eventStream_destroy(TolviCaller& caller, uint64_t targetInstId, uint64_t esId) {
    TolviRequest request("eventStream_destroy", targetInstId);
    request.params().addMemberU64("esId", esId);
    return callStub(caller, request);
}

int32_t event_getEventSource(TolviCaller& caller, uint64_t targetInstId, const std::string& name,
                             EventSourceInfo& info) {
    TolviRequest request("event_getEventSource", targetInstId);
    request.params().addMemberString("name", name);
    if (TolviInstance::callFunction(*caller.context, request, caller.throwOnError)) {
        // Decoding goes into a local first, so an exception from a malformed result leaves info as
        // it was instead of half filled.
        EventSourceInfo read;
        readEventSourceInfo(request.result, read);
        info = std::move(read);
    }
    return request.errorCode;
}

// The ids and the data are sent as two flat arrays, and strings as a separate list. A null strings
// pointer leaves that member out, while an empty vector sends an empty list.
int32_t resource_write(TolviCaller& caller, uint64_t targetInstId, const std::vector<uint64_t>& rscIds,
                       const std::vector<uint64_t>& data, const std::vector<std::string>* strings,
                       std::vector<uint64_t>& errors) {
    TolviRequest request("resource_write", targetInstId);
    TolviU64JsonWriter params = request.params();
    params.buf->appendPackedString("rscIds");
    params.buf->appendU64Array(rscIds.data(), rscIds.size());
    params.incrementCount();
    params.buf->appendPackedString("data");
    params.buf->appendU64Array(data.data(), data.size());
    params.incrementCount();
    if (strings) {
        TolviU64JsonWriter list = params.addMemberArray("strings");
        for (const std::string& s : *strings)
            list.addElement(TolviValue::makeString(s));
        list.closeArray();
    }
    if (TolviInstance::callFunction(*caller.context, request, caller.throwOnError)) {
        std::vector<uint64_t> read;
        // A result that is not an Object is accepted as carrying no errors, which leaves read
        // empty. The found flag is not needed, because the default for an absent member is the
        // same empty list.
        if (u64JsonValueType(*request.result.cur) == TolviValueType::Object) {
            TolviU64JsonObjectReader object = request.result.openObject();
            bool found = false;
            getMemberU64ArrayOrDefault(object, "error", read, found, std::vector<uint64_t>());
        }
        errors.swap(read);
    }
    return request.errorCode;
}

void appendObject(TolviU64Buffer& buffer, const std::map<std::string, TolviValue>& members) {
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(buffer);
    try {
        // The map is sorted by key, so equal maps give the same member order.
        for (const auto& member : members)
            object.addMemberValue(member.first, member.second);
    } catch (...) {
        object.closeObject();
        throw;
    }
    object.closeObject();
}

// The order of the table fixes the order of the members. With overflowReload and nonOverflowTrace
// set, the result holds just those two, in that order; with no flag set it is an empty Object.
void writeCounterMode(TolviU64Buffer& buffer, const EventCounterMode& mode) {
    struct Flag {
        TolviPackedString name;
        bool EventCounterMode::*member;
    };
    static const Flag kFlags[] = {
        {"overflowReload", &EventCounterMode::overflowReload},
        {"overflowDisableTrace", &EventCounterMode::overflowDisableTrace},
        {"overflowStopSim", &EventCounterMode::overflowStopSim},
        {"overflowTrace", &EventCounterMode::overflowTrace},
        {"nonOverflowTrace", &EventCounterMode::nonOverflowTrace},
    };
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(buffer);
    for (const Flag& flag : kFlags)
        if (mode.*flag.member) object.addMemberBool(flag.name, true);
    object.closeObject();
}

void writeSyncStepResult(TolviU64Buffer& buffer, const std::vector<SyncStepResultEvent>& events) {
    TolviU64JsonWriter result = TolviU64JsonWriter::openObject(buffer);
    TolviU64JsonWriter list = result.addMemberArray("events");
    for (const SyncStepResultEvent& event : events) {
        // The record is opened on the shared buffer and not through list, so the list has to be
        // told of its new element by hand once the record is closed. Writers are closed from the
        // innermost outwards.
        TolviU64JsonWriter record = TolviU64JsonWriter::openObject(buffer);
        buffer.appendPackedString("fields");
        appendObject(buffer, event.fields);
        record.incrementCount();
        record.addMemberU64("time", event.time);
        record.addMemberU64("esInfoId", event.esInfoId);
        record.closeObject();
        list.incrementCount();
    }
    list.closeArray();
    result.closeObject();
}

} // namespace r0main
} // namespace tolvi
