#pragma once
// Trace sources: a named stream of events with a fixed, ordered list of typed fields.  Plug-ins
// select fields with an event class (a field mask) and subscribe to it with callbacks, or hand the
// source counters; while nobody listens the source is inactive and firing does no work.

#include "framework/trace/activation_flag_monitor.h"
#include "framework/trace/bypass_trace_consumer.h"
#include "framework/trace/yol_trace_interface.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vk {

class EventSourceBase;
class ComponentTrace;

class VKEventFieldType : public YOL::v1::EventFieldType {
public:
    // A maximum of 0 with a non-zero size means the size.
    VKEventFieldType(const char* name, const char* description, uint32_t type, uint16_t size, uint16_t maxSize);
    // Type, sizes and value labels copied from a template field.
    VKEventFieldType(const char* name, const char* description, const VKEventFieldType& templateField);

    YOL::v1::TraceSource* getEventSource() const override;
    int32_t getIndex() const override { return index_; }
    const char* getName() const override { return name_.c_str(); }
    const char* getDescription() const override { return description_.c_str(); }
    uint32_t getType() const override { return type_; }
    uint16_t getSize() const override { return size_; }
    uint16_t getMaxSize() const override { return maxSize_; }
    uint32_t getNumEnumElements() const override { return static_cast<uint32_t>(enums_.size()); }
    YOL::v1::EnumElement getEnumElement(uint32_t position) const override;
    const char* lookupEnumValue(uint32_t value) const override;

    // Labels are not copied: they must outlive the field.  False when the value already has one.
    bool addEnumValue(uint32_t value, const char* label);
    bool removeEnumValue(uint32_t value);
    bool setEnumName(uint32_t value, const char* label);

    void setType(uint32_t type) { type_ = type; }

private:
    friend class EventSourceBase;
    EventSourceBase* source_ = nullptr;
    int32_t index_ = -1;
    std::string name_;
    std::string description_;
    uint32_t type_;
    uint16_t size_;
    uint16_t maxSize_;
    std::vector<YOL::v1::EnumElement> enums_; // sorted by value, values unique
};

class VKEventClass : public YOL::v1::EventClass {
public:
    static constexpr int kMaxFields = 32;

    uint16_t getId() const override { return id_; }
    YOL::v1::TraceSource* getEventSource() const override;
    uint32_t getMask() const override { return mask_; }
    uint64_t getRecordSize() const override { return recordSize_; }
    uint32_t getNumFields() const override { return numFields_; }
    const YOL::v1::EventFieldType* getField(int32_t n) const override;
    int32_t getFieldIndex(const char* name) const override;
    uint64_t getFieldOffset(int32_t n) const override;
    uint32_t registerCallback(YOL::v1::EventCallback callback, void* userData) override;
    uint32_t unregisterCallback(YOL::v1::EventCallback callback, void* userData) override;
    bool queryEventSource(uint32_t query, void* argument) override;

    // Callbacks that will still be called (blanked ones excluded).
    size_t getNumLiveCallbacks() const { return callbacks_.size() - removedMeanwhile_; }

    // One selected field of a firing of arguments that fill their fields: its argument, its width
    // (0: a text, 0xFFFF: bytes) and its maximum size.
    struct Step {
        uint8_t arg;
        uint16_t width;
        uint16_t maxSize;
    };

private:
    friend class EventSourceBase;
    VKEventClass(EventSourceBase* source, uint32_t mask, uint16_t id);

    struct Callback {
        YOL::v1::EventCallback function;
        void* userData;
    };

    EventSourceBase* source_;
    uint32_t mask_;
    uint16_t id_;
    uint32_t numFields_;
    uint64_t recordSize_;
    VKEventFieldType* fields_[kMaxFields];
    uint64_t offsets_[kMaxFields];
    // The selected fields among the source's leading fixed-width ones, in record order: what a
    // firing of integers writes, worked out again whenever the source gains a field.
    struct Slot {
        uint8_t arg;
        uint8_t width;
    };
    Slot slots_[kMaxFields];
    uint32_t numSlots_ = 0;
    uint8_t slotsForArgs_[kMaxFields + 1] = {}; // how many slots the first n arguments fill
    // Every selected field in record order: what a firing of arguments that fill their fields writes.
    Step steps_[kMaxFields];
    uint8_t stepsForArgs_[kMaxFields + 1] = {}; // how many steps the first n arguments fill
    std::vector<Callback> callbacks_;
    uint32_t invocationDepth_ = 0;
    uint64_t removedMeanwhile_ = 0;
};

