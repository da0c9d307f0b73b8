/*
 * Table-driven tests of the small text parsers for bit-field assignments, name=value items, calls
 * with arguments, and number lists and ranges. Most results are offsets into the caller's text
 * instead of copies, so printing them needs that same text again. The parsers also tell where they
 * stopped: npos usually means that the text was used up, another value is the offset of a byte
 * left unread. Bit-field and number-set failures are compared byte for byte with the report
 * written to a stream, and successful parses must leave that stream empty.
 */
#include "framework/util/field_parsers.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace {

using vk::npos;

// A present field may still be empty, so absence gets a text of its own instead of an empty
// string.
std::string fieldText(const std::string& text, const vk::NumberField& f) {
    return f.present ? text.substr(f.start, f.length) : std::string("<absent>");
}

// Fields as "name[msb:lsb]" with absent parts left out, numbers in decimal.
std::string describe(const std::string& text, const vk::BitFieldSpec& s) {
    // Text that is not a number is put in quotes, which keeps an expression such as x[2] apart
    // from a converted number. An LSB is looked at only when there is an MSB.
    std::string out = fieldText(text, s.name);
    if (s.msb.present) {
        out += "[" + (s.msb.numeric ? std::to_string(s.msb.value) : "'" + fieldText(text, s.msb) + "'");
        if (s.lsb.present)
            out += ":" + (s.lsb.numeric ? std::to_string(s.lsb.value) : "'" + fieldText(text, s.lsb) + "'");
        out += "]";
    }
    return out;
}

TEST(BitFieldAssignment, ParsesFieldsAndRanges) {
    struct Case {
        const char* text;
        const char* lhs;
        const char* rhs;
        size_t position;
    };
    // The rows cover the points where splitting is delicate. Brackets nest, so in "m[ [a]:[b:c] ]"
    // only the colon outside the inner brackets parts MSB from LSB, and a colon in a name such as
    // n:s is plain text. Numbers follow the C prefixes: 0x3f gives 63 and 07 gives 7. In "A=B[7:0]
    // tail" the blank after ']' is passed, so the position is 9, the offset of 't'.
    const Case cases[] = {
        {"A[3:0] = B", "A[3:0]", "B", npos},
        {"A[3]=B[4]", "A[3]", "B[4]", npos},
        {"A[ x[2] : 0 ]=C", "A['x[2]':0]", "C", npos},
        {" X [ 0x3f : 07 ] = 5 ", "X[63:7]", "5", npos},
        {"A=B[7:0] tail", "A", "B[7:0]", 9},
        {"n:s=m[ [a]:[b:c] ]", "n:s", "m['[a]':'[b:c]']", npos},
    };
    for (const Case& c : cases) {
        std::ostringstream err;
        vk::BitFieldAssignment a;
        auto r = vk::parseBitFieldAssignment(err, c.text, a);
        EXPECT_TRUE(r.first) << c.text << "\n" << err.str();
        EXPECT_EQ(r.second, c.position) << c.text;
        EXPECT_EQ(describe(c.text, a.lhs), c.lhs) << c.text;
        EXPECT_EQ(describe(c.text, a.rhs), c.rhs) << c.text;
        EXPECT_EQ(err.str(), "");
    }
    // A numeric name is a constant; the single-bit form has no LSB.
    std::ostringstream err;
    vk::BitFieldAssignment a;
    // The value 0x1f on the right is read as the constant 31, while the name A on the left stays
    // text.
    ASSERT_TRUE(vk::parseBitFieldAssignment(err, "A[3]=0x1f", a).first);
    EXPECT_TRUE(a.rhs.name.numeric);
    EXPECT_EQ(a.rhs.name.value, 0x1fu);
    EXPECT_FALSE(a.lhs.lsb.present);
    EXPECT_FALSE(a.lhs.name.numeric);
}

struct FailureCase {
    const char* text;
    const char* report;
    // The offset of the failure, or npos when it lies at the end of the text. The caret is drawn
    // in both cases, after four spaces of indent plus the offset: for "A[3:0] B" that is 4 + 7 =
    // 11 spaces, and for "A[3:0]", where npos is returned, 4 + 6 = 10.
    size_t position;
};

