// The platform's init on a whole platform: the debug and AMU windows it maps into the decoder (the
// window maps also as Python's json.dumps writes them, from window_maps.py), the refusal of bad
// window maps, the late core links, the counter access guard with its trace events, the order in
// which control behaviours reach the children, and teardown.

#include "framework/component/control_protocol.h"
#include "framework/connect/peer_connector.h"
#include "framework/trace/component_trace.h"
#include "pv/bus_decoder.h"
#include "tests/platform/top/platform_stand_ins.h"
#include "tests/platform/top/portless_child.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace Validation_Pexacore_NMS;
using namespace platformtest;

namespace {

using Range = std::pair<uint64_t, uint64_t>; // first, last
using Ranges = std::vector<Range>;
using LateStep = WiringObserver::LateStep;

// Sorts the links seen during init by step, each list in the order the platform reported them.
// Links reported through connecting are dropped, so counts taken from here cover the late ones
// alone.
struct LateLinks : WiringObserver {
    std::map<LateStep, std::vector<std::pair<vk::Port*, vk::Port*>>> links;
    void connecting(unsigned, vk::Port*, vk::Port*) override {}
    void lateConnecting(LateStep step, vk::Port* from, vk::Port* to) override {
        links[step].emplace_back(from, to);
    }
};

// A platform taken through configure and init.
struct Initialised : Platform {
    // As a member of the derived struct this is destroyed before the base's top, and the
    // destructor body runs while both still exist, so terminate reaches a live platform.
    vk::VKControlProtocol lifecycle;
    // Only connects and configures. Calling init is left to the test, so that it can expect init
    // to throw or look at the platform on either side of it.
    explicit Initialised(const vk::Params& parameters = vk::Params(),
                         const std::set<std::string>& replaced = {}, WiringObserver* observer = nullptr)
        : Platform(parameters, replaced, observer) {
        // The connection comes first because configure travels through the linked control port.
        lifecycle.connect(top->findPort("$control"));
        lifecycle.configure(vk::Params());
    }
    // Runs for each instance, also when init threw or was never called.
    ~Initialised() { lifecycle.terminate(); }
    // The cast result is dereferenced at once, so busdecoder must stay the real decoder: do not
    // name it among the replaced children.
    pv::BusDecoder& decoder() { return *dynamic_cast<pv::BusDecoder*>(child("busdecoder")); }
    // The decoder's windows after the three of the construction, as [first, last].
    Ranges lateWindows() {
        Ranges out;
        const std::vector<pv::BusDecoder::BusMapping*> all = decoder().mappings();
        // The limit of a mapping is one past its last address, hence the subtraction: base
        // 0x22000000 with limit 0x22001000 is reported as {0x22000000, 0x22000fff}.
        for (size_t i = 3; i < all.size(); ++i)
            out.emplace_back(all[i]->base, all[i]->limit - 1);
        return out;
    }
};

// The windows mapped at init, split by the cluster port they lead to.
struct Windows {
    // Each list keeps the order of mapping, and the comparisons in the tests depend on that order.
    Ranges debug, amu;
};
// The decoder's list alone does not say where a window leads. The observer's links do, so the n-th
// window link is paired with the n-th late window. This relies on debug windows being mapped
// before AMU windows and on one link being made per window.
Windows windowsOf(const vk::Params& parameters) {
    // Declared before the platform so that it outlives it; the platform holds a pointer to this
    // observer.
    LateLinks late;
    Initialised platform(parameters, {}, &late);
    platform.lifecycle.init();
    const Ranges all = platform.lateWindows();
    Windows out;
    vk::Port* debugPort = platform.port("cpu", "memorymapped_debug_s");
    vk::Port* amuPort = platform.port("cpu", "memorymapped_amu_s");
    size_t next = 0;
    for (LateStep step : {LateStep::DebugWindows, LateStep::AmuWindows})
        for (const auto& link : late.links[step]) {
            // The target of the link decides the group, so a debug window linked to the AMU port
            // fails here even if its addresses are right.
            EXPECT_EQ(link.second, step == LateStep::DebugWindows ? debugPort : amuPort);
            // The bound keeps a surplus link from indexing past the windows. The counter still
            // advances, so the surplus shows up in the final comparison.
            if (next < all.size())
                (step == LateStep::DebugWindows ? out.debug : out.amu).push_back(all[next]);
            ++next;
        }
    // Fails both when a link had no window and when the decoder holds a window that no link
    // accounted for.
    EXPECT_EQ(next, all.size());
    return out;
}

// Reads one document per line, as name, tab, text. Only the first tab separates, a line without a
// tab is skipped, and a repeated name keeps its last text. A file that cannot be opened yields an
// empty map, which the user of the map has to check.
std::map<std::string, std::string> pythonDocuments() {
    std::map<std::string, std::string> documents;
    // Without the variable the path is taken relative to the current directory.
    const char* root = std::getenv("VL_TEST_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/tests/platform/top/window_maps.txt");
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) documents[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return documents;
}

// Runs the generator again and compares its output with the stored text byte for byte, so a change
// to window_maps.py needs window_maps.txt to be regenerated with it.
TEST(WindowMapDocuments, TheFileIsWhatItsGeneratorWrites) {
    const std::string dir = vltest::sourceDir() + "/tests/platform/top/";
    const vltest::CommandResult r = vltest::runCommand(vltest::python() + " " + vltest::shellQuote(dir + "window_maps.py"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, vltest::readFile(dir + "window_maps.txt"));
}

// Hexadecimal numbers are not standard JSON, yet the platform has to take them. The decimal form
// that json.dumps writes for the same map is tested beside it and must lead to the same windows.
const char kDebugTwoCores[] =
    R"({"format": "v1", "cores": [{"ed": 0x80010000, "cti": 0x80020000, "pmu": 0x80030000, "etm": 0x80040000},)"
    R"( {"ed": 0x80110000, "cti": 0x80120000, "pmu": 0x80130000, "etm": 0x80140000}]})";
// Same frames with the cores swapped: the expected windows do not change, so they cannot depend on
// which core is listed first.
const char kDebugTwoCoresReversed[] =
    R"({"cores": [{"ed": 0x80110000, "cti": 0x80120000, "pmu": 0x80130000, "etm": 0x80140000},)"
    R"( {"ed": 0x80010000, "cti": 0x80020000, "pmu": 0x80030000, "etm": 0x80040000}]})";
// The second core's trbu is null, which counts as absent, so the trbu window covers the first
// core's frame alone. The rom entries come after etm here, while the rom window is expected first.
const char kDebugRomTrbu[] =
    R"({"cores": [{"ed": 0x80010000, "cti": 0x80020000, "pmu": 0x80030000, "etm": 0x80040000,)"
    R"( "rom": 0x80000000, "trbu": 0x80050000}, {"ed": 0x80110000, "cti": 0x80120000, "pmu": 0x80130000,)"
    R"( "etm": 0x80140000, "rom": 0x80100000, "trbu": null}]})";
const char kAmuTwoCores[] = R"({"cores": [{"amu": 0x90000000}, {"amu": 0x90010000}]})";
const char kAmuFirstUnmapped[] = R"({"cores": [{"amu": 0}, {"amu": 0x90010000}]})";

// One 4 KiB page at the debug ROM address, expected in addition to the component windows or the
// default window unless that address is 0.
const Range kRomPage{0x22000000, 0x22000fff};
// One window per component, from the lowest frame of the two cores to the end of the highest. For
// ed the frames 0x80010000 and 0x80110000 give 0x80010000 to 0x80110000 + 0xfff = 0x80110fff, with
// the gap between the cores included.
const Ranges kTwoCoreWindows = {
    {0x80010000, 0x80110fff}, {0x80020000, 0x80120fff}, {0x80030000, 0x80130fff}, {0x80040000, 0x80140fff}};

TEST(PlatformInit, DebugAndAmuWindowsFollowTheParameters) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> given;
        const char* python; // the same case with this document of window_maps.txt, or null
        Ranges debug;
        Ranges amu;
    };
    // Without component addresses the window from the ROM address takes 1 MiB per core when its
    // size is automatic: four cores end at 0x223fffff, eight at 0x227fffff. An explicit 0x20000
    // ends it at 0x2201ffff. Component windows replace this default window, but an empty list of
    // cores brings it back. A component at address 0 counts as unmapped: in the case with ed at 0,
    // the second core's zeros do not pull the cti window down from 0x1000. In the last case the
    // second entry has no amu and is still accepted, because only one core is configured.
    const Case cases[] = {
        {"defaults", {}, nullptr, {kRomPage, {0x22000000, 0x223fffff}}, {}},
        {"bus window of 128 KiB",
         {{"dbg_bus_mmap_size", "0x20000"}},
         nullptr,
         {kRomPage, {0x22000000, 0x2201ffff}},
         {}},
        {"eight cores, automatic size",
         {{"cpu.NUM_CORES", "8"}, {"dbg_bus_mmap_size", "2"}},
         nullptr,
         {kRomPage, {0x22000000, 0x227fffff}},
         {}},
        {"no debug ROM: neither the page nor a window at address 0",
         {{"dbg_rom_addr", "0"}},
         nullptr,
         {},
         {}},
        {"two cores' components",
         {{"cpu.debug_components_mmap_address", kDebugTwoCores}},
         "debug_two_cores",
         {kTwoCoreWindows[0], kTwoCoreWindows[1], kTwoCoreWindows[2], kTwoCoreWindows[3], kRomPage},
         {}},
        {"the same in the other order",
         {{"cpu.debug_components_mmap_address", kDebugTwoCoresReversed}},
         "debug_two_cores_reversed",
         {kTwoCoreWindows[0], kTwoCoreWindows[1], kTwoCoreWindows[2], kTwoCoreWindows[3], kRomPage},
         {}},
        {"rom and trbu windows",
         {{"cpu.debug_components_mmap_address", kDebugRomTrbu}},
         "debug_rom_trbu",
         {{0x80000000, 0x80100fff},
          kTwoCoreWindows[0],
          kTwoCoreWindows[1],
          kTwoCoreWindows[2],
          kTwoCoreWindows[3],
          {0x80050000, 0x80050fff},
          kRomPage},
         {}},
        {"unmapped ed of every core",
         {{"cpu.debug_components_mmap_address",
           R"({"cores": [{"ed": 0, "cti": 4096, "pmu": 8192, "etm": 12288}, {"ed": 0, "cti": 0, "pmu": 0, "etm": 0}]})"}},
         nullptr,
         {{0x1000, 0x1fff}, {0x2000, 0x2fff}, {0x3000, 0x3fff}, kRomPage},
         {}},
        {"no cores listed",
         {{"cpu.debug_components_mmap_address", R"({"cores": []})"}},
         nullptr,
         {kRomPage, {0x22000000, 0x223fffff}},
         {}},
        {"AMUs of two of four cores",
         {{"cpu.amu_mmap_address", kAmuTwoCores}},
         "amu_two_cores",
         {kRomPage, {0x22000000, 0x223fffff}},
         {{0x90000000, 0x90000fff}, {0x90010000, 0x90010fff}}},
        {"an AMU at 0 is not mapped",
         {{"cpu.amu_mmap_address", kAmuFirstUnmapped}},
         "amu_first_unmapped",
         {kRomPage, {0x22000000, 0x223fffff}},
         {{0x90010000, 0x90010fff}}},
        {"AMUs beyond the configured cores are not read",
         {{"cpu.NUM_CORES", "1"}, {"cpu.amu_mmap_address", R"({"cores": [{"amu": 4096}, {"other": 1}]})"}},
         nullptr,
         {kRomPage, {0x22000000, 0x220fffff}},
         {{0x1000, 0x1fff}}},
    };
    const std::map<std::string, std::string> documents = pythonDocuments();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built on a fresh platform for each call, so no window carries over from one case to the
        // next.
        const Windows hex = windowsOf(params(c.given));
        EXPECT_EQ(hex.debug, c.debug);
        EXPECT_EQ(hex.amu, c.amu);
        if (!c.python) continue;
        SCOPED_TRACE("json.dumps form");
        // Ends the test here if the name is missing, since the lookup by at() below would throw
        // instead.
        ASSERT_EQ(documents.count(c.python), 1u) << c.python;
        std::map<std::string, std::string> given = c.given;
        // Swaps only the text of the window map; the other parameters of the case stay as given.
        for (auto& entry : given)
            if (entry.first.find("mmap_address") != std::string::npos) entry.second = documents.at(c.python);
        const Windows decimal = windowsOf(params(given));
        // Compared with the result of the hexadecimal form, which has already been checked against
        // the table.
        EXPECT_EQ(decimal.debug, hex.debug);
        EXPECT_EQ(decimal.amu, hex.amu);
    }
}

