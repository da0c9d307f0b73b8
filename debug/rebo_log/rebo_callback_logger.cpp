// The callback wrapper: each callback of the target is written to the proxy's log in the proxy's
// frame and passed on unchanged to the debugger's object.

#include "debug/rebo_log/rebo_logger.h"

#include <cstring>
#include <string>
#include <type_traits>

using namespace ruravi;

namespace REBO2Logger {

namespace {

enum CallbackId : int {
    kAppliOpen = 0,
    kAppliInput = 1,
    kAppliOutput = 2,
    kAppliClose = 3,
    kModeChange = 4,
    kReset = 5,
    kCycleTick = 6,
    kKillInterface = 7,
    kBypass = 8,
    kLookupSymbol = 9,
    kDoString = 10,
    kRefresh = 11,
    kObtainInterface = 12,
};

// A buffer of `count` bytes that need not hold a terminator: at most `count` bytes are written.
void writeBuffer(REBO2LoggerXmlGenRun& log, std::string_view name, const char* buffer, uint32_t count) {
    if (!buffer)
        log.writeCString(name, nullptr);
    else
        log.writeString(name, std::string_view(buffer, strnlen(buffer, count)));
}

// A name as written inside "in_params", or after the call with its suffix.
std::string named(bool after, const char* name, const char* suffix) {
    return after ? std::string(name) + suffix : std::string(name);
}

// The values of appliInput and appliOutput.
void writeStreamValues(REBO2LoggerXmlGenRun& log, bool after, uint32_t streamId, uint32_t count,
                       const uint32_t* actualCount, const char* buffer) {
    log.writeUnsigned(named(after, "streamId", "[in]"), streamId);
    log.writeUnsigned(named(after, "count", "[in]"), count);
    log.writeUnsignedOrNull(named(after, "actualCount", "[out]"), actualCount);
    writeBuffer(log, named(after, "buffer", "[out]"), buffer, count);
}

// The names of the command of bypass or the symbol of lookupSymbol.
struct CommandNames {
    const char* length;
    const char* text;
};

// The values of bypass and lookupSymbol: a command (or symbol), and the response buffer.
void writeCommandValues(REBO2LoggerXmlGenRun& log, bool after, const CommandNames& names, uint32_t length,
                        const char* text, uint32_t maxResponseLength, const char* response) {
    log.writeUnsigned(named(after, names.length, "[in]"), length);
    log.writeCString(named(after, names.text, "[in]"), text);
    log.writeUnsigned(named(after, "maxResponseLength", "[in]"), maxResponseLength);
    writeBuffer(log, named(after, "response", "[out]"), response, maxResponseLength);
}

} // namespace

REBOCallbackLogger::REBOCallbackLogger(REBOLogger* proxy, REBOCallbackObj* wrapped)
    : proxy_(proxy), wrapped_(wrapped) {}

REBOCallbackLogger::~REBOCallbackLogger() = default;

template <class Forward, class In, class After>
auto REBOCallbackLogger::logCallback(std::string_view element, int flag, In in, Forward forward, After after) {
    using Result = decltype(forward());
    std::unique_lock<std::mutex> lock(proxy_->mutex_);
    // A copy of the shared pointer keeps the writer alive for the whole callback.
    const std::shared_ptr<REBO2LoggerXmlGenRun> log = proxy_->writer_;
    log->enterCall(element);
    log->incrementCallNumber();
    log->openCallElement(element);
    const uint32_t number = log->callNumber();
    auto detailed = [&] { return flag >= 0 && proxy_->callbackFlag(flag) && proxy_->isCallInWindowLocked(); };
    if (detailed() && proxy_->inParams_) {
        log->writeTag("in_params", true, true);
        in(*log);
        log->writeTag("in_params", false, true);
    }
    log->writeTrailer(false, element);
    lock.unlock();
    auto finish = [&](auto&&... result) {
        lock.lock();
        const std::string name = log->returnFromCall(number, element);
        if (detailed()) after(*log, result...);
        log->writeTag(name, false, true);
        log->writeTrailer(true, "");
    };
    if constexpr (std::is_void_v<Result>) {
        forward();
        finish();
    } else {
        Result result = forward();
        finish(result);
        return result;
    }
}

namespace {
constexpr auto kNothing = [](REBO2LoggerXmlGenRun&) {};
}

CAInterface* REBOCallbackLogger::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    auto values = [&](REBO2LoggerXmlGenRun& log, const char* revSuffix, std::string_view nameName,
                      std::string_view minName) {
        if (ifName)
            log.writeString(nameName, ifName);
        else
            log.writeNull(nameName);
        log.writeUnsigned(minName, minRev);
        log.writeUnsignedOrNull(revSuffix, actualRev);
    };
    return logCallback(
        "REBO.CAInterface.ObtainInterface", kObtainInterface,
        [&](REBO2LoggerXmlGenRun& log) { values(log, "actualRev", "ifName", "minRev"); },
        [&] { return wrapped_->ObtainInterface(ifName, minRev, actualRev); },
        [&](REBO2LoggerXmlGenRun& log, CAInterface*) { values(log, "actualRev[out]", "ifName[in]", "minRev[in]"); });
}

