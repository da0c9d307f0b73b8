// Abort regions and their controller: the match table (beat-aligned first beat, exclusive end,
// wrap at the top, no size), the page test at the 32-bit edge, the state line and its observers,
// the AXI abort control fields applied to the regions, and the bound registers through the map.

#include "components/trickbox/abort_controller.h"

#include "tests/components/trickbox/block_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <tuple>

using namespace Trickbox;
using tbtest::Access;

namespace {

struct MatchCase {
    const char* what;
    uint64_t start, end;
    uint64_t address;
    int32_t log2;
    uint32_t beats;
    bool expected;
};

// Region [start, end); every case reads and writes with both enables on.
const MatchCase kMatchCases[] = {
    {"first byte", 0x1000, 0x2000, 0x1000, 0, 1, true},
    {"last byte", 0x1000, 0x2000, 0x1fff, 0, 1, true},
    {"end is exclusive", 0x1000, 0x2000, 0x2000, 0, 1, false},
    {"byte before start", 0x1000, 0x2000, 0xfff, 0, 1, false},
    {"last four bytes", 0x3F000000, 0x3F07FFFC, 0x3F07FFF8, 2, 1, true},
    {"four bytes at end", 0x3F000000, 0x3F07FFFC, 0x3F07FFFC, 2, 1, false},
    // The first beat is aligned down to its size: 8 bytes at end - 4 start at end - 8.
    {"8 bytes at end - 4", 0x40000000, 0x50000000, 0x4FFFFFFC, 3, 1, true},
    // The region start is aligned down too: a 4-byte beat at 0xffc meets a region from 0xffe.
    {"start aligned down", 0xffe, 0x2000, 0xffc, 2, 1, true},
    {"start aligned down, byte", 0xffe, 0x2000, 0xffd, 0, 1, false},
    // Only the first beat counts: a burst that runs into the region from below does not match.
    {"later beats ignored", 0x1000, 0x2000, 0xff0, 2, 8, false},
    {"no size covers everything", 0x1000, 0x2000, 0x0, -1, 1, true},
    {"no size, empty region", 0x2000, 0x2000, 0x0, -1, 1, false},
    {"start above end", 0x3000, 0x2000, 0x2800, 0, 1, false},
    // A beat that wraps past the top counts as [0, size - 1].
    {"wrapping beat, region at 0", 0x0, 0x10, 0xFFFFFFFFFFFFFFFCull, 3, 1, true},
    {"wrapping burst, region at 0", 0x0, 0x10, 0xFFFFFFFFFFFFFFF8ull, 3, 2, true},
    {"wrapping beat, region above", 0x100, 0x200, 0xFFFFFFFFFFFFFFFCull, 3, 1, false},
    {"top byte", 0xFFFFFFFFFFFFF000ull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFEull, 0, 1, true},
    // A one-byte burst at the very top wraps to [1, 0], which is empty.
    {"one-byte burst at the top", 0x0, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0, 2, false},
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.what;
}

class AbortRegionMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(AbortRegionMatch, FirstBeatAlignedToItsSize) {
    const MatchCase& c = GetParam();
    tbtest::RecordingLogger logger;
    AbortRegion region(logger, "R", c.start, c.end, true);
    Access access(c.address, c.log2, c.beats);
    EXPECT_EQ(region.matchesRead(access.tx), c.expected);
    EXPECT_EQ(region.matchesWrite(access.tx), c.expected);
    region.setReadEnable(false);
    EXPECT_FALSE(region.matchesRead(access.tx));
    EXPECT_EQ(region.matchesWrite(access.tx), c.expected);
    region.setWriteEnable(false);
    EXPECT_FALSE(region.matchesWrite(access.tx));
    AbortRegion disabled(logger, "D", c.start, c.end, false);
    EXPECT_FALSE(disabled.matchesRead(access.tx));
}

INSTANTIATE_TEST_SUITE_P(Table, AbortRegionMatch, testing::ValuesIn(kMatchCases),
                         [](const testing::TestParamInfo<MatchCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             return name;
                         });

TEST(AbortRegion, PagesCompareTheLow32BitsAndTheEndPageCounts) {
    tbtest::RecordingLogger logger;
    AbortRegion region(logger, "R", 0x40000000, 0x50000000, true);
    EXPECT_TRUE(region.containsPage(0x40000000));
    EXPECT_TRUE(region.containsPage(0x50000fff)); // the page holding `end`
    EXPECT_FALSE(region.containsPage(0x50001000));
    EXPECT_FALSE(region.containsPage(0x3ffff000));

    // At the 32-bit edge the bounds wrap: [0xFFFFF000, 0x100000000) has end page 0.
    AbortRegion edge(logger, "E", 0xFFFFF000, 0x100000000ull, true);
    EXPECT_FALSE(edge.containsPage(0xFFFFF000));
    AbortRegion below(logger, "B", 0xFFFFE000, 0xFFFFF800, true);
    EXPECT_TRUE(below.containsPage(0xFFFFFFFF));

    // The controller takes the low 32 bits of a 64-bit address.
    AbortController controller(logger, 0x40000000, 0x50000000, 0x3F000000, 0x3F07FFFC, false);
    EXPECT_EQ(controller.checkAccess(0x140000000ull), std::optional<bool>(true));
    EXPECT_EQ(controller.checkAccess(0x3F07F000), std::optional<bool>(true));
    EXPECT_EQ(controller.checkAccess(0x60000000), std::nullopt);
    // The disabled single region covers no page.
    EXPECT_EQ(controller.checkAccess(0x50000020 + 0x10000000), std::nullopt);

    AbortRegion empty(logger, "X", 0x2000, 0x2000, true);
    EXPECT_FALSE(empty.containsPage(0x2000));
}

TEST(AbortRegion, PrintsItsStateOnEverySetAndTellsObserversOnlyOfChanges) {
    tbtest::RecordingLogger logger;
    AbortRegion region(logger, "AbortRegion1", 0x40000000, 0x50000000, true);
    EXPECT_EQ(logger.take(),
              std::vector<std::string>{"AbortRegion1: (0x40000000, 0x50000000) Write = Y, Read = Y, "
                                       "ErrorType = Slave, Enable = Y\n"});
    std::vector<std::tuple<std::string, uint64_t, uint64_t>> told;
    region.addObserver(
        [&](AbortRegion& r, uint64_t lo, uint64_t hi) { told.emplace_back(r.name(), lo, hi); });

    region.setStart(0x41000000);
    region.setEnd(0x42000000);
    region.setErrorType(1);
    region.setAccess(false, true, 5);
    region.setStart(0x41000000); // unchanged: printed, nobody told
    region.setAccess(false, true, 5);
    using T = std::tuple<std::string, uint64_t, uint64_t>;
    EXPECT_EQ(told, (std::vector<T>{T{"AbortRegion1", 0x40000000, 0x50000000},
                                    T{"AbortRegion1", 0x41000000, 0x50000000},
                                    T{"AbortRegion1", 0x41000000, 0x42000000},
                                    T{"AbortRegion1", 0x41000000, 0x42000000}}));
    const std::vector<std::string> lines = logger.take();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], "AbortRegion1: (0x41000000, 0x42000000) Write = Y, Read = Y, ErrorType = Decode, "
                        "Enable = Y\n");
    EXPECT_EQ(lines[3], "AbortRegion1: (0x41000000, 0x42000000) Write = Y, Read = N, ErrorType = NoError, "
                        "Enable = Y\n");
    region.setEnd(0x1000); // start >= end: Enable = N
    EXPECT_EQ(logger.take().back(), "AbortRegion1: (0x41000000, 0x1000) Write = Y, Read = N, "
                                    "ErrorType = NoError, Enable = N\n");
}

