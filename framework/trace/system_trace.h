#pragma once
// The system trace interface: every traced component of every subsystem under a dotted path, in
// byte-wise path order, with the component's trace face.  Trace plug-ins find what they trace here.

#include "framework/trace/yol_trace_interface.h"
#include "framework/util/ca_interface.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class VKTraceManager : public YOL::v1::SystemTraceInterface {
public:
    // `subsystems` maps a name to an object that answers "SystemTraceInterface1" (its components are
    // listed below its name), "ComponentTraceInterface1" (listed under its name) or
    // "ModelModelTraceInterface".  When the first one answers "ruravi.CAInterfaceRegistry", this
    // manager, the first subsystem and the model-to-model trace are published there.
    explicit VKTraceManager(const std::map<std::string, ruravi::CAInterface*>& subsystems);
    // Resets the event counters of every listed component and takes out of the first subsystem's
    // registry what this manager put there.
    ~VKTraceManager() override;
    VKTraceManager(const VKTraceManager&) = delete;
    VKTraceManager& operator=(const VKTraceManager&) = delete;

    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t getNumOfTraceComponents() override;
    const char* getComponentTracePath(uint32_t index) override;
    ruravi::CAInterface* getComponentTrace(uint32_t index) override;
    ruravi::CAInterface* getComponentTrace(const char* path) override;

    ruravi::CAInterface* modelModelTrace() const { return modelModelTrace_; }

    static constexpr const char* kRevisionHint =
        "You need a newer release of the tool to work with this plugin.\n";

private:
    using Components = std::map<std::string, ruravi::CAInterface*>;

    void add(const std::string& path, ruravi::CAInterface* trace);
    void publish(const char* ifName, ruravi::CAInterface* iface);

    ruravi::CAInterface* modelModelTrace_ = nullptr;
    ruravi::CAInterface* firstSubsystem_ = nullptr;
    Components components_;                             // the traces are not owned
    std::vector<Components::const_iterator> byIndex_;   // the same entries in path order
    ruravi::CAInterfaceRegistryIF* registry_ = nullptr; // the first subsystem's, not owned

    // An entry this manager published, with the one it replaced (null: none).
    struct Published {
        const char* name;
        ruravi::CAInterface* ours;
        ruravi::CAInterface* previous;
        uint32_t previousRevision;
    };
    std::vector<Published> published_;
};
