/*
 * Checks that option records are copied by name from two tables into one list, and that the
 * finished list serves both the parser and the help text. The first tests pass their tables in the
 * call; the last installs them for the process, looks names up there and clears them at its end.
 * The parser gets the list as a bare pointer, so the terminator has to be appended before it is
 * used.
 */
#include "framework/util/option_list.h"

#include "framework/util/option_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Only its address matters: it gives one record a flag pointer that is not null, to be found again
// in the copy.
int sentinel = 0;

// In a help text, \1 parts the description from the argument's name, which the help prints after
// the option.
const vk::CommandLineOption kStandard[] = {
    {"application", 1, nullptr, 'a', "application to load\1FILE"},
    {"run", 0, nullptr, 'R', "run at once"},
    {"stat", 0, &sentinel, 6, "print statistics"}, // the flag pointer is copied, never read
    {"shared", 0, nullptr, 20, "from the standard table"},
    {"stat", 0, nullptr, 99, "a later duplicate is never taken"},
    {nullptr, 0, nullptr, 0, nullptr},
};

// "shared" is in both tables with different values, 20 and 21, so the value tells which table was
// used.
const vk::CommandLineOption kExtra[] = {
    {"allow-debug-plugin", 0, nullptr, 'D', "allow a plugin to debug the simulation"},
    {"shared", 0, nullptr, 21, "from the extra table"},
    {nullptr, 0, nullptr, 0, nullptr},
};

// Names and help texts are compared as pointers: a copied record must point to the table's own
// strings.
bool sameRecord(const vk::CommandLineOption& a, const vk::CommandLineOption& b) {
    return a.name == b.name && a.hasArgument == b.hasArgument && a.flag == b.flag &&
           a.value == b.value && a.help == b.help;
}

TEST(OptionList, LooksUpByNameStandardTableFirst) {
    struct Case {
        const char* name;
        bool alsoExtra;
        const vk::CommandLineOption* expected; // null: nothing appended
    } cases[] = {
        {"application", true, &kStandard[0]},
        {"stat", false, &kStandard[2]},
        {"shared", true, &kStandard[3]},
        {"allow-debug-plugin", true, &kExtra[0]},
        {"allow-debug-plugin", false, nullptr},
        {"Run", true, nullptr}, // case matters
        {"ru", true, nullptr},  // no abbreviations
        {"nowhere", true, nullptr},
        {nullptr, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        std::vector<vk::CommandLineOption> list;
        EXPECT_EQ(vk::appendCommandLineOption(list, kStandard, kExtra, c.name, c.alsoExtra),
                  c.expected != nullptr);
        if (c.expected) {
            ASSERT_EQ(list.size(), 1u);
            EXPECT_TRUE(sameRecord(list[0], *c.expected));
        } else {
            EXPECT_TRUE(list.empty());
        }
    }
    std::vector<vk::CommandLineOption> list;
    // Null tables hold no options, so even a name known above is a miss.
    EXPECT_FALSE(vk::appendCommandLineOption(list, nullptr, nullptr, "run", true));
    EXPECT_TRUE(list.empty());
}

TEST(OptionList, TerminatorIsAllZero) {
    std::vector<vk::CommandLineOption> list;
    vk::appendOptionTerminator(list);
    ASSERT_EQ(list.size(), 1u);
    const vk::CommandLineOption zero{nullptr, 0, nullptr, 0, nullptr};
    EXPECT_TRUE(sameRecord(list[0], zero));
}

TEST(OptionList, HostTablesDriveTheParserAndTheHelp) {
    vk::setCommandLineOptionTables(kStandard, kExtra);
    std::vector<vk::CommandLineOption> list;
    // The order asked for is the order of the records, and so of the lines in the help below.
    for (const char* name : {"run", "application", "allow-debug-plugin", "shared"})
        EXPECT_TRUE(vk::findCommandLineOption(list, name, true));
    EXPECT_FALSE(vk::appendCommandLineOption(list, "nowhere", true));
    vk::appendOptionTerminator(list);
    // Four records and the terminator: the miss has added nothing.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[3].value, 20);

    // "-Ra" is a cluster whose "a" takes "app.axf" as its argument; "--all" and "--sh" abbreviate
    // "allow-debug-plugin" and "shared". "x" is left as the first non-option.
    std::string args[] = {"prog", "-Ra", "app.axf", "--all", "--sh", "x"};
    char* argv[] = {&args[0][0], &args[1][0], &args[2][0], &args[3][0], &args[4][0], &args[5][0]};
    std::vector<int> values;
    int v;
    while ((v = vk::getOptLong(6, argv, nullptr, list.data(), nullptr)) != -1) {
        // 63 is '?', the parser's result for an error.
        ASSERT_NE(v, 63);
        values.push_back(v);
    }
    EXPECT_EQ(values, (std::vector<int>{'R', 'a', 'D', 20}));
    EXPECT_STREQ(argv[vk::optionIndex], "x");

    // The value 20 is no printable letter, so "--shared" gets blanks where the others show a short
    // option.
    EXPECT_EQ(vk::formatOptionHelp(nullptr, list.data(), nullptr, false),
              "-R, --run                 run at once\n"
              "-a, --application FILE    application to load\n"
              "-D, --allow-debug-plugin  allow a plugin to debug the simulation\n"
              "    --shared              from the standard table\n"
              "\n");
    // The tables are process-wide, so they are taken out again for the tests that follow.
    vk::setCommandLineOptionTables(nullptr, nullptr);
}

} // namespace
