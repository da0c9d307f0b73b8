// Resource records on the wire, checked word for word against python's encoding of the expected
// object (tolvi_oracle.py encode), and the client's qualification of received resource lists.
#include "debug/tolvi/tolvi_resource_records.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace tolvi::r0main;

// All bits set, 18446744073709551615, stands for no resource id and no parent. Zero cannot,
// because it is a valid id.
constexpr uint64_t kNone = ~uint64_t(0);

std::string hexWords(const TolviU64Buffer& b) {
    std::string out;
    for (size_t i = 0; i < b.size(); ++i) {
        char text[24];
        // Words are written without leading zeros and with one space between them, the form the
        // oracle prints, since the two are compared as strings. A space, 16 digits and the end
        // mark need 18 of the 24 bytes.
        std::snprintf(text, sizeof text, "%s%llx", i ? " " : "", static_cast<unsigned long long>(b[i]));
        out += text;
    }
    return out;
}

// The oracle's words for each JSON line, in order.
std::vector<std::string> oracleWords(const std::vector<std::string>& jsonLines) {
    std::string input;
    for (const std::string& line : jsonLines)
        input += line + "\n";
    vltest::TempDir dir;
    const std::string path = dir.file("in.txt");
    {
        FILE* f = std::fopen(path.c_str(), "w");
        // EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
        // here the caller's check of the line count stops the test.
        EXPECT_NE(nullptr, f);
        if (f) {
            std::fputs(input.c_str(), f);
            std::fclose(f);
        }
    }
    const vltest::CommandResult run = vltest::runCommand(
        vltest::python() + " " + vltest::shellQuote(vltest::sourceDir() + "/tests/debug/tolvi/tolvi_oracle.py") +
        " encode < " + vltest::shellQuote(path));
    EXPECT_EQ(0, run.status) << run.output;
    return vltest::splitLines(run.output);
}

// The smallest record the writer cases start from. The fields left at their defaults must not be
// written, which is what kBare spells out.
ResourceInfo bare() {
    ResourceInfo r;
    r.rscId = 3;
    r.name = "R0";
    r.cname = "R0";
    r.bitWidth = 32;
    return r;
}

struct WriterCase {
    const char* name;
    std::function<void(TolviU64Buffer&)> write;
    std::string json; // the expected object, members in order
};

const char kBare[] = R"({"rscId":3,"name":"R0","cname":"R0","bitWidth":32})";

