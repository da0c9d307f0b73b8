// The scheduler's checkpoint: quantum and latency saved to a checkpoint stream file and restored,
// through the fake scheduler and through the mapping onto the kernel's TLM global quantum.

#include "scx/host/scheduler_checkpoint.h"
#include "scx/host/scheduler_mapping.h"
#include "scx/host/simcontroller.h"

#include "framework/checkpoint/scx_stream_interface.h"
#include "framework/checkpoint/serialization.h"
#include "framework/json/json_writer.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <systemc>
#include <tlm>

#include <sstream>
#include <string>

namespace {

// Receives the serializers' messages in both directions; every helper below makes its own, so
// nothing carries over from one save or restore to the next.
class Messages : public cp::SerializationInterface::Callback {
public:
    // The text is copied into a std::string, so the caller's buffer need not outlive the call.
    void message(const char* text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// Saves the scheduler into the stream "root" of the target in the directory; answers the text.
std::string save(vk::v1_scheduler::SchedulerInterfaceForComponents& scheduler, const std::string& directory,
                 const std::string& target) {
    // Declared before the serializer that gets its address, so it is also destroyed after it.
    Messages messages;
    cp::JSONSerialization<cp::SAVE> serializer(&messages);
    // The last argument gives the direction and has to agree with the serializer's type: true with
    // SAVE here, false with RESTORE in the two restore helpers.
    scx::serializeSchedulerState(serializer, scheduler, true);
    std::ostringstream text;
    vk::JSONStreamWriter(false, true).write(text, serializer.getJSON());
    scx::SCXStreamInterface streams(directory, target);
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function.
    // After a failed write the text is still returned and the test goes on.
    EXPECT_TRUE(cp::writeStream(&streams, "root", text));
    return text.str();
}

// Restores from the stream; false when the stream cannot be read or parsed.
bool restore(vk::v1_scheduler::SchedulerInterfaceForComponents& scheduler, const std::string& directory,
             const std::string& target) {
    // Directory, target and the stream name "root" must be the ones used by save(); together they
    // select the file, for example SIMULATIONENGINE-root.
    scx::SCXStreamInterface streams(directory, target);
    std::istringstream text;
    if (!cp::readStream(&streams, "root", text))
        return false;
    vk::JSONValue value;
    if (!cp::parseCheckpointText(text, value))
        return false;
    Messages messages;
    cp::JSONSerialization<cp::RESTORE> serializer(&messages, value);
    // A record that is refused throws from here. The exception is not turned into false but passes
    // on to the test.
    scx::serializeSchedulerState(serializer, scheduler, false);
    return true;
}

// For looking into saved text. A parse failure marks the test as failed, yet the value is returned
// all the same.
vk::JSONValue parse(const std::string& json) {
    std::istringstream text(json);
    vk::JSONValue value;
    EXPECT_TRUE(cp::parseCheckpointText(text, value)) << json;
    return value;
}

// Restores straight from a literal, without a stream file, so that broken records can be tried.
// Exceptions from the restore reach the caller, which the tests of refused records rely on; the
// ASSERT leaves only this helper, not the test that called it.
void restoreText(vk::v1_scheduler::SchedulerInterfaceForComponents& scheduler, const std::string& json) {
    std::istringstream text(json);
    vk::JSONValue value;
    ASSERT_TRUE(cp::parseCheckpointText(text, value)) << json;
    Messages messages;
    cp::JSONSerialization<cp::RESTORE> serializer(&messages, value);
    scx::serializeSchedulerState(serializer, scheduler, false);
}

TEST(SchedulerCheckpoint, QuantumAndLatencyRoundTripThroughAStreamFile) {
    vltest::TempDir dir;
    vltest::FakeScheduler saved;
    saved.setGlobalQuantum(1000000);
    saved.setMinSyncLatency(1234);
    // A saved time other than 0 lets the check after the restore tell "time was left alone" from
    // "time was restored".
    saved.advance(777);
    std::string text = save(saved, dir.path(), "SIMULATIONENGINE");
    vk::JSONValue root = parse(text);
    // Records lie in an array under the class name; one scheduler gives element 0. The reference
    // points into root, which therefore has to stay alive.
    const vk::JSONValue& record = root["scx::Scheduler"].getElement(0);
    EXPECT_EQ(record.getMember("global_quantum").getUint64(), 1000000u);
    EXPECT_EQ(record.getMember("min_sync_latency").getUint64(), 1234u);
    EXPECT_EQ(record.getMember("current_simulated_time").getUint64(), 777u);
    EXPECT_FALSE(vltest::readFile(dir.file("SIMULATIONENGINE-root")).empty());

    vltest::FakeScheduler restored;
    ASSERT_TRUE(restore(restored, dir.path(), "SIMULATIONENGINE"));
    EXPECT_EQ(restored.getGlobalQuantum(), 1000000u);
    EXPECT_EQ(restored.getMinSyncLatency(), 1234u);
    EXPECT_EQ(restored.getCurrentTime(), 0u); // restoring does not move time

    // A new fake has a quantum of 0, so 0 after the failed restore means that nothing was applied.
    vltest::FakeScheduler other;
    EXPECT_FALSE(restore(other, dir.path(), "cluster0")); // another target's streams
    EXPECT_EQ(other.getGlobalQuantum(), 0u);
}

TEST(SchedulerCheckpoint, BrokenRecordsFailAfterApplyingWhatCameFirst) {
    struct Case {
        const char* json;
        // What the scheduler holds after the exception, having started from 0 and 0.
        uint64_t quantumAfter, latencyAfter;
    };
    // Fields are taken in the order quantum, latency, time, and each is applied before the next is
    // looked up. The first row sets 5 and 6, then throws for the missing time, so the 7 of its
    // second element is not reached. The third row lacks the quantum, so its latency of 6 is not
    // applied either.
    const Case cases[] = {
        {R"({"scx::Scheduler": [{"global_quantum": 5, "min_sync_latency": 6}, {"global_quantum": 7}]})", 5, 6},
        {R"({"scx::Scheduler": [{"global_quantum": 9}]})", 9, 0},
        {R"({"scx::Scheduler": [{"min_sync_latency": 6}]})", 0, 0},
        {R"({"scheduler": []})", 0, 0},
        {R"({"scx::Scheduler": [{"global_quantum": -1, "min_sync_latency": 6}]})", 0, 0},
    };
    for (const Case& c : cases) {
        vltest::FakeScheduler scheduler;
        EXPECT_THROW(restoreText(scheduler, c.json), vk::JSONValue::SerializationException) << c.json;
        EXPECT_EQ(scheduler.getGlobalQuantum(), c.quantumAfter) << c.json;
        EXPECT_EQ(scheduler.getMinSyncLatency(), c.latencyAfter) << c.json;
    }
}

// A quantum of 0 is refused before it is applied, unless the simulation runs with 0 already; a saved
// time with no room for one more quantum is refused after the quantum and the latency were read.
TEST(SchedulerCheckpoint, ImpossibleQuantumAndTimeAreRefused) {
    struct Case {
        const char* json;
        const char* reason;
        uint64_t quantumAfter;
    };
    // Time plus quantum must fit into 64 bits, whose largest value is 18446744073709551615. With a
    // quantum of 10, a time ending in 606 gives exactly 2^64 and is refused; the time ending in
    // 605 gives the largest value and is restored further down.
    const Case cases[] = {
        {R"({"scx::Scheduler": [{"global_quantum": 0, "min_sync_latency": 6, "current_simulated_time": 5}]})",
         "global_quantum is 0 while the simulation runs with a quantum of 7 ticks", 7},
        {R"({"scx::Scheduler": [{"global_quantum": 10, "min_sync_latency": 6,)"
         R"( "current_simulated_time": 18446744073709551615}]})",
         "current_simulated_time 18446744073709551615 leaves no room for a quantum of 10 ticks", 10},
        {R"({"scx::Scheduler": [{"global_quantum": 10, "min_sync_latency": 6,)"
         R"( "current_simulated_time": 18446744073709551606}]})",
         "current_simulated_time 18446744073709551606 leaves no room for a quantum of 10 ticks", 10},
    };
    for (const Case& c : cases) {
        vltest::FakeScheduler scheduler;
        // Starting from 7 shows when the refusal came: 7 is still there if it came before the
        // quantum was applied, 10 has replaced it if it came afterwards.
        scheduler.setGlobalQuantum(7);
        try {
            restoreText(scheduler, c.json);
            // Reached when nothing was thrown; without it a record accepted by mistake could pass
            // the loop with the right quantum.
            ADD_FAILURE() << "restored " << c.json;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.reason);
        }
        EXPECT_EQ(scheduler.getGlobalQuantum(), c.quantumAfter) << c.json;
    }
    vltest::FakeScheduler scheduler;
    restoreText(scheduler, R"({"scx::Scheduler": [{"global_quantum": 10, "min_sync_latency": 6,)"
                           R"( "current_simulated_time": 18446744073709551605}]})");
    EXPECT_EQ(scheduler.getGlobalQuantum(), 10u);
    // A simulation without a quantum restores one without a quantum.
    vltest::FakeScheduler unquantised;
    // The fake still has its initial quantum of 0, which is what makes the saved 0 acceptable
    // here, unlike in the first case above.
    restoreText(unquantised, R"({"scx::Scheduler": [{"global_quantum": 0, "min_sync_latency": 6,)"
                             R"( "current_simulated_time": 5}]})");
    EXPECT_EQ(unquantised.getMinSyncLatency(), 6u);
}

TEST(SimulationEngineCheckpoint, SavesUnderItsComponentNameAndRestoresOnlyThatName) {
    vltest::TempDir dir;
    vltest::FakeScheduler saved;
    saved.setGlobalQuantum(1000000);
    saved.setMinSyncLatency(42);
    saved.advance(5);
    scx::SCXSimulationEngineCP engineCheckpoint(nullptr, &saved);
    {
        // The inner scope ends the stream object's life before the file is read back.
        scx::SCXStreamInterface streams(dir.path(), "SIMULATIONENGINE");
        ASSERT_TRUE(engineCheckpoint.save(&streams));
    }
    vk::JSONValue root = parse(vltest::readFile(dir.file("SIMULATIONENGINE-root")));
    // This name in the header is what a restore compares, as the OTHER stream below shows.
    EXPECT_EQ(root["component"].getString(), "scx::SimulationEngine");
    EXPECT_EQ(root["scx::Scheduler"].getElement(0).getMember("global_quantum").getUint64(), 1000000u);

    vltest::FakeScheduler restored;
    scx::SCXSimulationEngineCP restoring(nullptr, &restored);
    {
        scx::SCXStreamInterface streams(dir.path(), "SIMULATIONENGINE");
        ASSERT_TRUE(restoring.restore(&streams));
    }
    EXPECT_EQ(restored.getGlobalQuantum(), 1000000u);
    EXPECT_EQ(restored.getMinSyncLatency(), 42u);
    EXPECT_EQ(restored.getCurrentTime(), 0u);

    // A stream saved by another component fails its header check and changes nothing.
    dir.write("OTHER-root",
                  R"({"component": "cluster0", "version": [11, 19, 14], "preconditions": {},)"
                  R"( "scx::Scheduler": [{"global_quantum": 7, "min_sync_latency": 8}]})");
    vltest::FakeScheduler untouched;
    scx::SCXSimulationEngineCP refusing(nullptr, &untouched);
    scx::SCXStreamInterface streams(dir.path(), "OTHER");
    EXPECT_FALSE(refusing.restore(&streams));
    // The record in that stream does hold a quantum of 7, and the quantum is applied before later
    // fields are missed. A value of 0 therefore shows that the header was checked before the
    // record was touched.
    EXPECT_EQ(untouched.getGlobalQuantum(), 0u);
}

TEST(SchedulerCheckpoint, TheMappingSavesAndRestoresTheTlmGlobalQuantum) {
    auto* mapping = scx::default_simcontroller()->get_scheduler();
    // One microsecond is 1000000 ticks at the kernel's resolution of one picosecond, hence the
    // number expected in the record.
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time(1, sc_core::SC_US));
    mapping->setMinSyncLatency(1000000);
    vltest::TempDir dir;
    std::string text = save(*mapping, dir.path(), "SIMULATIONENGINE");
    EXPECT_EQ(parse(text)["scx::Scheduler"].getElement(0).getMember("global_quantum").getUint64(), 1000000u);
    // The quantum lives in a singleton shared by the whole process, so saver and restorer are the
    // same object here. Clearing both values first means that what is found after the restore can
    // only have come from the stream.
    tlm::tlm_global_quantum::instance().set(sc_core::SC_ZERO_TIME);
    mapping->setMinSyncLatency(0);
    ASSERT_TRUE(restore(*mapping, dir.path(), "SIMULATIONENGINE"));
    EXPECT_EQ(tlm::tlm_global_quantum::instance().get(), sc_core::sc_time(1, sc_core::SC_US));
    EXPECT_EQ(mapping->getMinSyncLatency(), 1000000u);
}

} // namespace
