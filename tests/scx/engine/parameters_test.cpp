// Parameters through the engine over the test platform, without the kernel (the test thread is the
// simulation thread): static and run-time parameters before and after the start, dependent parameters,
// "*." names, single-subsystem names, configuration files, the listing and the JSON dump.  The engine
// is a process singleton; ctest runs each case in its own process.

#include "scx/engine/evs_base.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "scx/engine/parameter_listing.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/test_platform.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;

// Gives each test the process's engine and a list of subsystems to add to it. The engine is not
// owned here; the subsystems are, and they go away in TearDown while the engine stays.
class Parameters : public testing::Test {
protected:
    vltest::ScopedEnvList env;

    // The banner variable has to be set before a subsystem is added, because the first
    // registration prints the banner. createEngine also installs the capture that lastReport reads
    // from.
    void SetUp() override {
        env.set("VL_SCX_DISABLE_BANNER", "1");
        engine = vltest::createEngine("Validation_Pexacore", &vltest::processController());
    }
    void TearDown() override { modules.clear(); }

    // The fixture keeps ownership, so the returned pointer is good until TearDown. Adding another
    // subsystem may move the unique_ptrs in the vector but not the objects they point to. The flag
    // adds the group "cluster", whose parameters depend on its number of cores.
    scx::ExportedVirtualSubsystem* addSubsystem(bool withCluster = false,
                                                const char* name = "Validation_Pexacore") {
        modules.push_back(
            std::make_unique<scx::scx_evs_base>(name, new vltest::TestPlatformFactory(withCluster)));
        return modules.back()->getSubsystem();
    }
    // The preset text makes a failed read stand out in the comparison that follows. EXPECT is used
    // since ASSERT cannot leave a function that returns a value.
    std::string get(const std::string& name) {
        std::string value = "(unset)";
        EXPECT_TRUE(engine->getParameter(name, value)) << name;
        return value;
    }
    // Asks without failing the test. A failed read can itself produce a report, so a call to
    // lastReport after this may show the read's own warning.
    bool has(const std::string& name) {
        std::string value;
        return engine->getParameter(name, value);
    }
    // The last report, with the one before it when it is the line that gives a refused value's range.
    static std::string lastReport(const char* type) {
        const std::vector<std::string> texts = vltest::reportsOfType(type);
        if (texts.empty()) return std::string();
        // A value out of range gives two reports: the refusal, then a line such as
        // "'Validation_Pexacore.core1.freq' takes 1 to 1000". They are joined here so that a test
        // can compare both at once. The size check keeps the index below from running off the
        // front.
        if (texts.size() > 1 && texts.back().find("' takes ") != std::string::npos)
            return texts[texts.size() - 2] + "\n" + texts.back();
        return texts.back();
    }
    // Takes the steps of a start directly, in this order, since no kernel runs. connect builds the
    // platform, so TestPlatformFactory::lastTop is read after it; from the first reset on,
    // init-time parameters of an external target are refused.
    void startSimulation() {
        engine->connect();
        engine->init();
        engine->reset();
    }

    scx::SimulationEngine* engine = nullptr;
    std::vector<std::unique_ptr<scx::scx_evs_base>> modules;
};

// Ends with the dot, so a relative name can be appended directly. It is a plain character pointer:
// one side of the + has to be a std::string.
constexpr const char* kP = "Validation_Pexacore.";

