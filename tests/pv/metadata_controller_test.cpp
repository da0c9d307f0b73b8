/*
 * Drives the JSON filler for initial tags on its own, and then the whole controller placed between
 * a bus master and a memory slave. The filler tests give each document to a FillerRig and compare
 * the collected error text and the tag filled in for chosen granules. The controller tests build a
 * Rig, which instantiates the component and joins its bus and control ports before any traffic.
 * Requests then enter through Master, tags are checked with get operations or debug reads, and the
 * slave's counters show what reached the memory.
 */
#include "pv/metadata_controller.h"

#include "framework/component/component_factory.h"
#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "pv/pv_bus.h"
#include "pv/pv_payloads.h"
#include "tests/pv/bus_test_parts.h"
#include "tests/support/fake_simulation_context.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace metadata_controller_test {

namespace {

using namespace pv::MetaData;
using pv::AccessRead;
using pv::AccessWrite;
using pv::TransactionAttributes;
using pvtest::MemorySlave;
using pvtest::Sender;

// Python's json writes the documents from Python literals.
std::vector<std::string> pythonDocuments(const std::vector<std::string>& literals) {
    // The literals go to one Python process as separate quoted arguments and its output is cut
    // into lines. Callers therefore rely on one document per line, in the order of the arguments.
    std::string command =
        vltest::python() + " " + vltest::shellQuote(vltest::sourceDir() + "/tests/pv/metadata_init_values.py");
    for (const std::string& l : literals)
        command += " " + vltest::shellQuote(l);
    const auto run = vltest::runCommand(command);
    // EXPECT is needed here because a fatal gtest assertion cannot be used in a function that
    // returns a value. After a failed run the caller still gets whatever lines there were.
    EXPECT_EQ(run.status, 0) << run.output;
    return vltest::splitLines(run.output);
}

// Collects what the filler reports. The callback captures `this`, so a rig has to stay where it
// was built: a copy's filler would still report into the first rig.
struct FillerRig {
    // Declared before the filler whose callback appends to it, so it is built first and destroyed
    // last.
    std::vector<std::string> errors;
    MetaDataDefaultValueFiller filler{[this](const std::string& m) { errors.push_back(m); }};
    // Comparing the joined text checks the wording and order of the messages, but not how the
    // filler divides them between calls.
    std::string joined() const {
        std::string all;
        for (const auto& e : errors)
            all += e;
        return all;
    }
    // The initial tag of the granule at `address`.
    uint8_t tagAt(uint64_t address) {
        // 0xEE is no possible tag, so a fill that writes nothing shows up as a mismatch.
        colour_t t = 0xEE;
        // The mask drops the low four bits, since a granule is 16 bytes: 0x1FFF8 would give
        // 0x1FFF0. The pointer pair spans one element, so one tag is asked for.
        filler.fill(address & ~uint64_t(15), &t, &t + 1);
        return t;
    }
};

// Messages about text given to loadJSONText carry this prefix; those about a file carry its path,
// as the tests with files show.
const char* const kSource = "parameter init_values_json: ";

TEST(MetaDataFiller, RegionDocuments) {
    // A bad region is reported and skipped while the others still apply: in the row with five
    // regions the first four fail, yet 0x500 gets its tag 4. Ends are exclusive, so a region
    // ending at 0x20000 has its last tag at 0x1FFF0, and one with equal begin and end covers
    // nothing without being an error.
    const struct {
        const char* literal;
        bool ok;
        std::string messages;
        // When regions with different tags overlap, the shared part reads 16, a value outside the
        // tag range 0..15. In the second row that is 0x8000 to 0xFFFF, while 0x10000 onwards,
        // covered by the later region alone, gets 12. Overlap with equal tags is accepted.
        std::vector<std::pair<uint64_t, uint8_t>> tags; // address, initial tag (default 13)
    } rows[] = {
        {"{'regions': [{'begin': 0, 'end': 0x10000, 'mte_tag': 10}, {'begin': 0x8000, 'end': 0x20000, "
         "'mte_tag': 10}]}",
         true,
         "",
         {{0, 10}, {0x1FFF0, 10}, {0x20000, 13}}},
        {"{'regions': [{'begin': 0, 'end': 0x10000, 'mte_tag': 10}, {'begin': 0x8000, 'end': 0x20000, "
         "'mte_tag': 12}]}",
         false,
         std::string(kSource) + "region 1: overlaps with an earlier region\n",
         {{0, 10}, {0x7FF0, 10}, {0x8000, 16}, {0xFFF0, 16}, {0x10000, 12}, {0x20000, 13}}},
        // A region whose tag is the default leaves nothing behind: a later one may cover it.
        {"{'regions': [{'begin': 0, 'end': 0x100, 'mte_tag': 13}, {'begin': 0, 'end': 0x200, 'mte_tag': 3}]}",
         true,
         "",
         {{0, 3}, {0x1F0, 3}, {0x200, 13}}},
        {"{'regions': [{'begin': 0x1000, 'end': 0x1000, 'mte_tag': 5}]}", true, "", {{0x1000, 13}}},
        {"{'regions': [{'begin': 0x1000, 'end': 0x2000}]}", true, "", {{0x1000, 13}, {0x1FF0, 13}}},
        {"{'regions': [{'begin': 0x1008, 'end': 0x2000, 'mte_tag': 16}]}",
         false,
         std::string(kSource) + "region 0: error related to key \"begin\" (begin address of a range): value "
                                "must be aligned to 16\n"
                                "error related to key \"mte_tag\" (MTE allocation tag value): value outside "
                                "of expected range 0..15\n",
         {{0x1000, 13}}},
        {"{'regions': [{'begin': 0x2000, 'end': 0x1000, 'mte_tag': 1}]}",
         false,
         std::string(kSource) + "region 0: end value must be greater than begin value\n",
         {{0x1000, 13}}},
        {"{'regions': [{'begin': 0, 'end': 0x100, 'mte_tag': -1}, {'begin': '0x100', 'end': 0x200, "
         "'mte_tag': 1}, "
         "{'begin': 0x300, 'end': 0x400, 'mte_tag': 2, 'comment': 'x'}, [1], {'begin': 0x500, 'end': 0x600, "
         "'mte_tag': 4}]}",
         false,
         std::string(kSource) +
             "region 0: error related to key \"mte_tag\" (expected value in the range ): "
             "0..18446744073709551615\n" +
             kSource +
             "region 1: error related to key \"begin\" (begin address of a range): expected type integer but "
             "actual type is string\n" +
             kSource + "region 2: error related to key \"comment\" (unexpected key): \n" + kSource +
             "region 3: error: region 3: expected type object but actual type is array\n",
         {{0, 13}, {0x300, 13}, {0x500, 4}}},
        {"[{'begin': 0, 'end': 16}]",
         false,
         std::string(kSource) + "error: top level: expected type object but actual type is array\n" +
             kSource + "error loading JSON\n",
         {{0, 13}}},
        {"{'regions': {'begin': 0}}",
         false,
         std::string(kSource) + "regions array: expected type array but actual type is object\n" +
             "error: regions array: expected type array but actual type is object\n" + kSource +
             "error loading JSON\n",
         {{0, 13}}},
        {"{'regions': [], 'extra': 1}",
         false,
         std::string(kSource) + "error related to key \"extra\" (unexpected key): \n" + kSource +
             "error loading JSON\n",
         {{0, 13}}},
    };
    std::vector<std::string> literals;
    for (const auto& r : rows)
        literals.push_back(r.literal);
    const std::vector<std::string> docs = pythonDocuments(literals);
    // The documents index `rows` below, so a wrong count has to end the test here.
    ASSERT_EQ(docs.size(), literals.size());
    for (size_t i = 0; i < docs.size(); ++i) {
        SCOPED_TRACE(docs[i]);
        // A new rig for each document keeps regions and messages from carrying over to the next
        // row.
        FillerRig rig;
        rig.filler.setDefaultValue(13);
        const bool ok = rig.filler.loadJSONText(docs[i]);
        EXPECT_EQ(ok, rows[i].ok);
        std::string expected = rows[i].messages;
        // A failed load ends with this message. Rows that leave it out get it appended; rows that
        // already spell it out stay as they are. The overlap row thus expects its region message
        // and then this one.
        if (!ok && expected.find("error loading JSON") == std::string::npos)
            expected += std::string(kSource) + "error loading JSON\n";
        EXPECT_EQ(rig.joined(), expected);
        for (const auto& t : rows[i].tags)
            EXPECT_EQ(rig.tagAt(t.first), t.second) << std::hex << t.first;
    }
}

TEST(MetaDataFiller, HexadecimalNumbersAndParseErrors) {
    FillerRig rig;
    rig.filler.setDefaultValue(0);
    // Hexadecimal numbers are not standard JSON, so this text is handed over directly instead of
    // being written by Python's json.
    EXPECT_TRUE(rig.filler.loadJSONText(
        "{ \"regions\": [\n   { \"begin\": 0x0, \"end\": 0x10000, \"mte_tag\": 0xa },\n"
        "   { \"begin\": 0x20000, \"end\": 0x50000, \"mte_tag\": 0xc }\n]}"));
    EXPECT_EQ(rig.tagAt(0xFFF0), 0xA);
    EXPECT_EQ(rig.tagAt(0x10000), 0);
    EXPECT_EQ(rig.tagAt(0x4FFF0), 0xC);

    FillerRig broken;
    EXPECT_FALSE(broken.filler.loadJSONText("{\"regions\": []} trailing"));
    ASSERT_EQ(broken.errors.size(), 2u);
    EXPECT_EQ(broken.errors[0].rfind("parameter init_values_json: Error: ", 0), 0u) << broken.errors[0];
    // Positions count from zero: the closing brace is at column 14, the blank at 15, and the first
    // stray character at 16.
    EXPECT_NE(broken.errors[0].find("\nat line 0 column 16\n"), std::string::npos) << broken.errors[0];
    EXPECT_EQ(broken.errors[1], "parameter init_values_json: error loading JSON\n");
}

// Python's json reports 1-based positions; the reported reader text is 0-based.  Both must name the
// same place in each broken document.
TEST(MetaDataFiller, ParseErrorPositionsMatchPython) {
    const char* texts[] = {
        "{\"regions\": [\n  {\"begin\": 0, \"end\": 16,}\n]}",
        "{\"regions\": [] } extra",
        "{\"regions\"\n  [1]}",
        "{\"regions\": [{\"begin\": 0,\n \"end\": 16\n \"mte_tag\": 1}]}",
        "{\"regions\": [1,\n 2,\n 3 4]}",
    };
    vltest::TempDir dir;
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const std::string file = dir.write("doc.json", text);
        // The script catches the decode error and exits with 0, so another status means that
        // Python itself could not do the job. Were Python to accept a text, it would print "ok"
        // and the comparison at the end of the loop would fail.
        const auto run = vltest::runCommand(vltest::python() + " -c 'import json,sys\n"
                                            "try:\n"
                                            "    json.load(open(sys.argv[1]))\n"
                                            "    print(\"ok\")\n"
                                            "except json.JSONDecodeError as e:\n"
                                            "    print(e.lineno - 1, e.colno - 1)' " +
                                            vltest::shellQuote(file));
        ASSERT_EQ(run.status, 0) << run.output;
        FillerRig rig;
        EXPECT_FALSE(rig.filler.loadJSONFile(file));
        ASSERT_EQ(rig.errors.size(), 2u);
        EXPECT_EQ(rig.errors[1], file + ": error loading JSON\n");
        const std::string& d = rig.errors[0];
        EXPECT_EQ(d.rfind(file + ": Error: ", 0), 0u) << d;
        // One message can hold several positions, one for each level of the parse that failed; the
        // first is compared with Python's.
        const size_t at = d.find("\nat line ");
        ASSERT_NE(at, std::string::npos) << d;
        unsigned line = 0, column = 0;
        ASSERT_EQ(std::sscanf(d.c_str() + at, "\nat line %u column %u", &line, &column), 2) << d;
        // The newline is added because Python's print ends its output with one.
        EXPECT_EQ(std::to_string(line) + " " + std::to_string(column) + "\n", run.output) << d;
    }
}

