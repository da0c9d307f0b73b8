/*
 * Gives access by id to the platform's kept parameter values. An id is first turned into its
 * access rule, which tells the read and write methods whether it belongs to the integer or the
 * text calls and how a value is narrowed, bounded or widened. Writes also pass refuseWhenTooLate,
 * which depends on the component's flags parameterSetUpDone_ and initDone_. Rules, published
 * records and kept values share one index, the id minus kPlatformParameterBaseId, so their orders
 * must agree.
 */
#include "platform/top/platform_debug.h"

#include "framework/component/parameter_info.h"
#include "platform/top/platform_parameters.h"
#include "platform/top/platform_top.h"

#include <cstdio>
#include <cstring>

namespace Validation_Pexacore_NMS {

namespace {

// The own parameters that are not bools.
const ParameterAccessRule kRules[] = {
    {0x10000001, HeldAs::Unsigned64, WriteRule::Store}, // trickbox_base
    {0x10000004, HeldAs::Unsigned64, WriteRule::Store}, // l2cc_base
    {0x10000005, HeldAs::Unsigned32, WriteRule::Low32}, // ram_fill_pattern_1
    {0x10000006, HeldAs::Unsigned32, WriteRule::Low32}, // ram_fill_pattern_2
    {0x10000009, HeldAs::Unsigned64, WriteRule::Store}, // counter_addr
    {0x1000000B, HeldAs::Signed64, WriteRule::Clamp},   // dbg_rom_addr
    {0x1000000C, HeldAs::Signed64, WriteRule::Clamp},   // cpu.dbg_rom_dap_addr
    {0x1000000D, HeldAs::Signed64, WriteRule::Clamp},   // dbg_bus_mmap_size
    {0x1000000E, HeldAs::Unsigned32, WriteRule::Clamp}, // cpu.NUM_CORES
    {0x10000012, HeldAs::Text, WriteRule::Store},       // gicv3.CPU-affinities
    {0x10000017, HeldAs::Signed32, WriteRule::Clamp},   // VCPUMNTIRQ-PPI-ID
    {0x10000051, HeldAs::Signed32, WriteRule::Low32},   // cpu.num_thread_per_core
    {0x10000053, HeldAs::Text, WriteRule::Store},       // cpu.output_attributes
    {0x10000054, HeldAs::Text, WriteRule::Store},       // cpu.debug_components_mmap_address
    {0x10000055, HeldAs::Text, WriteRule::Store},       // cpu.debug_components_dap_address
    {0x10000056, HeldAs::Signed32, WriteRule::Clamp},   // cpu.rme_support_level
    {0x10000058, HeldAs::Signed32, WriteRule::Zero},    // cpu.has_thimbo2ee
    {0x1000005B, HeldAs::Text, WriteRule::Store},       // cpu.amu_mmap_address
    {0x1000005F, HeldAs::Signed32, WriteRule::Low32},   // VAL_report_unaligned_SO_Device_as_error
};

// The own parameters that the top itself reads after construction (the others only went to the
// children as they were built): at init (platform_init.cpp) or whenever the event comes
// (platform_top.cpp).
enum class ReadUntil { Init, Run };
// Names are compared with strcmp against the published record, so an entry has to match the
// parameter's name exactly. Once set-up is done, a parameter that is neither listed here nor
// run-time can no longer be written.
const struct {
    const char* name;
    ReadUntil until;
} kReadAfterConstruction[] = {
    {"cpu.NUM_CORES", ReadUntil::Init},
    {"cpu.amu_mmap_address", ReadUntil::Init},
    {"cpu.debug_components_mmap_address", ReadUntil::Init},
    {"dbg_rom_addr", ReadUntil::Init},
    {"dbg_bus_mmap_size", ReadUntil::Init},
    {"cpu.do_not_connect_irqs_to_gic", ReadUntil::Init},
    {"counter_addr", ReadUntil::Init},
    {"cpu.has_rme", ReadUntil::Init},
    {"cpu.rme_support_level", ReadUntil::Init},
    {"trickbox.separate_rme_world", ReadUntil::Init},
    {"trickbox.separate_sec_mem", ReadUntil::Init},
    {"VCPUMNTIRQ-PPI-ID", ReadUntil::Run},
};

// One rule per own id, in id order.
struct RuleIndex {
    ParameterAccessRule rules[kPlatformParameterCount];
    RuleIndex() {
        // The bool rule goes in first for the whole range, since kRules lists just the exceptions;
        // the next loop then overwrites those slots. Swapping the two loops would turn every
        // parameter into a bool.
        for (uint32_t i = 0; i < kPlatformParameterCount; ++i)
            rules[i] = {kPlatformParameterBaseId + i, HeldAs::Bool, WriteRule::Store};
        for (const ParameterAccessRule& rule : kRules)
            rules[rule.id - kPlatformParameterBaseId] = rule;
    }
};

} // namespace

const ParameterAccessRule* platformAccessRule(uint32_t id) {
    // Built on the first call and shared by later ones, so the returned pointers stay valid until
    // the program ends.
    static const RuleIndex index;
    if (id < kPlatformParameterBaseId || id - kPlatformParameterBaseId >= kPlatformParameterCount)
        return nullptr;
    return &index.rules[id - kPlatformParameterBaseId];
}

int64_t applyWriteRule(const ParameterAccessRule& rule, int64_t value) {
    // Bools are settled before the switch, whatever their rule says: a write of 2 is held as 1.
    if (rule.held == HeldAs::Bool) return value != 0 ? 1 : 0;
    switch (rule.rule) {
    case WriteRule::Store:
        return value;
    case WriteRule::Zero:
        return 0;
    // Writing 0xFFFFFFFF leaves -1 in a Signed32 parameter and 4294967295 in an Unsigned32 one;
    // bits 32 and up are dropped in both cases.
    case WriteRule::Low32:
        return rule.held == HeldAs::Signed32 ? static_cast<int64_t>(static_cast<int32_t>(value))
                                             : static_cast<int64_t>(static_cast<uint32_t>(value));
    case WriteRule::Clamp: {
        // The bounds come from the published record, so changing a range there changes what a
        // write keeps. For cpu.NUM_CORES, with its range of 1 to 8, a write of 12 keeps 8 and a
        // write of 0 keeps 1.
        const ruravi::REBOParameterInfo_t* record = findPlatformParameter(rule.id);
        if (!record) return value;
        if (value < record->minValue) return record->minValue;
        if (value > record->maxValue) return record->maxValue;
        return value;
    }
    }
    return value;
}

uint64_t readHeldValue(const ParameterAccessRule& rule, int64_t held) {
    switch (rule.held) {
    case HeldAs::Bool:
        return held != 0 ? 1 : 0;
    case HeldAs::Unsigned32:
        return static_cast<uint32_t>(held);
    // Widened through int32_t so that the sign fills the upper half: a held -1 is read as
    // 0xFFFFFFFFFFFFFFFF, whereas the Unsigned32 case above would hand out 0xFFFFFFFF.
    case HeldAs::Signed32:
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(held)));
    default:
        return static_cast<uint64_t>(held);
    }
}

