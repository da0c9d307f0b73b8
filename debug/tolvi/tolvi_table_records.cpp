#include "debug/tolvi/tolvi_table_records.h"

#include "debug/tolvi/tolvi_errors.h"

namespace tolvi {
namespace r0main {

namespace {

// One member of a written record: a String (written always or only when not empty) or a NumberU64.
template <typename R> struct WrittenMember {
    TolviPackedString name;
    const std::string R::*text;
    uint64_t R::*number;
    bool always;
};

// clang-format off
const WrittenMember<TableColumnInfo> kColumnMembers[] = {
    {"name", &TableColumnInfo::name, nullptr, true},
    {"description", &TableColumnInfo::description, nullptr, true},
    {"type", &TableColumnInfo::type, nullptr, true},
    {"bitWidth", nullptr, &TableColumnInfo::bitWidth, true},
    {"rwMode", &TableColumnInfo::rwMode, nullptr, false},
    {"format", &TableColumnInfo::format, nullptr, false},
    {"formatShort", &TableColumnInfo::formatShort, nullptr, false},
    {"formatLong", &TableColumnInfo::formatLong, nullptr, false},
};

// The columns array stands between tableId and minIndex.
const WrittenMember<TableInfo> kTableMembersBeforeColumns[] = {
    {"name", &TableInfo::name, nullptr, true},
    {"description", &TableInfo::description, nullptr, true},
    {"tableId", nullptr, &TableInfo::tableId, true},
};
const WrittenMember<TableInfo> kTableMembersAfterColumns[] = {
    {"minIndex", nullptr, &TableInfo::minIndex, true},
    {"maxIndex", nullptr, &TableInfo::maxIndex, true},
    {"indexFormatHint", &TableInfo::indexFormatHint, nullptr, false},
    {"formatShort", &TableInfo::formatShort, nullptr, false},
    {"formatLong", &TableInfo::formatLong, nullptr, false},
};
// clang-format on

template <typename R, size_t N>
void writeMembers(TolviU64JsonWriter& w, const R& record, const WrittenMember<R> (&members)[N]) {
    for (const WrittenMember<R>& m : members) {
        if (m.number) {
            w.addMemberU64(m.name, record.*m.number);
        } else if (m.always || !(record.*m.text).empty()) {
            w.addMemberString(m.name, record.*m.text);
        }
    }
}

// Writes the container's header also when an exception leaves early.
struct CloseObject {
    TolviU64JsonWriter& w;
    ~CloseObject() { w.closeObject(); }
};
struct CloseArray {
    TolviU64JsonWriter& w;
    ~CloseArray() { w.closeArray(); }
};

} // namespace

void appendTableColumnInfo(TolviU64Buffer& out, const TableColumnInfo& column) {
    TolviU64JsonWriter w = TolviU64JsonWriter::openObject(out);
    CloseObject close{w};
    writeMembers(w, column, kColumnMembers);
}

void appendTableInfo(TolviU64Buffer& out, const TableInfo& info) {
    TolviU64JsonWriter w = TolviU64JsonWriter::openObject(out);
    CloseObject close{w};
    writeMembers(w, info, kTableMembersBeforeColumns);
    {
        TolviU64JsonWriter columns = w.addMemberArray("columns");
        CloseArray closeColumns{columns};
        for (const TableColumnInfo& c : info.columns) {
            appendTableColumnInfo(out, c);
            columns.incrementCount();
        }
    }
    writeMembers(w, info, kTableMembersAfterColumns);
}

namespace {

void appendCellErrors(TolviU64JsonWriter& w, const std::vector<TableCellError>& errors) {
    if (errors.empty()) return;
    TolviU64JsonWriter list = w.addMemberArray("error");
    CloseArray closeList{list};
    for (const TableCellError& e : errors) {
        TolviU64JsonWriter cell = TolviU64JsonWriter::openObject(*w.buf);
        CloseObject closeCell{cell};
        cell.addMemberU64("index", e.index);
        cell.addMemberString("name", e.name);
        cell.addMemberS64("errorCode", e.errorCode);
        list.incrementCount();
    }
}

} // namespace

void appendTableReadResult(TolviU64Buffer& out, const TableReadResult& result) {
    TolviU64JsonWriter w = TolviU64JsonWriter::openObject(out);
    CloseObject close{w};
    {
        TolviU64JsonWriter data = w.addMemberArray("data");
        CloseArray closeData{data};
        for (const TableRecord& record : result.data) {
            TolviU64JsonWriter r = TolviU64JsonWriter::openObject(out);
            CloseObject closeRecord{r};
            r.addMemberU64("index", record.index);
            // Members of a map come in ascending byte order of the column names.
            TolviU64JsonWriter row = r.addMemberObject("row");
            CloseObject closeRow{row};
            for (const auto& cell : record.row)
                row.addMemberValue(cell.first, cell.second);
            data.incrementCount();
        }
    }
    appendCellErrors(w, result.error);
}

void appendTableWriteResult(TolviU64Buffer& out, const TableWriteResult& result) {
    TolviU64JsonWriter w = TolviU64JsonWriter::openObject(out);
    CloseObject close{w};
    appendCellErrors(w, result.error);
}

namespace {

// A type mismatch takes the member's name and goes on.
template <typename F> void named(const TolviPackedString& name, F read) {
    try {
        read();
    } catch (TolviErrorTypeMismatch& e) {
        e.setMemberNameData(name);
        throw;
    }
}

void readRow(TolviU64JsonReader& r, std::map<std::string, TolviValue>& row) {
    TolviU64JsonObjectReader object = r.openObject();
    row.clear();
    TolviU64JsonReader members(object.firstMember, object.objectEnd);
    while (!members.atEnd()) {
        std::string column;
        members.readString(column, true);
        TolviValue value;
        try {
            members.readValue(value);
        } catch (TolviErrorTypeMismatch& e) {
            e.setMemberNameData(column);
            throw;
        }
        row[column] = std::move(value);
    }
}

void readRecordTolviTableRecords(TolviU64JsonReader& r, TableRecord& record) {
    TolviU64JsonObjectReader object = r.openObject();
    if (!object.findMember("index")) throw TolviErrorUnknownMember(std::string("index"));
    named("index", [&] {
        TolviU64JsonReader value(r.cur, object.objectEnd);
        record.index = value.readU64();
    });
    if (!object.findMember("row")) throw TolviErrorUnknownMember(std::string("row"));
    named("row", [&] {
        TolviU64JsonReader value(r.cur, object.objectEnd);
        readRow(value, record.row);
    });
}

} // namespace

void readTableRecords(TolviU64JsonObjectReader& params, const TolviPackedString& key,
                      std::vector<TableRecord>& out) {
    if (!params.findMember(key)) throw TolviErrorUnknownMember(key);
    TolviU64JsonReader& r = *params.reader;
    named(key, [&] {
        TolviU64JsonArrayReader array = r.openArray();
        TolviU64JsonReader elements = array.elements();
        // Grown as records are read: the count on the wire is only a claim.
        for (uint64_t i = 0; i < array.elementCount; ++i) {
            if (i == out.size()) out.emplace_back();
            readRecordTolviTableRecords(elements, out[size_t(i)]);
        }
        out.resize(size_t(array.elementCount));
    });
}

} // namespace r0main
} // namespace tolvi