// Told when a source has produced a given number of events: its count (the source's event count
// plus value minus the count at attachment) reaches 0.
class EventCounter {
public:
    explicit EventCounter(uint32_t value = 0, bool enabled = true) : value_(value), enabled_(enabled) {}
    // A counter still attached leaves its source.
    virtual ~EventCounter();
    EventCounter(const EventCounter&) = delete;
    EventCounter& operator=(const EventCounter&) = delete;

    virtual void onTargetReached() {}

    uint32_t getCount() const;
    uint32_t getValue() const { return value_; }
    // Changing the value of an attached counter makes its source look at the counters again.
    void setValue(uint32_t value);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    EventSourceBase* getSource() const { return source_; }

private:
    friend class EventSourceBase;
    EventSourceBase* source_ = nullptr;
    uint32_t localCount_ = 0;
    uint32_t start_ = 0;
    uint32_t value_;
    bool enabled_;
};

// One argument of a firing, untyped, so that the typed sources share one body of code.
struct TraceArg {
    enum Kind : uint8_t {
        Bool, Char, SignedChar, UnsignedChar, Short, UnsignedShort, Int, UnsignedInt, Long, UnsignedLong,
        LongLong, UnsignedLongLong, Enum, String, Bytes, Pointer
    };
    Kind kind;
    uint32_t aux; // Enum: the byte size of the type; Bytes: the most bytes the argument may carry
    uint64_t value;
    const void* pointer;
};

// The type of an integer argument (kind and aux of a TraceArg), fixed by the typed source.
struct TraceArgType {
    TraceArg::Kind kind;
    uint32_t aux;
};

class EventSourceBase : public YOL::v1::TraceSource {
public:
    // Neither text may be null (std::logic_error).
    EventSourceBase(const char* name, const char* description);
    ~EventSourceBase() override;
    EventSourceBase(const EventSourceBase&) = delete;
    EventSourceBase& operator=(const EventSourceBase&) = delete;

    // YOL::v1::TraceSource
    int32_t getSourceIndex() const override;
    const char* getName() const override { return name_.c_str(); }
    const char* getDescription() const override { return description_.c_str(); }
    uint32_t getNumFields() const override { return static_cast<uint32_t>(fields_.size()); }
    const YOL::v1::EventFieldType* getField(int32_t index) const override;
    const YOL::v1::EventFieldType* getFieldByName(const char* name) const override;
    YOL::v1::EventClass* createEventClass(uint32_t mask) override;
    uint32_t addEventCountPointer(uint64_t* counter) override;
    uint32_t removeEventCountPointer(uint64_t* counter) override;
    uint32_t addEventCountPointer32(uint32_t* counter) override;
    uint32_t removeEventCountPointer32(uint32_t* counter) override;
    void resetEventClassCounters() override;
    void updateActivation() override;
    bool onEventClassQuery(YOL::v1::EventClass* eventClass, uint32_t query, void* argument) override;
    void onActivationChanged(bool active) override;
    void onCallbacksChanged(bool countersChanged, bool callbacksChanged) override;

    void setName(const char* name);
    void setName(const std::string& name) { name_ = name; }
    void setDescription(const char* description);
    void setDescription(const std::string& description) { description_ = description; }

