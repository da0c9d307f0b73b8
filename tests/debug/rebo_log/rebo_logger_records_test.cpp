// The call log's record and list writers: memory spaces and blocks, target features, register values
// and descriptions, addresses, breakpoints, exceptions, target and cache descriptions, and every
// member of the list family, as they appear inside a call element.

#include "tests/debug/rebo_log/log_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace REBO2Logger;
using namespace rebologtest;

namespace {

// A program breakpoint at 0x80001000 of space 0, enabled, unconditional.
ruravi::REBOBptRequest_t programBreakpoint() {
    // Value-initialised, so members not set below stay zero. kRequestGolden relies on that: the
    // condition operator left at zero appears as REBO_BPT_COND_UNCONDITIONAL, and the unset
    // trigger type as an empty element.
    ruravi::REBOBptRequest_t request{};
    request.address.location.space = 0;
    request.address.location.addr = 0x80001000;
    request.enabled = 1;
    request.type = ruravi::REBO_BPT_PROGRAM;
    return request;
}

// Starts at twelve spaces, three levels of four, because the cases run through writtenAtDepth3. It
// records the output with no memory space table installed, hence the placeholder space name. Two
// tests derive further expectations from this text through replaced(), so changing a line here
// also changes what they expect for data breakpoints and breakpoint descriptions.
const char kRequestGolden[] = "            <request>\n"
                              "                <address>\n"
                              "                    <overlay>0</overlay>\n"
                              "                    <location>\n"
                              "                        <spaceId>0</spaceId>\n"
                              "                        <spaceName>unknown memSpaceInfo</spaceName>\n"
                              "                        <addr>0x0000000080001000</addr>\n"
                              "                    </location>\n"
                              "                </address>\n"
                              "                <sizeOfAddressRange>0</sizeOfAddressRange>\n"
                              "                <enabled>1</enabled>\n"
                              "                <conditions></conditions>\n"
                              "                <useFormalCondition>false</useFormalCondition>\n"
                              "                <formalCondition>\n"
                              "                    <conditionOperator>REBO_BPT_COND_UNCONDITIONAL</conditionOperator>\n"
                              "                    <comparisonValue>0</comparisonValue>\n"
                              "                    <threadID>0</threadID>\n"
                              "                    <ignoreCount>0</ignoreCount>\n"
                              "                    <bitwidth>0</bitwidth>\n"
                              "                </formalCondition>\n"
                              "                <type>REBO_BPT_PROGRAM</type>\n"
                              "                <regNumber>0</regNumber>\n"
                              "                <temporary>0</temporary>\n"
                              "                <triggerType></triggerType>\n"
                              "                <continueExecution>false</continueExecution>\n"
                              "            </request>\n";

// Indented by sixteen spaces rather than twelve because it is a list item: the test puts the
// <memSpaces> tags around it. The two address limits are formatted differently, maxAddress as
// sixteen hex digits and minAddress in decimal; MemorySpacesAndBlocks confirms this with nonzero
// values.
const char kMemorySpaceGolden[] = "                <Memory>\n"
                                  "                    <description>Main memory</description>\n"
                                  "                    <memSpaceId>0</memSpaceId>\n"
                                  "                    <bitsPerMau>8</bitsPerMau>\n"
                                  "                    <maxAddress>0x0000ffffffffffff</maxAddress>\n"
                                  "                    <nrMemBlocks>1</nrMemBlocks>\n"
                                  "                    <isProgramMemory>1</isProgramMemory>\n"
                                  "                    <minAddress>0</minAddress>\n"
                                  "                    <isVirtualMemory>false</isVirtualMemory>\n"
                                  "                    <isCache>false</isCache>\n"
                                  "                    <endianness>LE</endianness>\n"
                                  "                    <invariance>0</invariance>\n"
                                  "                    <dwarfMemSpaceId>0</dwarfMemSpaceId>\n"
                                  "                    <canonicalMemoryNumber>0</canonicalMemoryNumber>\n"
                                  "                </Memory>\n";

// The item element takes the register's own name, R2, inside the list element named by the caller.
// The symbols element holds a sentence instead of a count because the display kind here is
// hexadecimal; RegisterDescriptions covers the symbol kind.
const char kRegisterListGolden[] = "            <reg>\n"
                                   "                <R2>\n"
                                   "                    <description>General-purpose register 2</description>\n"
                                   "                    <regNumber>2</regNumber>\n"
                                   "                    <bitsWide>32</bitsWide>\n"
                                   "                    <hasSideEffects>0</hasSideEffects>\n"
                                   "                    <details>\n"
                                   "                        <type>REBO_REGTYPE_Simple</type>\n"
                                   "                        <count>0</count>\n"
                                   "                    </details>\n"
                                   "                    <display>REBO_REGTYPE_HEX</display>\n"
                                   "                    <symbols>Register is not of type REBO_REGTYPE_SYMBOL</symbols>\n"
                                   "                    <fpFormat></fpFormat>\n"
                                   "                    <lsbOffset>0</lsbOffset>\n"
                                   "                    <dwarfIndex>2</dwarfIndex>\n"
                                   "                    <isProfiled>false</isProfiled>\n"
                                   "                    <isPipeStageField>false</isPipeStageField>\n"
                                   "                    <threadID>0</threadID>\n"
                                   "                    <attribute>REBO_REG_READ_WRITE</attribute>\n"
                                   "                    <canonicalRegisterNumber>2</canonicalRegisterNumber>\n"
                                   "                </R2>\n"
                                   "            </reg>\n";

// Output of two calls in one case. The first list holds the ids 3 and 7; the second comes from a
// null array passed with count 9 and holds a single NULL entry, so the count plays no part when
// the array is null.
const char kOverlaysGolden[] = "            <overlays>\n"
                               "                <overlayId>3</overlayId>\n"
                               "                <overlayId>7</overlayId>\n"
                               "            </overlays>\n"
                               "            <overlays>\n"
                               "                <overlayId>NULL</overlayId>\n"
                               "            </overlays>\n";

const char kCacheGolden[] = "            <cacheInfo>\n"
                            "                <cacheLineSize>64</cacheLineSize>\n"
                            "                <cacheTagBits>20</cacheTagBits>\n"
                            "                <associativity>4</associativity>\n"
                            "                <writeThrough>false</writeThrough>\n"
                            "            </cacheInfo>\n";

// The flags are not written alike: executesSoftware and canRunInBackground appear as words,
// isHardwareModel as a number. A reader of the log sees this difference, so the writer must keep
// it.
const char kTargetGolden[] = "            <targetInfo>\n"
                             "                <id>0</id>\n"
                             "                <targetName>ClockDivider</targetName>\n"
                             "                <instanceName>top.clockdivider</instanceName>\n"
                             "                <version>1.0</version>\n"
                             "                <description>Clock divider</description>\n"
                             "                <componentType>Peripheral</componentType>\n"
                             "                <numberOfParameters>2</numberOfParameters>\n"
                             "                <executesSoftware>false</executesSoftware>\n"
                             "                <isHardwareModel>0</isHardwareModel>\n"
                             "                <systemName></systemName>\n"
                             "                <systemID>0</systemID>\n"
                             "                <systemDescription></systemDescription>\n"
                             "                <canRunInBackground>false</canRunInBackground>\n"
                             "            </targetInfo>\n";

// Derives a variant of a golden text. Pairs are applied in order, each to the first match in the
// text as already changed, so a search string must carry enough context to hit the right element.
// For example ">0</sizeOfAddressRange" is needed because a bare 0 would match inside an earlier
// element.
std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& changes) {
    for (const auto& change : changes) {
        const size_t at = text.find(change.first);
        // A search string that is no longer in the golden yields this message as the expected
        // text. The comparison then fails and names the missing string, instead of silently
        // testing an unchanged golden.
        if (at == std::string::npos) return "golden lacks " + change.first;
        text.replace(at, change.first.size(), change.second);
    }
    return text;
}

