// DWARF constant names: the listed cases, the formatted texts of every family, and every fixed name
// against libdw's dwarf.h.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "debuginfo/dwarf_names.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace DebugInfoDB;
using NameFunction = std::string (*)(uint32_t);

struct NameCase {
    NameFunction function;
    uint32_t value;
    const char* text;
};

const NameCase kNameCases[] = {
    {TagName, 0x11, "DW_TAG_compile_unit"},
    {TagName, 0x4081, "DW_TAG_lo_user + 0x0001"},
    {TagName, 0x10000, "DW_TAG_??? (0x10000)"},
    {TagName, 0x06, "DW_TAG_??? (0x0006)"},
    {TagName, 0x44, "DW_TAG_??? (0x0044)"},
    {TagName, 0x407f, "DW_TAG_??? (0x407F)"},
    {TagName, 0xffff, "DW_TAG_lo_user + 0xBF7F"},
    {AttributeName, 0, "DW_AT_??? (0x0000)"},
    {AttributeName, 0x2007, "DW_AT_MIPS_linkage_name"},
    {AttributeName, 0x2008, "DW_AT_lo_user + 0x0008"},
    {AttributeName, 0x2000, "DW_AT_lo_user + 0x0000"},
    {AttributeName, 0x3fff, "DW_AT_lo_user + 0x1FFF"},
    {AttributeName, 0x4000, "DW_AT_??? (0x4000)"},
    {AttributeName, 0x6f, "DW_AT_??? (0x006F)"},
    {FormName, 0x02, "DW_FORM_??? (0x0002)"},
    {FormName, 0x1a, "DW_FORM_??? (0x001A)"},
    {FormName, 0x20, "DW_FORM_ref_sig8"},
    {OperationName, 0xe0, "DW_OP_lo_user + 0x0000"},
    {OperationName, 0xff, "DW_OP_lo_user + 0x001F"},
    {OperationName, 0xa0, "DW_OP_??? (0x00A0)"},
    {OperationName, 0x100, "DW_OP_??? (0x0100)"},
    {BaseTypeEncodingName, 0x81, "DW_ATE_lo_user + 0x0001"},
    {BaseTypeEncodingName, 0x11, "DW_ATE_??? (0x0011)"},
    {DecimalSignName, 0, "DW_DS_??? (0x0000)"},
    {AccessibilityName, 4, "DW_ACCESS_??? (0x0004)"},
    {VisibilityName, 0, "DW_VIS_??? (0x0000)"},
    {VirtualityName, 3, "DW_VIRTUALITY_??? (0x0003)"},
    {LanguageName, 0x8001, "DW_LANG_lo_user + 0x0001"},
    {LanguageName, 0x15, "DW_LANG_??? (0x0015)"},
    {LanguageName, 0x10000, "DW_LANG_??? (0x10000)"},
    {IdentifierCaseName, 4, "DW_ID_??? (0x0004)"},
    {CallingConventionName, 0x40, "DW_CC_lo_user + 0x0000"},
    {CallingConventionName, 0x100, "DW_CC_??? (0x0100)"},
    {InlineName, 4, "DW_INL_??? (0x0004)"},
    {OrderingName, 2, "DW_ORD_??? (0x0002)"},
    {DiscriminantName, 2, "DW_DSC_??? (0x0002)"},
    {LineStandardOpcodeName, 0, "DW_LNS_??? (0x0000)"},
    {LineStandardOpcodeName, 0x0d, "DW_LNS_??? (0x000D)"},
    {LineExtendedOpcodeName, 0x80, "DW_LNE_lo_user + 0x0000"},
    {LineExtendedOpcodeName, 0x05, "DW_LNE_??? (0x0005)"},
    {MacroInfoName, 0xfe, "DW_MACINFO_??? (0x00FE)"},
    {MacroInfoName, 0xff, "DW_MACINFO_vendor_ext"},
    {CallFrameInstructionName, 0x41, "DW_CFA_??? (0x0041)"},
    {CallFrameInstructionName, 0x1c, "DW_CFA_lo_user + 0x0000"},
    {CallFrameInstructionName, 0x3f, "DW_CFA_lo_user + 0x0023"},
    {CallFrameInstructionName, 0x17, "DW_CFA_??? (0x0017)"},
    {CallFrameInstructionName, 0x1b, "DW_CFA_??? (0x001B)"},
    {CallFrameInstructionName, 0x40, "DW_CFA_advance_loc"},
    {CallFrameInstructionName, 0x81, "DW_CFA_??? (0x0081)"},
    {CallFrameInstructionName, 0xc0, "DW_CFA_restore"},
    {CallFrameInstructionName, 0xff, "DW_CFA_??? (0x00FF)"},
    {RegisterRuleName, 4, "DW_CFA_RR_unspecified"},
    {RegisterRuleName, 5, "DW_CFA_RR_??? (0x0005)"},
    {LanguageShortName, 0x8001, "MIPS assembler"},
    {LanguageShortName, 0x8002, "DW_LANG_lo_user + 0x0002"},
    {LanguageShortName, 0x01, "ANSI C"},
    {LanguageShortName, 0x15, "DW_LANG_??? (0x0015)"},
    {BaseTypeEncodingShortName, 0x10, "DW_ATE_UTF"},
    {BaseTypeEncodingShortName, 0x81, "DW_ATE_lo_user + 0x0001"},
    {BaseTypeEncodingShortName, 0x0d, "singed fixed"},
    {BaseTypeEncodingShortName, 0, "DW_ATE_??? (0x0000)"},
    {AccessibilityShortName, 2, "protected"},
    {AccessibilityShortName, 0, "DW_ACCESS_??? (0x0000)"},
    {VirtualityShortName, 2, "pure_virtual"},
    {VirtualityShortName, 3, "DW_VIRTUALITY_??? (0x0003)"},
    {InlineShortName, 2, "declared as inline but ignored"},
    {InlineShortName, 4, "DW_INL_??? (0x0004)"},
    {0, 0, nullptr},
};