TEST(BitFieldAssignmentList, FailuresCarryByteExactCarets) {
    // The rows differ in what is missing: the '=', a name, a bracket or a bound. A comma promises
    // another assignment, so "A=B," fails at its end, although a list without the comma would have
    // been complete.
    const FailureCase cases[] = {
        {"A[3:0] B", "Expected '=':-\n    A[3:0] B\n           ^-- HERE\n", 7},
        {"A[3:0]", "Expected '=' but found end of string!:-\n    A[3:0]\n          ^-- HERE\n", npos},
        {"A[3:0]  ", "Expected '=' but found end of string!:-\n    A[3:0]  \n            ^-- HERE\n", npos},
        {"A=B,", "Expected a field name:-\n    A=B,\n        ^-- HERE\n", npos},
        {"A[]=B", "Field's MSB expression should be non-zero in length:-\n    A[]=B\n      ^-- HERE\n", 2},
        {"A[3:]=B", "Field's LSB expression should be non-zero in length:-\n    A[3:]=B\n        ^-- HERE\n", 4},
        {"A[:0]=B", "Field's MSB expression should be non-zero in length:-\n    A[:0]=B\n      ^-- HERE\n", 2},
        {"A[3:0", "Expected ']':-\n    A[3:0\n         ^-- HERE\n", npos},
        {"A=B[x", "Expected ']':-\n    A=B[x\n         ^-- HERE\n", npos},
        {"=B", "Expected a field name:-\n    =B\n    ^-- HERE\n", 0},
        {"", "Expected a field name:-\n    \n    ^-- HERE\n", npos},
        {"  ", "Expected a field name:-\n      \n      ^-- HERE\n", npos},
        {"A=B, C=]", "Expected a field name:-\n    A=B, C=]\n           ^-- HERE\n", 7},
    };
    for (const FailureCase& c : cases) {
        std::ostringstream err;
        std::vector<vk::BitFieldAssignment> list;
        auto r = vk::parseBitFieldAssignmentList(err, c.text, list);
        EXPECT_FALSE(r.first) << c.text;
        EXPECT_EQ(r.second, c.position) << c.text;
        EXPECT_EQ(err.str(), c.report) << c.text;
    }
}

TEST(BitFieldAssignmentList, ReadsListsAndStopsAtOtherBytes) {
    const std::string text = "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID";
    std::ostringstream err;
    std::vector<vk::BitFieldAssignment> list;
    auto r = vk::parseBitFieldAssignmentList(err, text, list);
    EXPECT_TRUE(r.first);
    EXPECT_EQ(r.second, npos);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(describe(text, list[1].lhs), "ExtendedID[54:39]");
    EXPECT_EQ(describe(text, list[1].rhs), "MPAM_PARTID");

    std::ostringstream printed;
    // The assignments hold only offsets and numbers, so the printer takes the text they were
    // parsed from. Bounds come out as 16 hexadecimal digits, whatever their form in the input: 62
    // becomes 0x3e and 55 becomes 0x37.
    vk::printBitFieldAssignments(printed, list, text);
    EXPECT_EQ(printed.str(), "ExtendedID[0x000000000000003e:0x0000000000000037]=MPAM_PMG, "
                             "ExtendedID[0x0000000000000036:0x0000000000000027]=MPAM_PARTID");

    // A list that stops at another byte succeeds with that byte's position; a range end is echoed.
    struct Stop {
        const char* text;
        size_t start, end, position, count;
    };
    // Without a comma after an assignment the list is finished, and the rest is left to the
    // caller: "A=B C" stops at 4, on the C. In the last row the end given is 8, just past the D,
    // so the junk is not read and 8 comes back instead of npos.
    const Stop stops[] = {{"A=B C", 0, npos, 4, 1}, {"A=B;C=D", 0, npos, 5, 1} /* ';' belongs to the name B;C */, {"xx A=B, C=D", 3, npos, npos, 2},
                          {"A=B, C=D junk", 0, 8, 8, 2}};
    for (const Stop& s : stops) {
        std::vector<vk::BitFieldAssignment> l;
        auto rs = vk::parseBitFieldAssignmentList(err, s.text, l, s.start, s.end);
        EXPECT_TRUE(rs.first) << s.text;
        EXPECT_EQ(rs.second, s.position) << s.text;
        EXPECT_EQ(l.size(), s.count) << s.text;
    }
    EXPECT_EQ(err.str(), "");
}

