#pragma once
// The records of the table service: the static description of a table with its columns (written)
// and the rows a client asks to write (read).

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "debug/tolvi/tolvi_u64json_writer.h"
#include "debug/tolvi/tolvi_value.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

struct TableColumnInfo {
    std::string name;
    std::string description;
    std::string format;
    std::string type;
    uint64_t bitWidth = 0;
    std::string formatShort;
    std::string formatLong;
    std::string rwMode;
};

struct TableRecord {
    uint64_t index = 0;
    std::map<std::string, TolviValue> row;
};

// One cell that a delegate failed to read or write.
struct TableCellError {
    uint64_t index = 0;
    std::string name;
    int64_t errorCode = 0;
};

struct TableReadResult {
    std::vector<TableRecord> data;
    std::vector<TableCellError> error;
};

struct TableWriteResult {
    std::vector<TableCellError> error;
};

struct TableInfo;
using TableReadFunction = TolviErrorCode (*)(void* object, const TableInfo& table, uint64_t index,
                                             uint64_t count, TableReadResult& result);
using TableWriteFunction = TolviErrorCode (*)(void* object, const TableInfo& table,
                                              const std::vector<TableRecord>& records,
                                              TableWriteResult& result);

struct TableReadDelegate {
    void* object = nullptr;
    TableReadFunction function = nullptr;
};

struct TableWriteDelegate {
    void* object = nullptr;
    TableWriteFunction function = nullptr;
};

struct TableInfo {
    std::string name;
    std::string description;
    uint64_t tableId = 0;
    std::vector<TableColumnInfo> columns;
    uint64_t minIndex = 0;
    uint64_t maxIndex = 0;
    std::string indexFormatHint;
    std::string formatShort;
    std::string formatLong;
    TableReadDelegate readDelegate;
    TableWriteDelegate writeDelegate;
};

void appendTableInfo(TolviU64Buffer& out, const TableInfo& info);
void appendTableColumnInfo(TolviU64Buffer& out, const TableColumnInfo& column);
// {data, error}: error only when there is at least one cell error.
void appendTableReadResult(TolviU64Buffer& out, const TableReadResult& result);
// {error} only when there is at least one cell error, else an empty Object.
void appendTableWriteResult(TolviU64Buffer& out, const TableWriteResult& result);
// The mandatory Array member key of the params as records {index, row}.  A type mismatch leaves
// with the key's name as its data; a repeated column keeps its last value.
void readTableRecords(TolviU64JsonObjectReader& params, const TolviPackedString& key,
                      std::vector<TableRecord>& out);

} // namespace r0main
} // namespace tolvi
