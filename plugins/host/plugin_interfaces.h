#pragma once
// The interfaces between the plug-in host and its plug-ins.  Plug-ins built elsewhere compile
// against these declarations, so the order of the virtual operations is part of the contract:
// never reorder, insert or remove one; a new operation goes at the end under a new revision.
//
// A plug-in library exports `extern "C" ruravi::CAInterface* GetCAInterface()`, answering its
// static factory ("PluginFactory0").  A library exporting `tolviInitPlugin` instead is a debug
// server plug-in, loaded through the debug server.

#include "framework/component/parameter_info.h"
#include "framework/component/rebo_types.h"
#include "framework/trace/yol_trace_interface.h"
#include "framework/util/ca_interface.h"

#include <cstdint>
#include <set>

namespace YOL {

// The registration phases: 0 and 1 right after instantiation, 8 at the end of elaboration.
enum : uint32_t {
    PLUGIN_PHASE_INITIAL_PLUGIN_LOADING_COMPLETE = 0,
    PLUGIN_PHASE_PLUGINS_CONNECT_TO_PLUGINS = 1,
    PLUGIN_PHASE_REGISTER_INSTANCES = 8,
};

using PluginEntryPoint = ruravi::CAInterface* (*)();

namespace v0 {

// The factory of one plug-in type: "PluginFactory0" revision 0.
class PluginFactory : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "PluginFactory0";
    static constexpr uint32_t kInterfaceRevision = 0;

    virtual uint32_t GetNumberOfParameters() = 0;
    // One record per instantiation parameter, in the factory's order with its own ids; 3 for null.
    virtual ruravi::REBOReturn_t GetParameterInfos(ruravi::REBOParameterInfo_t* infos) = 0;
    // `instanceName` is "<type>.<instance>"; null on failure.
    virtual ruravi::CAInterface* Instantiate(const char* instanceName, uint32_t numValues,
                                             const ruravi::REBOParameterValue_t* values) = 0;
    // Static factories do nothing; the host never calls it.
    virtual void Release() = 0;
};

// One plug-in instance: "PluginInstance0" revision 0.
class PluginInstance : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "PluginInstance0";
    static constexpr uint32_t kInterfaceRevision = 0;

    // `registry` offers "vk.ComponentRegistry" and "SystemTraceInterface1".
    virtual ruravi::REBOReturn_t RegisterSimulation(ruravi::CAInterface* registry) = 0;
    // Destroys the instance.
    virtual void Release() = 0;
    virtual const char* GetName() = 0;
};

// Run-time access to an instance's parameters: "ParameterInterface0" revision 0.
class ParameterInterface : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "ParameterInterface0";
    static constexpr uint32_t kInterfaceRevision = 0;

    virtual ruravi::REBOReturn_t GetParameterInfos(uint32_t startIndex, uint32_t desiredCount,
                                                   uint32_t* actualCount, ruravi::REBOParameterInfo_t* infos) = 0;
    virtual ruravi::REBOReturn_t GetParameterInfo(const char* name, ruravi::REBOParameterInfo_t* info) = 0;
    virtual ruravi::REBOReturn_t GetParameterValues(uint32_t count, uint32_t* numRead,
                                                    ruravi::REBOParameterValue_t* values) = 0;
    virtual ruravi::REBOReturn_t SetParameterValues(uint32_t count, const ruravi::REBOParameterValue_t* values,
                                                    ruravi::REBOFactoryErrorMessage_t* error) = 0;
};

} // namespace v0

namespace v1 {

// "PluginFactory0" revision 1: adds the plug-in type.
class PluginFactory : public v0::PluginFactory {
public:
    static constexpr uint32_t kInterfaceRevision = 1;

    // The first part of instance and parameter names ("TRACE", "DEBUG", ...).
    virtual const char* GetType() = 0;
};

// "PluginInstance0" revision 1: the registration phases, with defaults a plug-in may keep.
class PluginInstance : public v0::PluginInstance {
public:
    static constexpr uint32_t kInterfaceRevision = 1;

    // The defaults are inline: a plug-in needs nothing of the host's code.
    virtual ruravi::REBOReturn_t RegisterSimulationForPhase(ruravi::CAInterface* /*registry*/, uint32_t /*phase*/) {
        return ruravi::REBO_STATUS_OK;
    }
    virtual bool TakesPartInPhase(uint32_t phase) { return phase == PLUGIN_PHASE_INITIAL_PLUGIN_LOADING_COMPLETE; }
    // `phases` holds the phases the host drives; a non-zero answer is the instance's error.
    virtual ruravi::REBOReturn_t CheckSupportedPhases(const std::set<uint32_t>* /*phases*/) {
        return ruravi::REBO_STATUS_OK;
    }
};

// Presents an instance that answers "PluginInstance0" only at revision 0 as a current one.  It does
// not own the wrapped instance: Release is forwarded, the destructor leaves it alone.
class PluginWrapper1 : public PluginInstance {
public:
    explicit PluginWrapper1(v0::PluginInstance* wrapped) : wrapped_(wrapped) {}

    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    ruravi::REBOReturn_t RegisterSimulation(ruravi::CAInterface* registry) override;
    void Release() override;
    const char* GetName() override;

private:
    v0::PluginInstance* wrapped_;
};

} // namespace v1
} // namespace YOL

namespace ToggleInterface {

// Switches an instance's tracing while running: "ToggleYOLInterface" revision 0.
class ToggleYOLInterface : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "ToggleYOLInterface";
    static constexpr uint32_t kInterfaceRevision = 0;

    virtual void enable() = 0;
    virtual void disable() = 0;
};

} // namespace ToggleInterface
