/*
 * Provides the two ends of a bus route. ChannelMaster sends one beat through a cached channel
 * whose first handler, a Sender, passes the request into the master's port. On the far side the
 * port of MemorySlave calls read() or write(), which end the route at ReadEnd or WriteEnd; once
 * they are the channel's last handler, these copy to or from `bytes`. The master reuses a channel
 * until send() finds it unfit or a bus-map change drops it.
 */
#pragma once
// A memory slave whose routes span 64 KiB, and the sender a test master puts at the start of its
// channels, for the bus-service component tests.

#include "pv/pv_bus.h"

#include <cstring>
#include <vector>

namespace pvtest {

// 64 KiB of memory; every route it ends covers the whole of it, so routes through the monitor
// span many pages.
struct MemorySlave {
    pv::Bus port;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000, 0);
    int writes = 0;
    bool grantDirectWrites = false;
    pv::Tx_Result answer = pv::OK; // of every access after the route is built
    // Filled by both directions in order of service; a pass that only ends the route adds nothing.
    std::vector<uint32_t> flagsSeen;

    MemorySlave() {
        port.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &MemorySlave::read));
        port.doWriteAccess.addBehaviour(vk::BehaviourBinding(this, &MemorySlave::write));
    }
    // Returns true when the caller still has to end the route at `self`, after widening or
    // narrowing is settled here, and false when `self` is already the channel's end and should
    // serve the request.
    template <class T> bool route(pv::DownstreamRequest<T>* r, typename pv::Channel<T>::Handler* self) {
        pv::Channel<T>* c = r->channel;
        // The empty check has to come before back(), which is undefined on an empty list.
        if (c->handlerState == pv::Channel<T>::Terminated && !c->handlers.empty() &&
            c->handlers.back() == self)
            return false;
        // Address 0x12345678 gives 0x12340000, 0x1234FFFF and 0x12340000. Serving masks with
        // 0xFFFF, so the same bytes repeat in every 64 KiB block and this address lands at offset
        // 0x5678.
        c->restrictRange(
            {r->address & ~uint64_t(0xFFFF), r->address | 0xFFFF, r->address & ~uint64_t(0xFFFF)});
        return true;
    }
    struct ReadEnd : pv::Channel<pv::AccessRead>::Handler {
        MemorySlave* s;
        pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>* r) override {
            if (s->route(r, this)) return r->terminate(this);
            s->flagsSeen.push_back(r->channel->attributes.flags);
            const size_t n = size_t(r->access->beatCount) * r->access->beatBytes();
            // Only the start offset is masked, so an access must end within its 64 KiB block.
            if (r->access->data) std::memcpy(r->access->data, &s->bytes[r->address & 0xFFFF], n);
            return s->answer;
        }
    } readEnd;
    struct WriteEnd : pv::Channel<pv::AccessWrite>::Handler {
        MemorySlave* s;
        pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessWrite>* r) override {
            if (s->route(r, this)) return r->terminate(this);
            s->flagsSeen.push_back(r->channel->attributes.flags);
            ++s->writes;
            if (s->grantDirectWrites && r->access->directAccessRequested) {
                r->access->writeHostPointer = s->bytes.data();
                r->access->writeDirectAllowed = 1;
                // The pointer is for offset 0 of `bytes`, so it matches the window's start while
                // the channel's downstream range begins on a 64 KiB boundary. The write that asked
                // is still copied below.
                r->access->setWindow(r->channel->downstream);
            }
            const size_t n = size_t(r->access->beatCount) * r->access->beatBytes();
            if (r->access->data) std::memcpy(&s->bytes[r->address & 0xFFFF], r->access->data, n);
            // The data has been stored by now, whatever `answer` says.
            return s->answer;
        }
    } writeEnd;
    pv::Tx_Result read(pv::DownstreamRequest<pv::AccessRead>* r) {
        // Set before the handler runs, because it reads `s` at once and again on later requests
        // that reach it through the channel without passing here.
        readEnd.s = this;
        return readEnd.handleRequest(r);
    }
    pv::Tx_Result write(pv::DownstreamRequest<pv::AccessWrite>* r) {
        writeEnd.s = this;
        return writeEnd.handleRequest(r);
    }
};