// A target registered with the engine directly: "ext" with "gain" (int 0..10, default 3, run-time),
// "mode" (string, default "fast") and "on" (bool, default false, run-time).
class ExternalTarget : public ruravi::REBOAllUnsupported {
public:
    // The id given first in each record equals its position in infos and is the key into values. A
    // new parameter therefore needs an entry in both, or reading it throws from values.at. Each
    // value is a pair of number and text, and the parameter's type decides which half counts.
    ExternalTarget() {
        infos.emplace_back(0, "gain", ruravi::REBO_PARAM_INT, "gain", 1, 0, 10, 3, "");
        infos.emplace_back(1, "mode", ruravi::REBO_PARAM_STRING, "mode", 0, 0, 0, 0, "fast");
        infos.emplace_back(2, "on", ruravi::REBO_PARAM_BOOL, "switch", 1, 0, 1, 0, "");
        values = {{0, {3, ""}}, {1, {0, "fast"}}, {2, {0, ""}}};
    }
    // Answers for its one interface name and gives null for others. The revision pointer is
    // optional and is left alone when the name does not match.
    ruravi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t* revision) override {
        if (std::string(name) != kInterfaceName) return nullptr;
        if (revision) *revision = 0;
        return this;
    }
    ruravi::REBOReturn_t REBOGetTargetInfo(ruravi::REBOTargetInfo_t* info) override {
        *info = ruravi::REBOTargetInfo_t();
        std::strcpy(info->instanceName, "ext");
        // Tells the caller how many records REBOGetParameters can deliver.
        info->numberOfParameters = static_cast<uint32_t>(infos.size());
        return ruravi::REBO_STATUS_OK;
    }
    // Delivers a window of the records: it stops at the end of the list or after "wanted" entries,
    // and count says how many were written. A start beyond the end is no error and gives 0
    // entries.
    ruravi::REBOReturn_t REBOGetParameters(uint32_t start, uint32_t wanted, uint32_t* count,
                                           ruravi::REBOParameterInfo_t* out) override {
        *count = 0;
        for (uint32_t index = start; index < infos.size() && *count < wanted; ++index)
            out[(*count)++] = infos[index];
        return ruravi::REBO_STATUS_OK;
    }
    // A name that is not found gives IllegalArgument and leaves the caller's record untouched.
    ruravi::REBOReturn_t REBOGetParameterInfo(const char* name, ruravi::REBOParameterInfo_t* info) override {
        for (const auto& each : infos)
            if (std::string(each.name) == name) {
                *info = each;
                return ruravi::REBO_STATUS_OK;
            }
        return ruravi::REBO_STATUS_IllegalArgument;
    }
    // The caller fills in each parameterID; this fills in both the number and the text, whatever
    // the type. An id that is not in the map makes at() throw.
    ruravi::REBOReturn_t REBOGetParameterValues(uint32_t count, uint32_t* read,
                                                ruravi::REBOParameterValue_t* out) override {
        for (*read = 0; *read < count; ++*read) {
            const auto& value = values.at(out[*read].parameterID);
            out[*read].intValue = value.first;
            std::strcpy(out[*read].stringValue, value.second.c_str());
        }
        return ruravi::REBO_STATUS_OK;
    }
    // Stores what it is given without looking at the range. When the test below sees 11 refused
    // for "gain", the refusal therefore comes from the engine before this is reached.
    ruravi::REBOReturn_t REBOSetParameters(uint32_t count, ruravi::REBOParameterValue_t* in,
                                           ruravi::REBOFactoryErrorMessage_t*) override {
        for (uint32_t index = 0; index < count; ++index)
            values[in[index].parameterID] = {in[index].intValue, in[index].stringValue};
        return ruravi::REBO_STATUS_OK;
    }

    std::vector<ruravi::REBOParameterInfo_t> infos;
    std::map<uint32_t, std::pair<int64_t, std::string>> values;
};

// Runs accepted and refused values through setParameter before the platform exists, then connects
// and checks what the factory received. The cases share one engine and run in order, so a later
// row for the same name sees what an earlier one left.
TEST_F(Parameters, StaticValuesAreCheckedStoredAndHandedToTheFactory) {
    addSubsystem();
    const std::string tooLong(1024, 'x');
    // The warnings name parameters in two ways: the run-time core1.freq appears with its
    // subsystem, while static ones such as core1.vfp appear without it. That is why the bare
    // subsystem name is reported as ''.
    const struct {
        std::string name;
        std::string value;
        std::string warning; // empty: accepted
    } cases[] = {
        {"Validation_Pexacore.verbose", "on", ""},
        {"Validation_Pexacore.core0.vfp", "off", ""},
        {"Validation_Pexacore.core0.freq", "0x20", ""}, // run-time, before the start: a text
        {"Validation_Pexacore.core1.freq", "2000",
         "'Validation_Pexacore.core1.freq': value is out of range: '2000'\n"
         "'Validation_Pexacore.core1.freq' takes 1 to 1000"},
        {"Validation_Pexacore.core1.vfp", "maybe", "'core1.vfp': invalid boolean value: 'maybe'"},
        {"Validation_Pexacore.periph.base", "12abc", "'periph.base': invalid integer value: '12abc'"},
        {"Validation_Pexacore.periph.base", "0xffffffffffffffff", ""}, // no range
        {"Validation_Pexacore.periph.label", "", ""},
        {"Validation_Pexacore.periph.label", tooLong,
         "'periph.label': string value length exceeds maximum: '" + tooLong + "'"},
        {"Validation_Pexacore.periph.hidden", "seen", ""},                            // described "null"
        {"Validation_Pexacore.periph.odd", "1", "'periph.odd': parameter not found"}, // a type no table takes
        {"Validation_Pexacore.nothing", "1", "'nothing': parameter not found"},
        {"Other.core0.freq", "1", "'Other.core0.freq': parameter not found"},
        {"Validation_Pexacore", "1", "'': parameter not found"},
    };
    for (const auto& c : cases) {
        std::string before;
        // Some names in the table do not exist, so this read may fail; after a refusal it has to
        // give the same answer as before.
        const bool existed = engine->getParameter(c.name, before);
        // Counted after the read above, so a report from that read cannot be mistaken for one from
        // setParameter.
        const size_t warnings = vltest::reportsOfType("parameter error").size();
        EXPECT_EQ(engine->setParameter(c.name, c.value), c.warning.empty()) << c.name << "=" << c.value;
        if (c.warning.empty()) {
            // An accepted value reads back as the text that was given: "0x20" is not turned into
            // 32.
            EXPECT_EQ(get(c.name), c.value);
            EXPECT_EQ(vltest::reportsOfType("parameter error").size(), warnings) << c.name;
            continue;
        }
        // A refusal has to leave the old state in place: core1.freq=2000 is reported and
        // core1.freq still reads 100.
        EXPECT_EQ(lastReport("parameter error"), c.warning);
        std::string after;
        EXPECT_EQ(engine->getParameter(c.name, after), existed) << c.name;
        EXPECT_EQ(after, before) << c.name;
    }

    // Builds the platform from the stored texts. Refused values must not show up here: core1.freq
    // arrives as its default 100, and periph.odd does not arrive at all.
    engine->connect();
    vk::Params given = vltest::TestPlatformFactory::lastTop->instantiationParams;
    EXPECT_EQ(given.text("core0.freq"), "0x20");
    EXPECT_EQ(given.text("core1.freq"), "100");
    EXPECT_EQ(given.text("periph.base"), "0xffffffffffffffff");
    EXPECT_EQ(given.text("periph.hidden"), "seen");
    EXPECT_EQ(given.count("periph.odd"), 0u);
    // A value that passed as a boolean reads as that boolean.
    EXPECT_TRUE(static_cast<bool>(given["verbose"]));
    EXPECT_FALSE(static_cast<bool>(given["core0.vfp"]));
    // "maybe" was refused above, so this is the default.
    EXPECT_TRUE(static_cast<bool>(given["core1.vfp"]));
    // configure hands the components the same texts.
    EXPECT_EQ(vltest::TestPlatformFactory::lastTop->peripheral()->configured.text("core0.vfp"), "off");
}

