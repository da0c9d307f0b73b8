#pragma once
// One event buffer: events of several streams stored already encoded, in the final layout of the
// callback message and of the synchronous step answer.  Sending or answering writes a header
// template in front of the recorded words and patches a few lengths and counts; the events are
// never copied.

#include "debug/tolvi/tolvi_u64json_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviInstance;

class EventBuffer {
public:
    struct InternalStream {
        uint64_t esId;
        uint64_t instId;
    };

    EventBuffer(const std::string& mode, uint64_t sizeLimitWords, const std::string& ebcFunc,
                uint64_t ebcInstId, bool syncEbc, uint64_t evBufId, TolviInstance* owner);
    EventBuffer(const EventBuffer&) = delete;
    EventBuffer& operator=(const EventBuffer&) = delete;

    // fields: the words of an encoded Object value, or null.
    void appendEvent(uint64_t streamIndex, uint64_t time, const uint64_t* fields, size_t fieldWords);
    // Sends the content to the callback and empties the buffer; never raises.
    void send(bool flush);
    // The finished step answer for requestId, valid until the buffer changes.
    const uint64_t* getContent(uint64_t requestId);
    void reset();

    const std::string& mode() const { return mode_; }
    uint64_t callbackInstId() const { return ebcInstId_; }
    uint64_t sizeLimit() const { return sizeLimit_; }
    uint64_t eventCount() const { return eventCount_; }
    uint64_t eventWords() const { return content_.size() - headerLength_; }

    std::vector<InternalStream> streams;

private:
    void placeTemplate(const TolviU64Buffer& tpl, uint64_t offset, uint64_t containerIndex);
    uint64_t callbackOffset() const { return headerLength_ - callbackTemplate_.size(); }

    std::string mode_;
    uint64_t sizeLimit_;
    std::string ebcFunc_;
    uint64_t ebcInstId_;
    bool syncEbc_;
    TolviInstance* owner_;
    TolviU64Buffer content_;
    uint64_t eventCount_ = 0;
    uint64_t headerLength_ = 0;
    TolviU64Buffer stepTemplate_;
    uint64_t stepResultIndex_ = 0; // within the template
    TolviU64Buffer callbackTemplate_;
    uint64_t callbackParamsIndex_ = 0;
    uint64_t callbackReasonIndex_ = 0;
    uint64_t reasonSend_ = 0;
    uint64_t reasonFlush_ = 0;
    // The callback's header stands in front of the events and grows with every event, so that a
    // send writes no header lines that megabytes of events have pushed out of the cache.
    bool callbackPlaced_ = false;
};

} // namespace r0main
} // namespace tolvi
