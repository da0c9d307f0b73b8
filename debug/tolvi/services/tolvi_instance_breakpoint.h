#pragma once
// The breakpoints that clients set on one instance: the table and its four protocol functions, the
// additional conditions the instance declares, the clean-up when a client leaves, and the reporting
// of hits (the breakpoint's action first, then a TOLVI_BREAKPOINT_HIT event on every enabled
// stream).  Arming and disarming in the model is left to the set and delete delegates.  Everything
// runs on the thread that dispatches the instance's requests.

#include "debug/tolvi/services/tolvi_breakpoint_action.h"
#include "debug/tolvi/services/tolvi_event_stream.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviInstance;
class TolviInstanceBreakpoint;
class TolviInstanceEvent;
class TolviReceivedRequest;

// A stream of TOLVI_BREAKPOINT_HIT: in the add-on's set of enabled streams exactly while enabled.
// The event service owns it and may outlive the add-on; a stream left behind can no longer be
// enabled.
class BreakpointHitEventStream : public EventStream {
public:
    explicit BreakpointHitEventStream(TolviInstanceBreakpoint* parent) : parent_(parent) {}
    ~BreakpointHitEventStream() override;
    TolviErrorCode enable() override;
    TolviErrorCode disable() override;

private:
    friend class TolviInstanceBreakpoint;
    TolviInstanceBreakpoint* parent_;
};

struct BreakpointInterceptionParams {
    bool interception = false;
    // An address in the requester's process.
    uint64_t callback = 0;
    uint64_t userData = 0;
};

struct BreakpointOpcodeInfo {
    uint64_t pattern = 0;
    uint64_t mask = 0;
    std::string instructionSet;
};

// A table entry and the record the delegates see; fields a type does not use keep these values.
struct BreakpointInfo {
    static constexpr uint64_t kNone = ~uint64_t(0);

    uint64_t bptId = kNone; // kNone in a free slot
    std::string type;       // "code", "data", "register" or "opcode"
    uint64_t address = kNone;
    uint64_t size = 0;
    uint64_t spaceId = kNone;
    uint64_t rscId = kNone;
    std::string rwMode; // "r", "w", "rw" or empty
    bool dontStop = false;
    bool noCallback = false;
    // The client that set it (0 for a notification).
    uint64_t instId = 0;
    std::map<std::string, TolviValue> conditions;
    BreakpointInterceptionParams interceptionParams;
    BreakpointOpcodeInfo opcodeInfo;
};

struct BreakpointConditionInfo {
    std::string name;
    // A value type name; another name never accepts a value.
    std::string type;
    std::string description;
    // Empty: every breakpoint type.
    std::vector<std::string> bptTypes;
};

using BreakpointDelegateFunction = TolviErrorCode (*)(void* object, BreakpointInfo& info);

// A property value as an unsigned number, never failing: numbers and booleans as stored, a double
// rounded, a text as strtoull (base 0) reads it (as strtod when a fraction or exponent follows the
// integer part) with nothing but white space after it, 1 to 8 bytes little-endian; else 0.
uint64_t propertyToU64(const TolviValue& value);

// Writes one breakpoint as the BreakpointInfo record of breakpoint_getList.
void writeBreakpointInfo(TolviU64Buffer& out, const BreakpointInfo& info);

class TolviInstanceBreakpoint {
public:
    // Whether the instance with this id came through an in-process channel.
    using InProcessQuery = std::function<bool(uint64_t instId)>;

    explicit TolviInstanceBreakpoint(TolviInstance* instance = nullptr);
    TolviInstanceBreakpoint(const TolviInstanceBreakpoint&) = delete;
    TolviInstanceBreakpoint& operator=(const TolviInstanceBreakpoint&) = delete;
    // Disables the hit streams still enabled and detaches every hit stream; the delete delegate is
    // not called.
    ~TolviInstanceBreakpoint();

    // A second attach to one instance fails in the decoder (breakpoint_set is registered).
    void attachTo(TolviInstance* instance);

