/*
 * Moves REBO frames between channels, request servers and waiting callers, and reads settings from
 * the environment. REBOConnectionCB picks a frame's destination from its type word: requests go to
 * a server, answers to REBOCallSender. There, call sends a frame and sleeps until receiveResponse,
 * abandon or the deadline ends the wait; waiting_, waitingChannel_ and sequence_ tie an answer to
 * its call. REBOStandaloneCallReceiver puts a queue and a worker thread between the caller and the
 * server. Locks are taken in the order callMutex_, waitMutex_, responseMutex_.
 */
#include "debug/rebo_remote/rebo_call_layer.h"

#include "debug/rebo_remote/rebo_comm_log.h"
#include "framework/util/environment.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace ruravi {

namespace {

// Relaxed access is enough: the flag only switches printing and guards no other data.
std::atomic<bool> gCallTrace{false};

// Word i of a frame, or 0 past its end.
uint32_t word(const uint8_t* bytes, uint32_t size, uint32_t i) {
    // Word i ends at byte 4 * (i + 1): a frame of 12 bytes has words 0 to 2, and word 3 reads as
    // 0. The trace lines rely on this for short frames.
    if (!bytes || size < 4 * (i + 1)) return 0;
    uint32_t v = 0;
    for (int b = 3; b >= 0; --b)
        v = (v << 8) | bytes[4 * i + uint32_t(b)];
    return v;
}

// Writes the low byte first, the order word reads back, whatever the byte order or alignment of
// the host: 513 becomes 1, 2, 0, 0.
void putWord(uint8_t* at, uint32_t v) {
    for (int b = 0; b < 4; ++b)
        at[b] = uint8_t(v >> (8 * b));
}

// The channel must not be null; callers check that first.
bool usesEnvelope(const IChannel* channel) {
    // A channel that never announced a version has none.
    const int version = channel->getVersion();
    return version != 0 && REBOMarshaller::versionHas(uint32_t(version), REBOVersionFeature::Envelope);
}

void dropMalformed() {
    if (reboCallTraceOn()) rebocomm::printText("REBOServer warning: Dropping malformed packet\n");
}

// Where one type goes in each mode. A callback is a request to a client, but a server does not
// accept one.
struct RouteRow {
    uint32_t type;
    REBORoute server;
    REBORoute client;
};

constexpr RouteRow kRoutes[] = {
    {REBO_MSG_CALL, REBORoute::Request, REBORoute::Response},
    {REBO_MSG_CALLBACK, REBORoute::DropCallback, REBORoute::Request},
    {REBO_MSG_CALLBACK_ANSWER, REBORoute::Response, REBORoute::Response},
};

} // namespace

bool reboCallTraceOn() {
    return gCallTrace.load(std::memory_order_relaxed);
}

// A type without a row is dropped in both modes.
REBORoute reboRouteOf(uint32_t type, bool serverMode) {
    for (const RouteRow& row : kRoutes)
        if (row.type == type) return serverMode ? row.server : row.client;
    return REBORoute::Drop;
}

// ---- Connection callback ------------------------------------------------------------------------

REBOConnectionCB::REBOConnectionCB(ICallSender* sender, IRequestServer* requestServer,
                                   const REBOMarshaller* /*marshaller*/, bool serverMode)
    : sender_(sender), requestServer_(requestServer), serverMode_(serverMode) {
    gCallTrace.store(VLEnvironmentVariables::is_env_present("REBO_CALL_DEBUG"));
}

void REBOConnectionCB::receiveMessage(uint32_t size, const uint8_t* bytes, IChannel* channel) {
    if (!channel || !bytes || size < 4) return dropMalformed();
    uint32_t type = word(bytes, size, 0);
    // Only a peer whose version has the envelope gets it unwrapped; otherwise the first word goes
    // to the table as it stands.
    if (type == REBO_MSG_ENVELOPE && usesEnvelope(channel)) {
        // The envelope, the sequence number (not checked here) and the real type word.
        if (size < 12) return dropMalformed();
        // The real type is bytes 8 to 11, hence the minimum of 12 above. Only the type is taken
        // from there: the frame is passed on whole, envelope included.
        type = word(bytes, size, 2);
    }
    switch (reboRouteOf(type, serverMode_)) {
    case REBORoute::Request:
        // The message points at the caller's bytes, so a server that works on it later must copy
        // them.
        if (requestServer_) requestServer_->handleRequest(REBOMessage{size, bytes, channel});
        return;
    case REBORoute::Response:
        if (sender_) sender_->receiveResponse(size, bytes, channel);
        return;
    case REBORoute::DropCallback:
        rebocomm::printText("REBOServer: Dropping malformed CALLBACK packet\n");
        return;
    case REBORoute::Drop:
        return dropMalformed();
    }
}

