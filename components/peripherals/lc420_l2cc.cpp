/*
 * Models a level-2 cache controller by joining a register page, a tag and state model, and a child
 * bus cache that holds the line data. A transaction enters at pvbus_s and reaches the child, which
 * asks routeTransaction whether it passes straight downstream or is served here. Served accesses
 * arrive in busRead or busWrite and are sorted in a fixed order: register page, debug access,
 * plain pass-through, cache path. The register page and the model call back into the component for
 * line operations, line bytes, refill reads and write-backs. onInit must have run before lines can
 * be cached; until then, and after onTerminate, the line operations do nothing.
 */
#include "components/peripherals/lc420_l2cc.h"

#include "debug/rebo/parameter_records.h"
#include "framework/component/params.h"
#include "framework/trace/component_trace.h"
#include "generated/parameter_filters.h"
#include "model/base/severity_message.h"
#include "pv/bus_cache.h"
#include "pv/transaction_generator.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace Validation_Pexacore_NMS {

using pv::TransactionAttributes;
using trace_source_details::field_description;

// The position is the output number: the register page drives output 6, which is L2CCINTR, and
// output 9, which is SLVERRINTR, by indexing the outputs array. Reordering the names would publish
// the ports under the wrong ones.
const char* const Component__LC420_L2CC::kOutputNames[kOutputCount] = {
    "DECERRINTR", "ECNTRINTR", "ERRRDINTR", "ERRRTINTR", "ERRWDINTR",
    "ERRWTINTR",  "L2CCINTR",  "PARRDINTR", "PARRTINTR", "SLVERRINTR"};

namespace {

// Used as a step and, less one, as an address mask, so it has to be a power of two.
constexpr uint32_t kLineBytes = L2ccCacheModel::kLineSize;
constexpr char kMaintenanceWarning[] =
    "Ignoring cache maintenance operation. Are we connected to an ACE master "
    "upstream?";
// Compared with the operation of an access in routeTransaction, which lets these three pass
// downstream with a warning.
constexpr uint32_t kCleanShared = 6, kCleanInvalid = 7, kMakeInvalid = 8;

// n must be below 32, since a longer shift of a 32-bit word is undefined.
bool bitLc420L2cc(uint32_t word, unsigned n) {
    return (word >> n) & 1;
}

const std::vector<VortakComponent::PropertyEntry> kLc420L2ccProperties = generatedProperties({
    {"component_name", "LC420_L2CC"},
    {"component_type", "SystemIP"},
    {"description",
     "Level 2 cache controller with a register file and an optional model of its cache state."},
    {"hwversion", "r0p0"},
    {"version", "11.19.14"},
    {"modelquality", "rel"},
    {"default_view", "auto"},
    {"dso_safe", "1"},
    {"has_rebo", "1"},
    {"has_implicit_clk_in", "1"},
    {"expose_extern_sub_component_rebo", "1"},
    {"deprecated", "0"},
    {"executes_software", "0"},
    {"hidden", "0"},
    {"is_single_stepped", "0"},
    {"resources_are_public", "0"},
    {"documentation_file", "doc/LC420_L2CC.txt"},
});

// One row feeds two places: the parameter list of the component and a debug register of the
// extended-features group, so the id, name and description are shared by both.
struct ParameterRow {
    uint32_t id;
    const char* name;
    bool isBool;
    int64_t min, max, defaultValue;
    const char* defaultText;
    const char* description;
};

constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// The ids are the ones the constructor binds to members, so a new row also needs a bindParameter
// call there. defaultText repeats defaultValue as text, and the two must be changed together.
// REGFILEBASE accepts a 64-bit number here, but parameter_write_func and syncParameters keep its
// low 32 bits.
const ParameterRow kParameterRows[] = {
    {Component__LC420_L2CC::kModelledId, "cache-state_modelled", true, 0, 1, 0, "false",
     "Specifies whether real cache state is modelled (vs. register model)"},
    {Component__LC420_L2CC::kAssociativityId, "ASSOCIATIVITY", false, 0, 1, 0, "0",
     "Associativity for Auxiliary Control Register"},
    {Component__LC420_L2CC::kCacheIdId, "CACHEID", false, 0, 63, 0, "0", "Cache controller cache ID"},
    {Component__LC420_L2CC::kRegFileBaseId, "REGFILEBASE", false, kMin64, kMax64, 0x1f002000, "0x1f002000",
     "Base address for accessing configuration registers"},
    {Component__LC420_L2CC::kWaySizeId, "WAYSIZE", false, 0, 7, 1, "1",
     "Size of ways for Auxiliary Control Register"},
    {Component__LC420_L2CC::kCfgBigEndId, "CFGBIGEND", false, 0, 1, 0, "0",
     "Big-endian mode for accessing configuration registers out of reset"},
    {Component__LC420_L2CC::kLockdownByMasterId, "LOCKDOWN_BY_MASTER", false, 0, 1, 0, "0",
     "Lockdown by master - value is reflected in CacheType register Bit 26, but the feature is not switched "
     "off "
     "when the parameter is 0"},
    {Component__LC420_L2CC::kLockdownByLineId, "LOCKDOWN_BY_LINE", false, 0, 1, 0, "0",
     "Lockdown by line - value is reflected in CacheType register Bit 25, but the feature is not switched "
     "off "
     "when the parameter is 0"},
    {Component__LC420_L2CC::kDelayMissId, "delay_cache_miss", false, 0, 1000000000, 0, "0",
     "Cost to handle a cache miss"},
    {Component__LC420_L2CC::kDelayHitId, "delay_cache_hit", false, 0, 1000000000, 0, "0",
     "Cost to handle a cache hit"},
    {Component__LC420_L2CC::kDelayPerBeatId, "delay_cache_perbeat", false, 0, 1000000000, 0, "0",
     "Cost to handle one beat of cache data movement"},
};

std::vector<ruravi::REBOParameterInfo_t> parameters() {
    std::vector<ruravi::REBOParameterInfo_t> records;
    for (const ParameterRow& p : kParameterRows) {
        // The record is appended first and then filled in place through back().
        records.emplace_back();
        if (p.isBool)
            makeBoolParameterInfo(records.back(), p.id, p.name, p.description, 0, p.min, p.max,
                                  p.defaultValue, p.defaultText);
        else
            makeIntParameterInfo(records.back(), p.id, p.name, p.description, 0, p.min, p.max, p.defaultValue,
                                 p.defaultText);
    }
    return records;
}

ParameterFilter* makeCacheHandlerFilter() {
    return new ParameterFilter_cache_handler_of_PVBusCache_to_LC420_L2CC();
}

// The child always manages the largest geometry in 32-byte lines, whatever it was given.
void setCacheHandlerParameters(const vk::Params&, vk::Params& child) {
    // Must agree with the model's kLineSize, because line numbers and byte offsets worked out from
    // the model are applied directly to the child's line buffers.
    child["line_size"].set("32");
    // Taken from the model's record count, so that a line index the model hands out also exists in
    // the child.
    child["line_count"].set(std::to_string(L2ccCacheModel::kLineRecords).c_str());
}

// The cache handler is child 0, which is how the constructor finds it for the wiring.
const ChildDescription kLc420L2ccChildren[] = {
    {"cache_handler", pv::createBusCacheFactory, makeCacheHandlerFilter, setCacheHandlerParameters}};

vk::ComponentBase* createLc420L2cc(const std::string& name, vk::SimulationContext* context,
                                   const vk::Params& params) {
    return new Component__LC420_L2CC(name.c_str(), context, params);
}

const ComponentDescription kLC420_L2CC = {
    "LC420_L2CC",
    "unreleased",
    "Level 2 cache controller",
    "SystemIP",
    kLc420L2ccProperties.data(),
    parameters,
    kLc420L2ccChildren,
    1,
    createLc420L2cc,
};

class LC420_L2CC_ComponentFactoryClass : public ComponentFactoryBase {
public:
    LC420_L2CC_ComponentFactoryClass() : ComponentFactoryBase(kLC420_L2CC) {}
};

// The array index is the traced value, so 7 is shown as raWB and 11 as waWB. The refill start,
// refill and eviction sources share this description and fire values converted by
// L2ccMemoryAttributes.
field_description memoryAttributes() {
    static const char* const labels[16] = {
        "nGnRnE",     "nGnRE",      "NC_NB", "NC",   "reserved_4",  "reserved_5",  "raWT",   "raWB",
        "reserved_8", "reserved_9", "waWT",  "waWB", "reserved_12", "reserved_13", "rawaWT", "rawaWB"};
    field_description d("Memory attributes");
    for (uint32_t i = 0; i < 16; ++i)
        d.addFieldEnumValue(i, labels[i]);
    return d;
}

} // namespace

