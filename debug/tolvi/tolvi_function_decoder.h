#pragma once
// The entrance of every message for an instance: requests and notifications go to the handler
// registered under the method name, responses to the response handler (the instance's pending
// request set).  Messages come from peers: whatever they hold, nothing leaves the decoder as an
// exception; a request that cannot be handled is answered with an error response, or logged when
// it cannot be answered.

#include "debug/tolvi/tolvi_proxy.h"
#include "debug/tolvi/tolvi_records.h"
#include "debug/tolvi/tolvi_value.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tolvi {
namespace r0main {

class TolviInstance;
class TolviLogger;
class TolviReceivedRequest;
class TolviU64Buffer;
class TolviU64JsonReader;

// A FunctionInfo as a proxy keeps it: description, arguments by name, result.
struct FunctionInfoRecord {
    std::string description;
    std::map<std::string, ArgumentInfo> args;
    ArgumentInfo retval;
};
// Reads a Map[String]FunctionInfo; missing members throw TolviErrorUnknownMember, others are
// skipped.  A name given twice keeps the later record.
void readFunctionInfoMap(TolviU64JsonReader& reader, std::map<std::string, FunctionInfoRecord>& out);
// One Object: description, args in name order, retval.
void appendFunctionInfo(TolviU64Buffer& out, const FunctionInfoRecord& info);
// A value description: type, then what is not empty.
void appendValueInfo(TolviU64Buffer& out, const ArgumentInfo& info);

class TolviFunctionDecoder : public TolviInterface {
public:
    class FunctionMapEntry {
    public:
        virtual ~FunctionMapEntry() = default;
        virtual void call(TolviReceivedRequest& request) = 0;

        // The parsed FunctionInfo, member order as written.
        TolviValue functionInfo;
    };

    // Calls a member function of T that takes the received request.
    template <typename T> class FunctionMapEntryFunctionoid : public FunctionMapEntry {
    public:
        using Handler = void (T::*)(TolviReceivedRequest&);
        FunctionMapEntryFunctionoid(T* object, Handler handler) : object(object), handler(handler) {}
        void call(TolviReceivedRequest& request) override { (object->*handler)(request); }

        T* object;
        Handler handler;
    };

    // Registers the decoder's own functions; argument checking from TOLVI_CHECK_UNSUPPORTED_ARGUMENTS.
    TolviFunctionDecoder(TolviLogger* logger, TolviInstance* owner);
    TolviFunctionDecoder(const TolviFunctionDecoder&) = delete;
    TolviFunctionDecoder& operator=(const TolviFunctionDecoder&) = delete;
    virtual ~TolviFunctionDecoder();

    // A name registered twice throws TolviInternalError and keeps the first.  FunctionInfo text that
    // does not parse is logged; without a complete value the registration fails.
    template <typename T>
    void registerFunction(T* object, const std::string& name, void (T::*handler)(TolviReceivedRequest&),
                          const std::string& functionInfoJson, const std::string& loggerName) {
        checkNotRegistered(name);
        std::unique_ptr<FunctionMapEntry> entry(new FunctionMapEntryFunctionoid<T>(object, handler));
        parseFunctionInfo(name, functionInfoJson, loggerName, entry->functionInfo);
        functionMap[name] = std::move(entry);
    }
    // With the FunctionInfo text of the program's table for that name.
    template <typename T>
    void registerFunction(T* object, const std::string& name, void (T::*handler)(TolviReceivedRequest&),
                          const std::string& loggerName) {
        registerFunction(object, name, handler, functionInfoTextFor(name), loggerName);
    }
    void unregisterFunction(const std::string& name);

    // One complete message, its length from its header.
    uint32_t tolviHandleMessage(const uint64_t* message) override;
    // One message within receivedWords words.
    uint32_t tolviHandleMessage(const uint64_t* message, uint64_t receivedWords);
    // The entry of a registered function, null for none; it lives until the function is unregistered.
    FunctionMapEntry* findFunction(const std::string& name) const;
    // One request for a function found before, run and answered as tolviHandleMessage does but without
    // a look into the function table (which another thread may change meanwhile).
    void handleRequestFor(FunctionMapEntry& function, const uint64_t* message, uint64_t receivedWords);

    void forwardResponsesTo(TolviInterface* handler) { responseHandler = handler; }
    void setOutgoingInterface(TolviInterface* outgoing) { outgoingInterface = outgoing; }
    // Sends the request's response through the outgoing interface (dropped without one).
    void sendResponse(TolviReceivedRequest& request);
    // Names of the request's params that the FunctionInfo does not declare ("instId" always is):
    // the first throws E_unsupported_argument_name.
    static void getArgumentsChecked(const TolviReceivedRequest& request, const TolviValue& functionInfo);

    std::map<std::string, std::unique_ptr<FunctionMapEntry>> functionMap;
    std::map<std::string, uint64_t> proxyFunctionNames;
    TolviInterface* responseHandler = nullptr;
    TolviInterface* outgoingInterface = nullptr;
    TolviLogger* logger;
    bool checkUnsupportedArguments = false;
    TolviInstance* ownerInstance;

private:
    void checkNotRegistered(const std::string& name) const;
    static void parseFunctionInfo(const std::string& name, const std::string& json,
                                  const std::string& loggerName, TolviValue& out);
    static std::string functionInfoTextFor(const std::string& name);
    void tolviHandleRequest(const uint64_t* message, uint64_t receivedWords, FunctionMapEntry* known = nullptr);
    void answerMalformed(const uint64_t* message, uint64_t receivedWords);

    void handleCheckFunctionSupport(TolviReceivedRequest& request);
    void handleGetFunctionInfo(TolviReceivedRequest& request);
    void handleRegisterProxyFunction(TolviReceivedRequest& request);
    void handleUnregisterProxyFunction(TolviReceivedRequest& request);
    // Forwards a call of a proxy function to its target; sends no answer of its own.
    void callProxiedFunction(TolviReceivedRequest& request);
};

} // namespace r0main
} // namespace tolvi
