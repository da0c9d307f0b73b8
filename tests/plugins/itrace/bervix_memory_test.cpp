// The memory-system lines of the CPU-model family's trace on fake components: cache and PV-cache
// events, the core's memory accesses, atomic updates, bus-logger transactions and system-register
// updates.

#include "plugins/itrace/bervix_memory_parts.h"
#include "tests/plugins/itrace/bervix_pexa_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bervix_memory_test {

using namespace bervix_pexa_support;

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> list) {
    return std::vector<uint8_t>(list);
}

// Builds the field table of the fake core: the shared core rows plus the two memory sources and
// the three system-register widths. Each pair is a field name and its size. DATA is declared with
// size 0, and the tests hand its bytes over separately, in the last argument of fire().
std::vector<vltest::FakeFieldRow> coreRows() {
    std::vector<vltest::FakeFieldRow> rows = vltest::coreSourceRows();
    for (const char* source : {"MEMORY_READ_ACCESS", "MEMORY_WRITE_ACCESS"})
        vltest::addFakeSource(rows, source,
                              {{"CORE", 4}, {"SIZE", 1}, {"ADDR", 8}, {"NSDESC", 1}, {"DATA", 0}, {"LOCK", 1},
                               {"TRANS", 1}, {"PRIV", 1}, {"RESPONSE", 1}});
    vltest::addFakeSource(rows, "SYSREG_UPDATE32", {{"REG", 4}, {"VALUE", 4}});
    vltest::addFakeSource(rows, "SYSREG_UPDATE64", {{"REG", 4}, {"VALUE", 8}});
    vltest::addFakeSource(rows, "SYSREG_UPDATE128", {{"REG", 4}, {"VALUE", 16}});
    return rows;
}

// Fixture that puts one core tracer and its child components on a fake trace. A test calls core()
// first, because component() hangs its tracer below tracer_, and last() can be used only after
// component() has run. Both builders return nullptr when a step fails, so callers wrap them in
// ASSERT_NE. Calling core() again in a loop gives each case a new core with its own settings.
class BervixMemory : public PexaTrace {
protected:
    // A core with the memory-system sources, traced with `settings`.
    Pexa::PerComponentPexa* core(bool hasRme, std::vector<std::pair<uint32_t, int64_t>> settings,
                                 const std::string& name = "") {
        // The unique_ptr goes to keep(), and core_ is just a raw pointer used to fire events and
        // adjust fields. The names and values below have to be set before setupPerComponent()
        // runs.
        core_ = &keep(std::make_unique<vltest::FakeTraceComponent>("cpu0", "VELORA_CA_CORE", coreRows()));
        // Names value 1 HAS_RME, the same value that setCoreInfo() writes when `hasRme` is true.
        // With false the field is 0 and matches no name.
        core_->field("CORE_INFO", "DETAILED_CORE_FEATURES").enums = {{1, "HAS_RME"}};
        // Value 6 has two names on purpose: SystemRegisterUpdates expects TTBCR, so the later name
        // has to replace the earlier one. Value 9 is left without a name for the sysreg#9 case.
        core_->field("SYSREG_UPDATE32", "REG").enums = {{5, "SCTLR"}, {6, "old"}, {6, "TTBCR"}};
        core_->field("SYSREG_UPDATE64", "REG").enums = {{1, "TTBR0"}};
        core_->field("SYSREG_UPDATE128", "REG").enums = {{2, "TTBR0_128"}};
        // Memory architecture 1: no translation lines.
        setCoreInfo(*core_, {{"ARCH_PROFILE", 0}, {"MEM_ARCH", 1}, {"DETAILED_CORE_FEATURES", hasRme ? 1 : 0}});
        make(settings);
        PerComponent* tracer = trace_->addTracer(trace_->createPerComponent(&core_->trace, name, trace_->output()));
        // On failure tracer_ keeps its former value, so a test must not go on to component() after
        // a nullptr.
        if (!trace_->setupPerComponent(tracer) || !tracer->activate()) return nullptr;
        tracer_ = static_cast<Pexa::PerComponentPexa*>(tracer);
        // Fixes the count that shows up as "3 clk" in the expected lines. It is set after
        // activation, so events fired by the tests are counted from here.
        trace_->instructionCounter = 3;
        return tracer_;
    }
    // A component of `type` below the core, named `suffix` and carrying `coreName`.
    PerComponent* component(const char* type, const std::vector<vltest::FakeFieldRow>& rows,
                            const std::string& suffix, const std::string& coreName = "cpu0",
                            bool extraCopy = false) {
        auto& made = keep(std::make_unique<vltest::FakeTraceComponent>(suffix, type, rows));
        // Recorded before the tracer is set up, so last() names the newest fake even if a later
        // step returns nullptr.
        components_.push_back(&made);
        PerComponent* tracer =
            trace_->createPerComponentForType(&made.trace, coreName, suffix, trace_->output(), type);
        if (!tracer) return nullptr;
        trace_->addTracer(tracer);
        // An extra copy is a further tracer for a type that another core already follows. It gets
        // a reduced set of parts, as AnExtraPvCacheCopyCarriesOnlyAtomics checks, and skips
        // configureComponentType() below.
        if (!trace_->setupPerComponentForType(tracer, type, extraCopy)) return nullptr;
        // Uses the tracer stored by core(), which is why a core must exist before any component is
        // made.
        tracer_->addChild(tracer);
        if (!extraCopy) trace_->configureComponentType(tracer, type);
        return tracer;
    }
    // The fake made by the latest component() call. Fakes that a test builds by hand are not in
    // the list, and calling this on an empty list is undefined.
    vltest::FakeTraceComponent& last() { return *components_.back(); }
    vltest::FakeTraceComponent* core_ = nullptr;
    Pexa::PerComponentPexa* tracer_ = nullptr;
    // Raw pointers to the fakes handed to keep(). The list grows over repeated core() calls within
    // one test and is not cleared.
    std::vector<vltest::FakeTraceComponent*> components_;
};

