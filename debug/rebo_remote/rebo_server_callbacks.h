#pragma once
// The per-client callback objects of a target server, and the one table of rules by which the
// server passes a target's callbacks (and the simulation's error and simulation notices) on to
// them: the message id, the enable flag, the lowest client version, whether the callback waits for
// the client's answer, and what it yields without a client or without an answer.

#include "debug/rebo_remote/rebo_call_layer.h"
#include "debug/rebo_remote/rebo_marshaller.h"
#include "framework/component/rebo.h"
#include "framework/component/rebo_simulation.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ruravi {

using REBOCallbackEnables = std::array<uint8_t, REBO_CB_Count>;

// Every callback that a server passes on to its clients.
enum class REBOFanOut : uint8_t {
    AppliOpen,
    AppliInput,
    AppliOutput,
    AppliClose,
    String,
    ModeChange,
    Reset,
    CycleTick,
    KillInterface,
    Bypass,
    LookupSymbol,
    Refresh,
    ProfileResourceAccess,
    ProfileRegisterHazard,
    Error,
    SimMessage,
    SimShutdown,
    SimKilled,
    Count,
};

enum class REBOSend : uint8_t {
    Call, // waits for the client's answer
    Post, // does not wait
};

struct REBOFanOutRule {
    REBOFanOut callback;
    uint32_t id; // the message id
    // The enable flag that lets the callback through: a callback id for the client callbacks, an
    // index of the three simulation flags for the simulation notices; -1 for none (always sent).
    int8_t flag;
    uint32_t minVersion; // clients below this protocol version get nothing; 0 for every client
    REBOSend send;
    uint32_t unanswered; // a client's result when nothing was sent or no answer came
    uint32_t noClient;   // the server's result when it has no client
};

const REBOFanOutRule& reboFanOutRule(REBOFanOut callback);
REBORows<REBOFanOutRule> reboFanOutRules();

// A client's answer to a callback: the whole frame, and where its results begin.
struct REBOAnswer {
    std::vector<uint8_t> frame;
    size_t resultsAt = 0;
    bool answered = false;
    REBOReader results() const;
};

// Reads an answer frame: the envelope when its first word is 3, then the type and the id (both
// ignored); not answered when the frame is empty or shorter than those words.
REBOAnswer reboReadAnswer(std::vector<uint8_t> frame);

// Where one client's callbacks go: its channel, through the call sender.
class REBOCallbackRoute {
public:
    REBOCallbackRoute(const REBOMarshaller* marshaller, IChannel* channel, ICallSender* sender)
        : marshaller_(marshaller), channel_(channel), sender_(sender) {}
    IChannel* channel() const { return channel_; }
    // At the channel's version as it is now (without a channel: the given marshaller's).
    const REBOMarshaller& marshaller() const;
    // Sends the rule's message: type 1, the id, and what `write` puts after them (at most argBytes
    // bytes), with room in front for the envelope.  A call returns the client's answer; a post, an
    // unanswered call and a message that cannot be built or exceeds a frame return no answer.
    REBOAnswer send(const REBOFanOutRule& rule, size_t argBytes, const std::function<void(REBOWriter&)>& write) const;

private:
    const REBOMarshaller* marshaller_;
    IChannel* channel_;
    ICallSender* sender_;
    // A client's callbacks travel in the layout of the version it announced, whatever others did.
    mutable REBOMarshaller channelMarshaller_;
};

// The callbacks of one client channel: each goes to the client when the rules let it through.
class REBOServerCallback : public REBOCallbackObj, public REBOProfilingCallbacks {
public:
    // Takes the channel's protocol version; REBO_CB_AppliInput is cleared at 0x70000 or below.
    REBOServerCallback(const REBOMarshaller* marshaller, IChannel* channel, ICallSender* sender,
                       const REBOCallbackEnables& enable);

    IChannel* channel() const { return route_.channel(); }
    uint32_t version() const { return version_; }
    bool enabled(uint32_t callbackId) const { return callbackId < enable.size() && enable[callbackId] != 0; }
    // Whether the rule lets the callback through to this client.
    bool sends(const REBOFanOutRule& rule) const;

    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char* sFileName, const char* mode) override;
    // At most count bytes of the answer, and no more than it holds, reach the buffer; actualCount
    // tells how many.
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) override;
    uint32_t appliClose(uint32_t streamID) override;
    void doString(const char* stringArg) override;
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t resetLevel) override;
    void cycleTick() override;
    // Sent whatever the flags; then the channel is disconnected.
    void killInterface() override;
    uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength, char* response) override;
    uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                          char* response) override;
    // Clients before 7.0 know no refresh: they get modeChange(0, 0), the Stop mode.
    void refresh(uint32_t refreshReason) override;
    void profileResourceAccess(const char* resource, uint32_t value) override;
    void profileRegisterHazard(const REBOProfileRegisterHazard_t* hazard) override;

    // Set by the receiver thread while a callback may be under way on the simulation's.
    std::array<std::atomic<uint8_t>, REBO_CB_Count> enable;
    std::string applicationInputName;

private:
    // bypass and lookupSymbol: the block of length bytes and the room of the response, into which
    // go the first bytes of the answer (at most maxResponseLength, and no more than it holds).
    REBOAnswer askForResponse(const REBOFanOutRule& rule, uint32_t length, const char* bytes,
                              uint32_t maxResponseLength, char* response);

    REBOCallbackRoute route_;
    uint32_t version_;
};

// The error callback a client registered when it selected or instantiated the simulation, under
// the client's own handle.
class REBOServerErrorCallback : public REBOErrorCallback {
public:
    REBOServerErrorCallback(const REBOMarshaller* marshaller, IChannel* channel, ICallSender* sender,
                            uint64_t clientHandle);
    IChannel* channel() const { return route_.channel(); }
    uint64_t clientHandle() const { return clientHandle_; }
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    // A null message travels as the empty text.
    void Error(uint32_t severity, uint32_t errorCode, int32_t erroneousParameter, const char* message) override;

private:
    REBOCallbackRoute route_;
    uint64_t clientHandle_;
};

class REBOServerSimulationCallback : public REBOSimulationCallback {
public:
    // enable: the simMessage, simShutdown and simKilled flags.
    REBOServerSimulationCallback(const REBOMarshaller* marshaller, IChannel* channel, ICallSender* sender,
                                 uint64_t clientHandle, const uint8_t enable[3]);
    IChannel* channel() const { return route_.channel(); }
    uint64_t clientHandle() const { return clientHandle_; }
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void simMessage(const char* message) override;
    void simShutdown() override;
    void simKilled() override;

    std::array<uint8_t, 3> enable;

private:
    // Posts the rule's notice with the client handle and what `write` adds, when its flag is set.
    void notify(REBOFanOut callback, size_t argBytes, const std::function<void(REBOWriter&)>& write);

    REBOCallbackRoute route_;
    uint64_t clientHandle_;
};

} // namespace ruravi
