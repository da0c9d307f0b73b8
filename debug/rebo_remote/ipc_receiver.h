#pragma once
// The remote REBO server's connection engine: the listener, the table of client channels and one
// receiver thread that waits (poll) on the listener, every open channel and a wake-up pipe.  It
// greets or refuses new clients, assembles each channel's frames from what has arrived (a client
// that stops mid-frame holds back nobody) and hands whole frames to the receive callback; any
// thread may send.

#include "debug/rebo_remote/channel_info.h"
#include "debug/rebo_remote/message_buffer.h"
#include "debug/rebo_remote/named_semaphore.h"
#include "debug/rebo_remote/tcpip_connection.h"

#include <atomic>
#include <memory>
#include <set>
#include <thread>

namespace ruravi {

class IReceiveMessageCB {
public:
    virtual ~IReceiveMessageCB() = default;
    // A frame arrived on channel; message refers to the connection's buffer during the call only.
    virtual void receiveMessage(ChannelInfo* channel, MessageBuffer& message) = 0;
};

class IUpdateConnectionCB {
public:
    virtual ~IUpdateConnectionCB() = default;
    // A greeted client entered the table (called with the table locked exclusively).
    virtual void newConnection(ChannelInfo* channel) = 0;
    // The channel left the table and is deleted after the call.
    virtual void connectionClosed(ChannelInfo* channel) = 0;
};

class IPCReceiver {
public:
    // The table holds at most this many channels; a further client is refused.
    static constexpr size_t kMaxChannels = 1023;

    IPCReceiver() = default;
    // Stops a receiver that is still running.
    virtual ~IPCReceiver();
    IPCReceiver(const IPCReceiver&) = delete;
    IPCReceiver& operator=(const IPCReceiver&) = delete;

    bool initialize(std::unique_ptr<TCPIPConnection> listener);
    // Serves one channel (taken over) instead of a listener.
    bool initializeWithChannel(ChannelInfo* channel);
    void setReceiveCallback(IReceiveMessageCB* callback) { m_receiveCB = callback; }
    void setUpdateCallback(IUpdateConnectionCB* callback) { m_updateCB = callback; }
    bool start();
    // Ends the thread, deletes the listener and every channel (without connectionClosed).
    bool stop();
    // On the channel, or on every channel bound to a service when channel is null (then true).
    bool send(const MessageBuffer& message, ChannelInfo* channel);
    // New clients wait in the listener's backlog until connections are enabled.
    void enableConnections();
    void disableConnections();
    int getPort() const;
    // Disconnects a channel of the table from any thread; it stays in the table until stop.
    bool closeChannel(ChannelInfo* channel);

    // Writes to the wake-up pipe as stop and closeChannel do: "Shutdown" (8 bytes) ends the
    // thread's pass, anything else only wakes it.
    bool writeUpdatePipe(const char* text, size_t size) { return writePipe(text, size); }
    const std::string& lockName() const { return m_rwlockChannels.name(); }
    const std::string& connectSemaphoreName() const { return m_semConnect.name(); }
    size_t channelCount();

private:
    bool init();
    void run();
    // One pass of the thread; false ends it.
    bool pass();
    void acceptOne();
    // Reads the ready channels; the dead ones are appended.
    void serveChannels(const std::vector<ChannelInfo*>& ready, const std::vector<short>& events,
                       std::vector<ChannelInfo*>& dead);
    void dropDead(const std::vector<ChannelInfo*>& dead);
    bool writePipe(const char* text, size_t size);
    bool onReceiverThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    std::set<ChannelInfo*> m_channels;
    IReceiveMessageCB* m_receiveCB = nullptr;
    IUpdateConnectionCB* m_updateCB = nullptr;
    std::thread m_thread;
    std::unique_ptr<TCPIPConnection> m_listener;
    NamedRWLock m_rwlockChannels;
    NamedSemaphore m_semConnect;
    std::atomic<bool> m_shutdown{false};
    int m_updatePipe[2] = {-1, -1};
    std::atomic<bool> m_acceptConnections{false};
};

} // namespace ruravi