std::vector<WriterCase> writerCases() {
    // Each case gets a fresh bare record, changes it and writes it, so cases cannot affect one
    // another. change is captured by value because the returned function runs long after info()
    // has returned.
    auto info = [](std::function<void(ResourceInfo&)> change) {
        return [change](TolviU64Buffer& b) {
            ResourceInfo r = bare();
            change(r);
            appendResourceInfo(b, r);
        };
    };
    return {
        {"bare record", info([](ResourceInfo&) {}), kBare},
        {"parameter without id", info([](ResourceInfo& r) {
             // A missing id is left out only for a parameter. The next case has the same id
             // without parameter info, and there it is written in full as 18446744073709551615.
             r.rscId = kNone;
             r.hasParameterInfo = true;
         }),
         R"({"name":"R0","cname":"R0","bitWidth":32,"parameterInfo":{}})"},
        {"plain record without id", info([](ResourceInfo& r) { r.rscId = kNone; }),
         R"({"rscId":18446744073709551615,"name":"R0","cname":"R0","bitWidth":32})"},
        {"parameter with id", info([](ResourceInfo& r) { r.hasParameterInfo = true; }),
         R"({"rscId":3,"name":"R0","cname":"R0","bitWidth":32,"parameterInfo":{}})"},
        {"hidden and client-side fields are never written", info([](ResourceInfo& r) {
             // These four fields are set and the result must still equal kBare.
             r.isHidden = true;
             r.fullName = "X.R0";
             r.fullCname = "X_R0";
             r.groupName = "G";
         }),
         kBare},
        {"every optional member", info([](ResourceInfo& r) {
             r.name = "Register zero";
             r.cname = "Register_zero";
             r.description = "the first register";
             r.format = "%x";
             r.bitWidth = 96;
             r.type = "numericSigned";
             EnumElementInfo e1;
             e1.value = TolviValue::makeU64(1);
             e1.symbol = "ON";
             e1.description = "switched on";
             EnumElementInfo e2;
             e2.value = TolviValue::makeString("z");
             r.enums = {e1, e2};
             r.rwMode = "r";
             // Zero is a real id and has to be written; the mark for absent is all bits set. The
             // second enum element shows that an empty symbol and description are left out, and
             // the default register info that the flag alone gives an empty object.
             r.subRscId = 0;
             r.parentRscId = 2;
             r.hasRegisterInfo = true;
         }),
         R"({"rscId":3,"name":"Register zero","cname":"Register_zero","description":"the first register",)"
         R"("format":"%x","bitWidth":96,"type":"numericSigned","enums":[{"value":1,"symbol":"ON",)"
         R"("description":"switched on"},{"value":"z"}],"rwMode":"r","subRscId":0,"parentRscId":2,)"
         R"("registerInfo":{}})"},
        {"tags in byte order of their names", info([](ResourceInfo& r) {
             // Inserted out of order on purpose. Upper case sorts before lower case in bytes, so
             // Alpha comes before alpha, and zeta is last.
             r.tags["zeta"] = TolviValue::makeBool(true);
             r.tags["Alpha"] = TolviValue::makeU64(7);
             r.tags["alpha"] = TolviValue::makeString("s");
         }),
         R"({"rscId":3,"name":"R0","cname":"R0","bitWidth":32,"tags":{"Alpha":7,"alpha":"s","zeta":true}})"},
        {"parameter info, false flags absent",
         [](TolviU64Buffer& b) {
             ParameterInfo p;
             // The second word is 9223372036854775808 and has the top bit set, so it must be
             // encoded as a full unsigned number. min is empty and therefore absent.
             p.defaultData = {5, 0x8000000000000000ull};
             p.max = {9};
             appendParameterInfo(b, p);
         },
         R"({"defaultData":{"u64a":[5,9223372036854775808]},"max":{"u64a":[9]}})"},
        {"parameter info, every member",
         [](TolviU64Buffer& b) {
             ParameterInfo p;
             p.defaultData = {1};
             p.defaultString = "text";
             // A vector is written when it has elements, whatever their value: {0} gives [0],
             // while an empty one gives no member.
             p.min = {0};
             p.max = {2};
             p.initOnly = true;
             p.topology = true;
             appendParameterInfo(b, p);
         },
         R"({"defaultData":{"u64a":[1]},"defaultString":"text","min":{"u64a":[0]},"max":{"u64a":[2]},)"
         R"("initOnly":true,"topology":true})"},
        {"register info, lsbOffset 0 and canonicalRn 0 written",
         [](TolviU64Buffer& b) {
             RegisterInfo r;
             // canonicalRn and addressOffset have flags of their own, so a value of 0 can be told
             // from none. lsbOffset has no flag and uses its default as the mark for absent.
             r.hasCanonicalRn = true;
             r.lsbOffset = 0;
             r.addressOffset = 0;
             r.hasAddressOffset = true;
             appendRegisterInfo(b, r);
         },
         R"({"canonicalRn":0,"lsbOffset":0,"addressOffset":0})"},
        {"register info, lsbOffset none and canonicalRn unflagged absent",
         [](TolviU64Buffer& b) {
             RegisterInfo r;
             // Both this and addressOffset are set to nonzero values without their flags, which
             // must keep them out of the JSON.
             r.canonicalRn = 4;
             r.addressOffset = 8;
             r.writeMask = {0xFF};
             r.resetData = {0x10};
             r.resetString = "init";
             appendRegisterInfo(b, r);
         },
         R"({"writeMask":{"u64a":[255]},"resetData":{"u64a":[16]},"resetString":"init"})"},
        {"empty read result", [](TolviU64Buffer& b) { appendResourceReadResult(b, ResourceReadResult()); },
         R"({"data":{"u64a":[]}})"},
        {"full read result",
         [](TolviU64Buffer& b) {
             ResourceReadResult r;
             r.data = {1, 2};
             // Empty strings inside the list are kept, as their position matters. Of the members
             // here only data is written when empty, as the empty read result above shows; a write
             // result without errors is just {}.
             r.strings = {"a", ""};
             r.undefinedBits = {0, 4};
             r.error = {7, 0xE13B};
             appendResourceReadResult(b, r);
         },
         R"({"data":{"u64a":[1,2]},"strings":["a",""],"undefinedBits":{"u64a":[0,4]},"error":{"u64a":[7,57659]}})"},
        {"clean write result", [](TolviU64Buffer& b) { appendResourceWriteResult(b, ResourceWriteResult()); },
         "{}"},
        {"write result with failures",
         [](TolviU64Buffer& b) {
             ResourceWriteResult r;
             r.error = {1, 2};
             appendResourceWriteResult(b, r);
         },
         R"({"error":{"u64a":[1,2]}})"},
        {"group",
         [](TolviU64Buffer& b) {
             ResourceGroupInfo g;
             g.name = "Core registers";
             g.cname = "Core_registers";
             // The list of resources is empty here and still appears, as an empty array.
             appendResourceGroupInfo(b, g, {});
         },
         R"({"name":"Core registers","cname":"Core_registers","resourceList":{"u64a":[]}})"},
    };
}

