// The disassembler service as a client reaches it: modes declared by the model side, recording
// delegates, and the bytes read through the target's own memory service from a byte-array space.
#include "debug/tolvi/services/tolvi_instance_disassembler.h"
#include "tests/debug/tolvi/services/tolvi_service_bench.h"

#include <gtest/gtest.h>

namespace {

using namespace servicetest;

constexpr uint64_t kCodeBase = 0x4000;

struct DisassemblerModel {
    std::vector<std::string> calls;
    std::string current = "A64";
    TolviErrorCode currentCode = E_ok;
    TolviErrorCode code = E_ok;
    std::vector<DisassemblyLine> lines;

    static TolviErrorCode currentMode(void* object, std::string& mode) {
        DisassemblerModel& m = *static_cast<DisassemblerModel*>(object);
        m.calls.push_back("current " + mode);
        if (m.currentCode == E_ok) mode = m.current;
        return m.currentCode;
    }
    static TolviErrorCode disassembly(void* object, uint64_t address, const std::string& mode,
                                      const std::vector<uint64_t>& data, uint64_t count, uint64_t maxAddr,
                                      std::vector<DisassemblyLine>& lines) {
        DisassemblerModel& m = *static_cast<DisassemblerModel*>(object);
        std::string bytes(reinterpret_cast<const char*>(data.data()), data.size() * 8);
        m.calls.push_back("disassemble " + std::to_string(address) + " " + mode + " " +
                          std::to_string(count) + " " + std::to_string(maxAddr) + " words " +
                          std::to_string(data.size()));
        m.lastBytes = bytes;
        lines = m.lines;
        return m.code;
    }
    static TolviErrorCode opcode(void* object, const std::vector<uint64_t>& words, uint64_t address,
                                 const std::string& mode, const TolviValueMap& context,
                                 DisassemblyLine& line) {
        DisassemblerModel& m = *static_cast<DisassemblerModel*>(object);
        m.calls.push_back("opcode " + std::to_string(words.size()) + " " + std::to_string(address) + " " +
                          mode + " context " + std::to_string(context.size()));
        line.addr = address;
        line.opcode = std::to_string(words.empty() ? 0 : words[0]);
        line.disass = "nop";
        return m.code;
    }
    std::string lastBytes;
};

class DisassemblerServiceTest : public ServiceBench {
public:
    DisassemblerServiceTest() {
        addMemory(kCodeBase, 0x100);
        for (size_t i = 0; i < space.bytes.size(); ++i)
            space.bytes[i] = uint8_t(i);
        memory->addMemorySpace("unbacked");
        service.attachTo(target.get());
    }

    void install() {
        service.addDisassemblyMode("A64", "AArch64");
        service.addDisassemblyMode("T32", "Thumb");
        service.setCurrentModeDelegate(&model, &DisassemblerModel::currentMode);
        service.setDisassemblyDelegate(&model, &DisassemblerModel::disassembly);
        service.setOpcodeDelegate(&model, &DisassemblerModel::opcode);
    }

    TolviMessageView disassemble(std::vector<ArgWriter> args) {
        return call("disassembler_getDisassembly", args);
    }

