// The test engine's event generators: set-up into trigger pairs, prime, clear, disable, delete and
// query; address triggers with their field table over [a, a + 32]; the window a kind-5 event makes
// its bus filter withdraw; asserted events and their core masks (kept to the cores there are);
// critical sections; and the random draw of primed events against glibc's rand.

#include "components/trickbox/gte_api.h"

#include "pv/pv_transaction.h"
#include "tests/components/trickbox/trickbox_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Words = std::vector<uint32_t>;

constexpr uint32_t kIrqCore0 = 0x10000001;   // kind 1 (IRQ), core 0
constexpr uint32_t kAbortEvent = 0x50000000; // kind 5: abort the triggering access
constexpr uint32_t kAtPrime = 0x10000000;    // trigger kind 1
constexpr uint32_t kAddressTrigger = 0x30000000;
// Fits in 32 bits, so the uint32_t casts in the trigger lists below lose nothing.
constexpr uint64_t kA = 0x80001000;

constexpr uint32_t kPrivileged = pv::TransactionAttributes::kPrivileged;
constexpr uint32_t kNonSecure = pv::TransactionAttributes::kNonSecure;
constexpr uint32_t kInstruction = pv::TransactionAttributes::kInstruction;

// Keeps the reports instead of printing them.
class RecordingGte : public GTE_API {
public:
    // Copies the text into a string, so a test can compare the reports after the call has
    // returned, in the order they came.
    void report(const char* text) override { reports.emplace_back(text); }
    std::vector<std::string> reports;
};

class EventGenerators : public testing::Test {
protected:
    // Whether a read of 4 bytes (or as given) at the address queues the event.
    bool fires(uint64_t address, bool isRead = true, uint32_t beatBits = 32, uint32_t flags = 0) {
        // The answer speaks for this one access: an access that matches nothing leaves the pending
        // list empty, even if the access before it queued an event. The tests below rely on that
        // and probe several addresses in a row without clearing in between.
        gte.matchAccessTriggers(isRead, address, beatBits, flags);
        return !gte.pendingEvents().empty();
    }

    RecordingGte gte;
};

TEST_F(EventGenerators, AnAddressTriggerFiresOnlyWhenArmedAndOver32Bytes) {
    EXPECT_EQ(gte.val_eventgen_setup(7, kIrqCore0, {kAddressTrigger, uint32_t(kA)}), 0u);
    EXPECT_EQ(gte.eventGenerators().at(7).triggers, (Words{kAddressTrigger, uint32_t(kA)}));
    EXPECT_FALSE(fires(kA));
    gte.val_eventgen_prime(7);
    EXPECT_TRUE(gte.pendingEvents().empty()); // an address trigger does not fire at prime
    EXPECT_TRUE(fires(kA));
    EXPECT_EQ(gte.pendingEvents(), Words{kIrqCore0});
    // Both ends of the window belong to it: kA and kA + 32 fire, kA - 1 and kA + 33 do not.
    EXPECT_TRUE(fires(kA + 32));
    EXPECT_FALSE(fires(kA + 33));
    EXPECT_FALSE(fires(kA - 1));
    // Two accesses have fired by now, at kA and at kA + 32, and the value is still 1: it is a
    // flag, not a count.
    EXPECT_EQ(gte.eventGenerators().at(7).fired, 1u);

    // Disable: deassertions queued, no further firing; a new prime arms it again.
    gte.val_eventgen_disable(7);
    // The probe at kA - 1 left the list empty, so this word was queued by the disable itself.
    EXPECT_EQ(gte.pendingEvents(), Words{kIrqCore0});
    EXPECT_FALSE(fires(kA));
    gte.val_eventgen_prime(7);
    EXPECT_TRUE(fires(kA));
    // A new set-up of the handle disarms it and drops what it queued.
    gte.val_eventgen_setup(7, kIrqCore0 + 1, {kAddressTrigger, uint32_t(kA)});
    // The list held kIrqCore0 from the access just before. The new set-up uses a different event
    // word, so the checks that follow can tell the old event from the new one.
    EXPECT_TRUE(gte.pendingEvents().empty());
    EXPECT_FALSE(fires(kA));
    gte.val_eventgen_prime(7);
    EXPECT_TRUE(fires(kA));
    EXPECT_EQ(gte.pendingEvents(), Words{kIrqCore0 + 1});
    // Delete: gone, silently.
    gte.val_eventgen_delete(7);
    // The handle no longer exists here. Deleting it again must add nothing to reports, unlike
    // clear and disable, which complain about an unknown handle.
    gte.val_eventgen_delete(7);
    EXPECT_FALSE(fires(kA));
    EXPECT_TRUE(gte.reports.empty());
}