// The arguments are base address, size and number of cores. Size 0 gives end 0, meaning no window.
// Sizes 1 to 4095 select the automatic size of 1 MiB per core, so 4095 with one core ends at
// 0x220fffff. From 4096 on the size is used as it is, so 4096 ends at 0x22000fff whatever the
// cores. The last check keeps the sum beyond 48 bits: 0xffffffffffff twice, less 1, is
// 0x1fffffffffffd.
TEST(PlatformInit, DefaultDebugWindowEnd) {
    EXPECT_EQ(Component__Validation_Pexacore::defaultDebugWindowEnd(0x22000000, 0, 4), 0u);
    EXPECT_EQ(Component__Validation_Pexacore::defaultDebugWindowEnd(0x22000000, 1, 4), 0x223fffffu);
    EXPECT_EQ(Component__Validation_Pexacore::defaultDebugWindowEnd(0x22000000, 4095, 1), 0x220fffffu);
    EXPECT_EQ(Component__Validation_Pexacore::defaultDebugWindowEnd(0x22000000, 4096, 8), 0x22000fffu);
    EXPECT_EQ(Component__Validation_Pexacore::defaultDebugWindowEnd(0xffffffffffff, 0xffffffffffff, 8),
              0x1fffffffffffdu);
}

// A window map that does not parse or does not have the map's shape stops init with an error that
// names the parameter, before any child is initialised or any window mapped.
TEST(PlatformInit, ABadWindowMapIsRefusedByName) {
    struct Case {
        const char* parameter;
        const char* text;
        const char* expected; // in the message besides the parameter's name
    };
    // The expected texts name the path down to the bad element, so a message that names only the
    // parameter is not enough. A null rom is refused, whereas a null trbu is accepted in the maps
    // above. The second core's missing amu is an error here because the default number of cores
    // covers it.
    const Case cases[] = {
        {"cpu.debug_components_mmap_address", R"({"cores": [)", "JSON"},
        {"cpu.debug_components_mmap_address", R"({"cores": []} trailing)", "Non-whitespace"},
        {"cpu.debug_components_mmap_address", "[1, 2]", "expected an object"},
        {"cpu.debug_components_mmap_address", R"({"core": []})", "\"cores\""},
        {"cpu.debug_components_mmap_address", R"({"cores": {}})", "cores: expected an array"},
        {"cpu.debug_components_mmap_address", R"({"cores": [7]})", "cores[0]: expected an object"},
        {"cpu.debug_components_mmap_address", R"({"cores": [{"ed": 1, "cti": 2, "pmu": 3}]})",
         "cores[0].etm: missing"},
        {"cpu.debug_components_mmap_address", R"({"cores": [{"ed": "0x10", "cti": 2, "pmu": 3, "etm": 4}]})",
         "cores[0].ed: expected an unsigned integer"},
        {"cpu.debug_components_mmap_address", R"({"cores": [{"ed": -4096, "cti": 2, "pmu": 3, "etm": 4}]})",
         "cores[0].ed"},
        {"cpu.debug_components_mmap_address", R"({"cores": [{"ed": 1.5, "cti": 2, "pmu": 3, "etm": 4}]})",
         "cores[0].ed"},
        {"cpu.debug_components_mmap_address",
         R"({"cores": [{"ed": 1, "cti": 2, "pmu": 3, "etm": 4, "rom": null}]})", "cores[0].rom"},
        {"cpu.amu_mmap_address", R"({"cores": [{"amu": 4096}, {}]})", "cores[1].amu: missing"},
        {"cpu.amu_mmap_address", "nonsense", "JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Construction and configure stay outside the try block, so a throw from either does not
        // pass for the refusal expected from init.
        Initialised platform(params({{c.parameter, c.text}}));
        try {
            platform.lifecycle.init();
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "init went through";
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            // The quotes belong to the search text: the message has to give the full parameter
            // name, prefix included, between single quotes.
            EXPECT_NE(message.find(std::string("'") + c.parameter + "'"), std::string::npos) << message;
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        }
        // The map is refused before anything is mapped, so the decoder still has just the windows
        // of its construction.
        EXPECT_TRUE(platform.lateWindows().empty());
    }
}

// ---- the late core links ----

TEST(PlatformInit, CoreControlSignalsAndPrivateInterruptsAreLinkedForEightCores) {
    // The parameter leaves out the interrupt links and nothing else, so the control signal count
    // is the same in both rounds.
    for (const char* skip : {"false", "true"}) {
        SCOPED_TRACE(skip);
        LateLinks late;
        Initialised platform(params({{"cpu.NUM_CORES", "2"}, {"cpu.do_not_connect_irqs_to_gic", skip}}), {},
                             &late);
        platform.lifecycle.init();
        // 13 signals for each of 8 cores make 104, and 6 interrupts for each of 8 cores make 48.
        // NUM_CORES is 2 here, which shows that the links do not follow it.
        EXPECT_EQ(late.links[LateStep::CoreControlSignals].size(), 104u);
        EXPECT_EQ(late.links[LateStep::CoreInterrupts].size(), std::string(skip) == "true" ? 0u : 48u);
        // Core 7's configuration signals, whatever the number of cores.
        const std::set<vk::ConnectorBase*> teinit = peerGroup(platform.port("cpu", "teinit", 7));
        EXPECT_EQ(teinit.count(platform.port("trickbox", "cfgte", 7)->behaviour("setValue")), 1u);
        const std::set<vk::ConnectorBase*> power = peerGroup(platform.port("cpu", "valcpupwrupreq", 3));
        EXPECT_EQ(power.count(platform.port("trickbox", "cpupwrupreq", 3)->behaviour("setValue")), 1u);
        // Core 2's PMU interrupt: its PPI 23 and the shared line 62 with both of that line's targets.
        const std::set<vk::ConnectorBase*> pmu = peerGroup(platform.port("cpu", "pmuirq", 2));
        // Leaving out the GIC links must remove all three of these targets, while the trickbox
        // link checked afterwards exists in both rounds.
        const size_t expected = std::string(skip) == "true" ? 0u : 1u;
        for (vk::Port* port :
             {platform.port("gic_distributor", "ppi_in_2", 7), platform.top->internalPort("irqs_fanout", 62),
              platform.port("gic_distributor", "spi_in", 62)})
            EXPECT_EQ(pmu.count(port->behaviour("setValue")), expected);
        EXPECT_EQ(pmu.count(platform.port("trickbox", "pmuirq_in", 2)->behaviour("setValue")), 1u);
        // The neighbouring line must stay out of the group, which catches an index that is off by
        // one or lines that have been joined together.
        EXPECT_EQ(pmu.count(platform.top->internalPort("irqs_fanout", 61)->behaviour("setValue")), 0u);
    }
}

// ---- the counter access guard ----

void keepRecord(void* out, const YOL::v1::EventClass* c, const uint8_t* record) {
    // The untyped pointer is the one handed over at registration and must be the vector of
    // records. The bytes are copied, so the kept record does not depend on the sender's buffer
    // after the return.
    static_cast<std::vector<std::vector<uint8_t>>*>(out)->emplace_back(record, record + c->getRecordSize());
}

// The two fields of a trace record in comparable form; the equality operator is what lets whole
// lists of events be compared.
struct CounterEvent {
    uint64_t offset;
    uint8_t space;
    bool operator==(const CounterEvent& o) const { return offset == o.offset && space == o.space; }
};

// A platform after init with a listener on the guard's trace source and a bus master in front of
// the decoder, so an access passes the decoder and the guard as it would from a real master.
struct GuardedPlatform : Initialised {
    // Stays null when the trace interface or the source is not found, so a test can assert on it
    // before relying on events.
    YOL::v1::EventClass* events = nullptr;
    std::vector<std::vector<uint8_t>> records;
    std::unique_ptr<Master> master;

    // The memory protection engine is a stand-in: where an access arrives is what is checked.
    explicit GuardedPlatform(const std::map<std::string, std::string>& given)
        : Initialised(params(given), {"mpe"}) {
        // The whole address map has to be in place before the master sends its first access, as
        // part of it is made during init.
        lifecycle.init();
        auto* trace = static_cast<vk::ComponentTrace*>(top->debugObject()->ObtainInterface(
            vk::ComponentTrace::kInterfaceName, vk::ComponentTrace::kInterfaceRevision, nullptr));
        YOL::v1::TraceSource* source =
            trace ? trace->getTraceSource("ArchMsg.Error.invalid_memory_mapped_counter_access") : nullptr;
        if (source) events = source->createEventClass(0x3);
        if (events) events->registerCallback(&keepRecord, &records);
        master = std::make_unique<Master>(port("busdecoder", "pvbus_s"));
    }
    ~GuardedPlatform() {
        // Unregistered before the members are destroyed, so no callback can write into a records
        // vector that is gone.
        if (events) events->unregisterCallback(&keepRecord, &records);
    }
    // Returns the events since the previous call and empties the store, so each call sees only
    // what the accesses in between caused.
    std::vector<CounterEvent> taken() {
        std::vector<CounterEvent> out;
        for (const std::vector<uint8_t>& r : records) {
            CounterEvent e{};
            // The two fields follow two leading bytes: offset in bytes 2 to 9, space in byte 10,
            // 11 bytes in all.
            EXPECT_EQ(r.size(), 2u + 8u + 1u);
            // A record of the wrong size has already failed the expectation; skipping a short one
            // keeps the reads below within its bounds.
            if (r.size() < 11) continue;
            // Copied by bytes because an offset of 2 is not aligned for a 64-bit read.
            std::memcpy(&e.offset, r.data() + 2, 8);
            e.space = r[10];
            out.push_back(e);
        }
        records.clear();
        return out;
    }
};

// Where an access of each space to the counter frame goes: 0 memory, 1 the counter, 2 rejected.
TEST(PlatformInit, TheCounterSwitchRoutesEachSpaceByTheDocumentedRows) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> given;
        int routes[4]; // secure, non-secure, root, realm
    };
    const std::map<std::string, std::string> at = {{"counter_addr", "0x2a000000"}};
    // Adds the counter's address to a case. insert keeps an entry that is already there, so a case
    // could still give an address of its own.
    auto with = [&](std::map<std::string, std::string> extra) {
        extra.insert(at.begin(), at.end());
        return extra;
    };
    // With realm management only root gets through, and rme_support_level 2 acts like has_rme
    // while level 1 falls into the last row. Separate secure memory alone shuts out non-secure;
    // adding the separate RME world shuts out realm as well. The first row has no counter address,
    // so no restriction applies despite the separate memory.
    const Case cases[] = {
        {"counter not mapped", {{"trickbox.separate_sec_mem", "1"}}, {0, 0, 0, 0}},
        {"realm management", with({{"cpu.has_rme", "1"}}), {2, 2, 1, 2}},
        {"realm management by level", with({{"cpu.rme_support_level", "2"}}), {2, 2, 1, 2}},
        {"separate worlds",
         with({{"trickbox.separate_rme_world", "1"}, {"trickbox.separate_sec_mem", "1"}}),
         {1, 2, 1, 2}},
        {"separate secure memory", with({{"trickbox.separate_sec_mem", "1"}}), {1, 2, 1, 1}},
        {"otherwise", with({{"cpu.rme_support_level", "1"}}), {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedPlatform platform(c.given);
        ASSERT_NE(platform.events, nullptr);
        // Without a counter there is no frame to aim at, so the read goes to 0x10, where plain
        // memory answers.
        const uint64_t base = c.given.count("counter_addr") ? 0x2a000000 : 0;
        // The space number is also the index into routes: 0 secure, 1 non-secure, 2 root, 3 realm.
        for (uint32_t space = 0; space < 4; ++space) {
            SCOPED_TRACE(space);
            // The log is shared by the whole program and would still hold the previous space's
            // arrival.
            arrivals().clear();
            platform.master->generator->setPhysicalAddressSpace(space);
            uint32_t value = 0;
            const bool ok = platform.master->generator->read32(base + 0x10, &value);
            const std::vector<CounterEvent> events = platform.taken();
            switch (c.routes[space]) {
            case 0:
                EXPECT_TRUE(ok);
                ASSERT_EQ(arrivals().size(), 1u);
                EXPECT_EQ(arrivals()[0].port, "mpe.pvbus_s");
                EXPECT_TRUE(events.empty());
                break;
            // The real counter does not record accesses, so reaching it shows as a success that
            // neither arrived at the memory side nor raised an event.
            case 1:
                EXPECT_TRUE(ok);
                EXPECT_TRUE(arrivals().empty());
                EXPECT_TRUE(events.empty());
                break;
            // A rejected access must fail at the master, go no further and leave exactly one
            // event, which carries the offset 0x10 within the frame and not the full address.
            default:
                EXPECT_FALSE(ok);
                EXPECT_TRUE(arrivals().empty());
                EXPECT_EQ(events, (std::vector<CounterEvent>{{0x10, uint8_t(space)}}));
            }
        }
    }
}

TEST(PlatformInit, RejectedWritesAndDebugAccessesAreReportedToo) {
    GuardedPlatform platform({{"counter_addr", "0x2a000000"}, {"cpu.has_rme", "true"}});
    pv::TransactionGenerator& generator = *platform.master->generator;
    uint32_t value = 7;
    generator.setPhysicalAddressSpace(3); // realm
    EXPECT_FALSE(generator.write32(0x2a000ff8, &value));
    generator.setPhysicalAddressSpace(1); // non-secure
    // The last argument makes this a debug read; it is refused and traced like an ordinary one.
    EXPECT_FALSE(generator.read32(0x2a000020, &value, true));
    generator.setPhysicalAddressSpace(2); // root reaches the counter
    EXPECT_TRUE(generator.read32(0x2a000000, &value));
    // Three accesses but two events, in the order they were made: the read from root succeeded and
    // leaves none.
    EXPECT_EQ(platform.taken(), (std::vector<CounterEvent>{{0xff8, 3}, {0x20, 1}}));
    // The source is described as documented.
    auto& source = platform.top->counterAccessTrace();
    EXPECT_STREQ(source.getName(), "ArchMsg.Error.invalid_memory_mapped_counter_access");
    EXPECT_STREQ(source.getDescription(), "Invalid access to memory mapped counter registers.\n");
}

// ---- control forwarding and teardown ----

std::vector<std::string>& controlForwardingLog() {
    // One list for the children, the observer and the test, since the factories offer no way to
    // pass one in. Entries from different sources therefore show their true order.
    static std::vector<std::string> log;
    return log;
}

// Logs the control behaviours it receives and its destruction; "cpu" implements no application
// loading and publishes the event input the top drives.
class ControlLogger : public platformtest::PortlessChild {
public:
    // The child's own name is what follows the last colon. Without a colon rfind gives npos,
    // adding 1 wraps to 0 and the whole name is kept.
    ControlLogger(const std::string& instanceName, vk::SimulationContext* context)
        : PortlessChild(instanceName, context), name_(instanceName.substr(instanceName.rfind(':') + 1)) {
        controlPort.init.addBehaviour(vk::BehaviourBinding(this, &ControlLogger::init));
        controlPort.reset.addBehaviour(vk::BehaviourBinding(this, &ControlLogger::reset));
        // The cpu is left without a behaviour for loading, and the platform must pass over it
        // without failing.
        if (name_ != "cpu")
            controlPort.loadApplicationFile.addBehaviour(vk::BehaviourBinding(this, &ControlLogger::load));
        controlPort.terminate.addBehaviour(vk::BehaviourBinding(this, &ControlLogger::terminate));
        if (name_ == "cpu") publishPeerPort("event", &event_);
    }
    // A link that is still there changes the text of the entry, so the comparison of the whole log
    // fails on it.
    ~ControlLogger() override {
        // The top's ports are gone before its children: nothing of it is linked to ours any more.
        controlForwardingLog().push_back("~" + name_ + (event_.setValue.peers().empty() ? "" : " still linked"));
    }

private:
    void init() { controlForwardingLog().push_back("init " + name_); }
    // The level is part of the entry, so a reset forwarded with another level than the given 1
    // would show.
    void reset(int level) { controlForwardingLog().push_back("reset" + std::to_string(level) + " " + name_); }
    void load(const std::string& file) { controlForwardingLog().push_back("load " + file + " " + name_); }
    void terminate() { controlForwardingLog().push_back("terminate " + name_); }

    std::string name_;
    vk::Signal event_;
};

class ControlLoggerFactory : public vk::BasicComponentFactory {
public:
    // The factory deletes itself, so it has to come from new and must not be used after release.
    void release() override { delete this; }
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params&) override {
        return new ControlLogger(instanceName, context);
    }
};
vk::ComponentFactory* makeControlLoggerFactory() {
    return new ControlLoggerFactory;
}

