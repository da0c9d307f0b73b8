// Our core-model library, built beside this test program and loaded by the framework's loader.

#include "framework/component/component_base.h"
#include "framework/component/control_protocol.h"
#include "framework/component/ct_model_loader.h"
#include "framework/component/parameter_info.h"
#include "framework/component/params.h"
#include "framework/component/port.h"
#include "framework/component/simulation_context.h"
#include "framework/util/os.h"
#include "tests/support/temp_dir.h"
#include "tests/standins/coremodel/model_factory_test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace korctmodel_test {

namespace {

// The path comes back without a trailing slash, so callers append "/libkorctmodel.so" to it
// directly.
std::string binDirectory() {
    std::string directory;
    fs::getExecutableDirectory(directory);
    return directory;
}

// Factories are reference counted, so the smart pointer must give its reference back through
// release() rather than delete the object. unique_ptr skips the deleter when it holds null.
struct ShimReleaser {
    void operator()(ShimFactory* shim) const { shim->release(); }
};
using Shim = std::unique_ptr<ShimFactory, ShimReleaser>;

using coremodeltest::ComponentPtr;

TEST(CoreModelLibrary, LoadedOnceFromBesideTheProgram) {
    void* handle = CTModelLoader::getLibraryHandle();
    ASSERT_NE(handle, nullptr);
    // dladdr maps an address back to the file it was loaded from. Asking about a symbol found
    // through the loader's handle shows which copy of the library is in use, not merely that some
    // copy loaded.
    Dl_info info{};
    ASSERT_NE(dladdr(dlsym(handle, "makeCpuFactory"), &info), 0);
    // The loader may record the path as relative or through a symbolic link, so it is resolved
    // before the comparison.
    EXPECT_EQ(fs::realPath(info.dli_fname), binDirectory() + "/libkorctmodel.so");

    // Two requests give two separate factories, each wrapping its own library factory and starting
    // with one reference. Releasing one therefore leaves the other usable, while the library
    // handle stays the same.
    Shim first(CTModelLoader::getClusterFactory());
    Shim second(CTModelLoader::getClusterFactory());
    EXPECT_EQ(CTModelLoader::getLibraryHandle(), handle);
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(first->libraryFactory(), second->libraryFactory());
    EXPECT_EQ(first->referenceCount(), 1);
}

TEST(CoreModelLibrary, ReportsItsVersion) {
    // dlsym returns an untyped pointer, so the compiler cannot check this signature. It has to be
    // kept in step by hand with the library's definition.
    auto getVersion = reinterpret_cast<void (*)(uint32_t*, uint32_t*, uint32_t*)>(
        dlsym(CTModelLoader::getLibraryHandle(), "getCTModelVersion"));
    ASSERT_NE(getVersion, nullptr);
    uint32_t major = 0, minor = 0, patch = 0;
    getVersion(&major, &minor, &patch);
    EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch), "11.19.14");
}

// ---- The five types ----------------------------------------------------------------------------

struct TypeCase {
    // GoogleTest appends this to the test's name, so it must be unique within the table and hold
    // nothing but letters, digits and underscores.
    const char* testName;
    ShimFactory* (*getter)();
    // This name appears in test output through PrintTo. The checks compare against componentName,
    // which differs for the cluster: "KOR_Pexa-A_MP" here, "Pexacore" there.
    const char* requestName;
    const char* componentName;
    const char* kind;
    std::vector<std::string> ownParameters; // the first few, in order
    // After the own group "": each group's path and parameters.
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// TypeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TypeCase& c, std::ostream* out) {
    *out << c.requestName;
}

// The order is part of the expectation, because the test matches entry i with the factory's group
// i + 1. "gicv3" is entry 0 and so group 1, "cpu0" is group 2 and "cpu7" is group 9. With the own
// group that makes ten, and all eight cores are listed whatever NUM_CORES a component is later
// given.
std::vector<std::pair<std::string, std::vector<std::string>>> clusterGroups() {
    std::vector<std::pair<std::string, std::vector<std::string>>> groups = {{"gicv3", {"gicv2-only"}}};
    for (int core = 0; core < 8; ++core)
        groups.push_back({"cpu" + std::to_string(core),
                          {"CFGEND", "CONFIG64", "CP15SDISABLE", "CP15SDISABLE2", "TEINIT", "VINITHI",
                           "semihosting-enable"}});
    return groups;
}