TEST(MetaDataFiller, IntervalMapAssign) {
    // Each entry maps the first address of an interval to its value, which holds up to the next
    // key or the top of the address space. Both bounds given to assign are inclusive.
    TagIntervalMap m(13);
    m.assign(0x100, 0x1FF, 3);
    m.assign(0x200, 0x2FF, 3); // joins the interval before
    EXPECT_EQ(m.entries(), (std::map<uint64_t, uint8_t>{{0, 13}, {0x100, 3}, {0x300, 13}}));
    // 0x80 to 0xFF already had the value 13, so no key appears at 0x80. The interval of 3 just
    // loses its front and now starts at 0x180.
    m.assign(0x80, 0x17F, 13);
    EXPECT_EQ(m.entries(), (std::map<uint64_t, uint8_t>{{0, 13}, {0x180, 3}, {0x300, 13}}));
    // The inclusive upper bound makes the very last address expressible. No entry follows this
    // one, since nothing lies above it.
    m.assign(0x1000, ~uint64_t(0), 7);
    EXPECT_EQ(m.valueAt(~uint64_t(0)), 7);
    // A first address above the last is an empty range and changes nothing: the keys stay 0,
    // 0x180, 0x300 and 0x1000.
    m.assign(5, 4, 1);
    EXPECT_EQ(m.entries().size(), 4u);
    m.assign(0, ~uint64_t(0), 2);
    EXPECT_EQ(m.entries(), (std::map<uint64_t, uint8_t>{{0, 2}}));
}

