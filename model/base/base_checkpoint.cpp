/*
 * Runs a component's checkpoint save or restore over named JSON streams. save and restore fire
 * their start and end events around run, which calls the component's serializeState; that in turn
 * asks openStream for a serializer per stream name. On a save the serializers collect JSON in
 * memory, and run writes it out once serializeState has returned; on a restore openStream reads,
 * parses and checks the text before it hands out a serializer. The mode, the stream interface and
 * the open serializers are shared through members that run sets up first, so openStream belongs
 * inside a run.
 */
#include "model/base/base_checkpoint.h"

#include "framework/json/json_writer.h"
#include "framework/trace/component_trace.h"
#include "framework/trace/debug_target_queries.h"

#include <sstream>

namespace cp {

namespace {

const uint32_t kVersion[3] = {11, 19, 14};

// What visitHeader visits at the top of every stream.
const char* const kHeaderMembers[] = {"component", "version", "format", "preconditions"};

} // namespace

// An empty format turns the check off. The result is the tail of a sentence: for format "B" and a
// stream holding "A" it is "was written by another build: its format is A, this build's is B", and
// openStream puts "The checkpoint " in front.
std::string formatDifference(const vk::JSONValue& stream, const std::string& format) {
    if (format.empty()) return std::string();
    const std::string ours = ", this build's is " + format;
    if (!stream.isObject() || !stream.hasMember("format"))
        return "was written by another build: it has no format version" + ours;
    const vk::JSONValue& theirs = stream.getMember("format");
    if (!theirs.isString()) return "was written by another build: its format version is no text" + ours;
    if (theirs.getString() == format) return std::string();
    return "was written by another build: its format is " + theirs.getString() + ours;
}

BaseCheckpoint::BaseCheckpoint(ruravi::CAInterface* owner)
    : owner_(owner),
      saveStart_("CHECKPOINT_SAVE_START", "Checkpoint save about to start"),
      saveEnd_("CHECKPOINT_SAVE_END", "Checkpoint save completed"),
      restoreStart_("CHECKPOINT_RESTORE_START", "Checkpoint restore about to start"),
      restoreEnd_("CHECKPOINT_RESTORE_END", "Checkpoint restore completed"),
      message_("CHECKPOINT_MESSAGE", "Report error messages from the checkpointing process") {
    message_.addField("message", "Message contents.", YOL::v1::FIELD_TYPE_STRING, 0, 1024);
    // Without an owner or its trace interface the sources stay unregistered, yet save, restore and
    // message still fire them.
    if (!owner_)
        return;
    auto* trace = static_cast<vk::ComponentTrace*>(
        owner_->ObtainInterface(vk::ComponentTrace::kInterfaceName, vk::ComponentTrace::kInterfaceRevision, nullptr));
    if (!trace)
        return;
    trace->addTraceSource(&saveStart_);
    trace->addTraceSource(&saveEnd_);
    trace->addTraceSource(&restoreStart_);
    trace->addTraceSource(&restoreEnd_);
    trace->addTraceSource(&message_);
}

BaseCheckpoint::~BaseCheckpoint() = default;

ruravi::CAInterface* BaseCheckpoint::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    return owner_ ? owner_->ObtainInterface(ifName, minRev, actualRev) : nullptr;
}

bool BaseCheckpoint::save(StreamInterface* streams) {
    saveStart_.fire();
    const bool ok = run(streams, Saving);
    // Fired for a run that returned false as well, so a serialization failure still closes the
    // pair of events.
    saveEnd_.fire();
    return ok;
}

bool BaseCheckpoint::restore(StreamInterface* streams) {
    restoreStart_.fire();
    const bool ok = run(streams, Restoring);
    restoreEnd_.fire();
    return ok;
}

void BaseCheckpoint::message(const char* text) {
    message_.fire(text);
}

void BaseCheckpoint::checkPreconditions(const char*, SerializationInterface*) {}

std::string BaseCheckpoint::getComponentName() {
    if (!owner_)
        return std::string();
    char name[vk::DebugTargetQueries::kTextSize] = {};
    if (!vk::queryTargetInfoName(owner_, name))
        return std::string();
    // Ends the text inside the buffer even if the query filled it to the last byte.
    name[sizeof name - 1] = 0;
    return name;
}