// ---- Trace sources ----

void Component__LC420_L2CC::register_read_trace_t::describe() {
    describeSource("register_read", "A register read occurred.");
    // The field numbers follow the argument order of fire, which the registerEvent hook calls with
    // ns, offset, data, ok and name. Changing one side without the other would put values under
    // the wrong labels.
    describeField(0, "ns", field_description("Access is non-secure"));
    describeField(1, "offset", field_description("Offset of register in file.\n"));
    describeField(2, "data", field_description("Data read"));
    describeField(3, "ok", field_description("True if a valid register."));
    describeField(4, "name", field_description("The register name."));
}

void Component__LC420_L2CC::register_write_trace_t::describe() {
    describeSource("register_write", "A register write occurred.");
    describeField(0, "ns", field_description("Access is non-secure"));
    describeField(1, "offset", field_description("Offset of register in file.\n"));
    describeField(2, "data", field_description("Data written"));
    describeField(3, "ok", field_description("True if ok."));
    describeField(4, "name", field_description("The register name."));
}

void Component__LC420_L2CC::interrupt_status_trace_t::describe() {
    describeSource("interrupt_status", "The raw interrupt status.");
    describeField(0, "new_value", field_description("New interrupt status value."));
    // Receives the changedMask argument of the interruptStatus hook, next to the complete new raw
    // value in field 0.
    describeField(1, "mask_of_new_bit", field_description("A mask of which bit was changed."));
}

void Component__LC420_L2CC::cache_line_refill_start_trace_t::describe() {
    describeSource("cache_line_refill_start", "The cache is starting to refill a line from downstream.");
    describeField(0, "cache_line_index", field_description("Cache line index."));
    describeField(1, "ns", field_description("Non-secure."));
    describeField(2, "addr", field_description("Address."));
    describeField(3, "memory_attributes", memoryAttributes());
}

void Component__LC420_L2CC::cache_line_refill_trace_t::describe() {
    describeSource("cache_line_refill", "The cache refilled a line from downstream.");
    describeField(0, "cache_line_index", field_description("Cache line index."));
    describeField(1, "ns", field_description("Non-secure."));
    describeField(2, "addr", field_description("Address."));
    describeField(3, "memory_attributes", memoryAttributes());
    describeField(4, "data", field_description("Data or empty on error."));
}

void Component__LC420_L2CC::cache_line_eviction_trace_t::describe() {
    describeSource("cache_line_eviction", "The cache is starting to evict a line to downstream.");
    describeField(0, "cache_line_index", field_description("Cache line index"));
    describeField(1, "ns", field_description("Non-secure."));
    describeField(2, "addr", field_description("Address."));
    describeField(3, "memory_attributes", memoryAttributes());
    describeField(4, "data", field_description("Data being evicted."));
}

void Component__LC420_L2CC::CACHE_READ_HIT_t::describe() {
    describeSource("CACHE_READ_HIT", "A line read hit occurred");
    describeField(0, "ns", field_description("Non-secure."));
    describeField(1, "addr", field_description("Address of transaction"));
    describeField(2, "cache_line_index", field_description("Cache line index."));
}

void Component__LC420_L2CC::CACHE_READ_MISS_t::describe() {
    describeSource("CACHE_READ_MISS", "A line read miss occurred");
    describeField(0, "ns", field_description("Non-secure."));
    describeField(1, "addr", field_description("Address of transaction"));
}

void Component__LC420_L2CC::CACHE_WRITE_HIT_t::describe() {
    describeSource("CACHE_WRITE_HIT", "A line write hit occurred");
    describeField(0, "ns", field_description("Non-secure."));
    describeField(1, "addr", field_description("Address of transaction"));
    describeField(2, "cache_line_index", field_description("Cache line index."));
}

void Component__LC420_L2CC::CACHE_WRITE_MISS_t::describe() {
    describeSource("CACHE_WRITE_MISS", "A line write miss occurred");
    describeField(0, "ns", field_description("Non-secure."));
    describeField(1, "addr", field_description("Address of transaction"));
}

