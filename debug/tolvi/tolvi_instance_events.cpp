// Local event callbacks of an instance, its copy of the instance registry and the lookups on it.

#include "debug/tolvi/tolvi_call_stubs.h"
#include "debug/tolvi/tolvi_conversions.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

namespace tolvi {
namespace r0main {

namespace {

// Registry ids are handed out one after the other; an id beyond this is not indexed (it would cost
// memory in proportion to the id).
constexpr uint64_t kMaxIndexedInstanceId = uint64_t(1) << 20;

std::string eventCallbackInfo(const std::string& description) {
    return "{description:'" + description +
           "',args:{  instId:{type:'NumberU64', description:'Target instance id.'},  esId:{type:'NumberU64', "
           "description:'Event stream id.'},  fields:{type:'Object', description:'Object which contains the "
           "names and values of event source fields.'},  time:{type:'NumberU64', description:'Simulation "
           "time "
           "timestamp of the event.'},  sInstId:{type:'NumberU64', description:'Source instId: Instance "
           "which "
           "generated and sent this event.'},  syncEc:{type:'Boolean', description:'Synchronous callback "
           "behaviour.', optional:true},},retval:{type:'Null'}}";
}

} // namespace

void TolviInstance::registerOwnEventCallbacks() {
    const struct {
        TolviEventCallbackMember function;
        const char* name;
        const char* description;
    } kOwn[] = {
        {&TolviInstance::onShutdownLeave, "ec_TolviInstance_TOLVI_SHUTDOWN_LEAVE",
         "Internal function to mark instance as unregistered when the system shuts down."},
        {&TolviInstance::onSimulationTimeEvent, "ec_TolviInstance_TOLVI_SIMULATION_TIME_EVENT",
         "Keep track of run state."},
        {&TolviInstance::onInstanceRegistryChanged, "ec_TolviInstance_TOLVI_INSTANCE_REGISTRY_CHANGED",
         "calls attached functions when instance registry has changed"},
    };
    for (const auto& own : kOwn)
        registerEventCallback(this, own.function, own.name, own.description, "TolviInstance");
}

void TolviInstance::registerEventCallback(TolviInstance* object, TolviEventCallbackMember function,
                                          const std::string& name, const std::string& description,
                                          const std::string& className) {
    EventCallbackEntry& entry = eventCallbacks_[name];
    entry.object = object;
    entry.function = function;
    decoder_.registerFunction(this, name, &TolviInstance::handleEventCallback, eventCallbackInfo(description),
                              className);
}

void TolviInstance::unregisterEventCallback(const std::string& name) {
    decoder_.unregisterFunction(name);
    eventCallbacks_.erase(name);
}

void TolviInstance::handleEventCallback(TolviReceivedRequest& request) {
    const auto it = eventCallbacks_.find(request.methodName);
    if (it == eventCallbacks_.end())
        throw TolviErrorExceptionString(
            E_internal_error, "No event callback registered as " + request.methodName, std::string());
    uint64_t esId = 0, time = 0, sInstId = 0;
    std::map<std::string, TolviValue> fields;
    bool syncEc = false;
    request.getArgU64("esId", esId);
    request.getArgMap("fields", fields);
    request.getArgU64("time", time);
    request.getArgU64("sInstId", sInstId);
    // Strictly a Boolean: a number here means a confused peer, not a truth value.
    TolviValue sync;
    if (request.request->params->getMemberValueOptional("syncEc", sync)) {
        if (sync.type != TolviValueType::Boolean)
            throw TolviErrorTypeMismatch(std::string("Not implicitly converting ") +
                                             TolviValue::typeToString(sync.type) + " to Boolean.",
                                         "syncEc", E_argument_type_mismatch);
        syncEc = sync.number != 0;
    }

    std::string errorText;
    int32_t code = E_not_implemented;
    if (it->second.function) {
        code = (it->second.object->*(it->second.function))(esId, fields, time, sInstId, syncEc, errorText);
    } else {
        errorText = "Not implemented.";
    }
    if (request.isNotification()) {
        if (code != E_ok)
            callState_.logger.error("%s returned %s: %s\n", request.methodName.c_str(),
                                    errorCodeToText(code).c_str(), errorText.c_str());
        return;
    }
    if (code == E_ok) {
        request.setNullResult();
    } else {
        request.setErrorResponse(code, errorText, std::string());
    }
    if (callState_.router) callState_.router->tolviHandleMessage(request.getResponse());
}

// ---- the instance registry ----

void TolviInstance::loadInstanceInfoCache() {
    std::vector<InstanceInfo> list;
    instanceRegistryGetList(throwingCaller_, list, std::string(), true);
    std::vector<int64_t> index;
    for (size_t i = 0; i < list.size(); ++i) {
        const uint64_t id = list[i].instId;
        // Ids come from the registry; a list that names an absurd id is not indexed by it.
        if (id >= kMaxIndexedInstanceId) continue;
        if (id >= index.size()) index.resize(id + 1, -1);
        index[id] = int64_t(i);
    }
    instanceInfoCache_.swap(list);
    instanceIndexById_.swap(index);
}

const InstanceInfo& TolviInstance::getInstanceInfo(uint64_t instId) {
    if (instanceInfoCache_.empty()) loadInstanceInfoCache();
    if (instId < instanceIndexById_.size() && instanceIndexById_[instId] != -1)
        return instanceInfoCache_[size_t(instanceIndexById_[instId])];
    throw TolviErrorExceptionString(E_unknown_instance_id, "Unknown instance id", std::string());
}

std::string TolviInstance::getInstanceName(uint64_t instId) {
    try {
        return getInstanceInfo(instId).instName;
    } catch (const TolviErrorException&) {
        return instId == 0 ? std::string("framework.GlobalInstance") : "instance." + std::to_string(instId);
    }
}

std::string TolviInstance::getCachedInstanceName(uint64_t instId) const {
    if (instId < instanceIndexById_.size() && instanceIndexById_[instId] != -1)
        return instanceInfoCache_[size_t(instanceIndexById_[instId])].instName;
    return std::string();
}

const std::vector<InstanceInfo>& TolviInstance::getInstanceList() {
    getInstanceInfo(0);
    return instanceInfoCache_;
}

std::vector<InstanceInfo> TolviInstance::findInstancesByPattern(const std::string& pattern) {
    return selectInstances(getInstanceList(), pattern);
}

InstanceInfo TolviInstance::findInstanceByPattern(const std::string& pattern) {
    std::vector<InstanceInfo> found = findInstancesByPattern(pattern);
    if (found.empty())
        throw TolviErrorExceptionString(E_unknown_instance_name,
                                        "No instance matched the pattern '" + pattern + "'", std::string());
    if (found.size() > 1)
        throw TolviErrorExceptionString(E_unknown_instance_name,
                                        "More than one instance matched the pattern '" + pattern + "'",
                                        std::string());
    return found.front();
}

uint64_t TolviInstance::findInstanceIdByPattern(const std::string& pattern) {
    return findInstanceByPattern(pattern).instId;
}

void TolviInstance::clearInstanceInfoCache() {
    instanceInfoCache_.clear();
    instanceIndexById_.clear();
    resourceCaches_.clear();
}

void TolviInstance::addInstanceRegistryChangedCallback(TolviEventCallback callback) {
    registryChangedCallbacks_.push_back(std::move(callback));
    subscribeInstanceRegistryChanged();
}

void TolviInstance::subscribeInstanceRegistryChanged() {
    if (registryChangedStreamId_ != ~uint64_t(0)) return;
    registryChangedStreamId_ = createGlobalStream("TOLVI_INSTANCE_REGISTRY_CHANGED",
                                                  "ec_TolviInstance_TOLVI_INSTANCE_REGISTRY_CHANGED");
}

int32_t TolviInstance::onInstanceRegistryChanged(uint64_t esId,
                                                 const std::map<std::string, TolviValue>& fields,
                                                 uint64_t time, uint64_t sInstId, bool syncEc,
                                                 std::string& errorText) {
    int32_t status = E_ok;
    for (const TolviEventCallback& callback : registryChangedCallbacks_) {
        try {
            const int32_t rc = callback(esId, fields, time, sInstId, syncEc, errorText);
            if (rc != E_ok && status == E_ok) status = rc;
        } catch (const TolviErrorException& e) {
            status = e.getErrorCode();
        }
    }
    if (status != E_ok)
        callState_.logger.warning("%s\n", "Bad status from one or more callback functions for "
                                          "TOLVI_INSTANCE_REGISTRY_CHANGED event");
    return status;
}

// ---- free helpers ----

std::string toIdentifierName(const std::string& name) {
    std::string id = name;
    for (char& c : id) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) c = '_';
    }
    if (!name.empty() && name[0] >= '0' && name[0] <= '9') return "_" + id;
    return id;
}

std::vector<uint64_t> valueToWords(const TolviValue& value) {
    switch (value.type) {
    case TolviValueType::Boolean:
        return {value.number ? uint64_t(1) : uint64_t(0)};
    case TolviValueType::NumberU64:
    case TolviValueType::NumberS64:
    case TolviValueType::NumberDouble:
        return {value.number};
    case TolviValueType::String:
    case TolviValueType::ByteArray:
    case TolviValueType::U64Array:
        return packBytes(value.data.data(), value.data.size());
    default:
        return {};
    }
}

} // namespace r0main
} // namespace tolvi
