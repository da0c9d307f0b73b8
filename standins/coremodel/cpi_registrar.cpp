/*
 * Shares one cost interface among the clients of a registry. Clients come in through join, which
 * finds the registrar under the plug-in interface's name or puts a new one there, and go out
 * through leave. The interface may arrive before or after a client: registerFactory attaches the
 * clients already listed, join attaches a late one. Whatever replaces or ends the interface goes
 * through drop, so handlers are released while it still exists.
 */
#include "standins/coremodel/cpi_registrar.h"

#include "framework/component/component_registry.h"

#include <algorithm>
#include <cstring>

namespace korctmodel {

namespace {
// Tells our registrar from another component under the same name.
constexpr const char* kOwnInterface = "korctmodel.CpiRegistrar";
} // namespace

std::shared_ptr<CpiRegistrar> CpiRegistrar::join(vk::ComponentRegistry* registry, Client* client) {
    if (!registry) return nullptr;
    ruravi::CAInterface* component = registry->getComponent(CPIPluginInterface::kInterfaceName);
    // A component of another class does not answer to kOwnInterface, so the cast is reached with a
    // null pointer or with a CpiRegistrar.
    auto* existing = component
                         ? static_cast<CpiRegistrar*>(component->ObtainInterface(kOwnInterface, 0, nullptr))
                         : nullptr;
    std::shared_ptr<CpiRegistrar> registrar = existing ? existing->shared_from_this() : nullptr;
    if (!registrar) {
        registrar = std::make_shared<CpiRegistrar>(registry);
        registry->registerComponent(CPIPluginInterface::kInterfaceName, registrar.get());
    }
    registrar->clients_.push_back(client);
    if (registrar->costs_) client->attachCosts(*registrar->costs_);
    return registrar;
}

void CpiRegistrar::leave(Client* client) {
    auto found = std::find(clients_.begin(), clients_.end(), client);
    if (found == clients_.end()) return;
    clients_.erase(found);
    if (costs_) client->detachCosts(*costs_);
    // The entry is removed only if it is still this object. Clearing registry_ afterwards keeps
    // the destructor from touching the registry again.
    if (clients_.empty() && registry_ &&
        registry_->getComponent(CPIPluginInterface::kInterfaceName) == this) {
        registry_->unregisterComponent(CPIPluginInterface::kInterfaceName);
        registry_ = nullptr;
    }
}

CpiRegistrar::~CpiRegistrar() {
    drop();
    if (registry_ && registry_->getComponent(CPIPluginInterface::kInterfaceName) == this)
        registry_->unregisterComponent(CPIPluginInterface::kInterfaceName);
}

ruravi::CAInterface* CpiRegistrar::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    if (!ifName || minRev != 0) return nullptr;
    if (std::strcmp(ifName, CPIPluginInterface::kInterfaceName) != 0 &&
        std::strcmp(ifName, kOwnInterface) != 0 && std::strcmp(ifName, "ruravi.CAInterface") != 0)
        return nullptr;
    if (actualRev) *actualRev = 0;
    return this;
}

bool CpiRegistrar::registerFactory(vk::FactoryPluginInterface::Factory<CPIPluginInterface>* factory, uint32_t,
                                   uint32_t, uint32_t) {
    // Runs before the null check, so a null factory also takes the earlier interface away from the
    // clients.
    drop();
    if (!factory) return false;
    costs_.reset(factory->create());
    // create() may give null: the clients then stay without costs, and the factory still counts as
    // accepted.
    if (costs_)
        for (Client* client : clients_)
            client->attachCosts(*costs_);
    return true;
}

bool CpiRegistrar::loadCpiFile(const char* path) {
    if (!costs_ || !costs_->LoadCpiFile(path)) return false;
    // No detach comes first, so attachCosts must cope with a client that already holds handlers
    // from this same interface.
    for (Client* client : clients_)
        client->attachCosts(*costs_);
    return true;
}

void CpiRegistrar::drop() {
    if (!costs_) return;
    for (Client* client : clients_)
        client->detachCosts(*costs_);
    costs_.reset();
}

} // namespace korctmodel
