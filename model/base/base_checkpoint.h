#pragma once
// Base of every checkpoint object.  A component that can be checkpointed owns one and publishes it
// as "CheckpointInterface0"; save and restore bracket the component's serializeState with trace
// events, give it JSON serializers for named streams whose header is checked on restore, write the
// saved streams out, and turn serialization failures into CHECKPOINT_MESSAGE events and false.

#include "framework/checkpoint/checkpoint_interface.h"
#include "framework/checkpoint/serialization.h"
#include "framework/checkpoint/stream_interface.h"
#include "framework/trace/typed_event_source.h"
#include "framework/util/ca_interface.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace cp {

// Empty when the stream's header holds the format version `format`; else why it does not: "was
// written by another build: its format is X, this build's is Y" (or "it has no format version").
std::string formatDifference(const vk::JSONValue& stream, const std::string& format);

class BaseCheckpoint : public CheckpointInterface, public SerializationInterface::Callback {
public:
    // owner: the interface of the component this object belongs to (not owned; may be null).
    explicit BaseCheckpoint(ruravi::CAInterface* owner);
    ~BaseCheckpoint() override;
    BaseCheckpoint(const BaseCheckpoint&) = delete;
    BaseCheckpoint& operator=(const BaseCheckpoint&) = delete;

    // Answered by the owner.
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    // True only when every stream was written (read) and nothing failed.  Exceptions other than
    // serialization failures leave at once, without the END event and without writing streams.
    bool save(StreamInterface* streams) override;
    bool restore(StreamInterface* streams) override;
    // One CHECKPOINT_MESSAGE event per text.
    void message(const char* text) override;
    // Why the last save or restore failed: the serialization failure or the stream not written;
    // empty after one that succeeded.
    const std::string& failure() const { return failure_; }

    enum Mode { Saving = 0, Restoring = 1 };

    // The longest stream text a restore reads, and so the longest a save writes: a save whose text
    // a restore would refuse fails at the save.  kMaxStreamText unless a test sets a smaller one;
    // a checkpoint whose text grows with what it holds allows more (streamTextLimit).
    void setMaxStreamText(size_t limit) { maxStreamText_ = limit; }

protected:
    // The component-specific part: opens its streams and visits its state.
    virtual void serializeState() = 0;
    // Visits the facts that must hold for a stream to be restored; nothing by default.
    virtual void checkPreconditions(const char* streamName, SerializationInterface* serializer);
    // The target name of the owner's debug interface; empty without one.
    virtual std::string getComponentName();
    // The format version of the checkpoint this object's streams belong to, written in their header
    // and required of a restored one (formatDifference); empty: none.
    virtual std::string getFormat() { return std::string(); }
    // The longest text of the named stream that a save writes and a restore reads: the set bound,
    // unless the checkpoint allows more for what its state holds.
    virtual size_t streamTextLimit(const std::string& stream) const {
        (void)stream;
        return maxStreamText_;
    }
    size_t maxStreamText() const { return maxStreamText_; }

    // A serializer for the named stream, owned by this object, valid until the run ends.
    SerializationInterface* openStream(const char* name);

    int32_t getMode() const { return mode_; }
    StreamInterface* getStream() const { return stream_; }

private:
    bool run(StreamInterface* streams, int32_t mode);
    void visitHeader(SerializationInterface* serializer, const char* streamName, const std::string& component,
                     std::string format);

    int32_t mode_ = Saving;
    size_t maxStreamText_ = kMaxStreamText;
    std::string failure_;
    StreamInterface* stream_ = nullptr;
    ruravi::CAInterface* owner_;
    std::map<std::string, std::unique_ptr<SerializationInterface>> openStreams_;

    vk::EventSource<> saveStart_;
    vk::EventSource<> saveEnd_;
    vk::EventSource<> restoreStart_;
    vk::EventSource<> restoreEnd_;
    vk::EventSource<const char*> message_;
};

} // namespace cp
