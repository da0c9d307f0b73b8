// The system counter: the count against simulated time, the register frames (reached by a bus
// master through the frames' bus slaves, and directly), scaling (checked by python3), signal and
// event points, the debug view and checkpoints.

#include "components/counter/memory_mapped_counter_module.h"

#include "framework/checkpoint/serialization.h"
#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "framework/json/json_value.h"
#include "model/clock/frequency_source.h"
#include "pv/bus_master.h"
#include "tests/model/clock/clock_test_support.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using clocktest::TestClock;

using vltest::kTicksPerCycle;

// How a test reaches a frame: the frame's device side called directly, or a bus master's normal
// or debug accesses through the published bus-slave port.
enum class Path { Frame, Bus, BusDebug };
const char* const kFramePort[2] = {"pvbus_read_s", "pvbus_control_s"}; // by `control`

// The cluster's side of "cntvalueb".
struct Cluster {
    void signalUpdate() {
        signals.push_back(counter.getCounterValue());
        if (again) {
            const uint64_t at = again;
            again = 0;
            counter.requestSignalUpdate(at); // re-entrant request from inside the delivery
        }
    }
    void eventUpdate() { events.push_back(counter.getCounterValue()); }
    void setEnabled(bool on) { enables.push_back(on); }

    vk::CounterInterface counter;
    std::vector<uint64_t> signals, events;
    std::vector<bool> enables;
    uint64_t again = 0;
};

class CounterTest : public clocktest::ClockTest {
protected:
    void build(vk::Params params = vk::Params(), double clockHz = 1.0e8) {
        source.setFrequency(clockHz);
        vk::ComponentFactory* factory = makeMemoryMappedCounterModuleFactory();
        module.reset(static_cast<MemoryMappedCounterModule*>(
            factory->instantiate("top:globalcounter", &context, params)));
        factory->release();
        control.connect(module->findPort("$control"));
        clock.connect(module->findPort("clk_in"));
        clock.setClock(&source);
        cluster.counter.signalUpdate.addBehaviour(vk::BehaviourBinding(&cluster, &Cluster::signalUpdate));
        cluster.counter.eventUpdate.addBehaviour(vk::BehaviourBinding(&cluster, &Cluster::eventUpdate));
        cluster.counter.setEnabled.addBehaviour(vk::BehaviourBinding(&cluster, &Cluster::setEnabled));
        // The counter drives the port's owner side.
        module->findPort("cntvalueb")->connect(&cluster.counter);
        for (int control_ = 0; control_ < 2; ++control_) {
            masters[control_] =
                std::make_unique<pv::BusMasterImpl>(std::string("top.cpu") + kFramePort[control_], nullptr);
            vk::connectPorts(&masters[control_]->busPort(), module->findPort(kFramePort[control_]));
            generators[control_] = masters[control_]->create();
        }
        scheduler.advance(0);
        control.init();
        control.reset(0);
    }
    void TearDown() override {
        if (module) control.terminate();
    }

    // One beat of `size` bytes at `offset` of a frame.
    pv::Tx_Result access(Path path, bool control_, bool write, uint64_t offset, unsigned size,
                         uint64_t& value) {
        if (path != Path::Frame)
            return busAccess(path == Path::BusDebug, control_, write, offset, size, value);
        pv::AccessBeatIterator record;
        uint8_t bytes[16] = {};
        std::memcpy(bytes, &value, 8);
        record.data = bytes;
        record.beatCount = 1;
        record.setBeatByteSize(size);
        pv::TransactionAttributes attributes{};
        MemoryMappedCounterModule::FrameInterface& frame =
            control_ ? static_cast<MemoryMappedCounterModule::FrameInterface&>(module->controlFrame)
                     : module->readFrame;
        pv::Tx_Result result = write ? frame.write(0, pv::WriteTransaction(offset, &record, &attributes))
                                     : frame.read(0, pv::ReadTransaction(offset, &record, &attributes));
        value = 0;
        std::memcpy(&value, bytes, 8);
        return result;
    }
    // The same through the frame's published bus port; the slave's result of the beat.
    pv::Tx_Result busAccess(bool debug, bool control_, bool write, uint64_t offset, unsigned size,
                            uint64_t& value) {
        int32_t log2 = 0;
        while ((1u << log2) < size)
            ++log2;
        alignas(8) uint8_t bytes[8] = {};
        std::memcpy(bytes, &value, 8);
        uint8_t beat = 0xFF;
        pv::TransactionGenerator* generator = generators[control_ ? 1 : 0];
        const bool ok = write ? generator->write(offset, log2, bytes, debug, &beat)
                              : generator->read(offset, log2, bytes, debug, &beat);
        EXPECT_EQ(ok, beat == pv::OK) << std::hex << offset;
        value = 0;
        std::memcpy(&value, bytes, 8);
        return static_cast<pv::Tx_Result>(beat);
    }
    // Bus reads and writes of a master.
    uint64_t read(bool control_, uint64_t offset, unsigned size = 4) {
        uint64_t value = 0;
        EXPECT_EQ(access(Path::Bus, control_, false, offset, size, value), pv::OK) << std::hex << offset;
        return value;
    }
    void write(uint64_t offset, uint64_t value, unsigned size = 4) {
        EXPECT_EQ(access(Path::Bus, true, true, offset, size, value), pv::OK) << std::hex << offset;
    }
    void cycles(uint64_t n) { scheduler.advance(n * kTicksPerCycle); }