// After the start a run-time parameter is read from and written to its component, while a static
// one stays a text in the subsystem. The test changes values on both sides to show which one
// answers.
TEST_F(Parameters, RunTimeValuesLiveInTheComponentsAfterTheStart) {
    addSubsystem();
    // Before the start this is a stored text, which reaches the core through the instantiation
    // parameters and not through a SetParameters call.
    ASSERT_TRUE(engine->setParameter(std::string(kP) + "core0.freq", "200"));
    startSimulation();
    vltest::TestTop* top = vltest::TestPlatformFactory::lastTop;
    vltest::FakeCore* core0 = top->core(0);
    EXPECT_EQ(top->instantiationParams.text("core0.freq"), "200");

    // 0x12c is 300: the component gets the number, not the text.
    ASSERT_TRUE(engine->setParameter(std::string(kP) + "core0.freq", "0x12c"));
    EXPECT_EQ(core0->parameters[0], 300);
    EXPECT_EQ(get(std::string(kP) + "core0.freq"), "300"); // read back from the component, in decimal
    // Changed behind the engine's back. Reading 77 shows that the value is fetched from the
    // component and not from a copy kept on the way.
    top->core(1)->parameters[0] = 77;
    EXPECT_EQ(get(std::string(kP) + "core1.freq"), "77");

    // Refused by the component, or by the check before anything reaches it.
    EXPECT_FALSE(engine->setParameter(std::string(kP) + "core0.freq", "600"));
    EXPECT_EQ(lastReport("parameter error"), "'Validation_Pexacore.core0.freq': frequency too high: '600'");
    EXPECT_FALSE(engine->setParameter(std::string(kP) + "core0.freq", "abc"));
    EXPECT_EQ(lastReport("parameter error"),
              "'Validation_Pexacore.core0.freq': invalid integer value: 'abc'");
    // The two calls are the accepted 300 and the refused 600. "abc" failed the check before
    // reaching the component.
    EXPECT_EQ(core0->calls["SetParameters"], 2);
    EXPECT_EQ(core0->parameters[0], 300);

    // A static parameter stays a text: the component keeps what it was built with.
    EXPECT_TRUE(engine->setParameter(std::string(kP) + "core0.vfp", "0"));
    EXPECT_EQ(get(std::string(kP) + "core0.vfp"), "0");
    EXPECT_EQ(top->instantiationParams.text("core0.vfp"), "1");

    // The full list mixes both sources: the frequencies come from the components, the static
    // values from the stored texts.
    std::map<std::string, std::string> list = engine->getParameters();
    EXPECT_EQ(list[std::string(kP) + "core0.freq"], "300");
    EXPECT_EQ(list[std::string(kP) + "core1.freq"], "77");
    EXPECT_EQ(list[std::string(kP) + "core0.vfp"], "0");

    // A value the component cannot answer: a warning, and the list falls back to the text.
    top->core(1)->parameters.clear();
    EXPECT_FALSE(has(std::string(kP) + "core1.freq"));
    EXPECT_EQ(lastReport("parameter error"), "'Validation_Pexacore.core1.freq': cannot get parameter value");
    // This is the stored text, which still holds the default: the 77 written into the component
    // did not pass through it.
    EXPECT_EQ(engine->getParameters()[std::string(kP) + "core1.freq"], "100");
}