struct FieldCase {
    const char* what;
    uint32_t fields; // bits 23..8 of the trigger word
    bool isRead;
    // Width of the access in bits. 0 stands for an access without a size, which a trigger that
    // asks for four bytes does not match.
    uint32_t beatBits;
    // With 0 the access counts as secure, unprivileged and a data access, as the rows for those
    // three fields show.
    uint32_t flags;
    bool expected;
};

// A field of 0 sets no condition. Direction starts at bit 20 (1 read, 2 write), size at bit 16 (2
// to 5 for 1, 2, 4 and 8 bytes), port at bit 12 (1 instruction, 2 data), security at bit 10 (1
// non-secure, 2 secure), privilege at bit 8. So 0x242500 asks for a write of four bytes on the
// data port, non-secure and privileged; 0x142500 differs in direction alone and therefore rejects
// the same write.
const FieldCase kFieldCases[] = {
    {"any read", 0x000000, true, 32, 0, true},
    {"read only, read", 0x100000, true, 32, 0, true},
    {"read only, write", 0x100000, false, 32, 0, false},
    {"write only, write", 0x200000, false, 32, 0, true},
    {"direction 3 matches nothing", 0x300000, true, 32, 0, false},
    {"one byte", 0x020000, true, 8, 0, true},
    {"two bytes", 0x030000, true, 16, 0, true},
    {"four bytes, 4-byte access", 0x040000, true, 32, 0, true},
    {"four bytes, 8-byte access", 0x040000, true, 64, 0, false},
    {"eight bytes", 0x050000, true, 64, 0, true},
    {"size 1 matches nothing", 0x010000, true, 8, 0, false},
    {"size 6 matches nothing", 0x060000, true, 32, 0, false},
    {"size, access without size", 0x040000, true, 0, 0, false},
    {"instruction port, fetch", 0x001000, true, 32, kInstruction, true},
    {"data port, data", 0x002000, true, 32, 0, true},
    {"non-secure, non-secure", 0x000400, true, 32, kNonSecure, true},
    {"non-secure, secure", 0x000400, true, 32, 0, false},
    {"secure, secure", 0x000800, true, 32, 0, true},
    {"secure, non-secure", 0x000800, true, 32, kNonSecure, false},
    {"security 3 matches nothing", 0x000c00, true, 32, kNonSecure, false},
    {"privileged 1, privileged", 0x000100, true, 32, kPrivileged, true},
    {"privileged 2, privileged", 0x000200, true, 32, kPrivileged, true},
    {"privileged, unprivileged", 0x000100, true, 32, 0, false},
    {"privilege 3 matches nothing", 0x000300, true, 32, kPrivileged, false},
    {"all fields", 0x142500, false, 32, kPrivileged | kNonSecure, false},
    {"all fields, a write", 0x242500, false, 32, kPrivileged | kNonSecure, true},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FieldCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.what;
}

// EventGenerators derives from testing::Test without a parameter, so the parameter interface is
// mixed in here. Each row gets a new engine of its own.
class TriggerFields : public EventGenerators, public testing::WithParamInterface<FieldCase> {};