    // Field index.  A maximum of 0 with a non-zero size means the size.
    int32_t addField(const char* name, const char* description, uint32_t type, uint16_t size, uint16_t maxSize);
    int32_t addField(const std::string& name, const std::string& description, uint32_t type, uint16_t size,
                     uint16_t maxSize);
    int32_t addFieldFromType(const char* name, const char* description, const VKEventFieldType& templateField);
    int32_t addFieldFromType(const std::string& name, const std::string& description,
                             const VKEventFieldType& templateField);
    // Takes ownership of the field.
    int32_t adoptField(VKEventFieldType* field);
    bool addFieldEnumValue(int32_t index, uint32_t value, const char* label);
    bool removeFieldEnumValue(int32_t index, uint32_t value);
    bool setFieldEnumName(int32_t index, uint32_t value, const char* label);

    // The flag mirrors the active state from now on (null is ignored).
    void registerActiveFlag(bool* flag);
    void unregisterActiveFlag(bool* flag);
    ActivationFlagMonitor& getActivationMonitor() { return activation_; }
    bool isActive() const { return activation_.isActive(); }
    uint32_t getCombinedClassMask() const;

    void addEventCounter(EventCounter* counter);
    void removeEventCounter(EventCounter* counter);
    uint32_t getEventCount() const { return ownCounter_.getCount(); }
    // The counters are looked at again from the new count on.
    void setEventCount(uint32_t count);
    EventCounter& getOwnCounter() { return ownCounter_; }

    ComponentTrace* getOwner() const { return owner_; }
    void setOwner(ComponentTrace* owner) { owner_ = owner; }

    // ---- firing steps (the typed sources drive them)
    void countFiring() {
        for (uint64_t* p : countPointers64_)
            ++*p;
        for (uint32_t* p : countPointers32_)
            ++*p;
        if (ownCounter_.enabled_) ++ownCounter_.localCount_;
    }
    void beginRecord(VKEventClass* eventClass);
    // Integer put: the value widened to 64 bits.
    void putField(uint64_t value);
    void putField(uint32_t value) { putField(static_cast<uint64_t>(value)); }
    void putField(int32_t value) { putField(static_cast<uint64_t>(static_cast<int64_t>(value))); }
    void putField(uint8_t value) { putField(static_cast<uint64_t>(value)); }
    // Pointer put: a text for a string field, the data of a byte-array field, or the pointer value.
    void appendStringArg(const char* pointer);
    void invokeCallbacks(VKEventClass* eventClass);
    void updateEventCounters();
    // Bypass path of a 64-bit value.
    void putFieldU64(const uint64_t* value);
    void checkTraceBypass();
    void setBypassConsumer(BypassTraceConsumer* consumer, void* cookie, bool enabled);
    BypassTraceConsumer* getBypassConsumer() const { return bypassConsumer_; }
    int32_t getBypassState() const { return bypassState_; }
    static std::string getBypassDisplayName(const EventSourceBase* source);

    // One whole event: records, callbacks, counters and bypass.
    void fireArgs(const TraceArg* args, uint32_t count);
    // The same for the typed sources, whose arguments are of the same kinds at every firing.
    void fireTypedArgs(const TraceArg* args, uint32_t count);
    // The same for integer arguments only (values widened to 64 bits, with their types): the hot
    // path of the typed sources, writing records without walking the fields one put at a time.
    void fireIntegers(const uint64_t* values, const TraceArgType* types, uint32_t count);

