/*
 * Runs parsePluginList over a table of list texts and compares the entries it returns, in order,
 * by instance name, specification and parameter texts. The text written to the error stream is
 * compared as a whole, so an unexpected message fails a row just as a missing one does. A new rule
 * of the list syntax needs no more than a new row.
 */
#include "plugins/host/plugin_list.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using plugin_host::parsePluginList;
using plugin_host::PluginListEntry;
using ParameterTexts = std::map<std::string, std::string>;

struct Expected {
    std::string instance;
    // Keeps prefixes such as <<quiet>> as written; an explicit name and its '=' are cut off.
    std::string specification;
    ParameterTexts parameters;
};

struct Case {
    const char* list;
    std::vector<Expected> entries;
    const char* errors;
};

// Without an explicit name, a file's name is what lies between the last slash or backslash and the
// last dot: /opt/x/libTrace.1.so gives libTrace.1. As ':' separates entries, C:\p\w.dll becomes
// two, C and \p\w.dll.
const Case kCases[] = {
    {"ArchMsg=<<internal><ArchMsgTrace_GetCAInterface>>",
     {{"ArchMsg", "<<internal><ArchMsgTrace_GetCAInterface>>", {}}},
     ""},
    {"|trace-file=out.txt|ArchMsg=<<internal><ArchMsgTrace_GetCAInterface>>",
     {{"ArchMsg", "<<internal><ArchMsgTrace_GetCAInterface>>", {{"trace-file", "out.txt"}}}},
     ""},
    {"|flag|X=<<internal><Y>>", {{"X", "<<internal><Y>>", {{"flag", ""}}}}, ""},
    // Two groups in a row; a later group of a name wins; '=' inside a value stays.
    {"|a=1||b=2||a=3||c=x=y|N=lib.so", {{"N", "lib.so", {{"a", "3"}, {"b", "2"}, {"c", "x=y"}}}}, ""},
    {"|abc", {{"abc", "abc", {}}}, "Error: Mismatched '|' in env_vars[i] at 'abc'\n"},
    {"|a=1||b", {{"b", "b", {{"a", "1"}}}}, "Error: Mismatched '|' in env_vars[i] at 'b'\n"},
    // Derived names.
    {"<<internal><ArchMsgTrace_GetCAInterface>>",
     {{"ArchMsgTrace_GetCAInterface", "<<internal><ArchMsgTrace_GetCAInterface>>", {}}},
     ""},
    {"<<internal><X", {{"X", "<<internal><X", {}}}, ""},
    {"<<internal><", {{"", "<<internal><", {}}}, ""},
    {"<<internal><Q>", {{"", "<<internal><Q>", {}}}, ""},
    {"<<exec_path>>Crypto.so", {{"<<exec_path>>Crypto", "<<exec_path>>Crypto.so", {}}}, ""},
    {"<<exec_path>>lib/Crypto.so", {{"Crypto", "<<exec_path>>lib/Crypto.so", {}}}, ""},
    {"<<quiet>>/opt/x/libTrace.1.so", {{"libTrace.1", "<<quiet>>/opt/x/libTrace.1.so", {}}}, ""},
    {"C:\\p\\w.dll", {{"C", "C", {}}, {"w", "\\p\\w.dll", {}}}, ""},
    {"noext", {{"noext", "noext", {}}}, ""},
    // The first '=' splits; separators ':' and ';' alike.
    {"a=b=c.so;d.so:e=f", {{"a", "b=c.so", {}}, {"d", "d.so", {}}, {"e", "f", {}}}, ""},
    // A trailing separator gives one more, empty entry; so does an empty list.
    {"a;", {{"a", "a", {}}, {"", "", {}}}, ""},
    {"", {{"", "", {}}}, ""},
    {"x=<<quiet>>missing.so", {{"x", "<<quiet>>missing.so", {}}}, ""},
};

TEST(PluginList, EntriesGroupsNamesAndErrors) {
    for (const Case& c : kCases) {
        std::ostringstream errors;
        const std::vector<PluginListEntry> entries = parsePluginList(c.list, errors);
        SCOPED_TRACE(c.list);
        // Stops the test on a mismatch, because the loop below uses one index for both vectors and
        // would run past the end of the shorter one.
        ASSERT_EQ(entries.size(), c.entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].instanceName, c.entries[i].instance) << i;
            EXPECT_EQ(entries[i].specification, c.entries[i].specification) << i;
            EXPECT_EQ(entries[i].parameters, c.entries[i].parameters) << i;
        }
        EXPECT_EQ(errors.str(), c.errors);
    }
}

} // namespace