// `port` must be set before the first request. The branch is chosen at compile time, since the
// port's read and write operations take different request types.
template <class T> struct Sender : pv::Channel<T>::Handler {
    pv::Bus* port = nullptr;
    pv::Tx_Result handleRequest(pv::DownstreamRequest<T>* r) override {
        if constexpr (pv::Channel<T>::kIsRead)
            return port->doReadAccess(r);
        else
            return port->doWriteAccess(r);
    }
};

// A master keeping one channel per direction, made anew when its attributes change, when an access
// falls outside its range or when the bus map changes under it; one 8-byte beat per access.
struct ChannelMaster {
    pv::Bus port;
    Sender<pv::AccessRead> reader;
    Sender<pv::AccessWrite> writer;
    pv::Channel<pv::AccessRead>* readChannel = nullptr;
    pv::Channel<pv::AccessWrite>* writeChannel = nullptr;
    pv::TransactionAttributes attributes;
    pv::UserPayloadBase* payload = nullptr;
    int busMapChanges = 0;

    ChannelMaster() {
        reader.port = writer.port = &port;
        port.busMapChanged.addBehaviour(vk::BehaviourBinding(this, &ChannelMaster::onBusMapChanged));
    }
    // Runs before the members are destroyed, so the channels are released while the senders they
    // start at still exist.
    ~ChannelMaster() { drop(); }
    // A copy would release the same channels a second time, and its senders would point at the
    // other object's port.
    ChannelMaster(const ChannelMaster&) = delete;
    ChannelMaster& operator=(const ChannelMaster&) = delete;
    // The changed range is ignored: a change anywhere drops both channels, and the next access in
    // each direction makes a new one.
    void onBusMapChanged(uint64_t, uint64_t) {
        ++busMapChanges;
        drop();
    }
    // Clearing the pointers makes a second call harmless and tells send() to create a channel.
    void drop() {
        if (readChannel) readChannel->release();
        if (writeChannel) writeChannel->release();
        readChannel = nullptr;
        writeChannel = nullptr;
    }
    template <class T>
    pv::Tx_Result send(pv::Channel<T>*& channel, Sender<T>* sender, uint64_t address, uint8_t* data,
                       uint8_t* results) {
        // The null test comes first because the other conditions read the channel.
        if (!channel || !channel->isValid() || channel->attributes != attributes ||
            address < channel->upstream.first || address > channel->upstream.last) {
            if (channel) channel->release();
            channel = pv::Channel<T>::create(sender, attributes);
        }
        pv::AccessBeatIterator a;
        a.beatCount = 1;
        a.log2BeatSize = 3;
        a.data = data;
        a.beatResults = results;
        a.payload = payload;
        // Computed after any replacement, since it needs the ranges of the channel in use. With
        // upstream starting at 0x1000 and downstream at 0x80000000, address 0x1234 is sent as
        // 0x80000234.
        pv::DownstreamRequest<T> r(address - channel->upstream.first + channel->downstream.first, &a,
                                   channel);
        return channel->sendRequest(&r, false);
    }
    pv::Tx_Result read(uint64_t address, uint8_t* data) {
        // Holds the single beat's result during the call and is then discarded; callers see the
        // returned Tx_Result. `data` has to hold 8 bytes.
        uint8_t result = 0;
        return send(readChannel, &reader, address, data, &result);
    }
    pv::Tx_Result write(uint64_t address, uint8_t* data) {
        uint8_t result = 0;
        return send(writeChannel, &writer, address, data, &result);
    }
};

} // namespace pvtest
