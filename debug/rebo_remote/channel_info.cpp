/*
 * A frame goes out through the receiver if the channel has one, otherwise straight over its
 * connection, until disconnect() sets the flag that refuses further sends. Handed-over calls are
 * counted atomically, while the figures of returned calls share a mutex because they must change
 * together.
 */
#include "debug/rebo_remote/channel_info.h"

#include "debug/rebo_remote/ipc_receiver.h"
#include "debug/rebo_remote/rebo_comm_log.h"

namespace ruravi {

ChannelInfo::ChannelInfo(std::unique_ptr<TCPIPConnection> connection, IPCReceiver* receiver)
    : connection_(std::move(connection)), receiver_(receiver) {}

ChannelInfo::~ChannelInfo() = default;

bool ChannelInfo::send(int size, const void* data) {
    if (disconnected_.load() || size < 0 || (size > 0 && !data)) return false;
    const MessageBuffer message(data, size, false);
    return receiver_ ? receiver_->send(message, this) : connection_->sendMessage(message);
}

void ChannelInfo::callHandedOver() {
    ++handedOver_;
}

void ChannelInfo::callReturned(int64_t ns) {
    std::lock_guard<std::mutex> lock(returnedMutex_);
    ++returned_.calls;
    returned_.ns += ns;
    returned_.at = std::chrono::steady_clock::now();
}

ChannelInfo::Returned ChannelInfo::takeReturned() {
    std::lock_guard<std::mutex> lock(returnedMutex_);
    Returned taken = returned_;
    // Copying and resetting under one lock keeps a concurrent callReturned from being lost or
    // counted twice.
    returned_ = Returned();
    return taken;
}

void ChannelInfo::disconnect() {
    // The exchange lets just one of several concurrent callers close the connection.
    if (disconnected_.exchange(true)) return;
    rebocomm::infoLine("Disconnecting channel id = %d", connection_->id());
    // Under the connection's send mutex: a send that passed the check above fails cleanly.
    connection_->shutdownAndClose();
}

} // namespace ruravi
