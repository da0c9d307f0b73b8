#include "debug/rebo_remote/rebo_server_callbacks.h"

#include "debug/rebo_remote/tcpip_connection.h"

#include <algorithm>
#include <cstring>

namespace ruravi {

namespace {

constexpr uint32_t kAllVersions = 0;
constexpr uint32_t kAfter20 = 0x20001;
constexpr uint32_t kFrom70 = 0x70000;
constexpr uint32_t kNoStream = 0xFFFFFFFFu;
constexpr int8_t kNoFlag = -1;

// In the order of REBOFanOut.
constexpr REBOFanOutRule kRules[] = {
    {REBOFanOut::AppliOpen, 0, REBO_CB_AppliOpen, kAllVersions, REBOSend::Call, 0, kNoStream},
    {REBOFanOut::AppliInput, 1, REBO_CB_AppliInput, kAllVersions, REBOSend::Call, 0, 0},
    {REBOFanOut::AppliOutput, 2, REBO_CB_AppliOutput, kAllVersions, REBOSend::Call, 0, 0},
    {REBOFanOut::AppliClose, 3, REBO_CB_AppliClose, kAllVersions, REBOSend::Call, 0, kNoStream},
    {REBOFanOut::String, 4, REBO_CB_String, kAllVersions, REBOSend::Post, 0, 0},
    {REBOFanOut::ModeChange, 5, REBO_CB_ModeChange, kAllVersions, REBOSend::Post, 0, 0},
    {REBOFanOut::Reset, 6, REBO_CB_Reset, kAllVersions, REBOSend::Post, 0, 0},
    {REBOFanOut::CycleTick, 7, REBO_CB_CycleTick, kAllVersions, REBOSend::Post, 0, 0},
    {REBOFanOut::KillInterface, 8, kNoFlag, kAllVersions, REBOSend::Post, 0, 0},
    {REBOFanOut::Bypass, 9, REBO_CB_Bypass, kAfter20, REBOSend::Call, 0, 0},
    {REBOFanOut::LookupSymbol, 10, REBO_CB_LookupSymbol, kAfter20, REBOSend::Call, 0, 0},
    {REBOFanOut::Refresh, 13, REBO_CB_Refresh, kFrom70, REBOSend::Post, 0, 0},
    {REBOFanOut::ProfileResourceAccess, 150, kNoFlag, kFrom70, REBOSend::Post, 0, 0},
    {REBOFanOut::ProfileRegisterHazard, 151, kNoFlag, kFrom70, REBOSend::Post, 0, 0},
    {REBOFanOut::Error, 166, kNoFlag, kAllVersions, REBOSend::Post, 0, 0},
    {REBOFanOut::SimMessage, 167, 0, kAllVersions, REBOSend::Post, 0, 0},
    {REBOFanOut::SimShutdown, 168, 1, kAllVersions, REBOSend::Post, 0, 0},
    {REBOFanOut::SimKilled, 169, 2, kAllVersions, REBOSend::Post, 0, 0},
};
static_assert(sizeof kRules / sizeof kRules[0] == size_t(REBOFanOut::Count), "one rule per callback");

constexpr size_t kHeaderBytes = 8;

// A counted text: its count word, the characters and the NUL.
size_t countedSize(const char* text) {
    return 4 + (text ? std::strlen(text) : 0) + 1;
}

// The first 32-bit result of an answer, or the fallback.
uint32_t resultWord(const REBOAnswer& answer, uint32_t fallback) {
    if (!answer.answered) return fallback;
    REBOReader r = answer.results();
    uint64_t value = 0;
    return r.readLe(4, value) ? uint32_t(value) : fallback;
}

} // namespace

const REBOFanOutRule& reboFanOutRule(REBOFanOut callback) {
    return kRules[size_t(callback)];
}

REBORows<REBOFanOutRule> reboFanOutRules() {
    return {kRules, sizeof kRules / sizeof kRules[0]};
}

REBOReader REBOAnswer::results() const {
    REBOReader r(frame.data(), frame.size());
    r.take(resultsAt);
    return r;
}

REBOAnswer reboReadAnswer(std::vector<uint8_t> frame) {
    REBOAnswer answer;
    answer.frame = std::move(frame);
    REBOReader r(answer.frame.data(), answer.frame.size());
    uint64_t first = 0, skipped = 0;
    if (!r.readLe(4, first)) return answer;
    // The envelope: the sequence number, then the type.
    if (first == REBO_MSG_ENVELOPE && !(r.readLe(4, skipped) && r.readLe(4, skipped))) return answer;
    if (!r.readLe(4, skipped)) return answer;
    answer.resultsAt = r.position();
    answer.answered = true;
    return answer;
}

const REBOMarshaller& REBOCallbackRoute::marshaller() const {
    if (!channel_) return *marshaller_;
    const uint32_t version = uint32_t(channel_->getVersion());
    if (channelMarshaller_.version() != version) channelMarshaller_.setVersion(version);
    return channelMarshaller_;
}

REBOAnswer REBOCallbackRoute::send(const REBOFanOutRule& rule, size_t argBytes,
                                   const std::function<void(REBOWriter&)>& write) const {
    if (!channel_ || !sender_ || argBytes > size_t(kREBOMaxFrameSize) - kHeaderBytes) return {};
    std::vector<uint8_t> buffer(kREBOEnvelopeSpace + kHeaderBytes + argBytes);
    REBOWriter w(buffer.data() + kREBOEnvelopeSpace, buffer.size() - kREBOEnvelopeSpace);
    marshaller().encodeHeader(w, REBO_MSG_CALLBACK, rule.id);
    write(w);
    if (!w.ok()) return {};
    const REBOOutgoing message{buffer.data() + kREBOEnvelopeSpace, uint32_t(w.position()),
                               uint32_t(kREBOEnvelopeSpace)};
    if (rule.send == REBOSend::Post) {
        sender_->post(message, channel_);
        return {};
    }
    return reboReadAnswer(sender_->call(message, channel_));
}

// ---- Client callbacks -----------------------------------------------------------------------------

REBOServerCallback::REBOServerCallback(const REBOMarshaller* marshaller, IChannel* channel, ICallSender* sender,
                                       const REBOCallbackEnables& enableFlags)
    : route_(marshaller, channel, sender), version_(channel ? uint32_t(channel->getVersion()) : 0) {
    for (size_t i = 0; i < enable.size(); ++i)
        enable[i] = enableFlags[i];
    if (version_ <= 0x70000) enable[REBO_CB_AppliInput] = 0;
}

bool REBOServerCallback::sends(const REBOFanOutRule& rule) const {
    return (rule.flag < 0 || enabled(uint32_t(rule.flag))) && version_ >= rule.minVersion;
}

uint32_t REBOServerCallback::appliOpen(const char* sFileName, const char* mode) {
    const REBOFanOutRule& rule = reboFanOutRule(REBOFanOut::AppliOpen);
    if (!sends(rule)) return rule.unanswered;
    const REBOMarshaller& m = route_.marshaller();
    const REBOAnswer answer = route_.send(rule, countedSize(sFileName) + countedSize(mode), [&](REBOWriter& w) {
        m.encodeString(w, sFileName);
        m.encodeString(w, mode);
    });
    return resultWord(answer, rule.unanswered);
}

void REBOServerCallback::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) {
    const REBOFanOutRule& rule = reboFanOutRule(REBOFanOut::AppliInput);
    if (!sends(rule)) return;
    const REBOMarshaller& m = route_.marshaller();
    const REBOAnswer answer = route_.send(rule, 8, [&](REBOWriter& w) {
        m.encodeU32(w, streamId);
        m.encodeU32(w, count);
    });
    if (!answer.answered) return;
    REBOReader r = answer.results();
    uint32_t actual = 0;
    if (!m.decodeU32(r, actual)) return;
    if (actual != 0 && actual != 0xFFFFFFFFu) {
        // The client's count is a claim: only bytes it sent, and only as many as the buffer holds.
        actual = uint32_t(std::min<size_t>({actual, count, r.remaining()}));
        if (!buffer) actual = 0;
        if (actual) std::memcpy(buffer, r.current(), actual);
    }
    if (actualCount) *actualCount = actual;
}

