/*
 * Turns the messages of remote clients into calls on a debug target, its profiling, disassembler,
 * host wrapper or broker, and sends back the results. handleRequest answers on the calling thread
 * or hands the message to an executor, while turns_ keeps a channel's requests in order. handleNow
 * reads the header, finds the call type in the dispatch table and runs its handler. Calls of
 * regular shape are rows of two tables served by two generic handlers; the rest have their own.
 * turnMutex_ guards the turns, callbackMutex_ the callback lists, and life_ tells queued work
 * whether the server still exists.
 */
#include "debug/rebo_remote/rebo_server.h"

#include "debug/rebo_remote/channel_info.h"
#include "debug/rebo_remote/tcpip_connection.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ruravi {

namespace {

constexpr uint32_t kEnvelopeWord = REBO_MSG_ENVELOPE;

} // namespace

// ---- Disassembler result collector ----------------------------------------------------------------

void REBOServerDisassemblerCB::ReceiveModeName(uint32_t modeId, const char* name) {
    // receivedCount grows with results of every kind, so it is no index into these vectors. Ids
    // and names are pushed together, which lets the modeNames handler pair them by position. A
    // null name is kept as an empty text.
    ++receivedCount;
    modeIds.push_back(modeId);
    modeNames.emplace_back(name ? name : "");
}

void REBOServerDisassemblerCB::ReceiveSourceReference(const REBOAddr_t& address, const char* file, uint32_t line) {
    // A single reference is kept: a second report overwrites the first, though receivedCount has
    // grown by two.
    ++receivedCount;
    sourceAddress = address;
    sourceFile = file ? file : "";
    sourceLine = line;
}

void REBOServerDisassemblerCB::ReceiveDisassembly(const REBOAddr_t& address, const char* opcodeText,
                                                  const char* text) {
    // The three vectors grow by one together, and the disassembly handler indexes them with one
    // counter. A null text must still be pushed, as an empty one, or later lines would be paired
    // wrongly.
    ++receivedCount;
    addresses.push_back(address);
    opcodes.emplace_back(opcodeText ? opcodeText : "");
    disassembly.emplace_back(text ? text : "");
}

// ---- Server object --------------------------------------------------------------------------------

REBOServer::REBOServer(IResponseReceiver* responder, ICallSender* callSender)
    : responder_(responder), callSender_(callSender), interfaceRegistry_("ruravi::REBOServer", true),
      life_(std::make_shared<Life>()) {
    // Work posted to the executor holds life_ and not the server, so it can outlast the server and
    // find this pointer null.
    life_->server = this;
    marshaller_.setVersion(protocolVersion_);
    // Each cast picks the base whose interface is entered under that name. ObtainInterface hands
    // these pointers out, so a callback face added to the class has to be entered here to be
    // found.
    interfaceRegistry_.RegisterInterface(REBOCallbackObj::kInterfaceName, 0, static_cast<REBOCallbackObj*>(this));
    interfaceRegistry_.RegisterInterface(REBOProfilingCallbacks::kInterfaceName, 0,
                                         static_cast<REBOProfilingCallbacks*>(this));
    interfaceRegistry_.RegisterInterface(REBOErrorCallback::kInterfaceName, 0, static_cast<REBOErrorCallback*>(this));
    interfaceRegistry_.RegisterInterface(REBOSimulationCallback::kInterfaceName, 0,
                                         static_cast<REBOSimulationCallback*>(this));
}

REBOServer::~REBOServer() {
    // Work handed over and not yet run finds the server gone; one running is awaited.
    {
        // A running turn holds this same mutex until it is done, so the destructor blocks here for
        // it. For that reason a server must not be deleted from inside one of its own turns: the
        // mutex is not recursive.
        std::lock_guard<std::mutex> lock(life_->mutex);
        life_->server = nullptr;
    }
    // A killed simulation is not called again.
    if (simulationSelected_ && simulation_) simulation_->RemoveCallbackObject(this);
    // Objects still listed belong to channels that never closed; nobody else frees them.
    std::lock_guard<std::mutex> lock(callbackMutex_);
    for (auto* c : callbacks_)
        delete c;
    for (auto* c : errorCallbacks_)
        delete c;
    for (auto* c : simulationCallbacks_)
        delete c;
    for (auto* c : retired_)
        delete c;
}

// Without an executor, requests are answered on the thread that delivers them. handleRequest reads
// executor_ without a lock, so it has to be set before requests arrive.
void REBOServer::setExecutor(REBOServerExecutor executor) {
    executor_ = std::move(executor);
}

CAInterface* REBOServer::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    return interfaceRegistry_.ObtainInterface(ifName, minRev, actualRev);
}

REBODisassembler* REBOServer::getDisassembler() {
    return target_ ? target_->REBOGetDisassembler() : nullptr;
}

// ---- Request dispatch -----------------------------------------------------------------------------

REBOWriter& REBOServer::Request::begin(const REBOMarshaller& m, size_t extra) {
    // Starts the reply over: the buffer is replaced, and what an earlier attempt wrote is gone.
    // The writer points into the buffer, so nobody may resize request.reply between begin and
    // send. The header space is added to `extra`, and a caller counts just its own payload.
    reply.assign(extra + kREBOReplySpace, 0);
    writer = REBOWriter(reply.data(), reply.size());
    // The reply repeats the request's sequence number, which is how a client with several open
    // calls tells the answers apart. A request without envelope gets a reply without one.
    if (header.sequenced) m.encodeEnvelope(writer, header.sequence);
    m.encodeHeader(writer, REBO_MSG_CALL, header.id);
    return writer;
}

void REBOServer::send(const Request& request) {
    // A reply whose writer ran out of room is dropped whole, not sent cut off; handlers with
    // replies of variable length use writeReply to avoid that.
    if (!responder_ || !request.writer.ok()) return;
    // The size is what was written, not the size of the buffer, which is normally larger and zero
    // at its end.
    const REBOMessage reply{uint32_t(request.writer.position()), request.reply.data(), request.channel};
    if (!request.turn) return responder_->sendResponse(reply);
    // Handed over: only while the channel that asked is still open.
    std::lock_guard<std::mutex> lock(turnMutex_);
    // The turn number is compared as well as the channel, because a new channel may have been
    // given the address of a closed one. With the address alone, an answer could go to a client
    // that did not ask for it. The lock is held during the sending so that the entry cannot vanish
    // between test and use.
    const auto it = turns_.find(request.channel);
    if (it != turns_.end() && it->second.turn == request.turn) responder_->sendResponse(reply);
}

void REBOServer::sendStatus(Request& request, int32_t status) {
    request.m.encodeStatus(request.begin(request.m), status);
    send(request);
}

bool REBOServer::readHeader(const REBOMessage& message, REBOReader& r, REBOMessageHeader& header) const {
    // A plain message starts with type and id, 8 bytes; one with an envelope has the envelope
    // word, the sequence number, the type and the id, 16 bytes. The first word tells them apart,
    // but counts as an envelope just when the channel's version knows envelopes. Requests without
    // a channel are read as plain ones.
    uint32_t first = 0;
    if (!marshaller_.decodeU32(r, first)) return false;
    const bool envelope = message.channel && first == kEnvelopeWord &&
                          REBOMarshaller::versionHas(uint32_t(message.channel->getVersion()),
                                                     REBOVersionFeature::Envelope);
    if (envelope) {
        header.sequenced = true;
        if (!marshaller_.decodeU32(r, header.sequence) || !marshaller_.decodeU32(r, header.type)) return false;
    } else {
        header.type = first;
    }
    // Without a call type there is nothing a reply could name.
    return marshaller_.decodeU32(r, header.id);
}

void REBOServer::handleNow(const REBOMessage& message, uint64_t turn, int32_t refusal) {
    Request request{REBOReader(message.bytes, message.size), message.channel, {}, {}, REBOWriter(nullptr, 0), {}};
    // 0 marks a request answered on the thread that delivered it; send then skips the check
    // against turns_.
    request.turn = turn;
    // Without a channel (a request made in process) the version announced last applies; a channel
    // that announced none is at 2.0.
    const uint32_t version = message.channel ? uint32_t(message.channel->getVersion()) : protocolVersion_;
    // The version is fixed here for the whole request. A version command that changes the
    // channel's version while it is handled therefore still gets its own reply in the earlier
    // layout.
    request.m.setVersion(version ? version : kREBOInitialVersion);
    REBOReader& r = request.args;
    if (!readHeader(message, r, request.header)) return;

    const uint32_t callType = request.header.id;
    // The range is tested before the table is indexed, since the id comes from the wire. An id
    // past the end and a gap in the table lead to the same answer.
    const DispatchEntry* entry = callType < kCallTypeCount ? &dispatchTable()[callType] : nullptr;
    if (!entry || !entry->handler) return sendStatus(request, REBO_STATUS_UnknownCommand);
    // Settled before any handler runs, so handlers of rows that need a target use target_ without
    // testing it. It also comes before the refusal, so a busy server still answers an unsupported
    // call as unsupported.
    if ((entry->needs == Needs::Target && !target_) || (entry->needs == Needs::Broker && !broker_))
        return sendStatus(request, REBO_STATUS_CmdNotSupported);
    // A nonzero refusal answers in the layout of the call without running the handler; the target
    // does not notice the request.
    if (refusal) {
        refuse(request, refusal);
        return send(request);
    }

    // A handler may return early when an argument cannot be read: the reader has then failed, and
    // the code below answers for it. Otherwise it leaves its reply in request.reply, or sends the
    // reply itself and clears it.
    entry->handler(*this, request);
    // A request that ends before its arguments, or asks for more than a frame, gets status 3 in
    // the call's own layout (no values, counts 0); the channel stays open.
    if (!r.ok() && !request.answersShortRequest) {
        // refuse starts the reply anew, so whatever the handler had written by then is thrown
        // away.
        refuse(request);
        return send(request);
    }
    // Empty means that the handler has already sent its answer, as release and notifyInput do;
    // sending here as well would give the client two replies.
    if (!request.reply.empty()) send(request);
}

namespace {

// The bypass commands that the server answers itself.
constexpr char kVersionCommand[] = "ZUPI_VERSION ";
constexpr char kInputCommand[] = "AcceptsAppliInput";

// The size is compared first, so memcmp does not read beyond a command shorter than the prefix.
bool startsWith(const uint8_t* bytes, size_t size, const char* prefix, size_t prefixSize) {
    return size >= prefixSize && std::memcmp(bytes, prefix, prefixSize) == 0;
}

} // namespace

// Looks at the message with a reader of its own and changes nothing, so handleNow later starts
// from the first byte again. The result settles which thread answers, not what the answer is.
REBOServer::Route REBOServer::routeOf(const REBOMessage& message) const {
    REBOReader r(message.bytes, message.size);
    REBOMessageHeader header;
    if (!readHeader(message, r, header)) return Route::InTurn;
    const uint32_t id = header.id;
    // The simulation thread may be waiting for these: an input notice, a client's departure from
    // the callbacks.
    if (id == 107 || id == 5) return Route::AtOnce;
    // Ids from kFirstSimulationCall on, and ids outside the table, are not handed over; the latter
    // just get a status.
    if (id >= kFirstSimulationCall || id >= kCallTypeCount) return Route::InTurn;
    const DispatchEntry& entry = dispatchTable()[id];
    // Such a request ends in a refusal without calling a target, so it is not worth a trip to the
    // simulation thread.
    if (!entry.handler || !target_) return Route::InTurn;
    if (id == 6) {
        uint32_t length = 0;
        // The bypass has one id for two kinds of command, so its text decides. "ZUPI_VERSION 7.0"
        // stays in turn on this thread, while a command meant for the target is handed over. The
        // stated length is held to the bytes present, so the comparison stays within the message
        // even when the length claims more.
        if (!marshaller_.decodeU32(r, length)) return Route::InTurn;
        const size_t available = std::min<size_t>(length, r.remaining());
        const bool own = startsWith(r.current(), available, kVersionCommand, sizeof kVersionCommand - 1) ||
                         startsWith(r.current(), available, kInputCommand, sizeof kInputCommand - 1);
        return own ? Route::InTurn : Route::HandedOver;
    }
    return entry.runs == Runs::Simulation ? Route::HandedOver : Route::InTurn;
}