// Baseline memory space matching kMemorySpaceGolden. Other tests copy it and change single fields,
// so a new value here can shift their expectations too. Endianness 1 is the value written as LE.
ruravi::REBOMemSpaceInfo_t memorySpace() {
    ruravi::REBOMemSpaceInfo_t space{};
    std::strcpy(space.memSpaceName, "Memory");
    std::strcpy(space.description, "Main memory");
    space.bitsPerMau = 8;
    // The cast comes before the shift because shifting a 32-bit int by 48 would be undefined. The
    // result is 48 one bits, written as 0x0000ffffffffffff.
    space.maxAddress = (uint64_t(1) << 48) - 1;
    space.nrMemBlocks = 1;
    space.isProgramMemory = 1;
    space.endianness = 1;
    return space;
}

// Baseline register matching kRegisterListGolden. RegisterDescriptions and ListFamily start from
// it as well, the first changing only the fields under test.
ruravi::REBORegInfo_t registerR2() {
    ruravi::REBORegInfo_t info{};
    std::strcpy(info.name, "R2");
    std::strcpy(info.description, "General-purpose register 2");
    info.regNumber = 2;
    info.bitsWide = 32;
    info.display = ruravi::REBO_REGTYPE_HEX;
    info.dwarfIndex = 2;
    info.attribute = ruravi::REBO_REG_READ_WRITE;
    info.canonicalRegisterNumber = 2;
    return info;
}

// One worked example: the calls to make on the logger, the exact text they must produce at depth
// 3, and a label that identifies the example when the comparison fails.
struct Golden {
    const char* what;
    Writes writes;
    std::string expected;
};

// Compares whole outputs as exact text, so indentation, element order and number format all count.
// The case lambdas capture the locals by reference, which is valid because writtenAtDepth3 is
// called while those locals still exist.
TEST(RebologRecords, WorkedExamplesByteForByte) {
    const ruravi::REBOBptRequest_t request = programBreakpoint();
    // A copy of the first request with three fields changed, matching the three replacements made
    // in its expected text. Everything else must come out the same as for the program breakpoint.
    ruravi::REBOBptRequest_t data = request;
    data.sizeOfAddressRange = 4;
    data.type = ruravi::REBO_BPT_MEMORY;
    data.triggerType = ruravi::REBO_BPT_TRIGGER_ON_WRITE;
    const LoggedNames spaces = {{0, "Memory"}};
    const ruravi::REBOMemSpaceInfo_t space = memorySpace();
    const ruravi::REBORegInfo_t r2 = registerR2();
    const uint32_t overlays[] = {3, 7};
    // Positional initialisation: cache line size, tag bits, associativity, write-through.
    // Reordering the members of the type would put these numbers under the wrong elements of
    // kCacheGolden.
    const ruravi::REBOCacheInfo_t cache{64, 20, 4, false};
    // Declared without an initialiser, so the zero, false and empty elements that kTargetGolden
    // expects for the fields not set below come from the type's own default state.
    ruravi::REBOTargetInfo_t target;
    ruravi::REBOCopyText(target.targetName, "ClockDivider");
    ruravi::REBOCopyText(target.instanceName, "top.clockdivider");
    ruravi::REBOCopyText(target.version, "1.0");
    ruravi::REBOCopyText(target.description, "Clock divider");
    ruravi::REBOCopyText(target.componentType, "Peripheral");
    target.numberOfParameters = 2;

    const std::vector<Golden> goldens = {
        {"breakpoint request", [&](auto& l) { l.writeBptRequest("request", &request); }, kRequestGolden},
        {"request once the space is known",
         [&](auto& l) {
             // The memory space table is the first argument. Once it is installed, the only
             // difference from the plain request is the space name, found under id 0.
             l.setLookupTables(&spaces, nullptr, nullptr);
             l.writeBptRequest("request", &request);
             // Tables stay installed on the logger from one case to the next. Without this reset,
             // the data breakpoint case that follows would write Memory where its expected text
             // still has the placeholder name.
             l.setLookupTables(nullptr, nullptr, nullptr);
         },
         replaced(kRequestGolden, {{">unknown memSpaceInfo<", ">Memory<"}})},
        {"data breakpoint on writes", [&](auto& l) { l.writeBptRequest("request", &data); },
         replaced(kRequestGolden, {{">0</sizeOfAddressRange", ">4</sizeOfAddressRange"},
                                   {"REBO_BPT_PROGRAM", "REBO_BPT_MEMORY"},
                                   {"<triggerType></", "<triggerType>REBO_BPT_TRIGGER_ON_WRITE</"}})},
        {"memory space as a list item", [&](auto& l) { l.writeMemSpaceInfoList("memSpaces", &space, 1); },
         std::string("            <memSpaces>\n") + kMemorySpaceGolden + "            </memSpaces>\n"},
        {"register list", [&](auto& l) { l.writeRegInfoList("reg", &r2, 1); }, kRegisterListGolden},
        {"overlay lists",
         [&](auto& l) {
             l.writeOverlayIdList("overlays", overlays, 2);
             // A null array with a nonzero count: the writer must test the pointer before it uses
             // the count, or it would read nine ids through null.
             l.writeOverlayIdList("overlays", nullptr, 9);
         },
         kOverlaysGolden},
        {"cache description", [&](auto& l) { l.writeCacheInfo("cacheInfo", &cache); }, kCacheGolden},
        {"target description", [&](auto& l) { l.writeTargetInfoOrNull("targetInfo", &target); }, kTargetGolden},
    };
    // Filled in the same order as goldens, so that out[i] below is the output of goldens[i].
    std::vector<Writes> cases;
    for (const Golden& g : goldens) cases.push_back(g.writes);
    const std::vector<std::string> out = writtenAtDepth3(cases);
    // Stops the test here if the number of outputs differs, because the loops below index both
    // vectors with the same i.
    ASSERT_EQ(out.size(), goldens.size()) << out[0];
    for (size_t i = 0; i < goldens.size(); ++i) EXPECT_EQ(out[i], goldens[i].expected) << goldens[i].what;

    // Every golden, wrapped in a root element, is a document for readers we did not write.
    vltest::TempDir dir;
    std::vector<std::string> files;
    // XML allows exactly one root element, while a golden can hold several siblings: the overlay
    // example has two <overlays> elements. The added <golden> element makes a well-formed document
    // of any of them.
    for (size_t i = 0; i < goldens.size(); ++i)
        files.push_back(dir.write("golden" + std::to_string(i) + ".xml", "<golden>\n" + goldens[i].expected + "</golden>\n"));
    EXPECT_EQ(xmlReadersRefuse(files), "");
}

