// The instruction trace's tracers on trace sources of the trace framework: activation and its
// failures, children, the trace window, the core information, the address writers, the order of
// the parts and the flushes.

#include "plugins/itrace/bervix_per_component.h"

#include "framework/trace/typed_event_source.h"
#include "tests/support/fake_debug_system.h"
#include "tests/support/fake_trace_source.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bervix_tracer_test {

namespace {

using PerComponent = BervixTrace::PerComponent;

ruravi::REBOParameterValue_t value(uint32_t id, int64_t number) {
    ruravi::REBOParameterValue_t record{};
    record.parameterID = id;
    record.intValue = number;
    return record;
}

void ignore(void*, const YOL::v1::EventClass*, const uint8_t*) {}

// A core with the real framework's INST, INST_END and PERIODIC sources.
struct Core {
    explicit Core(const std::string& name = "core", const std::string& type = "A64Core") : trace(name, type) {
        inst.addField("PC", "", YOL::v1::FIELD_TYPE_UNSIGNED, 8, 0);
        instEnd.addField("PC", "", YOL::v1::FIELD_TYPE_UNSIGNED, 8, 0);
        periodic.addField("INST_COUNT", "", YOL::v1::FIELD_TYPE_UNSIGNED, 8, 0);
        trace.sources = {&inst, &instEnd, &periodic};
        // Settles the environment's bypass, which would otherwise keep the sources firing.
        for (vk::EventSourceBase* source : std::initializer_list<vk::EventSourceBase*>{&inst, &instEnd, &periodic})
            source->checkTraceBypass();
    }
    vk::EventSource<uint64_t> inst{"INST", "Instructions"};
    vk::EventSource<uint64_t> instEnd{"INST_END", "Instruction ends"};
    vk::EventSource<uint64_t> periodic{"PERIODIC", "Counts"};
    vltest::FakeComponentTrace trace;
};

class BervixTracer : public testing::Test {
protected:
    void make(std::vector<ruravi::REBOParameterValue_t> values) {
        // No output: the lines of these tests go nowhere unless a test gives one.
        values.push_back(value(bervix::kTraceFilePerComp, 1));
        trace_.reset(new BervixTrace("TRACE.bervix", uint32_t(values.size()), values.data()));
    }
    PerComponent* tracer(Core& core, const std::string& name = "cpu0") {
        PerComponent* made = trace_->addTracer(trace_->createPerComponent(&core.trace, name, nullptr));
        // Activation registers something the core then fires.
        made->addSubscription(core.inst.createEventClass(1), &ignore, made);
        return made;
    }
    // A core that outlives the trace, which leaves its cores' sources when destroyed.
    template <typename... Args> Core& keep(Args&&... args) {
        return cores_.emplace_back(std::forward<Args>(args)...);
    }
    std::deque<Core> cores_;
    std::unique_ptr<BervixTrace> trace_;
};

TEST_F(BervixTracer, ActivationRegistersTheCounterAndTheSubscriptions) {
    make({});
    Core& core = keep();
    PerComponent* cpu = tracer(core);
    EXPECT_FALSE(core.inst.needsFiring());
    ASSERT_TRUE(cpu->activate());
    EXPECT_TRUE(cpu->active());
    EXPECT_TRUE(core.inst.needsFiring());
    core.inst.fire(0x8000);
    core.inst.fire(0x8004);
    core.instEnd.fire(0x8004);
    EXPECT_EQ(2u, trace_->instructionCounter);
    ASSERT_TRUE(cpu->deactivate());
    EXPECT_FALSE(core.inst.needsFiring());
    core.inst.fire(0x8008);
    EXPECT_EQ(2u, trace_->instructionCounter);
}

// A CORE_ENDIAN class that answers a state query with one record.
struct EndianClass : vltest::FakeEventClass {
    using vltest::FakeEventClass::FakeEventClass;
    bool queryEventSource(uint32_t query, void* argument) override {
        auto* request = static_cast<YOL::v1::StateQuery*>(argument);
        if (query != YOL::v1::kStateQuery || !request) return true;
        const uint8_t record[3] = {1, 0, 1};
        request->callback(request->userData, this, record);
        return false;
    }
};

int g_endianReports = 0;
void countEndianReport(void*, const YOL::v1::EventClass*, const uint8_t*) {
    ++g_endianReports;
}

TEST_F(BervixTracer, ActivationAsksForTheCurrentEndianness) {
    g_endianReports = 0; // a case run again in the same process starts from none
    make({});
    Core& core = keep();
    PerComponent* cpu = tracer(core);
    vltest::FakeTraceSource source("CORE_ENDIAN", "");
    source.addField("BE8", YOL::v1::FIELD_TYPE_BOOL, 1);
    EndianClass endian(&source, 1);
    cpu->setEndianness(&endian, &countEndianReport);
    ASSERT_TRUE(cpu->activate());
    EXPECT_EQ(1, g_endianReports);
    ASSERT_TRUE(cpu->activate()); // already active: nothing again
    EXPECT_EQ(1, g_endianReports);
    ASSERT_TRUE(cpu->deactivate());
    ASSERT_TRUE(cpu->activate());
    EXPECT_EQ(2, g_endianReports);
    cpu->deactivate();
}

TEST_F(BervixTracer, CountsAtInstEndWhenAsked) {
    make({value(bervix::kUseInstrCntAsTimestamp, 1), value(bervix::kUseInstEndForInstCounter, 1)});
    Core& core = keep();
    PerComponent* cpu = tracer(core);
    ASSERT_TRUE(cpu->activate());
    core.inst.fire(0x8000);
    core.instEnd.fire(0x8000);
    core.instEnd.fire(0x8004);
    EXPECT_EQ(2u, trace_->instructionCounter);
    ASSERT_TRUE(cpu->deactivate());
    EXPECT_FALSE(core.instEnd.needsFiring());
}

TEST_F(BervixTracer, ARefusedRegistrationLeavesItInactiveUntilALaterTry) {
    make({});
    Core& core = keep();
    PerComponent* cpu = tracer(core);
    vltest::FakeTraceSource refusing("EXCEPTION", "");
    refusing.addField("VECTOR", YOL::v1::FIELD_TYPE_UNSIGNED, 4);
    cpu->addSubscription(refusing.createEventClass(1), &ignore, cpu);
    refusing.failRegister = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cpu->activate());
    EXPECT_EQ("Error: Registration of trace EXCEPTION callback failed.\n", testing::internal::GetCapturedStderr());
    EXPECT_FALSE(cpu->active());
    refusing.failRegister = false;
    // The window tries again.
    cpu->onPeriodic(0);
    EXPECT_TRUE(cpu->active());
    // Destroying the trace leaves every source, also what the refused try had registered.
    trace_.reset();
    EXPECT_FALSE(core.inst.needsFiring());
    EXPECT_EQ(0u, refusing.eventClass(1)->callbacks());
}