// An empty parameter list makes the prefix check pass trivially, so such a row does not claim that
// the type has no parameters. An empty group list is strict: the factory must then report exactly
// one group, its own.
const TypeCase kTypes[] = {
    {"Cluster",
     &CTModelLoader::getClusterFactory,
     "KOR_Pexa-A_MP",
     "Pexacore",
     "Cluster",
     {"BROADCASTCACHEMAINT", "BROADCASTINNER", "BROADCASTOUTER", "CLUSTER_ID", "DBGROMADDR"},
     clusterGroups()},
    {"CrossTrigger",
     &CTModelLoader::getCrossTriggerFactory,
     "v8ECT_Component",
     "v8ECT_Component",
     "Peripheral",
     {},
     {}},
    {"GicBreakout",
     &CTModelLoader::getGicBreakoutFactory,
     "GICv3TrickboxBreakout",
     "GICv3TrickboxBreakout",
     "Peripheral",
     {},
     {}},
    {"GicDistributor",
     &CTModelLoader::getGicDistributorFactory,
     "GIC_IRI_Filter",
     "GIC_IRI_Filter",
     "Peripheral",
     {"enabled", "gicv2-only", "GICD_ITARGETSR-RAZWI", "CPU-affinities", "has-gicv4.1", "non-ARE-core-count"},
     {}},
    {"DebugAccessPort",
     &CTModelLoader::getDebugAccessPortFactory,
     "DebugAccessPort",
     "DebugAccessPort",
     "Peripheral",
     {"ap0_has_debug_rom", "ap0_rom_base_address"},
     {}},
};

std::vector<std::string> parameterNames(const vk::ParameterGroup& group) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < group.numParameters; ++i)
        names.push_back(group.parameterInfos[i].name);
    return names;
}

class CoreModelType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(CoreModelType, GroupsCarryThePathsOfTheirTargetDescriptions) {
    const TypeCase& c = GetParam();
    Shim shim(c.getter());
    // This must stop the test on a mismatch, since the loop below uses the expected count to index
    // the factory's groups.
    ASSERT_EQ(shim->getNumParameterGroups(), 1 + c.groups.size());

    // The unsigned literal selects lookup by index, while the std::string argument below selects
    // lookup by path. Both must return the same record, so the pointers are compared and not the
    // contents.
    const vk::ParameterGroup* own = shim->getParameterGroup(0u);
    EXPECT_EQ(own->path, "");
    EXPECT_EQ(shim->getParameterGroup(std::string()), own);
    EXPECT_STREQ(own->targetInfo->targetName, c.componentName);
    EXPECT_STREQ(own->targetInfo->componentType, c.kind);
    EXPECT_STREQ(own->targetInfo->version, "11.19.14");
    const std::vector<std::string> ownNames = parameterNames(*own);
    // Stops the test before begin() + size could run past the end. The own group is compared by
    // its leading names alone, so a type may add parameters after the listed ones; the sub-groups
    // further down must match in full.
    ASSERT_GE(ownNames.size(), c.ownParameters.size());
    EXPECT_EQ(std::vector<std::string>(ownNames.begin(), ownNames.begin() + c.ownParameters.size()),
              c.ownParameters);

    // A set of addresses drops duplicates, so two groups sharing one description would leave it
    // smaller than the group count. For the cluster it must end with 10 entries: 1 own and 9
    // others.
    std::set<const ruravi::REBOTargetInfo_t*> targets{own->targetInfo};
    for (size_t i = 0; i < c.groups.size(); ++i) {
        const vk::ParameterGroup* group = shim->getParameterGroup(static_cast<uint32_t>(i + 1));
        const std::string& path = c.groups[i].first;
        SCOPED_TRACE(path);
        EXPECT_EQ(group->path, path);
        EXPECT_STREQ(group->targetInfo->instanceName, path.c_str());
        EXPECT_EQ(shim->getParameterGroup(path), group);
        EXPECT_EQ(parameterNames(*group), c.groups[i].second);
        targets.insert(group->targetInfo);
    }
    EXPECT_EQ(targets.size(), 1 + c.groups.size()) << "each group has its own target description";
}

