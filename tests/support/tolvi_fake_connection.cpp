/*
 * Plays the server side of a connection in memory: it keeps channels, instances and event streams
 * in maps and answers the calls made to the global instance, id 0. A client first gets a channel
 * from registerChannel and then names it in instanceRegistry_registerInstance, which ties an
 * instance id to the channel's receiver. Streams made by eventStream_create are stored with their
 * callback, and emitGlobalEvent later builds a message to that callback for each matching one.
 * Refusals are thrown as TolviErrorExceptionString from handleGlobal.
 */
#include "tests/support/tolvi_fake_connection.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_request.h"

namespace vltest {

using namespace tolvi::r0main;

TolviFakeConnection::TolviFakeConnection() {
    // The global instance is in the registry from the start, so instanceRegistry_getList includes
    // it and its name counts as taken.
    registry[0] = Registered{"framework.GlobalInstance", 0, {}};
    addHandler(0, [this](TolviIncomingCall& call) { handleGlobal(call); });
}

uint64_t TolviFakeConnection::registerChannel(TolviInterface* receiver) {
    const uint64_t id = nextChannel_++;
    // The receiver is kept as a plain pointer and not owned; it has to outlive its entry here.
    channels_[id] = receiver;
    return id;
}

void TolviFakeConnection::unregisterChannel(uint64_t channelId) {
    channels_.erase(channelId);
    // Messages for the instance stop when its channel goes.
    const auto it = channelInstance_.find(channelId);
    // Only instanceRegistry_registerInstance fills channelInstance_, so a channel that never
    // registered an instance has no entry to clear.
    if (it != channelInstance_.end()) {
        remove(it->second);
        channelInstance_.erase(it);
    }
}

uint64_t TolviFakeConnection::registerName(const std::string& name) {
    const uint64_t id = nextInstId_++;
    // A name without a client behind it: the all-ones channel id marks that, and no receiver is
    // added. The id comes from the same counter as real registrations, so the two never share one,
    // and a later registration of the same name finds it taken.
    registry[id] = Registered{name, ~uint64_t(0), {}};
    return id;
}

void TolviFakeConnection::emitGlobalEvent(uint64_t evSrcId, const std::map<std::string, TolviValue>& fields,
                                          bool asNotification) {
    // The loop runs over a copy, because a receiver that creates or destroys a stream in answer to
    // the event changes streams, which could invalidate the iterator. A stream destroyed meanwhile
    // still gets this event.
    const std::map<uint64_t, Stream> current = streams;
    for (const auto& s : current) {
        // The event goes to streams on the global instance, target 0, that were created for this
        // source.
        if (s.second.target != 0 || s.second.evSrcId != evSrcId) continue;
        TolviRequest request(s.second.ecFunc, s.second.ecInstId);
        TolviU64JsonWriter params = request.params();
        params.addMemberU64("esId", s.first);
        // The nested object is written straight into the buffer, key first, so params does not
        // count it by itself; incrementCount below adds the member once the object is closed.
        params.buf->appendPackedString("fields");
        TolviU64JsonWriter object = TolviU64JsonWriter::openObject(*params.buf);
        for (const auto& f : fields)
            object.addMemberValue(f.first, f.second);
        object.closeObject();
        params.incrementCount();
        params.addMemberU64("time", 0);
        params.addMemberU64("sInstId", 0);
        // Calls of the global instance carry its id 0 in the request id.
        request.setRequestId(uint64_t(++eventCalls_));
        request.finish();
        TolviWords words(request.message.begin, request.message.end);
        // The message is built as a request in both cases. For a notification the copied words get
        // a new header of the same length and the second word is cleared.
        if (asNotification) {
            words[0] = makeMessageHeader(kMessageNotification, words.size());
            words[1] = 0;
        }
        tolviHandleMessage(words.data());
    }
}

void TolviFakeConnection::handleGlobal(TolviIncomingCall& call) {
    TolviReceivedRequest& r = call.request;
    const std::string& method = r.methodName;
    if (method == "instanceRegistry_registerInstance") {
        std::string name;
        uint64_t channelId = 0;
        bool uniquify = false;
        r.getArgString("instName", name);
        r.getArgU64("channelId", channelId);
        r.getArgBool("uniquify", uniquify);
        const auto channel = channels_.find(channelId);
        if (channel == channels_.end())
            throw TolviErrorExceptionString(E_internal_error, "No such channel.", "");
        // Set before the name is checked, so that it is in place when the registration is refused
        // as well. The new instance has no receiver until addReceiver below.
        call.replyTo = channel->second;
        auto taken = [this](const std::string& n) {
            for (const auto& e : registry)
                if (e.second.name == n) return true;
            return false;
        };
        std::string granted = name;
        if (taken(name)) {
            if (!uniquify)
                throw TolviErrorExceptionString(E_instance_already_registered, "Instance already registered.",
                                                "");
            // The suffix is put on the requested name, not on the last try: with "a" and "a_1"
            // taken, the loop tries "a_1", then grants "a_2".
            for (unsigned n = 1; taken(granted); ++n)
                granted = name + "_" + std::to_string(n);
        }
        const uint64_t id = nextInstId_++;
        registry[id] = Registered{granted, channelId, {}};
        addReceiver(id, channel->second);
        // Remembered so that unregisterChannel can find the instance from the channel alone.
        channelInstance_[channelId] = id;
        TolviU64Buffer& out = r.beginResult();
        TolviU64JsonWriter info = TolviU64JsonWriter::openObject(out);
        info.addMemberU64("instId", id);
        info.addMemberString("instName", granted);
        info.closeObject();
    } else if (method == "instanceRegistry_unregisterInstance") {
        uint64_t id = 0;
        r.getArgU64("aInstId", id);
        // Erasing gives 0 for an id that is not there, so unregistering twice is an error the
        // second time.
        if (!registry.erase(id))
            throw TolviErrorExceptionString(E_unknown_instance_id, "Unknown instance id", "");
        r.setNullResult();
    } else if (method == "instanceRegistry_getList") {
        // Counted before the refusal, so that a test also sees the calls that failed. A nonzero
        // failGetList is itself the error code thrown.
        ++getListCalls;
        if (failGetList) throw TolviErrorExceptionString(failGetList, "List refused.", "");
        TolviU64Buffer& out = r.beginResult();
        TolviU64JsonWriter list = TolviU64JsonWriter::openArray(out);
        for (const auto& e : registry) {
            TolviU64JsonWriter info = TolviU64JsonWriter::openObject(out);
            info.addMemberU64("instId", e.first);
            info.addMemberString("instName", e.second.name);
            // The name appears twice, beside the id and again as the first property; the
            // properties set for the entry follow it.
            TolviU64JsonWriter props = info.addMemberObject("properties");
            props.addMemberString("instName", e.second.name);
            for (const auto& p : e.second.properties)
                props.addMemberValue(p.first, p.second);
            props.closeObject();
            info.closeObject();
            list.incrementCount();
        }
        list.closeArray();
    } else if (method == "event_getEventSource") {
        if (failGetEventSource) throw TolviErrorExceptionString(failGetEventSource, "No event sources.", "");
        std::string name;
        r.getArgString("name", name);
        // 0 stands for an unknown name here, so neither source id may be 0.
        const uint64_t id = name == "TOLVI_SHUTDOWN_LEAVE"              ? kShutdownLeaveSource
                            : name == "TOLVI_INSTANCE_REGISTRY_CHANGED" ? kRegistryChangedSource
                                                                        : 0;
        if (!id) throw TolviErrorExceptionString(E_unknown_event_source, "Unknown event source.", "");
        TolviU64Buffer& out = r.beginResult();
        TolviU64JsonWriter info = TolviU64JsonWriter::openObject(out);
        info.addMemberString("name", name);
        info.addMemberArray("fields").closeArray();
        info.addMemberU64("evSrcId", id);
        info.closeObject();
    } else if (method == "eventStream_create") {
        Stream s;
        r.getArgU64("evSrcId", s.evSrcId);
        r.getArgU64("ecInstId", s.ecInstId);
        s.ecFunc = r.getOptionalArgString("ecFunc", std::string());
        // The whole argument list is kept as JSON text next to the fields picked out of it, so
        // that what the client sent can be compared.
        s.params =
            tolviJsonText(r.request->paramsBegin, uint64_t(r.request->paramsEnd - r.request->paramsBegin));
        // The id returned here is the key in streams: emitGlobalEvent sends it back as esId, and
        // eventStream_destroy looks it up.
        const uint64_t esId = nextEsId_++;
        streams[esId] = s;
        r.beginResult().appendU64(esId);
    } else if (method == "eventStream_destroy") {
        uint64_t esId = 0;
        r.getArgU64("esId", esId);
        if (!streams.erase(esId))
            throw TolviErrorExceptionString(E_unknown_event_stream_id, "Unknown event stream id.", "");
        r.setNullResult();
    } else {
        // A method outside this list is refused rather than ignored, so a client that starts to
        // use another one needs a branch here.
        throw TolviErrorExceptionString(E_function_not_supported_by_instance, "Function not supported.", "");
    }
}

} // namespace vltest
