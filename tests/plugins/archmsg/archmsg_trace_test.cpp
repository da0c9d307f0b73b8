// The ArchMsg plug-in as the host drives it: made by its factory with parameter values, registered
// with a system trace of real component traces and event sources, fired, released.

#include "plugins/archmsg/archmsg_trace.h"

#include "framework/trace/component_trace.h"
#include "framework/trace/event_source.h"
#include "framework/trace/system_trace.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using YOL::v1::FIELD_TYPE_UNSIGNED;

// ObtainInterface returns an untyped face, so the cast is right only because the name asked for
// matches the type cast to.
YOL::v1::PluginFactory& factory() {
    return *static_cast<YOL::v1::PluginFactory*>(ArchMsgTrace_GetCAInterface()->ObtainInterface("PluginFactory0", 1, nullptr));
}

// The value starts zeroed and at most size - 1 characters are copied, so the string stays
// terminated; longer text is cut.
ruravi::REBOParameterValue_t text(uint32_t id, const std::string& value) {
    ruravi::REBOParameterValue_t v{};
    v.parameterID = id;
    v.dataType = ruravi::REBO_PARAM_STRING;
    std::strncpy(v.stringValue, value.c_str(), sizeof v.stringValue - 1);
    return v;
}
// A boolean parameter travels in the integer member, as 0 or 1.
ruravi::REBOParameterValue_t flag(uint32_t id, bool on) {
    ruravi::REBOParameterValue_t v{};
    v.parameterID = id;
    v.dataType = ruravi::REBO_PARAM_BOOL;
    v.intValue = on;
    return v;
}

// Components, each with "ArchMsg" sources of one 4-byte field "KEY", under a system trace.
class System {
public:
    // Gives every component its own copy of every source, and builds the system trace only once
    // all of them are in place.
    System(const std::vector<std::string>& paths, const std::vector<std::pair<std::string, std::string>>& sources) {
        std::map<std::string, ruravi::CAInterface*> subsystems;
        for (const std::string& path : paths) {
            components_.push_back(std::make_unique<vk::ComponentTrace>(path.c_str(), "T"));
            for (const auto& s : sources) {
                // Handed over to the component just below; the map keeps a bare pointer that is
                // good only while the component lives.
                auto* source = new vk::EventSourceBase(s.first.c_str(), s.second.c_str());
                source->addField("KEY", "", FIELD_TYPE_UNSIGNED, 4, 4);
                components_.back()->addOwnedTraceSource(source);
                byName_[path + ":" + s.first] = source;
            }
            subsystems[path] = components_.back().get();
        }
        manager_ = std::make_unique<VKTraceManager>(subsystems);
    }
    ruravi::CAInterface* registry() { return manager_.get(); }
    // An unknown path or source name makes at() throw, so a misspelt name ends the test instead of
    // firing nothing.
    void fire(const std::string& path, const std::string& source, uint64_t key) {
        const vk::TraceArg arg{vk::TraceArg::UnsignedInt, 0, key, nullptr};
        byName_.at(path + ":" + source)->fireArgs(&arg, 1);
    }

private:
    // Members are destroyed in reverse order: the manager goes first, then the components whose
    // addresses it was given. Holding components by pointer also keeps those addresses fixed while
    // the vector grows.
    std::vector<std::unique_ptr<vk::ComponentTrace>> components_;
    std::map<std::string, vk::EventSourceBase*> byName_;
    std::unique_ptr<VKTraceManager> manager_;
};

// An instance writing into a file of its own.
class Plugin {
public:
    // Creates the instance through the factory, as a host would, and registers it with the system.
    // Declare a Plugin after its System, so that it is released while the sources still exist.
    Plugin(System& system, std::vector<ruravi::REBOParameterValue_t> values = {}) : file_(dir_.file("out.txt")) {
        // The file parameter is put in front of the caller's values, so every instance made here
        // writes into its own temporary directory.
        values.insert(values.begin(), text(ArchMsgTrace::kTraceFile, file_));
        instance_ = static_cast<YOL::v1::PluginInstance*>(
            factory().Instantiate("TRACE.ArchMsg", uint32_t(values.size()), values.data())
                ->ObtainInterface("PluginInstance0", 1, nullptr));
        EXPECT_EQ(0u, instance_->RegisterSimulation(system.registry()));
    }
    ~Plugin() { release(); }
    // Clearing the pointer makes a second call harmless: the destructor calls this again after a
    // test has released the instance itself.
    void release() {
        if (instance_) instance_->Release();
        instance_ = nullptr;
    }
    // Tests read the file while the instance is still running, so each message has to reach it
    // when it is written and not only at release.
    std::string output() const { return vltest::readFile(file_); }
    // The cast down holds because the factory above made the instance; it must not be used after
    // release().
    ArchMsgTrace& trace() { return *static_cast<ArchMsgTrace*>(instance_); }

private:
    // Declared before the file name, which the constructor derives from it. It is destroyed after
    // the destructor's body has released the instance.
    vltest::TempDir dir_;
    std::string file_;
    YOL::v1::PluginInstance* instance_ = nullptr;
};

