#pragma once
// The connection requests of channels bound to no target: listing the published targets with the
// process description, heartbeats, shut-down, the server's features and the broker's simulation
// factories.  Each reply is the word 0, the request id and the request's payload (most end in a
// status).  Factories travel as small ids of a process-wide table, never as addresses.

#include "debug/rebo_remote/port_map_database.h"
#include "debug/rebo_remote/rebo_host_interfaces.h"
#include "debug/rebo_remote/rebo_marshaller.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ruravi {

class CAInterface;

enum REBOConnRequest : uint32_t {
    REBO_CONN_GET_TARGETS_SHORT = 1,
    REBO_CONN_GET_TARGETS_DESCRIBED = 2,
    REBO_CONN_HEARTBEAT = 3,
    REBO_CONN_GET_TARGETS_PORT = 4,
    REBO_CONN_SHUTDOWN = 5,
    REBO_CONN_GET_TARGETS_OWN_PORT = 6,
    REBO_CONN_GET_TARGETS_LONG_NAMES = 8, // the reply id of request 6 with the flag 0
    REBO_CONN_GET_FEATURES = 9,
    REBO_CONN_GET_FACTORIES = 11,
};

// The id under which a factory is handed to clients (from 1; the same factory keeps its id), and
// the factory of an id (null when unknown).  Process-wide and locked.
uint64_t reboFactoryId(CAInterface* factory);
CAInterface* reboFactoryById(uint64_t id);

class REBOConnServer : public IConnectionRequestServer {
public:
    // Neither is owned; registry (its broker and host interface) may be null.  Reads
    // REBOCONNSERVER_DEBUG.
    REBOConnServer(const PortMapDatabase& portMap, REBORegistry* registry);
    // A request too short for its words is answered like an unknown id.
    std::vector<uint8_t> handleRequest(const uint8_t* request, uint32_t size) override;

    int debugLevel() const { return debugLevel_; }

private:
    struct Factory {
        uint64_t id;
        std::string name, description;
    };
    std::vector<Factory> listFactories();

    void writeProcessHeader(REBOWriter& w);
    void writeEntry(REBOWriter& w, const PortMapEntry& entry);
    void writeTargetDescription(REBOWriter& w, const PortMapEntry& entry, bool ownPort);
    void writeShortTargets(REBOWriter& w);
    void writeDescribedTargets(REBOWriter& w, bool ownPort);
    // Room for any reply about the port map and these factories.
    size_t replyBound(const std::vector<Factory>& factories) const;

    REBOMarshaller encoder_;
    int debugLevel_ = 0;
    const PortMapDatabase& portMap_;
    REBORegistry* registry_;
};

} // namespace ruravi
