#pragma once
// Where the pieces of the remote REBO server meet: the host hooks of the whole server and of one
// target (implemented by the remote-connection plug-in), the server registry's interface, and the
// process-wide access points that the registry writes while it starts the server (before any client
// is accepted) and the receiver thread reads afterwards.  Operations are declared in their slot
// order.

#include "debug/rebo_remote/rebo_call_layer.h"
#include "framework/component/rebo_types.h"

#include <cstdint>
#include <string>
#include <vector>

class PortMapEntry;

namespace ruravi {

class REBO;
class REBOBroker;
class REBOServer;
struct REBOTargetInfo_t;

class REBOHostInterface {
public:
    // A client selected the simulation through the broker.
    virtual void simulationSelected() = 0;
    // A client released the simulation, or asked for a shut-down (then with false).
    virtual void simulationReleased(bool shutdown) = 0;
    // Must pass the request to server's handleRequest: requests reach the target servers only so.
    virtual void forwardRequest(IRequestServer* server, const REBOMessage& request) = 0;
    // Fills the zeroed record that describes the entry's target.
    virtual void getTargetInfo(const PortMapEntry& entry, REBOTargetInfo_t* info) = 0;
    virtual ~REBOHostInterface() = default;
};

class REBOWrapperHostInterface {
public:
    // Must not release the target interface.
    virtual ~REBOWrapperHostInterface() = default;
    // The server made for the target.
    virtual void setServer(REBOServer* server) = 0;
    // The target's interface, which its server registers with and calls.
    virtual REBO* getREBO() = 0;
    // The hooks of certain client calls; the server takes 0 as the normal answer.
    virtual REBOReturn_t addReference(uint16_t* value) = 0;
    virtual REBOReturn_t releaseReference(uint16_t* value) = 0;
    virtual void referencesReleased() = 0;
    // A client announced its protocol version.
    virtual void protocolVersionChanged(uint32_t version) = 0;
    virtual REBOReturn_t setApplication(const char* fileName) = 0;
    virtual void printText(const char* text) = 0;
    // Console input when no client serves it: at most count bytes, zero-terminated, and their number.
    virtual void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) = 0;
};

class REBORegistry {
public:
    virtual ~REBORegistry() = default;
    // Not owned.
    virtual void setBroker(REBOBroker* broker) = 0;
    virtual REBOBroker* getBroker() = 0;
    virtual void addTarget(const char* targetName, REBOWrapperHostInterface* host, const char* instanceName) = 0;
    virtual void removeTarget(const char* targetName) = 0;
    virtual REBO* getTargetInterface(const char* targetName) = 0;
    virtual std::string getInstanceName(const char* targetName) = 0;
    virtual void createTargetServers() = 0;
    // The port listened on, or -1.
    virtual int startServer(const char* address, int firstPort, int lastPort) = 0;
    virtual void shutdown() = 0;
    virtual void enableConnections() = 0;
    virtual void waitForRelease() = 0;
    virtual void releaseClients() = 0;
    virtual void killClients(REBOServer* except) = 0;
    virtual void notifySimulationShutdown() = 0;
    virtual void detachTargets() = 0;
    // Not owned.
    virtual void setHostInterface(REBOHostInterface* host) = 0;
    virtual REBOHostInterface* getHostInterface() = 0;
    virtual std::vector<REBOWrapperHostInterface*> getWrapperHostInterfaces() = 0;
    virtual void printText(const char* text, REBOServer* server) = 0;
};

// Answers the connection requests of channels that are bound to no target.
class IConnectionRequestServer {
public:
    virtual ~IConnectionRequestServer() = default;
    // The whole reply frame to the request of size bytes; empty when there is none to send.
    virtual std::vector<uint8_t> handleRequest(const uint8_t* request, uint32_t size) = 0;
};

// Console input from the process's standard input, as a target's host gives it: for stream 0 one
// line of at most count - 1 characters, zero-terminated, with actualCount the number of characters
// taken; a last line that ends without a line end gets one when there is room.  A line longer than
// the buffer is not cut: its rest comes with the next read.  Other streams, or end of input: 0.
void reboConsoleInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer);

// The port the server listens on: 0 until the registry has started it.
int32_t reboServerPort();
void setREBOServerPort(int32_t port);

// The connection-request server, or null until the registry has made it.
IConnectionRequestServer* reboConnectionRequestServer();
void setREBOConnectionRequestServer(IConnectionRequestServer* server);

} // namespace ruravi
