// The table service as a debugger reaches it: the list against golden words written by
// table_golden.py (columns go on the wire in another order than their fields), the row-range rule
// of reads including the last row of the 64-bit range, and writes through recording delegates.
#include "debug/tolvi/services/tolvi_instance_table.h"
#include "tests/debug/tolvi/services/tolvi_service_bench.h"
#include "tests/debug/tolvi/tolvi_test_words.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace servicetest;

using tolvitest::kAllOnes;

// Rows whose cells are "a" = index and "Z" = index * 2; a listed cell fails on reading.
struct TableModel {
    // One line per delegate call, such as "read tlb 10 1" or "write wide 2". The tests compare
    // this log exactly, or expect it empty to show that a request was refused before the model was
    // reached.
    std::vector<std::string> calls;
    std::vector<std::vector<TableRecord>> written;
    // What both delegates return. With an error here read leaves before it makes rows, while write
    // has already logged the call and kept its records.
    TolviErrorCode code = E_ok;
    // Copied into the result as given; they do not change the rows or the returned code.
    std::vector<TableCellError> cellErrors;

    // Static, because a delegate is a plain function with an object pointer beside it. The pointer
    // must be the TableModel that was given to setReadDelegate, or the cast below is wrong.
    static TolviErrorCode read(void* object, const TableInfo& table, uint64_t index, uint64_t count,
                               TableReadResult& result) {
        TableModel& m = *static_cast<TableModel*>(object);
        m.calls.push_back("read " + table.name + " " + std::to_string(index) + " " + std::to_string(count));
        if (m.code != E_ok) return m.code;
        // The sum does not wrap for ranges the service lets through: from kAllOnes - 65535 with
        // count 65536, the last step has i = 65535 and gives kAllOnes itself.
        for (uint64_t i = 0; i < count; ++i) {
            TableRecord r;
            r.index = index + i;
            r.row["a"] = TolviValue::makeU64(index + i);
            r.row["Z"] = TolviValue::makeU64((index + i) * 2);
            result.data.push_back(r);
        }
        result.error = m.cellErrors;
        return E_ok;
    }
    static TolviErrorCode write(void* object, const TableInfo& table, const std::vector<TableRecord>& records,
                                TableWriteResult& result) {
        TableModel& m = *static_cast<TableModel*>(object);
        m.calls.push_back("write " + table.name + " " + std::to_string(records.size()));
        m.written.push_back(records);
        result.error = m.cellErrors;
        return m.code;
    }
};

struct Row {
    uint64_t index;
    TolviValueMap row;
};

// Builds the "records" argument for call(). The lambda holds its own copy of the rows, so it stays
// valid when it runs after the caller's list is gone.
ArgWriter records(const std::vector<Row>& rows) {
    return [rows](TolviU64JsonWriter& p) {
        TolviU64JsonWriter list = p.addMemberArray("records");
        for (const Row& r : rows) {
            // Array elements have no member name, so each object is opened directly on the shared
            // buffer instead of through the list. That is why the list has to be told of it with
            // incrementCount() below.
            TolviU64JsonWriter record = TolviU64JsonWriter::openObject(*p.buf);
            record.addMemberU64("index", r.index);
            TolviU64JsonWriter row = record.addMemberObject("row");
            for (const auto& cell : r.row)
                row.addMemberValue(cell.first, cell.second);
            // Writers share one buffer, so they close from the inside out: row, record, then the
            // list.
            row.closeObject();
            record.closeObject();
            list.incrementCount();
        }
        list.closeArray();
    };
}

class TableServiceTest : public ServiceBench {
public:
    // Attaching puts the table functions on the bench's target, which must happen before any
    // call(). Tables and delegates may follow later, as the tests do.
    TableServiceTest() { service.attachTo(target.get()); }

    // "tlb" (rows 10..20) and "wide" (the default range), both on the recording model.
    void addTables() {
        // The delegates come before the tables, since a table takes the ones that are set when it
        // is added.
        service.setReadDelegate(&model, &TableModel::read);
        service.setWriteDelegate(&model, &TableModel::write);
        // The returned reference is the registered table itself, so the limits set through it take
        // effect at once. Ids count up from 0 in the order of adding: "tlb" is 0 and "wide" is 1.
        TableInfo& tlb = service.addTableInfo("tlb");
        tlb.minIndex = 10;
        tlb.maxIndex = 20;
        service.addTableInfo("wide");
    }