    // A null function stands for the default, which answers E_not_implemented.
    void setBreakpointSetDelegate(void* object, BreakpointDelegateFunction function);
    void setBreakpointDeleteDelegate(void* object, BreakpointDelegateFunction function);
    // Replaces the instance's own answer (what its connection knows of each channel).
    void setInProcessQuery(InProcessQuery query) { inProcess_ = std::move(query); }

    // Null for an id beyond the table or a free slot.
    const BreakpointInfo* getBreakpointInfo(uint64_t bptId) const;
    void addCondition(const std::string& name, const std::string& type, const std::string& description,
                      const std::vector<std::string>& bptTypes);
    // For a live id: the delete delegate's code; on E_ok the id is freed.
    TolviErrorCode deleteBreakpoint(uint64_t bptId);

    const std::vector<uint64_t>& freeBptIds() const { return freeBptIds_; }
    size_t tableSize() const { return breakpoints_.size(); }
    const std::map<uint64_t, BreakpointAction>& actions() const { return actions_; }

    // The instance-registry callback: deletes the breakpoints of a removed client instance.
    int32_t onInstanceRegistryChanged(const std::map<std::string, TolviValue>& fields);

    // ---- hits ----
    // Declares TOLVI_BREAKPOINT_HIT; a second call throws TolviInternalError.
    void addBreakpointHitEventSource(TolviInstanceEvent& events);
    static TolviErrorCode createHitEventStream(void* object, EventStream*& stream,
                                               const EventSourceInfo& source,
                                               const std::vector<std::string>& fields);
    // Runs the action and begins the events: true when the hit is reported, the caller then adds its
    // fields and ends the events (emitEventEndAll on hitEventStreams()).  Hits reported before
    // addBreakpointHitEventSource throw TolviInternalError.
    bool beginBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId);
    void notifyCodeBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId);
    void notifyDataBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId,
                                 uint64_t accessAddr, uint64_t accessSize, const std::string& rwMode,
                                 const std::vector<uint64_t>& data);
    void notifyRegisterBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId,
                                     const std::string& rwMode, const std::vector<uint64_t>& data);
    // Asks the simulation engine to stop; an error answer throws.
    void stopSimulationTime();
    // Null before addBreakpointHitEventSource.
    EventStreamSet* hitEventStreams() { return hitEventStreams_.get(); }

private:
    friend class BreakpointHitEventStream;
    struct Delegate {
        void* object = nullptr;
        BreakpointDelegateFunction function = nullptr;
    };

    void handleSet(TolviReceivedRequest& request);
    void handleDelete(TolviReceivedRequest& request);
    void handleGetList(TolviReceivedRequest& request);
    void handleGetAdditionalConditions(TolviReceivedRequest& request);
    // False after answering: a check of the set request failed.
    bool checkConditions(TolviReceivedRequest& request, const BreakpointInfo& info);
    bool checkInterception(TolviReceivedRequest& request, const BreakpointInfo& info);
    void subscribeInstanceRegistryChanged();
    bool isLive(uint64_t bptId) const;
    void freeId(uint64_t bptId);
    // The hit up to its common fields; copies the record that the hit reports into `record`.
    bool beginHit(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId, BreakpointInfo& record);
    TolviErrorCode runAction(const BreakpointAction& action);
    void answerError(TolviReceivedRequest& request, int32_t code, const std::string& message,
                     const std::string& data = std::string());
    void send(TolviReceivedRequest& request);

    TolviInstance* instance_ = nullptr;
    std::unique_ptr<EventStreamSet> hitEventStreams_;
    // Every hit stream made and not yet deleted, enabled or not.
    std::set<BreakpointHitEventStream*> hitStreamsMade_;
    std::vector<BreakpointInfo> breakpoints_;
    std::vector<uint64_t> freeBptIds_;
    std::map<uint64_t, BreakpointAction> actions_;
    std::vector<BreakpointConditionInfo> conditionInfos_;
    Delegate setDelegate_;
    Delegate deleteDelegate_;
    TolviLogger logger_;
    bool registrySubscribed_ = false;
    InProcessQuery inProcess_;
};

} // namespace r0main
} // namespace tolvi
