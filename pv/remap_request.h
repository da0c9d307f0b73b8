#pragma once
// Remap requests: what a router's controller is shown when it decides where a request without a
// route goes, and what the decision may ask for besides the output: a moved 4 KiB page, another
// coherency treatment, a transaction intermediary spliced into the route, an extra handler, the
// recording in decision groups, revocation, or an answer without forwarding.
//
// A decision normally holds for the route: afterwards the request's channel is narrowed to its
// 4 KiB page, mapped to the decided page, and later requests in that page skip the decision.

#include "pv/channel_handler_base.h"
#include "pv/pv_channel.h"
#include "pv/remap_decision_group.h"

#include <cstdint>
#include <type_traits>
#include <vector>

namespace pv {

class RemapTransactionIntermediary;
class RemapContextTransactionGenerator;

// The data a decision reads and may change.
struct RemapRequestAttributes {
    TransactionAttributes requestAttributes; // as the decision wants them seen downstream
    uint64_t address = 0;                    // read only
    uint32_t upstreamPortIndex = 0;          // read only
    bool isRead = false;                     // an interposed handler is attached only while this matches
    uint64_t intermediaryValue = 0;
    uint64_t remappedPageBase = 0; // only bits 12..63 count
    bool forceOneShot = false;
    bool coherentPassThrough = false;
    bool addressIndependent = false;   // no page restriction and no address move
    bool directionIndependent = false; // else cross-direction direct access is disallowed
};

// The three coherency translation tables, indexed by ACE operation: bits 5:0 the operation sent
// downstream, bits 7:6 the mask of the two response bits.
extern const uint8_t kOneShotCoherencyTable[kNumACEOperations];
extern const uint8_t kNonSnoopingCoherencyTable[kNumACEOperations];
extern const uint8_t kCoherentPassThroughCoherencyTable[kNumACEOperations];

// Shareable (inner or outer) with an allocation hint in the inner or the outer attributes.
inline bool isCoherent(const TransactionAttributes& a) {
    const uint32_t w = a.flags;
    const uint32_t share = (w & TransactionAttributes::kShareMask) >> TransactionAttributes::kShareShift;
    return (share == 1 || share == 2) && ((w | (w >> 4)) & 0xC) != 0;
}

// The table a decision names for a channel with `channelAttributes`, null when it names none
// (the channel then keeps the table it has).
const uint8_t* chooseCoherencyTable(const TransactionAttributes& channelAttributes,
                                    const RemapRequestAttributes& decision);

class RemapRequest : public RemapRequestAttributes {
public:
    enum State : int32_t { Pending = 0, TransactionObtained = 1, Completed = 2 };

    RemapRequest() = default;
    RemapRequest(const RemapRequest&) = delete;
    RemapRequest& operator=(const RemapRequest&) = delete;
    virtual ~RemapRequest() = default;

    // Applies what the decision has set so far and answers the transaction as it will travel on.
    virtual Transaction* getTransaction() = 0;
    // Answers the request with `result` instead of forwarding it; the route is revoked.
    virtual void completeTransaction(const Tx_Result& result) = 0;

    // Records the route in `group` once the decision is finished.
    void addDecisionGroup(RemapDecisionGroup& group) { decisionGroups.push_back(group.addRef()); }

    // A handler to stand ahead of the route's end in the request's channel; ignored unless its
    // direction is the request's.
    void setInterposedHandler(Channel<AccessRead>::Handler* h) { setInterposed(h, true); }
    void setInterposedHandler(Channel<AccessWrite>::Handler* h) { setInterposed(h, false); }
    template <class T> typename Channel<T>::Handler* interposedHandlerFor() const {
        if (!interposedHandler || interposedIsRead != Channel<T>::kIsRead || isRead != Channel<T>::kIsRead)
            return nullptr;
        return static_cast<typename Channel<T>::Handler*>(interposedHandler);
    }

    TransactionAttributes* channelAttributes = nullptr; // the channel's own record; may be changed
    bool noDataBeats = false;
    bool revokeChannel = false;
    std::vector<RemapDecisionGroup::Registration> decisionGroups;
    RemapTransactionIntermediary* intermediary = nullptr;
    void* interposedHandler = nullptr; // a Channel<T>::Handler of the direction below
    bool interposedIsRead = false;
    int32_t state = Pending;

private:
    void setInterposed(void* h, bool read) {
        interposedHandler = h;
        interposedIsRead = read;
    }
};

// The remap request a router builds on its stack for one incoming request; as a channel handler
// it catches the request when the decision wants to see the transaction.
template <class T>
class SoleTransactionTrackerAndRemapRequest final : public RemapRequest, public Channel<T>::Handler {
public:
    using TransactionType =
        typename std::conditional<Channel<T>::kIsRead, ReadTransaction, WriteTransaction>::type;

    SoleTransactionTrackerAndRemapRequest(DownstreamRequest<T>* request, uint32_t upstreamPortIndex,
                                          bool* pageDecisionsFlag);
    ~SoleTransactionTrackerAndRemapRequest() override;

    Transaction* getTransaction() override;
    void completeTransaction(const Tx_Result& result) override;
    // Catches the request delivered by getTransaction; performs nothing.
    Tx_Result handleRequest(DownstreamRequest<T>* r) override {
        caughtAttributes = r->channel->attributes;
        transaction = TransactionType(r->address, r->access, &caughtAttributes);
        state = TransactionObtained;
        return OK;
    }

    // After the decision (or without one): revocation and cross-direction flag, coherency table,
    // page move, and the recording in the decision groups.  True when the decision answered the
    // request itself (its answer is `result`).
    bool finishDecision();

