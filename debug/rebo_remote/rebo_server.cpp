#include "debug/rebo_remote/rebo_server.h"

#include "debug/rebo_remote/tcpip_connection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ruravi {

namespace {

constexpr size_t kReplySpace = 256;
constexpr uint32_t kEnvelopeWord = REBO_MSG_ENVELOPE;

// The server's own registration with its target asks for every callback.
REBOCallbackEnables allEnabled() {
    REBOCallbackEnables e;
    e.fill(1);
    return e;
}

} // namespace

// ---- Per-channel callback objects ---------------------------------------------------------------

REBOServerCallback::REBOServerCallback(const REBOMarshaller* marshaller, IChannel* channel, ICallSender* sender,
                                       const REBOCallbackEnables& enableFlags)
    : enable(enableFlags), marshaller_(marshaller), channel_(channel), sender_(sender) {
    if (!channel || !REBOMarshaller::versionHas(uint32_t(channel->getVersion()), REBOVersionFeature::Envelope))
        enable[REBO_CB_AppliInput] = 0;
}

void REBOServerCallback::appliInput(uint32_t, uint32_t, uint32_t* actualCount, char*) {
    if (actualCount) *actualCount = 0;
}

void REBOServerCallback::appliOutput(uint32_t, uint32_t, uint32_t* actualCount, const char*) {
    if (actualCount) *actualCount = 0;
}

REBOServerErrorCallback::REBOServerErrorCallback(const REBOMarshaller* marshaller, IChannel* channel,
                                                 ICallSender* sender, uint64_t clientHandle)
    : marshaller_(marshaller), channel_(channel), sender_(sender), clientHandle_(clientHandle) {}

REBOServerSimulationCallback::REBOServerSimulationCallback(const REBOMarshaller* marshaller, IChannel* channel,
                                                           ICallSender* sender, uint64_t clientHandle,
                                                           const uint8_t enableFlags[3])
    : enable{}, marshaller_(marshaller), channel_(channel), sender_(sender), clientHandle_(clientHandle) {
    if (enableFlags) std::copy(enableFlags, enableFlags + 3, enable.begin());
}

// ---- Disassembler result collector ----------------------------------------------------------------

void REBOServerDisassemblerCB::ReceiveModeName(uint32_t modeId, const char* name) {
    ++receivedCount;
    modeIds.push_back(modeId);
    modeNames.emplace_back(name ? name : "");
}

void REBOServerDisassemblerCB::ReceiveSourceReference(const REBOAddr_t& address, const char* file, uint32_t line) {
    ++receivedCount;
    sourceAddress = address;
    sourceFile = file ? file : "";
    sourceLine = line;
}

void REBOServerDisassemblerCB::ReceiveDisassembly(const REBOAddr_t& address, const char* opcodeText,
                                                  const char* text) {
    ++receivedCount;
    addresses.push_back(address);
    opcodes.emplace_back(opcodeText ? opcodeText : "");
    disassembly.emplace_back(text ? text : "");
}

// ---- Server object --------------------------------------------------------------------------------

REBOServer::REBOServer(IResponseReceiver* responder, ICallSender* callSender)
    : responder_(responder), callSender_(callSender), interfaceRegistry_("ruravi::REBOServer", true) {
    marshaller_.setVersion(protocolVersion_);
    interfaceRegistry_.RegisterInterface(REBOCallbackObj::kInterfaceName, 0, static_cast<REBOCallbackObj*>(this));
    interfaceRegistry_.RegisterInterface(REBOProfilingCallbacks::kInterfaceName, 0,
                                         static_cast<REBOProfilingCallbacks*>(this));
    interfaceRegistry_.RegisterInterface(REBOErrorCallback::kInterfaceName, 0, static_cast<REBOErrorCallback*>(this));
    interfaceRegistry_.RegisterInterface(REBOSimulationCallback::kInterfaceName, 0,
                                         static_cast<REBOSimulationCallback*>(this));
}

REBOServer::~REBOServer() {
    if (simulation_) simulation_->RemoveCallbackObject(this);
    // Objects still listed belong to channels that never closed; nobody else frees them.
    std::lock_guard<std::mutex> lock(callbackMutex_);
    for (auto* c : callbacks_)
        delete c;
    for (auto* c : errorCallbacks_)
        delete c;
    for (auto* c : simulationCallbacks_)
        delete c;
}

