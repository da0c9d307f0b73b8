/*
 * Lets a test script what a channel's handlers and observers do and inspect afterwards what they
 * were told. The fakes first update their records and then call the test's function if one is set,
 * so a script already sees the current call counted. EndHandler puts route termination in front of
 * FakeHandler's recording, while the observers only take notices and answer nothing.
 */
#pragma once
// Scriptable handlers and observers of channels for the channel and decision-group tests.

#include "pv/pv_channel.h"

#include <functional>
#include <tuple>
#include <utility>
#include <vector>

namespace pvtest {

template <class T> struct FakeHandler : pv::Channel<T>::Handler {
    // Left empty, requests are answered with OK.
    std::function<pv::Tx_Result(pv::DownstreamRequest<T>*)> onRequest;
    int calls = 0;
    std::vector<uint64_t> addresses;
    std::vector<pv::ACEOperation> operations;
    int terminatedNotices = 0;
    bool pageMark = false;

    pv::Tx_Result handleRequest(pv::DownstreamRequest<T>* r) override {
        ++calls;
        addresses.push_back(r->address);
        operations.push_back(r->access->operation);
        return onRequest ? onRequest(r) : pv::OK;
    }
    void routeTerminated(pv::Channel<T>*) override { ++terminatedNotices; }
    bool wantsPageMark() override { return pageMark; }
};

// A route's end: terminates the channel on the first request, then answers.
template <class T> struct EndHandler : FakeHandler<T> {
    pv::Tx_Result handleRequest(pv::DownstreamRequest<T>* r) override {
        // back() is read only once the channel is terminated. A pass that ends the route returns
        // before FakeHandler runs, so it adds nothing to `calls` or `addresses`.
        if (r->channel->handlerState != pv::Channel<T>::Terminated || r->channel->handlers.back() != this)
            return r->terminate(this);
        return FakeHandler<T>::handleRequest(r);
    }
};

template <class T> struct FakeObserver : pv::Channel<T>::Observer {
    std::function<void(pv::Channel<T>*)> onRevoked;
    std::function<void(pv::Channel<T>*)> onRangeChanged;
    int revoked = 0;
    int rangeChanged = 0;
    // Holds the four bounds of the latest notice only, upstream first and last, then downstream
    // first and last; earlier ones are overwritten.
    std::vector<uint64_t> oldRanges;

    void channelRevoked(pv::Channel<T>* c) override {
        ++revoked;
        if (onRevoked) onRevoked(c);
    }
    void channelRangeChanged(pv::Channel<T>* c, uint64_t uf, uint64_t ul, uint64_t df, uint64_t dl) override {
        ++rangeChanged;
        oldRanges = {uf, ul, df, dl};
        if (onRangeChanged) onRangeChanged(c);
    }
};

template <class T> struct FakeDestroyedObserver : pv::Channel<T>::DestroyedAndEmptyObserver {
    std::function<void(pv::Channel<T>*)> onNotice;
    int notices = 0;
    // The count is raised before the callback, so a callback can tell the first notice by
    // `notices` being 1.
    void channelDestroyedAndEmpty(pv::Channel<T>* c) override {
        ++notices;
        if (onNotice) onNotice(c);
    }
};

// Keeps the notices in order of arrival, repeats included, so tests can compare whole sequences.
struct FakeBusMasterObserver : pv::BusMasterObserver {
    std::vector<std::tuple<bool, bool, bool>> deadlocks;
    std::vector<std::pair<uint64_t, uint64_t>> invalidated;
    void channelsInvalidated(uint64_t first, uint64_t last) override {
        invalidated.emplace_back(first, last);
    }
    void potentialDeadlock(bool m, bool i, bool s) override { deadlocks.emplace_back(m, i, s); }
};

} // namespace pvtest
