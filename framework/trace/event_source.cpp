/*
 * Turns the arguments of a traced event into one packed record per event class, a 16-bit class id
 * followed by the fields the class's mask selects, and calls the class's callbacks with it. A
 * source owns its fields, its classes and a single record buffer that its classes share in turn.
 * Three writers produce the same layout: a state machine fed put by put, a planned writer for
 * arguments that match their fields, and a shorter one for integers. Registering or removing
 * callbacks, counters and count pointers ends in updateActivation, which settles whether records
 * are due and refreshes the cached sole listener used by the short path. Event counters are
 * checked after the callbacks, and the bypass, which sends arguments to a process-wide consumer on
 * stderr, comes last and does not depend on the source being active.
 */
#include "framework/trace/event_source.h"

#include "framework/trace/component_trace.h"
#include "framework/trace/debug_target_queries.h"
#include "framework/trace/ostream_bypass_trace_consumer.h"
#include "framework/util/environment.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace vk {

namespace {

// A variable-size field without a maximum is given at most this many bytes, so that its length
// always fits the 16-bit length word and the record buffer always has room for it.
constexpr uint32_t kUnboundedFieldBytes = 0xFFFF;

// One sequence serves all sources in the process, so the first 65535 classes get distinct ids, 1
// to 65535, whichever source they belong to. The width matches the id word at the start of a
// record.
uint16_t g_nextClassId = 1;

// Undecided lasts until a source first runs checkTraceBypass; the answer found there then holds
// for later sources until setTraceBypass or resetTraceBypass changes it.
enum class BypassMode { Undecided, On, Off };
BypassMode g_bypassMode = BypassMode::Undecided;
// Cleared by setTraceBypass, so that a format given in code is not replaced by the one in the
// environment when the consumer is created.
bool g_readFormatFromEnvironment = true;
int32_t g_bypassFormat = 0;

// The process-wide consumer, deleted at exit.  Sources that outlive it (static ones) are detached
// first so that none keeps a pointer to it.
struct ConsumerHolder {
    fs::OstreamBypassTraceConsumer* consumer = nullptr;
    ~ConsumerHolder() {
        if (consumer) {
            consumer->detachAllSources();
            delete consumer;
            consumer = nullptr;
        }
    }
} g_consumer;

// Leaves value untouched when it returns false. Base 0 lets strtol take the base from the prefix:
// "0x10" gives 16 and "010" gives 8. Text that does not start with a number gives 0 and still
// returns true.
bool readEnvironmentNumber(const char* name, long& value) {
    std::string text;
    if (!VLEnvironmentVariables::try_get_env(name, text, true))
        return false;
    value = std::strtol(text.c_str(), nullptr, 0);
    return true;
}

// These are the widths the planned writers handle with one 64-bit store and a step back. A 16-byte
// field is not among them, so it keeps its source on the put-by-put path.
bool isFixedWidth(uint16_t size) {
    return size == 1 || size == 2 || size == 4 || size == 8;
}

// Copies through memcpy because record fields are packed: after a 1-byte field the next value
// starts at an odd offset, where a plain typed store would be misaligned.
template <class T>
void writeValue(uint8_t*& position, T value) {
    std::memcpy(position, &value, sizeof(T));
    position += sizeof(T);
}

// A string field's slot: its 16-bit length (the NUL counted), the text cut to the room, its NUL;
// the slot is `max` bytes long, or as long as the text when the field has no maximum.
void writeText(uint8_t*& position, const char* text, uint32_t max) {
    // With max 4, "abcdef" is stored as length 4 and "abc" with its NUL, while "ab" is stored as
    // length 3. Both slots take 6 bytes, so the next field keeps its offset; bytes behind a short
    // text hold whatever the buffer held before. Readers must go by the stored length.
    const uint32_t room = max != 0 ? max : kUnboundedFieldBytes;
    if (!text) text = ""; // a null text is recorded as the empty one
    const size_t n = strnlen(text, room);
    uint32_t length;
    if (n + 1 > room) {
        length = room;
        std::memcpy(position + 2, text, room - 1);
        position[2 + room - 1] = 0;
    } else {
        length = static_cast<uint32_t>(n + 1);
        std::memcpy(position + 2, text, n + 1); // with its NUL: one copy
    }
    uint8_t* p = position;
    writeValue<uint16_t>(p, static_cast<uint16_t>(length));
    position += 2 + (max != 0 ? max : length);
}

// Guards a nesting depth; runs the clean-up when the outermost level ends, also on an exception.
template <class Depth, class Cleanup>
struct NestingGuard {
    Depth& depth;
    Cleanup cleanup;
    NestingGuard(Depth& d, Cleanup c) : depth(d), cleanup(c) { ++depth; }
    ~NestingGuard() {
        // Inner levels see 2 or more here and leave the clean-up to the outermost one, since an
        // outer loop is still stepping through the list by index and would skip entries if it
        // shrank.
        if (depth == 1)
            cleanup();
        --depth;
    }
};
// Deduces the type of the clean-up lambda, which has no name to write. One guard object must stand
// for one level: a second one for the same level would lower the depth twice.
template <class Depth, class Cleanup>
NestingGuard<Depth, Cleanup> makeNestingGuard(Depth& depth, Cleanup cleanup) {
    return NestingGuard<Depth, Cleanup>(depth, cleanup);
}

} // namespace

// Takes effect for sources whose own bypass state is still undecided. The format is read when the
// shared consumer is created, so a call after that does not change the format of the existing
// consumer.
void setTraceBypass(int32_t format) {
    g_bypassMode = BypassMode::On;
    g_bypassFormat = format;
    g_readFormatFromEnvironment = false;
}

// Lets the next undecided source read the environment again. Sources that have already settled
// their state keep it, and an existing consumer is kept as well.
void resetTraceBypass() {
    g_bypassMode = BypassMode::Undecided;
    g_readFormatFromEnvironment = true;
    g_bypassFormat = 0;
}

// ---- fields

VKEventFieldType::VKEventFieldType(const char* name, const char* description, uint32_t type, uint16_t size,
                                   uint16_t maxSize)
    : name_(name ? name : ""), description_(description ? description : ""), type_(type), size_(size),
      maxSize_(maxSize == 0 && size != 0 ? size : maxSize) {}

// Takes type, sizes and enum table from the other field, but not its source or index, which
// adoptField sets. A fixed size without a maximum gets the size as its maximum (size 4 gives 4); 0
// and 0 stays a variable-size field without a limit.
VKEventFieldType::VKEventFieldType(const char* name, const char* description, const VKEventFieldType& other)
    : name_(name ? name : ""), description_(description ? description : ""), type_(other.type_),
      size_(other.size_), maxSize_(other.maxSize_ == 0 && other.size_ != 0 ? other.size_ : other.maxSize_),
      enums_(other.enums_) {}

YOL::v1::TraceSource* VKEventFieldType::getEventSource() const {
    return source_;
}

// The position counts entries in ascending order of value and is not the enum value itself. Past
// the end the label is null, which tells the result apart from a labelled entry for value 0.
YOL::v1::EnumElement VKEventFieldType::getEnumElement(uint32_t position) const {
    if (position >= enums_.size())
        return {0, nullptr};
    return enums_[position];
}

