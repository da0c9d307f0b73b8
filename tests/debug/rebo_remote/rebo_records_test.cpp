// The record encoders and decoders against images that Python's struct.pack builds from the record
// layouts (record_images.py): the same sample records at every version around the thresholds.
#include "debug/rebo_remote/rebo_marshaller.h"
#include "framework/component/rebo.h"
#include "tests/debug/rebo_remote/rebo_remote_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>

namespace {
using rebotest::hexOf;

using namespace ruravi;

std::vector<uint8_t> bytesOf(const std::string& hex) {
    std::vector<uint8_t> out;
    if (hex == "-") return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Records start from a pattern, so a decoder that writes an unlisted field shows.
template <class R> R patterned() {
    R r;
    std::memset(static_cast<void*>(&r), 0x5A, sizeof r);
    return r;
}

const REBOAddr_t kAddr{3, 0x1122334455667788ull};

REBOBptRequest_t bptRequest() {
    REBOBptRequest_t r = patterned<REBOBptRequest_t>();
    r.address = REBOAddrComplete_t{7, kAddr};
    r.sizeOfAddressRange = 0x40;
    r.enabled = 1;
    for (size_t i = 0; i < sizeof r.conditions; ++i)
        r.conditions[i] = char((i * 7 + 3) & 0xFF);
    r.conditions[4] = 0;
    r.useFormalCondition = true;
    r.formalCondition = REBOBptCondition_t{2, 0xCAFEBABEDEADull, 5, 6, 32};
    r.type = 1;
    r.regNumber = 9;
    r.temporary = 0;
    r.triggerType = 3;
    r.continueExecution = 1;
    return r;
}

REBOTargetFeatures_t targetFeatures() {
    auto r = patterned<REBOTargetFeatures_t>();
    REBOCopyText(r.targetName, "core0");
    REBOCopyText(r.targetVersion, "r1p2");
    r.nrBreakpointsAvailable = 16;
    r.fOverlaySupportAvailable = true;
    r.fProfilingAvailable = false;
    r.nrResetLevels = 2;
    r.nrExecModes = 3;
    r.nrExceptions = 4;
    r.nrMemSpaces = 5;
    r.nrRegisterGroups = 6;
    r.nrPipeStages = 7;
    r.nPCRegNum = 15;
    r.handledBreakpoints = 0x3F;
    r.nrOfHWThreads = 1;
    r.nExtendedTargetFeaturesRegNumValid = true;
    r.nExtendedTargetFeaturesRegNum = 0x99;
    REBOCopyText(r.canonicalRegisterDescription, "schemeA");
    REBOCopyText(r.canonicalMemoryDescription, "flat");
    r.canCompleteMultipleInstructionsPerCycle = true;
    return r;
}

REBOTargetInfo_t targetInfo() {
    auto r = patterned<REBOTargetInfo_t>();
    r.id = 4;
    REBOCopyText(r.targetName, "cpu");
    REBOCopyText(r.instanceName, "top.cpu");
    REBOCopyText(r.version, "1.0");
    REBOCopyText(r.description, "a core");
    REBOCopyText(r.componentType, "Core");
    r.numberOfParameters = 3;
    r.executesSoftware = 1;
    r.isHardwareModel = 0;
    REBOCopyText(r.systemName, "sys");
    r.systemID = 2;
    REBOCopyText(r.systemDescription, "the system");
    r.canRunInBackground = 1;
    return r;
}

REBOMemSpaceInfo_t memSpace() {
    auto r = patterned<REBOMemSpaceInfo_t>();
    REBOCopyText(r.memSpaceName, "mem");
    REBOCopyText(r.description, "memory");
    r.memSpaceId = 1;
    r.bitsPerMau = 8;
    r.maxAddress = 0xFFFFFFFFFFull;
    r.nrMemBlocks = 2;
    r.isProgramMemory = 1;
    r.minAddress = 0x100;
    r.isVirtualMemory = 0;
    r.isCache = 1;
    r.endianness = 1;
    r.invariance = 2;
    r.dwarfMemSpaceId = 5;
    r.canonicalMemoryNumber = 6;
    return r;
}

REBOMemBlockInfo_t memBlock() {
    auto r = patterned<REBOMemBlockInfo_t>();
    REBOCopyText(r.name, "ram");
    REBOCopyText(r.description, "main ram");
    r.id = 1;
    r.parentID = 0xFFFF;
    r.startAddr = 0x1000;
    r.endAddr = 0x1FFF;
    r.cyclesToAccess = 3;
    r.readWrite = 2;
    uint8_t* raw = reinterpret_cast<uint8_t*>(r.supportedMultiplesOfMAU);
    for (size_t i = 0; i < sizeof r.supportedMultiplesOfMAU; ++i)
        raw[i] = uint8_t(i * 3);
    r.endianness = 0;
    r.invariance = 1;
    return r;
}

REBORegGroup_t regGroup() {
    auto r = patterned<REBORegGroup_t>();
    r.groupID = 1;
    REBOCopyText(r.description, "Core registers");
    r.numRegsInGroup = 17;
    REBOCopyText(r.name, std::string(64, 'G').c_str());
    r.groupFlag = true;
    return r;
}

const char* const kSymbols[] = {"OFF", "ON"};

REBORegInfo_t regInfo(uint32_t display, uint32_t detailsType, const char* fpFormat) {
    auto r = patterned<REBORegInfo_t>();
    REBOCopyText(r.name, "R0");
    REBOCopyText(r.description, "general");
    r.regNumber = 0;
    r.bitsWide = 64;
    r.hasSideEffects = 0;
    r.details.type = detailsType;
    r.details.count = 2;
    r.display = display;
    r.symbols.count = 2;
    r.symbols.symbols = const_cast<const char**>(kSymbols);
    REBOCopyText(r.fpFormat, fpFormat);
    r.lsbOffset = 0;
    r.dwarfIndex = 7;
    r.isProfiled = true;
    r.isPipeStageField = false;
    r.threadID = 0;
    r.attribute = 1;
    r.canonicalRegisterNumber = 0x20;
    return r;
}

REBOReg_t reg() {
    auto r = patterned<REBOReg_t>();
    r.regNumber = 3;
    for (int i = 0; i < 16; ++i)
        r.bytes[i] = uint8_t(i == 2 ? 0 : i);
    r.offset128 = 1;
    r.isUndefined = true;
    r.attribute = 2;
    return r;
}

REBOParameterInfo_t parameterInfo() {
    REBOParameterInfo_t r(9, "clock", 3, "Hz", 1, -1, 100, 50, "50");
    return r;
}

REBOParameterValue_t parameterValue() {
    auto r = patterned<REBOParameterValue_t>();
    r.parameterID = 9;
    r.dataType = 1;
    r.intValue = -3;
    REBOCopyText(r.stringValue, "fast");
    return r;
}

template <class R> R named(uint32_t number, const char* name) {
    auto r = patterned<R>();
    r.number = number;
    REBOCopyText(r.name, name);
    return r;
}

// Encodes a sample; decodes the encoder's bytes into a patterned record and encodes that again.
struct Codec {
    std::function<bool(REBOMarshaller&, REBOWriter&)> encode;
    std::function<bool(REBOMarshaller&, REBOReader&, REBOWriter&)> roundTrip;
};

template <class R, class Enc, class Dec> Codec codec(std::function<R()> make, Enc enc, Dec dec) {
    return Codec{[=](REBOMarshaller& m, REBOWriter& w) { return (m.*enc)(w, make()); },
                 [=](REBOMarshaller& m, REBOReader& r, REBOWriter& w) {
                     R back = patterned<R>();
                     return (m.*dec)(r, back) && r.remaining() == 0 && (m.*enc)(w, back);
                 }};
}

Codec regInfoCodec(std::function<REBORegInfo_t()> make) {
    return Codec{[=](REBOMarshaller& m, REBOWriter& w) { return m.encodeRegInfo(w, make()); },
                 [=](REBOMarshaller& m, REBOReader& r, REBOWriter& w) {
                     REBORegInfo_t back = patterned<REBORegInfo_t>();
                     std::vector<std::string> symbols;
                     if (!m.decodeRegInfo(r, back, symbols) || r.remaining() != 0) return false;
                     std::vector<const char*> pointers;
                     for (const auto& s : symbols)
                         pointers.push_back(s.c_str());
                     back.symbols.symbols = pointers.data();
                     return m.encodeRegInfo(w, back);
                 }};
}

using M = REBOMarshaller;

const std::map<std::string, Codec>& codecs() {
    static const std::map<std::string, Codec> table = {
        {"addr", codec<REBOAddr_t>([] { return kAddr; }, &M::encodeAddr, &M::decodeAddr)},
        {"addrComplete", codec<REBOAddrComplete_t>([] { return REBOAddrComplete_t{7, kAddr}; },
                                                   &M::encodeAddrComplete, &M::decodeAddrComplete)},
        {"bptCondition", codec<REBOBptCondition_t>([] { return bptRequest().formalCondition; },
                                                   &M::encodeBptCondition, &M::decodeBptCondition)},
        {"bptRequest", codec<REBOBptRequest_t>(bptRequest, &M::encodeBptRequest, &M::decodeBptRequest)},
        {"bptDescription", codec<REBOBptDescription_t>([] { return REBOBptDescription_t{12, bptRequest()}; },
                                                       &M::encodeBptDescription, &M::decodeBptDescription)},
        {"targetFeatures",
         codec<REBOTargetFeatures_t>(targetFeatures, &M::encodeTargetFeatures, &M::decodeTargetFeatures)},
        {"targetInfo", codec<REBOTargetInfo_t>(targetInfo, &M::encodeTargetInfo, &M::decodeTargetInfo)},
        {"execMode", codec<REBOExecMode_t>([] { return named<REBOExecMode_t>(1, "RUN"); }, &M::encodeExecMode,
                                           &M::decodeExecMode)},
        {"resetLevel", codec<REBOResetLevel_t>([] { return named<REBOResetLevel_t>(0, "hard"); },
                                               &M::encodeResetLevel, &M::decodeResetLevel)},
        {"exception", codec<REBOExceptionInfo_t>(
                          [] {
                              auto r = named<REBOExceptionInfo_t>(6, "IRQ");
                              r.vector = REBOAddr_t{0, 0x18};
                              return r;
                          },
                          &M::encodeException, &M::decodeException)},
        {"pipeStage", codec<REBOPipeStageInfo_t>(
                          [] {
                              auto r = patterned<REBOPipeStageInfo_t>();
                              r.id = 2;
                              REBOCopyText(r.name, "EX");
                              r.value = 10;
                              r.contentInfoRegisterId = 33;
                              return r;
                          },
                          &M::encodePipeStage, &M::decodePipeStage)},
        {"pipeStageField", codec<REBOPipeStageFieldInfo_t>([] { return REBOPipeStageFieldInfo_t{2, 33}; },
                                                           &M::encodePipeStageField, &M::decodePipeStageField)},
        {"memSpace", codec<REBOMemSpaceInfo_t>(memSpace, &M::encodeMemSpaceInfo, &M::decodeMemSpaceInfo)},
        {"memBlock", codec<REBOMemBlockInfo_t>(memBlock, &M::encodeMemBlockInfo, &M::decodeMemBlockInfo)},
        {"cacheInfo", codec<REBOCacheInfo_t>([] { return REBOCacheInfo_t{64, 20, 4, true}; }, &M::encodeCacheInfo,
                                             &M::decodeCacheInfo)},
        {"regGroup", codec<REBORegGroup_t>(regGroup, &M::encodeRegGroup, &M::decodeRegGroup)},
        {"regInfoSymbols", regInfoCodec([] { return regInfo(REBO_REGTYPE_SYMBOL, REBO_REGTYPE_Compound, ""); })},
        {"regInfoFloat", regInfoCodec([] { return regInfo(REBO_REGTYPE_FLOAT, REBO_REGTYPE_Simple, "ieee754"); })},
        {"reg", codec<REBOReg_t>(reg, &M::encodeReg, &M::decodeReg)},
        {"parameterInfo", codec<REBOParameterInfo_t>(parameterInfo, &M::encodeParameterInfo, &M::decodeParameterInfo)},
        {"parameterValue",
         codec<REBOParameterValue_t>(parameterValue, &M::encodeParameterValue, &M::decodeParameterValue)},
        {"registerAccess",
         codec<REBOProfileRegisterAccess_t>([] { return REBOProfileRegisterAccess_t{4, 0x1122334455667788, 9}; },
                                            &M::encodeRegisterAccess, &M::decodeRegisterAccess)},
        {"memoryAccess", codec<REBOProfileMemoryAccess_t>(
                             [] { return REBOProfileMemoryAccess_t{0x8000000000000010, 0x1122334455667788, 3}; },
                             &M::encodeMemoryAccess, &M::decodeMemoryAccess)},
        {"instructionResult", codec<REBOProfileInstructionResult_t>(
                                  [] {
                                      auto r = patterned<REBOProfileInstructionResult_t>();
                                      r.instructionNumber = 7;
                                      REBOCopyText(r.first, "add r0, r1");
                                      REBOCopyText(r.second, "alu");
                                      r.count = 0x123456789;
                                      return r;
                                  },
                                  &M::encodeInstructionResult, &M::decodeInstructionResult)},
    };
    return table;
}

struct Image {
    std::string record;
    uint32_t version;
    std::string hex;
};

std::vector<Image> images() {
    std::vector<Image> out;
    const std::string path = vltest::sourceDir() + "/tests/debug/rebo_remote/record_images.txt";
    for (const std::string& line : vltest::splitLines(vltest::readFile(path))) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        Image i;
        in >> i.record >> std::hex >> i.version >> i.hex;
        out.push_back(i);
    }
    return out;
}

TEST(REBORecords, ImagesMatchTheirGenerator) {
    const std::string dir = vltest::sourceDir() + "/tests/debug/rebo_remote/";
    const vltest::CommandResult r = vltest::runCommand(vltest::python() + " " + vltest::shellQuote(dir + "record_images.py"));
    EXPECT_EQ(r.output, vltest::readFile(dir + "record_images.txt"));
}

TEST(REBORecords, EncoderBytesEqualThePythonImagesAndDecodeBack) {
    const auto all = images();
    ASSERT_EQ(all.size(), codecs().size() * 7);
    for (const Image& image : all) {
        SCOPED_TRACE(image.record + " " + std::to_string(image.version));
        const auto found = codecs().find(image.record);
        ASSERT_NE(found, codecs().end());
        REBOMarshaller m;
        m.setVersion(image.version);
        std::vector<uint8_t> buffer(8192);
        REBOWriter w(buffer.data(), buffer.size());
        ASSERT_TRUE(found->second.encode(m, w));
        EXPECT_EQ(hexOf(buffer.data(), w.position()), image.hex);

        const std::vector<uint8_t> wire = bytesOf(image.hex);
        REBOReader r(wire.data(), wire.size());
        std::vector<uint8_t> again(8192);
        REBOWriter w2(again.data(), again.size());
        ASSERT_TRUE(found->second.roundTrip(m, r, w2));
        EXPECT_EQ(hexOf(again.data(), w2.position()), image.hex);

        // Every byte short of the whole record is refused.
        if (!wire.empty()) {
            REBOReader cut(wire.data(), wire.size() - 1);
            REBOWriter sink(again.data(), again.size());
            EXPECT_FALSE(found->second.roundTrip(m, cut, sink));
        }
    }
}

TEST(REBORecords, DecodersLeaveFieldsTheVersionDoesNotCarry) {
    REBOMarshaller m;
    m.setVersion(0x20000);
    std::vector<uint8_t> buffer(4096);
    REBOWriter w(buffer.data(), buffer.size());
    ASSERT_TRUE(m.encodeTargetFeatures(w, targetFeatures()));
    auto back = patterned<REBOTargetFeatures_t>();
    REBOReader r(buffer.data(), w.position());
    ASSERT_TRUE(m.decodeTargetFeatures(r, back));
    EXPECT_STREQ(back.targetName, "core0");
    EXPECT_EQ(back.nPCRegNum, 15u);
    EXPECT_EQ(back.nrOfHWThreads, 0x5A5A5A5Au);
    EXPECT_EQ(back.handledBreakpoints, 0x5A5A5A5Au);

    // A breakpoint request before 6.0 carries 256 bytes of conditions: the rest stays.
    m.setVersion(0x50000);
    REBOWriter w2(buffer.data(), buffer.size());
    ASSERT_TRUE(m.encodeBptRequest(w2, bptRequest()));
    auto request = patterned<REBOBptRequest_t>();
    REBOReader r2(buffer.data(), w2.position());
    ASSERT_TRUE(m.decodeBptRequest(r2, request));
    EXPECT_EQ(std::memcmp(request.conditions, bptRequest().conditions, 256), 0);
    EXPECT_EQ(uint8_t(request.conditions[256]), 0x5A);
    EXPECT_EQ(request.sizeOfAddressRange, 0x5A5A5A5A5A5A5A5Aull);
    EXPECT_EQ(request.regNumber, 9u);
}

TEST(REBORecords, RegisterGroupTextOfExactlyNCharactersHasNoNul) {
    REBOMarshaller m;
    m.setVersion(0x60000); // N = 64
    std::vector<uint8_t> buffer(4096);
    REBOWriter w(buffer.data(), buffer.size());
    ASSERT_TRUE(m.encodeRegGroup(w, regGroup()));
    // id, "Core registers" and its NUL, the count, 64 'G', the flag.
    ASSERT_EQ(w.position(), 4 + 15 + 4 + 64 + 1u);
    EXPECT_EQ(buffer[4 + 15 + 4 + 63], 'G');
    EXPECT_EQ(buffer[4 + 15 + 4 + 64], 1); // the flag at once
    auto back = patterned<REBORegGroup_t>();
    REBOReader r(buffer.data(), w.position());
    ASSERT_TRUE(m.decodeRegGroup(r, back));
    EXPECT_EQ(back.groupFlag, true);
    EXPECT_EQ(std::string(back.name), std::string(64, 'G'));
}

TEST(REBORecords, SymbolsOfDisplayFiveTravelOnlyAbove20) {
    for (uint32_t version : {0x20000u, 0x20001u}) {
        REBOMarshaller m;
        m.setVersion(version);
        std::vector<uint8_t> buffer(4096);
        REBOWriter w(buffer.data(), buffer.size());
        ASSERT_TRUE(m.encodeRegInfo(w, regInfo(REBO_REGTYPE_SYMBOL, REBO_REGTYPE_Simple, "")));
        const std::string wire(reinterpret_cast<const char*>(buffer.data()), w.position());
        EXPECT_EQ(wire.find(std::string("OFF\0ON\0", 7)) != std::string::npos, version > 0x20000) << version;
        auto back = patterned<REBORegInfo_t>();
        std::vector<std::string> symbols;
        REBOReader r(buffer.data(), w.position());
        ASSERT_TRUE(m.decodeRegInfo(r, back, symbols));
        const std::vector<std::string> expected =
            version > 0x20000 ? std::vector<std::string>{"OFF", "ON"} : std::vector<std::string>();
        EXPECT_EQ(symbols, expected);
    }
}

TEST(REBORecords, ParameterRecordsAreAbsentBefore60) {
    REBOMarshaller m;
    m.setVersion(0x50000);
    uint8_t buffer[16];
    REBOWriter w(buffer, sizeof buffer);
    EXPECT_TRUE(m.encodeParameterInfo(w, parameterInfo()));
    EXPECT_EQ(w.position(), 0u);
    auto back = patterned<REBOParameterInfo_t>();
    REBOReader r(buffer, 0);
    EXPECT_TRUE(m.decodeParameterInfo(r, back));
    EXPECT_EQ(back.id, 0x5A5A5A5Au);
}

TEST(REBOCallLayouts, PythonTableCoversEveryServedCallAndRoundTrips) {
    const std::string dir = vltest::sourceDir() + "/tests/debug/rebo_remote/";
    const vltest::CommandResult r = vltest::runCommand(vltest::python() + " " + vltest::shellQuote(dir + "rebo_layouts.py") + " check");
    const std::vector<std::string> lines = vltest::splitLines(r.output);
    ASSERT_GE(lines.size(), 2u) << r.output;
    std::string served = "ids ";
    for (uint32_t id = 0; id < 256; ++id)
        if (isServedREBOCall(id)) served += (served.size() > 4 ? "," : "") + std::to_string(id);
    EXPECT_EQ(lines.front(), served);
    EXPECT_NE(r.output.find(" passed, 0 failed\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("FAILED"), std::string::npos) << r.output;
}

} // namespace