uint32_t platformParameterIdFromName(const std::string& name) {
    const ruravi::REBOParameterInfo_t* record = findPlatformParameter(name);
    return record ? record->id : 0;
}

// ---- the platform's parameter access by id ----

uint32_t Component__Validation_Pexacore::parameterIdFromName(const std::string& name) {
    return platformParameterIdFromName(name);
}

// Also reports an id of the wrong kind, such as a text parameter passed to an integer call. The 1
// returned here becomes the status of the calling method.
uint32_t Component__Validation_Pexacore::undefinedParameterId(const char* function, uint32_t id) {
    std::printf("error: Component__Validation_Pexacore::%s: undefined parameter id '0x%08x'\n", function, id);
    std::fflush(stdout);
    return 1;
}

uint32_t Component__Validation_Pexacore::refuseWhenTooLate(const char* function, uint32_t id) const {
    // A write that nothing reads any more would be reported as done while nothing follows it.
    const ruravi::REBOParameterInfo_t* record = findPlatformParameter(id);
    // A result of 0 lets the write go on. Until parameterSetUpDone_ is set nothing is refused
    // here, and a run-time parameter such as VALIDATION_disable_epd is accepted afterwards too.
    if (!parameterSetUpDone_ || !record || record->isRunTime) return 0;
    const char* when = "when the platform is built";
    for (const auto& entry : kReadAfterConstruction) {
        if (std::strcmp(entry.name, record->name) != 0) continue;
        // Entries marked Run stay writable; those marked Init do so until onInit sets initDone_.
        // After that a write to counter_addr is refused with the init wording, while
        // trickbox_base, which is not listed, gets the wording for construction.
        if (entry.until == ReadUntil::Run || !initDone_) return 0;
        when = "before the platform's init";
    }
    std::printf(
        "error: Component__Validation_Pexacore::%s: parameter '%s' (id '0x%08x') can only be set %s\n",
        function, record->name, id, when);
    std::fflush(stdout);
    return ruravi::REBO_STATUS_PermissionDenied;
}