namespace {
// Binary search, which relies on addEnumValue keeping the table sorted by value. lower_bound stops
// at the first entry not below the value, so a miss has to be told apart: with values 1 and 5,
// looking for 3 stops at 5 and gives end.
std::vector<YOL::v1::EnumElement>::const_iterator findEnum(const std::vector<YOL::v1::EnumElement>& table,
                                                           uint32_t value) {
    auto it = std::lower_bound(table.begin(), table.end(), value,
                               [](const YOL::v1::EnumElement& e, uint32_t v) { return e.value < v; });
    return it != table.end() && it->value == value ? it : table.end();
}
} // namespace

const char* VKEventFieldType::lookupEnumValue(uint32_t value) const {
    auto it = findEnum(enums_, value);
    return it == enums_.end() ? nullptr : it->label;
}

// Inserts at the sorted place that findEnum depends on. A value already present is refused and
// keeps its label; setEnumName is the way to change it.
bool VKEventFieldType::addEnumValue(uint32_t value, const char* label) {
    auto it = std::lower_bound(enums_.begin(), enums_.end(), value,
                               [](const YOL::v1::EnumElement& e, uint32_t v) { return e.value < v; });
    if (it != enums_.end() && it->value == value)
        return false;
    // The table keeps the label pointer and not a copy of the text, so the label must live as long
    // as the entry, including in fields that copied this table.
    enums_.insert(it, YOL::v1::EnumElement{value, label});
    return true;
}

bool VKEventFieldType::removeEnumValue(uint32_t value) {
    auto it = findEnum(enums_, value);
    if (it == enums_.end())
        return false;
    enums_.erase(it);
    return true;
}

bool VKEventFieldType::setEnumName(uint32_t value, const char* label) {
    auto it = findEnum(enums_, value);
    if (it == enums_.end())
        return false;
    // The search yields a const iterator, so the entry is reached again by its index in order to
    // write to it.
    enums_[it - enums_.begin()].label = label;
    return true;
}

// ---- event classes

VKEventClass::VKEventClass(EventSourceBase* source, uint32_t mask, uint16_t id)
    : source_(source), mask_(mask), id_(id), numFields_(static_cast<uint32_t>(__builtin_popcount(mask))) {
    // The layout is computed once, from the fields the source has at this moment. It has to agree
    // with what the record writers produce, as readers find fields through these offsets.
    uint64_t offset = 2; // the class id
    int j = 0;
    const size_t n = std::min<size_t>(source->fields_.size(), kMaxFields);
    for (size_t i = 0; i < n; ++i) {
        if (!(mask & (1u << i)))
            continue;
        VKEventFieldType* f = source->fields_[i].get();
        fields_[j] = f;
        // A 4-byte field, a text of at most 10 and an 8-byte field get offsets 2, 8 and 18 in a
        // record of 26 bytes: the text's length word sits at 6, just before its data. A field
        // without a maximum adds its length word alone, so the offsets are exact up to and
        // including the first such field.
        if (f->getSize() != 0) {
            offsets_[j] = offset;
            offset += f->getSize();
        } else {
            offsets_[j] = offset + 2;
            offset += 2 + f->getMaxSize();
        }
        ++j;
    }
    // The mask may have bits for which the source has no field. numFields_ counts those bits too,
    // and this fill makes getField return null for them.
    for (; j < kMaxFields; ++j) {
        fields_[j] = nullptr;
        offsets_[j] = 0;
    }
    recordSize_ = offset;
}

YOL::v1::TraceSource* VKEventClass::getEventSource() const {
    return source_;
}

const YOL::v1::EventFieldType* VKEventClass::getField(int32_t n) const {
    if (n < 0 || static_cast<uint32_t>(n) >= numFields_)
        return nullptr;
    return fields_[n];
}

// Converts a field's index in the source to its position among the fields this class selects,
// which is the number getField and getFieldOffset take. Gives -1 for an unknown name and for a
// field outside the mask.
int32_t VKEventClass::getFieldIndex(const char* name) const {
    const YOL::v1::EventFieldType* f = source_->getFieldByName(name);
    if (!f)
        return -1;
    int32_t index = f->getIndex();
    // The range is tested before the shift, because shifting a 32-bit value by 32 or more is
    // undefined.
    if (index < 0 || index >= kMaxFields || !(mask_ & (1u << index)))
        return -1;
    // Counts the selected fields in front of this one. With mask 0b1011 and index 3, the bits
    // below are 0b0011, so the position is 2.
    return __builtin_popcount(mask_ & ((1u << index) - 1));
}

// 0 means that there is no such field; it cannot be a real offset, since the class id occupies the
// first two bytes.
uint64_t VKEventClass::getFieldOffset(int32_t n) const {
    if (n < 0 || n >= kMaxFields)
        return 0;
    return offsets_[n];
}

// The same function and userData may be registered more than once and is then called once per
// registration. A null function is refused because null marks a blanked entry in the list.
uint32_t VKEventClass::registerCallback(YOL::v1::EventCallback callback, void* userData) {
    if (!callback)
        return YOL::v1::TRACE_STATUS_NOT_REGISTERED;
    callbacks_.push_back({callback, userData});
    source_->callbacksChanged_ = true;
    source_->updateActivation();
    return YOL::v1::TRACE_STATUS_OK;
}

// Removes one registration, the first whose function and userData both match; a pair registered
// twice has to be removed twice.
uint32_t VKEventClass::unregisterCallback(YOL::v1::EventCallback callback, void* userData) {
    auto it = std::find_if(callbacks_.begin(), callbacks_.end(), [&](const Callback& c) {
        return c.function && c.function == callback && c.userData == userData;
    });
    if (it == callbacks_.end())
        return YOL::v1::TRACE_STATUS_NOT_REGISTERED;
    // A pass is walking this list by index, so the entry is blanked in place and the count tells
    // endPass that there is something to drop. Erasing here would shift a later callback under the
    // index already visited.
    if (invocationDepth_ != 0) {
        *it = Callback{nullptr, nullptr};
        ++removedMeanwhile_;
    } else {
        callbacks_.erase(it);
    }
    source_->callbacksChanged_ = true;
    // Has to follow the change to the list: it also refreshes the cached sole class and
    // soleCallback_, which would otherwise still hold the callback just removed.
    source_->updateActivation();
    return YOL::v1::TRACE_STATUS_OK;
}

bool VKEventClass::queryEventSource(uint32_t query, void* argument) {
    return source_->onEventClassQuery(this, query, argument);
}

// ---- counters

EventCounter::~EventCounter() {
    // The source's list holds plain pointers, so a dying counter takes itself out of it.
    if (source_)
        source_->removeEventCounter(this);
}

// The arithmetic wraps at 32 bits on purpose of its use as a countdown to 0: a counter set to -5
// and attached at source count 100 reads 0 when the source reaches 105. Once detached it reports
// the count frozen at that moment.
uint32_t EventCounter::getCount() const {
    if (!source_)
        return localCount_;
    return source_->getEventCount() + value_ - start_;
}

// updateEventCounters looks at the counters just when the source count equals the precomputed
// target, so a new value needs a new target. start_ is unchanged: the counter still counts from
// where it was attached.
void EventCounter::setValue(uint32_t value) {
    value_ = value;
    if (source_)
        source_->recomputeNextTarget(source_->getEventCount());
}