void REBOServer::handleRequest(const REBOMessage& message) {
    // Without an executor or a channel there is no order to keep against other threads, and the
    // caller gets its answer before this returns.
    if (!executor_ || !message.channel) return handleNow(message);
    const Route route = routeOf(message);
    if (route == Route::AtOnce) return handleNow(message);
    IChannel* channel = message.channel;
    // Carries the decision out of the locked block: 0 answers here, all ones refuses, and any
    // other value is the number of a turn to post.
    uint64_t turn = 0;
    std::shared_ptr<std::vector<uint8_t>> bytes;
    {
        std::lock_guard<std::mutex> lock(turnMutex_);
        auto it = turns_.find(channel);
        const bool busy = it != turns_.end();
        if (!busy && route == Route::InTurn) {
            // Nothing of the channel is with the simulation thread: answered here.
        } else if (!busy) {
            ChannelTurns& turns = turns_[channel];
            // Incremented before use, so the first turn is 1 and 0 stays free for requests that
            // were not handed over.
            turns.turn = ++nextTurn_;
            turns.running = true;
            turn = turns.turn;
            // The bytes are copied because the work runs later, when the caller's message buffer
            // may have been reused.
            bytes = std::make_shared<std::vector<uint8_t>>(message.bytes, message.bytes + message.size);
        } else if (it->second.waiting.size() < kMaxWaitingRequests &&
                   it->second.waitingBytes + message.size <= kMaxWaitingBytes) {
            // While one request of the channel is out, the following ones wait, even those this
            // thread could answer: replied to now, they would overtake the earlier one. The flag
            // remembers how each was routed. Both the number and the total bytes of waiting
            // requests are limited.
            it->second.waiting.push_back(
                Waiting{std::vector<uint8_t>(message.bytes, message.bytes + message.size), route == Route::HandedOver});
            it->second.waitingBytes += message.size;
            return;
        } else {
            turn = ~uint64_t(0); // refused below
        }
    }
    // The answer is given after the lock is released, and it goes out ahead of the replies still
    // owed to the channel. The request is not queued, so the client has to send it again.
    if (turn == ~uint64_t(0)) return handleNow(message, 0, REBO_STATUS_TargetBusy);
    if (!bytes) return handleNow(message);
    // Counted before the work is posted, because an executor may run it at once and finishTurn
    // then calls callReturned on the channel.
    channel->callHandedOver();
    postTurn(executor_, life_, channel, turn, std::move(bytes));
}

void REBOServer::postTurn(const REBOServerExecutor& executor, const std::shared_ptr<Life>& life, IChannel* channel,
                          uint64_t turn, std::shared_ptr<std::vector<uint8_t>> bytes) {
    // The channel's address serves the executor as a key for the client. The closure holds shared
    // owners of the life record and the bytes, so it stays valid if the server or this stack frame
    // is gone when it runs.
    executor(uint64_t(reinterpret_cast<uintptr_t>(channel)),
             [life, channel, turn, bytes](bool run) { runTurn(life, channel, turn, bytes, run); });
}

void REBOServer::runTurn(const std::shared_ptr<Life>& life, IChannel* channel, uint64_t turn,
                         const std::shared_ptr<std::vector<uint8_t>>& bytes, bool run) {
    // An executor that runs work at once would nest one turn in the other for every request a
    // client pipelined: turns posted meanwhile on this thread wait for the one running.
    thread_local std::deque<std::function<void()>>* later = nullptr;
    // Everything is captured by value, as the step may sit in the queue of an outer runTurn after
    // this call has returned.
    const auto step = [life, channel, turn, bytes, run] {
        std::vector<uint8_t> next;
        REBOServerExecutor executor;
        {
            // Held for the whole turn. It keeps the server from being deleted during the work, and
            // it means that turns of one server do not run at the same time.
            std::lock_guard<std::mutex> lock(life->mutex);
            if (!life->server || !life->server->finishTurn(channel, turn, *bytes, run, next)) return;
            // Copied while the server is known to exist; after the lock is released, the member
            // may be gone.
            executor = life->server->executor_;
        }
        // Posted with the mutex released, so code of the executor does not run under it. The
        // request that waited keeps the turn number of its predecessor, since it belongs to the
        // same run of the channel.
        postTurn(executor, life, channel, turn, std::make_shared<std::vector<uint8_t>>(std::move(next)));
    };
    // A nested call on this thread just queues its step and returns; the outermost call runs it.
    // The stack therefore stays flat however many requests were waiting.
    if (later) {
        later->push_back(step);
        return;
    }
    // The outermost call owns the queue, and `later` points to it just while the loop runs. Say
    // three requests are waiting and the executor runs work immediately: the first step queues the
    // second, the loop takes it, that one queues the third, and the depth does not grow.
    std::deque<std::function<void()>> queue;
    later = &queue;
    step();
    while (!queue.empty()) {
        const std::function<void()> next = std::move(queue.front());
        queue.pop_front();
        next();
    }
    later = nullptr;
}

// Serves one handed-over request and then those that waited behind it. Returns true when `next`
// holds a request to post for the same turn, false when the channel is finished or gone. The
// caller holds the life mutex.
bool REBOServer::finishTurn(IChannel* channel, uint64_t turn, const std::vector<uint8_t>& bytes, bool run,
                            std::vector<uint8_t>& next) {
    // Gives the channel's entry if it still belongs to this turn, otherwise null. It reads turns_,
    // so turnMutex_ must be held by the caller.
    const auto current = [&] {
        const auto it = turns_.find(channel);
        return it != turns_.end() && it->second.turn == turn ? &it->second : nullptr;
    };
    {
        // A channel that closed meanwhile (its address perhaps another's now) is not served.
        std::lock_guard<std::mutex> lock(turnMutex_);
        if (!current()) return false;
        // Marks the channel as in use while handleNow runs without turnMutex_. The mark is removed
        // and turnDone_ notified once the call is over, so a thread that waits for the channel can
        // go on.
        inHand_.insert(channel);
    }
    const REBOMessage message{uint32_t(bytes.size()), bytes.data(), channel};
    const int64_t start = threadCpuNs();
    // With `run` false the executor declined the work; the client still gets an answer, in the
    // layout of its call, and the target is left alone.
    handleNow(message, turn, run ? 0 : int32_t(REBO_STATUS_TargetBusy));
    const int64_t spent = threadCpuNs() - start;
    // The requests that waited behind it: those of this thread in order, under the lock, so that
    // the channel cannot close under them, up to the next one to hand over.
    std::unique_lock<std::mutex> lock(turnMutex_);
    inHand_.erase(inHand_.find(channel));
    turnDone_.notify_all();
    // Looked up afresh, since the channel may have closed while the lock was not held. Then its
    // entry is gone, and the requests that waited in it have no one left to answer.
    ChannelTurns* turns = current();
    if (!turns) return false;
    // Pairs with callHandedOver and reports the processor time this thread spent on the call, not
    // the time that passed.
    channel->callReturned(spent);
    turns->running = false;
    // Suppose the waiting requests are A for this thread, B to hand over and C for this thread. A
    // is answered here, B leaves through `next`, and C stays queued behind B until that turn ends.
    // So the replies keep the order of the requests.
    while (!turns->waiting.empty()) {
        Waiting waiting = std::move(turns->waiting.front());
        turns->waiting.pop_front();
        turns->waitingBytes -= waiting.bytes.size();
        if (waiting.handOver) {
            turns->running = true;
            channel->callHandedOver();
            next = std::move(waiting.bytes);
            return true;
        }
        // Called without a turn number, which matters: send would lock turnMutex_ for a numbered
        // turn, and this thread already holds it.
        handleNow(REBOMessage{uint32_t(waiting.bytes.size()), waiting.bytes.data(), channel});
    }
    // With the entry gone, the next request for the receiver thread is answered there directly,
    // and the next one to hand over begins a new turn.
    turns_.erase(channel);
    return false;
}

