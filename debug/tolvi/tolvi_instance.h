#pragma once
// A debug-protocol instance: the calling side (its call state and callFunction) and its properties.

#include "debug/tolvi/tolvi_function_decoder.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_pending_request_set.h"
#include "debug/tolvi/tolvi_proxy.h"
#include "debug/tolvi/tolvi_value.h"

#include "debug/tolvi/tolvi_records.h"
#include "debug/tolvi/tolvi_resource_records.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviRequest;
class TolviInstance;
class TolviInstanceEvent;
class TolviInstanceBuilder;
class EventStream;

// What the deferred step answer needs of an instance's event add-on: its event buffers.
class TolviEventBufferAccess {
public:
    virtual bool isValidEventBufferId(uint64_t evBufId) const = 0;
    // Null for an unknown or empty buffer; else the complete response message for requestId.
    virtual const uint64_t* getEventBufferContent(uint64_t evBufId, uint64_t requestId) = 0;
    virtual void resetEventBuffer(uint64_t evBufId) = 0;
    virtual ~TolviEventBufferAccess() = default;
};

// An event delivered to a local callback function: esId, fields, time, sInstId, syncEc; errorText
// explains a non-zero result.
using TolviEventCallback =
    std::function<int32_t(uint64_t esId, const std::map<std::string, TolviValue>& fields, uint64_t time,
                          uint64_t sInstId, bool syncEc, std::string& errorText)>;
using TolviEventCallbackMember = int32_t (TolviInstance::*)(uint64_t,
                                                            const std::map<std::string, TolviValue>&,
                                                            uint64_t, uint64_t, bool, std::string&);

constexpr uint64_t kUnregisteredRequestIdBase = 0xE000000000000000ull;

// What an instance needs to call others.
struct TolviCallState {
    explicit TolviCallState(const std::string& loggerName) : logger(loggerName), pending(&logger) {}

    void setLastErrorMessage(const std::string& text);
    std::string getLastErrorMessage() const;

    TolviConnectionInterface* connection = nullptr;
    TolviInterface* router = nullptr;
    TolviLogger logger;
    TolviPendingRequestSet pending;
    // Callers on several threads each take their own id.
    std::atomic<uint32_t> requestCounter{0};
    std::atomic<uint64_t> requestIdBase{kUnregisteredRequestIdBase};

private:
    mutable std::mutex lastErrorMutex_;
    std::string lastErrorMessage_;
};

// What a stub is called on: the calling instance's call state and whether errors throw.
struct TolviCaller {
    TolviCallState* context = nullptr;
    bool throwOnError = true;
};
using TolviCallContext = TolviCallState;

// Flag bits of the registering constructor.
constexpr unsigned long kTolviUniquifyName = 1;
constexpr unsigned long kTolviThrowOnFailedRegistration = 2;

struct TolviInstanceContext {
    TolviConnectionInterface* connection = nullptr;
    std::string parentName;
    std::string name;
    unsigned long flags = 0;
};

class TolviInstance {
public:
    // Attaches to connection (may be null) and registers under instName unless either is missing.
    // With kTolviThrowOnFailedRegistration a refused registration throws TolviErrorExceptionCString
    // "Failed to register instance."; without it the instance stays unregistered.
    TolviInstance(TolviConnectionInterface* connection, const std::string& instName, unsigned long flags);
    // Registers parentName + "." + name.
    explicit TolviInstance(const TolviInstanceContext& context);
    // connection runs the caller's queued messages, router takes every outgoing message.  The
    // instance starts unregistered and never registers itself: calls fail with E_not_connected until
    // it is given an id.  Errors of calls are returned, not thrown, unless setThrowOnError.
    TolviInstance(TolviConnectionInterface* connection, TolviInterface* router, const std::string& instName);
    TolviInstance(const TolviInstance&) = delete;
    TolviInstance& operator=(const TolviInstance&) = delete;
    virtual ~TolviInstance();

