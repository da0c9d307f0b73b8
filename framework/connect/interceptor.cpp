#include "framework/connect/interceptor.h"

#include "framework/connect/connectable.h"
#include "framework/connect/directed_connector.h"
#include "framework/connect/peer_connector.h"

namespace vk {

Interceptor::~Interceptor() = default;
Interceptor::EdgeLabel::~EdgeLabel() = default;
Interceptor::CallList::~CallList() = default;

void Interceptor::enableInterception(Connectable& connectable) { connectable.enableInterception(); }
void Interceptor::disableInterception(Connectable& connectable) { connectable.disableInterception(); }

InvokeBase::~InvokeBase() {
    if (Interceptor* interceptor = this->interceptor()) {
        state_->interceptor = nullptr;
        owner_ = nullptr;
        state_->self = nullptr;
        interceptor->detach(*this);
    }
}

void InvokeBase::setInterceptor(Interceptor* interceptor, uintptr_t context) {
    if (!state_) {
        if (!interceptor && !context)
            return;
        state_ = std::make_unique<State>(this);
    }
    state_->interceptor = interceptor;
    state_->context = context;
    state_->callListActive = false;
    state_->callList.reset();
}

void InvokeBase::refreshCallList() {
    Interceptor* interceptor = this->interceptor();
    if (!interceptor)
        return;
    Interceptor::CallListAnswer answer = interceptor->makeCallList(*this);
    state_->callList = std::move(answer.list);
    state_->callListActive = answer.active;
    state_->cursor = answer.cursor;
}

std::shared_ptr<Interceptor::CallList> InvokeBase::getCallList() {
    // Without an interceptor there is nothing to route: an empty walk.
    if (!interceptor())
        return nullptr;
    if (!state_->callList || !state_->callList->valid.load())
        refreshCallList();
    return state_->callListActive ? state_->callList : nullptr;
}

Interceptor* InvokeBase::chooseForConnect(const std::shared_ptr<Interceptor::EdgeLabel>& label,
                                          const InvokeBase& other) const {
    if (Interceptor* interceptor = other.interceptor())
        return interceptor;
    if (Interceptor* interceptor = this->interceptor())
        return interceptor;
    return label ? label->interceptor : nullptr;
}

int InvokeBase::onPortConnect(const std::shared_ptr<Interceptor::EdgeLabel>& label, InvokeBase& other) {
    Interceptor* interceptor = chooseForConnect(label, other);
    if (!interceptor)
        return 0;
    return interceptor->portConnect(label, owner_ ? owner_->asPort() : nullptr,
                                    other.owner_ ? other.owner_->asPort() : nullptr);
}

int InvokeBase::onPeerConnect(const std::shared_ptr<Interceptor::EdgeLabel>& label, InvokeBase& other,
                              bool compatible) {
    Interceptor* interceptor = chooseForConnect(label, other);
    if (!interceptor)
        return compatible ? 0 : 3;
    return interceptor->peerConnect(label, owner_ ? owner_->asPeerConnector() : nullptr,
                                    other.owner_ ? other.owner_->asPeerConnector() : nullptr, compatible);
}

int InvokeBase::onDirectedConnect(const std::shared_ptr<Interceptor::EdgeLabel>& label, InvokeBase& other,
                                  bool compatible) {
    Interceptor* interceptor = chooseForConnect(label, other);
    if (!interceptor)
        return compatible ? 0 : 3;
    return interceptor->directedConnect(label, owner_ ? owner_->asDirectedConnector() : nullptr,
                                        other.owner_ ? other.owner_->asDirectedConnector() : nullptr,
                                        compatible);
}

void InvokeBase::onDisconnectAll() {
    if (Interceptor* interceptor = this->interceptor())
        interceptor->disconnectAll(*this);
}

int InvokeBase::onPortDisconnect(InvokeBase& other) {
    Interceptor* interceptor = this->interceptor();
    if (!interceptor)
        return 0;
    return interceptor->portDisconnect(owner_ ? owner_->asPort() : nullptr,
                                        other.owner_ ? other.owner_->asPort() : nullptr);
}

bool InvokeBase::onPeerDisconnect(InvokeBase& other) {
    Interceptor* interceptor = this->interceptor();
    if (!interceptor)
        return false;
    return interceptor->peerDisconnect(owner_ ? owner_->asPeerConnector() : nullptr,
                                        other.owner_ ? other.owner_->asPeerConnector() : nullptr);
}

bool InvokeBase::onDirectedDisconnect(InvokeBase& other) {
    Interceptor* interceptor = this->interceptor();
    if (!interceptor)
        return false;
    return interceptor->directedDisconnect(owner_ ? owner_->asDirectedConnector() : nullptr,
                                            other.owner_ ? other.owner_->asDirectedConnector() : nullptr);
}

void InvokeBase::onSetLocal(bool local) {
    if (Interceptor* interceptor = this->interceptor())
        interceptor->localChanged(*this, local);
}

} // namespace vk