namespace {

using Request = REBOServer::Request;

// ---- Calls described by rows ------------------------------------------------------------------

// Whom a row calls.  Without its callee a row makes no call and answers with the values it starts
// with: its `absent` status (scalar rows) or REBO_STATUS_CmdNotSupported and count 0 (list rows).
enum class Callee : uint8_t { None, Target, Profiling, Disassembler, Host };

// What a row may call, gathered for one request. Any pointer except `server` may be null, and rows
// are run just after `reaches` has found theirs set.
struct Callees {
    REBO* target;
    REBOProfiling* profiling;
    REBODisassembler* disassembler;
    REBOWrapperHostInterface* host;
    REBOProfilingCallbacks* server; // the server's own profiling-callback face
};

bool reaches(const Callees& c, Callee who) {
    switch (who) {
    case Callee::Target:
        return c.target;
    case Callee::Profiling:
        return c.profiling;
    case Callee::Disassembler:
        return c.disassembler;
    case Callee::Host:
        return c.host;
    // False for None even with every pointer set. Rows without a callee have no function to call,
    // so this answer is what keeps their null pointer from being used.
    case Callee::None:
        break;
    }
    return false;
}

// A request's arguments, read by the letters of a row's request layout:
//   'w' a uint32, 'b' a byte taken as a flag, 'l' a word, '6' a uint32 carried from 6.0 on,
//   'A' an address with overlay, 'a' an address (into the location of `address`),
//   's' a counted text, 't' a uint32 n and a text within those n bytes.
// Scalars go to `v` in order, texts to `text` in order.
struct CallArgs {
    // Room for four scalars and two texts. decodeArgs counts up without a limit of its own, so a
    // row's layout may not ask for more than this.
    uint64_t v[4] = {};
    unsigned scalars = 0;
    // Shared by the letters 'A' and 'a'; for 'a' the overlay stays 0. One address per request is
    // the most a row can have.
    REBOAddrComplete_t address{};
    std::string text[2];
    uint32_t u(unsigned i) const { return uint32_t(v[i]); }
    const char* s(unsigned i) const { return text[i].c_str(); }
};

// A text that may lack its NUL ends at its stated length; the buffer holds only what arrived.
bool decodeTextWithin(const REBOMarshaller& m, REBOReader& r, std::string& text) {
    uint32_t n = 0;
    if (!m.decodeU32(r, n)) return false;
    // The stated length comes from the wire and could claim gigabytes. It is held to one more than
    // the bytes left: with 10 bytes remaining, a length of 4000000000 gives room for 11 and a
    // buffer of 12. The extra zero byte ends a text that came without a NUL.
    const size_t room = size_t(std::min<uint64_t>(n, uint64_t(r.remaining()) + 1));
    std::vector<char> buffer(room + 1, '\0');
    if (!m.decodeStringN(r, buffer.data(), buffer.size(), int32_t(room))) return false;
    text = buffer.data();
    return true;
}

bool decodeArgs(const REBOMarshaller& m, REBOReader& r, const char* layout, CallArgs& a) {
    unsigned texts = 0;
    // Scalars and texts are numbered separately: for "sbbs" the texts are text[0] and text[1], and
    // the flags between them v[0] and v[1]. Results of the single decoders are not tested, because
    // the reader remembers a failure, stops the loop and is reported at the end.
    for (const char* c = layout; *c && r.ok(); ++c) {
        uint32_t word = 0;
        uint8_t byte = 0;
        switch (*c) {
        case 'w':
            m.decodeU32(r, word);
            a.v[a.scalars++] = word;
            break;
        case '6':
            // The scalar takes its slot whether or not the peer's version sends it, so the
            // positions a row uses do not depend on the version.
            m.decodeU32From6(r, word);
            a.v[a.scalars++] = word;
            break;
        case 'b':
            m.decodeU8(r, byte);
            a.v[a.scalars++] = byte != 0;
            break;
        case 'l':
            m.decodeWord(r, a.v[a.scalars++]);
            break;
        case 'A':
            m.decodeAddrComplete(r, a.address);
            break;
        case 'a':
            m.decodeAddr(r, a.address.location);
            break;
        case 's':
            m.decodeString(r, a.text[texts++]);
            break;
        case 't':
            decodeTextWithin(m, r, a.text[texts++]);
            break;
        }
    }
    return r.ok();
}

using Encoder = bool (*)(const REBOMarshaller& m, REBOWriter& w, const void* element);
using Decoder = bool (*)(const REBOMarshaller& m, REBOReader& r, void* element);

// Wraps a member of the marshaller as a plain function on untyped memory, which lets records of
// different types share one table. Nothing checks the type at run time: T, the row's size and the
// type its call casts to must be the same.
template <class T, bool (REBOMarshaller::*Encode)(REBOWriter&, const T&) const>
bool encodeElement(const REBOMarshaller& m, REBOWriter& w, const void* element) {
    return (m.*Encode)(w, *static_cast<const T*>(element));
}

// The same for encoders that take their value by copy, as those of plain integers do; a pointer to
// such a member does not match the template above.
template <class T, bool (REBOMarshaller::*Encode)(REBOWriter&, T) const>
bool encodeValue(const REBOMarshaller& m, REBOWriter& w, const void* element) {
    return (m.*Encode)(w, *static_cast<const T*>(element));
}

template <class T, bool (REBOMarshaller::*Decode)(REBOReader&, T&) const>
bool decodeElement(const REBOMarshaller& m, REBOReader& r, void* element) {
    return (m.*Decode)(r, *static_cast<T*>(element));
}

template <class T> T* as(void* elements) {
    return static_cast<T*>(elements);
}

// What a scalar row's call gives back: values by the reply's letters, an address, a record.
struct CallOut {
    // A reply can hold two values at most, counting the letters 'w', '7', 'l' and 'b'. The status
    // is not among them: it is what the call returns.
    uint64_t v[2];
    REBOAddrComplete_t address;
    void* record;
};

using C = const Callees&;
using A = const CallArgs&;
using O = CallOut&;

// A call with a reply of fixed shape.  Letters of `reply`: 'w' a uint32, '7' a uint32 carried from
// 7.0 on, 'l' a word, 'b' a flag byte (each the next of the values), 'A' the address with overlay,
// 'a' the address, 'R' the record, 'S' the status, 'T' the status carried from 7.0 on.
struct ScalarCall {
    // One row replaces a handler: the generic code decodes by `request`, makes the call and
    // encodes by `reply`. The row also supplies the layout of a refusal, so the reply letters
    // serve both cases.
    uint32_t id;
    const char* request;
    const char* reply;
    Callee callee;
    int32_t absent;
    uint64_t preset;   // the first value before the call
    size_t recordSize; // a zero-filled record handed to the call ('R')
    Encoder encodeRecord;
    uint32_t (*call)(C c, A a, O o);
};

template <class T, bool (REBOMarshaller::*Encode)(REBOWriter&, const T&) const> constexpr Encoder recordOf() {
    return &encodeElement<T, Encode>;
}

constexpr int32_t kNotSupported = REBO_STATUS_CmdNotSupported;
constexpr int32_t kDisassemblerError = REBO_DISASSEMBLER_STATUS_ERROR;

// Example: row 10 reads two uint32, passes them to REBOBptConfigure and answers with the status
// alone. The order of the rows does not matter, as they are found by id. Adding a row is enough to
// serve a call, because dispatchTable fills its entries from here.
const ScalarCall kScalarCalls[] = {
    {9, "w", "S", Callee::Target, 0, 0, 0, nullptr, [](C c, A a, O) { return c.target->REBOBptClear(a.u(0)); }},
    {10, "ww", "S", Callee::Target, 0, 0, 0, nullptr,
     [](C c, A a, O) { return c.target->REBOBptConfigure(a.u(0), REBOBptConfigure_t(a.u(1))); }},
    {13, "w", "S", Callee::Target, 0, 0, 0, nullptr, [](C c, A a, O) { return c.target->REBOExecSetMode(a.u(0)); }},
    {14, "", "wS", Callee::Target, 0, 0, 0, nullptr,
     [](C c, A, O o) {
         // The target writes 32 bits while the reply values have 64, so a local of the right width
         // takes the result. Pointing into o.v[0] instead would fill one half of it, and which
         // half depends on the byte order.
         uint32_t mode = 0;
         const REBOReturn_t status = c.target->REBOExecGetMode(&mode);
         o.v[0] = mode;
         return status;
     }},
    {15, "wbb", "S", Callee::Target, 0, 0, 0, nullptr,
     [](C c, A a, O) { return c.target->REBOExecSingleStep(a.u(0), int8_t(a.v[1]), int8_t(a.v[2])); }},
    {16, "w", "S", Callee::Target, 0, 0, 0, nullptr, [](C c, A a, O) { return c.target->REBOExecReset(a.u(0)); }},
    {17, "", "S", Callee::Target, 0, 0, 0, nullptr, [](C c, A, O) { return c.target->REBOExecContinue(); }},
    {18, "", "S", Callee::Target, 0, 0, 0, nullptr, [](C c, A, O) { return c.target->REBOExecStop(); }},
    {20, "ww", "S", Callee::Target, 0, 0, 0, nullptr,
     [](C c, A a, O) { return c.target->REBOExecAssertException(a.u(0), a.u(1)); }},
    {33, "w", "S", Callee::Profiling, kNotSupported, 0, 0, nullptr,
     [](C c, A a, O) { return c.profiling->ProfileControl(a.u(0)); }},
    {34, "www", "S", Callee::Profiling, kNotSupported, 0, 0, nullptr,
     [](C c, A a, O) { return c.profiling->ProfileTraceControl(a.u(0), a.u(1), a.u(2)); }},
    {98, "w", "RS", Callee::Target, 0, 0, sizeof(REBOCacheInfo_t),
     recordOf<REBOCacheInfo_t, &REBOMarshaller::encodeCacheInfo>(),
     [](C c, A a, O o) { return c.target->REBOGetCacheInfo(a.u(0), as<REBOCacheInfo_t>(o.record)); }},
    // Semihosting and console channels, run-to and run-while, application parameters: not offered.
    {104, "ww", "wS", Callee::None, kNotSupported, 0, 0, nullptr, nullptr},
    {106, "ww", "wS", Callee::None, kNotSupported, 0, 0, nullptr, nullptr},
    {108, "ll", "S", Callee::None, kNotSupported, 0, 0, nullptr, nullptr},
    {109, "ll", "S", Callee::None, kNotSupported, 0, 0, nullptr, nullptr},
    {111, "t", "S", Callee::Host, REBO_STATUS_OK, 0, 0, nullptr,
     [](C c, A a, O) { return c.host->setApplication(a.s(0)); }},
    {112, "t", "S", Callee::None, kNotSupported, 0, 0, nullptr, nullptr},
    {113, "", "lS", Callee::Target, 0, 0, 0, nullptr, [](C c, A, O o) { return c.target->REBOGetInstructionCount(&o.v[0]); }},
    {114, "b", "lS", Callee::Target, 0, 0, 0, nullptr,
     [](C c, A a, O o) { return c.target->REBOGetCycleCount(&o.v[0], a.v[0] != 0); }},
    {115, "", "l", Callee::Target, 0, 0, 0, nullptr,
     [](C c, A, O o) {
         // This reply has no letter for a status, so the OK returned here is not sent; it just
         // satisfies the signature.
         o.v[0] = c.target->REBOGetPC();
         return uint32_t(REBO_STATUS_OK);
     }},
    {116, "", "bl", Callee::Target, 0, 0, 0, nullptr,
     [](C c, A, O o) {
         bool isVirtual = false;
         // The reply "bl" sends the flag first, so the flag belongs in v[0] and the address in
         // v[1], although the call delivers them the other way round.
         o.v[1] = c.target->REBOGetPC(&isVirtual);
         o.v[0] = isVirtual;
         return uint32_t(REBO_STATUS_OK);
     }},
    {117, "A", "A", Callee::Target, 0, 0, 0, nullptr,
     [](C c, A a, O o) {
         o.address = c.target->REBOVirtualToPhysical(a.address);
         return uint32_t(REBO_STATUS_OK);
     }},
    {118, "A", "A", Callee::Target, 0, 0, 0, nullptr,
     [](C c, A a, O o) {
         o.address = c.target->REBOPhysicalToVirtual(a.address);
         return uint32_t(REBO_STATUS_OK);
     }},
    {125, "", "wT", Callee::Profiling, kNotSupported, 0, 0, nullptr,
     [](C c, A, O o) {
         uint32_t number = 0;
         const REBOReturn_t status = c.profiling->GetNumberOfInstructions(&number);
         o.v[0] = number;
         return status;
     }},
    // The client then uses the disassembler calls, whether the target has a disassembler or not.
    {129, "", "bS", Callee::None, REBO_STATUS_OK, 1, 0, nullptr, nullptr},
    {138, "w", "RS", Callee::Target, 0, 0, sizeof(REBOBptRequest_t),
     recordOf<REBOBptRequest_t, &REBOMarshaller::encodeBptRequest>(),
     [](C c, A a, O o) {
         auto* request = as<REBOBptRequest_t>(o.record);
         // The record arrives zeroed; the flag is set beforehand, so it reads true unless the
         // target changes it. bptSet does the same for incoming requests.
         request->useFormalCondition = true;
         return c.target->REBOBptRead(a.u(0), request);
     }},
    {140, "sbbs", "S", Callee::Target, 0, 0, 0, nullptr,
     [](C c, A a, O) { return c.target->REBOExecLoadApplication(a.s(0), a.v[0] != 0, a.v[1] != 0, a.s(1)); }},
    {141, "s", "S", Callee::Target, 0, 0, 0, nullptr, [](C c, A a, O) { return c.target->REBOExecUnloadApplication(a.s(0)); }},
    {143, "s", "RS", Callee::Target, 0, 0, sizeof(REBOParameterInfo_t),
     recordOf<REBOParameterInfo_t, &REBOMarshaller::encodeParameterInfo>(),
     [](C c, A a, O o) { return c.target->REBOGetParameterInfo(a.s(0), as<REBOParameterInfo_t>(o.record)); }},
    {145, "", "RS", Callee::Target, 0, 0, sizeof(REBOTargetInfo_t),
     recordOf<REBOTargetInfo_t, &REBOMarshaller::encodeTargetInfo>(),
     [](C c, A, O o) { return c.target->REBOGetTargetInfo(as<REBOTargetInfo_t>(o.record)); }},
    {146, "s6", "S", Callee::Profiling, kNotSupported, 0, 0, nullptr,
     [](C c, A a, O) { return c.profiling->RegisterProfileResourceAccess(a.s(0), a.u(0)); }},
    {147, "s", "S", Callee::Profiling, kNotSupported, 0, 0, nullptr,
     [](C c, A a, O) { return c.profiling->UnregisterProfileResourceAccess(a.s(0)); }},
    // The server receives the profiling callbacks and hands them to its clients.
    {148, "", "S", Callee::Profiling, kNotSupported, 0, 0, nullptr,
     [](C c, A, O) { return c.profiling->ProfileRegisterCallBack(c.server); }},
    {149, "", "S", Callee::Profiling, kNotSupported, 0, 0, nullptr,
     [](C c, A, O) { return c.profiling->ProfileUnregisterCallBack(c.server); }},
    {152, "", "7", Callee::Disassembler, 0, 0, 0, nullptr,
     [](C c, A, O o) {
         o.v[0] = c.disassembler->GetType();
         return uint32_t(REBO_DISASSEMBLER_STATUS_OK);
     }},
    {153, "", "w", Callee::Disassembler, 0, 0xFFFFFFFFu, 0, nullptr,
     [](C c, A, O o) {
         // Without a disassembler the row's preset of 0xFFFFFFFF is sent. As the reply carries no
         // status, that value is the client's one sign that nothing was asked.
         o.v[0] = c.disassembler->GetModeCount();
         return uint32_t(REBO_DISASSEMBLER_STATUS_OK);
     }},
    {155, "", "w", Callee::Disassembler, 0, 0xFFFFFFFFu, 0, nullptr,
     [](C c, A, O o) {
         o.v[0] = c.disassembler->GetCurrentMode();
         return uint32_t(REBO_DISASSEMBLER_STATUS_OK);
     }},
    {157, "sw", "aT", Callee::Disassembler, kDisassemblerError, 0, 0, nullptr,
     [](C c, A a, O o) {
         return uint32_t(c.disassembler->GetAddressForSourceReference(a.s(0), a.u(0), &o.address.location));
     }},
    {159, "a", "7T", Callee::Disassembler, kDisassemblerError, 0, 0, nullptr,
     [](C c, A a, O o) {
         // Starts at 0, so a disassembler that fails without touching it does not send an
         // undefined value. Both type and status are left out of the reply before 7.0.
         uint32_t type = 0;
         const REBODisassemblerStatus status = c.disassembler->GetInstructionType(&a.address.location, &type);
         o.v[0] = type;
         return uint32_t(status);
     }},
};

// A call on an array of elements.  The request's scalars come first, the last of them the count;
// then, when the row decodes them, that many elements.  The array handed to the callee holds the
// count's elements, zero-filled (or as read).  Letters of `reply`: 'r' the callee's result, 'n' the
// count the callee gave back (held to the count asked for), 'E' that many elements, 'S' the status,
// '1' the byte 1.
struct ListCall {
    // The element type appears four times in a row, in size, decoder, encoder and call, and must
    // be the same in each. A null decoder means that the request carries just the count; a null
    // encoder is allowed only where `reply` has no 'E'.
    uint32_t id;
    const char* request;
    const char* reply;
    Callee callee;
    size_t elementSize;
    Decoder decode;
    Encoder encode;
    uint32_t (*call)(C c, A a, uint32_t* result, uint32_t* actual, void* elements);
};

// Parameter values asked for: the id from 7.0.2 on, its data type from 6.0 on.
bool decodeWantedValue(const REBOMarshaller& m, REBOReader& r, void* e) {
    auto* value = as<REBOParameterValue_t>(e);
    // A peer whose version lacks the feature sends no ids; nothing is read and the element stays
    // zeroed, which the target then sees.
    return !m.has(REBOVersionFeature::ParameterIdsInRequest) ||
           (m.decodeU32(r, value->parameterID) && m.decodeU32From6(r, value->dataType));
}

// Instruction frequencies: the instruction number above 6.0 (and the count when written).
bool decodeInstructionNumber(const REBOMarshaller& m, REBOReader& r, void* e) {
    return !m.has(REBOVersionFeature::InstructionIds) ||
           m.decodeU32(r, as<REBOProfileInstructionResult_t>(e)->instructionNumber);
}

bool decodeInstructionFrequency(const REBOMarshaller& m, REBOReader& r, void* e) {
    // The number must be read before the count, in the order of the wire. For versions without
    // instruction ids the count stands alone.
    return decodeInstructionNumber(m, r, e) && m.decodeWord(r, as<REBOProfileInstructionResult_t>(e)->count);
}

bool encodeInstructionFrequency(const REBOMarshaller& m, REBOWriter& w, const void* e) {
    // Just the count goes back, without the instruction number: the client matches the answers to
    // its request by position.
    return m.encodeWord(w, static_cast<const REBOProfileInstructionResult_t*>(e)->count);
}

using U = uint32_t*;
using E = void*;

// Example: row 23 reads three uint32, of which the last is the count asked for; its reply is the
// count delivered, that many memory blocks and the status. Rows 27 and 28 send the status before
// the elements, and that order belongs to the protocol, so it must not be evened out.
const ListCall kListCalls[] = {
    {7, "ww", "nES", Callee::Target, sizeof(REBOBptDescription_t), nullptr,
     &encodeElement<REBOBptDescription_t, &REBOMarshaller::encodeBptDescription>,
     [](C c, A a, U, U n, E e) { return c.target->REBOBptGetList(a.u(0), a.u(1), n, as<REBOBptDescription_t>(e)); }},
    {11, "ww", "nES", Callee::Target, sizeof(REBOExecMode_t), nullptr,
     &encodeElement<REBOExecMode_t, &REBOMarshaller::encodeExecMode>,
     [](C c, A a, U, U n, E e) { return c.target->REBOExecGetModes(a.u(0), a.u(1), n, as<REBOExecMode_t>(e)); }},
    {12, "ww", "nES", Callee::Target, sizeof(REBOResetLevel_t), nullptr,
     &encodeElement<REBOResetLevel_t, &REBOMarshaller::encodeResetLevel>,
     [](C c, A a, U, U n, E e) {
         return c.target->REBOExecGetResetLevels(a.u(0), a.u(1), n, as<REBOResetLevel_t>(e));
     }},
    {19, "ww", "nES", Callee::Target, sizeof(REBOExceptionInfo_t), nullptr,
     &encodeElement<REBOExceptionInfo_t, &REBOMarshaller::encodeException>,
     [](C c, A a, U, U n, E e) {
         return c.target->REBOExecGetExceptions(a.u(0), a.u(1), n, as<REBOExceptionInfo_t>(e));
     }},
    {21, "ww", "nES", Callee::Target, sizeof(REBOPipeStageInfo_t), nullptr,
     &encodeElement<REBOPipeStageInfo_t, &REBOMarshaller::encodePipeStage>,
     [](C c, A a, U, U n, E e) {
         return c.target->REBOExecGetPipeStages(a.u(0), a.u(1), n, as<REBOPipeStageInfo_t>(e));
     }},
    {22, "ww", "nES", Callee::Target, sizeof(REBOMemSpaceInfo_t), nullptr,
     &encodeElement<REBOMemSpaceInfo_t, &REBOMarshaller::encodeMemSpaceInfo>,
     [](C c, A a, U, U n, E e) { return c.target->REBOMemGetSpaces(a.u(0), a.u(1), n, as<REBOMemSpaceInfo_t>(e)); }},
    {23, "www", "nES", Callee::Target, sizeof(REBOMemBlockInfo_t), nullptr,
     &encodeElement<REBOMemBlockInfo_t, &REBOMarshaller::encodeMemBlockInfo>,
     [](C c, A a, U, U n, E e) {
         return c.target->REBOMemGetBlocks(a.u(0), a.u(1), a.u(2), n, as<REBOMemBlockInfo_t>(e));
     }},
    {26, "ww", "nES", Callee::Target, sizeof(uint32_t), nullptr, &encodeValue<uint32_t, &REBOMarshaller::encodeU32>,
     [](C c, A a, U, U n, E e) { return c.target->REBOMemGetOverlays(a.u(0), a.u(1), n, as<uint32_t>(e)); }},
    {27, "ww", "nSE", Callee::Target, sizeof(REBORegGroup_t), nullptr,
     &encodeElement<REBORegGroup_t, &REBOMarshaller::encodeRegGroup>,
     [](C c, A a, U, U n, E e) { return c.target->REBORegGetGroups(a.u(0), a.u(1), n, as<REBORegGroup_t>(e)); }},
    {28, "www", "nSE", Callee::Target, sizeof(REBORegInfo_t), nullptr,
     &encodeElement<REBORegInfo_t, &REBOMarshaller::encodeRegInfo>,
     [](C c, A a, U, U n, E e) {
         return c.target->REBORegGetMap(a.u(0), a.u(1), a.u(2), n, as<REBORegInfo_t>(e));
     }},
    {29, "www", "nES", Callee::Target, sizeof(uint32_t), nullptr, &encodeValue<uint32_t, &REBOMarshaller::encodeU32>,
     [](C c, A a, U, U n, E e) {
         return c.target->REBORegGetCompound(a.u(0), a.u(1), a.u(2), n, as<uint32_t>(e));
     }},
    {32, "ww", "S", Callee::Profiling, sizeof(REBOProfileSetup_t), &decodeElement<REBOProfileSetup_t, &REBOMarshaller::decodeProfileSetup>, nullptr,
     [](C c, A a, U, U, E e) { return c.profiling->ProfileSetup(a.u(0), a.u(1), as<REBOProfileSetup_t>(e)); }},
    {35, "ww", "rnES", Callee::Profiling, sizeof(uint64_t), nullptr, &encodeValue<uint64_t, &REBOMarshaller::encodeU64>,
     [](C c, A a, U r, U n, E e) { return c.profiling->ProfileGetExecution(r, a.u(0), a.u(1), n, as<uint64_t>(e)); }},
    {36, "ww", "rnES", Callee::Profiling, sizeof(uint64_t), nullptr, &encodeValue<uint64_t, &REBOMarshaller::encodeU64>,
     [](C c, A a, U r, U n, E e) { return c.profiling->ProfileGetMemory(r, a.u(0), a.u(1), n, as<uint64_t>(e)); }},
    {37, "ww", "nES", Callee::Profiling, sizeof(REBOProfileTrace_t), nullptr,
     &encodeElement<REBOProfileTrace_t, &REBOMarshaller::encodeProfileTrace>,
     [](C c, A a, U, U n, E e) {
         return c.profiling->ProfileGetTrace(a.u(0), a.u(1), n, as<REBOProfileTrace_t>(e));
     }},
    {102, "ww", "nES", Callee::Target, sizeof(REBOParameterInfo_t), nullptr,
     &encodeElement<REBOParameterInfo_t, &REBOMarshaller::encodeParameterInfo>,
     [](C c, A a, U, U n, E e) {
         return c.target->REBOGetParameters(a.u(0), a.u(1), n, as<REBOParameterInfo_t>(e));
     }},
    // The error report is the target's to fill; it does not travel.
    {103, "w", "1S", Callee::Target, sizeof(REBOParameterValue_t),
     &decodeElement<REBOParameterValue_t, &REBOMarshaller::decodeParameterValue>, nullptr,
     [](C c, A a, U, U, E e) {
         // Lives on the heap for the length of the call and is freed on return, so a target must
         // not keep the pointer. The reply is a constant byte and the status; which parameter was
         // wrong is not passed on.
         std::unique_ptr<REBOFactoryErrorMessage_t> error(new REBOFactoryErrorMessage_t());
         error->erroneousParameterId = REBOFactoryErrorMessage_t::kNoParameter;
         return c.target->REBOSetParameters(a.u(0), as<REBOParameterValue_t>(e), error.get());
     }},
    // Semihosting input is not offered; the values are read and dropped.
    {105, "ww", "S", Callee::None, sizeof(uint32_t), &decodeElement<uint32_t, &REBOMarshaller::decodeU32>, nullptr,
     nullptr},
    {110, "ww", "nES", Callee::Target, sizeof(REBOPipeStageFieldInfo_t), nullptr,
     &encodeElement<REBOPipeStageFieldInfo_t, &REBOMarshaller::encodePipeStageField>,
     [](C c, A a, U, U n, E e) {
         return c.target->REBOExecGetPipeStageFields(a.u(0), a.u(1), n, as<REBOPipeStageFieldInfo_t>(e));
     }},
    {119, "ww", "nES", Callee::Profiling, sizeof(REBOProfileRegisterAccess_t),
     &decodeElement<REBOProfileRegisterAccess_t, &REBOMarshaller::decodeRegisterAccess>,
     &encodeElement<REBOProfileRegisterAccess_t, &REBOMarshaller::encodeRegisterAccess>,
     [](C c, A a, U, U n, E e) {
         // From this row on the profiling calls take the array first and the count pointer last,
         // the reverse of the target's calls above.
         return c.profiling->ProfileGetRegAccesses(a.u(0), a.u(1), as<REBOProfileRegisterAccess_t>(e), n);
     }},
    {120, "ww", "nS", Callee::Profiling, sizeof(REBOProfileRegisterAccess_t),
     &decodeElement<REBOProfileRegisterAccess_t, &REBOMarshaller::decodeRegisterAccess>, nullptr,
     [](C c, A a, U, U n, E e) {
         return c.profiling->ProfileSetRegAccesses(a.u(0), a.u(1), as<REBOProfileRegisterAccess_t>(e), n);
     }},
    {121, "Aw", "nES", Callee::Profiling, sizeof(REBOProfileMemoryAccess_t), nullptr,
     &encodeElement<REBOProfileMemoryAccess_t, &REBOMarshaller::encodeMemoryAccess>,
     [](C c, A a, U, U n, E e) {
         return c.profiling->ProfileGetMemAccesses(a.address, a.u(0), as<REBOProfileMemoryAccess_t>(e), n);
     }},
    {122, "Aw", "nS", Callee::Profiling, sizeof(REBOProfileMemoryAccess_t),
     &decodeElement<REBOProfileMemoryAccess_t, &REBOMarshaller::decodeMemoryAccess>, nullptr,
     [](C c, A a, U, U n, E e) {
         return c.profiling->ProfileSetMemAccesses(a.address, a.u(0), as<REBOProfileMemoryAccess_t>(e), n);
     }},
    {123, "lw", "nES", Callee::Profiling, sizeof(uint64_t), nullptr, &encodeValue<uint64_t, &REBOMarshaller::encodeWord>,
     [](C c, A a, U, U n, E e) {
         // The address is a word and is taken from v whole; u(0) would cut it to 32 bits. It fills
         // the first scalar, so the count is u(1).
         return c.profiling->ProfileGetAddrExecutionFrequency(a.v[0], a.u(1), as<uint64_t>(e), n);
     }},
    {124, "lw", "nS", Callee::Profiling, sizeof(uint64_t), &decodeElement<uint64_t, &REBOMarshaller::decodeWord>,
     nullptr,
     [](C c, A a, U, U n, E e) {
         return c.profiling->ProfileSetAddrExecutionFrequency(a.v[0], a.u(1), as<uint64_t>(e), n);
     }},
    {126, "w", "nES", Callee::Profiling, sizeof(REBOProfileInstructionResult_t), nullptr,
     &encodeElement<REBOProfileInstructionResult_t, &REBOMarshaller::encodeInstructionResult>,
     [](C c, A a, U, U n, E e) {
         return c.profiling->ProfileInitInstructionResultArray(a.u(0), as<REBOProfileInstructionResult_t>(e), n);
     }},
    {127, "w", "nES", Callee::Profiling, sizeof(REBOProfileInstructionResult_t), &decodeInstructionNumber,
     &encodeInstructionFrequency,
     [](C c, A a, U, U n, E e) {
         // The array is used both ways: its instruction numbers come from the request, and the
         // callee puts the counts into the same elements, which are then encoded.
         return c.profiling->ProfileGetInstructionExecutionFrequency(a.u(0), as<REBOProfileInstructionResult_t>(e), n);
     }},
    {128, "w", "nS", Callee::Profiling, sizeof(REBOProfileInstructionResult_t), &decodeInstructionFrequency, nullptr,
     [](C c, A a, U, U n, E e) {
         return c.profiling->ProfileSetInstructionExecutionFrequency(a.u(0), as<REBOProfileInstructionResult_t>(e), n);
     }},
    {142, "ww", "nES", Callee::Target, sizeof(uint64_t), nullptr, &encodeValue<uint64_t, &REBOMarshaller::encodeWord>,
     [](C c, A a, U, U n, E e) { return c.target->REBOGetCommitedPCs(a.u(0), a.u(1), n, as<uint64_t>(e)); }},
    {144, "w", "nES", Callee::Target, sizeof(REBOParameterValue_t), &decodeWantedValue,
     &encodeElement<REBOParameterValue_t, &REBOMarshaller::encodeParameterValue>,
     [](C c, A a, U, U n, E e) { return c.target->REBOGetParameterValues(a.u(0), n, as<REBOParameterValue_t>(e)); }},
};

template <class Row, size_t N> const Row* findRow(const Row (&rows)[N], uint32_t id) {
    // A plain search, sufficient for tables this short. The generic handlers use the result
    // untested, since dispatchTable sends them just the ids found in their table; refuse does test
    // for null.
    for (const Row& row : rows)
        if (row.id == id) return &row;
    return nullptr;
}

// doSideEffects of the memory calls: one byte from 6.0 on, before it a uint32 of which the
// lowest byte counts.
int8_t decodeSideEffects(const REBOMarshaller& m, REBOReader& r) {
    // Returns 0 or 1. Before 6.0 a value of 0x100 counts as false and 0x101 as true, as the upper
    // bytes are ignored. A failed read also gives 0, so callers look at the reader before they act
    // on it.
    if (m.has(REBOVersionFeature::Fields60)) {
        uint8_t b = 0;
        m.decodeU8(r, b);
        return b != 0;
    }
    uint32_t w = 0;
    m.decodeU32(r, w);
    return (w & 0xFF) != 0;
}

// Records of the request, each decoded into a zeroed one; the payload bounds their number.
template <class T, class Decode> bool decodeRecords(uint32_t count, std::vector<T>& records, Decode&& decode) {
    // Grows with the records that really arrive and reserves nothing for the stated count. A count
    // of four billion with two records behind it fails at the third, having stored two.
    for (uint32_t i = 0; i < count; ++i) {
        T record{};
        if (!decode(record)) return false;
        records.push_back(record);
    }
    return true;
}

} // namespace

