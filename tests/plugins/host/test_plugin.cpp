// A plug-in library as outside makers build it, in several forms chosen by compile definitions:
//   PLUGIN_TYPE="T"       the type a current factory answers (default "TRACE")
//   PLUGIN_REVISION_0     factory and instances answer revision 0 only
//   PLUGIN_NO_FACTORY     the entry point's object answers no "PluginFactory0"
//   PLUGIN_NULL_ENTRY     the entry point answers null
//   PLUGIN_NO_ENTRY       no entry point at all
// An instance whose parameter p is -1 is refused (Instantiate answers null), as a plug-in that
// cannot take what it was given.
// testPluginLog() returns what the host called, one line per call; with VLTEST_HOST_PLUGIN_PRINT set
// in the environment each release also prints it on standard output.

#include "plugins/host/plugin_interfaces.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef PLUGIN_TYPE
#define PLUGIN_TYPE "TRACE"
#endif

namespace {

std::string g_log;

void note(const std::string& line) {
    g_log += line + "\n";
}

#ifdef PLUGIN_REVISION_0
constexpr uint32_t kRevision = 0;
using InstanceBase = YOL::v0::PluginInstance;
#else
constexpr uint32_t kRevision = 1;
using InstanceBase = YOL::v1::PluginInstance;
#endif

// The records are filled here, without the framework's code: a plug-in links nothing of the host.
struct Parameter {
    uint32_t id;
    const char* name;
    uint32_t dataType;
    int64_t defaultValue;
    const char* defaultString;
};
const Parameter kParameters[] = {
    {7, "trace-file", ruravi::REBO_PARAM_STRING, 0, "out.log"},
    {8, "p", ruravi::REBO_PARAM_INT, 12, ""},
    {9, "flag", ruravi::REBO_PARAM_BOOL, 0, ""},
};

class Instance : public InstanceBase {
public:
    explicit Instance(const char* name) : name_(name) {}

    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override {
        if (!ifName || std::strcmp(ifName, YOL::v0::PluginInstance::kInterfaceName) != 0 || minRev > kRevision)
            return nullptr;
        if (actualRev) *actualRev = kRevision;
        return this;
    }
    ruravi::REBOReturn_t RegisterSimulation(ruravi::CAInterface* registry) override {
        std::string line = name_ + " RegisterSimulation " + (registry ? "registry" : "null");
        // What a trace plug-in looks for: the traced components, each found again by its path.
        auto* system = registry ? static_cast<YOL::v1::SystemTraceInterface*>(registry->ObtainInterface(
                                      YOL::v1::SystemTraceInterface::kInterfaceName, 0, nullptr))
                                : nullptr;
        if (system) {
            uint32_t found = 0;
            const uint32_t count = system->getNumOfTraceComponents();
            for (uint32_t i = 0; i < count; ++i) {
                const char* path = system->getComponentTracePath(i);
                ruravi::CAInterface* trace = system->getComponentTrace(i);
                if (path && trace && system->getComponentTrace(path) == trace &&
                    trace->ObtainInterface(YOL::v1::ComponentTraceInterface::kInterfaceName, 2, nullptr))
                    ++found;
            }
            line += " traces " + std::to_string(found) + "/" + std::to_string(count);
        }
        note(line);
        return ruravi::REBO_STATUS_OK;
    }
    void Release() override {
        note(name_ + " Release");
        if (std::getenv("VLTEST_HOST_PLUGIN_PRINT")) std::fputs(g_log.c_str(), stdout);
        delete this;
    }
    const char* GetName() override { return name_.c_str(); }

private:
    std::string name_;
};

class Factory : public YOL::v1::PluginFactory {
public:
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override {
#ifdef PLUGIN_NO_FACTORY
        (void)ifName, (void)minRev, (void)actualRev;
        return nullptr;
#else
        if (!ifName || std::strcmp(ifName, YOL::v0::PluginFactory::kInterfaceName) != 0 || minRev > kRevision)
            return nullptr;
        if (actualRev) *actualRev = kRevision;
        return this;
#endif
    }
    uint32_t GetNumberOfParameters() override { return uint32_t(sizeof kParameters / sizeof kParameters[0]); }
    ruravi::REBOReturn_t GetParameterInfos(ruravi::REBOParameterInfo_t* infos) override {
        if (!infos) return ruravi::REBO_STATUS_IllegalArgument;
        for (const Parameter& parameter : kParameters) {
            ruravi::REBOParameterInfo_t& info = *infos++;
            info.id = parameter.id;
            std::strncpy(info.name, parameter.name, sizeof info.name - 1);
            info.dataType = parameter.dataType;
            info.defaultValue = parameter.defaultValue;
            std::strncpy(info.defaultString, parameter.defaultString, sizeof info.defaultString - 1);
        }
        return ruravi::REBO_STATUS_OK;
    }
    ruravi::CAInterface* Instantiate(const char* instanceName, uint32_t numValues,
                                     const ruravi::REBOParameterValue_t* values) override {
        std::string line = std::string("Instantiate ") + instanceName;
        bool refused = false;
        for (uint32_t i = 0; i < numValues; ++i) {
            line += " " + std::to_string(values[i].parameterID) + "=";
            line += values[i].dataType == ruravi::REBO_PARAM_STRING ? std::string(values[i].stringValue)
                                                                     : std::to_string(values[i].intValue);
            refused |= values[i].parameterID == 8 && values[i].intValue == -1;
        }
        note(line);
        return refused ? nullptr : new Instance(instanceName);
    }
    void Release() override {}
    const char* GetType() override { return PLUGIN_TYPE; }
};

Factory g_factory;

} // namespace

extern "C" {

#if !defined(PLUGIN_NO_ENTRY)
__attribute__((visibility("default"))) ruravi::CAInterface* GetCAInterface() {
    note("GetCAInterface");
#ifdef PLUGIN_NULL_ENTRY
    return nullptr;
#else
    return &g_factory;
#endif
}
#endif

__attribute__((visibility("default"))) const char* testPluginLog() {
    return g_log.c_str();
}

__attribute__((visibility("default"))) void testPluginClearLog() {
    g_log.clear();
}

} // extern "C"