// Holds the trace sources together so that onInit can describe and register them in one loop. A
// source added here must also be added to each(), or it would be neither described nor registered.
struct Component__LC420_L2CC::Traces {
    register_read_trace_t registerRead;
    register_write_trace_t registerWrite;
    interrupt_status_trace_t interruptStatus;
    cache_line_refill_start_trace_t refillStart;
    cache_line_refill_trace_t refill;
    cache_line_eviction_trace_t eviction;
    CACHE_READ_HIT_t readHit;
    CACHE_READ_MISS_t readMiss;
    CACHE_WRITE_HIT_t writeHit;
    CACHE_WRITE_MISS_t writeMiss;

    // In registration order.
    template <class F> void each(F&& f) {
        f(registerRead);
        f(registerWrite);
        f(interruptStatus);
        f(refillStart);
        f(refill);
        f(eviction);
        f(readHit);
        f(readMiss);
        f(writeHit);
        f(writeMiss);
    }
};

// ---- Construction ----

Component__LC420_L2CC::Component__LC420_L2CC(const char* instanceName, vk::SimulationContext* context,
                                             const vk::Params& parameters)
    : GeneratedComponent(instanceName, context, parameters, kLC420_L2CC),
      registers_(regParams_, this,
                 L2ccRegisters::Hooks{
                     [this](int output, bool asserted) {
                         // output is a number from L2ccRegisters::Output and indexes the ports
                         // directly.
                         Signal_D7& port = outputs[output];
                         // An interrupt output may be left unconnected, in which case the level
                         // change has no receiver and is dropped.
                         if (!port.setValue.isUnbound())
                             port.setValue(asserted ? vk::Signal::Set : vk::Signal::Clear);
                     },
                     [this] {
                         // routeTransaction answers according to the enable bit and the register
                         // page, so a decision the child holds goes stale when the register state
                         // behind it changes. This makes the child ask again.
                         if (!control_.revokeRoutingDecisions.isUnbound()) control_.revokeRoutingDecisions();
                     },
                     [this](uint32_t raw, uint32_t changed) {
                         // The hook reads traces_ when it runs, not when it is created, so no
                         // register event may reach it before traces_ has been constructed.
                         if (traces_->interruptStatus.needsFiring())
                             traces_->interruptStatus.fire(raw, changed);
                     },
                     [this](bool write, bool ns, uint32_t offset, uint32_t data, bool ok, const char* name) {
                         if (write) {
                             if (traces_->registerWrite.needsFiring())
                                 traces_->registerWrite.fire(ns, offset, data, ok, name);
                         } else if (traces_->registerRead.needsFiring()) {
                             traces_->registerRead.fire(ns, offset, data, ok, name);
                         }
                     }}),
      traces_(new Traces) {
    // The members are bound before applyInitialParameterValues at the end of the constructor, so
    // that the initial values have somewhere to go.
    bindParameter(kModelledId, modelledFlag_);
    bindParameter(kAssociativityId, associativity_);
    bindParameter(kCacheIdId, cacheId_);
    bindParameter(kRegFileBaseId, regFileBase_);
    bindParameter(kWaySizeId, waySize_);
    bindParameter(kCfgBigEndId, cfgBigEnd_);
    bindParameter(kLockdownByMasterId, lockdownByMaster_);
    bindParameter(kLockdownByLineId, lockdownByLine_);
    bindParameter(kDelayMissId, delayMiss_);
    bindParameter(kDelayHitId, delayHit_);
    bindParameter(kDelayPerBeatId, delayPerBeat_);

    // These three callbacks are the device side of the child cache: it asks for a route first,
    // then hands over the reads and writes that are to be served here.
    device_.cacheRead.addBehaviour(vk::BehaviourBinding(this, &Component__LC420_L2CC::busRead));
    device_.cacheWrite.addBehaviour(vk::BehaviourBinding(this, &Component__LC420_L2CC::busWrite));
    device_.routeTransaction.addBehaviour(
        vk::BehaviourBinding(this, &Component__LC420_L2CC::routeTransaction));

    for (uint32_t i = 0; i < kOutputCount; ++i)
        publishPeerPort(kOutputNames[i], &outputs[i]);
    publishPeerPort("pvbus_s", &pvbus_s);
    publishPeerPort("pvbus_m", &pvbus_m);

    vk::ComponentBase* cache = child(0);
    // The bus runs through the child in both directions, so traffic from pvbus_s reaches this
    // class through device_ and not directly. control_ is the opposite path, used here to reach
    // line storage, pass-through accesses and transaction generators in the child.
    vk::connectPorts(&pvbus_s, cache->findPort("bus_in", 0));
    vk::connectPorts(cache->findPort("bus_out", 0), &pvbus_m);
    vk::connectPorts(cache->findPort("device"), &device_);
    vk::connectPorts(&control_, cache->findPort("control"));
    applyInitialParameterValues();
}

Component__LC420_L2CC::~Component__LC420_L2CC() {
    // Covers a component destroyed without onTerminate. After onTerminate the pointers are null
    // and the call does nothing.
    releaseGenerators();
}

uint32_t Component__LC420_L2CC::parameter_read_func(uint32_t id, uint64_t* value) {
    return GeneratedComponent::parameter_read_func(id, value);
}

uint32_t Component__LC420_L2CC::parameter_write_func(uint32_t id, const uint64_t* value) {
    // The value is cut to 32 bits before the base class sees it, so 0x100000005 is stored as 5 and
    // -1 as 0xFFFFFFFF. A null pointer is passed on as null, leaving the status to the base class.
    uint64_t field = value ? uint64_t(uint32_t(*value)) : 0;
    const uint32_t status = GeneratedComponent::parameter_write_func(id, value ? &field : nullptr);
    // The register page reads regParams_, not the bound members, so without this copy an accepted
    // change would not show in the registers. A rejected write leaves the copy as it was.
    if (status == 0) syncParameters();
    return status;
}