// ---- sources

EventSourceBase::EventSourceBase(const char* name, const char* description) {
    // Tested before the assignments, since assigning a null pointer to a std::string is undefined.
    if (!name || !description)
        throw std::logic_error("EventSourceBase: the name and the description must not be null");
    name_ = name;
    description_ = description;
}

EventSourceBase::~EventSourceBase() {
    // Counters belong to others and may outlive the source. Each freezes its count first, because
    // getCount needs source_, and is then detached so that its destructor does not reach back
    // here.
    for (EventCounter* c : counters_) {
        if (c) {
            c->localCount_ = c->getCount();
            c->source_ = nullptr;
        }
    }
    counters_.clear();
    if (owner_)
        owner_->forgetSource(this);
    classes_.clear();
    fields_.clear();
    record_.reset();
    if (attachedToConsumer_ && bypassConsumer_) {
        // The members are cleared before the call, so that a setBypassConsumer made from within
        // unregisterSource finds nothing attached and does not unregister a second time. The
        // cookie stays, as the call needs it.
        BypassTraceConsumer* consumer = bypassConsumer_;
        bypassConsumer_ = nullptr;
        attachedToConsumer_ = false;
        consumer->unregisterSource(this, bypassCookie_);
    }
}

int32_t EventSourceBase::getSourceIndex() const {
    return owner_ ? owner_->indexOfSource(name_.c_str()) : -1;
}

const YOL::v1::EventFieldType* EventSourceBase::getField(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= fields_.size())
        return nullptr;
    return fields_[index].get();
}

// Searches in the order of addition, so of two fields with the same name the first one is found.
const YOL::v1::EventFieldType* EventSourceBase::getFieldByName(const char* name) const {
    if (!name)
        return nullptr;
    for (const auto& f : fields_)
        if (std::strcmp(f->getName(), name) == 0)
            return f.get();
    return nullptr;
}

// There is one class per mask: asking again returns the same object with the same id and
// callbacks. The pointer stays valid while classes_ grows, because the vector holds owning
// pointers and not the classes themselves.
YOL::v1::EventClass* EventSourceBase::createEventClass(uint32_t mask) {
    for (const auto& c : classes_)
        if (c->mask_ == mask)
            return c.get();
    classes_.emplace_back(new VKEventClass(this, mask, g_nextClassId++));
    planSlots(classes_.back().get());
    refreshSoleClass();
    return classes_.back().get();
}

// Stores the address and nothing more, so the variable must live until it is removed again. The
// same address may be added repeatedly, and each removal takes out one entry.
uint32_t EventSourceBase::addEventCountPointer(uint64_t* counter) {
    if (!counter)
        return YOL::v1::TRACE_STATUS_NOT_REGISTERED;
    countPointers64_.push_back(counter);
    countersChanged_ = true;
    updateActivation();
    return YOL::v1::TRACE_STATUS_OK;
}

uint32_t EventSourceBase::removeEventCountPointer(uint64_t* counter) {
    auto it = std::find(countPointers64_.begin(), countPointers64_.end(), counter);
    if (it == countPointers64_.end())
        return YOL::v1::TRACE_STATUS_NOT_REGISTERED;
    countPointers64_.erase(it);
    countersChanged_ = true;
    updateActivation();
    return YOL::v1::TRACE_STATUS_OK;
}

uint32_t EventSourceBase::addEventCountPointer32(uint32_t* counter) {
    if (!counter)
        return YOL::v1::TRACE_STATUS_NOT_REGISTERED;
    countPointers32_.push_back(counter);
    countersChanged_ = true;
    updateActivation();
    return YOL::v1::TRACE_STATUS_OK;
}

uint32_t EventSourceBase::removeEventCountPointer32(uint32_t* counter) {
    auto it = std::find(countPointers32_.begin(), countPointers32_.end(), counter);
    if (it == countPointers32_.end())
        return YOL::v1::TRACE_STATUS_NOT_REGISTERED;
    countPointers32_.erase(it);
    countersChanged_ = true;
    updateActivation();
    return YOL::v1::TRACE_STATUS_OK;
}

// Drops callbacks, counters and count pointers in one go, with the detached counters keeping their
// last count. The active state and the registered flags are not worked out again here; the next
// updateActivation does that.
void EventSourceBase::resetEventClassCounters() {
    for (auto& c : classes_) {
        c->callbacks_.clear();
        c->removedMeanwhile_ = 0;
    }
    for (EventCounter* c : counters_) {
        if (c) {
            c->localCount_ = c->getCount();
            c->source_ = nullptr;
        }
    }
    counters_.clear();
    countersRemovedMeanwhile_ = 0;
    countPointers64_.clear();
    countPointers32_.clear();
    refreshSoleClass();
}

// Works out from the current lists whether anyone listens, then tells the hooks and the registered
// flags. Callers change their list and set the matching changed flag first, since both are read
// here.
void EventSourceBase::updateActivation() {
    const bool wasActive = isActive();
    if (!record_)
        allocateRecordBuffer();
    // Counters removed during a counter pass leave null entries behind, so the size of the list
    // alone would count them as demand.
    const bool counterDemand =
        !countPointers64_.empty() || !countPointers32_.empty() || counters_.size() > countersRemovedMeanwhile_;
    // May switch to inactive for a moment although a callback still listens; the loop below
    // corrects it. The registered flags do not see this, as they are written after the final state
    // is compared with the old one.
    activation_.setActive(counterDemand);
    if (!activation_.isActive()) {
        for (const auto& c : classes_) {
            if (c->getNumLiveCallbacks() > 0) {
                activation_.setActive(true);
                break;
            }
        }
    }
    refreshSoleClass();
    onCallbacksChanged(countersChanged_, callbacksChanged_);
    countersChanged_ = false;
    callbacksChanged_ = false;
    const bool active = isActive();
    if (active != wasActive) {
        for (bool* flag : activeFlags_)
            *flag = active;
        onActivationChanged(active);
    }
}

// True when a firing has nothing to do but raise the count pointers. The bypass must be settled as
// off: while it is undecided or unregistered a firing still has to run checkTraceBypass.
bool EventSourceBase::countPointersOnly() const {
    if ((countPointers64_.empty() && countPointers32_.empty()) || bypassState_ != BypassOff ||
        counters_.size() > countersRemovedMeanwhile_)
        return false;
    for (const auto& c : classes_)
        if (c->getNumLiveCallbacks()) return false;
    return true;
}

bool EventSourceBase::onEventClassQuery(YOL::v1::EventClass*, uint32_t, void*) {
    return true;
}

void EventSourceBase::onActivationChanged(bool) {}

void EventSourceBase::onCallbacksChanged(bool, bool) {}

void EventSourceBase::setName(const char* name) {
    name_ = name ? name : "";
}

void EventSourceBase::setDescription(const char* description) {
    description_ = description ? description : "";
}

int32_t EventSourceBase::addField(const char* name, const char* description, uint32_t type, uint16_t size,
                                  uint16_t maxSize) {
    return adoptField(new VKEventFieldType(name, description, type, size, maxSize));
}

int32_t EventSourceBase::addField(const std::string& name, const std::string& description, uint32_t type,
                                  uint16_t size, uint16_t maxSize) {
    return addField(name.c_str(), description.c_str(), type, size, maxSize);
}