// ---- caches

TEST_F(BervixMemory, CacheLines) {
    // Set and way print as their low byte: set 0x1a3 gives a3 and way 0x102 gives 02. An address
    // takes twelve hex digits up to 0xffffffffffff and sixteen from 1 << 48 on. Fields left out of
    // a case read as zero.
    const struct {
        const char* source;
        Values values;
        const char* line;
    } cases[] = {
        {"CACHE_LINE_FILL", {{"PADDR", 0x1000}, {"SET", 0x1a3}, {"WAY", 0x102}}, "CACHE l1d LINE a3.02 FILL 0x000000001000"},
        {"CACHE_LINE_EVICTION", {{"PADDR", 1ull << 48}, {"NS", 1}}, "CACHE l1d LINE 00.00 EVICT 0x0001000000000000_NS"},
        {"CACHE_LINE_CLEAN", {{"PADDR", 0xffffffffffffull}}, "CACHE l1d LINE 00.00 CLEAN 0xffffffffffff"},
        {"CACHE_LINE_INVALIDATE", {{"SET", 0xff}, {"WAY", 7}}, "CACHE l1d LINE ff.07 INVAL 0x000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // With kUnbuffered a line reaches the log as soon as the event fires. Tests without this
        // setting have to call flushAll() before they look at the log.
        ASSERT_NE(nullptr, core(false, {{bervix::kUnbuffered, 1}}));
        ASSERT_NE(nullptr, component("PIPTCache", vltest::cacheSourceRows(), "l1d"));
        fire(last(), c.source, c.values);
        EXPECT_EQ(std::string("3 clk cpu0 ") + c.line + "\n", log());
    }
}

TEST_F(BervixMemory, CacheTypeDecidesTheInstructionSide) {
    using Enums = std::vector<std::pair<uint32_t, std::string>>;
    const struct {
        const char* name;
        Enums enums;
        uint64_t cacheType;
        bool dataSide;
    } cases[] = {
        {"data cache", {{0, "DATA"}, {1, "INSTRUCTION"}, {2, "UNIFIED"}}, 0, true},
        {"instruction cache", {{0, "DATA"}, {1, "INSTRUCTION"}, {2, "UNIFIED"}}, 1, false},
        {"the last I name wins", {{1, "Inst"}, {2, "Icache"}}, 1, true},
        {"no I name: type 0 is instruction", {{0, "DATA"}, {1, "UNIFIED"}}, 0, false},
        {"no I name: type 1", {{0, "DATA"}, {1, "UNIFIED"}}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(nullptr, core(false, {}));
        // Built by hand instead of through component(), since the enum names and the CACHE_INFO
        // state must be in place before setup reads them.
        auto& cache = keep(
            std::make_unique<vltest::FakeTraceComponent>("l1", "PIPTCache", vltest::cacheSourceRows()));
        cache.field("CACHE_INFO", "CACHE_TYPE").enums = c.enums;
        // Creates the event class up front so that the test can give it a state. The record has to
        // be assigned to `state` before putValue() can fill in the type.
        auto* info = static_cast<vltest::FakeEventClass*>(cache.source("CACHE_INFO").createEventClass(0x1));
        info->state = info->record();
        info->putValue(info->state, "CACHE_TYPE", c.cacheType);
        PerComponent* tracer = trace_->createPerComponentForType(&cache.trace, "", "l1", trace_->output(), "PIPTCache");
        trace_->addTracer(tracer);
        ASSERT_TRUE(trace_->setupPerComponentForType(tracer, "PIPTCache", false));
        // Setup has to ask for the cache's state exactly once; the type is taken from that one
        // answer.
        EXPECT_EQ(1u, info->stateQueries);
        EXPECT_EQ(c.dataSide, static_cast<bervix::CachePart*>(tracer->part(PerComponent::kComponentPart))->dataSide());
    }
}

// Runs buffered, so both fills wait until flushAll() and must come out in the order they were
// fired. The core name passed is empty, so no name stands between "clk" and CACHE.
TEST_F(BervixMemory, InstructionCacheLinesFollowThePendingLines) {
    ASSERT_NE(nullptr, core(false, {}));
    auto& cache = keep(
            std::make_unique<vltest::FakeTraceComponent>("l1i", "PIPTCache", vltest::cacheSourceRows()));
    // Value 0 is the instruction type here, and the state record gets no CACHE_TYPE, so the cache
    // lands on the instruction side.
    cache.field("CACHE_INFO", "CACHE_TYPE").enums = {{0, "INSTRUCTION"}};
    auto* info = static_cast<vltest::FakeEventClass*>(cache.source("CACHE_INFO").createEventClass(0x1));
    info->state = info->record();
    PerComponent* tracer = trace_->createPerComponentForType(&cache.trace, "", "l1i", trace_->output(), "PIPTCache");
    trace_->addTracer(tracer);
    ASSERT_TRUE(trace_->setupPerComponentForType(tracer, "PIPTCache", false));
    tracer_->addChild(tracer);
    fire(cache, "CACHE_LINE_FILL", {{"PADDR", 0x40}});
    fire(cache, "CACHE_LINE_FILL", {{"PADDR", 0x80}});
    trace_->flushAll();
    EXPECT_EQ("3 clk CACHE l1i LINE 00.00 FILL 0x000000000040\n3 clk CACHE l1i LINE 00.00 FILL 0x000000000080\n", log());
}

TEST_F(BervixMemory, PvCacheEntries) {
    // The steps run in order on one cache and build on each other. ALLOC stores address and
    // security state for entry 10, the DIRTY and CLEAN lines repeat them, and the first INVAL
    // prints and then clears them, so the second INVAL shows zero. Entry 99 was not allocated and
    // prints zero too. The index prints as its low sixteen bits, so 0x10002 gives 0002. In the
    // address, bit 63 is replaced by a copy of bit 62: 0x8000000000001000 becomes 0x1000, and
    // 0x4000000000001000 becomes 0xc000000000001000.
    const struct {
        bool hasRme;
        const char* source;
        Values values;
        const char* line;
    } steps[] = {
        {false, "ALLOC_LINEFILL", {{"ENTRY_INDEX", 10}, {"NS_ADDR", 0x8000}, {"PAS", 1}}, "000a ALLOC 0x000000008000_NS"},
        {false, "ENTRY_SET_DIRTY", {{"ENTRY_INDEX", 10}, {"STATUS", 1}}, "000a DIRTY 0x000000008000_NS"},
        {false, "ENTRY_SET_DIRTY", {{"ENTRY_INDEX", 10}}, "000a CLEAN 0x000000008000_NS"},
        {false, "ENTRY_BECOMES_INVALID", {{"ENTRY_INDEX", 10}}, "000a INVAL 0x000000008000_NS"},
        {false, "ENTRY_BECOMES_INVALID", {{"ENTRY_INDEX", 10}}, "000a INVAL 0x000000000000"},
        {false, "ENTRY_SET_DIRTY", {{"ENTRY_INDEX", 99}, {"STATUS", 1}}, "0063 DIRTY 0x000000000000"},
        {false, "ALLOC_WRITE", {{"ENTRY_INDEX", 0x10002}, {"NS_ADDR", 0x8000000000001000ull}}, "0002 ALLOC 0x000000001000"},
        {false, "ALLOC_WRITE", {{"ENTRY_INDEX", 1}, {"NS_ADDR", 0x4000000000001000ull}}, "0001 ALLOC 0xc000000000001000"},
        {false, "ALLOC_WRITE", {{"ENTRY_INDEX", 1}, {"NS_ADDR", 0x0001000000001000ull}}, "0001 ALLOC 0x0001000000001000"},
        {true, "ALLOC_WRITE", {{"ENTRY_INDEX", 1}, {"NS_ADDR", 0x1000}, {"PAS", 3}}, "0001 ALLOC 0x000000001000_RL"},
        {true, "ALLOC_WRITE", {{"ENTRY_INDEX", 1}, {"NS_ADDR", 0x1000}}, "0001 ALLOC 0x000000001000_S"},
        {true, "ALLOC_WRITE", {{"ENTRY_INDEX", 1}, {"NS_ADDR", 0x1000}, {"PAS", 4}}, "0001 ALLOC 0x000000001000_(Error)"},
    };
    bool hasRme = true;
    PerComponent* tracer = nullptr;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        // Rebuilds the core and cache when the RME setting changes, which also drops the
        // remembered entries. The first pass builds because `tracer` is still null, whatever
        // hasRme starts as.
        if (!tracer || step.hasRme != hasRme) {
            hasRme = step.hasRme;
            ASSERT_NE(nullptr, core(hasRme, {{bervix::kUnbuffered, 1}}));
            ASSERT_NE(nullptr, tracer = component("PVCache", vltest::pvCacheSourceRows(), "pv"));
            log();
        }
        // Several steps share one trace, so the earlier text is taken first and the check then
        // covers just what this step adds.
        const std::string before = log();
        fire(last(), step.source, step.values);
        EXPECT_EQ(before + "3 clk cpu0 CACHE pv LINE " + step.line + "\n", log());
    }
    ASSERT_NE(nullptr, core(false, {}));
    tracer = component("PVCache", vltest::pvCacheSourceRows(), "pv");
    fire(last(), "ALLOC_LINEFILL", {{"ENTRY_INDEX", 10}});
    // The table grows to reach the index it is given: one allocation at index 10 in a new cache
    // leaves 11 entries, 0 to 10.
    EXPECT_EQ(11u, static_cast<bervix::PvCachePart*>(tracer->part(PerComponent::kComponentPart))->entries());
}

// ---- the core's memory accesses

TEST_F(BervixMemory, MemoryAccessLines) {
    // RESPONSE 1 adds no suffix; 0, 2 and 3 give ABORTED, FAILED and UNKNOWN. An aborted read
    // prints no data, while an aborted write still shows what it tried to store. Data runs from
    // the highest byte down, so 1, 2, 3, 4 prints as 04030201, with an underscore between words.
    // The address keeps its low 32 bits: 0x123456789 prints as 23456789. LOCK 3 gives a question
    // mark, and the T for TRANS is then left out.
    const struct {
        const char* source;
        Values values;
        std::vector<uint8_t> data;
        const char* line;
    } cases[] = {
        {"MEMORY_READ_ACCESS", {{"SIZE", 4}, {"ADDR", 0x1000}}, bytes({1, 2, 3, 4}), "MR4 00001000 (ABORTED)"},
        {"MEMORY_WRITE_ACCESS", {{"SIZE", 4}, {"ADDR", 0x1000}}, bytes({1, 2, 3, 4}), "MW4 00001000 04030201 (ABORTED)"},
        {"MEMORY_READ_ACCESS", {{"SIZE", 8}, {"ADDR", 0x123456789}, {"RESPONSE", 1}}, bytes({1, 2, 3, 4, 5, 6, 7, 8}),
         "MR8 23456789 08070605_04030201"},
        {"MEMORY_READ_ACCESS", {{"SIZE", 2}, {"LOCK", 2}, {"RESPONSE", 1}}, bytes({1, 2}), "MR2L 00000000 0201"},
        {"MEMORY_WRITE_ACCESS", {{"SIZE", 1}, {"LOCK", 1}, {"RESPONSE", 1}}, bytes({9}), "MW1X 00000000 09"},
        {"MEMORY_WRITE_ACCESS", {{"SIZE", 1}, {"TRANS", 1}, {"RESPONSE", 2}}, bytes({9}), "MW1T 00000000 09 (FAILED)"},
        {"MEMORY_READ_ACCESS", {{"SIZE", 1}, {"LOCK", 3}, {"TRANS", 1}, {"RESPONSE", 3}}, bytes({9}),
         "MR1? 00000000 09 (UNKNOWN)"},
        // Never more bytes than the record holds.
        {"MEMORY_READ_ACCESS", {{"SIZE", 8}, {"RESPONSE", 1}}, bytes({1, 2, 3, 4}), "MR8 00000000 04030201"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_NE(nullptr, core(false, {{Pexa::kTraceMemory, 1}, {bervix::kUnbuffered, 1}}));
        fire(*core_, c.source, c.values, {{"DATA", c.data}});
        EXPECT_EQ(std::string("3 clk ") + c.line + "\n", log());
    }
}

// The write is fired first and yet has to print second: within one flush the order goes by kind of
// access, not by arrival.
TEST_F(BervixMemory, ReadsPrintBeforeWrites) {
    ASSERT_NE(nullptr, core(false, {{Pexa::kTraceMemory, 1}}));
    fire(*core_, "MEMORY_WRITE_ACCESS", {{"SIZE", 1}, {"RESPONSE", 1}}, {{"DATA", bytes({1})}});
    fire(*core_, "MEMORY_READ_ACCESS", {{"SIZE", 1}, {"RESPONSE", 1}}, {{"DATA", bytes({2})}});
    trace_->flushAll();
    EXPECT_EQ("3 clk MR1 00000000 02\n3 clk MW1 00000000 01\n", log());
}

TEST_F(BervixMemory, AMissingMemorySourceFieldFailsTheSetUp) {
    // Takes the full table and leaves out one row, PRIV of the write source. core() cannot be
    // used, as it builds the fake from the unchanged rows.
    core_ = &keep(std::make_unique<vltest::FakeTraceComponent>("cpu0", "VELORA_CA_CORE", [] {
        std::vector<vltest::FakeFieldRow> rows;
        for (const vltest::FakeFieldRow& row : coreRows())
            if (std::string(row.source) != "MEMORY_WRITE_ACCESS" || std::string(row.field) != "PRIV") rows.push_back(row);
        return rows;
    }()));
    setCoreInfo(*core_, {{"MEM_ARCH", 1}});
    // Capturing starts before traced(), because the error is printed during setup.
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, traced(*core_, {{Pexa::kTraceMemory, 1}}));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                      "Error: No field PRIV found in MEMORY_WRITE_ACCESS trace source\n"));
}

