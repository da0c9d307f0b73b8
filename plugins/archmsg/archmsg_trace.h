#pragma once
// The built-in trace plug-in "ArchMsg": every event of every trace source whose name begins with
// "ArchMsg" becomes one text message in a file or on standard output.  Sources and categories can be
// hidden by patterns, messages repeated from the same call site dropped, and the process ended after
// the first message.

#include "framework/trace/yol_trace_interface.h"
#include "plugins/archmsg/archmsg_format.h"
#include "plugins/builtin/generic_plugin.h"
#include "plugins/builtin/trace_text_buffer.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class ArchMsgTrace : public vk::GenericPlugin {
public:
    static constexpr const char* kType = "TRACE";
    enum ParameterId : uint32_t { kTraceFile, kSuppressRepeated, kSuppressSources, kSuppressCategories, kExitOnFirstOutput };
    static void buildParameterTable(std::vector<ruravi::REBOParameterInfo_t>& table);

    ArchMsgTrace(const char* instanceName, uint32_t numValues, const ruravi::REBOParameterValue_t* values);
    // Unregisters every callback: no event reaches a released instance.
    ~ArchMsgTrace() override;

    // Also answers "ruravi.CAInterfaceRegistry".
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    // 3 without a registry or its "SystemTraceInterface1"; else subscribes the wanted sources.
    ruravi::REBOReturn_t RegisterSimulation(ruravi::CAInterface* registry) override;

    // One subscribed source of one component; the user data of its callback.
    struct SourceInfo {
        ArchMsgTrace* owner;
        std::unique_ptr<archmsg::MessageFormat> format; // made on the first event
        std::string componentPath;
        std::string displayPrefix;
        std::string sourceName;
        std::string eventName; // after "ArchMsg.<category>."; empty without a second point
        uint32_t fieldMask;
        YOL::v1::TraceSource* source;
        YOL::v1::EventClass* eventClass;
        std::unique_ptr<archmsg::KeyCompare> keyCompare;

        bool sameSubscription(const SourceInfo& other) const {
            return componentPath == other.componentPath && sourceName == other.sourceName &&
                   fieldMask == other.fieldMask;
        }
    };

    // The category of an "ArchMsg" source name: after its first eight characters up to the next point.
    static std::string category(const std::string& sourceName);

    const std::vector<std::unique_ptr<SourceInfo>>& sources() const { return sources_; }

private:
    void applyParameters(uint32_t numValues, const ruravi::REBOParameterValue_t* values);
    void openOutput(const std::string& path);
    void closeOutput();
    bool isAllowed(const std::string& path, const std::string& eventName, const std::string& category) const;
    std::vector<std::unique_ptr<SourceInfo>> collectSources();
    void refreshSources();
    void buildFormat(SourceInfo& info);
    static void onEvent(void* userData, const YOL::v1::EventClass* eventClass, const uint8_t* record);

    YOL::v1::SystemTraceInterface* systemTrace_ = nullptr;
    std::string outputPath_;
    FILE* output_ = stdout;
    bool suppressRepeated_ = true;
    bool exitOnFirstOutput_ = false;
    std::vector<std::unique_ptr<SourceInfo>> sources_;
    std::vector<std::string> suppressSources_;
    std::vector<std::string> suppressCategories_ = {"Why"};
    TraceTextBuffer lineBuffer_;
    vk::PluginInterfaceRegistry registry_{"ArchMsgTrace", static_cast<YOL::v1::PluginInstance*>(this),
                                          YOL::v0::PluginInstance::kInterfaceName,
                                          YOL::v1::PluginInstance::kInterfaceRevision};
};

extern "C" ruravi::CAInterface* ArchMsgTrace_GetCAInterface();