// The framework keeps pointing at the records after releasing the factory: they are the library's
// for the rest of the process, shared by every factory of the type.
TEST_P(CoreModelType, GroupRecordsOutliveTheirFactories) {
    const TypeCase& c = GetParam();
    // Held as a raw pointer because the release has to happen in the middle of the test, before
    // the kept records are read again.
    ShimFactory* first = c.getter();
    const uint32_t count = first->getNumParameterGroups();
    // Copying a group copies its targetInfo and parameterInfos pointers but not the records behind
    // them. The reads after release() therefore go to the library's own memory.
    std::vector<vk::ParameterGroup> kept;
    for (uint32_t i = 0; i < count; ++i)
        kept.push_back(*first->getParameterGroup(i));
    first->release();

    Shim second(c.getter());
    for (uint32_t i = 0; i < count; ++i) {
        // Equal addresses show that the second factory hands out the same records, not equal
        // copies.
        EXPECT_EQ(second->getParameterGroup(i)->targetInfo, kept[i].targetInfo);
        EXPECT_EQ(second->getParameterGroup(i)->parameterInfos, kept[i].parameterInfos);
        EXPECT_STREQ(kept[i].targetInfo->instanceName, kept[i].path.c_str());
        // A parameter's id is its index within its group, and numbering starts again from 0 in
        // each group.
        for (uint32_t p = 0; p < kept[i].numParameters; ++p)
            EXPECT_EQ(kept[i].parameterInfos[p].id, p);
    }
}

TEST_P(CoreModelType, InstantiatedComponentAnswersControl) {
    const TypeCase& c = GetParam();
    // Declared before the component so that it is destroyed after it, also when an assertion
    // leaves the test early.
    vk::SimulationContext context;
    ComponentPtr component;
    {
        Shim shim(c.getter());
        // The text before the colon is the parent's name and the text after it the component's
        // own. "top:child" gives the name "child" and the hierarchical name "top.child".
        component.reset(shim->instantiate("top:child", &context, vk::Params()));
    } // the component outlives the shim
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->getName(), "child");
    EXPECT_EQ(component->getHierarchicalName(), "top.child");

    vk::Port* control = component->lookupPort("$control");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->getProtocolId(), vk::VKControlProtocol::kProtocolId);

    vk::VKControlProtocol controller;
    vk::connectPorts(&controller, control);
    // Calling through an unbound port cannot give an answer, so the test stops here if connecting
    // did not bind getProperty.
    ASSERT_FALSE(controller.getProperty.isUnbound());
    EXPECT_EQ(controller.getProperty("component_name"), c.componentName);
    EXPECT_EQ(controller.getProperty("component_type"), c.kind);
    EXPECT_EQ(controller.getProperty("version"), "11.19.14");
    EXPECT_FALSE(controller.getProperty("description").empty());
    // An unknown property yields an empty string and not an error, which is why the description
    // above is checked for being non-empty.
    EXPECT_EQ(controller.getProperty("no such property"), "");
    // Destroys the component while the controller connected to its port still exists. Left to
    // scope exit, the controller would go first, being declared later.
    component.reset();
}

INSTANTIATE_TEST_SUITE_P(Types, CoreModelType, ::testing::ValuesIn(kTypes),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.testName; });

// ---- Construction parameters -------------------------------------------------------------------

struct ParameterCase {
    const char* name;
    const char* parameter;
    // Values are passed as text, and the component does the parsing and range checking when it is
    // made.
    const char* value;
    const char* error; // "" when the component is made
};

void PrintTo(const ParameterCase& c, std::ostream* out) {
    *out << c.name;
}

class ClusterParameters : public ::testing::TestWithParam<ParameterCase> {};

// Both outcomes are checked against the one error field. If the component is made, the field must
// be empty; if construction throws, the message must equal it exactly, so a case expecting success
// also fails on an exception.
TEST_P(ClusterParameters, AreCheckedAgainstTheirDescriptions) {
    const ParameterCase& c = GetParam();
    Shim shim(CTModelLoader::getClusterFactory());
    vk::Params params;
    params[c.parameter].set(c.value);
    try {
        ComponentPtr component(shim->instantiate("top:cpu", nullptr, params));
        EXPECT_STREQ(c.error, "") << "made the component";
        EXPECT_NE(component->lookupPort("$control"), nullptr);
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
    }
}