    TolviMessageView read(uint64_t tableId, uint64_t index, uint64_t count) {
        return call("table_read", {u64("tableId", tableId), u64("index", index), u64("count", count)});
    }

    TolviInstanceTable service;
    TableModel model;
};

TEST_F(TableServiceTest, ListWithoutTablesIsEmpty) {
    const TolviMessageView v = call("table_getList", {});
    EXPECT_EQ(0, v.errorCode);
    EXPECT_EQ("[]", v.params);
}

TEST_F(TableServiceTest, ListMatchesGoldenWords) {
    TableInfo& tlb = service.addTableInfo("tlb");
    tlb.description = "Translation entries";
    tlb.maxIndex = 63;
    tlb.indexFormatHint = "dec";
    tlb.formatShort = "TLB";
    tlb.formatLong = "Translation lookaside buffer";
    TableColumnInfo va;
    va.name = "va";
    va.description = "Virtual address";
    va.format = "hex";
    va.type = "uint";
    va.bitWidth = 64;
    va.formatShort = "%x";
    va.formatLong = "0x%016x";
    va.rwMode = "rw";
    // Leaves description, formats and rwMode unset, so the golden words also cover a column with
    // default members.
    TableColumnInfo valid;
    valid.name = "valid";
    valid.type = "bool";
    valid.bitWidth = 1;
    TableColumnInfo attributes;
    attributes.name = "attributes";
    attributes.description = "Memory attributes";
    attributes.type = "uint";
    attributes.bitWidth = 8;
    attributes.rwMode = "r";
    tlb.columns = {va, valid, attributes};
    TableInfo& empty = service.addTableInfo("empty");
    EXPECT_EQ(1u, empty.tableId);
    EXPECT_EQ(kAllOnes, empty.maxIndex);
    // Needs more than 32 bits, so a limit cut short on the wire would show up in the comparison.
    empty.minIndex = uint64_t(1) << 60;

    const TolviMessageView v = call("table_getList", {});
    ASSERT_EQ(0, v.errorCode);
    std::vector<uint64_t> golden;
    // Each line that is not empty is one 64-bit word in hex.
    for (const std::string& line : vltest::splitLines(
             vltest::readFile(vltest::sourceDir() + "/tests/debug/tolvi/services/table_getlist.golden")))
        if (!line.empty()) golden.push_back(std::strtoull(line.c_str(), nullptr, 16));
    ASSERT_FALSE(golden.empty());
    // The golden file leaves out the first four words of the reply. This check must stop the test,
    // because begin() + 4 on a shorter vector is undefined.
    ASSERT_GE(v.words.size(), 4u);
    EXPECT_EQ(golden, std::vector<uint64_t>(v.words.begin() + 4, v.words.end()));
}

