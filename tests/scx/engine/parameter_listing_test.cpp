// The parameter listing's text table and the JSON dump, from description records and values.  The
// dump is read back with Python's json module.

#include "scx/engine/evs_parameters.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "scx/engine/parameter_listing.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The id and both ends of the range are 0 for every record. The expected tables below accordingly
// show no [min..max] part, and records are told apart by name.
ruravi::REBOParameterInfo_t record(const char* name, uint32_t type, const char* description, bool runTime,
                                   int64_t defaultValue, const char* defaultText) {
    return ruravi::REBOParameterInfo_t(0, name, type, description, runTime ? 1 : 0, 0, 0, defaultValue,
                                       defaultText);
}

// The order is deliberately not sorted, and most entries carry one special case: types without a
// name of their own (9 and 0), a name that is left out beside a shorter one that is kept, a name
// wider than its column, a description of two lines, two records with the same name, and a
// negative default.
std::vector<ruravi::REBOParameterInfo_t> records() {
    const std::string longName(60, 'a');
    return {record("weird", 9, "type 9", false, 0, "t"),
            record("cpu.NUM_CORES", ruravi::REBO_PARAM_INT, "number of cores", false, 1, ""),
            record("TRANSLATOR_LEVEL", ruravi::REBO_PARAM_INT, "left out", false, 1, ""),
            record("TRANSLATO", ruravi::REBO_PARAM_STRING, "kept", false, 0, ""),
            record(longName.c_str(), ruravi::REBO_PARAM_STRING, "long name", true, 0, "dflt"),
            record("flag", ruravi::REBO_PARAM_BOOL, "a\nb", true, 0, ""),
            record("flag", ruravi::REBO_PARAM_BOOL, "a second record of the same name", true, 1, ""),
            record("neg", ruravi::REBO_PARAM_INT, "negative default", false, -2, ""),
            record("odd", ruravi::REBO_PARAM_INVALID, "type 0", false, 0, "t")};
}

// Upper case sorts before lower case, so TRANSLATO leads. The value "unused" has no record and
// adds no line, while records without a value still get one, such as "odd=". Of the two "flag"
// records the first is shown: its default is 0, the second's is 1.
TEST(ParameterListing, TextTableIsSortedPaddedAndNeverCut) {
    const std::map<std::string, std::string> values = {
        {"cpu.NUM_CORES", "4"}, {std::string(60, 'a'), "x"}, {"flag", "off"}, {"neg", "-1"}, {"unused", "1"}};
    std::ostringstream out;
    scx::writeParameterListing(out, records(), values);
    const std::string rule = "#" + std::string(78, '-') + "\n";
    // The part before the comment sign is padded to 54 columns. The long name with "=x" takes 62,
    // so it is followed by two spaces and pushes the rest right instead of being cut. Integer
    // defaults are written as 64-bit hexadecimal, so -2 becomes 0xfffffffffffffffe, while the
    // boolean default stays a plain 0. The second line of a description gets a row of its own,
    // aligned under the first.
    const std::string expected =
        "# Parameters:\n"
        "# instance.parameter=value       #(type, mode) default = 'def value' : description : [min..max]\n" +
        rule +
        "TRANSLATO=                                            # (string, init-time) default = ''       : "
        "kept\n"
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa=x  # (string, run-time ) default = "
        "'dflt'   : long name\n"
        "cpu.NUM_CORES=4                                       # (int   , init-time) default = '0x1'    : "
        "number of cores\n"
        "flag=off                                              # (bool  , run-time ) default = '0'      : a\n"
        "                                                      #                                        : b\n"
        "neg=-1                                                # (int   , init-time) default = "
        "'0xfffffffffffffffe' : negative default\n"
        "odd=                                                  # ((invalid), init-time) default = 't'      : "
        "type 0\n"
        "weird=                                                # ((error), init-time) default = 't'      : "
        "type 9\n" +
        rule;
    EXPECT_EQ(out.str(), expected);
}