// Bits 0 to 5 name PROGRAM, MEMORY, REGISTER, INST_STEP, PROGRAM_RANGE and EXCEPTION, listed from
// the lowest bit up. 0x29 is 0x20 + 0x08 + 0x01 and so gives PROGRAM, INST_STEP, EXCEPTION. Bits
// above these are shifted down by six and added as one hex number: 0x40 becomes 0x1 and 0x80
// becomes 0x2. Braces appear only when there are at least two parts, and a zero mask gives empty
// text.
TEST(RebologRecords, HandledBreakpointTexts) {
    const std::pair<unsigned, const char*> cases[] = {
        {0, ""},
        {1, "REBO_TARGET_FEATURE_BPT_PROGRAM"},
        {3, "REBO_TARGET_FEATURE_BPT_{PROGRAM, MEMORY}"},
        {0x29, "REBO_TARGET_FEATURE_BPT_{PROGRAM, INST_STEP, EXCEPTION}"},
        {0x41, "REBO_TARGET_FEATURE_BPT_{PROGRAM, 0x1}"},
        {0x40, "REBO_TARGET_FEATURE_BPT_0x1"},
        {0x80, "REBO_TARGET_FEATURE_BPT_0x2"},
        {0x3f, "REBO_TARGET_FEATURE_BPT_{PROGRAM, MEMORY, REGISTER, INST_STEP, PROGRAM_RANGE, EXCEPTION}"},
    };
    // Calls the static helper directly, without a logger. The mask is shown in decimal on failure,
    // so a wrong text for 0x29 is reported with 41.
    for (const auto& c : cases) EXPECT_EQ(REBOLoggerXmlGenBase::handledBreakpointsText(c.first), c.second) << c.first;
}

// Covers three states of the same record: filled, zeroed and null. The numeric fields mostly get
// distinct values, so that a writer that swaps two of them is noticed.
TEST(RebologRecords, TargetFeatures) {
    ruravi::REBOTargetFeatures_t features{};
    std::strcpy(features.targetName, "Core <A>");
    std::strcpy(features.targetVersion, "2");
    features.nrBreakpointsAvailable = 4;
    features.fOverlaySupportAvailable = true;
    features.nrResetLevels = 1;
    features.nrExecModes = 2;
    features.nrExceptions = 3;
    features.nrMemSpaces = 5;
    features.nrRegisterGroups = 6;
    features.nrPipeStages = 7;
    // The largest 32-bit value must come out as 4294967295, which shows that the field is written
    // unsigned and not as -1.
    features.nPCRegNum = 0xFFFFFFFFu;
    features.handledBreakpoints = 0x29;
    features.nrOfHWThreads = 1;
    features.nExtendedTargetFeaturesRegNumValid = true;
    features.nExtendedTargetFeaturesRegNum = 9;
    features.canCompleteMultipleInstructionsPerCycle = true;
    // A zeroed record is different from a null one: it still gets its full set of elements, and
    // its empty breakpoint mask must give an empty element.
    ruravi::REBOTargetFeatures_t none{};

    const std::vector<std::string> out = writtenAtDepth3({
        [&](auto& l) { l.writeTargetFeatures("features", &features); },
        [&](auto& l) { l.writeTargetFeatures("features", &none); },
        [&](auto& l) { l.writeTargetFeatures("features", nullptr); },
    });
    ASSERT_EQ(out.size(), 3u) << out[0];
    // The target name shows that markup characters in text are escaped: < and > become &lt; and
    // &gt;. Flags again differ in form: overlay support and
    // canCompleteMultipleInstructionsPerCycle are written as 1, while
    // nExtendedTargetFeaturesRegNumValid is written as true.
    EXPECT_EQ(out[0], "            <features>\n"
                      "                <targetName>Core &lt;A&gt;</targetName>\n"
                      "                <targetVersion>2</targetVersion>\n"
                      "                <nrBreakpointsAvailable>4</nrBreakpointsAvailable>\n"
                      "                <fOverlaySupportAvailable>1</fOverlaySupportAvailable>\n"
                      "                <fProfilingAvailable>0</fProfilingAvailable>\n"
                      "                <nrResetLevels>1</nrResetLevels>\n"
                      "                <nrExecModes>2</nrExecModes>\n"
                      "                <nrExceptions>3</nrExceptions>\n"
                      "                <nrMemSpaces>5</nrMemSpaces>\n"
                      "                <nrRegisterGroups>6</nrRegisterGroups>\n"
                      "                <nrPipeStages>7</nrPipeStages>\n"
                      "                <nPCRegNum>4294967295</nPCRegNum>\n"
                      "                <handledBreakpoints>REBO_TARGET_FEATURE_BPT_{PROGRAM, INST_STEP, "
                      "EXCEPTION}</handledBreakpoints>\n"
                      "                <nrOfHWThreads>1</nrOfHWThreads>\n"
                      "                <nExtendedTargetFeaturesRegNumValid>true</nExtendedTargetFeaturesRegNumValid>\n"
                      "                <nExtendedTargetFeaturesRegNum>9</nExtendedTargetFeaturesRegNum>\n"
                      "                <canonicalRegisterDescription></canonicalRegisterDescription>\n"
                      "                <canonicalMemoryDescription></canonicalMemoryDescription>\n"
                      "                <canCompleteMultipleInstructionsPerCycle>1</canCompleteMultipleInstructionsPerCycle>\n"
                      "            </features>\n");
    EXPECT_NE(out[1].find("<handledBreakpoints></handledBreakpoints>\n"), std::string::npos) << out[1];
    // A null record collapses to a single element holding NULL, under the name given by the
    // caller.
    EXPECT_EQ(out[2], "            <features>NULL</features>\n");
}