TEST_P(TriggerFields, SelectTheAccessesThatFire) {
    const FieldCase& c = GetParam();
    // The kind sits above the fields, so the two can be joined by OR: 0x30000000 with 0x242500
    // gives 0x30242500.
    gte.val_eventgen_setup(1, kIrqCore0, {kAddressTrigger | c.fields, uint32_t(kA)});
    gte.val_eventgen_prime(1);
    EXPECT_EQ(fires(kA, c.isRead, c.beatBits, c.flags), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TriggerFields, testing::ValuesIn(kFieldCases),
                         [](const testing::TestParamInfo<FieldCase>& info) {
                             std::string name;
                             // GoogleTest accepts letters, digits and underscores in these names
                             // and needs them to be unique. "read only, read" becomes
                             // read_only__read, so two rows must not differ in punctuation alone.
                             for (const char* p = info.param.what; *p; ++p)
                                 name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             return name;
                         });

TEST_F(EventGenerators, AnAccessPortThatDoesNotMatchIsReported) {
    gte.val_eventgen_setup(1, kIrqCore0, {kAddressTrigger | 0x001000, uint32_t(kA)});
    // Fills all four port bits, which gives port 15, neither the instruction port (1) nor the data
    // port (2).
    gte.val_eventgen_setup(2, kIrqCore0, {kAddressTrigger | 0x00f000, uint32_t(kA)});
    gte.val_eventgen_prime(1);
    gte.val_eventgen_prime(2);
    // These messages go straight to standard output and not through report(), so RecordingGte does
    // not see them and the stream has to be captured.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fires(kA)); // a data access: port 1 wants an instruction fetch
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "The trickbox doesn't have the ability to identify Access Port 0x1\n"
              "The trickbox doesn't have the ability to identify Access Port 0x15\n");
    // A direction that does not match is tested first: no report.
    gte.val_eventgen_setup(1, kIrqCore0, {kAddressTrigger | 0x201000, uint32_t(kA)});
    // Generator 2 is still armed and would print its port message for the next access too, so it
    // has to go before the second capture.
    gte.val_eventgen_delete(2);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fires(kA));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(EventGenerators, BusPathFormOfTheAccess) {
    // 0x250100 asks for a write (2), eight bytes (5) and privileged (1).
    gte.val_eventgen_setup(1, kIrqCore0, {kAddressTrigger | 0x250100, uint32_t(kA)});
    gte.val_eventgen_prime(1);
    pv::AccessBeatIterator access;
    // The bus form gives the width as a power of two: 3 means 8 bytes, the 64 bits that size code
    // 5 stands for.
    access.log2BeatSize = 3;
    pv::TransactionAttributes attributes;
    attributes.flags = kPrivileged;
    gte.matchAccessTriggers(false, kA + 8, &access, &attributes);
    EXPECT_EQ(gte.pendingEvents(), Words{kIrqCore0});
    access.log2BeatSize = 2;
    gte.matchAccessTriggers(false, kA + 8, &access, &attributes);
    EXPECT_TRUE(gte.pendingEvents().empty());
    // A negative exponent describes no size at all, so the trigger's size condition must fail.
    access.log2BeatSize = -1;
    gte.matchAccessTriggers(false, kA + 8, &access, &attributes);
    EXPECT_TRUE(gte.pendingEvents().empty());
}

TEST_F(EventGenerators, TriggerListsBecomePairs) {
    // Kind 1 and other kinds get the placeholder; kind 3 and 4 carry their address; a last
    // address trigger without its address is dropped.
    gte.val_eventgen_setup(3, kIrqCore0, {kAtPrime, 0x40000000, 0x1234, 0x20000000, kAddressTrigger});
    EXPECT_EQ(gte.eventGenerators().at(3).triggers,
              (Words{kAtPrime, 0xffffffff, 0x40000000, 0x1234, 0x20000000, 0xffffffff}));
    // Kind 1 fires at prime, once per prime.
    gte.val_eventgen_prime(3);
    EXPECT_EQ(gte.pendingEvents(), Words{kIrqCore0});
    // Emptied first, so that the same word seen again can only come from the second prime.
    gte.clearPendingEvents();
    gte.val_eventgen_prime(3);
    EXPECT_EQ(gte.pendingEvents(), Words{kIrqCore0});
    EXPECT_EQ(gte.val_eventgen_query(3), 0u);
    // Handle 99 was not set up, yet the answer equals that for generator 3, so a 0 from query does
    // not show that a handle exists.
    EXPECT_EQ(gte.val_eventgen_query(99), 0u);
}

TEST_F(EventGenerators, AbortEventsWithAddressTriggersWithdrawTheirWindowOnce) {
    uint64_t start = 0, end = 0;
    gte.val_eventgen_setup(1, kIrqCore0, {kAddressTrigger, uint32_t(kA)});
    // The first generator watches the same address, but its event is of kind 1, so no window is
    // offered.
    EXPECT_FALSE(gte.takeWindowRevoke(start, end));
    gte.val_eventgen_setup(2, kAbortEvent, {0x40000000, uint32_t(kA)});
    // The window is ready right after set-up, without a prime, and a trigger of kind 4 provides
    // one as well.
    ASSERT_TRUE(gte.takeWindowRevoke(start, end));
    EXPECT_EQ(start, kA);
    EXPECT_EQ(end, kA + 32);
    EXPECT_FALSE(gte.takeWindowRevoke(start, end));
}