uint32_t REBOCallbackLogger::appliOpen(const char* sFileName, const char* mode) {
    return logCallback(
        "REBOCallbackObj.appliOpen", kAppliOpen,
        [&](REBO2LoggerXmlGenRun& log) {
            log.writeCString("sFileName", sFileName);
            log.writeCString("mode", mode);
        },
        [&] { return wrapped_->appliOpen(sFileName, mode); },
        [&](REBO2LoggerXmlGenRun& log, uint32_t result) {
            log.writeCString("sFileName[in]", sFileName);
            log.writeCString("mode[in]", mode);
            log.writeUnsigned("return", result);
        });
}

void REBOCallbackLogger::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) {
    logCallback(
        "REBOCallbackObj.appliInput", kAppliInput,
        [&](REBO2LoggerXmlGenRun& log) { writeStreamValues(log, false, streamId, count, actualCount, buffer); },
        [&] { wrapped_->appliInput(streamId, count, actualCount, buffer); },
        [&](REBO2LoggerXmlGenRun& log) { writeStreamValues(log, true, streamId, count, actualCount, buffer); });
}

void REBOCallbackLogger::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) {
    logCallback(
        "REBOCallbackObj.appliOutput", kAppliOutput,
        [&](REBO2LoggerXmlGenRun& log) { writeStreamValues(log, false, streamId, count, actualCount, buffer); },
        [&] { wrapped_->appliOutput(streamId, count, actualCount, buffer); },
        [&](REBO2LoggerXmlGenRun& log) { writeStreamValues(log, true, streamId, count, actualCount, buffer); });
}

uint32_t REBOCallbackLogger::appliClose(uint32_t streamID) {
    return logCallback(
        "REBOCallbackObj.appliClose", kAppliClose,
        [&](REBO2LoggerXmlGenRun& log) { log.writeUnsigned("streamID", streamID); },
        [&] { return wrapped_->appliClose(streamID); },
        [&](REBO2LoggerXmlGenRun& log, uint32_t result) {
            log.writeUnsigned("streamID[in]", streamID);
            log.writeUnsigned("return", result);
        });
}

void REBOCallbackLogger::doString(const char* stringArg) {
    logCallback(
        "REBOCallbackObj.doString", kDoString,
        [&](REBO2LoggerXmlGenRun& log) { log.writeCString("stringArg", stringArg); },
        [&] { wrapped_->doString(stringArg); },
        [&](REBO2LoggerXmlGenRun& log) { log.writeCString("stringArg[in]", stringArg); });
}

void REBOCallbackLogger::modeChange(uint32_t newMode, uint32_t bptNumber) {
    logCallback(
        "REBOCallbackObj.modeChange", kModeChange,
        [&](REBO2LoggerXmlGenRun& log) {
            log.writeExecMode("newMode", newMode);
            log.writeUnsigned("bptNumber", bptNumber);
        },
        [&] { wrapped_->modeChange(newMode, bptNumber); },
        [&](REBO2LoggerXmlGenRun& log) {
            log.writeExecMode("newMode[in]", newMode);
            log.writeUnsigned("bptNumber[in]", bptNumber);
        });
}