// The first line of a block: its start tag, without indentation.
std::string startTag(const std::string& block) {
    // Takes the text from the first '<' up to the newline, without the newline. The block must
    // contain a '<': otherwise find returns npos and substr throws. An element written on one line
    // would be returned whole, not just its tag.
    const size_t begin = block.find('<');
    return block.substr(begin, block.find('\n') - begin);
}

// Register values carry only a number, so the element name comes from the register table. The test
// covers a named register, one known with an empty name, one that is absent, and one whose name is
// not a valid XML name.
TEST(RebologRecords, RegisterValuesNamedAfterKnownRegistersOnly) {
    const LoggedNames registers = {{1, "R1"}, {2, ""}, {5, "PC[0]"}};
    ruravi::REBOReg_t value{};
    value.regNumber = 1;
    // Distinct bytes make the output order visible. The value is written from the highest byte
    // down in groups of four, each followed by a space: bytes 15 to 12 give "0f0e0d0c ", and bytes
    // 3 to 0 come last as "03020100 ".
    for (uint8_t i = 0; i < 16; ++i) value.bytes[i] = i;
    value.offset128 = 1;
    value.isUndefined = true;
    value.attribute = 1;
    // Four copies that differ in register number alone, so any difference between the written
    // items comes from the name lookup.
    ruravi::REBOReg_t values[4] = {value, value, value, value};
    values[1].regNumber = 2; // known, without a name
    values[2].regNumber = 3; // not known
    values[3].regNumber = 5;

    const std::vector<std::string> out = writtenAtDepth3({
        [&](auto& l) { l.writeRegValueList("reg", values, 4); }, // before any register map
        [&](auto& l) {
            // The register table is the second argument. This case has to come after the one
            // without a table, because the table remains installed for whatever is written next.
            l.setLookupTables(nullptr, &registers, nullptr);
            l.writeRegValueList("reg", values, 4);
        },
        [&](auto& l) { l.writeRegValue("value", values[2]); },
    });
    ASSERT_EQ(out.size(), 3u) << out[0];
    EXPECT_EQ(out[0].find("<R1>"), std::string::npos) << out[0];
    // Numbers 2 and 3 both fall back to <reg>: an empty name is treated like a missing one. PC[0]
    // becomes PC_0_ because brackets may not appear in an XML element name.
    EXPECT_EQ(out[1], "            <reg>\n"
                      "                <R1>\n"
                      "                    <regNumber>1</regNumber>\n"
                      "                    <bytes>0f0e0d0c 0b0a0908 07060504 03020100 </bytes>\n"
                      "                    <offset128>1</offset128>\n"
                      "                    <isUndefined>true</isUndefined>\n"
                      "                    <attribute>REBO_REG_READ_ONLY</attribute>\n"
                      "                </R1>\n"
                      "                <reg>\n"
                      "                    <regNumber>2</regNumber>\n"
                      "                    <bytes>0f0e0d0c 0b0a0908 07060504 03020100 </bytes>\n"
                      "                    <offset128>1</offset128>\n"
                      "                    <isUndefined>true</isUndefined>\n"
                      "                    <attribute>REBO_REG_READ_ONLY</attribute>\n"
                      "                </reg>\n"
                      "                <reg>\n"
                      "                    <regNumber>3</regNumber>\n"
                      "                    <bytes>0f0e0d0c 0b0a0908 07060504 03020100 </bytes>\n"
                      "                    <offset128>1</offset128>\n"
                      "                    <isUndefined>true</isUndefined>\n"
                      "                    <attribute>REBO_REG_READ_ONLY</attribute>\n"
                      "                </reg>\n"
                      "                <PC_0_>\n"
                      "                    <regNumber>5</regNumber>\n"
                      "                    <bytes>0f0e0d0c 0b0a0908 07060504 03020100 </bytes>\n"
                      "                    <offset128>1</offset128>\n"
                      "                    <isUndefined>true</isUndefined>\n"
                      "                    <attribute>REBO_REG_READ_ONLY</attribute>\n"
                      "                </PC_0_>\n"
                      "            </reg>\n");
    EXPECT_EQ(startTag(out[2]), "<value>");
    // A lookup that inserts missing keys would have added an entry for number 3 and made the size
    // four.
    EXPECT_EQ(registers.size(), 3u); // the lookups added nothing
}

