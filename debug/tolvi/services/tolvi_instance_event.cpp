/*
 * Serves the event requests of one instance: listing event sources, creating and controlling event
 * streams, and collecting streams of several instances into event buffers. The decoder calls the
 * handlers that attachTo registers; each stream handler looks its stream up by esId, passes the
 * call on if the stream stands in for one of another instance, and otherwise works on it directly.
 * Sources, streams and buffers live in tables whose index is their id, with free lists for the
 * stream and buffer ids. A buffer creates its streams through ordinary requests that name
 * ec_eventBuffer as callback, and routes_ leads each incoming event back to its buffer. An
 * instance must be attached before a request is answered.
 */
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/services/tolvi_argument_errors.h"
#include "debug/tolvi/tolvi_function_decoder.h"

#include "debug/tolvi/services/tolvi_breakpoint_action.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

#include <algorithm>

namespace tolvi {
namespace r0main {

namespace {

// Passed to the decoder with each registered function as the name of the class that serves it.
constexpr const char* kTolviInstanceEventClassName = "TolviInstanceEvent";

bool readOptionalBool(TolviReceivedRequest& request, const TolviPackedString& key) {
    bool value = false;
    request.getArgBool(key, value);
    return value;
}

// An optional String[]; whether it was present.
bool readOptionalStringList(TolviReceivedRequest& request, const std::string& name,
                            std::vector<std::string>& out) {
    TolviValue value;
    if (!request.request->params->getMemberValueOptional(TolviPackedString("fields"), value)) return false;
    if (value.type != TolviValueType::Array)
        argumentTypeMismatch(name, std::string("Not implicitly converting ") +
                                       TolviValue::typeToString(value.type) + " to Array.");
    // The reader reports a wrong element type without knowing which argument it was reading, so
    // the error is caught and passed on under the argument's name. Strings read before the bad
    // element are already in out.
    TolviU64JsonReader reader(value);
    try {
        TolviU64JsonArrayReader array = reader.openArray();
        TolviU64JsonReader elements = array.elements();
        for (uint64_t i = 0; i < array.elementCount; ++i)
            out.push_back(elements.readString());
    } catch (TolviErrorTypeMismatch& e) {
        argumentTypeMismatch(name, e.getMessage());
    }
    return true;
}

// Reads the optional counterMode map. Without the map the default mode is returned; with it, only
// the flags present are changed, and members with other names are ignored. A flag that is not a
// Boolean is reported as a mismatch of the whole counterMode argument.
EventCounterMode readCounterMode(TolviReceivedRequest& request) {
    EventCounterMode mode;
    TolviValueMap members;
    if (!request.getOptionalArgMap(TolviPackedString("counterMode"), members)) return mode;
    // Pairs each member name with a pointer to the field it sets, so a new flag needs one row here
    // and one in kCounterFlags, which serves the records of eventBuffer_create.
    const std::pair<const char*, bool EventCounterMode::*> flags[] = {
        {"overflowReload", &EventCounterMode::overflowReload},
        {"overflowDisableTrace", &EventCounterMode::overflowDisableTrace},
        {"overflowStopSim", &EventCounterMode::overflowStopSim},
        {"overflowTrace", &EventCounterMode::overflowTrace},
        {"nonOverflowTrace", &EventCounterMode::nonOverflowTrace},
    };
    for (const auto& flag : flags) {
        auto it = members.find(flag.first);
        if (it == members.end()) continue;
        if (it->second.type != TolviValueType::Boolean)
            argumentTypeMismatch("counterMode", std::string("Not implicitly converting ") +
                                                    TolviValue::typeToString(it->second.type) +
                                                    " to Boolean.");
        // A Boolean value carries its state in number, where anything but 0 means true.
        mode.*flag.second = it->second.number != 0;
    }
    return mode;
}

// Adds an enums member to an object that is still open. An empty list adds no member at all, so a
// reader sees a missing key and not an empty array.
void writeEnums(TolviU64JsonWriter& object, const std::vector<EnumElementInfo>& enums) {
    if (enums.empty()) return;
    TolviU64JsonWriter array = object.addMemberArray("enums");
    for (const EnumElementInfo& e : enums) {
        // The array does not count its elements by itself: the element is written straight to the
        // shared buffer, so each one has to be counted by hand or the array's length would be
        // wrong.
        array.incrementCount();
        TolviU64JsonWriter element = TolviU64JsonWriter::openObject(*array.buf);
        element.addMemberValue(TolviPackedString("value"), e.value);
        if (!e.symbol.empty()) element.addMemberString("symbol", e.symbol);
        if (!e.description.empty()) element.addMemberString("description", e.description);
        element.closeObject();
    }
    array.closeArray();
}

// Marks an id or start value as not given. A caller that sends this very value is therefore
// treated as if it had left the member out.
constexpr uint64_t kAllOnes = ~uint64_t(0);

// One EventStreamInfo record of eventBuffer_create, kept to be returned as given.
struct StreamRecord {
    uint64_t sInstId = 0;
    uint64_t evSrcId = kAllOnes;
    std::string evSrcName;
    // Tells an empty list from a missing one: handleCreate takes an empty list as no fields, but a
    // missing one as every field of the source.
    bool hasFields = false;
    std::vector<std::string> fields;
    TolviValue options;
    bool disable = false;
    bool counter = false;
    bool hasCounterMode = false;
    EventCounterMode counterMode;
    std::string ecFunc;
    uint64_t ecInstId = kAllOnes;
    uint64_t startVal = kAllOnes;
    bool stop = false;
    bool syncEc = false;
    // Filled in by handleBufferCreate once the stream exists, which replaces whatever the caller
    // sent; evSrcId is likewise filled in when the source was given by name.
    uint64_t esId = kAllOnes;
};

// Used for both reading and writing a StreamRecord, which keeps the two directions in step on
// names and fields.
const std::pair<TolviPackedString, bool EventCounterMode::*> kCounterFlags[] = {
    {"overflowReload", &EventCounterMode::overflowReload},
    {"overflowDisableTrace", &EventCounterMode::overflowDisableTrace},
    {"overflowStopSim", &EventCounterMode::overflowStopSim},
    {"overflowTrace", &EventCounterMode::overflowTrace},
    {"nonOverflowTrace", &EventCounterMode::nonOverflowTrace},
};

// Appends the strings of an array to out. Type errors are left to pass through, since
// handleBufferCreate gives them the code for a bad argument.
void readStringList(TolviU64JsonReader& reader, std::vector<std::string>& out) {
    TolviU64JsonArrayReader array = reader.openArray();
    TolviU64JsonReader elements = array.elements();
    for (uint64_t i = 0; i < array.elementCount; ++i)
        out.push_back(elements.readString());
}

// Reads one element of eventStreamInfos from the reader shared by the whole array, so the caller's
// loop relies on each call consuming one object. sInstId is the one member read with neither a
// default nor a presence test; the others keep the defaults of StreamRecord when absent.
StreamRecord readStreamRecord(TolviU64JsonReader& reader) {
    StreamRecord r;
    TolviU64JsonObjectReader o = reader.openObject();
    r.sInstId = o.getMemberU64("sInstId");
    bool found = false;
    r.evSrcId = o.getMemberU64OrDefault("evSrcId", found, kAllOnes);
    r.evSrcName = o.getMemberStringOrDefault("evSrcName", found, std::string());
    if (o.findMember("fields")) {
        // findMember has placed o.reader on the member's value, so the list must be read before
        // another member is looked up.
        r.hasFields = true;
        readStringList(*o.reader, r.fields);
    }
    // Absent options are accepted and leave the value empty. Present ones must be an object,
    // because handleBufferCreate forwards them as the options of the new stream.
    if (o.getMemberValueOptional("options", r.options) && r.options.type != TolviValueType::Object)
        throw TolviErrorTypeMismatch(std::string("Not implicitly converting ") +
                                     TolviValue::typeToString(r.options.type) + " to Object.");
    if (o.findMember("disable")) r.disable = o.getMemberBool("disable");
    if (o.findMember("counter")) r.counter = o.getMemberBool("counter");
    if (o.findMember("counterMode")) {
        r.hasCounterMode = true;
        TolviU64JsonObjectReader mode = o.reader->openObject();
        for (const auto& flag : kCounterFlags)
            if (mode.findMember(flag.first)) r.counterMode.*flag.second = mode.getMemberBool(flag.first);
    }
    r.ecFunc = o.getMemberStringOrDefault("ecFunc", found, std::string());
    r.ecInstId = o.getMemberU64OrDefault("ecInstId", found, kAllOnes);
    r.startVal = o.getMemberU64OrDefault("startVal", found, kAllOnes);
    if (o.findMember("stop")) r.stop = o.getMemberBool("stop");
    if (o.findMember("syncEc")) r.syncEc = o.getMemberBool("syncEc");
    r.esId = o.getMemberU64OrDefault("esId", found, kAllOnes);
    return r;
}

// Writes a record back with the members that differ from their defaults. A flag sent as false is
// thus left out of the answer: disable false and no disable at all look the same.
void writeStreamRecord(TolviU64Buffer& out, const StreamRecord& r) {
    TolviU64JsonWriter o = TolviU64JsonWriter::openObject(out);
    o.addMemberU64("sInstId", r.sInstId);
    if (r.evSrcId != kAllOnes) o.addMemberU64("evSrcId", r.evSrcId);
    if (!r.evSrcName.empty()) o.addMemberString("evSrcName", r.evSrcName);
    // Decided by hasFields and not by the list's length, so an empty list that was asked for comes
    // back as an empty array.
    if (r.hasFields) {
        TolviU64JsonWriter fields = o.addMemberArray("fields");
        for (const std::string& f : r.fields) {
            out.appendString(f);
            fields.incrementCount();
        }
        fields.closeArray();
    }
    if (!isEmptyValue(r.options)) o.addMemberValue(TolviPackedString("options"), r.options);
    if (r.disable) o.addMemberBool("disable", true);
    if (r.counter) o.addMemberBool("counter", true);
    if (r.hasCounterMode) {
        // Written even if no flag is true, in which case the caller gets an empty counterMode
        // object. The nested writer is closed before the next member, since all writers append to
        // the same buffer.
        TolviU64JsonWriter mode = o.addMemberObject("counterMode");
        for (const auto& flag : kCounterFlags)
            if (r.counterMode.*flag.second) mode.addMemberBool(flag.first, true);
        mode.closeObject();
    }
    if (!r.ecFunc.empty()) o.addMemberString("ecFunc", r.ecFunc);
    if (r.ecInstId != kAllOnes) o.addMemberU64("ecInstId", r.ecInstId);
    if (r.startVal != kAllOnes) o.addMemberU64("startVal", r.startVal);
    if (r.stop) o.addMemberBool("stop", true);
    if (r.syncEc) o.addMemberBool("syncEc", true);
    if (r.esId != kAllOnes) o.addMemberU64("esId", r.esId);
    o.closeObject();
}

} // namespace

void writeValueDescription(TolviU64Buffer& out, const ArgumentInfo& info) {
    appendValueInfo(out, info);
}

// Writes one source as an object. The name, the fields array and evSrcId are written for every
// source; descriptions, the format, options and flags appear only when they are non-empty or true,
// so a reader has to treat their absence as empty or false.
void writeEventSourceInfo(TolviU64Buffer& out, const EventSourceInfo& source) {
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
    object.addMemberString("name", source.name);
    TolviU64JsonWriter fields = object.addMemberArray("fields");
    for (const EventSourceFieldInfo& f : source.fields) {
        fields.incrementCount();
        TolviU64JsonWriter field = TolviU64JsonWriter::openObject(out);
        field.addMemberString("name", f.name);
        field.addMemberString("type", f.type);
        field.addMemberU64("size", f.size);
        if (!f.description.empty()) field.addMemberString("description", f.description);
        writeEnums(field, f.enums);
        field.closeObject();
    }
    fields.closeArray();
    object.addMemberU64("evSrcId", source.evSrcId);
    if (!source.description.empty()) object.addMemberString("description", source.description);
    if (!source.format.empty()) object.addMemberString("format", source.format);
    if (source.counter) object.addMemberBool("counter", true);
    if (source.hasSideEffects) object.addMemberBool("hasSideEffects", true);
    if (!source.options.empty()) {
        TolviU64JsonWriter options = object.addMemberObject("options");
        for (const auto& option : source.options) {
            // The key goes directly into the buffer and the value follows it, so key and value
            // together are counted as one member. Swapping the two writes would break the object.
            out.appendString(option.first);
            options.incrementCount();
            writeValueDescription(out, option.second);
        }
        options.closeObject();
    }
    object.closeObject();
}

// Without an instance the object can still collect sources, and attachTo can follow later; until
// then the logger carries the placeholder name.
TolviInstanceEvent::TolviInstanceEvent(TolviInstance* instance) : logger_("unattached TolviInstanceEvent") {
    if (instance) attachTo(instance);
}

// Streams still open are disabled and destroyed here, since the table owns them. Their ids need
// not go to the free list, as the table goes away with the object.
TolviInstanceEvent::~TolviInstanceEvent() {
    for (uint64_t esId = 0; esId < streams_.size(); ++esId)
        if (streams_[esId]) dropStream(esId);
}

// Binds the object to its instance and registers its handlers with that instance's decoder. The
// handlers are bound to this object's address, so it has to stay in place for as long as requests
// can arrive.
void TolviInstanceEvent::attachTo(TolviInstance* instance) {
    instance_ = instance;
    logger_.name = instance->getInstanceName();
    using Handler = void (TolviInstanceEvent::*)(TolviReceivedRequest&);
    const std::pair<const char*, Handler> functions[] = {
        {"event_getEventSources", &TolviInstanceEvent::handleGetEventSources},
        {"event_getEventSource", &TolviInstanceEvent::handleGetEventSource},
        {"event_registerProxyEventSource", &TolviInstanceEvent::handleRegisterProxySource},
        {"event_unregisterProxyEventSource", &TolviInstanceEvent::handleUnregisterProxySource},
        {"eventStream_create", &TolviInstanceEvent::handleCreate},
        {"eventStream_destroy", &TolviInstanceEvent::handleDestroy},
        {"eventStream_enable", &TolviInstanceEvent::handleEnable},
        {"eventStream_disable", &TolviInstanceEvent::handleDisable},
        {"eventStream_getCounter", &TolviInstanceEvent::handleGetCounter},
        {"eventStream_setTraceRanges", &TolviInstanceEvent::handleSetTraceRanges},
        {"eventStream_getState", &TolviInstanceEvent::handleGetState},
        {"eventStream_flush", &TolviInstanceEvent::handleFlush},
        {"eventStream_setOptions", &TolviInstanceEvent::handleSetOptions},
        {"eventStream_action", &TolviInstanceEvent::handleAction},
        {"eventBuffer_create", &TolviInstanceEvent::handleBufferCreate},
        {"eventBuffer_flush", &TolviInstanceEvent::handleBufferFlush},
        {"eventBuffer_destroy", &TolviInstanceEvent::handleBufferDestroy},
        {"ec_eventBuffer", &TolviInstanceEvent::handleEcEventBuffer},
    };
    for (const auto& f : functions)
        instance->decoder().registerFunction(this, f.first, f.second, kTolviInstanceEventClassName);
}

// Adds an otherwise empty source and returns it for the caller to fill in. The new entry copies
// the default delegate of this moment, so a default set later does not reach it.
EventSourceEntry& TolviInstanceEvent::addEventSource(const std::string& name, bool isHidden) {
    sources_.emplace_back();
    EventSourceEntry& entry = sources_.back();
    // The id is the position in the table: the first source gets 0, the third 2. Entries must
    // therefore never be removed or reordered.
    entry.evSrcId = sources_.size() - 1;
    entry.name = name;
    entry.hidden = isHidden;
    entry.createStream = defaultDelegate_;
    nameIndex_[name] = entry.evSrcId;
    return entry;
}

// Adds a source that is already filled in and returns its id. Any evSrcId in the given entry is
// replaced by the table position, and its own createStream is kept, not the default. A name that
// is already in use throws before anything is changed.
uint64_t TolviInstanceEvent::addEventSourceInfo(const EventSourceEntry& entry) {
    if (nameIndex_.count(entry.name)) throw TolviInternalError("Duplicate event source added");
    sources_.push_back(entry);
    const uint64_t id = sources_.size() - 1;
    sources_.back().evSrcId = id;
    nameIndex_[entry.name] = id;
    return id;
}

// Retires a source by name but leaves its entry in the table, because the ids of all later sources
// are their positions. With valid cleared, handleCreate refuses the id and the listing skips it;
// with the name erased, it can be added again and then gets a new id. An unknown name throws.
void TolviInstanceEvent::deleteEventSource(const std::string& name) {
    auto it = nameIndex_.find(name);
    if (it == nameIndex_.end())
        throw TolviInternalError("Internal Error: Unknown event in deleteEventSource, instance name = " +
                                 (instance_ ? instance_->getInstanceName() : std::string()) +
                                 ", event name = " + name);
    EventSourceEntry& entry = sources_[it->second];
    entry.isProxy = false;
    entry.valid = false;
    nameIndex_.erase(it);
}

// Sets the delegate for sources added by addEventSource from now on. Sources already in the table
// keep the one they have.
void TolviInstanceEvent::setCreateEventStreamDelegate(void* object, CreateEventStreamFunction function) {
    defaultDelegate_.object = object;
    defaultDelegate_.function = function;
}

// Detaches an object that may be about to go away: the default and every source that pointed to it
// fall back to an empty delegate, so that no later eventStream_create calls into it. The sources
// themselves stay listed.
void TolviInstanceEvent::dropDelegatesOf(const void* object) {
    const CreateEventStreamDelegate unserved;
    if (defaultDelegate_.object == object) defaultDelegate_ = unserved;
    for (EventSourceEntry& entry : sources_)
        if (entry.createStream.object == object) entry.createStream = unserved;
}

void TolviInstanceEvent::send(TolviReceivedRequest& request) {
    instance_->decoder().sendResponse(request);
}

void TolviInstanceEvent::answerError(TolviReceivedRequest& request, int32_t code,
                                     const std::string& message) {
    request.setErrorResponse(code, message, std::string());
    send(request);
}

void TolviInstanceEvent::answerNull(TolviReceivedRequest& request) {
    request.setNullResult();
    send(request);
}

// Finds the stream of a request by its esId. For an unknown id it sends the error itself and
// returns null, so a caller must then return without answering, or the request would get two
// responses.
EventStream* TolviInstanceEvent::findStream(TolviReceivedRequest& request) {
    uint64_t esId = 0;
    request.getArgU64(TolviPackedString("esId"), esId);
    EventStream* s = stream(esId);
    if (!s) answerError(request, E_unknown_event_stream_id, "Unknown event stream id");
    return s;
}

// Returns an unused id of at least minEsId and makes sure its slot exists. The slot stays null
// until the caller stores the stream. A freed id is reused first, in the order of the free list,
// so it need not be the smallest that fits.
uint64_t TolviInstanceEvent::allocateEsId(uint64_t minEsId) {
    auto it = std::find_if(freeEsIds_.begin(), freeEsIds_.end(), [&](uint64_t id) { return id >= minEsId; });
    if (it != freeEsIds_.end()) {
        const uint64_t id = *it;
        freeEsIds_.erase(it);
        return id;
    }
    const uint64_t n = streams_.size();
    // With two slots, no free ids and minEsId 5, the id is 5, the table grows to six slots, and 2,
    // 3 and 4 go to the free list for later streams. With minEsId 0 the id is simply 2.
    const uint64_t id = std::max(minEsId, n);
    streams_.resize(id + 1, nullptr);
    for (uint64_t skipped = n; skipped < id; ++skipped)
        freeEsIds_.push_back(skipped);
    return id;
}

// Empties the slot and offers the id for reuse. The stream must already be destroyed, since the
// table holds the pointer through which it can be reached.
void TolviInstanceEvent::releaseEsId(uint64_t esId) {
    streams_[esId] = nullptr;
    freeEsIds_.push_back(esId);
}

// Takes down a stream without asking anyone. It clears the slot but does not free the id: a caller
// that keeps the table in use has to add the id to freeEsIds_ afterwards, while the destructor has
// no need to. The slot must hold a stream.
void TolviInstanceEvent::dropStream(uint64_t esId) {
    EventStream* s = streams_[esId];
    if (s->IsProxyForOtherInstance()) forgetProxyEsId(s);
    if (s->isEnabled()) s->disable(); // a refusal does not keep a stream that is going away
    EventStream::destroy(s);
    streams_[esId] = nullptr;
}

void TolviInstanceEvent::requestRegistryCallback() {
    // Set before the attempt, so there is just one: neither a failure nor a stream created while
    // the call is under way leads to a second registration.
    registryCallbackRequested_ = true;
    try {
        instance_->addInstanceRegistryChangedCallback(
            [this](uint64_t esId, const std::map<std::string, TolviValue>& fields, uint64_t time,
                   uint64_t sInstId, bool syncEc, std::string& errorText) {
                return onInstanceRegistryChanged(esId, fields, time, sInstId, syncEc, errorText);
            });
    } catch (const TolviErrorException& e) {
        // A failure costs only the automatic cleanup, so it is logged and the eventStream_create
        // that led here goes on.
        logger_.warning(
            "Failed to create TOLVI_INSTANCE_REGISTRY_CHANGED event stream. GlobalInstance returned "
            "%s. This instance will not be able to automatically destroy event streams for instances "
            "that are unregistered.",
            e.what());
    }
}

// Cleans up after an instance that has left the registry: streams that send their events to it and
// buffers whose batches go to it are destroyed. Events other than a removal are accepted and
// ignored.
int32_t TolviInstanceEvent::onInstanceRegistryChanged(uint64_t,
                                                      const std::map<std::string, TolviValue>& fields,
                                                      uint64_t, uint64_t, bool, std::string&) {
    const auto field = [&](const char* name) {
        auto it = fields.find(name);
        // A missing field yields an empty value, so a missing EVENT ends in the type mismatch
        // below and not in a silent return.
        return it == fields.end() ? TolviValue() : it->second;
    };
    const TolviValue event = field("EVENT");
    if (event.type != TolviValueType::String)
        throw TolviErrorTypeMismatch(std::string("Not implicitly converting ") +
                                     TolviValue::typeToString(event.type) + " to String.");
    if (event.data != "removed") return E_ok;
    const uint64_t removed = field("INST_ID").getAsU64();
    for (uint64_t esId = 0; esId < streams_.size(); ++esId) {
        // Compares the receiver of the events, not the instance that produces them. dropStream
        // leaves the table's size alone, so the loop can go on by index.
        if (!streams_[esId] || streams_[esId]->getEcInstId() != removed) continue;
        dropStream(esId);
        freeEsIds_.push_back(esId);
    }
    // Its event buffers go as well: nobody takes their events any more.
    for (uint64_t evBufId = 0; evBufId < buffers_.size(); ++evBufId)
        if (buffers_[evBufId] && buffers_[evBufId]->callbackInstId() == removed) destroyBuffer(evBufId);
    return E_ok;
}

void TolviInstanceEvent::handleGetEventSources(TolviReceivedRequest& request) {
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter array = TolviU64JsonWriter::openArray(out);
    for (const EventSourceEntry& entry : sources_) {
        // Hidden sources are left out of the list but can still be found by name through
        // event_getEventSource and used by id.
        if (!entry.valid || entry.hidden) continue;
        array.incrementCount();
        writeEventSourceInfo(out, entry);
    }
    array.closeArray();
    send(request);
}

void TolviInstanceEvent::handleGetEventSource(TolviReceivedRequest& request) {
    std::string name;
    request.getArgString(TolviPackedString("name"), name);
    auto it = nameIndex_.find(name);
    // No check of valid is needed here, because deleteEventSource removes the name from the index
    // together with clearing the flag.
    if (it == nameIndex_.end()) return answerError(request, E_unknown_event_source, "Unknown event source");
    writeEventSourceInfo(request.beginResult(), sources_[it->second]);
    send(request);
}

// Creates a stream in a fixed order: check the arguments, let the source's delegate build the
// stream, give it an id and its properties, set the options, then enable it. A failure after the
// id was given undoes the stream before the error is answered, so a caller that gets an error has
// nothing to destroy.
void TolviInstanceEvent::handleCreate(TolviReceivedRequest& request) {
    uint64_t evSrcId = 0, ecInstId = 0;
    request.getArgU64(TolviPackedString("evSrcId"), evSrcId);
    request.getArgU64(TolviPackedString("ecInstId"), ecInstId);
    if (evSrcId >= sources_.size() || !sources_[evSrcId].valid)
        return answerError(request, E_unknown_event_source_id, "Unknown event source id");
    EventSourceEntry& source = sources_[evSrcId];
    // A proxy source has its events made elsewhere, so the whole request is handed over before any
    // further argument is read.
    if (source.isProxy) return createProxyEventStream(request);

    std::vector<std::string> fields;
    if (!readOptionalStringList(request, "fields", fields))
        for (const EventSourceFieldInfo& f : source.fields)
            fields.push_back(f.name);

    // Asked for on the first stream that gets this far, not in attachTo, so an instance that
    // creates no streams of its own makes no such request.
    if (!registryCallbackRequested_) requestRegistryCallback();

    std::string ecFunc = request.getOptionalArgString(TolviPackedString("ecFunc"), std::string());
    if (ecFunc.empty()) {
        // For a source named INST the default callback is ec_INST. A name given by the caller must
        // carry the same prefix, so INST alone is refused.
        ecFunc = "ec_" + source.name;
    } else if (ecFunc.compare(0, 3, "ec_") != 0) {
        return answerError(request, E_unsupported_argument_value, "ecFunc must always start with 'ec_'");
    }

    const bool syncEc = readOptionalBool(request, TolviPackedString("syncEc"));
    const bool counter = readOptionalBool(request, TolviPackedString("counter"));
    const bool disable = readOptionalBool(request, TolviPackedString("disable"));
    TolviValueMap options;
    const bool hasOptions = request.getOptionalArgMap(TolviPackedString("options"), options);
    const bool isProxy = readOptionalBool(request, TolviPackedString("isProxy"));
    uint64_t startVal = 0;
    EventCounterMode counterMode;
    // startVal and counterMode are read only for a counter; on an ordinary stream they are not
    // looked at, even if they are malformed.
    if (counter) {
        request.getOptionalArgU64(TolviPackedString("startVal"), startVal);
        counterMode = readCounterMode(request);
    }
    // Checked before the delegate runs: the table grows to the id asked for.
    uint64_t minEsId = 0;
    request.getOptionalArgU64(TolviPackedString("minEsId"), minEsId);
    if (minEsId > streams_.size() + kMaxEsIdGap)
        return answerError(request, E_error_creating_event_stream, "minEsId out of range");

    EventStream* created = nullptr;
    // The delegate hands over ownership of what it puts in created. Until the stream is stored in
    // the table nothing else would release it, so a stream delivered along with an error is
    // deleted right here, and success without a stream counts as a failure.
    const TolviErrorCode code = source.createStream(created, source, fields);
    if (code != E_ok || !created) {
        if (created) delete created;
        return answerError(request, code != E_ok ? code : E_error_creating_event_stream,
                           "Failed to create the event stream");
    }

    const uint64_t esId = allocateEsId(minEsId);
    streams_[esId] = created;
    // Has to come before options and enabling, because a stream that starts must already know its
    // id, its receiver and its callback name.
    created->setProperties(instance_, &source, ecInstId, ecFunc, esId, syncEc);
    if (counter) created->setCounter(startVal, counterMode);
    // The upper 32 bits of the request id give the calling instance: 0x0000000500000007 yields 5.
    if (isProxy) created->setSourceInstanceId(request.responseRequestId() >> 32);

    TolviErrorCode failure = E_ok;
    std::string message;
    if (hasOptions) {
        std::string ignored;
        // Options are set before the stream is enabled, so that it does not start with the
        // defaults. The stream's own error text is dropped in favour of one that names the event.
        failure = created->setOptions(options, true, ignored);
        if (failure != E_ok) message = "Error setting options for event '" + source.name + "'";
    }
    // With disable set, the stream is created but left for a later eventStream_enable. The test of
    // isEnabled avoids a second enable if the stream is already running.
    if (failure == E_ok && !disable && !created->isEnabled()) {
        failure = created->enable();
        if (failure != E_ok) message = "Failed to enable event stream for event '" + source.name + "'";
    }
    if (failure != E_ok) {
        dropStream(esId);
        // dropStream has only emptied the slot; without this line the id would be lost for reuse.
        freeEsIds_.push_back(esId);
        return answerError(request, failure, message);
    }
    request.beginResult().appendU64(esId);
    send(request);
}

// Destroys a stream at a caller's request. Unlike dropStream, it respects a refusal: if disabling
// fails, the error is answered and the stream stays in the table under its id.
void TolviInstanceEvent::handleDestroy(TolviReceivedRequest& request) {
    EventStream* s = findStream(request);
    if (!s) return;
    if (s->IsProxyForOtherInstance()) {
        const uint64_t esId = s->getEsId();
        if (forwardDestroy(request, s) != E_ok) return;
        // Served messages may have destroyed the stand-in while the target answered.
        if (stream(esId) != s)
            return answerError(request, E_unknown_event_stream_id, "Unknown event stream id");
    }
    if (s->isEnabled()) {
        const TolviErrorCode code = s->disable();
        if (code != E_ok) return answerError(request, code, "Failed to disable event stream");
    }
    // The id is read out before destroy, since the stream can no longer be asked afterwards.
    const uint64_t esId = s->getEsId();
    EventStream::destroy(s);
    releaseEsId(esId);
    answerNull(request);
}

// Enabling a stream that already runs succeeds without calling it, so a caller may repeat the
// request. handleDisable treats a stopped stream the same way.
void TolviInstanceEvent::handleEnable(TolviReceivedRequest& request) {
    EventStream* s = findStream(request);
    if (!s) return;
    if (s->IsProxyForOtherInstance()) return forwardEventStreamCall(request, s);
    if (!s->isEnabled()) {
        const TolviErrorCode code = s->enable();
        if (code != E_ok) return answerError(request, code, "Failed to enable event stream");
    }
    answerNull(request);
}

void TolviInstanceEvent::handleDisable(TolviReceivedRequest& request) {
    EventStream* s = findStream(request);
    if (!s) return;
    if (s->IsProxyForOtherInstance()) return forwardEventStreamCall(request, s);
    if (s->isEnabled()) {
        const TolviErrorCode code = s->disable();
        if (code != E_ok) return answerError(request, code, "Failed to disable event stream");
    }
    answerNull(request);
}

void TolviInstanceEvent::handleGetCounter(TolviReceivedRequest& request) {
    EventStream* s = findStream(request);
    if (!s) return;
    if (s->IsProxyForOtherInstance()) return forwardEventStreamCall(request, s);
    // Only a stream created with counter set has a value to return; others get an error and not a
    // 0 that could be taken for a count.
    if (!s->isCounter()) return answerError(request, E_not_a_counter, "Not a counter");
    request.beginResult().appendU64(s->getCounter());
    send(request);
}

void TolviInstanceEvent::handleSetTraceRanges(TolviReceivedRequest& request) {
    EventStream* s = findStream(request);
    if (!s) return;
    if (s->IsProxyForOtherInstance()) return forwardEventStreamCall(request, s);
    std::vector<uint64_t> ranges;
    request.getArgU64Array(TolviPackedString("ranges"), ranges);
    std::string aspect;
    request.getArgString(TolviPackedString("aspect"), aspect);
    const char* message = "Failed to set ranges for the given aspect";
    // The ranges come as groups of three numbers in one flat array: six numbers pass, seven are
    // refused before the stream sees them. An empty array passes and is left to the stream to
    // judge.
    if (ranges.size() % 3 != 0) return answerError(request, E_not_supported_for_event_source, message);
    const TolviErrorCode code = s->setTraceRanges(aspect, ranges);
    if (code != E_ok) return answerError(request, code, message);
    answerNull(request);
}

void TolviInstanceEvent::handleGetState(TolviReceivedRequest& request) {
    EventStream* s = findStream(request);
    if (!s) return;
    if (s->IsProxyForOtherInstance()) return forwardEventStreamCall(request, s);
    TolviValueMap state;
    // The state is collected in a map before the result is begun, so a failure can still be
    // answered as an error.
    const TolviErrorCode code = s->getState(state);
    if (code != E_ok) return answerError(request, code, "Failed to get the current state");
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
    for (const auto& member : state)
        object.addMemberValue(member.first, member.second);
    object.closeObject();
    send(request);
}

void TolviInstanceEvent::handleFlush(TolviReceivedRequest& request) {
    EventStream* s = findStream(request);
    if (!s) return;
    if (s->IsProxyForOtherInstance()) return forwardEventStreamCall(request, s);
    const TolviErrorCode code = s->flush(request.responseRequestId());
    if (code != E_ok) return answerError(request, code, "Failed to flush event stream");
    answerNull(request);
}

void TolviInstanceEvent::handleSetOptions(TolviReceivedRequest& request) {
    EventStream* s = findStream(request);
    if (!s) return;
    if (s->IsProxyForOtherInstance()) return forwardEventStreamCall(request, s);
    TolviValueMap options;
    request.getArgMap(TolviPackedString("options"), options);
    // The default text stands unless the stream puts a more precise one in its place.
    // eventStream_create passes true as the second argument where this call passes false, which
    // lets a stream tell the two cases apart.
    std::string message = "Error setting options";
    const TolviErrorCode code = s->setOptions(options, false, message);
    if (code != E_ok) return answerError(request, code, message);
    answerNull(request);
}

void TolviInstanceEvent::handleAction(TolviReceivedRequest& request) {
    EventStream* s = findStream(request);
    if (!s) return;
    if (s->IsProxyForOtherInstance()) return forwardEventStreamCall(request, s);
    TolviValueMap members;
    request.getArgMap(TolviPackedString("action"), members);
    BreakpointAction action;
    auto name = members.find("action");
    // The argument called action is a map that has a member called action as well. It is the inner
    // one that is missing here.
    if (name == members.end()) throw TolviErrorUnknownMember(std::string("action"));
    if (name->second.type != TolviValueType::String)
        argumentTypeMismatch("action", std::string("Not implicitly converting ") +
                                           TolviValue::typeToString(name->second.type) + " to String.");
    action.action = name->second.data;
    auto esId = members.find("esId");
    // esId is optional inside the map; without it the default of BreakpointAction is kept. A value
    // of the wrong type is reported against the action argument, as the caller knows no argument
    // named after the inner member.
    if (esId != members.end()) {
        try {
            action.esId = esId->second.getAsU64();
        } catch (TolviErrorTypeMismatch& e) {
            argumentTypeMismatch("action", e.getMessage());
        }
    }
    const TolviErrorCode code = s->action(action);
    if (code != E_ok) return answerError(request, code, "Error executing action");
    answerNull(request);
}

// Gives direct access to a buffer's content; null means there is no buffer with this id.
const uint64_t* TolviInstanceEvent::getEventBufferContent(uint64_t evBufId, uint64_t requestId) {
    EventBuffer* b = eventBuffer(evBufId);
    return b ? b->getContent(requestId) : nullptr;
}

// An unknown id is ignored, so a buffer destroyed in the meantime needs no check by the caller.
void TolviInstanceEvent::resetEventBuffer(uint64_t evBufId) {
    if (EventBuffer* b = eventBuffer(evBufId)) b->reset();
}

// Creates a buffer and, one by one, the streams that feed it, on whatever instances the records
// name. It works as a whole or not at all: as soon as one stream fails, the buffer and the streams
// made so far are destroyed and that error is answered.
void TolviInstanceEvent::handleBufferCreate(TolviReceivedRequest& request) {
    std::vector<StreamRecord> records;
    try {
        TolviU64JsonObjectReader& params = *request.request->params;
        if (!params.findMember("eventStreamInfos"))
            throw TolviErrorUnknownMember(TolviPackedString("eventStreamInfos"));
        TolviU64JsonArrayReader array = params.reader->openArray();
        TolviU64JsonReader elements = array.elements();
        for (uint64_t i = 0; i < array.elementCount; ++i)
            records.push_back(readStreamRecord(elements));
    } catch (TolviErrorUnknownMember& e) {
        e.setErrorCode(E_missing_mandatory_argument);
        e.setMessage("Missing mandatory argument.");
        throw;
    } catch (TolviErrorTypeMismatch& e) {
        e.setErrorCode(E_argument_type_mismatch);
        throw;
    }
    const std::string mode = request.getOptionalArgString("mode", "send");
    if (mode != "overwrite" && mode != "send" && mode != "drop")
        return answerError(request, E_unsupported_mode, "Unknown event buffer mode");
    uint64_t bufferSize = 1048576;
    request.getOptionalArgU64("bufferSize", bufferSize);
    const std::string ebcFunc = request.getOptionalArgString("ebcFunc", std::string());
    // The default receiver is the caller itself, taken from the upper half of the request id. An
    // ebcInstId argument replaces it.
    uint64_t ebcInstId = request.responseRequestId() >> 32;
    const bool callbackGiven = request.getOptionalArgU64("ebcInstId", ebcInstId);
    const bool syncEbc = readOptionalBool(request, "syncEbc");
    // A buffer sends only to an instance that takes its batches: the global instance takes none,
    // and a caller without an instance of its own (a plain client's ids) is none.  A buffer without
    // a reader would cost the simulation its events for the rest of the run.
    if (ebcInstId == 0 || !instance_->isRegisteredInstance(ebcInstId))
        return answerError(
            request, E_unknown_callback_instance_id,
            (callbackGiven ? "No instance " + std::to_string(ebcInstId) + " to send the buffer's events to"
                           : std::string("The caller has no instance to send the buffer's events to")) +
                ": register an instance (instanceRegistry_registerInstance) and pass its instId as ebcInstId");

    uint64_t evBufId = buffers_.size();
    if (!freeEvBufIds_.empty()) {
        // The id freed last is reused first; a new slot is added only when none is free.
        evBufId = freeEvBufIds_.back();
        freeEvBufIds_.pop_back();
    } else {
        buffers_.emplace_back();
    }
    // bufferSize bytes rounded up to whole words, without overflow near the top.
    const uint64_t limit = bufferSize / 8 + (bufferSize % 8 != 0);
    buffers_[evBufId].reset(new EventBuffer(mode, limit, ebcFunc, ebcInstId, syncEbc, evBufId, instance_));
    EventBuffer* buffer = buffers_[evBufId].get();

    TolviCallState& state = instance_->callState();
    for (uint64_t i = 0; i < records.size(); ++i) {
        StreamRecord& r = records[i];
        try {
            // An id takes precedence: if both are given, the name is not looked up. Without an id,
            // the target instance is asked for it by name, since only that instance knows the
            // numbering of its sources.
            if (r.evSrcId == kAllOnes) {
                if (r.evSrcName.empty()) {
                    destroyBuffer(evBufId);
                    return answerError(request, E_unknown_event_source_id,
                                       "Need either event source id or name");
                }
                TolviRequest lookup(TolviPackedString("event_getEventSource"), r.sInstId);
                lookup.params().addMemberString("name", r.evSrcName);
                TolviInstance::callFunction(state, lookup, true);
                EventSourceInfo info;
                readEventSourceInfo(lookup.result, info);
                r.evSrcId = info.evSrcId;
            }
            TolviRequest create(TolviPackedString("eventStream_create"), r.sInstId);
            TolviU64JsonWriter p = create.params();
            p.addMemberU64("evSrcId", r.evSrcId);
            // The events are to come here and not to the caller: this instance is the receiver and
            // ec_eventBuffer the callback, which ends in handleEcEventBuffer.
            p.addMemberU64("ecInstId", instance_->getInstanceId());
            if (r.hasFields) {
                TolviU64JsonWriter fields = p.addMemberArray("fields");
                for (const std::string& f : r.fields) {
                    create.message.appendString(f);
                    fields.incrementCount();
                }
                fields.closeArray();
            }
            p.addMemberString("ecFunc", "ec_eventBuffer");
            // The options member is sent in either case, as an empty object if the record had
            // none.
            if (r.options.type == TolviValueType::Object) {
                p.addMemberValue(TolviPackedString("options"), r.options);
            } else {
                p.addMemberObject("options").closeObject();
            }
            TolviInstance::callFunction(state, create, true);
            r.esId = create.result.readU64();
        } catch (const TolviErrorException& e) {
            destroyBuffer(evBufId);
            return answerError(request, e.getErrorCode(), e.getMessage());
        }
        // Recorded only after the stream exists, so that destroyBuffer undoes exactly the streams
        // that were created: if the third record fails, it destroys two.
        buffer->streams.push_back({r.esId, r.sInstId});
        // The key needs both ids, because each instance numbers its streams on its own and two of
        // them may both have a stream 0. The index i is the record's place in eventStreamInfos, so
        // events of the second record carry 1.
        routes_[{r.sInstId, r.esId}] = BufferRoute{buffer, i};
    }

    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter info = TolviU64JsonWriter::openObject(out);
    info.addMemberU64("evBufId", evBufId);
    TolviU64JsonWriter list = info.addMemberArray("eventStreamInfos");
    for (const StreamRecord& r : records) {
        list.incrementCount();
        writeStreamRecord(out, r);
    }
    list.closeArray();
    info.closeObject();
    send(request);
}

// Destroys the buffer's streams on their instances, then its routes, then the buffer. The id must
// belong to a live buffer; callers check that first. A stream that cannot be destroyed, perhaps
// because its instance is gone, is logged and does not stop the rest.
void TolviInstanceEvent::destroyBuffer(uint64_t evBufId) {
    EventBuffer* buffer = buffers_[evBufId].get();
    TolviCallState& state = instance_->callState();
    for (const EventBuffer::InternalStream& s : buffer->streams) {
        try {
            TolviRequest destroy(TolviPackedString("eventStream_destroy"), s.instId);
            destroy.params().addMemberU64("esId", s.esId);
            TolviInstance::callFunction(state, destroy, true);
        } catch (const TolviErrorExceptionRequest& e) {
            logger_.error("%s\n", e.getFullMessage().c_str());
        } catch (const TolviErrorException& e) {
            logger_.error("%s\n", e.what());
        }
    }
    // Routes hold plain pointers to the buffer, so they must go before it is released. They are
    // kept until the streams are destroyed, so that events sent meanwhile still find a live
    // buffer. erase returns the next element, which keeps the loop valid.
    for (auto it = routes_.begin(); it != routes_.end();)
        it = it->second.buffer == buffer ? routes_.erase(it) : std::next(it);
    buffers_[evBufId].reset();
    freeEvBufIds_.push_back(evBufId);
}

void TolviInstanceEvent::handleBufferFlush(TolviReceivedRequest& request) {
    uint64_t evBufId = 0;
    request.getArgU64("evBufId", evBufId);
    EventBuffer* buffer = eventBuffer(evBufId);
    if (!buffer)
        return answerError(request, E_unknown_event_buffer_id,
                           "Unknown event buffer id (in eventBuffer_flush())");
    // Sends what has been collected so far without waiting for the buffer to fill up; the buffer
    // stays in use afterwards.
    buffer->send(true);
    answerNull(request);
}

void TolviInstanceEvent::handleBufferDestroy(TolviReceivedRequest& request) {
    uint64_t evBufId = 0;
    request.getArgU64("evBufId", evBufId);
    if (!eventBuffer(evBufId))
        return answerError(request, E_unknown_event_buffer_id,
                           "Unknown event buffer id (in eventBuffer_destroy())");
    destroyBuffer(evBufId);
    answerNull(request);
}

// Takes one event from a stream that belongs to a buffer and appends it there. The pair of sending
// instance and stream id selects the route, which gives the buffer and the number of the stream
// within it.
void TolviInstanceEvent::handleEcEventBuffer(TolviReceivedRequest& request) {
    uint64_t sInstId = kAllOnes, esId = kAllOnes, time = kAllOnes;
    request.getOptionalArgU64("sInstId", sInstId);
    request.getOptionalArgU64("esId", esId);
    auto route = routes_.find({sInstId, esId});
    if (route == routes_.end()) {
        // An id missing from the call keeps the value of all ones, finds no route, and is printed
        // as -1 by the signed format.
        logger_.warning("Ignoring stray ec_eventBuffer(sInstId=%lld, esId=%lld) call from unknown source "
                        "instance or unknown event stream.\n",
                        static_cast<long long>(sInstId), static_cast<long long>(esId));
        return;
    }
    // An event without a time is kept and stored with all ones as its time.
    request.getOptionalArgU64("time", time);
    const uint64_t* fields = nullptr;
    size_t fieldWords = 0;
    TolviU64JsonObjectReader& params = *request.request->params;
    if (params.findMember("fields")) {
        try {
            // The size is checked before the value is used, so appendEvent is not given a length
            // that runs past the message. Only a value whose first word has 0xB in its top four
            // bits is taken; with any other, the event is stored with a null pointer and no words.
            const uint64_t size = params.reader->checkedValueSize();
            if (msb4(*params.reader->cur) == 0xB) {
                fields = params.reader->cur;
                fieldWords = size;
            }
        } catch (const TolviErrorException&) {
            // Cut short or unreadable: the event is kept without its fields.
        }
    }
    route->second.buffer->appendEvent(route->second.streamIndex, time, fields, fieldWords);
}

} // namespace r0main
} // namespace tolvi
