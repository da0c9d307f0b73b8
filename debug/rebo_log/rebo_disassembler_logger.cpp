// The disassembler wrapper: each operation and each result of the target in the proxy's frame, with
// the target's address on every call element.

#include "debug/rebo_log/rebo_disassembler_logger.h"

#include "debug/rebo_log/rebo_logger.h"

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

using namespace ruravi;

namespace REBO2Logger {

namespace {

using Log = REBO2LoggerXmlGenRun;

struct Operation {
    const char* element;
    // Written only while the flag is on and the call is in the window (otherwise no element and no
    // call number): the operations that a debugger may call once per line of a listing.
    bool gated;
};

// By DisassemblerMethod.
const Operation kOperations[kDisassemblerIdentifiers] = {
    {"REBODisassembler.GetType", false},
    {"REBODisassembler.GetModeCount", false},
    {"REBODisassembler.GetModeNames", false},
    {"REBODisassembler.GetCurrentMode", false},
    {"REBODisassembler.GetDisassembly", true},
    {"REBODisassembler.GetSourceReferenceForAddress", false},
    {"REBODisassembler.GetAddressForSourceReference", false},
    {"REBODisassemblerCB.ReceiveModeName", false},
    {"REBODisassemblerCB.ReceiveSourceReference", false},
    {"REBODisassemblerCB.ReceiveDisassembly", true},
    {"REBO.CAInterface.ObtainInterface", false},
    {"REBODisassembler.GetInstructionType", false},
};

// An operation without parameters writes no "in_params" block.
struct NoInParams {};

// A value's name inside "in_params", or after the call with its direction.
std::string label(bool after, const char* name, const char* suffix) {
    return after ? std::string(name) + suffix : std::string(name);
}

void writeAddressAt(Log& log, const std::string& name, const REBOAddr_t* address) {
    if (address)
        log.writeAddress(name, address->space, address->addr);
    else
        log.writeNull(name);
}

void writeInstructionTypeAt(Log& log, const std::string& name, const uint32_t* type) {
    if (type)
        log.writeInstructionType(name, *type);
    else
        log.writeNull(name);
}

} // namespace

// Handed to the target in place of one call's callback; lives as long as that call.
class REBODisassemblerLogger::CallbackRelay : public REBODisassemblerCB {
public:
    CallbackRelay(REBODisassemblerLogger& wrapper, REBODisassemblerCB* debugger)
        : wrapper_(wrapper), debugger_(debugger) {}

    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override {
        return wrapper_.ObtainInterface(ifName, minRev, actualRev);
    }
    void ReceiveModeName(uint32_t mode, const char* modeName) override {
        wrapper_.receiveModeName(debugger_, mode, modeName);
    }
    void ReceiveSourceReference(const REBOAddr_t& addr, const char* sourceFile,
                                uint32_t sourceLine) override {
        wrapper_.receiveSourceReference(debugger_, addr, sourceFile, sourceLine);
    }
    void ReceiveDisassembly(const REBOAddr_t& addr, const char* opcodes, const char* disassembly) override {
        wrapper_.receiveDisassembly(debugger_, addr, opcodes, disassembly);
    }

private:
    REBODisassemblerLogger& wrapper_;
    REBODisassemblerCB* debugger_;
};

REBODisassemblerLogger::REBODisassemblerLogger(REBODisassembler* target, REBOLogger* logger)
    : target_(target), logger_(logger) {}

REBODisassemblerLogger::~REBODisassemblerLogger() = default;

void REBODisassemblerLogger::setMethodLogging(int index, bool on) {
    if (index < 0 || index >= kDisassemblerIdentifiers) return;
    std::lock_guard<std::mutex> lock(logger_->mutex_);
    logger_->disassemblerFlags_[size_t(index)] = on ? 1 : 0;
}

void REBODisassemblerLogger::setAllMethodsLogging(bool on) {
    std::lock_guard<std::mutex> lock(logger_->mutex_);
    logger_->disassemblerFlags_.fill(on ? 1 : 0);
}

template <class In, class Forward, class After>
auto REBODisassemblerLogger::logged(DisassemblerMethod method, In in, Forward forward, After after) {
    const Operation& operation = kOperations[method];
    std::unique_lock<std::mutex> lock(logger_->mutex_);
    // A copy of the shared pointer keeps the writer alive for the whole call.
    const std::shared_ptr<Log> log = logger_->writer_;
    // Asked once, for the number this call takes: results logged while the target runs move the
    // counter, and a gated call that opened its element must close it.
    const bool detailed =
        logger_->disassemblerFlag(method) && logger_->isCallNumberInWindow(log->callNumber() + 1);
    const bool written = detailed || !operation.gated;
    uint32_t number = 0;
    if (written) {
        log->enterCall(operation.element);
        log->incrementCallNumber();
        log->openCallElementWithThread(operation.element, uint64_t(reinterpret_cast<uintptr_t>(target_)));
        number = log->callNumber();
        if constexpr (!std::is_same_v<In, NoInParams>) {
            if (detailed && logger_->inParams_) {
                log->writeTag("in_params", true, true);
                in(*log);
                log->writeTag("in_params", false, true);
            }
        }
        log->writeTrailer(false, operation.element);
    }
    lock.unlock();
    auto finish = [&](const auto&... result) {
        if (!written) return;
        lock.lock();
        const std::string name = log->returnFromCall(number, operation.element);
        if (detailed) after(*log, result...);
        log->writeTag(name, false, true);
        log->writeTrailer(true, "");
    };
    using Result = decltype(forward());
    if constexpr (std::is_void_v<Result>) {
        forward();
        finish();
    } else {
        const Result result = forward();
        finish(result);
        return result;
    }
}

template <class Values, class Forward>
REBODisassemblerStatus REBODisassemblerLogger::statusCall(DisassemblerMethod method, Values values,
                                                          Forward forward) {
    return logged(
        method, [&](Log& log) { values(log, false); }, forward,
        [&](Log& log, REBODisassemblerStatus status) {
            values(log, true);
            log.writeDisassemblerStatus("return", status);
        });
}

namespace {
constexpr const char* kDropped = "no debugger callback: result dropped";
}

template <class Values, class Deliver>
void REBODisassemblerLogger::receive(DisassemblerMethod method, REBODisassemblerCB* debugger, Values values,
                                     Deliver deliver) {
    logged(
        method, [&](Log& log) { values(log, false); },
        [&] {
            if (debugger) deliver(*debugger);
        },
        [&](Log& log) {
            values(log, true);
            if (!debugger) log.writeNote(kDropped);
        });
}

// ---- The disassembler face ------------------------------------------------------------------------

CAInterface* REBODisassemblerLogger::ObtainInterface(const char* ifName, uint32_t minRev,
                                                     uint32_t* actualRev) {
    // The same names before and after the call; the answer is the target's own and is not written.
    auto values = [&](Log& log) {
        log.writeCString("ifName", ifName);
        log.writeUnsigned("minRev", minRev);
        log.writeUnsignedOrNull("actualRev", actualRev);
    };
    return logged(
        kDisObtainInterface, values, [&] { return target_->ObtainInterface(ifName, minRev, actualRev); },
        [&](Log& log, CAInterface*) { values(log); });
}

REBODisassemblerType REBODisassemblerLogger::GetType() {
    return logged(
        kDisGetType, NoInParams{}, [&] { return target_->GetType(); },
        [](Log& log, REBODisassemblerType type) { log.writeDisassemblerType("return", type); });
}

uint32_t REBODisassemblerLogger::GetModeCount() {
    return logged(
        kDisGetModeCount, NoInParams{}, [&] { return target_->GetModeCount(); },
        [](Log& log, uint32_t count) { log.writeUnsigned("return", count); });
}

uint32_t REBODisassemblerLogger::GetCurrentMode() {
    return logged(
        kDisGetCurrentMode, NoInParams{}, [&] { return target_->GetCurrentMode(); },
        [](Log& log, uint32_t mode) { log.writeUnsigned("return", mode); });
}

void REBODisassemblerLogger::GetModeNames(REBODisassemblerCB* callback) {
    CallbackRelay relay(*this, callback);
    logged(
        kDisGetModeNames, [&](Log& log) { log.writePointer("callback", callback); },
        [&] { target_->GetModeNames(&relay); },
        [&](Log& log) { log.writePointer("callback[out]", callback); });
}

REBODisassemblerStatus REBODisassemblerLogger::GetSourceReferenceForAddress(REBODisassemblerCB* callback,
                                                                            const REBOAddr_t& address) {
    CallbackRelay relay(*this, callback);
    auto values = [&](Log& log, bool after) {
        log.writePointer(label(after, "callback", "[in]"), callback);
        log.writeAddress(label(after, "address", "[out]"), address.space, address.addr);
    };
    return statusCall(kDisGetSourceReferenceForAddress, values,
                      [&] { return target_->GetSourceReferenceForAddress(&relay, address); });
}

REBODisassemblerStatus REBODisassemblerLogger::GetAddressForSourceReference(const char* sourceFile,
                                                                            uint32_t sourceLine,
                                                                            REBOAddr_t* address) {
    auto values = [&](Log& log, bool after) {
        log.writeCString(label(after, "sourceFile", "[in]"), sourceFile);
        log.writeUnsigned(label(after, "sourceLine", "[in]"), sourceLine);
        writeAddressAt(log, label(after, "address", "[out]"), address);
    };
    return statusCall(kDisGetAddressForSourceReference, values,
                      [&] { return target_->GetAddressForSourceReference(sourceFile, sourceLine, address); });
}

REBODisassemblerStatus REBODisassemblerLogger::GetDisassembly(REBODisassemblerCB* callback,
                                                              const REBOAddr_t* address, REBOAddr_t* nextAddr,
                                                              uint32_t mode, uint32_t desiredCount) {
    CallbackRelay relay(*this, callback);
    auto values = [&](Log& log, bool after) {
        log.writePointer(label(after, "callback", "[in]"), callback);
        writeAddressAt(log, label(after, "address", "[in]"), address);
        writeAddressAt(log, label(after, "nextAddr", "[out]"), nextAddr);
        log.writeUnsigned(label(after, "mode", "[in]"), mode);
        log.writeUnsigned(label(after, "desiredCount", "[in]"), desiredCount);
    };
    return statusCall(kDisGetDisassembly, values,
                      [&] { return target_->GetDisassembly(&relay, address, nextAddr, mode, desiredCount); });
}

REBODisassemblerStatus REBODisassemblerLogger::GetInstructionType(const REBOAddr_t* address,
                                                                  uint32_t* insnType) {
    auto values = [&](Log& log, bool after) {
        writeAddressAt(log, label(after, "address", "[in]"), address);
        writeInstructionTypeAt(log, label(after, "insn_type", "[out]"), insnType);
    };
    return statusCall(kDisGetInstructionType, values,
                      [&] { return target_->GetInstructionType(address, insnType); });
}

// ---- Results of the target ------------------------------------------------------------------------

void REBODisassemblerLogger::receiveModeName(REBODisassemblerCB* debugger, uint32_t mode,
                                             const char* modeName) {
    auto values = [&](Log& log, bool after) {
        log.writeUnsigned(label(after, "mode", "[in]"), mode);
        log.writeCString(label(after, "modename", "[out]"), modeName);
    };
    receive(kDisReceiveModeName, debugger, values,
            [&](REBODisassemblerCB& to) { to.ReceiveModeName(mode, modeName); });
}

void REBODisassemblerLogger::receiveSourceReference(REBODisassemblerCB* debugger, const REBOAddr_t& addr,
                                                    const char* sourceFile, uint32_t sourceLine) {
    auto values = [&](Log& log, bool after) {
        log.writeAddress(label(after, "addr", "[in]"), addr.space, addr.addr);
        log.writeCString(label(after, "sourceFile", "[out]"), sourceFile);
        log.writeUnsigned(label(after, "sourceLine", "[in]"), sourceLine);
    };
    receive(kDisReceiveSourceReference, debugger, values,
            [&](REBODisassemblerCB& to) { to.ReceiveSourceReference(addr, sourceFile, sourceLine); });
}

void REBODisassemblerLogger::receiveDisassembly(REBODisassemblerCB* debugger, const REBOAddr_t& addr,
                                                const char* opcodes, const char* disassembly) {
    auto values = [&](Log& log, bool after) {
        log.writeAddress(label(after, "addr", "[in]"), addr.space, addr.addr);
        log.writeCString(label(after, "opcodes", "[out]"), opcodes);
        log.writeCString(label(after, "disassembly", "[out]"), disassembly);
    };
    receive(kDisReceiveDisassembly, debugger, values,
            [&](REBODisassemblerCB& to) { to.ReceiveDisassembly(addr, opcodes, disassembly); });
}

void REBODisassemblerLogger::ReceiveModeName(uint32_t mode, const char* modeName) {
    receiveModeName(nullptr, mode, modeName);
}

void REBODisassemblerLogger::ReceiveSourceReference(const REBOAddr_t& addr, const char* sourceFile,
                                                    uint32_t sourceLine) {
    receiveSourceReference(nullptr, addr, sourceFile, sourceLine);
}

void REBODisassemblerLogger::ReceiveDisassembly(const REBOAddr_t& addr, const char* opcodes,
                                                const char* disassembly) {
    receiveDisassembly(nullptr, addr, opcodes, disassembly);
}

} // namespace REBO2Logger
