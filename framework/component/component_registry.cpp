/*
 * Maps names to components and lets callers find, list and count them. Each entry holds a
 * component pointer, a listed flag and a counter; the registry does not delete the components.
 * obtainComponentInterface works on top of this through any registry interface: it asks for the
 * component registry, looks up the component there, then asks that component for the wanted
 * interface.
 */
#include "framework/component/component_registry.h"

#include <cstring>

namespace vk {

ComponentVisitor::~ComponentVisitor() = default;

SimpleComponentRegistry::SimpleComponentRegistry(ruravi::CAInterface* delegate) : delegate_(delegate) {}

SimpleComponentRegistry::~SimpleComponentRegistry() = default;

ruravi::CAInterface* SimpleComponentRegistry::ObtainInterface(const char* ifName, uint32_t minRev,
                                                              uint32_t* actualRev) {
    // A delegate answers every query, including one for this registry's own names, so the result
    // need not be this object.
    if (delegate_) return delegate_->ObtainInterface(ifName, minRev, actualRev);
    // Only revision 0 is offered, so a higher minimum is refused.
    if (!ifName || minRev != 0) return nullptr;
    if (std::strcmp(ifName, "ruravi.CAInterface") != 0 && std::strcmp(ifName, "vk.ComponentRegistry") != 0)
        return nullptr;
    if (actualRev) *actualRev = 0;
    return this;
}

ruravi::CAInterface* SimpleComponentRegistry::getComponent(const char* name) {
    if (!name) return nullptr;
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second.component;
}

void SimpleComponentRegistry::registerComponent(const char* name, ruravi::CAInterface* component) {
    if (!name || !component) return;
    // Registering a name again replaces the whole entry: it is listed again and its counter
    // restarts at 0.
    entries_[name] = Entry{true, 0, component};
}

void SimpleComponentRegistry::unregisterComponent(const char* name) {
    if (name) entries_.erase(name);
}

void SimpleComponentRegistry::enumerateComponents(ComponentVisitor* visitor) {
    if (!visitor) return;
    for (const auto& item : entries_) {
        // The visitor runs inside the loop over entries_, so it must not unregister the component
        // it is being shown.
        if (item.second.listed) visitor->visitComponent(item.first.c_str(), item.second.component);
    }
}

void SimpleComponentRegistry::unlistComponent(const char* name) {
    if (!name) return;
    auto it = entries_.find(name);
    // Only enumeration skips the entry; getComponent still finds it and its counter still works.
    if (it != entries_.end()) it->second.listed = false;
}

int32_t SimpleComponentRegistry::addToComponentCount(const char* name, int32_t delta) {
    if (!name) return 0;
    auto it = entries_.find(name);
    // An unknown name gives 0 and creates no entry, so 0 alone does not show that the component
    // exists.
    if (it == entries_.end()) return 0;
    // Signed 32-bit arithmetic that wraps instead of overflowing.
    it->second.count =
        static_cast<int32_t>(static_cast<uint32_t>(it->second.count) + static_cast<uint32_t>(delta));
    return it->second.count;
}

ruravi::CAInterface* obtainComponentInterface(ruravi::CAInterface* registry, const char* componentName,
                                              const char* ifName, uint32_t minRev, uint32_t* actualRev,
                                              std::string* errorText) {
    // errorText is written only on failure; after a success it keeps what it held before.
    auto failWith = [errorText](const char* text) -> ruravi::CAInterface* {
        if (errorText) *errorText = text;
        return nullptr;
    };
    if (!registry) return failWith("componentRegistryInterface pointer may not be NULL");
    if (!componentName) return failWith("componentName pointer may not be NULL");
    if (!ifName) return failWith("ifName pointer may not be NULL");
    // The cast relies on the answer to this name being a ComponentRegistry, as nothing checks the
    // type at run time.
    auto* components =
        static_cast<ComponentRegistry*>(registry->ObtainInterface("vk.ComponentRegistry", 0, nullptr));
    if (!components) return failWith("ComponentRegistry interface not found");
    ruravi::CAInterface* component = components->getComponent(componentName);
    if (!component) return failWith("component not found in component registry");
    ruravi::CAInterface* iface = component->ObtainInterface(ifName, minRev, actualRev);
    if (!iface) return failWith("interface not found");
    return iface;
}

} // namespace vk
