#pragma once
// The one object through which the owner of an instance gives it a debugger's face: it makes the
// add-ons on first use and owns them, adds parameters and registers as resources with default
// delegates, collects register read and update events, and serves register breakpoints through the
// emitters of those events.  It takes no locks: an instance is set up and served by one thread at a
// time.

#include "debug/tolvi/services/tolvi_event_stream.h"
#include "debug/tolvi/services/tolvi_instance_breakpoint.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/services/tolvi_resource_service.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_records.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviInstance;
class TolviInstanceBuilder;
class TolviInstanceCheckpoint;
class TolviInstanceDebuggableState;
class TolviInstanceDisassembler;
class TolviInstanceImage;
class TolviInstanceImage_Callback;
class TolviInstanceMemory;
class TolviInstancePerInstanceExecution;
class TolviInstanceSemihosting;
class TolviInstanceStep;
class TolviInstanceTable;

// Reports the accesses of one register event to the event's streams.  The builder fills in what the
// emitter needs to report breakpoint hits; the component owns the emitter and keeps it alive as long
// as the instance.
class RegisterEventEmitter : public EventEmitterBase {
public:
    virtual ~RegisterEventEmitter() = default;

    // Keeps a copy.  An rscId of all ones or an rwMode other than "", "r", "w" and "rw" throws
    // TolviInternalError and keeps nothing.
    virtual void addRegisterBreakpoint(const BreakpointInfo& info);
    // Removes the first breakpoint with this id; an unknown id changes nothing.
    virtual void removeRegisterBreakpoint(uint64_t bptId);

    // One access of a register that the emitter's event covers.  value (and oldValue of an update)
    // are the register's bits as 64-bit words, least significant first.  The event goes to every
    // enabled stream, the value fields typed as declared: "uint" and "int" take the first word ("int"
    // sign-extended from the register's width), "float" the word as a float of the register's width
    // (32 or 64 bits), "uint[]" all words.  Accesses of a debugger (debug) hit no breakpoint; others
    // hit every breakpoint of the register whose mode covers the access, once each.  A string
    // register's value is given as text through the TolviValue forms.
    void reportRead(uint64_t rscId, bool debug, const std::vector<uint64_t>& value, uint64_t time,
                    uint64_t pc = EventStream::kNoPc, uint64_t pcSpaceId = ~uint64_t(0));
    void reportUpdate(uint64_t rscId, bool debug, const std::vector<uint64_t>& oldValue,
                      const std::vector<uint64_t>& newValue, uint64_t time, uint64_t pc = EventStream::kNoPc,
                      uint64_t pcSpaceId = ~uint64_t(0));
    // The values as given; data are the words the breakpoint hit reports.
    void reportRead(uint64_t rscId, bool debug, const TolviValue& value, const std::vector<uint64_t>& data,
                    uint64_t time, uint64_t pc = EventStream::kNoPc, uint64_t pcSpaceId = ~uint64_t(0));
    void reportUpdate(uint64_t rscId, bool debug, const TolviValue& oldValue, const TolviValue& newValue,
                      const std::vector<uint64_t>& data, uint64_t time, uint64_t pc = EventStream::kNoPc,
                      uint64_t pcSpaceId = ~uint64_t(0));

    TolviInstance* instance = nullptr;
    uint64_t evSrcId = ~uint64_t(0);
    std::vector<BreakpointInfo> registerBreakpoints;
    TolviInstanceBreakpoint* breakpointAddOn = nullptr;

private:
    // The value as the declared value field takes it; the register's type and width from the
    // instance's resources.
    TolviValue typedValue(uint64_t rscId, const std::vector<uint64_t>& words) const;
    void emit(uint64_t rscId, bool debug, const TolviValue* values, size_t count, uint64_t time, uint64_t pc);
    void hit(uint64_t rscId, bool debug, char access, const std::vector<uint64_t>& data, uint64_t time,
             uint64_t pc, uint64_t pcSpaceId);
};

// One begun register event, owned by the builder until it is finalized.
struct RegisterEventRecord {
    RegisterEventRecord();
    // The source as it will be declared, with its create-stream delegate.
    EventSourceEntry source;
    // The registers it covers, in the order they were added.
    std::vector<uint64_t> rscIds;
    RegisterEventEmitter* emitter = nullptr;
};

// A handle on a field made by RegisterBuilder::addField.  info points into the resource table and
// is valid until the next resource is added; rscId stays right.
struct FieldBuilder {
    ResourceInfo* info = nullptr;
    class RegisterBuilder* parent = nullptr;
    TolviInstanceBuilder* builder = nullptr;
    uint64_t rscId = ~uint64_t(0);
};