int32_t EventSourceBase::addFieldFromType(const char* name, const char* description,
                                          const VKEventFieldType& templateField) {
    return adoptField(new VKEventFieldType(name, description, templateField));
}

int32_t EventSourceBase::addFieldFromType(const std::string& name, const std::string& description,
                                          const VKEventFieldType& templateField) {
    return addFieldFromType(name.c_str(), description.c_str(), templateField);
}

// Appends the field and brings everything derived from the field list up to date: slot table,
// direct-path caches, class plans and buffer size. The unique_ptr takes the field at once, so it
// is freed if growing the vector throws.
int32_t EventSourceBase::adoptField(VKEventFieldType* field) {
    std::unique_ptr<VKEventFieldType> owned(field);
    field->source_ = this;
    field->index_ = static_cast<int32_t>(fields_.size());
    fields_.push_back(std::move(owned));
    // Counts the unbroken run of fixed-width fields from the start. Sizes 4, 8, text, 4 give 2:
    // the last field does not extend the run, as the count no longer matches its index.
    if (fixedWidthFields_ + 1 == fields_.size() && isFixedWidth(field->getSize())) ++fixedWidthFields_;
    const bool bounded = field->getSize() == 0 && field->getMaxSize() != 0;
    const bool boundedText = bounded && field->getType() == YOL::v1::FIELD_TYPE_STRING;
    boundedFields_ = boundedFields_ && (isFixedWidth(field->getSize()) || bounded);
    // Width 0 stands for a bounded text and kBytesSlot for bounded bytes. A text without a maximum
    // gets width 0 as well, but boundedFields_ is false by then, which keeps the planned writer
    // from using the table.
    fieldSlots_.push_back({static_cast<uint16_t>(boundedText ? 0 : bounded ? kBytesSlot : field->getSize()),
                           field->getMaxSize()});
    // The decision and the cached class were reached for the old field list and may no longer
    // hold.
    typedDirect_ = TypedUndecided;
    directClass_ = nullptr;
    directLookedAt_ = nullptr;
    // How many integer arguments writeSlots can take. If all fields are fixed-width there is no
    // limit, since surplus arguments are dropped; with fields 4, 8, text it is 2, because a third
    // integer would meet the text field.
    fixedWidthArgs_ =
        fixedWidthFields_ == fields_.size() ? UINT32_MAX : static_cast<uint32_t>(fixedWidthFields_);
    for (const auto& c : classes_)
        planSlots(c.get());
    // A buffer sized for fewer fields would be overrun by the new one.
    if (record_)
        allocateRecordBuffer();
    return field->index_;
}

bool EventSourceBase::addFieldEnumValue(int32_t index, uint32_t value, const char* label) {
    if (index < 0 || static_cast<size_t>(index) >= fields_.size())
        return false;
    return fields_[index]->addEnumValue(value, label);
}

bool EventSourceBase::removeFieldEnumValue(int32_t index, uint32_t value) {
    if (index < 0 || static_cast<size_t>(index) >= fields_.size())
        return false;
    return fields_[index]->removeEnumValue(value);
}

bool EventSourceBase::setFieldEnumName(int32_t index, uint32_t value, const char* label) {
    if (index < 0 || static_cast<size_t>(index) >= fields_.size())
        return false;
    return fields_[index]->setEnumName(value, label);
}

void EventSourceBase::registerActiveFlag(bool* flag) {
    if (!flag)
        return;
    // The flag is given the present state right away and is rewritten later when the state
    // changes. The address is kept, so the flag must be unregistered before it goes out of
    // existence.
    activeFlags_.insert(flag);
    *flag = isActive();
}

void EventSourceBase::unregisterActiveFlag(bool* flag) {
    activeFlags_.erase(flag);
}

uint32_t EventSourceBase::getCombinedClassMask() const {
    uint32_t mask = 0;
    for (const auto& c : classes_)
        mask |= c->mask_;
    return mask;
}

void EventSourceBase::addEventCounter(EventCounter* counter) {
    if (!counter)
        return;
    // A counter belongs to one source at a time. Taking it out first also covers adding it to this
    // same source again, which would otherwise list it twice.
    if (counter->source_)
        counter->source_->removeEventCounter(counter);
    counters_.push_back(counter);
    counter->source_ = this;
    counter->start_ = getEventCount();
    // The new counter may be due before the target computed for the others.
    recomputeNextTarget(getEventCount());
    countersChanged_ = true;
    updateActivation();
}

void EventSourceBase::removeEventCounter(EventCounter* counter) {
    auto it = counter ? std::find(counters_.begin(), counters_.end(), counter) : counters_.end();
    if (it == counters_.end())
        return;
    // The count is read while source_ is still set; afterwards getCount would return the old
    // localCount_.
    counter->localCount_ = counter->getCount();
    counter->source_ = nullptr;
    // updateEventCounters is looping over the list, so the entry is set to null and erased when
    // the outermost pass ends.
    if (counterDepth_ != 0) {
        *it = nullptr;
        ++countersRemovedMeanwhile_;
    } else {
        counters_.erase(it);
    }
    countersChanged_ = true;
    updateActivation();
}

void EventSourceBase::setEventCount(uint32_t count) {
    ownCounter_.localCount_ = count;
    // Targets are reckoned from the source count, so a jump in it makes the stored one obsolete.
    recomputeNextTarget(getEventCount());
}

// Finds the source count at which the next counter reaches 0, so that a firing costs one
// comparison instead of a walk over the counters.
void EventSourceBase::recomputeNextTarget(uint32_t count) {
    uint32_t best = UINT32_MAX;
    for (const EventCounter* c : counters_) {
        if (!c)
            continue;
        // The number of events left until getCount gives 0. Start 100, value -5 and count 102 give
        // 3, hence the target 105. A distance of 0 means the counter is at 0 now; it is passed
        // over, or the target would be the present count.
        uint32_t d = c->start_ - count - c->value_;
        if (d != 0 && d < best)
            best = d;
    }
    nextCounterTarget_ = count + best;
}

// ---- firing

size_t EventSourceBase::recordCapacity() const {
    // The class id, and eight bytes to spare: writeSlots stores whole 64-bit words.
    size_t capacity = 2 + 8;
    // Adds up all fields, whatever the masks, so that one buffer fits the record of each class. A
    // variable-size field without a maximum reserves the full 65535 bytes that writeText and
    // appendStringArg may store.
    for (const auto& f : fields_) {
        if (f->getSize() != 0)
            capacity += f->getSize();
        else
            capacity += 2 + (f->getMaxSize() != 0 ? f->getMaxSize() : kUnboundedFieldBytes);
    }
    return capacity;
}

void EventSourceBase::allocateRecordBuffer() {
    recordSize_ = recordCapacity();
    // Frees the previous buffer, so pointers into it, such as a record handed to a callback, end
    // here.
    record_.reset(new uint8_t[recordSize_]());
    writePosition_ = record_.get();
}