    // Sends the request and, unless it is a notification, waits for its response.  True exactly
    // for a success response; an error response throws TolviErrorExceptionRequest with
    // throwOnError, else sets the last error message and returns false.  Defects of the response
    // throw the encoding errors.
    static bool callFunction(TolviCallState& state, TolviRequest& request, bool throwOnError);
    bool callFunction(TolviRequest& request) {
        return callFunction(callState_, request, defaultCaller_->throwOnError);
    }

    // Offers a function of targetInstId (all ones: of this instance) as a proxy function of the
    // instance instId (the global instance: 0).  The response's error code.
    int32_t registerProxyFunctionOnGlobalInstance(uint64_t instId, const std::string& name,
                                                  uint64_t targetInstId = ~uint64_t(0));
    int32_t unregisterProxyFunctionOnGlobalInstance(uint64_t instId, const std::string& name);

    // Asks the global instance for the debug server's port; the request's error code.
    int32_t tcpServerGetPort(uint16_t& port);

    // The registered instances whose names start with prefix.  With getProperties each carries its
    // properties, fetched one instance at a time when the registry does not deliver them.  The
    // exchange's error code (0 on success); with throwOnError a failed call throws instead.
    int32_t instanceRegistryGetList(std::vector<InstanceInfo>& list, const std::string& prefix,
                                    bool getProperties);
    int32_t instanceRegistryGetList(TolviCaller& caller, std::vector<InstanceInfo>& list,
                                    const std::string& prefix, bool getProperties);

    // ---- connection and registration ----
    // Attaches or detaches the sender; does not register.
    void setConnectionInterface(TolviConnectionInterface* connection);
    // Takes a channel and asks the registry for an id; the exchange's error code.
    int32_t registerInstance(const std::string& instName, unsigned long flags);
    // E_internal_error when not registered (nothing sent).
    int32_t unregisterInstance();
    bool isRegistered() const { return registered_; }
    uint64_t getChannelId() const { return channelId_; }
    const InstanceInfo& getInstanceInfo() const { return instanceInfo_; }
    // Runs what the connection queued for this thread, without waiting.
    void processAsyncMessages();
    void setShutdownLeaveCallback(TolviEventCallback callback);
    // Subscribes to TOLVI_SHUTDOWN_LEAVE once; errors throw.
    void subscribeShutdownLeave();

    TolviCaller& throwingCaller() { return throwingCaller_; }
    TolviCaller& nonThrowingCaller() { return nonThrowingCaller_; }
    TolviCaller& defaultCaller() { return *defaultCaller_; }

    // ---- local event callbacks ----
    // name becomes a protocol function of this instance that calls function; a name taken by
    // another function throws.  A null function answers E_not_implemented.
    void registerEventCallback(TolviInstance* object, TolviEventCallbackMember function,
                               const std::string& name, const std::string& description,
                               const std::string& className);
    void unregisterEventCallback(const std::string& name);
    void handleEventCallback(TolviReceivedRequest& request);

    // ---- the instance registry ----
    // Lookups in this instance's copy of the registry list, loaded on first use.
    const InstanceInfo& getInstanceInfo(uint64_t instId);
    // Never fails: "framework.GlobalInstance" for 0, else "instance.<id>" when not found.
    std::string getInstanceName(uint64_t instId);
    // Never loads the list; empty when not cached.
    std::string getCachedInstanceName(uint64_t instId) const;
    const std::vector<InstanceInfo>& getInstanceList();
    std::vector<InstanceInfo> findInstancesByPattern(const std::string& pattern);
    // Exactly one instance must match: E_unknown_instance_name otherwise.
    InstanceInfo findInstanceByPattern(const std::string& pattern);
    uint64_t findInstanceIdByPattern(const std::string& pattern);
    // Drops the registry list and every target's resource cache.
    void clearInstanceInfoCache();
    // The callback hears of every change of the registry; the first one subscribes.
    void addInstanceRegistryChangedCallback(TolviEventCallback callback);
    void subscribeInstanceRegistryChanged();
    int32_t onInstanceRegistryChanged(uint64_t esId, const std::map<std::string, TolviValue>& fields,
                                      uint64_t time, uint64_t sInstId, bool syncEc, std::string& errorText);
    int32_t onShutdownLeave(uint64_t esId, const std::map<std::string, TolviValue>& fields, uint64_t time,
                            uint64_t sInstId, bool syncEc, std::string& errorText);