void REBOServer::bindTarget(REBO* target, REBOWrapperHostInterface* host) {
    target_ = target;
    broker_ = nullptr;
    hostInterface_ = host;
    if (!target) return;
    const REBOCallbackEnables enable = allEnabled();
    runOn(Runs::Simulation, [&] {
        targetCallbackRegistered_ = target->REBOXfaceAddCallback(this, enable.data()) == REBO_STATUS_OK;
        uint32_t revision = 0;
        profiling_ = static_cast<REBOProfiling*>(target->ObtainInterface(REBOProfiling::kInterfaceName, 0, &revision));
    });
    if (host) host->setServer(this);
}

void REBOServer::bindBroker(REBOBroker* broker) {
    broker_ = broker;
    target_ = nullptr;
    profiling_ = nullptr;
}

void REBOServer::detach() {
    if (target_ && targetCallbackRegistered_) {
        runOn(Runs::Simulation, [&] { target_->REBOXfaceRemoveCallback(this); });
        targetCallbackRegistered_ = false;
    }
}

void REBOServer::setExecutor(REBOServerExecutor executor) {
    executor_ = std::move(executor);
}

void REBOServer::runOn(Runs runs, const std::function<void()>& work) {
    if (runs == Runs::Simulation && executor_)
        executor_(work);
    else
        work();
}

CAInterface* REBOServer::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    return interfaceRegistry_.ObtainInterface(ifName, minRev, actualRev);
}

REBODisassembler* REBOServer::getDisassembler() {
    return target_ ? target_->REBOGetDisassembler() : nullptr;
}

// ---- Per-channel lists ----------------------------------------------------------------------------

template <class T, class F> void REBOServer::forEach(std::list<T*>& list, F&& f) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    for (T* object : list)
        f(object);
}

template <class T> void REBOServer::removeChannelEntries(std::list<T*>& list, IChannel* channel) {
    // Every object of the channel goes: one left behind would never be freed.
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->channel() == channel) {
            delete *it;
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

void REBOServer::releaseChannel(IChannel* channel) {
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        removeChannelEntries(callbacks_, channel);
        removeChannelEntries(errorCallbacks_, channel);
        removeChannelEntries(simulationCallbacks_, channel);
    }
    callbackSignal_.notify_all();
}

void REBOServer::connectionClosed(IChannel* channel) {
    {
        // A later channel at the same address must not inherit the name.
        std::lock_guard<std::mutex> lock(callbackMutex_);
        pendingApplicationInput_.erase(channel);
    }
    releaseChannel(channel);
}

REBOServerCallback* REBOServer::getOrCreateCallback(IChannel* channel, const REBOCallbackEnables& enable) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    for (REBOServerCallback* c : callbacks_)
        if (c->channel() == channel && channel->isValid()) return c;
    auto* c = new REBOServerCallback(&marshaller_, channel, callSender_, enable);
    callbacks_.push_back(c);
    return c;
}

REBOServerErrorCallback* REBOServer::addErrorCallback(IChannel* channel, uint64_t clientHandle) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    auto* c = new REBOServerErrorCallback(&marshaller_, channel, callSender_, clientHandle);
    errorCallbacks_.push_back(c);
    return c;
}

REBOServerSimulationCallback* REBOServer::addSimulationCallback(IChannel* channel, uint64_t clientHandle,
                                                                const uint8_t enable[3]) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    auto* c = new REBOServerSimulationCallback(&marshaller_, channel, callSender_, clientHandle, enable);
    simulationCallbacks_.push_back(c);
    return c;
}

void REBOServer::notifyConsoleInput() {
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        consoleInputNotified_ = true;
    }
    callbackSignal_.notify_all();
}

std::vector<REBOServerCallback*> REBOServer::callbacks() {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    return {callbacks_.begin(), callbacks_.end()};
}

std::vector<REBOServerErrorCallback*> REBOServer::errorCallbacks() {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    return {errorCallbacks_.begin(), errorCallbacks_.end()};
}