// A handle on a register.  info points into the resource table, which moves as it grows; the handle
// keeps the register's rscId, so addField and entry() always find the register again.
class RegisterBuilder {
public:
    // A field of the register: its parent, delegates and rwMode are the register's.  Adds into the
    // current group; without one the resource service throws and nothing is added.
    FieldBuilder addField(const std::string& name, uint64_t lsbOffset, uint64_t bitWidth,
                          const std::string& description);
    // A field without a bit position.
    FieldBuilder addLogicalField(const std::string& name, uint64_t bitWidth, const std::string& description);
    // The register's entry as the table holds it now; refreshes info.
    ResourceEntry& entry();

    ResourceInfo* info = nullptr;
    TolviInstanceResource* resourceAddOn = nullptr;
    TolviInstanceBuilder* builder = nullptr;
    uint64_t rscId = ~uint64_t(0);
};

using BreakpointDelegate = std::pair<void*, BreakpointDelegateFunction>;

class TolviInstanceBuilder {
public:
    static constexpr uint64_t kNone = ~uint64_t(0);

    // Makes the event add-on and declares TOLVI_STATE_CHANGED on it.  An instance whose event
    // handler is already set is refused (TolviInternalError) before anything is made.
    explicit TolviInstanceBuilder(TolviInstance* instance);
    TolviInstanceBuilder(const TolviInstanceBuilder&) = delete;
    TolviInstanceBuilder& operator=(const TolviInstanceBuilder&) = delete;
    // Discards register events never finalized, then destroys the add-ons, the last made slot first.
    ~TolviInstanceBuilder();

    TolviInstance* getInstance() const { return instance_; }

    // Each makes its add-on on first use; a constructor that throws leaves the slot empty.
    TolviInstanceResource* getResourceAddOn();
    TolviInstanceEvent* getEventAddOn();
    // The first call also declares TOLVI_BREAKPOINT_HIT and installs the register breakpoint delegates.
    TolviInstanceBreakpoint* getBreakpointAddOn();
    TolviInstanceMemory* getMemoryAddOn();
    TolviInstanceImage* getImageAddOn();
    TolviInstanceImage_Callback* getImageCallbackAddOn();
    TolviInstanceStep* getStepAddOn();
    TolviInstancePerInstanceExecution* getPerInstanceExecutionAddOn();
    TolviInstanceTable* getTableAddOn();
    TolviInstanceDisassembler* getDisassemblerAddOn();
    TolviInstanceDebuggableState* getDebuggableStateAddOn();
    // Made with the event add-on, which serves its events.
    TolviInstanceSemihosting* getSemihostingAddOn();
    TolviInstanceCheckpoint* getCheckpointAddOn();

    // Copied into every resource added from now on; earlier ones keep theirs.  A null function
    // stands for the default, which answers E_not_implemented.
    void setDefaultResourceReadDelegate(void* object, ResourceReadFunction function);
    void setDefaultResourceWriteDelegate(void* object, ResourceWriteFunction function);
    // The component's own breakpoint delegates, for every breakpoint the builder does not serve.
    void setBreakpointSetDelegate(void* object, BreakpointDelegateFunction function);
    void setBreakpointDeleteDelegate(void* object, BreakpointDelegateFunction function);

    // startSubRscId and cname: kNone and "" when the group has none.
    void beginResourceGroup(const std::string& name, const std::string& description,
                            uint64_t startSubRscId = kNone, const std::string& cname = std::string());
    // The entries are valid until the next resource is added.
    ResourceEntry& addParameter(const std::string& name, uint64_t bitWidth, const std::string& description);
    ResourceEntry& addStringParameter(const std::string& name, const std::string& description);
    // addressOffset and canonicalRn: kNone for none.  The register joins the current register events.
    RegisterBuilder addRegister(const std::string& name, uint64_t bitWidth, const std::string& description,
                                uint64_t addressOffset = kNone, uint64_t canonicalRn = kNone);
    RegisterBuilder addStringRegister(const std::string& name, const std::string& description);
    RegisterBuilder addNoValueRegister(const std::string& name, const std::string& description,
                                       const std::string& format);
    // An rscId the resource service has not handed out throws TolviInternalError; nothing is written.
    void setResourceTag(uint64_t rscId, const std::string& tag);
    void setPropertyCanonicalRnScheme(const std::string& scheme);
    void setPropertyCanonicalMsnScheme(const std::string& scheme);

