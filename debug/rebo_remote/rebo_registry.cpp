/*
 * Assembles the remote debug server of a process, keeps its targets by name and takes everything
 * down again. Targets, broker, executor and hooks are entered first; startServer then reads the
 * settings, builds the layers so that each finds the earlier ones it points to, registers the
 * servers and opens the port. A request passes the front end, which offers it to the host
 * interface or gives it to the call receiver. shutdown stops the connection server before it
 * deletes anything a request could still reach. targetServers_ and targetWrappers_ run in
 * parallel: equal positions belong to the same target.
 */
#include "debug/rebo_remote/rebo_registry.h"

#include "debug/rebo_remote/conn_server.h"
#include "debug/rebo_remote/ipc_receiver.h"
#include "debug/rebo_remote/rebo_comm_log.h"
#include "debug/rebo_remote/rebo_conn_server.h"
#include "framework/util/environment.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ruravi {

namespace {

// Owned through this raw pointer and freed by destroyInstance alone. A later call of instance()
// makes a fresh, empty registry.
DefaultREBORegistry* gRegistry = nullptr;
int gDebugLevel = 0;

constexpr const char* kPortMapFile = "target.xml";
constexpr int kDefaultTimeoutMs = 5000;

} // namespace

// ---- Front end --------------------------------------------------------------------------------------

void REBOFrontEndCallReceiver::handleRequest(const REBOMessage& message) {
    // Looked up for every request, so a host interface set or cleared later counts from the next
    // request on.
    REBOHostInterface* host = DefaultREBORegistry::instance()->getHostInterface();
    if (host)
        host->forwardRequest(callReceiver_, message);
    else
        callReceiver_->handleRequest(message);
}

// A closed channel is reported to the call receiver directly; the host interface is not told here.
void REBOFrontEndCallReceiver::connectionClosed(IChannel* channel) {
    callReceiver_->connectionClosed(channel);
}

// ---- Registry ---------------------------------------------------------------------------------------

DefaultREBORegistry* DefaultREBORegistry::instance() {
    if (gRegistry) return gRegistry;
    gRegistry = new DefaultREBORegistry();
    std::string text;
    // Base 0 accepts "16", "0x10" and "020" alike; a text that is no number gives 0, which leaves
    // debugging off.
    if (VLEnvironmentVariables::try_get_env("REBOSERVER_DEBUG", text))
        gDebugLevel = int(std::strtol(text.c_str(), nullptr, 0));
    if (gDebugLevel != 0) rebocomm::printText("REBOServer: TCP-only-version p0\n");
    return gRegistry;
}

void DefaultREBORegistry::destroyInstance() {
    delete gRegistry;
    gRegistry = nullptr;
}

int DefaultREBORegistry::debugLevel() {
    return gDebugLevel;
}

DefaultREBORegistry::~DefaultREBORegistry() {
    if (started_) shutdown();
    // The access point must not outlive what it names.
    if (reboConnectionRequestServer() == connectionRequests_.get()) setREBOConnectionRequestServer(nullptr);
}

void DefaultREBORegistry::addTarget(const char* targetName, REBOWrapperHostInterface* host,
                                    const char* instanceName) {
    const std::string name = targetName ? targetName : "";
    targets_[name] = host;
    instanceNames_[name] = instanceName ? instanceName : "";
}

void DefaultREBORegistry::removeTarget(const char* targetName) {
    const std::string name = targetName ? targetName : "";
    targets_.erase(name);
    instanceNames_.erase(name);
}

REBO* DefaultREBORegistry::getTargetInterface(const char* targetName) {
    const auto it = targets_.find(targetName ? targetName : "");
    // A name entered with a null wrapper also yields null, just as an unknown name does.
    return it != targets_.end() && it->second ? it->second->getREBO() : nullptr;
}

std::string DefaultREBORegistry::getInstanceName(const char* targetName) {
    // A name not there is entered, with an empty instance name.
    return instanceNames_[targetName ? targetName : ""];
}

void DefaultREBORegistry::createTargetServers() {
    ConnServer* front = ConnServer::getInstance();
    for (const auto& target : targets_) {
        REBOWrapperHostInterface* wrapper = target.second;
        const std::string instanceName = getInstanceName(target.first.c_str());
        auto server = std::unique_ptr<REBOServer>(new REBOServer(callReceiver_.get(), callSender_.get()));
        server->setRegistry(this);
        server->setTarget(wrapper ? wrapper->getREBO() : nullptr, wrapper);
        if (executor_) server->setExecutor(executor_);
        front->registerTarget(target.first, server.get());
        targetServers_.push_back(std::move(server));
        // Pushed even when null, so that positions stay equal to those in targetServers_;
        // printText finds a wrapper by its server's position.
        targetWrappers_.push_back(wrapper);
        if (portMap_) portMap_->add(std::unique_ptr<PortMapEntry>(new PortMapEntry(instanceName, target.first, "6666")));
    }
}