TEST(BitFieldToken, ScanAndPrint) {
    const std::string text = "A[3:0] x";
    // The scan passes the blank after ']' and leaves next on the x at offset 7, which print shows
    // as trailing text.
    vk::BitFieldToken t = vk::scanBitFieldSpec(text, 0);
    EXPECT_TRUE(t.complete);
    EXPECT_FALSE(t.mismatched);
    EXPECT_EQ(t.next, 7u);
    std::ostringstream os;
    t.print(os, text);
    EXPECT_EQ(os.str(), "bitspec: field:A msb:3(0x0000000000000003) lsb:0(0x0000000000000000) trailing:x");

    // Without a closing bracket the token is marked as mismatched, but the part already read is
    // kept: the MSB text x has length 1.
    vk::BitFieldToken open = vk::scanBitFieldSpec("B[x", 0);
    EXPECT_TRUE(open.mismatched);
    EXPECT_EQ(open.msbLength, 1u);
    std::ostringstream os2;
    open.print(os2, "B[x");
    EXPECT_EQ(os2.str(), "mismatched: field:B msb:x");

    vk::BitFieldAssignment partial;
    std::ostringstream err, os3;
    // Only the left side is filled in, so the assignment prints as partial with nothing after its
    // '='.
    vk::parseBitFieldSpec(err, "Q[1]", partial.lhs);
    partial.print(os3, "Q[1]");
    EXPECT_EQ(os3.str(), "partial:[Q[0x0000000000000001]=]");
}

TEST(NameValueItem, ItemsAndDelimiters) {
    struct Case {
        // A std::string, not a C string, because one row holds a NUL byte that would otherwise cut
        // the text short.
        std::string text;
        const char* delimiters;
        size_t start;
        const char* printed;
        size_t next;
    };
    // A blank ends an item as a delimiter does, so "a b,c" gives the name a and goes on at 2. Only
    // the first '=' parts name from value: "a=b=c" has the value b=c. An '=' with nothing on one
    // side still yields that part, printed as <null>, whereas "name" without any '=' has no value
    // at all. Null and empty delimiter sets are accepted.
    const Case cases[] = {
        {"a=1,b = 2", ",", 0, "(a)=(1)+[,]+'b = 2'", 4},
        {"a=1,b = 2", ",", 4, "(b)=(2)+end-of-string", npos},
        {"a b,c", ",", 0, "(a)+'b,c'", 2},
        {"a=,", ",", 0, "(a)=(<null>)+[,]+end-of-string", npos},
        {"=v", nullptr, 0, "(<null>)=(v)+end-of-string", npos},
        {"a=b=c  d", "", 0, "(a)=(b=c)+'d'", 7},
        {"  ", ",", 0, "+end-of-string", npos},
        {"", ",", 0, "+end-of-string", npos},
        {"name", ",", 0, "(name)+end-of-string", npos},
        {std::string("a\0b=1;x", 7), ";,", 0, "", 6},
    };
    for (const Case& c : cases) {
        vk::NameValueItem item = vk::scanNameValueItem(c.text, c.delimiters, c.start);
        EXPECT_EQ(item.next, c.next) << c.text;
        // An empty expectation means that the printed form is not compared, as in the row with the
        // NUL byte.
        if (*c.printed) {
            std::ostringstream os;
            item.print(os, c.text);
            EXPECT_EQ(os.str(), c.printed) << c.text;
        }
    }
    // The NUL counts as an ordinary byte of the name, so the length is 3, and the semicolon at
    // offset 5 is reported as the delimiter.
    vk::NameValueItem nul = vk::scanNameValueItem(std::string("a\0b=1;x", 7), ";,", 0);
    EXPECT_EQ(nul.nameLength, 3u);
    EXPECT_EQ(nul.delimiter, ';');

    // The shape the bus slave's settings rely on: walk the items with "," as delimiter.
    const std::string settings = "unaligned=1, mode = 0x2,last=077";
    std::vector<std::pair<std::string, uint64_t>> seen;
    // Each item gives the start of the following one. npos ends the walk, so it has to be tested
    // before p is used as an offset.
    for (size_t p = 0; p != npos && p <= settings.size();) {
        vk::NameValueItem item = vk::scanNameValueItem(settings, ",", p);
        ASSERT_TRUE(item.hasName && item.hasValue);
        // The end of the value bounds the number, which keeps the comma after it out of the
        // conversion. The leading zero makes 077 octal, hence 63 in the expected list.
        vk::UnsignedToken v =
            vk::parseUnsignedField(settings, item.valueStart, item.valueStart + item.valueLength, false);
        ASSERT_TRUE(v.ok);
        seen.emplace_back(settings.substr(item.nameStart, item.nameLength), v.value);
        p = item.next;
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint64_t>>{{"unaligned", 1}, {"mode", 2}, {"last", 63}}));
}

