// The DWARF database against readers we did not write, over programs gcc and clang build with
// -gdwarf-3 and -gdwarf-4 (C and C++, -O2 with inlining, -ffunction-sections for DW_AT_ranges):
// unit count, producers, subprogram names and ranges equal what dwarf_oracle.py takes from
// llvm-dwarfdump, and the numbered dump's entry headers equal those of `readelf -wi`.  Units of
// -gdwarf-5 are refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "debuginfo/dwarf_info_db.h"
#include "tests/support/temp_dir.h"

namespace dwarf_info_oracle_test {

namespace {

using namespace DebugInfoDB;

// noinline gives sum, report and walk code of their own, while square may be folded into its
// callers, which then carry inlined entries for it below their own.
const char* const kCProgram = R"(
#include <stdio.h>
enum colour { RED = -2, GREEN, BLUE = 0x7f };
struct point { int x, y; unsigned flag : 3; };
static int table[16];
static inline int square(int v) { return v * v + table[v & 15]; }
__attribute__((noinline)) static int sum(const struct point* p) { return square(p->x) + square(p->y); }
__attribute__((noinline, section(".text.cold_path"))) void report(int v) { printf("%d\n", v); }
__attribute__((noinline)) int walk(int n) {
    struct point p = {n, n + 1, 2};
    int s = 0;
    for (int i = 0; i < n; ++i) { p.x += i; s += sum(&p); }
    if (s == 42) report(s);
    return s + (int)BLUE;
}
int main(int argc, char** argv) { (void)argv; return walk(argc) + square(argc); }
)";

const char* const kCppProgram = R"(
#include <vector>
namespace shapes {
struct Shape { virtual ~Shape() {} virtual int area() const = 0; int id = 0; };
struct Box : Shape { int w, h; Box(int a, int b) : w(a), h(b) {} int area() const override { return w * h; } };
template <class T> T twice(T v) { return v + v; }
}
static int total(const std::vector<shapes::Shape*>& all) {
    int s = 0;
    for (const shapes::Shape* shape : all) s += shapes::twice(shape->area());
    return s;
}
int main(int argc, char**) {
    shapes::Box a(argc, 2), b(3, argc);
    std::vector<shapes::Shape*> all{&a, &b};
    auto scale = [argc](int v) { return v * argc; };
    return scale(total(all)) + (int)shapes::twice(1.5);
}
)";

// The position of a name is the index that Bytes and Size take, and Load hands indices 0 to 4 on
// in this order, so a name moved here has to move there as well.
const char* const kSections[] = {".debug_info", ".debug_abbrev", ".debug_loc", ".debug_str", ".debug_ranges"};

// Owns the section bytes. Bytes returns pointers into these strings, so they hold just as long as
// the Image lives unchanged. The two vectors run in parallel, one slot per name.
struct Image {
    std::vector<std::string> sections; // in the order of kSections; absent ones empty
    std::vector<bool> present;
};

Image ReadSections(const vltest::TempDir& dir, const std::string& elf) {
    Image image;
    for (const char* name : kSections) {
        const std::string out = dir.file(std::string("section") + name);
        // Without an output file objcopy would rewrite its input, so the copy goes to a scratch
        // file and the program stays as linked for readelf later on. A section the program lacks
        // makes the command fail, which counts here as an answer and not as an error.
        const vltest::CommandResult dumped = vltest::runCommand(
            "objcopy --dump-section " + std::string(name) + "=" + vltest::shellQuote(out) + " " +
            vltest::shellQuote(elf) + " " + vltest::shellQuote(dir.file("scratch")) + " 2>/dev/null");
        image.present.push_back(dumped.status == 0);
        // An absent section still gets its slot; otherwise the later sections would move down by
        // one index.
        image.sections.push_back(dumped.status == 0 ? vltest::readFile(out) : std::string());
    }
    return image;
}

// Null stands for an absent section. One that is present but empty gives a non-null pointer with
// size 0.
const uint8_t* Bytes(const Image& image, size_t index) {
    return image.present[index] ? reinterpret_cast<const uint8_t*>(image.sections[index].data()) : nullptr;
}

uint32_t Size(const Image& image, size_t index) {
    return static_cast<uint32_t>(image.sections[index].size());
}

void Load(DWARFInfoDB& db, const Image& image) {
    db.LoadDWARF(Bytes(image, 0), Size(image, 0), Bytes(image, 1), Size(image, 1), Bytes(image, 2), Size(image, 2),
                 Bytes(image, 3), Size(image, 3), Bytes(image, 4), Size(image, 4), false, 8);
}