void REBOCallbackLogger::reset(uint32_t resetLevel) {
    logCallback(
        "REBOCallbackObj.reset", kReset,
        [&](REBO2LoggerXmlGenRun& log) { log.writeUnsigned("resetLevel", resetLevel); },
        [&] { wrapped_->reset(resetLevel); },
        [&](REBO2LoggerXmlGenRun& log) { log.writeUnsigned("resetLevel[in]", resetLevel); });
}

// Neither tick nor kill tests a flag or the window: their element is written on every call.
void REBOCallbackLogger::cycleTick() {
    logCallback("REBOCallbackObj.cycleTick", -1, kNothing, [&] { wrapped_->cycleTick(); }, kNothing);
}

void REBOCallbackLogger::killInterface() {
    logCallback("REBOCallbackObj.killInterface", -1, kNothing, [&] { wrapped_->killInterface(); }, kNothing);
}

uint32_t REBOCallbackLogger::bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                    char* response) {
    const CommandNames names{"commandLength", "command"};
    return logCallback(
        "REBOCallbackObj.bypass", kBypass,
        [&](REBO2LoggerXmlGenRun& log) {
            writeCommandValues(log, false, names, commandLength, command, maxResponseLength, response);
        },
        [&] { return wrapped_->bypass(commandLength, command, maxResponseLength, response); },
        [&](REBO2LoggerXmlGenRun& log, uint32_t result) {
            writeCommandValues(log, true, names, commandLength, command, maxResponseLength, response);
            log.writeUnsigned("return", result);
        });
}

uint32_t REBOCallbackLogger::lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                          char* response) {
    const CommandNames names{"symbolLength", "symbol"};
    return logCallback(
        "REBOCallbackObj.lookupSymbol", kLookupSymbol,
        [&](REBO2LoggerXmlGenRun& log) {
            writeCommandValues(log, false, names, symbolLength, symbol, maxResponseLength, response);
        },
        [&] { return wrapped_->lookupSymbol(symbolLength, symbol, maxResponseLength, response); },
        [&](REBO2LoggerXmlGenRun& log, uint32_t result) {
            writeCommandValues(log, true, names, symbolLength, symbol, maxResponseLength, response);
            log.writeUnsigned("return", result);
        });
}

void REBOCallbackLogger::refresh(uint32_t refreshReason) {
    logCallback(
        "REBOCallbackObj.refresh", kRefresh,
        [&](REBO2LoggerXmlGenRun& log) { log.writeUnsigned("refreshReason", refreshReason); },
        [&] { wrapped_->refresh(refreshReason); },
        [&](REBO2LoggerXmlGenRun& log) { log.writeUnsigned("refreshReason[in]", refreshReason); });
}

// ---- Flag setters: the proxy's callback flags --------------------------------------------------------

void REBOCallbackLogger::setCallbackLogging(int id, bool on) {
    if (id >= 0 && id < kCallbackIdentifiers) proxy_->callbackFlags_[size_t(id)] = on ? 1 : 0;
}
void REBOCallbackLogger::setAllCallbackLogging(bool on) {
    proxy_->callbackFlags_.fill(on ? 1 : 0);
}
void REBOCallbackLogger::setApplicationCallbackLogging(bool on) {
    for (int id : {kAppliOpen, kAppliInput, kAppliOutput, kAppliClose, kDoString}) setCallbackLogging(id, on);
}
void REBOCallbackLogger::setExecutionCallbackLogging(bool on) {
    for (int id : {kModeChange, kReset, kCycleTick, kKillInterface}) setCallbackLogging(id, on);
}
void REBOCallbackLogger::setCommandCallbackLogging(bool on) {
    for (int id : {kBypass, kLookupSymbol}) setCallbackLogging(id, on);
}

} // namespace REBO2Logger
