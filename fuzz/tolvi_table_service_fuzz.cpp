// Fuzz target: one message as a peer sends it, handed to the function decoder of an instance that
// carries the table, step, per-instance execution and debuggable-state services.  The table
// delegates check that they are only called within their contract (a row range inside the table,
// at most the row cap, at least one record to write); simulation time cannot be reached, so a
// synchronous step ends at the run-state question.  Every answer is a whole response and no read
// leaves the input.
#include "debug/tolvi/services/tolvi_instance_debuggable_state.h"
#include "debug/tolvi/services/tolvi_instance_per_instance_execution.h"
#include "debug/tolvi/services/tolvi_instance_step.h"
#include "debug/tolvi/services/tolvi_instance_table.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_request.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_words.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using namespace tolvi::r0main;

constexpr uint64_t kOwnId = 2;

// Answers the instance's own calls; a call to anyone else is answered E_unknown_instance_id.
struct Router : TolviInterface {
    uint32_t tolviHandleMessage(const uint64_t* m) override {
        const uint64_t kind = msb8(m[0]);
        const uint64_t length = messageLengthWords(m[0]);
        if (kind == 0xE2) {
            FUZZ_CHECK(length >= 5);
            if ((m[1] >> 32) == kOwnId) return decoder->tolviHandleMessage(m, length);
            return E_ok;
        }
        if (m[2] == kOwnId) return decoder->tolviHandleMessage(m, length);
        if (kind == 0xE0) {
            TolviU64Buffer answer;
            writeErrorResponse(answer, m[1], E_unknown_instance_id, "unknown instance id");
            decoder->tolviHandleMessage(answer.begin, answer.size());
        }
        return E_ok;
    }
    TolviFunctionDecoder* decoder = nullptr;
};

TolviErrorCode readRows(void*, const TableInfo& table, uint64_t index, uint64_t count,
                        TableReadResult& result) {
    FUZZ_CHECK(count >= 1 && count <= TolviInstanceTable::kMaxReadCount);
    FUZZ_CHECK(index >= table.minIndex && index <= table.maxIndex && count - 1 <= table.maxIndex - index);
    for (uint64_t i = 0; i < count; ++i) {
        TableRecord record;
        record.index = index + i;
        record.row["v"] = TolviValue::makeU64(index + i);
        result.data.push_back(std::move(record));
    }
    if (index & 1) result.error.push_back({index, "v", -1});
    return table.tableId == 1 ? TolviErrorCode(0xE0FF) : E_ok;
}

TolviErrorCode writeRows(void*, const TableInfo&, const std::vector<TableRecord>& records,
                         TableWriteResult& result) {
    FUZZ_CHECK(!records.empty());
    for (const TableRecord& r : records)
        if (r.row.size() > 1) result.error.push_back({r.index, r.row.begin()->first, 1});
    return E_ok;
}

TolviErrorCode setSteps(void*, uint64_t, const std::string& unit) {
    FUZZ_CHECK(unit == "instruction" || unit == "cycle");
    return E_ok;
}
TolviErrorCode getSteps(void*, uint64_t& steps, const std::string& unit) {
    FUZZ_CHECK(unit == "instruction" || unit == "cycle");
    steps = 3;
    return E_ok;
}
TolviErrorCode setFlag(void*, bool) {
    return E_ok;
}
TolviErrorCode getFlag(void*, bool& flag) {
    flag = true;
    return E_ok;
}

struct Services {
    Services() : instance(nullptr, &router, "fuzz") {
        router.decoder = &instance.decoder();
        instance.registrationSucceeded(kOwnId);
        instance.decoder().setOutgoingInterface(&router);
        table.setReadDelegate(nullptr, &readRows);
        table.setWriteDelegate(nullptr, &writeRows);
        TableInfo& small = table.addTableInfo("small");
        small.minIndex = 4;
        small.maxIndex = 40;
        table.addTableInfo("wide");
        table.attachTo(&instance);
        step.setRemainingStepSetDelegate(nullptr, &setSteps);
        step.setRemainingStepGetDelegate(nullptr, &getSteps);
        step.setStepCounterGetDelegate(nullptr, &getSteps);
        step.attachTo(&instance);
        execution.setSetStateDelegate(nullptr, &setFlag);
        execution.setGetStateDelegate(nullptr, &getFlag);
        execution.attachTo(&instance);
        debuggable.setSetRequestDelegate(nullptr, &setFlag);
        debuggable.setGetAcknowledgeDelegate(nullptr, &getFlag);
        debuggable.attachTo(&instance);
    }
    Router router;
    TolviInstance instance;
    TolviInstanceTable table;
    TolviInstanceStep step;
    TolviInstancePerInstanceExecution execution;
    TolviInstanceDebuggableState debuggable;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Services* services = [] {
        TolviLogger::setSink(new std::ostringstream);
        return new Services;
    }();
    const FuzzWords words(data, size);
    const size_t count = words.size();
    if (count == 0) return 0;
    services->instance.decoder().tolviHandleMessage(words.get(), count);
    return 0;
}
