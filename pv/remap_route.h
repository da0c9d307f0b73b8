#pragma once
// The remap path of a router's input: a request whose channel has no route yet is shown to the
// controller as a remap request, the decision is finished (coherency table, page move, groups),
// and the request goes to the decided output, or through a new channel handler when the decision
// named a transaction intermediary.

#include "pv/channel_handler.h"
#include "pv/remap_request.h"

#include <cstdint>
#include <functional>

namespace pv {

// Decision values besides output indices.
constexpr uint32_t kRemapReadAsZero = 0xFFFFFFFEu;
constexpr uint32_t kRemapDecodeAbort = 0xFFFFFFFFu;

template <class T> struct RemapRouteContext {
    uint32_t inputIndex = 0;
    bool* pageDecisionsFlag = nullptr;                    // set when a decision moves a page
    ChannelHandlerBase::Observer* handlerOwner = nullptr; // lists the channel handlers made here
    std::function<uint32_t(RemapRequest&)> decide;        // empty: no decision, output 0
    // The sender for a decision value: an output index, kRemapReadAsZero, or anything else
    // (decode abort).  Never null.
    std::function<typename Channel<T>::Handler*(uint32_t)> output;
};

// Routes `request` by a remap decision; `group` (when not null) records the route.
template <class T>
Tx_Result routeByRemapDecision(DownstreamRequest<T>* request, const RemapRouteContext<T>& context,
                               RemapDecisionGroup* group) {
    SoleTransactionTrackerAndRemapRequest<T> remap(request, context.inputIndex, context.pageDecisionsFlag);
    uint32_t decision = 0;
    if (context.decide) {
        if (group) remap.addDecisionGroup(*group);
        decision = context.decide(remap);
    }
    if (remap.finishDecision()) return remap.result;
    if (typename Channel<T>::Handler* interposed = remap.template interposedHandlerFor<T>())
        request->appendHandler(interposed);
    typename Channel<T>::Handler* target = context.output(decision);
    if (!remap.intermediary) return target->handleRequest(request);

    Channel<T>* channel = request->channel;
    auto* handler = new ChannelHandler<T>(context.handlerOwner, remap.intermediary->handlerList(), target,
                                          channel, remap);
    Tx_Result result;
    if (!channel->upstream.empty()) {
        channel->attachTerminalHandler(handler);
        result = channel->sendRequest(request, true);
    } else {
        // The route serves this request only: no direct access for its own direction.
        result = request->terminate(handler);
        AccessBeatIterator* a = request->access;
        const bool ownPointer =
            Channel<T>::kIsRead ? a->readHostPointer != nullptr : a->writeHostPointer != nullptr;
        if (a->directAccessRequested && ownPointer && !a->directAccessRange().empty()) {
            if (Channel<T>::kIsRead)
                a->dropReadSide();
            else
                a->dropWriteSide();
        }
    }
    handler->activate();
    handler->release();
    return result;
}

} // namespace pv