// Writes to the same log as the children, which is how the test sees where the late links fall
// between init and reset.
struct LateLogger : WiringObserver {
    void connecting(unsigned, vk::Port*, vk::Port*) override {}
    void lateConnecting(LateStep, vk::Port*, vk::Port*) override { controlForwardingLog().push_back("late link"); }
};

TEST(PlatformInit, ControlBehavioursReachTheChildrenInOrderAndTeardownFollowsThePorts) {
    // Every child logs, except the decoder, which stays real so that init maps windows.
    static std::vector<ChildDescription> children;
    static ComponentDescription description;
    const ComponentDescription& platform = platformDescription();
    // Works on a copy, so the changes below do not reach the description other tests build from.
    children.assign(platform.children, platform.children + platform.childCount);
    for (ChildDescription& child : children)
        if (std::string(child.name) != "busdecoder") {
            child.makeFactory = &makeControlLoggerFactory;
            child.wrap = nullptr;
        }
    description = platform;
    // Points into the vector, so children must not grow or shrink after this for as long as the
    // platform uses the description.
    description.children = children.data();

    LateLogger late;
    testing::internal::CaptureStdout(); // the reports of the ports the loggers lack
    auto top =
        std::make_unique<Component__Validation_Pexacore>("top", nullptr, vk::Params(), description, &late);
    testing::internal::GetCapturedStdout();
    vk::VKControlProtocol lifecycle;
    lifecycle.connect(top->findPort("$control"));
    // Drops whatever construction logged; the comparison starts with the life cycle calls.
    controlForwardingLog().clear();
    lifecycle.configure(vk::Params());
    lifecycle.init();
    lifecycle.reset(1);
    lifecycle.loadApplicationFile("image.axf");
    lifecycle.terminate();
    // Unlinked by hand because lifecycle outlives the platform here and must not stay linked to a
    // port that is destroyed.
    lifecycle.vk::Port::disconnect(top->findPort("$control"));
    // Destroyed now and not at the end of the scope, so the destructor entries are in the log when
    // it is compared.
    top.reset();

    std::vector<std::string> expected;
    std::vector<std::string> names;
    // Takes the names from the platform's own table, so a child added there is expected here
    // without a change to the test.
    for (size_t i = 0; i < kPlatformChildCount; ++i)
        if (std::string(kPlatformChildren[i].name) != "busdecoder")
            names.push_back(kPlatformChildren[i].name);
    // Every child is initialised before the first late link. The links then add 2 + 104 + 48 = 154
    // entries before the first reset.
    for (const std::string& name : names)
        expected.push_back("init " + name);
    // The ROM page and the default debug window, 13 control signals and 6 interrupt links per core.
    expected.insert(expected.end(), 2 + 8 * 13 + 8 * 6, "late link");
    for (const std::string& name : names)
        expected.push_back("reset1 " + name);
    for (const std::string& name : names)
        if (name != "cpu") expected.push_back("load image.axf " + name);
    for (const std::string& name : names)
        expected.push_back("terminate " + name);
    // Destruction follows the table from front to back like the other phases, not in reverse.
    for (const std::string& name : names)
        expected.push_back("~" + name);
    EXPECT_EQ(controlForwardingLog(), expected);
}

} // namespace

