#pragma once
// The process-wide front of the remote REBO server.  It owns the receiver and decides what each
// frame is: a frame of a channel bound to a target goes to the call layer; on an unbound channel
// the first word 0 is a connection request, answered by the connection-request server, and the
// word 7 followed by a target's name binds the channel to that target (answered by the words 7
// and 0).  Anything else on an unbound channel is ignored.

#include "debug/rebo_remote/ipc_receiver.h"
#include "debug/rebo_remote/rebo_call_layer.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ruravi {

// The first words of frames on an unbound channel.
enum REBOUnboundWord : uint32_t {
    REBO_UNBOUND_CONNECTION_REQUEST = 0,
    REBO_UNBOUND_CONNECT_TO_TARGET = 7,
};

class ConnServer : public IUpdateConnectionCB, public IReceiveMessageCB {
public:
    static ConnServer* getInstance();
    static void destroyInstance();

    // Stops a receiver that still runs.
    ~ConnServer() override;
    ConnServer(const ConnServer&) = delete;
    ConnServer& operator=(const ConnServer&) = delete;

    void newConnection(ChannelInfo* channel) override;
    void connectionClosed(ChannelInfo* channel) override;
    void receiveMessage(ChannelInfo* channel, MessageBuffer& message) override;

    // Also takes the connection layer's level from REBO_COMM_LOG.
    bool initialize(const char* listenAddress, int startPort, int endPort, IConnectionCB* connectionCB);
    // Whether clients' calls take time from a running simulation now (any thread); null: only while
    // several clients ask at once.  Set before start.
    void setContention(std::function<bool()> contended) { m_contended = std::move(contended); }
    // True at once when already running; a failed start may be tried again.
    bool start();
    bool stop();
    void enableConnections();
    void disableConnections();
    // The port listened on; 0 while not running.
    int getPort() const;
    // Enters or replaces the name; every target is registered before start.
    void registerTarget(const std::string& name, IRequestServer* server);

    bool running() const { return m_ipcReceiver != nullptr; }

private:
    ConnServer() = default;
    void connectToTarget(ChannelInfo* channel, const uint8_t* bytes, int32_t size);
    void answerConnectionRequest(ChannelInfo* channel, const uint8_t* bytes, int32_t size);

    std::map<std::string, IRequestServer*> m_targets;
    std::unique_ptr<IPCReceiver> m_ipcReceiver;
    std::string m_listenAddress;
    int m_startPort = 0;
    int m_endPort = 0;
    IConnectionCB* m_connectionCB = nullptr;
    std::function<bool()> m_contended;
};

} // namespace ruravi
