// The DAP validation plug-in between a scripted port model that records every call and a real
// validation library loaded from a file.

#include "plugins/dapval/dap_val_plugin.h"

#include "framework/component/component_registry.h"
#include "framework/util/os.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using dapval::Condition;

std::string attributes(const uint8_t* a) {
    return std::to_string(a[0]) + std::to_string(a[1]) + std::to_string(a[2]) + std::to_string(a[3]);
}

class ScriptedCondition final : public Condition {
public:
    explicit ScriptedCondition(bool satisfied) : satisfied_(satisfied) {}
    bool isSatisfied() override { return satisfied_; }

private:
    bool satisfied_;
};

class Elements : public dapval::ElementList {
public:
    void* getElement(uint32_t index, uint64_t x, uint64_t y) override {
        calls.push_back(std::to_string(index) + "," + std::to_string(x) + "," + std::to_string(y));
        return index < 3 ? this : nullptr;
    }
    std::vector<std::string> calls;
};

// The port model: the interface and the access object, every call recorded as text.
class FakePort : public dapval::DebugAccessPortInterface, public dapval::Access {
public:
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override {
        if (std::strcmp(ifName, kInterfaceName) != 0 || minRev > revision) return nullptr;
        if (actualRev) *actualRev = revision;
        return static_cast<dapval::DebugAccessPortInterface*>(this);
    }
    uint32_t registerCallbacks(void* context, dapval::StartCallback s, dapval::StopCallback t) override {
        this->context = context;
        start = s;
        stop = t;
        log.push_back("registerCallbacks");
        return 0;
    }
    uint32_t getEntryCount() override { return uint32_t(entries.size()); }
    bool hasEntry(uint32_t index) override { return entries.at(index) != 0; }
    uint64_t getEntryValue(uint32_t index) override { return entries.at(index); }
    uint32_t attributedAccess(uint64_t a, uint64_t b, uint32_t width, uint64_t c, uint64_t d,
                              const uint8_t* attrs) override {
        log.push_back("attributedAccess " + join({a, b, width, c, d}) + " " + attributes(attrs));
        return 77;
    }
    void* makeWaitSetA(Condition* const*, uint32_t count, uint32_t limit, uint64_t d, uint64_t e) override {
        return made("A", count, limit, d, e);
    }
    void* makeWaitSetB(Condition* const*, uint32_t count, uint32_t limit, uint64_t d, uint64_t e) override {
        return made("B", count, limit, d, e);
    }
    void* makeWaitSetC(Condition* const*, uint32_t count, uint32_t limit, uint64_t d, uint64_t e) override {
        return made("C", count, limit, d, e);
    }
    uint32_t releaseWaitSet(void* waitSet) override {
        log.push_back(std::string("release ") + (waitSet == &waitSetToken ? "set" : "other"));
        return 5;
    }

    bool read(uint64_t a, uint64_t b, uint64_t d, uint32_t e, uint64_t c, const uint8_t* attrs) override {
        log.push_back("read " + join({a, b, d, e, c}) + " " + attributes(attrs));
        return accessSucceeds;
    }
    bool write(uint64_t a, uint64_t b, uint64_t d, uint32_t e, uint64_t c, const uint8_t* attrs) override {
        log.push_back("write " + join({a, b, d, e, c}) + " " + attributes(attrs));
        return accessSucceeds;
    }
    bool wait(void* waitSet, uint32_t limit) override {
        log.push_back(std::string("wait ") + (waitSet == &waitSetToken ? "set " : "other ") + std::to_string(limit));
        return woken;
    }
    void advanceCycles(uint32_t cycles, uint32_t remainder, uint32_t quantum) override {
        advances.push_back(join({cycles, remainder, quantum}));
    }

    static std::string join(const std::vector<uint64_t>& values) {
        std::string out;
        for (uint64_t v : values)
            out += (out.empty() ? "" : ",") + std::to_string(v);
        return out;
    }

    uint32_t revision = 1;
    void* context = nullptr;
    dapval::StartCallback start = nullptr;
    dapval::StopCallback stop = nullptr;
    std::vector<uint64_t> entries;
    bool accessSucceeds = true;
    bool woken = true;
    int waitSetToken = 0;
    std::vector<std::string> log;
    std::vector<std::string> advances;

private:
    void* made(const char* kind, uint32_t count, uint32_t limit, uint64_t d, uint64_t e) {
        log.push_back(std::string("make") + kind + " " + join({count, limit, d, e}));
        return &waitSetToken;
    }
};