// Follows one group from one core to two and through instantiation. Until then a dependent name
// can be set if it matches a wildcard key, and it can be read once the generator produces it.
TEST_F(Parameters, DependentParametersExistOnceTheirGeneratorProducesThem) {
    scx::ExportedVirtualSubsystem* subsystem = addSubsystem(true);
    // The cast is unchecked: it relies on the test platform keeping this generator in the "extra"
    // of the group "cluster".
    auto* generator =
        static_cast<vltest::ClusterParameterGenerator*>(subsystem->getParameterGroup("cluster")->extra);
    const std::string clock1 = std::string(kP) + "cluster.cpu1.clock";

    // Stored unchecked; readable once generated with a value its description accepts.
    EXPECT_TRUE(engine->setParameter(clock1, "55"));
    EXPECT_FALSE(has(clock1)); // one core: no cpu1 yet
    // With two cores the generator produces cpu0 and cpu1, so the 55 stored earlier becomes
    // readable without being set again.
    EXPECT_TRUE(engine->setParameter(std::string(kP) + "cluster.NUM_CORES", "2"));
    EXPECT_EQ(get(clock1), "55");
    EXPECT_EQ(generator->lastStatic.text("NUM_CORES"), "2"); // the group's own view
    // The generator sees names relative to its group, "cpu1.clock" and not "cluster.cpu1.clock".
    EXPECT_EQ(generator->lastDependent.text("cpu1.clock"), "55");
    EXPECT_FALSE(has(std::string(kP) + "cluster.cpu0.clock"));                      // never set
    EXPECT_TRUE(engine->setParameter(std::string(kP) + "cluster.cpu1.label", "x")); // "?" key
    // "?" stands for one character, so cpu1 fits the key and cpu12 in the next line does not. That
    // one is refused at once, unlike cpu1.clock above, which was stored before its core existed.
    EXPECT_FALSE(engine->setParameter(std::string(kP) + "cluster.cpu12.label", "x"));
    EXPECT_EQ(lastReport("parameter error"), "'cluster.cpu12.label': parameter not found");

    // The list and the single read differ here: cpu0.clock could not be read because it was never
    // set, yet the list shows it with its generated default. The wildcard key itself is not
    // listed.
    std::map<std::string, std::string> list = engine->getParameters();
    EXPECT_EQ(list[std::string(kP) + "cluster.cpu0.clock"], "10"); // the generated default
    EXPECT_EQ(list[clock1], "55");
    EXPECT_EQ(list[std::string(kP) + "cluster.cpu0.label"], "core 0");
    EXPECT_EQ(list[std::string(kP) + "cluster.cpu1.label"], "x");
    EXPECT_EQ(list.count(std::string(kP) + "cluster.cpu$<*>.clock"), 0u);

    // The command line's refresh of target descriptions runs once.
    engine->updateTargetInfos();
    EXPECT_TRUE(engine->setParameter(std::string(kP) + "cluster.NUM_CORES", "3"));
    engine->updateTargetInfos();
    std::string clusterTarget;
    for (const ruravi::REBOTargetInfo_t* info : engine->targetInfos())
        if (std::string(info->instanceName) == std::string(kP) + "cluster") clusterTarget = info->targetName;
    EXPECT_EQ(clusterTarget, "Cluster x2");
    // Back to two cores before the platform is built, since the checks below expect the values of
    // that setup.
    ASSERT_TRUE(engine->setParameter(std::string(kP) + "cluster.NUM_CORES", "2"));

    // Instantiation turns them into ordinary parameters.
    engine->connect();
    // The generated values are now among those handed to the factory: cpu0.clock with its default
    // 10, cpu1 with what was set.
    const vk::Params& given = vltest::TestPlatformFactory::lastTop->instantiationParams;
    EXPECT_EQ(given.text("cluster.cpu0.clock"), "10");
    EXPECT_EQ(given.text("cluster.cpu1.clock"), "55");
    EXPECT_EQ(given.text("cluster.cpu1.label"), "x");
    EXPECT_EQ(get(std::string(kP) + "cluster.cpu0.clock"), "10");
    // Before instantiation a dependent value was stored without a check; as an ordinary parameter,
    // 2000 is held against its range of 1 to 1000 at once.
    EXPECT_FALSE(engine->setParameter(std::string(kP) + "cluster.cpu0.clock", "2000")); // checked now
    EXPECT_EQ(lastReport("parameter error"),
              "'cluster.cpu0.clock': value is out of range: '2000'\n'cluster.cpu0.clock' takes 1 to 1000");
}

// Names of an external target start with the target's own name, "ext", and not with that of the
// subsystem. Each change is checked in the target's own map, to show that it arrived there.
TEST_F(Parameters, ExternalTargetsAnswerForTheirOwnNames) {
    addSubsystem();
    // Registered for the rest of the process; an external target's description stays its owner's.
    static ExternalTarget target;
    static ruravi::REBOTargetInfo_t info;
    std::strcpy(info.instanceName, "ext");
    engine->registerTarget(&info, &target, true);

    // Booleans differ by origin: the external target's is listed as "false", the subsystem's as
    // "0".
    std::map<std::string, std::string> list = engine->getParameters();
    EXPECT_EQ(list["ext.gain"], "3");
    EXPECT_EQ(list["ext.mode"], "fast");
    EXPECT_EQ(list["ext.on"], "false");
    EXPECT_EQ(list[std::string(kP) + "verbose"], "0");
    EXPECT_TRUE(engine->hasExternalParameter("ext.on"));
    EXPECT_EQ(engine->getExternalParameterDescriptions()["ext.on"], "switch");

    // The text is converted on the way, so the target receives the number 7.
    EXPECT_TRUE(engine->setParameter("ext.gain", "0x7"));
    EXPECT_EQ(target.values[0].first, 7);
    EXPECT_TRUE(engine->setParameter("ext.on", "on"));
    EXPECT_EQ(target.values[2].first, 1);
    EXPECT_TRUE(engine->setParameter("ext.mode", "slow"));
    EXPECT_EQ(get("ext.mode"), "slow");
    // One above the described maximum of 10. The last check of this group shows that the target
    // still holds 7.
    EXPECT_FALSE(engine->setParameter("ext.gain", "11"));
    EXPECT_EQ(lastReport("parameter error"), "'ext.gain': value is out of range: '11'");
    EXPECT_EQ(target.values[0].first, 7);

    startSimulation(); // after the first reset only run-time parameters change
    // "mode" is described as init-time and could be set before the start. "gain" is a run-time
    // parameter and still changes below.
    EXPECT_FALSE(engine->setParameter("ext.mode", "fast"));
    EXPECT_EQ(lastReport("parameter error"), "'ext.mode': cannot set init-time parameter");
    EXPECT_TRUE(engine->setParameter("ext.gain", "2"));
    EXPECT_EQ(get("ext.gain"), "2");

    std::vector<std::string> names;
    for (const ruravi::REBOParameterInfo_t& each : engine->getParameterInfos())
        names.push_back(each.name);
    // A superset, because the descriptions also include those of the subsystem's own parameters.
    EXPECT_THAT(names, testing::IsSupersetOf({"ext.gain", "ext.mode", "ext.on"}));
}