// Starts the put-by-put writer: puts then walk all fields in order, and fieldIndex_ moves past
// unselected ones without writing, so each argument keeps meeting its own field. Pending lengths
// from an earlier record are cleared.
void EventSourceBase::beginRecord(VKEventClass* eventClass) {
    if (!record_)
        allocateRecordBuffer();
    uint8_t* p = record_.get();
    writeValue<uint16_t>(p, eventClass->id_);
    writePosition_ = p;
    classMask_ = eventClass->mask_;
    fieldIndex_ = 0;
    pendingLength_ = 0;
    lengthPending_ = false;
}

bool EventSourceBase::fieldSelected(int32_t index) const {
    // Masks address the first 32 fields only.
    return index < VKEventClass::kMaxFields && (classMask_ & (1u << index));
}

// Takes one number for the field at fieldIndex_, narrowed to the field's width. Arguments beyond
// the last field are dropped.
void EventSourceBase::putField(uint64_t value) {
    if (static_cast<size_t>(fieldIndex_) >= fields_.size())
        return;
    const VKEventFieldType& f = *fields_[fieldIndex_];
    const bool selected = fieldSelected(fieldIndex_);
    switch (f.getSize()) {
    case 0:
        if (f.getType() == YOL::v1::FIELD_TYPE_STRING)
            return;
        // For a bytes field the number is the length of the data. The index stays where it is, so
        // that the pointer put that follows meets the same field and uses this length.
        pendingLength_ = static_cast<int32_t>(value);
        lengthPending_ = true;
        return; // the data follow in the next put
    case 1:
        if (selected)
            writeValue<uint8_t>(writePosition_, static_cast<uint8_t>(value));
        ++fieldIndex_;
        return;
    case 2:
        if (selected)
            writeValue<uint16_t>(writePosition_, static_cast<uint16_t>(value));
        ++fieldIndex_;
        return;
    case 4:
        if (selected)
            writeValue<uint32_t>(writePosition_, static_cast<uint32_t>(value));
        ++fieldIndex_;
        return;
    case 8:
        if (selected)
            writeValue<uint64_t>(writePosition_, value);
        ++fieldIndex_;
        return;
    case 16:
        if (selected)
            writeValue<uint64_t>(writePosition_, value);
        // A 16-byte field takes two puts of 8 bytes. pendingLength_ serves as the marker: the
        // first put turns 0 into 8, the second brings it back to 0 and moves on to the next field.
        if (pendingLength_ == 0) {
            pendingLength_ = 8;
        } else {
            pendingLength_ -= 8;
            ++fieldIndex_;
        }
        return;
    default:
        return;
    }
}

// The field decides what a pointer means: an 8-byte field stores the address itself, a text field
// stores the characters, and another variable-size field copies as many bytes as the preceding
// length put announced.
void EventSourceBase::appendStringArg(const char* pointer) {
    if (static_cast<size_t>(fieldIndex_) >= fields_.size())
        return;
    const VKEventFieldType& f = *fields_[fieldIndex_];
    const bool selected = fieldSelected(fieldIndex_);
    if (f.getSize() == 8) {
        if (selected)
            writeValue<const char*>(writePosition_, pointer);
        ++fieldIndex_;
        return;
    }
    if (f.getSize() != 0)
        return;
    const uint32_t max = f.getMaxSize();
    const uint32_t room = max != 0 ? max : kUnboundedFieldBytes;
    if (f.getType() == YOL::v1::FIELD_TYPE_STRING) {
        if (selected) writeText(writePosition_, pointer, max);
        ++fieldIndex_;
        return;
    }
    if (selected) {
        // Without a usable count (none given, negative, or no data) the slot holds length 0, so
        // the fields after it stay at the offsets of the class.
        uint32_t length = 0;
        if (lengthPending_ && pendingLength_ >= 0 && pointer)
            length = std::min<uint32_t>(static_cast<uint32_t>(pendingLength_), room);
        uint8_t* p = writePosition_;
        writeValue<uint16_t>(p, static_cast<uint16_t>(length));
        std::memcpy(p, pointer ? pointer : "", length);
        writePosition_ += 2 + (max != 0 ? max : length);
    }
    // Cleared for unselected fields too, so that a length cannot carry over to the next bytes
    // field.
    pendingLength_ = 0;
    lengthPending_ = false;
    ++fieldIndex_;
}

// Callbacks removed during a pass are blanked; the outermost pass drops them at its end, also when
// a callback throws.
void EventSourceBase::dropBlankedCallbacks(VKEventClass* eventClass) {
    auto& list = eventClass->callbacks_;
    list.erase(
        std::remove_if(list.begin(), list.end(), [](const VKEventClass::Callback& c) { return !c.function; }),
        list.end());
    eventClass->removedMeanwhile_ = 0;
    // Blanked entries count towards the size of the list. With them gone a single callback may
    // remain, which refreshSoleClass can then cache in soleCallback_.
    refreshSoleClass();
}

// `depth` is the nesting depth the pass started at.  Restoring it (rather than counting down) keeps
// back-to-back passes independent of each other.
inline void EventSourceBase::endPass(VKEventClass* eventClass, uint32_t depth) {
    if (depth == 0 && eventClass->removedMeanwhile_ != 0) dropBlankedCallbacks(eventClass);
    eventClass->invocationDepth_ = depth;
}

void EventSourceBase::callAllInPass(VKEventClass* eventClass, const uint8_t* record) {
    // Ends the pass however it is left, a throwing callback included.
    struct Pass {
        EventSourceBase* source;
        VKEventClass* eventClass;
        uint32_t depth;
        ~Pass() { source->endPass(eventClass, depth); }
    } pass{this, eventClass, eventClass->invocationDepth_};
    eventClass->invocationDepth_ = pass.depth + 1;
    // Callbacks registered during the pass are first called on the next event; the list is looked
    // at again after each call, which may have changed it.
    const auto& list = eventClass->callbacks_;
    const size_t n = list.size();
    for (size_t i = 0; i < n && i < list.size(); ++i) {
        // Called through a copy, because the callback may register another one and so move the
        // elements of the list.
        const VKEventClass::Callback c = list[i];
        if (c.function) c.function(c.userData, eventClass, record);
    }
}

__attribute__((always_inline)) inline void EventSourceBase::callAll(VKEventClass* eventClass,
                                                                    const uint8_t* record) {
    const auto& list = eventClass->callbacks_;
    if (list.size() == 1 && eventClass->invocationDepth_ == 0) {
        // One callback and no pass under way: nothing walks the list after the call, so a removal
        // during it may erase at once, and no pass needs marking.
        const VKEventClass::Callback c = list[0];
        if (c.function) c.function(c.userData, eventClass, record);
        return;
    }
    callAllInPass(eventClass, record);
}

// With one callback (callSole) nothing walks the list after the call, so no pass needs marking; a
// removal during it erases at once, or leaves a blank for an outer pass that walks the list.
void EventSourceBase::callSoleInGeneral(VKEventClass* sole) {
    callAll(sole, record_.get());
}

uint8_t* EventSourceBase::writeTextField(uint8_t* position, const char* text, uint32_t max) {
    writeText(position, text, max);
    return position;
}

void EventSourceBase::invokeCallbacks(VKEventClass* eventClass) {
    callAll(eventClass, record_.get());
}