// Handlers share a contract with handleNow. They return without a reply when the reader has
// failed, and are then answered for; otherwise they leave a finished reply in the request, or send
// it and clear it. Those that answer with a short, fixed layout call begin directly, while the
// ones with variable content go through writeReply.
struct REBOServerHandlers {
    // Writes the reply, growing its buffer from `extra` bytes past the header space when the
    // encoding turns out longer, up to one frame; a reply that cannot fit is answered with status 6.
    template <class F> static void writeReply(REBOServer&, Request& request, uint64_t extra, F&& write) {
        const REBOMarshaller& m = request.m;
        // `extra` is a first guess and need not be exact. From 0 it grows to 4096, 12288, 28672
        // and so on until the reply fits. Because `write` may run several times, it must do
        // nothing but encode: the call to the target has to be finished before, or it would be
        // repeated.
        for (;;) {
            REBOWriter& w = request.begin(m, size_t(std::min(extra, kREBORequestSizeCap)));
            write(w);
            if (w.ok()) return;
            // The last attempt has been made with the full cap, so a further round would not have
            // more room.
            if (extra >= kREBORequestSizeCap) break;
            extra = extra * 2 + 4096;
        }
        // This answer is the header and a status alone, not the layout of the call. The target's
        // work has been done by then; just its result cannot be delivered.
        request.reply.clear();
        m.encodeStatus(request.begin(m), REBO_STATUS_InsufficientResources);
    }

