// The instruction-cost plug-in as the host and a core model meet it: the factory, construction from
// the cpi_file value, registration with a registrar standing in for the core model, interfaces that
// share one store, handlers, and loads that fail.

#include "framework/component/component_registry.h"
#include "plugins/cpi/cpi_plugin.h"
#include "tests/plugins/cpi/cpi_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using cpitest::standardError;
using cpitest::standardOutput;

// Asks the plug-in's entry object for its factory at minimum revision 1. The answer comes back as
// the common base interface, hence the cast. The null third argument means the caller does not
// want the revision written back.
YOL::v1::PluginFactory* factory() {
    return static_cast<YOL::v1::PluginFactory*>(
        CPIPerClass_GetCAInterface()->ObtainInterface("PluginFactory0", 1, nullptr));
}

// Builds one host parameter value. The value starts zeroed and strncpy copies at most size - 1
// characters, so the string keeps its terminator and an overlong path is cut. An id other than the
// default gives a value the plug-in has to pass over.
ruravi::REBOParameterValue_t fileValue(const std::string& path, uint32_t id = CPIPerClassPlugin::kCpiFileId) {
    ruravi::REBOParameterValue_t value{};
    value.parameterID = id;
    value.dataType = ruravi::REBO_PARAM_STRING;
    std::strncpy(value.stringValue, path.c_str(), sizeof value.stringValue - 1);
    return value;
}

// The plug-in as the host makes it, with what it printed.
struct Made {
    // Stays null when the factory makes no instance, which is why the destructor tests it.
    CPIPerClassPlugin* plugin = nullptr;
    std::string out, err;
    // Releases under capture so that the plug-in's farewell line does not mix with the test log. A
    // test that releases the plug-in itself must set the pointer to null first, or it would be
    // released twice.
    ~Made() {
        if (plugin) standardOutput([&] { plugin->Release(); });
    }
};

// Runs the factory with both streams captured: the inner capture fills out, the outer one err. An
// empty list is passed as count 0 with a null pointer, the form a host without parameters would
// use.
void make(Made& made, const std::vector<ruravi::REBOParameterValue_t>& values, const char* name = "cpi") {
    made.err = standardError([&] {
        made.out = standardOutput([&] {
            made.plugin = static_cast<CPIPerClassPlugin*>(factory()->Instantiate(
                name, uint32_t(values.size()), values.empty() ? nullptr : values.data()));
        });
    });
}

// The core model's registrar: keeps the factory it is given and answers as told.
class Registrar : public vk::FactoryPluginInterface::Receiver<CPIPluginInterface> {
public:
    // Answers only for the exact name at revision 0. Turning compatible off makes it answer null,
    // which the plug-in has to take as an interface it cannot use.
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t*) override {
        return compatible && minRev == 0 && std::strcmp(ifName, "CPIPluginInterface") == 0 ? this : nullptr;
    }
    bool registerFactory(vk::FactoryPluginInterface::Factory<CPIPluginInterface>* given, uint32_t a,
                         uint32_t b, uint32_t c) override {
        // The arguments are stored before the answer is given, so a refused registration still
        // shows what was offered.
        factory = given;
        numbers = {a, b, c};
        return accept;
    }
    bool compatible = true;
    bool accept = true;
    vk::FactoryPluginInterface::Factory<CPIPluginInterface>* factory = nullptr;
    std::vector<uint32_t> numbers;
};

// The global registry leads to the component registry, and the component registry leads to the
// registrar. The constructor body runs after both members exist, so the pointer it registers
// refers to a finished object even though components is declared second.
struct Simulation {
    Simulation() { global.RegisterInterface("vk.ComponentRegistry", 0, &components); }
    ruravi::CAInterfaceRegistry global{"global", false};
    vk::SimpleComponentRegistry components;
};