// Runs the generator again and compares its output byte for byte, so neither the script nor the
// golden file can change alone.
TEST(TableGetListGolden, TheFileIsWhatItsGeneratorWrites) {
    const std::string dir = vltest::sourceDir() + "/tests/debug/tolvi/services/";
    const vltest::CommandResult r = vltest::runCommand(vltest::python() + " " + vltest::shellQuote(dir + "table_golden.py"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, vltest::readFile(dir + "table_getlist.golden"));
}

TEST_F(TableServiceTest, UnknownTableIsReportedBeforeArguments) {
    addTables();
    // Index is missing here too, yet the table id is what gets reported: the table is looked up
    // before the other arguments are read. Ids 0 and 1 exist, so 2 is the first unknown one.
    TolviMessageView v = call("table_read", {u64("tableId", 2)});
    EXPECT_EQ(E_unknown_table_id, v.errorCode);
    EXPECT_EQ("Unknown table id.", v.params);
    v = call("table_write", {u64("tableId", kAllOnes)});
    EXPECT_EQ(E_unknown_table_id, v.errorCode);
    EXPECT_EQ("Unknown table id.", v.params);
    for (const char* method : {"table_read", "table_write"}) {
        v = call(method, {});
        EXPECT_EQ(E_missing_mandatory_argument, v.errorCode) << method;
        EXPECT_EQ("Missing mandatory argument.", v.params) << method;
    }
    // With a known table the remaining arguments are examined: an absent index and an index of the
    // wrong type give different errors.
    v = call("table_read", {u64("tableId", 0)});
    EXPECT_EQ(E_missing_mandatory_argument, v.errorCode);
    v = call("table_read", {u64("tableId", 0), str("index", "10")});
    EXPECT_EQ(E_argument_type_mismatch, v.errorCode);
    EXPECT_TRUE(model.calls.empty());
}

// The rule works on the last row, index + (count - 1), and not on index + count. For one row at
// kAllOnes the latter would wrap to 0, though the row itself is valid.
TEST_F(TableServiceTest, RowRange) {
    addTables();
    const char* smaller = "Index is smaller than minIndex.";
    const char* overflowed = "Index plus count is overflowed.";
    const char* larger = "Index plus count is larger than maxIndex.";
    const char* tooMany = "Count is larger than 65536.";
    // The cases also pin the order of the checks. Index 0 with count 12 ends at row 11, inside
    // "tlb", but is refused for its start. Index 11 with count kAllOnes wraps to a last row of 9,
    // which would pass the maxIndex check if overflow were not tested first. Index 0 with count
    // kAllOnes fits "wide", so only the limit on count refuses it.
    const struct {
        uint64_t tableId, index, count;
        const char* refusal; // null: the delegate reads
    } cases[] = {
        {0, 10, 1, nullptr},
        {0, 20, 1, nullptr},
        {0, 10, 11, nullptr},
        {0, 9, 1, smaller},
        {0, 0, 12, smaller},
        {0, 21, 1, larger},
        {0, 20, 2, larger},
        {0, 10, 12, larger},
        {0, 11, kAllOnes, overflowed},
        {0, kAllOnes, 1, larger},
        // The last row of the 64-bit range is within the default range.
        {1, kAllOnes, 1, nullptr},
        {1, kAllOnes - 1, 2, nullptr},
        {1, kAllOnes, 2, overflowed},
        {1, kAllOnes - 1, 3, overflowed},
        {1, 0, kAllOnes, tooMany},
        {1, 0, 65537, tooMany},
        {1, kAllOnes - 65535, 65536, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tableId) + " " + std::to_string(c.index) + " " +
                     std::to_string(c.count));
        // The model lives through all cases, so the log is emptied to hold just the current one.
        model.calls.clear();
        const TolviMessageView v = read(c.tableId, c.index, c.count);
        if (c.refusal) {
            EXPECT_EQ(E_index_out_of_range, v.errorCode);
            EXPECT_EQ(c.refusal, v.params);
            EXPECT_TRUE(model.calls.empty());
        } else {
            EXPECT_EQ(0, v.errorCode) << v.params;
            // The delegate is called once, with index and count unchanged; the service does not
            // split or trim the range.
            EXPECT_EQ((std::vector<std::string>{std::string("read ") + (c.tableId ? "wide " : "tlb ") +
                                                std::to_string(c.index) + " " + std::to_string(c.count)}),
                      model.calls);
        }
    }
}

TEST_F(TableServiceTest, CountZeroAnswersNoRowsAnywhere) {
    addTables();
    // Table 0 covers 10..20, so 0 and kAllOnes lie outside it and still succeed. A count of zero
    // has to be answered before the range rule, because count - 1 would wrap.
    for (uint64_t index : {uint64_t(0), uint64_t(15), kAllOnes}) {
        const TolviMessageView v = read(0, index, 0);
        EXPECT_EQ(0, v.errorCode);
        EXPECT_EQ("{\"data\":[]}", v.params);
    }
    EXPECT_TRUE(model.calls.empty());
}