// Python prints every record of the dump: name, value, default, type, mode and description.
std::vector<std::string> readDump(const std::string& text) {
    vltest::TempDir dir;
    const std::string path = dir.write("parameter_list.json", text);
    // The script sits inside single quotes for the shell, so it must not contain one itself. repr
    // makes the trailing blank of 'run-time ' visible, and json.dumps keeps a description with a
    // line break on one output line, which the split by lines relies on. Error output is merged
    // in, so a failed assertion in Python shows up in the test's message.
    const vltest::CommandResult result = vltest::runCommand(
        vltest::python() + " -c 'import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "assert list(d)==[\"parameter_list\"]\n"
        "for r in d[\"parameter_list\"]:\n"
        "  assert all(isinstance(v,str) for v in r.values())\n"
        "  print(\"|\".join([r[\"parameter_name\"],r[\"value\"],r[\"default_value\"],r[\"data_type\"],"
        "repr(r[\"mode\"]),json.dumps(r[\"description\"])]))' " +
        vltest::shellQuote(path) + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return vltest::splitLines(result.output);
}

TEST(ParameterDump, PythonReadsEveryRecordWithIntegerValuesInHexadecimal) {
    std::vector<ruravi::REBOParameterInfo_t> infos = records();
    // These become integer records with the default 255, shown as 0xff below. Each name says what
    // kind of text its value is.
    const char* const integers[] = {"hex",     "octal", "decimal", "suffixed",
                                    "letters", "empty", "huge",    "minus"};
    for (const char* name : integers)
        infos.push_back(record(name, ruravi::REBO_PARAM_INT, "an \"integer\"", false, 255, ""));
    // "empty" and "neg" are missing here on purpose. The base follows the prefix: 0x1F is 31, 017
    // is octal and gives 0xf, 12 gives 0xc. "12abc" also gives 0xc, because conversion stops at
    // the first character that is no digit. -1 wraps to 64 bits of ones.
    const std::map<std::string, std::string> values = {
        {"cpu.NUM_CORES", "0x4"}, {"flag", "off"},
        {"hex", "0x1F"},          {"octal", "017"},
        {"decimal", "12"},        {"suffixed", "12abc"},
        {"letters", "abc"},       {"huge", "99999999999999999999"},
        {"minus", "-1"},          {"TRANSLATO", "a \\ b"}};
    std::ostringstream out;
    // The capture encloses the writer alone, so the text compared below holds nothing but its
    // messages. They carry no line ends and therefore run together.
    testing::internal::CaptureStderr();
    scx::writeParameterDump(out, infos, values);
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string failure = "Error: Value could not be converted to hex equivalent";
    // "letters", "empty", "huge" and "neg" (no value at all) have no number to convert.
    EXPECT_EQ(errors, failure + failure + failure + failure);
    const std::string aaa(60, 'a');
    // A value that cannot be converted is passed through as its text: "abc" and the 20-digit
    // number appear unchanged. As in the table, the records are sorted, TRANSLATOR_LEVEL is left
    // out and "flag" appears once.
    EXPECT_EQ(
        readDump(out.str()),
        (std::vector<std::string>{
            "TRANSLATO|a \\ b||string|'init-time'|\"kept\"", aaa + "||dflt|string|'run-time '|\"long name\"",
            "cpu.NUM_CORES|0x4|0x1|int|'init-time'|\"number of cores\"",
            "decimal|0xc|0xff|int|'init-time'|\"an \\\"integer\\\"\"",
            "empty||0xff|int|'init-time'|\"an \\\"integer\\\"\"", "flag|off|0|bool|'run-time '|\"a\\nb\"",
            "hex|0x1f|0xff|int|'init-time'|\"an \\\"integer\\\"\"",
            "huge|99999999999999999999|0xff|int|'init-time'|\"an \\\"integer\\\"\"",
            "letters|abc|0xff|int|'init-time'|\"an \\\"integer\\\"\"",
            "minus|0xffffffffffffffff|0xff|int|'init-time'|\"an \\\"integer\\\"\"",
            "neg||0xfffffffffffffffe|int|'init-time'|\"negative default\"",
            "octal|0xf|0xff|int|'init-time'|\"an \\\"integer\\\"\"",
            "odd||t|(invalid)|'init-time'|\"type 0\"",
            "suffixed|0xc|0xff|int|'init-time'|\"an \\\"integer\\\"\"",
            "weird||t|(error)|'init-time'|\"type 9\""}));
}

// This searches the raw text because the Python check looks members up by name and would not
// notice a changed order.
TEST(ParameterDump, MembersComeOutInNameOrder) {
    std::ostringstream out;
    scx::writeParameterDump(out, {record("x", ruravi::REBO_PARAM_BOOL, "d", false, 1, "")}, {{"x", "true"}});
    const std::string text = out.str();
    size_t last = 0;
    // The quotes are part of what is searched for: without them "value" would be found inside
    // "default_value", ahead of its own place. With a single record in the dump, the first hit is
    // the right one.
    for (const char* member : {"\"data_type\"", "\"default_value\"", "\"description\"", "\"mode\"",
                               "\"parameter_name\"", "\"value\""}) {
        const size_t at = text.find(member);
        ASSERT_NE(at, std::string::npos) << member;
        EXPECT_GT(at, last) << member;
        last = at;
    }
}

TEST(WildcardNames, PlaceholdersAreGlobPatterns) {
    // A pattern has to cover the whole text, so "a?c" does not match "ac". Just "*" and "?" are
    // special: brackets and the backslash stand for themselves, which is why a\* matches a\bc. The
    // pattern with four stars has no match and makes a matcher try many ways to split the text.
    const struct {
        const char* pattern;
        const char* text;
        bool matches;
    } globs[] = {
        {"", "", true},          {"", "a", false},        {"*", "", true},
        {"*", "anything", true}, {"a?c", "abc", true},    {"a?c", "ac", false},
        {"a*c", "abbbc", true},  {"a*c", "abbbd", false}, {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaa", false},
        {"[a]", "a", false},     {"[a]", "[a]", true},    {"a\\*", "a\\bc", true}};
    for (const auto& c : globs)
        EXPECT_EQ(scx::globMatch(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
    // Text outside a placeholder is compared literally; text inside it is a glob. In "a$<b$<c>d"
    // the placeholder holds "b$<c", which has no glob characters, so the matching name is "a" +
    // "b$<c" + "d". A "*" may also stand for nothing, so "cpu$<*>" accepts "cpu".
    const struct {
        const char* key;
        const char* name;
        bool matches;
    } keys[] = {{"cluster.cpu$<*>.clock", "cluster.cpu0.clock", true},
                {"cluster.cpu$<*>.clock", "cluster.cpu12.clock", true},
                {"cluster.cpu$<*>.clock", "cluster.cpu0.clocks", false},
                {"cluster.cpu$<?>.label", "cluster.cpu1.label", true},
                {"cluster.cpu$<?>.label", "cluster.cpu12.label", false},
                {"cpu$<*>", "cpu", true},
                {"cpu$<*>", "cp", false},
                {"$<a?>.$<*>", "ab.x", true},
                {"plain", "plain", true},
                {"plain", "plainer", false},
                {"cpu$<>.x", "cpu$<>.x", true}, // "$<>" is no placeholder
                {"a$<b$<c>d", "ab$<cd", true},  // the first "$<" opens, the first ">" closes
                {"$<*", "$<*", true}};          // unclosed
    for (const auto& c : keys)
        EXPECT_EQ(scx::ExportedVirtualSubsystem::matchesWildcardKey(c.key, c.name), c.matches)
            << c.key << " / " << c.name;
}

} // namespace