TEST_F(BervixTracer, EachRefusedRemovalIsReportedAndItEndsInactive) {
    make({});
    Core& core = keep();
    PerComponent* cpu = tracer(core);
    vltest::FakeTraceSource first("EXCEPTION", ""), second("EVENT", "");
    first.addField("A", YOL::v1::FIELD_TYPE_UNSIGNED, 4);
    second.addField("B", YOL::v1::FIELD_TYPE_UNSIGNED, 4);
    cpu->addSubscription(first.createEventClass(1), &ignore, cpu);
    cpu->addSubscription(second.createEventClass(1), &ignore, cpu);
    ASSERT_TRUE(cpu->activate());
    first.failUnregister = second.failUnregister = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cpu->deactivate());
    EXPECT_EQ("Error: De-registration of trace EXCEPTION callback failed.\n"
              "Error: De-registration of trace EVENT callback failed.\n",
              testing::internal::GetCapturedStderr());
    EXPECT_FALSE(cpu->active());
    EXPECT_FALSE(core.inst.needsFiring());
}

TEST_F(BervixTracer, ChildrenFollowTheirParent) {
    make({});
    Core& core = keep();
    Core& cache = keep("l1", "Cache");
    PerComponent* cpu = tracer(core);
    PerComponent* child = tracer(cache, "l1");
    ASSERT_TRUE(cpu->activate());
    cpu->addChild(child);
    EXPECT_EQ(cpu, child->parent());
    EXPECT_TRUE(child->active());
    ASSERT_TRUE(cpu->deactivate());
    EXPECT_FALSE(child->active());
    ASSERT_TRUE(cpu->enable());
    EXPECT_TRUE(child->active());
    trace_->disable();
    EXPECT_FALSE(cpu->active());
    EXPECT_FALSE(cpu->enabled());
    // A disabled tracer ignores the window.
    cpu->onPeriodic(50);
    EXPECT_FALSE(cpu->active());
    EXPECT_EQ(0u, cpu->lastInstructionCount());
    trace_->enable();
    EXPECT_TRUE(cpu->active());
}