TEST_F(TableServiceTest, ReadAnswersRecordsAndCellErrors) {
    addTables();
    // Without count one row; cells in byte order of their names ("Z" before "a").
    TolviMessageView v = call("table_read", {u64("tableId", 0), u64("index", 12)});
    EXPECT_EQ(0, v.errorCode);
    EXPECT_EQ("{\"data\":[{\"index\":12,\"row\":{\"Z\":24,\"a\":12}}]}", v.params);

    // Cell errors do not fail the call: the answer keeps its rows and adds an "error" list. A
    // negative code must come through with its sign.
    model.cellErrors = {{13, "Z", -5}, {14, "a", int64_t(E_index_out_of_range)}};
    v = read(0, 13, 2);
    EXPECT_EQ(
        "{\"data\":[{\"index\":13,\"row\":{\"Z\":26,\"a\":13}},{\"index\":14,\"row\":{\"Z\":28,\"a\":14}}],"
        "\"error\":[{\"index\":13,\"name\":\"Z\",\"errorCode\":-5},"
        "{\"index\":14,\"name\":\"a\",\"errorCode\":57642}]}",
        v.params);

    // Table 1 exists, so this code can only come from the delegate. The text tells the two cases
    // apart: "Cannot read table" here, "Unknown table id." when the lookup fails. The cell errors
    // still set in the model are not sent.
    model.code = E_unknown_table_id;
    v = read(1, 0, 1);
    EXPECT_EQ(E_unknown_table_id, v.errorCode);
    EXPECT_EQ("Cannot read table", v.params);

    // Tables added before the delegates were set keep the defaults.
    TolviInstanceTable bare;
    TableInfo& t = bare.addTableInfo("bare");
    EXPECT_EQ(0u, t.tableId);
    EXPECT_EQ(0u, t.minIndex);
    EXPECT_EQ(kAllOnes, t.maxIndex);
    TableReadResult result;
    // Called directly, without a target: a table's default delegate is a real function that
    // answers, not a null pointer.
    EXPECT_EQ(E_not_implemented, t.readDelegate.function(t.readDelegate.object, t, 0, 1, result));
}

// A model that declares tables while it reads: the table it was handed stays in place.
struct GrowingModel {
    // Must be set before the first read, which uses it unchecked.
    TolviInstanceTable* service = nullptr;
    std::vector<std::string> names;
    static TolviErrorCode read(void* object, const TableInfo& table, uint64_t index, uint64_t,
                               TableReadResult& result) {
        GrowingModel& m = *static_cast<GrowingModel*>(object);
        // One hundred additions would make a plain vector move its elements and leave the table
        // reference dangling. The name is read only afterwards to prove that it still refers to
        // the same table.
        for (int i = 0; i < 100; ++i)
            m.service->addTableInfo("more");
        m.names.push_back(table.name);
        // An empty row is sent as "row":{} and not left out.
        result.data.push_back({index, {}});
        return E_ok;
    }
};

TEST_F(TableServiceTest, ADelegateMayAddTables) {
    GrowingModel growing;
    growing.service = &service;
    service.setReadDelegate(&growing, &GrowingModel::read);
    TableInfo& first = service.addTableInfo("first");
    const TolviMessageView v = read(0, 3, 1);
    EXPECT_EQ(0, v.errorCode);
    EXPECT_EQ("{\"data\":[{\"index\":3,\"row\":{}}]}", v.params);
    EXPECT_EQ(std::vector<std::string>{"first"}, growing.names);
    EXPECT_EQ("first", first.name);
    // The first table plus the 100 added during the read, with ids 0 to 100.
    EXPECT_EQ(101u, service.getTables().size());
    EXPECT_EQ(100u, service.getTables().back().tableId);
}

TEST_F(TableServiceTest, DefaultDelegatesAnswerNotImplemented) {
    service.addTableInfo("t");
    TolviMessageView v = read(0, 0, 1);
    EXPECT_EQ(E_not_implemented, v.errorCode);
    EXPECT_EQ("Cannot read table", v.params);
    v = call("table_write", {u64("tableId", 0), records({{1, {{"a", TolviValue::makeU64(1)}}}})});
    EXPECT_EQ(E_not_implemented, v.errorCode);
    EXPECT_EQ("Cannot write table", v.params);
    // One event for both calls: the read reports no state change, while the write does even though
    // it was not implemented.
    EXPECT_EQ((std::vector<std::string>{"state changed"}), events);
}