class PexaAbort : public testing::Test {
protected:
    tbtest::RecordingLogger logger;
};

TEST_F(PexaAbort, InitialRegionsAndTheSingleRegionFollowsItsEnable) {
    for (bool singleEnable : {true, false}) {
        PexaAbortController controller(logger, singleEnable);
        Access r1(0x40000000, 2);
        EXPECT_EQ(controller.regionResult(r1.tx, true, controller.region1()).status, pv::ABORT);
        Access single(0x50000020, 2);
        const HandlerResult result = controller.regionResult(single.tx, true, controller.singleRegion());
        EXPECT_EQ(result.handled, singleEnable);
        if (singleEnable) {
            EXPECT_EQ(result.status, pv::ABORT);
        }
        Access r2(0x3F07FFF8, 2);
        EXPECT_TRUE(controller.regionResult(r2.tx, false, controller.region2()).handled);
        Access past(0x3F07FFFC, 2);
        EXPECT_FALSE(controller.regionResult(past.tx, false, controller.region2()).handled);
    }
    const std::vector<std::string> lines = logger.take();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "AbortSingleRegion: (0x50000020, 0x50000021) Write = Y, Read = Y, ErrorType = Slave, "
                        "Enable = Y\n");
}

TEST_F(PexaAbort, AXIAbortControlSetsEnablesAndErrorTypes) {
    PexaAbortController controller(logger, true);
    AXIAbortCtl& ctl = controller.getAXIAbortCtl();
    Access in1(0x40000100, 2), in2(0x3F000100, 2), inSingle(0x50000020, 0);

    // Bits 20 and 21: region 1 no longer aborts; the others still do.
    ctl.setValue((1u << 20) | (1u << 21));
    EXPECT_FALSE(controller.regionResult(in1.tx, true, controller.region1()).handled);
    EXPECT_FALSE(controller.regionResult(in1.tx, false, controller.region1()).handled);
    EXPECT_TRUE(controller.regionResult(in2.tx, true, controller.region2()).handled);
    EXPECT_TRUE(controller.regionResult(inSingle.tx, false, controller.singleRegion()).handled);

    const struct {
        uint32_t field;
        bool handled;
        pv::Tx_Result status;
    } errors[] = {{0, true, pv::ABORT},
                  {1, true, pv::DECODEABORT},
                  {2, false, pv::Undefined},
                  {3, false, pv::Undefined}};
    for (const auto& e : errors) {
        ctl.setValue(e.field << 22);
        const HandlerResult result = controller.regionResult(in1.tx, true, controller.region1());
        EXPECT_EQ(result.handled, e.handled) << e.field;
        if (e.handled) {
            EXPECT_EQ(result.status, e.status);
        }
        EXPECT_EQ(controller.region1().getErrorType(), std::min(e.field, 2u));
    }
    // The single region's and region 2's fields.
    ctl.setValue((1u << 16) | (1u << 26));
    EXPECT_FALSE(controller.regionResult(inSingle.tx, true, controller.singleRegion()).handled);
    EXPECT_TRUE(controller.regionResult(inSingle.tx, false, controller.singleRegion()).handled);
    EXPECT_EQ(controller.regionResult(in2.tx, true, controller.region2()).status, pv::DECODEABORT);

    // The same value twice: each write re-applies and prints; observers hear only the first.
    int told = 0;
    controller.addRegionObserver([&](AbortRegion&, uint64_t, uint64_t) { ++told; });
    logger.take();
    ctl.setValue(1u << 25);
    EXPECT_EQ(told, 2); // region 2 loses its write abort, the single region its fields
    ctl.setValue(1u << 25);
    EXPECT_EQ(told, 2);
    EXPECT_EQ(logger.take().size(), 6u);
}

