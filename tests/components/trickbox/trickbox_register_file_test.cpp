// The test device's register block through the device port and through a bus master on its own bus,
// the checks it answers for the cores' accesses, and the command protocol of its test engine.
// Outside answers: glibc's rand through Python, console files written by the shell.

#include "components/trickbox/trickbox_component.h"
#include "components/trickbox/trickbox_factory.h"
#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "framework/trace/component_trace.h"
#include "pv/pv_bus.h"
#include "pv/transaction_generator.h"
#include "tests/components/trickbox/block_test_support.h"
#include "tests/components/trickbox/trickbox_test_support.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Validation_Pexacore_NMS;

namespace {

// Runs a complete test device on a simulated scheduler and compares what it answers, prints,
// traces and drives with expected values. Device creates it through the factory, configures and
// initialises it, and passes single accesses straight to the register file. Other tests reach the
// same registers through the bus, or connect small recording peers to the device's ports. Time
// moves when a test advances the scheduler or a wait register lets it pass. Peers must be
// disconnected before they are destroyed, and the device is terminated through its control port
// first.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A configured and initialised test device on a fake scheduler.
class Device {
public:
    // The values go to instantiate, while configure receives an empty set, so a parameter given
    // here takes effect at construction. init comes last; after it the registers can be used.
    explicit Device(std::initializer_list<std::pair<std::string, std::string>> values = {}) {
        vk::Params params;
        for (const auto& entry : values)
            params[entry.first].set(entry.second);
        vk::ComponentFactory* factory = makeTrickBox_PexaFactory();
        vk::ComponentBase* made = factory->instantiate("top:trickbox", &sim.context, params);
        // Released as soon as the component exists; the device does not need its factory
        // afterwards.
        factory->release();
        device.reset(dynamic_cast<Component__TrickBox_Pexa*>(made));
        control.connect(device->findPort("$control"));
        control.configure(vk::Params());
        control.init();
    }
    // Terminates through the control port while it is still connected, then disconnects it. Both
    // must happen before the members, and with them the device, are destroyed.
    ~Device() {
        control.terminate();
        control.disconnectAll();
    }

    Trickbox::RegisterFile& regs() { return device->registers(); }

    // The width is given as a power of two: 0 is one byte, 2 is four and 3 is eight. The master id
    // decides which core the device takes the write to come from; by default that is core 0.
    pv::Tx_Result write(uint32_t offset, uint64_t value, uint32_t masterId = 0, int log2 = 2) {
        tbtest::Access access(offset, log2);
        access.attributes.masterId = masterId;
        // Copies at most the eight bytes that value has, even if the access is wider. A narrower
        // access takes the low bytes on a little-endian host.
        std::memcpy(access.data.data(), &value, access.data.size() < 8 ? access.data.size() : 8);
        return regs().write(access.write());
    }
    // Returns the bus result, for reads that are expected to fail. The data is copied whatever
    // that result is, so value means something only after pv::OK.
    pv::Tx_Result read(uint32_t offset, uint64_t& value, int log2 = 2, uint32_t masterId = 0) {
        tbtest::Access access(offset, log2);
        access.attributes.masterId = masterId;
        const pv::Tx_Result result = regs().read(access.read());
        // Cleared first, so the bytes above a narrow read are zero.
        value = 0;
        std::memcpy(&value, access.data.data(), access.data.size() < 8 ? access.data.size() : 8);
        return result;
    }
    // For reads that must succeed. A literal second argument is the width, because it cannot bind
    // to the reference parameter of the overload above; read(0xA20, 3) reads eight bytes.
    uint64_t read(uint32_t offset, int log2 = 2) {
        uint64_t value = 0;
        EXPECT_EQ(read(offset, value, log2), pv::OK) << std::hex << offset;
        return value;
    }
    // A bus access the filter asks about.
    bool check(bool isRead, uint64_t address, uint32_t flags = 0, uint32_t masterId = 0, int log2 = 2) {
        tbtest::Access access(address, log2);
        access.attributes.masterId = masterId;
        access.attributes.flags = flags;
        // True means that the device wants the access aborted. This only asks the question; no
        // register is read or written.
        return isRead ? regs().checkRead(access.read()) : regs().checkWrite(access.write());
    }