namespace {

TEST(PlatformInit, TheCounterAccessSourceDescribesItsFieldsAndKeepsAGivenName) {
    // Used alone, without a platform: describe by itself has to supply the name, the description
    // and the fields.
    Component__Validation_Pexacore::error_invalid_memory_mapped_counter_access_t source;
    source.describe();
    EXPECT_STREQ(source.getName(), "ArchMsg.Error.invalid_memory_mapped_counter_access");
    EXPECT_STREQ(source.getDescription(), "Invalid access to memory mapped counter registers.\n");
    // The order and sizes of the fields fix the layout that the decoding of records above relies
    // on: 8 bytes of offset, then 1 byte of space.
    ASSERT_EQ(source.getNumFields(), 2u);
    const YOL::v1::EventFieldType* offset = source.getField(0);
    EXPECT_STREQ(offset->getName(), "REG_OFFSET");
    EXPECT_STREQ(offset->getDescription(), "Offset address of register");
    EXPECT_EQ(offset->getSize(), 8u);
    EXPECT_EQ(offset->getNumEnumElements(), 0u);
    const YOL::v1::EventFieldType* space = source.getField(1);
    EXPECT_STREQ(space->getName(), "PAS");
    EXPECT_STREQ(space->getDescription(), "Physical address space of access");
    EXPECT_EQ(space->getSize(), 1u);
    ASSERT_EQ(space->getNumEnumElements(), 4u);
    // The position of a label is the space number, so 2 reads as RT and 3 as RL.
    const char* labels[] = {"S", "NS", "RT", "RL"};
    for (uint32_t value = 0; value < 4; ++value)
        EXPECT_STREQ(space->lookupEnumValue(value), labels[value]);

    Component__Validation_Pexacore::error_invalid_memory_mapped_counter_access_t named;
    // A name set beforehand survives describe, which still fills in the description.
    named.setName("Counter.Refused");
    named.describe();
    EXPECT_STREQ(named.getName(), "Counter.Refused");
    EXPECT_STREQ(named.getDescription(), "Invalid access to memory mapped counter registers.\n");
}

} // namespace