// Walks the tree depth first and adds one line per subprogram that has code, in the form
// "subprogram walk 1150-1190". Declarations and functions without a non-empty range give no line,
// yet their children are still visited, as are those of namespaces and other entries.
void CollectSubprograms(DWARFInfoTreeNode& node, std::vector<std::string>& lines) {
    for (const NodeRef& child : node.GetChildren()) {
        if (child->tag == DW_TAG_subprogram && !child->IsDeclaration()) {
            std::string ranges;
            for (const AddressRange& range : child->addressRanges) {
                // A range that ends where it begins covers no address; a function with no other
                // ranges is left out altogether.
                if (range.begin == range.end) continue;
                char text[64];
                // The tree keeps begin and end as read, so the base is added here: begin 0x10, end
                // 0x20 and base 0x1000 print as 1010-1020. Two 16-digit numbers, comma, dash and
                // terminator need 35 bytes, which the buffer holds.
                std::snprintf(text, sizeof text, "%s%lx-%lx", ranges.empty() ? "" : ",",
                              static_cast<unsigned long>(range.begin + range.base),
                              static_cast<unsigned long>(range.end + range.base));
                ranges += text;
            }
            if (!ranges.empty()) lines.push_back(std::string("subprogram ") + child->GetName() + " " + ranges);
        }
        CollectSubprograms(*child, lines);
    }
}

// The result is compared with the script's lines by position: unit count, producers, subprograms.
// The subprograms are sorted, so their place in the tree does not matter; the producers stay in
// unit order, so theirs does.
std::vector<std::string> Summary(DWARFInfoDB& db) {
    std::vector<std::string> lines{"units " + std::to_string(db.root->children.size())};
    for (const NodeRef& unit : db.root->children) lines.push_back(std::string("producer ") + unit->GetProducer());
    std::vector<std::string> subprograms;
    CollectSubprograms(*db.root, subprograms);
    std::sort(subprograms.begin(), subprograms.end());
    lines.insert(lines.end(), subprograms.begin(), subprograms.end());
    return lines;
}

// " <depth><offset>: Abbrev Number: n (DW_TAG_x)" lines; null entries (number 0) are left out.
struct Header {
    int depth;
    unsigned offset, abbreviation;
    std::string tag;
};

std::vector<Header> Headers(const std::string& text) {
    std::vector<Header> headers;
    for (const std::string& line : vltest::splitLines(text)) {
        Header h{};
        char tag[128] = "";
        // " <1><2d>: Abbrev Number: 2 (DW_TAG_member)" gives depth 1, offset 0x2d, number 2 and
        // the tag. The scan has to come first, since an empty line has no first or last character
        // to test. It also matches without the leading blank or the closing parenthesis, hence the
        // two checks after it.
        if (std::sscanf(line.c_str(), " <%d><%x>: Abbrev Number: %u (%127[^)])", &h.depth, &h.offset,
                        &h.abbreviation, tag) == 4 &&
            h.abbreviation != 0 && line[0] == ' ' && line.back() == ')') {
            h.tag = tag;
            headers.push_back(h);
        }
    }
    return headers;
}

struct Build {
    const char* name;
    const char* compiler;
    const char* source; // file name
    const char* options;
};

// The first field becomes part of the test's name, so it must be unique and made of letters and
// digits. The third must be one of the two files the test writes.
const Build kBuilds[] = {
    {"GccCDwarf4", "gcc", "p.c", "-O2 -gdwarf-4"},
    {"GccCDwarf3Sections", "gcc", "p.c", "-O2 -gdwarf-3 -ffunction-sections"},
    {"GccCDwarf2", "gcc", "p.c", "-O0 -gdwarf-2"},
    {"ClangCDwarf4Sections", "clang", "p.c", "-O2 -gdwarf-4 -ffunction-sections"},
    {"ClangCDwarf3", "clang", "p.c", "-O2 -gdwarf-3"},
    {"GccCppDwarf4Sections", "g++", "p.cpp", "-O2 -gdwarf-4 -ffunction-sections"},
    {"GccCppDwarf3", "g++", "p.cpp", "-O1 -gdwarf-3"},
    {"ClangCppDwarf4", "clang++", "p.cpp", "-O2 -gdwarf-4"},
    {"ClangCppDwarf3Sections", "clang++", "p.cpp", "-O2 -gdwarf-3 -ffunction-sections"},
};

class DwarfOracle : public testing::TestWithParam<Build> {};