    TestClock source{1.0e8};
    vk::ClockSignal clock;
    vk::VKControlProtocol control;
    Cluster cluster;
    std::unique_ptr<MemoryMappedCounterModule> module;
    // Index 1 on the control frame, 0 on the read frame; they go before the module.
    std::unique_ptr<pv::BusMasterImpl> masters[2];
    pv::TransactionGenerator* generators[2] = {};
};

} // namespace

TEST_F(CounterTest, CountFollowsTheClockWhileEnabled) {
    build();
    EXPECT_EQ(read(true, 0x000), 0u);
    cycles(100);
    EXPECT_EQ(read(true, 0x008), 0u); // disabled after reset
    write(0x000, 1);
    cycles(1000);
    EXPECT_EQ(read(true, 0x008), 1000u);
    write(0x000, 0);
    cycles(500);
    EXPECT_EQ(read(true, 0x008), 1000u); // frozen
    write(0x000, 1);
    cycles(24);
    EXPECT_EQ(read(false, 0x000), 1024u);
    EXPECT_EQ(cluster.enables, (std::vector<bool>{false, true, false, true}));
}

TEST_F(CounterTest, StartValueAndRefusedWritesWhileEnabled) {
    build();
    clocktest::TraceRecorder warnings(&module->unknownBehaviour());
    write(0x00C, 0x1);
    write(0x008, 0x10);
    write(0x000, 1);
    cycles(5);
    EXPECT_EQ(read(true, 0x008, 8), 0x100000015u);
    write(0x008, 0);          // refused, still OK on the bus
    write(0x00C, 0);          // refused
    write(0x010, 0x02000000); // refused
    write(0x008, 0, 8);       // refused
    EXPECT_EQ(read(true, 0x008, 8), 0x100000015u);
    EXPECT_EQ(read(true, 0x010), 0u);
    EXPECT_EQ(warnings.records.size(), 4u);
}

TEST_F(CounterTest, StartsAtDefaultWhenAsked) {
    vk::Params params;
    params["non_arch_start_at_default"].set("true");
    build(params);
    EXPECT_EQ(read(true, 0x000), 0x101u);
    EXPECT_EQ(read(true, 0x004), 0x100u);
    cycles(7);
    EXPECT_EQ(read(true, 0x008), 7u);
    // A reset restarts the count.
    control.reset(0);
    cycles(3);
    EXPECT_EQ(read(true, 0x008), 3u);
}

