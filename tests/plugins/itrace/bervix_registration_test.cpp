// The instruction trace's registration with a simulation of fake components: what it refuses, the
// cores it finds below the stem, their short names, the components it hangs below each core, the
// debug target it follows, switching all tracers, the end of a non-core step, and release, after
// which nothing of the simulation reaches the trace.

#include "plugins/itrace/bervix_per_component.h"
#include "plugins/itrace/bervix_run_control.h"

#include "framework/component/rebo.h"
#include "tests/support/fake_core_model.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_simulation_context.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bervix_registration_test {

using PerComponent = BervixTrace::PerComponent;

ruravi::REBOParameterValue_t setting(uint32_t id, int64_t number, const std::string& text = "") {
    ruravi::REBOParameterValue_t record{};
    record.parameterID = id;
    record.intValue = number;
    std::strncpy(record.stringValue, text.c_str(), sizeof record.stringValue - 1);
    return record;
}

// A debug target that records the listeners added to it and removed from it.
class Target : public ruravi::REBOAllUnsupported {
public:
    ruravi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t*) override {
        return name && std::strcmp(name, kInterfaceName) == 0 && minRev <= kInterfaceRevision ? this : nullptr;
    }
    ruravi::REBOReturn_t REBOXfaceAddCallback(ruravi::REBOCallbackObj* callback, const uint8_t* enable) override {
        added.push_back(callback);
        enabled.assign(enable, enable + ruravi::REBO_CB_Count);
        return ruravi::REBO_STATUS_OK;
    }
    ruravi::REBOReturn_t REBOXfaceRemoveCallback(ruravi::REBOCallbackObj* callback) override {
        removed.push_back(callback);
        return ruravi::REBO_STATUS_OK;
    }
    std::vector<ruravi::REBOCallbackObj*> added, removed;
    std::vector<uint8_t> enabled;
};

// What the system trace interface lists for a component: its trace face and, when it has one, its
// debug target.
class Face : public ruravi::CAInterface {
public:
    Face(YOL::v1::ComponentTraceInterface& trace, Target* target) : trace_(trace), target_(target) {}
    ruravi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* actualRev) override {
        if (target_ && target_->ObtainInterface(name, minRev, actualRev)) return target_;
        return trace_.ObtainInterface(name, minRev, actualRev);
    }

private:
    YOL::v1::ComponentTraceInterface& trace_;
    Target* target_;
};

// The trace with tracers for every component type but "untraced", recording what registration
// asked of each.
class Trace : public BervixTrace {
public:
    using BervixTrace::BervixTrace;
    struct Made {
        std::string coreSuffix, suffix, type;
        bool extraCopy = false;
        bool configured = false;
    };
    PerComponent* createPerComponentForType(YOL::v1::ComponentTraceInterface* trace, const std::string& coreSuffix,
                                            const std::string& suffix, const bervix::OutputHandle& output,
                                            const std::string& type) override {
        if (type == "untraced") return nullptr;
        auto* tracer = new PerComponent(this, trace, suffix, output);
        made[tracer] = {coreSuffix, suffix, type};
        return tracer;
    }
    bool setupPerComponentForType(PerComponent* tracer, const std::string&, bool extraCopy) override {
        made[tracer].extraCopy = extraCopy;
        return true;
    }
    void configureComponentType(PerComponent* tracer, const std::string&) override { made[tracer].configured = true; }
    std::map<PerComponent*, Made> made;
};

struct TraceDeleter {
    void operator()(Trace* trace) const { trace->Release(); }
};

