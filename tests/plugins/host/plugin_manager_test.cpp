/*
 * Drives PluginManager through loading, publishing parameters and instantiating, against small
 * plug-in libraries beside the test program and built-in entries that lead into one of them. The
 * plug-ins log the calls they get; the test opens the same library itself, which yields the same
 * loaded copy, and reads the log there. That log outlives a single test, so it is cleared before
 * each. Reports of the manager go to a stream given to its constructor. The full path is: load a
 * list, fetch the parameter infos, hand back one value for each, instantiate, release.
 */
#include "plugins/host/plugin_manager.h"

#include "framework/component/files_read.h"
#include "framework/component/global_data.h"
#include "framework/util/os.h"
#include "plugins/host/plugin_instance.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

using plugin_host::BuiltinPlugin;
using plugin_host::HostPluginInstance;
using plugin_host::PluginManager;

namespace {

std::string binDirectory() {
    std::string directory;
    fs::getExecutableDirectory(directory);
    return directory;
}

// The variant "current", for example, gives vltest_host_plugin_current.so in the program's own
// directory.
std::string pluginPath(const char* variant) {
    return binDirectory() + "/vltest_host_plugin_" + variant + ".so";
}

// Output of a shell command, without its last line end.
std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    // A count of 0 means the end of the output or a read error, and ends the loop. When the pipe
    // cannot be opened, the result is an empty string.
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    ::pclose(pipe);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The dynamic loader's message for a library that cannot be opened, as Python's ctypes reports it.
std::string loaderMessage(const std::string& path) {
    // The path reaches Python as an argument in single quotes, so it must not contain one itself.
    return commandOutput(vltest::python() + " -c 'import ctypes,sys\ntry:\n ctypes.CDLL(sys.argv[1])\nexcept OSError as e:\n "
                         "print(e)' '" +
                         path + "'");
}

// One plug-in library, opened by the test as well, to read what the host called.
struct Library {
    // When opening fails, the function pointers stay null, so callers check handle before they use
    // entry or log(). Clearing the log matters because the library may already be loaded and hold
    // lines from earlier calls.
    explicit Library(const char* variant) : handle(::dlopen(pluginPath(variant).c_str(), RTLD_NOW)) {
        if (!handle) return;
        entry = reinterpret_cast<YOL::PluginEntryPoint>(::dlsym(handle, "GetCAInterface"));
        logOf = reinterpret_cast<const char* (*)()>(::dlsym(handle, "testPluginLog"));
        clearLog = reinterpret_cast<void (*)()>(::dlsym(handle, "testPluginClearLog"));
        clearLog();
    }
    ~Library() {
        // Gives back this object's reference; the library stays loaded as long as another opener,
        // such as the host, still holds one.
        if (handle) ::dlclose(handle);
    }
    std::string log() const { return logOf(); }

    void* handle;
    YOL::PluginEntryPoint entry = nullptr;
    const char* (*logOf)() = nullptr;
    void (*clearLog)() = nullptr;
};

Library& currentLibrary() {
    // Made at the first call and kept until the program ends, so the entry function used by the
    // built-ins stays valid across tests.
    static Library library("current");
    return library;
}

// The shared entry point of the built-ins X and Y: both lead to the same plug-in code and write to
// the same log.
ruravi::CAInterface* currentEntry() {
    return currentLibrary().entry();
}

// Counts hits that do not overlap, as the search resumes behind each one. The part must not be
// empty, or the search would stay at one place and not end.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::string textOf(const char* field) {
    return std::string(field);
}

// The names come in published order, so an index into the result equals the id under which the
// engine knows the parameter.
std::vector<std::string> parameterNames(PluginManager& manager) {
    std::vector<std::string> names;
    for (const ruravi::REBOParameterInfo_t& info : manager.getParameterInfos())
        names.push_back(textOf(info.name));
    return names;
}