// The flag selects the JSON dump or the text table. With one core the dump succeeds and the
// process goes on. Setting five cores is still accepted, because the generator's objection comes
// up when the dependents are resolved for the listing.
TEST_F(Parameters, TheCommandLineListingEndsTheProcessWhenDependentsCannotBeResolved) {
    // In this style the child process starts the test binary afresh and runs this test up to the
    // EXPECT_EXIT, instead of forking in the middle of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    addSubsystem(true);
    std::ostringstream out;
    scx::scx_list_parameters(out, true);
    EXPECT_NE(out.str().find("\"parameter_list\""), std::string::npos);
    ASSERT_TRUE(engine->setParameter(std::string(kP) + "cluster.NUM_CORES", "5"));
    EXPECT_EXIT(scx::scx_list_parameters(out, false), testing::ExitedWithCode(1), "");
}

// Dependent values that cannot be resolved stop the instantiation and the listing.
struct UnresolvableCase {
    const char* name;
    const char* cores;
    const char* parameter; // relative to the subsystem
    const char* value;
    const char* warning;
};

void PrintTo(const UnresolvableCase& c, std::ostream* os) {
    *os << c.name;
}

// Combines the fixture with the parameter interface, so these cases can use addSubsystem and
// lastReport.
class Unresolvable : public Parameters, public testing::WithParamInterface<UnresolvableCase> {};

// Both settings are accepted, since dependent values are not checked when they are set. The
// problem shows up later, in listParameters and in connect.
TEST_P(Unresolvable, StopsTheInstantiationAndTheListing) {
    const UnresolvableCase& c = GetParam();
    scx::ExportedVirtualSubsystem* subsystem = addSubsystem(true);
    ASSERT_TRUE(engine->setParameter(std::string(kP) + "cluster.NUM_CORES", c.cores));
    ASSERT_TRUE(engine->setParameter(std::string(kP) + c.parameter, c.value));
    std::ostringstream listing;
    EXPECT_FALSE(engine->listParameters(listing));
    // Nothing was written: the dependents are resolved before the first line of the table goes
    // out.
    EXPECT_EQ(listing.str(), "");
    // Read before connect, which meets the same problem and may add reports of its own.
    EXPECT_EQ(lastReport("parameter error"), c.warning);
    engine->connect();
    // With unresolved values no platform is built, so the subsystem has no top component.
    EXPECT_EQ(subsystem->topComponent(), nullptr);
}

// Two cores give cpu0 and cpu1, so cpu3 is a name nobody produces, while cpu1.clock exists but
// 5000 is above its maximum of 1000. With six cores the generator itself refuses, and its message
// arrives as one report of two lines.
INSTANTIATE_TEST_SUITE_P(
    Dependent, Unresolvable,
    testing::Values(UnresolvableCase{"NameNoGeneratorProduces", "2", "cluster.cpu3.clock", "5",
                                     "'cluster.cpu3.clock': parameter not found"},
                    UnresolvableCase{"ValueTheDescriptionRefuses", "2", "cluster.cpu1.clock", "5000",
                                     "'cluster.cpu1.clock': value is out of range: '5000'\n"
                                     "'cluster.cpu1.clock' takes 1 to 1000"},
                    UnresolvableCase{"GeneratorProblem", "6", "cluster.cpu1.clock", "5",
                                     // asked once per wildcard parameter of the group
                                     "too many cores: 6\ntoo many cores: 6\n"}),
    [](const testing::TestParamInfo<UnresolvableCase>& info) { return info.param.name; });

