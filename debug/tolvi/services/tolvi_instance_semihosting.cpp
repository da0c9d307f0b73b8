#include "debug/tolvi/services/tolvi_instance_semihosting.h"

#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

namespace tolvi {
namespace r0main {

namespace {

const char kTolviInstanceSemihostingClassName[] = "TolviInstanceSemihosting";

struct FieldSpec {
    const char* name;
    const char* type;
    uint64_t size;
    const char* description;
};

const FieldSpec kRequestFields[] = {
    {"FDES", "uint", 8,
     "File descriptor number used for input. This is usually 0, meaning stdin. This value should be passed "
     "to "
     "the semihosting_provideInputData() function when passing data."},
    {"NONBLOCK", "bool", 1,
     "If true this request stems from a non-blocking read operation.If false the target instance is stuck in "
     "a "
     "blocking read until it receives enough data."},
    {"RAW", "bool", 1,
     "If true all following user input should be fed into the model immediately when it becomes available, "
     "as "
     "if a terminal is switched to raw I/O. When this is false, the user input should be fed into the model "
     "when "
     "the users presses the return key (terminal 'cooked' mode). The user interface may allow editing the "
     "line "
     "before sending it to the model. The raw/cooked mode should stay active until the next "
     "TOLVI_SEMIHOSTING_INPUT_REQEST or TOLVI_SEMIHOSTING_INPUT_UNBLOCKED event for this file descriptor."},
    {"SIZEHINT", "uint", 8, "Number of bytes which the model will consume immediately."},
};
const FieldSpec kUnblockedFields[] = {
    {"FDES", "uint", 8, "File descriptor number used for input. This is usually 0, meaning stdin."},
};
const FieldSpec kOutputFields[] = {
    {"DATA", "uint[]", 0, "Characters (bytes) which are written to the file descriptor."},
    {"SIZE", "uint", 8, "Number of bytes in DATA"},
    {"FDES", "uint", 8,
     "File descriptor number used for input. This is usually 1, meaning stdout or 2 meaning stderr. Other "
     "values "
     "have target instance or target application specific semantics."},
};
const FieldSpec kCallFields[] = {
    {"OPERATION", "uint", 8, "Value of the semihosting 2.0 OPERATION NUMBER REGISTER."},
    {"PARAMETER", "uint", 8, "Value of the semihosting 2.0 PARAMETER REGISTER."},
};

const struct {
    const char* name;
    const FieldSpec* fields;
    size_t fieldCount;
} kSources[TolviInstanceSemihosting::kSourceCount] = {
    {"TOLVI_SEMIHOSTING_INPUT_REQUEST", kRequestFields, sizeof kRequestFields / sizeof kRequestFields[0]},
    {"TOLVI_SEMIHOSTING_INPUT_UNBLOCKED", kUnblockedFields,
     sizeof kUnblockedFields / sizeof kUnblockedFields[0]},
    {"TOLVI_SEMIHOSTING_OUTPUT", kOutputFields, sizeof kOutputFields / sizeof kOutputFields[0]},
    {"TOLVI_SEMIHOSTING_CALL", kCallFields, sizeof kCallFields / sizeof kCallFields[0]},
    {"TOLVI_SEMIHOSTING_CALL_EXTENSION", kCallFields, sizeof kCallFields / sizeof kCallFields[0]},
};

std::vector<uint64_t> packLittleEndian(const uint8_t* bytes, uint64_t size) {
    std::vector<uint64_t> words(size_t((size + 7) / 8), 0);
    for (uint64_t i = 0; i < size; ++i)
        words[size_t(i / 8)] |= uint64_t(bytes[i]) << (8 * (i % 8));
    return words;
}

void addU64All(EventStreamSet& set, const char* name, uint64_t value) {
    for (EventStream* s : set)
        s->addFieldU64(name, value);
}

} // namespace

// ---- streams ----

SemihostingEventStream::~SemihostingEventStream() {
    if (enabled_ && parent_) parent_->forgetStream(this);
}

TolviErrorCode SemihostingEventStream::enable() {
    if (enabled_) return E_ok;
    if (!parent_) return E_error_enabling_event_stream;
    // The call extension waits for each client's answer: only a synchronous stream can give one.
    if (sourceIndex_ == TolviInstanceSemihosting::kCallExtension && !getSyncEc())
        return E_error_enabling_event_stream;
    const TolviErrorCode rc = parent_->enableStream(this, sourceIndex_);
    if (rc == E_ok) enabled_ = true;
    return rc;
}

TolviErrorCode SemihostingEventStream::disable() {
    if (!enabled_) return E_ok;
    if (parent_) {
        const TolviErrorCode rc = parent_->disableStream(this, sourceIndex_);
        if (rc != E_ok) return rc;
    }
    enabled_ = false;
    return E_ok;
}

// ---- the add-on ----

TolviInstanceSemihosting::TolviInstanceSemihosting(TolviInstance* instance, TolviInstanceEvent* eventAddOn)
    : logger_(std::string()) {
    if (!instance) return;
    attachTo(instance);
    if (eventAddOn) setEventHandler(eventAddOn);
}

TolviInstanceSemihosting::~TolviInstanceSemihosting() {
    std::lock_guard<std::mutex> lock(callMutex_);
    for (EventStreamSet& set : streamSets_) {
        for (EventStream* s : set)
            static_cast<SemihostingEventStream*>(s)->detach();
        set.clear();
    }
}

void TolviInstanceSemihosting::attachTo(TolviInstance* instance) {
    instance_ = instance;
    logger_.name = instance->getInstanceName();
    instance->decoder().registerFunction(this, "semihosting_provideInputData",
                                         &TolviInstanceSemihosting::handleProvideInputData,
                                         kTolviInstanceSemihostingClassName);
}

void TolviInstanceSemihosting::declareSource(uint32_t index) {
    EventSourceEntry& source = eventAddOn_->addEventSource(kSources[index].name);
    source.hasSideEffects = true;
    for (size_t i = 0; i < kSources[index].fieldCount; ++i) {
        const FieldSpec& f = kSources[index].fields[i];
        source.addField(f.name, f.type, f.size, f.description);
    }
    source.createStream = CreateEventStreamDelegate{this, &TolviInstanceSemihosting::createEventStream};
    sourceIndexes_[source.evSrcId] = index;
}

void TolviInstanceSemihosting::setEventHandler(TolviInstanceEvent* eventAddOn) {
    eventAddOn_ = eventAddOn;
    for (uint32_t index = kInputRequest; index <= kCall; ++index)
        declareSource(index);
}

void TolviInstanceSemihosting::enableCallExtension() {
    std::lock_guard<std::mutex> lock(callMutex_);
    if (state_ != kDisabled) return;
    if (!instance_ || !eventAddOn_)
        throw TolviInternalError("TolviInstanceSemihosting::enableCallExtension(): attachTo() and "
                                 "setEventHandler() must be called first");
    declareSource(kCallExtension);
    TolviFunctionDecoder& decoder = instance_->decoder();
    decoder.registerFunction(this, "semihosting_return", &TolviInstanceSemihosting::handleReturn,
                             kTolviInstanceSemihostingClassName);
    decoder.registerFunction(this, "semihosting_notImplemented",
                             &TolviInstanceSemihosting::handleNotImplemented,
                             kTolviInstanceSemihostingClassName);
    state_ = kIdle;
}

uint32_t TolviInstanceSemihosting::getState() const {
    std::lock_guard<std::mutex> lock(callMutex_);
    return state_;
}

size_t TolviInstanceSemihosting::bufferedDescriptors() const {
    std::lock_guard<std::mutex> lock(inputMutex_);
    return inputBuffers_.size();
}

size_t TolviInstanceSemihosting::bufferedBytes(uint64_t fDes) const {
    std::lock_guard<std::mutex> lock(inputMutex_);
    const auto it = inputBuffers_.find(fDes);
    return it == inputBuffers_.end() ? 0 : it->second.size();
}

TolviErrorCode TolviInstanceSemihosting::createEventStream(void* object, EventStream*& stream,
                                                           const EventSourceInfo& source,
                                                           const std::vector<std::string>&) {
    TolviInstanceSemihosting* self = static_cast<TolviInstanceSemihosting*>(object);
    const auto it = self->sourceIndexes_.find(source.evSrcId);
    if (it == self->sourceIndexes_.end()) return E_unknown_event_source;
    stream = new SemihostingEventStream(self, it->second);
    return E_ok;
}

TolviErrorCode TolviInstanceSemihosting::enableStream(SemihostingEventStream* stream, uint32_t sourceIndex) {
    if (sourceIndex < kCallExtension) {
        streamSets_[sourceIndex].insert(stream);
    } else if (sourceIndex == kCallExtension) {
        std::lock_guard<std::mutex> lock(callMutex_);
        // A call walks this set while the state is not idle.
        if (state_ != kIdle) return E_error_enabling_event_stream;
        streamSets_[kCallExtension].insert(stream);
    }
    return E_ok;
}

TolviErrorCode TolviInstanceSemihosting::disableStream(SemihostingEventStream* stream, uint32_t sourceIndex) {
    if (sourceIndex < kCallExtension) {
        streamSets_[sourceIndex].erase(stream);
    } else if (sourceIndex == kCallExtension) {
        std::lock_guard<std::mutex> lock(callMutex_);
        if (state_ != kIdle) return E_error_disabling_event_stream;
        streamSets_[kCallExtension].erase(stream);
    }
    return E_ok;
}

void TolviInstanceSemihosting::forgetStream(SemihostingEventStream* stream) {
    const uint32_t index = stream->sourceIndex();
    if (index < kCallExtension) {
        streamSets_[index].erase(stream);
    } else if (index == kCallExtension) {
        std::lock_guard<std::mutex> lock(callMutex_);
        streamSets_[kCallExtension].erase(stream);
    }
}

bool TolviInstanceSemihosting::waitForMessage() {
    TolviConnectionInterface* connection = instance_ ? instance_->callState().connection : nullptr;
    if (!connection) return false;
    return connection->processAsyncMessages(true) == E_ok;
}

// ---- output ----

bool TolviInstanceSemihosting::writeOutput(uint64_t fDes, const uint8_t* bytes, uint64_t size) {
    EventStreamSet& set = streamSets_[kOutput];
    if (size == 0 || set.empty()) return false;
    TolviValue data;
    data.setU64Array(packLittleEndian(bytes, size));
    emitEventBeginAll(set, 0);
    addFieldAll(set, "DATA", data);
    addU64All(set, "SIZE", size);
    addU64All(set, "FDES", fDes);
    emitEventEndAll(set);
    return true;
}

// ---- input ----

std::vector<uint8_t> TolviInstanceSemihosting::readInput(uint64_t fDes, uint64_t count, uint64_t flags) {
    const bool raw = (flags & kReadRaw) != 0;
    const bool nonBlocking = (flags & kReadNonBlocking) != 0;
    bool unblockedDue = false;
    std::unique_lock<std::mutex> lock(inputMutex_);
    const auto hasInput = [&] {
        const auto it = inputBuffers_.find(fDes);
        return it != inputBuffers_.end() && !it->second.empty();
    };
    EventStreamSet& requests = streamSets_[kInputRequest];
    if ((flags & kReadBufferedOnly) == 0 && !hasInput() && !requests.empty()) {
        // Cleared before the request goes out: an unblock that answers this very request counts.
        if (!nonBlocking) unblockRequested_.store(false);
        emitEventBeginAll(requests, 0);
        addU64All(requests, "FDES", fDes);
        if (nonBlocking) addFieldAll(requests, "NONBLOCK", TolviValue::makeBool(true));
        if (raw) addFieldAll(requests, "RAW", TolviValue::makeBool(true));
        addU64All(requests, "SIZEHINT", count);
        lock.unlock();
        emitEventEndAll(requests);
        lock.lock();
        unblockedDue = true;
        if (!nonBlocking) {
            readWaiting_ = true;
            readThread_ = std::this_thread::get_id();
            while (!hasInput()) {
                if (unblockRequested_.exchange(false)) break;
                lock.unlock();
                const bool served = waitForMessage();
                lock.lock();
                // Nothing can arrive any more: the read takes what there is.
                if (!served) break;
            }
            readWaiting_ = false;
        }
    }

    std::vector<uint8_t> result;
    const auto it = inputBuffers_.find(fDes);
    if (it != inputBuffers_.end()) {
        std::deque<uint8_t>& buffer = it->second;
        uint64_t counted = 0;
        while (!buffer.empty()) {
            const uint8_t byte = buffer.front();
            buffer.pop_front();
            result.push_back(byte);
            if (!raw && byte == '\n') break;
            if (count != 0 && ++counted == count) break;
        }
        if (buffer.empty()) inputBuffers_.erase(it);
    }
    lock.unlock();

    EventStreamSet& unblocked = streamSets_[kInputUnblocked];
    if (unblockedDue && !unblocked.empty()) {
        emitEventBeginAll(unblocked, 0);
        addU64All(unblocked, "FDES", fDes);
        emitEventEndAll(unblocked);
    }
    return result;
}

void TolviInstanceSemihosting::unblockInput() {
    bool wake = false;
    uint64_t self = ~uint64_t(0);
    {
        std::lock_guard<std::mutex> lock(inputMutex_);
        unblockRequested_.store(true);
        wake = readWaiting_ && readThread_ != std::this_thread::get_id() && instance_;
        if (wake) self = instance_->getInstanceId();
    }
    if (!wake || self == ~uint64_t(0)) return;
    // The read sleeps in the instance's queue: any message for the instance wakes it.  This one is
    // answered by the decoder itself and, as a notification, answered to nobody.
    TolviRequest nudge("instance_checkFunctionSupport", self);
    nudge.params().addMemberArray("functions").closeArray();
    nudge.expectResponse = false;
    try {
        TolviInstance::callFunction(instance_->callState(), nudge, false);
    } catch (const TolviErrorException& e) {
        logger_.warning("Could not wake the blocking semihosting read: %s\n", e.what());
    }
}

void TolviInstanceSemihosting::answer(TolviReceivedRequest& request, int32_t code, const char* message) {
    if (code == E_ok)
        request.setNullResult();
    else
        request.setErrorResponse(code, message, std::string());
    if (instance_) instance_->decoder().sendResponse(request);
}

void TolviInstanceSemihosting::handleProvideInputData(TolviReceivedRequest& request) {
    uint64_t fDes = 0, size = 0;
    std::vector<uint64_t> data;
    request.getArgU64("fDes", fDes);
    request.getArgU64Array("data", data);
    request.getArgU64("size", size);
    const uint64_t n = data.size();
    if (n == 0) return answer(request, E_data_size_error, "data parameter does not contain any data");
    if (size > 8 * n)
        return answer(request, E_data_size_error,
                      "size parameter is too large for the amount of data provided");
    if (size < 8 * n - 8)
        return answer(request, E_data_size_error,
                      "size parameter is too small for the amount of data provided");
    const char* refused = nullptr;
    {
        std::lock_guard<std::mutex> lock(inputMutex_);
        auto it = inputBuffers_.find(fDes);
        const size_t held = it == inputBuffers_.end() ? 0 : it->second.size();
        if (it == inputBuffers_.end() && size != 0 && inputBuffers_.size() >= kMaxBufferedDescriptors) {
            refused = "too many file descriptors with buffered input";
        } else if (size > kMaxBufferedBytes - held) {
            refused = "too much input buffered for this file descriptor";
        } else if (size != 0) {
            std::deque<uint8_t>& buffer = inputBuffers_[fDes];
            for (uint64_t i = 0; i < size; ++i)
                buffer.push_back(uint8_t(data[size_t(i / 8)] >> (8 * (i % 8))));
        }
    }
    answer(request, refused ? E_data_size_error : E_ok, refused);
}

// ---- calls ----

std::pair<bool, uint64_t> TolviInstanceSemihosting::semihostingCall(uint64_t operation, uint64_t parameter) {
    {
        std::lock_guard<std::mutex> lock(callMutex_);
        if (callActive_ || (state_ != kDisabled && state_ != kIdle))
            throw TolviInternalError(
                "Cannot perform a semihosting call while another semihosting call is in progress.");
        callActive_ = true;
    }
    struct Active {
        TolviInstanceSemihosting* self;
        ~Active() {
            std::lock_guard<std::mutex> lock(self->callMutex_);
            self->callActive_ = false;
            // Left by an exception while a client had the call.
            if (self->state_ > kIdle) self->state_ = kIdle;
        }
    } active{this};

    // Delivered without the lock: a client may answer from its callback.
    EventStreamSet& calls = streamSets_[kCall];
    if (!calls.empty()) {
        emitEventBeginAll(calls, 0);
        addU64All(calls, "OPERATION", operation);
        addU64All(calls, "PARAMETER", parameter);
        emitEventEndAll(calls);
    }

    std::unique_lock<std::mutex> lock(callMutex_);
    if (state_ == kDisabled) return {false, 0};
    returnValue_ = 0;
    uint32_t outcome = kIdle;
    EventStreamSet& clients = streamSets_[kCallExtension];
    EventStream* last = nullptr;
    for (;;) {
        // The set cannot gain streams while the state is not idle; a stream deleted meanwhile has left it.
        const auto next = last ? clients.upper_bound(last) : clients.begin();
        if (next == clients.end()) break;
        EventStream* stream = *next;
        last = stream;
        state_ = kOffered;
        stream->emitEventBeginNewRequest(0);
        stream->addFieldU64("OPERATION", operation);
        stream->addFieldU64("PARAMETER", parameter);
        lock.unlock();
        stream->emitEventEnd(true);
        lock.lock();
        while (state_ == kOffered) {
            lock.unlock();
            const bool served = waitForMessage();
            lock.lock();
            if (!served && state_ == kOffered) {
                // No answer can come any more: the client is taken to decline.
                logger_.warning("No answer to the semihosting call extension event; the call goes on as "
                                "declined\n");
                state_ = kDeclined;
            }
        }
        if (state_ == kDisabled || state_ == kIdle) {
            lock.unlock();
            throw TolviInternalError("Unexpected semihosting state transition.");
        }
        outcome = state_;
        if (state_ != kDeclined) break;
    }
    state_ = kIdle;
    return {outcome == kReturned, returnValue_};
}

void TolviInstanceSemihosting::handleReturn(TolviReceivedRequest& request) {
    // Read first: a bad retval is refused and the call keeps waiting.
    uint64_t retval = 0;
    request.getArgU64("retval", retval);
    bool accepted = false;
    {
        std::lock_guard<std::mutex> lock(callMutex_);
        if (state_ == kOffered) {
            returnValue_ = retval;
            state_ = kReturned;
            accepted = true;
        }
    }
    answer(request, accepted ? E_ok : E_invalid_context, "Unprompted semihosting_return() call.");
}

void TolviInstanceSemihosting::handleNotImplemented(TolviReceivedRequest& request) {
    bool accepted = false;
    {
        std::lock_guard<std::mutex> lock(callMutex_);
        if (state_ == kOffered) {
            state_ = kDeclined;
            accepted = true;
        }
    }
    answer(request, accepted ? E_ok : E_invalid_context, "Unprompted semihosting_notImplemented() call.");
}

} // namespace r0main
} // namespace tolvi
