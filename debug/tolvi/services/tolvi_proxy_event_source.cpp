// Proxy event sources: a source of this instance that stands for the source of the same name in
// another instance.  Streams on it live in the target under the same esId; every stream call on
// them is forwarded to the target and answered with the target's answer.

#include "debug/tolvi/services/tolvi_argument_errors.h"
#include "debug/tolvi/services/tolvi_instance_event.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

#include <algorithm>

namespace tolvi {
namespace r0main {

namespace {

constexpr uint64_t kTolviProxyEventSourceAllOnes = ~uint64_t(0);

// Pairs each member name with the flag it stands for, so that reading and writing a counterMode go
// through the same list; a new flag needs a row here to be forwarded.
const std::pair<TolviPackedString, bool EventCounterMode::*> kTolviProxyEventSourceCounterFlags[] = {
    {"overflowReload", &EventCounterMode::overflowReload},
    {"overflowDisableTrace", &EventCounterMode::overflowDisableTrace},
    {"overflowStopSim", &EventCounterMode::overflowStopSim},
    {"overflowTrace", &EventCounterMode::overflowTrace},
    {"nonOverflowTrace", &EventCounterMode::nonOverflowTrace},
};

// Writes just the flags that are set; a mode with none set still yields an empty counterMode
// object.
void writeCounterMode(TolviU64JsonWriter& params, const EventCounterMode& mode) {
    TolviU64JsonWriter object = params.addMemberObject(TolviPackedString("counterMode"));
    for (const auto& flag : kTolviProxyEventSourceCounterFlags)
        if (mode.*flag.second) object.addMemberBool(flag.first, true);
    object.closeObject();
}

// Flags the caller leaves out keep the value of a default EventCounterMode, and members not in the
// list are ignored. A flag must be a Boolean: a number 1 is refused, not converted.
EventCounterMode readCounterModeTolviProxyEventSource(TolviReceivedRequest& request) {
    EventCounterMode mode;
    TolviValueMap members;
    if (!request.getOptionalArgMap(TolviPackedString("counterMode"), members)) return mode;
    for (const auto& flag : kTolviProxyEventSourceCounterFlags) {
        auto it = members.find(packedStringToString(flag.first));
        if (it == members.end()) continue;
        if (it->second.type != TolviValueType::Boolean)
            argumentTypeMismatch("counterMode", std::string("Not implicitly converting ") +
                                                    TolviValue::typeToString(it->second.type) +
                                                    " to Boolean.");
        mode.*flag.second = it->second.number != 0;
    }
    return mode;
}

void writeMap(TolviU64JsonWriter& params, const TolviPackedString& name, const TolviValueMap& members) {
    TolviU64JsonWriter object = params.addMemberObject(name);
    for (const auto& member : members)
        object.addMemberValue(member.first, member.second);
    object.closeObject();
}

} // namespace

// Needs a non-null stream. Both the stream's own answer and its dynamic type are checked, because
// the target id is read from ProxyEventStream; either mismatch throws an internal error.
uint64_t TolviInstanceEvent::getProxyTargetInstId(const EventStream* stream) {
    if (!stream->IsProxyForOtherInstance())
        throw TolviInternalError("Internal Error: Not a proxy event source. Call IsProxyForOtherInstance() "
                                 "function before calling this.");
    const ProxyEventStream* proxy = dynamic_cast<const ProxyEventStream*>(stream);
    if (!proxy) throw TolviInternalError("Internal Error: Proxy event stream without a target.");
    return proxy->targetInstId();
}

// Takes the stream's id off its source's proxyEsIds, the list that handleUnregisterProxySource
// works through. Does nothing for a local stream or a proxy without an entry, and leaves the
// stream itself in the table.
void TolviInstanceEvent::forgetProxyEsId(EventStream* stream) {
    ProxyEventStream* proxy = dynamic_cast<ProxyEventStream*>(stream);
    if (!proxy || !proxy->entry()) return;
    std::vector<uint64_t>& ids = proxy->entry()->proxyEsIds;
    ids.erase(std::remove(ids.begin(), ids.end(), stream->getEsId()), ids.end());
}

// Reserves a given id in the local stream table, or returns false when a stream already holds it.
// The slot stays null until the caller stores a stream. The table grows to the id, so the caller
// must bound it first, as createProxyEventStream does with kMaxEsIdGap.
bool TolviInstanceEvent::claimEsId(uint64_t esId) {
    if (esId < streams_.size()) {
        if (streams_[esId]) return false;
        // An unused id must also leave freeEsIds_, or it would be listed as free while a stream
        // holds it.
        auto it = std::find(freeEsIds_.begin(), freeEsIds_.end(), esId);
        if (it != freeEsIds_.end()) freeEsIds_.erase(it);
        return true;
    }
    const uint64_t n = streams_.size();
    streams_.resize(esId + 1, nullptr);
    // Ids jumped over become free ones: with 3 slots and esId 5 the table grows to 6, and 3 and 4
    // join freeEsIds_.
    for (uint64_t skipped = n; skipped < esId; ++skipped)
        freeEsIds_.push_back(skipped);
    return true;
}

// Looks the name up in the target before adding anything locally, so an exception from the lookup
// leaves no half-made source behind. The entry keeps the target's instance and source ids, which
// createProxyEventStream needs later.
void TolviInstanceEvent::handleRegisterProxySource(TolviReceivedRequest& request) {
    std::string name;
    request.getArgString(TolviPackedString("name"), name);
    // Without a targetInstId argument the upper 32 bits of the request id name the target:
    // 0x500000007 gives instance 5.
    uint64_t targetInstId = request.responseRequestId() >> 32;
    request.getOptionalArgU64(TolviPackedString("targetInstId"), targetInstId);
    const std::string refusal =
        "Event already registered with instance Id = " + std::to_string(instance_->getInstanceId());
    if (nameIndex_.count(name)) return answerError(request, E_event_source_already_registered, refusal);

    TolviRequest lookup(TolviPackedString("event_getEventSource"), targetInstId);
    lookup.params().addMemberString(TolviPackedString("name"), name);
    TolviInstance::callFunction(instance_->callState(), lookup, true);
    EventSourceInfo info;
    readEventSourceInfo(lookup.result, info);
    // The name may have been taken while the target answered.
    if (nameIndex_.count(name)) return answerError(request, E_event_source_already_registered, refusal);

    EventSourceEntry& entry = addEventSource(name);
    entry.isProxy = true;
    entry.proxyTargetInstId = targetInstId;
    entry.proxyTargetEvSrcId = info.evSrcId;
    answerNull(request);
}

// Destroys the streams still listed for the proxy source, then the source itself. A failed destroy
// stops neither the remaining ones nor the removal of the source; the request is then answered
// with the failure.
void TolviInstanceEvent::handleUnregisterProxySource(TolviReceivedRequest& request) {
    std::string name;
    request.getArgString(TolviPackedString("name"), name);
    const std::string self = std::to_string(instance_->getInstanceId());
    auto it = nameIndex_.find(name);
    if (it == nameIndex_.end())
        return answerError(request, E_unknown_event_source, "Event is unknown to instance ID = " + self);
    const uint64_t evSrcId = it->second;
    EventSourceEntry& entry = sources_[evSrcId];
    if (!entry.isProxy)
        return answerError(request, E_unknown_event_source,
                           "Event is not registered with instance ID = " + self);

    int32_t failure = E_ok;
    std::string failureText;
    // A copy, because each destroy served below can take its id out of entry.proxyEsIds through
    // forgetProxyEsId and would disturb the iteration.
    const std::vector<uint64_t> ids = entry.proxyEsIds;
    for (uint64_t esId : ids) {
        // Through this instance's own destroy, which forwards to the target first.
        TolviRequest destroy(TolviPackedString("eventStream_destroy"), instance_->getInstanceId());
        destroy.params().addMemberU64(TolviPackedString("esId"), esId);
        try {
            TolviInstance::callFunction(instance_->callState(), destroy, true);
        } catch (const TolviErrorException& e) {
            // A later failure replaces an earlier one: if ids 4 and 7 both fail in that order, the
            // answer carries the error for 7.
            failure = e.getErrorCode();
            failureText = e.what();
        }
    }
    // Unless the source went (or its name moved on) while the destroys were served.
    it = nameIndex_.find(name);
    if (it != nameIndex_.end() && it->second == evSrcId) deleteEventSource(name);
    if (failure != E_ok) return answerError(request, failure, failureText);
    answerNull(request);
}

void TolviInstanceEvent::destroyTargetStream(uint64_t targetInstId, uint64_t esId) {
    TolviRequest destroy(TolviPackedString("eventStream_destroy"), targetInstId);
    destroy.params().addMemberU64(TolviPackedString("esId"), esId);
    try {
        TolviInstance::callFunction(instance_->callState(), destroy, true);
    } catch (const TolviErrorException& e) {
        logger_.error("Failed to destroy event stream %llu of instance %llu: %s\n",
                      static_cast<unsigned long long>(esId), static_cast<unsigned long long>(targetInstId),
                      e.what());
    }
}

void TolviInstanceEvent::createProxyEventStream(TolviReceivedRequest& request) {
    uint64_t evSrcId = 0, ecInstId = 0;
    request.getArgU64(TolviPackedString("evSrcId"), evSrcId);
    if (evSrcId >= sources_.size() || !sources_[evSrcId].valid)
        return answerError(request, E_unknown_event_source_id, "Unknown event source id");
    EventSourceEntry& entry = sources_[evSrcId];
    if (!entry.isProxy) return answerError(request, E_unknown_event_source_id, "Not a proxy event");
    request.getArgU64(TolviPackedString("ecInstId"), ecInstId);
    std::vector<std::string> fields;
    request.getOptionalArgStringArray(TolviPackedString("fields"), fields);
    const std::string ecFunc = request.getOptionalArgString(TolviPackedString("ecFunc"), std::string());
    bool syncEc = false, counter = false, disable = false;
    request.getArgBool(TolviPackedString("syncEc"), syncEc);
    request.getArgBool(TolviPackedString("counter"), counter);
    request.getArgBool(TolviPackedString("disable"), disable);
    uint64_t startVal = 0;
    request.getOptionalArgU64(TolviPackedString("startVal"), startVal);
    const EventCounterMode counterMode = readCounterModeTolviProxyEventSource(request);
    TolviValueMap options;
    request.getOptionalArgMap(TolviPackedString("options"), options);
    uint64_t minEsId = 0;
    request.getOptionalArgU64(TolviPackedString("minEsId"), minEsId);
    // The local table would grow to the id: the same bound as for local streams.
    if (minEsId > streams_.size() + kMaxEsIdGap)
        return answerError(request, E_error_creating_event_stream, "minEsId out of range");
    const uint64_t targetInstId = entry.proxyTargetInstId;
    uint64_t esId = 0;
    // Messages served while the target answers may take ids here (a first stream on the target can
    // make it subscribe to this very instance): an id taken meanwhile is given back and asked anew.
    for (int attempt = 1;; ++attempt) {
        // Asking for an id at or above the table size avoids the ids in use here. With 3 slots,
        // minEsId 10 gives 10 and minEsId 0 gives 3. Worked out anew for each attempt, since the
        // table may have grown.
        const uint64_t minimum = std::max<uint64_t>(streams_.size(), minEsId);
        TolviRequest create(TolviPackedString("eventStream_create"), targetInstId);
        {
            TolviU64JsonWriter p = create.params();
            p.addMemberU64(TolviPackedString("evSrcId"), entry.proxyTargetEvSrcId);
            p.addMemberU64(TolviPackedString("ecInstId"), ecInstId);
            TolviU64JsonWriter list = p.addMemberArray(TolviPackedString("fields"));
            for (const std::string& f : fields) {
                // Written straight into the message, past the list writer, so the element count
                // has to be raised by hand.
                create.message.appendString(f);
                list.incrementCount();
            }
            list.closeArray();
            if (!ecFunc.empty()) p.addMemberString(TolviPackedString("ecFunc"), ecFunc);
            if (counter) p.addMemberBool(TolviPackedString("counter"), true);
            if (startVal != 0) p.addMemberU64(TolviPackedString("startVal"), startVal);
            writeCounterMode(p, counterMode);
            if (disable) p.addMemberBool(TolviPackedString("disable"), true);
            if (syncEc) p.addMemberBool(TolviPackedString("syncEc"), true);
            writeMap(p, "options", options);
            if (minimum != 0) p.addMemberU64(TolviPackedString("minEsId"), minimum);
            p.addMemberBool(TolviPackedString("isProxy"), true);
        }
        TolviInstance::callFunction(instance_->callState(), create, true);
        esId = create.result.readU64();

        const auto refuse = [&](int32_t code, const std::string& message) {
            answerError(request, code, message);
            destroyTargetStream(targetInstId, esId);
        };
        if (esId < minimum)
            return refuse(E_internal_error,
                          "Error: Target event stream Id is less than the minimum requested");
        // The table grows to the id: an id far beyond it is refused like a far minEsId.
        if (esId > streams_.size() + kMaxEsIdGap)
            return refuse(E_internal_error,
                          "Error: Target event stream Id is too far above the stream table");
        // The source may have been removed or changed while the target answered. Tested before
        // claimEsId, so that a refusal takes no local id.
        if (!entry.valid || !entry.isProxy)
            return refuse(E_unknown_event_source_id, "Unknown event source id");
        if (claimEsId(esId)) break;
        if (attempt == kProxyCreateAttempts)
            return refuse(E_internal_error, "Error: Target event stream Id is already in use");
        destroyTargetStream(targetInstId, esId);
    }

    // Recorded with the source so that unregistering it finds and destroys this stream too.
    entry.proxyEsIds.push_back(esId);
    ProxyEventStream* proxy = new ProxyEventStream(&entry, targetInstId);
    proxy->setProperties(instance_, &entry, ecInstId, ecFunc, esId, syncEc);
    streams_[esId] = proxy;
    request.beginResult().appendU64(esId);
    send(request);
}

TolviErrorCode TolviInstanceEvent::forwardDestroy(TolviReceivedRequest& request, EventStream* s) {
    const uint64_t targetInstId = getProxyTargetInstId(s);
    // Copied before the call, because s may be gone by the time it returns.
    const uint64_t esId = s->getEsId();
    TolviRequest destroy(TolviPackedString("eventStream_destroy"), targetInstId);
    destroy.params().addMemberU64(TolviPackedString("esId"), esId);
    try {
        TolviInstance::callFunction(instance_->callState(), destroy, true);
    } catch (const TolviErrorException& e) {
        // An exception that carries E_ok is turned into E_internal_error, because the caller would
        // take E_ok for success.
        const TolviErrorCode code =
            e.getErrorCode() != E_ok ? TolviErrorCode(e.getErrorCode()) : E_internal_error;
        answerError(request, code, e.what());
        // A target that is gone, or no longer has the stream, can never destroy it: the stand-in
        // goes all the same instead of staying forever.
        if ((code == E_unknown_instance_id || code == E_unknown_event_stream_id) && stream(esId) == s) {
            forgetProxyEsId(s);
            dropStream(esId);
            freeEsIds_.push_back(esId);
        }
        return code;
    }
    if (stream(esId) == s) forgetProxyEsId(s);
    return E_ok;
}

// Builds a new call for the target from the arguments it has read, with this stream's esId, and
// turns the target's result into the answer. For a null or local stream it returns with no answer
// sent, leaving the request to the caller. Exceptions from the arguments or the target also pass
// to the caller.
void TolviInstanceEvent::forwardEventStreamCall(TolviReceivedRequest& request, EventStream* s) {
    if (!s || !s->IsProxyForOtherInstance()) return;
    const uint64_t targetInstId = getProxyTargetInstId(s);
    const std::string& method = request.methodName;
    TolviRequest call(method, targetInstId);
    TolviU64JsonWriter p = call.params();
    p.addMemberU64(TolviPackedString("esId"), s->getEsId());
    if (method == "eventStream_setTraceRanges") {
        std::vector<uint64_t> ranges;
        request.getArgU64Array(TolviPackedString("ranges"), ranges);
        std::string aspect;
        request.getArgString(TolviPackedString("aspect"), aspect);
        // The params writer is bypassed for this array: key and value go into the message by hand,
        // and incrementCount then keeps the member count right.
        call.message.appendPackedString(TolviPackedString("ranges"));
        call.message.appendU64Array(ranges.data(), ranges.size());
        p.incrementCount();
        p.addMemberString(TolviPackedString("aspect"), aspect);
    } else if (method == "eventStream_action") {
        TolviValueMap members;
        request.getArgMap(TolviPackedString("action"), members);
        auto name = members.find("action");
        if (name == members.end()) {
            // Raised by hand, since the missing name sits inside the action object, one level
            // below the argument that getArgMap looks up.
            TolviErrorUnknownMember e(std::string("action"));
            e.setErrorCode(E_missing_mandatory_argument);
            e.setMessage("Missing mandatory argument.");
            throw e;
        }
        if (name->second.type != TolviValueType::String)
            argumentTypeMismatch("action", std::string("Not implicitly converting ") +
                                               TolviValue::typeToString(name->second.type) + " to String.");
        uint64_t actionEsId = 0;
        auto id = members.find("esId");
        if (id != members.end()) {
            try {
                actionEsId = id->second.getAsU64();
            } catch (TolviErrorTypeMismatch& e) {
                argumentTypeMismatch("action", e.getMessage());
            }
        }
        TolviU64JsonWriter action = p.addMemberObject(TolviPackedString("action"));
        action.addMemberString(TolviPackedString("action"), name->second.data);
        if (actionEsId != kTolviProxyEventSourceAllOnes)
            action.addMemberU64(TolviPackedString("esId"), actionEsId);
        action.closeObject();
    } else if (method == "eventStream_setOptions") {
        TolviValueMap options;
        request.getArgMap(TolviPackedString("options"), options);
        writeMap(p, "options", options);
    } else if (method != "eventStream_enable" && method != "eventStream_disable" &&
               method != "eventStream_getCounter" && method != "eventStream_flush" &&
               method != "eventStream_getState") {
        // Thrown before the target is called. A further stream method needs a branch above, or a
        // place in this condition, before it can be forwarded.
        throw TolviInternalError("Internal Error: " + method + " cannot be forwarded to a proxy target.");
    }
    TolviInstance::callFunction(instance_->callState(), call, true);

    // Two of the methods return a value, which is decoded from the target's result and written
    // again into this answer; the other forwarded ones answer null.
    if (method == "eventStream_getCounter") {
        request.beginResult().appendU64(call.result.readU64());
    } else if (method == "eventStream_getState") {
        TolviValueMap state;
        readObjectAsMap(call.result, state);
        TolviU64JsonWriter object = TolviU64JsonWriter::openObject(request.beginResult());
        for (const auto& member : state)
            object.addMemberValue(member.first, member.second);
        object.closeObject();
    } else {
        request.setNullResult();
    }
    send(request);
}

} // namespace r0main
} // namespace tolvi