TEST_F(EventGenerators, InvalidHandlesAreReportedByClearAndDisableOnly) {
    gte.val_eventgen_clear(5);
    gte.val_eventgen_disable(5);
    gte.val_eventgen_prime(5);
    gte.val_eventgen_delete(5);
    // Comparing the whole list also proves that prime and delete said nothing about the unknown
    // handle.
    EXPECT_EQ(gte.reports,
              (std::vector<std::string>{"Test used an invalid handle to val_eventgen_clear",
                                        "val_eventgen_disable called for a handle that doesn't exist"}));
    EXPECT_TRUE(gte.pendingEvents().empty());
    // Clear queues the event for deassertion and leaves the generator armed.
    gte.val_eventgen_setup(5, kIrqCore0, {kAddressTrigger, uint32_t(kA)});
    gte.val_eventgen_prime(5);
    gte.val_eventgen_clear(5);
    EXPECT_EQ(gte.pendingEvents(), Words{kIrqCore0});
    EXPECT_EQ(gte.eventGenerators().at(5).armed, 1u);
}

TEST_F(EventGenerators, CriticalSectionsHoldListedEventsBack) {
    // Three triggers for one event: at prime, on an access and at random. Each way to fire is
    // checked inside the section: the prime leaves nothing pending, nothing deferred, and the
    // access at kA queues generator 2's event alone.
    gte.val_eventgen_setup(1, kIrqCore0, {kAtPrime, kAddressTrigger, uint32_t(kA), 0x51000000});
    gte.val_eventgen_setup(2, kIrqCore0 + 1, {kAddressTrigger, uint32_t(kA)});
    gte.val_define_critical_section_events({kIrqCore0, 0x20000001});
    gte.val_critical_section_start();
    gte.val_eventgen_prime(1);
    gte.val_eventgen_prime(2);
    EXPECT_TRUE(gte.pendingEvents().empty());
    EXPECT_TRUE(gte.deferredEvents().empty());
    EXPECT_EQ(gte.eventGenerators().at(1).fired, 0u);
    // The unlisted event of generator 2 still fires.
    EXPECT_TRUE(fires(kA));
    EXPECT_EQ(gte.pendingEvents(), Words{kIrqCore0 + 1});
    // Direct assertion obeys the list as well: the listed kIrqCore0 is dropped while 0x30000001
    // from the same call is appended. The deassertion of kIrqCore0 that follows is dropped too.
    gte.val_assert({kIrqCore0, 0x30000001}, 0x1);
    gte.val_deassert(kIrqCore0);
    EXPECT_EQ(gte.pendingEvents(), (Words{kIrqCore0 + 1, 0x30000001}));
    // Clearing is never held back.
    gte.clearPendingEvents();
    gte.val_eventgen_clear(1);
    EXPECT_EQ(gte.pendingEvents(), Words{kIrqCore0});

    gte.val_critical_section_end();
    // Neither generator is primed again before this access, so arming done inside the section has
    // to outlast it.
    EXPECT_TRUE(fires(kA));
    EXPECT_EQ(gte.pendingEvents(), (Words{kIrqCore0, kIrqCore0 + 1}));
    gte.clearPendingEvents();
    gte.val_eventgen_prime(1);
    EXPECT_EQ(gte.pendingEvents(), Words{kIrqCore0});
    EXPECT_EQ(gte.deferredEvents().count(kIrqCore0), 1u);
    // The chance class is the low digit of the trigger word's top byte: 0x51000000 gives 1.
    EXPECT_EQ(gte.deferredEvents().at(kIrqCore0).probability, 1u);
    EXPECT_EQ(gte.deferredEvents().at(kIrqCore0).handle, 1);
}

