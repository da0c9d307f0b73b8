#pragma once
// A connection for instances under test that stands in for the global instance: it hands out
// channels and answers the registry (register, unregister, list), the event sources of the global
// instance and the creation and destruction of event streams on them.  Everything runs on the
// calling thread through the loopback router; every message is in its log.

#include "tests/support/tolvi_loopback_router.h"

#include "debug/tolvi/tolvi_value.h"

#include <cstdint>
#include <map>
#include <string>

namespace vltest {

class TolviFakeConnection : public TolviLoopbackRouter {
public:
    struct Registered {
        std::string name;
        uint64_t channelId = 0;
        // Listed beside "instName" in the instance's properties.
        std::map<std::string, tolvi::r0main::TolviValue> properties;
    };
    struct Stream {
        uint64_t target = 0;
        uint64_t evSrcId = 0;
        uint64_t ecInstId = 0;
        std::string ecFunc;
        std::string params; // the create request's params as JSON text
    };

    // Global event sources and their ids.
    static constexpr uint64_t kShutdownLeaveSource = 1;
    static constexpr uint64_t kRegistryChangedSource = 2;

    TolviFakeConnection();

    tolvi::r0main::TolviInterface* getTolviInterface() override { return this; }
    uint64_t registerChannel(tolvi::r0main::TolviInterface* receiver) override;
    void unregisterChannel(uint64_t channelId) override;
    size_t channelCount() const { return channels_.size(); }

    // Registers a name directly (as another process's instance would be); its id.
    uint64_t registerName(const std::string& name);
    // Sends an event of a global source to every stream on it, as a request or a notification.
    void emitGlobalEvent(uint64_t evSrcId, const std::map<std::string, tolvi::r0main::TolviValue>& fields,
                         bool asNotification = false);

    std::map<uint64_t, Registered> registry; // by instId
    std::map<uint64_t, Stream> streams;      // by esId
    // Answers instanceRegistry_getList with this code when not 0.
    int32_t failGetList = 0;
    // Answers event_getEventSource with this code when not 0.
    int32_t failGetEventSource = 0;
    size_t getListCalls = 0;

private:
    void handleGlobal(TolviIncomingCall& call);

    std::map<uint64_t, tolvi::r0main::TolviInterface*> channels_;
    std::map<uint64_t, uint64_t> channelInstance_;
    uint64_t nextChannel_ = 100;
    uint64_t nextInstId_ = 2;
    uint64_t nextEsId_ = 500;
    uint32_t eventCalls_ = 0;
};

} // namespace vltest
