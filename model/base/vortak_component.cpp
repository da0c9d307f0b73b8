#include "model/base/vortak_component.h"

#include "debug/rebo/rebo_base.h"
#include "debug/tolvi/tolvi_instance.h"
#include "framework/component/ca_tolvi_interface.h"
#include "framework/component/component_registry.h"
#include "framework/component/scheduler_interface.h"
#include "framework/component/simulation_context.h"
#include "framework/component/standard_ports.h"
#include "framework/util/field_parsers.h"
#include "framework/util/os.h"
#include "model/base/component_path.h"
#include "model/base/severity_message.h"

#include <cstdarg>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace {

void printMessage(const std::string& text, int32_t severity) {
    std::cout << vk::severityPrefix(severity) << text << "\n";
}

} // namespace

VortakComponent::VortakComponent(const char* instanceName, vk::SimulationContext* context,
                                 const vk::Params& parameters, const PropertyEntry* propertyTable)
    : vk::ComponentWithPorts(instanceNameFromPath(instanceName ? instanceName : "")), context(context),
      parameters(parameters), namePrefix(getName() + "."),
      path(vk::pathFromName(instanceName ? instanceName : "")),
      formatBuffer(std::make_unique<fs::FsPrintfHelper>()) {
    // Each level answers populateREBOMap for itself and hands its prefix down explicitly.
    controlPort.populateREBOMap.setLocal(true);
    controlPort.connect(&controlProtocol);
    publishPeerPort("$control", &controlPort);
    for (const PropertyEntry* entry = propertyTable; entry && entry->key; ++entry) {
        if (!entry->value)
            properties[entry->key].clear();
        else
            properties[entry->key] = entry->length ? std::string(entry->value, entry->length) : entry->value;
    }
}

VortakComponent::~VortakComponent() {
    // Unregisters it from the global instance.
    delete tolviInstance;
    tolviInstance = nullptr;
    formatBuffer.reset();
    // Messages still waiting were never heard; say them rather than lose them.
    std::vector<QueuedMessage> queued;
    queued.swap(messages);
    printQueued(queued);
    std::cout.flush();
}

std::string VortakComponent::getHierarchicalName() const {
    return path;
}

void VortakComponent::onChildAdded(vk::ComponentBase* child) {
    controlProtocol.connect(child->findPort("$control"));
}

void VortakComponent::onChildRemoved(vk::ComponentBase* child) {
    controlProtocol.disconnect(child->findPort("$control"));
}

void VortakComponent::populateSubComponentREBOMap(vk::CAInterfaceMap& map, const std::string& prefix) {
    if (controlProtocol.populateREBOMap.isUnbound()) return;
    const std::string name = getName();
    controlProtocol.populateREBOMap(map, name.empty() ? prefix : name + ".");
}

void VortakComponent::serialize(const char*, cp::SerializationInterface*) {
    message(vk::SeverityError, "%s : component needs serialization, but it hasn't been implemented yet!\n",
            getName().c_str());
}

// ---- messages ----

void VortakComponent::printQueued(const std::vector<QueuedMessage>& queued) {
    for (const QueuedMessage& entry : queued)
        printMessage(entry.text, entry.severity);
}

void VortakComponent::queueMessage(const std::string& text, int32_t severity) {
    if (!deferMessages && !controlPort.message.isUnbound()) {
        flushMessages(false);
        controlPort.message(text, severity);
        return;
    }
    if (severity == vk::SeverityFatal) {
        flushMessages(true);
        std::cout << "FATAL ERROR: " << text << std::endl;
        std::abort();
    }
    messages.push_back({text, severity});
}