std::string argumentsOf(const vk::NameArgumentEntry& e) {
    std::ostringstream os;
    e.print(os);
    return os.str();
}

TEST(NameArgumentList, EntriesAndReports) {
    struct Case {
        const char* text;
        size_t start;
        bool ok;
        size_t position;
        // Entries completed before a failure remain in the list: "f(a) g(b)" fails for lack of a
        // comma at offset 5, yet f(a) is kept.
        std::vector<std::string> entries;
        const char* report;
    };
    // The report repeats the text from the start offset, and its caret counts from there as well.
    // For "xx f(a" with start 3 it shows "f(a", with the caret after the 14 characters of
    // "Expected ')': " plus 3, so 17 spaces.
    const Case cases[] = {
        {"f(a, b), g()", 0, true, npos, {"f(a, b)", "g()"}, ""},
        {"f(a(b, c), d)", 0, true, npos, {"f(a(b, c), d)"}, ""},
        {" dom ( x ,y ) ", 0, true, npos, {"dom(x, y)"}, ""},
        {"", 0, true, npos, {}, ""},
        {"   ", 0, true, npos, {}, ""},
        {"f(a, b", 0, false, npos, {}, "Expected ')': f(a, b\n                    ^--- HERE\n"},
        {"f(a) g(b)", 0, false, 5, {"f(a)"}, "Expected ',': f(a) g(b)\n                   ^--- HERE\n"},
        {"f(a),", 0, false, npos, {"f(a)"}, "Expected more after ',': f(a),\n                              ^--- HERE\n"},
        {"f(a), ", 0, false, npos, {"f(a)"}, "Expected more after ',': f(a), \n                               ^--- HERE\n"},
        {"(a)", 0, false, 0, {}, "Expected to find name : (a)\n                        ^--- HERE\n"},
        {"f", 0, false, npos, {}, "Expected to find '(' : f\n                        ^--- HERE\n"},
        {"xx f(a", 3, false, npos, {}, "Expected ')': f(a\n                 ^--- HERE\n"},
        {"f(a,", 0, false, npos, {}, "Expected ')': f(a,\n                  ^--- HERE\n"},
    };
    for (const Case& c : cases) {
        std::vector<vk::NameArgumentEntry> entries;
        std::ostringstream err;
        auto r = vk::parseNameArgumentList(c.text, entries, &err, c.start);
        EXPECT_EQ(r, std::make_pair(c.ok, c.position)) << c.text;
        std::vector<std::string> printed;
        for (const auto& e : entries)
            printed.push_back(argumentsOf(e));
        EXPECT_EQ(printed, c.entries) << c.text;
        EXPECT_EQ(err.str(), c.report) << c.text;
        std::vector<vk::NameArgumentEntry> silent;
        // The stream is optional: without one the result must be the same pair, only with no
        // report.
        EXPECT_EQ(vk::parseNameArgumentList(c.text, silent, nullptr, c.start), r);
    }
    // Ranges of names and arguments.
    std::vector<vk::NameArgumentEntry> entries;
    // Ends are exclusive and the blanks around a name or an argument are left out: dom fills
    // offsets 1 to 3, so its range is 1 to 4, and x at offset 7 gives 7 to 8.
    vk::parseNameArgumentList(" dom ( x ,y ) ", entries, nullptr);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].nameBegin, 1u);
    EXPECT_EQ(entries[0].nameEnd, 4u);
    ASSERT_EQ(entries[0].arguments.size(), 2u);
    EXPECT_EQ(entries[0].arguments[0].begin, 7u);
    EXPECT_EQ(entries[0].arguments[0].end, 8u);
    EXPECT_EQ(entries[0].arguments[1].begin, 10u);
    EXPECT_EQ(entries[0].arguments[1].end, 11u);
}