// Uses the same three kinds of entry as the register test: named, known without a name, and
// absent. Here the name is element content rather than a tag, so its special characters are
// escaped and kept instead of being replaced by underscores.
TEST(RebologRecords, AddressesShowTheSpaceNameWhenKnown) {
    const LoggedNames spaces = {{0, "Memory"}, {1, ""}, {2, "Secure & <fast>"}};
    // Overlay 7, then the location as space 2 and address 0x10. In the output the overlay stands
    // beside the location element, not inside it.
    const ruravi::REBOAddrComplete_t complete{7, {2, 0x10}};
    const std::vector<std::string> out = writtenAtDepth3({
        [&](auto& l) { l.writeAddress("a", 0, ~0ull); }, // no table yet
        [&](auto& l) {
            l.setLookupTables(&spaces, nullptr, nullptr);
            // These three addresses go into one output, out[1], which is why the check below
            // collects the space names line by line.
            l.writeAddress("a", 0, 0);
            l.writeAddress("a", 1, 0); // known, without a name
            l.writeAddress("a", 9, 0); // not known
        },
        [&](auto& l) { l.writeAddressComplete("where", complete); },
    });
    ASSERT_EQ(out.size(), 3u) << out[0];
    EXPECT_EQ(out[0], "            <a>\n"
                      "                <spaceId>0</spaceId>\n"
                      "                <spaceName>unknown memSpaceInfo</spaceName>\n"
                      "                <addr>0xffffffffffffffff</addr>\n"
                      "            </a>\n");
    std::vector<std::string> names;
    // Keeps just the space name lines and drops their indentation, so this check does not depend
    // on the rest of the address layout.
    for (const std::string& line : vltest::splitLines(out[1]))
        if (line.find("<spaceName>") != std::string::npos) names.push_back(line.substr(line.find('<')));
    EXPECT_EQ(names, (std::vector<std::string>{"<spaceName>Memory</spaceName>",
                                               "<spaceName>unknown memSpaceInfo</spaceName>",
                                               "<spaceName>unknown memSpaceInfo</spaceName>"}));
    // The name keeps its space and angle brackets in escaped form: & becomes &amp;, < becomes &lt;
    // and > becomes &gt;.
    EXPECT_EQ(out[2], "            <where>\n"
                      "                <overlay>7</overlay>\n"
                      "                <location>\n"
                      "                    <spaceId>2</spaceId>\n"
                      "                    <spaceName>Secure &amp; &lt;fast&gt;</spaceName>\n"
                      "                    <addr>0x0000000000000010</addr>\n"
                      "                </location>\n"
                      "            </where>\n");
    EXPECT_EQ(spaces.size(), 3u); // the lookups added nothing
}

// Checks how names become element names and how out-of-range field values are written, then the
// layout of a memory block with its table of access sizes.
TEST(RebologRecords, MemorySpacesAndBlocks) {
    ruravi::REBOMemSpaceInfo_t secure = memorySpace();
    std::strcpy(secure.memSpaceName, "Secure Memory");
    // 2 to the power 32 does not fit in 32 bits, so 0x0000000100000000 in the output shows that
    // the address is handled at full width. The minimum of 0x1000 comes out in decimal, as 4096.
    secure.maxAddress = uint64_t(1) << 32;
    secure.minAddress = 0x1000;
    // Any nonzero value, not just 1, must be written as true. Endianness 3 on the next line has no
    // name, so it is written as eight hex digits; 1 and 2 are LE and BE.
    secure.isVirtualMemory = 2;
    secure.endianness = 3;
    ruravi::REBOMemSpaceInfo_t digit = memorySpace();
    // An XML name may not begin with a digit. The digit is replaced by an underscore, not prefixed
    // with one, so 2nd becomes _nd.
    std::strcpy(digit.memSpaceName, "2nd");

    ruravi::REBOMemBlockInfo_t block{};
    std::strcpy(block.name, "ram");
    std::strcpy(block.description, "RAM");
    block.id = 3;
    block.parentID = 1;
    block.startAddr = 0x80000000;
    block.endAddr = 0x8fffffff;
    block.cyclesToAccess = 2;
    block.readWrite = 7;
    block.supportedMultiplesOfMAU[0] = 1;
    block.supportedMultiplesOfMAU[1] = 10;
    // Setting the last of the 32 entries with a run of zeros before it shows that the writer goes
    // through the whole array and does not stop at the first zero.
    block.supportedMultiplesOfMAU[31] = 4096;
    block.endianness = 2;
    block.invariance = 4;

    const std::vector<std::string> out = writtenAtDepth3({
        [&](auto& l) { l.writeMemSpaceInfo(secure); },
        [&](auto& l) { l.writeMemSpaceInfo(digit); },
        [&](auto& l) { l.writeMemBlockInfoList("blocks", &block, 1); },
    });
    ASSERT_EQ(out.size(), 3u) << out[0];
    EXPECT_EQ(out[0], "            <Secure_Memory>\n"
                      "                <description>Main memory</description>\n"
                      "                <memSpaceId>0</memSpaceId>\n"
                      "                <bitsPerMau>8</bitsPerMau>\n"
                      "                <maxAddress>0x0000000100000000</maxAddress>\n"
                      "                <nrMemBlocks>1</nrMemBlocks>\n"
                      "                <isProgramMemory>1</isProgramMemory>\n"
                      "                <minAddress>4096</minAddress>\n"
                      "                <isVirtualMemory>true</isVirtualMemory>\n"
                      "                <isCache>false</isCache>\n"
                      "                <endianness>0x00000003</endianness>\n"
                      "                <invariance>0</invariance>\n"
                      "                <dwarfMemSpaceId>0</dwarfMemSpaceId>\n"
                      "                <canonicalMemoryNumber>0</canonicalMemoryNumber>\n"
                      "            </Secure_Memory>\n");
    EXPECT_EQ(startTag(out[1]), "<_nd>");

    // The 32 access sizes in decimal, zeros included; the number after the unnamed access kind is
    // decimal again.
    std::string sizes;
    for (int i = 0; i < 32; ++i) {
        // Repeats the three entries set in the block above, 1, 10 and 4096 at indexes 0, 1 and 31,
        // with zero elsewhere. The two places must be changed together.
        const unsigned value = i == 0 ? 1 : i == 1 ? 10 : i == 31 ? 4096 : 0;
        sizes += "                        <value>" + std::to_string(value) + "</value>\n";
    }
    // Access kind 7 has no name and is written in hex. If that format carried over to later
    // numbers, the sizes 10 and 4096 would appear as a and 1000.
    EXPECT_EQ(out[2], "            <blocks>\n"
                      "                <ram>\n"
                      "                    <description>RAM</description>\n"
                      "                    <id>3</id>\n"
                      "                    <parentID>1</parentID>\n"
                      "                    <startAddr>0x0000000080000000</startAddr>\n"
                      "                    <endAddr>0x000000008fffffff</endAddr>\n"
                      "                    <cyclesToAccess>2</cyclesToAccess>\n"
                      "                    <readWrite>Invalid mem read write: 0x7</readWrite>\n"
                      "                    <supportedMultiplesOfMAU>\n" +
                          sizes +
                          "                    </supportedMultiplesOfMAU>\n"
                          "                    <endianness>BE</endianness>\n"
                          "                    <invariance>4</invariance>\n"
                          "                </ram>\n"
                          "            </blocks>\n");
}