std::vector<REBOServerSimulationCallback*> REBOServer::simulationCallbacks() {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    return {simulationCallbacks_.begin(), simulationCallbacks_.end()};
}

std::map<IChannel*, std::string> REBOServer::pendingApplicationInput() {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    return pendingApplicationInput_;
}

// ---- Callback forwarding --------------------------------------------------------------------------

uint32_t REBOServer::appliOpen(const char* sFileName, const char* mode) {
    uint32_t stream = 0xFFFFFFFFu;
    forEach(callbacks_, [&](REBOServerCallback* c) {
        if (c->enabled(REBO_CB_AppliOpen)) stream = c->appliOpen(sFileName, mode);
    });
    return stream;
}

void REBOServer::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) {
    std::unique_lock<std::mutex> lock(callbackMutex_);
    consoleInputNotified_ = false;
    auto it = std::find_if(callbacks_.begin(), callbacks_.end(),
                           [](REBOServerCallback* c) { return c->enabled(REBO_CB_AppliInput); });
    if (it == callbacks_.end()) {
        lock.unlock();
        if (hostInterface_)
            hostInterface_->appliInput(streamId, count, actualCount, buffer);
        else if (actualCount)
            *actualCount = 0;
        return;
    }
    REBOServerCallback* client = *it;
    client->appliInput(streamId, count, actualCount, buffer);
    const auto present = [&] { return std::find(callbacks_.begin(), callbacks_.end(), client) != callbacks_.end(); };
    callbackSignal_.wait(lock, [&] { return consoleInputNotified_ || !present(); });
    if (present())
        client->appliInput(streamId, count, actualCount, buffer);
    else if (actualCount)
        *actualCount = 0;
}

void REBOServer::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) {
    if (actualCount) *actualCount = 0;
    forEach(callbacks_, [&](REBOServerCallback* c) {
        if (c->enabled(REBO_CB_AppliOutput)) c->appliOutput(streamId, count, actualCount, buffer);
    });
}

uint32_t REBOServer::appliClose(uint32_t streamID) {
    uint32_t result = 1;
    forEach(callbacks_, [&](REBOServerCallback* c) {
        if (c->enabled(REBO_CB_AppliClose)) result = c->appliClose(streamID);
    });
    return result;
}

void REBOServer::doString(const char* stringArg) {
    forEach(callbacks_, [&](REBOServerCallback* c) {
        if (c->enabled(REBO_CB_String)) c->doString(stringArg);
    });
}

void REBOServer::modeChange(uint32_t newMode, uint32_t bptNumber) {
    forEach(callbacks_, [&](REBOServerCallback* c) {
        if (c->enabled(REBO_CB_ModeChange)) c->modeChange(newMode, bptNumber);
    });
}

void REBOServer::reset(uint32_t resetLevel) {
    forEach(callbacks_, [&](REBOServerCallback* c) {
        if (c->enabled(REBO_CB_Reset)) c->reset(resetLevel);
    });
}

void REBOServer::cycleTick() {
    forEach(callbacks_, [&](REBOServerCallback* c) {
        if (c->enabled(REBO_CB_CycleTick)) c->cycleTick();
    });
}

void REBOServer::killInterface() {
    forEach(callbacks_, [&](REBOServerCallback* c) {
        if (c->enabled(REBO_CB_KillInterface)) c->killInterface();
    });
}

uint32_t REBOServer::bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                            char* response) {
    uint32_t result = 1;
    forEach(callbacks_, [&](REBOServerCallback* c) {
        if (c->enabled(REBO_CB_Bypass)) result = c->bypass(commandLength, command, maxResponseLength, response);
    });
    return result;
}

uint32_t REBOServer::lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                  char* response) {
    uint32_t result = 1;
    forEach(callbacks_, [&](REBOServerCallback* c) {
        if (c->enabled(REBO_CB_LookupSymbol))
            result = c->lookupSymbol(symbolLength, symbol, maxResponseLength, response);
    });
    return result;
}

void REBOServer::refresh(uint32_t refreshReason) {
    forEach(callbacks_, [&](REBOServerCallback* c) {
        if (c->enabled(REBO_CB_Refresh)) c->refresh(refreshReason);
    });
}

