#include "debug/tolvi/services/tolvi_instance_simulation.h"

#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/services/tolvi_not_implemented.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_resource_records.h"
#include "debug/tolvi/tolvi_text.h"

namespace tolvi {
namespace r0main {

namespace {

constexpr const char* kTolviInstanceSimulationClassName = "TolviInstanceSimulation";

using Handler = void (TolviInstanceSimulation::*)(TolviReceivedRequest&);

// The functions of the time before instantiation, in the order of registration; the first three
// leave at instantiation.
const char* const kBeforeInstantiation[] = {
    "simulation_getInstantiationParameterInfo",
    "simulation_setInstantiationParameterValues",
    "simulation_instantiate",
    "simulation_requestShutdown",
    "simulation_waitForInstantiation",
};
constexpr size_t kLeavingAtInstantiation = 3;

void writeInstantiationResult(TolviU64Buffer& out, const InstantiationResult& result) {
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
    object.addMemberBool(TolviPackedString("success"), result.success);
    TolviU64JsonWriter errors = object.addMemberArray(TolviPackedString("errors"));
    for (const InstantiationError& e : result.errors) {
        errors.incrementCount();
        TolviU64JsonWriter element = TolviU64JsonWriter::openObject(out);
        element.addMemberString(TolviPackedString("code"), e.code);
        element.addMemberString(TolviPackedString("message"), e.message);
        if (!e.parameterName.empty())
            element.addMemberString(TolviPackedString("parameterName"), e.parameterName);
        element.addMemberString(TolviPackedString("severity"), e.severity);
        element.closeObject();
    }
    errors.closeArray();
    object.closeObject();
}

} // namespace

TolviInstanceSimulation::TolviInstanceSimulation(TolviInstance* instance,
                                                 TolviConnectionInterface* connection)
    : instantiate_{nullptr, &notImplemented<InstantiationResult*>},
      reset_{nullptr, &notImplemented<const ResetOptions*>}, requestShutdown_{nullptr, &notImplemented<>},
      getParameterInfo_{nullptr, &notImplemented<std::vector<ResourceInfo>*>},
      setParameterValue_{nullptr, &notImplemented<const InstantiationParameterValue*>} {
    if (instance) attachTo(instance);
    connection_ = connection;
}

TolviInstanceSimulation::~TolviInstanceSimulation() {
    for (auto& set : phaseStreamSets_) {
        if (!set) continue;
        // Each disable leaves the set; the streams belong to the event service.
        const std::vector<EventStream*> streams(set->begin(), set->end());
        for (EventStream* s : streams)
            s->disable();
    }
}

void TolviInstanceSimulation::attachTo(TolviInstance* instance) {
    if (!instance) throw TolviInternalError("Cannot attach to a nullptr Tolvi instance");
    if (instance_)
        throw TolviInternalError("TolviInstanceSimulation object already attached to an Tolvi instance.");
    instance_ = instance;
    const Handler handlers[] = {
        &TolviInstanceSimulation::handleGetParameterInfo,
        &TolviInstanceSimulation::handleSetParameterValues,
        &TolviInstanceSimulation::handleInstantiate,
        &TolviInstanceSimulation::handleRequestShutdown,
        &TolviInstanceSimulation::handleWaitForInstantiation,
    };
    for (size_t i = 0; i < sizeof handlers / sizeof handlers[0]; ++i)
        instance->decoder().registerFunction(this, kBeforeInstantiation[i], handlers[i],
                                             kTolviInstanceSimulationClassName);
    for (const char* name : kBeforeInstantiation)
        instance->registerProxyFunctionOnGlobalInstance(0, name);
}

int32_t TolviInstanceSimulation::setInstantiated() {
    for (size_t i = 0; i < kLeavingAtInstantiation; ++i)
        instance_->unregisterProxyFunctionOnGlobalInstance(0, kBeforeInstantiation[i]);
    for (size_t i = 0; i < kLeavingAtInstantiation; ++i)
        instance_->decoder().unregisterFunction(kBeforeInstantiation[i]);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        parameterInfo_.clear();
    }
    instance_->decoder().registerFunction(this, "simulation_reset", &TolviInstanceSimulation::handleReset,
                                          kTolviInstanceSimulationClassName);
    return instance_->registerProxyFunctionOnGlobalInstance(0, "simulation_reset");
}

void TolviInstanceSimulation::cacheInstantiationParameterInfo() {
    std::lock_guard<std::mutex> lock(mutex_);
    parameterInfoCacheState_ = 1;
    parameterInfo_.clear();
}

bool TolviInstanceSimulation::isInstantiated() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return instantiated_;
}

size_t TolviInstanceSimulation::pendingInstantiationWaits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pendingInstantiationWaits_.size();
}

size_t TolviInstanceSimulation::cachedParameterInfoCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return parameterInfo_.size();
}

void TolviInstanceSimulation::send(TolviReceivedRequest& request) {
    instance_->decoder().sendResponse(request);
}