    // Members are destroyed in reverse order: the control port first, then the device, and last
    // the simulation whose context the device was created with. Reordering them would let the
    // device outlive that context.
    tbtest::FakeSimulation sim;
    std::unique_ptr<Component__TrickBox_Pexa> device;
    vk::VKControlProtocol control;
};

// ---- console ----

// Writes "hello\n" byte by byte from a bus master whose path leads back into the device's own bus.
void helloOverTheBus(Device& d, uint32_t masterId) {
    // Closes the loop: what the generator sends leaves through this master port and comes back in
    // at the device's own register window.
    ASSERT_TRUE(d.device->findPort("ext_obs_innercache_pvbus_m")->connect(d.device->findPort("pvbus")));
    auto* control =
        dynamic_cast<PVTransactionMaster_D7*>(d.device->findPort("ext_obs_innercache_master_control"));
    ASSERT_NE(control, nullptr);
    pv::TransactionGenerator* generator = control->createTransactionGenerator();
    ASSERT_NE(generator, nullptr);
    // Set before the first byte, since the master id selects the core whose line collects the
    // characters.
    generator->setMasterId(masterId);
    for (char c : std::string("hello\n")) {
        uint8_t byte = uint8_t(c);
        // Address 0 on this bus is the tube register. Each character is a one-byte write of its
        // own.
        EXPECT_TRUE(generator->write8(0, &byte));
    }
    // The caller owns the generator that createTransactionGenerator returned.
    delete generator;
}

// One line goes to two places in two forms: the console adds the "TUBE CPU0: " prefix, while the
// trace source gets the bare text with its newline.
TEST(TrickboxTube, HelloFromABusMasterReachesStandardOutputAndTheTrace) {
    Device d;
    ASSERT_NE(d.regs().tubeSource(), nullptr);
    tbtest::TextRecorder recorder(d.regs().tubeSource());
    testing::internal::CaptureStdout();
    helloOverTheBus(d, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TUBE CPU0: hello\n");
    EXPECT_EQ(recorder.texts, (std::vector<std::string>{"hello\n"}));
}

TEST(TrickboxTube, TheTubeFileHoldsTheHeaderThenTheLine) {
    vltest::TempDir dir;
    const std::string path = dir.path() + "/tube.log";
    const std::string expected = dir.path() + "/expected.log";
    {
        // The inner block ends the device before the file is compared, so everything it writes to
        // the file, up to its destruction, is there.
        Device d({{"tube_filename", path}});
        helloOverTheBus(d, 0);
    }
    // The shell writes the expected file itself, independently of the device. printf expands the
    // escaped \n, and cmp -s returns 0 only for identical bytes.
    const std::string command =
        "printf '** COMPILED OK **\\n# Starting Batch Simulation\\nTUBE CPU0: hello\\n' > '" + expected +
        "' && cmp -s '" + expected + "' '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << readFile(path);
}

TEST(TrickboxTube, AnUnopenableFileFallsBackToStandardOutput) {
    // Started before the device is created, because the message appears while it is being set up.
    testing::internal::CaptureStderr();
    Device d({{"tube_filename", "/nonexistent-dir/tube.log"}});
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Trickbox could not open tube logfile '/nonexistent-dir/tube.log': No such file or directory\n"),
              std::string::npos);
    EXPECT_EQ(d.regs().console(), stdout);
}

TEST(TrickboxTube, EachCoreHasItsOwnLineIncludingCoresFourToSeven) {
    // Core 6 lies beyond the default of four cores, so the count is raised.
    Device d({{"num_cores", "8"}});
    testing::internal::CaptureStdout();
    const std::string a = "core0\n", b = "core6\n";
    // The two cores alternate character by character, yet each line comes out whole, so every core
    // needs a buffer of its own. Core 0 writes its newline first and is printed first.
    for (size_t i = 0; i < a.size(); ++i) {
        d.write(0, uint8_t(a[i]), 0);
        d.write(0, uint8_t(b[i]), 6);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TUBE CPU0: core0\nTUBE CPU6: core6\n");
}

TEST(TrickboxTube, TubeLengthCutsLongLines) {
    Device d({{"tube_len", "4"}});
    tbtest::TextRecorder recorder(d.regs().tubeSource());
    testing::internal::CaptureStdout();
    for (char c : std::string("abcdef\n"))
        d.write(0, uint8_t(c));
    // The fourth character fills the line, which is written at once without a newline. The rest
    // starts a new piece with its own prefix, and the trace receives the same two pieces.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TUBE CPU0: abcdTUBE CPU0: ef\n");
    EXPECT_EQ(recorder.texts, (std::vector<std::string>{"abcd", "ef\n"}));
}

TEST(TrickboxTube, LinesBeyondTheBufferAreWrittenOutNotOverrun) {
    // A length of 0 does not cut the line, and tube_verbose 0 removes the prefix, so the output
    // must be exactly the characters written.
    Device d({{"tube_len", "0"}, {"tube_verbose", "0"}});
    testing::internal::CaptureStdout();
    for (int i = 0; i < 2100; ++i)
        d.write(0, 'x');
    d.write(0, '\n');
    const std::string out = testing::internal::GetCapturedStdout();
    // All 2100 characters and the newline arrive, whatever number of pieces they were written in.
    EXPECT_EQ(out, std::string(2100, 'x') + "\n");
}

TEST(TrickboxTube, EndOfTransmissionWaitsForEveryCoreWithExitTriggerTwo) {
    // The trace parameter is needed for the exit pattern lines checked on standard error below.
    Device d({{"exit_trigger", "2"}, {"num_cores", "6"}, {"trace", "1"}});
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The value 4 marks its core as finished by setting that core's bit. Cores 0, 1, 2 and 4 give
    // 0x17, the second write from core 0 changes nothing, and core 3 makes it 0x1f. Core 5 is
    // missing, so 0x3f is not reached and the run goes on.
    for (uint32_t core : {0u, 1u, 2u, 4u, 0u, 3u})
        d.write(0, 4, core);
    EXPECT_EQ(d.regs().exitPattern(), 0x1Fu);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Simulation finish"), std::string::npos);
    EXPECT_NE(err.find("TrickBox: exit_trigger:2 cores:6 exit_pattern:0x17 trigger_pattern:0x3f\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("TrickBox: exit_trigger:2 cores:6 exit_pattern:0x1f trigger_pattern:0x3f\n"),
              std::string::npos);
}

// A core number beyond num_cores (here 4 of 2) is ignored: it cannot keep the run from ending.
TEST(TrickboxTube, EndOfTransmissionFromACoreBeyondTheCountDoesNotBlockTheEnd) {
    Device d({{"exit_trigger", "2"}, {"num_cores", "2"}});
    testing::internal::CaptureStdout();
    // Core 4 writes first, so its bit would already be in the pattern when cores 0 and 1 complete
    // 0x3.
    for (uint32_t core : {4u, 0u, 1u})
        d.write(0, 4, core);
    EXPECT_EQ(d.regs().exitPattern(), 0x3u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Simulation finish"), std::string::npos);
}

// With this trigger the value 4 is swallowed: it ends nothing and does not appear as a tube
// character either.
TEST(TrickboxTube, ExitTriggerOneNeitherPrintsNorEnds) {
    Device d({{"exit_trigger", "1"}});
    testing::internal::CaptureStdout();
    d.write(0, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---- core numbers ----

TEST(TrickboxCoreNumber, MasterIdsDecodeToCoresZeroToSeven) {
    struct Case {
        uint32_t cores;
        uint32_t masterId;
        uint32_t core;
        bool warned;
    };
    // Without the 0x4000 tag the low three bits are the core, so 0x0F is 7 and gives no warning.
    // With the tag, four bits count: 0x400D is 13, which is beyond eight cores, warns and folds to
    // 5. 0x4005 on a four-core device keeps 5 but warns.
    const Case cases[] = {
        {4, 0x0, 0, false},    {4, 0x3, 3, false},   {8, 0x5, 5, false},   {8, 0x7, 7, false},
        {8, 0x4006, 6, false}, {4, 0x4005, 5, true}, {8, 0x400D, 5, true}, {8, 0x0F, 7, false},
    };
    for (const Case& c : cases) {
        Device d({{"num_cores", std::to_string(c.cores)}});
        tbtest::Access access(0x100, 2);
        access.attributes.masterId = c.masterId;
        // Set-up may already have queued messages, so only growth during the call counts as a
        // warning.
        const size_t before = d.device->queuedMessages().size();
        EXPECT_EQ(d.regs().cpuIdFrom(access.tx), c.core) << std::hex << c.masterId;
        EXPECT_EQ(d.device->queuedMessages().size() > before, c.warned) << std::hex << c.masterId;
    }
}

// ---- plain registers ----

TEST(TrickboxRegisters, CounterMailboxAndStoredValues) {
    Device d;
    // A read increments before it answers, so the first read after writing 5 gives 6.
    EXPECT_EQ(d.write(0x0D0, 5), pv::OK);
    EXPECT_EQ(d.read(0x0D0), 6u);
    EXPECT_EQ(d.read(0x0D0), 7u);
    d.write(0x068, 0x1234);
    EXPECT_EQ(d.read(0x068), 0x1234u);
    for (uint32_t offset : {0x514u, 0x1114u, 0x1118u, 0x111Cu}) {
        d.write(offset, offset * 3);
        EXPECT_EQ(d.read(offset), offset * 3);
    }
    EXPECT_EQ(d.read(0x7E4), 0xDEADBEEFu);
    // The target mask starts with all eight cores selected, even though the device has four by
    // default.
    EXPECT_EQ(d.read(0x0FC), 0xFFu);
}

// Register 0x510 keeps what is written and hands each value to the cache validation port, also when
// the port is connected after the device was made; unconnected, a write only stores.
TEST(TrickboxRegisters, CacheValidationWritesReachTheirPort) {
    Device d;
    // Written before a peer is connected. The value is stored but not delivered later: the sink
    // below starts with 0x55.
    EXPECT_EQ(d.write(0x510, 3), pv::OK);
    EXPECT_EQ(d.read(0x510), 3u);
    struct Sink {
        std::vector<unsigned> seen;
        void setValue(unsigned value) { seen.push_back(value); }
    } sink;
    Value_D7 peer;
    // Bound before the connection is made, so the sink is ready for the first write that follows.
    peer.setValue.addBehaviour(vk::BehaviourBinding(&sink, &Sink::setValue));
    ASSERT_TRUE(d.device->findPort("cache_validation_control")->connect(&peer));
    for (unsigned value : {0x55u, 0u, 0xFFFFFFFFu})
        EXPECT_EQ(d.write(0x510, value), pv::OK);
    EXPECT_EQ(sink.seen, (std::vector<unsigned>{0x55u, 0u, 0xFFFFFFFFu}));
    EXPECT_EQ(d.read(0x510), 0xFFFFFFFFu);
    // The peer is destroyed before the device, so it has to leave the port first.
    peer.disconnectAll();
}

TEST(TrickboxRegisters, WidthsAndUnclaimedOffsets) {
    Device d({{"trace", "1"}});
    uint64_t value = 0;
    EXPECT_EQ(d.read(0x0FC, value, 1), pv::ABORT); // 2-byte read of a 4-byte register
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.read(0x030, value), pv::ABORT);
    // Unclaimed offsets treat the two directions differently: a read aborts, a write is accepted
    // and dropped. Both are logged when trace is on.
    EXPECT_EQ(d.write(0x030, 1), pv::OK);
    EXPECT_EQ(d.read(0x010, value), pv::ABORT); // write-only register
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Trickbox: 4 bytes read from unimplemented register at 0x30\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("Trickbox: 4 bytes write to unimplemented register at 0x30\n"), std::string::npos);
    EXPECT_NE(err.find("Trickbox: 4 bytes read from unimplemented register at 0x10\n"), std::string::npos);
    // The abort controller's registers are reached through the map.
    EXPECT_EQ(d.write(0x64, 0x1000), pv::OK);
    EXPECT_EQ(d.read(0x64), 0x1000u);
    // Any width for the atomic control; only its two low bits stick.
    EXPECT_EQ(d.write(0x1120, 0xFFFFFFFFFFull, 0, 3), pv::OK);
    // The eight-byte write of 0xFFFFFFFFFF kept 3, and reads of eight bytes and of one byte both
    // return it.
    EXPECT_EQ(d.read(0x1120, 3), 3u);
    EXPECT_EQ(d.read(0x1120, 0), 3u);
}

TEST(TrickboxRegisters, RandIsTheCLibraryGenerator) {
    Device d;
    // A write seeds the generator and each read draws the next number, so the five reads must
    // follow one another without another draw in between.
    d.write(0x560, 12345);
    std::string got;
    for (int i = 0; i < 5; ++i)
        got += (i ? " " : "") + std::to_string(d.read(0x560));
    // The helper prints the numbers separated by spaces and ends the line with a newline, which is
    // added here to match.
    EXPECT_EQ(got + "\n", tbtest::oracle({"rand", "12345", "5"}));
}

TEST(TrickboxRegisters, ScratchpadOnlyWhenPresentAndClearedByAColdReset) {
    Device with({{"has_scratchpad", "1"}});
    with.write(0x1080 + 4 * 31, 0xABCD);
    EXPECT_EQ(with.read(0x1080 + 4 * 31), 0xABCDu);
    // The argument tells the kinds of reset apart: 1 leaves the scratchpad alone, 0 is the cold
    // reset that clears it.
    with.control.reset(1);
    EXPECT_EQ(with.read(0x1080 + 4 * 31), 0xABCDu);
    with.control.reset(0);
    EXPECT_EQ(with.read(0x1080 + 4 * 31), 0u);
    Device without;
    uint64_t value = 0;
    // Without the parameter the offset is not claimed, so the read aborts like one from any
    // unimplemented register.
    EXPECT_EQ(without.read(0x1080, value), pv::ABORT);
}

TEST(TrickboxRegisters, ValidationConfigurationRefusals) {
    Device d;
    EXPECT_EQ(d.write(0xD10, 0x00010501), pv::OK); // memory type 1, privilege 5
    // The 1 written to the field at bit 16 comes back as 2 with this memory type, so the register
    // does not simply echo what was written.
    EXPECT_EQ(d.read(0xD10), 0x00020501u);
    EXPECT_EQ(d.write(0xD10, 0x8), pv::ABORT);
    EXPECT_EQ(d.write(0xD10, 0x00030004), pv::ABORT);
    // Both refused writes left the previous configuration complete; no part of them was stored.
    EXPECT_EQ(d.read(0xD10), 0x00020501u);
    // The upper half cannot take an eight-byte write, which would run past the register.
    EXPECT_EQ(d.write(0xD24, 1, 0, 3), pv::ABORT);
    // The low word goes first because a write to it replaces all 64 bits. The high word then adds
    // its part: 0x34 and 0x12 read together as 0x1200000034.
    EXPECT_EQ(d.write(0xD20, 0x34), pv::OK);
    EXPECT_EQ(d.write(0xD24, 0x12), pv::OK);
    EXPECT_EQ(d.read(0xD20, 3), 0x1200000034ull);
    EXPECT_EQ(d.read(0xD24), 0x12u);
}

// A write to the validation address or data sets all 64 bits to the value of the write, whatever
// its width: a 4-byte write leaves no stale high half.
TEST(TrickboxRegisters, ValidationAddressAndDataTakeTheWholeValueOfAWrite) {
    // The two registers, validation address and validation data, must follow the same rule.
    for (uint32_t low : {0xD20u, 0xD40u}) {
        SCOPED_TRACE(low);
        Device d;
        // Fills the upper half first; the write to the low word must then clear it again.
        EXPECT_EQ(d.write(low + 4, 0x12345678), pv::OK);
        EXPECT_EQ(d.write(low, 0x9abcdef0), pv::OK);
        EXPECT_EQ(d.read(low, 3), 0x9abcdef0ull);
        EXPECT_EQ(d.write(low, 0x1122334455667788ull, 0, 3), pv::OK);
        EXPECT_EQ(d.read(low, 3), 0x1122334455667788ull);
    }
}

// Records what a signal output is driven with.
struct Probe {
    // The sink is bound before the port is connected, so a value driven during or after the
    // connection is recorded. The binding holds the address of sink, so a Probe must not be moved
    // or copied.
    explicit Probe(vk::Port* target) {
        port.setValue.addBehaviour(vk::BehaviourBinding(&sink, &tbtest::SignalSink::setValue));
        port.connect(target);
    }
    // Tests create probes after the device, so a probe goes first and must leave the device's
    // port.
    ~Probe() { port.disconnectAll(); }
    Signal_D7 port;
    tbtest::SignalSink sink;
};

TEST(TrickboxRegisters, CoreConfigurationWordDrivesTheSelectedCores) {
    // Inverted marks the outputs that a one bit releases instead of asserting. In the recorded
    // states 0 is an asserted output, 1 a released one, and -1 means that nothing was driven.
    struct Case {
        uint32_t bit;
        const char* signal;
        bool inverted;
    };
    const Case cases[] = {{0, "vinithi", false},       {15, "bigendinit", false},    {16, "ubitinit", false},
                          {17, "cfgsdisable", false},  {18, "spiden", true},         {19, "spniden", true},
                          {20, "cp15sdisable", false}, {25, "cp15sdisable2", false}, {22, "cfgte", false},
                          {26, "cfgnmfi", false},      {24, "niden", true}};
    for (const Case& c : cases) {
        Device d;
        // The mask has to be written before 0x004, since it decides which cores the configuration
        // word reaches.
        d.write(0x0FC, 0x4); // core 2 only
        Probe core2(d.device->findPort(c.signal, 2)), core1(d.device->findPort(c.signal, 1));
        d.write(0x004, 1u << c.bit);
        EXPECT_EQ(core2.sink.last(), c.inverted ? 1 : 0) << c.signal;
        // Core 1 is outside the mask and must not be driven at all, not even to its released
        // state.
        EXPECT_EQ(core1.sink.last(), -1) << c.signal;
        d.write(0x004, 0);
        EXPECT_EQ(core2.sink.last(), c.inverted ? 0 : 1) << c.signal;
        EXPECT_EQ(d.read(0x004), 0u);
    }
    // Reset applies coreconfigN to core N; bit 14 has the last word on cfgconfig64.
    Device d({{"coreconfig1", "0x4000"}});
    Probe config64(d.device->findPort("cfgconfig64", 1));
    Probe rlpiden(d.device->findPort("rlpiden", 1));
    d.control.reset(0);
    // One reset drives the output twice, first released and then asserted by bit 14. The order is
    // visible to a connected peer.
    EXPECT_EQ(config64.sink.states, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(rlpiden.sink.last(), 0);
}

TEST(TrickboxRegisters, InterruptRegistersTakeTheSmallerByteOrder) {
    Device d;
    d.write(0x008, 0); // FIQ at once on the four cores
    // All eight cores are selected in the target mask, but the interrupt is limited to the four
    // that the device has.
    EXPECT_EQ(d.read(0x008), 0xFu);
    d.write(0x010, 0);
    EXPECT_EQ(d.read(0x008), 0u);
    // Byte-reversed, 0x500 is 0x50000 and the other way round. The smaller reading is taken, so
    // both values stand for a delay of 0x500 cycles.
    for (uint32_t value : {0x500u, 0x50000u}) {
        d.write(0x00C, value);
        EXPECT_TRUE(d.regs().irqDriver()->scheduled()) << std::hex << value;
        // The register shows the interrupt's level, which stays 0 while the delay is running.
        EXPECT_EQ(d.read(0x00C), 0u);
        // Clears the interrupt before the next value is tried on the same device.
        d.write(0x014, 0);
    }
}

// ---- the order monitor and the protection windows ----

TEST(TrickboxChecks, OrderMonitorStepsThroughItsStates) {
    Device d;
    // The three watched addresses are set before 0x220, which starts the monitor from the state
    // 0xAA.
    d.write(0x224, 0x1000);
    d.write(0x228, 0x2000);
    d.write(0x22C, 0x3000);
    d.write(0x220, 0xAA);
    for (uint64_t address : {0x1000ull, 0x2000ull, 0x3000ull})
        d.check(true, address);
    // Three reads in the watched order lead from 0xAA to 0xA2. The state does not depend on the
    // addresses alone: below, a single write to the second one leads from the same start to 0xE0.
    EXPECT_EQ(d.read(0x220), 0xA2u);
    d.write(0x220, 0xAA);
    d.check(false, 0x2000);
    EXPECT_EQ(d.read(0x220), 0xE0u);
    // An 8-byte beat steps for its second word too.
    d.write(0x224, 0x4000);
    d.write(0x228, 0x4004);
    d.write(0x220, 0xAA);
    // One eight-byte read at 0x4000 also covers 0x4004, the second watched address, and steps for
    // both words.
    d.check(true, 0x4000, 0, 0, 3);
    EXPECT_EQ(d.read(0x220), 0xA1u);
    // Pages of the watched addresses get no direct access.
    tbtest::Access access(0x4FF0, 2);
    // 0x4FF0 is not watched itself but shares the 4 KiB page of 0x4000. With direct access to that
    // page, later accesses would pass the monitor unseen, so it is refused.
    EXPECT_TRUE(d.regs().checkGetDeviceAccess(access.tx));
}

TEST(TrickboxChecks, ProtectionWindowsDecideBySecurity) {
    constexpr uint32_t kNonSecure = pv::TransactionAttributes::kNonSecure;
    struct Case {
        uint32_t maskBits;
        uint32_t flags;
        bool aborts;
    };
    // The low mask bits choose who is aborted: with 0x1 a non-secure access, with 0x3 a secure
    // one, while 0x7 lets the secure access through.
    const Case cases[] = {
        {0x1, kNonSecure, true}, {0x3, kNonSecure, false}, {0x3, 0, true}, {0x7, 0, false}, {0x1, 0, false}};
    for (const Case& c : cases) {
        Device d;
        d.write(0x230, 0x80000000);
        // The upper bits say which address bits are compared. With 0xFFFF0000, 0x8000F000 lies in
        // the window at 0x80000000 and 0x8001F000 lies outside it.
        d.write(0x234, 0xFFFF0000 | c.maskBits);
        EXPECT_EQ(d.check(true, 0x8000F000, c.flags), c.aborts) << c.maskBits << " " << c.flags;
        EXPECT_FALSE(d.check(true, 0x8001F000, c.flags));
        if (c.aborts) {
            // The windows report a decode abort, unlike the abort controller, which answers with
            // pv::ABORT. It is looked at only after an access that did abort.
            EXPECT_EQ(d.regs().lastAbort(), pv::DECODEABORT);
        }
        EXPECT_EQ(d.read(0x234), 0xFFFF0000u | c.maskBits);
    }
    // Debug accesses, and the device's own window, are never aborted by the windows.
    Device d;
    // This is the default trickbox_base, so the window covers the device's own registers. A
    // non-secure access there would otherwise be aborted, and software could no longer reach the
    // window registers.
    d.write(0x230, 0x13000000);
    d.write(0x234, 0xFF000001);
    EXPECT_FALSE(d.check(true, 0x13000100, kNonSecure));
    // Only the base moves; the mask written before stays in force and still enables the window.
    d.write(0x230, 0x80000000);
    EXPECT_FALSE(d.check(true, 0x80000000, kNonSecure | pv::TransactionAttributes::kDebug));
    // The same access without the debug flag is aborted, so the flag alone made the difference
    // above.
    EXPECT_TRUE(d.check(true, 0x80000000, kNonSecure));
    // Normal memory is only aborted when the parameter allows it.
    Device normal({{"can_abort_normal", "0"}});
    normal.write(0x230, 0x80000000);
    normal.write(0x234, 0xFFFF0001);
    // The two accesses differ only in the attribute bits from bit 5 up, which make the first one
    // Normal memory. With the parameter off it passes, while the other one still aborts.
    EXPECT_FALSE(normal.check(false, 0x80000000, kNonSecure | (7u << 5)));
    EXPECT_TRUE(normal.check(false, 0x80000000, kNonSecure));
}

TEST(TrickboxChecks, OlderArchitecturesUseFourWindows) {
    for (const char* arch : {"6", "7"}) {
        Device d({{"trickbox_arch", arch}});
        // Windows are eight bytes apart, so index 4 is the fifth one, at 0x250. Architecture 6
        // ignores it and architecture 7 applies it.
        d.write(0x230 + 8 * 4, 0x80000000);
        d.write(0x234 + 8 * 4, 0xFFFF0001);
        EXPECT_EQ(d.check(true, 0x80000000, pv::TransactionAttributes::kNonSecure), std::string(arch) == "7")
            << arch;
    }
}

TEST(TrickboxChecks, AbortControllerRegionsAnswerSlaveAborts) {
    Device d;
    // Region 1 covers [0x40000000, 0x50000000) from the start.
    EXPECT_TRUE(d.check(true, 0x40001000));
    // Set apart from the protection windows, which leave pv::DECODEABORT here.
    EXPECT_EQ(d.regs().lastAbort(), pv::ABORT);
    tbtest::Access access(0x40001000, 2);
    // A region that aborts accesses must also refuse direct access, otherwise the check could be
    // bypassed once the page is mapped.
    EXPECT_TRUE(d.regs().checkGetDeviceAccess(access.tx));
    EXPECT_FALSE(d.check(true, 0x60000000));
}

TEST(TrickboxChecks, CaptureRegistersRecordAttributes) {
    Device d;
    // With a full mask only an access to exactly 0x9000 is captured.
    d.write(0x540, 0x9000);
    d.write(0x544, 0xFFFFFFFF);
    d.check(true, 0x9000, pv::TransactionAttributes::kPrivileged | pv::TransactionAttributes::kExclusive, 0,
            3);
    EXPECT_EQ(d.read(0x550), (1u << 12) | (3u << 16) | (1u << 10));
    // 0x9004 does not match, so the record of the previous access stays. An access with other
    // attributes overwrites it only if its address matches.
    d.check(true, 0x9004, pv::TransactionAttributes::kNonSecure);
    EXPECT_EQ(d.read(0x550), (1u << 12) | (3u << 16) | (1u << 10));
}

// ---- the command protocol ----

TEST(TrickboxCommands, ResultsReadBackAtAnyWidth) {
    Device d;
    EXPECT_EQ(d.read(0xA20, 3), 0u); // not in use yet
    // A write to 0xA00 selects the command and writes to 0xA04 supply its arguments. val_random
    // takes one and has its result ready once that has arrived.
    d.write(0xA00, 20);              // val_random
    d.write(0xA04, 7);
    // The number cannot be known in advance, so the narrower reads are compared with this one.
    // They also show that reading does not draw again.
    const uint64_t result = d.read(0xA20, 3);
    EXPECT_EQ(d.read(0xA20), uint32_t(result));
    EXPECT_EQ(d.read(0xA24), uint32_t(result >> 32));
    // Byte 1 of the 64-bit result, bits 8 to 15. Register 0xA08 repeats the low word.
    EXPECT_EQ(d.read(0xA21, 0), (result >> 8) & 0xFF);
    EXPECT_EQ(d.read(0xA08), uint32_t(result));
}

TEST(TrickboxCommands, AssertReusesItsListForEveryFurtherArgument) {
    Device d;
    d.write(0xA00, 7, 0);
    // The event codes 1 (IRQ) and 2 (FIQ) form the list, 0 closes it and the next argument is the
    // core mask, here cores 0 and 1.
    for (uint32_t argument : {1u, 2u, 0u, 0x3u})
        d.write(0xA04, argument);
    EXPECT_EQ(d.read(0x00C), 0x3u); // IRQ on cores 0 and 1
    EXPECT_EQ(d.read(0x008), 0x3u); // FIQ too
    // The list stays closed and in place, so this argument is another core mask. Core 2 joins the
    // two cores already raised, giving 0x7.
    d.write(0xA04, 0x4);
    EXPECT_EQ(d.read(0x00C), 0x7u);
    EXPECT_EQ(d.read(0x008), 0x7u);
    // A new command write starts with an empty list.
    d.write(0x014, 0);
    d.write(0x010, 0);
    d.write(0xA00, 7, 0);
    // Closes the list before any code was entered; the mask that follows then has nothing to
    // raise.
    d.write(0xA04, 0);
    d.write(0xA04, 0x1);
    EXPECT_EQ(d.read(0x00C), 0u);
    // Deassert acts on the core that wrote the command.
    d.write(0xA00, 7, 2);
    d.write(0xA04, 1);
    d.write(0xA04, 0);
    // Raises the IRQ on cores 2 and 3, so that the deassert below can show which of the two it
    // lowers.
    d.write(0xA04, 0xC);
    EXPECT_EQ(d.read(0x00C), 0xCu);
    d.write(0xA00, 8, 2);
    // The argument itself comes from core 0. Core 2 wrote the command, and it is core 2 whose bit
    // goes, leaving 0x8.
    d.write(0xA04, 1);
    EXPECT_EQ(d.read(0x00C), 0x8u);
}

// A further val_deassert argument finds no current core: it leaves every core's signal alone.
TEST(TrickboxCommands, DeassertWithoutACurrentCoreChangesNothing) {
    for (uint32_t code : {24u, 25u}) {
        const char* signal = code == 24 ? "cp15sdisable" : "cp15sdisable2";
        SCOPED_TRACE(signal);
        Device d;
        Probe core0(d.device->findPort(signal, 0)), core1(d.device->findPort(signal, 1));
        d.write(0xA00, 7);
        // The event code, the closing 0 and then the mask for cores 0 and 1.
        for (uint32_t argument : {code, 0u, 0x3u})
            d.write(0xA04, argument);
        const std::vector<uint32_t> set{vk::Signal::Set};
        EXPECT_EQ(core0.sink.states, set);
        d.write(0xA00, 8, 1);
        d.write(0xA04, code); // core 1, which wrote the command
        d.write(0xA04, code); // no current core any more
        // Exactly one Clear: the second argument must add no further state to core 1, and core 0
        // keeps its single Set.
        EXPECT_EQ(core1.sink.states, (std::vector<uint32_t>{vk::Signal::Set, vk::Signal::Clear}));
        EXPECT_EQ(core0.sink.states, set);
    }
}

// val_assert's core mask 0 means the num_cores cores the device has, not all eight outputs.
TEST(TrickboxCommands, AssertWithMaskZeroReachesTheConfiguredCores) {
    Device d({{"num_cores", "2"}});
    // Held by pointer because each probe's binding refers to its own sink, whose address must not
    // change when the vector grows.
    std::vector<std::unique_ptr<Probe>> probes;
    for (int core = 0; core < 8; ++core)
        probes.push_back(std::make_unique<Probe>(d.device->findPort("cp15sdisable", core)));
    d.write(0xA00, 7);
    // Two event codes, the cp15sdisable signal and the IRQ, then the closing 0 and a mask of 0.
    for (uint32_t argument : {24u, 1u, 0u, 0u})
        d.write(0xA04, argument);
    EXPECT_EQ(d.read(0x00C), 0x3u);
    // The outputs of cores 2 to 7 must stay undriven, which the sink reports as -1.
    for (int core = 0; core < 8; ++core)
        EXPECT_EQ(probes[size_t(core)]->sink.last(), core < 2 ? int(vk::Signal::Set) : -1) << core;
}

TEST(TrickboxCommands, UnsupportedAssertCodesArePrinted) {
    Device d;
    d.write(0xA00, 7);
    d.write(0xA04, 9);
    d.write(0xA04, 0);
    // Started once the list is closed: the message comes with the mask write, when the codes in
    // the list are carried out.
    testing::internal::CaptureStdout();
    d.write(0xA04, 0x1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Trickbox - val_assert: Unsupported event\n");
}

TEST(TrickboxCommands, WideArgumentsPairUpAndAccessSensitiveListsCheck) {
    Device d;
    d.write(0xA00, 23); // address, size, kinds
    // Two 32-bit writes form one argument, with the low half at 0xA28 and the high half at 0xA2C:
    // 0x80001000 and 1 give 0x180001000.
    d.write(0xA28, 0x80001000);
    d.write(0xA2C, 0x1);
    d.write(0xA04, 0x100);
    d.write(0xA04, 3);
    EXPECT_EQ(d.read(0xA20, 3), 0u);
    EXPECT_TRUE(d.device->testEngine().regionEnabled());
    EXPECT_EQ(d.device->testEngine().regionBase(), 0x180001000ull);
    EXPECT_EQ(d.device->testEngine().regionSize(), 0x100u);
    // Nothing recorded: checking an empty list passes, one expected access fails.
    d.write(0xA00, 24);
    // 0xFFFFFFFF closes the list of expected accesses. Closing it at once checks an empty list.
    d.write(0xA04, 0xFFFFFFFF);
    const uint64_t empty = d.read(0xA20, 3);
    d.write(0xA00, 24);
    // An eight-byte write to 0xA04 passes a whole 64-bit address as one argument, without pairing
    // halves.
    d.write(0xA04, 0x180001000ull, 0, 3);
    d.write(0xA04, 0xFFFFFFFF);
    EXPECT_NE(d.read(0xA20, 3), empty);
}

TEST(TrickboxCommands, ReservedCommandsLogAndDropTheirArguments) {
    Device d({{"trace", "1"}});
    testing::internal::CaptureStderr();
    // Only the low six bits select the command, but the log line shows the value as written, 0x40.
    d.write(0xA00, 0x40); // & 0x3F: 0
    d.write(0xA04, 1);
    // This command takes no arguments. The one that follows is logged and dropped, and the
    // critical section stays entered.
    d.write(0xA00, 18);
    d.write(0xA04, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Trickbox: Hit GTE_API_RESERVED for GTE_API=0x40\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Trickbox: Pass parameter error, hit reservered value\n"), std::string::npos);
    EXPECT_NE(err.find("Trickbox: val_critical_section_start doesn't need parameters\n"), std::string::npos);
    EXPECT_TRUE(d.device->testEngine().inCriticalSection());
}

TEST(TrickboxCommands, WindowReadsZeroWhileInUseAndGoesToTheMapBefore) {
    Device d;
    uint64_t value = 0;
    // Before the first command the window is not claimed, so the read goes to the register map and
    // aborts.
    EXPECT_EQ(d.read(0xE000, value), pv::ABORT);
    // A command write is enough to put the engine in use; no argument is needed. From then on the
    // window reads as zero when it holds no results.
    d.write(0xA00, 20);
    EXPECT_EQ(d.read(0xE000), 0u);
    EXPECT_EQ(d.read(0xFFFC), 0u);
}

} // namespace

namespace {

// Records the direct-access withdrawals the device asks its filter for.
struct FilterProbe {
    // The binding refers to this object, so the probe must stay where it was created until its
    // destructor disconnects the port.
    explicit FilterProbe(vk::Port* filter) {
        port.clearRegion.addBehaviour(vk::BehaviourBinding(this, &FilterProbe::clear));
        port.connect(filter);
    }
    ~FilterProbe() { port.disconnectAll(); }
    // Keeps every request in order, repeats included, so tests can count them.
    void clear(unsigned long start, unsigned long size) { cleared.emplace_back(start, size); }
    TrickBoxBusFilterProtocol_D7 port;
    std::vector<std::pair<uint64_t, uint64_t>> cleared;
};

TEST(TrickboxCommands, SetPpuRegionRepeatsWithEachFurtherControlWord) {
    Device d;
    FilterProbe probe(d.device->findPort("filter"));
    GTE_API& gte = d.device->testEngine();
    d.write(0xA00, 10);
    // The arguments of command 10 in order: the region number, its address as one 64-bit write,
    // the size word and the control word.
    d.write(0xA04, 2);
    d.write(0xA28, 0x80004000ull, 0, 3);
    d.write(0xA04, 0x17); // 4 KiB, enabled
    // Nothing is set up until the control word arrives; a partly given region does not exist for
    // lookups.
    EXPECT_EQ(gte.protectionRegion(2), nullptr);
    d.write(0xA04, 0x1); // must be non-secure
    ASSERT_NE(gte.protectionRegion(2), nullptr);
    EXPECT_EQ(gte.protectionRegion(2)->attributes(), 0x1u);
    // Direct access to the region's 4 KiB is withdrawn when it is programmed. A route handed out
    // earlier would otherwise escape the new check.
    EXPECT_EQ(probe.cleared, (std::vector<std::pair<uint64_t, uint64_t>>{{0x80004000, 0x1000}}));
    // Number, address and size are kept, so this single word programs the region again and
    // withdraws the page a second time.
    d.write(0xA04, 0x2);
    EXPECT_EQ(gte.protectionRegion(2)->attributes(), 0x2u);
    EXPECT_EQ(probe.cleared.size(), 2u);

    // Read-back through command 11.
    d.write(0xA00, 11);
    // The region number is the only argument. Address, size and attributes then appear in the
    // result registers until another command replaces them.
    d.write(0xA04, 2);
    EXPECT_EQ(d.read(0xA28, 3), 0x80004000ull);
    EXPECT_EQ(d.read(0xA10), 0x80004000u);
    EXPECT_EQ(d.read(0xA14), 0x1000u);
    EXPECT_EQ(d.read(0xA18), 0x2u);
    // Command 9 and register 0xA0C give the unit's identification.
    d.write(0xA00, 9);
    EXPECT_EQ(d.read(0xA20, 3), uint64_t(gte.val_get_ppu_id()));
    EXPECT_EQ(d.read(0xA0C), gte.val_get_ppu_id());
}

TEST(TrickboxCommands, ProtectionRegionsAbortWhileTheEngineIsInUse) {
    Device d;
    d.write(0xA00, 10);
    // Region 3 at 0x90000000, 4 KiB, enabled, with control word 0x1: accesses must be non-secure.
    for (uint64_t argument : {3ull, 0x90000000ull, 0x17ull, 0x1ull})
        d.write(0xA04, argument);
    EXPECT_TRUE(d.check(true, 0x90000010)); // secure access to a non-secure region
    EXPECT_FALSE(d.check(true, 0x90000010, pv::TransactionAttributes::kNonSecure));
    // The first page after the region: 0x90001010 lies beyond its 0x1000 bytes.
    EXPECT_FALSE(d.check(true, 0x90001010));
    // Disabling the region through command 12 lets it pass.
    d.write(0xA00, 12);
    d.write(0xA04, 3);
    // The second argument of command 12 is the enable flag; the region keeps its address and
    // attributes while disabled.
    d.write(0xA04, 0);
    EXPECT_FALSE(d.check(true, 0x90000010));
    // The interrupt controller's filter asks the same question whatever the engine's state.
    d.write(0xA00, 12);
    d.write(0xA04, 3);
    d.write(0xA04, 1);
    tbtest::Access access(0x90000010, 2);
    // Asked directly, without the bus check that consults the regions only while the engine is in
    // use.
    EXPECT_TRUE(d.regs().violatesMPAM(access.tx, true));
}

// The interrupt controller's filter as the device sees it: what it may keep, and its revocations.
struct MpamFilterProbe {
    // Registers the revocation handler before connecting, so a revocation that follows the
    // connection is counted.
    explicit MpamFilterProbe(vk::Port* device) {
        port.revokeKeptRoutes.addBehaviour(vk::BehaviourBinding(this, &MpamFilterProbe::revoke));
        port.connect(device);
    }
    ~MpamFilterProbe() { port.disconnectAll(); }
    void revoke() { ++revocations; }
    // Puts the question that the interrupt controller's filter asks for an address, with a
    // four-byte access. The access lives only for the call.
    bool mayKeep(uint64_t address) {
        tbtest::Access access(address, 2);
        return port.mayKeepRoute(access.tx, true);
    }
    GicTransMpamFilterProtocol_D7 port;
    int revocations = 0;
};

// Routes past the interrupt controller's filter are kept only on pages no enabled region watches,
// and every programming or enabling of a region revokes them first; disabling revokes nothing.
TEST(TrickboxCommands, ArmingAProtectionRegionRevokesTheRoutesTheMpamFilterKept) {
    Device d;
    MpamFilterProbe mpam(d.device->findPort("gic_trans_filter"));
    FilterProbe bus(d.device->findPort("filter"));
    EXPECT_TRUE(mpam.mayKeep(0x90000010));
    d.write(0xA00, 10);
    for (uint64_t argument : {3ull, 0x90000000ull, 0x17ull, 0x20000ull}) // 4 KiB, enabled; data refused
        d.write(0xA04, argument);
    // Four arguments cause a single revocation, since the region is programmed once, when its
    // control word arrives.
    EXPECT_EQ(mpam.revocations, 1);
    // The last word of the region's page is refused. The next two lines take the first word after
    // the page and the last one before it, and both may be kept.
    EXPECT_FALSE(mpam.mayKeep(0x90000ffc));
    EXPECT_TRUE(mpam.mayKeep(0x90001000));
    EXPECT_TRUE(mpam.mayKeep(0x8ffffffc));
    // Disabled, the page may be kept again; enabling revokes, and the bus filter sees the page again.
    const size_t cleared = bus.cleared.size();
    d.write(0xA00, 12);
    d.write(0xA04, 3);
    d.write(0xA04, 0);
    // Disabling removes a check, so a kept route cannot miss anything and none is revoked.
    EXPECT_EQ(mpam.revocations, 1);
    EXPECT_TRUE(mpam.mayKeep(0x90000010));
    d.write(0xA00, 12);
    d.write(0xA04, 3);
    d.write(0xA04, 1);
    // Routes kept while the region was off would pass it unchecked, so enabling must revoke them
    // again.
    EXPECT_EQ(mpam.revocations, 2);
    EXPECT_FALSE(mpam.mayKeep(0x90000010));
    EXPECT_EQ(bus.cleared.size(), cleared + 1);
    // Enabling withdraws the same page as programming did, taken from the stored base and size.
    EXPECT_EQ(bus.cleared.back(), (std::pair<uint64_t, uint64_t>{0x90000000, 0x1000}));
    // The temporary access lives until the end of this statement, which covers the whole call.
    EXPECT_TRUE(d.regs().violatesMPAM(tbtest::Access(0x90000010, 2).tx, true));
}

TEST(TrickboxCommands, ObserverReplaysAnswerInTheWindow) {
    Device d;
    d.write(0xA00, 15);
    d.write(0xA04, 7); // no such observer: no results
    // The answer is the address of the result window, trickbox_base plus 0xE000. It is given for a
    // missing observer as well, and the window then reads zero.
    EXPECT_EQ(d.read(0xA20, 3), 0x13000000ull + 0xE000);
    EXPECT_EQ(d.read(0xE000), 0u);
    d.write(0xA00, 27);
    d.write(0xA04, 7);
    // The same missing observer makes command 27 answer 3 instead of an address.
    EXPECT_EQ(d.read(0xA20, 3), 3u);
}

} // namespace

namespace {

using vltest::kTicksPerCycle;

// A device whose clock input runs at 100 MHz.
struct ClockedDevice : Device {
    // The base class has already initialised the device when its clock is connected here.
    explicit ClockedDevice(std::initializer_list<std::pair<std::string, std::string>> values = {})
        : Device(values) {
        EXPECT_TRUE(clockPort.connect(device->findPort("clock")));
        sim.scheduler.advance(0);
        clockPort.setClock(&clock);
    }
    // Runs before the base destructor, so the clock is disconnected while the device still exists.
    ~ClockedDevice() { clockPort.disconnectAll(); }
    // Converts device clock cycles to scheduler ticks, so the timer tests can count in cycles.
    void cycles(uint64_t n) { sim.scheduler.advance(n * kTicksPerCycle); }
    // Declared before the port that is given its address, so it is destroyed after it.
    tbtest::TestClock clock{1.0e8};
    vk::ClockSignal clockPort;
};

TEST(TrickboxTimers, EventTimerPulsesTwoCyclesAfterItsValue) {
    ClockedDevice d;
    Probe event(d.device->findPort("event"));
    d.write(0x0F8, 10);
    // One cycle short: a value of 10 fires at cycle 12.
    d.cycles(11);
    EXPECT_TRUE(event.sink.states.empty());
    d.cycles(1);
    // Asserted and released within the same cycle, so a peer sees both changes at once.
    EXPECT_EQ(event.sink.states, (std::vector<uint32_t>{0, 1}));
    // Cancelled, it does not fire.
    d.write(0x0F8, 3);
    // All ones cancels the running timer instead of starting a very long one.
    d.write(0x0F8, 0xFFFFFFFF);
    // Well past cycle 5, where the cancelled value of 3 would have fired.
    d.cycles(20);
    EXPECT_EQ(event.sink.states.size(), 2u);
}

// A delayed FIQ or IRQ is raised two cycles after its value, whichever byte order gives the smaller one.
TEST(TrickboxTimers, DelayedInterruptsRiseTwoCyclesAfterTheirValue) {
    struct Case {
        uint32_t raise, clear;
        uint32_t value;
        uint64_t cyclesToFire;
    };
    // 0x0A000000 is 10 when byte-reversed and so fires at cycle 12 like a plain 10. A value of 1
    // fires at cycle 3.
    const Case cases[] = {{0x008, 0x010, 10, 12}, {0x00C, 0x014, 10, 12}, {0x00C, 0x014, 0x0A000000, 12},
                          {0x008, 0x010, 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.raise << " " << c.value);
        ClockedDevice d;
        d.write(c.raise, c.value);
        // Stops one cycle early, so that the two reads around the last cycle fix the exact moment.
        d.cycles(c.cyclesToFire - 1);
        EXPECT_EQ(d.read(c.raise), 0u);
        d.cycles(1);
        EXPECT_EQ(d.read(c.raise), 0xFu) << "the four cores of the default target";
        d.write(c.clear, 0);
        EXPECT_EQ(d.read(c.raise), 0u);
    }
}

TEST(TrickboxTimers, DebugRequestAfterItsDelayOrAtOnce) {
    ClockedDevice d;
    Probe dbgrq(d.device->findPort("dbgrq"));
    d.write(0x048, 5);
    // Unlike the interrupt delays, this one has no two extra cycles: a value of 5 is due after
    // exactly five.
    d.cycles(4);
    EXPECT_EQ(d.read(0x048), 0u);
    d.cycles(1);
    // The pending request reads back as 2, and the output is asserted, recorded as 0.
    EXPECT_EQ(d.read(0x048), 2u);
    EXPECT_EQ(dbgrq.sink.last(), 0);
    d.write(0x050, 0);
    EXPECT_EQ(d.read(0x048), 0u);
    EXPECT_EQ(dbgrq.sink.last(), 1);
    // A delay of 0 raises the request during the write, without any cycle passing.
    d.write(0x048, 0);
    EXPECT_EQ(d.read(0x048), 2u);
    // Above 4096 the value is taken byte-reversed: 0x1001 waits 0x01100000 cycles.
    d.write(0x050, 0);
    d.write(0x048, 0x1001);
    d.cycles(0x1000);
    EXPECT_EQ(d.read(0x048), 0u);
}

TEST(TrickboxTimers, WatchdogLogsAndRespectsItsSwitch) {
    for (const char* disabled : {"0", "1"}) {
        // A new device for each setting, with trace on because both messages are log lines.
        ClockedDevice d({{"disable_watchdog", disabled}, {"trace", "1"}});
        testing::internal::CaptureStderr();
        d.write(0x284, 7);
        d.cycles(7);
        const std::string err = testing::internal::GetCapturedStderr();
        // The start line appears with either setting. The switch suppresses only the timeout line
        // after the seventh cycle.
        EXPECT_NE(err.find("Trickbox watchdog timeout = 7 cycles\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("TrickBox: watchdog timeout\n") != std::string::npos, std::string(disabled) == "0")
            << err;
    }
}

TEST(TrickboxTimers, RandomEventsFireOnTheDrawOfTheCLibrary) {
    // The random-event timer runs a thousand times the device clock unless divided back.
    ClockedDevice d({{"clockdivider.div", "1000"}});
    const uint32_t seed = 4242;
    // Seeds the generator that the random trigger draws from, so the firing cycle can be computed
    // beforehand.
    d.write(0x560, seed);
    // Generator 1: IRQ on core 1, fired at random with the one-in-eight class.
    d.write(0xA00, 1);
    // The generator number, the event word with core 1 in its mask (0x2), the trigger word and a
    // closing 0.
    for (uint32_t argument : {1u, 0x10000002u, 0x51000000u, 0u})
        d.write(0xA04, argument);
    // Command 1 only describes the generator; command 2 primes it, and drawing starts from here.
    d.write(0xA00, 2);
    d.write(0xA04, 1);
    // The expiry of cycle k draws the k-th number after the seed.
    std::istringstream draws(tbtest::oracle({"rand", std::to_string(seed), "64"}));
    int firing = 0;
    // Finds the 1-based position of the first draw divisible by 8, which is what one in eight
    // means here. That position is also the cycle in which the event fires.
    for (long number = 0; draws >> number;) {
        ++firing;
        if (number % 8 == 0) break;
    }
    // If none of the 64 draws were divisible by 8, firing would end at 64 and mean nothing, so the
    // test stops.
    ASSERT_LT(firing, 64);
    // Every earlier draw must leave the IRQ down; the next single cycle raises it on core 1.
    d.cycles(firing - 1);
    EXPECT_EQ(d.read(0x00C), 0u);
    d.cycles(1);
    EXPECT_EQ(d.read(0x00C), 0x2u);
    EXPECT_TRUE(d.device->testEngine().deferredEvents().empty());
}

// ---- inputs and the interrupt controller's breakout ----

struct Stimulus {
    // getSEI and getControl are left unbound on purpose for the tests: they show what the device
    // answers when the peer does not offer a call.
    Stimulus() {
        port.setSPI.addBehaviour(vk::BehaviourBinding(this, &Stimulus::setSPI));
        port.getSPI.addBehaviour(vk::BehaviourBinding(this, &Stimulus::getSPI));
        port.setSEI.addBehaviour(vk::BehaviourBinding(this, &Stimulus::setSEI));
    }
    bool setSPI(int id, unsigned int value) {
        calls.push_back("setSPI " + std::to_string(id) + " " + std::to_string(value));
        return true;
    }
    // The answer depends on the id, so a test can see which one the device asked for: 40 gives 80
    // and 2 gives 4. These queries are not recorded in calls.
    unsigned int getSPI(int id) { return unsigned(id) * 2; }
    void setSEI(int id, bool on) {
        calls.push_back("setSEI " + std::to_string(id) + " " + std::to_string(on));
    }
    GICv3TrickboxStimulus_D7 port;
    std::vector<std::string> calls;
};

TEST(TrickboxInputs, StimulusRegistersNeedASelector) {
    Device d;
    Stimulus stimulus;
    ASSERT_TRUE(d.device->findPort("gicv3_stimulus")->connect(&stimulus.port));
    // Without a selected id the write is dropped; the recorded calls below start with the later
    // one.
    d.write(0xC04, 1); // no SPI selected yet
    EXPECT_EQ(d.read(0xC04), 0u);
    d.write(0xC00, 40);
    d.write(0xC04, 1);
    EXPECT_EQ(d.read(0xC04), 80u);
    d.write(0xC60, 3);
    // Any non-zero value switches the selected error on, so 5 arrives as 1.
    d.write(0xC64, 5);
    EXPECT_EQ(d.read(0xC64), 0u); // getSEI unbound
    EXPECT_EQ(stimulus.calls, (std::vector<std::string>{"setSPI 40 1", "setSEI 3 1"}));
    uint64_t value = 0;
    EXPECT_EQ(d.read(0xC80, value), pv::ABORT); // getControl unbound: unimplemented
    stimulus.port.disconnectAll();
}

TEST(TrickboxInputs, WakeRequestsClearExclusiveAndDebugInputs) {
    Device d;
    Signal_D7 wake, ack, commrx, dbgack;
    // The test drives element 200 of the input. The selector register 0xCA0 then chooses which
    // element 0xCA4 shows.
    ASSERT_TRUE(wake.connect(d.device->findPort("wake_request", 200)));
    ASSERT_TRUE(ack.connect(d.device->findPort("clrexmonack")));
    ASSERT_TRUE(commrx.connect(d.device->findPort("commrx")));
    ASSERT_TRUE(dbgack.connect(d.device->findPort("dbgack")));
    d.write(0xCA0, 200);
    EXPECT_EQ(d.read(0xCA4), 0u);
    wake.setValue(vk::Signal::Set);
    EXPECT_EQ(d.read(0xCA4), 1u);
    // The input has 256 elements. A selector beyond them is accepted and reads as 0, although the
    // last valid one was set.
    d.write(0xCA0, 300);
    EXPECT_EQ(d.read(0xCA4), 0u);
    ack.setValue(vk::Signal::Set);
    EXPECT_EQ(d.read(0x28A0), 1u);
    commrx.setValue(vk::Signal::Set);
    dbgack.setValue(vk::Signal::Clear);
    EXPECT_EQ(d.read(0x054), 0x181u | 0x10u | 0x8u);
    d.write(0x054, 0); // software cannot change bits 4 and 5
    // Writing 0 removes the bits that software controls and leaves 0x10, which belongs to an
    // input.
    EXPECT_EQ(d.read(0x054), 0x10u);
    // The ports are local to the test and go before the device, so each one has to disconnect.
    for (Signal_D7* port : {&wake, &ack, &commrx, &dbgack})
        port->disconnectAll();
}

// The inputs are bound at construction: a wake request signalled before init is kept through it.
TEST(TrickboxInputs, AWakeRequestBeforeInitIsKept) {
    // Built by hand, because Device would already have run init before the wake signal could be
    // sent.
    tbtest::FakeSimulation sim;
    vk::ComponentFactory* factory = makeTrickBox_PexaFactory();
    std::unique_ptr<Component__TrickBox_Pexa> device(dynamic_cast<Component__TrickBox_Pexa*>(
        factory->instantiate("top:trickbox", &sim.context, vk::Params())));
    factory->release();
    ASSERT_NE(device, nullptr);
    Signal_D7 wake;
    ASSERT_TRUE(wake.connect(device->findPort("wake_request", 7)));
    // Falls between construction and init. If init cleared the recorded levels, the last read
    // would give 0.
    wake.setValue(vk::Signal::Set);
    vk::VKControlProtocol control;
    control.connect(device->findPort("$control"));
    control.configure(vk::Params());
    control.init();
    tbtest::Access selector(0xCA0, 2);
    selector.set(uint32_t(7));
    // The selector must be written first; without it the level read below would not refer to
    // element 7.
    ASSERT_EQ(device->registers().write(selector.write()), pv::OK);
    tbtest::Access level(0xCA4, 2);
    ASSERT_EQ(device->registers().read(level.read()), pv::OK);
    EXPECT_EQ(level.get<uint32_t>(), 1u);
    wake.disconnectAll();
    control.terminate();
    control.disconnectAll();
}

TEST(TrickboxInputs, WatchdogResetPulsesEveryCoreAndTheSnoopUnit) {
    Device d({{"num_cores", "2"}});
    Signal_D7 wdreset;
    ASSERT_TRUE(wdreset.connect(d.device->findPort("wdreset")));
    Probe core0(d.device->findPort("reset_out", 0)), core1(d.device->findPort("reset_out", 1)),
        core2(d.device->findPort("reset_out", 2)), scu(d.device->findPort("scu_reset"));
    wdreset.setValue(vk::Signal::Set);
    // One set input gives a complete pulse, asserted and then released, on both configured cores.
    // Core 2 lies beyond num_cores and is not driven.
    EXPECT_EQ(core0.sink.states, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(core1.sink.states, (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(core2.sink.states.empty());
    EXPECT_EQ(scu.sink.states, (std::vector<uint32_t>{0, 1}));
    wdreset.setValue(vk::Signal::Clear);
    // Releasing the input adds nothing: the pulse belongs to the asserting edge alone.
    EXPECT_EQ(scu.sink.states.size(), 2u);
    wdreset.disconnectAll();
}

// ---- set-up ----

TEST(TrickboxSetUp, RoutesOfTheSecurityWorlds) {
    struct Case {
        const char* secMem;
        const char* rmeWorld;
        std::vector<int32_t> routes;
    };
    // Without separate memories all four worlds share route 0. With secure memory alone the last
    // two worlds get -2, and with both parameters set each world has a route of its own.
    const Case cases[] = {{"0", "0", {0, 0, 0, 0}}, {"1", "0", {0, 1, -2, -2}}, {"1", "1", {0, 1, 2, 3}}};
    for (const Case& c : cases) {
        struct Switch {
            void route(pv::PASSwitch_RouteOption a, pv::PASSwitch_RouteOption b, pv::PASSwitch_RouteOption e,
                       pv::PASSwitch_RouteOption f) {
                seen = {int32_t(a), int32_t(b), int32_t(e), int32_t(f)};
            }
            PASSwitchControl_D7 port;
            std::vector<int32_t> seen;
        } sw;
        // Bound before the switch is connected, since the device sends its routes during set-up
        // and not on request.
        sw.port.routeAccessesForRmeWorlds.addBehaviour(vk::BehaviourBinding(&sw, &Switch::route));
        tbtest::FakeSimulation sim;
        vk::Params params;
        params["separate_sec_mem"].set(c.secMem);
        params["separate_rme_world"].set(c.rmeWorld);
        vk::ComponentFactory* factory = makeTrickBox_PexaFactory();
        std::unique_ptr<Component__TrickBox_Pexa> device(dynamic_cast<Component__TrickBox_Pexa*>(
            factory->instantiate("top:trickbox", &sim.context, params)));
        factory->release();
        // The switch must be connected before configure and init, which is why this test does not
        // use Device.
        ASSERT_TRUE(device->findPort("rme_mem_ctl")->connect(&sw.port));
        vk::VKControlProtocol control;
        control.connect(device->findPort("$control"));
        control.configure(vk::Params());
        control.init();
        EXPECT_EQ(sw.seen, c.routes) << c.secMem << c.rmeWorld;
        control.disconnectAll();
        sw.port.disconnectAll();
    }
}

TEST(TrickboxSetUp, LoggerLevelFollowsTheTraceParameter) {
    // The console level is one above the parameter and stops at 4: 0 gives 1, 2 gives 3 and 6
    // gives 4.
    for (const auto& c :
         std::vector<std::pair<const char*, int32_t>>{{"6", 4}, {"1", 2}, {"0", 1}, {"2", 3}}) {
        Device d({{"trace", c.first}});
        EXPECT_EQ(d.regs().logger()->consoleLevel(), c.second) << c.first;
    }
}

TEST(TrickboxSetUp, LegacyInterruptsAsSharedPeripheralInterrupts) {
    // Core 1's interrupt is mapped to SPI 77 instead of its irq_out line.
    Device d({{"legacy-interrupt-as-SPI", "1"}, {"SPI-id-irq1", "77"}});
    Stimulus stimulus;
    ASSERT_TRUE(d.device->findPort("gicv3_stimulus")->connect(&stimulus.port));
    Probe irq1(d.device->findPort("irq_out", 1));
    // Selects core 1 alone, so that the immediate IRQ below touches a single SPI.
    d.write(0x0FC, 0x2);
    d.write(0x00C, 0);
    // SPI 77 is bit 13 of word 2, set over what the word held (the stub answers 4).
    EXPECT_EQ(stimulus.calls, (std::vector<std::string>{"setSPI 2 8196"}));
    // The interrupt takes the SPI route instead of the output, so the old line stays undriven. In
    // the call above, 8196 is 8192 for bit 13 plus the 4 already in word 77 / 32 = 2.
    EXPECT_TRUE(irq1.sink.states.empty());
    stimulus.port.disconnectAll();
}

TEST(TrickboxSetUp, MoreThanEightCoresWarnsAndStaysInBounds) {
    // Twelve cores exceed the eight that the device has ports and values for; every per-core step
    // has to stop at eight.
    Device d({{"num_cores", "12"}, {"exit_trigger", "2"}, {"coreconfig7", "1"}});
    bool warned = false;
    for (const auto& message : d.device->queuedMessages())
        warned = warned || message.text.find("The num_cores is 12") != std::string::npos;
    EXPECT_TRUE(warned);
    // The reset walks over the cores to apply their configuration words, and core 7 must still
    // hold its own afterwards.
    d.control.reset(0);
    EXPECT_EQ(d.regs().coreConfig(7), 1u);
    d.write(0, 4, 0x400F); // core 15 of a tagged id folds into 0..7
    // The pattern has bits for eight cores only. Core 15 folds to 7, so no bit above 0x80 may be
    // set.
    EXPECT_LT(d.regs().exitPattern(), 0x100u);
}

} // namespace

namespace {

TEST(TrickboxRegisters, AccessLogLinesAtTheMostDetailedLevel) {
    Device d({{"trace", "4"}});
    testing::internal::CaptureStderr();
    d.write(0x0D0, 5);
    d.read(0x0FC);
    d.write(0, 'x');
    const std::string err = testing::internal::GetCapturedStderr();
    // The text is compared as a whole, so it also shows that the tube write is not logged, and
    // that the read line comes before the line of the register itself.
    EXPECT_EQ(
        err,
        "Trickbox::write(a:000000d0 D:00000005)\nTrickbox::read(a:000000fc)\nTrickbox: target_cpu ->0xff\n");
}

TEST(TrickboxRegisters, WaitRegistersLetTimePassUnlessDebugging) {
    ClockedDevice d({{"trace", "1"}});
    testing::internal::CaptureStderr();
    // Read after the set-up, so the difference below belongs to the write alone.
    const uint64_t before = d.sim.scheduler.getCurrentTime();
    d.write(0x024, 0x77);
    const uint64_t after = d.sim.scheduler.getCurrentTime();
    const std::string err = testing::internal::GetCapturedStderr();
    // The write itself lets one clock cycle pass before it returns; the test does not advance the
    // scheduler.
    EXPECT_EQ(after - before, kTicksPerCycle);
    EXPECT_EQ(err, "Trickbox Wait Register 1 write, waiting 0\nTrickbox Wait Register accessed, waiting 1\n"
                   "Trickbox Wait Register accessed, waited\n");
    tbtest::Access access(0x024, 2);
    // A debug read must not disturb the simulation: it returns the stored value, and the time
    // stays where it was.
    access.attributes.flags = pv::TransactionAttributes::kDebug;
    ASSERT_EQ(d.regs().read(access.read()), pv::OK);
    EXPECT_EQ(access.get<uint32_t>(), 0x77u);
    EXPECT_EQ(d.sim.scheduler.getCurrentTime(), after);
}

TEST(TrickboxRegisters, CycleTimerCountsCoreZeroTicks) {
    Device d;
    struct Ticks {
        // Stands in for the tick counter of core 0; the test changes now to let ticks pass.
        uint64_t value() { return now; }
        InstructionCount_D7 port;
        uint64_t now = 1000;
    } ticks;
    ticks.port.getValue.addBehaviour(vk::BehaviourBinding(&ticks, &Ticks::value));
    ASSERT_TRUE(ticks.port.connect(d.device->findPort("cpu_ticks", 0)));
    // Makes the current count of 1000 the starting point, so the read at 1250 gives 250.
    d.write(0x080, 0);
    ticks.now = 1250;
    EXPECT_EQ(d.read(0x080), 250u);
    d.write(0x080, 100);
    // The written value is subtracted from the ticks since the write: 0 - 100 wraps to 0xFFFFFF9C
    // in the 32-bit register.
    EXPECT_EQ(d.read(0x080), uint32_t(-100));
    ticks.port.disconnectAll();
}

TEST(TrickboxRegisters, OutputsOfSingleRegisters) {
    Device d;
    Probe irqs5(d.device->findPort("irqs", 5)), vicenable(d.device->findPort("vicenable")),
        cfgend3(d.device->findPort("cfgend0", 3)), cfgte3(d.device->findPort("cfgte", 3)),
        dbgen(d.device->findPort("dbgen")), hreset(d.device->findPort("hresetn_debug_core"));
    d.write(0x0F4, 1u << 5);
    EXPECT_EQ(irqs5.sink.last(), 0);
    EXPECT_EQ(d.read(0x0F4), 1u << 5);
    d.write(0x600, 0xF);
    // Only the three low bits are kept, so 0xF reads back as 7.
    EXPECT_EQ(d.read(0x600), 7u);
    EXPECT_EQ(vicenable.sink.last(), 0);
    // This write only stores the word. Register 0xA10 decides with its bit 1 when it is driven to
    // the outputs.
    d.write(0xA14, 0x8); // tcvervalput: cfgend0 high, cfgte low
    d.write(0xA10, 0x1); // bit 1 clear: nothing driven
    EXPECT_EQ(cfgend3.sink.last(), -1);
    // Bit 1 is set now, so the stored 0x8 is applied to core 3: cfgend0 is asserted and cfgte
    // released by the same word.
    d.write(0xA10, 0x2);
    EXPECT_EQ(cfgend3.sink.last(), 0);
    EXPECT_EQ(cfgte3.sink.last(), 1);
    EXPECT_EQ(d.read(0xA14), 0x8u);
    d.write(0x054, 0x2000); // dbgen low, debug core held in reset
    EXPECT_EQ(dbgen.sink.last(), 1);
    EXPECT_EQ(hreset.sink.last(), 1);
    EXPECT_EQ(d.read(0x054), 0x2000u);
}

// The bus side of the validation path: records the attributes each access arrives with.
struct ValidationAttributeObserver {
    pv::Bus port;
    std::vector<pv::TransactionAttributes> seen;
    // Serves both directions of the bus with the same template, because the test uses reads as
    // well as writes.
    ValidationAttributeObserver() {
        port.doReadAccess.addBehaviour(
            vk::BehaviourBinding(this, &ValidationAttributeObserver::record<pv::AccessRead>));
        port.doWriteAccess.addBehaviour(
            vk::BehaviourBinding(this, &ValidationAttributeObserver::record<pv::AccessWrite>));
    }
    template <class T> pv::Tx_Result record(pv::DownstreamRequest<T>* request) {
        // Keeps a copy, since the attributes are examined after the request has ended.
        seen.push_back(request->channel->attributes);
        // Answering OK lets the validation access succeed, which the test sees as status 0 in
        // 0xD80.
        return pv::OK;
    }
};

// The shareability domain written to 0xD10 travels with the validation transaction, apart from the
// memory shareability the same write sets.
TEST(TrickboxRegisters, ValidationTransactionsCarryTheirShareabilityDomain) {
    Device d;
    ValidationAttributeObserver bus;
    ASSERT_TRUE(d.device->findPort("ext_obs_innercache_pvbus_m")->connect(&bus.port));
    d.write(0xD20, 0x4000);
    // The domain changes with each round while the memory shareability stays the same, so mixing
    // up the two fields would fail.
    for (uint32_t domain : {2u, 0u, 3u, 1u}) {
        SCOPED_TRACE(domain);
        // Normal write-back memory (type 0xF), inner shareable, privilege 0.
        ASSERT_EQ(d.write(0xD10, (domain << 24) | (1u << 16) | 0xF), pv::OK);
        EXPECT_EQ(d.read(0xD10), (domain << 24) | (1u << 16) | 0xF);
        // Drops the accesses of the previous round, which carried another domain.
        bus.seen.clear();
        // Bit 0 chooses the direction: domains 2 and 0 start a read, 3 and 1 a write.
        ASSERT_EQ(d.write(0xD80, domain & 1u), pv::OK); // reads and writes alike
        EXPECT_EQ(d.read(0xD80), 0u);
        // Without this the loop below would pass even if no access had reached the bus.
        ASSERT_FALSE(bus.seen.empty());
        for (const pv::TransactionAttributes& a : bus.seen) {
            EXPECT_EQ(uint32_t(a.requestDomain()), domain);
            EXPECT_EQ(a.shareability(), pv::TransactionAttributes::InnerShareable);
        }
    }
    d.device->findPort("ext_obs_innercache_pvbus_m")->disconnect(&bus.port);
}

TEST(TrickboxRegisters, ValidationTransactionsTravelTheInnerCachePath) {
    Device d;
    // Sends validation accesses back into the device's own registers, so their effect can be read
    // directly.
    ASSERT_TRUE(d.device->findPort("ext_obs_innercache_pvbus_m")->connect(d.device->findPort("pvbus")));
    d.write(0xD00, 0);
    d.write(0xD20, 0x068); // the mailbox, reached through the device's own bus
    d.write(0xD40, 0x1234);
    // Starts the access with the configuration, address and data set before; 1 stands for a write.
    // It has finished when this returns, and 0xD80 then holds its status.
    EXPECT_EQ(d.write(0xD80, 1), pv::OK);
    EXPECT_EQ(d.read(0xD80), 0u);
    EXPECT_EQ(d.read(0x068), 0x1234u);
    // An 8-byte read of a 4-byte register fails.
    EXPECT_EQ(d.write(0xD80, 0), pv::OK);
    EXPECT_EQ(d.read(0xD80), 2u);
    // Reading the validation data at any width.
    d.write(0xD40, 0xAABBCCDD11223344ull, 0, 3);
    EXPECT_EQ(d.read(0xD44), 0xAABBCCDDu);
    // Two bytes from offset 2: the low word 0x11223344 is stored as 44 33 22 11, so bytes 2 and 3
    // give 0x1122.
    EXPECT_EQ(d.read(0xD42, 1), 0x1122u);
}

} // namespace

namespace {

// Generator 1 fires `event` on any access to the 4 bytes at `address`; it is primed at once.
void eventOnAccess(Device& d, uint32_t event, uint32_t address) {
    // Command 1 describes generator 1 with its number, event word, trigger word, address and a
    // closing 0. The order is fixed, because each write is simply the next argument.
    d.write(0xA00, 1);
    for (uint32_t argument : {1u, event, 0x30000002u, address, 0u})
        d.write(0xA04, argument);
    // Without this second command the generator would be described but not armed.
    d.write(0xA00, 2);
    d.write(0xA04, 1);
}

TEST(TrickboxChecks, EventWordsOfAccessTriggers) {
    constexpr uint32_t kNonSecure = pv::TransactionAttributes::kNonSecure;
    // irqMask is what register 0x00C should read after the access, and inAbortingWindow sets up a
    // protection window that would abort it.
    struct Case {
        uint32_t event;
        bool isRead;
        bool inAbortingWindow;
        bool aborts;
        uint32_t irqMask;
        const char* printed;
    };
    const Case cases[] = {
        {0x10000000, true, false, false, 0x4, ""}, // IRQ raised on the accessing core
        {0x50000000, true, false, true, 0, ""},    // abort the read
        {0x50000000, false, false, true, 0, ""},   // abort the write
        {0x51000000, true, true, false, 0, ""},    // a read the window aborts is let through
        {0x51000000, false, true, true, 0, ""},    // not so a write
        {0x70000000, true, false, false, 0, "Unsupported event\n"},
    };
    for (const Case& c : cases) {
        Device d;
        // The window has to be in place before the access, because the last two abort cases test
        // how an event changes the window's decision.
        if (c.inAbortingWindow) {
            d.write(0x230, 0x80000000);
            d.write(0x234, 0xFFFF0001);
        }
        eventOnAccess(d, c.event, 0x80000100);
        testing::internal::CaptureStdout();
        // Core 2 makes the access, so an IRQ for the accessing core appears as bit 2, the 0x4 of
        // the first row.
        const bool aborted = d.check(c.isRead, 0x80000100, kNonSecure, 2);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << std::hex << c.event;
        EXPECT_EQ(aborted, c.aborts) << std::hex << c.event << " " << c.isRead;
        EXPECT_EQ(d.read(0x00C), c.irqMask) << std::hex << c.event;
        if (c.event == 0x50000000 && c.isRead) {
            // An abort caused by an event reports pv::ABORT, not the decode abort of a protection
            // window.
            EXPECT_EQ(d.regs().lastAbort(), pv::ABORT);
        }
        // Another address triggers nothing.
        EXPECT_EQ(d.check(c.isRead, 0x80000200, kNonSecure, 2), c.inAbortingWindow) << std::hex << c.event;
    }
}

} // namespace

namespace {

TEST(TrickboxCoreNumber, WarningTexts) {
    Device d({{"num_cores", "4"}});
    tbtest::Access access(0x100, 2);
    access.attributes.masterId = 0x400D; // tagged 13: beyond the cores and beyond 7
    // Messages from set-up stay in the queue, so the two new ones are found from this index on.
    const size_t before = d.device->queuedMessages().size();
    EXPECT_EQ(d.regs().cpuIdFrom(access.tx), 5u);
    const auto& messages = d.device->queuedMessages();
    // One id gives two separate warnings: 13 exceeds the four configured cores, and it also
    // exceeds 7, so it is cut to 13 & 7 = 5.
    ASSERT_EQ(messages.size(), before + 2);
    EXPECT_EQ(messages[before].text,
              "top.trickbox: The CPU id extracted from the transaction (13) was more than "
              "num_cores (4)\nthat the TrickBox was configured as.\n");
    EXPECT_EQ(
        messages[before + 1].text,
        "top.trickbox: The CPU id extracted from the transaction (13) was more than 7 and so is\ntruncated "
        "by ANDing with 3'b111 -- it is unclear if this is correct or not.\n");
    EXPECT_EQ(messages[before].severity, 0);
}

} // namespace

namespace {

TEST(TrickboxSetUp, ASecondSetUpStartsAfreshAndKeepsOneSourceEach) {
    Device d({{"trace", "1"}});
    d.write(0x0D0, 9);
    d.write(0xA00, 20);
    d.write(0x224, 0x1000);
    // Runs init again on the live device, after the counter, the engine and the order monitor have
    // been changed.
    d.control.init();
    // The counter went back to 0, and the read itself adds 1; without the reset it would be 10.
    EXPECT_EQ(d.read(0x0D0), 1u);
    EXPECT_FALSE(d.regs().testEngineInUse());
    EXPECT_EQ(d.read(0xA20, 3), 0u);
    EXPECT_EQ(d.read(0x224), 0u);
    // The interface comes back as a general base type, so the cast is only right for the interface
    // name and revision asked for here.
    auto* trace = static_cast<vk::ComponentTrace*>(d.device->debugObject()->ObtainInterface(
        vk::ComponentTrace::kInterfaceName, vk::ComponentTrace::kInterfaceRevision, nullptr));
    ASSERT_NE(trace, nullptr);
    size_t tube = 0, logging = 0, etm = 0;
    for (uint32_t i = 0; i < trace->getNumOfTraceSources(); ++i) {
        const std::string name = trace->getTraceSource(i)->getName();
        // Each comparison adds 0 or 1. A second source of the same name, registered by the
        // repeated init, would make the count 2.
        tube += name == "TUBE";
        logging += name == "VAL_LOGGING";
        etm += name == "ETMPWRCTL";
    }
    EXPECT_EQ(tube, 1u);
    EXPECT_EQ(logging, 1u);
    EXPECT_EQ(etm, 1u);
    // The kept logger still traces.
    tbtest::TextRecorder recorder(d.regs().logger()->traceSource());
    // The recorder is attached after the second init, so the line proves that the logger still
    // feeds its source.
    d.write(0x068, 5);
    EXPECT_EQ(recorder.texts, (std::vector<std::string>{"Debug/PE mailbox = 0x5\n"}));
}

// A second set-up after the run-time "trace" parameter changed: the ETM power source and the
// logging source still carry events, the logging one at the new level.
TEST(TrickboxSetUp, ASecondSetUpKeepsEveryTraceSourceAlive) {
    Device d({{"trace", "1"}});
    auto* trace = static_cast<vk::ComponentTrace*>(d.device->debugObject()->ObtainInterface(
        vk::ComponentTrace::kInterfaceName, vk::ComponentTrace::kInterfaceRevision, nullptr));
    ASSERT_NE(trace, nullptr);
    const uint64_t level = 4;
    // The id is that of "trace". The new level is only stored here and takes effect with the init
    // below.
    ASSERT_EQ(d.device->parameter_write_func(0x100000e5, &level), 0u);
    // At level 4 the console receives the access lines too; capturing them keeps the test's own
    // output clear.
    testing::internal::CaptureStderr();
    d.control.init();
    ASSERT_NE(d.regs().powerController(), nullptr);
    EXPECT_NE(d.regs().powerController()->etmSource(), nullptr);
    // The pointer held by the power controller must be the very source registered in the trace
    // component, not one left over from the first set-up.
    EXPECT_EQ(d.regs().powerController()->etmSource(), trace->getTraceSource("ETMPWRCTL"));
    ASSERT_NE(d.regs().logger()->traceSource(), nullptr);
    EXPECT_EQ(d.regs().logger()->traceSource(), trace->getTraceSource("VAL_LOGGING"));
    tbtest::TextRecorder recorder(d.regs().logger()->traceSource());
    d.write(0x0D0, 5); // logged at level 4 only
    testing::internal::GetCapturedStderr();
    // One line for the one write. A logger still at the old level would have recorded none.
    EXPECT_EQ(recorder.texts.size(), 1u);
}

} // namespace