TEST_F(TableServiceTest, WriteHandsAllRecordsToTheDelegate) {
    addTables();
    TolviMessageView v = call(
        "table_write",
        {u64("tableId", 1),
         records({{5, {{"a", TolviValue::makeU64(7)}}},
                  {kAllOnes, {{"a", TolviValue::makeString("x")}, {"Z", TolviValue::makeBool(true)}}}})});
    EXPECT_EQ(0, v.errorCode);
    EXPECT_EQ("{}", v.params);
    ASSERT_EQ(1u, model.written.size());
    ASSERT_EQ(2u, model.written[0].size());
    EXPECT_EQ(5u, model.written[0][0].index);
    EXPECT_EQ(TolviValue::makeU64(7), model.written[0][0].row.at("a"));
    EXPECT_EQ(kAllOnes, model.written[0][1].index);
    EXPECT_EQ(TolviValue::makeString("x"), model.written[0][1].row.at("a"));
    EXPECT_EQ(TolviValue::makeBool(true), model.written[0][1].row.at("Z"));
    // One event for the whole call, not one for each record.
    EXPECT_EQ((std::vector<std::string>{"state changed"}), events);

    model.cellErrors = {{5, "a", int64_t(E_index_out_of_range)}};
    // Row 5 is below the minIndex of 10 in "tlb", and the delegate is still called: the row range
    // is checked for reads only.
    v = call("table_write", {u64("tableId", 0), records({{5, {{"a", TolviValue::makeU64(1)}}}})});
    EXPECT_EQ(0, v.errorCode);
    EXPECT_EQ("{\"error\":[{\"index\":5,\"name\":\"a\",\"errorCode\":57642}]}", v.params);

    // A failing delegate: the state change is still reported.
    model.code = E_index_out_of_range;
    // The two writes above have each left an event, so the list is cleared to count this one
    // alone.
    events.clear();
    v = call("table_write", {u64("tableId", 0), records({{5, {{"a", TolviValue::makeU64(1)}}}})});
    EXPECT_EQ(E_index_out_of_range, v.errorCode);
    EXPECT_EQ("Cannot write table", v.params);
    EXPECT_EQ((std::vector<std::string>{"state changed"}), events);
}

TEST_F(TableServiceTest, WriteArgumentErrors) {
    addTables();
    events.clear();
    // An empty list is a valid write that does nothing: the checks at the end show that it neither
    // calls the delegate nor reports a state change.
    TolviMessageView v = call("table_write", {u64("tableId", 0), records({})});
    EXPECT_EQ(0, v.errorCode);
    EXPECT_EQ("{}", v.params);

    v = call("table_write", {u64("tableId", 0)});
    EXPECT_EQ(E_missing_mandatory_argument, v.errorCode);
    EXPECT_EQ("Missing mandatory argument.", v.params);

    // Written by hand, because records() puts a "row" into every record. A member missing inside a
    // record gives the same error as a missing argument.
    ArgWriter noRow = [](TolviU64JsonWriter& p) {
        TolviU64JsonWriter list = p.addMemberArray("records");
        TolviU64JsonWriter record = TolviU64JsonWriter::openObject(*p.buf);
        record.addMemberU64("index", 1);
        record.closeObject();
        list.incrementCount();
        list.closeArray();
    };
    v = call("table_write", {u64("tableId", 0), noRow});
    EXPECT_EQ(E_missing_mandatory_argument, v.errorCode);
    EXPECT_EQ("Missing mandatory argument.", v.params);

    v = call("table_write", {u64("tableId", 0), u64("records", 3)});
    EXPECT_EQ(E_argument_type_mismatch, v.errorCode);

    EXPECT_TRUE(model.calls.empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(TableServiceTest, SecondRegistrationIsRefused) {
    TolviInstanceTable again;
    try {
        // The fixture's service already holds the function names on this target. The message names
        // table_getList, the first one to collide.
        again.attachTo(target.get());
        // Reached only when nothing was thrown. FAIL() records the failure and returns, so the
        // handler below does not hide it.
        FAIL() << "registered twice";
    } catch (const TolviInternalError& e) {
        EXPECT_EQ("TolviFunctionDecoder::registerFunction(table_getList): function is already registered",
                  e.getMessage());
    }
}

} // namespace
