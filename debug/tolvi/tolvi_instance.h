#pragma once
// A debug-protocol instance: the calling side (its call state and callFunction) and its properties.

#include "debug/tolvi/tolvi_function_decoder.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_pending_request_set.h"
#include "debug/tolvi/tolvi_proxy.h"
#include "debug/tolvi/tolvi_value.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviRequest;
struct InstanceInfo;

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

class TolviInstance {
public:
    // connection runs the caller's queued messages, router takes every outgoing message.  The
    // instance starts unregistered: calls fail with E_not_connected until it has an id.
    TolviInstance(TolviConnectionInterface* connection, TolviInterface* router, const std::string& instName);
    TolviInstance(const TolviInstance&) = delete;
    TolviInstance& operator=(const TolviInstance&) = delete;
    virtual ~TolviInstance();

    // Sends the request and, unless it is a notification, waits for its response.  True exactly
    // for a success response; an error response throws TolviErrorExceptionRequest with
    // throwOnError, else sets the last error message and returns false.  Defects of the response
    // throw the encoding errors.
    static bool callFunction(TolviCallState& state, TolviRequest& request, bool throwOnError);
    bool callFunction(TolviRequest& request) { return callFunction(callState_, request, throwOnError_); }

    // Asks the global instance for the debug server's port; the request's error code.
    int32_t tcpServerGetPort(uint16_t& port);

    // The registered instances whose names start with prefix.  With getProperties each carries its
    // properties, fetched one instance at a time when the registry does not deliver them.  The
    // exchange's error code (0 on success); with throwOnError a failed call throws instead.
    int32_t instanceRegistryGetList(std::vector<InstanceInfo>& list, const std::string& prefix,
                                    bool getProperties);

    // Registration moves the request-id base: 0 while the registration request is under way, the
    // instance id above the counter once registered, the unregistered base after a failure.
    void beginRegistration() { callState_.requestIdBase = 0; }
    void registrationSucceeded(uint64_t instanceId) { callState_.requestIdBase = instanceId << 32; }
    void registrationFailed() { callState_.requestIdBase = kUnregisteredRequestIdBase; }

    // A String or NumberU64 property; a later value of the same name replaces the earlier one.
    void setInstanceProperty(const std::string& name, const std::string& value);
    void setInstanceProperty(const std::string& name, uint64_t value);
    std::map<std::string, TolviValue> getInstanceProperties() const;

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
    void setThrowOnError(bool on) { throwOnError_ = on; }
    bool getThrowOnError() const { return throwOnError_; }

    using FunctionMapEntryFunctionoid = TolviFunctionDecoder::FunctionMapEntryFunctionoid<TolviInstance>;

private:
    std::string instName_;
    TolviCallState callState_;
    TolviFunctionDecoder decoder_;
    bool throwOnError_ = false;
    mutable std::mutex propertiesMutex_;
    std::map<std::string, TolviValue> properties_;
};

} // namespace r0main
} // namespace tolvi
