/*
 * Connects a debugger to one executing core. The constructor publishes memory and registers, whose
 * callbacks go straight to the core. Run and step requests are first checked against the core's
 * state; steps of cycles, from the step call or the bypass command, meet in stepCycles, which arms
 * the core before starting the simulation. While it runs, the breakpoint queries tell where to
 * stop and hit reports the stop. Loading an application sends the object loader's output through
 * LoadClient into the core's memory and its record of the loaded image.
 */
#include "standins/coremodel/core_debug.h"

#include "loaders/gz_file_interface.h"
#include "loaders/object_loader.h"
#include "standins/coremodel/executing_core.h"

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace korctmodel {

namespace {

using namespace ruravi;

// Writes what the object loader places through the core's debug accesses; remembers the start.
class LoadClient : public ObjectLoaderInterface {
public:
    explicit LoadClient(ExecutingCore& core) : core_(core) {}
    // A packet enters the loaded image only if the core took its bytes. The callback returns
    // nothing, so a refusal is kept in failed_ for doLoadApplication to find after the load; later
    // refusals do not replace the first.
    void putPacket(uint32_t, uint64_t address, const uint8_t* data, uint32_t bytes, uint32_t,
                   uint32_t) override {
        if (core_.loadBytes(address, data, bytes))
            core_.loadedImage().add(address, bytes);
        else if (failed_ == std::numeric_limits<uint64_t>::max())
            failed_ = address;
    }
    void putZeros(uint32_t, uint64_t address, uint64_t bytes, uint32_t, uint32_t) override {
        // Starts as the region's own address; loadZeros gets a pointer to it so that it can name
        // the place inside the region that was refused.
        uint64_t at = address;
        if (core_.loadZeros(address, bytes, &at)) {
            core_.loadedImage().add(address, bytes);
        } else if (failed_ == std::numeric_limits<uint64_t>::max()) {
            failed_ = at;
            zeroRange_ = bytes;
        }
    }
    void putSymbol(uint32_t, const char* name, uint64_t address, uint64_t, uint32_t binding, uint32_t type) override {
        core_.loadedImage().addSymbol(name, address, binding, type);
    }
    // The image learns the entry at once, but the core's start address and PC change only when
    // doLoadApplication has seen the whole load succeed.
    void putProgramExecutionStartAddress(uint64_t address) override {
        start_ = address;
        hasStart_ = true;
        core_.loadedImage().setEntry(address);
    }
    void putSourceReference(uint32_t, uint64_t, const char*, uint32_t) override {}
    void putSpecificObjectInfo(uint32_t, const char*, const char*, uint64_t, const void*) override {}

    bool hasStart_ = false;
    uint64_t start_ = 0;
    // The largest address stands for no failure, here and in the test after the load.
    uint64_t failed_ = std::numeric_limits<uint64_t>::max();
    uint64_t zeroRange_ = 0; // the size of the zero-fill refused at failed_, 0 for file bytes

private:
    ExecutingCore& core_;
};

} // namespace

CoreDebugTarget::CoreDebugTarget(ExecutingCore& core, const std::string& name, vk::ComponentBase* engine)
    : vk::REBOBase(name, engine), core_(core) {
    REBOTargetFeatures_t& f = features();
    REBOCopyText(f.targetName, sizeof f.targetName, "Pexa-A");
    REBOCopyText(f.targetVersion, sizeof f.targetVersion, "11.19.14");
    f.nPCRegNum = kPc;
    // These are the two types that programBreakpointAt and stepBreakpoint search for; a further
    // type here would need a search of its own.
    f.handledBreakpoints = REBO_TARGET_FEATURE_BPT_PROGRAM | REBO_TARGET_FEATURE_BPT_INST_STEP;
    f.nrBreakpointsAvailable = 0x7fffffff;

    // The memory space first: the register set-up counts the spaces, and a space added after it is
    // missing from the features (no program memory, so no breakpoint could be set).
    AddMemorySpace("Memory", "What the core reaches on its bus", 0, 8, std::numeric_limits<uint64_t>::max(),
                   true, 0, 0, 0, 0);
    const uint32_t sizes[32] = {1, 2, 4, 8};
    MemoryBlockRecord* block =
        AddMemoryBlock(0, "Memory", "The core's address space", 0xFFFF, 0,
                       std::numeric_limits<uint64_t>::max(), 0, REBO_MEM_ReadWrite, sizes, 0, 0, 0);
    if (block) {
        // Units of the sizes listed, each as the core's bus carries a load or store of that size; an
        // address not aligned to its unit is refused, not split.
        block->bytesRead = [this](uint64_t address, uint32_t units, uint32_t unitSize, uint8_t* data, bool,
                                  uint32_t* unitsRead) -> uint32_t {
            // For example, 0x1004 is accepted with 4-byte units but refused with 8-byte units, as
            // 4 bytes remain. The refusal leaves unitsRead unwritten.
            if (address % unitSize) return REBO_STATUS_ArgNotSupported;
            *unitsRead = uint32_t(core_.debugRead(address, data, units, unitSize));
            // A partial transfer is an error, yet unitsRead still tells how many units came
            // through before it.
            return *unitsRead == units ? REBO_STATUS_OK : REBO_STATUS_GeneralError;
        };
        block->bytesWrite = [this](uint64_t address, uint32_t units, uint32_t unitSize, const uint8_t* data,
                                   bool, uint32_t* unitsWritten) -> uint32_t {
            if (address % unitSize) return REBO_STATUS_ArgNotSupported;
            *unitsWritten = uint32_t(core_.debugWrite(address, data, units, unitSize));
            return *unitsWritten == units ? REBO_STATUS_OK : REBO_STATUS_GeneralError;
        };
    }

    std::vector<RegisterDescription> descriptions(kRegisterCount);
    std::vector<RegisterAccess> access(kRegisterCount);
    // The id is both the index into the two tables and the number that readRegister and
    // writeRegister decode: 0 to 30 are X registers, then kSp, kPc and kNzcv. A new register needs
    // a branch in both methods and a larger kRegisterCount.
    for (uint32_t id = 0; id < kRegisterCount; ++id) {
        RegisterDescription& d = descriptions[id];
        d.name = id < 31 ? "X" + std::to_string(id) : id == kSp ? "SP" : id == kPc ? "PC" : "NZCV";
        d.groups = "Core";
        d.registerId = id;
        d.bitsWide = id == kNzcv ? 32 : 64;
        d.hasAccessFunctions = true;
        // The callback captures only the target and takes the register's number as an argument, so
        // it does not depend on the loop variable.
        access[id].wordRead = [this](uint32_t reg, uint64_t* words, bool) {
            return readRegister(reg, words);
        };
        access[id].wordWrite = [this](uint32_t reg, const uint64_t* words, bool) {
            return writeRegister(reg, words);
        };
    }
    initRegistersAndParameters(descriptions.data(), kRegisterCount, access.data(), nullptr, nullptr, 0,
                               nullptr, 0);
}

CoreDebugTarget::~CoreDebugTarget() = default;

// Every register fits in words[0]; NZCV is widened to 64 bits. An unknown id leaves words
// untouched.
uint32_t CoreDebugTarget::readRegister(uint32_t id, uint64_t* words) {
    a64::Core& c = core_.a64();
    if (id < 31)
        words[0] = c.x(id);
    else if (id == kSp)
        words[0] = c.sp();
    else if (id == kPc)
        words[0] = c.pc();
    else if (id == kNzcv)
        words[0] = c.nzcv();
    else
        return REBO_STATUS_IllegalArgument;
    return REBO_STATUS_OK;
}

// The PC is the one register written through ExecutingCore instead of the interpreter, because a
// debugger's new PC also ends a wait in WFI or WFE. NZCV takes the low 32 bits of the word.
uint32_t CoreDebugTarget::writeRegister(uint32_t id, const uint64_t* words) {
    a64::Core& c = core_.a64();
    if (id < 31)
        c.setX(id, words[0]);
    else if (id == kSp)
        c.setSp(words[0]);
    else if (id == kPc)
        core_.setPcByDebugger(words[0]);
    else if (id == kNzcv)
        c.setNzcv(uint32_t(words[0]));
    else
        return REBO_STATUS_IllegalArgument;
    return REBO_STATUS_OK;
}

CoreDebugTarget::Status CoreDebugTarget::REBOGetInstructionCount(uint64_t* instructionCount) {
    if (!instructionCount) return REBO_STATUS_IllegalArgument;
    *instructionCount = core_.instructionCount();
    return REBO_STATUS_OK;
}

// The core's cycles: what the instruction-cost handler answered, one per instruction without one.
CoreDebugTarget::Status CoreDebugTarget::REBOGetCycleCount(uint64_t* cycleCount, bool) {
    if (!cycleCount) return REBO_STATUS_IllegalArgument;
    *cycleCount = core_.cycleCount();
    return REBO_STATUS_OK;
}

// Puts the core's own account of its fatal stop into the last error, so a caller only has to
// return its status.
bool CoreDebugTarget::refusedForGood(const char* call) {
    if (!core_.stoppedForGood()) return false;
    reportError("%s(): the core has stopped for good and runs no more: %s", call, core_.fatalStop().c_str());
    return true;
}

// A step of instructions or of cycles would wait with the core: the other cores would run until it
// wakes, maybe for ever (a waiting core counts no cycles).
bool CoreDebugTarget::refusedWhileWaiting(const char* call) {
    if (!core_.waits()) return false;
    reportError("%s(): the core waits for an interrupt or an event (WFI or WFE) at 0x%llx and runs no "
                "instruction until one comes; writing its PC ends the wait",
                call, static_cast<unsigned long long>(core_.statePc()));
    return true;
}

// A bound user port takes the step unchecked through the base class. Otherwise a core stopped for
// good refuses, and a waiting core refuses unless stepping over. What remains is split by kind:
// count 5 with stepCycle set and stepOver clear becomes stepCycles(5), while instruction steps and
// every step over go to the base.
CoreDebugTarget::Status CoreDebugTarget::REBOExecSingleStep(uint32_t count, int8_t stepCycle, int8_t stepOver) {
    if (userPort().REBOExecSingleStep.isUnbound() && refusedForGood("REBOExecSingleStep"))
        return REBO_STATUS_TargetNotResponding;
    if (userPort().REBOExecSingleStep.isUnbound() && !stepOver && refusedWhileWaiting("REBOExecSingleStep"))
        return REBO_STATUS_TargetBusy;
    if (!stepCycle || stepOver || !userPort().REBOExecSingleStep.isUnbound())
        return vk::REBOBase::REBOExecSingleStep(count, stepCycle, stepOver);
    return stepCycles(count);
}

CoreDebugTarget::Status CoreDebugTarget::REBOExecContinue() {
    if (refusedForGood("REBOExecContinue")) return REBO_STATUS_TargetNotResponding;
    return vk::REBOBase::REBOExecContinue();
}

void CoreDebugTarget::signalModeChangeRun() {
    core_.resumed();
    vk::REBOBase::signalModeChangeRun();
}

// The first two tests come before the core is armed, so their refusals leave nothing to undo.
CoreDebugTarget::Status CoreDebugTarget::stepCycles(uint64_t cycles) {
    if (execModeIsRunning()) return REBO_STATUS_TargetBusy;
    if (execPort().run.isUnbound()) return REBO_STATUS_CmdNotSupported;
    if (!core_.beginCycleStep(cycles)) return REBO_STATUS_TargetBusy;
    const Status status = runStep();
    // The run did not start, so the step is withdrawn; left armed, it could end a later, unrelated
    // run.
    if (status != REBO_STATUS_OK) core_.endCycleStep();
    return status;
}

CoreDebugTarget::Status CoreDebugTarget::handleBypassCommand(uint32_t commandLength, const char* command,
                                                             uint32_t maxResponseLength, char* response) {
    const size_t prefix = std::strlen(kStep64Command);
    // The length is tested before the comparison, so strncmp stays within the command. A command
    // of just the 14 prefix characters goes to the base class; one more byte holding the NUL gets
    // here, but is then refused for having no digits.
    if (!command || commandLength <= prefix || std::strncmp(command, kStep64Command, prefix) != 0)
        return vk::REBOBase::handleBypassCommand(commandLength, command, maxResponseLength, response);
    uint64_t cycles = 0;
    if (!parseCycleCount(command + prefix, commandLength - prefix, cycles)) return REBO_STATUS_IllegalArgument;
    if (refusedForGood("REBOXfaceBypass")) return REBO_STATUS_TargetNotResponding;
    if (refusedWhileWaiting("REBOXfaceBypass")) return REBO_STATUS_TargetBusy;
    return stepCycles(cycles);
}

bool parseCycleCount(const char* digits, size_t room, uint64_t& cycles) {
    const size_t length = digits ? strnlen(digits, room) : 0;
    // A length equal to room means no NUL was found: "12" is accepted with room 3 and refused with
    // room 2.
    if (length == 0 || length == room) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        // The subtraction is unsigned, so a character below '0' wraps to a huge value and the
        // single test against 9 catches it too.
        const unsigned digit = unsigned(static_cast<unsigned char>(digits[i])) - '0';
        // Tests before multiplying, so value never wraps. After 1844674407370955161 a digit 5
        // gives exactly the 64-bit maximum and passes; a digit 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (digit > 9 || value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    // Written only on success; a refused text leaves the caller's count as it was.
    cycles = value;
    return true;
}

CoreDebugTarget::Status CoreDebugTarget::doLoadApplication(const char* filename, bool loadData, bool,
                                                           const char* parameters) {
    if (!filename) return REBO_STATUS_IllegalArgument;
    if (!loadData || (parameters && *parameters)) return REBO_STATUS_ArgNotSupported;
    LoadClient client(core_);
    // Cleared before the file is opened, so after a failed load the record holds at most what this
    // attempt placed, nothing of the previous image.
    core_.loadedImage().clear();
    try {
        ObjectLoader loader(nullptr, &client);
        loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
        // Plain or gzip-compressed, like the platform's image loader.
        const std::unique_ptr<FileInterface> file = openImageFile(filename);
        loader.load(file.get());
    } catch (const ObjectLoaderError& e) {
        // The loader's messages name the file already.
        reportError("%s", e.message().c_str());
        return REBO_STATUS_GeneralError;
    } catch (const std::exception& e) {
        reportError("%s: %s", filename, e.what());
        return REBO_STATUS_GeneralError;
    }
    // Refused writes raise no exception, so a load that returned normally can still have failed.
    if (client.failed_ != std::numeric_limits<uint64_t>::max()) {
        if (client.zeroRange_)
            reportError("%s: a zero-filled region of size 0x%llx is not held by any memory (nothing answers at "
                        "0x%llx)",
                        filename, static_cast<unsigned long long>(client.zeroRange_),
                        static_cast<unsigned long long>(client.failed_));
        else
            reportError("%s: the bus refused the write at 0x%llx", filename,
                        static_cast<unsigned long long>(client.failed_));
        return REBO_STATUS_GeneralError;
    }
    // A file without a start address leaves both the restart address and the current PC alone.
    if (client.hasStart_) {
        core_.setStartAddress(client.start_);
        core_.a64().setPc(client.start_);
    }
    return REBO_STATUS_OK;
}

// Any enabled entry counts, whatever its type, because a pending step sits in the same list as the
// program breakpoints.
bool CoreDebugTarget::watching() const {
    for (const vk::Breakpoint& b : programBreakpoints())
        if (b.request.enabled) return true;
    return false;
}

// With several enabled breakpoints at one address, the first in the list is the one reported.
uint32_t CoreDebugTarget::programBreakpointAt(uint64_t pc) const {
    for (const vk::Breakpoint& b : programBreakpoints())
        if (b.request.enabled && b.request.type == REBO_BPT_PROGRAM && b.request.address.location.addr == pc)
            return b.id;
    return kNoHit;
}

uint32_t CoreDebugTarget::stepBreakpoint() const {
    for (const vk::Breakpoint& b : programBreakpoints())
        if (b.request.enabled && b.request.type == REBO_BPT_INST_STEP) return b.id;
    return kNoHit;
}

void CoreDebugTarget::cancelSteps() {
    vk::REBOBase::cancelSteps();
    core_.endCycleStep();
}

bool CoreDebugTarget::hit(uint32_t id) {
    // Looked up first, since REBOBptClear below takes the breakpoint away; an id not in the list
    // counts as not temporary.
    bool temporary = false;
    for (const vk::Breakpoint& b : programBreakpoints())
        if (b.id == id) temporary = b.request.temporary != 0;
    signalBreakpointHit(id);
    // Compared before clearPendingStep, which forgets the id. A step's answer comes from endStep
    // and may be false; any other breakpoint requests the stop itself.
    const bool step = id == pendingStepId();
    if (step) clearPendingStep();
    if (temporary) REBOBptClear(id);
    if (step) return endStep();
    requestSimStop();
    return true;
}

} // namespace korctmodel
