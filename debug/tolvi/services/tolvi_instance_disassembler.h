#pragma once
// Disassembly for a debugger: the model side declares its modes and installs the delegates that
// decode instructions; the service checks the mode, reads the bytes through the instance's own
// memory_read and hands them to the disassembly delegate.

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviInstance;
class TolviReceivedRequest;

struct DisassemblyMode {
    std::string name;
    std::string description;
};

struct DisassemblyLine {
    uint64_t addr = 0;
    std::string opcode;
    std::string disass;
};

using DisassemblerCurrentModeFunction = TolviErrorCode (*)(void* object, std::string& mode);
using DisassemblerDisassemblyFunction = TolviErrorCode (*)(void* object, uint64_t address,
                                                           const std::string& mode,
                                                           const std::vector<uint64_t>& data, uint64_t count,
                                                           uint64_t maxAddr,
                                                           std::vector<DisassemblyLine>& lines);
using DisassemblerOpcodeFunction = TolviErrorCode (*)(void* object, const std::vector<uint64_t>& opcode,
                                                      uint64_t address, const std::string& mode,
                                                      const TolviValueMap& context, DisassemblyLine& line);

class TolviInstanceDisassembler {
public:
    explicit TolviInstanceDisassembler(TolviInstance* instance = nullptr);
    TolviInstanceDisassembler(const TolviInstanceDisassembler&) = delete;
    TolviInstanceDisassembler& operator=(const TolviInstanceDisassembler&) = delete;

    // Registers the four disassembler functions; a second attach to one instance fails in the decoder.
    void attachTo(TolviInstance* instance);
    // Duplicate names are kept; the first one is found.
    void addDisassemblyMode(const std::string& name, const std::string& description);
    const std::vector<DisassemblyMode>& getModes() const { return modes_; }
    // "Current" asks the current-mode delegate (whose code is ignored) and counts as valid;
    // otherwise the mode must equal a declared name, byte for byte.
    void validateMode(std::string& mode, bool& valid);

    void setCurrentModeDelegate(void* object, DisassemblerCurrentModeFunction function);
    void setDisassemblyDelegate(void* object, DisassemblerDisassemblyFunction function);
    void setOpcodeDelegate(void* object, DisassemblerOpcodeFunction function);

    // The longest instruction of the model in bytes (default 4): disassembling count instructions
    // reads count times this many bytes.  0 throws TolviInternalError.
    void setMaxInstructionBytes(uint64_t bytes);
    uint64_t getMaxInstructionBytes() const { return maxInstructionBytes_; }

    void handleGetModes(TolviReceivedRequest& request);
    void handleGetCurrentMode(TolviReceivedRequest& request);
    void handleGetDisassembly(TolviReceivedRequest& request);
    void handleDisassembleOpcode(TolviReceivedRequest& request);

private:
    void answerError(TolviReceivedRequest& request, int32_t code, const std::string& message);
    void send(TolviReceivedRequest& request);

    TolviInstance* instance_ = nullptr;
    std::vector<DisassemblyMode> modes_;
    TolviLogger logger_;
    void* currentModeObject_ = nullptr;
    DisassemblerCurrentModeFunction currentMode_;
    void* disassemblyObject_ = nullptr;
    DisassemblerDisassemblyFunction disassembly_;
    void* opcodeObject_ = nullptr;
    DisassemblerOpcodeFunction opcode_;
    uint64_t maxInstructionBytes_ = 4;
};

// The bytes that count instructions of at most maxInstructionBytes each may take from address:
// their product, clipped at the top of the 64-bit address space.
uint64_t disassemblyReadBytes(uint64_t address, uint64_t count, uint64_t maxInstructionBytes);

} // namespace r0main
} // namespace tolvi