    // A record written straight by a typed source, one put per argument in argument order: the
    // bytes writeSelected writes from the same arguments.
    class DirectRecord {
    public:
        void putInteger(uint64_t value) {
            // All eight bytes, then on by the width (see writeSelected).
            std::memcpy(position_, &value, sizeof value);
            position_ += step_->width;
            ++step_;
        }
        void putText(const char* text) {
            position_ = writeTextField(position_, text, step_->maxSize);
            ++step_;
        }
        // A text of exactly `length` characters: what writeTextField writes for it.
        template <uint32_t length> void putText(const char* text) {
            const uint32_t max = step_->maxSize;
            if (length >= max) return putText(text);
            const uint16_t word = static_cast<uint16_t>(length + 1);
            std::memcpy(position_, &word, sizeof word);
            std::memcpy(position_ + 2, text, length + 1);
            position_ += 2 + max;
            ++step_;
        }
        void putBytes(int64_t count, const void* data) {
            // The bytes given, cut to the room; none for a negative count or without data.
            const int32_t bytes = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(count)));
            const uint32_t room = step_->maxSize;
            const uint32_t length = bytes < 0 || !data ? 0 : std::min<uint32_t>(static_cast<uint32_t>(bytes), room);
            const uint16_t word = static_cast<uint16_t>(length);
            std::memcpy(position_, &word, sizeof word);
            if (length) std::memcpy(position_ + 2, data, length);
            position_ += 2 + room;
            ++step_;
        }

        // False when the class selects none of the arguments' fields: its record is the class id.
        bool takesArguments() const { return takesArguments_; }

    private:
        friend class EventSourceBase;
        uint8_t* position_;
        const VKEventClass::Step* step_;
        bool takesArguments_;
    };

    // The short path of a typed source whose arguments fill their fields (integers in fixed-width
    // fields, bounded texts and byte arrays in theirs, as its last firing found): true when one class
    // listens, selects the field of each of the `count` arguments or of none of them, and nothing
    // else follows the source but count pointers (no counters, no bypass); the firing is then
    // counted and `record` starts that class's record.  The caller puts every argument when the
    // record takes them and ends with endDirect().  False: use fireIntegers or fireTypedArgs.
    bool beginDirect(uint32_t count, DirectRecord& record) {
        // An only class makes the source active, and directClass_ is dropped when a bypass is set:
        // what needsFiring read is not read again.
        VKEventClass* const c = directClass_;
        if (!(c != nullptr && c == onlyClass_ && count == directCount_)) return false;
        countFiring();
        uint8_t* const p = record_.get();
        std::memcpy(p, &c->id_, sizeof c->id_);
        record.position_ = p + sizeof c->id_;
        record.step_ = c->steps_;
        record.takesArguments_ = directTakesArguments_;
        return true;
    }
    // The calls of the record begun with beginDirect.
    void endDirect() { callSole(onlyClass_); }

    // Fast test of the typed sources: anything to do at all?
    bool needsFiring() const { return activation_.isActive() | (bypassState_ != 0); }
    // Whether counters or count pointers follow the source: they count every event.
    bool counted() const {
        return !countPointers64_.empty() || !countPointers32_.empty() || counters_.size() > countersRemovedMeanwhile_;
    }
    // Whether count pointers are all that follow the source (no callback, counter or bypass): its
    // owner may then count its events in bulk (countFirings) instead of firing them.
    bool countPointersOnly() const;
    // `n` events counted at once.
    void countFirings(uint64_t n) {
        for (uint64_t* p : countPointers64_)
            *p += n;
        for (uint32_t* p : countPointers32_)
            *p += uint32_t(n);
        if (ownCounter_.enabled_) ownCounter_.localCount_ += uint32_t(n);
    }

    enum BypassState : int32_t { BypassOff = 0, BypassEnabled = 1, BypassUndecided = 2, BypassUnregistered = 3 };