// Kinds 0, 1 and 2 have names; anything else is reported as invalid with its value in hex without
// padding, up to 0xffffffff.
TEST(RebologRecords, MemoryAccessKinds) {
    const std::vector<std::string> out = writtenAtDepth3({
        [](auto& l) {
            for (uint32_t kind : {0u, 1u, 2u, 3u, 0xffffffffu}) l.writeMemReadWrite("rw", kind);
            // Written right after a hex value to show that the number format is restored: 12 must
            // not appear as c.
            l.writeUnsigned("n", 12);
        },
    });
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], "            <rw>REBO_MEM_ReadOnly</rw>\n"
                      "            <rw>REBO_MEM_WriteOnly</rw>\n"
                      "            <rw>REBO_MEM_ReadWrite</rw>\n"
                      "            <rw>Invalid mem read write: 0x3</rw>\n"
                      "            <rw>Invalid mem read write: 0xffffffff</rw>\n"
                      "            <n>12</n>\n");
}

// One list of four registers covers a name with characters that XML names forbid, an empty name, a
// symbol register, and a symbol register without its symbol array.
TEST(RebologRecords, RegisterDescriptions) {
    ruravi::REBORegInfo_t brackets = registerR2();
    std::strcpy(brackets.name, "reg[in/out]");
    // All 32 bits set. The expected text is 18446744073709551615, which is 64 one bits, so the
    // value is widened with its sign before it is written unsigned. The dwarfIndex of -1 is
    // treated differently and comes out as 4294967295, the 32-bit form.
    brackets.hasSideEffects = uint32_t(-1);
    brackets.display = 12;
    brackets.dwarfIndex = -1;
    ruravi::REBORegInfo_t empty = registerR2();
    empty.name[0] = '\0';
    const char* entries[] = {"off", "on", "auto"};
    ruravi::REBORegInfo_t symbolic = registerR2();
    symbolic.display = ruravi::REBO_REGTYPE_SYMBOL;
    symbolic.symbols.count = 3;
    // The record holds a pointer to the local array, and the copies made from it share that
    // pointer. The array therefore has to exist until the list has been written.
    symbolic.symbols.symbols = entries;
    ruravi::REBORegInfo_t symbolicNull = symbolic;
    // The count stays at 3 while the array is null. The writer must still report the count and
    // mark the array as NULL without reading any entry.
    symbolicNull.symbols.symbols = nullptr;
    const ruravi::REBORegInfo_t list[] = {brackets, empty, symbolic, symbolicNull};

    const std::vector<std::string> out = writtenAtDepth3({[&](auto& l) { l.writeRegInfoList("map", list, 4); }});
    ASSERT_EQ(out.size(), 1u);
    // The lines of each register element, without indentation.
    std::vector<std::vector<std::string>> regs;
    for (const std::string& line : vltest::splitLines(out[0])) {
        // An item's start tag is a line with exactly sixteen spaces before '<' and no '/' after
        // it. Deeper lines have a space at that position, and the end tag is excluded by the '/',
        // so each match opens a new group.
        if (line.compare(0, 17, "                <") == 0 && line[17] != '/') regs.emplace_back();
        // The list's own start tag comes before the first group and is skipped. Its end tag is
        // added to the last group, so back() of that group is </map> and not the register's end
        // tag.
        if (!regs.empty()) regs.back().push_back(line.substr(line.find('<')));
    }
    ASSERT_EQ(regs.size(), 4u) << out[0];
    // Fixed positions follow the element order of kRegisterListGolden: 0 is the start tag, 4
    // hasSideEffects, 5 to 8 the details block, 9 display, 10 symbols, 13 dwarfIndex. Adding an
    // element to the record moves them.
    EXPECT_EQ(regs[0][0], "<reg_in_out_>");
    EXPECT_EQ(regs[0][4], "<hasSideEffects>18446744073709551615</hasSideEffects>");
    EXPECT_EQ(regs[0][9], "<display>Invalid reg display: 0xc</display>");
    EXPECT_EQ(regs[0][10], "<symbols>Register is not of type REBO_REGTYPE_SYMBOL</symbols>");
    EXPECT_EQ(regs[0][13], "<dwarfIndex>4294967295</dwarfIndex>");
    // An element cannot have an empty name, so a register without a name gets emptyIdent for both
    // its start and end tag.
    EXPECT_EQ(regs[1][0], "<emptyIdent>");
    EXPECT_EQ(regs[1].back(), "</emptyIdent>");
    const std::vector<std::string> symbols(regs[2].begin() + 9, regs[2].begin() + 14);
    EXPECT_EQ(symbols, (std::vector<std::string>{"<display>REBO_REGTYPE_SYMBOL</display>", "<symbols>",
                                                 "<numSymbols>3</numSymbols>", "</symbols>", "<fpFormat></fpFormat>"}));
    // Starts at the symbols element. Compared with the register above, the null array adds one
    // NULL line after the same count of 3.
    const std::vector<std::string> nullSymbols(regs[3].begin() + 10, regs[3].begin() + 14);
    EXPECT_EQ(nullSymbols, (std::vector<std::string>{"<symbols>", "<numSymbols>3</numSymbols>",
                                                     "<Symbols>NULL</Symbols>", "</symbols>"}));
}