TEST_F(PexaAbort, ErrorTypeNoErrorLetsTheNextRegionDecide) {
    PexaAbortController controller(logger, true);
    controller.getAXIAbortCtl().setValue(2u << 18); // single region: NoError
    controller.setSingleRegion(0x40000010);
    Access access(0x40000010, 2);
    // As the bus path asks: the single region, region 1, region 2, the first handled one.
    HandlerResult result;
    for (const AbortRegion* region :
         {&controller.singleRegion(), &controller.region1(), &controller.region2()}) {
        result = controller.regionResult(access.tx, true, *region);
        if (result.handled) break;
    }
    EXPECT_TRUE(controller.singleRegion().matchesRead(access.tx));
    EXPECT_TRUE(result.handled);
    EXPECT_EQ(result.status, pv::ABORT);
}

// Register accesses through the map, at register-block offsets.
class Registers : public PexaAbort {
protected:
    Registers() { controller.buildRegisterInterface(map); }

    HandlerResult write(uint64_t offset, int32_t log2, uint64_t value) {
        Access access(offset, log2);
        if (log2 == 3)
            access.set(value);
        else
            access.set(uint32_t(value));
        return map.write(access.write());
    }
    // The read value, or nothing when no handler took it.
    std::optional<uint64_t> read(uint64_t offset, int32_t log2) {
        Access access(offset, log2);
        if (!map.read(access.read()).handled) return std::nullopt;
        return log2 == 3 ? access.get<uint64_t>() : uint64_t(access.get<uint32_t>());
    }

