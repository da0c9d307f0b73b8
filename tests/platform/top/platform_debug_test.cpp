// The platform's debug view: its own parameters by id (the kind each is held as, the write rules,
// the refusals with their exact messages), the ETFR register, and the debug-interface map of the
// tree.  Expected values come from the published parameter table (platform_parameters.tsv) and the
// documented rules, written out here; children are stand-ins.

#include "platform/top/platform_debug.h"
#include "platform/top/platform_top.h"

#include "framework/component/component_factory.h"
#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "model/base/component.h"
#include "platform/top/platform_parameters.h"
#include "platform/top/platform_top_factory.h"
#include "tests/framework/component/component_test_support.h"
#include "tests/platform/top/portless_child.h"
#include "tests/support/test_values.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Validation_Pexacore_NMS;
using comptest::CapturedStreams;

namespace {
using vltest::params;

using Map = std::map<std::string, std::string>;

// ---- stand-in children ----

// An interface that offers nothing further (so the parent keeps it as it is).
class Face : public ruravi::CAInterface {
public:
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

// Children that leave "populateREBOMap" unbound.
const std::set<std::string> kWithoutMap = {"elfloader", "gic_breakout", "core_timer_OrGate_cpu_7"};

std::map<std::string, int>& mapCalls() {
    static std::map<std::string, int> calls;
    return calls;
}

// What the stand-ins were asked, in order ("child behaviour").
std::vector<std::string>& controlLog() {
    static std::vector<std::string> log;
    return log;
}

// Answers "populateREBOMap" with its own interface and one of a part of it, and logs the control
// behaviours the platform forwards; the children of kWithoutMap bind none of them.
class StandIn : public platformtest::PortlessChild {
public:
    StandIn(const std::string& name, vk::SimulationContext* context) : PortlessChild(name, context) {
        if (kWithoutMap.count(getName())) return;
        controlPort.populateREBOMap.addBehaviour(vk::BehaviourBinding(this, &StandIn::fillMap));
        controlPort.interconnect.addBehaviour(vk::BehaviourBinding(this, &StandIn::interconnect));
        controlPort.step.addBehaviour(vk::BehaviourBinding(this, &StandIn::step));
        controlPort.disconnectComponent.addBehaviour(vk::BehaviourBinding(this, &StandIn::disconnect));
        controlPort.loadApplicationFile.addBehaviour(vk::BehaviourBinding(this, &StandIn::load));
    }
    void interconnect() { controlLog().push_back(getName() + " interconnect"); }
    void step() { controlLog().push_back(getName() + " step"); }
    void disconnect() { controlLog().push_back(getName() + " disconnect"); }
    void load(const std::string& file) { controlLog().push_back(getName() + " load " + file); }
    void fillMap(vk::CAInterfaceMap& map, const std::string& prefix) {
        ++mapCalls()[getName()];
        map.emplace(prefix + getName(), &face);
        map.emplace(prefix + getName() + ".part", &part);
        // A name another child gives too: the later child's entry is the one kept.
        if (getName() == "sdram1") map.emplace(prefix + "sdram0.part", &part);
    }
    Face face;
    Face part;
};

class StandInFactory : public vk::BasicComponentFactory {
public:
    void release() override { delete this; }
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params&) override {
        return new StandIn(instanceName, context);
    }
};
vk::ComponentFactory* makeStandInFactory() {
    return new StandInFactory;
}

const ComponentDescription& debugStandInDescription() {
    static std::vector<ChildDescription> children;
    static ComponentDescription description;
    if (children.empty()) {
        const ComponentDescription& platform = platformDescription();
        children.assign(platform.children, platform.children + platform.childCount);
        for (ChildDescription& child : children) {
            child.makeFactory = &makeStandInFactory;
            child.wrap = nullptr;
        }
        description = platform;
        description.children = children.data();
    }
    return description;
}

std::unique_ptr<Component__Validation_Pexacore> build(const Map& given = Map()) {
    mapCalls().clear();
    controlLog().clear();
    return std::make_unique<Component__Validation_Pexacore>("top", nullptr, params(given),
                                                            debugStandInDescription());
}

StandIn* standIn(Component__Validation_Pexacore& top, const std::string& name) {
    const ComponentDescription& description = debugStandInDescription();
    for (size_t i = 0; i < description.childCount; ++i)
        if (name == description.children[i].name) return dynamic_cast<StandIn*>(top.child(i));
    return nullptr;
}

uint32_t idOf(const char* name) {
    const uint32_t id = platformParameterIdFromName(name);
    EXPECT_NE(id, 0u) << name;
    return id;
}

uint64_t readInteger(Component__Validation_Pexacore& top, const char* name) {
    uint64_t value = 0xDEADBEEF;
    EXPECT_EQ(top.parameter_read_func(idOf(name), &value), 0u) << name;
    return value;
}

std::string readText(Component__Validation_Pexacore& top, const char* name) {
    std::string value = "unread";
    EXPECT_EQ(top.parameter_read_string_func(idOf(name), &value), 0u) << name;
    return value;
}

std::string undefinedId(const char* function, uint32_t id) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "error: Component__Validation_Pexacore::%s: undefined parameter id '0x%08x'\n", function,
                  id);
    return line;
}