void EventSourceBase::updateEventCounters() {
    // Set up ahead of the early return, so that leaving at any point lowers the depth again.
    auto guard = makeNestingGuard(counterDepth_, [this] {
        if (countersRemovedMeanwhile_ == 0)
            return;
        counters_.erase(std::remove(counters_.begin(), counters_.end(), nullptr), counters_.end());
        countersRemovedMeanwhile_ = 0;
    });
    const uint32_t count = getEventCount();
    // The usual way out: no counter is due before the precomputed target.
    if (count != nextCounterTarget_)
        return;
    // The index and the size are looked at afresh on each turn, since onTargetReached may add
    // counters, or remove them and leave nulls.
    for (size_t i = 0; i < counters_.size(); ++i) {
        EventCounter* c = counters_[i];
        if (c && c->enabled_ && c->getCount() == 0)
            c->onTargetReached();
    }
    recomputeNextTarget(count);
}

// Goes to the bypass consumer and not into the record, though it advances the same fieldIndex_.
// Without a consumer or a value nothing is consumed.
void EventSourceBase::putFieldU64(const uint64_t* value) {
    if (static_cast<size_t>(fieldIndex_) >= fields_.size() || !bypassConsumer_ || !value)
        return;
    bypassConsumer_->putUnsignedLong(bypassCookie_, static_cast<uint32_t>(fieldIndex_), *value);
    ++fieldIndex_;
}

// Settles the state in two steps, first whether the bypass is on at all, then the registration
// with the consumer. It is called from firings, so the environment is not read before the first
// one that needs it.
void EventSourceBase::checkTraceBypass() {
    if (bypassState_ == BypassUndecided) {
        if (g_bypassMode == BypassMode::Undecided) {
            long on = 0;
            // A missing variable, the value 0 and text that is not a number all mean off. The
            // result is kept process-wide, so later sources do not read the variable again.
            g_bypassMode = readEnvironmentNumber("VL_TRACE_BYPASS", on) && on != 0 ? BypassMode::On : BypassMode::Off;
        }
        if (g_bypassMode == BypassMode::Off) {
            bypassState_ = BypassOff;
            return;
        }
        if (!g_consumer.consumer) {
            long format = 0;
            if (g_readFormatFromEnvironment && readEnvironmentNumber("VL_TRACE_BYPASS_FORMAT", format))
                g_bypassFormat = static_cast<int32_t>(format);
            g_consumer.consumer = fs::OstreamBypassTraceConsumer::create(
                &std::cerr, fs::OstreamBypassTraceConsumer::Config{false, g_bypassFormat});
        }
        bypassConsumer_ = g_consumer.consumer;
        bypassCookie_ = nullptr;
        bypassState_ = BypassUnregistered;
    }
    if (bypassState_ == BypassUnregistered) {
        // A source with neither a name nor a field has nothing to be registered under yet. It
        // stays unregistered and is tried again at its next firing.
        if (!name_.empty() || !fields_.empty())
            bypassConsumer_->registerSource(this);
    }
}

void EventSourceBase::setBypassConsumer(BypassTraceConsumer* consumer, void* cookie, bool enabled) {
    // The old consumer is told with the cookie it issued, so this has to come before bypassCookie_
    // is overwritten. Setting the same consumer again does not unregister the source.
    if (attachedToConsumer_ && bypassConsumer_ && bypassConsumer_ != consumer) {
        BypassTraceConsumer* old = bypassConsumer_;
        bypassConsumer_ = nullptr;
        old->unregisterSource(this, bypassCookie_);
    }
    attachedToConsumer_ = true;
    bypassConsumer_ = consumer;
    directClass_ = nullptr; // the short path skips the bypass
    directLookedAt_ = nullptr;
    bypassCookie_ = cookie;
    if (consumer) {
        // Without a cookie the source still has to register, which the next firing attempts. With
        // one, the enabled argument decides between sending events and staying quiet.
        bypassState_ = !cookie ? BypassUnregistered : enabled ? BypassEnabled : BypassOff;
    } else {
        bypassState_ = BypassOff;
        attachedToConsumer_ = false;
    }
}

// Builds the component's name, a dot and the source's name. A component without an instance name
// gives "<UNKNOWN name>.source", or "<UNKNOWN COMPONENT>.source" if there is no owner or no
// component name.
std::string EventSourceBase::getBypassDisplayName(const EventSourceBase* source) {
    std::string component = "<UNKNOWN COMPONENT>";
    if (ComponentTrace* owner = source->owner_) {
        const std::string instance = queryDebugInstanceName(owner);
        if (!instance.empty()) {
            component = instance;
        } else if (const char* name = owner->getComponentName()) {
            component = std::string("<UNKNOWN ") + name + ">";
        }
    }
    return component + "." + (source->name_.empty() ? std::string("<UNNAMED TRACE>") : source->name_);
}

void EventSourceBase::putRecordArg(const TraceArg& arg) {
    switch (arg.kind) {
    case TraceArg::String:
    case TraceArg::Pointer:
        appendStringArg(static_cast<const char*>(arg.pointer));
        return;
    case TraceArg::Bytes:
        // A bytes argument is one argument but two puts, count first and data second. The casts
        // keep the sign, so a negative count reaches appendStringArg as negative and gives length
        // 0.
        putField(static_cast<int32_t>(static_cast<uint32_t>(arg.value)));
        appendStringArg(static_cast<const char*>(arg.pointer));
        return;
    default:
        putField(arg.value);
        return;
    }
}

void EventSourceBase::putBypassArg(const TraceArg& arg, uint32_t field) {
    BypassTraceConsumer* c = bypassConsumer_;
    void* k = bypassCookie_;
    // Arguments travel as 64 bits and are narrowed back to their own type here, so that an int of
    // -1 reaches the consumer as -1 and not as a large unsigned number.
    const uint64_t v = arg.value;
    switch (arg.kind) {
    case TraceArg::Bool: c->putBool(k, field, v != 0); return;
    case TraceArg::Char: c->putChar(k, field, static_cast<char>(v)); return;
    case TraceArg::SignedChar: c->putSignedChar(k, field, static_cast<signed char>(v)); return;
    case TraceArg::UnsignedChar: c->putUnsignedChar(k, field, static_cast<unsigned char>(v)); return;
    case TraceArg::Short: c->putShort(k, field, static_cast<short>(v)); return;
    case TraceArg::UnsignedShort: c->putUnsignedShort(k, field, static_cast<unsigned short>(v)); return;
    case TraceArg::Int: c->putInt(k, field, static_cast<int>(v)); return;
    case TraceArg::UnsignedInt: c->putUnsignedInt(k, field, static_cast<unsigned int>(v)); return;
    case TraceArg::Long: c->putLong(k, field, static_cast<long>(v)); return;
    case TraceArg::UnsignedLong: c->putUnsignedLong(k, field, static_cast<unsigned long>(v)); return;
    case TraceArg::LongLong: c->putLongLong(k, field, static_cast<long long>(v)); return;
    case TraceArg::UnsignedLongLong: c->putUnsignedLongLong(k, field, static_cast<unsigned long long>(v)); return;
    case TraceArg::Enum: c->putEnum(k, field, v, arg.aux); return;
    case TraceArg::String: c->putString(k, field, static_cast<const char*>(arg.pointer)); return;
    case TraceArg::Pointer: c->putPointer(k, field, arg.pointer); return;
    case TraceArg::Bytes: {
        // Only bytes the caller supplied: a negative count gives none, a larger one is cut.
        const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(v));
        uint32_t n = count < 0 || !arg.pointer ? 0 : static_cast<uint32_t>(count);
        if (arg.aux != 0)
            n = std::min(n, arg.aux);
        c->putBytes(k, field, static_cast<const uint8_t*>(arg.pointer), n);
        return;
    }
    }
}