    static Callees callees(REBOServer& server, Callee who) {
        // The disassembler is fetched just for rows that need it, because getting it means calling
        // the target.
        return Callees{server.target_, server.profiling_,
                       who == Callee::Disassembler ? server.getDisassembler() : nullptr,
                       server.hostInterface_, static_cast<REBOProfilingCallbacks*>(&server)};
    }

    static void scalar(REBOServer& server, Request& request) {
        const ScalarCall* row = findRow(kScalarCalls, request.header.id);
        const REBOMarshaller& m = request.m;
        CallArgs args;
        // The reader has failed, and handleNow turns that into a refusal; nothing has been called
        // yet.
        if (!decodeArgs(m, request.args, row->request, args)) return;
        std::vector<uint8_t> record(row->recordSize, 0);
        // v[0] starts with the preset and v[1] with 0. These values are sent unchanged when the
        // callee is missing, so a reply has its full layout in that case too.
        CallOut out{{row->preset, 0}, {}, record.data()};
        const Callees c = callees(server, row->callee);
        const int32_t status = reaches(c, row->callee) ? row->call(c, args, out) : row->absent;
        // `next` moves through the values as letters use them up. For "bl" the flag takes v[0] and
        // the word v[1]; letters for addresses, records and status do not advance it. It is
        // declared inside, so a repeated attempt starts at the first value again.
        writeReply(server, request, record.size(), [&](REBOWriter& w) {
            unsigned next = 0;
            for (const char* letter = row->reply; *letter; ++letter) {
                switch (*letter) {
                case 'w':
                    m.encodeU32(w, uint32_t(out.v[next++]));
                    break;
                case '7':
                    // Uses up its value even if the peer is older than 7.0 and receives nothing
                    // for it.
                    m.encodeU32From7(w, uint32_t(out.v[next++]));
                    break;
                case 'l':
                    m.encodeWord(w, out.v[next++]);
                    break;
                case 'b':
                    m.encodeBool(w, out.v[next++] != 0);
                    break;
                case 'A':
                    m.encodeAddrComplete(w, out.address);
                    break;
                case 'a':
                    m.encodeAddr(w, out.address.location);
                    break;
                case 'R':
                    row->encodeRecord(m, w, record.data());
                    break;
                case 'S':
                    m.encodeStatus(w, status);
                    break;
                case 'T':
                    m.encodeU32From7(w, uint32_t(status));
                    break;
                }
            }
        });
    }