int DefaultREBORegistry::startServer(const char* address, int firstPort, int lastPort) {
    // A refused setting is told (naming its variable) before anything starts.
    int64_t timeoutMs = kDefaultTimeoutMs;
    IPCReceiver::Settings settings;
    const bool timeoutRead = getEnvironmentSetting("SERVER", "REBO_TIMEOUT", 1, 24 * 3600 * 1000, kDefaultTimeoutMs,
                                                   timeoutMs);
    // Both settings have been read by the time this is decided, so a user with two bad values is
    // told of both in one start.
    if (!IPCReceiver::readSettings(settings) || !timeoutRead) return kSettingRefused;
    // Set before anything is built, so that shutdown, also when called by the destructor, cleans
    // up after a start that fails further down.
    started_ = true;
    portMap_.reset(new PortMapDatabase(kPortMapFile));
    connectionRequests_.reset(new REBOConnServer(*portMap_, this));
    setREBOConnectionRequestServer(connectionRequests_.get());
    // From here the order matters: each object takes raw pointers to earlier ones. The call sender
    // needs the marshaller, and the connection callback needs sender, front end and marshaller.
    marshaller_.reset(new REBOMarshaller());
    callSender_.reset(new REBOCallSender(int(timeoutMs), marshaller_.get()));
    callReceiver_.reset(new REBOCallReceiver());
    frontEnd_.reset(new REBOFrontEndCallReceiver(callReceiver_.get()));
    connectionCB_.reset(new REBOConnectionCB(callSender_.get(), frontEnd_.get(), marshaller_.get(), true));
    ConnServer* front = ConnServer::getInstance();
    front->initialize(address, firstPort, lastPort, connectionCB_.get());
    front->setContention(simulationRunning_);
    // The broker's server is not put into targetServers_, so killClients, detachTargets and
    // printText pass it by.
    if (broker_) {
        brokerServer_.reset(new REBOServer(callReceiver_.get(), callSender_.get()));
        brokerServer_->setRegistry(this);
        brokerServer_->setBroker(broker_);
        front->registerTarget(kBrokerChannel, brokerServer_.get());
    }
    createTargetServers();
    if (!front->start()) return -1;
    const int port = front->getPort();
    setREBOServerPort(port);
    int ignored = 0;
    if (getEnvironmentInt("SERVER", "REBO_PRINT_PORT", ignored, 0) || gDebugLevel != 0) {
        std::fflush(stdout);
        std::printf("REBO server started listening to port %d\n", port);
        std::fflush(stdout);
    }
    return port;
}

void DefaultREBORegistry::shutdown() {
    if (!started_) return;
    started_ = false;
    ConnServer::getInstance()->stop();
    brokerServer_.reset();
    for (auto& server : targetServers_) {
        // Leaving the target comes before the deletion, since the target may live on and would
        // otherwise hold a pointer to a deleted callback object.
        server->detachFromTarget();
        server.reset();
    }
    targetWrappers_.clear();
    targetServers_.clear();
    ConnServer::destroyInstance();
    // Taken down in the reverse of the order in which startServer made them, so nothing is deleted
    // while a later object still points to it.
    connectionCB_.reset();
    frontEnd_.reset();
    callReceiver_.reset();
    callSender_.reset();
    marshaller_.reset();
}

void DefaultREBORegistry::enableConnections() {
    ConnServer::getInstance()->enableConnections();
}

void DefaultREBORegistry::waitForRelease() {
    released_.wait();
}

void DefaultREBORegistry::releaseClients() {
    killClients(nullptr);
    ConnServer::getInstance()->disableConnections();
    // Posted last, so whoever sits in waitForRelease goes on after the clients were dropped and
    // connections disabled.
    released_.post();
}

void DefaultREBORegistry::killClients(REBOServer* except) {
    for (auto& server : targetServers_) {
        if (server.get() == except) continue;
        server->detachFromTarget();
        server->killInterface();
    }
}

void DefaultREBORegistry::notifySimulationShutdown() {
    if (brokerServer_) brokerServer_->simShutdown();
}

void DefaultREBORegistry::detachTargets() {
    for (auto& server : targetServers_)
        server->detachFromTarget();
}

void DefaultREBORegistry::printText(const char* text, REBOServer* server) {
    if (!server) {
        for (auto& target : targetServers_) {
            uint32_t actual = 0;
            target->appliOutput(1, uint32_t(text ? std::strlen(text) : 0), &actual, text ? text : "");
        }
        return;
    }
    size_t position = 0;
    while (position < targetServers_.size() && targetServers_[position].get() != server)
        ++position;
    // A server that is not in the list, such as the broker's, is noted in the log and its text
    // goes to the first target's wrapper, if there is one.
    if (position == targetServers_.size()) {
        rebocomm::printText("REBOServer: wrapper not found\n");
        position = 0;
    }
    if (position < targetWrappers_.size() && targetWrappers_[position]) targetWrappers_[position]->printText(text);
}

} // namespace ruravi