// Depth is bounded only by the text: printing and destroying use no stack per level.
TEST(CallTree, DeepNesting) {
    const size_t depth = 200000;
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += "f(";
    text += "x, y";
    text += std::string(depth, ')');
    auto [root, position] = vk::parseCallTree(text);
    ASSERT_NE(root, nullptr);
    std::unique_ptr<vk::CallTreeNode> owner(root);
    EXPECT_EQ(position, npos);
    std::ostringstream os;
    root->print(os);
    // The input uses the printer's own spacing, a comma and one blank, so printing must give back
    // the same text.
    EXPECT_EQ(os.str(), text);

    // The first 2 * depth bytes are just the repeated "f(", without arguments or closing brackets.
    auto [open, stop] = vk::parseCallTree(text.substr(0, 2 * depth)); // every call left open
    ASSERT_NE(open, nullptr);
    vk::CallTreeNode* top = open;
    // An unfinished parse returns the node it stopped at, not the root. The whole tree hangs from
    // the root, so climb there before deleting; deleting the returned node would leave its
    // ancestors behind.
    while (top->parent)
        top = top->parent;
    delete top;
}

TEST(CallTree, NodesPositionsAndStops) {
    struct Case {
        const char* text;
        const char* stopName; // name of the node returned
        size_t position;
        const char* tree;     // the root printed
    };
    // The node returned is the root when the root was completed, and otherwise the node where
    // reading stopped: b in "f(a, b", g in "f(g(x) y)". A comma or ')' outside any call ends the
    // parse, so "a, b" stops at 1. Printing closes calls that the text left open, so "f(a, b"
    // prints as "f(a, b)".
    const Case cases[] = {
        {"top(a, b(c, d))", "top", npos, "top(a, b(c, d))"},
        {"top(a) rest", "top", 7, "top(a)"},
        {"a, b", "a", 1, "a"},
        {"  plain  ", "plain", npos, "plain"},
        {"f(a, b", "b", npos, "f(a, b)"},
        {"a)", "a", 1, "a"},
        {"f(g(x) y)", "g", 7, "f(g(x))"},
        {"f(g(x) z, h)", "g", 6, "f(g(x))"},
        {"f(g(x)", "g", npos, "f(g(x))"}, // the closed call keeps its name
        {"f()", "f", npos, "f()"},
    };
    for (const Case& c : cases) {
        auto [node, position] = vk::parseCallTree(c.text);
        ASSERT_NE(node, nullptr) << c.text;
        vk::CallTreeNode* root = node;
        while (root->parent)
            root = root->parent;
        // Ownership starts at the root, since the node returned may be one of its descendants.
        std::unique_ptr<vk::CallTreeNode> owner(root);
        EXPECT_EQ(node->name, c.stopName) << c.text;
        EXPECT_EQ(position, c.position) << c.text;
        std::ostringstream os;
        root->print(os);
        EXPECT_EQ(os.str(), c.tree) << c.text;
    }
    EXPECT_EQ(vk::parseCallTree(" \t\n").first, nullptr);
    EXPECT_EQ(vk::parseCallTree("").second, npos);

    auto [root, position] = vk::parseCallTree("top(a, b(c, d))");
    std::unique_ptr<vk::CallTreeNode> owner(root);
    ASSERT_EQ(root->children.size(), 2u);
    const vk::CallTreeNode* a = root->children[0];
    const vk::CallTreeNode* b = root->children[1];
    // The text ends with the root's own ')', so its end is npos and not the length 15.
    EXPECT_EQ(root->end, npos);
    EXPECT_EQ(std::make_pair(a->start, a->end), std::make_pair(size_t(4), size_t(5)));
    // A node starts right after the '(' or comma before it, so the blank at offset 6 belongs to b
    // although its name starts at 7. Its end, 14, is one past its own ')'.
    EXPECT_EQ(std::make_pair(b->start, b->end), std::make_pair(size_t(6), size_t(14)));
    ASSERT_EQ(b->children.size(), 2u);
    EXPECT_EQ(std::make_pair(b->children[1]->start, b->children[1]->end), std::make_pair(size_t(11), size_t(13)));
    EXPECT_EQ(b->children[0]->parent, b);
    auto open = vk::parseCallTree("f(");
    // The node returned is the empty argument opened by '(', so its parent f is the root that has
    // to be owned.
    std::unique_ptr<vk::CallTreeNode> openOwner(open.first->parent);
    EXPECT_EQ(open.first->start, npos); // the '(' was the last byte
}