    static void list(REBOServer& server, Request& request) {
        const ListCall* row = findRow(kListCalls, request.header.id);
        const REBOMarshaller& m = request.m;
        REBOReader& r = request.args;
        CallArgs args;
        if (!decodeArgs(m, r, row->request, args)) return;
        // The count is the last scalar by convention, so a row needs at least one. For "Aw" it is
        // v[0], because an address is not a scalar.
        const uint32_t desired = args.u(args.scalars - 1);
        uint32_t result = 0, actual = 0;
        // Stands when the count is too large for a frame. The elements are then not read either,
        // and the reply has its normal layout with a count of 0.
        int32_t status = REBO_STATUS_IllegalArgument;
        std::vector<uint8_t> elements;
        // The product is formed in 64 bits; in 32 bits a count of 0x20000000 with 8-byte elements
        // would wrap to 0 and pass the test.
        if (uint64_t(desired) * row->elementSize <= kREBORequestSizeCap) {
            // At least one byte, so that the callee never gets a null array.
            elements.assign(std::max<size_t>(size_t(desired) * row->elementSize, 1), 0);
            // Elements the request carries are read whoever takes them, and only from the request.
            if (row->decode)
                for (uint32_t i = 0; i < desired; ++i)
                    if (!row->decode(m, r, elements.data() + size_t(i) * row->elementSize)) return;
            const Callees c = callees(server, row->callee);
            status = REBO_STATUS_CmdNotSupported;
            if (reaches(c, row->callee)) {
                // The array may already hold decoded elements; the callee reads or overwrites them
                // in place. It must keep to `desired` elements, which is all the room there is.
                status = row->call(c, args, &result, &actual, elements.data());
                // A callee that reports more than it was given room for is held to the room.
                actual = std::min(actual, desired);
            }
        }
        // The size in memory serves as the first guess for the size on the wire. The two differ,
        // since texts and words have their own encodings, and writeReply corrects a guess that is
        // too small.
        writeReply(server, request, uint64_t(actual) * row->elementSize, [&](REBOWriter& w) {
            for (const char* letter = row->reply; *letter; ++letter) {
                switch (*letter) {
                case 'r':
                    m.encodeU32(w, result);
                    break;
                case 'n':
                    m.encodeU32(w, actual);
                    break;
                case '1':
                    m.encodeU8(w, 1);
                    break;
                case 'S':
                    m.encodeStatus(w, status);
                    break;
                case 'E':
                    // The bound is the clamped count, so encoding stays inside the array even if
                    // the callee reported more.
                    for (uint32_t i = 0; i < actual; ++i)
                        row->encode(m, w, elements.data() + size_t(i) * row->elementSize);
                    break;
                }
            }
        });
    }

    // ZUPI_CACHE_READ and ZUPI_CACHE_WRITE: the line size is the target's, so the handler asks for
    // it before it sizes (and, for a write, reads) the lines.  Tags travel as their lowest byte.
    static void cacheLines(REBOServer& server, Request& request) {
        // One handler serves both directions. Up to the line count the requests are alike; after
        // it a read has its side-effects word, while a write has the lines first and that word
        // last.
        const bool write = request.header.id == 100;
        const REBOMarshaller& m = request.m;
        REBOReader& r = request.args;
        REBOAddrComplete_t at{};
        uint32_t lines = 0, sideEffects = 0;
        if (!(m.decodeAddr(r, at.location) && m.decodeU32(r, lines))) return;
        if (!write && !m.decodeU32(r, sideEffects)) return;
        REBOCacheInfo_t geometry{};
        int32_t status = server.target_->REBOGetCacheInfo(at.location.space, &geometry);
        // Held in 64 bits so that the products with the line count below do not wrap.
        const uint64_t lineSize = geometry.cacheLineSize;
        using Buffer = std::unique_ptr<void, decltype(&std::free)>;
        Buffer data(nullptr, &std::free), tags(nullptr, &std::free), dirty(nullptr, &std::free),
            valid(nullptr, &std::free);
        uint32_t done = 0;
        // A failed geometry answers with its status and no lines; the reply of a read must fit one frame.
        if (status == REBO_STATUS_OK && uint64_t(lines) * (lineSize + 3) > kREBORequestSizeCap)
            status = REBO_STATUS_IllegalArgument;
        if (status == REBO_STATUS_OK) {
            const size_t count = std::max<size_t>(lines, 1);
            // Sizes of 0 are raised to one byte or one entry, so a null result means a failed
            // allocation and the target gets real pointers even for no lines. Example: 4 lines of
            // 32 bytes take 128 data bytes, and on the wire 4 * (32 + 3) = 140 with tag, dirty and
            // valid bytes.
            data.reset(std::calloc(std::max<size_t>(size_t(lineSize * lines), 1), 1));
            tags.reset(std::calloc(count, sizeof(uint64_t)));
            dirty.reset(std::calloc(count, sizeof(bool)));
            valid.reset(std::calloc(count, sizeof(bool)));
            if (!data || !tags || !dirty || !valid) {
                std::perror("REBOServer::handleRequest: cannot allocate data buffer");
                status = REBO_STATUS_InsufficientResources;
            }
        }
        auto* bytes = static_cast<uint8_t*>(data.get());
        auto* tag = static_cast<uint64_t*>(tags.get());
        auto* isDirty = static_cast<bool*>(dirty.get());
        auto* isValid = static_cast<bool*>(valid.get());
        // The data of all lines comes first, followed by one group of tag, dirty and valid for
        // each line. If the geometry failed, the rest of the request stays unread, because the
        // size of the data is unknown; the client still gets the status.
        if (status == REBO_STATUS_OK && write) {
            m.decodeBytes(r, bytes, int64_t(lineSize * lines));
            for (uint32_t i = 0; i < lines && r.ok(); ++i) {
                uint8_t low = 0;
                m.decodeU8(r, low);
                tag[i] = low;
                m.decodeBool(r, isDirty[i]);
                m.decodeBool(r, isValid[i]);
            }
            // Nothing has been written to the cache at this point, so a request that ends too soon
            // changes nothing.
            if (!m.decodeU32(r, sideEffects)) return;
        }
        if (status == REBO_STATUS_OK) {
            const int8_t side = sideEffects != 0;
            status =
                write ? server.target_->REBOCacheWrite(at, lines, bytes, tag, isDirty, isValid, &done, side)
                      : server.target_->REBOCacheRead(at, lines, bytes, tag, isDirty, isValid, &done, side);
            // The count indexes the arrays when the reply is encoded, so it is held to the number
            // of lines they have.
            done = std::min(done, lines);
        }
        // A write answers with count and status alone, hence no extra room. For a read the guess
        // is exact: line data plus three bytes for each finished line.
        writeReply(server, request, write ? 0 : done * (lineSize + 3), [&](REBOWriter& w) {
            m.encodeU32(w, done);
            if (!write && done) {
                m.encodeBytes(w, bytes, int64_t(lineSize * done));
                for (uint32_t i = 0; i < done; ++i) {
                    m.encodeU8(w, uint8_t(tag[i]));
                    m.encodeBool(w, isDirty[i]);
                    m.encodeBool(w, isValid[i]);
                }
            }
            m.encodeStatus(w, status);
        });
    }

    // ZUPI_CONSOLE_NOTIFY_INPUT: 0xFFFFFFFF says the client's input has arrived.  Answered before
    // the waiting simulation thread goes on, so that the notice's reply comes before the replies
    // of the client's calls that waited behind the input.
    static void notifyInput(REBOServer& server, Request& request) {
        const REBOMarshaller& m = request.m;
        uint32_t value = 0;
        if (!m.decodeU32(request.args, value)) return;
        const bool arrived = value == 0xFFFFFFFFu;
        m.encodeStatus(request.begin(m), arrived ? REBO_STATUS_OK : REBO_STATUS_CmdNotSupported);
        // Other values are answered as unsupported and wake nobody; handleNow sends that reply.
        if (!arrived) return;
        server.send(request);
        // Cleared so that handleNow does not send the reply a second time.
        request.reply.clear();
        server.notifyConsoleInput();
    }

    // REBO_EXEC_GET_LOADED_APPLICATIONS: one slot of the client's widths per application in each
    // buffer; the used slots travel as they are, zero bytes included.
    static void loadedApplications(REBOServer& server, Request& request) {
        const REBOMarshaller& m = request.m;
        REBOReader& r = request.args;
        uint32_t start = 0, desired = 0, fileWidth = 0, parameterWidth = 0;
        if (!(m.decodeU32(r, start) && m.decodeU32(r, desired) && m.decodeU32(r, fileWidth) &&
              m.decodeU32(r, parameterWidth)))
            return;
        // Bytes that one application takes in both buffers together. With widths of 256 and 128, a
        // request for 10 applications needs 3840 bytes.
        const uint64_t slots = uint64_t(fileWidth) + parameterWidth;
        uint32_t actual = 0;
        int32_t status = REBO_STATUS_IllegalArgument;
        std::vector<char> files, parameters;
        if (desired * slots <= kREBORequestSizeCap) {
            // The extra byte gives the target a valid pointer when the count or a width is 0.
            files.assign(size_t(desired) * fileWidth + 1, '\0');
            parameters.assign(size_t(desired) * parameterWidth + 1, '\0');
            status = server.target_->REBOExecGetLoadedApplications(
                start, desired, &actual, files.data(), fileWidth, parameters.data(), parameterWidth);
            actual = std::min(actual, desired);
        }
        writeReply(server, request, actual * slots, [&](REBOWriter& w) {
            m.encodeU32(w, actual);
            // The file slots of all applications come first, then all parameter slots, matching
            // the two buffers. The client has to split them by the widths it asked for.
            m.encodeBytes(w, files.data(), int64_t(uint64_t(actual) * fileWidth));
            m.encodeBytes(w, parameters.data(), int64_t(uint64_t(actual) * parameterWidth));
            m.encodeStatus(w, status);
        });
    }

    // The disassembler calls whose results arrive through the collector.  The counts sent are
    // those of the results kept, so a disassembler that reports other kinds too cannot make the
    // reply read past them.
    static size_t textBytes(const std::vector<std::string>& texts) {
        // An estimate for writeReply: the characters plus 16 bytes for whatever accompanies a
        // text. Being too low costs another attempt, not a wrong reply.
        size_t n = 0;
        for (const std::string& t : texts)
            n += t.size() + 16;
        return n;
    }

    static void modeNames(REBOServer& server, Request& request) {
        const REBOMarshaller& m = request.m;
        REBOServerDisassemblerCB found;
        // The collector lives on this stack, so the disassembler has to deliver during the call.
        // Without one the reply is a count of 0; it has no status to say why.
        if (REBODisassembler* d = server.getDisassembler()) d->GetModeNames(&found);
        writeReply(server, request, textBytes(found.modeNames), [&](REBOWriter& w) {
            m.encodeU32(w, uint32_t(found.modeIds.size()));
            for (size_t i = 0; i < found.modeIds.size(); ++i) {
                m.encodeU32(w, found.modeIds[i]);
                m.encodeString(w, found.modeNames[i].c_str());
            }
        });
    }

    static void sourceReference(REBOServer& server, Request& request) {
        const REBOMarshaller& m = request.m;
        REBOAddr_t address{};
        if (!m.decodeAddr(request.args, address)) return;
        REBOServerDisassemblerCB found;
        int32_t status = REBO_DISASSEMBLER_STATUS_ERROR;
        if (REBODisassembler* d = server.getDisassembler())
            status = d->GetSourceReferenceForAddress(&found, address);
        writeReply(server, request, found.sourceFile.size(), [&](REBOWriter& w) {
            m.encodeAddr(w, found.sourceAddress);
            m.encodeString(w, found.sourceFile.c_str());
            m.encodeU32(w, found.sourceLine);
            m.encodeU32From7(w, uint32_t(status));
        });
    }

    static void disassembly(REBOServer& server, Request& request) {
        const REBOMarshaller& m = request.m;
        REBOReader& r = request.args;
        REBOAddr_t address{};
        uint32_t mode = 0, desired = 0;
        if (!(m.decodeAddr(r, address) && m.decodeU32(r, mode) && m.decodeU32(r, desired))) return;
        REBOServerDisassemblerCB found;
        REBOAddr_t next{};
        int32_t status = REBO_DISASSEMBLER_STATUS_ERROR;
        if (REBODisassembler* d = server.getDisassembler())
            status = d->GetDisassembly(&found, &address, &next, mode, desired);
        writeReply(server, request, textBytes(found.opcodes) + textBytes(found.disassembly),
                   [&](REBOWriter& w) {
                       // The count is that of the lines received, which may differ from the number
                       // desired. The address to continue from follows the lines, and is zero if
                       // the disassembler did not set it.
                       m.encodeU32(w, uint32_t(found.addresses.size()));
                       for (size_t i = 0; i < found.addresses.size(); ++i) {
                           m.encodeAddr(w, found.addresses[i]);
                           m.encodeString(w, found.opcodes[i].c_str());
                           m.encodeString(w, found.disassembly[i].c_str());
                       }
                       m.encodeAddr(w, next);
                       m.encodeU32From7(w, uint32_t(status));
                   });
    }