TEST(DwarfNames, ListedCases) {
    for (const NameCase* c = kNameCases; c->function; ++c)
        EXPECT_EQ(c->function(c->value), c->text) << std::hex << c->value;
}

TEST(DwarfNames, EachFormattedNameKeepsItsOwnText) {
    const std::string attribute = AttributeName(0x7000);
    const std::string tag = TagName(0x50);
    const std::string form = FormName(0x30);
    EXPECT_EQ(attribute, "DW_AT_??? (0x7000)");
    EXPECT_EQ(tag, "DW_TAG_??? (0x0050)");
    EXPECT_EQ(form, "DW_FORM_??? (0x0030)");
}

struct FamilyInfo {
    const char* prefix; // in dwarf.h and in the formatted texts
    NameFunction function;
    size_t fixedNames; // how many values have a fixed name
    // Values whose names here differ from dwarf.h's on purpose, with their names.
    std::map<uint32_t, std::string> deviations;
};

const FamilyInfo kFamilies[] = {
    {"DW_TAG",
     TagName,
     61,
     {{0x2f, "DW_TAG_template_type_param"},
      {0x30, "DW_TAG_template_value_param"},
      {0x3e, "DW_TAG_mutable_type"}}},
    {"DW_AT",
     AttributeName,
     93,
     {{0x2e, "DW_AT_stride_size"}, {0x51, "DW_AT_stride"}, {0x6b, "DW_AT_dat_bit_offset"}}},
    {"DW_FORM", FormName, 25, {}},
    {"DW_OP", OperationName, 154, {{0x9b, "DW_OP_from_tls_address"}}},
    {"DW_ATE", BaseTypeEncodingName, 16, {}},
    {"DW_DS", DecimalSignName, 5, {}},
    {"DW_ACCESS", AccessibilityName, 3, {}},
    {"DW_VIS", VisibilityName, 3, {}},
    {"DW_VIRTUALITY", VirtualityName, 3, {}},
    {"DW_LANG", LanguageName, 20, {{0x12, "DW_LANG_Upc"}}},
    {"DW_ID", IdentifierCaseName, 4, {}},
    {"DW_CC", CallingConventionName, 3, {}},
    {"DW_INL", InlineName, 4, {}},
    {"DW_ORD", OrderingName, 2, {}},
    {"DW_DSC", DiscriminantName, 2, {}},
    {"DW_LNS", LineStandardOpcodeName, 12, {}},
    {"DW_LNE", LineExtendedOpcodeName, 4, {}},
    {"DW_MACINFO", MacroInfoName, 5, {}},
    {"DW_CFA", CallFrameInstructionName, 26, {}},
};