void REBOServer::profileResourceAccess(const char* resource, uint32_t value) {
    forEach(callbacks_, [&](REBOServerCallback* c) {
        if (c->enabled(REBO_CB_ProfileResourceAccess)) c->profileResourceAccess(resource, value);
    });
}

void REBOServer::profileRegisterHazard(const REBOProfileRegisterHazard_t* hazard) {
    forEach(callbacks_, [&](REBOServerCallback* c) {
        if (c->enabled(REBO_CB_ProfileRegisterHazard)) c->profileRegisterHazard(hazard);
    });
}

void REBOServer::Error(uint32_t severity, uint32_t errorCode, int32_t erroneousParameter, const char* message) {
    forEach(errorCallbacks_,
            [&](REBOServerErrorCallback* c) { c->Error(severity, errorCode, erroneousParameter, message); });
}

void REBOServer::simMessage(const char* message) {
    forEach(simulationCallbacks_, [&](REBOServerSimulationCallback* c) { c->simMessage(message); });
}

void REBOServer::simShutdown() {
    forEach(simulationCallbacks_, [&](REBOServerSimulationCallback* c) { c->simShutdown(); });
}

void REBOServer::simKilled() {
    forEach(simulationCallbacks_, [&](REBOServerSimulationCallback* c) { c->simKilled(); });
}

// ---- Request dispatch -----------------------------------------------------------------------------

REBOWriter& REBOServer::Request::begin(const REBOMarshaller& m, size_t extra) {
    reply.assign(extra + kReplySpace, 0);
    writer = REBOWriter(reply.data(), reply.size());
    if (header.sequenced) m.encodeEnvelope(writer, header.sequence);
    m.encodeHeader(writer, REBO_MSG_CALL, header.id);
    return writer;
}

void REBOServer::send(const Request& request) {
    if (!responder_ || !request.writer.ok()) return;
    responder_->sendResponse(REBOMessage{uint32_t(request.writer.position()), request.reply.data(), request.channel});
}

void REBOServer::sendStatus(Request& request, int32_t status) {
    marshaller_.encodeStatus(request.begin(marshaller_), status);
    send(request);
}

void REBOServer::handleRequest(const REBOMessage& message) {
    Request request{REBOReader(message.bytes, message.size), message.channel, {}, {}};
    REBOReader& r = request.args;
    uint32_t first = 0;
    if (!marshaller_.decodeU32(r, first)) return;
    const bool envelope = message.channel && first == kEnvelopeWord &&
                          REBOMarshaller::versionHas(uint32_t(message.channel->getVersion()),
                                                     REBOVersionFeature::Envelope);
    if (envelope) {
        request.header.sequenced = true;
        if (!marshaller_.decodeU32(r, request.header.sequence) || !marshaller_.decodeU32(r, request.header.type))
            return;
    } else {
        request.header.type = first;
    }
    // Without a call type there is nothing a reply could name.
    if (!marshaller_.decodeU32(r, request.header.id)) return;

    const uint32_t callType = request.header.id;
    const DispatchEntry* entry = callType < kCallTypeCount ? &dispatchTable()[callType] : nullptr;
    if (!entry || !entry->handler) return sendStatus(request, REBO_STATUS_UnknownCommand);
    if ((entry->needs == Needs::Target && !target_) || (entry->needs == Needs::Broker && !broker_))
        return sendStatus(request, REBO_STATUS_CmdNotSupported);

    runOn(entry->runs, [&] { entry->handler(*this, request); });
    // A request that ends before its arguments gets status 3 alone; the channel stays open.
    if (!r.ok()) return sendStatus(request, REBO_STATUS_IllegalArgument);
    if (!request.reply.empty()) send(request);
}