    // The host interface's hooks; a target without one is served as by a host that changes nothing.
    static void addRef(REBOServer& server, Request& request) {
        // The value sent when there is no host interface, or when the hook leaves it alone.
        uint16_t value = 1;
        const REBOReturn_t status = server.hostInterface_ ? server.hostInterface_->addReference(&value) : REBO_STATUS_OK;
        REBOWriter& w = request.begin(request.m);
        request.m.encodeU16(w, value);
        request.m.encodeStatus(w, status);
    }

    static void release(REBOServer& server, Request& request) {
        const REBOMarshaller& m = request.m;
        uint16_t value = 0;
        if (!m.decodeU16(request.args, value)) return;
        const REBOReturn_t status =
            server.hostInterface_ ? server.hostInterface_->releaseReference(&value) : REBO_STATUS_OK;
        REBOWriter& w = request.begin(m);
        m.encodeU16(w, value);
        m.encodeStatus(w, status);
        // The reply goes out before the hook runs, so the client has its answer whatever the hook
        // then does. The reply is cleared to keep handleNow from sending it again.
        server.send(request);
        request.reply.clear();
        // Versions are major << 16 | minor, so 0x70000 is 7.0. Clients above that do not trigger
        // the hook here.
        if (server.hostInterface_ && request.version() <= 0x70000) server.hostInterface_->referencesReleased();
    }

    static void getFeatures(REBOServer& server, Request& request) {
        REBOTargetFeatures_t features{};
        // Preset to all ones, so a target that does not fill these two fields reports 0xFFFFFFFF
        // and not register 0.
        features.nPCRegNum = 0xFFFFFFFFu;
        features.nExtendedTargetFeaturesRegNum = 0xFFFFFFFFu;
        const REBOReturn_t status = server.target_->REBOXfaceGetFeatures(&features);
        writeReply(server, request, 0, [&](REBOWriter& w) {
            request.m.encodeTargetFeatures(w, features);
            request.m.encodeStatus(w, status);
        });
    }

    static void getError(REBOServer& server, Request& request) {
        const REBOMarshaller& m = request.m;
        uint32_t maxLength = 0;
        if (!m.decodeU32(request.args, maxLength)) return;
        uint32_t actual = 0;
        // Stands when the client asks for more than a frame can hold; the target is then not
        // called and the reply has no text.
        REBOReturn_t status = REBO_STATUS_IllegalArgument;
        std::vector<char> text;
        if (maxLength <= kREBORequestSizeCap) {
            // One byte more than the target may fill, so the text always ends.
            text.assign(size_t(maxLength) + 1, '\0');
            status = server.target_->REBOXfaceGetError(maxLength, &actual, text.data());
        }
        // The limit counts the NUL: actual characters travel, and the client reads them all.
        const uint32_t n = status == REBO_STATUS_OK ? std::min(actual, maxLength) + 1 : 0;
        writeReply(server, request, n, [&](REBOWriter& w) {
            m.encodeU32(w, n);
            m.encodeStringN(w, n ? text.data() : "", int32_t(n));
            m.encodeStatus(w, status);
        });
    }

    static void bptSet(REBOServer& server, Request& request) {
        const REBOMarshaller& m = request.m;
        REBOBptRequest_t bpt{};
        // Requests before 6.0 do not carry this flag, so the decoder leaves the preset in place;
        // newer ones overwrite it with the client's value.
        bpt.useFormalCondition = true;
        if (!m.decodeBptRequest(request.args, bpt)) return;
        uint32_t number = 0;
        const REBOReturn_t status = server.target_->REBOBptSet(&bpt, &number);
        REBOWriter& w = request.begin(m);
        m.encodeU32(w, number);
        m.encodeStatus(w, status);
    }

    static void memWrite(REBOServer& server, Request& request) {
        const REBOMarshaller& m = request.m;
        REBOReader& r = request.args;
        REBOAddrComplete_t start{};
        uint32_t units = 0, unitSize = 0;
        if (!(m.decodeAddrComplete(r, start) && m.decodeU32(r, units) && m.decodeU32(r, unitSize))) return;
        // Multiplied in 64 bits: 65536 units of 65536 bytes would come out as 0 in 32 bits and
        // slip past the comparison with the bytes present.
        const uint64_t bytes = uint64_t(units) * unitSize;
        // The data must be in the request.
        const uint8_t* data = nullptr;
        // Marks the reader as failed so that handleNow answers with a refusal. The comparison
        // comes first because it uses the full 64 bits, before the size is narrowed for take.
        if (bytes > r.remaining() || !r.take(size_t(bytes), &data)) {
            r.fail();
            return;
        }
        // The target receives a buffer of its own, since the bytes of the message are constant.
        // The copy is made after the length was checked against the request, so its size is
        // bounded by the message.
        std::vector<uint8_t> buffer(data, data + bytes);
        // Follows the data on the wire, so it can be read just after the data was taken. A failed
        // read ends the handler before anything is written to memory.
        const int8_t sideEffects = decodeSideEffects(m, r);
        if (!r.ok()) return;
        uint32_t actual = 0;
        const REBOReturn_t status =
            server.target_->REBOMemWrite(start, units, unitSize, buffer.data(), &actual, sideEffects);
        REBOWriter& w = request.begin(m);
        m.encodeU32(w, actual);
        m.encodeStatus(w, status);
    }

    static void memRead(REBOServer& server, Request& request) {
        const REBOMarshaller& m = request.m;
        REBOReader& r = request.args;
        REBOAddrComplete_t start{};
        uint32_t units = 0, unitSize = 0;
        if (!(m.decodeAddrComplete(r, start) && m.decodeU32(r, units) && m.decodeU32(r, unitSize))) return;
        const int8_t sideEffects = decodeSideEffects(m, r);
        if (!r.ok()) return;
        const uint64_t bytes = uint64_t(units) * unitSize;
        uint32_t actual = 0;
        REBOReturn_t status = REBO_STATUS_IllegalArgument;
        std::unique_ptr<uint8_t, decltype(&std::free)> data(nullptr, &std::free);
        // A read names a size without sending any data, so this limit is what bounds the
        // allocation. Beyond it the client gets an illegal-argument status and no bytes.
        if (bytes <= kREBORequestSizeCap) {
            data.reset(static_cast<uint8_t*>(std::calloc(std::max<size_t>(size_t(bytes), 1), 1)));
            if (!data) {
                std::perror("REBOServer::handleRequest: cannot allocate data buffer");
                status = REBO_STATUS_InsufficientResources;
            } else {
                status = server.target_->REBOMemRead(start, units, unitSize, data.get(), &actual, sideEffects);
                // The count decides how much of the buffer is sent, so it must not exceed the
                // units the buffer was made for.
                actual = std::min(actual, units);
            }
        }
        const uint64_t sent = uint64_t(actual) * unitSize;
        writeReply(server, request, sent, [&](REBOWriter& w) {
            m.encodeU32(w, actual);
            m.encodeBytes(w, data.get(), int64_t(sent));
            m.encodeStatus(w, status);
        });
    }

    static bool decodeRegisters(const REBOMarshaller& m, REBOReader& r, std::vector<REBOReg_t>& registers) {
        uint32_t count = 0;
        return m.decodeU32(r, count) &&
               decodeRecords(count, registers, [&](REBOReg_t& reg) { return m.decodeReg(r, reg); });
    }

    static void regWrite(REBOServer& server, Request& request) {
        const REBOMarshaller& m = request.m;
        std::vector<REBOReg_t> registers;
        uint32_t sideEffects = 0;
        // A write has the side-effects flag as a uint32 of which the lowest byte counts; regRead
        // below reads a single byte. Both follow the registers, and neither depends on the
        // version.
        if (!decodeRegisters(m, request.args, registers) || !m.decodeU32(request.args, sideEffects)) return;
        uint32_t actual = 0;
        const REBOReturn_t status = server.target_->REBORegWrite(uint32_t(registers.size()), registers.data(), &actual,
                                                                 int8_t((sideEffects & 0xFF) != 0));
        REBOWriter& w = request.begin(m);
        m.encodeU32(w, actual);
        m.encodeStatus(w, status);
    }

    static void regRead(REBOServer& server, Request& request) {
        const REBOMarshaller& m = request.m;
        std::vector<REBOReg_t> registers;
        uint8_t sideEffects = 0;
        if (!decodeRegisters(m, request.args, registers) || !m.decodeU8(request.args, sideEffects)) return;
        uint32_t actual = 0;
        const REBOReturn_t status = server.target_->REBORegRead(uint32_t(registers.size()), registers.data(), &actual,
                                                                int8_t(sideEffects != 0));
        // Limits the loop that encodes the registers. The register write needs no such limit,
        // because it sends the number without using it as an index.
        actual = std::min(actual, uint32_t(registers.size()));
        // The registers decoded from the request are read into in place and sent back whole, so
        // their numbers travel with the values.
        writeReply(server, request, uint64_t(actual) * sizeof(REBOReg_t), [&](REBOWriter& w) {
            m.encodeU32(w, actual);
            for (uint32_t i = 0; i < actual; ++i)
                m.encodeReg(w, registers[i]);
            m.encodeStatus(w, status);
        });
    }

    // ZUPI_XFACE_ADDCALLBACK: the channel's callback object; the server's own registration with
    // the target carries the callbacks.
    static void addCallback(REBOServer& server, Request& request) {
        const REBOMarshaller& m = request.m;
        REBOCallbackEnables enable{};
        // A 2.0 client sends two flags fewer. The last two of the array are then not read and stay
        // 0, that is, disabled.
        const size_t carried = request.version() == kREBOInitialVersion ? REBO_CB_Count - 2 : REBO_CB_Count;
        m.decodeBytes(request.args, enable.data(), int64_t(carried));
        if (!request.args.ok()) return;
        REBOServerCallback* callback = server.getClientCallback(request.channel, enable);
        {
            std::lock_guard<std::mutex> lock(server.callbackMutex_);
            // A client may announce that it takes application input before it adds its callback;
            // bypass keeps the name under the channel until then. It is applied here and the note
            // removed, so both orders lead to the same state.
            auto pending = server.pendingApplicationInput_.find(request.channel);
            if (pending != server.pendingApplicationInput_.end()) {
                // Set after the client's own flags were taken over, so an announcement made
                // earlier wins over a 0 sent here.
                callback->enable[REBO_CB_AppliInput] = 1;
                callback->applicationInputName = pending->second;
                server.pendingApplicationInput_.erase(pending);
            }
        }
        m.encodeStatus(request.begin(m), server.targetCallbackRegistered_ ? REBO_STATUS_OK : REBO_STATUS_CmdNotSupported);
    }

    static void removeCallback(REBOServer& server, Request& request) {
        server.releaseChannel(request.channel);
        request.m.encodeStatus(request.begin(request.m), REBO_STATUS_OK);
    }

