// Plug-ins served through the debug server: loaded with "plugin_load" on the global instance, their
// instantiation parameters asked of each instance that can instantiate, and instances made with
// "plugin_instantiate".

#include "debug/tolvi/tolvi_conversions.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "framework/component/parameter_check.h"
#include "plugins/host/plugin_manager.h"

namespace plugin_host {

using namespace tolvi::r0main;

namespace {

const char kOwnName[] = "framework.TracePluginManager";
constexpr uint64_t kGlobalInstanceId = 0;

} // namespace

TolviInstance* PluginManager::tolviInstance() {
    if (!tolviOwn_) {
        // The global instance is both the router and the connection of the instances on it.
        auto* connection = dynamic_cast<TolviConnectionInterface*>(tolviGlobal_);
        if (!connection) return nullptr;
        tolviOwn_.reset(new TolviInstance(connection, kOwnName, kTolviUniquifyName));
    }
    return tolviOwn_.get();
}

bool PluginManager::loadTolviPlugin(const std::string& specification) {
    TolviInstance* own = tolviInstance();
    if (!own) return false;
    std::vector<InstanceInfo> created;
    {
        // Every request's params begin with "instId", the target, written by TolviRequest.
        TolviRequest request("plugin_load", kGlobalInstanceId);
        request.params().addMemberString("path", specification);
        if (!TolviInstance::callFunction(own->callState(), request, false)) return false;
        readInstanceInfoList(request.result, created);
    }
    // Loaded now, whether or not an instance of it can instantiate: its further instances must not
    // load it again (a second "plugin_load" of a library fails).
    tolviParameterInfos_[specification];
    for (const InstanceInfo& instance : created) {
        TolviRequest check("instance_checkFunctionSupport", instance.instId);
        TolviU64JsonWriter functions = check.params().addMemberArray("functions");
        TolviU64JsonWriter function = TolviU64JsonWriter::openObject(*functions.buf);
        function.addMemberString("name", "plugin_instantiate");
        function.closeObject();
        functions.incrementCount();
        functions.closeArray();
        bool answered = false;
        try {
            answered = TolviInstance::callFunction(own->callState(), check, false);
        } catch (const TolviErrorException&) {
            // An instance that cannot take the request is no factory.
        }
        if (!answered || !check.result.readBool()) continue;
        tolviFactories_[specification].push_back(instance.instId);
        std::vector<ResourceInfo>& infos = tolviParameterInfos_[specification];
        if (!infos.empty()) continue;
        TolviRequest parameters("plugin_getInstantiationParameterInfo", instance.instId);
        if (!TolviInstance::callFunction(own->callState(), parameters, false)) continue;
        TolviU64JsonArrayReader array = parameters.result.openArray();
        TolviU64JsonReader elements = array.elements();
        for (uint64_t i = 0; i < array.elementCount; ++i) {
            infos.emplace_back();
            readResourceInfo(elements, infos.back());
        }
    }
    return true;
}

bool PluginManager::instantiateTolviPlugin(PluginLibrary& library, const std::string& instanceName) {
    auto ids = tolviFactories_.find(library.specification);
    if (ids == tolviFactories_.end()) return true;
    TolviInstance* own = tolviInstance();
    if (!own) return false;
    const auto& values = tolviParameterValues_[library.specification];
    for (uint64_t id : ids->second) {
        TolviRequest request("plugin_instantiate", id);
        request.params().addMemberString("instName", instanceName);
        TolviU64JsonWriter array = request.params().addMemberArray("paramValues");
        for (const auto& value : values) {
            TolviU64JsonWriter object = TolviU64JsonWriter::openObject(*array.buf);
            object.addMemberString("name", value.first);
            object.addMemberValue(std::string("value"), value.second);
            object.closeObject();
            array.incrementCount();
        }
        array.closeArray();
        if (!TolviInstance::callFunction(own->callState(), request, false)) return false;
        TolviU64JsonObjectReader result = request.result.openObject();
        const bool success = result.getMemberBool("success");
        if (!result.findMember("errors")) throw TolviErrorUnknownMember(std::string("errors"));
        if (!success) return false;
    }
    return true;
}

void PluginManager::addTolviParameterValue(const PluginLibrary& library, const std::string& shortName,
                                           const ruravi::REBOParameterValue_t& value) {
    auto& values = tolviParameterValues_[library.specification];
    for (const ResourceInfo& resource : tolviParameterInfos_[library.specification]) {
        if (resource.name != shortName) continue;
        std::string text;
        if (vk::parseParameterAssignment(value, text) != ruravi::REBO_STATUS_OK)
            errors_ << "Internal Error: invalid parameter value for param |" << shortName << "|\n";
        InstantiationParameterValue converted;
        converted.name = shortName;
        parameterValueFromString(converted, text, resource);
        values.emplace_back(shortName, converted.value);
        return;
    }
    errors_ << "Internal Error: Plugin parameter '" << shortName
            << "' not found in set of supported instantiation parameters of Tolvi plugin. Ignoring it.\n";
}

} // namespace plugin_host
