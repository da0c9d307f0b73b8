#pragma once
// The process-wide assembly point of the remote REBO server: the plug-in enters the simulation's
// debug targets, its broker and its host interface, then starts the server, which builds the port
// map and the connection-request server, the call layer, the connection server, the broker's
// server and one server per target.  At the end it tells the clients, drops them and takes the
// server down.  It has no lock: it is driven on the simulation thread, and what the receiver thread
// reads is set before clients are let in.

#include "debug/rebo_remote/port_map_database.h"
#include "debug/rebo_remote/rebo_call_layer.h"
#include "debug/rebo_remote/rebo_host_interfaces.h"
#include "debug/rebo_remote/rebo_marshaller.h"
#include "debug/rebo_remote/rebo_server.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ruravi {

class REBOConnServer;

// Hands every client request to the registry's host interface, which passes it to the call
// receiver (so that the host sees each request first).
class REBOFrontEndCallReceiver : public IRequestServer {
public:
    explicit REBOFrontEndCallReceiver(IRequestServer* callReceiver) : callReceiver_(callReceiver) {}
    // Without a host interface the request goes to the call receiver directly.
    void handleRequest(const REBOMessage& message) override;
    void connectionClosed(IChannel* channel) override;

private:
    IRequestServer* callReceiver_;
};

class DefaultREBORegistry : public REBORegistry {
public:
    static constexpr const char* kBrokerChannel = "_BROKER_CHANNEL_";

    // The registry of the process, made on first use (REBOSERVER_DEBUG is read then).
    static DefaultREBORegistry* instance();
    static void destroyInstance();
    // Takes down a server that was started and not shut down.
    ~DefaultREBORegistry() override;
    DefaultREBORegistry(const DefaultREBORegistry&) = delete;
    DefaultREBORegistry& operator=(const DefaultREBORegistry&) = delete;

    void setBroker(REBOBroker* broker) override { broker_ = broker; }
    REBOBroker* getBroker() override { return broker_; }
    // A name entered again replaces the earlier entry.
    void addTarget(const char* targetName, REBOWrapperHostInterface* host, const char* instanceName) override;
    void removeTarget(const char* targetName) override;
    // Null for a name that is not registered.
    REBO* getTargetInterface(const char* targetName) override;
    // Empty for a name that is not registered.
    std::string getInstanceName(const char* targetName) override;
    const std::map<std::string, std::string>& instanceNames() const { return instanceNames_; }
    // One server per target, in byte order of the target names, each registered with its target,
    // served on a channel of the target's name and published in the port map.
    void createTargetServers() override;
    // The port listened on, or -1 when the connection server could not start, or kSettingRefused
    // when a SERVER_REBO_* setting is not a number in its range (told on standard error).
    static constexpr int kSettingRefused = -2;
    int startServer(const char* address, int firstPort, int lastPort) override;
    // Stops the connection server and deletes the servers and the call layer.  The port-map file
    // is another tool's and stays.
    void shutdown() override;
    void enableConnections() override;
    void waitForRelease() override;
    void releaseClients() override;
    // Each target server other than the excepted one leaves its target, then drops its clients:
    // a server is never deleted while still a callback object of a target that lives on.
    void killClients(REBOServer* except) override;
    void notifySimulationShutdown() override;
    void detachTargets() override;
    void setHostInterface(REBOHostInterface* host) override { host_ = host; }
    // Where the target servers made from then on hand their calls to the simulation thread.
    void setExecutor(REBOServerExecutor executor) { executor_ = std::move(executor); }
    // Whether the simulation runs now (any thread); set before startServer.
    void setSimulationRunning(std::function<bool()> running) { simulationRunning_ = std::move(running); }
    REBOHostInterface* getHostInterface() override { return host_; }
    std::vector<REBOWrapperHostInterface*> getWrapperHostInterfaces() override { return targetWrappers_; }
    // With a server: to that server's wrapper; without: as application output of every target.
    void printText(const char* text, REBOServer* server) override;

    static int debugLevel();
    int callTimeoutMs() const { return callSender_ ? callSender_->timeoutMs() : 0; }
    REBOServer* brokerServer() const { return brokerServer_.get(); }
    const std::vector<std::unique_ptr<REBOServer>>& targetServers() const { return targetServers_; }
    const PortMapDatabase* portMap() const { return portMap_.get(); }

private:
    DefaultREBORegistry() = default;

    REBOBroker* broker_ = nullptr;
    std::unique_ptr<REBOServer> brokerServer_;
    std::map<std::string, REBOWrapperHostInterface*> targets_;
    std::map<std::string, std::string> instanceNames_;
    std::vector<REBOWrapperHostInterface*> targetWrappers_;
    std::vector<std::unique_ptr<REBOServer>> targetServers_;
    bool started_ = false;
    REBOHostInterface* host_ = nullptr;
    std::unique_ptr<PortMapDatabase> portMap_;
    std::unique_ptr<REBOConnServer> connectionRequests_;
    std::unique_ptr<REBOMarshaller> marshaller_;
    std::unique_ptr<REBOCallSender> callSender_;
    std::unique_ptr<REBOCallReceiver> callReceiver_;
    std::unique_ptr<REBOFrontEndCallReceiver> frontEnd_;
    std::unique_ptr<REBOConnectionCB> connectionCB_;
    UnnamedSemaphore released_;
    REBOServerExecutor executor_;
    std::function<bool()> simulationRunning_;
};

} // namespace ruravi