// Refreshes the block that registers_ holds by reference, so the new values count from its next
// use of them. The three delays are missing here because the bus path reads their members
// directly.
void Component__LC420_L2CC::syncParameters() {
    regParams_.cacheStateModelled = modelledFlag_;
    regParams_.associativity = uint32_t(associativity_);
    regParams_.cacheId = uint32_t(cacheId_);
    regParams_.regFileBase = uint32_t(regFileBase_);
    regParams_.waySize = uint32_t(waySize_);
    regParams_.cfgBigEnd = uint32_t(cfgBigEnd_);
    regParams_.lockdownByMaster = uint32_t(lockdownByMaster_);
    regParams_.lockdownByLine = uint32_t(lockdownByLine_);
}

// The controller's debug registers are numbered by their offsets (and the "ETFR" register by the
// number its features report, 1), not by their positions; the merged registers of the child keep
// the numbers after the own ones.
class Component__LC420_L2CC_REBO : public GeneratedComponentREBO {
public:
    using GeneratedComponentREBO::GeneratedComponentREBO;

    // Lets the base class fill the map with positions, then replaces them by register ids. If the
    // register at position 3 has the id 0x104, the debugger is told 0x104, and that is the number
    // it later passes to REBORegRead and REBORegWrite. Translating a second time would treat 0x104
    // as a position, which is why the list of all groups is left alone.
    Status REBORegGetMap(uint32_t groupID, uint32_t start, uint32_t wanted, uint32_t* actual,
                         ruravi::REBORegInfo_t* registers) override {
        const Status status =
            GeneratedComponentREBO::REBORegGetMap(groupID, start, wanted, actual, registers);
        // The list of all groups is made of the groups' lists, numbered already.
        if (status == ruravi::REBO_STATUS_OK && actual && registers && groupID != ruravi::REBO_REG_ALLGROUPS)
            for (uint32_t i = 0; i < *actual; ++i)
                registers[i].regNumber = numberOf(registers[i].regNumber);
        return status;
    }
    Status REBORegWrite(uint32_t count, ruravi::REBOReg_t* values, uint32_t* done, int8_t side) override {
        return byPosition(count, values, [&](ruravi::REBOReg_t* v) {
            return GeneratedComponentREBO::REBORegWrite(count, v, done, side);
        });
    }
    Status REBORegRead(uint32_t count, ruravi::REBOReg_t* values, uint32_t* done, int8_t side) override {
        return byPosition(count, values, [&](ruravi::REBOReg_t* v) {
            return GeneratedComponentREBO::REBORegRead(count, v, done, side);
        });
    }

private:
    // Positions past the own registers belong to the merged registers of the child and keep their
    // number.
    uint32_t numberOf(uint32_t position) const {
        return position < registers_.size() ? registers_[position].description.registerId : position;
    }
    // A number no own register has stays as it is: it may be a merged register's, or nobody's.
    uint32_t positionOf(uint32_t number) const {
        // The reverse of numberOf. The first register with a matching id is taken, should two
        // share one.
        for (uint32_t p = 0; p < registers_.size(); ++p)
            if (registers_[p].description.registerId == number) return p;
        // A number below the own register count that is no register's id must not fall through as
        // a position. If no own register has the id 5, passing 5 on would reach whichever own
        // register sits at position 5, so an impossible position is returned instead.
        return number < registers_.size() ? ~0u : number;
    }
    template <class Access> Status byPosition(uint32_t count, ruravi::REBOReg_t* values, Access&& access) {
        // A null array cannot be translated, so the base class gets it unchanged and decides the
        // status.
        if (!values) return access(values);
        // The translation works on a copy, because the caller identifies its entries by register
        // number and must get those numbers back.
        std::vector<ruravi::REBOReg_t> translated(values, values + count);
        for (ruravi::REBOReg_t& value : translated)
            value.regNumber = positionOf(value.regNumber);
        const Status status = access(translated.data());
        // The entries are copied back whatever the status, so the results of a partly completed
        // access still reach the caller. The copied number is a position by now, so the caller's
        // own number is put back.
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t number = values[i].regNumber;
            values[i] = translated[i];
            values[i].regNumber = number;
        }
        return status;
    }
};

vk::REBOBase* Component__LC420_L2CC::createDebugObject(vk::ComponentBase* engine) {
    // The lookup result is dereferenced at once, so class information under this name has to exist
    // before the debug object is created.
    return new Component__LC420_L2CC_REBO(this, engine, *findDebugClassInfo("LC420_L2CC"));
}

void Component__LC420_L2CC::addDebugRegisters(std::vector<vk::REBOBase::RegisterDescription>& registers,
                                              std::vector<vk::REBOBase::RegisterAccess>& access) {
    // The register offset doubles as the register id, so the callbacks can hand their id straight
    // to the register page. It is also the number that the debug object reports for the register.
    for (const L2ccRegisterInfo& row : L2ccRegisters::registers())
        addWordRegister(
            registers, access, row.name, "Default", row.description, row.offset, 32,
            [this](uint32_t id, uint64_t* words, bool) -> uint32_t {
                // Debugger accesses are made as secure ones, so the debugger sees what a secure
                // master would see.
                words[0] = registers_.readRegister(id, false);
                return 0;
            },
            // The debugger sees no refusal.
            [this](uint32_t id, const uint64_t* words, bool) -> uint32_t {
                // Uses the same writeRegister entry as other register writes, so the effects of a
                // write also happen when it comes from the debugger. Just the low 32 bits of the
                // word are used.
                registers_.writeRegister(id, uint32_t(words[0]), false);
                return 0;
            });
}

// The extended-features group: one register per parameter of the table, numbered by the
// parameter's id and read and written through the parameter callbacks.
void Component__LC420_L2CC::addExtendedFeatureRegisters(
    std::vector<vk::REBOBase::RegisterDescription>& registers,
    std::vector<vk::REBOBase::RegisterAccess>& access) {
    // Boolean parameters become registers one bit wide and the integers 32 bits wide.
    for (const ParameterRow& p : kParameterRows)
        addWordRegister(
            registers, access, p.name, "ExtendedTargetFeatureRegisterGroup", p.description, p.id,
            p.isBool ? 1 : 32,
            [this](uint32_t id, uint64_t* words, bool) -> uint32_t { return parameter_read_func(id, words); },
            [this](uint32_t id, const uint64_t* words, bool) -> uint32_t {
                // Going through parameter_write_func, and not to the member, is what keeps
                // regParams_ in step with the new value.
                return parameter_write_func(id, words);
            });
}

// ---- Life cycle ----