// Nests records inside other records, and uses values beyond the usual 0 and 1 to show which
// fields are written as numbers and which as true or false.
TEST(RebologRecords, BreakpointsExceptionsAndTargetDescriptions) {
    ruravi::REBOBptDescription_t bpt{};
    bpt.bptNumber = 4;
    bpt.bptInfo = programBreakpoint();
    // The same value, 2, is set in two flags that are written differently: enabled keeps it as the
    // number 2, while continueExecution turns it into true.
    bpt.bptInfo.enabled = 2;
    bpt.bptInfo.continueExecution = 2;
    bpt.bptInfo.type = 0x8001;
    ruravi::REBOExceptionInfo_t exception{};
    exception.number = 3;
    std::strcpy(exception.name, "IRQ");
    exception.vector = {1, 0x18};
    ruravi::REBOTargetInfo_t target;
    target.executesSoftware = 1;
    target.isHardwareModel = 1;
    target.canRunInBackground = 1;

    const std::vector<std::string> out = writtenAtDepth3({
        [&](auto& l) { l.writeBptDescriptionList("list", &bpt, 1); },
        [&](auto& l) { l.writeExceptionInfoList("exceptions", &exception, 1); },
        [&](auto& l) { l.writeTargetInfo("t", target); },
        [&](auto& l) {
            // Three null records in one case; each must give a single line under its own name and
            // leave the depth unchanged, so that the next one starts at the same indentation.
            l.writeTargetInfoOrNull("t", nullptr);
            l.writeCacheInfo("c", nullptr);
            l.writeBptRequest("r", nullptr);
        },
    });
    ASSERT_EQ(out.size(), 4u) << out[0];
    // Start and end tag need separate pairs, since "<request>" does not match inside "</request>".
    // The other patterns include the neighbouring angle bracket and tag name so that the first
    // match is the intended element.
    const std::string request = replaced(kRequestGolden, {{"<request>", "<bptInfo>"},
                                                          {"</request>", "</bptInfo>"},
                                                          {">1</enabled>", ">2</enabled>"},
                                                          {">REBO_BPT_PROGRAM<", ">Invalid bpt type: 0x8001<"},
                                                          {">false</continueExecution>", ">true</continueExecution>"}});
    std::string deeper; // the request one level deeper
    // Eight spaces are two levels of four: bptInfo lies inside both the list and the breakpoints
    // element, so its tag moves from twelve to twenty spaces. The newline is added back after each
    // line obtained from splitLines.
    for (const std::string& line : vltest::splitLines(request)) deeper += "        " + line + "\n";
    EXPECT_EQ(out[0], "            <list>\n"
                      "                <breakpoints>\n"
                      "                    <bptNumber>4</bptNumber>\n" +
                          deeper +
                          "                </breakpoints>\n"
                          "            </list>\n");
    // The exception's vector is a full address, so it has the same three elements as any other
    // address, with the placeholder name because no table is installed here.
    EXPECT_EQ(out[1], "            <exceptions>\n"
                      "                <exception>\n"
                      "                    <number>3</number>\n"
                      "                    <name>IRQ</name>\n"
                      "                    <vector>\n"
                      "                        <spaceId>1</spaceId>\n"
                      "                        <spaceName>unknown memSpaceInfo</spaceName>\n"
                      "                        <addr>0x0000000000000018</addr>\n"
                      "                    </vector>\n"
                      "                </exception>\n"
                      "            </exceptions>\n");
    EXPECT_NE(out[2].find("<executesSoftware>true</executesSoftware>\n"), std::string::npos) << out[2];
    EXPECT_NE(out[2].find("<isHardwareModel>1</isHardwareModel>\n"), std::string::npos) << out[2];
    EXPECT_NE(out[2].find("<canRunInBackground>true</canRunInBackground>\n"), std::string::npos) << out[2];
    EXPECT_EQ(out[3], "            <t>NULL</t>\n            <c>NULL</c>\n            <r>NULL</r>\n");
}