void TolviInstanceSimulation::handleGetParameterInfo(TolviReceivedRequest& request) {
    const std::string prefix = request.getOptionalArgString(TolviPackedString("prefix"), std::string());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (parameterInfoCacheState_ != 2) {
            // The delegate's code is not reported: the list holds what it supplied.
            getParameterInfo_.function(getParameterInfo_.object, &parameterInfo_);
            if (parameterInfoCacheState_ == 1) parameterInfoCacheState_ = 2;
        }
        TolviU64Buffer& out = request.beginResult();
        TolviU64JsonWriter array = TolviU64JsonWriter::openArray(out);
        for (const ResourceInfo& info : parameterInfo_) {
            if (!impl::isNameOrChildOf(info.name, prefix)) continue;
            array.incrementCount();
            appendResourceInfo(out, info);
        }
        array.closeArray();
        if (parameterInfoCacheState_ == 0) parameterInfo_.clear();
    }
    send(request);
}

void TolviInstanceSimulation::handleSetParameterValues(TolviReceivedRequest& request) {
    TolviU64JsonObjectReader& params = *request.request->params;
    if (!params.findMember(TolviPackedString("data"))) {
        TolviErrorUnknownMember e(std::string("data"));
        e.setErrorCode(E_missing_mandatory_argument);
        e.setMessage("Missing mandatory argument.");
        throw e;
    }
    const auto openData = [&] {
        try {
            return params.reader->openArray();
        } catch (TolviErrorTypeMismatch& e) {
            e.setErrorCode(E_argument_type_mismatch);
            throw;
        }
    };
    TolviU64JsonArrayReader array = openData();
    TolviU64JsonReader elements = array.elements();
    TolviErrorCode failure = E_ok;
    std::string failedName;
    for (uint64_t i = 0; i < array.elementCount; ++i) {
        // An element that is not an object, or lacks a member, passes on as the reader raises it.
        TolviU64JsonObjectReader element = elements.openObject();
        InstantiationParameterValue value;
        try {
            value.name = element.getMemberString(TolviPackedString("name"));
        } catch (TolviErrorTypeMismatch& e) {
            e.setErrorCode(E_argument_type_mismatch);
            throw;
        }
        if (!element.findMember(TolviPackedString("value")))
            throw TolviErrorUnknownMember(std::string("value"));
        element.reader->readValue(value.value);
        const TolviErrorCode code = setParameterValue_.function(setParameterValue_.object, &value);
        // Every element is still offered; the first refusal is the answer.
        if (code != E_ok && failure == E_ok) {
            failure = code;
            failedName = value.name;
        }
    }
    if (failure != E_ok) {
        request.setErrorResponse(failure, "Failed to set instantiation parameter",
                                 memberNameData(failedName));
    } else {
        request.setNullResult();
    }
    send(request);
}

void TolviInstanceSimulation::handleInstantiate(TolviReceivedRequest& request) {
    InstantiationResult result;
    if (instantiate_.function(instantiate_.object, &result) != E_ok) result.success = false;
    writeInstantiationResult(request.beginResult(), result);
    send(request);
    if (result.success) setInstantiated();
}

void TolviInstanceSimulation::handleRequestShutdown(TolviReceivedRequest& request) {
    const TolviErrorCode code = requestShutdown_.function(requestShutdown_.object);
    if (code != E_ok) {
        request.setErrorResponse(code, "Failed to request shutdown.", std::string());
    } else {
        request.setNullResult();
    }
    send(request);
}

void TolviInstanceSimulation::handleWaitForInstantiation(TolviReceivedRequest& request) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!instantiated_) {
            pendingInstantiationWaits_.push_back(request.responseRequestId());
            return;
        }
    }
    request.setNullResult();
    send(request);
}

void TolviInstanceSimulation::handleReset(TolviReceivedRequest& request) {
    bool allowPartialReset = false;
    request.getArgBool(TolviPackedString("allowPartialReset"), allowPartialReset);
    ResetOptions options;
    options.flags = allowPartialReset ? 1 : 0;
    const TolviErrorCode code = reset_.function(reset_.object, &options);
    if (code != E_ok) {
        request.setErrorResponse(code, "Failed to reset simulation.", std::string());
    } else {
        request.setNullResult();
    }
    send(request);
}

void TolviInstanceSimulation::instantiationComplete() {
    std::vector<uint64_t> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        instantiated_ = true;
        waiting.swap(pendingInstantiationWaits_);
    }
    TolviInterface* out = instance_ ? instance_->decoder().outgoingInterface : nullptr;
    for (uint64_t requestId : waiting) {
        // A wait sent as a notification expects no answer.
        if (requestId == 0 || !out) continue;
        TolviU64Buffer response;
        TolviU64JsonWriter writer = TolviU64JsonWriter::openResponse(response, requestId, E_ok);
        response.appendNull();
        writer.finishResponse();
        out->tolviHandleMessage(response.begin);
    }
}

} // namespace r0main
} // namespace tolvi