// ---- the rule table ----

// The published kinds: 77 bools, 14 integers, 5 texts (platform_parameters.tsv).
TEST(PlatformParameterRules, EveryOwnIdHasTheKindOfItsPublishedRecord) {
    std::map<HeldAs, int> kinds;
    for (uint32_t id = kPlatformParameterBaseId; id < kPlatformParameterBaseId + kPlatformParameterCount;
         ++id) {
        const ParameterAccessRule* rule = platformAccessRule(id);
        const ruravi::REBOParameterInfo_t* record = findPlatformParameter(id);
        ASSERT_NE(rule, nullptr);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(rule->id, id);
        ++kinds[rule->held];
        switch (record->dataType) {
        case ruravi::REBO_PARAM_BOOL:
            EXPECT_EQ(rule->held, HeldAs::Bool) << record->name;
            break;
        case ruravi::REBO_PARAM_STRING:
            EXPECT_EQ(rule->held, HeldAs::Text) << record->name;
            break;
        default:
            EXPECT_NE(rule->held, HeldAs::Bool) << record->name;
            EXPECT_NE(rule->held, HeldAs::Text) << record->name;
        }
    }
    EXPECT_EQ(kinds[HeldAs::Bool], 77);
    EXPECT_EQ(kinds[HeldAs::Text], 5);
    EXPECT_EQ(kinds[HeldAs::Unsigned64] + kinds[HeldAs::Signed64] + kinds[HeldAs::Unsigned32] +
                  kinds[HeldAs::Signed32],
              14);
    for (uint32_t outside : {0u, 0x0FFFFFFFu, 0x10000060u, 0x100000BFu, 0xFFFFFFFFu})
        EXPECT_EQ(platformAccessRule(outside), nullptr) << std::hex << outside;
}

struct WriteCase {
    const char* name;
    int64_t written;
    uint64_t read;
};