    // ---- another instance's resources, named by specification ----
    // Each call blocks in its protocol calls; failures throw TolviErrorException kinds.  A target's
    // groups and resources are fetched once (again while it has no resources).
    ResourceCache& getResourceCache(uint64_t target);
    ResourceCache& fetchResourceList(uint64_t target);
    std::vector<ResourceGroupInfo>& getResourceGroups(uint64_t target);
    std::vector<ResourceInfo>& getResourceList(uint64_t target);
    const ResourceInfo& findResourceById(uint64_t target, uint64_t rscId);
    // An indexed name, "rscId:" and a number, a wildcard pattern naming one resource, or
    // group "." name asked of the target.
    uint64_t resolveResourceSpec(uint64_t target, const std::string& spec);
    const ResourceInfo& getResourceInfoBySpec(uint64_t target, const std::string& spec);
    std::string readResource(uint64_t target, const std::string& spec);
    uint64_t readNumericResource(uint64_t target, const std::string& spec);
    void writeResource(uint64_t target, const std::string& spec, uint64_t value);
    void writeResource(uint64_t target, const std::string& spec, const std::string& text);

    // ---- event specifications ----
    // The event sources of the instances the pattern selects, each with its instance.
    std::vector<EventSourceInfo> findEventSources(const std::string& instancePattern);
    // Replaces the list of name patterns by the concrete streams they name.
    void matchEventSources(std::vector<EventStreamInfo>& list, uint64_t defaultInstId,
                           const std::string& instancePattern);
    // Appends the items of spec ("NAME[(FIELD+~FIELD+KEY=JSON...)]" separated by ":") and expands the
    // whole list over every instance.
    void parseEventSpec(const std::string& spec, std::vector<EventStreamInfo>& list, uint64_t defaultInstId);

    // The sum (modulo 2^64) of every readable instruction counter of the system; counterCount, when
    // given, receives how many were summed (untouched when the instance list cannot be had).
    uint64_t getTotalInstructionCount(int32_t* counterCount = nullptr);

    // Registration moves the request-id base: 0 while the registration request is under way, the
    // instance id above the counter once registered, the unregistered base after a failure.
    void beginRegistration() { callState_.requestIdBase = 0; }
    void registrationSucceeded(uint64_t instanceId) { callState_.requestIdBase = instanceId << 32; }
    void registrationFailed() { callState_.requestIdBase = kUnregisteredRequestIdBase; }

    // A String or NumberU64 property; a later value of the same name replaces the earlier one.
    void setInstanceProperty(const std::string& name, const std::string& value);
    void setInstanceProperty(const std::string& name, uint64_t value);
    std::map<std::string, TolviValue> getInstanceProperties() const;

    // A debugger changed model state (a resource written).  While simulation time stands still one
    // TOLVI_STATE_CHANGED event goes to every enabled stream; without streams nothing is asked.  An
    // extra listener, if set, hears of every change.
    void notifyStateChanged();
    void setStateChangedListener(std::function<void()> listener) {
        stateChangedListener_ = std::move(listener);
    }