// ---- The component ----

struct Master {
    pv::Bus port;
    Sender<AccessRead> reader;
    Sender<AccessWrite> writer;
    // Both senders keep a pointer to this object's port, so a Master must not be moved after
    // construction.
    Master() {
        reader.port = &port;
        writer.port = &port;
    }
    // Sends a single beat of 8 bytes (2 to the power of 3), as a read or a write depending on T.
    // `op` may be null, as for ordinary traffic, and must otherwise live until the call returns,
    // because the access holds just the raw pointer.
    template <class T>
    pv::Tx_Result send(Sender<T>* sender, uint64_t address, const TransactionAttributes& attrs, uint8_t* data,
                       MetaDataOpInterface* op, pv::AccessBeatIterator* out = nullptr) {
        pv::Channel<T>* c = pv::Channel<T>::create(sender, attrs);
        pv::AccessBeatIterator a;
        uint8_t beatResult = 0;
        a.beatCount = 1;
        a.log2BeatSize = 3;
        a.data = data;
        a.beatResults = &beatResult;
        a.metaDataOp = op;
        pv::DownstreamRequest<T> r(address, &a, c);
        const pv::Tx_Result result = c->sendRequest(&r, false);
        // The channel taken from create is given back after the request has been answered, so each
        // call uses one of its own.
        c->release();
        // Only the tag window is handed out. The rest of the iterator stays here, as it points to
        // beatResult, which ends with this call.
        if (out) out->tagWindow = a.tagWindow;
        return result;
    }
    // This flag marks a transaction as a metadata request; with false the same transaction is
    // ordinary traffic.
    static TransactionAttributes metaData(bool on) {
        TransactionAttributes t;
        t.setFlag(TransactionAttributes::kMetaData, on);
        return t;
    }
    // Reads the tags of the 8 bytes at `address` with a get operation.
    pv::Tx_Result getTag(uint64_t address, colour_t& tag, pv::AccessBeatIterator* out = nullptr) {
        // The data that is read is dropped. The tag arrives in `tag` through the pointer held by
        // the operation.
        uint8_t d[8] = {};
        auto op = makeGetMetaDataOp(&tag);
        return send(&reader, address, metaData(true), d, op.get(), out);
    }
    pv::Tx_Result setTag(uint64_t address, colour_t tag) {
        // A set is also a data write, so these bytes go on to the memory and the slave counts a
        // write. The operation points to the by-value parameter `tag`, which lives until send
        // returns.
        uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        auto op = makeSetMetaDataOp(&tag);
        return send(&writer, address, metaData(true), d, op.get());
    }
};

