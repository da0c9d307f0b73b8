#pragma once
// Semihosting as debug clients see it: the model reports console output, asks clients for console
// input and offers each semihosting call to them; a client of the call extension may perform the
// call itself.  The model calls in on the simulation thread; unblockInput may come from any thread.
// Two mutexes, never held together and never held while an event is delivered or a wait serves the
// instance's queue, since a client's answer is handled on the same thread then.

#include "debug/tolvi/services/tolvi_event_stream.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_logger.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviInstance;
class TolviInstanceEvent;
class TolviInstanceSemihosting;
class TolviReceivedRequest;

class SemihostingEventStream : public EventStream {
public:
    SemihostingEventStream(TolviInstanceSemihosting* parent, uint32_t sourceIndex)
        : parent_(parent), sourceIndex_(sourceIndex) {}
    // Leaves its set whatever the call state: a deleted stream must not stay in it.
    ~SemihostingEventStream() override;
    TolviErrorCode enable() override;
    TolviErrorCode disable() override;

    uint32_t sourceIndex() const { return sourceIndex_; }

private:
    friend class TolviInstanceSemihosting;
    // The add-on goes before the streams, which the event service owns.
    void detach() {
        parent_ = nullptr;
        enabled_ = false;
    }

    TolviInstanceSemihosting* parent_;
    uint32_t sourceIndex_;
};

class TolviInstanceSemihosting {
public:
    enum SourceIndex : uint32_t {
        kInputRequest = 0,
        kInputUnblocked = 1,
        kOutput = 2,
        kCall = 3,
        kCallExtension = 4,
        kSourceCount = 5,
    };
    // readInput flags; other bits are ignored.
    static constexpr uint64_t kReadRaw = 1;
    static constexpr uint64_t kReadNonBlocking = 2;
    static constexpr uint64_t kReadBufferedOnly = 4;
    // What clients may leave buffered before the model reads it.
    static constexpr size_t kMaxBufferedBytes = size_t(1) << 20; // per descriptor
    static constexpr size_t kMaxBufferedDescriptors = 64;

    // Without an instance nothing is attached or declared.
    explicit TolviInstanceSemihosting(TolviInstance* instance = nullptr,
                                      TolviInstanceEvent* eventAddOn = nullptr);
    TolviInstanceSemihosting(const TolviInstanceSemihosting&) = delete;
    TolviInstanceSemihosting& operator=(const TolviInstanceSemihosting&) = delete;
    ~TolviInstanceSemihosting();

    // Registers semihosting_provideInputData; a second attach to one instance fails in the decoder.
    void attachTo(TolviInstance* instance);
    // Declares the four sources that are always there.
    void setEventHandler(TolviInstanceEvent* eventAddOn);
    // Once: declares TOLVI_SEMIHOSTING_CALL_EXTENSION and registers semihosting_return and
    // semihosting_notImplemented.  Needs attachTo and setEventHandler first (TolviInternalError).
    void enableCallExtension();

    // True when an event was emitted.
    bool writeOutput(uint64_t fDes, const uint8_t* bytes, uint64_t size);
    // count 0: no limit.  A blocking read without input asks the clients and waits on the
    // instance's queue until input for fDes arrives or unblockInput; it returns what is buffered
    // when no message can arrive.
    std::vector<uint8_t> readInput(uint64_t fDes, uint64_t count, uint64_t flags);
    // Ends a blocking read that waits now; any thread.
    void unblockInput();
    // (handled, value): handled when a client of the call extension performed the call.
    std::pair<bool, uint64_t> semihostingCall(uint64_t operation, uint64_t parameter);

    // The create-stream delegate of the five sources; object is the add-on.
    static TolviErrorCode createEventStream(void* object, EventStream*& stream, const EventSourceInfo& source,
                                            const std::vector<std::string>& fields);
    TolviErrorCode enableStream(SemihostingEventStream* stream, uint32_t sourceIndex);
    TolviErrorCode disableStream(SemihostingEventStream* stream, uint32_t sourceIndex);

    uint32_t getState() const;
    size_t bufferedDescriptors() const;
    size_t bufferedBytes(uint64_t fDes) const;
    const EventStreamSet& streams(uint32_t sourceIndex) const { return streamSets_[sourceIndex]; }

private:
    friend class SemihostingEventStream;
    enum State : uint32_t { kDisabled = 0, kIdle = 1, kOffered = 2, kReturned = 3, kDeclined = 4 };

    void handleProvideInputData(TolviReceivedRequest& request);
    void handleReturn(TolviReceivedRequest& request);
    void handleNotImplemented(TolviReceivedRequest& request);
    void declareSource(uint32_t index);
    // Takes the stream out of its set without asking the call state.
    void forgetStream(SemihostingEventStream* stream);
    // Serves the instance's queue once, waiting for a message; false when none can arrive.
    bool waitForMessage();
    void answer(TolviReceivedRequest& request, int32_t code, const char* message);

    TolviInstance* instance_ = nullptr;
    TolviInstanceEvent* eventAddOn_ = nullptr;
    std::map<uint64_t, uint32_t> sourceIndexes_;
    EventStreamSet streamSets_[kSourceCount];

    mutable std::mutex inputMutex_; // inputBuffers_, unblockRequested_, readWaiting_, readThread_
    std::map<uint64_t, std::deque<uint8_t>> inputBuffers_;
    std::atomic<bool> unblockRequested_{false};
    bool readWaiting_ = false;
    std::thread::id readThread_;

    mutable std::mutex callMutex_; // state_, returnValue_, callActive_, streamSets_[kCallExtension]
    uint32_t state_ = kDisabled;
    uint64_t returnValue_ = 0;
    bool callActive_ = false;

    TolviLogger logger_;
};

} // namespace r0main
} // namespace tolvi