void REBOConnectionCB::connectionClosed(IChannel* channel) {
    if (requestServer_) requestServer_->connectionClosed(channel);
}

// ---- Call sender --------------------------------------------------------------------------------

REBOCallSender::REBOCallSender(int timeoutMs, const REBOMarshaller* marshaller, void*)
    : timeoutMs_(timeoutMs < 0 ? 0 : timeoutMs), marshaller_(marshaller) {}

// Taking callMutex_ waits for a call or post in progress to finish.
REBOCallSender::~REBOCallSender() {
    std::lock_guard<std::mutex> lock(callMutex_);
    std::lock_guard<std::mutex> held(responseMutex_);
    response_.clear();
}

// A waiting call releases waitMutex_ while it sleeps, so this does not block for its time-out and
// returns the number that call is using.
uint32_t REBOCallSender::sequenceNumber() {
    std::lock_guard<std::mutex> lock(waitMutex_);
    return sequence_;
}

// Callers hold callMutex_. As sequence_ changes only with both callMutex_ and waitMutex_ held,
// post may read it here without waitMutex_.
bool REBOCallSender::frame(const REBOOutgoing& message, IChannel* channel, const uint8_t*& bytes,
                           uint32_t& size) {
    bytes = message.bytes;
    size = message.size;
    if (!bytes && size) return false;
    if (!usesEnvelope(channel)) return true;
    // The size test keeps the addition below from wrapping around.
    if (!bytes || message.headroom < kREBOEnvelopeSpace || size > UINT32_MAX - kREBOEnvelopeSpace) {
        rebocomm::errorLine(0, "REBOCallSender: no room for the envelope of a callback");
        return false;
    }
    // The envelope is written into the caller's buffer just ahead of the message, the type word
    // and then the number, so the message itself is not copied.
    uint8_t* start = message.bytes - kREBOEnvelopeSpace;
    putWord(start, REBO_MSG_ENVELOPE);
    putWord(start + 4, sequence_);
    bytes = start;
    size += kREBOEnvelopeSpace;
    return true;
}

// Holds callMutex_ from start to end, so one call is outstanding at a time and other calls and
// posts queue behind it. An empty result stands for a bad message, a failed send, a time-out or an
// abandoned call alike.
std::vector<uint8_t> REBOCallSender::call(const REBOOutgoing& message, IChannel* channel) {
    std::lock_guard<std::mutex> callLock(callMutex_);
    std::unique_lock<std::mutex> waitLock(waitMutex_);
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (!channel || !frame(message, channel, bytes, size)) {
        // Each way out of call uses up a number, failures included, so numbers of different calls
        // differ until the counter wraps.
        ++sequence_;
        return {};
    }
    if (reboCallTraceOn())
        rebocomm::printText("sending %d %d %d %d %s\n", int(word(bytes, size, 0)), int(word(bytes, size, 1)),
                            int(word(bytes, size, 2)), int(word(bytes, size, 3)),
                            marshaller_ ? marshaller_->callTypeName(bytes, size) : "");
    // Set before sending, because the answer can arrive before send returns; receiveResponse would
    // otherwise discard it as unexpected.
    waiting_ = true;
    waitingChannel_ = channel;
    // The send takes the channel table's lock: not while holding the mutex the receiver thread needs
    // to hand an answer over.  An answer that comes before the wait below is kept all the same.
    waitLock.unlock();
    const bool sent = channel->send(int32_t(size), bytes);
    waitLock.lock();
    // No answer can come over a channel that is gone.
    if (!sent) {
        waiting_ = false;
        waitingChannel_ = nullptr;
        ++sequence_;
        return {};
    }

    // The time limit starts after the send, on a clock that does not jump with the system time.
    // The deadline is fixed, so wake only causes the condition to be tested again and does not
    // prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    if (!responseSignal_.wait_until(waitLock, deadline, [this] { return !waiting_; })) {
        // From here a late answer finds no waiting call and is discarded.
        waiting_ = false;
        waitingChannel_ = nullptr;
        rebocomm::errorLine(0, "cond timeout\n");
        ++sequence_;
        return {};
    }
    std::vector<uint8_t> answer;
    {
        std::lock_guard<std::mutex> held(responseMutex_);
        // A copy: response_ keeps its content until the next answer or abandon replaces it.
        answer = response_;
    }
    ++sequence_;
    return answer;
}