// Every member of the list family: a null array holds only the list's marker, whatever the count; an
// empty array only the list's two tags; items are named as the list's row says.
TEST(RebologRecords, ListFamily) {
    // The name starts with a digit, so the item of the parameter list is expected as _lives, by
    // the same rule that turns 2nd into _nd.
    ruravi::REBOParameterInfo_t parameter(1, "9lives", ruravi::REBO_PARAM_INT, "", 0, 0, 9, 9, "");
    ruravi::REBOParameterValue_t value{};
    ruravi::REBOExecMode_t mode{1, "run"};
    ruravi::REBOResetLevel_t level{1, "warm"};
    ruravi::REBOPipeStageInfo_t stage{};
    ruravi::REBOPipeStageFieldInfo_t field{};
    ruravi::REBORegGroup_t group{};
    std::strcpy(group.name, "Core Registers");
    ruravi::REBORegInfo_t reg = registerR2();
    const uint32_t overlay = 5;
    ruravi::REBOReg_t regValue{};
    ruravi::REBOMemSpaceInfo_t space = memorySpace();
    ruravi::REBOMemBlockInfo_t block{};
    std::strcpy(block.name, "rom");
    ruravi::REBOBptDescription_t bpt{};
    ruravi::REBOExceptionInfo_t exception{};

    using ListWrites = std::function<void(REBO2LoggerXmlGenRun&, bool null, uint32_t count)>;
    // Marker and item are separate because they can differ: the pipe stage list marks null with
    // pipeStages but names its item pipeStage, and lists of named records use the record's own
    // name for the item.
    struct ListCase {
        ListWrites write;
        const char* marker;
        const char* item; // start tag of the one item
    };
// Builds a lambda that calls the given list writer with either a null pointer or the address of
// one object. That object serves as an array of one, so the count may only be 0 or 1 when null is
// false. The object is captured by reference and must be a named local.
#define VL_LIST(op, item) [&](auto& l, bool null, uint32_t n) { l.op("list", null ? nullptr : &item, n); }
    // Items are named in two ways. Parameters, register groups, registers, memory spaces and
    // memory blocks use their own name, made valid for XML; the other rows use a fixed word.
    // Register values show the fixed word reg here because no register table is installed.
    const ListCase cases[] = {
        {VL_LIST(writeParameterInfoList, parameter), "param", "_lives"},
        {VL_LIST(writeParameterValueList, value), "parameterValue", "parameterValue"},
        {VL_LIST(writeExecModeList, mode), "execMode", "execMode"},
        {VL_LIST(writeResetLevelList, level), "resetLevel", "resetLevel"},
        {VL_LIST(writePipeStageList, stage), "pipeStages", "pipeStage"},
        {VL_LIST(writePipeStageFieldList, field), "pipeStageFields", "pipeStageField"},
        {VL_LIST(writeRegGroupList, group), "regGroup", "Core_Registers"},
        {VL_LIST(writeRegInfoList, reg), "regInfo", "R2"},
        {VL_LIST(writeOverlayIdList, overlay), "overlayId", "overlayId"},
        {VL_LIST(writeRegValueList, regValue), "reg", "reg"},
        {VL_LIST(writeMemSpaceInfoList, space), "memSpaceInfo", "Memory"},
        {VL_LIST(writeMemBlockInfoList, block), "memBlockInfo", "rom"},
        {VL_LIST(writeBptDescriptionList, bpt), "breakpoints", "breakpoints"},
        {VL_LIST(writeExceptionInfoList, exception), "exception", "exception"},
    };
#undef VL_LIST
    std::vector<Writes> writes;
    // The lambdas below capture c by reference. That works because c refers to an element of
    // cases, which lives until the end of the test; a loop over copies would leave the lambdas
    // with dangling references.
    for (const ListCase& c : cases) {
        // Three outputs per row in a fixed order: null with a count of 5, an empty array, and one
        // item. The check loop finds them again at 3 * i, 3 * i + 1 and 3 * i + 2.
        writes.push_back([&](auto& l) { c.write(l, true, 5); });
        writes.push_back([&](auto& l) { c.write(l, false, 0); });
        writes.push_back([&](auto& l) { c.write(l, false, 1); });
    }
    const std::vector<std::string> out = writtenAtDepth3(writes);
    ASSERT_EQ(out.size(), writes.size()) << out[0];
    for (size_t i = 0; i < std::size(cases); ++i) {
        const ListCase& c = cases[i];
        // Exactly one marker line is expected although the count was 5, so the marker is not
        // repeated per item.
        EXPECT_EQ(out[3 * i], std::string("            <list>\n                <") + c.marker + ">NULL</" + c.marker +
                                  ">\n            </list>\n")
            << c.marker;
        EXPECT_EQ(out[3 * i + 1], "            <list>\n            </list>\n") << c.marker;
        const std::vector<std::string> lines = vltest::splitLines(out[3 * i + 2]);
        // At least the list's start tag, the item and the list's end tag. An overlay id takes a
        // single line, so three is the minimum, and the indexes used below need that many.
        ASSERT_GE(lines.size(), 3u) << c.marker;
        // Skips the sixteen spaces of indentation and cuts after the first '>'. For a one-line
        // item such as <overlayId>5</overlayId> this leaves <overlayId>.
        EXPECT_EQ(lines[1].substr(16, lines[1].find_first_of(">", 16) + 1 - 16), std::string("<") + c.item + ">")
            << out[3 * i + 2];
        const std::string& last = lines[lines.size() - 2]; // the item's end tag, or the item itself
        // Searching from the end finds the closing tag both when it has a line to itself and when
        // it follows the value on the same line.
        EXPECT_EQ(last.substr(last.rfind("</")), std::string("</") + c.item + ">") << c.marker;
    }
}

// A text field logged before the target filled it may hold no NUL: it is written up to its width and
// what follows it in memory is not read.
TEST(RebologRecords, TextFieldsWithoutTerminatorStopAtTheirWidth) {
    ruravi::REBOMemSpaceInfo_t space = memorySpace();
    // Fills the array to its last byte, leaving no room for a terminator. Code that treats the
    // field as a C string would run on into the members behind it.
    std::memset(space.memSpaceName, 'm', sizeof space.memSpaceName);
    std::memset(space.description, 'd', sizeof space.description);
    // The four bytes are equal, so they read as AAAA in either byte order. Written properly as a
    // number, the value contains no letter A in a row of four, so finding AAAA means the text ran
    // past its field.
    space.memSpaceId = 0x41414141; // "AAAA" right after the description
    ruravi::REBOFactoryErrorMessage_t message{};
    std::memset(message.message, 'e', sizeof message.message);
    message.severity = 0x41414141;
    ruravi::REBOParameterInfo_t parameter;
    std::memset(parameter.name, 'p', sizeof parameter.name);
    parameter.dataType = 0x41414141;

    const std::vector<std::string> out = writtenAtDepth3({
        [&](auto& l) { l.writeMemSpaceInfo(space); },
        [&](auto& l) { l.writeFactoryErrorMessage("error", message); },
        [&](auto& l) { l.writeParameterInfoList("params", &parameter, 1); },
    });
    ASSERT_EQ(out.size(), 3u) << out[0];
    // Checks the three records for the same sign of reading too far, since severity and dataType
    // were given the same bytes as memSpaceId.
    for (const std::string& text : out) EXPECT_EQ(text.find("AAAA"), std::string::npos);
    // The space name also serves as the element name, so the width limit has to hold there as well
    // as in ordinary text: the tag has 1024 letters and nothing more.
    EXPECT_EQ(startTag(out[0]), "<" + std::string(1024, 'm') + ">");
    EXPECT_NE(out[0].find("<description>" + std::string(1024, 'd') + "</description>\n"), std::string::npos);
    EXPECT_NE(out[1].find("<message>" + std::string(16384, 'e') + "</message>\n"), std::string::npos);
    // The parameter's name is written twice, as the item's tag and as the content of its name
    // element, and both must stop at 1024 characters.
    EXPECT_NE(out[2].find("<" + std::string(1024, 'p') + ">\n"), std::string::npos);
    EXPECT_NE(out[2].find("<name>" + std::string(1024, 'p') + "</name>\n"), std::string::npos);
}

} // namespace