bool isFormatted(const std::string& text) {
    return text.find("???") != std::string::npos || text.find("_lo_user + ") != std::string::npos;
}

// prefix -> value -> every name dwarf.h gives the value
std::map<std::string, std::map<uint32_t, std::set<std::string>>> readDwarfHeader() {
    const std::string script = vltest::sourceDir() + "/tests/debuginfo/dwarf_constants.py";
    const vltest::CommandResult result = vltest::runCommand(vltest::python() + " " + vltest::shellQuote(script));
    EXPECT_EQ(result.status, 0) << "dwarf.h comes with libdw-dev (scripts/deps.sh)\n" << result.output;
    std::map<std::string, std::map<uint32_t, std::set<std::string>>> constants;
    for (const std::string& line : vltest::splitLines(result.output)) {
        std::istringstream in(line);
        std::string name, value;
        in >> name >> value;
        for (const FamilyInfo& family : kFamilies) {
            const std::string prefix = std::string(family.prefix) + "_";
            if (name.compare(0, prefix.size(), prefix) == 0)
                constants[family.prefix][static_cast<uint32_t>(std::stoul(value, nullptr, 16))].insert(name);
        }
    }
    return constants;
}

TEST(DwarfNames, FixedNamesAreThoseOfLibdwsDwarfHeader) {
    const auto constants = readDwarfHeader();
    ASSERT_GT(constants.size(), 15u);
    for (const FamilyInfo& family : kFamilies) {
        SCOPED_TRACE(family.prefix);
        size_t fixed = 0;
        // Beyond the highest fixed value (0x2007) and the start of the highest vendor range below it.
        for (uint32_t value = 0; value <= 0x4100; ++value) {
            const std::string text = family.function(value);
            if (isFormatted(text)) {
                EXPECT_EQ(family.deviations.count(value), 0u) << text;
                continue;
            }
            ++fixed;
            auto deviation = family.deviations.find(value);
            if (deviation != family.deviations.end()) {
                EXPECT_EQ(text, deviation->second);
                continue;
            }
            auto names = constants.find(family.prefix);
            ASSERT_NE(names, constants.end());
            auto found = names->second.find(value);
            EXPECT_TRUE(found != names->second.end() && found->second.count(text))
                << std::hex << "0x" << value << " " << text;
        }
        EXPECT_EQ(fixed, family.fixedNames);
    }
}

// The formatted texts of every family: an unknown value, and both ends of the vendor range and the
// value just below it where the family has one.
TEST(DwarfNames, UnknownAndVendorTextsOfEveryFamily) {
    for (const FamilyInfo& family : kFamilies) {
        const std::string prefix = family.prefix;
        EXPECT_EQ(family.function(0x1fff0), prefix + "_??? (0x1FFF0)") << prefix;
    }
    struct Vendor {
        NameFunction function;
        const char* prefix;
        uint32_t low, high;
    };
    const Vendor vendors[] = {
        {TagName, "DW_TAG", 0x4080, 0xffff},
        {AttributeName, "DW_AT", 0x2000, 0x3fff},
        {OperationName, "DW_OP", 0xe0, 0xff},
        {BaseTypeEncodingName, "DW_ATE", 0x80, 0xff},
        {LanguageName, "DW_LANG", 0x8000, 0xffff},
        {CallingConventionName, "DW_CC", 0x40, 0xff},
        {LineExtendedOpcodeName, "DW_LNE", 0x80, 0xff},
        {CallFrameInstructionName, "DW_CFA", 0x1c, 0x3f},
    };
    for (const Vendor& v : vendors) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%s_lo_user + 0x%04X", v.prefix, v.high - v.low);
        EXPECT_EQ(v.function(v.low), std::string(v.prefix) + "_lo_user + 0x0000");
        EXPECT_EQ(v.function(v.high), expected);
        std::snprintf(expected, sizeof expected, "%s_??? (0x%04X)", v.prefix, v.low - 1);
        EXPECT_EQ(v.function(v.low - 1), expected);
    }
}

} // namespace