// "*." goes through the subsystems and ends at the first refusal.
TEST_F(Parameters, StarNamesSetEverySubsystemAndStopAtTheFirstFailure) {
    addSubsystem(false, "a");
    addSubsystem(false, "ab"); // "a" is a prefix of its name, not its owner
    EXPECT_TRUE(engine->setParameter("*.core0.vfp", "0"));
    EXPECT_EQ(get("a.core0.vfp"), "0");
    EXPECT_EQ(get("ab.core0.vfp"), "0");
    EXPECT_TRUE(engine->setParameter("ab.core1.vfp", "0"));
    // Still the default: the value set for "ab" did not reach "a".
    EXPECT_EQ(get("a.core1.vfp"), "1");

    // A refused range gives two reports. Had "ab" been asked too, there would be four.
    const size_t warnings = vltest::reportsOfType("parameter error").size();
    EXPECT_FALSE(engine->setParameter("*.core0.freq", "5000"));
    // The refusal and the range: "ab" was not asked.
    EXPECT_EQ(vltest::reportsOfType("parameter error").size(), warnings + 2);
    EXPECT_EQ(lastReport("parameter error"),
              "'a.core0.freq': value is out of range: '5000'\n'a.core0.freq' takes 1 to 1000");

    std::map<std::string, std::string> list = engine->getParameters();
    EXPECT_EQ(list["a.core0.vfp"], "0");
    EXPECT_EQ(list["ab.core1.vfp"], "0");
    EXPECT_EQ(list.count("core0.vfp"), 0u);
    // Outside single mode a name without its subsystem belongs to nobody.
    EXPECT_FALSE(has("core0.vfp"));
    EXPECT_FALSE(engine->setParameter("b.core0.vfp", "0"));
    EXPECT_EQ(lastReport("parameter error"), "'b.core0.vfp': parameter not found");
}

// In single mode both spellings reach the same parameter, whichever was used to set it. The lists
// and the descriptions use the short form, so a name does not appear twice.
TEST_F(Parameters, ASingleSubsystemAnswersWithAndWithoutItsName) {
    engine->setSingleEVS(true);
    addSubsystem();
    EXPECT_TRUE(engine->setParameter("core0.vfp", "0"));
    EXPECT_EQ(get(std::string(kP) + "core0.vfp"), "0");
    EXPECT_TRUE(engine->setParameter(std::string(kP) + "core1.vfp", "0"));
    EXPECT_EQ(get("core1.vfp"), "0");
    std::map<std::string, std::string> list = engine->getParameters();
    EXPECT_EQ(list.count("core0.vfp"), 1u);
    EXPECT_EQ(list.count(std::string(kP) + "core0.vfp"), 0u);
    std::vector<std::string> names;
    for (const ruravi::REBOParameterInfo_t& info : engine->getParameterInfos())
        names.push_back(info.name);
    EXPECT_THAT(names, testing::Contains("core0.freq"));
    EXPECT_THAT(names, testing::Not(testing::Contains("periph.hidden"))); // described "null"
    EXPECT_THAT(names, testing::Not(testing::Contains("periph.odd")));
    // The engine lives as long as the process, so the mode must not stay on for later cases.
    engine->setSingleEVS(false);
}

// Asks what the descriptions would look like with other static values. Problems go to the stream
// that is passed in, and the names of the overrides are relative to the subsystem. Three cores
// make cpu2 exist, so "cluster.cpu2.clock" draws no complaint.
TEST_F(Parameters, OverridesOfTheDescriptionsAreCheckedWithoutChangingAnything) {
    addSubsystem(true);
    std::ostringstream errors;
    std::vector<ruravi::REBOParameterInfo_t> infos = engine->getParameterInfos(
        errors,
        {{"cluster.NUM_CORES", "3"}, {"core0.freq", "abc"}, {"cluster.cpu2.clock", "7"}, {"nope", "1"}});
    EXPECT_EQ(errors.str(), "static parameter: core0.freq: invalid integer value'abc'\n"
                            "static parameter not found: nope\n");
    std::vector<std::string> generated;
    for (const ruravi::REBOParameterInfo_t& info : infos)
        if (std::string(info.name).find(".cpu") != std::string::npos) generated.push_back(info.name);
    // Asked once per wildcard parameter of the group: each record twice.
    EXPECT_EQ(generated.size(), 12u);
    EXPECT_THAT(generated, testing::Contains(std::string(kP) + "cluster.cpu2.label"));
    // The override to 3 was temporary: the engine still has the default of one core.
    EXPECT_EQ(get(std::string(kP) + "cluster.NUM_CORES"), "1");
}