YOL::v1::PluginFactory& factory() {
    return *static_cast<YOL::v1::PluginFactory*>(
        DAPValPlugin_GetCAInterface()->ObtainInterface("PluginFactory0", 1, nullptr));
}

ruravi::REBOParameterValue_t value(uint32_t id, int64_t number, const std::string& text = "") {
    ruravi::REBOParameterValue_t v{};
    v.parameterID = id;
    v.dataType = text.empty() ? ruravi::REBO_PARAM_INT : ruravi::REBO_PARAM_STRING;
    v.intValue = number;
    std::strncpy(v.stringValue, text.c_str(), sizeof v.stringValue - 1);
    return v;
}

// An instance registered with the port, started through the port, with the library's copy of the
// table at hand.
class Rig {
public:
    explicit Rig(std::vector<ruravi::REBOParameterValue_t> values) {
        values.push_back(value(DAPValPlugin::kObjectFile, 0, VLTEST_DAP_LIBRARY));
        plugin = static_cast<DAPValPlugin*>(static_cast<YOL::v1::PluginInstance*>(
            factory().Instantiate("DEBUG.DAPValPlugin", uint32_t(values.size()), values.data())));
        registry.registerComponent("DebugAccessPortRegistry", static_cast<dapval::DebugAccessPortInterface*>(&port));
        EXPECT_EQ(0u, plugin->RegisterSimulation(&registry));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(42u, port.start(&port, port.context));
        port.stop();
        EXPECT_EQ("DAPValPlugin starting\nDAPValPlugin stopping\n", testing::internal::GetCapturedStderr());
        EXPECT_EQ("val_init called\n", testing::internal::GetCapturedStdout());
        void* library = fs::dlOpen(VLTEST_DAP_LIBRARY, false);
        entry_ = reinterpret_cast<dapval::Function (*)(uint32_t)>(fs::dlSym(library, "vltest_dap_entry"));
        context = reinterpret_cast<void* (*)()>(fs::dlSym(library, "vltest_dap_context"))();
        EXPECT_EQ(plugin, context);
    }
    ~Rig() { plugin->Release(); }
    template <class F> F at(uint32_t index) { return reinterpret_cast<F>(entry_(index)); }

    FakePort port;
    vk::SimpleComponentRegistry registry;
    DAPValPlugin* plugin;
    void* context;

private:
    dapval::Function (*entry_)(uint32_t);
};

struct RegistrationCase {
    const char* objectFile;
    bool withPort;
    uint32_t portRevision;
    uint32_t status;
    std::string message;
};

TEST(DAPValPlugin, RegistrationStepsAndTheirMessages) {
    const RegistrationCase cases[] = {
        {"", true, 1, 0, ""},
        {"/nonexistent/val.so", true, 1, 1, "DEBUG.DAPValPlugin.object-file parameter must be set to a readable file\n"},
        {VLTEST_DAP_LIBRARY_NO_INIT, true, 1, 1, "Cannot locate 'val_init' function in the object file.\n"},
        {VLTEST_DAP_LIBRARY, false, 1, 1, "Model does not have DebugAccessPort interface.\n"},
        {VLTEST_DAP_LIBRARY, true, 0, 1, "Model does not have DebugAccessPort interface.\n"},
        {VLTEST_DAP_LIBRARY, true, 1, 0, ""},
    };
    for (const RegistrationCase& c : cases) {
        SCOPED_TRACE(c.objectFile);
        FakePort port;
        port.revision = c.portRevision;
        vk::SimpleComponentRegistry registry;
        if (c.withPort)
            registry.registerComponent("DebugAccessPortRegistry", static_cast<dapval::DebugAccessPortInterface*>(&port));
        const auto v = value(DAPValPlugin::kObjectFile, 0, c.objectFile);
        auto* plugin = static_cast<YOL::v1::PluginInstance*>(factory().Instantiate("DEBUG.DAPValPlugin", 1, &v));
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.status, plugin->RegisterSimulation(&registry));
        EXPECT_EQ(c.message, testing::internal::GetCapturedStderr());
        EXPECT_EQ(c.status == 0 && *c.objectFile ? 1u : 0u, port.log.size());
        plugin->Release();
    }
    auto* plugin = static_cast<YOL::v1::PluginInstance*>(factory().Instantiate("DEBUG.DAPValPlugin", 0, nullptr));
    testing::internal::CaptureStderr();
    EXPECT_EQ(3u, plugin->RegisterSimulation(nullptr));
    EXPECT_EQ("Received CAInterface NULL pointer.\n", testing::internal::GetCapturedStderr());
    plugin->Release();
}

