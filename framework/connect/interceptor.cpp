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
    if (Interceptor* interceptor = interceptor_) {
        interceptor_ = nullptr;
        owner_ = nullptr;
        self_ = nullptr;
        interceptor->detach(*this);
    }
}

void InvokeBase::setInterceptor(Interceptor* interceptor, uintptr_t context) {
    interceptor_ = interceptor;
    context_ = context;
    callListActive_ = false;
    callList_.reset();
}

void InvokeBase::refreshCallList() {
    if (!interceptor_)
        return;
    Interceptor::CallListAnswer answer = interceptor_->makeCallList(*this);
    callList_ = std::move(answer.list);
    callListActive_ = answer.active;
    cursor_ = answer.cursor;
}

std::shared_ptr<Interceptor::CallList> InvokeBase::getCallList() {
    // Without an interceptor there is nothing to route: an empty walk.
    if (!interceptor_)
        return nullptr;
    if (!callList_ || !callList_->valid.load())
        refreshCallList();
    return callListActive_ ? callList_ : nullptr;
}

Interceptor* InvokeBase::chooseForConnect(const std::shared_ptr<Interceptor::EdgeLabel>& label,
                                          const InvokeBase& other) const {
    if (other.interceptor_)
        return other.interceptor_;
    if (interceptor_)
        return interceptor_;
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
    if (interceptor_)
        interceptor_->disconnectAll(*this);
}

int InvokeBase::onPortDisconnect(InvokeBase& other) {
    if (!interceptor_)
        return 0;
    return interceptor_->portDisconnect(owner_ ? owner_->asPort() : nullptr,
                                        other.owner_ ? other.owner_->asPort() : nullptr);
}

bool InvokeBase::onPeerDisconnect(InvokeBase& other) {
    if (!interceptor_)
        return false;
    return interceptor_->peerDisconnect(owner_ ? owner_->asPeerConnector() : nullptr,
                                        other.owner_ ? other.owner_->asPeerConnector() : nullptr);
}

bool InvokeBase::onDirectedDisconnect(InvokeBase& other) {
    if (!interceptor_)
        return false;
    return interceptor_->directedDisconnect(owner_ ? owner_->asDirectedConnector() : nullptr,
                                            other.owner_ ? other.owner_->asDirectedConnector() : nullptr);
}

void InvokeBase::onSetLocal(bool local) {
    if (interceptor_)
        interceptor_->localChanged(*this, local);
}

} // namespace vk