// A simulation as the plug-in host offers it in the last registration phase: the component
// registry with its scheduler, and the traced components by path.
class BervixRegistration : public testing::Test {
protected:
    BervixRegistration() {
        simulation_.RegisterInterface("vk.ComponentRegistry", 0, &context_.components());
        simulation_.RegisterInterface(YOL::v1::SystemTraceInterface::kInterfaceName, 0, &system_);
    }
    // A core at the path (one with the INST source), or a component of the type with the sources
    // named.
    vltest::FakeTraceComponent& add(const std::string& path, Target* target = nullptr,
                                    const std::string& type = "", std::vector<vltest::FakeFieldRow> rows = {}) {
        if (type.empty()) {
            components_.push_back(vltest::makeFakeCore(path));
            // What the CORE_INFO class of the tracer (all four fields) answers: an A64 core.
            auto* info =
                static_cast<vltest::FakeEventClass*>(components_.back()->source("CORE_INFO").createEventClass(0xf));
            info->state = info->record();
            info->putValue(info->state, "ARCH_PROFILE", 2);
        } else {
            // The type text is what the component's trace face gives as its name.
            components_.push_back(std::make_unique<vltest::FakeTraceComponent>(type, type, rows));
        }
        faces_.push_back(std::make_unique<Face>(components_.back()->trace, target));
        system_.components.push_back({path, faces_.back().get()});
        return *components_.back();
    }
    void addComponent(const std::string& path, const std::string& type = "cache") {
        add(path, nullptr, type, {{"CACHE_INFO", "SIZE", YOL::v1::FIELD_TYPE_UNSIGNED, 4, 0}});
    }
    Trace& make(std::vector<ruravi::REBOParameterValue_t> values = {}) {
        values.push_back(setting(bervix::kTraceFile, 0, dir_.file("t.log")));
        values.push_back(setting(bervix::kUseInstrCntAsTimestamp, 1));
        trace_.reset(new Trace("TRACE.bervix", uint32_t(values.size()), values.data()));
        return *trace_;
    }
    // Registers; the standard output and error of registration are kept.
    ruravi::REBOReturn_t registerWith(ruravi::CAInterface* simulation) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const ruravi::REBOReturn_t status = trace_->RegisterSimulation(simulation);
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        return status;
    }
    ruravi::REBOReturn_t registerTrace() { return registerWith(&simulation_); }
    std::vector<std::string> coreNames() const {
        std::vector<std::string> names;
        for (const auto& tracer : trace_->tracers())
            if (!tracer->parent()) names.push_back(tracer->shortName());
        return names;
    }
    std::string log() {
        if (trace_ && trace_->output()) bervix::flushOutput(trace_->output());
        return vltest::readFile(dir_.file("t.log"));
    }
    // Fires an instruction of the core through the class the tracer subscribed.
    static void fireInstruction(vltest::FakeTraceComponent& core, uint64_t pc, uint32_t opcode) {
        vltest::FakeTraceSource& inst = core.source("INST");
        vltest::FakeEventClass& made = *inst.eventClass(inst.requestedMasks.back());
        std::vector<uint8_t> record = made.record();
        made.putValue(record, "PC", pc);
        made.putValue(record, "OPCODE", opcode);
        made.putValue(record, "ISET", 4);
        made.fire(record);
    }

    vltest::TempDir dir_;
    vltest::FakeScheduler scheduler_;
    vltest::FakeSimulationContext context_{&scheduler_};
    vltest::FakeTraceRegistry system_;
    ruravi::CAInterfaceRegistry simulation_{"simulation", false};
    std::vector<std::unique_ptr<vltest::FakeTraceComponent>> components_;
    std::vector<std::unique_ptr<Face>> faces_;
    std::unique_ptr<Trace, TraceDeleter> trace_;
    std::string out_, err_;
};