uint32_t Component__Validation_Pexacore::parameter_read_func(uint32_t id, uint64_t* value) {
    if (!value) return 3;
    const ParameterAccessRule* rule = platformAccessRule(id);
    if (!rule || rule->held == HeldAs::Text) return undefinedParameterId("parameter_read_func", id);
    const PlatformValues::Value& held = kept_.values()[id - kPlatformParameterBaseId];
    *value = readHeldValue(*rule, rule->held == HeldAs::Bool ? held.flag : held.integer);
    return 0;
}

uint32_t Component__Validation_Pexacore::parameter_write_func(uint32_t id, const uint64_t* value) {
    if (!value) return 3;
    const ParameterAccessRule* rule = platformAccessRule(id);
    if (!rule || rule->held == HeldAs::Text) return undefinedParameterId("parameter_write_func", id);
    if (const uint32_t refused = refuseWhenTooLate("parameter_write_func", id)) return refused;
    PlatformValues::Value& held = kept_.mutableValues()[id - kPlatformParameterBaseId];
    // The value is taken as signed before the rule runs, so a write of 0xFFFFFFFFFFFFFFFF to
    // dbg_rom_addr counts as -1 and is clamped to 0.
    const int64_t stored = applyWriteRule(*rule, static_cast<int64_t>(*value));
    if (rule->held == HeldAs::Bool)
        held.flag = stored != 0;
    else
        held.integer = stored;
    return 0;
}

uint32_t Component__Validation_Pexacore::parameter_read_string_func(uint32_t id, std::string* value) {
    const ParameterAccessRule* rule = platformAccessRule(id);
    // The id is checked before the pointer, the reverse of the integer calls: a bad id together
    // with a null pointer yields 1 here and 3 there.
    if (!rule || rule->held != HeldAs::Text) return undefinedParameterId("parameter_read_string_func", id);
    if (!value) return 3;
    *value = kept_.values()[id - kPlatformParameterBaseId].text;
    return 0;
}

uint32_t Component__Validation_Pexacore::parameter_write_string_func(uint32_t id, const std::string& value) {
    const ParameterAccessRule* rule = platformAccessRule(id);
    if (!rule || rule->held != HeldAs::Text) return undefinedParameterId("parameter_write_string_func", id);
    if (const uint32_t refused = refuseWhenTooLate("parameter_write_string_func", id)) return refused;
    kept_.mutableValues()[id - kPlatformParameterBaseId].text = value;
    return 0;
}

void Component__Validation_Pexacore::describeExtendedFeaturesRegister(
    vk::REBOBase::RegisterDescription& etfr) {
    etfr.registerId = 0;
    etfr.attribute = ruravi::REBO_REG_READ_ONLY;
    etfr.hasSideEffects = true;
    etfr.groupFlag = true;
}

} // namespace Validation_Pexacore_NMS