namespace {

// The second argument is the size less 1. For 0xfffffffffffff800 the plain sum would wrap round to
// 0x7ff, leaving an end below the start, so the end stays at the highest address instead.
TEST(WindowMaps, AFrameAtTheTopOfTheAddressSpaceEndsThere) {
    EXPECT_EQ(windowEnd(0x1000, 0xfff), 0x1fffu);
    EXPECT_EQ(windowEnd(0xfffffffffffff000u, 0xfff), 0xffffffffffffffffu);
    EXPECT_EQ(windowEnd(0xfffffffffffff800u, 0xfff), 0xffffffffffffffffu);
    // The last argument is the number of cores to read, so the single entry is enough.
    const vk::JSONValue map =
        readWindowMap("p", R"({"cores": [{"ed": 0xfffffffffffff800, "cti": 1, "pmu": 2, "etm": 3}]})",
                      WindowMapKind::DebugComponents, 1);
    const DebugWindows windows = debugComponentWindows(map);
    EXPECT_EQ(windows[Ed], (DebugWindow{0xfffffffffffff800u, 0xffffffffffffffffu}));
    // Addresses are not rounded to a page: 1 + 0xfff ends at 0x1000.
    EXPECT_EQ(windows[Cti], (DebugWindow{1, 0x1000}));
    // A component that is absent from the map leaves a default window.
    EXPECT_EQ(windows[Rom], DebugWindow{});
    // Blank text means that no map was given; it yields a null value and is not an error.
    EXPECT_TRUE(readWindowMap("p", " \n", WindowMapKind::Amu, 4).isNull());
}

} // namespace