TEST_F(CounterTest, AccessRules) {
    vk::Params params;
    params["cntpidr0123_C"].set("0x11223344");
    params["cntcidr0123_R"].set("0xA1B2C3D4");
    params["base_frequency"].set("24000000");
    params["cntpidr4567_C"].set("0x1FFFFFFFF"); // clamped into 32 bits, not cut
    build(params);
    write(0x008, 0x89ABCDEF);
    write(0x00C, 0x01234567);
    struct Case {
        bool control;
        bool write;
        uint64_t offset;
        unsigned size;
        pv::Tx_Result result;
        uint64_t value; // read: expected; write: written
    };
    const Case cases[] = {
        {true, false, 0x008, 8, pv::OK, 0x0123456789ABCDEFull},
        {true, false, 0x00C, 8, pv::ABORT, 0},
        {true, false, 0x020, 8, pv::OK, 24000000}, // other registers zero-extended
        {true, false, 0x009, 1, pv::OK, 0xCD},
        {true, false, 0x00A, 2, pv::OK, 0x89AB},
        {true, false, 0x002, 4, pv::ABORT, 0},
        {true, false, 0x00B, 2, pv::ABORT, 0},
        {true, false, 0x020, 4, pv::OK, 24000000},
        {true, false, 0x01C, 4, pv::OK, 0},
        {true, false, 0x100, 4, pv::OK, 0},
        {true, false, 0xFD0, 4, pv::OK, 0xFF},
        {true, false, 0xFE0, 4, pv::OK, 0x11},
        {true, false, 0xFEC, 4, pv::OK, 0x44},
        {false, false, 0x000, 8, pv::OK, 0x89ABCDEF},
        {false, false, 0x002, 4, pv::OK, 0x89ABCDEF},
        {false, false, 0x003, 2, pv::OK, 0x89}, // the byte past the register reads 0
        {false, false, 0x004, 4, pv::OK, 0x01234567},
        {false, false, 0xFF0, 4, pv::OK, 0xA1},
        {false, false, 0xFFC, 4, pv::OK, 0xD4},
        {true, true, 0x000, 2, pv::ABORT, 1},
        {true, true, 0x002, 4, pv::ABORT, 1},
        {true, true, 0x000, 8, pv::ABORT, 1},
        {true, true, 0x00C, 1, pv::ABORT, 1},
        {false, true, 0x000, 4, pv::ABORT, 1},
        {false, true, 0x008, 8, pv::ABORT, 1},
        // Ignored, still OK: CNTSR, CNTID, identification and unmapped registers.
        {true, true, 0x004, 4, pv::OK, 0xFFFFFFFF},
        {true, true, 0x01C, 4, pv::OK, 1},
        {true, true, 0xFE0, 4, pv::OK, 0x55},
        {true, true, 0x100, 4, pv::OK, 7},
    };
    for (Path path : {Path::Frame, Path::Bus, Path::BusDebug}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("path " + std::to_string(int(path)) + (c.control ? " control " : " read ") +
                         std::string(c.write ? "write " : "read ") + std::to_string(c.offset) + " size " +
                         std::to_string(c.size));
            uint64_t value = c.write ? c.value : 0;
            EXPECT_EQ(access(path, c.control, c.write, c.offset, c.size, value), c.result);
            if (!c.write && c.result == pv::OK) {
                EXPECT_EQ(value, c.value);
            }
        }
        // No write changed a register.
        EXPECT_EQ(read(true, 0x000), 0u);
        EXPECT_EQ(read(true, 0x004), 0u);
        EXPECT_EQ(read(true, 0x01C), 0u);
        EXPECT_EQ(read(true, 0xFE0), 0x11u);
        EXPECT_EQ(read(true, 0x100), 0u);
        EXPECT_EQ(read(true, 0x008, 8), 0x0123456789ABCDEFull);
    }
}

TEST_F(CounterTest, ReadFrameWritesAreIgnoredWhenAsked) {
    vk::Params params;
    params["readonly_is_WI"].set("1");
    build(params);
    for (Path path : {Path::Frame, Path::Bus, Path::BusDebug}) {
        uint64_t value = 5;
        EXPECT_EQ(access(path, false, true, 0x000, 4, value), pv::OK);
        EXPECT_EQ(read(true, 0x008), 0u);
    }
}

TEST_F(CounterTest, ScalingMatchesPython) {
    vk::Params params;
    params["has_counter_scaling"].set("true");
    build(params);
    EXPECT_EQ(read(true, 0x01C), 1u);
    struct Case {
        uint64_t start;
        uint32_t scale;
        uint64_t cycles;
    };
    const Case cases[] = {{0, 0x02000000, 1000},           {0, 0x00800000, 1001},
                          {1000, 0x01800000, 333},         {0xFFFFFFFFF0ull, 0x0123456, 77},
                          {0x8000000000000000ull, 0x7, 5}, {0, 0, 100}};
    std::ostringstream script;
    script << "print(' '.join(str(((s + c) * k >> 24) & ((1 << 64) - 1)) for s, k, c in [";
    for (const Case& c : cases)
        script << "(" << c.start << "," << c.scale << "," << c.cycles << "),";
    script << "]))";
    const std::string command = vltest::python() + " -c \"" + script.str() + "\"";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<uint64_t> expected;
    unsigned long long number = 0;
    while (std::fscanf(pipe, "%llu", &number) == 1)
        expected.push_back(number);
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_EQ(expected.size(), std::size(cases));

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        write(0x000, 0);
        write(0x008, c.start, 8);
        write(0x010, c.scale);
        EXPECT_EQ(read(true, 0x010), c.scale);
        write(0x000, 0x5);
        EXPECT_EQ(read(true, 0x000), 0x5u);
        cycles(c.cycles);
        EXPECT_EQ(read(true, 0x008, 8), expected[i]);
    }
}