// The argument kinds may differ from one firing to the next, so the match with the fields is
// tested each time; fireTypedArgs remembers it instead.
void EventSourceBase::fireArgs(const TraceArg* args, uint32_t count) {
    if (isActive()) fireRecords(args, count, argumentsFillTheirFields(args, count));
    fireBypass(args, count);
}

void EventSourceBase::fireTypedArgs(const TraceArg* args, uint32_t count) {
    if (isActive()) {
        // The kinds of a typed source's arguments never change: whether they fill their fields is
        // settled at its first firing (and again when it gains a field).
        if (typedDirect_ == TypedUndecided)
            typedDirect_ = argumentsFillTheirFields(args, count) ? TypedDirect : TypedPutByPut;
        noteDirect(count, typedDirect_ == TypedDirect);
        fireRecords(args, count, typedDirect_ == TypedDirect);
    }
    fireBypass(args, count);
}

// Decides whether writeSelected may be used: texts must meet text slots, bytes must meet bytes
// slots, and fixed widths must meet numbers. A pointer for an 8-byte field is refused because
// writeSelected stores the value member there, while the put path stores the address. Surplus
// arguments are not tested, as they are dropped.
bool EventSourceBase::argumentsFillTheirFields(const TraceArg* args, uint32_t count) const {
    if (!boundedFields_) return false;
    const size_t n = std::min<size_t>(count, fieldSlots_.size());
    for (size_t a = 0; a < n; ++a) {
        const uint16_t width = fieldSlots_[a].width;
        const TraceArg::Kind kind = args[a].kind;
        if (width == 0 ? kind != TraceArg::String
            : width == kBytesSlot ? kind != TraceArg::Bytes
                                  : kind == TraceArg::String || kind == TraceArg::Pointer || kind == TraceArg::Bytes)
            return false;
    }
    return true;
}

void EventSourceBase::writeSelected(const VKEventClass* c, const TraceArg* args, uint32_t count) {
    if (!record_) allocateRecordBuffer();
    // Local copies: the stores into the record (bytes, which may alias anything) do not make the
    // loop read the source's members again.
    uint8_t* p = record_.get();
    const TraceArg* const given = args;
    writeValue<uint16_t>(p, c->id_);
    // The fields the class selects, in field order, each from its own argument.
    const size_t n = std::min<size_t>({count, fieldSlots_.size(), size_t(VKEventClass::kMaxFields)});
    const VKEventClass::Step* const steps = c->steps_;
    // stepsForArgs_[n] is the number of steps whose argument is among the first n, so selected
    // fields that got no argument are left out.
    for (uint32_t s = 0, end = c->stepsForArgs_[n]; s < end; ++s) {
        const int i = steps[s].arg;
        const FieldSlot slot{steps[s].width, steps[s].maxSize};
        const uint64_t v = given[i].value;
        // One unsigned comparison for 1 to 8: a width of 0, which marks a text, wraps to the
        // largest value and fails.
        if (__builtin_expect(slot.width - 1u < 8u, 1)) {
            // A fixed width (1, 2, 4 or 8): all eight bytes, then on by the width; the next field
            // overwrites the surplus, and the buffer has eight bytes to spare after the widest record.
            writeValue<uint64_t>(p, v);
            // writeValue has moved on by 8, so a 4-byte field steps back by 4, for a net advance
            // of 4.
            p += static_cast<int>(slot.width) - 8;
            continue;
        }
        switch (slot.width) {
        case 1: writeValue<uint8_t>(p, static_cast<uint8_t>(v)); break;
        case 2: writeValue<uint16_t>(p, static_cast<uint16_t>(v)); break;
        case 4: writeValue<uint32_t>(p, static_cast<uint32_t>(v)); break;
        case 8: writeValue<uint64_t>(p, v); break;
        case kBytesSlot: {
            // The bytes given, cut to the room; none for a negative count or without data.
            const int32_t bytes = static_cast<int32_t>(static_cast<uint32_t>(v));
            const uint32_t length =
                bytes < 0 || !given[i].pointer ? 0 : std::min<uint32_t>(static_cast<uint32_t>(bytes), slot.maxSize);
            uint8_t* q = p;
            writeValue<uint16_t>(q, static_cast<uint16_t>(length));
            if (length) std::memcpy(q, given[i].pointer, length);
            // Moves over the whole slot however few bytes were stored, which keeps the following
            // fields at the offsets of the class.
            p += 2 + slot.maxSize;
            break;
        }
        default: {
            // Through a copy: the loop's own position never has its address taken.
            uint8_t* q = p;
            writeText(q, static_cast<const char*>(given[i].pointer), slot.maxSize);
            p = q;
            break;
        }
        }
    }
}

void EventSourceBase::fireRecords(const TraceArg* args, uint32_t count, bool direct) {
    countFiring();
    // Fields of fixed or bounded size, each given by its argument (`direct`): the records are written
    // field by selected field, the bytes the puts would write.
    for (size_t i = 0; i < classes_.size(); ++i) {
        VKEventClass* c = classes_[i].get();
        if (c->callbacks_.empty()) continue; // a record nobody is called with
        if (direct) {
            writeSelected(c, args, count);
        } else {
            beginRecord(c);
            for (uint32_t a = 0; a < count; ++a)
                putRecordArg(args[a]);
        }
        invokeCallbacks(c);
    }
    updateEventCounters();
}

// Prepares two lists from the mask: slots_ for integer firings, covering the leading fixed-width
// fields, and steps_ for other arguments, covering every selected field. Must run again whenever a
// field is added.
void EventSourceBase::planSlots(VKEventClass* eventClass) {
    // Argument a fills field a while the fields are fixed-width; masks address the first 32 only.
    const size_t n = std::min<size_t>(fixedWidthFields_, VKEventClass::kMaxFields);
    uint32_t slots = 0;
    for (size_t i = 0; i < n; ++i)
        if (eventClass->mask_ & (1u << i))
            eventClass->slots_[slots++] =
                VKEventClass::Slot{static_cast<uint8_t>(i), static_cast<uint8_t>(fields_[i]->getSize())};
    eventClass->numSlots_ = slots;
    // Tabulates, for each argument count, how many slots it fills. With four fixed-width fields
    // and mask 0b1011 the slots belong to arguments 0, 1 and 3, so counts 0 to 4 give 0, 1, 2, 2,
    // 3 and larger counts stay at 3.
    uint32_t below = 0;
    for (uint32_t args = 0; args <= VKEventClass::kMaxFields; ++args) {
        while (below < slots && eventClass->slots_[below].arg < args)
            ++below;
        eventClass->slotsForArgs_[args] = static_cast<uint8_t>(below);
    }
    // The steps of a firing of arguments: every selected field (masks address the first 32 only).
    uint32_t steps = 0;
    const size_t fields = std::min<size_t>(fieldSlots_.size(), VKEventClass::kMaxFields);
    for (size_t i = 0; i < fields; ++i)
        if (eventClass->mask_ & (1u << i))
            eventClass->steps_[steps++] =
                VKEventClass::Step{static_cast<uint8_t>(i), fieldSlots_[i].width, fieldSlots_[i].maxSize};
    below = 0;
    for (uint32_t args = 0; args <= VKEventClass::kMaxFields; ++args) {
        while (below < steps && eventClass->steps_[below].arg < args)
            ++below;
        eventClass->stepsForArgs_[args] = static_cast<uint8_t>(below);
    }
}