namespace {

// Builds the platform over stand-in children, as the other tests here do.
class StandInPlatformFactory : public vk::BasicComponentFactory {
public:
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params& parameters) override {
        // With no names given, only the children that have no factory of their own are replaced.
        return new Component__Validation_Pexacore(instanceName.c_str(), context, parameters,
                                                  standInDescription({}));
    }
    void release() override { delete this; }
};

TEST(PlatformWrapper, ForwardsTheLifeCycleToTheInnerPlatform) {
    // Scheduler and context are declared before the wrapper so that they outlive the platform
    // using them.
    vltest::FakeScheduler scheduler;
    vltest::FakeSimulationContext context(&scheduler);
    vk::ComponentFactory* factory = new StandInPlatformFactory;
    vk::MTDomainConfig config;
    MT::Component__Validation_Pexacore wrapper(factory, config, "", "top", &context, vk::Params());
    // The factory deletes itself here. The inner platform already exists, so the wrapper must not
    // need the factory any more.
    factory->release();
    auto* inner = dynamic_cast<Component__Validation_Pexacore*>(wrapper.inner());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(wrapper.getHierarchicalName(), "top");
    // The child sits directly below top: the wrapper adds no level of its own to the names.
    EXPECT_EQ(inner->child(childIndex("trickbox"))->getHierarchicalName(), "top.trickbox");
    vk::VKControlProtocol control;
    // Connects to the wrapper's control port and not the inner one, so configure has to pass
    // through the wrapper.
    control.connect(wrapper.findPort("$control"));
    control.configure(vk::Params());
    EXPECT_NE(inner->debugObject(), nullptr);
    control.disconnectAll();
}

} // namespace