struct ControlEnd {
    vk::VKControlProtocol port;
    std::vector<std::pair<std::string, int>> messages;
    // The behaviour is bound to `this`, so the object must stay in place while its port is
    // connected.
    ControlEnd() { port.message.addBehaviour(vk::BehaviourBinding(this, &ControlEnd::onMessage)); }
    void onMessage(const std::string& text, int severity) { messages.push_back({text, severity}); }
};

struct Rig {
    // Declared ahead of the controller, which gets its address, so the context is destroyed after
    // it.
    vltest::FakeSimulationContext context;
    std::unique_ptr<MetaDataController> controller;
    Master master;
    MemorySlave slave;
    ControlEnd control;

    explicit Rig(vk::Params params) {
        vk::ComponentFactory* f = createMetaDataControllerFactory();
        // The cast relies on this factory producing a MetaDataController. The instance name given
        // here comes back as the prefix of the initialization messages and as the debug target
        // name.
        controller.reset(
            static_cast<MetaDataController*>(f->instantiate("top.sdram0_metadata", &context, params)));
        f->release();
        // The controller sits in the middle: the master feeds pvbus_s, and pvbus_m leads on to the
        // memory. Resets and messages share the control port.
        vk::connectPorts(&master.port, controller->findPort("pvbus_s"));
        vk::connectPorts(controller->findPort("pvbus_m"), &slave.port);
        vk::connectPorts(&control.port, controller->findPort("$control"));
    }
    // Parameter values are set as text. An empty initValue leaves init_value at its default, which
    // gives the tag 13 that DebugViewAndFactory reads.
    static vk::Params enabled(const std::string& initValue = "") {
        vk::Params p;
        p["is_enabled"].set("true");
        if (!initValue.empty()) p["init_value"].set(initValue);
        return p;
    }
    // Returns the whole stored tag byte of the granule that holds `address`, so other addresses in
    // the granule give the same value. It needs an enabled controller, because a disabled one has
    // no debug interface.
    uint8_t debugRead(uint64_t address) {
        ruravi::REBOAddrComplete_t at{};
        at.location.addr = address;
        uint8_t b = 0;
        uint32_t done = 0;
        EXPECT_EQ(controller->debugInterface()->REBOMemRead(at, 1, 1, &b, &done, 0), ruravi::REBO_STATUS_OK);
        return b;
    }
    void debugWrite(uint64_t address, uint8_t value) {
        ruravi::REBOAddrComplete_t at{};
        at.location.addr = address;
        uint32_t done = 0;
        EXPECT_EQ(controller->debugInterface()->REBOMemWrite(at, 1, 1, &value, &done, 0),
                  ruravi::REBO_STATUS_OK);
    }
    void reset() { control.port.reset(0); }
};