// What a write leaves and how it reads back, from the documented rules.
const WriteCase kWriteCases[] = {
    {"cpu.NUM_CORES", -5, 1},
    {"cpu.NUM_CORES", 0, 1},
    {"cpu.NUM_CORES", 100, 8},
    {"cpu.NUM_CORES", 3, 3},
    {"VCPUMNTIRQ-PPI-ID", 40, 31},
    {"VCPUMNTIRQ-PPI-ID", 3, 16},
    {"VCPUMNTIRQ-PPI-ID", 25, 25},
    {"cpu.has_thimbo2ee", 1, 0},
    {"cpu.has_thimbo2ee", -1, 0},
    {"ram_fill_pattern_1", 0x1FFFFFFFF, 0xFFFFFFFF},
    {"ram_fill_pattern_2", -1, 0xFFFFFFFF},
    {"cpu.num_thread_per_core", -1, 0xFFFFFFFFFFFFFFFF},
    {"cpu.num_thread_per_core", 0x180000000, 0xFFFFFFFF80000000},
    {"VAL_report_unaligned_SO_Device_as_error", 0x100000002, 2},
    {"dbg_rom_addr", 0x1000000000000, 0xFFFFFFFFFFFF},
    {"dbg_rom_addr", -1, 0},
    {"cpu.dbg_rom_dap_addr", 0x7FFFFFFFFFFFFFFF, 0xFFFFFFFFFFFF},
    {"dbg_bus_mmap_size", -4096, 0},
    {"cpu.rme_support_level", 3, 2},
    {"cpu.rme_support_level", -7, 0},
    {"trickbox_base", -1, 0xFFFFFFFFFFFFFFFF},
    {"counter_addr", 0x123456789ABC, 0x123456789ABC},
    {"l2cc_base", 0x13200000, 0x13200000},
    {"disable_trickbox", 7, 1},
    {"cpu.cpu7.VINITHI", -1, 1},
    {"VALIDATION_disable_epd", 0, 0},
};

TEST(PlatformParameterRules, AWriteKeepsWhatItsRuleAllows) {
    for (const WriteCase& c : kWriteCases) {
        const ParameterAccessRule* rule = platformAccessRule(idOf(c.name));
        ASSERT_NE(rule, nullptr) << c.name;
        const int64_t held = applyWriteRule(*rule, c.written);
        // Kept in the form it reads back in, so that code reading the kept value sees the same.
        EXPECT_EQ(static_cast<uint64_t>(held), c.read) << c.name << " " << c.written;
        EXPECT_EQ(readHeldValue(*rule, held), c.read) << c.name << " " << c.written;
    }
}

// The run-time parameter takes debugger writes after construction; every write rule also holds
// for the values the platform is built with.
TEST(PlatformParameterRules, WritesThroughThePlatformFollowTheRules) {
    auto top = build();
    const uint32_t epd = idOf("VALIDATION_disable_epd");
    for (int64_t written : {7, 0, -1}) {
        const uint64_t raw = static_cast<uint64_t>(written);
        EXPECT_EQ(top->parameter_write_func(epd, &raw), 0u);
        EXPECT_EQ(readInteger(*top, "VALIDATION_disable_epd"), written != 0 ? 1u : 0u);
        EXPECT_EQ(top->keptValues().flag("VALIDATION_disable_epd"), written != 0);
    }

    // One platform per value, each given as the text a user would write.
    for (const WriteCase& c : kWriteCases) {
        auto built = build({{c.name, std::to_string(c.written)}});
        EXPECT_EQ(readInteger(*built, c.name), c.read) << c.name << "=" << c.written;
        if (platformAccessRule(idOf(c.name))->held != HeldAs::Bool) {
            EXPECT_EQ(static_cast<uint64_t>(built->keptValues().integer(c.name)), c.read) << c.name;
        }
    }
}

TEST(PlatformParameterRules, TextsAreKeptAsGiven) {
    auto top = build({{"cpu.amu_mmap_address", "{\"cores\":[]}"}});
    EXPECT_EQ(readText(*top, "gicv3.CPU-affinities"),
              "0.0.0.0, 0.0.0.1, 0.0.0.2, 0.0.0.3, 0.0.0.4, 0.0.0.5, 0.0.0.6, 0.0.0.7");
    EXPECT_EQ(readText(*top, "cpu.amu_mmap_address"), "{\"cores\":[]}");
    EXPECT_EQ(readText(*top, "cpu.debug_components_mmap_address"), "");
    EXPECT_EQ(readText(*top, "cpu.output_attributes"),
              "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_NS");
}

// ---- refusals ----