TEST_F(BervixTracer, TheWindowSwitchesByInstructionCount) {
    const struct {
        int64_t start, end;
        std::vector<std::pair<uint64_t, bool>> steps; // count, active after it
    } cases[] = {
        {0, 0, {{0, true}, {1u << 30, true}}},
        {1000000, 0, {{0, false}, {989999, false}, {990000, true}, {5000000, true}}},
        {500, 100, {{0, true}, {1000000, true}}}, // an end not above the start never stops
        {20000, 30000, {{9999, false}, {10000, true}, {29999, true}, {30000, false}, {100, false}, {15000, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        make({value(bervix::kStartInstructionCount, c.start), value(bervix::kEndInstructionCount, c.end)});
        Core& core = keep();
        PerComponent* cpu = tracer(core);
        for (const auto& [count, active] : c.steps) {
            cpu->onPeriodic(count);
            EXPECT_EQ(active, cpu->active()) << count;
            EXPECT_EQ(count, cpu->lastInstructionCount());
        }
        cpu->deactivate();
    }
}

TEST_F(BervixTracer, CountsNotPerTargetMoveEveryCore) {
    make({value(bervix::kStartInstructionCount, 1000000), value(bervix::kInstructionCountIsPerTarget, 0)});
    Core& first = keep();
    Core& second = keep();
    PerComponent* a = tracer(first, "cpu0");
    PerComponent* b = tracer(second, "cpu1");
    b->onPeriodic(5);
    EXPECT_FALSE(b->active());
    a->onPeriodic(990000);
    EXPECT_TRUE(a->active());
    b->onPeriodic(6);
    EXPECT_TRUE(b->active());
}

// The window of the lines: per target, each tracer's core's own instructions from the count its core
// had when the tracer came on (start 3, end 4: its third and fourth); shared, the trace's counter of
// every core's instructions, which each activation sets to that core's count.
std::vector<std::string> g_windowVerdicts;
void noteWindowVerdict(void* user, const YOL::v1::EventClass*, const uint8_t*) {
    const auto* tracer = static_cast<const PerComponent*>(user);
    g_windowVerdicts.push_back(tracer->shortName() + (tracer->insideWindowNow() ? " in" : " out"));
}

TEST_F(BervixTracer, TheWindowOfTheLinesCountsEachCoresOwnInstructionsPerTarget) {
    const struct {
        bool perTarget;
        std::vector<std::string> verdicts;
    } cases[] = {
        {true, {"cpu0 out", "cpu0 out", "cpu1 out", "cpu0 in", "cpu1 in", "cpu1 in", "cpu0 in", "cpu0 out"}},
        {false, {"cpu0 out", "cpu0 in", "cpu1 in", "cpu0 out", "cpu1 out", "cpu1 out", "cpu0 out", "cpu0 out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.perTarget ? "per target" : "shared");
        make({value(bervix::kStartInstructionCount, 3), value(bervix::kEndInstructionCount, 4),
              value(bervix::kInstructionCountIsPerTarget, c.perTarget)});
        Core& first = keep();
        Core& second = keep();
        PerComponent* a = tracer(first, "cpu0");
        PerComponent* b = tracer(second, "cpu1");
        a->addSubscription(first.inst.createEventClass(1), &noteWindowVerdict, a);
        b->addSubscription(second.inst.createEventClass(1), &noteWindowVerdict, b);
        a->onPeriodic(0);
        b->onPeriodic(1);
        ASSERT_TRUE(a->active() && b->active());
        g_windowVerdicts.clear();
        for (Core* core : {&first, &first, &second, &first, &second, &second, &first, &first})
            core->inst.fire(0x8000);
        EXPECT_EQ(c.verdicts, g_windowVerdicts);
        EXPECT_EQ(9u, trace_->instructionCounter); // every core's, from the last activation's count
        a->detach();
        b->detach();
    }
}

// A PERIODIC source that keeps the counts its listeners say they wait for, and answers a state
// query with `count`.
struct WaitedPeriodic : vk::EventSource<uint64_t> {
    WaitedPeriodic() : vk::EventSource<uint64_t>("PERIODIC", "Counts") {
        addField("INST_COUNT", "", YOL::v1::FIELD_TYPE_UNSIGNED, 8, 0);
        checkTraceBypass();
    }
    bool onEventClassQuery(YOL::v1::EventClass* c, uint32_t query, void* argument) override {
        if (query == YOL::v1::kFiringFromQuery) {
            waits.push_back(*static_cast<const uint64_t*>(argument));
            return false;
        }
        if (query != YOL::v1::kStateQuery) return true;
        const auto* request = static_cast<const YOL::v1::StateQuery*>(argument);
        std::vector<uint8_t> record(c->getRecordSize());
        const uint16_t id = c->getId();
        std::memcpy(record.data(), &id, sizeof id);
        std::memcpy(record.data() + c->getFieldOffset(0), &count, 8);
        request->callback(request->userData, c, record.data());
        return false;
    }
    uint64_t waited() const { return waits.back(); }
    std::vector<uint64_t> waits;
    uint64_t count = 0;
};

// Each tracer tells its core's PERIODIC from which count on it needs it: the window's next edge (its
// start less a quantum, then its end), none past the last, none while disabled, the next count once
// enabled, or once the window moves while running; a shared count past an edge gives every other
// tracer its next count.  Enabled anew, a tracer takes the count of its core's last slice from the
// source, which may have left it out.
TEST_F(BervixTracer, PeriodicIsAskedForFromTheWindowsNextEdge) {
    make({value(bervix::kStartInstructionCount, 20000), value(bervix::kEndInstructionCount, 30000),
          value(bervix::kInstructionCountIsPerTarget, 0)});
    Core& first = keep();
    Core& second = keep();
    WaitedPeriodic p0, p1;
    first.trace.sources[2] = &p0;
    second.trace.sources[2] = &p1;
    PerComponent* a = tracer(first, "cpu0");
    PerComponent* b = tracer(second, "cpu1");
    ASSERT_TRUE(a->subscribePeriodic());
    ASSERT_TRUE(b->subscribePeriodic());
    constexpr uint64_t kNone = ~uint64_t(0);
    p0.fire(5000);
    p1.fire(100);
    EXPECT_EQ((std::vector<uint64_t>{10000}), p0.waits);
    EXPECT_EQ((std::vector<uint64_t>{10000}), p1.waits);
    p0.fire(12000); // past the start less a quantum: the other tracer's next count is due
    EXPECT_TRUE(a->active());
    EXPECT_EQ(30000u, p0.waited());
    EXPECT_EQ(0u, p1.waited());
    p1.fire(200);
    EXPECT_TRUE(b->active());
    EXPECT_EQ(30000u, p1.waited());
    p1.fire(30000); // past the end: no edge is left
    EXPECT_FALSE(b->active());
    EXPECT_EQ(kNone, p1.waited());
    EXPECT_EQ(0u, p0.waited());
    a->disable();
    p0.fire(31000);
    EXPECT_EQ(kNone, p0.waited());
    EXPECT_EQ(12000u, a->lastInstructionCount());
    p0.count = 35000;
    ASSERT_TRUE(a->enable());
    EXPECT_EQ(0u, p0.waited());
    EXPECT_EQ(12000u, a->lastInstructionCount()); // kept while disabled
    ASSERT_TRUE(a->enable());
    EXPECT_EQ(35000u, a->lastInstructionCount());
    // A window moved while running: both need their next count.
    p0.fire(36000);
    EXPECT_EQ(kNone, p0.waited());
    const ruravi::REBOParameterValue_t later = value(bervix::kEndInstructionCount, 50000);
    ASSERT_EQ(ruravi::REBO_STATUS_OK, trace_->SetParameterValues(1, &later, nullptr));
    EXPECT_EQ(0u, p0.waited());
    EXPECT_EQ(0u, p1.waited());
    p0.fire(37000);
    EXPECT_TRUE(a->active());
    EXPECT_EQ(50000u, p0.waited());
    a->detach();
    b->detach();
}

// A CORE_INFO source as the core models publish it.
struct CoreInfo {
    CoreInfo() {
        profile = source.addField("ARCH_PROFILE", "", YOL::v1::FIELD_TYPE_ENUM, 4, 0);
        source.addFieldEnumValue(profile, 0, "AR");
        source.addFieldEnumValue(profile, 1, "M");
        source.addFieldEnumValue(profile, 2, "A64");
        source.addFieldEnumValue(profile, 3, "R");
        source.addField("MEM_ARCH", "", YOL::v1::FIELD_TYPE_UNSIGNED, 4, 0);
        source.addField("QUANTUM_SIZE", "", YOL::v1::FIELD_TYPE_UNSIGNED, 8, 0);
        const int32_t features = source.addField("DETAILED_CORE_FEATURES", "", YOL::v1::FIELD_TYPE_ENUM, 4, 0);
        source.addFieldEnumValue(features, 0x1, "HAS_SVE");
        source.addFieldEnumValue(features, 0x6, "HAS_RME");
    }
    static void forward(void* tracer, const YOL::v1::EventClass* eventClass, const uint8_t* record) {
        static_cast<PerComponent*>(tracer)->onCoreInfo(eventClass, record);
    }
    YOL::v1::EventClass* subscribe(PerComponent* tracer, uint32_t mask) {
        YOL::v1::EventClass* eventClass = source.createEventClass(mask);
        tracer->resolveCoreInfoFields(eventClass);
        eventClass->registerCallback(&forward, tracer);
        return eventClass;
    }
    vk::EventSource<uint32_t, uint32_t, uint64_t, uint32_t> source{"CORE_INFO", "Core information"};
    int32_t profile = 0;
};

TEST_F(BervixTracer, CoreInformationSetsProfileMemoryArchitectureQuantumAndFeatures) {
    make({});
    Core& core = keep();
    CoreInfo info;
    PerComponent* cpu = tracer(core);
    YOL::v1::EventClass* all = info.subscribe(cpu, 0xf);
    EXPECT_EQ(10000u, cpu->quantumSize());
    info.source.fire(2, 1, 250, 0x7);
    EXPECT_EQ(PerComponent::kProfileA64, cpu->archProfile());
    EXPECT_EQ(1u, cpu->memArch());
    EXPECT_EQ(250u, cpu->quantumSize());
    EXPECT_EQ(0x7u, cpu->coreFeatures());
    EXPECT_TRUE(cpu->hasRme());
    info.source.fire(1, 0, 250, 0x3); // only one of HAS_RME's bits
    EXPECT_EQ(PerComponent::kProfileM, cpu->archProfile());
    EXPECT_FALSE(cpu->hasRme());
    info.source.fire(3, 0, 250, 0); // a profile without a meaning here keeps the last
    EXPECT_EQ(PerComponent::kProfileM, cpu->archProfile());
    info.source.fire(0, 0, 250, 0);
    EXPECT_EQ(PerComponent::kProfileAR, cpu->archProfile());

    testing::internal::CaptureStderr();
    info.source.fire(0, 1, 250, 0);
    info.source.fire(0, 2, 250, 0);
    info.source.fire(0, 2, 250, 0);
    EXPECT_EQ("Error: Memory architecture 0x2 not supported (for cp15)\n"
              "Error: Memory architecture 0x2 not supported (for cp15)\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(0u, cpu->memArch());
    all->unregisterCallback(&CoreInfo::forward, cpu);
}

TEST_F(BervixTracer, WithoutAProfileFieldTheTypeTellsAnMProfileCore) {
    make({});
    for (const char* type : {"VELORA_CM_CP55", "A64Core"}) {
        Core& core = keep(type);
        CoreInfo info;
        PerComponent* cpu = tracer(core);
        YOL::v1::EventClass* memArchOnly = info.subscribe(cpu, 0x2);
        info.source.fire(2, 0, 1, 0);
        EXPECT_EQ(std::strcmp(type, "A64Core") ? PerComponent::kProfileM : PerComponent::kProfileAR,
                  cpu->archProfile())
            << type;
        EXPECT_EQ(10000u, cpu->quantumSize());
        memArchOnly->unregisterCallback(&CoreInfo::forward, cpu);
    }
}

TEST_F(BervixTracer, WritesAddresses) {
    make({});
    Core& core = keep();
    PerComponent* cpu = tracer(core);
    const auto text = [&](auto write, uint64_t address) {
        cpu->batch().used = 0;
        (cpu->*write)(cpu->batch(), address);
        return std::string(cpu->batch().data, size_t(cpu->batch().used));
    };
    using Write = void (PerComponent::*)(TraceTextBuffer&, uint64_t);
    const Write instructionAddress = &PerComponent::writeInstructionAddress;
    EXPECT_EQ("80000000", text(instructionAddress, 0x80000000));
    EXPECT_EQ("0000000100000000", text(instructionAddress, 0x100000000));
    EXPECT_EQ("00000000", text(&PerComponent::writeAddress, 0x100000000));
    cpu->pcWidth = 8;
    EXPECT_EQ("00000000", text(&PerComponent::writeAddress, 0x100000000)); // not A64
    CoreInfo info;
    YOL::v1::EventClass* profile = info.subscribe(cpu, 0x1);
    info.source.fire(2, 0, 0, 0);
    EXPECT_EQ("0000000100000000", text(&PerComponent::writeAddress, 0x100000000));
    cpu->pcWidth = 4;
    EXPECT_EQ("00000000", text(&PerComponent::writeAddress, 0x100000000));
    profile->unregisterCallback(&CoreInfo::forward, cpu);
}

// A part that writes its name while it has something, and logs its clears.
struct NamedPart : PerComponent::Part {
    NamedPart(const char* name, std::string& clears) : name(name), clears(clears) {}
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char*) override {
        if (!full) return;
        batch.appendText(name).appendChar(' ').appendDecimal32(uint32_t(timestamp)).appendChar('\n');
    }
    void clear() override {
        full = false;
        clears += name;
        clears += ' ';
    }
    const char* name;
    std::string& clears;
    bool full = true;
};

TEST_F(BervixTracer, PartsEmitAndClearInTheirOrder) {
    vltest::TempDir dir;
    make({});
    Core& core = keep();
    PerComponent* cpu = tracer(core);
    std::FILE* file = std::fopen(dir.file("t.log").c_str(), "w");
    ASSERT_NE(nullptr, file);
    cpu->setOutput(bervix::makeOutputHandle(file));
    const char* names[] = {"insn", "regs", "fp", "cp15", "mem", "tag", "bus", "event", "flow", "syscall", "generic"};
    std::string clears;
    std::vector<NamedPart*> parts;
    for (int kind = 0; kind <= PerComponent::kGenericEventPart; ++kind) {
        auto part = std::make_unique<NamedPart>(names[kind], clears);
        parts.push_back(part.get());
        cpu->setPart(PerComponent::PartKind(kind), std::move(part));
    }
    // Filled by hand: the tracer is told, as the callbacks tell it.
    const auto fill = [&] {
        for (NamedPart* part : parts)
            part->full = true;
        cpu->notePending();
    };
    trace_->instructionCounter = 7;
    cpu->notePending();
    trace_->flushAll();
    EXPECT_EQ("insn event flow mem tag bus regs fp cp15 generic ", clears);
    // Nothing recorded since: the tracer is left alone.
    trace_->flushAll();
    EXPECT_EQ("insn event flow mem tag bus regs fp cp15 generic ", clears);
    // Flush once: one batch between two flushes of all tracers.
    fill();
    trace_->flushOnce();
    fill();
    trace_->flushOnce();
    trace_->flushAll();
    cpu->setOutput(nullptr);
    const std::string batch = "insn 7\ngeneric 7\nevent 7\nflow 7\nmem 7\ntag 7\nbus 7\nregs 7\nfp 7\ncp15 7\n";
    EXPECT_EQ(batch + batch + batch, vltest::readFile(dir.file("t.log")));
}

TEST_F(BervixTracer, FlushesOnlyInsideTheWindow) {
    vltest::TempDir dir;
    make({value(bervix::kStartInstructionCount, 100), value(bervix::kEndInstructionCount, 200)});
    Core& core = keep();
    PerComponent* cpu = tracer(core);
    std::FILE* file = std::fopen(dir.file("t.log").c_str(), "w");
    ASSERT_NE(nullptr, file);
    cpu->setOutput(bervix::makeOutputHandle(file));
    std::string clears;
    auto owned = std::make_unique<NamedPart>("insn", clears);
    NamedPart* part = owned.get();
    cpu->setPart(PerComponent::kInstructionPart, std::move(owned));
    for (uint64_t count : {99, 100, 150, 200, 201}) {
        part->full = true;
        cpu->notePending();
        trace_->instructionCounter = count;
        trace_->flushIfInside();
    }
    cpu->setOutput(nullptr);
    EXPECT_EQ("insn 100\ninsn 150\ninsn 200\n", vltest::readFile(dir.file("t.log")));
    EXPECT_FALSE(trace_->insideWindow(99));
    EXPECT_TRUE(trace_->insideWindow(200));
}

} // namespace

} // namespace bervix_tracer_test