TEST(ResourceRecordWriters, WordForWordAsTheOracleEncodesThem) {
    const std::vector<WriterCase> cases = writerCases();
    std::vector<std::string> lines;
    for (const WriterCase& c : cases)
        lines.push_back(c.json);
    // One run of the oracle encodes the lines of all cases, and results are matched by position.
    // The size check has to come first, or a missing line would shift the rest and index past the
    // end.
    const std::vector<std::string> expected = oracleWords(lines);
    ASSERT_EQ(cases.size(), expected.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        TolviU64Buffer b;
        cases[i].write(b);
        EXPECT_EQ(expected[i], hexWords(b));
    }
}

TEST(ResourceRecordWriters, ClientReaderTakesBackWhatIsWritten) {
    ResourceInfo r = bare();
    r.description = "d";
    r.enums.resize(1);
    r.enums[0].value = TolviValue::makeU64(3);
    r.enums[0].symbol = "THREE";
    r.subRscId = 9;
    r.tags["t"] = TolviValue::makeBool(true);
    r.parentRscId = 1;
    r.hasParameterInfo = true;
    r.parameterInfo.defaultData = {4};
    r.parameterInfo.initOnly = true;
    r.hasRegisterInfo = true;
    r.registerInfo.lsbOffset = 0;
    r.registerInfo.hasAddressOffset = true;
    r.registerInfo.addressOffset = 0x40;
    TolviU64Buffer b;
    appendResourceInfo(b, r);
    TolviU64JsonReader reader(b.begin, b.end);
    ResourceInfo back;
    readResourceInfo(reader, back);
    // The reader must stop exactly behind the record; words left over would be taken for the next
    // one in a list.
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(r.rscId, back.rscId);
    EXPECT_EQ(r.name, back.name);
    EXPECT_EQ(r.description, back.description);
    ASSERT_EQ(1u, back.enums.size());
    EXPECT_EQ("THREE", back.enums[0].symbol);
    EXPECT_EQ(9u, back.subRscId);
    EXPECT_EQ(1u, back.tags.count("t"));
    EXPECT_EQ(1u, back.parentRscId);
    EXPECT_TRUE(back.hasParameterInfo);
    EXPECT_EQ(std::vector<uint64_t>{4}, back.parameterInfo.defaultData);
    EXPECT_TRUE(back.parameterInfo.initOnly);
    EXPECT_TRUE(back.hasRegisterInfo);
    // Zero has to survive the trip: lost on the way, it would come back as the default that means
    // no offset.
    EXPECT_EQ(0u, back.registerInfo.lsbOffset);
    EXPECT_TRUE(back.registerInfo.hasAddressOffset);
    EXPECT_EQ(0x40u, back.registerInfo.addressOffset);
}