namespace {

using Request = REBOServer::Request;

// A call with up to three uint32 arguments that answers nothing but its status, or one uint32.
struct ScalarCall {
    uint32_t id;
    uint8_t argCount;
    bool returnsValue;
    REBOReturn_t (*call)(REBO& target, const uint32_t* args, uint32_t& value);
};

constexpr ScalarCall kScalarCalls[] = {
    {9, 1, false, [](REBO& t, const uint32_t* a, uint32_t&) { return t.REBOBptClear(a[0]); }},
    {10, 2, false,
     [](REBO& t, const uint32_t* a, uint32_t&) { return t.REBOBptConfigure(a[0], REBOBptConfigure_t(a[1])); }},
    {13, 1, false, [](REBO& t, const uint32_t* a, uint32_t&) { return t.REBOExecSetMode(a[0]); }},
    {14, 0, true, [](REBO& t, const uint32_t*, uint32_t& v) { return t.REBOExecGetMode(&v); }},
    {16, 1, false, [](REBO& t, const uint32_t* a, uint32_t&) { return t.REBOExecReset(a[0]); }},
    {17, 0, false, [](REBO& t, const uint32_t*, uint32_t&) { return t.REBOExecContinue(); }},
    {18, 0, false, [](REBO& t, const uint32_t*, uint32_t&) { return t.REBOExecStop(); }},
    {20, 2, false, [](REBO& t, const uint32_t* a, uint32_t&) { return t.REBOExecAssertException(a[0], a[1]); }},
};

const ScalarCall* findScalarCall(uint32_t id) {
    for (const ScalarCall& row : kScalarCalls)
        if (row.id == id) return &row;
    return nullptr;
}

} // namespace

struct REBOServerHandlers {
    static void scalar(REBOServer& server, Request& request) {
        const ScalarCall* row = findScalarCall(request.header.id);
        const REBOMarshaller& m = server.marshaller_;
        uint32_t args[3] = {};
        for (unsigned i = 0; i < row->argCount; ++i)
            m.decodeU32(request.args, args[i]);
        if (!request.args.ok()) return;
        uint32_t value = 0;
        const REBOReturn_t status = row->call(*server.target_, args, value);
        REBOWriter& w = request.begin(m);
        if (row->returnsValue) m.encodeU32(w, value);
        m.encodeStatus(w, status);
    }

    // ZUPI_XFACE_ADDCALLBACK: the channel's callback object; the server's own registration with
    // the target carries the callbacks.
    static void addCallback(REBOServer& server, Request& request) {
        const REBOMarshaller& m = server.marshaller_;
        REBOCallbackEnables enable{};
        const size_t carried = server.protocolVersion_ == kREBOInitialVersion ? REBO_CB_Count - 2 : REBO_CB_Count;
        m.decodeBytes(request.args, enable.data(), int64_t(carried));
        if (!request.args.ok()) return;
        REBOServerCallback* callback = server.getOrCreateCallback(request.channel, enable);
        {
            std::lock_guard<std::mutex> lock(server.callbackMutex_);
            auto pending = server.pendingApplicationInput_.find(request.channel);
            if (pending != server.pendingApplicationInput_.end()) {
                callback->enable[REBO_CB_AppliInput] = 1;
                callback->applicationInputName = pending->second;
                server.pendingApplicationInput_.erase(pending);
            }
        }
        m.encodeStatus(request.begin(m), server.targetCallbackRegistered_ ? REBO_STATUS_OK : REBO_STATUS_CmdNotSupported);
    }

    static void removeCallback(REBOServer& server, Request& request) {
        server.releaseChannel(request.channel);
        server.marshaller_.encodeStatus(request.begin(server.marshaller_), REBO_STATUS_OK);
    }