// Bounds are inclusive: 8 cores pass, 9 and 0 do not. 0x1000000000000 is one more than the largest
// address, 0xffffffffffff. Core parameters are named by group path, a dot and the parameter, and
// "cpu8" matches no group, so its value "maybe" is never parsed, whereas "cpu3.CONFIG64" is
// checked and refuses "2".
const ParameterCase kParameterCases[] = {
    {"CoreCountInRange", "NUM_CORES", "8", ""},
    {"CoreCountHex", "NUM_CORES", "0x4", ""},
    {"CoreCountAboveRange", "NUM_CORES", "9", "top.cpu: parameter 'NUM_CORES': '9' is outside 1 to 8\n"},
    {"CoreCountZero", "NUM_CORES", "0", "top.cpu: parameter 'NUM_CORES': '0' is outside 1 to 8\n"},
    {"CoreCountNegative", "NUM_CORES", "-1", "top.cpu: parameter 'NUM_CORES': '-1' is outside 1 to 8\n"},
    {"CoreCountNotANumber", "NUM_CORES", "four",
     "top.cpu: parameter 'NUM_CORES': 'four' is not an integer\n"},
    {"CoreCountTrailingText", "NUM_CORES", "4x", "top.cpu: parameter 'NUM_CORES': '4x' is not an integer\n"},
    {"CoreCountEmpty", "NUM_CORES", "", "top.cpu: parameter 'NUM_CORES': '' is not an integer\n"},
    {"AddressAboveRange", "DBGROMADDR", "0x1000000000000",
     "top.cpu: parameter 'DBGROMADDR': '0x1000000000000' is outside 0 to 0xffffffffffff\n"},
    {"BooleanWord", "IS_VALIDATION", "yes", ""},
    {"BooleanNotAWord", "IS_VALIDATION", "maybe",
     "top.cpu: parameter 'IS_VALIDATION': 'maybe' is not a boolean\n"},
    {"CoreParameter", "cpu7.TEINIT", "1", ""},
    {"CoreParameterNotABoolean", "cpu3.CONFIG64", "2",
     "top.cpu: parameter 'cpu3.CONFIG64': '2' is not a boolean\n"},
    // The platform hands on user values it does not know; they are not the cluster's business.
    {"UnknownNameIgnored", "dbg_rom_dap_addr", "whatever", ""},
    {"CoreBeyondTheEighthIgnored", "cpu8.TEINIT", "maybe", ""},
};

INSTANTIATE_TEST_SUITE_P(Values, ClusterParameters, ::testing::ValuesIn(kParameterCases),
                         [](const ::testing::TestParamInfo<ParameterCase>& info) { return info.param.name; });

TEST(CoreModelLibrary, UnknownTypeIsRefusedWithItsName) {
    try {
        CTModelLoader::makeFactory("Pexa-Z");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "libkorctmodel: no component type named 'Pexa-Z'\n");
    }
}

// ---- The built library -------------------------------------------------------------------------

// The library carries its own copy of the framework; none of it may be exported, or the dynamic
// loader would bind one copy's calls into the other.
TEST(CoreModelLibrary, ExportsOnlyItsEntryPoints) {
    // -D lists the dynamic symbol table, --defined-only leaves out imports, and -C demangles the
    // names, which the prefix filters below depend on.
    vltest::CommandResult nm = vltest::runCommand("nm -D --defined-only -C " +
                                                  vltest::shellQuote(binDirectory() + "/libkorctmodel.so"));
    ASSERT_EQ(nm.status, 0) << nm.output;
    std::set<std::string> ours;
    for (const std::string& line : vltest::splitLines(nm.output)) {
        // Each line reads address, type letter, name, so the name starts after the second space.
        // In "0000000000001139 T makeCpuFactory" the spaces are at 16 and 18 and the name begins
        // at 19. Demangled names can contain spaces themselves, so everything up to the end of the
        // line is kept.
        const size_t name = line.find(' ', line.find(' ') + 1);
        ASSERT_NE(name, std::string::npos) << line;
        const std::string symbol = line.substr(name + 1);
        // Instances of the standard library's templates may stay visible; they are the same code.
        if (symbol.rfind("std::", 0) == 0 || symbol.find(" std::") != std::string::npos ||
            symbol.rfind("__gnu_cxx::", 0) == 0)
            continue;
        // Bounds of the coverage sections that the fuzzing instrumentation adds.
        if (symbol.rfind("__start___sancov", 0) == 0 || symbol.rfind("__stop___sancov", 0) == 0)
            continue;
        // Type information of function types, which clang's UndefinedBehaviorSanitizer emits.
        if (symbol.rfind("typeinfo", 0) == 0 && symbol.back() == ')')
            continue;
        ours.insert(symbol);
    }
    // Comparing whole sets catches a missing entry point as well as an extra export.
    EXPECT_EQ(ours, (std::set<std::string>{"getCTModelVersion", "makeCpuFactory"}));
}

} // namespace