TEST(MetaDataController, DisabledControllerPassesMetadataRequestsAsOrdinaryOnes) {
    Rig rig{vk::Params()};
    EXPECT_FALSE(rig.controller->isEnabled());
    EXPECT_EQ(rig.controller->debugInterface(), nullptr);
    // A get delivers a value of at most 0x0F, so 0xEE surviving proves that the operation did not
    // run, although the request itself reached the slave.
    colour_t tag = 0xEE;
    EXPECT_EQ(rig.master.getTag(0x1000, tag), pv::OK);
    EXPECT_EQ(tag, 0xEE) << "nobody ran the operation";
    EXPECT_TRUE(rig.controller->pages().empty());
    EXPECT_EQ(rig.slave.flagsSeen.size(), 1u);
    rig.reset();
    EXPECT_TRUE(rig.control.messages.empty());
}

TEST(MetaDataController, PagesAreCreatedOnFirstTouchAndKeepTheirTags) {
    // 21 is 0x15, and the 0x10 bit is dropped as well: debug reads of untouched granules show
    // 0x05.
    Rig rig{Rig::enabled("21")};
    EXPECT_TRUE(rig.controller->pages().empty());
    colour_t tag = 0;
    EXPECT_EQ(rig.master.getTag(0x1000, tag), pv::OK);
    EXPECT_EQ(tag, 5) << "the low four bits of init_value 21";
    EXPECT_EQ(rig.controller->pages().size(), 1u);
    EXPECT_EQ(rig.slave.flagsSeen.size(), 1u) << "the data access reached the memory";

    EXPECT_EQ(rig.master.setTag(0x7FFF0, 9), pv::OK); // same 512 KiB
    EXPECT_EQ(rig.controller->pages().size(), 1u);
    // 0x19 is the tag 9 plus the 0x10 bit that a set leaves in the stored byte. Address 0x7FFF3
    // belongs to the granule at 0x7FFF0, the last one of the first page.
    EXPECT_EQ(rig.debugRead(0x7FFF3), 0x19);
    EXPECT_EQ(rig.slave.writes, 1);

    // A debug read of an untouched address makes its page with the default tags.
    EXPECT_EQ(rig.debugRead(0x123456789), 0x05);
    EXPECT_EQ(rig.controller->pages().size(), 2u);
    // Pages are keyed by their base, a multiple of 512 KiB: 0x123456789 lies in the page at
    // 0x123400000.
    EXPECT_EQ(rig.controller->pages().count(0x123456789 & ~uint64_t(0x7FFFF)), 1u);

    // Ordinary traffic never creates pages.
    uint8_t d[8] = {};
    // 0x900000 lies in neither existing page, so creating one for this read would raise the count
    // to 3.
    EXPECT_EQ(rig.master.send(&rig.master.reader, 0x900000, Master::metaData(false), d, nullptr), pv::OK);
    EXPECT_EQ(rig.controller->pages().size(), 2u);

    // A debug write of 0x17 anywhere in a granule sets its whole tag byte.
    rig.debugWrite(0x2005, 0x17);
    for (uint64_t a = 0x2000; a < 0x2010; ++a)
        EXPECT_EQ(rig.debugRead(a), 0x17) << std::hex << a;
    EXPECT_EQ(rig.debugRead(0x2010), 0x05);
    // The get delivers the low four bits, 7, of the 0x17 that the debug view shows.
    EXPECT_EQ(rig.master.getTag(0x2008, tag), pv::OK);
    EXPECT_EQ(tag, 7);

    // A reset keeps the tags.
    rig.reset();
    EXPECT_TRUE(rig.control.messages.empty());
    EXPECT_EQ(rig.debugRead(0x2000), 0x17);
}