TEST(NumberLists, RangesItemsAndNumbers) {
    using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
    struct Case {
        const char* text;
        size_t start, end;
        Ranges ranges;
        size_t stop;
    };
    // A single number becomes a range with equal ends. If nothing usable follows the dash, the
    // first number still counts and the stop is the dash: "5-x" gives 5 to 5 and stops at 1.
    // 18446744073709551616 is 2 to the power 64, one more than uint64_t can hold, so it adds no
    // range and the stop is its first digit. With an end of 5, "xx1-2,3" is cut before its comma
    // and 5 is returned.
    const Case cases[] = {
        {"1-10, 15, 22-23", 0, npos, {{1, 10}, {15, 15}, {22, 23}}, npos},
        {"1 - 4", 0, npos, {{1, 4}}, npos},
        {"1, 2,", 0, npos, {{1, 1}, {2, 2}}, 4},
        {"1, ", 0, npos, {{1, 1}}, npos},
        {"1-2,", 0, npos, {{1, 2}}, 3},
        {"5-x", 0, npos, {{5, 5}}, 1},
        {"5-", 0, npos, {{5, 5}}, 1},
        {"x", 0, npos, {}, 0},
        {" , 1", 0, npos, {}, 1},
        {"", 0, npos, {}, npos},
        {"  ", 0, npos, {}, npos},
        {"3;4", 0, npos, {{3, 3}}, 1},
        {"1-2 3", 0, npos, {{1, 2}}, 4},
        {"0x10-0x1f", 0, npos, {{16, 31}}, npos},
        {"18446744073709551616", 0, npos, {}, 0},
        {"xx1-2,3", 2, npos, {{1, 2}, {3, 3}}, npos},
        {"xx1-2,3", 2, 5, {{1, 2}}, 5},
        {"1", npos, npos, {}, npos},
    };
    for (const Case& c : cases) {
        Ranges ranges;
        EXPECT_EQ(vk::parseRangeList(c.text, ranges, c.start, c.end), c.stop) << c.text;
        EXPECT_EQ(ranges, c.ranges) << c.text;
    }

    std::vector<vk::RangeItem> items;
    // The separator is the caller's choice, here a colon. In "7:x" the item keeps its 7 without a
    // last value, and the parse stops at that colon, offset 9.
    EXPECT_EQ(vk::parseRangeItems("1:3, 5, 7:x", ':', items), 9u);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].hasLast);
    EXPECT_EQ(items[0].last, 3u);
    EXPECT_FALSE(items[1].hasLast);
    EXPECT_EQ(items[1].first, 5u);
    EXPECT_FALSE(items[2].hasLast);

    struct ListCase {
        const char* text;
        std::vector<uint64_t> values;
        size_t stop;
    };
    // A comma that no number follows is not consumed: both "1, x" and "1," stop at 1, on the
    // comma. A number may end at any other byte, as "5k" does, and that byte's offset is returned.
    const ListCase lists[] = {{"1, 2,3", {1, 2, 3}, npos}, {"1, x", {1}, 1},     {"1,  ", {1}, 1},
                              {"1,", {1}, 1},             {"x", {}, 0},          {"  ", {}, npos},
                              {"7 8", {7}, 2},            {"0x10,010", {16, 8}, npos}, {"5k", {5}, 1}};
    for (const ListCase& c : lists) {
        std::vector<uint64_t> values;
        EXPECT_EQ(vk::parseNumberList(c.text, values), c.stop) << c.text;
        EXPECT_EQ(values, c.values) << c.text;
    }
}