TEST(PlatformParameterAccess, WrongKindAndUnknownIdsPrintTheirErrorAndChangeNothing) {
    auto top = build();
    const uint32_t affinities = idOf("gicv3.CPU-affinities");
    const uint32_t cores = idOf("cpu.NUM_CORES");
    const uint32_t trickbox = idOf("disable_trickbox");
    uint64_t value = 6;
    std::string text = "untouched";
    std::string expected;
    CapturedStreams streams;
    // A text id through the integer pair, an integer or bool id through the text pair.
    EXPECT_EQ(top->parameter_read_func(affinities, &value), 1u);
    expected += undefinedId("parameter_read_func", affinities);
    EXPECT_EQ(top->parameter_write_func(affinities, &value), 1u);
    expected += undefinedId("parameter_write_func", affinities);
    EXPECT_EQ(top->parameter_read_string_func(cores, &text), 1u);
    expected += undefinedId("parameter_read_string_func", cores);
    EXPECT_EQ(top->parameter_write_string_func(trickbox, "1"), 1u);
    expected += undefinedId("parameter_write_string_func", trickbox);
    // Ids outside the 96.
    for (uint32_t id : {0u, 0x0FFFFFFFu, 0x10000060u, 0x80000000u}) {
        EXPECT_EQ(top->parameter_read_func(id, &value), 1u);
        expected += undefinedId("parameter_read_func", id);
        EXPECT_EQ(top->parameter_write_func(id, &value), 1u);
        expected += undefinedId("parameter_write_func", id);
        EXPECT_EQ(top->parameter_read_string_func(id, &text), 1u);
        expected += undefinedId("parameter_read_string_func", id);
        EXPECT_EQ(top->parameter_write_string_func(id, "x"), 1u);
        expected += undefinedId("parameter_write_string_func", id);
    }
    // A null value pointer: status 3 and no message.
    EXPECT_EQ(top->parameter_read_func(cores, nullptr), 3u);
    EXPECT_EQ(top->parameter_write_func(cores, nullptr), 3u);
    EXPECT_EQ(top->parameter_read_string_func(affinities, nullptr), 3u);
    streams.finish();
    EXPECT_EQ(streams.out(), expected);
    // The first line as the user sees it.
    EXPECT_EQ(
        streams.out().substr(0, streams.out().find('\n') + 1),
        "error: Component__Validation_Pexacore::parameter_read_func: undefined parameter id '0x10000012'\n");
    EXPECT_EQ(value, 6u);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(readInteger(*top, "cpu.NUM_CORES"), 4u);
    EXPECT_EQ(readInteger(*top, "disable_trickbox"), 0u);
}

