#pragma once
// The simulation's directory of global service objects by name ("vk.ComponentRegistry").

#include "framework/util/ca_interface.h"

#include <cstdint>
#include <map>
#include <string>

namespace vk {

class ComponentVisitor {
public:
    virtual ~ComponentVisitor();
    virtual void visitComponent(const char* name, ruravi::CAInterface* component) = 0;
};

class ComponentRegistry : public ruravi::CAInterface {
public:
    // The component registered under the name (listed or not), or null.
    virtual ruravi::CAInterface* getComponent(const char* name) = 0;
    // Enters or replaces the entry: listed, count 0.  Null name or component: nothing.
    virtual void registerComponent(const char* name, ruravi::CAInterface* component) = 0;
    virtual void unregisterComponent(const char* name) = 0;
    // Visits the listed entries in ascending name order.
    virtual void enumerateComponents(ComponentVisitor* visitor) = 0;
    // The entry stays (getComponent finds it) but is no longer enumerated.
    virtual void unlistComponent(const char* name) = 0;
    // The entry's count after adding delta; 0 for a name not in the table.
    virtual int32_t addToComponentCount(const char* name, int32_t delta) = 0;
};

class SimpleComponentRegistry : public ComponentRegistry {
public:
    // With a delegate, interface requests go to it; without one the registry answers only
    // "ruravi.CAInterface" and "vk.ComponentRegistry" at revision 0.
    explicit SimpleComponentRegistry(ruravi::CAInterface* delegate = nullptr);
    ~SimpleComponentRegistry() override;
    SimpleComponentRegistry(const SimpleComponentRegistry&) = delete;
    SimpleComponentRegistry& operator=(const SimpleComponentRegistry&) = delete;

    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    ruravi::CAInterface* getComponent(const char* name) override;
    void registerComponent(const char* name, ruravi::CAInterface* component) override;
    void unregisterComponent(const char* name) override;
    void enumerateComponents(ComponentVisitor* visitor) override;
    void unlistComponent(const char* name) override;
    int32_t addToComponentCount(const char* name, int32_t delta) override;

private:
    struct Entry {
        bool listed;
        int32_t count;
        ruravi::CAInterface* component; // not owned
    };

    ruravi::CAInterface* delegate_; // not owned
    std::map<std::string, Entry> entries_;
};

// The interface ifName (revision >= minRev) of the component registered under componentName in the
// component registry that `registry` offers as "vk.ComponentRegistry".  On failure returns null and,
// when errorText is given, stores what failed there.  Never prints.
ruravi::CAInterface* obtainComponentInterface(ruravi::CAInterface* registry, const char* componentName,
                                              const char* ifName, uint32_t minRev, uint32_t* actualRev,
                                              std::string* errorText);

} // namespace vk
