#pragma once
// The built-in plug-in "REBOIPCRemoteConnection" (type "REMOTE_CONNECTION"): when the simulation is
// registered with it, it enters every debug target and the broker in the server registry and starts
// the remote REBO server, on localhost (ports 7000 to 7063) or, with remote access enabled, on the
// configured address and port range.  Release tells the clients, drops them and takes the server
// down.

#include "debug/rebo_remote/rebo_host_interfaces.h"
#include "framework/component/parameter_info.h"
#include "framework/component/rebo.h"
#include "framework/component/rebo_simulation.h"
#include "plugins/builtin/generic_plugin.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace REBOIPCRemoteConnection {

// The plug-in's hooks of the whole server.
class HostInterface : public ruravi::REBOHostInterface {
public:
    void simulationSelected() override {}
    void simulationReleased(bool) override {}
    void forwardRequest(ruravi::IRequestServer* server, const ruravi::REBOMessage& request) override;
    // The stored description of the entry's target, or else the entry's names (its type is the
    // target name, its id the instance name).
    void getTargetInfo(const PortMapEntry& entry, ruravi::REBOTargetInfo_t* info) override;

    // Keyed by instance name, under which the plug-in serves each target.
    std::map<std::string, ruravi::REBOTargetInfo_t> targets;
};

// The hooks of one target.
class REBOWrapperHostInterface : public ruravi::REBOWrapperHostInterface {
public:
    explicit REBOWrapperHostInterface(ruravi::REBO* target) : target_(target) {}
    void setServer(ruravi::REBOServer*) override {}
    ruravi::REBO* getREBO() override { return target_; }
    ruravi::REBOReturn_t addReference(uint16_t*) override { return ruravi::REBO_STATUS_OK; }
    ruravi::REBOReturn_t releaseReference(uint16_t*) override { return ruravi::REBO_STATUS_OK; }
    void referencesReleased() override {}
    void protocolVersionChanged(uint32_t) override {}
    ruravi::REBOReturn_t setApplication(const char*) override { return ruravi::REBO_STATUS_OK; }
    void printText(const char*) override {}
    // A line of the process's standard input.
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;

private:
    ruravi::REBO* target_; // not owned
};

// The plug-in's own callback object of a target, registered with every callback off.
class REBOCallback : public ruravi::REBOCallbackObj {
public:
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t* actualCount, char*) override;
    void appliOutput(uint32_t, uint32_t, uint32_t* actualCount, const char*) override;
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t, uint32_t) override {}
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 0; }
    void refresh(uint32_t) override {}
};

class Plugin : public vk::GenericPlugin {
public:
    static constexpr const char* kType = "REMOTE_CONNECTION";
    enum ParameterId : uint32_t { kEnableRemote, kListenAddress, kPort, kRange };
    static constexpr int kLocalFirstPort = 7000;
    static constexpr int kLocalLastPort = 7063;
    static constexpr uint32_t kTargetBatch = 100;
    static void buildParameterTable(std::vector<ruravi::REBOParameterInfo_t>& table);

    Plugin(const char* instanceName, uint32_t numValues, const ruravi::REBOParameterValue_t* values);
    // Takes its callback objects off their targets before deleting them.
    ~Plugin() override;

    // 0 with the server running; 1 after a failure reported on standard error.
    ruravi::REBOReturn_t RegisterSimulation(ruravi::CAInterface* simulation) override;
    // Tells the clients, drops them, takes the server down and deletes the instance.
    void Release() override;

    bool enableRemote() const { return enableRemote_; }
    const std::string& listenAddress() const { return listenAddress_; }
    int32_t port() const { return port_; }
    int32_t range() const { return range_; }
    int32_t boundPort() const { return boundPort_; }
    HostInterface* hostInterface() const { return host_.get(); }

private:
    // "Error: <instance>: <message>" on standard error; 1.
    ruravi::REBOReturn_t report(const std::string& message);
    // Enters one target: its interface (through the call logger when asked for), the passive
    // callback object and the wrapper.
    ruravi::REBOReturn_t addTarget(ruravi::REBOSimulation* simulation, const ruravi::REBOTargetInfo_t& info);

    std::unique_ptr<HostInterface> host_;
    struct Registered {
        ruravi::REBO* target;
        std::unique_ptr<REBOCallback> callback;
    };
    std::vector<Registered> callbacks_;
    std::vector<std::unique_ptr<REBOWrapperHostInterface>> wrappers_;
    std::vector<std::shared_ptr<ruravi::REBO>> loggers_;
    bool enableRemote_ = false;
    std::string listenAddress_;
    int32_t port_ = 0;
    int32_t range_ = 0;
    int32_t boundPort_ = -1;
};

} // namespace REBOIPCRemoteConnection

extern "C" ruravi::CAInterface* REBOIPCRemoteConnection_GetCAInterface();
