#pragma once
// The call layer of the remote REBO server, between the connection server and the target servers:
// the connection callback routes each frame of a bound channel by its type word, the call sender
// sends the server's callbacks to a client (waiting for the answer of a synchronous one), and the
// call receiver hands requests to the server bound to their channel and sends the replies.  Also
// the server's environment lookups and a small process-private semaphore.

#include "debug/rebo_remote/channel_info.h"
#include "debug/rebo_remote/rebo_marshaller.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <thread>
#include <vector>

namespace ruravi {

// One message of a channel: a request on its way to a server, or a reply on its way back.  The
// bytes belong to whoever made the record and are valid for the call it is passed to.
struct REBOMessage {
    uint32_t size = 0;
    const uint8_t* bytes = nullptr;
    IChannel* channel = nullptr;
};

// Where requests go: the front end, the call receiver and every target server.
class IRequestServer {
public:
    virtual ~IRequestServer() = default;
    virtual void handleRequest(const REBOMessage& message) = 0;
    virtual void connectionClosed(IChannel* channel) = 0;
};

// Where a server's replies go.
class IResponseReceiver {
public:
    virtual ~IResponseReceiver() = default;
    virtual void sendResponse(const REBOMessage& message) = 0;
};

class ICallReceiver : public IRequestServer, public IResponseReceiver {
public:
    void sendResponse(const REBOMessage& message) override = 0;
};

// Receives every frame of a bound channel, on the receiver thread.
class IConnectionCB {
public:
    virtual ~IConnectionCB() = default;
    virtual void receiveMessage(uint32_t size, const uint8_t* bytes, IChannel* channel) = 0;
    virtual void connectionClosed(IChannel* channel) = 0;
};

// A callback to send: size bytes at bytes, preceded by headroom bytes of the same buffer that the
// sender may overwrite with the sequenced envelope.
struct REBOOutgoing {
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    uint32_t headroom = 0;
};

class ICallSender {
public:
    virtual ~ICallSender() = default;
    // Wakes a waiting call, which waits on unless its answer has come.
    virtual void wake() = 0;
    // Sends and waits for the answer: the whole answer frame, or nothing after the time-out.
    virtual std::vector<uint8_t> call(const REBOOutgoing& message, IChannel* channel) = 0;
    // Sends without waiting.
    virtual void post(const REBOOutgoing& message, IChannel* channel) = 0;
    virtual void receiveResponse(uint32_t size, const uint8_t* bytes, IChannel* channel) = 0;
    // The client of the channel has gone or dropped its callbacks: a call waiting for its answer
    // ends now without one.
    virtual void abandon(IChannel* channel) { (void)channel; }
};

// The process-wide call trace: on while REBO_CALL_DEBUG is set, as a connection callback made last saw
// the environment.
bool reboCallTraceOn();

// What the connection callback does with a frame of a type word, in server or client mode.
enum class REBORoute : uint8_t { Request, Response, DropCallback, Drop };
REBORoute reboRouteOf(uint32_t type, bool serverMode);

class REBOConnectionCB : public IConnectionCB {
public:
    REBOConnectionCB(ICallSender* sender, IRequestServer* requestServer, const REBOMarshaller* marshaller,
                     bool serverMode);
    // A frame too short for its leading words is dropped as malformed.
    void receiveMessage(uint32_t size, const uint8_t* bytes, IChannel* channel) override;
    void connectionClosed(IChannel* channel) override;

private:
    ICallSender* sender_;
    IRequestServer* requestServer_;
    bool serverMode_;
};

class REBOCallSender : public ICallSender {
public:
    // unused is accepted for the makers' sake and not used.
    REBOCallSender(int timeoutMs, const REBOMarshaller* marshaller, void* unused = nullptr);
    ~REBOCallSender() override;
    REBOCallSender(const REBOCallSender&) = delete;
    REBOCallSender& operator=(const REBOCallSender&) = delete;