// One value per published parameter, at its default, as the engine hands them back.
std::vector<ruravi::REBOParameterValue_t> defaultValues(PluginManager& manager) {
    std::vector<ruravi::REBOParameterValue_t> values;
    for (const ruravi::REBOParameterInfo_t& info : manager.getParameterInfos()) {
        ruravi::REBOParameterValue_t value{};
        value.parameterID = info.id;
        value.dataType = info.dataType;
        // Number and text are both copied whatever the type is; dataType tells which one counts.
        value.intValue = info.defaultValue;
        ruravi::REBOCopyText(value.stringValue, info.defaultString);
        values.push_back(value);
    }
    return values;
}

class PluginManagerTest : public ::testing::Test {
protected:
    // The environment and GlobalData belong to the whole process. Starting with no list and
    // optLevelGiven at 0 keeps out what an earlier test left, such as the 1 that a listed plova
    // sets.
    void SetUp() override {
        env.set("VL_PLUGINS", nullptr);
        env.set("VL_TRACE_PLUGINS", nullptr);
        vk::GlobalData::instance().optLevelGiven = 0;
        ::dlerror();
        // The dlerror call above drops any older message, so the text printed here concerns this
        // library.
        ASSERT_TRUE(currentLibrary().handle) << ::dlerror();
        currentLibrary().clearLog();
    }
    // X and Y are the current test plug-in; Z is a built-in that is not linked.
    vltest::ScopedEnvList env;
    std::vector<BuiltinPlugin> builtins{{"X", &currentEntry}, {"Y", &currentEntry}, {"Z", nullptr}};
    // Collects the text of all managers a test gives it to; tests that judge one manager's output
    // by itself use a local stream.
    std::ostringstream errors;
};

} // namespace

// A built-in found by symbol lookup in the program, as the executable exports its own.
extern "C" __attribute__((visibility("default"))) ruravi::CAInterface* ArchMsgTrace_GetCAInterface() {
    // This name is not in the fixture's builtins, so the manager can reach it only by the symbol;
    // extern "C" keeps that symbol unmangled.
    return currentEntry();
}

// VL_TRACE_PLUGINS is read first although VL_PLUGINS names the same instance: its entry keeps A
// and the other becomes A0. With three parameters each, A holds positions 0 to 2 and A0 starts at
// 3.
TEST_F(PluginManagerTest, TheTwoVariablesShareTheInstanceNames) {
    env.set("VL_TRACE_PLUGINS", "A=<<internal><X>>");
    env.set("VL_PLUGINS", "A=<<internal><Y>>");
    PluginManager manager(builtins, &errors);
    manager.loadPlugins();
    EXPECT_EQ(errors.str(), "");
    ASSERT_EQ(manager.parameterRanges().count("A"), 1u);
    ASSERT_EQ(manager.parameterRanges().count("A0"), 1u);
    EXPECT_EQ(manager.parameterRanges().at("A").first, 0);
    EXPECT_EQ(manager.parameterRanges().at("A").count, 3);
    EXPECT_EQ(manager.parameterRanges().at("A0").first, 3);
    // X and Y share one entry function but are two built-ins, so each has its own record.
    ASSERT_EQ(manager.libraries().size(), 2u);
    EXPECT_EQ(manager.libraries()[0]->instanceNames, std::vector<std::string>{"A"});
    EXPECT_EQ(manager.libraries()[1]->instanceNames, std::vector<std::string>{"A0"});
    const std::vector<std::string> names = parameterNames(manager);
    EXPECT_EQ(names, (std::vector<std::string>{"TRACE.A.trace-file", "TRACE.A.p", "TRACE.A.flag", "TRACE.A0.trace-file",
                                               "TRACE.A0.p", "TRACE.A0.flag"}));
    // The engine gets ids 0 to n-1; the host keeps the plug-in's own.
    const auto infos = manager.getParameterInfos();
    for (size_t i = 0; i < infos.size(); ++i)
        EXPECT_EQ(infos[i].id, i);
    EXPECT_EQ(std::string(infos[0].defaultString), "out.log");
    EXPECT_EQ(infos[1].defaultValue, 12);
    // True although no list names plova: loadPlugins tries it unasked, and the flag tells of the
    // attempt, not of its success.
    EXPECT_TRUE(manager.isPlovaLoaded());
}