TEST(MetaDataController, RefusedOperationAbortsWithoutDataAccess) {
    // An operation whose checkRequest gives a fixed answer. Answers 1 and 2 abort the request
    // before the memory sees it, 3 lets the data access through but skips the operation, and 0
    // runs both.
    struct Refusing : MetaDataOpInterface {
        uint8_t answer;
        int performed = 0;
        explicit Refusing(uint8_t a) : answer(a) {}
        bool windowLacksAccess(const pv::TagWindow&) const override { return true; }
        uint8_t checkRequest(const MetaDataCursor&) override { return answer; }
        void performOnSpan(pv::Tx_Result&, const MetaDataSpanRequest&, pv::Tx_Result) override {}
        void performAtEndPoint(pv::Tx_Result& s, const MetaDataCursor&, pv::Tx_Result d) override {
            ++performed;
            // The result of the data access becomes the result of the request, which is how the
            // row with answer 0 gets pv::OK.
            s = d;
        }
    };
    const struct {
        uint8_t answer;
        pv::Tx_Result result;
        size_t accesses;
        int performed;
    } rows[] = {{1, pv::ABORT, 0, 0}, {2, pv::ABORT, 0, 0}, {3, pv::OK, 1, 0}, {0, pv::OK, 1, 1}};
    for (const auto& r : rows) {
        Rig rig{Rig::enabled()};
        Refusing op(r.answer);
        uint8_t d[8] = {};
        EXPECT_EQ(rig.master.send(&rig.master.reader, 0x40, Master::metaData(true), d, &op), r.result);
        EXPECT_EQ(rig.slave.flagsSeen.size(), r.accesses);
        EXPECT_EQ(op.performed, r.performed);
    }
}