const std::vector<std::string> kTwoCores = {"top.cpu0", "top.cpu1"};
// Names read as "ArchMsg", category and event. "ArchMsg.Info" has no event part, "ArchMsgX.Y"
// shows that the bare prefix is enough to be picked up, and "Other.Warning.z" must never be
// subscribed.
const std::vector<std::pair<std::string, std::string>> kSources = {
    {"ArchMsg.Warning.uninitialized_data_read", "DISPLAY read %{KEY:d}"},
    {"ArchMsg.Why.reason", "DISPLAY because %{KEY:d}"},
    {"ArchMsg.Info", "DISPLAY info %{KEY:d}"},
    {"ArchMsgX.Y", "DISPLAY x %{KEY:d}"},
    {"Other.Warning.z", "DISPLAY z"},
};

// The subscribed sources as "path:name".
std::vector<std::string> subscribed(ArchMsgTrace& trace) {
    std::vector<std::string> names;
    for (const auto& info : trace.sources())
        names.push_back(info->componentPath + ":" + info->sourceName);
    return names;
}

// An empty categories string differs from null: it is passed on and hides no category, while null
// leaves the parameter out and "Why" stays hidden.
struct SuppressCase {
    const char* sources;
    const char* categories; // null: the default
    std::vector<std::string> expected;
};

TEST(ArchMsgTrace, SourceAndCategoryPatternsChooseTheSubscriptions) {
    // A source pattern may match a component's path, as "top.cpu1" does, or the end of a source's
    // name, as "*.uninitialized_data_read" does. Both parameters take several patterns: "W* Why"
    // hides the Warning and the Why sources.
    const SuppressCase cases[] = {
        {"", nullptr,
         {"top.cpu0:ArchMsg.Info", "top.cpu0:ArchMsg.Warning.uninitialized_data_read", "top.cpu0:ArchMsgX.Y",
          "top.cpu1:ArchMsg.Info", "top.cpu1:ArchMsg.Warning.uninitialized_data_read", "top.cpu1:ArchMsgX.Y"}},
        {"top.cpu1", "",
         {"top.cpu0:ArchMsg.Info", "top.cpu0:ArchMsg.Warning.uninitialized_data_read", "top.cpu0:ArchMsg.Why.reason",
          "top.cpu0:ArchMsgX.Y"}},
        {"*.uninitialized_data_read", "Why",
         {"top.cpu0:ArchMsg.Info", "top.cpu0:ArchMsgX.Y", "top.cpu1:ArchMsg.Info", "top.cpu1:ArchMsgX.Y"}},
        {"", "*", {}},
        // Sources without a second point escape event and category patterns.
        {"*.Y", "W* Why", {"top.cpu0:ArchMsg.Info", "top.cpu1:ArchMsg.Info"}},
    };
    for (const SuppressCase& c : cases) {
        System system(kTwoCores, kSources);
        std::vector<ruravi::REBOParameterValue_t> values = {text(ArchMsgTrace::kSuppressSources, c.sources)};
        if (c.categories) values.push_back(text(ArchMsgTrace::kSuppressCategories, c.categories));
        Plugin plugin(system, values);
        std::vector<std::string> names = subscribed(plugin.trace());
        // The order of subscription is not part of the test. The expected lists must be in byte
        // order, where "ArchMsg.Info" comes before "ArchMsgX.Y" because a point sorts before a
        // letter.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(c.expected, names) << c.sources << " / " << (c.categories ? c.categories : "default");
    }
}

TEST(ArchMsgTrace, MessagesCarryTheDisplayPrefix) {
    {
        // The inner scope ends this plug-in and its system before the second pair is made.
        System system(kTwoCores, kSources);
        Plugin plugin(system);
        system.fire("top.cpu0", "ArchMsg.Warning.uninitialized_data_read", 1);
        system.fire("top.cpu1", "ArchMsg.Warning.uninitialized_data_read", 2);
        system.fire("top.cpu1", "ArchMsg.Why.reason", 3); // hidden by default
        system.fire("top.cpu1", "ArchMsg.Info", 4);
        // The prefix is the category, the component and the event: "top.cpu0" is shown as "cpu0",
        // and a source without an event part leaves that place empty, hence "cpu1.:".
        EXPECT_EQ("Warning: cpu0.uninitialized_data_read: read 1\n"
                  "Warning: cpu1.uninitialized_data_read: read 2\n"
                  "Info: cpu1.: info 4\n",
                  plugin.output());
    }
    // With a single component its name is left out of the prefix. The empty category list lets the
    // Why message through.
    System system({"top"}, kSources);
    Plugin plugin(system, {text(ArchMsgTrace::kSuppressCategories, "")});
    system.fire("top", "ArchMsg.Why.reason", 5);
    EXPECT_EQ("Why: reason: because 5\n", plugin.output());
}