void Component__LC420_L2CC::onInit() {
    // The flag stops a repeated onInit from registering the sources twice. It stays false when
    // there is no debug object or no trace interface, so a later onInit tries again.
    if (!tracesRegistered_) {
        if (vk::REBOBase* debug = debugObject()) {
            auto* trace =
                static_cast<vk::ComponentTrace*>(debug->ObtainInterface("vk.ComponentTrace", 0, nullptr));
            if (trace) {
                traces_->each([trace](auto& source) {
                    // The source is described before it is added, so its name and fields are
                    // already set when the trace interface receives it.
                    source.describe();
                    trace->addTraceSource(&source);
                });
                tracesRegistered_ = true;
            }
        }
    }
    // The model is created once and kept over further calls of onInit until onTerminate drops it.
    // Its events convert the attributes and wrap the line data after checking that the source
    // needs firing, so an idle trace costs little.
    if (!model_) {
        L2ccLineEvents events;
        events.refillStart = [this](uint32_t line, bool ns, uint64_t address, uint32_t attributes) {
            if (traces_->refillStart.needsFiring())
                traces_->refillStart.fire(line, ns, address, L2ccMemoryAttributes(attributes));
        };
        events.refill = [this](uint32_t line, bool ns, uint64_t address, uint32_t attributes,
                               const uint8_t* data, size_t size) {
            if (traces_->refill.needsFiring())
                traces_->refill.fire(line, ns, address, L2ccMemoryAttributes(attributes),
                                     Bytes4096(int64_t(size), data));
        };
        events.eviction = [this](uint32_t line, bool ns, uint64_t address, uint32_t attributes,
                                 const uint8_t* data, size_t size) {
            if (traces_->eviction.needsFiring())
                traces_->eviction.fire(line, ns, address, L2ccMemoryAttributes(attributes),
                                       Bytes4096(int64_t(size), data));
        };
        // The model keeps working through this object: registers_ gives it the geometry and
        // control bits, and the L2ccDownstream side gives it line buffers, refill reads and
        // write-backs.
        model_ = std::make_unique<L2ccCacheModel>(registers_, static_cast<L2ccDownstream&>(*this),
                                                  std::move(events));
    }
    // The generators come from the child, so its control port has to be bound. They are created as
    // a pair, owned here as raw pointers, and deleted in releaseGenerators.
    if (!refillGenerator_ && !control_.createTransactionGenerator.isUnbound()) {
        refillGenerator_ = control_.createTransactionGenerator(0);
        writeBackGenerator_ = control_.createTransactionGenerator(0);
        // The generator is given a raw pointer to these attributes, so they have to outlive it.
        // The flags are placeholders, since refillBeat replaces them before each read.
        refillAttributes_ = std::make_unique<TransactionAttributes>();
        refillAttributes_->flags = 0;
        refillAttributes_->masterId = 0;
        refillAttributes_->userFlags = 0;
        writeBackAttributes_ = std::make_unique<TransactionAttributes>();
        // writeBackBeat sets the same base value again and adds the non-secure flag when the line
        // needs it.
        writeBackAttributes_->flags = 0xF0;
        writeBackAttributes_->masterId = 3;
        writeBackAttributes_->userFlags = 0;
        if (refillGenerator_) refillGenerator_->setAttributes(refillAttributes_.get());
        if (writeBackGenerator_) writeBackGenerator_->setAttributes(writeBackAttributes_.get());
    }
    // The child gets the per-beat delay here, at initialisation, while refillBeat reads the member
    // at each beat.
    if (!control_.setTimingAnnotationConfig.isUnbound())
        control_.setTimingAnnotationConfig(pv::PVBusCacheTAConfig{uint32_t(delayPerBeat_)});
    // The page is reset after the model and the generators exist, so that a line operation or hook
    // used by the reset finds its target.
    registers_.reset();
    // Turns off the buffering of stdout for the whole process, not just for this component.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void Component__LC420_L2CC::onReset(int) {
    // The reset argument is ignored. The model, the generators and the trace registration survive
    // a reset.
    registers_.reset();
}

void Component__LC420_L2CC::releaseGenerators() {
    // The generators go before the attributes, because they hold raw pointers to them. Deleting
    // null has no effect and the pointers are cleared afterwards, so the method can be called
    // repeatedly.
    delete refillGenerator_;
    delete writeBackGenerator_;
    refillGenerator_ = writeBackGenerator_ = nullptr;
    refillAttributes_.reset();
    writeBackAttributes_.reset();
}

void Component__LC420_L2CC::onTerminate() {
    // The model goes first because it reads and writes memory through the generators. From here on
    // lookup answers -1 and the other line operations do nothing.
    model_.reset();
    releaseGenerators();
}

// ---- Line operations and the downstream side ----

int64_t Component__LC420_L2CC::lookup(uint64_t address, bool nonSecure) {
    // Without a model the answer is -1, the same as for an address that is not cached, so a caller
    // needs no separate test for a missing model.
    return model_ ? model_->lookup(address, nonSecure) : -1;
}
bool Component__LC420_L2CC::lineNonSecure(uint32_t line) {
    return model_ && model_->lineNonSecure(line);
}
void Component__LC420_L2CC::clean(uint32_t line) {
    if (model_) model_->clean(line);
}
void Component__LC420_L2CC::invalidate(uint32_t line) {
    if (model_) model_->invalidate(line);
}
void Component__LC420_L2CC::unlock(uint32_t line) {
    if (model_) model_->unlock(line);
}

uint8_t* Component__LC420_L2CC::lineBuffer(uint32_t line) {
    // The bytes of a line live in the child, while the model keeps its state. The pointer can be
    // null, and the debug paths test for that.
    return reinterpret_cast<uint8_t*>(control_.getLineContentsForWrite(line));
}

void Component__LC420_L2CC::lineInvalidated(uint32_t line) {
    // The child can serve hits on a line it knows, so it has to be told when the model drops the
    // line, or it would go on using old contents.
    control_.invalidateLineHit(line, pv::CacheRevocation{2});
}