TEST_F(CounterTest, ChangingTheScaleWhileEnabledWarnsAndTakesEffect) {
    vk::Params params;
    params["has_counter_scaling"].set("true");
    build(params);
    clocktest::TraceRecorder warnings(&module->unknownBehaviour());
    write(0x000, 1);
    cycles(10);
    EXPECT_TRUE(warnings.records.empty());
    write(0x000, 0x5); // CNTSCR is 0: the count is scaled to nothing
    EXPECT_EQ(warnings.records.size(), 1u);
    cycles(10);
    EXPECT_EQ(read(true, 0x008), 0u);
}

TEST_F(CounterTest, DiagnosticsLine) {
    vk::Params params;
    params["diagnostics"].set("9"); // clamped to 4, still on
    build(params);
    testing::internal::CaptureStdout();
    cluster.counter.requestSignalUpdate(0x20);
    cluster.counter.requestEventUpdate(0x20);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "top.globalcounter: cntvalueb_requestSignalUpdate(at=0x20),PhysicalCount 0x0\n");
}

TEST_F(CounterTest, ScalingIsIgnoredWithoutTheFeature) {
    build();
    write(0x010, 0x02000000);
    write(0x000, 0x5);
    EXPECT_EQ(read(true, 0x000), 0x1u);
    cycles(10);
    EXPECT_EQ(read(true, 0x008), 10u);
}

TEST_F(CounterTest, SignalAndEventPoints) {
    build();
    vk::CounterInterface& c = cluster.counter;
    write(0x000, 1);
    cycles(10);
    c.requestSignalUpdate(5); // already passed: at once
    EXPECT_EQ(cluster.signals, (std::vector<uint64_t>{10}));
    c.requestSignalUpdate(50);
    c.requestSignalUpdate(30);
    c.requestEventUpdate(40);
    cycles(19);
    EXPECT_EQ(cluster.signals.size(), 1u);
    cycles(1);
    ASSERT_EQ(cluster.signals.size(), 2u);
    EXPECT_GE(cluster.signals[1], 30u);
    cluster.again = 45; // asked again from inside the delivery
    cycles(10);
    EXPECT_EQ(cluster.events, (std::vector<uint64_t>{40}));
    cycles(20);
    ASSERT_EQ(cluster.signals.size(), 4u);
    EXPECT_GE(cluster.signals[2], 45u);
    EXPECT_GE(cluster.signals[3], 50u);
}

TEST_F(CounterTest, PointsWaitWhileDisabled) {
    build();
    write(0x008, 100);
    cluster.counter.requestSignalUpdate(50); // below the saved count: at once
    EXPECT_EQ(cluster.signals.size(), 1u);
    cluster.counter.requestSignalUpdate(110);
    cycles(1000);
    EXPECT_EQ(cluster.signals.size(), 1u);
    write(0x000, 1);
    cycles(10);
    ASSERT_EQ(cluster.signals.size(), 2u);
    EXPECT_GE(cluster.signals[1], 110u);
}

TEST_F(CounterTest, CheckpointRoundTrip) {
    build();
    write(0x000, 1);
    cluster.counter.requestSignalUpdate(900);
    cluster.counter.requestEventUpdate(800);
    cycles(500);
    cp::JSONSerialization<cp::SAVE> save(nullptr);
    module->serialize(&save);
    const vk::JSONValue saved = save.getJSON();
    cycles(200);
    EXPECT_EQ(read(true, 0x008), 700u);
    EXPECT_EQ(cluster.events.size(), 0u);
    // CNTSCR is not part of the checkpoint.
    write(0x000, 0);
    write(0x010, 0x03000000);
    write(0x000, 1);

    cp::JSONSerialization<cp::RESTORE> load(nullptr, saved);
    module->serialize(&load);
    EXPECT_EQ(read(true, 0x008), 500u);
    EXPECT_EQ(read(true, 0x000), 1u);
    EXPECT_EQ(read(true, 0x010), 0x03000000u);
    cycles(300);
    EXPECT_EQ(cluster.events.size(), 1u);
    cycles(100);
    EXPECT_EQ(cluster.signals.size(), 1u);
    EXPECT_EQ(read(true, 0x008), 900u);
}