// Once the platform stands, a write is taken only while something still reads the value: what
// went to the children alone is refused at once, what the top reads at init until init is done,
// what it reads while running always.
TEST(PlatformParameterAccess, AfterConstructionOnlyWritesThatCanStillTakeEffectAreTaken) {
    auto top = build({{"counter_addr", "0x2a000000"}});
    struct Write {
        const char* name;
        bool text;
        const char* refusedAs; // null: taken
    };
    auto attempt = [&](const std::vector<Write>& writes, uint64_t number, const std::string& text) {
        std::string expected;
        CapturedStreams streams;
        for (const Write& w : writes) {
            const uint32_t id = idOf(w.name);
            const uint32_t status =
                w.text ? top->parameter_write_string_func(id, text) : top->parameter_write_func(id, &number);
            EXPECT_EQ(status, w.refusedAs ? ruravi::REBO_STATUS_PermissionDenied : 0u) << w.name;
            if (!w.refusedAs) continue;
            char line[200];
            std::snprintf(
                line, sizeof line,
                "error: Component__Validation_Pexacore::%s: parameter '%s' (id '0x%08x') can only be "
                "set %s\n",
                w.text ? "parameter_write_string_func" : "parameter_write_func", w.name, id, w.refusedAs);
            expected += line;
        }
        streams.finish();
        EXPECT_EQ(streams.out(), expected);
    };
    const std::string affinities = readText(*top, "gicv3.CPU-affinities");
    const char* const built = "when the platform is built";
    const char* const beforeInit = "before the platform's init";
    // Between construction and init.
    attempt({{"disable_trickbox", false, built},
             {"trickbox_base", false, built},
             {"cpu.NUM_CORES", false, nullptr},
             {"counter_addr", false, nullptr},
             {"dbg_bus_mmap_size", false, nullptr},
             {"cpu.rme_support_level", false, nullptr},
             {"VCPUMNTIRQ-PPI-ID", false, nullptr}},
            2, "");
    attempt({{"cpu.amu_mmap_address", true, nullptr},
             {"cpu.debug_components_mmap_address", true, nullptr},
             {"gicv3.CPU-affinities", true, built}},
            0, " "); // blank: no window map
    EXPECT_EQ(readInteger(*top, "cpu.NUM_CORES"), 2u);
    EXPECT_EQ(readInteger(*top, "counter_addr"), 2u);
    EXPECT_EQ(readInteger(*top, "dbg_bus_mmap_size"), 2u);
    EXPECT_EQ(readInteger(*top, "VCPUMNTIRQ-PPI-ID"), 16u);
    EXPECT_EQ(readInteger(*top, "disable_trickbox"), 0u);
    EXPECT_EQ(readText(*top, "cpu.amu_mmap_address"), " ");
    EXPECT_EQ(readText(*top, "gicv3.CPU-affinities"), affinities);
    // The same through the debugger, which sees the refusal as the write's status.
    vk::VKControlProtocol control;
    control.connect(top->findPort("$control"));
    control.configure(vk::Params());
    ruravi::REBO* debug = top->debugObject();
    ASSERT_NE(debug, nullptr);
    ruravi::REBOParameterValue_t value{};
    value.parameterID = idOf("cpu.NUM_CORES");
    value.dataType = ruravi::REBO_PARAM_INT;
    value.intValue = 2;
    ruravi::REBOFactoryErrorMessage_t error{};
    CapturedStreams quiet;
    EXPECT_EQ(debug->REBOSetParameters(1, &value, &error), ruravi::REBO_STATUS_OK);
    EXPECT_TRUE(setParameterByName(debug, "counter_addr", "0x1000"));
    EXPECT_FALSE(setParameterByName(debug, "l2cc_base", "0x1000"));
    EXPECT_TRUE(setParameterByName(debug, "VALIDATION_disable_epd", "true"));
    quiet.finish();
    EXPECT_EQ(readInteger(*top, "cpu.NUM_CORES"), 2u);
    EXPECT_EQ(readInteger(*top, "counter_addr"), 0x1000u);
    EXPECT_TRUE(top->keptValues().flag("VALIDATION_disable_epd"));

    // After init what it read is refused; what it reads while running is still taken.
    {
        CapturedStreams noise;
        control.init();
    }
    attempt({{"cpu.NUM_CORES", false, beforeInit},
             {"counter_addr", false, beforeInit},
             {"dbg_bus_mmap_size", false, beforeInit},
             {"VCPUMNTIRQ-PPI-ID", false, nullptr},
             {"VALIDATION_disable_epd", false, nullptr}},
            20, "");
    attempt({{"cpu.amu_mmap_address", true, beforeInit}}, 0, "[]");
    EXPECT_EQ(readInteger(*top, "cpu.NUM_CORES"), 2u);
    EXPECT_EQ(readInteger(*top, "VCPUMNTIRQ-PPI-ID"), 20u);
    EXPECT_EQ(readText(*top, "cpu.amu_mmap_address"), " ");

    // Reads go through the debugger as the read functions give them.
    value = {};
    value.parameterID = idOf("cpu.num_thread_per_core");
    value.dataType = ruravi::REBO_PARAM_INT;
    uint32_t read = 0;
    EXPECT_EQ(debug->REBOGetParameterValues(1, &read, &value), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(value.intValue, 1);
    control.terminate();
}

TEST(PlatformParameterAccess, IdsFromNames) {
    const struct {
        const char* name;
        uint32_t id;
    } cases[] = {
        {"disable_trickbox", 0x10000000},
        {"cpu.NUM_CORES", 0x1000000E},
        {"gicv3.CPU-affinities", 0x10000012},
        {"cpu.cpu0.CONFIG64", 0x10000019},
        {"cpu.cpu7.VINITHI", 0x10000048},
        {"cpu.has_thimbo2ee", 0x10000058},
        {"VAL_report_unaligned_SO_Device_as_error", 0x1000005F},
        {"cpu.num_cores", 0},          // case matters
        {"cpu.NUM_CORES ", 0},         // so does every character
        {"cpu.cpu8.VINITHI", 0},       // no ninth core
        {"trickbox.trickbox_base", 0}, // a child's parameter, not the platform's own
        {"sdram0.fill_pattern_1", 0},  // the same
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Component__Validation_Pexacore::parameterIdFromName(c.name), c.id) << '"' << c.name << '"';
    // Every published name maps to its own id.
    for (uint32_t id = kPlatformParameterBaseId; id < kPlatformParameterBaseId + kPlatformParameterCount;
         ++id)
        EXPECT_EQ(Component__Validation_Pexacore::parameterIdFromName(findPlatformParameter(id)->name), id);
}

// ---- the debug object ----

TEST(PlatformDebugView, OneReadOnlyTextRegisterAndTheParameterAccessList) {
    auto top = build();
    vk::VKControlProtocol control;
    control.connect(top->findPort("$control"));
    control.configure(vk::Params());
    vk::REBOBase* debug = top->debugObject();
    ASSERT_NE(debug, nullptr);

    ruravi::REBORegGroup_t groups[4];
    uint32_t groupCount = 0;
    ASSERT_EQ(debug->REBORegGetGroups(0, 4, &groupCount, groups), ruravi::REBO_STATUS_OK);
    ASSERT_EQ(groupCount, 1u);
    EXPECT_STREQ(groups[0].name, "ExtendedTargetFeatureRegisterGroup");
    EXPECT_EQ(groups[0].numRegsInGroup, 1u);
    EXPECT_TRUE(groups[0].groupFlag);
    ruravi::REBORegInfo_t registers[4];
    uint32_t registerCount = 0;
    ASSERT_EQ(debug->REBORegGetMap(groups[0].groupID, 0, 4, &registerCount, registers),
              ruravi::REBO_STATUS_OK);
    ASSERT_EQ(registerCount, 1u);
    EXPECT_STREQ(registers[0].name, "ETFR");
    EXPECT_STREQ(registers[0].description, "Extended Target Features");
    EXPECT_EQ(registers[0].regNumber, 0u);
    EXPECT_EQ(registers[0].bitsWide, 0u);
    EXPECT_EQ(registers[0].display, ruravi::REBO_REGTYPE_STRING);
    EXPECT_EQ(registers[0].attribute, ruravi::REBO_REG_READ_ONLY);
    EXPECT_TRUE(registers[0].hasSideEffects);
    EXPECT_EQ(registers[0].lsbOffset, 0u);

    ruravi::REBOReg_t etfr{};
    uint32_t done = 0;
    EXPECT_EQ(debug->REBORegRead(1, &etfr, &done, 0), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(done, 1u);
    EXPECT_STREQ(reinterpret_cast<char*>(etfr.bytes), "");
    ruravi::REBOReg_t written{};
    std::strcpy(reinterpret_cast<char*>(written.bytes), "x");
    EXPECT_NE(debug->REBORegWrite(1, &written, &done, 0), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(debug->REBORegRead(1, &etfr, &done, 0), ruravi::REBO_STATUS_OK);
    EXPECT_STREQ(reinterpret_cast<char*>(etfr.bytes), "");

    // 96 entries in id order, text ids only through the text pair, then the end entry.
    const auto& access = top->debugParameterAccess();
    ASSERT_EQ(access.size(), 97u);
    for (uint32_t i = 0; i < 96; ++i) {
        EXPECT_EQ(access[i].id, kPlatformParameterBaseId + i);
        const bool text = platformAccessRule(access[i].id)->held == HeldAs::Text;
        EXPECT_EQ(bool(access[i].readInteger), !text) << i;
        EXPECT_EQ(bool(access[i].writeInteger), !text) << i;
        EXPECT_EQ(bool(access[i].readString), text) << i;
        EXPECT_EQ(bool(access[i].writeString), text) << i;
    }
    EXPECT_EQ(access[96].id, 0u);
    EXPECT_FALSE(access[96].readInteger || access[96].writeInteger || access[96].readString ||
                 access[96].writeString);

    // The debugger sees all 96 records.
    uint32_t listed = 0;
    std::vector<ruravi::REBOParameterInfo_t> records(100);
    EXPECT_EQ(debug->REBOGetParameters(0, 100, &listed, records.data()), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(listed, 96u);

    control.terminate();
    EXPECT_EQ(top->debugObject(), nullptr);
    EXPECT_TRUE(top->interfaceRegistry().empty());
}

// The map is built once, at configure, from the top's own object and each child's answer under
// the child prefix; every later call only copies it under the caller's prefix.
TEST(PlatformDebugView, TheDebugMapIsBuiltOnceAndCopiedUnderEachPrefix) {
    auto top = build();
    vk::VKControlProtocol control;
    control.connect(top->findPort("$control"));
    control.configure(vk::Params());
    ASSERT_NE(top->debugObject(), nullptr);

    const ComponentDescription& description = debugStandInDescription();
    ASSERT_EQ(description.childCount, 41u);
    vk::CAInterfaceMap expected;
    expected["top"] = top->debugObject();
    for (size_t i = 0; i < description.childCount; ++i) {
        const std::string name = description.children[i].name;
        auto* child = dynamic_cast<StandIn*>(top->child(i));
        ASSERT_NE(child, nullptr) << name;
        if (kWithoutMap.count(name)) {
            EXPECT_EQ(mapCalls().count(name), 0u) << name;
            continue;
        }
        EXPECT_EQ(mapCalls()[name], 1) << name;
        expected["top." + name] = &child->face;
        expected["top." + name + ".part"] = &child->part;
    }
    EXPECT_EQ(expected.size(), 1u + 2u * 38u);
    expected["top.sdram0.part"] = &standIn(*top, "sdram1")->part;
    EXPECT_EQ(top->interfaceRegistry(), expected);

    // Under a prefix; a key the caller holds keeps its interface.
    Face theirs;
    vk::CAInterfaceMap map;
    map["sim.top.cpu"] = &theirs;
    control.populateREBOMap(map, "sim.");
    vk::CAInterfaceMap prefixed;
    for (const auto& entry : expected)
        prefixed["sim." + entry.first] = entry.second;
    prefixed["sim.top.cpu"] = &theirs;
    EXPECT_EQ(map, prefixed);

    // Again with no prefix: the same interfaces, and no child was asked again.
    vk::CAInterfaceMap plain;
    control.populateREBOMap(plain, "");
    EXPECT_EQ(plain, expected);
    for (const auto& calls : mapCalls())
        EXPECT_EQ(calls.second, 1) << calls.first;

    // A second configure neither builds a second debug object nor asks the children again.
    vk::REBOBase* first = top->debugObject();
    control.configure(vk::Params());
    EXPECT_EQ(top->debugObject(), first);
    for (const auto& calls : mapCalls())
        EXPECT_EQ(calls.second, 1) << calls.first;
    control.terminate();
}

// Before configure the platform has no debug object: the children's entries are answered, and
// nothing is kept, so that configure still enters the platform itself.
TEST(PlatformDebugView, BeforeConfigureTheChildrenAreAnsweredAndNothingIsKept) {
    auto top = build();
    vk::VKControlProtocol control;
    control.connect(top->findPort("$control"));
    vk::CAInterfaceMap early;
    control.populateREBOMap(early, "sim.");
    auto* cpu = standIn(*top, "cpu");
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(early.size(), 2u * 38u);
    EXPECT_EQ(early["sim.top.cpu"], &cpu->face);
    EXPECT_EQ(early.count("sim.top"), 0u);
    EXPECT_TRUE(top->interfaceRegistry().empty());

    control.configure(vk::Params());
    vk::CAInterfaceMap later;
    control.populateREBOMap(later, "");
    EXPECT_EQ(later["top"], top->debugObject());
    EXPECT_EQ(later["top.cpu"], &cpu->face);
    EXPECT_EQ(later.size(), 1u + 2u * 38u);
    control.terminate();
}

TEST(PlatformDebugView, PropertiesAndApplications) {
    auto top = build();
    vk::VKControlProtocol control;
    control.connect(top->findPort("$control"));
    EXPECT_EQ(control.getProperty("description"), "KOR INTERNAL Validation platform for A-Profile MP");
    EXPECT_EQ(control.getProperty("component_name"), "Validation_Pexacore");
    EXPECT_EQ(control.getProperty("version"), "1.0");
    EXPECT_EQ(control.getProperty("no such key"), "");
    EXPECT_EQ(top->getProperties().count("no such key"), 0u);

    control.configure(vk::Params());
    vk::REBOBase* debug = top->debugObject();
    ASSERT_NE(debug, nullptr);
    // The debugger's property query: the text and 0, or the empty text and 1.
    char response[128];
    const std::string held = "GetProperty:default_view";
    EXPECT_EQ(debug->REBOXfaceBypass(held.size() + 1, held.c_str(), sizeof response, response), 0u);
    EXPECT_STREQ(response, "auto");
    const std::string absent = "GetProperty:no such key";
    std::strcpy(response, "stale");
    EXPECT_EQ(debug->REBOXfaceBypass(absent.size() + 1, absent.c_str(), sizeof response, response), 1u);
    EXPECT_STREQ(response, "");

    // No application yet; the same file loaded twice is one entry with no parameters, and each load
    // reached every child that loads files, in child order.
    char file[256];
    char parameters[256];
    uint32_t count = 7;
    EXPECT_EQ(
        debug->REBOExecGetLoadedApplications(0, 4, &count, file, sizeof file, parameters, sizeof parameters),
        ruravi::REBO_STATUS_OK);
    EXPECT_EQ(count, 0u);
    controlLog().clear();
    EXPECT_EQ(debug->REBOExecLoadApplication("image.axf", true, false, nullptr), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(debug->REBOExecLoadApplication("image.axf", true, false, nullptr), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(
        debug->REBOExecGetLoadedApplications(0, 4, &count, file, sizeof file, parameters, sizeof parameters),
        ruravi::REBO_STATUS_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(file, "image.axf");
    EXPECT_STREQ(parameters, "");
    const ComponentDescription& description = debugStandInDescription();
    std::vector<std::string> expected;
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < description.childCount; ++i)
            if (!kWithoutMap.count(description.children[i].name))
                expected.push_back(std::string(description.children[i].name) + " load image.axf");
    EXPECT_EQ(controlLog(), expected);
    control.terminate();
}

// interconnect, step and disconnect reach every child that implements them, in child order.
TEST(PlatformDebugView, ControlForwardingSkipsChildrenWithoutTheBehaviour) {
    auto top = build();
    vk::VKControlProtocol control;
    control.connect(top->findPort("$control"));
    const ComponentDescription& description = debugStandInDescription();
    for (const char* behaviour : {"interconnect", "step", "disconnect"}) {
        controlLog().clear();
        if (std::strcmp(behaviour, "interconnect") == 0)
            control.interconnect();
        else if (std::strcmp(behaviour, "step") == 0)
            control.step();
        else
            control.disconnectComponent();
        std::vector<std::string> expected;
        for (size_t i = 0; i < description.childCount; ++i)
            if (!kWithoutMap.count(description.children[i].name))
                expected.push_back(std::string(description.children[i].name) + " " + behaviour);
        EXPECT_EQ(controlLog(), expected) << behaviour;
    }
}

} // namespace