bool Component__LC420_L2CC::refillBeat(uint64_t address, uint32_t flags, uint8_t* data) {
    // Reports a failed beat when there is no generator, so the refill fails instead of leaving the
    // buffer unfilled unnoticed.
    if (!refillGenerator_ || !data) return false;
    // The flags are replaced for each beat so that the read goes out with those the model passes
    // in. The master id and user flags stay at the zeros set in onInit.
    refillAttributes_->flags = flags;
    refillGenerator_->setAttributes(refillAttributes_.get());
    // The 3 is the base-2 logarithm of the beat size, so each call reads 8 bytes and data must
    // have room for them.
    const bool ok = refillGenerator_->read(address, 3, data, false, nullptr);
    // The latency builds up in the generator from beat to beat: with a per-beat delay of 5, four
    // beats add 20 to what the reads cost themselves. refillLine sets the starting value and
    // collects the sum.
    refillGenerator_->setLatency(refillGenerator_->getLatency() + uint64_t(delayPerBeat_));
    return ok;
}

bool Component__LC420_L2CC::writeBackBeat(uint64_t address, bool nonSecure, const uint8_t* data) {
    if (!writeBackGenerator_ || !data) return false;
    // The security of the line being written back decides the flag, not that of the access that
    // caused the eviction.
    writeBackAttributes_->flags = 0xF0 | (nonSecure ? TransactionAttributes::kNonSecure : 0);
    writeBackGenerator_->setAttributes(writeBackAttributes_.get());
    uint8_t beat[8];
    // The generator gets its own copy of the 8 bytes, so the const line data is never handed to it
    // as writable.
    std::memcpy(beat, data, 8);
    return writeBackGenerator_->write(address, 3, beat, false, nullptr);
}

// ---- Bus path ----

pv::CacheRoutingDecision Component__LC420_L2CC::routeTransaction(uint32_t, pv::Transaction t) {
    pv::CacheRoutingDecision serve; // served here
    // The page is tested before the enable bit. Otherwise a disabled controller would route the
    // write that enables it downstream and could not be switched on.
    if (registers_.inPage(t.address)) return serve;
    pv::CacheRoutingDecision through;
    through.value = 0;
    // A pure register model and a disabled cache keep no lines to serve from, so memory traffic
    // bypasses them.
    if (!modelled() || !registers_.enabled()) return through;
    // An access without an iterator counts as operation 0, which is none of the three maintenance
    // codes.
    const uint32_t op = t.access ? uint32_t(t.access->operation) : 0;
    if (op == kCleanShared || op == kCleanInvalid || op == kMakeInvalid) {
        // The operation is still forwarded downstream; it is the lines held here that it leaves
        // untouched.
        message(vk::SeverityWarning, "%s", kMaintenanceWarning);
        return through;
    }
    return serve;
}

pv::Tx_Result Component__LC420_L2CC::registerAccess(bool isRead, const pv::Transaction& t) {
    pv::AccessBeatIterator* a = t.access;
    // Missing attributes count as a secure, non-exclusive access with zero user flags.
    const uint32_t flags = t.attributes ? t.attributes->flags : 0;
    const uint32_t userFlags = t.attributes ? t.attributes->userFlags : 0;
    uint8_t scratch[4] = {};
    // The register page needs room for a 32-bit word. A beat under 4 bytes, or one without a data
    // pointer, gets the scratch word instead, so the caller's shorter buffer is not overrun. The
    // true beat size is passed along, so the page can judge the access by it.
    uint8_t* data = a->data && a->beatBytes() >= 4 ? a->data : scratch;
    const bool ns = flags & TransactionAttributes::kNonSecure;
    const bool exclusive = flags & TransactionAttributes::kExclusive;
    return isRead
               ? registers_.busRead(t.address, ns, a->beatBytes(), a->beatCount, exclusive, userFlags, data)
               : registers_.busWrite(t.address, ns, a->beatBytes(), a->beatCount, exclusive, userFlags, data);
}

pv::Tx_Result Component__LC420_L2CC::busRead(uint32_t, pv::ReadTransaction t) {
    // The order of the tests matters: registers answer debug accesses too, and a debug access must
    // branch off before the cache path, where it would add latency, fire traces and allocate
    // lines.
    if (registers_.inPage(t.address)) return registerAccess(true, t);
    if (t.attributes && (t.attributes->flags & TransactionAttributes::kDebug)) return debugRead(t);
    // model_ is also null before onInit and after onTerminate, and reads then go downstream. The
    // cache path below dereferences the attributes, so a modelled access must carry them.
    if (!modelled() || !model_) return control_.passThroughRead(0, t);
    return cacheRead(t);
}

pv::Tx_Result Component__LC420_L2CC::busWrite(uint32_t, pv::WriteTransaction t) {
    // Takes the same decisions in the same order as busRead, so a register written at an address
    // is read back at that address.
    if (registers_.inPage(t.address)) return registerAccess(false, t);
    if (t.attributes && (t.attributes->flags & TransactionAttributes::kDebug)) return debugWrite(t);
    if (!modelled() || !model_) return control_.passThroughWrite(0, t);
    return cacheWrite(t);
}

namespace {
// The bytes of one debug beat, 0 for a size the debug path does not copy.
uint32_t debugBeatBytes(const pv::AccessBeatIterator* a) {
    // A beat of 16 bytes, for example, gives 0, and the callers then skip the copy.
    const uint32_t n = a->beatBytes();
    return (n == 1 || n == 2 || n == 4 || n == 8) ? n : 0;
}
} // namespace

pv::Tx_Result Component__LC420_L2CC::debugRead(pv::ReadTransaction t) {
    const bool ns = t.attributes->flags & TransactionAttributes::kNonSecure;
    // A cached line may be newer than memory, so a debug read looks there first. Neither the line
    // state nor the latency changes, which keeps the debugger from disturbing the simulated cache.
    if (modelled() && model_ && registers_.enabled()) {
        const int64_t line = model_->lookup(t.address, ns);
        if (line >= 0) {
            const uint32_t n = debugBeatBytes(t.access);
            const uint32_t offset = uint32_t(t.address & (kLineBytes - 1));
            uint8_t* buffer = lineBuffer(uint32_t(line));
            // The copy must stay inside the line: 4 bytes at offset 30 would end at 34, past the
            // 32 bytes of the buffer, and are not copied.
            if (n && buffer && t.access->data && offset + n <= kLineBytes)
                std::memcpy(t.access->data, buffer + offset, n);
            return pv::OK;
        }
    }
    return control_.passThroughRead(0, t);
}