    PexaAbortController controller{logger, true};
    MemoryMap map;
};

TEST_F(Registers, BoundRegistersOfBothWidths) {
    struct BoundView {
        uint32_t offset32, offset64;
        uint64_t (AbortController::*get)() const;
    };
    const BoundView bounds[] = {
        {0x40, 0x100, &AbortController::getRegion1Start},
        {0x44, 0x108, &AbortController::getRegion1End},
        {0x38, 0x110, &AbortController::getRegion2Start},
        {0x3C, 0x118, &AbortController::getRegion2End},
    };
    for (const BoundView& b : bounds) {
        SCOPED_TRACE(b.offset32);
        ASSERT_TRUE(write(b.offset64, 3, 0x123456789abcdef0ull).handled);
        EXPECT_EQ((controller.*b.get)(), 0x123456789abcdef0ull);
        EXPECT_EQ(read(b.offset64, 3), 0x123456789abcdef0ull);
        EXPECT_EQ(read(b.offset64, 2), 0x9abcdef0u);
        EXPECT_EQ(read(b.offset64 + 4, 2), 0x12345678u);
        EXPECT_EQ(read(b.offset32, 2), 0x9abcdef0u);
        // Halves keep the other half.
        ASSERT_TRUE(write(b.offset64 + 4, 2, 0x1234).handled);
        EXPECT_EQ((controller.*b.get)(), 0x000012349abcdef0ull);
        ASSERT_TRUE(write(b.offset64, 2, 0x55).handled);
        EXPECT_EQ((controller.*b.get)(), 0x0000123400000055ull);
        // The 32-bit register writes the zero-extended word.
        ASSERT_TRUE(write(b.offset32, 2, 0xfedcba98).handled);
        EXPECT_EQ((controller.*b.get)(), 0xfedcba98ull);
        // Other widths, and an 8-byte access at the high half, are not taken.
        EXPECT_FALSE(write(b.offset32, 3, 1).handled);
        EXPECT_FALSE(write(b.offset64 + 4, 3, 1).handled);
        EXPECT_FALSE(read(b.offset64, 1));
        EXPECT_EQ((controller.*b.get)(), 0xfedcba98ull);
    }
}

TEST_F(Registers, SingleAddressAndTheAXIAbortControlRegister) {
    EXPECT_EQ(read(kAbortSingleAddrOffset, 2), 0x50000020u);
    ASSERT_TRUE(write(kAbortSingleAddrOffset, 2, 0x1234).handled);
    EXPECT_EQ(controller.singleRegion().start(), 0x1234u);
    EXPECT_EQ(controller.singleRegion().end(), 0x1235u);
    logger.take();
    // 0xFFFFFFFF wraps the end to 0: the region is empty.
    ASSERT_TRUE(write(kAbortSingleAddrOffset, 2, 0xFFFFFFFF).handled);
    EXPECT_EQ(controller.singleRegion().end(), 0u);
    EXPECT_EQ(logger.take().back(),
              "AbortSingleRegion: (0xffffffff, 0x0) Write = Y, Read = Y, ErrorType = Slave, "
              "Enable = N\n");
    Access top(0xFFFFFFFF, 0);
    EXPECT_FALSE(controller.singleRegion().matchesRead(top.tx));

    ASSERT_TRUE(write(kAXIAbortCtlOffset, 2, 1u << 22).handled);
    EXPECT_EQ(controller.region1().getErrorType(), AbortDecode);
    EXPECT_EQ(read(kAXIAbortCtlOffset, 2), 1u << 22);
}

TEST_F(Registers, WritesNotifyTheObserversWithTheRangesTheyConcern) {
    std::vector<std::pair<uint64_t, uint64_t>> told;
    controller.addRegionObserver([&](AbortRegion&, uint64_t lo, uint64_t hi) { told.emplace_back(lo, hi); });
    write(0x100, 3, 0x41000000);
    write(0x108, 3, 0x48000000);
    EXPECT_EQ(told, (std::vector<std::pair<uint64_t, uint64_t>>{{0x40000000, 0x50000000},
                                                                {0x41000000, 0x50000000}}));
}

} // namespace