TEST_F(BervixRegistration, RefusesWithoutWhatItNeeds) {
    add("top.cpu");
    ruravi::CAInterfaceRegistry empty("empty", false);
    vltest::FakeSimulationContext withoutScheduler;
    ruravi::CAInterfaceRegistry noScheduler("no scheduler", false);
    noScheduler.RegisterInterface("vk.ComponentRegistry", 0, &withoutScheduler.components());
    noScheduler.RegisterInterface(YOL::v1::SystemTraceInterface::kInterfaceName, 0, &system_);
    const struct {
        ruravi::CAInterface* simulation;
        const char* error;
        ruravi::REBOReturn_t status;
    } cases[] = {
        {nullptr, "Error: Trace plugin received CAInterface NULL pointer.\n", ruravi::REBO_STATUS_IllegalArgument},
        {&empty, "Error: Couldn't find component registry\n", ruravi::REBO_STATUS_GeneralError},
        {&noScheduler, "Error: Unable to get scheduler interface for getCurrentSimulationTime()\n",
         ruravi::REBO_STATUS_GeneralError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        make();
        EXPECT_EQ(c.status, registerWith(c.simulation));
        EXPECT_EQ(c.error, err_);
        EXPECT_EQ("", out_);
        EXPECT_TRUE(trace_->tracers().empty());
    }
}

// No core below the stem, or no system trace interface: a word on standard error, success, and an
// instance that subscribes nothing.
TEST_F(BervixRegistration, WithoutACoreBelowTheStemItStaysIdle) {
    add("top.cpu");
    addComponent("top.l2");
    ruravi::CAInterfaceRegistry noSystem("no system", false);
    noSystem.RegisterInterface("vk.ComponentRegistry", 0, &context_.components());
    for (const std::string stem : {"x", ""}) {
        SCOPED_TRACE(stem);
        make({setting(bervix::kTraceInstStem, 0, stem)});
        EXPECT_EQ(ruravi::REBO_STATUS_OK, stem.empty() ? registerWith(&noSystem) : registerTrace());
        EXPECT_EQ("No components found below '" + stem + "'.\n", err_);
        EXPECT_EQ("", out_);
        EXPECT_TRUE(trace_->tracers().empty());
        EXPECT_TRUE(components_[0]->source("INST").requestedMasks.empty());
    }
}

// The stem is found anywhere in the path; each core is announced unless quiet.
TEST_F(BervixRegistration, TheStemSelectsCoresBySubstring) {
    for (const char* path : {"top.cpu1", "top.cpu10", "top.mycpu1x", "top.cpu2"})
        add(path);
    const struct {
        const char* stem;
        bool quiet;
        std::vector<std::string> cores;
        const char* announced;
    } cases[] = {
        {"cpu1", false, {"cpu1", "cpu10", "mycpu1x"},
         "Attaching the Bervix trace to component top.cpu1.\nAttaching the Bervix trace to component top.cpu10.\n"
         "Attaching the Bervix trace to component top.mycpu1x.\n"},
        {"", true, {"cpu1", "cpu10", "mycpu1x", "cpu2"}, ""},
        {"top.cpu2", false, {""}, "Attaching the Bervix trace to component top.cpu2.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        make({setting(bervix::kTraceInstStem, 0, c.stem), setting(bervix::kQuiet, c.quiet)});
        ASSERT_EQ(ruravi::REBO_STATUS_OK, registerTrace()) << err_;
        EXPECT_EQ(c.cores, coreNames());
        EXPECT_EQ(c.announced, out_);
    }
}

// One core has no suffix; several get the fewest trailing components that tell them apart, and
// equal paths their whole path.
TEST_F(BervixRegistration, CoreSuffixes) {
    const struct {
        std::vector<std::string> paths, suffixes;
        const char* error;
    } cases[] = {
        {{"top.cluster.cpu"}, {""}, ""},
        {{"a.b.cpu", "c.d.cpu"}, {"b.cpu", "d.cpu"}, ""},
        {{"x.cpu", "x.cpu"}, {"x.cpu", "x.cpu"}, "Error: Need unique instance paths.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paths.front());
        system_.components.clear();
        for (const std::string& path : c.paths)
            add(path);
        make({setting(bervix::kQuiet, 1)});
        ASSERT_EQ(ruravi::REBO_STATUS_OK, registerTrace()) << err_;
        EXPECT_EQ(c.suffixes, coreNames());
        EXPECT_EQ(c.error, err_);
        // Each core's tracer reads its own core, also when two paths are equal.
        for (size_t n = 0; n < c.paths.size(); ++n)
            EXPECT_EQ(&components_[components_.size() - c.paths.size() + n]->trace,
                      trace_->tracers()[n]->componentTrace());
    }
}

// A component belongs to the first core whose path continues into it; the rest, listed before a
// core or not below any, goes below the first core, and every later core gets its own copy of the
// atomic filters.
TEST_F(BervixRegistration, ComponentsGoBelowTheirCores) {
    addComponent("top.l2");
    add("top.cpu1");
    addComponent("top.cpu1.l1");
    add("top.cpu10");
    addComponent("top.cpu10.l1");
    addComponent("top.cpu1x");
    addComponent("top.cpu1.untraced", "untraced");
    add("top.mem", nullptr, "filter", {{"ATOMIC_SLAVE_ACCESS", "ADDR", YOL::v1::FIELD_TYPE_UNSIGNED, 8, 0}});
    Trace& trace = make({setting(bervix::kQuiet, 1)});
    ASSERT_EQ(ruravi::REBO_STATUS_OK, registerTrace()) << err_;
    // Tracer, its parent, the core suffix and type it was made with, extra copy, configured.
    std::vector<std::string> seen;
    for (const auto& tracer : trace.tracers()) {
        if (!tracer->parent()) {
            seen.push_back(tracer->shortName());
            continue;
        }
        const Trace::Made& made = trace.made[tracer.get()];
        EXPECT_EQ(tracer->parent()->shortName(), made.coreSuffix);
        seen.push_back(made.coreSuffix + "/" + made.suffix + " " + made.type + (made.extraCopy ? " copy" : "") +
                       (made.configured ? " configured" : ""));
    }
    const std::vector<std::string> expected = {
        "cpu1",
        "cpu1/l1 cache configured",
        "cpu1/l2 cache configured",
        "cpu1/cpu1x cache configured",
        "cpu1/mem filter configured",
        "cpu10",
        "cpu10/l1 cache configured",
        "cpu10/mem filter copy",
    };
    EXPECT_EQ(expected, seen);
    for (const auto& tracer : trace.tracers())
        EXPECT_TRUE(tracer->active()) << tracer->shortName();
}

// Of the components with a debug target, the shortest path wins (the first of equal ones); only
// mode changes are asked for, and release takes the listener away again.
TEST_F(BervixRegistration, FollowsTheShortestDebugTarget) {
    Target core, first, second;
    add("a.core", &core);
    add("a", nullptr, "plain");
    add("a.c", &first, "plain");
    add("a.d", &second, "plain");
    make({setting(bervix::kQuiet, 1)});
    ASSERT_EQ(ruravi::REBO_STATUS_OK, registerTrace()) << err_;
    ASSERT_EQ(1u, first.added.size());
    EXPECT_TRUE(core.added.empty() && second.added.empty());
    auto* listener = static_cast<BervixREBOCallback*>(first.added[0]);
    EXPECT_EQ(trace_->reboCallback(), listener);
    std::vector<uint8_t> only(ruravi::REBO_CB_Count, 0);
    only[ruravi::REBO_CB_ModeChange] = 1;
    EXPECT_EQ(only, first.enabled);
    listener->modeChange(BervixREBOCallback::kStop, 0);
    EXPECT_EQ(uint32_t(BervixREBOCallback::kStop), listener->lastMode());
    EXPECT_EQ(listener, listener->ObtainInterface(ruravi::REBOCallbackObj::kInterfaceName, 0, nullptr));
    trace_.reset();
    EXPECT_EQ(first.added, first.removed);
}

// The toggle face, found in the component registry, switches every tracer, children included.
TEST_F(BervixRegistration, TheRegisteredToggleSwitchesEveryTracer) {
    vltest::FakeTraceComponent& core = add("top.cpu");
    addComponent("top.cpu.l1");
    make({setting(bervix::kQuiet, 1)});
    ASSERT_EQ(ruravi::REBO_STATUS_OK, registerTrace()) << err_;
    auto* toggle = static_cast<ToggleInterface::ToggleYOLInterface*>(
        context_.components().getComponent(BervixTrace::kToggleComponentName));
    ASSERT_EQ(static_cast<ToggleInterface::ToggleYOLInterface*>(trace_.get()), toggle);
    vltest::FakeTraceSource& inst = core.source("INST");
    vltest::FakeEventClass& instructions = *inst.eventClass(inst.requestedMasks.back());
    for (bool on : {false, false, true, true, false}) {
        on ? toggle->enable() : toggle->disable();
        for (const auto& tracer : trace_->tracers()) {
            EXPECT_EQ(on, tracer->active()) << tracer->shortName();
            EXPECT_EQ(on, tracer->enabled()) << tracer->shortName();
        }
        EXPECT_EQ(on ? 1u : 0u, instructions.callbacks());
    }
}

// The end of a non-core step writes the collected lines inside the window only, and counts.
TEST_F(BervixRegistration, EndQuantumFlushesInsideTheWindowAndCounts) {
    const struct {
        uint64_t counter;
        bool written;
    } cases[] = {{0, true}, {20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counter);
        components_.clear();
        system_.components.clear();
        vltest::FakeTraceComponent& core = add("top.cpu");
        make({setting(bervix::kQuiet, 1), setting(bervix::kEndInstructionCount, 10)});
        ASSERT_EQ(ruravi::REBO_STATUS_OK, registerTrace()) << err_;
        fireInstruction(core, 0x8000, 0xd503201f);
        EXPECT_EQ("", log()); // collected, not written
        trace_->instructionCounter = c.counter;
        EXPECT_EQ(c.counter + 1, trace_->endQuantum());
        EXPECT_EQ(c.counter + 1, trace_->instructionCounter);
        EXPECT_FALSE(trace_->endOfStep());
        const std::string written = log();
        EXPECT_EQ(c.written, written.find(" IT (0) 00008000 d503201f ") != std::string::npos) << written;
        trace_.reset();
    }
}

// Release writes what was collected, then nothing of the simulation reaches the trace: no source
// callback, no listener on the debug target, no toggle face in the registry.
TEST_F(BervixRegistration, ReleaseLeavesTheSimulation) {
    Target target;
    vltest::FakeTraceComponent& core = add("top.cpu", &target);
    vltest::FakeTraceComponent& cache = add("top.cpu.l1", nullptr, "cache",
                                            {{"CACHE_INFO", "SIZE", YOL::v1::FIELD_TYPE_UNSIGNED, 4, 0}});
    make({setting(bervix::kQuiet, 1)});
    ASSERT_EQ(ruravi::REBO_STATUS_OK, registerTrace()) << err_;
    // The child subscribes as the variants do.
    PerComponent* child = trace_->tracers().back().get();
    ASSERT_EQ(&cache.trace, child->componentTrace());
    ASSERT_TRUE(child->deactivate());
    child->addSubscription(cache.source("CACHE_INFO").createEventClass(1),
                           [](void*, const YOL::v1::EventClass*, const uint8_t*) { ADD_FAILURE(); }, child);
    ASSERT_TRUE(child->activate());
    fireInstruction(core, 0x8000, 0xd503201f);
    trace_.reset();
    EXPECT_NE(std::string::npos, log().find(" IT (0) 00008000 d503201f ")) << log();
    EXPECT_EQ(target.added, target.removed);
    EXPECT_EQ(nullptr, context_.components().getComponent(BervixTrace::kToggleComponentName));
    for (vltest::FakeTraceComponent* component : {&core, &cache})
        for (YOL::v1::TraceSource* source : component->trace.sources) {
            auto* fake = static_cast<vltest::FakeTraceSource*>(source);
            for (uint32_t mask : fake->requestedMasks) {
                vltest::FakeEventClass& made = *fake->eventClass(mask);
                EXPECT_EQ(0u, made.callbacks()) << source->getName();
                made.fire(made.record()); // reaches nothing (the sanitizers watch)
            }
        }
}

} // namespace bervix_registration_test