TEST(MetaDataController, TagOnlyFarAtomicIsAnsweredHere) {
    Rig rig{Rig::enabled("0")};
    colour_t tag = 0xB;
    auto op = makeSetMetaDataOp(&tag);
    // The payload and its holder are locals that the access refers to by pointer, so they must
    // live until sendRequest returns. With a beat count of 0 the request carries no data.
    pv::FarAtomicPayload payload;
    payload.operation = far_atomic::atomic_metadata_op;
    pv::UserPayloadBase holder(pv::RequestFarAtomic, &payload);
    TransactionAttributes attrs = Master::metaData(true);
    attrs.requestClass = pv::RequestFarAtomic;
    pv::Channel<AccessWrite>* c = pv::Channel<AccessWrite>::create(&rig.master.writer, attrs);
    pv::AccessBeatIterator a;
    a.beatCount = 0;
    a.payload = &holder;
    a.metaDataOp = op.get();
    pv::DownstreamRequest<AccessWrite> r(0x3000, &a, c);
    EXPECT_EQ(c->sendRequest(&r, false), pv::OK);
    c->release();
    // The controller answers in the payload itself: it marks it serviced and stores the response
    // there, besides returning the result.
    EXPECT_EQ(payload.serviced, 1);
    EXPECT_EQ(payload.getResponse(), pv::OK);
    EXPECT_EQ(rig.slave.writes, 0) << "nothing went to the memory";
    // The set stores tag 0xB with the 0x10 bit. One granule is written, so its neighbour at 0x3010
    // keeps the initial 0.
    EXPECT_EQ(rig.debugRead(0x3000), 0x1B);
    EXPECT_EQ(rig.debugRead(0x3010), 0x00);
}

TEST(MetaDataController, AMetadataRequestHandsBackTheDataAndTagWindows) {
    Rig rig{Rig::enabled("0")};
    // Both this and directAccessRequested below belong to the setup: the slave is willing to grant
    // a window and the request asks for one.
    rig.slave.grantDirectWrites = true;
    colour_t tag = 0x9;
    auto op = makeSetMetaDataOp(&tag);
    pv::Channel<AccessWrite>* c = pv::Channel<AccessWrite>::create(&rig.master.writer, Master::metaData(true));
    uint8_t d[8] = {};
    pv::AccessBeatIterator a;
    a.beatCount = 1;
    a.log2BeatSize = 3;
    a.data = d;
    a.metaDataOp = op.get();
    a.directAccessRequested = 1;
    pv::DownstreamRequest<AccessWrite> r(0x2000, &a, c);
    ASSERT_EQ(c->sendRequest(&r, false), pv::OK);
    c->release();
    // The memory's grant comes back through the controller, and so does the tag page's window.
    EXPECT_EQ(a.window(), (pv::AddressRange{0x2000, 0x2FFF}));
    EXPECT_EQ(a.writeHostPointer, rig.slave.bytes.data() + 0x2000);
    const pv::TagWindow w = a.tagWindow;
    ASSERT_TRUE(w.isValid());
    // The tag window covers the same 4 KiB as the memory's grant, although the tag page behind it
    // spans 512 KiB.
    EXPECT_EQ(w.first, 0x2000u);
    EXPECT_EQ(w.last, 0x2FFFu);
    EXPECT_EQ(w.valid & 2, 2u) << "a set may write through the window";
    // The window is the controller's own tag storage: what the request set is there, and a tag
    // written through it is what the next get reads.
    EXPECT_EQ(w.tags[0] & 0xF, 0x9);
    // The index counts granules from the start of the window: (0x2FF0 - 0x2000) >> 4 is 0xFF, the
    // last tag in it.
    w.tags[(0x2FF0 - w.first) >> 4] = 0x1C;
    colour_t seen = 0;
    EXPECT_EQ(rig.master.getTag(0x2FF0, seen), pv::OK);
    EXPECT_EQ(seen, 0xC);
}

