/*
 * Checks how a text of bit assignments turns an extended ID into MPAM and MECID values, and how
 * mistakes in that text are reported. Each test configures a transform from a text, then decodes
 * sample IDs or prints its reports into a string stream. Two levels of failure are kept apart:
 * text that cannot be parsed makes the transform invalid, while text that parses but leaves bits
 * of a field unassigned stays valid and fails the mask checks.
 */
#include "pv/extended_id_transform.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

const char* const kDefault =
    "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_NS";
const char* const kWithSp = "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, "
                            "ExtendedID[38]=MPAM_SP[0], ExtendedID[37]=MPAM_SP[1]";
// Handed to configure and expected back in the error text, the name in front and the hint at the
// end.
const char* const kName = "Error while processing parameter \"output_attributes_parameter_of_core\"";
const char* const kHint = "Correct format is output_attributes_parameter_for_core=\"...\".";

pv::TransactionAttributes withExtendedId(uint64_t id) {
    pv::TransactionAttributes a;
    a.extendedId = id;
    return a;
}

ExtendedIdTransform configured(const std::string& text, bool rme) {
    ExtendedIdTransform t;
    t.configure(text, kName, kHint, rme);
    return t;
}

TEST(ExtendedIdTransform, DefaultTextDecodesPartitionGroupAndSpace) {
    for (bool rme : {false, true}) {
        // Blanks, a tab and a newline around the text must not matter to the parser.
        ExtendedIdTransform t = configured(std::string("  \t") + kDefault + "\n", rme);
        ASSERT_TRUE(t.isValid());
        EXPECT_EQ(t.warning(), rme ? "MPAM_NS is deprecated when RME is in use. Should use MPAM_SP\n" : "");
        // A deprecation is a warning, not a failure: printMasks still returns true with RME, and
        // prints the warning followed by an empty line.
        std::ostringstream out;
        EXPECT_TRUE(t.printMasks(out));
        EXPECT_EQ(out.str(), rme ? "MPAM_NS is deprecated when RME is in use. Should use MPAM_SP\n\n" : "");
        // The low seven bits are set although no field is mapped there, so a decode that let them
        // through would show wrong values.
        const uint64_t id = (uint64_t(0x12) << 55) | (uint64_t(0x3456) << 39) | (uint64_t(1) << 38) | 0x7F;
        const ExtendedIdTransform::MpamInfo info = t.getMpamInfo(withExtendedId(id));
        EXPECT_EQ(info.pmg, 0x12u);
        EXPECT_EQ(info.partid, 0x3456u);
        EXPECT_EQ(info.space, 1);
        EXPECT_EQ(t.getMpamInfo(withExtendedId(id & ~(uint64_t(1) << 38))).space, 0);
    }
}

TEST(ExtendedIdTransform, TwoBitSpaceWithRme) {
    ExtendedIdTransform t = configured(kWithSp, true);
    ASSERT_TRUE(t.isValid());
    EXPECT_EQ(t.warning(), "");
    std::ostringstream out;
    EXPECT_TRUE(t.printMasks(out));
    EXPECT_EQ(out.str(), "");
    // The two space bits sit in reverse order in the ID: bit 38 is space bit 0 and gives 1, bit 37
    // is space bit 1 and gives 2.
    EXPECT_EQ(t.getMpamInfo(withExtendedId(uint64_t(1) << 38)).space, 1);
    EXPECT_EQ(t.getMpamInfo(withExtendedId(uint64_t(1) << 37)).space, 2);
    EXPECT_EQ(t.getMpamInfo(withExtendedId(uint64_t(3) << 37)).space, 3);
}