TEST(DAPValPlugin, EntriesPassTheirArgumentsInOrderWithTheAttributes) {
    Rig rig({});
    void* ctx = rig.context;
    EXPECT_EQ(5u, rig.at<dapval::AccessFn>(0)(ctx, 1, 2, 3, 4, 5));
    rig.at<dapval::FlagFn>(14)(ctx, 9);  // byte 1
    EXPECT_EQ(6u, rig.at<dapval::AccessFn>(1)(ctx, 1, 2, 3, 4, 6));
    rig.at<dapval::FlagFn>(17)(ctx, 0);  // byte 0
    rig.at<dapval::FlagFn>(15)(ctx, 1);  // byte 2
    EXPECT_EQ(77u, rig.at<dapval::AttributedAccessFn>(4)(ctx, 1, 2, 3, 4));
    rig.at<dapval::TwoFlagsFn>(18)(ctx, 0, 7); // bytes 1 and 3
    rig.port.accessSucceeds = false;
    EXPECT_EQ(0u, rig.at<dapval::AccessFn>(0)(ctx, 1, 2, 3, 4, 5));
    Condition* none[1] = {};
    EXPECT_EQ(&rig.port.waitSetToken, rig.at<dapval::MakeWaitSetFn>(5)(ctx, none, 1, 2, 3, 4));
    EXPECT_EQ(&rig.port.waitSetToken, rig.at<dapval::MakeWaitSetFn>(6)(ctx, none, 5, 6, 7, 8));
    EXPECT_EQ(5u, rig.at<dapval::ReleaseWaitSetFn>(10)(ctx, &rig.port.waitSetToken));
    rig.at<dapval::NothingFn>(13)(ctx);
    const std::vector<std::string> expected = {
        "registerCallbacks",          "read 1,2,4,5,3 1000",    "write 1,2,4,6,3 1100",
        "attributedAccess 1,2,32,3,4 0110", "read 1,2,4,5,3 0011", "makeA 1,2,3,4",
        "makeB 5,6,7,8",              "release set",
    };
    EXPECT_EQ(expected, rig.port.log);
    EXPECT_EQ("0011", attributes(rig.plugin->accessAttributes()));

    Elements elements;
    EXPECT_EQ(3u, rig.at<dapval::CountElementsFn>(7)(ctx, &elements));
    EXPECT_EQ(&elements, rig.at<dapval::ElementFn>(8)(ctx, &elements, 2, 10, 11));
    EXPECT_EQ((std::vector<std::string>{"0,0,0", "1,0,0", "2,0,0", "3,0,0", "2,10,11"}), elements.calls);
    ScriptedCondition yes(true), no(false);
    EXPECT_EQ(1u, rig.at<dapval::IsSatisfiedFn>(9)(ctx, &yes));
    EXPECT_EQ(0u, rig.at<dapval::IsSatisfiedFn>(9)(ctx, &no));
    testing::internal::CaptureStdout();
    rig.at<dapval::PrintFn>(12)(ctx, "hello");
    EXPECT_EQ("hello\n", testing::internal::GetCapturedStdout());
}