pv::Tx_Result Component__LC420_L2CC::debugWrite(pv::WriteTransaction t) {
    const bool ns = t.attributes->flags & TransactionAttributes::kNonSecure;
    // A hit updates the cached copy and the write goes downstream as well, so the debugger's bytes
    // match in both places and the line need not be marked dirty for them.
    if (modelled() && model_ && registers_.enabled()) {
        const int64_t line = model_->lookup(t.address, ns);
        if (line >= 0) {
            const uint32_t n = debugBeatBytes(t.access);
            const uint32_t offset = uint32_t(t.address & (kLineBytes - 1));
            uint8_t* buffer = lineBuffer(uint32_t(line));
            if (n && buffer && t.access->data && offset + n <= kLineBytes)
                std::memcpy(buffer + offset, t.access->data, n);
        }
    }
    return control_.passThroughWrite(0, t);
}

int64_t Component__LC420_L2CC::allocateFor(uint64_t address, const pv::Transaction& t) {
    const uint32_t flags = t.attributes->flags;
    // Allocation may evict a dirty line. Its write-back is timed from the moment the access has
    // reached so far plus the miss delay, so this has to be set before allocate runs.
    if (writeBackGenerator_)
        writeBackGenerator_->setLatency(t.access->accumulatedLatency + uint64_t(delayMiss_));
    // The instruction flag and the master id go along because the lockdown registers are kept per
    // master, with separate ones for data and instructions. A result of -1 means that no line
    // could be taken.
    return model_->allocate(address, flags & TransactionAttributes::kNonSecure,
                            flags & TransactionAttributes::kInstruction, t.attributes->masterId);
}

// Returns a line index, or -1 when the access has to bypass the cache. An index with hit false is
// a line just allocated, which holds no valid data until the caller refills it.
int64_t Component__LC420_L2CC::findOrAllocate(const pv::Transaction& t, bool isRead, bool& hit) {
    hit = false;
    const uint32_t flags = t.attributes->flags;
    if (!registers_.enabled() || !model_->cacheable(t.address, flags)) return -1;
    const int64_t found = model_->lookup(t.address, flags & TransactionAttributes::kNonSecure);
    if (found >= 0) {
        hit = true;
        return found;
    }
    if (isRead) {
        // A read miss takes a line when bit 6 of the flags is set, but not in the exclusive
        // configuration, where the data is meant to sit in the upper cache alone.
        if (!bitLc420L2cc(flags, 6) || model_->exclusiveConfiguration(flags)) return -1;
    } else {
        // In the exclusive configuration a write with user flag bit 8 set takes a line even when
        // its attributes ask for no write allocation. User flags of 0x100 therefore allocate,
        // while 0x200 leaves the choice to writeAllocating.
        const bool exclusiveAllocate =
            model_->exclusiveConfiguration(flags) && bitLc420L2cc(t.attributes->userFlags, 8);
        if (!exclusiveAllocate && !model_->writeAllocating(flags)) return -1;
    }
    return allocateFor(t.address, t);
}

L2ccCacheModel::RefillResult Component__LC420_L2CC::refillLine(uint32_t line, uint64_t address,
                                                               const pv::Transaction& t) {
    pv::AccessBeatIterator* a = t.access;
    // The generator starts from the latency of the access, collects the cost of the beats, and
    // hands the sum back after the refill. With 10 accumulated, a miss delay of 100 and four beats
    // at 2 each, the access ends at 118 plus the cost of the reads themselves.
    if (refillGenerator_) refillGenerator_->setLatency(a->accumulatedLatency + uint64_t(delayMiss_));
    const L2ccCacheModel::RefillResult r = model_->refill(line, address, t.attributes->flags, a->beatBytes());
    if (refillGenerator_) a->accumulatedLatency = refillGenerator_->getLatency();
    return r;
}

pv::Tx_Result Component__LC420_L2CC::cacheRead(pv::ReadTransaction t) {
    pv::AccessBeatIterator* a = t.access;
    const uint32_t flags = t.attributes->flags;
    const bool ns = flags & TransactionAttributes::kNonSecure;
    bool hit = false;
    const int64_t line = findOrAllocate(t, true, hit);
    if (hit) {
        if (traces_->readHit.needsFiring()) traces_->readHit.fire(ns, t.address, uint32_t(line));
    } else if (traces_->readMiss.needsFiring()) {
        traces_->readMiss.fire(ns, t.address);
    }
    pv::Tx_Result result;
    bool forced;
    if (line < 0) {
        // No line is involved, so the access pays the miss delay and goes downstream whole. The
        // cost is added first, so the onward transaction already carries it.
        a->accumulatedLatency += uint64_t(delayMiss_);
        result = control_.passThroughRead(0, t);
        // The reader gets the error itself; for a cacheable address the slave-error interrupt is
        // raised in addition.
        if (result != pv::OK && model_->cacheable(t.address, flags)) registers_.raiseSlaveError();
        // Tells prefetch not to wait for the last beat of the burst.
        forced = true;
    } else {
        if (hit) {
            a->accumulatedLatency += uint64_t(delayHit_);
        } else {
            const L2ccCacheModel::RefillResult r = refillLine(uint32_t(line), t.address, t);
            // A failed refill ends the read before the line is used and without a prefetch. The
            // reader sees an abort if the first beat failed, and OK if it was a later one.
            if (!r.ok) return r.firstBeatFailed ? pv::ABORT : pv::OK;
        }
        result = control_.readFromLine(t, uint32_t(line));
        // In the exclusive configuration the line moves to the upper cache once the burst is
        // complete. Acting earlier would make the remaining beats miss, so a burst of 4 waits for
        // beat 3. The test of beatCount keeps 0 - 1 from wrapping to a huge number.
        if (model_->exclusiveConfiguration(flags) && a->beatCount && a->currentBeat == a->beatCount - 1) {
            L2ccCacheModel::Line& l = model_->mutableLine(uint32_t(line));
            // A dirty line holds data that memory lacks, so it is kept and marked as handed up. A
            // clean one can be dropped, unless it is locked.
            if (l.state & L2ccCacheModel::kDirty)
                l.state |= L2ccCacheModel::kHandedUp;
            else
                model_->invalidateUnlessLocked(uint32_t(line));
        }
        forced = false;
    }
    prefetch(t, forced, result);
    return result;
}