ResourceInfo rec(uint64_t id, const std::string& name, uint64_t parent) {
    ResourceInfo r;
    r.rscId = id;
    r.name = name;
    // The suffix makes the two names differ, so a fullCname built from name instead of cname would
    // show.
    r.cname = name + "_c";
    r.parentRscId = parent;
    return r;
}

TEST(IndexResourceInfoList, QualifiesByParentsWhateverTheOrder) {
    // The child comes first; its parent is itself a field of R.
    std::vector<ResourceInfo> list = {rec(12, "flags", 11), rec(10, "R", kNone), rec(11, "lo", 10)};
    // Drops the suffix rec() adds, leaving plain names to join. Names are joined with a dot and
    // cnames with an underscore, and each record keeps its place in the list.
    list[0].cname = "flags";
    list[1].cname = "R";
    list[2].cname = "lo";
    indexResourceInfoList(list);
    EXPECT_EQ("R.lo.flags", list[0].fullName);
    EXPECT_EQ("R_lo_flags", list[0].fullCname);
    EXPECT_EQ("R", list[1].fullName);
    EXPECT_EQ("R.lo", list[2].fullName);
    EXPECT_EQ("R_lo", list[2].fullCname);
}

TEST(IndexResourceInfoList, MissingParentsAndCyclesEnd) {
    // Parent 99 is not in the list, so orphan keeps its own name. Records 2 and 3 are each other's
    // parent, and following them without a stop would not end.
    std::vector<ResourceInfo> list = {rec(1, "orphan", 99), rec(2, "a", 3), rec(3, "b", 2),
                                      rec(kNone, "unindexed", 1)};
    indexResourceInfoList(list);
    EXPECT_EQ("orphan", list[0].fullName);
    EXPECT_EQ("orphan_c", list[0].fullCname);
    // Each qualifies at most once: b first takes a's own name, then a takes b's qualified one.
    EXPECT_EQ("a.b", list[2].fullName);
    EXPECT_EQ("a.b.a", list[1].fullName);
    EXPECT_EQ("a_c_b_c_a_c", list[1].fullCname);
    // Without an id a record is no one's parent, yet it is qualified by its own.
    EXPECT_EQ("orphan.unindexed", list[3].fullName);
}

// Ids are not required to be unique. Two records share id 1, and child, whose parent is 1, is
// named after the one further down the list.
TEST(IndexResourceInfoList, LaterOfTwoEqualIdsIsTheParent) {
    std::vector<ResourceInfo> list = {rec(1, "first", kNone), rec(1, "second", kNone), rec(2, "child", 1)};
    indexResourceInfoList(list);
    EXPECT_EQ("second.child", list[2].fullName);
}

TEST(IndexResourceInfoList, LongChainOfParents) {
    std::vector<ResourceInfo> list;
    // A chain of 5000 records, each the child of the one before. The last name is 5000 letters and
    // 4999 dots, 9999 characters. The full names together take about 25 million, and that total
    // grows with the square of the length, which matters when raising the count.
    for (uint64_t i = 0; i < 5000; ++i)
        list.push_back(rec(i, "n", i == 0 ? kNone : i - 1));
    indexResourceInfoList(list);
    EXPECT_EQ(2 * 5000u - 1, list.back().fullName.size());
}

} // namespace