// Leaves sequence_ alone: a post made after call 5 carries 6, the number the next call will use.
// Sending under callMutex_ keeps posts and calls from overlapping.
void REBOCallSender::post(const REBOOutgoing& message, IChannel* channel) {
    std::lock_guard<std::mutex> callLock(callMutex_);
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (!channel || !frame(message, channel, bytes, size)) return;
    channel->send(int32_t(size), bytes);
}

void REBOCallSender::receiveResponse(uint32_t size, const uint8_t* bytes, IChannel* channel) {
    std::lock_guard<std::mutex> lock(waitMutex_);
    // Checked under waitMutex_, so the state cannot change between the test and handing over the
    // answer.
    if (!waiting_ || !channel || channel != waitingChannel_ || (!bytes && size)) {
        rebocomm::printText("REBOCallSender: Received unexpected response; discarding\n");
        return;
    }
    if (usesEnvelope(channel) && word(bytes, size, 0) == REBO_MSG_ENVELOPE) {
        // The number ends at byte 8. A shorter frame is ignored and the call goes on waiting.
        if (size < 8) return;
        const uint32_t received = word(bytes, size, 1);
        if (reboCallTraceOn())
            rebocomm::printText("response x[0]:%d x[1]:%d x[2]:%d x[3]:%d %s x[4]:%d / seq:%d\n",
                                int(word(bytes, size, 0)), int(received), int(word(bytes, size, 2)),
                                int(word(bytes, size, 3)), marshaller_ ? marshaller_->callTypeName(bytes, size) : "",
                                int(word(bytes, size, 4)), int(sequence_));
        // Typical of an answer that missed its deadline: call 7 timed out, call 8 waits, and the
        // answer to 7 arrives. waiting_ stays set, so call 8 still gets its own answer if that
        // comes in time.
        if (received != sequence_) {
            rebocomm::errorLine(1, "REBOServer error:  Discard out-of-sequence response message %d %d\n", int(received),
                                int(sequence_));
            return;
        }
    }
    // Copied before responseMutex_ is taken, so that lock covers only the swap; the previous
    // answer is freed after it is released.
    std::vector<uint8_t> copy(bytes, bytes + size);
    {
        std::lock_guard<std::mutex> held(responseMutex_);
        response_.swap(copy);
    }
    // Must follow the swap, as call reads response_ once it sees waiting_ false.
    waiting_ = false;
    waitingChannel_ = nullptr;
    responseSignal_.notify_all();
}

void REBOCallSender::abandon(IChannel* channel) {
    std::lock_guard<std::mutex> lock(waitMutex_);
    if (!waiting_ || !channel || channel != waitingChannel_) return;
    {
        std::lock_guard<std::mutex> held(responseMutex_);
        // Without this the woken call would return the answer left over from an earlier one.
        response_.clear();
    }
    waiting_ = false;
    waitingChannel_ = nullptr;
    responseSignal_.notify_all();
}

// Leaves waiting_ as it is, so a call without an answer goes back to sleep.
void REBOCallSender::wake() {
    std::lock_guard<std::mutex> lock(waitMutex_);
    responseSignal_.notify_all();
}

// ---- Call receivers -----------------------------------------------------------------------------

void REBOCallReceiver::handleRequest(const REBOMessage& message) {
    // The binding is looked up for each message. A request on a channel without a server is
    // dropped silently.
    IRequestServer* server = message.channel ? message.channel->getService() : nullptr;
    if (server) server->handleRequest(message);
}

void REBOCallReceiver::connectionClosed(IChannel* channel) {
    IRequestServer* server = channel ? channel->getService() : nullptr;
    if (server) server->connectionClosed(channel);
}

void REBOCallReceiver::sendResponse(const REBOMessage& message) {
    if (message.channel) message.channel->send(int32_t(message.size), message.bytes);
}

void REBONullCallReceiver::handleRequest(const REBOMessage& message) {
    if (server_) server_->handleRequest(message);
}

