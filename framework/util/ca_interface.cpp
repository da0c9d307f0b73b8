#include "framework/util/ca_interface.h"

#include <cstdio>

namespace ruravi {

CAInterfaceRegistry::CAInterfaceRegistry(const std::string& name, bool alsoAsRegistry) : name_(name) {
    RegisterInterface("ruravi.CAInterface", 0, this);
    if (alsoAsRegistry)
        RegisterInterface("ruravi.CAInterfaceRegistry", 0, this);
}

CAInterfaceRegistry::~CAInterfaceRegistry() = default;

CAInterface* CAInterfaceRegistry::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    if (!ifName || !*ifName)
        return nullptr;
    auto it = entries_.find(ifName);
    if (it == entries_.end())
        return nullptr;
    const Entry& entry = it->second;
    if (entry.revision >= minRev) {
        if (actualRev)
            *actualRev = entry.revision;
        return entry.iface;
    }
    if (revisionErrors_)
        std::fprintf(stderr, "Error: Newer revision '%u' of interface '%s' requested than available (%u).\n       %s",
                     minRev, ifName, entry.revision, hint_ ? hint_ : "");
    return nullptr;
}

void CAInterfaceRegistry::RegisterInterface(const char* ifName, uint32_t revision, CAInterface* iface) {
    if (!iface || !ifName || !*ifName)
        return;
    auto it = entries_.find(ifName);
    if (it != entries_.end()) {
        if (it->second.revision > revision)
            return; // the newer registration stays
        it->second.revision = revision;
        it->second.iface = iface;
        return;
    }
    entries_.emplace(ifName, Entry{ifName, revision, iface});
}

void CAInterfaceRegistry::UnregisterInterface(const char* ifName) {
    if (ifName)
        entries_.erase(ifName);
}

void CAInterfaceRegistry::EnumerateInterfaces(InterfaceVisitor* visitor) {
    if (!visitor)
        return;
    for (const auto& item : entries_)
        visitor->VisitInterface(item.second.name.c_str(), item.second.revision);
}

const char* CAInterfaceRegistry::GetName() { return name_.c_str(); }

void CAInterfaceRegistry::EnableRevisionErrors(const char* hint) {
    revisionErrors_ = true;
    hint_ = hint;
}

} // namespace ruravi