    // ---- run state of simulation time ----
    // Subscribes to instance 1's simulation-time events and reads the state once; later calls do
    // nothing.  Errors of the calls throw (and a later call tries again).
    void updateSimulationRunState();
    bool isSimulationTimeRunning();
    void runSimulationTimeAndWait();
    void stopSimulationTimeAndWait();
    void runSimulationTimeUntilStop();
    void waitForSimulationRunning();
    void waitForSimulationStopped();
    void resetRunStateNotifications();
    void setSimulationTimeCallback(TolviEventCallback callback);
    // Ends the subscription; the next use subscribes again.
    void destroyStateEventStreams();
    int32_t onSimulationTimeEvent(uint64_t esId, const std::map<std::string, TolviValue>& fields,
                                  uint64_t time, uint64_t sInstId, bool syncEc, std::string& errorText);
    // A step_syncStep whose answer waits until time stops, with the event buffer that holds it (all
    // ones: none).  Replaces an earlier pair.
    void setPendingSyncStep(uint64_t requestId, uint64_t eventBufferId);
    bool hasPendingSyncStep() const;
    // Takes back the pending step of requestId (a step whose run failed, answered by its caller);
    // false when that step is no longer pending because its answer has gone out meanwhile.
    bool withdrawPendingSyncStep(uint64_t requestId);
    bool isValidEventBufferId(uint64_t eventBufferId) const {
        return eventBuffers_ && eventBuffers_->isValidEventBufferId(eventBufferId);
    }
    // Declares TOLVI_STATE_CHANGED on the event add-on; a second call throws TolviInternalError.  The
    // add-on's streams point into this instance's set: the add-on goes before the instance.
    void setEventHandler(TolviInstanceEvent* eventAddOn);
    TolviInstanceEvent* getEventHandler() const { return eventHandler_; }
    // The one builder of this instance, made on the first call (which a library of the add-ons
    // serves); destroyed first when the instance goes.
    TolviInstanceBuilder* getBuilder();
    // The enabled TOLVI_STATE_CHANGED streams; null before setEventHandler.
    std::set<EventStream*>* stateChangedStreams() { return stateChangedStreams_.get(); }

    // ---- in-process objects and peers ----
    // Offers object under "instance_getCppInterface" + className.
    template <typename T>
    void addCppInterface(T* object, const std::string& className, const std::string& description) {
        decoder_.registerFunction(this, "instance_getCppInterface" + className,
                                  &TolviInstance::handleGetCppInterface,
                                  cppInterfaceFunctionInfo(description), "TolviInstance");
        CppInterfacePointer& entry = cppInterfaces_[className];
        entry.pointer = uint64_t(reinterpret_cast<uintptr_t>(object));
        entry.typeidName = typeid(T).name();
        entry.typeidHashCode = uint64_t(typeid(T).hash_code());
        entry.sizeOf = sizeof(T);
        entry.pid = CppInterfacePointer::currentProcessId();
    }
    const std::map<std::string, CppInterfacePointer>& cppInterfaces() const { return cppInterfaces_; }
    // Whether instId is an instance of this process (registered through an in-process channel):
    // the predicate when one is set, else the connection's answer, else false.
    bool isInProcessInstance(uint64_t instId) const;
    // Whether instId is registered now (true without a connection).
    bool isRegisteredInstance(uint64_t instId) const;
    void setInProcessPredicate(std::function<bool(uint64_t)> predicate) {
        inProcessPredicate_ = std::move(predicate);
    }

    // Set by the component adapter that serves this instance: an instance never gets a second one.
    bool adapterAttached = false;

    // Deepest nesting that instance_ping2 makes on request.
    static constexpr uint64_t kMaxPingRecursion = 100;

    // Own protocol functions.
    void handleGetProperties(TolviReceivedRequest& request);
    void handlePing(TolviReceivedRequest& request);
    void handlePing2(TolviReceivedRequest& request);
    void handleGetCppInterface(TolviReceivedRequest& request);

    // The registered instance id; all ones before registration.
    uint64_t getInstanceId() const {
        const uint64_t base = callState_.requestIdBase.load();
        return base == kUnregisteredRequestIdBase ? ~uint64_t(0) : base >> 32;
    }
    // The receiver of every message for this instance.
    TolviFunctionDecoder& decoder() { return decoder_; }
    TolviCallState& callState() { return callState_; }
    TolviLogger& logger() { return callState_.logger; }
    const std::string& getInstanceName() const { return instName_; }
    void setThrowOnError(bool on) { defaultCaller_ = on ? &throwingCaller_ : &nonThrowingCaller_; }
    bool getThrowOnError() const { return defaultCaller_->throwOnError; }