// The table takes one line at a time and checks the result, the value afterwards and the message.
// The second part reads a file of several lines to check the counting and that reading goes on
// after an error.
TEST_F(Parameters, ConfigurationFileLines) {
    addSubsystem();
    vltest::TempDir dir;
    const std::string label = std::string(kP) + "periph.label";
    // Quotes are removed when the same kind stands at both ends of the value; 'abc, x"y", a lone
    // quote and "a' stay as they are. The first "=" separates name and value, so the value "a=b"
    // is possible. Text after "#" is dropped, and so are the blanks around name and value. The
    // last row is refused, so periph.base keeps the 3 from the first row.
    const struct {
        const char* line;
        bool ok;
        const char* parameter; // and its value afterwards
        const char* value;
        const char* error; // after "<file>:1: "
    } cases[] = {
        {"  Validation_Pexacore.periph.base   =  3   # three", true, "periph.base", "3", nullptr},
        {"Validation_Pexacore.periph.label =", true, "periph.label", "", nullptr},
        {"Validation_Pexacore.periph.label = \"a b\"", true, "periph.label", "a b", nullptr},
        {"Validation_Pexacore.periph.label='a b'", true, "periph.label", "a b", nullptr},
        {"Validation_Pexacore.periph.label = 'abc", true, "periph.label", "'abc", nullptr},
        {"Validation_Pexacore.periph.label = x\"y\"", true, "periph.label", "x\"y\"", nullptr},
        {"Validation_Pexacore.periph.label = '", true, "periph.label", "'", nullptr},
        {"Validation_Pexacore.periph.label = \"a'", true, "periph.label", "\"a'", nullptr},
        {"Validation_Pexacore.periph.label = a=b", true, "periph.label", "a=b", nullptr},
        {"   # only a comment", true, nullptr, nullptr, nullptr},
        {"", true, nullptr, nullptr, nullptr},
        {"= 5", false, nullptr, nullptr, "Missing lvalue"},
        {"Validation_Pexacore.periph.label", false, nullptr, nullptr, "Missing '='"},
        {"Validation_Pexacore.nope = 1", false, nullptr, nullptr,
         "Could not set parameter 'Validation_Pexacore.nope'"},
        {"Validation_Pexacore.periph.base = x # not a number", false, "periph.base", "3",
         "Could not set parameter 'Validation_Pexacore.periph.base'"},
    };
    for (const auto& c : cases) {
        const std::string file = dir.write("params.cfg", std::string(c.line) + "\n");
        const size_t errors = vltest::reportsOfType("configuration file error").size();
        EXPECT_EQ(engine->readConfigurationFile(file), c.ok) << c.line;
        if (c.parameter) {
            EXPECT_EQ(get(std::string(kP) + c.parameter), c.value) << c.line;
        }
        if (c.error)
            EXPECT_EQ(lastReport("configuration file error"), file + ":1: " + c.error) << c.line;
        else
            EXPECT_EQ(vltest::reportsOfType("configuration file error").size(), errors) << c.line;
    }

    // Every line is read; the good ones stay set; errors carry their line numbers.
    const std::string file = dir.write("many.cfg", "Validation_Pexacore.verbose = 1\n"
                                                   "bad line\n"
                                                   "\n"
                                                   "Validation_Pexacore.core0.vfp = no\n"
                                                   "=\n"
                                                   "Validation_Pexacore.core1.vfp = n"); // no final line end
    EXPECT_FALSE(engine->readConfigurationFile(file));
    EXPECT_EQ(get(std::string(kP) + "verbose"), "1");
    EXPECT_EQ(get(std::string(kP) + "core0.vfp"), "no");
    EXPECT_EQ(get(std::string(kP) + "core1.vfp"), "n");
    const std::vector<std::string> errors = vltest::reportsOfType("configuration file error");
    // The cases above left reports of the same type, so just the last two are compared.
    EXPECT_THAT(std::vector<std::string>(errors.end() - 2, errors.end()),
                ElementsAre(file + ":2: Missing '='", file + ":5: Missing lvalue"));
    EXPECT_TRUE(engine->readConfigurationFile(""));
    EXPECT_FALSE(engine->readConfigurationFile(dir.file("missing.cfg")));
    EXPECT_EQ(lastReport("configuration file error"), dir.file("missing.cfg") + ": Opening file");
    // One endless line: refused at the line cap instead of taking all memory.
    EXPECT_FALSE(engine->readConfigurationFile("/dev/zero"));
    EXPECT_EQ(lastReport("configuration file error"), "/dev/zero:1: line too long");
}