TEST_F(PluginManagerTest, GroupsBecomeTheInstanceParametersAndBuiltinsAreFoundInTheProgram) {
    PluginManager manager(builtins, &errors);
    // A group belongs to the entry it stands before, so trace-file goes to ArchMsg and flag to F.
    // A group without '=' is kept with an empty text.
    manager.loadList("|trace-file=out.txt|ArchMsg=<<internal><ArchMsgTrace_GetCAInterface>>;|flag|F=<<internal><X>>");
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(manager.instanceParameters().at("ArchMsg"), (std::map<std::string, std::string>{{"trace-file", "out.txt"}}));
    EXPECT_EQ(manager.instanceParameters().at("F"), (std::map<std::string, std::string>{{"flag", ""}}));
    EXPECT_EQ(parameterNames(manager)[0], "TRACE.ArchMsg.trace-file");
    // A built-in comes from the program itself, so its record has no library handle.
    EXPECT_EQ(manager.libraries()[0]->handle, nullptr);
}

TEST_F(PluginManagerTest, LoadFailuresAreReportedAndTheNameIsStillTaken) {
    const std::string missing = "/nonexistent-dir/missing.so";
    // The fixture's three names come first, followed by three that the manager knows by itself.
    const std::string kBuiltinNames =
        "X, Y, Z, ArchMsgTrace_GetCAInterface, BervixTrace_GetCAInterface, DAPValPlugin_GetCAInterface.";
    struct Row {
        std::string entry;
        std::string specification;
        std::string message; // empty: nothing printed
    } rows[] = {
        {"x=<<quiet>>" + missing, "<<quiet>>" + missing, ""},
        {"x=" + missing, missing, "Error loading plugin: " + loaderMessage(missing)},
        {"x=" + pluginPath("no_factory"), pluginPath("no_factory"),
         "Plugin does not implement a PluginFactory method."},
        {"x=" + pluginPath("null_entry"), pluginPath("null_entry"),
         "Plugin's GetCAInterface method did return a 0 pointer."},
        {"x=" + pluginPath("no_entry"), pluginPath("no_entry"),
         "Plugin does not contain GetCAInterface or Tolvi entry points.Is this really a valid plugin ?"},
        // Only built-in entry points: another symbol of the program is not called as one.
        {"x=<<internal><NoSuchEntryPoint>>", "<<internal><NoSuchEntryPoint>>",
         "\"NoSuchEntryPoint\" is not a built-in plug-in; they are " + kBuiltinNames},
        {"x=<<internal><printf>>", "<<internal><printf>>",
         "\"printf\" is not a built-in plug-in; they are " + kBuiltinNames},
        {"x=<<internal><getpid>>", "<<internal><getpid>>",
         "\"getpid\" is not a built-in plug-in; they are " + kBuiltinNames},
        // Built-ins this program does not link are left out silently.
        {"x=<<internal><Z>>", "<<internal><Z>>", ""},
        {"x=<<internal><BervixTrace_GetCAInterface>>", "<<internal><BervixTrace_GetCAInterface>>", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        std::ostringstream out;
        PluginManager manager(builtins, &out);
        manager.loadList(row.entry);
        EXPECT_EQ(out.str(),
                  row.message.empty() ? "" : "When loading plugin \"" + row.specification + "\":\n" + row.message + "\n");
        // A failed entry still occupies its name, with a range of no parameters. It leaves no
        // library record and, unlike an instance refused later, no null entry among the instances.
        ASSERT_EQ(manager.parameterRanges().count("x"), 1u);
        EXPECT_EQ(manager.parameterRanges().at("x").count, 0);
        EXPECT_TRUE(manager.libraries().empty());
        EXPECT_TRUE(manager.instantiatePlugins({}).empty());
    }
}

TEST_F(PluginManagerTest, OneLibraryUnderTwoNamesIsOpenedOnce) {
    // Opened before the manager loads it, so the log starts empty and stays readable through this
    // object.
    Library library("type_t");
    ASSERT_TRUE(library.handle);
    const std::string path = pluginPath("type_t");
    PluginManager manager(builtins, &errors);
    manager.loadList("a=" + path + ";b=" + path);
    EXPECT_EQ(errors.str(), "");
    ASSERT_EQ(manager.libraries().size(), 1u);
    EXPECT_EQ(manager.libraries()[0]->instanceNames, (std::vector<std::string>{"a", "b"}));
    // A single line for two entries: the entry point is called once and its result serves both
    // names.
    EXPECT_EQ(library.log(), "GetCAInterface\n");
    EXPECT_EQ(manager.parameterRanges().at("a").first, 0);
    EXPECT_EQ(manager.parameterRanges().at("b").first, 3);
    EXPECT_EQ(manager.parameterRanges().at("b").count, 3);
    // Position 4 is b's second parameter: b starts at 3, and p follows trace-file. The leading T
    // is the type this plug-in gives, where the current one gives TRACE.
    EXPECT_EQ(parameterNames(manager)[4], "T.b.p");
}

TEST_F(PluginManagerTest, ExecPathIsTheProgramsDirectory) {
    // The oracle: the directory of the program's resolved path.
    const std::string directory = commandOutput("dirname \"$(readlink -f /proc/" + std::to_string(::getpid()) + "/exe)\"");
    // Ensures that the program and the shell agree on the directory before the placeholder is
    // tested with it.
    ASSERT_EQ(directory, binDirectory());
    PluginManager manager(builtins, &errors);
    manager.loadList("<<exec_path>>vltest_host_plugin_current.so");
    EXPECT_EQ(errors.str(), "");
    ASSERT_EQ(manager.libraries().size(), 1u);
    EXPECT_NE(manager.libraries()[0]->handle, nullptr);
    // No slash follows the placeholder, so the derived name keeps <<exec_path>> and loses just the
    // .so ending.
    EXPECT_EQ(parameterNames(manager)[0], "TRACE.<<exec_path>>vltest_host_plugin_current.trace-file");
}

TEST_F(PluginManagerTest, ATrailingSeparatorIsOneMoreEmptyEntry) {
    PluginManager manager(builtins, &errors);
    manager.loadList("<<internal><X>>;");
    EXPECT_EQ(errors.str(), "When loading plugin \"\":\nError loading plugin: the entry names no file\n");
    // The faulty empty entry does not disturb the one before it: X is loaded, and the empty name
    // is taken as well.
    EXPECT_EQ(manager.parameterRanges().count("X"), 1u);
    EXPECT_EQ(manager.parameterRanges().count(""), 1u);
}

// An entry without a file, after one whose library failed (quietly or not), names its own fault,
// never the other entry's loader error.
TEST_F(PluginManagerTest, AnEntryWithoutAFileNamesItsOwnFault) {
    const std::string missing = "/nonexistent-dir/missing.so";
    const std::string own = "When loading plugin \"\":\nError loading plugin: the entry names no file\n";
    const std::string loud =
        "When loading plugin \"" + missing + "\":\nError loading plugin: " + loaderMessage(missing) + "\n";
    for (const auto& [before, printed] : {std::pair{"<<quiet>>" + missing, std::string()}, std::pair{missing, loud}}) {
        SCOPED_TRACE(before);
        std::ostringstream out;
        PluginManager manager(builtins, &out);
        // Nothing follows "b=", so the specification is empty and the report for b quotes an empty
        // string.
        manager.loadList("a=" + before + ";b=");
        EXPECT_EQ(out.str(), printed + own);
    }
}

// Of 102 equal entries the first takes ArchMsg and the next hundred take ArchMsg0 to ArchMsg99,
// which makes 101 names. ArchMsg99 is the 101st, so its parameters start at 100 * 3 = 300.
TEST_F(PluginManagerTest, DuplicateNamesTakeNumbersUntilTheHundredAreUsed) {
    std::string list;
    for (int i = 0; i < 102; ++i)
        list += "ArchMsg=<<internal><X>>;";
    // Drops the last separator, which would otherwise add an empty entry and a report of its own.
    list.pop_back();
    PluginManager manager(builtins, &errors);
    manager.loadList(list);
    EXPECT_EQ(manager.parameterRanges().size(), 101u);
    EXPECT_EQ(manager.parameterRanges().count("ArchMsg0"), 1u);
    EXPECT_EQ(manager.parameterRanges().count("ArchMsg99"), 1u);
    EXPECT_EQ(manager.parameterRanges().at("ArchMsg99").first, 300);
    // The 102nd is refused, not a second ArchMsg99 over the first one's parameters.
    EXPECT_EQ(errors.str(), "When loading plugin \"<<internal><X>>\":\nToo many instances named \"ArchMsg\": ArchMsg "
                            "and ArchMsg0 to ArchMsg99 are taken.\n");
    // All accepted names gather in the one record of built-in X.
    EXPECT_EQ(manager.libraries()[0]->instanceNames.size(), 101u);
}

TEST_F(PluginManagerTest, PlovaIsTriedOnceAndReportedOnlyWhenAskedFor) {
    {
        PluginManager manager(builtins, &errors);
        manager.loadPlugins();
        EXPECT_EQ(errors.str(), "") << "plova.so is optional";
        EXPECT_TRUE(manager.isPlovaLoaded());
        // The name is taken even though the library could not be loaded, as with any failed entry.
        EXPECT_EQ(manager.parameterRanges().count("plova"), 1u);
    }
    // The optimisation-level option asks for it.
    vk::GlobalData::instance().optLevelGiven = 1;
    {
        std::ostringstream out;
        PluginManager manager(builtins, &out);
        manager.loadPlugins();
        EXPECT_EQ(out.str(), "When loading plugin \"plova.so\":\nError loading plugin: " + loaderMessage("plova.so") + "\n");
        // loadPlugins has already made the attempt, so this call must add nothing to the output.
        manager.loadPlovaPlugin();
        EXPECT_EQ(occurrences(out.str(), "plova.so"), 2u) << "once: the message names it twice";
    }
}

TEST_F(PluginManagerTest, PlovaFromAListSetsTheFlagAndASecondEntryIsDropped) {
    const std::string path = pluginPath("type_t");
    // Two entries of one name with different groups and plug-ins, so the checks below can tell
    // which of them was kept.
    env.set("VL_PLUGINS", ("|p=5|plova=" + path + ";|q=1|plova=<<internal><X>>").c_str());
    PluginManager manager(builtins, &errors);
    manager.loadPlugins();
    EXPECT_EQ(errors.str(), "");
    // SetUp left this at 0; loading an entry named plova turned it to 1.
    EXPECT_EQ(vk::GlobalData::instance().optLevelGiven, 1);
    // Other duplicates would get a number, but there is no plova0: the second entry goes, together
    // with its q=1.
    EXPECT_EQ(manager.parameterRanges().size(), 1u);
    EXPECT_EQ(manager.instanceParameters().at("plova"), (std::map<std::string, std::string>{{"p", "5"}}));
    // For plova the instance name is left out of the parameter names: T.p, not T.plova.p.
    EXPECT_EQ(parameterNames(manager), (std::vector<std::string>{"T.trace-file", "T.p", "T.flag"}));
    EXPECT_EQ(manager.libraries().size(), 1u);
}

TEST_F(PluginManagerTest, InstancesGetTheirValuesAndUnknownTextsAreWarned) {
    PluginManager manager(builtins, &errors);
    // A sets p to 0x10, which is 16, and flag to on, which is 1; bogus fits no parameter and
    // causes the warning. B sets just trace-file.
    manager.loadList("|p=0x10||flag=on||bogus=1|A=<<internal><X>>;|trace-file=t.txt|B=<<internal><X>>");
    // These are plain defaults, so the differing values in the log below can come only from the
    // list's groups.
    const std::vector<ruravi::REBOParameterValue_t> values = defaultValues(manager);
    const std::vector<TracePluginInstance*> instances = manager.instantiatePlugins(values);
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_EQ(errors.str(), "Warning: Unknown parameter |bogus=1| for TRACE.A\n");
    // The numbers before '=' are the plug-in's own ids 7, 8 and 9, translated back from the
    // engine's 0 to 5.
    EXPECT_EQ(currentLibrary().log(), "GetCAInterface\nInstantiate TRACE.A 7=out.log 8=16 9=1\n"
                                      "Instantiate TRACE.B 7=t.txt 8=12 9=0\n");
    EXPECT_EQ(instances[0]->getName(), "TRACE.A");
    // The manager hands the instances out, and the caller releases them.
    for (TracePluginInstance* instance : instances)
        instance->Release();
}

// The files a built-in plug-in's parameters name are known before any instance is made, each under
// where the user named it: a plug-in list's own value, which the instance is made with, by that list;
// the value handed back by the engine (-C) by its parameter.  A library is no built-in: its
// parameters name no file.
TEST_F(PluginManagerTest, FilesNamedByParametersAreKnownWhereTheUserNamedThem) {
    // Tells which files the parameters of built-in X name, here the text of trace-file. A, B and C
    // are all made from X, so it covers the three of them, but not the library at the end of the
    // second list.
    vk::registerParameterFiles("X", [](const vk::Params& parameters) -> std::vector<vk::ParameterFile> {
        return {{"trace-file", parameters.text("trace-file")}};
    });
    env.set("VL_TRACE_PLUGINS", "|trace-file=listed.cpi|A=<<internal><X>>");
    env.set("VL_PLUGINS", ("B=<<internal><X>>;|trace-file=own.cpi|C=<<internal><X>>;" + pluginPath("current")).c_str());
    PluginManager manager(builtins, &errors);
    manager.loadPlugins();
    std::vector<ruravi::REBOParameterValue_t> values = defaultValues(manager);
    const std::vector<std::string> names = parameterNames(manager);
    // Every instance gets given.cpi from the engine. It shows up for B alone, because A and C have
    // a value in their lists that wins, and the library's parameters are not looked at.
    for (ruravi::REBOParameterValue_t& value : values)
        if (names[value.parameterID].find(".trace-file") != std::string::npos)
            ruravi::REBOCopyText(value.stringValue, "given.cpi");
    manager.noteFilesNamedByParameters(values);
    std::vector<std::pair<std::string, std::string>> noted;
    // The record may hold files noted elsewhere in the process; the .cpi ending picks out those of
    // this test.
    for (const vk::FileRead& file : vk::filesRead())
        if (file.path.find(".cpi") != std::string::npos) noted.push_back({file.setting, file.path});
    EXPECT_EQ(noted, (std::vector<std::pair<std::string, std::string>>{{"VL_TRACE_PLUGINS |trace-file=|", "listed.cpi"},
                                                                        {"-C TRACE.B.trace-file", "given.cpi"},
                                                                        {"-P or VL_PLUGINS |trace-file=|", "own.cpi"}}));
    EXPECT_EQ(errors.str(), "");
}

// An instance the plug-in refuses is a null entry in its place, reported; the others are made.
TEST_F(PluginManagerTest, AnInstanceThatCannotBeMadeIsANullEntry) {
    PluginManager manager(builtins, &errors);
    // With p at -1 the test plug-in makes no instance, while B keeps the default of 12 and
    // succeeds.
    manager.loadList("|p=-1|A=<<internal><X>>;B=<<internal><X>>");
    const std::vector<TracePluginInstance*> instances = manager.instantiatePlugins(defaultValues(manager));
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_EQ(instances[0], nullptr);
    // Must hold before the name is read and Release is called, since a null entry is a regular
    // result here.
    ASSERT_NE(instances[1], nullptr);
    EXPECT_EQ(instances[1]->getName(), "TRACE.B");
    EXPECT_EQ(errors.str(), "Failed to instantiate plugin \"<<internal><X>>\" instance \"A\".\n");
    instances[1]->Release();
}

TEST_F(PluginManagerTest, AnOldInstanceIsRegisteredThroughItsWrapperInPhaseEight) {
    Library library("revision0");
    ASSERT_TRUE(library.handle);
    PluginManager manager(builtins, &errors);
    manager.loadList("old=" + pluginPath("revision0"));
    EXPECT_EQ(parameterNames(manager)[0], "TRACE.old.trace-file") << "a factory of revision 0 has the type TRACE";
    ASSERT_EQ(manager.libraries().size(), 1u);
    EXPECT_NE(manager.libraries()[0]->factory, nullptr);
    // A library fills the member for its own revision; with a revision 0 factory the current one
    // stays null.
    EXPECT_EQ(manager.libraries()[0]->currentFactory, nullptr);
    std::vector<TracePluginInstance*> instances = manager.instantiatePlugins({});
    ASSERT_EQ(instances.size(), 1u);
    // The static_cast relies on the manager's instances being HostPluginInstance objects; the
    // dynamic_cast then shows that the old instance sits behind a wrapper.
    EXPECT_NE(dynamic_cast<YOL::v1::PluginWrapper1*>(static_cast<HostPluginInstance*>(instances[0])->instance()),
              nullptr);
    ruravi::CAInterfaceRegistry registry("r", false);
    // Both calls report success without reaching the plug-in: the log checked next still ends with
    // the instantiation.
    for (uint32_t phase : {0u, 1u})
        EXPECT_TRUE(instances[0]->RegisterSimulation(&registry, phase));
    EXPECT_EQ(library.log(), "GetCAInterface\nInstantiate TRACE.old\n");
    // In this phase the wrapper's RegisterSimulation is passed on, and the plug-in logs it with
    // the registry it was given.
    EXPECT_TRUE(instances[0]->RegisterSimulation(&registry, 8));
    instances[0]->Release();
    EXPECT_EQ(library.log(), "GetCAInterface\nInstantiate TRACE.old\nTRACE.old RegisterSimulation registry\nTRACE.old Release\n");
}

TEST_F(PluginManagerTest, ParameterTextsAreConvertedByType) {
    // Longer than a string value can carry: of the 2000 characters the plug-in receives the first
    // 1023.
    const std::string longText(2000, 'x');
    struct Row {
        // Numbers follow the C prefixes: 010 is octal and gives 8, -0x10 gives -16. For flag, yes,
        // on, an empty text and Truly give 1, while off, no and fast give 0; a number is kept as
        // it is, so 0x10 arrives as 16.
        std::string groups;
        std::string values; // as the plug-in receives them: 7=trace-file 8=p 9=flag
    } rows[] = {
        {"|flag=yes|", "7=out.log 8=12 9=1"},
        {"|flag=on|", "7=out.log 8=12 9=1"},
        {"|flag=off|", "7=out.log 8=12 9=0"},
        {"|flag=no|", "7=out.log 8=12 9=0"},
        {"|flag|", "7=out.log 8=12 9=1"},
        {"|flag=0x10|", "7=out.log 8=12 9=16"},
        {"|flag=Truly|", "7=out.log 8=12 9=1"},
        {"|flag=fast|", "7=out.log 8=12 9=0"},
        {"|p=010|", "7=out.log 8=8 9=0"},
        {"|p=-0x10|", "7=out.log 8=-16 9=0"},
        {"|trace-file=" + longText + "|", "7=" + longText.substr(0, 1023) + " 8=12 9=0"},
    };
    for (const Row& row : rows) {
        // Shortened, as the last row is more than 2000 characters long.
        SCOPED_TRACE(row.groups.substr(0, 40));
        // An instance named E of type TRACE: its names begin "TRACE.E.", which holds "E." early.
        PluginManager manager(builtins, &errors);
        manager.loadList(row.groups + "E=<<internal><X>>");
        const std::vector<ruravi::REBOParameterValue_t> values = defaultValues(manager);
        // Clears the GetCAInterface line written while loading, so the log then holds the
        // instantiation alone.
        currentLibrary().clearLog();
        const auto instances = manager.instantiatePlugins(values);
        ASSERT_EQ(instances.size(), 1u);
        EXPECT_EQ(currentLibrary().log(), "Instantiate TRACE.E " + row.values + "\n");
        for (TracePluginInstance* instance : instances)
            instance->Release();
    }
    EXPECT_EQ(errors.str(), "") << "no text is left over as unknown";
}