TEST_P(DwarfOracle, UnitsProducersSubprogramsAndDumpHeaders) {
    const Build& build = GetParam();
    vltest::TempDir dir;
    dir.write("p.c", kCProgram);
    dir.write("p.cpp", kCppProgram);
    const std::string elf = dir.file("p");
    // The build runs inside the temporary directory, so the relative output name p is the file
    // that elf names. A compiler that cannot be run fails the test here; it is not skipped.
    const vltest::CommandResult built = vltest::runCommand("cd " + vltest::shellQuote(dir.path()) + " && " +
                                                           build.compiler + " " + build.options + " " +
                                                           build.source + " -o p");
    ASSERT_EQ(built.status, 0) << built.output;

    const vltest::CommandResult oracle = vltest::runCommand(
        vltest::python() + " " + vltest::shellQuote(vltest::sourceDir() + "/tests/debuginfo/dwarf_oracle.py") + " " +
        vltest::shellQuote(elf));
    ASSERT_EQ(oracle.status, 0) << oracle.output;
    const std::vector<std::string> expected = vltest::splitLines(oracle.output);
    // The count, one producer and one subprogram make three lines; fewer would leave nothing worth
    // comparing.
    ASSERT_GE(expected.size(), 3u) << oracle.output;

    const Image image = ReadSections(dir, elf);
    DWARFInfoDB db;
    testing::internal::CaptureStderr(); // location lists in sec_offset form are refused with a message each
    Load(db, image);
    // Summary walks the children as they stand, so the units are loaded before it runs. The
    // comparison of unitsTotal with unitsLoaded below checks that none was left out.
    db.root->LoadAllUnits();
    const std::vector<std::string> summary = Summary(db);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(summary, expected);
    EXPECT_EQ(db.unitsTotal, db.unitsLoaded);

    // Entry headers of the numbered dump against readelf's, null entries aside.  Vendor tags that
    // our name table leaves unnamed are compared by depth, offset and abbreviation number.
    testing::internal::CaptureStdout();
    db.DumpTree(1);
    const std::string dump = testing::internal::GetCapturedStdout();
    const vltest::CommandResult readelf = vltest::runCommand("readelf -wi " + vltest::shellQuote(elf));
    ASSERT_EQ(readelf.status, 0);
    const std::vector<Header> theirs = Headers(readelf.output);
    const std::vector<Header> ours = Headers(dump);
    // The loop indexes both lists with one counter, so unequal lengths must stop the test here.
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_GT(ours.size(), 20u);
    size_t named = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        // One missing or extra entry shifts all that follow, so the first mismatch in position
        // ends the test, whereas a wrong tag name lets the loop go on.
        ASSERT_EQ(ours[i].depth, theirs[i].depth) << i;
        ASSERT_EQ(ours[i].offset, theirs[i].offset) << i;
        ASSERT_EQ(ours[i].abbreviation, theirs[i].abbreviation) << i;
        // rfind with position 0 can match at the start alone, which makes this a prefix test.
        if (ours[i].tag.rfind("DW_TAG_lo_user", 0) == 0) continue;
        EXPECT_EQ(ours[i].tag, theirs[i].tag) << i;
        ++named;
    }
    // Keeps the skip above from emptying the comparison: of 21 entries at least 11 must have been
    // compared by tag name.
    EXPECT_GT(named, ours.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Compilers, DwarfOracle, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& info) { return std::string(info.param.name); });

TEST(DwarfOracleVersion5, UnitsAreRefusedWithTheExactMessage) {
    vltest::TempDir dir;
    dir.write("p.c", kCProgram);
    const vltest::CommandResult built =
        vltest::runCommand("cd " + vltest::shellQuote(dir.path()) + " && gcc -O2 -gdwarf-5 p.c -o p");
    ASSERT_EQ(built.status, 0) << built.output;
    const Image image = ReadSections(dir, dir.file("p"));
    DWARFInfoDB db;
    db.setQuiet(false);
    testing::internal::CaptureStderr();
    // Loading alone must give both messages; LoadAllUnits is not called. The count of 1 in the
    // expected text relies on p.c being the one unit in the linked program.
    Load(db, image);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages,
              "DWARFInfoDB::LoadCompileUnit: DWARF .debug_info version 5 not supported (only versions 2 and 3 are "
              "supported)\n"
              "DWARFInfoDB::LoadDWARF: warning: skipped 1 compilation unit of version 5; only versions 2 to 4 are "
              "read (build with -gdwarf-3)\n");
    // A refused unit leaves no node behind, but its version is still recorded.
    EXPECT_TRUE(db.root->children.empty());
    EXPECT_EQ(db.lastVersion, 5);
}

} // namespace

} // namespace dwarf_info_oracle_test