// Turns the flags into indices, so that a failed comparison prints the numbers themselves.
std::vector<int> setBits(const std::vector<bool>& bits) {
    std::vector<int> out;
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            out.push_back(int(i));
    return out;
}

TEST(NumberSet, BitsAndReports) {
    struct Case {
        const char* text;
        unsigned maximum;
        // Chooses what happens above the maximum. When true, the whole text is refused; when
        // false, values are lowered to the maximum, so with a maximum of 7 "6-9" sets bits 6 and
        // 7, and "9" sets bit 7.
        bool reject;
        bool ok;
        size_t stop;
        std::vector<int> bits;
        const char* report;
    };
    const Case cases[] = {
        {"1-10, 15, 22-23", 31, true, true, npos, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 22, 23}, ""},
        {"5-3", 31, true, false, npos, {}, "Failed to parse cpus:-\n     5-3\nThe range 5-3 is not an ascending range.\n"},
        {"1, 2,", 31, true, false, 4, {},
         "Failed to parse cpus:-\n     1, 2,\n         ^\nExpecting a list of numbers like:-\n     1-10, 15, 22-23\n"},
        {"6-9", 7, false, true, npos, {6, 7}, ""},
        {"9", 7, false, true, npos, {7}, ""},
        {"6-9", 7, true, false, npos, {},
         "Failed to parse cpus:-\n     6-9\nThe range 6-9 specifies a maximum greater than 7.\n"},
        {"1, 9", 7, true, false, npos, {},
         "Failed to parse cpus:-\n     1, 9\nThe range 9 specifies a maximum greater than 7.\n"},
        {"", 7, true, true, npos, {}, ""},
    };
    for (const Case& c : cases) {
        // Two bits are set beforehand to show that the old contents are dropped, even by empty
        // text or a refused one. A failure leaves no partial set either: "1, 9" with a maximum of
        // 7 does not keep bit 1.
        std::vector<bool> bits = {true, true};
        std::ostringstream err;
        auto r = vk::parseNumberSet(bits, err, "cpus", c.text, c.maximum, c.reject);
        EXPECT_EQ(r, std::make_pair(c.ok, c.stop)) << c.text;
        EXPECT_EQ(setBits(bits), c.bits) << c.text;
        EXPECT_EQ(err.str(), c.report) << c.text;
    }
    // The maximum is written unsigned.
    std::vector<bool> bits;
    std::ostringstream err;
    // 5000000000 does not fit in 32 bits, so it must be compared in the wider type; cut to 32 bits
    // it would pass as a smaller number.
    vk::parseNumberSet(bits, err, "x", "5000000000", 4294967295u, true);
    EXPECT_EQ(err.str(), "Failed to parse x:-\n     5000000000\nThe range 5000000000 specifies a maximum greater than "
                         "4294967295.\n");
    // The caret counts from the start of the range.
    std::ostringstream err2;
    // The offset returned counts from the start of the whole text, so the second comma is at 6,
    // while the caret stands two places into the echoed "1,,".
    auto r = vk::parseNumberSet(bits, err2, "ids", "ids=1,,", 7, false, 4);
    EXPECT_EQ(r, std::make_pair(false, size_t(6)));
    EXPECT_EQ(err2.str(), "Failed to parse ids:-\n     1,,\n       ^\nExpecting a list of numbers like:-\n     "
                          "1-10, 15, 22-23\n");
}

} // namespace