// The smallest file that loads: with no classes, any opcode in any instruction set costs 3.
constexpr const char* kThree = "Defaults ISet=* Cpi=3\n";
// Reads, but fails building: A and B overlap at opcode 0x1.  Class A's cost and the profile of X
// would be applied before the check fails.
constexpr const char* kFailsBuilding = "DefineCpuType X ISets=*\n"
                                       "DefineClass A Mask=0xF Value=1 ISet=A32\n"
                                       "DefineClass B Mask=0xF0 Value=0 ISet=A32\n"
                                       "Defaults ISet=* Cpi=9\n"
                                       "DefineCpi A ISet=A32 Cpi=2\n"
                                       "DefineCpi B ISet=A32 Cpi=3\n"
                                       "DefineCpi A ISet=A32 Cpi=4 CpuType=X\n"
                                       "MapCpu top.cpu ToCpuType=X\n";

TEST(CpiPluginFactory, AnswersItsInterfacesTypeAndParameter) {
    ruravi::CAInterface* entry = CPIPerClass_GetCAInterface();
    const struct {
        const char* name;
        uint32_t minRev;
        bool answers;
        uint32_t revision;
    } rows[] = {
        {"PluginFactory0", 0, true, 1},      {"PluginFactory0", 1, true, 1},
        {"PluginFactory0", 2, false, 7},     {"ruravi.CAInterface", 0, true, 0},
        {"ruravi.CAInterface", 1, false, 7}, {"PluginInstance0", 0, false, 7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.minRev));
        // 7 is a marker that no answered row expects. Where the request is refused it must still
        // be there afterwards, which shows that a refusal leaves the caller's revision alone.
        uint32_t revision = 7;
        // A request is met when its minimum revision is not above the one offered: PluginFactory0
        // answers 0 and 1 with revision 1 and refuses 2.
        EXPECT_EQ(entry->ObtainInterface(row.name, row.minRev, &revision) != nullptr, row.answers);
        EXPECT_EQ(revision, row.revision);
    }
    EXPECT_STREQ(factory()->GetType(), "CPI");
    EXPECT_EQ(factory()->GetParameterInfos(nullptr), ruravi::REBO_STATUS_IllegalArgument);
    ASSERT_EQ(factory()->GetNumberOfParameters(), 1u);
    ruravi::REBOParameterInfo_t info;
    ASSERT_EQ(factory()->GetParameterInfos(&info), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(info.id, 0u);
    EXPECT_STREQ(info.name, "cpi_file");
    EXPECT_EQ(info.dataType, uint32_t(ruravi::REBO_PARAM_STRING));
    EXPECT_STREQ(info.description, "A file path to the CPI file to be used for this simulation");
    EXPECT_EQ(info.isRunTime, 0u);
    EXPECT_EQ(info.minValue, 0);
    EXPECT_EQ(info.maxValue, 0);
    EXPECT_EQ(info.defaultValue, 0);
    EXPECT_STREQ(info.defaultString, "");
    // Other tests call factory() again in the same process, so this Release must leave the entry
    // able to serve them.
    factory()->Release();
}