    TolviInstanceDisassembler service;
    DisassemblerModel model;
};

TEST_F(DisassemblerServiceTest, WithoutModes) {
    EXPECT_EQ("[]", call("disassembler_getModes", {}).params);
    const TolviMessageView v =
        disassemble({u64("spaceId", 0), u64("address", kCodeBase), u64("count", 1), str("mode", "A64")});
    EXPECT_EQ(E_unknown_disassembly_mode, v.errorCode);
    EXPECT_EQ("mode is not supported", v.params);
    EXPECT_TRUE(callsOf("memory_read").empty());
}

TEST_F(DisassemblerServiceTest, RequestChecksInOrder) {
    install();
    struct Case {
        const char* name;
        std::vector<ArgWriter> args;
        int32_t code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"count 0 wins over a missing mode",
         {u64("spaceId", 0), u64("address", kCodeBase), u64("count", 0)},
         E_data_size_error,
         "Count must be non-zero"},
        {"count 0 wins over a bad mode",
         {u64("spaceId", 0), u64("address", kCodeBase), u64("count", 0), str("mode", "nope")},
         E_data_size_error,
         "Count must be non-zero"},
        {"a mode differing in case",
         {u64("spaceId", 0), u64("address", kCodeBase), u64("count", 1), str("mode", "a64")},
         E_unknown_disassembly_mode,
         "mode is not supported"},
        {"attrib that is no object",
         {u64("spaceId", 0), u64("address", kCodeBase), u64("attrib", 1), u64("count", 1), str("mode", "A64")},
         E_argument_type_mismatch,
         nullptr},
        {"no address", {u64("spaceId", 0), u64("count", 0)}, E_missing_mandatory_argument, nullptr},
        {"an unknown space comes back from the nested read",
         {u64("spaceId", 2), u64("address", kCodeBase), u64("count", 1), str("mode", "A64")},
         E_unknown_memory_space_id,
         "Unknown memory space id."},
        {"an address outside the space",
         {u64("spaceId", 0), u64("address", kCodeBase + 0x100), u64("count", 1), str("mode", "A64")},
         E_address_out_of_range,
         "address must be within [minAddr...maxAddr]"},
        {"a read above the memory service's limit",
         {u64("spaceId", 0), u64("address", kCodeBase), u64("count", (uint64_t(16) << 20) + 1),
          str("mode", "A64")},
         E_data_size_error,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TolviMessageView v = disassemble(c.args);
        EXPECT_EQ(c.code, v.errorCode);
        if (c.message) {
            EXPECT_EQ(c.message, v.params);
        }
    }
    EXPECT_TRUE(model.calls.empty());
    EXPECT_EQ(3u, callsOf("memory_read").size());
}

TEST_F(DisassemblerServiceTest, ReadsCountTimesTheLongestInstruction) {
    install();
    model.lines = {{kCodeBase + 4, "", ""}, {kCodeBase, "d503201f", "nop"}, {kCodeBase + 8, "x", ""}};
    TolviMessageView v =
        disassemble({u64("spaceId", 0), u64("address", kCodeBase + 2),
                     object("attrib", {{"x", TolviValue::makeU64(1)}}), u64("count", 3), str("mode", "T32")});
    ASSERT_EQ(0, v.errorCode) << v.params;
    // Lines in the delegate's order, every member written.
    EXPECT_EQ("[{\"addr\":16388,\"opcode\":\"\",\"disass\":\"\"},{\"addr\":16384,\"opcode\":\"d503201f\","
              "\"disass\":"
              "\"nop\"},{\"addr\":16392,\"opcode\":\"x\",\"disass\":\"\"}]",
              v.params);
    ASSERT_EQ(1u, callsOf("memory_read").size());
    EXPECT_EQ("{\"instId\":2,\"spaceId\":0,\"address\":16386,\"byteWidth\":1,\"count\":12}",
              callsOf("memory_read")[0].params);
    EXPECT_EQ(std::vector<std::string>{"disassemble 16386 T32 3 18446744073709551615 words 2"}, model.calls);
    std::string expected;
    for (int i = 2; i < 14; ++i)
        expected += char(i);
    EXPECT_EQ(expected + std::string(4, '\0'), model.lastBytes);

    service.setMaxInstructionBytes(15);
    model.calls.clear();
    v = disassemble({u64("spaceId", 0), u64("address", kCodeBase), u64("count", 2), u64("maxAddr", kCodeBase + 8),
                     str("mode", "A64")});
    EXPECT_EQ(0, v.errorCode);
    EXPECT_EQ("{\"instId\":2,\"spaceId\":0,\"address\":16384,\"byteWidth\":1,\"count\":30}",
              callsOf("memory_read")[1].params);
    EXPECT_EQ(std::vector<std::string>{"disassemble 16384 A64 2 16392 words 4"}, model.calls);
    EXPECT_THROW(service.setMaxInstructionBytes(0), TolviInternalError);
}

TEST(DisassemblyReadBytes, ClippedAtTheTopOfTheAddressSpace) {
    const uint64_t top = ~uint64_t(0);
    const struct {
        uint64_t address, count, width, bytes;
    } cases[] = {
        {0, 10, 4, 40},
        {top - 3, 1, 4, 4},
        {top - 3, 2, 4, 4},
        {top, 5, 4, 1},
        {0, top, 4, top},
        {16, uint64_t(1) << 62, 8, top - 15},
        {1, uint64_t(1) << 63, 2, top},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, disassemblyReadBytes(c.address, c.count, c.width)) << c.address << " " << c.count;
}

TEST_F(DisassemblerServiceTest, TheNestedReadIsClippedAtTheTop) {
    install();
    memory->addMemorySpace("top");
    const TolviMessageView v = disassemble(
        {u64("spaceId", 2), u64("address", ~uint64_t(0) - 5), u64("count", 4), str("mode", "A64")});
    EXPECT_EQ(E_not_implemented, v.errorCode);
    EXPECT_EQ("Failed to read memory", v.params);
    EXPECT_EQ("{\"instId\":2,\"spaceId\":2,\"address\":18446744073709551610,\"byteWidth\":1,\"count\":6}",
              callsOf("memory_read")[0].params);
    EXPECT_TRUE(model.calls.empty());
}

TEST_F(DisassemblerServiceTest, CurrentModeIsAskedOnceBeforeTheRead) {
    install();
    TolviMessageView v =
        disassemble({u64("spaceId", 0), u64("address", kCodeBase), u64("count", 1), str("mode", "Current")});
    EXPECT_EQ(0, v.errorCode) << v.params;
    EXPECT_EQ(
        (std::vector<std::string>{"current Current", "disassemble 16384 A64 1 18446744073709551615 words 1"}),
        model.calls);
    // A failing current-mode delegate leaves "Current", and the disassembly runs all the same.
    model.calls.clear();
    model.currentCode = TolviErrorCode(0xE0FF);
    v = disassemble({u64("spaceId", 0), u64("address", kCodeBase), u64("count", 1), str("mode", "Current")});
    EXPECT_EQ(0, v.errorCode);
    EXPECT_EQ((std::vector<std::string>{"current Current",
                                        "disassemble 16384 Current 1 18446744073709551615 words 1"}),
              model.calls);
    v = call("disassembler_getCurrentMode", {});
    EXPECT_EQ(0xE0FF, v.errorCode);
    EXPECT_EQ("Failed to get the current disassembly mode", v.params);
    model.currentCode = E_ok;
    EXPECT_EQ("\"A64\"", call("disassembler_getCurrentMode", {}).params);
    // Declared modes in order, duplicates kept; validateMode for the model side.
    service.addDisassemblyMode("A64", "again");
    service.addDisassemblyMode("", "");
    EXPECT_EQ("[{\"name\":\"A64\",\"description\":\"AArch64\"},{\"name\":\"T32\",\"description\":\"Thumb\"},"
              "{\"name\":\"A64\",\"description\":\"again\"},{\"name\":\"\",\"description\":\"\"}]",
              call("disassembler_getModes", {}).params);
    for (const std::pair<std::string, bool>& c : std::vector<std::pair<std::string, bool>>{
             {"", true}, {"T32", true}, {"t32", false}, {"A6", false}}) {
        std::string mode = c.first;
        bool valid = !c.second;
        service.validateMode(mode, valid);
        EXPECT_EQ(c.second, valid) << c.first;
    }
}

TEST_F(DisassemblerServiceTest, DelegateFailuresAndDefaults) {
    service.addDisassemblyMode("A64", "");
    TolviMessageView v = call("disassembler_getCurrentMode", {});
    EXPECT_EQ(E_not_implemented, v.errorCode);
    EXPECT_EQ("Failed to get the current disassembly mode", v.params);
    v = disassemble({u64("spaceId", 0), u64("address", kCodeBase), u64("count", 1), str("mode", "A64")});
    EXPECT_EQ(E_not_implemented, v.errorCode);
    EXPECT_EQ("Failed to get the disassembly", v.params);
    v = call("disassembler_disassembleOpcode", {u64("address", 0), words("opcode", {1}), str("mode", "A64")});
    EXPECT_EQ(E_not_implemented, v.errorCode);
    EXPECT_EQ("Failed to get the current opcode disassembly", v.params);

    install();
    model.code = TolviErrorCode(0xE0FF);
    model.lines = {{1, "a", "b"}};
    v = disassemble({u64("spaceId", 0), u64("address", kCodeBase), u64("count", 1), str("mode", "A64")});
    EXPECT_EQ(0xE0FF, v.errorCode);
    EXPECT_EQ("Failed to get the disassembly", v.params);
}

TEST_F(DisassemblerServiceTest, DisassembleOpcode) {
    install();
    TolviMessageView v = call("disassembler_disassembleOpcode",
                              {u64("address", 0x80), words("opcode", {0xd503201f}), str("mode", "Current"),
                               object("context", {{"el", TolviValue::makeU64(1)}})});
    EXPECT_EQ(0, v.errorCode) << v.params;
    EXPECT_EQ("{\"addr\":128,\"opcode\":\"3573751839\",\"disass\":\"nop\"}", v.params);
    EXPECT_EQ((std::vector<std::string>{"current Current", "opcode 1 128 A64 context 1"}), model.calls);
    model.calls.clear();
    v = call("disassembler_disassembleOpcode", {u64("address", 0), str("mode", "A64")});
    EXPECT_EQ(E_missing_mandatory_argument, v.errorCode);
    EXPECT_EQ("Missing mandatory argument.", v.params);
    v = call("disassembler_disassembleOpcode", {u64("address", 0), words("opcode", {}), str("mode", "x64")});
    EXPECT_EQ(E_unknown_disassembly_mode, v.errorCode);
    EXPECT_TRUE(model.calls.empty());
}

} // namespace