TEST_F(EventGenerators, AssertedCoreMasksStayWithinTheCores) {
    // Mask 0 means all cores there are, capped at 32 bits for 40 cores. Mask 0xffffffff means the
    // current core: core 2 gives 1 << 2 = 0x4, and -1 gives bit 31. The explicit mask 0x30 is kept
    // as given, although four cores end at bit 3.
    const struct {
        int32_t cores;
        int32_t current;
        uint32_t mask;
        uint32_t expected;
    } cases[] = {
        {8, -1, 0, 0xff},        {4, -1, 0, 0xf},         {2, 1, 0, 0x3},
        {40, -1, 0, 0xffffffff}, {4, 2, 0xffffffff, 0x4}, {4, -1, 0xffffffff, 0x80000000},
        {4, -1, 0x30, 0x30},
    };
    for (const auto& c : cases) {
        gte.setNumberOfCores(c.cores);
        gte.setCurrentCore(c.current);
        gte.clearPendingEvents();
        EXPECT_EQ(gte.val_assert({1, 2}, c.mask), 0u);
        // The mask is not cleared between rows, so going from 0xff to 0xf to 0x3 shows that an
        // assertion replaces the mask and does not add to it.
        EXPECT_EQ(gte.assertedCoreMask(), c.expected) << c.cores << " " << c.mask;
        EXPECT_EQ(gte.pendingEvents(), (Words{1, 2}));
    }
    gte.clearAssertedCoreMask();
    EXPECT_EQ(gte.assertedCoreMask(), 0u);
}

// The draw as the random-event timer makes it, from a list of rand() values.
std::vector<uint32_t> expectedDraws(std::vector<std::pair<uint32_t, uint8_t>> deferred,
                                    const std::vector<long>& numbers, size_t draws) {
    std::vector<uint32_t> fired;
    // Runs on across draws, since one number is used for each entry looked at, not for each draw.
    size_t next = 0;
    for (size_t d = 0; d < draws && !deferred.empty(); ++d) {
        for (auto it = deferred.begin(); it != deferred.end(); ++it) {
            const long n = numbers.at(next++);
            const uint8_t p = it->second;
            // Classes 0 and 3 fire on one number in two, class 1 on one in eight, class 2 on one
            // in four. Any other class does not fire but has still used up its number.
            const bool fires = p == 0 || p == 3 ? n % 2 == 0
                               : p == 1         ? n % 8 == 0
                               : p == 2         ? n % 4 == 0
                                                : false;
            if (fires) {
                fired.push_back(it->first);
                // At most one event fires per draw. The erase invalidates the iterator, so the
                // loop must end here, and the entries behind it use no number in this draw.
                deferred.erase(it);
                break;
            }
        }
    }
    return fired;
}

TEST_F(EventGenerators, PrimedRandomEventsFireByTheirChanceAgainstGlibcRand) {
    // Four random generators in event-word order: chance classes 1, 2, 0 and 4 (never).
    gte.val_eventgen_setup(1, 0x10000001, {0x51000000});
    gte.val_eventgen_setup(2, 0x10000002, {0x52000000});
    gte.val_eventgen_setup(3, 0x20000001, {0x50000000});
    gte.val_eventgen_setup(4, 0x20000002, {0x54000000});
    for (int32_t h = 1; h <= 4; ++h)
        gte.val_eventgen_prime(h);
    EXPECT_TRUE(gte.pendingEvents().empty());
    ASSERT_EQ(gte.deferredEvents().size(), 4u);

    const uint32_t seed = 20261214;
    const size_t draws = 40;
    // Four entries in 40 draws need at most 160 numbers; fewer are used once events have fired and
    // left the list.
    std::istringstream oracle(tbtest::oracle({"rand", std::to_string(seed), std::to_string(draws * 4)}));
    std::vector<long> numbers;
    long n = 0;
    while (oracle >> n)
        numbers.push_back(n);
    ASSERT_EQ(numbers.size(), draws * 4);
    const std::vector<uint32_t> expected =
        expectedDraws({{0x10000001, 1}, {0x10000002, 2}, {0x20000001, 0}, {0x20000002, 4}}, numbers, draws);

    // rand() has one state for the whole process. Seeding directly before the draws keeps other
    // calls from shifting the sequence against the oracle's numbers.
    std::srand(seed);
    std::vector<uint32_t> fired;
    for (size_t d = 0; d < draws; ++d) {
        uint32_t event = 0;
        if (gte.drawDeferredEvent(event)) fired.push_back(event);
    }
    EXPECT_EQ(fired, expected);
    // Three fire in the end; class 4 never does and stays.
    EXPECT_EQ(fired.size(), 3u);
    // An event leaves the deferred list when it fires: four primed less three fired.
    EXPECT_EQ(gte.deferredEvents().size(), 1u);
    EXPECT_EQ(gte.deferredEvents().count(0x20000002), 1u);
}

} // namespace