TEST_F(CounterTest, DebugView) {
    build();
    MemoryMappedCounterModuleREBO* debug = module->debugInterface();
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->getRegisterName(0), "CNTCR");
    auto readReg = [debug](uint32_t number, uint64_t& value) {
        ruravi::REBOReg_t reg{};
        reg.regNumber = number;
        uint32_t done = 0;
        const auto status = debug->REBORegRead(1, &reg, &done, 0);
        value = 0;
        std::memcpy(&value, reg.bytes, 8);
        return status;
    };
    auto writeReg = [debug](uint32_t number, uint64_t value) {
        ruravi::REBOReg_t reg{};
        reg.regNumber = number;
        std::memcpy(reg.bytes, &value, 8);
        uint32_t done = 0;
        return debug->REBORegWrite(1, &reg, &done, 1);
    };
    EXPECT_EQ(writeReg(1, 0x40), ruravi::REBO_STATUS_OK); // CNTCV_LO while disabled
    EXPECT_EQ(writeReg(0, 1), ruravi::REBO_STATUS_OK);    // CNTCR
    cycles(2);
    uint64_t value = 0;
    EXPECT_EQ(readReg(1, value), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(value, 0x42u);
    EXPECT_NE(writeReg(1, 0), ruravi::REBO_STATUS_OK); // refused while enabled
    // The read frame's CNTCV_LO (register 18) refuses debug writes and leaves CNTCR alone.
    EXPECT_EQ(debug->getRegisterName(18), "CNTCV_LO");
    EXPECT_NE(writeReg(18, 0), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(read(true, 0x000), 1u);
    EXPECT_EQ(readReg(18, value), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(value, 0x42u);

    ruravi::REBOParameterInfo_t infos[16];
    uint32_t count = 0;
    ASSERT_EQ(debug->REBOGetParameters(0, 16, &count, infos), ruravi::REBO_STATUS_OK);
    ASSERT_EQ(count, 13u);
    EXPECT_STREQ(infos[12].name, "has_counter_scaling");
    EXPECT_EQ(infos[12].id, 12u);
    EXPECT_NE(debug->ObtainInterface("CheckpointInterface0", 0, nullptr), nullptr);
}

TEST_F(CounterTest, CounterResetInput) {
    build();
    write(0x000, 1);
    cycles(10);
    vk::Signal reset;
    reset.connect(module->findPort("counter_reset"));
    reset.setValue(vk::Signal::Clear);
    EXPECT_EQ(read(true, 0x000), 1u);
    reset.setValue(vk::Signal::Set);
    EXPECT_EQ(read(true, 0x000), 0u);
    EXPECT_EQ(read(true, 0x008), 0u);
}

TEST(CounterFactory, DescribesThirteenParameters) {
    vk::ComponentFactory* factory = makeMemoryMappedCounterModuleFactory();
    const vk::ParameterGroup* group = factory->getParameterGroup(std::string());
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->numParameters, 13u);
    const char* names[] = {"non_arch_start_at_default",
                           "base_frequency",
                           "use_real_time",
                           "non_arch_fixed_frequency",
                           "cntcidr0123_C",
                           "cntpidr0123_C",
                           "cntpidr4567_C",
                           "cntcidr0123_R",
                           "cntpidr0123_R",
                           "cntpidr4567_R",
                           "readonly_is_WI",
                           "diagnostics",
                           "has_counter_scaling"};
    for (uint32_t i = 0; i < 13; ++i) {
        EXPECT_STREQ(group->parameterInfos[i].name, names[i]);
        EXPECT_EQ(group->parameterInfos[i].id, i);
    }
    EXPECT_EQ(group->parameterInfos[11].maxValue, 4);
    EXPECT_STREQ(group->targetInfo->targetName, "MemoryMappedCounterModule");
    EXPECT_STREQ(group->targetInfo->version, "unreleased");
    factory->release();
}

TEST_F(CounterTest, HostTimeModeCountsWithHostTime) {
    vk::Params params;
    params["use_real_time"].set("true");
    params["non_arch_fixed_frequency"].set("1000000"); // 1 MHz
    build(params);
    write(0x008, 5000);
    const auto start = std::chrono::steady_clock::now();
    write(0x000, 1);
    const uint64_t first = read(true, 0x008, 8);
    EXPECT_GE(first, 5000u); // starts at the start value
    EXPECT_TRUE(vltest::waitUntil([&] { return read(true, 0x008, 8) >= 5000 + 20000; }));
    // 20000 ticks at 1 MHz took at least 20 ms of host time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    // A point is delivered through the host-time signal timer.
    cluster.counter.requestSignalUpdate(read(true, 0x008, 8) + 1000);
    EXPECT_TRUE(vltest::waitUntil([&] {
        scheduler.runCallbacks();
        return !cluster.signals.empty();
    }));
    cycles(1000000); // simulated time does not matter
    write(0x000, 0);
}

TEST_F(CounterTest, FramesArePublishedBusSlaveEndpoints) {
    build();
    for (bool control_ : {true, false}) {
        const std::string name = kFramePort[control_ ? 1 : 0];
        SCOPED_TRACE(name);
        vk::Port* port = module->findPort(name);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->getProtocolId(), std::string(pv::Bus::kProtocolId));
        pv::pvbusslave_t& endpoint = module->frameEndpoint(control_);
        EXPECT_EQ(port, &endpoint);
        EXPECT_EQ(endpoint.router(), nullptr); // every page reaches the frame
        pv::BusSlave* slave = endpoint.internalSlave();
        ASSERT_NE(slave, nullptr);
        EXPECT_EQ(slave->getHierarchicalName(), "top.globalcounter." + name + "[0]");
        EXPECT_EQ(slave->size(), 4096u);
        const auto& children = module->children();
        EXPECT_NE(std::find(children.begin(), children.end(), slave), children.end());
    }
    // The slaves' debug objects are entered in the debug map beside the module's.
    vk::CAInterfaceMap map;
    control.populateREBOMap(map, "");
    EXPECT_EQ(map.count("globalcounter"), 1u);
    EXPECT_EQ(map.count("globalcounter.pvbus_control_s[0]"), 1u);
    EXPECT_EQ(map.count("globalcounter.pvbus_read_s[0]"), 1u);
}