TEST(ExtendedIdTransform, MaskReportsNameWhatIsMissing) {
    struct Case {
        const char* text;
        bool rme;
        const char* report;
    } cases[] = {
        {"ExtendedID[7:0]=MPAM_PARTID[7:0]", false,
         "MPAM_NS (or MPAM_SP for RME) should be set\n\n"
         "Transform mask for  MPAM_PARTID  MPAM_PMG  MPAM_NS is invalid.\n"
         "MPAM_PARTID Available Mask: 0x00ff Required Mask: 0xffff\n"
         "MPAM_PMG Available Mask: 0x00 Required Mask: 0xff\n"},
        {"ExtendedID[7:0]=MPAM_PARTID[7:0], ExtendedID[62:55]=MPAM_PMG, ExtendedID[38]=MPAM_NS", false,
         "Transform mask for  MPAM_PARTID is invalid.\n"
         "MPAM_PARTID Available Mask: 0x00ff Required Mask: 0xffff\n"},
        {"ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_SP[0]", true,
         "Transform mask for  MPAM_SP  MPAM_NS is invalid.\n"
         "MPAM_SP Available Mask: 0x00000001 Required Mask: 0x3\n"},
    };
    // Each text parses, so isValid holds; it is printMasks that fails, comparing the bits assigned
    // with the bits needed. Mapping just PARTID[7:0], for instance, makes 0x00ff available where
    // 0xffff is required.
    for (const Case& c : cases) {
        ExtendedIdTransform t = configured(c.text, c.rme);
        ASSERT_TRUE(t.isValid()) << c.text;
        std::ostringstream out;
        EXPECT_FALSE(t.printMasks(out)) << c.text;
        EXPECT_EQ(out.str(), c.report) << c.text;
    }
}

TEST(ExtendedIdTransform, MecidMaskAndDecode) {
    ExtendedIdTransform t = configured("ExtendedID[15:0]=MECID, ExtendedID[38]=MPAM_NS", false);
    ASSERT_TRUE(t.isValid());
    std::ostringstream ok;
    // The second argument is a width in bits: 16 needs 0xffff and 12 needs 0xfff, both covered by
    // the 16 mapped bits, while 20 needs 0xfffff and fails.
    EXPECT_TRUE(t.checkMecidMask(ok, 16));
    EXPECT_TRUE(t.checkMecidMask(ok, 12));
    EXPECT_EQ(ok.str(), "");
    std::ostringstream bad;
    EXPECT_FALSE(t.checkMecidMask(bad, 20));
    EXPECT_EQ(bad.str(),
              "Transform mask for MECID is invalid\nMECID Available Mask: 0xffff Required Mask: 0xfffff\n");
    // Bits 15 to 0 of 0xABCD1234 are 0x1234; the upper half is not mapped.
    EXPECT_EQ(t.getMecid(withExtendedId(0xABCD1234)), 0x1234);
}

TEST(ExtendedIdTransform, EmptyTextDecodesZeros) {
    ExtendedIdTransform t = configured("", false);
    EXPECT_EQ(t.warning(), "MPAM_NS (or MPAM_SP for RME) should be set\n");
    // The ID has all its bits set, so the zeros below come from the missing assignments and not
    // from the input.
    const ExtendedIdTransform::MpamInfo info = t.getMpamInfo(withExtendedId(~uint64_t(0)));
    EXPECT_EQ(info.partid, 0u);
    EXPECT_EQ(info.pmg, 0u);
    EXPECT_EQ(info.space, 0);
    EXPECT_EQ(t.getMecid(withExtendedId(~uint64_t(0))), 0);
}

TEST(ExtendedIdTransform, RejectedTextIsReportedByEveryCheck) {
    ExtendedIdTransform t = configured("ExtendedID[3:0]=NoSuchSymbol", false);
    EXPECT_FALSE(t.isValid());
    std::ostringstream out;
    // Returns true when there is an error to print, the reverse of the two checks below, which
    // return false and print the same text.
    EXPECT_TRUE(t.printError(out));
    const std::string text = out.str();
    // Searching backwards from position 0 can match just at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind(std::string(kName) + ": ", 0), 0u) << text;
    EXPECT_NE(text.find("NoSuchSymbol"), std::string::npos) << text;
    // The extra 2 stands for the two newlines after the hint.
    EXPECT_EQ(text.substr(text.size() - std::string(kHint).size() - 2), std::string(kHint) + "\n\n");
    std::ostringstream masks;
    EXPECT_FALSE(t.printMasks(masks));
    EXPECT_EQ(masks.str(), text);
    std::ostringstream mecid;
    EXPECT_FALSE(t.checkMecidMask(mecid, 16));
    EXPECT_EQ(mecid.str(), text);
}

} // namespace