void REBONullCallReceiver::connectionClosed(IChannel* channel) {
    if (server_) server_->connectionClosed(channel);
}

// The first 0 limits the semaphore to threads of this process, the second is its starting count.
UnnamedSemaphore::UnnamedSemaphore() {
    ::sem_init(&semaphore_, 0, 0);
}

UnnamedSemaphore::~UnnamedSemaphore() {
    ::sem_destroy(&semaphore_);
}

void UnnamedSemaphore::post() {
    ::sem_post(&semaphore_);
}

void UnnamedSemaphore::wait() {
    // Only an interruption by a signal is retried; any other failure ends the loop.
    while (::sem_wait(&semaphore_) != 0 && errno == EINTR) {
    }
}

REBOStandaloneCallReceiver::REBOStandaloneCallReceiver(IRequestServer* server) : server_(server) {
    worker_ = std::thread([this] { run(); });
}

REBOStandaloneCallReceiver::~REBOStandaloneCallReceiver() {
    // The empty record has no channel and goes behind the requests already queued, so the worker
    // serves those first and then returns. The server must therefore live until the join is done.
    handleRequest(REBOMessage{});
    worker_.join();
}

void REBOStandaloneCallReceiver::handleRequest(const REBOMessage& message) {
    {
        // The bytes live only as long as this call: the queue keeps its own copy.
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the bytes are copied. The channel is kept as a pointer and must stay valid until
        // the worker has served the request.
        queue_.push_back(Queued{message.bytes ? std::vector<uint8_t>(message.bytes, message.bytes + message.size)
                                              : std::vector<uint8_t>(),
                                message.channel});
    }
    // One post per record, after the push, so the worker never finds the queue empty when its wait
    // returns.
    semaphore_.post();
}

// Goes straight to the server on the caller's thread, past the queue.
void REBOStandaloneCallReceiver::connectionClosed(IChannel* channel) {
    if (server_) server_->connectionClosed(channel);
}

void REBOStandaloneCallReceiver::run() {
    for (;;) {
        semaphore_.wait();
        Queued next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Taken out under the lock, but served after it is released, so new requests can be
            // queued while the server works.
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        if (!next.channel) return;
        if (server_) server_->handleRequest(REBOMessage{uint32_t(next.bytes.size()), next.bytes.data(), next.channel});
    }
}

// ---- Environment --------------------------------------------------------------------------------

bool getEnvironmentString(const char* prefix, const char* name, std::string& result) {
    // "REBO" and "PORT" give "REBO_PORT"; a null prefix still leaves the underscore in front.
    const std::string variable = std::string(prefix ? prefix : "") + "_" + (name ? name : "");
    return VLEnvironmentVariables::try_get_env(variable.c_str(), result);
}

bool getEnvironmentInt(const char* prefix, const char* name, int& result, int defaultValue) {
    result = defaultValue;
    std::string text;
    if (!getEnvironmentString(prefix, name, text)) return false;
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Values beyond int are clamped: "3000000000" gives 2147483647. Trailing text is ignored, so
    // "12abc" gives 12.
    result = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : int(value);
    return true;
}

bool getEnvironmentSetting(const char* prefix, const char* name, int64_t least, int64_t most, int64_t defaultValue,
                           int64_t& result) {
    result = defaultValue;
    std::string text;
    if (!getEnvironmentString(prefix, name, text)) return true;
    // Past most the value stays above it: any number of digits is read without overflow.
    int64_t value = 0;
    bool valid = !text.empty();
    // Digits only, so a sign or a blank also makes the text invalid.
    for (const char c : text) {
        if (c < '0' || c > '9') {
            valid = false;
            break;
        }
        // With most 100, "1234567" stops growing at 123, which is already too large, while the
        // remaining characters are still checked. As most is below INT64_MAX / 10, the last step
        // cannot overflow.
        if (value <= most) value = value * 10 + (c - '0');
    }
    if (valid && value >= least && value <= most) {
        result = value;
        return true;
    }
    // On refusal result still holds the default. At most 64 characters of the text are printed.
    rebocomm::noticeLine("%s_%s=\"%.64s\" is refused: not a whole number from %lld to %lld", prefix, name, text.c_str(),
                         static_cast<long long>(least), static_cast<long long>(most));
    return false;
}

} // namespace ruravi
