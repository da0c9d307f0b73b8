// The fan-out of debugger notices.  Deliveries call the debuggers outside the lock, from a snapshot
// of the registrations, so that a debugger may add or remove callbacks from inside a notice.  A
// callback removed meanwhile is skipped, and a removal from another thread waits for running
// deliveries to end, so that the debugger may free its callback object once the removal returns.

#include "debug/rebo/rebo_base.h"

#include <cstring>

namespace vk {

using namespace ruravi;

class REBOBase::CallbackObj::Delivery {
public:
    explicit Delivery(CallbackObj& owner) : owner_(owner) {
        std::lock_guard<std::mutex> lock(owner_.mutex_);
        ++owner_.delivering_[std::this_thread::get_id()];
    }
    ~Delivery() {
        std::lock_guard<std::mutex> lock(owner_.mutex_);
        auto found = owner_.delivering_.find(std::this_thread::get_id());
        if (--found->second == 0)
            owner_.delivering_.erase(found);
        owner_.idle_.notify_all();
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

private:
    CallbackObj& owner_;
};

REBOBase::CallbackObj::CallbackObj() : registry_("REBOBase::CallbackObj", true) {
    registry_.RegisterInterface(REBOCallbackObj::kInterfaceName, REBOCallbackObj::kInterfaceRevision, this);
}

REBOBase::CallbackObj::~CallbackObj() = default;

REBOReturn_t REBOBase::CallbackObj::addCallback(REBOCallbackObj* callback, const uint8_t* enable) {
    if (!callback || !enable)
        return REBO_STATUS_IllegalArgument;
    Entry entry{callback, {}};
    // Only the identifiers that exist are read from the caller's array.
    std::memcpy(entry.enable, enable, REBO_CB_Count);
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& existing : entries_)
        if (existing.callback == callback) {
            std::memcpy(existing.enable, entry.enable, sizeof entry.enable);
            return REBO_STATUS_OK;
        }
    entries_.push_back(entry);
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::CallbackObj::removeCallback(REBOCallbackObj* callback) {
    if (!callback)
        return REBO_STATUS_IllegalArgument;
    std::unique_lock<std::mutex> lock(mutex_);
    auto found = entries_.begin();
    while (found != entries_.end() && found->callback != callback)
        ++found;
    if (found == entries_.end())
        return REBO_STATUS_IllegalArgument;
    entries_.erase(found);
    const std::thread::id self = std::this_thread::get_id();
    idle_.wait(lock, [&] {
        for (const auto& thread : delivering_)
            if (thread.first != self)
                return false;
        return true;
    });
    return REBO_STATUS_OK;
}

bool REBOBase::CallbackObj::isEnabledFor(uint32_t identifier) const {
    if (identifier >= REBO_CB_Count)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : entries_)
        if (entry.enable[identifier])
            return true;
    return false;
}

std::vector<REBOCallbackObj*> REBOBase::CallbackObj::snapshot(uint32_t identifier) {
    std::vector<REBOCallbackObj*> result;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : entries_)
        if (entry.enable[identifier])
            result.push_back(entry.callback);
    return result;
}

bool REBOBase::CallbackObj::stillRegistered(REBOCallbackObj* callback, uint32_t identifier) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : entries_)
        if (entry.callback == callback)
            return entry.enable[identifier] != 0;
    return false;
}

CAInterface* REBOBase::CallbackObj::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    return registry_.ObtainInterface(ifName, minRev, actualRev);
}

// Calls `call` on every callback enabled for the identifier, in registration order, until it
// returns false.
template <class F>
void REBOBase::CallbackObj::deliver(uint32_t identifier, F call) {
    Delivery delivery(*this);
    for (REBOCallbackObj* target : snapshot(identifier)) {
        if (!stillRegistered(target, identifier))
            continue;
        if (!call(target))
            break;
    }
}

uint32_t REBOBase::CallbackObj::appliOpen(const char* sFileName, const char* mode) {
    uint32_t result = 0xFFFFFFFFu;
    if (!sFileName || !mode)
        return result;
    deliver(REBO_CB_AppliOpen, [&](REBOCallbackObj* target) {
        result = target->appliOpen(sFileName, mode);
        return false;
    });
    return result;
}

void REBOBase::CallbackObj::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) {
    if (!actualCount || !buffer)
        return;
    deliver(REBO_CB_AppliInput, [&](REBOCallbackObj* target) {
        target->appliInput(streamId, count, actualCount, buffer);
        return false;
    });
}

void REBOBase::CallbackObj::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount,
                                        const char* buffer) {
    if ((streamId != 1 && streamId != 2) || !actualCount || !buffer)
        return;
    bool delivered = false;
    deliver(REBO_CB_AppliOutput, [&](REBOCallbackObj* target) {
        target->appliOutput(streamId, count, actualCount, buffer);
        delivered = true;
        return true;
    });
    if (delivered)
        return;
    const std::string text(buffer, count);
    deliver(REBO_CB_String, [&](REBOCallbackObj* target) {
        target->doString(text.c_str());
        *actualCount = count;
        return true;
    });
}

uint32_t REBOBase::CallbackObj::appliClose(uint32_t streamID) {
    uint32_t result = 0;
    deliver(REBO_CB_AppliClose, [&](REBOCallbackObj* target) {
        result = target->appliClose(streamID);
        return false;
    });
    return result;
}

void REBOBase::CallbackObj::doString(const char* stringArg) {
    if (!stringArg)
        return;
    deliver(REBO_CB_String, [&](REBOCallbackObj* target) {
        target->doString(stringArg);
        return true;
    });
}

void REBOBase::CallbackObj::modeChange(uint32_t newMode, uint32_t bptNumber) {
    if (owner_ && !owner_->userPort().callbackModeChange.isUnbound())
        owner_->userPort().callbackModeChange(newMode, bptNumber);
    deliver(REBO_CB_ModeChange, [&](REBOCallbackObj* target) {
        target->modeChange(newMode, bptNumber);
        return true;
    });
}

void REBOBase::CallbackObj::reset(uint32_t resetLevel) {
    deliver(REBO_CB_Reset, [&](REBOCallbackObj* target) {
        target->reset(resetLevel);
        return true;
    });
}

void REBOBase::CallbackObj::cycleTick() {
    deliver(REBO_CB_CycleTick, [&](REBOCallbackObj* target) {
        target->cycleTick();
        return true;
    });
}

void REBOBase::CallbackObj::killInterface() {
    deliver(REBO_CB_KillInterface, [&](REBOCallbackObj* target) {
        target->killInterface();
        return true;
    });
}

void REBOBase::CallbackObj::killInterfaceAll() { killInterface(); }

uint32_t REBOBase::CallbackObj::bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                       char* response) {
    uint32_t result = 0;
    if (!command)
        return result;
    deliver(REBO_CB_Bypass, [&](REBOCallbackObj* target) {
        const uint32_t status = target->bypass(commandLength, command, maxResponseLength, response);
        if (status != 0)
            result = status;
        return true;
    });
    return result;
}

uint32_t REBOBase::CallbackObj::lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                             char* response) {
    uint32_t result = 1;
    if (!symbol)
        return result;
    deliver(REBO_CB_LookupSymbol, [&](REBOCallbackObj* target) {
        result = target->lookupSymbol(symbolLength, symbol, maxResponseLength, response);
        return result != 0;
    });
    return result;
}

void REBOBase::CallbackObj::refresh(uint32_t refreshReason) {
    deliver(REBO_CB_Refresh, [&](REBOCallbackObj* target) {
        target->refresh(refreshReason);
        return true;
    });
}

} // namespace vk