    void wake() override;
    std::vector<uint8_t> call(const REBOOutgoing& message, IChannel* channel) override;
    void post(const REBOOutgoing& message, IChannel* channel) override;
    // An answer counts only for the waiting call's own channel and, in the envelope, its number.
    void receiveResponse(uint32_t size, const uint8_t* bytes, IChannel* channel) override;
    void abandon(IChannel* channel) override;

    uint32_t sequenceNumber();
    int timeoutMs() const { return timeoutMs_; }

private:
    // The message with the envelope in front when the channel's peer uses it; empty when the
    // caller left no room for it.
    bool frame(const REBOOutgoing& message, IChannel* channel, const uint8_t*& bytes, uint32_t& size);

    std::mutex callMutex_;
    std::condition_variable responseSignal_;
    std::vector<uint8_t> response_;
    std::mutex responseMutex_;
    uint32_t sequence_ = 0;
    std::mutex waitMutex_;
    bool waiting_ = false;
    IChannel* waitingChannel_ = nullptr;
    int timeoutMs_;
    const REBOMarshaller* marshaller_;
};

class REBOCallReceiver : public ICallReceiver {
public:
    // To the server the message's channel is bound to.
    void handleRequest(const REBOMessage& message) override;
    void connectionClosed(IChannel* channel) override;
    void sendResponse(const REBOMessage& message) override;
};

// Passes every request to the request server it was given.
class REBONullCallReceiver : public IRequestServer {
public:
    explicit REBONullCallReceiver(IRequestServer* server) : server_(server) {}
    void handleRequest(const REBOMessage& message) override;
    void connectionClosed(IChannel* channel) override;

private:
    IRequestServer* server_;
};

// A private counting semaphore that starts at 0.
class UnnamedSemaphore {
public:
    UnnamedSemaphore();
    ~UnnamedSemaphore();
    UnnamedSemaphore(const UnnamedSemaphore&) = delete;
    UnnamedSemaphore& operator=(const UnnamedSemaphore&) = delete;
    void post();
    // Without a time-out; a signal does not end it.
    void wait();

private:
    sem_t semaphore_;
};

// Takes requests off the receiver thread: each is copied into a queue and handed to the server by a
// worker of its own, in order.  Destruction ends the worker after the queued requests.
class REBOStandaloneCallReceiver : public IRequestServer {
public:
    explicit REBOStandaloneCallReceiver(IRequestServer* server);
    ~REBOStandaloneCallReceiver() override;
    REBOStandaloneCallReceiver(const REBOStandaloneCallReceiver&) = delete;
    REBOStandaloneCallReceiver& operator=(const REBOStandaloneCallReceiver&) = delete;
    // A record without a channel ends the worker.
    void handleRequest(const REBOMessage& message) override;
    void connectionClosed(IChannel* channel) override;

private:
    struct Queued {
        std::vector<uint8_t> bytes;
        IChannel* channel = nullptr;
    };
    void run();

    IRequestServer* server_;
    std::mutex mutex_;
    std::deque<Queued> queue_;
    UnnamedSemaphore semaphore_;
    std::thread worker_;
};

// The variable prefix + "_" + name: its value and true, or false with result untouched.
bool getEnvironmentString(const char* prefix, const char* name, std::string& result);
// result is the default, or the variable's value read as a decimal number (0 when it is none);
// true when the variable is set.
bool getEnvironmentInt(const char* prefix, const char* name, int& result, int defaultValue);
// A setting of the server: the variable read as a whole decimal number (digits only) from least to
// most, or the default when it is not set; true.  Any other text is refused: false, with a line on
// standard error naming the variable, its text and the range.  most is below INT64_MAX / 10.
bool getEnvironmentSetting(const char* prefix, const char* name, int64_t least, int64_t most, int64_t defaultValue,
                           int64_t& result);

} // namespace ruravi
