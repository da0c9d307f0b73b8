#pragma once
// Typed calls of other instances' protocol functions: each stub builds its request, sends it
// through the caller's call state, decodes the result and returns the error code (0 on success).
// A throwing caller throws for an error response instead; the result variables stay unchanged on
// failure.  Also the object writers that service handlers share.

#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_records.h"
#include "debug/tolvi/tolvi_u64json_writer.h"
#include "debug/tolvi/tolvi_value.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

// The optional arguments of eventStream_create; what is false, 0, empty or absent is not sent.
struct EventStreamCreateOptions {
    bool hasFields = false;
    std::vector<std::string> fields;
    std::string ecFunc;
    bool counter = false;
    uint64_t startVal = 0;
    bool hasCounterMode = false;
    EventCounterMode counterMode;
    bool disable = false;
    bool syncEc = false;
    bool hasOptions = false;
    std::map<std::string, TolviValue> options;
    uint64_t minEsId = 0;
    bool isProxy = false;
};

int32_t eventStream_create(TolviCaller& caller, uint64_t targetInstId, uint64_t evSrcId, uint64_t ecInstId,
                           const EventStreamCreateOptions& options, uint64_t& esId);
int32_t eventStream_destroy(TolviCaller& caller, uint64_t targetInstId, uint64_t esId);
int32_t event_getEventSource(TolviCaller& caller, uint64_t targetInstId, const std::string& name,
                             EventSourceInfo& info);
// strings is sent only when given.  The result's "error" list replaces errors; without it errors
// ends up empty.
int32_t resource_write(TolviCaller& caller, uint64_t targetInstId, const std::vector<uint64_t>& rscIds,
                       const std::vector<uint64_t>& data, const std::vector<std::string>* strings,
                       std::vector<uint64_t>& errors);
// Sends a request that the caller built (or whose message is already there) and returns its code.
int32_t callStub(TolviCaller& caller, TolviRequest& request);

// One Object, members in the map's order.  The header is completed also when a value fails.
void appendObject(TolviU64Buffer& buffer, const std::map<std::string, TolviValue>& members);
// An Object with one member, valued true, per flag that is set.
void writeCounterMode(TolviU64Buffer& buffer, const EventCounterMode& mode);

struct SyncStepResultEvent {
    std::map<std::string, TolviValue> fields;
    uint64_t time = 0;
    uint64_t esInfoId = 0;
};
// {events:[{fields:{...}, time, esInfoId}, ...]}
void writeSyncStepResult(TolviU64Buffer& buffer, const std::vector<SyncStepResultEvent>& events);

} // namespace r0main
} // namespace tolvi