private:
    friend class ComponentTrace;
    friend class VKEventClass;
    friend class EventCounter;

    void allocateRecordBuffer();
    size_t recordCapacity() const;
    void recomputeNextTarget(uint32_t count);
    void putBypassArg(const TraceArg& arg, uint32_t field);
    void putRecordArg(const TraceArg& arg);
    bool fieldSelected(int32_t index) const;
    void fireRecords(const TraceArg* args, uint32_t count, bool direct);
    // Whether argument a gives field a, each field fixed-width or a bounded text given as a text.
    bool argumentsFillTheirFields(const TraceArg* args, uint32_t count) const;
    void writeSelected(const VKEventClass* eventClass, const TraceArg* args, uint32_t count);
    void fireBypass(const TraceArg* args, uint32_t count);
    void planSlots(VKEventClass* eventClass);
    void writeSlots(const VKEventClass* eventClass, const uint64_t* values, uint32_t count);
    void refreshSoleClass();
    void callAll(VKEventClass* eventClass, const uint8_t* record);
    void endPass(VKEventClass* eventClass, uint32_t depth);
    void callAllInPass(VKEventClass* eventClass, const uint8_t* record);
    void dropBlankedCallbacks(VKEventClass* eventClass);
    void fireIntegersInGeneral(const uint64_t* values, const TraceArgType* types, uint32_t count);
    // Whether the next firings of `count` arguments may take the short path (beginDirect).
    void noteDirect(uint32_t count, bool argumentsFill);
    // The calls of a record of the only class: straight to its one callback when it has one.
    void callSole(VKEventClass* sole) {
        const VKEventClass::Callback only = soleCallback_;
        if (only.function)
            only.function(only.userData, sole, record_.get());
        else
            callSoleInGeneral(sole);
    }
    void callSoleInGeneral(VKEventClass* sole);
    // By value: the position of a record written straight stays in a register.
    static uint8_t* writeTextField(uint8_t* position, const char* text, uint32_t max);

    BypassTraceConsumer* bypassConsumer_ = nullptr;
    void* bypassCookie_ = nullptr;
    int32_t bypassState_ = BypassUndecided;
    bool attachedToConsumer_ = false;
    int32_t counterDepth_ = 0;
    uint64_t countersRemovedMeanwhile_ = 0;
    ComponentTrace* owner_ = nullptr;
    std::string name_;
    std::string description_;
    std::vector<std::unique_ptr<VKEventFieldType>> fields_;
    size_t fixedWidthFields_ = 0;          // how many leading fields are 1, 2, 4 or 8 bytes wide
    bool boundedFields_ = true;            // every field fixed-width, or a text or bytes with a maximum size
    // Per field: its width, 0 for a text with a maximum size, kBytesSlot for bytes with one (as the
    // field describes it when added).
    struct FieldSlot {
        uint16_t width;
        uint16_t maxSize;
    };
    static constexpr uint16_t kBytesSlot = 0xFFFF;
    std::vector<FieldSlot> fieldSlots_;
    // Whether a typed source's arguments fill their fields (fireTypedArgs), once known.
    enum TypedFill : uint8_t { TypedUndecided, TypedDirect, TypedPutByPut };
    TypedFill typedDirect_ = TypedUndecided;
    uint32_t fixedWidthArgs_ = UINT32_MAX; // the most arguments that all land in fixed-width fields
    // The only class as a typed firing of directCount_ arguments last found it, without a bypass:
    // selecting the field of every argument, which fill their fields, or of none (beginDirect).
    // Null when not, and whenever a bypass consumer is set.
    VKEventClass* directClass_ = nullptr;
    uint32_t directCount_ = 0;
    VKEventClass* directLookedAt_ = nullptr; // the only class noteDirect last looked at
    bool directTakesArguments_ = false;      // false: directClass_ selects none of their fields
    // The one class with callbacks while nothing else listens (no counters, no other class with
    // callbacks): a firing then writes one record and makes its calls.  Null otherwise.
    VKEventClass* soleClass_ = nullptr;
    // The same allowing count pointers: the one class with callbacks while no counter follows.
    VKEventClass* onlyClass_ = nullptr;
    VKEventClass::Callback soleCallback_{nullptr, nullptr}; // the only class's callback when it has one
    std::vector<std::unique_ptr<VKEventClass>> classes_;
    std::vector<uint64_t*> countPointers64_;
    std::vector<uint32_t*> countPointers32_;
    bool countersChanged_ = false;
    bool callbacksChanged_ = false;
    // record being built
    uint8_t* writePosition_ = nullptr;
    uint32_t classMask_ = 0;
    int32_t fieldIndex_ = 0;
    int32_t pendingLength_ = 0;
    bool lengthPending_ = false;
    std::unique_ptr<uint8_t[]> record_;
    size_t recordSize_ = 0;
    ActivationFlagMonitor activation_;
    std::set<bool*> activeFlags_;
    std::vector<EventCounter*> counters_;
    EventCounter ownCounter_;
    uint32_t nextCounterTarget_ = 0;
};

// Switches the bypass on for every source that has not decided yet, with the given format.
void setTraceBypass(int32_t format);
// Back to undecided: the next source to decide reads VL_TRACE_BYPASS again.
void resetTraceBypass();

} // namespace vk