TEST(DAPValPlugin, ReadsAndWritesChargeTimeInWholeQuanta) {
    {
        Rig rig({value(DAPValPlugin::kReadLatency, 7), value(DAPValPlugin::kWriteLatency, 9)});
        for (int i = 0; i < 5; ++i) {
            rig.at<dapval::AccessFn>(0)(rig.context, 0, 0, 0, 0, 4);
            rig.at<dapval::AccessFn>(1)(rig.context, 0, 0, 0, 0, 4);
        }
        EXPECT_TRUE(rig.port.advances.empty()); // quantum_size 0: no time charged
    }
    Rig rig({value(DAPValPlugin::kReadLatency, 3), value(DAPValPlugin::kQuantumSize, 10)});
    for (int i = 0; i < 3; ++i)
        rig.at<dapval::AccessFn>(0)(rig.context, 0, 0, 0, 0, 4);
    EXPECT_TRUE(rig.port.advances.empty());
    rig.port.accessSucceeds = false; // failed reads cost the same
    rig.at<dapval::AccessFn>(0)(rig.context, 0, 0, 0, 0, 4);
    EXPECT_EQ((std::vector<std::string>{"10,2,10"}), rig.port.advances);
    EXPECT_EQ(2u, rig.plugin->pendingCycles());
}

struct WaitCase {
    uint32_t entry;
    bool woken;
    std::vector<bool> conditions;
    uint32_t result;
    uint32_t charged;
    const char* made;
};

TEST(DAPValPlugin, WaitsFindTheSatisfiedConditionAndChargeTime) {
    const WaitCase cases[] = {
        {2, true, {false, false, true}, 2, 12, "makeB 3,12,8,9"}, // min(3 x 5, 12)
        {2, true, {true, true}, 0, 5, "makeB 2,12,8,9"},
        {3, true, {false, true}, 1, 10, "makeA 2,12,8,9"},
        {16, true, {false, true}, 1, 0, "makeC 2,12,8,9"},
        {2, false, {true}, ~0u, 12, "makeB 1,12,8,9"},
        {16, true, {false}, ~0u, 12, "makeC 1,12,8,9"},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.entry);
        // A quantum of 1 hands every charged cycle over at once.
        Rig rig({value(DAPValPlugin::kReadLatency, 5), value(DAPValPlugin::kQuantumSize, 1)});
        rig.port.woken = c.woken;
        std::vector<ScriptedCondition> conditions;
        for (bool satisfied : c.conditions)
            conditions.emplace_back(satisfied);
        std::vector<Condition*> list;
        for (auto& condition : conditions)
            list.push_back(&condition);
        EXPECT_EQ(c.result,
                  rig.at<dapval::WaitFn>(c.entry)(rig.context, list.data(), uint32_t(list.size()), 12, 8, 9));
        EXPECT_EQ((std::vector<std::string>{"registerCallbacks", c.made, "wait set 12", "release set"}),
                  rig.port.log);
        EXPECT_EQ(c.charged ? std::vector<std::string>{std::to_string(c.charged) + ",0,1"} : std::vector<std::string>{},
                  rig.port.advances);
    }
}

TEST(DAPValPlugin, EntryRecordsStopAtTheCapacity) {
    for (uint32_t capacity : {4u, 1u}) {
        Rig rig({});
        rig.port.entries = {0x1234, 0};
        std::vector<dapval::EntryRecord> records(4, dapval::EntryRecord{5, 5, 0});
        EXPECT_EQ(2u, rig.at<dapval::EntriesFn>(11)(rig.context, records.data(), capacity));
        EXPECT_EQ(0x1234u, records[0].value);
        EXPECT_EQ(0u, records[0].index);
        EXPECT_EQ(capacity > 1 ? ~uint64_t(0) : 5u, records[1].value);
        EXPECT_EQ(capacity > 1 ? 1u : 5u, records[1].index);
        EXPECT_EQ(5u, records[2].value);
    }
}

TEST(DAPValPlugin, TheFactoryDescribesFourParameters) {
    EXPECT_STREQ("DEBUG", factory().GetType());
    ASSERT_EQ(4u, factory().GetNumberOfParameters());
    std::vector<ruravi::REBOParameterInfo_t> infos(4);
    ASSERT_EQ(0u, factory().GetParameterInfos(infos.data()));
    const char* names[] = {"object-file", "read_latency", "write_latency", "quantum_size"};
    const int64_t maxima[] = {0, 1000, 1000, 1000000};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(names[i], infos[i].name);
        EXPECT_EQ(maxima[i], infos[i].maxValue);
        EXPECT_EQ(0, infos[i].defaultValue);
    }
}

} // namespace