    uint32_t untranslatedOperation = uint32_t(ACEOperation::NoOperation);
    uint8_t responseMask = 0;
    DownstreamRequest<T>* request;
    Tx_Result result = Undefined;
    bool* pageDecisionsFlag;
    TransactionType transaction;
    TransactionAttributes caughtAttributes;

private:
    void applyCoherencyTable() {
        if (const uint8_t* table = chooseCoherencyTable(request->channel->attributes, *this))
            request->channel->operationTable = table;
    }
    // Moves the request into the decided page and narrows the channel to the page.
    void movePage();
    bool routesThroughThis() const;
};

// The base of components that see every transaction of the routes they decide.  Derived
// components must not be deleted through this base.
class RemapTransactionIntermediary {
public:
    struct private_state_t;

    virtual Tx_Result handleReadRequest(uint64_t address, AccessBeatIterator* access,
                                        RemapContextTransactionGenerator* generator) = 0;
    virtual Tx_Result handleWriteRequest(uint64_t address, AccessBeatIterator* access,
                                         RemapContextTransactionGenerator* generator) = 0;
    // The route of `generator` is gone; told once per route.
    virtual void remapContextEnded(RemapContextTransactionGenerator* /*generator*/) {}

    // The registration list of the handlers that route through this intermediary.
    ChannelHandlerBase::Observer* handlerList() const;

    private_state_t* privateState;

protected:
    RemapTransactionIntermediary();
    // Ends every route through the intermediary (each handler hears intermediaryDestroyed).
    ~RemapTransactionIntermediary();
    RemapTransactionIntermediary(const RemapTransactionIntermediary&) = delete;
    RemapTransactionIntermediary& operator=(const RemapTransactionIntermediary&) = delete;
};

struct RemapTransactionIntermediary::private_state_t : ChannelHandlerBase::Observer {};

inline ChannelHandlerBase::Observer* RemapTransactionIntermediary::handlerList() const {
    return privateState;
}

// ---- Implementation ----

template <class T>
SoleTransactionTrackerAndRemapRequest<T>::SoleTransactionTrackerAndRemapRequest(DownstreamRequest<T>* r,
                                                                                uint32_t portIndex,
                                                                                bool* flag)
    : request(r), pageDecisionsFlag(flag) {
    requestAttributes = r->channel->attributes;
    address = r->address;
    upstreamPortIndex = portIndex;
    isRead = Channel<T>::kIsRead;
    remappedPageBase = r->address & ~uint64_t(0xFFF);
    channelAttributes = &r->channel->attributes;
    noDataBeats = r->access->beatCount == 0;
}

template <class T> bool SoleTransactionTrackerAndRemapRequest<T>::routesThroughThis() const {
    const Channel<T>* c = request->channel;
    for (size_t i = 0; i < c->handlers.size(); ++i)
        if (c->handlers[i] == this) return true;
    return false;
}

template <class T> SoleTransactionTrackerAndRemapRequest<T>::~SoleTransactionTrackerAndRemapRequest() {
    // A route that nothing below terminated would keep this stack object as its end.
    if (state != Pending && routesThroughThis()) request->channel->revoke(nullptr);
}

template <class T> void SoleTransactionTrackerAndRemapRequest<T>::movePage() {
    if (pageDecisionsFlag) *pageDecisionsFlag = true;
    const uint64_t page = request->address & ~uint64_t(0xFFF);
    const uint64_t newPage = remappedPageBase & ~uint64_t(0xFFF);
    request->address = newPage + (request->address & 0xFFF);
    request->channel->restrictRange({page, page | 0xFFF, newPage});
}

template <class T> Transaction* SoleTransactionTrackerAndRemapRequest<T>::getTransaction() {
    if (state == Completed) return &transaction; // answered already: nothing travels on
    applyCoherencyTable();
    if (!addressIndependent) movePage();
    request->terminate(this);
    AccessBeatIterator* access = request->access;
    untranslatedOperation = uint32_t(access->operation);
    const uint8_t* table = request->channel->operationTable;
    if (table && untranslatedOperation < kNumACEOperations) {
        const uint8_t e = table[untranslatedOperation];
        access->operation = ACEOperation(e & 0x3F);
        responseMask = uint8_t(e >> 6);
    } else {
        responseMask = 3;
    }
    return &transaction;
}

template <class T> void SoleTransactionTrackerAndRemapRequest<T>::completeTransaction(const Tx_Result& r) {
    state = Completed;
    result = r;
    request->channel->revoke(nullptr);
}

template <class T> bool SoleTransactionTrackerAndRemapRequest<T>::finishDecision() {
    Channel<T>* c = request->channel;
    if (revokeChannel) c->revoke(nullptr);
    if (!directionIndependent) c->crossDirectionAllowed = false;
    if (state != Pending) {
        AccessBeatIterator* access = request->access;
        access->operation = ACEOperation(untranslatedOperation);
        if (!(responseMask & 1)) access->responseFlags &= uint8_t(~AccessHeader::kResponseBit2);
        if (!(responseMask & 2)) access->responseFlags &= uint8_t(~AccessHeader::kResponseBit3);
    } else {
        applyCoherencyTable();
        if (!addressIndependent) movePage();
    }
    // Last registration first; each is taken off the list before its group may call out.
    while (!decisionGroups.empty()) {
        RemapDecisionGroup::Registration registration(std::move(decisionGroups.back()));
        decisionGroups.pop_back();
        registration.record(c);
    }
    return state == Completed;
}

} // namespace pv