void REBOServerCallback::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) {
    const REBOFanOutRule& rule = reboFanOutRule(REBOFanOut::AppliOutput);
    if (!sends(rule)) return;
    const REBOMarshaller& m = route_.marshaller();
    const REBOAnswer answer = route_.send(rule, 8 + size_t(count), [&](REBOWriter& w) {
        m.encodeU32(w, streamId);
        m.encodeU32(w, count);
        if (count && !buffer) w.fail();
        m.encodeBytes(w, buffer, int64_t(count));
    });
    if (actualCount) *actualCount = resultWord(answer, rule.unanswered);
}

uint32_t REBOServerCallback::appliClose(uint32_t streamID) {
    const REBOFanOutRule& rule = reboFanOutRule(REBOFanOut::AppliClose);
    if (!sends(rule)) return rule.unanswered;
    const REBOMarshaller& m = route_.marshaller();
    return resultWord(route_.send(rule, 4, [&](REBOWriter& w) { m.encodeU32(w, streamID); }), rule.unanswered);
}

void REBOServerCallback::doString(const char* stringArg) {
    const REBOFanOutRule& rule = reboFanOutRule(REBOFanOut::String);
    if (!sends(rule)) return;
    const REBOMarshaller& m = route_.marshaller();
    route_.send(rule, countedSize(stringArg), [&](REBOWriter& w) { m.encodeCString(w, stringArg); });
}