    // ---- register events ----
    // Finds the pending event of that name or begins one, and makes it current.  A non-empty
    // description replaces the event's.
    RegisterEventRecord& beginRegisterReadEvent(const std::string& name, const std::string& description);
    // The emitter reports the event and serves its registers' breakpoints; this makes the breakpoint
    // add-on.  A null emitter throws TolviInternalError and begins nothing.
    RegisterEventRecord& beginRegisterReadEvent(const std::string& name, RegisterEventEmitter* emitter);
    RegisterEventRecord& beginRegisterUpdateEvent(const std::string& name, const std::string& description);
    RegisterEventRecord& beginRegisterUpdateEvent(const std::string& name, RegisterEventEmitter* emitter);
    void resetRegisterReadEvent() { currentReadEvent_ = nullptr; }
    void resetRegisterUpdateEvent() { currentUpdateEvent_ = nullptr; }
    void addRegisterToRegisterEvents(uint64_t rscId);
    // Declares every pending event of the kind, in the order begun; an event without registers is not
    // declared.  Each event leaves the pending list as soon as it is declared.  A faulty event throws
    // TolviInternalError and stays pending unchanged, with the events after it.
    void finalizeRegisterReadEvents();
    void finalizeRegisterUpdateEvents();

    // What the breakpoint add-on calls: register breakpoints on registers with an emitter go to the
    // emitters, everything else to the component's delegates.
    TolviErrorCode registerBreakpointSetDelegate(BreakpointInfo& info);
    TolviErrorCode registerBreakpointDeleteDelegate(const BreakpointInfo& info);

    const std::list<std::unique_ptr<RegisterEventRecord>>& pendingReadEvents() const {
        return pendingReadEvents_;
    }
    const std::list<std::unique_ptr<RegisterEventRecord>>& pendingUpdateEvents() const {
        return pendingUpdateEvents_;
    }
    RegisterEventRecord* currentReadEvent() const { return currentReadEvent_; }
    RegisterEventRecord* currentUpdateEvent() const { return currentUpdateEvent_; }
    // Read emitter first, update emitter second; null when the register has no such event.
    const std::map<uint64_t, std::pair<RegisterEventEmitter*, RegisterEventEmitter*>>&
    registerEventEmitters() const {
        return registerEventEmitters_;
    }

private:
    struct EventKind;
    using PendingList = std::list<std::unique_ptr<RegisterEventRecord>>;

    template <typename T> T* lazy(std::unique_ptr<T>& slot);
    ResourceEntry& addResource(const std::string& type, const std::string& name,
                               const std::string& description);
    RegisterBuilder registerHandle(ResourceEntry& entry);
    RegisterEventRecord& findOrBegin(const EventKind& kind, const std::string& name);
    RegisterEventRecord& beginWithEmitter(const EventKind& kind, const std::string& name,
                                          RegisterEventEmitter* emitter);
    void finalizeAll(const EventKind& kind);
    void finalizeOne(const EventKind& kind, const RegisterEventRecord& record);
    void freeRegisterEvents();

    static TolviErrorCode setTrampoline(void* builder, BreakpointInfo& info);
    static TolviErrorCode deleteTrampoline(void* builder, BreakpointInfo& info);

    TolviInstance* instance_;
    // The add-on slots, in this order; destroyed in reverse.
    std::unique_ptr<TolviInstanceResource> resource_;
    std::unique_ptr<TolviInstanceEvent> event_;
    std::unique_ptr<TolviInstanceBreakpoint> breakpoint_;
    std::unique_ptr<TolviInstanceMemory> memory_;
    std::unique_ptr<TolviInstanceImage> image_;
    std::unique_ptr<TolviInstanceImage_Callback> imageCallback_;
    std::unique_ptr<TolviInstanceStep> step_;
    std::unique_ptr<TolviInstancePerInstanceExecution> perInstanceExecution_;
    std::unique_ptr<TolviInstanceTable> table_;
    std::unique_ptr<TolviInstanceDisassembler> disassembler_;
    std::unique_ptr<TolviInstanceDebuggableState> debuggableState_;
    std::unique_ptr<TolviInstanceSemihosting> semihosting_;
    std::unique_ptr<TolviInstanceCheckpoint> checkpoint_;

    ResourceReadDelegate defaultResourceReadDelegate_;
    ResourceWriteDelegate defaultResourceWriteDelegate_;

    PendingList pendingReadEvents_;
    PendingList pendingUpdateEvents_;
    RegisterEventRecord* currentReadEvent_ = nullptr;
    RegisterEventRecord* currentUpdateEvent_ = nullptr;
    std::map<uint64_t, std::pair<RegisterEventEmitter*, RegisterEventEmitter*>> registerEventEmitters_;

    BreakpointDelegate breakpointSetDelegate_;
    BreakpointDelegate breakpointDeleteDelegate_;
};

} // namespace r0main
} // namespace tolvi
