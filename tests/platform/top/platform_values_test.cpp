// The platform's kept parameter values: integer texts as strtoull/strtoll read them (checked
// against the C library on the same texts), refusal of texts that are no number, defaults and
// ranges of the published table, and the affinity-list cut.

#include "platform/top/platform_values.h"
#include "tests/support/test_values.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

using namespace Validation_Pexacore_NMS;

namespace {

using vltest::params;

// The expected values come from base 0 parsing, where the prefix picks the radix: "0x13000000" is
// hexadecimal, and "010" is octal and so must read as 8. Blanks at either end are accepted here,
// while the refusal list shows that one between digits is not.
TEST(PlatformIntegerText, NumbersAsTheCLibraryReadsThemAndNothingElse) {
    // Texts the C library reads whole: the same value here.
    for (const char* text : {"0", "4", "0x13000000", "0X1F", "010", "-1", "+7", "18446744073709551615",
                             "0xffffffffffffffff", "-9223372036854775808", " 12", "12 "}) {
        int64_t value = 0;
        ASSERT_TRUE(readIntegerText(text, value)) << text;
        std::string trimmed(text);
        while (!trimmed.empty() && trimmed.back() == ' ')
            trimmed.pop_back();
        // The sign decides which C function is the reference. strtoull is needed for
        // 18446744073709551615, which strtoll would cap at its maximum; the cast then keeps the 64
        // bits, so the expected value is -1. Texts with a minus go through strtoll, down to
        // -9223372036854775808.
        const int64_t expected = trimmed.find('-') != std::string::npos
                                     ? int64_t(std::strtoll(trimmed.c_str(), nullptr, 0))
                                     : int64_t(std::strtoull(trimmed.c_str(), nullptr, 0));
        EXPECT_EQ(value, expected) << text;
    }
    // Boolean words read as 1 and 0, as everywhere in the component model.
    for (const auto& [text, expected] : {std::pair<const char*, int64_t>{"true", 1}, {"on", 1}, {"off", 0}}) {
        // Starts at neither 1 nor 0, so a reader that returned true without storing a result would
        // fail the comparison.
        int64_t value = -5;
        EXPECT_TRUE(readIntegerText(text, value)) << text;
        EXPECT_EQ(value, expected) << text;
    }
    // Trailing rubbish, separators, words and numbers beyond 64 bits are refused.
    for (const char* text : {"four", "0x1300_0000", "12abc", "0x", "", "  ", "1 2", "18446744073709551616",
                             "-9223372036854775809", "0x1g", "1e3"}) {
        // The two long numbers are each one step outside the limits: 2^64, and one below the
        // signed minimum. Only the return value is checked, so this test promises nothing about
        // the output after a refusal.
        int64_t value = 0;
        EXPECT_FALSE(readIntegerText(text, value)) << text;
    }
}

TEST(PlatformKeptValues, DefaultsRangesAndRefusedIntegers) {
    // Empty parameters leave each value at its default. The same object serves the wrong-kind
    // lookups at the end of the test.
    const PlatformValues defaults = PlatformValues::read(vk::Params());
    EXPECT_EQ(defaults.values().size(), 96u);
    EXPECT_EQ(defaults.integer("cpu.NUM_CORES"), 4);
    EXPECT_EQ(defaults.integer("VCPUMNTIRQ-PPI-ID"), 25);
    EXPECT_EQ(defaults.integer("trickbox_base"), 0x13000000);
    EXPECT_TRUE(defaults.flag("cpu.cpu7.CONFIG64"));
    EXPECT_FALSE(defaults.flag("disable_trickbox"));
    EXPECT_EQ(defaults.text("cpu.debug_components_mmap_address"), "");

    struct Case {
        const char* name;
        const char* text;
        // What integer() must return once the text has been read and fitted to the range.
        int64_t kept;
    };
    // A readable number outside its range moves to the nearest bound instead of being refused: 12
    // cores become 8, 0 becomes 1, and PPI 40 becomes 31. An empty text gives the default 4,
    // although readIntegerText itself refuses "".
    const Case clamped[] = {{"cpu.NUM_CORES", "0", 1},       {"cpu.NUM_CORES", "12", 8},
                            {"VCPUMNTIRQ-PPI-ID", "40", 31}, {"cpu.has_thimbo2ee", "1", 0},
                            {"cpu.NUM_CORES", "", 4},        {"dbg_rom_addr", "-1", 0},
                            {"cpu.NUM_CORES", "0x2", 2},     {"trickbox_base", "0x1000", 0x1000}};
    for (const Case& c : clamped)
        EXPECT_EQ(PlatformValues::read(params({{c.name, c.text}})).integer(c.name), c.kept)
            << c.name << "=" << c.text;

    // Booleans take the component model's vocabulary.
    for (const char* text : {"false", "FALSE", "0", "off", "no", "n", "f"})
        EXPECT_FALSE(PlatformValues::read(params({{"cpu.cpu0.CONFIG64", text}})).flag("cpu.cpu0.CONFIG64"))
            << text;
    // This flag is false by default, so a true result proves that the text was read.
    for (const char* text : {"true", "1", "on", "yes"})
        EXPECT_TRUE(PlatformValues::read(params({{"disable_trickbox", text}})).flag("disable_trickbox"))
            << text;

    // The kept field plays no part in these rows. Twenty nines exceed 64 bits, so that text is
    // refused as no number rather than clamped.
    const Case refused[] = {{"cpu.NUM_CORES", "four", 0},
                            {"trickbox_base", "0x1300_0000", 0},
                            {"VCPUMNTIRQ-PPI-ID", "25!", 0},
                            {"l2cc_base", "99999999999999999999", 0}};
    for (const Case& c : refused) {
        try {
            PlatformValues::read(params({{c.name, c.text}}));
            ADD_FAILURE() << c.name << " accepted";
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            // The quotes are part of the search, so the message must carry the whole parameter
            // name.
            EXPECT_NE(message.find(std::string("'") + c.name + "'"), std::string::npos) << message;
            EXPECT_NE(message.find(c.text), std::string::npos) << message;
            EXPECT_NE(message.find("is not a number"), std::string::npos) << message;
        }
    }
    // A bad text under a name that is no integer parameter of the platform is not the platform's.
    EXPECT_NO_THROW(PlatformValues::read(params({{"cpu.CLUSTER_ID", "four"}, {"trickbox.foo", "x"}})));
    // Asking for a flag as an integer, or for an unknown name, is a caller's mistake and raises
    // logic_error, whereas a bad parameter text raises runtime_error.
    EXPECT_THROW(defaults.integer("disable_trickbox"), std::logic_error);
    EXPECT_THROW(defaults.flag("no_such_parameter"), std::logic_error);
}

TEST(PlatformAffinityList, FirstEntries) {
    const std::string four = "0.0.0.0, 0.0.0.1, 0.0.0.2, 0.0.0.3";
    struct Case {
        std::string list;
        int64_t count;
        std::string expected;
    };
    // A count of 0 means no cut, and a negative count gives an empty list. Otherwise the text ends
    // just before the comma that follows the last wanted entry, with blanks kept: "a, b ,c" cut to
    // 2 is "a, b ". Empty entries count too, so ",," cut to 2 leaves one comma.
    const Case cases[] = {
        {four, 2, "0.0.0.0, 0.0.0.1"},
        {four, 4, four},
        {four, 8, four},
        {four, 1, "0.0.0.0"},
        {four, 0, four},
        {four, -1, ""},
        {"a,b,c", 2, "a,b"},
        {"a,b", 3, "a,b"},
        {"a,b", 0, "a,b"},
        {"", 3, ""},
        {",,", 2, ","},
        {"a, b ,c", 2, "a, b "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firstListEntries(c.list, c.count), c.expected) << c.list << " / " << c.count;
}

} // namespace