void Component__LC420_L2CC::prefetch(const pv::ReadTransaction& t, bool forced, pv::Tx_Result& result) {
    pv::AccessBeatIterator* a = t.access;
    const uint32_t flags = t.attributes->flags;
    const uint32_t aux = registers_.auxCtrl();
    const bool instruction = flags & TransactionAttributes::kInstruction;
    // Instruction and data prefetch have separate enable bits, 29 and 28 of the auxiliary control
    // register.
    if (!(instruction ? bitLc420L2cc(aux, 29) : bitLc420L2cc(aux, 28))) return;
    // Four beats of 8 bytes are one complete 32-byte line; other burst shapes start no prefetch.
    if (a->log2BeatSize != 3 || a->beatCount != 4) return;
    if (flags & (TransactionAttributes::kLocked | TransactionAttributes::kExclusive)) return;
    // On the cached path a burst calls this once per beat, so the prefetch waits for the last one,
    // beat 3.
    if (a->currentBeat != 3 && !forced) return;
    // The target is the line base plus one line plus the programmed offset. For address 0x1008,
    // offset 0 gives 0x1020 and offset 7 gives 0x1100. From 0x1FE0, offset 0 gives 0x2000, which
    // the next test rejects.
    const uint64_t next = (t.address & ~uint64_t(kLineBytes - 1)) +
                          (uint64_t(registers_.prefetchOffsetValue()) + 1) * kLineBytes;
    if ((next >> 12) != (t.address >> 12)) return; // never into the next 4 KiB page
    const bool ns = flags & TransactionAttributes::kNonSecure;
    // The target gets the same checks as a demanded line, and a line already present needs no
    // second fetch.
    if (!registers_.enabled() || !model_->cacheable(next, flags) || model_->exclusiveConfiguration(flags) ||
        model_->lookup(next, ns) >= 0)
        return;
    const int64_t line = allocateFor(next, t);
    // With no line to be had, for instance under lockdown, the prefetch is silently given up; the
    // read itself is already served.
    if (line < 0) return;
    const L2ccCacheModel::RefillResult r = refillLine(uint32_t(line), next, t);
    if (r.firstBeatFailed) result = pv::ABORT;
}

pv::Tx_Result Component__LC420_L2CC::cacheWrite(pv::WriteTransaction t) {
    pv::AccessBeatIterator* a = t.access;
    const uint32_t flags = t.attributes->flags;
    const bool ns = flags & TransactionAttributes::kNonSecure;
    bool hit = false;
    const int64_t line = findOrAllocate(t, false, hit);
    if (hit) {
        if (traces_->writeHit.needsFiring()) traces_->writeHit.fire(ns, t.address, uint32_t(line));
    } else if (traces_->writeMiss.needsFiring()) {
        traces_->writeMiss.fire(ns, t.address);
    }
    if (line < 0) {
        a->accumulatedLatency += uint64_t(delayMiss_);
        const pv::Tx_Result result = control_.passThroughWrite(0, t);
        // For writes whose errors are absorbed the master is told OK, and the failure shows up as
        // the slave-error interrupt instead. Other writes return the downstream result unchanged.
        if (result != pv::OK && model_->errorAbsorbing(flags)) {
            registers_.raiseSlaveError();
            return pv::OK;
        }
        return result;
    }
    if (hit) {
        a->accumulatedLatency += uint64_t(delayHit_);
    } else if (!refillLine(uint32_t(line), t.address, t).ok) {
        return pv::OK; // dropped; the refill raised the slave error
    }
    a->accumulatedLatency += uint64_t(delayMiss_);
    L2ccCacheModel::Line& l = model_->mutableLine(uint32_t(line));
    // In write-back mode the data stays in the line and memory is not updated now, so the dirty
    // mark is what gets it written back later.
    if (model_->writeBack(flags)) {
        // Both user flag bits, 8 and 9, must be set: in the exclusive configuration 0x300 leaves
        // the line without a new dirty mark, while 0x100 alone still sets it. A mark that is
        // already there is not removed.
        const bool handedOn =
            model_->exclusiveConfiguration(flags) && (t.attributes->userFlags & 0x300) == 0x300;
        if (!handedOn) l.state |= L2ccCacheModel::kDirty;
        return control_.writeToLine(t, uint32_t(line));
    }
    l.state |= L2ccCacheModel::kDirty;
    // Outside write-back mode the line and the downstream memory receive the data in the same
    // call, and the result comes from that combined access.
    return control_.writeToLineAndPassThrough(t, uint32_t(line), 0);
}

namespace MT {

// Wraps the single-threaded component of the same name for use in a threading domain. The wrapper
// has ports of its own and passes their list to createInner, which receives the arguments for the
// inner component.
Component__LC420_L2CC::Component__LC420_L2CC(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                                             const std::string& domainName, const std::string& instanceName,
                                             vk::SimulationContext* context, const vk::Params& params) {
    constexpr uint32_t kOutputCount = Validation_Pexacore_NMS::Component__LC420_L2CC::kOutputCount;
    std::vector<vk::Port*> single;
    // The port entries below store addresses of elements in this vector, so it has to be filled
    // completely before they are taken. Growing it afterwards could move the elements and leave
    // those addresses dangling.
    single.reserve(kOutputCount + 2);
    std::vector<WrappedPort> ports;
    for (uint32_t i = 0; i < Validation_Pexacore_NMS::Component__LC420_L2CC::kOutputCount; ++i)
        single.push_back(&outputs[i]);
    single.push_back(&pvbus_s);
    single.push_back(&pvbus_m);
    for (uint32_t i = 0; i < Validation_Pexacore_NMS::Component__LC420_L2CC::kOutputCount; ++i)
        ports.push_back({Validation_Pexacore_NMS::Component__LC420_L2CC::kOutputNames[i], 0, &single[i], 0});
    // The ten outputs fill positions 0 to 9, so pvbus_s sits at 10 and pvbus_m at 11. These
    // indices have to follow the push order above.
    ports.push_back({"pvbus_s", 1, &single[kOutputCount], 0});
    ports.push_back({"pvbus_m", 0, &single[kOutputCount + 1], 0});
    createInner(factory, config, domainName, instanceName, context, params, ports);
}

} // namespace MT

} // namespace Validation_Pexacore_NMS

// Each call creates a new factory and hands over the raw pointer; nothing here keeps or deletes
// it.
vk::ComponentFactory* makeLC420_L2CCFactory() {
    return new Validation_Pexacore_NMS::LC420_L2CC_ComponentFactoryClass();
}