TEST(ArchMsgTrace, RepeatsAreDroppedWithTheirContinuations) {
    // The "#1" after a source's name marks the continuation of that message: it prints indented
    // and without a prefix. Only the main source carries a key clause.
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"ArchMsg.Error.bad", "Bad thing.\nDISPLAY bad %{KEY:d}\n\nPRIMARY KEY KEY"},
        {"ArchMsg.Error.bad#1", "DISPLAY detail %{KEY:d}"},
    };
    for (bool suppress : {true, false}) {
        System system({"top"}, sources);
        Plugin plugin(system, {flag(ArchMsgTrace::kSuppressRepeated, suppress)});
        // The continuation fires first once: it still follows its main message's filter.
        for (uint64_t key : {7, 7, 8}) {
            // The main message has to fire before its continuation, which takes over the verdict
            // just reached for it.
            system.fire("top", "ArchMsg.Error.bad", key);
            system.fire("top", "ArchMsg.Error.bad#1", key);
        }
        // For the keys 7, 7, 8 the filter drops the second 7 together with its detail line;
        // without it both lines appear twice.
        const std::string once = "Error: bad: bad 7\n    detail 7\n";
        EXPECT_EQ(once + (suppress ? "" : once) + "Error: bad: bad 8\n    detail 8\n", plugin.output());
    }
}

TEST(ArchMsgTrace, NoEventReachesAReleasedInstance) {
    System system({"top"}, kSources);
    Plugin plugin(system);
    system.fire("top", "ArchMsg.Info", 1);
    const std::string before = plugin.output();
    // The system outlives the instance and its sources can still fire, so release has to take back
    // the subscriptions. The Plugin's destructor later finds nothing left to release.
    plugin.release();
    system.fire("top", "ArchMsg.Info", 2); // would touch freed memory if still subscribed
    EXPECT_EQ("Info: : info 1\n", before);
}

TEST(ArchMsgTrace, AnUnopenableFileNamesItselfAndMessagesGoToStandardOutput) {
    System system({"top"}, kSources);
    // Both streams are captured before the instance exists, so the complaint is caught whether
    // creation or registration tries to open the file.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Identifier 0 is the trace file. The temporary vector lives only until this statement ends,
    // so the plug-in may not keep pointers into it.
    auto* instance = static_cast<YOL::v1::PluginInstance*>(factory().Instantiate(
        "TRACE.ArchMsg", 1, std::vector<ruravi::REBOParameterValue_t>{text(0, "/nonexistent/dir/out.txt")}.data()));
    // A file that cannot be opened does not make registration fail.
    ASSERT_EQ(0u, instance->RegisterSimulation(system.registry()));
    system.fire("top", "ArchMsg.Info", 9);
    instance->Release();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ("Info: : info 9\n", testing::internal::GetCapturedStdout());
    // Only the quoted path is required; the rest of the wording is free to change.
    EXPECT_NE(std::string::npos, errors.find("\"/nonexistent/dir/out.txt\"")) << errors;
}

TEST(ArchMsgTrace, RegistrationNeedsTheSystemTrace) {
    auto* instance = static_cast<YOL::v1::PluginInstance*>(factory().Instantiate("TRACE.ArchMsg", 0, nullptr));
    // Status 3 refuses the registration, both for a null registry and for an object that is a
    // component's trace instead of the system's. A refused instance still answers its name and can
    // be released.
    EXPECT_EQ(3u, instance->RegisterSimulation(nullptr));
    vk::ComponentTrace lone("x", "T");
    EXPECT_EQ(3u, instance->RegisterSimulation(&lone));
    EXPECT_STREQ("TRACE.ArchMsg", instance->GetName());
    instance->Release();
}

