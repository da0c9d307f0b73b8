#pragma once
// The base of every generated platform component: identity and static property table, a copy of the
// construction parameters with typed reads, the control port "$control" with its internal twin towards
// the children, the debug-protocol port, messages queued until init, the multi-threading domain
// properties, and the links to the debug interface and the scheduler.

#include "debug/rebo/rebo_base.h"
#include "framework/checkpoint/serialization.h"
#include "framework/component/component_with_ports.h"
#include "framework/component/control_protocol.h"
#include "framework/component/debug_protocol.h"
#include "framework/component/mt_domain_config.h"
#include "framework/component/parameter_info.h"
#include "framework/component/params.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs {
class FsPrintfHelper;
}
namespace ruravi {
class CAInterface;
class REBO;
} // namespace ruravi
namespace tolvi {
namespace r0main {
class TolviInstance;
}
} // namespace tolvi
namespace vk {
class EventSourceBase;
class REBOBase;
class SimulationContext;
namespace v1_scheduler {
class SchedulerInterfaceForComponents;
}
} // namespace vk

class VortakComponent : public vk::ComponentWithPorts, public cp::Serializable {
public:
    // One entry of a component type's property table; the table ends with a null key.  A length of 0
    // means the value is NUL-terminated, otherwise it is the value's exact byte count.
    struct PropertyEntry {
        const char* key;
        const char* value;
        size_t length;
    };

    struct QueuedMessage {
        std::string text;
        int32_t severity;
    };

    using MTDomainConfig = vk::MTDomainConfig;
    using PropertyMap = std::map<std::string, std::string>;

    // instanceName: the parent's path, ":" and the own name, or a bare name for a root.
    VortakComponent(const char* instanceName, vk::SimulationContext* context, const vk::Params& parameters,
                    const PropertyEntry* propertyTable);
    // Queued messages that nobody heard are printed; then the children are deleted.
    ~VortakComponent() override;

    // The instance path.
    std::string getHierarchicalName() const override;
    // Connects (disconnects) the internal control port to (from) the child's "$control".
    void onChildAdded(vk::ComponentBase* child) override;
    void onChildRemoved(vk::ComponentBase* child) override;
    // Hands getName() + "." to the children's populateREBOMap (the prefix itself when the name is
    // empty), when any child answers.
    void populateSubComponentREBOMap(vk::CAInterfaceMap& map, const std::string& prefix) override;
    // Checkpoints are not supported unless a derived class says otherwise: reports an error.
    void serialize(const char* name, cp::SerializationInterface* serializer) override;

    // ---- messages ----
    // Severities: -2 fatal, -1 error, 0 warning, 1 information, 2 debug.  While deferred, or while
    // nobody listens, messages wait in the queue; a fatal one that cannot be sent prints the queue
    // and aborts.
    void queueMessage(const std::string& text, int32_t severity);
    void message(int32_t severity, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Sends the queue to the listener; what nobody hears is printed, and with `print` everything is
    // printed.  Nothing happens while deferred unless `print` is set.
    void flushMessages(bool print);
    // The init handlers call it first.
    void endMessageDeferral();

    // ---- parameters ----
    bool getParameterBool(const std::string& name, bool defaultValue);
    // Read as an unsigned number with base prefix ("true" is 1), then clamped to [min, max] unless max
    // is below min.  The default when absent or empty.
    int64_t getParameterInt(const std::string& name, int64_t defaultValue, int64_t min, int64_t max);
    std::string getParameterString(const std::string& name, const std::string& defaultValue);
    static bool getParameterBoolByName(vk::Params& parameters, const std::string& key, bool& value);

    // ---- multi-threading domains ----
    // Substitutes and parses "mtdomains_tool_config" into `out`, checks "mtdomains"; a failure is
    // reported as one error message and recorded in mtdomainsFailed.
    void configureMTDomains(MTDomainConfig& out);

    // ---- names ----
    // The part after the last ':' (the whole text without one).
    static std::string instanceNameFromPath(const std::string& text);
    // The path without its first element.
    std::string getRelativePath() const;

    // ---- links ----
    vk::v1_scheduler::SchedulerInterfaceForComponents* getScheduler();
    vk::v1_scheduler::SchedulerInterfaceForComponents* ensureScheduler();
    // Hands the source to the debug interface's trace, which then owns it; nothing without one.
    void addTraceSource(vk::EventSourceBase* source);
    ruravi::REBO* getREBO();
    void signalBreakpointHit(uint32_t breakpoint);
    void simShutdown();
    // 1 when nothing listens, else 0.
    uint32_t reboRefresh(uint32_t number);
    // The simulation's global interface, asked of the engine's "simExec" port; null without one.
    ruravi::CAInterface* getGlobalInterface();
    // Copy a property into the debug-protocol instance, when there is one.  The number form reads the
    // property with std::stoull (base prefix) and returns it; its exceptions pass on.
    void setTolviStringProperty(const std::string& key, const std::string& propertyName);
    uint64_t setTolviNumberProperty(const std::string& key, const std::string& propertyName);

    // ---- debug interface set-up ----
    // Hands the generated register and parameter tables (and the component's own parameter
    // descriptions) to the debug interface, names the component's debug-protocol instance
    // ("component." + the hierarchical name), looks the scheduler up and publishes the descriptive
    // properties.  Needs the debug interface; the "executes_software" conversion may throw.
    void initDebugInterface(const vk::REBOBase::RegisterDescription* registers, uint32_t registerCount,
                            const vk::REBOBase::RegisterAccess* registerAccess, const void* passThrough,
                            const vk::REBOBase::ParameterAccess* parameterAccess,
                            uint32_t parameterAccessCount);
    const std::string& debugProtocolInstanceName() const { return tolviInstanceName; }
    // The component's own debug-protocol instance; null before the debug-interface set-up.
    tolvi::r0main::TolviInstance* debugProtocolInstance() const { return tolviInstance; }

    const PropertyMap& getProperties() const { return properties; }
    const std::vector<QueuedMessage>& queuedMessages() const { return messages; }
    bool messagesDeferred() const { return deferMessages; }
    bool mtdomainsHaveFailed() const { return mtdomainsFailed; }

protected:
    vk::SimulationContext* context;
    vk::REBOBase* debugInterface = nullptr; // created by the generated code
    vk::CAInterfaceMap debugInterfaceMap;
    vk::Params parameters;
    PropertyMap properties;
    vk::REBOProtocol reboPort;
    vk::ApplicationMap loadedApplications;

private:
    // Created by the debug-interface set-up; owned.
    tolvi::r0main::TolviInstance* tolviInstance = nullptr;
    std::string tolviInstanceName;

protected:
    std::string namePrefix;
    vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler = nullptr;
    std::vector<ruravi::REBOParameterInfo_t> parameterInfos;
    std::string path;
    std::string textRegisterValue;         // read by the generated debug register map
    vk::VKControlProtocol controlPort;     // published as "$control"
    vk::VKControlProtocol controlProtocol; // connected to the children's "$control"
    std::vector<QueuedMessage> messages;
    bool deferMessages = true;
    bool mtdomainsFailed = false;
    std::unique_ptr<fs::FsPrintfHelper> formatBuffer;

private:
    void printQueued(const std::vector<QueuedMessage>& queued);
};