bool BaseCheckpoint::run(StreamInterface* streams, int32_t mode) {
    // Whatever way the run ends, the object is idle afterwards: no serializers, no stream.
    struct Idle {
        BaseCheckpoint& self;
        ~Idle() {
            self.openStreams_.clear();
            self.stream_ = nullptr;
        }
    } idle{*this};

    // mode_ and failure_ keep their values after the run, unlike the stream and the serializers,
    // so failure() can be read afterwards.
    mode_ = mode;
    stream_ = streams;
    failure_.clear();
    bool ok = true;
    try {
        serializeState();
    } catch (const vk::JSONValue::SerializationException& e) {
        failure_ = e.what();
        message((std::string("Error: ") + e.what()).c_str());
        ok = false;
    }
    // Reached after a failed serializeState too: a save still writes the streams opened up to the
    // failure, while ok stays false. One stream's failure does not stop the ones after it, and
    // failure_ keeps the first reason.
    for (auto& entry : openStreams_) {
        if (mode_ != Saving)
            continue;
        auto* saver = dynamic_cast<JSONSerialization<SAVE>*>(entry.second.get());
        if (!saver)
            continue;
        std::ostringstream text;
        vk::JSONCheckpointWriter(false, true).write(text, saver->getJSON());
        // Nothing is written that the restore would refuse: the save fails now, not the first restore.
        const std::streamoff length = text.tellp();
        const size_t limit = streamTextLimit(entry.first);
        // tellp gives -1 on failure, so the sign is tested before the cast, which would turn it
        // into a huge length. A text of exactly limit characters passes.
        if (length > 0 && uint64_t(length) > limit) {
            if (failure_.empty())
                failure_ = "Stream \"" + entry.first + "\" " + tooLongText(limit) + ", longer than a restore reads";
            ok = false;
            continue;
        }
        std::string why;
        if (!writeStream(stream_, entry.first.c_str(), text, &why)) {
            if (failure_.empty())
                failure_ = "Stream \"" + entry.first + "\" could not be written" + (why.empty() ? "" : ": " + why);
            ok = false;
        }
    }
    return ok;
}

// Used in both directions: with a saver it writes the header, with a comparing serializer it
// checks one, so both visit the same members in the same order. A member added here also needs an
// entry in kHeaderMembers, or the restore compares without it.
void BaseCheckpoint::visitHeader(SerializationInterface* s, const char* streamName, const std::string& component,
                                 std::string format) {
    // A copy, so whatever the serializer does to the field, the caller's string stays as it is.
    std::string name = component;
    s->field("component", name);
    s->start_array("version", nullptr);
    for (uint32_t part : kVersion)
        s->field(nullptr, part);
    s->end_array("version");
    if (!format.empty()) s->field("format", format);
    s->start_object("preconditions");
    checkPreconditions(streamName, s);
    s->end_object("preconditions");
}

// Failures leave as SerializationException, which run turns into failure_ and a false result.
SerializationInterface* BaseCheckpoint::openStream(const char* name) {
    const std::string streamName = name ? name : "";
    const std::string component = getComponentName();
    const std::string format = getFormat();
    std::unique_ptr<SerializationInterface> serializer;
    if (mode_ == Saving) {
        serializer.reset(new JSONSerialization<SAVE>(this));
        visitHeader(serializer.get(), streamName.c_str(), component, format);
    } else {
        std::istringstream text;
        std::string why = "cannot be opened";
        if (!stream_ || !readStream(stream_, streamName.c_str(), text, &why, streamTextLimit(streamName)))
            throw vk::JSONValue::SerializationException("Stream \"" + streamName + "\" " + why);
        vk::JSONValue value;
        if (!parseCheckpointText(text, value))
            throw vk::JSONValue::SerializationException("Error parsing JSON");
        // Another build's members would fail one by one: the version says it at once.
        const std::string difference = formatDifference(value, format);
        if (!difference.empty()) throw vk::JSONValue::SerializationException("The checkpoint " + difference);
        // The header is compared alone: a stream's state may be large.
        vk::JSONValue header = vk::JSONValue::makeObject();
        if (value.isObject())
            for (const char* member : kHeaderMembers)
                if (value.hasMember(member)) header[member] = value.getMember(member);
        JSONSerialization<COMPARE> compare(this, std::move(header));
        visitHeader(&compare, streamName.c_str(), component, format);
        if (!compare.isConsistent())
            throw vk::JSONValue::SerializationException("Checkpointing preconditions do not hold true");
        serializer.reset(new JSONSerialization<RESTORE>(this, std::move(value)));
    }
    // The name is claimed before the serializer is moved in: a second open of the same name
    // throws, and the serializer handed out first stays valid.
    auto inserted = openStreams_.emplace(streamName, nullptr);
    if (!inserted.second)
        throw vk::JSONValue::SerializationException("Stream \"" + streamName + "\" is already open");
    inserted.first->second = std::move(serializer);
    return inserted.first->second.get();
}

} // namespace cp