    // ZUPI_XFACE_BYPASS: the version and application-input commands are the server's, any other
    // command is the target's.
    static void bypass(REBOServer& server, Request& request) {
        static constexpr uint32_t kCommandCapacity = 100000;
        static constexpr char kVersionCommand[] = "ZUPI_VERSION ";
        static constexpr char kInputCommand[] = "AcceptsAppliInput";
        const REBOMarshaller& m = server.marshaller_;
        REBOReader& r = request.args;
        uint32_t commandLength = 0;
        if (!m.decodeU32(r, commandLength)) return;
        if (commandLength > kCommandCapacity) {
            r.fail();
            return;
        }
        // The command: its bytes up to and including a NUL, at most commandLength of them, all
        // present in the request.
        const uint8_t* start = r.current();
        const size_t available = std::min<size_t>(commandLength, r.remaining());
        const void* nul = std::memchr(start, 0, available);
        const size_t taken = nul ? size_t(static_cast<const uint8_t*>(nul) - start) + 1 : commandLength;
        if (!r.take(taken)) return;
        std::vector<char> command(size_t(commandLength) + 1, '\0');
        std::memcpy(command.data(), start, taken);
        uint32_t maxResponseLength = 0;
        if (!m.decodeU32(r, maxResponseLength)) return;
        const std::string text(command.data(), strnlen(command.data(), commandLength));

        if (text.compare(0, sizeof kVersionCommand - 1, kVersionCommand) == 0) {
            std::string number = text.substr(sizeof kVersionCommand - 1, 1023);
            uint32_t minor = 0;
            const size_t dot = number.find('.');
            if (dot != std::string::npos) {
                minor = uint32_t(std::strtoul(number.c_str() + dot + 1, nullptr, 10));
                number.resize(dot);
            }
            const uint32_t major = uint32_t(std::strtoul(number.c_str(), nullptr, 10));
            server.setProtocolVersion((major << 16) | (minor & 0xFFFF), request.channel);
            m.encodeStatus(request.begin(m), REBO_STATUS_OK);
            return;
        }
        // The reply must fit in one frame.
        if (maxResponseLength > uint32_t(kREBOMaxFrameSize) - kReplySpace) {
            r.fail();
            return;
        }
        std::vector<char> response(maxResponseLength, '\0');
        REBOReturn_t status = REBO_STATUS_OK;
        if (text.compare(0, sizeof kInputCommand - 1, kInputCommand) == 0) {
            const size_t colon = text.find(':');
            const std::string name = colon == std::string::npos ? "Debugger" : text.substr(colon + 1);
            std::lock_guard<std::mutex> lock(server.callbackMutex_);
            auto it = std::find_if(server.callbacks_.begin(), server.callbacks_.end(),
                                   [&](REBOServerCallback* c) { return c->channel() == request.channel; });
            if (it != server.callbacks_.end()) {
                (*it)->enable[REBO_CB_AppliInput] = 1;
                (*it)->applicationInputName = name;
            } else {
                server.pendingApplicationInput_[request.channel] = name;
            }
        } else if (!server.target_) {
            status = REBO_STATUS_CmdNotSupported;
        } else {
            server.runOn(REBOServer::Runs::Simulation, [&] {
                status = server.target_->REBOXfaceBypass(commandLength, command.data(), maxResponseLength,
                                                         response.data());
            });
        }
        REBOWriter& w = request.begin(m, response.size());
        m.encodeBytes(w, response.data(), int64_t(response.size()));
        m.encodeStatus(w, status);
    }
};

void REBOServer::setProtocolVersion(uint32_t version, IChannel* channel) {
    protocolVersion_ = version;
    marshaller_.setVersion(version);
    if (hostInterface_) hostInterface_->protocolVersionChanged(version);
    if (channel) channel->setVersion(int(version));
}

const std::array<REBOServer::DispatchEntry, REBOServer::kCallTypeCount>& REBOServer::dispatchTable() {
    struct Row {
        uint32_t id;
        Handler handler;
        Runs runs;
    };
    // The server answers these itself, on the receiver thread (the input command must reach an
    // application-input forwarding that holds the simulation thread); the bypass hands a target's
    // command over.
    static const Row kOwnRows[] = {
        {4, &REBOServerHandlers::addCallback, Runs::Receiver},
        {5, &REBOServerHandlers::removeCallback, Runs::Receiver},
        {6, &REBOServerHandlers::bypass, Runs::Receiver},
    };
    static const std::array<DispatchEntry, kCallTypeCount> table = [] {
        std::array<DispatchEntry, kCallTypeCount> t{};
        for (const ScalarCall& row : kScalarCalls)
            t[row.id] = DispatchEntry{&REBOServerHandlers::scalar, Runs::Simulation, Needs::Target};
        for (const Row& row : kOwnRows)
            t[row.id] = DispatchEntry{row.handler, row.runs, Needs::Nothing};
        return t;
    }();
    return table;
}

} // namespace ruravi
