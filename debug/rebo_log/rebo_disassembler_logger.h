#pragma once
// The logging wrapper of a target's disassembler, handed out by the call-logging proxy in place of the
// target's own: every disassembler call, and every result the target delivers through the callback,
// becomes a call element of the proxy's log (with the target's address as disassembler_address) and
// is passed on unchanged.
//
// Each call that takes a callback hands the target a relay of its own that carries that call's
// callback, so that callers using one wrapper at once (the remote server's receiver thread and the
// simulation thread) each receive their own results.

#include "framework/component/rebo.h"

#include <cstdint>
#include <string_view>

namespace REBO2Logger {

class REBOLogger;
class REBO2LoggerXmlGenRun;

// The operations by the index of their logging flag (the logger's disassembler identifiers).
enum DisassemblerMethod : int {
    kDisGetType = 0,
    kDisGetModeCount = 1,
    kDisGetModeNames = 2,
    kDisGetCurrentMode = 3,
    kDisGetDisassembly = 4,
    kDisGetSourceReferenceForAddress = 5,
    kDisGetAddressForSourceReference = 6,
    kDisReceiveModeName = 7,
    kDisReceiveSourceReference = 8,
    kDisReceiveDisassembly = 9,
    kDisObtainInterface = 10,
    kDisGetInstructionType = 11,
};

class REBODisassemblerLogger : public ruravi::REBODisassembler, public ruravi::REBODisassemblerCB {
public:
    // Neither pointer is owned; the logger outlives the wrapper.
    REBODisassemblerLogger(ruravi::REBODisassembler* target, REBOLogger* logger);
    ~REBODisassemblerLogger() override;
    REBODisassemblerLogger(const REBODisassemblerLogger&) = delete;
    REBODisassemblerLogger& operator=(const REBODisassemblerLogger&) = delete;

    // Both faces: forwarded to the target's disassembler, whose answer is returned as it is.
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;

    ruravi::REBODisassemblerType GetType() override;
    uint32_t GetModeCount() override;
    void GetModeNames(ruravi::REBODisassemblerCB* callback) override;
    uint32_t GetCurrentMode() override;
    ruravi::REBODisassemblerStatus GetSourceReferenceForAddress(ruravi::REBODisassemblerCB* callback,
                                                                const ruravi::REBOAddr_t& address) override;
    ruravi::REBODisassemblerStatus GetAddressForSourceReference(const char* sourceFile, uint32_t sourceLine,
                                                                ruravi::REBOAddr_t* address) override;
    ruravi::REBODisassemblerStatus GetDisassembly(ruravi::REBODisassemblerCB* callback,
                                                  const ruravi::REBOAddr_t* address,
                                                  ruravi::REBOAddr_t* nextAddr, uint32_t mode,
                                                  uint32_t desiredCount) override;
    ruravi::REBODisassemblerStatus GetInstructionType(const ruravi::REBOAddr_t* address,
                                                      uint32_t* insnType) override;

    // The callback face.  The target gets a per-call relay, never this face, so a result arriving here
    // belongs to no call and has no debugger callback: it is logged and dropped.
    void ReceiveModeName(uint32_t mode, const char* modeName) override;
    void ReceiveSourceReference(const ruravi::REBOAddr_t& addr, const char* sourceFile,
                                uint32_t sourceLine) override;
    void ReceiveDisassembly(const ruravi::REBOAddr_t& addr, const char* opcodes,
                            const char* disassembly) override;

    // The logger's flag of one operation (index 0 to 11, DisassemblerMethod), or of all twelve.
    void setMethodLogging(int index, bool on);
    void setAllMethodsLogging(bool on);

    ruravi::REBODisassembler* target() const { return target_; }

private:
    class CallbackRelay;

    // The frame of every operation: start phase under the logger's mutex, the forwarded call without
    // it, closing phase under it again.  Whether the values are written is decided once, at the start.
    template <class In, class Forward, class After>
    auto logged(DisassemblerMethod method, In in, Forward forward, After after);
    // An operation whose `values` (log, after) are written in both groups, then its status as "return".
    template <class Values, class Forward>
    ruravi::REBODisassemblerStatus statusCall(DisassemblerMethod method, Values values, Forward forward);
    // A result of the target for `debugger`, which `deliver` passes it to; none: logged and dropped.
    template <class Values, class Deliver>
    void receive(DisassemblerMethod method, ruravi::REBODisassemblerCB* debugger, Values values,
                 Deliver deliver);
    // One result of the target, for the debugger's callback `debugger` (null: none, dropped).
    void receiveModeName(ruravi::REBODisassemblerCB* debugger, uint32_t mode, const char* modeName);
    void receiveSourceReference(ruravi::REBODisassemblerCB* debugger, const ruravi::REBOAddr_t& addr,
                                const char* sourceFile, uint32_t sourceLine);
    void receiveDisassembly(ruravi::REBODisassemblerCB* debugger, const ruravi::REBOAddr_t& addr,
                            const char* opcodes, const char* disassembly);

    ruravi::REBODisassembler* target_;
    REBOLogger* logger_;
};

} // namespace REBO2Logger