TEST_F(CounterTest, CountFollowsTheRateOfClkInNotTheFrequencyRegister) {
    build(vk::Params(), 25.0e6); // 40 ns per cycle
    write(0x020, 1000);          // CNTFID0 only informs software
    EXPECT_EQ(read(true, 0x020), 1000u);
    write(0x000, 1);
    scheduler.advance(1000000); // 1 us
    EXPECT_EQ(read(false, 0x000), 25u);
    scheduler.advance(2000000);
    EXPECT_EQ(read(false, 0x000), 75u);
}

TEST_F(CounterTest, BusDebugAccessesAndTheDebugViewAgree) {
    build();
    MemoryMappedCounterModuleREBO* debug = module->debugInterface();
    uint64_t value = 0x300;
    // A debug write through the bus takes the register-write procedure like a normal one.
    EXPECT_EQ(access(Path::BusDebug, true, true, 0x008, 4, value), pv::OK);
    value = 1;
    EXPECT_EQ(access(Path::BusDebug, true, true, 0x000, 4, value), pv::OK);
    cycles(4);
    ruravi::REBOReg_t reg{};
    reg.regNumber = 1; // CNTCV_LO of the control frame
    uint32_t done = 0;
    ASSERT_EQ(debug->REBORegRead(1, &reg, &done, 0), ruravi::REBO_STATUS_OK);
    uint64_t viewed = 0;
    std::memcpy(&viewed, reg.bytes, 8);
    EXPECT_EQ(viewed, 0x304u);
    EXPECT_EQ(access(Path::BusDebug, false, false, 0x000, 4, value), pv::OK);
    EXPECT_EQ(value, 0x304u);
    // Refused while enabled: OK on the bus, one warning, the count unchanged.
    clocktest::TraceRecorder warnings(&module->unknownBehaviour());
    value = 0;
    EXPECT_EQ(access(Path::BusDebug, true, true, 0x008, 8, value), pv::OK);
    EXPECT_EQ(warnings.records.size(), 1u);
    EXPECT_EQ(read(true, 0x008, 8), 0x304u);
}