void REBOServerCallback::modeChange(uint32_t newMode, uint32_t bptNumber) {
    const REBOFanOutRule& rule = reboFanOutRule(REBOFanOut::ModeChange);
    if (!sends(rule)) return;
    const REBOMarshaller& m = route_.marshaller();
    route_.send(rule, 8, [&](REBOWriter& w) {
        m.encodeU32(w, newMode);
        m.encodeU32(w, bptNumber);
    });
}

void REBOServerCallback::reset(uint32_t resetLevel) {
    const REBOFanOutRule& rule = reboFanOutRule(REBOFanOut::Reset);
    if (!sends(rule)) return;
    const REBOMarshaller& m = route_.marshaller();
    route_.send(rule, 4, [&](REBOWriter& w) { m.encodeU32(w, resetLevel); });
}

void REBOServerCallback::cycleTick() {
    const REBOFanOutRule& rule = reboFanOutRule(REBOFanOut::CycleTick);
    if (sends(rule)) route_.send(rule, 0, [](REBOWriter&) {});
}

void REBOServerCallback::killInterface() {
    const REBOFanOutRule& rule = reboFanOutRule(REBOFanOut::KillInterface);
    if (sends(rule)) route_.send(rule, 0, [](REBOWriter&) {});
    if (channel()) channel()->disconnect();
}

uint32_t REBOServerCallback::bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                    char* response) {
    const REBOFanOutRule& rule = reboFanOutRule(REBOFanOut::Bypass);
    if (sends(rule)) askForResponse(rule, commandLength, command, maxResponseLength, response);
    return rule.unanswered;
}

uint32_t REBOServerCallback::lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                          char* response) {
    const REBOFanOutRule& rule = reboFanOutRule(REBOFanOut::LookupSymbol);
    if (!sends(rule)) return rule.unanswered;
    REBOAnswer answer = askForResponse(rule, symbolLength, symbol, maxResponseLength, response);
    if (!answer.answered) return rule.unanswered;
    REBOReader r = answer.results();
    uint32_t status = 0;
    return r.take(maxResponseLength) && route_.marshaller().decodeU32(r, status) ? status : rule.unanswered;
}

REBOAnswer REBOServerCallback::askForResponse(const REBOFanOutRule& rule, uint32_t length, const char* bytes,
                                              uint32_t maxResponseLength, char* response) {
    const REBOMarshaller& m = route_.marshaller();
    REBOAnswer answer = route_.send(rule, 8 + size_t(length), [&](REBOWriter& w) {
        m.encodeU32(w, length);
        if (length && !bytes) w.fail();
        m.encodeBytes(w, bytes, int64_t(length));
        m.encodeU32(w, maxResponseLength);
    });
    if (answer.answered) {
        // Not past what the answer holds.
        REBOReader r = answer.results();
        const size_t present = std::min<size_t>(maxResponseLength, r.remaining());
        if (response && present) std::memcpy(response, r.current(), present);
    }
    return answer;
}