TEST(CpiPlugin, ConstructionReadsTheFirstCpiFileValue) {
    vltest::TempDir dir;
    const std::string good = dir.write("good.cpi", kThree);
    const std::string bad = dir.write("bad.cpi", "Bogus line\n");
    const std::string failing = dir.write("failing.cpi", kFailsBuilding);
    const std::string deferred = "CPIPerClassPlugin: constructed - The CPI file load has been deferred\n";
    const std::string loaded = "CPIPerClassPlugin: constructed - CPI file loaded correctly\n";
    const struct {
        const char* name;
        std::vector<ruravi::REBOParameterValue_t> values;
        std::string out;
        // errors stands for a file that was given but did not load; isLoaded for costs being
        // ready. Both are false in the deferred rows, where no value had the right id and the
        // plug-in is still made.
        bool errors, isLoaded;
    } rows[] = {
        {"no values", {}, deferred, false, false},
        {"no id 0", {fileValue(good, 5), fileValue(good, 1)}, deferred, false, false},
        {"good", {fileValue(good)}, loaded, false, true},
        {"first of two", {fileValue(good), fileValue(bad)}, loaded, false, true},
        {"first of two, bad", {fileValue(bad), fileValue(good)}, "", true, false},
        {"after another id", {fileValue(bad, 3), fileValue(good)}, loaded, false, true},
        {"parse fails", {fileValue(bad)}, "", true, false},
        {"empty path", {fileValue("")}, "", true, false},
        {"build fails",
         {fileValue(failing)},
         "CPIPerClassPlugin: constructed - Original CPI file had errors unfortunately\n",
         true,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Made made;
        make(made, row.values);
        // A file given that does not load makes no instance (the host ends the run): costs would be
        // missing where they were asked for.
        if (row.errors) {
            EXPECT_EQ(made.plugin, nullptr);
            // The destructed line shows that an object was built and then destroyed before the
            // factory returned null. A parse failure prints nothing ahead of it, while a build
            // failure first prints its constructed line.
            EXPECT_EQ(made.out, row.out + "CPIPerClassPlugin: destructed\n");
            EXPECT_NE(made.err, "");
            continue;
        }
        ASSERT_NE(made.plugin, nullptr);
        // A deferred load is not a failed one: fileFailed() is false here even in the rows where
        // loaded() is false too.
        EXPECT_FALSE(made.plugin->fileFailed());
        EXPECT_EQ(made.out, row.out);
        EXPECT_EQ(!made.err.empty(), row.errors) << made.err;
        EXPECT_EQ(made.plugin->loaded(), row.isLoaded);
        EXPECT_STREQ(made.plugin->GetName(), "CPIPerClassPlugin");
        CPIPluginInterface* created = nullptr;
        // create() depends on loaded costs. Without them it returns null and says so, but the
        // plug-in itself stays usable.
        EXPECT_EQ(standardOutput([&] { created = made.plugin->create(); }),
                  row.isLoaded ? "CPIPerClassPlugin: create() returns a interface\n"
                               : "CPIPerClassPlugin: create() returned a null interface\n");
        EXPECT_EQ(created != nullptr, row.isLoaded);
        // The caller owns what create() returns. In the deferred rows this deletes a null pointer,
        // which does nothing.
        delete created;
    }
}

TEST(CpiPlugin, RegistersItsFactoryWithTheCoreModelsRegistrar) {
    // A simulation without the component is a success with no message, because costs are then
    // simply not wanted. Only a component that is present but unsuitable, or one that refuses,
    // gives status 1.
    const struct {
        const char* name;
        bool withEntry, compatible, accept;
        ruravi::REBOReturn_t status;
        const char* err;
    } rows[] = {
        {"no entry", false, true, true, 0, ""},
        {"accepted", true, true, true, 0, ""},
        {"not compatible", true, false, true, 1,
         "CPIPerClassPlugin: ERROR - Simulation CPIPluginInterface is not compatible\n"},
        {"refused", true, true, false, 1,
         "CPIPerClassPlugin: ERROR - Failed to register factory through CPIPluginInterface\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Simulation simulation;
        // Declared before made, so it is destroyed after it: the plug-in is released while the
        // registrar and the registries still exist.
        Registrar registrar;
        registrar.compatible = row.compatible;
        registrar.accept = row.accept;
        if (row.withEntry) simulation.components.registerComponent("CPIPluginInterface", &registrar);
        Made made;
        // No file value is given, so registration is shown to work before any costs are loaded,
        // and under an arbitrary instance name.
        make(made, {}, "any instance name");
        // 99 is neither expected status, so a match proves that the call returned it.
        ruravi::REBOReturn_t status = 99;
        std::string out;
        EXPECT_EQ(standardError([&] {
                      out = standardOutput(
                          [&] { status = made.plugin->RegisterSimulation(&simulation.global); });
                  }),
                  row.err);
        EXPECT_EQ(out, "");
        EXPECT_EQ(status, row.status);
        // The refused row belongs here too, since the registrar records the factory before it says
        // no.
        if (row.withEntry && row.compatible) {
            // The plug-in is itself the registered factory. The cast picks that base within the
            // object, so both sides are compared as the same pointer type.
            EXPECT_EQ(registrar.factory,
                      static_cast<vk::FactoryPluginInterface::Factory<CPIPluginInterface>*>(made.plugin));
            EXPECT_EQ(registrar.numbers, (std::vector<uint32_t>{11, 19, 14}));
        } else {
            EXPECT_EQ(registrar.factory, nullptr);
        }
    }
}

// Two interfaces, a mapping, a file that fails, and a handler that outlives the plug-in.
TEST(CpiPlugin, InterfacesShareOneStoreThatOutlivesThePlugin) {
    vltest::TempDir dir;
    // Type Y has its own default for A64 only. In A64 it costs 5, and in A32 it falls back to the
    // general default of 3.
    const std::string first =
        dir.write("first.cpi", std::string(kThree) + "DefineCpuType Y ISets=*\n"
                                                     "Defaults ISet=A64 CpuType=Y Cpi=5\n"
                                                     "MapCpu top.cluster*.cpu0 ToCpuType=Y\n");
    const std::string second = dir.write("second.cpi", "Defaults ISet=* Cpi=7\n");
    const std::string failing = dir.write("failing.cpi", kFailsBuilding);

    Made made;
    make(made, {fileValue(first)});
    ASSERT_TRUE(made.plugin->loaded()) << made.err;
    std::unique_ptr<CPIPluginInterface> a, b;
    standardOutput([&] {
        a.reset(made.plugin->create());
        b.reset(made.plugin->create());
    });
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());

    vk::CpiPluginHandlerInterface* mapped = nullptr;
    // The mapping wins over the type the caller names: the instance matches top.cluster*.cpu0, so
    // it gets the costs of Y and not those of Other. The second printed line reports that match.
    EXPECT_EQ(standardOutput([&] { mapped = a->GetHandler("top.cluster0.cpu0", "Other"); }),
              "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"top.cluster0.cpu0\" of "
              "Type:\"Other\"\n"
              "CPIPerClassPlugin:top.cluster0.cpu0 matched top.cluster*.cpu0 (mapped to Y)\n");
    vk::CpiPluginHandlerInterface* plain = nullptr;
    // cpu1 matches no mapping, so the type passed in decides, and no match line is printed.
    EXPECT_EQ(standardOutput([&] { plain = b->GetHandler("top.cluster0.cpu1", "Y"); }),
              "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"top.cluster0.cpu1\" of "
              "Type:\"Y\"\n");
    constexpr int32_t kA32 = 0, kA64 = 4;
    EXPECT_EQ(mapped->ComputeCpi(0x91000420, kA64), 5.0);
    EXPECT_EQ(mapped->ComputeCpi(0x1, kA32), 3.0);
    EXPECT_EQ(plain->ComputeCpi(0x91000420, kA64), 5.0);

    // A file that reads but fails building changes nothing that any interface answers.
    std::ostringstream printed;
    // The whole store is printed as text before the failing load and again after it, so a change
    // in any printed part would show.
    static_cast<CPIPerClass::PluginImplementation*>(a.get())->store().Print(printed);
    // Starts true, so the false expected below must come from LoadCpiFile.
    bool result = true;
    EXPECT_NE(standardError([&] { result = b->LoadCpiFile(failing.c_str()); }), "");
    EXPECT_FALSE(result);
    std::ostringstream after;
    static_cast<CPIPerClass::PluginImplementation*>(a.get())->store().Print(after);
    EXPECT_EQ(after.str(), printed.str());
    vk::CpiPluginHandlerInterface* again = nullptr;
    // Had the failing file left its mapping and profile behind, top.cpu would be of type X, and
    // opcode 0x1, which matches class A (0x1 & 0xF = 1), would cost 4. The answer stays 3.
    standardOutput([&] { again = a->GetHandler("top.cpu", "X"); });
    EXPECT_EQ(again->ComputeCpi(0x1, kA32), 3.0);
    a->ReleaseHandler(again);
    EXPECT_NE(standardError([&] { result = b->LoadCpiFile((dir.path() + "/missing.cpi").c_str()); }), "");
    EXPECT_FALSE(result);

    // A file loaded through one interface is what the other hands out next.
    standardError([&] { EXPECT_TRUE(b->LoadCpiFile(second.c_str())); });
    // Type Z is defined nowhere, so the general default of the second file applies: 7.
    standardOutput([&] { again = a->GetHandler("top.cluster0.cpu1", "Z"); });
    EXPECT_EQ(again->ComputeCpi(0x1, kA32), 7.0);
    a->ReleaseHandler(again);

    // The core model releases its handlers and interfaces after the host released the plug-in.
    EXPECT_EQ(standardOutput([&] { made.plugin->Release(); }), "CPIPerClassPlugin: destructed\n");
    // Keeps the destructor of made from releasing the plug-in a second time.
    made.plugin = nullptr;
    // Handlers obtained before the second load keep the costs of the first file: 5 and 3 rather
    // than 7. They also keep working without the plug-in.
    EXPECT_EQ(mapped->ComputeCpi(0x91000420, kA64), 5.0);
    EXPECT_EQ(plain->ComputeCpi(0x1, kA32), 3.0);
    // Releasing null is allowed and does nothing that the calls below would notice.
    a->ReleaseHandler(nullptr);
    a->ReleaseHandler(mapped);
    // One interface goes while the other still holds a handler, so b must be able to release plain
    // without a. Each handler goes back to the interface that gave it out.
    a.reset();
    b->ReleaseHandler(plain);
}

// Classes written from the architecture's encodings, checked against what the aarch64 assembler
// makes of each instruction.
TEST(CpiPlugin, HandlersCostTheAssemblersEncodings) {
    vltest::TempDir dir;
    const std::string source = dir.write("code.s", "add x0, x1, #1\n"     // ADD (immediate), 64-bit
                                                   "add w5, w6, #4095\n"  // ADD (immediate), 32-bit
                                                   "ldr x2, [x3, #8]\n"   // LDR (immediate), unsigned offset
                                                   "sub x0, x1, #1\n"     // no class
                                                   "ldr w2, [x3, #8]\n"); // no class: 32-bit load
    // The assembler makes an object file, and objcopy reduces its .text section to the bare
    // instruction words that the loop below reads.
    const vltest::CommandResult assembled =
        vltest::runCommand("cd " + vltest::shellQuote(dir.path()) +
                           " && aarch64-linux-gnu-as -o code.o code.s && aarch64-linux-gnu-objcopy -O binary "
                           "-j .text code.o code.bin");
    if (assembled.status != 0) GTEST_SKIP() << "no aarch64 binutils: " << assembled.output;
    const std::string code = vltest::readFile(dir.file("code.bin"));
    // Five instructions of 4 bytes each. A different size would make the offsets in the loop
    // wrong, so the test stops here.
    ASSERT_EQ(code.size(), 20u);

    // The AddImm mask leaves out the top bit, which tells 64-bit from 32-bit, so both adds match:
    // 0x91000420 & 0x7F800000 = 0x11000000. The sub gives 0x51000000 and does not match. The LdrX
    // mask keeps the size bits, so the 32-bit load is left out.
    const std::string file =
        dir.write("classes.cpi", "DefineClass AddImm Mask=0x7F800000 Value=0x11000000 ISet=A64\n"
                                 "DefineClass LdrX Mask=0xFFC00000 Value=0xF9400000 ISet=A64\n"
                                 "DefineCpi AddImm ISet=A64 Cpi=2\n"
                                 "DefineCpi LdrX ISet=A64 Cpi=4\n");
    Made made;
    make(made, {fileValue(file)});
    ASSERT_TRUE(made.plugin->loaded()) << made.err;
    std::unique_ptr<CPIPluginInterface> costs;
    vk::CpiPluginHandlerInterface* handler = nullptr;
    standardOutput([&] {
        costs.reset(made.plugin->create());
        handler = costs->GetHandler("core", "any");
    });
    // In the order of the source lines. The last two match no class, and as the file has no
    // Defaults line they cost 1.
    const double expected[] = {2, 2, 4, 1, 1};
    for (size_t i = 0; i < 5; ++i) {
        uint32_t opcode = 0;
        // Copying the bytes avoids reading a uint32_t through a char pointer that may not be
        // aligned for it.
        std::memcpy(&opcode, code.data() + 4 * i, 4); // little-endian on both sides
        EXPECT_EQ(handler->ComputeCpi(opcode, 4), expected[i]) << i << std::hex << " opcode 0x" << opcode;
    }
    costs->ReleaseHandler(handler);
}

} // namespace