void VortakComponent::message(int32_t severity, const char* format, ...) {
    formatBuffer->clear();
    va_list args;
    va_start(args, format);
    try {
        formatBuffer->vappend(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    queueMessage(formatBuffer->text(), severity);
}

void VortakComponent::flushMessages(bool print) {
    if (!print && deferMessages) return;
    // A listener may send messages of its own while we call it; they take the normal route.
    std::vector<QueuedMessage> queued;
    queued.swap(messages);
    const bool heard = !controlPort.message.isUnbound();
    for (const QueuedMessage& entry : queued) {
        if (heard) controlPort.message(entry.text, entry.severity);
        // What nobody hears is printed rather than dropped.
        if ((print || !heard) && entry.severity != vk::SeverityFatal)
            printMessage(entry.text, entry.severity);
    }
    std::cout.flush();
}

void VortakComponent::endMessageDeferral() {
    deferMessages = false;
    flushMessages(false);
}

// ---- parameters ----

bool VortakComponent::getParameterBool(const std::string& name, bool defaultValue) {
    bool value = defaultValue;
    parameters[name].get(value);
    return value;
}

int64_t VortakComponent::getParameterInt(const std::string& name, int64_t defaultValue, int64_t min,
                                         int64_t max) {
    const vk::ParamRef parameter = parameters[name];
    if (!parameter.exists() || parameter.text().empty()) return defaultValue;
    unsigned long long reading = 0;
    parameter.get(reading);
    int64_t value = static_cast<int64_t>(reading);
    if (max >= min) {
        if (value < min)
            value = min;
        else if (value > max)
            value = max;
    }
    return value;
}

std::string VortakComponent::getParameterString(const std::string& name, const std::string& defaultValue) {
    std::string value = defaultValue;
    parameters[name].get(value);
    return value;
}

bool VortakComponent::getParameterBoolByName(vk::Params& parameters, const std::string& key, bool& value) {
    return parameters[key].get(value);
}

// ---- multi-threading domains ----

namespace {

void appendCarets(std::ostream& report, size_t position) {
    report << "    " << std::string(position, ' ') << "^--- HERE\n";
}

} // namespace

void VortakComponent::configureMTDomains(MTDomainConfig& out) {
    std::ostringstream report;
    report << getHierarchicalName() << ": ";
    out.failed = false;
    bool failed = false;

    auto toolConfig = properties.find("mtdomains_tool_config");
    if (toolConfig != properties.end()) {
        const std::string& written = toolConfig->second;
        std::vector<vk::Params::SubstitutionError> errors;
        out.toolConfigText = written;
        out.toolConfig = parameters.substitute(written, errors);
        if (!errors.empty()) {
            report << "Couldn't substitute parameters into mtdomains_tool_config:-\n"
                   << "    " << written << "\n";
            for (const auto& error : errors)
                appendCarets(report, error.position);
            failed = true;
        }
        std::vector<vk::NameArgumentEntry> entries;
        std::ostringstream parseErrors;
        if (!vk::parseNameArgumentList(out.toolConfig, entries, &parseErrors).first) {
            report << "Couldn't parse the mtdomains_tools_config property:-\n"
                   << "    " << written << "\n";
            if (out.toolConfig != written)
                report << "which after substituting parameters is:-\n"
                       << "    " << out.toolConfig << "\n";
            report << parseErrors.str();
            failed = true;
        }
        for (const auto& entry : entries) {
            MTDomainConfig::Tool tool;
            tool.name = entry.name;
            tool.position = static_cast<int64_t>(entry.nameBegin);
            for (const auto& argument : entry.arguments)
                tool.arguments.push_back({argument.text, static_cast<int64_t>(argument.begin)});
            out.tools.push_back(std::move(tool));
        }
    }

    auto domains = properties.find("mtdomains");
    if (domains != properties.end()) {
        const std::string& written = domains->second;
        std::vector<vk::NameArgumentEntry> entries;
        std::ostringstream parseErrors;
        if (!vk::parseNameArgumentList(written, entries, &parseErrors).first) {
            report << "Having difficulty parsing the mtdomains property:-\n"
                   << "    " << written << "\n"
                   << parseErrors.str() << "\n";
            failed = true;
        } else {
            // The names are only checked here; the domain manager substitutes them itself.
            bool headerWritten = false;
            for (const auto& entry : entries) {
                std::vector<vk::Params::SubstitutionError> errors;
                parameters.substitute(entry.name, errors);
                if (errors.empty()) continue;
                if (!headerWritten) {
                    report << "Substituting parameters into domain names in the mtdomain property failed:-\n"
                           << "    " << written << "\n";
                    headerWritten = true;
                }
                for (const auto& error : errors)
                    appendCarets(report, entry.nameBegin + error.position);
                failed = true;
            }
        }
    }

    out.failed = failed;
    if (failed) {
        queueMessage(report.str(), vk::SeverityError);
        mtdomainsFailed = true;
    }
}

// ---- names ----

std::string VortakComponent::instanceNameFromPath(const std::string& text) {
    const size_t colon = text.rfind(':');
    return colon == std::string::npos ? text : text.substr(colon + 1);
}

std::string VortakComponent::getRelativePath() const {
    const std::string whole = getHierarchicalName();
    const size_t dot = whole.find('.');
    return dot == std::string::npos ? whole : whole.substr(dot + 1);
}

// ---- links ----

vk::v1_scheduler::SchedulerInterfaceForComponents* VortakComponent::getScheduler() {
    ruravi::CAInterface* global = context ? context->getGlobalInterface() : nullptr;
    scheduler = static_cast<vk::v1_scheduler::SchedulerInterfaceForComponents*>(vk::obtainComponentInterface(
        global, "scheduler", vk::v1_scheduler::SchedulerInterfaceForComponents::kInterfaceName,
        vk::v1_scheduler::SchedulerInterfaceForComponents::kInterfaceRevision, nullptr, nullptr));
    return scheduler;
}

vk::v1_scheduler::SchedulerInterfaceForComponents* VortakComponent::ensureScheduler() {
    return scheduler ? scheduler : getScheduler();
}

void VortakComponent::addTraceSource(vk::EventSourceBase* source) {
    if (!debugInterface) return;
    auto* trace = static_cast<vk::ComponentTrace*>(debugInterface->ObtainInterface(
        vk::ComponentTrace::kInterfaceName, vk::ComponentTrace::kInterfaceRevision, nullptr));
    if (trace) trace->addOwnedTraceSource(source);
}

ruravi::REBO* VortakComponent::getREBO() {
    if (!debugInterface) return nullptr;
    return static_cast<ruravi::REBO*>(debugInterface->ObtainInterface("ruravi.SREBO2", 0, nullptr));
}

void VortakComponent::signalBreakpointHit(uint32_t breakpoint) {
    if (debugInterface) debugInterface->signalBreakpointHit(breakpoint);
}

void VortakComponent::simShutdown() {
    if (!reboPort.simShutdown.isUnbound()) reboPort.simShutdown();
}

uint32_t VortakComponent::reboRefresh(uint32_t number) {
    if (reboPort.reboRefresh.isUnbound()) return 1;
    reboPort.reboRefresh(number);
    return 0;
}

ruravi::CAInterface* VortakComponent::getGlobalInterface() {
    vk::ComponentBase* engine = context ? context->getSimulationEngine() : nullptr;
    if (!engine) return nullptr;
    vk::SimExecutionControlProtocolVortak simExec;
    simExec.connect(engine->findPort("simExec"));
    if (simExec.getGlobalInterface.isUnbound()) return nullptr;
    return simExec.getGlobalInterface();
}

// ---- debug interface set-up ----

void VortakComponent::initDebugInterface(const vk::REBOBase::RegisterDescription* registers,
                                         uint32_t registerCount,
                                         const vk::REBOBase::RegisterAccess* registerAccess,
                                         const void* passThrough,
                                         const vk::REBOBase::ParameterAccess* parameterAccess,
                                         uint32_t parameterAccessCount) {
    if (!debugInterface)
        throw std::logic_error(getHierarchicalName() + ": the debug interface must exist before its set-up");
    debugInterface->initRegistersAndParameters(registers, registerCount, registerAccess, passThrough,
                                               parameterAccess, parameterAccessCount,
                                               parameterInfos.empty() ? nullptr : parameterInfos.data(),
                                               static_cast<uint32_t>(parameterInfos.size()));

    tolviInstanceName = "component." + getHierarchicalName();
    ruravi::CAInterface* global = context ? context->getGlobalInterface() : nullptr;
    tolvi::r0main::TolviConnectionInterface* connection = vk::obtainCATolviInterface(global);
    // A refused registration throws before anything is replaced: the previous instance stays.
    auto* created = new tolvi::r0main::TolviInstance(connection, tolviInstanceName,
                                                     tolvi::r0main::kTolviThrowOnFailedRegistration);
    delete tolviInstance;
    tolviInstance = created;

    ensureScheduler();

    static const struct {
        const char* key;
        const char* property;
    } kStringProperties[] = {
        {"component_name", "componentName"},
        {"component_type", "componentType"},
        {"version", "version"},
        {"description", "description"},
        {"documentation_file", "documentationFile"},
        {"loadfile_extension", "loadfileExtension"},
    };
    for (const auto& entry : kStringProperties)
        if (properties.count(entry.key)) setTolviStringProperty(entry.key, entry.property);
    if (properties.count("executes_software"))
        setTolviNumberProperty("executes_software", "executesSoftware");
}

void VortakComponent::setTolviStringProperty(const std::string& key, const std::string& propertyName) {
    auto entry = properties.find(key);
    if (entry == properties.end() || !tolviInstance) return;
    tolviInstance->setInstanceProperty(propertyName, entry->second);
}

uint64_t VortakComponent::setTolviNumberProperty(const std::string& key, const std::string& propertyName) {
    auto entry = properties.find(key);
    if (entry == properties.end()) return 0;
    const uint64_t value = std::stoull(entry->second, nullptr, 0);
    if (tolviInstance) tolviInstance->setInstanceProperty(propertyName, value);
    return value;
}