// ---- Values the platform publishes ----------------------------------------------------------------

// Every value of the range the platform publishes for a parameter it hands to the cluster is taken;
// one the cluster cannot carry out is taken with a warning that says so.
TEST(ClusterParameterRanges, EveryPublishedValueIsTakenAndTheUnmodelledOnesAreNamed) {
    // Pairs the name in the platform's table with the name the cluster knows, which may lack the
    // "cpu." prefix.
    const struct {
        const char* platformName;
        const char* clusterName;
    } handedOn[] = {
        {"cpu.num_thread_per_core", "num_thread_per_core"},
        {"VAL_report_unaligned_SO_Device_as_error", "VAL_report_unaligned_SO_Device_as_error"},
        {"cpu.NUM_CORES", "NUM_CORES"},
        {"cpu.rme_support_level", "rme_support_level"},
    };
    const std::string table =
        vltest::readFile(vltest::sourceDir() + "/tests/platform/top/platform_parameters.tsv");
    // Makes a cluster with a single parameter set and returns what was written to standard error
    // meanwhile. Exceptions are caught inside, so the capture is always ended; GoogleTest allows
    // just one at a time. The component is destroyed before the text is collected, so messages
    // from its teardown would be included.
    auto make = [](const char* name, const std::string& value) {
        Shim shim(CTModelLoader::getClusterFactory());
        vk::Params params;
        params[name].set(value.c_str());
        testing::internal::CaptureStderr();
        try {
            ComponentPtr component(shim->instantiate("top:cpu", nullptr, params));
        } catch (const std::exception& e) {
            ADD_FAILURE() << name << "=" << value << ": " << e.what();
        }
        return testing::internal::GetCapturedStderr();
    };
    for (const auto& entry : handedOn) {
        std::string minimum, maximum;
        for (const std::string& line : vltest::splitLines(table)) {
            std::vector<std::string> fields;
            size_t start = 0;
            // A field is stored when the tab after it is found, so text after the last tab is
            // dropped: "a", tab, "b", tab, "c" gives two fields. Having more than five fields thus
            // means the line holds at least six tabs.
            for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
                fields.push_back(line.substr(start, tab - start));
            if (fields.size() > 5 && fields[1] == entry.platformName) {
                minimum = fields[4];
                maximum = fields[5];
            }
        }
        // Fails when the table has no row for this name, so a renamed parameter cannot pass
        // without being tried.
        ASSERT_FALSE(minimum.empty()) << entry.platformName;
        // The returned warnings are not looked at here. An exception is what fails these two
        // calls, through the handler in make.
        make(entry.clusterName, minimum);
        make(entry.clusterName, maximum);
    }
    const struct {
        const char* name;
        const char* value;
        const char* warning; // "" when modelled
    } cases[] = {
        {"num_thread_per_core", "1", ""},
        {"num_thread_per_core", "16",
         "Warning: top.cpu: parameter 'num_thread_per_core': '16' is accepted but not modelled: this model "
         "runs one thread per core\n"},
        {"num_thread_per_core", "0",
         "Warning: top.cpu: parameter 'num_thread_per_core': '0' is accepted but not modelled: this model "
         "runs one thread per core\n"},
        {"VAL_report_unaligned_SO_Device_as_error", "2", ""},
        {"VAL_report_unaligned_SO_Device_as_error", "-3",
         "Warning: top.cpu: parameter 'VAL_report_unaligned_SO_Device_as_error': '-3' is accepted but not "
         "modelled: only 0 (warning), 1 (error) and 2 (fatal) are defined\n"},
    };
    // The comparison is exact, so an empty expectation means that nothing at all was written to
    // standard error.
    for (const auto& c : cases)
        EXPECT_EQ(make(c.name, c.value), c.warning) << c.name << "=" << c.value;
}

} // namespace korctmodel_test
