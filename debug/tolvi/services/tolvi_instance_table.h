#pragma once
// Tables of an instance for a debugger: lists of records addressed by a 64-bit row index, read and
// written cell by cell through delegates that the model installs per table.

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_table_records.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviInstance;
class TolviReceivedRequest;

class TolviInstanceTable {
public:
    // The most rows one table_read returns: a larger count is refused before the delegate runs.
    static constexpr uint64_t kMaxReadCount = 65536;

    explicit TolviInstanceTable(TolviInstance* instance = nullptr);
    TolviInstanceTable(const TolviInstanceTable&) = delete;
    TolviInstanceTable& operator=(const TolviInstanceTable&) = delete;

    void attachTo(TolviInstance* instance);
    TolviInstance* getInstance() const { return instance_; }

    // A table named name with the next id, the whole row range and copies of the current delegates.
    // The reference stays valid as long as the add-on, also while a delegate adds tables.
    TableInfo& addTableInfo(const std::string& name);
    const std::deque<TableInfo>& getTables() const { return tables_; }

    // The delegates that tables added from now on start with.
    void setReadDelegate(void* object, TableReadFunction function) { read_ = {object, function}; }
    void setWriteDelegate(void* object, TableWriteFunction function) { write_ = {object, function}; }

    void handleGetList(TolviReceivedRequest& request);
    void handleRead(TolviReceivedRequest& request);
    void handleWrite(TolviReceivedRequest& request);

private:
    // The table that tableId names, or null after answering E_unknown_table_id.
    const TableInfo* findTable(TolviReceivedRequest& request);
    void send(TolviReceivedRequest& request);

    TolviInstance* instance_ = nullptr;
    std::deque<TableInfo> tables_;
    TableReadDelegate read_;
    TableWriteDelegate write_;
};

} // namespace r0main
} // namespace tolvi