    // ZUPI_XFACE_BYPASS: the version and application-input commands are the server's, any other
    // command is the target's.
    static void bypass(REBOServer& server, Request& request) {
        static constexpr uint32_t kCommandCapacity = 100000;
        const REBOMarshaller& m = request.m;
        REBOReader& r = request.args;
        uint32_t commandLength = 0;
        if (!m.decodeU32(r, commandLength)) return;
        // The limit is checked before the command buffer is allocated, because the length comes
        // from the client.
        if (commandLength > kCommandCapacity) {
            r.fail();
            return;
        }
        // The command: its bytes up to and including a NUL, at most commandLength of them, all
        // present in the request.
        const uint8_t* start = r.current();
        // Finds how many bytes the command really takes. With a stated length of 20 and "help"
        // followed by a NUL, 5 bytes are taken and the next field starts right after them. Without
        // a NUL all 20 are expected, and take fails if fewer are present.
        const size_t available = std::min<size_t>(commandLength, r.remaining());
        const void* nul = std::memchr(start, 0, available);
        const size_t taken = nul ? size_t(static_cast<const uint8_t*>(nul) - start) + 1 : commandLength;
        if (!r.take(taken)) return;
        // Sized by the stated length, not by the bytes taken, since the target is given that
        // length below. The rest is zero, and the extra byte ends a command that has no NUL.
        std::vector<char> command(size_t(commandLength) + 1, '\0');
        std::memcpy(command.data(), start, taken);
        uint32_t maxResponseLength = 0;
        if (!m.decodeU32(r, maxResponseLength)) return;
        const std::string text(command.data(), strnlen(command.data(), commandLength));

        if (text.compare(0, sizeof kVersionCommand - 1, kVersionCommand) == 0) {
            // "ZUPI_VERSION 7.2" leaves "7.2": the part after the dot gives minor 2, the part
            // before it major 7, together 0x70002. Without a dot the minor number is 0, so "7"
            // becomes 0x70000.
            std::string number = text.substr(sizeof kVersionCommand - 1, 1023);
            uint32_t minor = 0;
            const size_t dot = number.find('.');
            if (dot != std::string::npos) {
                minor = uint32_t(std::strtoul(number.c_str() + dot + 1, nullptr, 10));
                number.resize(dot);
            }
            const uint32_t major = uint32_t(std::strtoul(number.c_str(), nullptr, 10));
            server.setProtocolVersion((major << 16) | (minor & 0xFFFF), request.channel);
            // Encoded by the request's own marshaller, which still has the earlier version. The
            // reply is the status alone, without the response bytes that other commands get.
            m.encodeStatus(request.begin(m), REBO_STATUS_OK);
            return;
        }
        // The reply must fit in one frame.
        if (maxResponseLength > uint32_t(kREBOMaxFrameSize) - kREBOReplySpace) {
            r.fail();
            return;
        }
        // The whole buffer is sent, however little of it the target fills; the remainder stays
        // zero.
        std::vector<char> response(maxResponseLength, '\0');
        REBOReturn_t status = REBO_STATUS_OK;
        if (text.compare(0, sizeof kInputCommand - 1, kInputCommand) == 0) {
            // "AcceptsAppliInput:Shell" gives the name "Shell"; a command without a colon gets
            // "Debugger".
            const size_t colon = text.find(':');
            const std::string name = colon == std::string::npos ? "Debugger" : text.substr(colon + 1);
            // Held from the search to the change, so the callback object found cannot be removed
            // in between.
            std::lock_guard<std::mutex> lock(server.callbackMutex_);
            auto it = std::find_if(server.callbacks_.begin(), server.callbacks_.end(),
                                   [&](REBOServerCallback* c) { return c->channel() == request.channel; });
            if (it != server.callbacks_.end()) {
                (*it)->enable[REBO_CB_AppliInput] = 1;
                (*it)->applicationInputName = name;
            } else {
                // There is no callback object for the channel yet; addCallback picks the name up
                // when one is made.
                server.pendingApplicationInput_[request.channel] = name;
            }
        } else if (!server.target_) {
            status = REBO_STATUS_CmdNotSupported;
        } else {
            // The target gets the stated length, which can be larger than the text when a NUL
            // ended the command early.
            status = server.target_->REBOXfaceBypass(commandLength, command.data(), maxResponseLength,
                                                     response.data());
        }
        // The response size is known, so the room is asked for once and no second attempt is
        // needed.
        REBOWriter& w = request.begin(m, response.size());
        m.encodeBytes(w, response.data(), int64_t(response.size()));
        m.encodeStatus(w, status);
    }
};

namespace {

// The layouts of refusals of the server's own calls, by the letters of refuseIn.
struct RefusalRow {
    // For calls with handlers of their own, whose reply layout is not written down in a table. The
    // letters are those that refuse understands.
    uint32_t id;
    const char* layout;
};

// Each layout has to match what its handler writes, or a refused client would misread the reply.
// Example: getError answers with a length, a text and a status, so row 3 is "wzS", a zero, an
// empty text and the status. An id without a row here is answered with a bare status.
const RefusalRow kOwnRefusals[] = {
    {0, "hS"},  {1, "hS"},  {2, "FS"},  {3, "wzS"},  {4, "S"},   {5, "S"},    {6, "S"},   {8, "wS"},
    {24, "wS"}, {25, "wS"}, {30, "wS"}, {31, "wS"}, {99, "wS"}, {100, "wS"}, {107, "S"}, {139, "wS"},
    {154, "w"}, {156, "aswT"}, {158, "waT"},
};

} // namespace

void REBOServer::refuse(Request& request, int32_t status) {
    const REBOMarshaller& m = request.m;
    request.reply.clear();
    const uint32_t id = request.header.id;
    std::string layout;
    const void* record = nullptr;
    std::vector<uint8_t> zeroed;
    Encoder encodeRecord = nullptr;
    // The reply letters of the row are used as they are, but the values are zero: neither the
    // row's preset nor its absent status applies to a refusal.
    if (const ScalarCall* row = findRow(kScalarCalls, id)) {
        layout = row->reply;
        // At least one byte, so that the record pointer is not null; for rows without a record it
        // is not used.
        zeroed.assign(std::max<size_t>(row->recordSize, 1), 0);
        record = zeroed.data();
        encodeRecord = row->encodeRecord;
    } else if (const ListCall* row = findRow(kListCalls, id)) {
        // The callee's result and the count are 0, no elements follow.
        for (const char* letter = row->reply; *letter; ++letter)
            if (*letter != 'E') layout += *letter == 'r' || *letter == 'n' ? 'w' : *letter;
    } else if (const RefusalRow* row = findRow(kOwnRefusals, id)) {
        layout = row->layout;
    } else {
        layout = "S";
    }
    // A record may be larger than the reply's usual room (a breakpoint's conditions).
    REBOWriter& w = request.begin(m, zeroed.size());
    // The result for a list row "rnES" is "wwS": two zeros and the status, with no elements
    // between them. The letter '1' keeps its constant, because that byte is no result of the call.
    for (const char letter : layout) {
        switch (letter) {
        case 'w': m.encodeU32(w, 0); break;
        case '7': m.encodeU32From7(w, 0); break;
        case 'h': m.encodeU16(w, 0); break;
        case 'l': m.encodeWord(w, 0); break;
        case 'b': m.encodeBool(w, false); break;
        case '1': m.encodeU8(w, 1); break;
        case 'a': m.encodeAddr(w, REBOAddr_t{}); break;
        case 'A': m.encodeAddrComplete(w, REBOAddrComplete_t{}); break;
        case 's': m.encodeString(w, ""); break;
        case 'z': m.encodeStringN(w, "", 0); break;
        case 'F': m.encodeTargetFeatures(w, REBOTargetFeatures_t{}); break;
        // Encodes a zeroed record in the peer's version, so the status behind it lies where the
        // client expects it.
        case 'R': if (encodeRecord) encodeRecord(m, w, record); break;
        case 'S': m.encodeStatus(w, status); break;
        case 'T': m.encodeU32From7(w, uint32_t(status)); break;
        }
    }
}

void REBOServer::setProtocolVersion(uint32_t version, IChannel* channel) {
    // The version is stored in two places for different uses: requests on a channel go by the
    // channel's own version, while those without a channel use this one. The latest announcement
    // of any client therefore sets it, without affecting other channels.
    protocolVersion_ = version;
    marshaller_.setVersion(version);
    if (hostInterface_) hostInterface_->protocolVersionChanged(version);
    if (channel) channel->setVersion(int(version));
}

const std::array<REBOServer::DispatchEntry, REBOServer::kCallTypeCount>& REBOServer::dispatchTable() {
    using Row = DispatchRow;
    // The server answers 4, 5 and 6 itself, on the receiver thread (the input command must reach
    // an application-input forwarding that holds the simulation thread); the bypass hands a
    // target's command over.
    static const Row kOwnRows[] = {
        {0, &REBOServerHandlers::addRef, Runs::Simulation, Needs::Target},
        {1, &REBOServerHandlers::release, Runs::Simulation, Needs::Target},
        {2, &REBOServerHandlers::getFeatures, Runs::Simulation, Needs::Target},
        {3, &REBOServerHandlers::getError, Runs::Simulation, Needs::Target},
        {4, &REBOServerHandlers::addCallback, Runs::Receiver, Needs::Nothing},
        {5, &REBOServerHandlers::removeCallback, Runs::Receiver, Needs::Nothing},
        {6, &REBOServerHandlers::bypass, Runs::Receiver, Needs::Nothing},
        {8, &REBOServerHandlers::bptSet, Runs::Simulation, Needs::Target},
        {24, &REBOServerHandlers::memWrite, Runs::Simulation, Needs::Target},
        {25, &REBOServerHandlers::memRead, Runs::Simulation, Needs::Target},
        {30, &REBOServerHandlers::regWrite, Runs::Simulation, Needs::Target},
        {31, &REBOServerHandlers::regRead, Runs::Simulation, Needs::Target},
        {99, &REBOServerHandlers::cacheLines, Runs::Simulation, Needs::Target},
        {100, &REBOServerHandlers::cacheLines, Runs::Simulation, Needs::Target},
        // On the receiver thread: the input request it releases may hold the simulation thread.
        {107, &REBOServerHandlers::notifyInput, Runs::Receiver, Needs::Nothing},
        {139, &REBOServerHandlers::loadedApplications, Runs::Simulation, Needs::Target},
        {154, &REBOServerHandlers::modeNames, Runs::Simulation, Needs::Nothing},
        {156, &REBOServerHandlers::sourceReference, Runs::Simulation, Needs::Nothing},
        {158, &REBOServerHandlers::disassembly, Runs::Simulation, Needs::Nothing},
    };
    // Built once, on first use; the language makes that initialization safe against several
    // threads arriving together. Entries without a row keep a null handler and are answered as
    // unknown commands.
    static const std::array<DispatchEntry, kCallTypeCount> table = [] {
        std::array<DispatchEntry, kCallTypeCount> t{};
        // Rows that call nothing stay on the receiver thread; the disassembler is found without a
        // target (and then answers its absent values).
        const auto entry = [](Handler handler, Callee callee) {
            // A row without a callee needs no target either, so its fixed answer is given even
            // when none is connected.
            if (callee == Callee::None) return DispatchEntry{handler, Runs::Receiver, Needs::Nothing};
            return DispatchEntry{handler, Runs::Simulation,
                                 callee == Callee::Disassembler ? Needs::Nothing : Needs::Target};
        };
        // Ids index the array directly, so a row's id must be below kCallTypeCount. If an id
        // appeared in several tables the last loop would win; the handlers for scalar and list
        // rows look their row up again by the same id.
        for (const ScalarCall& row : kScalarCalls)
            t[row.id] = entry(&REBOServerHandlers::scalar, row.callee);
        for (const ListCall& row : kListCalls)
            t[row.id] = entry(&REBOServerHandlers::list, row.callee);
        for (const Row& row : kOwnRows)
            t[row.id] = DispatchEntry{row.handler, row.runs, row.needs};
        // The rows for the remaining calls come from outside these tables, and they state their
        // own thread and needs.
        for (const Row& row : simulationRequestRows())
            t[row.id] = DispatchEntry{row.handler, row.runs, row.needs};
        return t;
    }();
    return table;
}

} // namespace ruravi
