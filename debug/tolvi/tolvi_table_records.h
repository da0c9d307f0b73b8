#pragma once
// The records of the table service: the static description of a table with its columns (written)
// and the rows a client asks to write (read).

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
};

struct TableRecord {
    uint64_t index = 0;
    std::map<std::string, TolviValue> row;
};

void appendTableInfo(TolviU64Buffer& out, const TableInfo& info);
void appendTableColumnInfo(TolviU64Buffer& out, const TableColumnInfo& column);
// The mandatory Array member key of the params as records {index, row}.  A type mismatch leaves
// with the key's name as its data; a repeated column keeps its last value.
void readTableRecords(TolviU64JsonObjectReader& params, const TolviPackedString& key,
                      std::vector<TableRecord>& out);

} // namespace r0main
} // namespace tolvi
