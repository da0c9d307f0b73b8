/*
 * Answers a debugger's calls to list, read and write an instance's tables. The model adds tables
 * through addTableInfo, and a table's position in tables_ is the id that findTable later resolves.
 * attachTo registers the three handlers with the instance's decoder; a read or write then finds
 * its table and passes the work to that table's delegate, a read only after its row range has been
 * checked. Results and refusals leave through send, while faulty write arguments leave as
 * exceptions.
 */
#include "debug/tolvi/services/tolvi_instance_table.h"

#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

namespace tolvi {
namespace r0main {

namespace {

const char kTolviInstanceTableClassName[] = "TolviInstanceTable";

TolviErrorCode readNotImplemented(void*, const TableInfo&, uint64_t, uint64_t, TableReadResult&) {
    return E_not_implemented;
}

TolviErrorCode writeNotImplemented(void*, const TableInfo&, const std::vector<TableRecord>&,
                                   TableWriteResult&) {
    return E_not_implemented;
}

// The row-range check of a read of count >= 1 rows; null when the range may be read.
const char* rangeRefusal(const TableInfo& table, uint64_t index, uint64_t count) {
    if (index < table.minIndex) return "Index is smaller than minIndex.";
    if (index > table.maxIndex) return "Index plus count is larger than maxIndex.";
    // Tested on the last row, so that row 2^64 - 1 can be read where the range holds it.
    if (count - 1 > ~uint64_t(0) - index) return "Index plus count is overflowed.";
    // Index is at most maxIndex here, so the subtraction cannot wrap. With maxIndex 9 and index 8,
    // count 2 gives 1 > 1 and passes, while count 3 gives 2 > 1 and is refused.
    if (count - 1 > table.maxIndex - index) return "Index plus count is larger than maxIndex.";
    if (count > TolviInstanceTable::kMaxReadCount) return "Count is larger than 65536.";
    return nullptr;
}

} // namespace

TolviInstanceTable::TolviInstanceTable(TolviInstance* instance) {
    // The default delegates are set before anything else, so a table added before the model
    // installs its own still has a function to call.
    read_.function = &readNotImplemented;
    write_.function = &writeNotImplemented;
    if (instance) attachTo(instance);
}

void TolviInstanceTable::attachTo(TolviInstance* instance) {
    instance_ = instance;
    TolviFunctionDecoder& decoder = instance->decoder();
    decoder.registerFunction(this, "table_getList", &TolviInstanceTable::handleGetList,
                             kTolviInstanceTableClassName);
    decoder.registerFunction(this, "table_read", &TolviInstanceTable::handleRead,
                             kTolviInstanceTableClassName);
    decoder.registerFunction(this, "table_write", &TolviInstanceTable::handleWrite,
                             kTolviInstanceTableClassName);
}

TableInfo& TolviInstanceTable::addTableInfo(const std::string& name) {
    TableInfo table;
    table.name = name;
    // The id is the position in tables_, which findTable relies on; removing or reordering tables
    // would make ids name the wrong one.
    table.tableId = tables_.size();
    table.minIndex = 0;
    table.maxIndex = ~uint64_t(0);
    table.readDelegate = read_;
    table.writeDelegate = write_;
    tables_.push_back(std::move(table));
    return tables_.back();
}

void TolviInstanceTable::send(TolviReceivedRequest& request) {
    if (instance_) instance_->decoder().sendResponse(request);
}

const TableInfo* TolviInstanceTable::findTable(TolviReceivedRequest& request) {
    uint64_t tableId = 0;
    request.getArgU64("tableId", tableId);
    // Compared in 64 bits before the cast, so an id too large for size_t cannot be shortened into
    // a valid one.
    if (tableId < tables_.size()) return &tables_[size_t(tableId)];
    request.setErrorResponse(E_unknown_table_id, "Unknown table id.", std::string());
    send(request);
    return nullptr;
}

void TolviInstanceTable::handleGetList(TolviReceivedRequest& request) {
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter list = TolviU64JsonWriter::openArray(out);
    for (const TableInfo& table : tables_) {
        appendTableInfo(out, table);
        list.incrementCount();
    }
    list.closeArray();
    send(request);
}

void TolviInstanceTable::handleRead(TolviReceivedRequest& request) {
    const TableInfo* table = findTable(request);
    if (!table) return;
    uint64_t index = 0;
    uint64_t count = 1;
    request.getArgU64("index", index);
    request.getOptionalArgU64("count", count);
    TableReadResult result;
    // A count of 0 skips both the range check and the delegate and answers an empty result, even
    // for an index outside the table.
    if (count != 0) {
        if (const char* refusal = rangeRefusal(*table, index, count)) {
            request.setErrorResponse(E_index_out_of_range, refusal, std::string());
            send(request);
            return;
        }
        const TolviErrorCode code =
            table->readDelegate.function(table->readDelegate.object, *table, index, count, result);
        if (code != E_ok) {
            request.setErrorResponse(code, "Cannot read table", std::string());
            send(request);
            return;
        }
    }
    appendTableReadResult(request.beginResult(), result);
    send(request);
}

void TolviInstanceTable::handleWrite(TolviReceivedRequest& request) {
    const TableInfo* table = findTable(request);
    if (!table) return;
    std::vector<TableRecord> records;
    // Argument errors are not answered here: the exception is caught by reference, given its error
    // code and rethrown as the same object for the caller to handle.
    try {
        readTableRecords(*request.request->params, "records", records);
    } catch (TolviErrorUnknownMember& e) {
        e.setErrorCode(E_missing_mandatory_argument);
        e.setMessage("Missing mandatory argument.");
        throw;
    } catch (TolviErrorTypeMismatch& e) {
        e.setErrorCode(E_argument_type_mismatch);
        throw;
    }
    TableWriteResult result;
    if (!records.empty()) {
        const TolviErrorCode code =
            table->writeDelegate.function(table->writeDelegate.object, *table, records, result);
        // Notified before the code is looked at, because a delegate that fails may already have
        // written some of the records.
        if (instance_) instance_->notifyStateChanged();
        if (code != E_ok) {
            request.setErrorResponse(code, "Cannot write table", std::string());
            send(request);
            return;
        }
    }
    appendTableWriteResult(request.beginResult(), result);
    send(request);
}

} // namespace r0main
} // namespace tolvi