    using FunctionMapEntryFunctionoid = TolviFunctionDecoder::FunctionMapEntryFunctionoid<TolviInstance>;

private:
    struct EventCallbackEntry {
        TolviInstance* object = nullptr;
        TolviEventCallbackMember function = nullptr;
    };
    void registerOwnFunctions();
    void registerOwnEventCallbacks();
    static std::string cppInterfaceFunctionInfo(const std::string& description);
    void sendResponse(TolviReceivedRequest& request);
    void answerPendingSyncStep();
    void waitForRunStateFlag(bool TolviInstance::*flag);
    void construct(TolviConnectionInterface* connection, const std::string& instName, unsigned long flags,
                   bool nameFunction);
    void detach();
    void loadInstanceInfoCache();
    uint64_t createGlobalStream(const char* source, const char* ecFunc);

    std::string instName_;
    TolviCallState callState_;
    TolviFunctionDecoder decoder_;
    TolviCaller throwingCaller_{&callState_, true};
    TolviCaller nonThrowingCaller_{&callState_, false};
    TolviCaller* defaultCaller_ = &throwingCaller_;
    InstanceInfo instanceInfo_;
    bool registered_ = false;
    uint64_t channelId_ = ~uint64_t(0);
    mutable std::mutex propertiesMutex_;
    std::map<std::string, TolviValue> properties_;
    std::map<std::string, EventCallbackEntry> eventCallbacks_;
    uint64_t simulationTimeStreamId_ = ~uint64_t(0);
    uint64_t shutdownLeaveStreamId_ = ~uint64_t(0);
    uint64_t registryChangedStreamId_ = ~uint64_t(0);
    TolviEventCallback shutdownLeaveCallback_;
    std::vector<TolviEventCallback> registryChangedCallbacks_;
    std::vector<InstanceInfo> instanceInfoCache_;
    std::vector<int64_t> instanceIndexById_;
    std::map<uint64_t, ResourceCache> resourceCaches_;
    std::function<void()> stateChangedListener_;
    std::map<std::string, CppInterfacePointer> cppInterfaces_;
    std::function<bool(uint64_t)> inProcessPredicate_;

    // Run state: guarded by runStateMutex_, which is never held across a protocol call.
    mutable std::mutex runStateMutex_;
    std::condition_variable runStateChanged_;
    bool simulationTimeRunning_ = false;
    bool runningNotified_ = false;
    bool stoppedNotified_ = false;
    // Set while one thread subscribes, so that no other subscribes twice.
    bool subscribing_ = false;
    // Counts simulation-time events, so that a state read meanwhile does not undo a newer event.
    uint64_t simulationTimeEvents_ = 0;
    TolviEventCallback simulationTimeCallback_;
    // The deferred step pair; read and written on the thread that serves the instance.
    uint64_t pendingSyncStepRequestId_ = ~uint64_t(0);
    uint64_t pendingSyncStepEventBufferId_ = 0;
    TolviInstanceEvent* eventHandler_ = nullptr;
    TolviEventBufferAccess* eventBuffers_ = nullptr;
    std::unique_ptr<std::set<EventStream*>> stateChangedStreams_;
    // Emits TOLVI_STATE_CHANGED on the streams; installed with the event handler.
    std::function<void()> emitStateChanged_;
    TolviInstanceBuilder* builder_ = nullptr;
    void (*destroyBuilder_)(TolviInstanceBuilder*) = nullptr;
};

// Identifier form of a display name: every byte that is no ASCII letter or digit becomes "_", and a
// leading digit gets "_" in front.
std::string toIdentifierName(const std::string& name);
// A value as 64-bit words: numbers and booleans one word, strings and arrays of bytes or words
// packed little-endian, containers nothing.
std::vector<uint64_t> valueToWords(const TolviValue& value);

} // namespace r0main

namespace impl {
inline std::string toIdentifier(const std::string& name) {
    return r0main::toIdentifierName(name);
}
} // namespace impl
} // namespace tolvi