// Caches the one class that has live callbacks. onlyClass_ requires that there are no counters;
// soleClass_ also requires that there are no count pointers. With two listening classes both stay
// null and firings take the general path.
void EventSourceBase::refreshSoleClass() {
    soleClass_ = nullptr;
    onlyClass_ = nullptr;
    if (!counters_.empty()) return;
    VKEventClass* sole = nullptr;
    for (const auto& c : classes_) {
        if (c->getNumLiveCallbacks() == 0) continue; // a record nobody is called with
        if (sole) return;
        sole = c.get();
    }
    // writeSlots does not test for a buffer, so one must exist before the class is offered to the
    // short path.
    if (sole && !record_) allocateRecordBuffer();
    onlyClass_ = sole;
    soleClass_ = countPointers64_.empty() && countPointers32_.empty() ? sole : nullptr;
    // The size includes blanked entries, so the callback is not cached while a blank is waiting to
    // be dropped.
    soleCallback_ =
        sole && sole->callbacks_.size() == 1 ? sole->callbacks_[0] : VKEventClass::Callback{nullptr, nullptr};
}

inline void EventSourceBase::writeSlots(const VKEventClass* c, const uint64_t* values, uint32_t count) {
    uint8_t* p = record_.get();
    writeValue<uint16_t>(p, c->id_);
    // Only the slots of the arguments given (slots are in argument order).
    const uint32_t slots = count <= VKEventClass::kMaxFields ? c->slotsForArgs_[count] : c->numSlots_;
    for (uint32_t s = 0; s < slots; ++s) {
        const VKEventClass::Slot slot = c->slots_[s];
        // All eight bytes, then on by the width: the next field overwrites the surplus, and the
        // buffer has eight bytes to spare after the widest record.
        writeValue<uint64_t>(p, values[slot.arg]);
        p += static_cast<int>(slot.width) - 8;
    }
}

// Decides whether the next firings with this argument count may go straight to the only listening
// class, and remembers for which class and count this was worked out.
void EventSourceBase::noteDirect(uint32_t count, bool argumentsFill) {
    // The next firings may take the short path while this class stays the only one.
    // A class selecting none of the arguments' fields writes its id alone, whatever they are.
    VKEventClass* const only = onlyClass_;
    const size_t given = std::min<size_t>({count, fieldSlots_.size(), size_t(VKEventClass::kMaxFields)});
    const uint32_t selected = only ? only->stepsForArgs_[given] : 0;
    // Three arguments for a class that selects those three fields qualify. With mask 0b101 just
    // two are selected, and a fourth argument without a field would also rule it out.
    const bool everyArgument = count == given && selected == count && argumentsFill;
    const bool bypassOff = bypassState_ == BypassOff; // else looked at again at the next firing
    directClass_ = bypassOff && only && (everyArgument || selected == 0) ? only : nullptr;
    directTakesArguments_ = everyArgument && count != 0;
    directCount_ = count;
    // Stored for a negative answer too, so that fireIntegers does not ask again at each event.
    // While the bypass is not off it stays null and the question comes up again.
    directLookedAt_ = bypassOff ? only : nullptr;
}

void EventSourceBase::fireIntegers(const uint64_t* values, const TraceArgType* types, uint32_t count) {
    // The common case, kept short: one class listens, every argument lands in a fixed-width field
    // (or beyond the last field, where it is dropped), no counters, no bypass.
    VKEventClass* const sole = soleClass_;
    if (__builtin_expect(
            sole != nullptr && count <= fixedWidthArgs_ && bypassState_ == BypassOff && isActive(), 1)) {
        // There are no count pointers to raise here, as refreshSoleClass leaves soleClass_ null
        // while any are registered.
        if (ownCounter_.enabled_) ++ownCounter_.localCount_;
        writeSlots(sole, values, count);
        // Looked at once per class (a class's steps change only with the fields).
        if (__builtin_expect(directLookedAt_ != sole || directCount_ != count, 0)) noteDirect(count, true);
        callSole(sole);
        return;
    }
    fireIntegersInGeneral(values, types, count);
}

void EventSourceBase::fireIntegersInGeneral(const uint64_t* values, const TraceArgType* types,
                                            uint32_t count) {
    bool recordsDue = isActive();
    if (recordsDue) noteDirect(count, count <= fixedWidthArgs_);
    // Every integer lands in a fixed-width field or past the last one, so each class's record can
    // be written from its slots without building argument objects.
    if (recordsDue && count <= fixedWidthArgs_) {
        // The records are written straight from the slots: the bytes the puts would write.
        countFiring();
        if (!record_) allocateRecordBuffer();
        // By index: a callback may create classes meanwhile.
        for (size_t i = 0; i < classes_.size(); ++i) {
            VKEventClass* c = classes_[i].get();
            writeSlots(c, values, count);
            callAll(c, record_.get());
        }
        if (!counters_.empty()) // without counters there is no target to reach
            updateEventCounters();
        recordsDue = false;
    }
    // Records are done or not due, so converting the arguments is worth it just for a bypass that
    // is on or not yet settled.
    if (!recordsDue && bypassState_ == BypassOff) return;
    // The general path, with the arguments in their untyped form.
    constexpr uint32_t kLocal = 16;
    // Up to 16 arguments are converted on the stack; a larger count needs the heap.
    TraceArg local[kLocal] = {};
    std::vector<TraceArg> many;
    TraceArg* args = local;
    if (count > kLocal) {
        many.resize(count);
        args = many.data();
    }
    for (uint32_t a = 0; a < count; ++a)
        args[a] = TraceArg{types[a].kind, types[a].aux, values[a], nullptr};
    // Reached with records due when an integer would meet a field outside the leading fixed-width
    // run, such as the second argument for fields 4 and text.
    if (recordsDue) fireRecords(args, count, argumentsFillTheirFields(args, count));
    fireBypass(args, count);
}

void EventSourceBase::fireBypass(const TraceArg* args, uint32_t count) {
    // The state may change to enabled in this call, in which case the present event is sent
    // already.
    if (bypassState_ == BypassUndecided || bypassState_ == BypassUnregistered)
        checkTraceBypass();
    if (bypassState_ == BypassEnabled) {
        // fieldIndex_ is borrowed from the record writer, whose records are finished by now.
        // Fields go out whatever the class masks select, and arguments beyond the last field are
        // dropped.
        fieldIndex_ = 0;
        for (uint32_t a = 0; a < count; ++a) {
            if (static_cast<size_t>(fieldIndex_) < fields_.size()) {
                putBypassArg(args[a], static_cast<uint32_t>(fieldIndex_));
                ++fieldIndex_;
            }
        }
        bypassConsumer_->endEvent(bypassCookie_);
    }
}

} // namespace vk