TEST(MetaDataController, InitErrorsArePrintedAtEachResetThenTheFatalLine) {
    vltest::TempDir dir;
    const std::string good =
        dir.write("good.json", pythonDocuments({"{'regions': [{'begin': 0, 'end': 0x100, "
                                                "'mte_tag': 6}]}"})[0]);
    const std::string broken = dir.write("broken.json", "{\"regions\": [\n  {\"begin\": 0,}\n]}");
    const std::string missing = dir.file("missing.json");
    const std::string prefix = "top.sdram0_metadata: ";
    const struct {
        // An empty `json` or `file` leaves the matching parameter unset, so a row can set either
        // or both.
        const char* json;
        std::string file;
        std::vector<std::string> errors;
    } rows[] = {
        {"", good, {}},
        {"",
         missing,
         {prefix + missing + ": unable to read file\n",
          prefix + "errors encountered loading JSON file " + missing + "\n"}},
        {"",
         broken,
         {prefix + broken +
              ": Error: Invalid string\nat line 1 column 14\n"
              "Error: Invalid object, expecting another member after ','\nat line 1 column 14\n"
              "Error: Invalid pair\nat line 1 column 14\n",
          prefix + broken + ": error loading JSON\n",
          prefix + "errors encountered loading JSON file " + broken + "\n"}},
        {"{\"regions\": []}",
         good,
         {prefix + "must not specify both init_values_json and init_values_json_file\n"}},
        {"[]",
         "",
         {prefix +
              "parameter init_values_json: error: top level: expected type object but actual type is array\n",
          prefix + "parameter init_values_json: error loading JSON\n",
          prefix + "errors encountered loading JSON specified in parameter init_values_json\n"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file + " " + row.json);
        vk::Params p = Rig::enabled();
        if (*row.json) p["init_values_json"].set(row.json);
        if (!row.file.empty()) p["init_values_json_file"].set(row.file);
        Rig rig{p};
        // The errors are already kept once the controller is built, before the first reset.
        EXPECT_EQ(rig.controller->initErrors(), row.errors);
        if (row.errors.empty()) {
            EXPECT_EQ(rig.debugRead(0xF0), 0x06) << "the file's region";
        }
        // The second reset shows that the messages are printed again each time and not just once.
        for (int resetCount = 1; resetCount <= 2; ++resetCount) {
            rig.reset();
            if (row.errors.empty()) {
                EXPECT_TRUE(rig.control.messages.empty());
                continue;
            }
            // Each reset prints the stored errors and one closing line. The missing file has two
            // errors, so there are 3 messages after the first reset and 6 after the second, whose
            // errors start at index 3 and whose closing line is at index 5.
            const size_t per = row.errors.size() + 1;
            ASSERT_EQ(rig.control.messages.size(), per * resetCount);
            for (size_t i = 0; i < row.errors.size(); ++i) {
                EXPECT_EQ(rig.control.messages[per * (resetCount - 1) + i].first, row.errors[i]);
                // Errors carry severity -1; the closing line carries -2.
                EXPECT_EQ(rig.control.messages[per * (resetCount - 1) + i].second, -1);
            }
            EXPECT_EQ(rig.control.messages[per * resetCount - 1].first,
                      prefix + "errors encountered during initialization\n");
            EXPECT_EQ(rig.control.messages[per * resetCount - 1].second, -2);
        }
    }
}

TEST(MetaDataController, DebugViewAndFactory) {
    Rig rig{Rig::enabled()};
    MDController_REBO* debug = rig.controller->debugInterface();
    ASSERT_NE(debug, nullptr);
    // Two slots are offered though one space is expected, so a second one would show in the count.
    ruravi::REBOMemSpaceInfo_t spaces[2];
    uint32_t count = 0;
    ASSERT_EQ(debug->REBOMemGetSpaces(0, 2, &count, spaces), ruravi::REBO_STATUS_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(spaces[0].memSpaceName, "MetaDataControllerMemory");
    EXPECT_EQ(spaces[0].maxAddress, 0x10000000000000ull);
    EXPECT_STREQ(debug->features().targetName, "top.sdram0_metadata");
    EXPECT_STREQ(debug->features().targetVersion, "11.19.14");
    // A four-byte read shows four whole tag bytes.
    ruravi::REBOAddrComplete_t at{};
    // All four bytes lie in the granule at 0x100, so each shows the same default tag byte, 13.
    at.location.addr = 0x100;
    uint8_t bytes[4] = {};
    uint32_t done = 0;
    ASSERT_EQ(debug->REBOMemRead(at, 1, 4, bytes, &done, 0), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(bytes[3], 13);
}

} // namespace

} // namespace metadata_controller_test