// loadConfigurationFile is the form that exits where readConfigurationFile returns false. A good
// file returns normally. One bad line is enough for the exit, even after a good one, and so is a
// file that cannot be opened.
TEST_F(Parameters, AConfigurationFileWithErrorsEndsTheProcessWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    addSubsystem();
    vltest::TempDir dir;
    const std::string good = dir.write("good.cfg", "Validation_Pexacore.verbose = 1\n");
    const std::string bad = dir.write("bad.cfg", "Validation_Pexacore.verbose = 1\nno equals sign\n");
    engine->loadConfigurationFile(good);
    EXPECT_EQ(get(std::string(kP) + "verbose"), "1");
    EXPECT_EXIT(engine->loadConfigurationFile(bad), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(engine->loadConfigurationFile(dir.file("missing.cfg")), testing::ExitedWithCode(1), "");
}

// Values appear as they were given, "0x2000" and "off", while integer defaults are written in
// hexadecimal, so 100 becomes 0x64. periph.hidden and periph.odd are left out. The label's
// description has two lines, and the second continues on a row without a name.
TEST_F(Parameters, TheListingShowsEveryDescribedParameterWithItsValue) {
    addSubsystem();
    ASSERT_TRUE(engine->setParameter(std::string(kP) + "periph.base", "0x2000"));
    ASSERT_TRUE(engine->setParameter(std::string(kP) + "core1.vfp", "off"));
    std::ostringstream out;
    ASSERT_TRUE(engine->listParameters(out));
    const std::string rule = "#" + std::string(78, '-') + "\n";
    EXPECT_EQ(
        out.str(),
        "# Parameters:\n"
        "# instance.parameter=value       #(type, mode) default = 'def value' : description : [min..max]\n" +
            rule +
            "Validation_Pexacore.core0.freq=100                    # (int   , run-time ) default = '0x64'  "
            " : core frequency\n"
            "Validation_Pexacore.core0.vfp=1                       # (bool  , init-time) default = '1'     "
            " : floating point\n"
            "Validation_Pexacore.core1.freq=100                    # (int   , run-time ) default = '0x64'  "
            " : core frequency\n"
            "Validation_Pexacore.core1.vfp=off                     # (bool  , init-time) default = '1'     "
            " : floating point\n"
            "Validation_Pexacore.periph.base=0x2000                # (int   , init-time) default = '0x1000'"
            " : base address\n"
            "Validation_Pexacore.periph.label=                     # (string, init-time) default = ''      "
            " : label\n"
            "                                                      #                                       "
            " : of the device\n"
            "Validation_Pexacore.verbose=0                         # (bool  , init-time) default = '0'     "
            " : talk more\n" +
            rule);
}

// Python converts the dump into a configuration file; loading it after other changes gives the same
// dump again.
TEST_F(Parameters, TheDumpRoundTripsThroughAConfigurationFile) {
    addSubsystem(true);
    ASSERT_TRUE(engine->setParameter(std::string(kP) + "cluster.NUM_CORES",
                                     "0x2")); // as the option pre-parser writes it
    // Octal: the dump shows it as 0x8.
    ASSERT_TRUE(engine->setParameter(std::string(kP) + "periph.base", "010"));
    // Contains both kinds of quotes but does not begin with one, so the configuration reader
    // leaves it whole on the way back.
    ASSERT_TRUE(engine->setParameter(std::string(kP) + "periph.label", "a 'b' \"c\""));
    ASSERT_TRUE(engine->setParameter(std::string(kP) + "cluster.cpu1.label", "second core"));
    std::ostringstream first;
    ASSERT_TRUE(engine->dumpParameters(first));

    vltest::TempDir dir;
    const std::string dump = dir.write("parameter_list.json", first.str());
    const std::string config = dir.file("params.cfg");
    // The script writes one "name = value" line per record and prints the same values with their
    // defaults for the comparison below. Error output is merged in, so a Python failure is shown
    // by the ASSERT.
    const vltest::CommandResult result =
        vltest::runCommand(vltest::python() + " -c 'import json,sys\n"
                           "d=json.load(open(sys.argv[1]))[\"parameter_list\"]\n"
                           "with open(sys.argv[2],\"w\") as f:\n"
                           "  for r in d:\n"
                           "    f.write(r[\"parameter_name\"]+\" = \"+r[\"value\"]+\"\\n\")\n"
                           "for r in d:\n"
                           "  print(r[\"parameter_name\"]+\"=\"+r[\"value\"]+\" \"+r[\"default_value\"])' " +
                           vltest::shellQuote(dump) + " " + vltest::shellQuote(config) + " 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
    // The clocks 10 and 20 are generated defaults, shown as 0xa and 0x14. The order is by name,
    // which puts NUM_CORES ahead of the cpu parameters that depend on it in the configuration file
    // as well.
    EXPECT_EQ(
        vltest::splitLines(result.output),
        (std::vector<std::string>{
            "Validation_Pexacore.cluster.NUM_CORES=0x2 0x1", "Validation_Pexacore.cluster.cpu0.clock=0xa 0xa",
            "Validation_Pexacore.cluster.cpu0.label=core 0 core 0",
            "Validation_Pexacore.cluster.cpu1.clock=0x14 0x14",
            "Validation_Pexacore.cluster.cpu1.label=second core core 1",
            "Validation_Pexacore.core0.freq=0x64 0x64", "Validation_Pexacore.core0.vfp=1 1",
            "Validation_Pexacore.core1.freq=0x64 0x64", "Validation_Pexacore.core1.vfp=1 1",
            "Validation_Pexacore.periph.base=0x8 0x1000", "Validation_Pexacore.periph.label=a 'b' \"c\" ",
            "Validation_Pexacore.verbose=0 0"}));

    // Each change differs from the dumped value, so a line that failed to load would show up in
    // the final comparison. The number of cores stays at 2, which keeps cpu1 in existence.
    for (const char* change : {"cluster.cpu1.clock=99", "cluster.cpu0.label=other", "core0.vfp=0",
                               "periph.base=7", "periph.label=changed", "verbose=yes"}) {
        const std::string text = change;
        // Split at the first "=": the name before it gets the subsystem's prefix, the rest is the
        // value.
        ASSERT_TRUE(
            engine->setParameter(kP + text.substr(0, text.find('=')), text.substr(text.find('=') + 1)));
    }
    std::ostringstream changed;
    ASSERT_TRUE(engine->dumpParameters(changed));
    // Without this check the last comparison would also pass if the changes had never reached the
    // dump.
    ASSERT_NE(changed.str(), first.str());
    ASSERT_TRUE(engine->readConfigurationFile(config));
    std::ostringstream again;
    ASSERT_TRUE(engine->dumpParameters(again));
    // The stored texts may differ now, for example "0x8" in place of "010", but the dump writes
    // integers in one form, so the two outputs are equal.
    EXPECT_EQ(again.str(), first.str());
}

} // namespace