// Factory and instance answer their own face, "ruravi.CAInterface" and "ruravi.CAInterfaceRegistry"
// (a registry that names them), with the revision each holds; nothing else and no newer revision.
TEST(ArchMsgTrace, FactoryAndInstanceAnswerTheirInterfaces) {
    ruravi::CAInterface* factoryFace = ArchMsgTrace_GetCAInterface();
    // No parameters are passed, so the instance runs on its defaults; it is never registered, and
    // releasing it must work all the same.
    ruravi::CAInterface* instanceFace = factory().Instantiate("TRACE.ArchMsg", 0, nullptr);
    struct Row {
        ruravi::CAInterface* object;
        const char* own;
        const char* registryName;
    };
    for (const Row& row : {Row{factoryFace, "PluginFactory0", "ArchMsgTracePluginFactory"},
                           Row{instanceFace, "PluginInstance0", "ArchMsgTrace"}}) {
        SCOPED_TRACE(row.own);
        // A value that no interface reports, so the checks below prove that the call really wrote
        // the revision.
        uint32_t revision = 99;
        EXPECT_EQ(row.object->ObtainInterface(row.own, 1, &revision), row.object);
        EXPECT_EQ(revision, 1u);
        // Asking for a newer revision than the object holds gives null, and a null revision
        // pointer is allowed.
        EXPECT_EQ(row.object->ObtainInterface(row.own, 2, nullptr), nullptr);
        EXPECT_EQ(row.object->ObtainInterface("ruravi.CAInterface", 0, &revision), row.object);
        EXPECT_EQ(revision, 0u);
        auto* registry = static_cast<ruravi::CAInterfaceRegistryIF*>(
            row.object->ObtainInterface("ruravi.CAInterfaceRegistry", 0, &revision));
        ASSERT_NE(registry, nullptr);
        EXPECT_EQ(revision, 0u);
        EXPECT_STREQ(registry->GetName(), row.registryName);
        // Going through the registry face leads back to the same object.
        EXPECT_EQ(registry->ObtainInterface(row.own, 1, nullptr), row.object);
        EXPECT_EQ(row.object->ObtainInterface("ruravi.CAInterfaceRegistry", 1, nullptr), nullptr);
        EXPECT_EQ(row.object->ObtainInterface("ParameterInterface0", 0, nullptr), nullptr);
    }
    // Only the instance is released; the factory is shared by all tests.
    static_cast<YOL::v1::PluginInstance*>(instanceFace->ObtainInterface("PluginInstance0", 1, nullptr))
        ->Release();
}

TEST(ArchMsgTrace, TheFactoryDescribesFiveParameters) {
    YOL::v1::PluginFactory& f = factory();
    EXPECT_STREQ("TRACE", f.GetType());
    ASSERT_EQ(5u, f.GetNumberOfParameters());
    // A null array is refused with status 3; the caller provides room for as many entries as the
    // count above says.
    EXPECT_EQ(3u, f.GetParameterInfos(nullptr));
    std::vector<ruravi::REBOParameterInfo_t> infos(5);
    ASSERT_EQ(0u, f.GetParameterInfos(infos.data()));
    const char* names[] = {"trace-file", "suppress_repeated", "suppress_sources", "suppress_categories",
                           "exit_on_first_output"};
    // The string parameters report 1 here as well; their real default is the string, checked last
    // for the categories.
    const int64_t defaults[] = {1, 1, 1, 1, 0};
    for (uint32_t i = 0; i < 5; ++i) {
        // Identifiers equal positions, which is what lets a test pass 0 for the trace file.
        EXPECT_EQ(i, infos[i].id);
        EXPECT_STREQ(names[i], infos[i].name);
        EXPECT_EQ(defaults[i], infos[i].defaultValue);
        EXPECT_EQ(0u, infos[i].isRunTime);
        EXPECT_EQ(1, infos[i].maxValue);
    }
    EXPECT_STREQ("Why", infos[3].defaultString);
}

// The process ends with status 1 right after the first written message; suppressed repeats do not
// count.
TEST(ArchMsgTraceDeathTest, ExitOnFirstOutputEndsAfterTheFirstWrittenMessage) {
    const std::vector<std::pair<std::string, std::string>> sources = {{"ArchMsg.Error.e", "DISPLAY e %{KEY:d}"}};
    // The statement runs in a child process. If the first message did not end it, the child would
    // print to standard error and leave with status 0, failing both the status check and the
    // pattern that demands empty error output.
    EXPECT_EXIT(
        {
            System system({"top"}, sources);
            std::vector<ruravi::REBOParameterValue_t> values = {flag(ArchMsgTrace::kExitOnFirstOutput, true)};
            auto* instance = static_cast<YOL::v1::PluginInstance*>(
                factory().Instantiate("TRACE.ArchMsg", 1, values.data()));
            instance->RegisterSimulation(system.registry());
            system.fire("top", "ArchMsg.Error.e", 1);
            std::fprintf(stderr, "still running\n");
            std::_Exit(0);
        },
        testing::ExitedWithCode(1), "^$");
}

} // namespace
