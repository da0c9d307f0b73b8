#pragma once
// The frame of the built-in plug-ins that hand the cores an object the cores then call (a
// prefetcher, an instruction-cost handler): a static factory holding the plug-in's parameter table,
// an instance base that fetches the component registry when it registers, and an instance that also
// is a factory of the cores' interface I and registers itself with the component named after I.

#include "framework/component/component_registry.h"
#include "framework/component/factory_plugin_interface.h"
#include "framework/util/ca_interface.h"
#include "plugins/host/plugin_interfaces.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vk {

// The answer of an object that offers one face, ownName at ownRevision, besides
// "ruravi.CAInterface" revision 0.
inline ruravi::CAInterface* answerOwnInterface(ruravi::CAInterface* self, const char* ownName,
                                               uint32_t ownRevision, const char* ifName, uint32_t minRev,
                                               uint32_t* actualRev) {
    if (!ifName) return nullptr;
    uint32_t revision = 0;
    if (std::strcmp(ifName, ownName) == 0)
        revision = ownRevision;
    else if (std::strcmp(ifName, "ruravi.CAInterface") != 0)
        return nullptr;
    if (minRev > revision) return nullptr;
    if (actualRev) *actualRev = revision;
    return self;
}

// The interface registry of a built-in plug-in object that also answers "ruravi.CAInterfaceRegistry"
// (with this registry): the object itself under "ruravi.CAInterface" revision 0 and under its own face.
class PluginInterfaceRegistry : public ruravi::CAInterfaceRegistry {
public:
    PluginInterfaceRegistry(const char* name, ruravi::CAInterface* self, const char* ownName,
                            uint32_t ownRevision)
        : ruravi::CAInterfaceRegistry(name, true) {
        RegisterInterface("ruravi.CAInterface", 0, self);
        RegisterInterface(ownName, ownRevision, self);
    }
};

// An instance of a built-in plug-in: "PluginInstance0" revision 1, no parameter face.
class GenericPlugin : public YOL::v1::PluginInstance {
public:
    explicit GenericPlugin(const char* instanceName);
    ~GenericPlugin() override;
    GenericPlugin(const GenericPlugin&) = delete;
    GenericPlugin& operator=(const GenericPlugin&) = delete;

    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    // Keeps the simulation and its component registry, then registers the plug-in's factory:
    // 3 without a simulation or registry, 1 when the factory is refused, else 0.
    ruravi::REBOReturn_t RegisterSimulation(ruravi::CAInterface* simulation) override;
    void Release() override;
    const char* GetName() override;

    // "<instance name>: ERROR - <message>\n" on standard error; answers false.
    bool error(const char* format, ...) __attribute__((format(printf, 2, 3)));

protected:
    // What the plug-in does with the registry; true when there is nothing to do.
    virtual bool registerFactory() { return true; }

    ComponentRegistry* componentRegistry() const { return registry_; }

private:
    std::string instanceName_;
    ruravi::CAInterface* simulation_ = nullptr; // not owned
    ComponentRegistry* registry_ = nullptr;     // not owned
};

// An instance that is a factory of I and hands itself to the component named after I; without that
// component the plug-in stays passive.
template <class I> class FactoryPlugin : public GenericPlugin, public FactoryPluginInterface::Factory<I> {
public:
    using GenericPlugin::GenericPlugin;

    // The versions the receiver is told.
    static constexpr uint32_t kVersion[3] = {11, 19, 14};

protected:
    bool registerFactory() override {
        ruravi::CAInterface* component = componentRegistry()->getComponent(I::kInterfaceName);
        if (!component) return true;
        auto* receiver = static_cast<FactoryPluginInterface::Receiver<I>*>(
            component->ObtainInterface(I::kInterfaceName, 0, nullptr));
        if (!receiver) return error("Simulation %s is not compatible", I::kInterfaceName);
        if (!receiver->registerFactory(this, kVersion[0], kVersion[1], kVersion[2]))
            return error("Failed to register factory through %s", I::kInterfaceName);
        return true;
    }
};

// One row of a plug-in's parameter table, none a run-time parameter.
struct PluginParameterRow {
    uint32_t id;
    const char* name;
    uint32_t type;
    const char* description;
    int64_t minimum;
    int64_t maximum;
    int64_t defaultValue;
    const char* defaultText;
};

template <size_t N>
void addParameterRows(std::vector<ruravi::REBOParameterInfo_t>& table, const PluginParameterRow (&rows)[N]) {
    for (const PluginParameterRow& row : rows)
        table.emplace_back(row.id, row.name, row.type, row.description, 0, row.minimum, row.maximum,
                           row.defaultValue, row.defaultText);
}

// The factory of plug-in T, one static object per plug-in.  T provides kType, a static
// buildParameterTable(std::vector<ruravi::REBOParameterInfo_t>&) and a constructor
// (instance name, number of values, values).
template <class T> class GenericPluginFactory : public YOL::v1::PluginFactory {
public:
    GenericPluginFactory() { T::buildParameterTable(parameters_); }

    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override {
        return answerOwnInterface(this, YOL::v0::PluginFactory::kInterfaceName,
                                  YOL::v1::PluginFactory::kInterfaceRevision, ifName, minRev, actualRev);
    }
    uint32_t GetNumberOfParameters() override { return uint32_t(parameters_.size()); }
    ruravi::REBOReturn_t GetParameterInfos(ruravi::REBOParameterInfo_t* infos) override {
        if (!infos) return ruravi::REBO_STATUS_IllegalArgument;
        for (const ruravi::REBOParameterInfo_t& info : parameters_)
            *infos++ = info;
        return ruravi::REBO_STATUS_OK;
    }
    ruravi::CAInterface* Instantiate(const char* instanceName, uint32_t numValues,
                                     const ruravi::REBOParameterValue_t* values) override {
        return new T(instanceName, numValues, values);
    }
    void Release() override {}
    const char* GetType() override { return T::kType; }

private:
    std::vector<ruravi::REBOParameterInfo_t> parameters_;
};

} // namespace vk