void REBOServerCallback::refresh(uint32_t refreshReason) {
    const REBOFanOutRule& rule = reboFanOutRule(REBOFanOut::Refresh);
    if (version_ < rule.minVersion) return modeChange(0, 0);
    if (!sends(rule)) return;
    const REBOMarshaller& m = route_.marshaller();
    route_.send(rule, 4, [&](REBOWriter& w) { m.encodeU32(w, refreshReason); });
}

void REBOServerCallback::profileResourceAccess(const char* resource, uint32_t value) {
    const REBOFanOutRule& rule = reboFanOutRule(REBOFanOut::ProfileResourceAccess);
    if (!sends(rule)) return;
    const REBOMarshaller& m = route_.marshaller();
    route_.send(rule, countedSize(resource) + 4, [&](REBOWriter& w) {
        m.encodeString(w, resource);
        m.encodeU32From6(w, value);
    });
}

void REBOServerCallback::profileRegisterHazard(const REBOProfileRegisterHazard_t* hazard) {
    const REBOFanOutRule& rule = reboFanOutRule(REBOFanOut::ProfileRegisterHazard);
    if (!hazard || !sends(rule)) return;
    const REBOMarshaller& m = route_.marshaller();
    route_.send(rule, sizeof hazard->bytes,
                [&](REBOWriter& w) { m.encodeBytes(w, hazard->bytes, int64_t(sizeof hazard->bytes)); });
}

// ---- Error and simulation callbacks -------------------------------------------------------------

REBOServerErrorCallback::REBOServerErrorCallback(const REBOMarshaller* marshaller, IChannel* channel,
                                                 ICallSender* sender, uint64_t clientHandle)
    : route_(marshaller, channel, sender), clientHandle_(clientHandle) {}

void REBOServerErrorCallback::Error(uint32_t severity, uint32_t errorCode, int32_t erroneousParameter,
                                    const char* message) {
    const REBOFanOutRule& rule = reboFanOutRule(REBOFanOut::Error);
    const REBOMarshaller& m = route_.marshaller();
    route_.send(rule, 8 + 12 + countedSize(message), [&](REBOWriter& w) {
        m.encodeWord(w, clientHandle_);
        m.encodeU32(w, severity);
        m.encodeU32(w, errorCode);
        m.encodeS32(w, erroneousParameter);
        m.encodeString(w, message);
    });
}

REBOServerSimulationCallback::REBOServerSimulationCallback(const REBOMarshaller* marshaller, IChannel* channel,
                                                           ICallSender* sender, uint64_t clientHandle,
                                                           const uint8_t enableFlags[3])
    : enable{}, route_(marshaller, channel, sender), clientHandle_(clientHandle) {
    if (enableFlags) std::copy(enableFlags, enableFlags + 3, enable.begin());
}

void REBOServerSimulationCallback::notify(REBOFanOut callback, size_t argBytes,
                                          const std::function<void(REBOWriter&)>& write) {
    const REBOFanOutRule& rule = reboFanOutRule(callback);
    if (rule.flag >= 0 && !enable[size_t(rule.flag)]) return;
    const REBOMarshaller& m = route_.marshaller();
    route_.send(rule, 8 + argBytes, [&](REBOWriter& w) {
        m.encodeWord(w, clientHandle_);
        write(w);
    });
}

void REBOServerSimulationCallback::simMessage(const char* message) {
    notify(REBOFanOut::SimMessage, countedSize(message),
           [&](REBOWriter& w) { route_.marshaller().encodeString(w, message); });
}

void REBOServerSimulationCallback::simShutdown() {
    notify(REBOFanOut::SimShutdown, 0, [](REBOWriter&) {});
}

void REBOServerSimulationCallback::simKilled() {
    notify(REBOFanOut::SimKilled, 0, [](REBOWriter&) {});
}

} // namespace ruravi
