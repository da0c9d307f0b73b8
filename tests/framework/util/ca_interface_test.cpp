/*
 * Drives a registry that keeps one interface pointer and one revision for each name: dummy objects
 * go in, and the tests compare what lookups, enumeration and the captured standard error give
 * back. A lookup states the lowest revision the caller can use and, on success, reports the
 * revision held through an optional pointer. The registry enters itself at construction, so its
 * own names also turn up in the enumerations. The tests tell the dummy objects apart by address
 * alone.
 */
#include "framework/util/ca_interface.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using ruravi::CAInterface;
using ruravi::CAInterfaceRegistry;

struct Face : CAInterface {
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

struct Recorder : ruravi::InterfaceVisitor {
    // Names are copied into strings, so the list does not depend on how long the visited pointers
    // live.
    std::vector<std::pair<std::string, uint32_t>> seen;
    void VisitInterface(const char* name, uint32_t revision) override { seen.emplace_back(name, revision); }
};

TEST(CAInterfaceRegistry, RegistersItselfAsAskedAtConstruction) {
    // Starts at 99 so that the 0 read back proves the lookup wrote the revision.
    uint32_t rev = 99;
    CAInterfaceRegistry both("both", true);
    EXPECT_EQ(both.ObtainInterface("ruravi.CAInterfaceRegistry", 0, &rev), &both);
    EXPECT_EQ(rev, 0u);
    EXPECT_EQ(both.ObtainInterface("ruravi.CAInterface", 0, nullptr), &both);
    EXPECT_STREQ(both.GetName(), "both");

    CAInterfaceRegistry plain("plain", false);
    EXPECT_EQ(plain.ObtainInterface("ruravi.CAInterfaceRegistry", 0, nullptr), nullptr);
    EXPECT_EQ(plain.ObtainInterface("ruravi.CAInterface", 0, nullptr), &plain);
}

TEST(CAInterfaceRegistry, NewerRevisionStaysAndEqualRevisionReplaces) {
    CAInterfaceRegistry r("r", false);
    Face first, second, third;
    uint32_t rev = 0;
    r.RegisterInterface("X", 3, &first);
    // 2 is below the 3 held, so this call leaves first in place; the equal 3 and the higher 7
    // further down do replace the entry.
    r.RegisterInterface("X", 2, &second);
    EXPECT_EQ(r.ObtainInterface("X", 0, &rev), &first);
    EXPECT_EQ(rev, 3u);
    r.RegisterInterface("X", 3, &third);
    EXPECT_EQ(r.ObtainInterface("X", 3, &rev), &third);
    r.RegisterInterface("X", 7, &second);
    // A request for 5 is met by the 7 held, and rev receives the revision held, not the one asked
    // for.
    EXPECT_EQ(r.ObtainInterface("X", 5, &rev), &second);
    EXPECT_EQ(rev, 7u);
}

TEST(CAInterfaceRegistry, RefusedRegistrationsAndLookupsChangeNothing) {
    CAInterfaceRegistry r("r", false);
    Face face;
    r.RegisterInterface("", 1, &face);
    r.RegisterInterface(nullptr, 1, &face);
    r.RegisterInterface("Y", 1, nullptr);
    r.RegisterInterface("Z", 1, &face);
    Recorder all;
    r.EnumerateInterfaces(&all);
    // The empty name, the null name and the null object left no entry. Z comes first because 'Z'
    // (0x5A) sorts before 'r' (0x72).
    EXPECT_EQ(all.seen, (std::vector<std::pair<std::string, uint32_t>>{{"Z", 1}, {"ruravi.CAInterface", 0}}));
    EXPECT_EQ(r.ObtainInterface("", 0, nullptr), nullptr);
    EXPECT_EQ(r.ObtainInterface(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(r.ObtainInterface("Y", 0, nullptr), nullptr);
    EXPECT_EQ(r.ObtainInterface("z", 0, nullptr), nullptr); // exact, case-sensitive
    r.UnregisterInterface("absent");
    r.UnregisterInterface(nullptr);
    r.EnumerateInterfaces(nullptr);
    r.UnregisterInterface("Z");
    EXPECT_EQ(r.ObtainInterface("Z", 0, nullptr), nullptr);
}

TEST(CAInterfaceRegistry, EnumeratesInByteOrder) {
    CAInterfaceRegistry r("r", true);
    Face face;
    for (const char* name : {"b", "A", "a"})
        r.RegisterInterface(name, 4, &face);
    Recorder visitor;
    r.EnumerateInterfaces(&visitor);
    std::vector<std::string> names;
    for (auto& entry : visitor.seen)
        names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b", "ruravi.CAInterface", "ruravi.CAInterfaceRegistry"}));
}

TEST(CAInterfaceRegistry, OlderRevisionGivesNullAndPrintsOnlyWhenEnabled) {
    CAInterfaceRegistry r("r", false);
    Face face;
    r.RegisterInterface("X", 3, &face);
    // A marker value: a refused lookup must not write through the pointer, so 42 has to survive
    // both attempts below.
    uint32_t rev = 42;
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.ObtainInterface("X", 4, &rev), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rev, 42u);

    static const char hint[] = "You need a newer release of the tool to work with this plugin.\n";
    r.EnableRevisionErrors(hint);
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.ObtainInterface("X", 4, &rev), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Error: Newer revision '4' of interface 'X' requested than available (3).\n       ") + hint);
    EXPECT_EQ(rev, 42u);

    // A second call replaces the hint. The text is printed as given, so without a newline of its
    // own the output ends in the middle of a line.
    r.EnableRevisionErrors("no newline");
    testing::internal::CaptureStderr();
    r.ObtainInterface("X", 9, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '9' of interface 'X' requested than available (3).\n       no newline");
    // Unknown names stay silent even with errors on.
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.ObtainInterface("nope", 0, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
