#include "debug/tolvi/services/tolvi_instance_disassembler.h"

#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

namespace tolvi {
namespace r0main {

namespace {

const char kTolviInstanceDisassemblerClassName[] = "TolviInstanceDisassembler";
const char kUnknownMode[] = "mode is not supported";

TolviErrorCode notImplementedCurrentMode(void*, std::string&) {
    return E_not_implemented;
}
TolviErrorCode notImplementedDisassembly(void*, uint64_t, const std::string&, const std::vector<uint64_t>&,
                                         uint64_t, uint64_t, std::vector<DisassemblyLine>&) {
    return E_not_implemented;
}
TolviErrorCode notImplementedOpcode(void*, const std::vector<uint64_t>&, uint64_t, const std::string&,
                                    const TolviValueMap&, DisassemblyLine&) {
    return E_not_implemented;
}

void writeLine(TolviU64Buffer& out, const DisassemblyLine& line) {
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
    object.addMemberU64("addr", line.addr);
    object.addMemberString("opcode", line.opcode);
    object.addMemberString("disass", line.disass);
    object.closeObject();
}

} // namespace

uint64_t disassemblyReadBytes(uint64_t address, uint64_t count, uint64_t maxInstructionBytes) {
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(count, maxInstructionBytes, &bytes)) bytes = ~uint64_t(0);
    // The last byte read is at address + bytes - 1, at most all ones.
    if (bytes != 0 && bytes - 1 > ~address) bytes = ~address + 1;
    return bytes;
}

TolviInstanceDisassembler::TolviInstanceDisassembler(TolviInstance* instance)
    : logger_(""), currentMode_(&notImplementedCurrentMode), disassembly_(&notImplementedDisassembly),
      opcode_(&notImplementedOpcode) {
    if (instance) attachTo(instance);
}

void TolviInstanceDisassembler::attachTo(TolviInstance* instance) {
    instance_ = instance;
    logger_.name = instance->getInstanceName();
    TolviFunctionDecoder& decoder = instance->decoder();
    decoder.registerFunction(this, "disassembler_getModes", &TolviInstanceDisassembler::handleGetModes,
                             kTolviInstanceDisassemblerClassName);
    decoder.registerFunction(this, "disassembler_getCurrentMode",
                             &TolviInstanceDisassembler::handleGetCurrentMode,
                             kTolviInstanceDisassemblerClassName);
    decoder.registerFunction(this, "disassembler_getDisassembly",
                             &TolviInstanceDisassembler::handleGetDisassembly,
                             kTolviInstanceDisassemblerClassName);
    decoder.registerFunction(this, "disassembler_disassembleOpcode",
                             &TolviInstanceDisassembler::handleDisassembleOpcode,
                             kTolviInstanceDisassemblerClassName);
}

void TolviInstanceDisassembler::addDisassemblyMode(const std::string& name, const std::string& description) {
    modes_.push_back({name, description});
}

void TolviInstanceDisassembler::setCurrentModeDelegate(void* object,
                                                       DisassemblerCurrentModeFunction function) {
    currentModeObject_ = object;
    currentMode_ = function;
}

void TolviInstanceDisassembler::setDisassemblyDelegate(void* object,
                                                       DisassemblerDisassemblyFunction function) {
    disassemblyObject_ = object;
    disassembly_ = function;
}

void TolviInstanceDisassembler::setOpcodeDelegate(void* object, DisassemblerOpcodeFunction function) {
    opcodeObject_ = object;
    opcode_ = function;
}

void TolviInstanceDisassembler::setMaxInstructionBytes(uint64_t bytes) {
    if (bytes == 0)
        throw TolviInternalError("TolviInstanceDisassembler: an instruction has at least one byte");
    maxInstructionBytes_ = bytes;
}

void TolviInstanceDisassembler::validateMode(std::string& mode, bool& valid) {
    if (mode == "Current") {
        currentMode_(currentModeObject_, mode);
        valid = true;
        return;
    }
    valid = false;
    for (const DisassemblyMode& m : modes_) {
        if (m.name == mode) {
            valid = true;
            return;
        }
    }
}

void TolviInstanceDisassembler::send(TolviReceivedRequest& request) {
    if (instance_) instance_->decoder().sendResponse(request);
}

void TolviInstanceDisassembler::answerError(TolviReceivedRequest& request, int32_t code,
                                            const std::string& message) {
    request.setErrorResponse(code, message, std::string());
    send(request);
}

void TolviInstanceDisassembler::handleGetModes(TolviReceivedRequest& request) {
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter array = TolviU64JsonWriter::openArray(out);
    for (const DisassemblyMode& mode : modes_) {
        TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
        object.addMemberString("name", mode.name);
        object.addMemberString("description", mode.description);
        object.closeObject();
        array.incrementCount();
    }
    array.closeArray();
    send(request);
}

void TolviInstanceDisassembler::handleGetCurrentMode(TolviReceivedRequest& request) {
    std::string mode;
    const TolviErrorCode code = currentMode_(currentModeObject_, mode);
    if (code != E_ok) return answerError(request, code, "Failed to get the current disassembly mode");
    request.beginResult().appendString(mode);
    send(request);
}

void TolviInstanceDisassembler::handleGetDisassembly(TolviReceivedRequest& request) {
    uint64_t spaceId = 0, address = 0, maxAddr = ~uint64_t(0), count = 0;
    request.getArgU64("spaceId", spaceId);
    request.getArgU64("address", address);
    request.getOptionalArgU64("maxAddr", maxAddr);
    TolviValueMap attrib;
    request.getOptionalArgMap("attrib", attrib);
    request.getArgU64("count", count);
    if (count == 0) return answerError(request, E_data_size_error, "Count must be non-zero");
    std::string mode;
    request.getArgString("mode", mode);
    bool valid = false;
    validateMode(mode, valid);
    if (!valid) return answerError(request, E_unknown_disassembly_mode, kUnknownMode);

    // The memory service answers its own errors (unknown space, range, size); they end this call.
    TolviRequest read("memory_read", instance_->getInstanceId());
    TolviU64JsonWriter params = read.params();
    params.addMemberU64("spaceId", spaceId);
    params.addMemberU64("address", address);
    params.addMemberU64("byteWidth", 1);
    params.addMemberU64("count", disassemblyReadBytes(address, count, maxInstructionBytes_));
    TolviInstance::callFunction(instance_->callState(), read, true);
    std::vector<uint64_t> data;
    {
        TolviU64JsonObjectReader result = read.result.openObject();
        if (!result.findMember("data")) throw TolviErrorUnknownMember(std::string("data"));
        result.reader->readU64Array(data);
    }

    std::vector<DisassemblyLine> lines;
    const TolviErrorCode code = disassembly_(disassemblyObject_, address, mode, data, count, maxAddr, lines);
    if (code != E_ok) return answerError(request, code, "Failed to get the disassembly");
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter array = TolviU64JsonWriter::openArray(out);
    for (const DisassemblyLine& line : lines) {
        writeLine(out, line);
        array.incrementCount();
    }
    array.closeArray();
    send(request);
}

void TolviInstanceDisassembler::handleDisassembleOpcode(TolviReceivedRequest& request) {
    uint64_t address = 0;
    std::vector<uint64_t> opcode;
    TolviValueMap context;
    std::string mode;
    request.getArgU64("address", address);
    request.getArgU64Array("opcode", opcode);
    request.getOptionalArgMap("context", context);
    request.getArgString("mode", mode);
    bool valid = false;
    validateMode(mode, valid);
    if (!valid) return answerError(request, E_unknown_disassembly_mode, kUnknownMode);
    DisassemblyLine line;
    const TolviErrorCode code = opcode_(opcodeObject_, opcode, address, mode, context, line);
    if (code != E_ok) return answerError(request, code, "Failed to get the current opcode disassembly");
    writeLine(request.beginResult(), line);
    send(request);
}

} // namespace r0main
} // namespace tolvi
