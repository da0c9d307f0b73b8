#pragma once
// Named, revisioned interfaces.  Every object that crosses a component, plug-in or library boundary
// is reached through a CAInterface and asked, by name and minimum revision, for its other faces.
// A CAInterfaceRegistry is the reusable table behind most of those answers.

#include <cstdint>
#include <map>
#include <string>

namespace ruravi {

class CAInterface {
public:
    virtual ~CAInterface() = default;
    // The interface registered under ifName with a revision of at least minRev, or null.  On success
    // the revision found is stored through actualRev when it is not null.  The answer is never owned
    // by the caller.
    virtual CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) = 0;
};

// Receives one call per registered interface from CAInterfaceRegistry::EnumerateInterfaces.
class InterfaceVisitor {
public:
    virtual ~InterfaceVisitor() = default;
    virtual void VisitInterface(const char* ifName, uint32_t revision) = 0;
};

class CAInterfaceRegistryIF : public CAInterface {
public:
    // Enters or replaces the entry of ifName; ignored for a null interface, a null or empty name, or
    // a revision older than the one already registered.
    virtual void RegisterInterface(const char* ifName, uint32_t revision, CAInterface* iface) = 0;
    virtual void UnregisterInterface(const char* ifName) = 0;
    // Visits every entry in ascending byte-wise name order.
    virtual void EnumerateInterfaces(InterfaceVisitor* visitor) = 0;
    virtual const char* GetName() = 0;
    // From now on a lookup that finds only an older revision prints an error followed by the hint
    // (kept by pointer, not copied).
    virtual void EnableRevisionErrors(const char* hint) = 0;
};

class CAInterfaceRegistry : public CAInterfaceRegistryIF {
public:
    // Registers itself as "ruravi.CAInterface" and, when alsoAsRegistry, as
    // "ruravi.CAInterfaceRegistry" (both revision 0).
    CAInterfaceRegistry(const std::string& name, bool alsoAsRegistry);
    ~CAInterfaceRegistry() override;
    CAInterfaceRegistry(const CAInterfaceRegistry&) = delete;
    CAInterfaceRegistry& operator=(const CAInterfaceRegistry&) = delete;

    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    void RegisterInterface(const char* ifName, uint32_t revision, CAInterface* iface) override;
    // A null name is ignored.
    void UnregisterInterface(const char* ifName) override;
    // A null visitor is ignored.
    void EnumerateInterfaces(InterfaceVisitor* visitor) override;
    const char* GetName() override;
    void EnableRevisionErrors(const char* hint) override;

private:
    struct Entry {
        std::string name;
        uint32_t revision;
        CAInterface* iface; // not owned
    };

    std::map<std::string, Entry> entries_;
    std::string name_;
    bool revisionErrors_ = false;
    const char* hint_ = nullptr; // not owned
};

} // namespace ruravi