// ---- atomic updates

TEST_F(BervixMemory, AtomicLines) {
    const std::vector<uint8_t> eight = bytes({1, 0, 0, 0, 0, 0, 0, 0});
    // The size after MU is the number of stored bytes, so an empty store prints MU0 and ends in a
    // space after the address. Operation 21 still has a name and 22 prints a question mark, which
    // pins the end of the name table. As with memory accesses, bytes print highest first and in
    // groups of four.
    const struct {
        Values values;
        std::vector<uint8_t> stored;
        std::string line;
    } cases[] = {
        {{{"PADDR", 0x1000}}, eight, "MU8_ADD 000000001000 00000000_00000001"},
        {{{"PADDR", 0x1000}, {"NS", 1}}, eight, "MU8_ADD 000000001000_NS 00000000_00000001"},
        {{{"PADDR", 0x1000}, {"OPERATION", 9}}, bytes({4, 3, 2, 1}), "MU4_CAS 000000001000 01020304"},
        {{{"OPERATION", 10}}, bytes({1}), "MU1_CASd 000000000000 01"},
        {{{"OPERATION", 18}}, bytes({1}), "MU1_RCWCASc 000000000000 01"},
        {{{"OPERATION", 21}}, bytes({1}), "MU1_RCWSCASd 000000000000 01"},
        {{{"OPERATION", 22}}, bytes({1}), "MU1_? 000000000000 01"},
        {{{"PADDR", 1ull << 48}}, {}, "MU0_ADD 0001000000000000 "},
        {{}, bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
         "MU16_ADD 000000000000 0f0e0d0c_0b0a0908_07060504_03020100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_NE(nullptr, core(false, {{bervix::kUnbuffered, 1}}));
        ASSERT_NE(nullptr, component("AtomicOpBusFilter", vltest::atomicSourceRows(), "filter", ""));
        fire(last(), "ATOMIC_SLAVE_ACCESS", c.values, {{"STORE_VALUE", c.stored}});
        EXPECT_EQ("3 clk " + c.line + "\n", log());
    }
}

TEST_F(BervixMemory, EachCoreShowsTheUpdatesOfItsOwnMaster) {
    // The low byte of MASTER picks the core: 0x100 has low byte 0 and belongs to cpu0, 0x1 belongs
    // to cpu1, and 0x105 has low byte 5, which matches neither.
    const struct {
        uint64_t master;
        const char* shown;
    } cases[] = {{0x100, "cpu0"}, {0x1, "cpu1"}, {0x105, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.master);
        ASSERT_NE(nullptr, core(false, {{bervix::kUnbuffered, 1}}, "cpu0"));
        ASSERT_NE(nullptr, component("LLRAMAtomicOpFilter", vltest::atomicSourceRows(), "filter", "cpu0"));
        vltest::FakeTraceComponent& filter = last();
        // The extra tracer of the second core, on the same filter.
        PerComponent* second =
            trace_->createPerComponentForType(&filter.trace, "cpu1", "filter", trace_->output(), "LLRAMAtomicOpFilter");
        trace_->addTracer(second);
        ASSERT_TRUE(trace_->setupPerComponentForType(second, "LLRAMAtomicOpFilter", true));
        tracer_->addChild(second);
        // One event reaches both tracers, so the check also proves that the core that does not
        // match stays silent.
        fire(filter, "ATOMIC_SLAVE_ACCESS", {{"MASTER", c.master}}, {{"STORE_VALUE", bytes({1})}});
        EXPECT_EQ(c.shown ? std::string("3 clk ") + c.shown + " MU1_ADD 000000000000 01\n" : "", log());
    }
}

// For a core named a.core0 the slave update of master 0 gives no line, while the far atomic prints
// under the core's name. Operation 3 is ORR, and the data bytes 2, 1 print as 0102.
TEST_F(BervixMemory, PvCacheAtomicsBelowOddCoreNames) {
    ASSERT_NE(nullptr, core(false, {{bervix::kUnbuffered, 1}}, "a.core0"));
    ASSERT_NE(nullptr, component("PVCache", vltest::pvCacheSourceRows(), "pv", "a.core0"));
    fire(last(), "ATOMIC_SLAVE_ACCESS", {{"MASTER", 0}}, {{"STORE_VALUE", bytes({1})}});
    fire(last(), "entry_after_far_atomic", {{"trans_begin_address", 0x40}, {"atomic_operation", 3}, {"ns", 1}},
         {{"data", bytes({2, 1})}});
    EXPECT_EQ("3 clk a.core0 MU2_ORR 000000000040_NS 0102\n", log());
}

// The events are fired in the reverse of the order expected in the log. The stored bytes, 1 for
// the slave update and 2 for the far one, tell the two MU1_ADD lines apart.
TEST_F(BervixMemory, PvCacheWritesEntriesThenFarThenSlaveUpdates) {
    ASSERT_NE(nullptr, core(false, {}));
    ASSERT_NE(nullptr, component("PVCache", vltest::pvCacheSourceRows(), "pv", ""));
    fire(last(), "ATOMIC_SLAVE_ACCESS", {}, {{"STORE_VALUE", bytes({1})}});
    fire(last(), "entry_after_far_atomic", {}, {{"data", bytes({2})}});
    fire(last(), "ENTRY_BECOMES_INVALID", {{"ENTRY_INDEX", 1}});
    trace_->flushAll();
    EXPECT_EQ("3 clk CACHE pv LINE 0001 INVAL 0x000000000000\n3 clk MU1_ADD 000000000000 02\n"
              "3 clk MU1_ADD 000000000000 01\n",
              log());
}

// The extra tracer gets the two atomic parts and no component part, so it does not handle the
// entry events again for the second core.
TEST_F(BervixMemory, AnExtraPvCacheCopyCarriesOnlyAtomics) {
    ASSERT_NE(nullptr, core(false, {}));
    PerComponent* extra = component("PVCache", vltest::pvCacheSourceRows(), "pv", "cpu1", true);
    ASSERT_NE(nullptr, extra);
    EXPECT_EQ(nullptr, extra->part(PerComponent::kComponentPart));
    EXPECT_NE(nullptr, extra->part(PerComponent::kFarAtomicPart));
    EXPECT_NE(nullptr, extra->part(PerComponent::kSlaveAtomicPart));
}

TEST_F(BervixMemory, AtomicFilterLinesKeepToTheWindow) {
    ASSERT_NE(nullptr, core(false, {{bervix::kStartInstructionCount, 10}}));
    ASSERT_NE(nullptr, component("AtomicOpBusFilter", vltest::atomicSourceRows(), "filter", ""));
    // The update arrives at count 3, before the start count of 10. Moving the counter to 10 ahead
    // of the flush must not let it through, so the decision cannot rest on the count at flush
    // time.
    fire(last(), "ATOMIC_SLAVE_ACCESS", {}, {{"STORE_VALUE", bytes({1})}});
    trace_->instructionCounter = 10;
    trace_->flushAll();
    EXPECT_EQ("", log());
}

// ---- bus loggers

TEST_F(BervixMemory, BusLoggerLines) {
    // A suffix of sys.ext_bus prints as a B joined to the line, and other suffixes print as they
    // are. Reads show no data for SLVERR or for CleanShared, while writes show it in their DECERR
    // and CleanShared cases. ATTR bits 26 and 11 choose the security letters: neither gives S, bit
    // 11 N, bit 26 RT, both RL. The name Default drops the brackets, but a value without a name,
    // such as 7, leaves them empty. MASTER_ID 0x1ab prints its low byte, ab.
    const struct {
        const char* suffix;
        const char* source;
        Values values;
        std::string line;
    } cases[] = {
        {"bus0", "READ_ACCESS", {{"PADDR", 0x1000}}, "bus0 R4D__S(ReadNoSnoop)  O_____ I_____ 00 000000001000 OK 04030201"},
        {"sys.ext_bus", "READ_ACCESS", {{"RESPONSE", 1}}, "BR4D__S(ReadNoSnoop)  O_____ I_____ 00 000000000000 EXOKAY 04030201"},
        {"bus0", "READ_ACCESS", {{"ACE", 1}}, "bus0 R4D__S(CleanShared)  O_____ I_____ 00 000000000000 OK "},
        {"bus0", "READ_ACCESS", {{"RESPONSE", 2}}, "bus0 R4D__S(ReadNoSnoop)  O_____ I_____ 00 000000000000 SLVERR "},
        {"bus0", "READ_ACCESS", {{"RESPONSE", 5}}, "bus0 R4D__S(ReadNoSnoop)  O_____ I_____ 00 000000000000 ?5?"},
        {"bus0", "WRITE_ACCESS", {{"RESPONSE", 3}, {"ACE", 1}}, "bus0 W4D__S(CleanShared)  O_____ I_____ 00 000000000000 DECERR 04030201"},
        {"bus0", "WRITE_ACCESS", {{"ACE", 2}}, "bus0 W4D__S  O_____ I_____ 00 000000000000 OK 04030201"},
        {"bus0", "WRITE_ACCESS", {{"ACE", 3}}, "bus0 W4D__S(MemoryBarrier)  O_____ I_____ 00 000000000000 OK 04030201"},
        {"bus0", "WRITE_ACCESS", {{"ACE", 7}}, "bus0 W4D__S()  O_____ I_____ 00 000000000000 OK 04030201"},
        {"bus0", "READ_ACCESS", {{"ATTR", (1u << 26) | (1u << 11)}}, "bus0 R4D__RL(ReadNoSnoop)  O_____ I_____ 00 000000000000 OK 04030201"},
        {"bus0", "READ_ACCESS", {{"ATTR", 1u << 26}}, "bus0 R4D__RT(ReadNoSnoop)  O_____ I_____ 00 000000000000 OK 04030201"},
        {"bus0", "READ_ACCESS", {{"ATTR", 1u << 11}}, "bus0 R4D__N(ReadNoSnoop)  O_____ I_____ 00 000000000000 OK 04030201"},
        {"bus0", "READ_ACCESS", {{"ATTR", (1u << 12) | (1u << 17) | (1u << 20) | (1u << 10) | 0x2ff}, {"MASTER_ID", 0x1ab},
                                 {"PADDR", 1ull << 48}},
         "bus0 R4IXPS(ReadNoSnoop)  OWRCBS IWRCBS ab 0001000000000000 OK 04030201"},
        {"bus0", "READ_ACCESS", {{"ATTR", (1u << 20) | (1u << 8) | 0x50}}, "bus0 R4DL_S(ReadNoSnoop)  O_R_B_ I____S 00 000000000000 OK 04030201"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_NE(nullptr, core(false, {{bervix::kTraceBusAccesses, 1}, {bervix::kUnbuffered, 1}}));
        std::vector<vltest::FakeFieldRow> rows = vltest::busLoggerSourceRows();
        auto& logger = keep(std::make_unique<vltest::FakeTraceComponent>("bus", "PVBusLogger", rows));
        // The names are set on READ_ACCESS alone, yet the write cases expect them as well. They
        // have to be there before setup, hence the fake made by hand.
        logger.field("READ_ACCESS", "ACE").enums = {{0, "ReadNoSnoop"}, {1, "CleanShared"}, {2, "Default"},
                                                    {3, "MemoryBarrier"}};
        PerComponent* tracer =
            trace_->createPerComponentForType(&logger.trace, "cpu0", c.suffix, trace_->output(), "PVBusLogger");
        ASSERT_NE(nullptr, tracer);
        trace_->addTracer(tracer);
        ASSERT_TRUE(trace_->setupPerComponentForType(tracer, "PVBusLogger", false));
        tracer_->addChild(tracer);
        fire(logger, c.source, c.values, {{"DATA", bytes({1, 2, 3, 4})}});
        EXPECT_EQ("3 clk cpu0 " + c.line + "\n", log());
    }
}

TEST_F(BervixMemory, ADebugPortAccessStartEndsTheStep) {
    // The core starts at count 3, so 4 means that the access start moved the counter on by one.
    // This applies to the name DAP, alone or after a dot, and not to bus0.
    const struct {
        const char* suffix;
        uint64_t counterAfter;
    } cases[] = {{"sys.DAP", 4}, {"DAP", 4}, {"bus0", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        ASSERT_NE(nullptr, core(false, {{bervix::kTraceBusAccesses, 1}}));
        ASSERT_NE(nullptr, component("PVBusLogger", vltest::busLoggerSourceRows(), c.suffix));
        // A source with no requested mask has no subscriber. For bus0 the absence of a
        // subscription is itself the expected result, so no event is fired there.
        const bool subscribed = !last().source("READ_ACCESS_START").requestedMasks.empty();
        EXPECT_EQ(c.counterAfter == 4, subscribed);
        if (subscribed) fire(last(), "WRITE_ACCESS_START", {});
        EXPECT_EQ(c.counterAfter, trace_->instructionCounter);
    }
}

// ---- system-register updates

TEST_F(BervixMemory, SystemRegisterUpdates) {
    // Updates are held until the flush and printed by width: 32, then 64, then 128 bits. Register
    // 5 is written twice and shows just its last value, 2. The 32-bit registers arrive as 5, 9, 5,
    // 6 but print as 5, 6, 9.
    ASSERT_NE(nullptr, core(false, {{bervix::kTraceCp15, 1}}));
    fire(*core_, "SYSREG_UPDATE64", {{"REG", 1}, {"VALUE", 0x11}});
    fire(*core_, "SYSREG_UPDATE32", {{"REG", 5}, {"VALUE", 1}});
    fire(*core_, "SYSREG_UPDATE32", {{"REG", 9}, {"VALUE", 10}});
    fire(*core_, "SYSREG_UPDATE32", {{"REG", 5}, {"VALUE", 2}});
    fire(*core_, "SYSREG_UPDATE32", {{"REG", 6}, {"VALUE", 0xffffffff}});
    // A 128-bit value does not fit the integer fields, so it goes in as bytes. It prints from byte
    // 15 down to byte 0, without the underscores used for memory data.
    std::vector<uint8_t> wide(16);
    for (size_t n = 0; n < wide.size(); ++n)
        wide[n] = uint8_t(n);
    fire(*core_, "SYSREG_UPDATE128", {{"REG", 2}}, {{"VALUE", wide}});
    // c3_2_c9_5: bits 13-10 = 3, 2-0 = 2, 9-6 = 9, 5-3 = 5.
    fire(*core_, "SYSREG_UPDATE128", {{"REG", (3u << 10) | (9u << 6) | (5u << 3) | 2u}}, {{"VALUE", wide}});
    trace_->flushAll();
    EXPECT_EQ("3 clk R SCTLR 00000002\n"
              "3 clk R TTBCR ffffffff\n"
              "3 clk R sysreg#9 0000000a\n"
              "3 clk R TTBR0 0000000000000011\n"
              "3 clk R TTBR0_128 0f0e0d0c0b0a09080706050403020100\n"
              "3 clk R c3_2_c9_5 0f0e0d0c0b0a09080706050403020100\n",
              log());
    // The update is fired at count 3 but flushed at count 4, and the line must carry 4: the count
    // printed is the one at the flush. The leading newline in the search text ties the match to
    // the start of a line.
    fire(*core_, "SYSREG_UPDATE32", {{"REG", 5}, {"VALUE", 3}});
    trace_->instructionCounter = 4;
    trace_->flushAll();
    EXPECT_NE(std::string::npos, log().find("\n4 clk R SCTLR 00000003\n"));
}

TEST_F(BervixMemory, MissingWideSysregSourcesAreNotAFailure) {
    // Missing 64-bit and 128-bit sources pass without a word, and a missing 32-bit source gives a
    // warning; setup succeeds in both cases. The empty message is found in any text, so the first
    // case rests on the check that SYSREG_UPDATE64 is not mentioned.
    const struct {
        std::vector<const char*> dropped;
        const char* message;
    } cases[] = {
        {{"SYSREG_UPDATE64", "SYSREG_UPDATE128"}, ""},
        {{"SYSREG_UPDATE32"}, "Warning: Could not find SYSREG_UPDATE32 source\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The sources have to be dropped before traced() sets up the tracer, so the fake is built
        // here and not by core().
        core_ = &keep(std::make_unique<vltest::FakeTraceComponent>("cpu0", "VELORA_CA_CORE", coreRows()));
        for (const char* source : c.dropped)
            core_->drop(source);
        setCoreInfo(*core_, {{"MEM_ARCH", 1}});
        testing::internal::CaptureStderr();
        Pexa::PerComponentPexa* tracer = traced(*core_, {{bervix::kTraceCp15, 1}});
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(nullptr, tracer);
        // The update part exists whichever of these sources are missing.
        EXPECT_NE(nullptr, tracer->part(PerComponent::kSystemUpdatePart));
        EXPECT_NE(std::string::npos, err.find(c.message)) << err;
        EXPECT_EQ(std::string::npos, err.find("SYSREG_UPDATE64")) << err;
    }
}

} // namespace bervix_memory_test
