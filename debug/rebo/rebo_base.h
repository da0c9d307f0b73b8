#pragma once
// vk::REBOBase: the generic debug interface behind every component.  Components describe their
// registers, memory spaces, blocks and parameters to it at set-up; it answers every debug call,
// fans notices out to the attached debuggers and carries calls made on other threads to the
// simulation thread through its execution-control port.

#include "framework/component/debug_parameter_table.h"
#include "framework/component/debug_protocol.h"
#include "framework/component/rebo.h"
#include "framework/component/rebo_ports.h"
#include "framework/component/standard_ports.h"
#include "framework/trace/component_trace.h"
#include "framework/trace/debug_target_queries.h"
#include "framework/util/ca_interface.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vk {

class ComponentBase;
class Params;
class REBOBase;
class SREBO;

// One breakpoint of a debug interface.
struct Breakpoint {
    Breakpoint(const ruravi::REBOBptRequest_t& request, uint32_t id);

    // The watched memory unit or register as it reads now; 0 (and the debug interface's last error)
    // when it cannot be read, 0 for other breakpoint types.
    uint64_t GetCurrentValue(REBOBase& target) const;

    uint32_t id;
    ruravi::REBOBptRequest_t request;
    uint32_t unitSize = 0; // bytes of the watched memory unit
    uint32_t bitWidth = 0;
    uint64_t hitState = 0;
    uint64_t savedValue = 0;
};

class REBOBase : public ruravi::REBO {
public:
    using Status = ruravi::REBOReturn_t;

    // ---- registers ----
    // Register contents as bytes, least significant first (byte functions get the register's
    // userValue), as 64-bit words, least significant first, or as text (both get the registerId).
    using ByteRead = std::function<uint32_t(uint64_t userValue, uint8_t* bytes, bool doSideEffects)>;
    using ByteWrite = std::function<uint32_t(uint64_t userValue, const uint8_t* bytes, bool doSideEffects)>;
    using WordRead = std::function<uint32_t(uint32_t registerId, uint64_t* words, bool doSideEffects)>;
    using WordWrite = std::function<uint32_t(uint32_t registerId, const uint64_t* words, bool doSideEffects)>;
    using TextRead = std::function<uint32_t(uint32_t registerId, std::string& text, bool doSideEffects)>;
    using TextWrite = std::function<uint32_t(uint32_t registerId, const std::string& text, bool doSideEffects)>;

    struct RegisterDescription {
        std::string name;
        std::string groups; // comma-separated group names
        std::string description;
        uint32_t registerId = 0;
        uint32_t bitsWide = 0;
        uint32_t display = ruravi::REBO_REGTYPE_HEX;
        uint32_t attribute = ruravi::REBO_REG_READ_WRITE;
        uint32_t lsbOffset = 0;
        std::string fpFormat;
        std::vector<std::string> symbols;
        // Passed to the byte functions; without byte functions the address of the register's storage
        // (0: none): the value itself, or a std::string for a text register.
        uint64_t userValue = 0;
        bool groupFlag = false;
        bool hasSideEffects = false;
        bool isPipeStageField = false;
        int32_t dwarfIndex = -1;
        bool readWatchable = true;
        bool writeWatchable = true;
        int32_t parentCompoundId = -1; // registerId of the compound register, -1: independent
        bool hasAccessFunctions = false;
    };

    struct RegisterAccess {
        ByteRead byteRead;
        ByteWrite byteWrite;
        WordRead wordRead;
        WordWrite wordWrite;
        TextRead textRead;
        TextWrite textWrite;
    };

    // ---- memory ----
    struct MemoryAccessDescriptor {
        uint32_t mausPerUnit;
        uint32_t bytesPerMau;
        uint64_t userValue;
    };
    // (space id, block index, offset in MAUs, MAU count, one value per MAU, doSideEffects, descriptor)
    using WordArrayWrite = std::function<uint32_t(uint32_t, uint32_t, uint64_t, uint32_t, const uint64_t*, bool,
                                                  const MemoryAccessDescriptor&)>;
    using WordArrayRead = std::function<uint32_t(uint32_t, uint32_t, uint64_t, uint32_t, uint64_t*, bool,
                                                 const MemoryAccessDescriptor&)>;
    // (userValue, offset in MAUs, block start, unit data, unit size in bytes, doSideEffects)
    using UnitWrite = std::function<uint32_t(uint64_t, uint32_t, uint64_t, const uint8_t*, uint32_t, bool)>;
    using UnitRead = std::function<uint32_t(uint64_t, uint32_t, uint64_t, uint8_t*, uint32_t, bool)>;
    // (offset in MAUs, unit count, unit size in bytes, the units' bytes in address order, doSideEffects,
    // units done out): a block whose MAUs are plain bytes takes a whole access at once.  On a failure
    // it tells how many units it read or wrote whole before it (left alone: none).
    using BytesWrite = std::function<uint32_t(uint64_t, uint32_t, uint32_t, const uint8_t*, bool, uint32_t*)>;
    using BytesRead = std::function<uint32_t(uint64_t, uint32_t, uint32_t, uint8_t*, bool, uint32_t*)>;
    // (address, space index, physical address out, 0, extra out) -> 0 on success
    using Translate =
        std::function<uint32_t(ruravi::REBOAddrComplete_t, uint32_t, ruravi::REBOAddrComplete_t*, uint32_t, uint64_t*)>;

    struct MemoryBlockRecord {
        std::string name;
        std::string description;
        uint16_t parentID = 0;
        uint64_t startAddr = 0;
        uint64_t size = 0; // in MAUs
        uint32_t cyclesToAccess = 0;
        uint32_t readWrite = ruravi::REBO_MEM_ReadWrite;
        uint64_t userValue = 0;
        uint32_t supportedMultiplesOfMAU[32] = {};
        uint8_t endianness = 0;
        uint8_t invariance = 0;
        WordArrayWrite wordArrayWrite;
        UnitWrite unitWrite;
        WordArrayRead wordArrayRead;
        UnitRead unitRead;
        // Taken before the handlers above when set.
        BytesWrite bytesWrite;
        BytesRead bytesRead;
        Translate translate;

        uint64_t lastAddress() const { return startAddr + size - 1; }
        bool holds(uint64_t address) const { return size != 0 && address >= startAddr && address - startAddr < size; }
    };

    struct MemorySpaceRecord {
        std::string name;
        std::string description;
        uint32_t id = 0;
        uint32_t bitsPerMau = 8;
        uint64_t maxAddress = 0;
        bool isProgramMemory = false;
        uint8_t endianness = 0;
        uint8_t invariance = 0;
        uint32_t isVirtualMemory = 0;
        uint32_t isCache = 0;
        // Whether memory breakpoints on the space may trigger on reads, respectively writes.
        bool readWatch = true;
        bool writeWatch = true;
        std::deque<MemoryBlockRecord> blocks; // stable addresses: components keep the records
    };

    // ---- parameters ----
    struct ParameterAccess {
        uint32_t id = 0;
        std::function<uint32_t(uint32_t, int64_t&)> readInteger;
        std::function<uint32_t(uint32_t, std::string&)> readString;
        std::function<uint32_t(uint32_t, int64_t)> writeInteger;
        std::function<uint32_t(uint32_t, const std::string&)> writeString;
    };

    // The values a component was created with, served read-only.
    class ParameterStore {
    public:
        uint32_t readInteger(uint32_t id, int64_t& value) const;
        uint32_t readString(uint32_t id, std::string& value) const;
        uint32_t writeInteger(uint32_t id, int64_t value);
        uint32_t writeString(uint32_t id, const std::string& value);

        std::map<uint32_t, int64_t> integers;
        std::map<uint32_t, std::string> texts;
    };

    // ---- debugger callbacks ----
    // The fan-out of notices to every attached debugger; itself a callback object.
    class CallbackObj : public ruravi::REBOCallbackObj {
    public:
        CallbackObj();
        ~CallbackObj() override;
        CallbackObj(const CallbackObj&) = delete;
        CallbackObj& operator=(const CallbackObj&) = delete;

        void setOwner(REBOBase* owner) { owner_ = owner; }

        // 3 for a null argument; an attached callback gets the new enable array.
        Status addCallback(ruravi::REBOCallbackObj* callback, const uint8_t* enable);
        // 3 for a null or unknown callback.  Waits for deliveries on other threads to end, so that the
        // caller may free the callback once this returns.
        Status removeCallback(ruravi::REBOCallbackObj* callback);
        bool isEnabledFor(uint32_t identifier) const;
        // killInterface to every callback enabled for it.
        void killInterfaceAll();

        ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
        uint32_t appliOpen(const char* sFileName, const char* mode) override;
        void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
        void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) override;
        uint32_t appliClose(uint32_t streamID) override;
        void doString(const char* stringArg) override;
        void modeChange(uint32_t newMode, uint32_t bptNumber) override;
        void reset(uint32_t resetLevel) override;
        void cycleTick() override;
        void killInterface() override;
        uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                        char* response) override;
        uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                              char* response) override;
        void refresh(uint32_t refreshReason) override;

    private:
        struct Entry {
            ruravi::REBOCallbackObj* callback;
            uint8_t enable[16];
        };
        class Delivery;

        // The callbacks enabled for the identifier, in registration order, taken under the lock.
        std::vector<ruravi::REBOCallbackObj*> snapshot(uint32_t identifier);
        bool stillRegistered(ruravi::REBOCallbackObj* callback, uint32_t identifier);
        template <class F>
        void deliver(uint32_t identifier, F call);

        mutable std::mutex mutex_;
        std::condition_variable idle_;
        std::vector<Entry> entries_;
        std::map<std::thread::id, unsigned> delivering_; // threads inside a delivery, with depth
        REBOBase* owner_ = nullptr;
        ruravi::CAInterfaceRegistry registry_;
    };

    // Told of every debugger's memory write that wrote a unit through a target of the provider it
    // listens to, on the thread that wrote, after the write: whatever keeps a copy of memory (the
    // cores' decoded code) looks at memory again.  The write's addresses, `bytes` from `address` in
    // the target's memory space, are the target's own, which may map anywhere on a bus (busPlace).
    class MemoryWriteListener {
    public:
        virtual void debugMemoryWritten(REBOBase& target, uint64_t address, uint64_t bytes) = 0;

    protected:
        ~MemoryWriteListener() = default;

    private:
        friend class REBOBase;
        // Kept in the listener: the process's list of them holds no memory of its own.
        ComponentBase* provider_ = nullptr;
        MemoryWriteListener* next_ = nullptr;
    };
    // A listener stays until it stops listening (before it goes).
    static void listenToMemoryWrites(ComponentBase* provider, MemoryWriteListener* listener);
    static void stopListening(MemoryWriteListener* listener);
    // Where the target's memory lies on the system bus, set by whoever places it in the memory map (a
    // RAM's own address A is bus address busAddressOfZero + A); false when that is not known.
    void setBusPlace(uint64_t busAddressOfZero) {
        busPlace_ = busAddressOfZero;
        placed_ = true;
    }
    bool busPlace(uint64_t& busAddressOfZero) const {
        busAddressOfZero = busPlace_;
        return placed_;
    }

    // instanceName: the component's name; provider: the execution-control provider whose ports
    // "reboExec" and "simExec" are connected, or null for none.
    REBOBase(const std::string& instanceName, ComponentBase* provider);
    ~REBOBase() override;
    REBOBase(const REBOBase&) = delete;
    REBOBase& operator=(const REBOBase&) = delete;

    // ---- ruravi::REBO ----
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    // The named interfaces the debug object answers (checkpoint objects among them).
    ruravi::CAInterfaceRegistry& interfaceRegistry() { return *registry_; }
    Status REBOXfaceGetFeatures(ruravi::REBOTargetFeatures_t* features) override;
    Status REBOXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength, char* errorMessage) override;
    Status REBOXfaceAddCallback(ruravi::REBOCallbackObj* callback, const uint8_t* enable) override;
    Status REBOXfaceRemoveCallback(ruravi::REBOCallbackObj* callback) override;
    Status REBOXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                           char* response) override;
    Status REBOGetTargetInfo(ruravi::REBOTargetInfo_t* targetInfo) override;
    Status REBOGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams, uint32_t* actualNumOfParams,
                             ruravi::REBOParameterInfo_t* params) override;
    Status REBOGetParameterInfo(const char* parameterName, ruravi::REBOParameterInfo_t* param) override;
    Status REBOGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                  ruravi::REBOParameterValue_t* paramValuesOut) override;
    Status REBOSetParameters(uint32_t parameterCount, ruravi::REBOParameterValue_t* parameters,
                             ruravi::REBOFactoryErrorMessage_t* error) override;
    Status REBOExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes, uint32_t* actualNumOfModes,
                            ruravi::REBOExecMode_t* execModes) override;
    Status REBOExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels,
                                  uint32_t* actualNumOfResetLevels, ruravi::REBOResetLevel_t* resetLevels) override;
    Status REBOExecSetMode(uint32_t execMode) override;
    Status REBOExecGetMode(uint32_t* execMode) override;
    Status REBOExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) override;
    Status REBOExecReset(uint32_t resetLevel) override;
    Status REBOExecContinue() override;
    Status REBOExecStop() override;
    Status REBOExecGetExceptions(uint32_t, uint32_t, uint32_t*, ruravi::REBOExceptionInfo_t*) override;
    Status REBOExecAssertException(uint32_t, uint32_t) override;
    Status REBOExecGetPipeStages(uint32_t, uint32_t, uint32_t*, ruravi::REBOPipeStageInfo_t*) override;
    Status REBOExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*, ruravi::REBOPipeStageFieldInfo_t*) override;
    Status REBOExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                   const char* parameters) override;
    Status REBOExecUnloadApplication(const char*) override;
    Status REBOExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                         uint32_t* actualNumberOfApplications, char* filenamesOut,
                                         uint32_t filenameLength, char* parametersOut,
                                         uint32_t parametersLength) override;
    Status REBOGetInstructionCount(uint64_t* instructionCount) override;
    Status REBOGetCycleCount(uint64_t* cycleCount, bool systemCycles) override;
    Status REBORegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups, uint32_t* actualNumOfRegGroups,
                            ruravi::REBORegGroup_t* groups) override;
    Status REBORegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                         uint32_t* actualNumOfRegisters, ruravi::REBORegInfo_t* registers) override;
    Status REBORegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents,
                              uint32_t* actualNumOfcomponents, uint32_t* components) override;
    Status REBORegWrite(uint32_t regCount, ruravi::REBOReg_t* reg, uint32_t* numOfRegsWritten,
                        int8_t doSideEffects) override;
    Status REBORegRead(uint32_t regCount, ruravi::REBOReg_t* reg, uint32_t* numRegsRead,
                       int8_t doSideEffects) override;
    uint64_t REBOGetPC() override;
    uint64_t REBOGetPC(bool* is_virtual) override;
    Status REBOGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*) override;
    Status REBOMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                            uint32_t* actualNumOfMemSpaces, ruravi::REBOMemSpaceInfo_t* memSpaces) override;
    Status REBOMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                            uint32_t* actualNumOfMemBlocks, ruravi::REBOMemBlockInfo_t* memBlocks) override;
    Status REBOMemWrite(ruravi::REBOAddrComplete_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                        const uint8_t* data, uint32_t* actualNumOfUnitsWritten, int8_t doSideEffects) override;
    Status REBOMemRead(ruravi::REBOAddrComplete_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                       uint8_t* data, uint32_t* actualNumOfUnitsRead, int8_t doSideEffects) override;
    Status REBOMemGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*) override;
    Status REBOBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                          ruravi::REBOBptDescription_t* breakpoints) override;
    Status REBOBptRead(uint32_t breakpointId, ruravi::REBOBptRequest_t* requestOut) override;
    Status REBOBptSet(ruravi::REBOBptRequest_t* request, uint32_t* breakpointId) override;
    Status REBOBptClear(uint32_t breakpointId) override;
    Status REBOBptConfigure(uint32_t breakpointId, ruravi::REBOBptConfigure_t configuration) override;
    Status REBOGetCacheInfo(uint32_t, ruravi::REBOCacheInfo_t*) override;
    Status REBOCacheRead(ruravi::REBOAddrComplete_t, uint32_t, uint8_t*, uint64_t*, bool*, bool*, uint32_t*,
                         int8_t) override;
    Status REBOCacheWrite(ruravi::REBOAddrComplete_t, uint32_t, const uint8_t*, const uint64_t*, const bool*,
                          const bool*, uint32_t*, int8_t) override;
    ruravi::REBODisassembler* REBOGetDisassembler() override;
    ruravi::REBOAddrComplete_t REBOVirtualToPhysical(ruravi::REBOAddrComplete_t vaddr) override;
    ruravi::REBOAddrComplete_t REBOPhysicalToVirtual(ruravi::REBOAddrComplete_t paddr) override;

    // ---- own operations, in this order ----
    virtual void signalModeChangeRun();
    virtual void signalModeChangeStop();
    virtual void signalKillInterface();
    virtual void signalMessage(const std::string& text);
    virtual void signalResetDone();
    virtual void signalModeChange(uint32_t mode, uint32_t bptNumber);
    // Non-zero when the simulation port's "simShutdown" is unbound.
    virtual int requestSimShutdown();
    // 0 when the refresh was delivered (mode Stop); else the mode, the nesting depth or 1.
    virtual uint32_t signalRefresh(uint32_t reason);
    virtual void signalBreakpointHit(uint32_t bptNumber);
    virtual void requestSimStop();
    // A stop came before the step's instruction or ended its run: the step is over, its temporary
    // breakpoint gone.  Components with steps of their own end them too.
    virtual void cancelSteps();
    virtual Status handleBypassCommand(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                       char* response);
    // doMemWrite, then the memory-write listeners told when a unit was written.
    Status writeMemoryHere(ruravi::REBOAddrComplete_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                           const uint8_t* data, uint32_t* actualNumOfUnitsWritten, int8_t doSideEffects);
    // Memory access on the calling thread.
    virtual Status doMemWrite(ruravi::REBOAddrComplete_t startAddress, uint32_t unitsToWrite,
                              uint32_t unitSizeInBytes, const uint8_t* data, uint32_t* actualNumOfUnitsWritten,
                              int8_t doSideEffects);
    virtual Status doMemRead(ruravi::REBOAddrComplete_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                             uint8_t* data, uint32_t* actualNumOfUnitsRead, int8_t doSideEffects);
    virtual Status doLoadApplication(const char* filename, bool loadData, bool verbose, const char* parameters);
    virtual Status doSetParameters(uint32_t parameterCount, ruravi::REBOParameterValue_t* parameters,
                                   ruravi::REBOFactoryErrorMessage_t* error);
    virtual Status reservedOperation(void*);
    // Default register access functions: they print that they are not implemented and return 4.
    virtual uint32_t RegisterRead(uint32_t registerId, uint64_t* words, bool doSideEffects);
    virtual uint32_t RegisterReadString(uint32_t registerId, std::string& text, bool doSideEffects);
    virtual uint32_t RegisterWrite(uint32_t registerId, const uint64_t* words, bool doSideEffects);
    virtual uint32_t RegisterWriteString(uint32_t registerId, const std::string& text, bool doSideEffects);

    // ---- helpers ----
    bool isProxyingOK();
    // Stores "Error in REBO: " + the formatted text (at most 1023 characters) as the last error.
    void reportError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Sends "Warning: " + the formatted text to every callback enabled for strings.
    void reportWarning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    static Status AccessFuncResultToReboStatus(uint32_t result);
    static bool matchBypassCommand(uint32_t commandLength, const char* command, const char* prefix,
                                   const char** rest);
    // The "stop" behaviour of the simulation port, called directly: 0, or 4 when it is unbound.
    Status requestStop();

    // ---- registers ----
    // 1 when added, 0 when not.
    int AddRegister(const RegisterDescription& description, const RegisterAccess& access);
    int addRegisterFull(const std::string& name, const std::string& groups, const std::string& description,
                        uint32_t registerId, uint32_t bitsWide, uint32_t display, uint32_t attribute,
                        uint32_t lsbOffset, const std::string& fpFormat, const std::vector<std::string>& symbols,
                        uint64_t userValue, bool groupFlag, bool hasSideEffects, bool isPipeStageField,
                        int32_t dwarfIndex, bool readWatchable, bool writeWatchable, int32_t parentCompoundId,
                        ByteRead byteRead, ByteWrite byteWrite, WordRead wordRead, WordWrite wordWrite,
                        TextRead textRead, TextWrite textWrite);
    // A component register of the compound register `parent` (a registerId).
    int addRegisterField(const std::string& name, uint32_t parent, uint32_t bitsWide, uint32_t display,
                         const std::string& description, uint32_t lsbOffset, bool groupFlag,
                         const std::string& fpFormat, const std::vector<std::string>& symbols);
    // The ignored argument is kept for the generated set-up's call shape.
    void initRegistersAndParameters(const RegisterDescription* descriptions, uint32_t count,
                                     const RegisterAccess* accessRecords, const void* ignored,
                                     const ParameterAccess* parameterAccess, uint32_t parameterAccessCount,
                                     const ruravi::REBOParameterInfo_t* parameterInfos, uint32_t parameterInfoCount);
    uint32_t pcMemSpaceRegister() const { return pcMemSpaceRegister_; }
    uint32_t numberOfOwnRegisters() const { return static_cast<uint32_t>(registers_.size()); }

    // ---- memory ----
    void AddMemorySpace(const std::string& name, const std::string& description, uint32_t id, uint32_t bitsPerMau,
                        uint64_t maxAddress, bool isProgramMemory, uint8_t endianness, uint8_t invariance,
                        uint32_t isVirtualMemory, uint32_t isCache);
    // Null (with a message) when no space has that id.
    MemoryBlockRecord* AddMemoryBlock(uint32_t spaceId, const std::string& name, const std::string& description,
                                      uint16_t parentID, uint64_t startAddr, uint64_t size, uint32_t cyclesToAccess,
                                      uint32_t readWrite, const uint32_t* supportedMultiplesOfMAU, uint64_t userValue,
                                      uint8_t endianness, uint8_t invariance);
    // False when no space has that id.
    bool setMemorySpaceWatch(uint32_t spaceId, bool readWatch, bool writeWatch);
    uint32_t findBlockIndex(uint32_t spaceIndex, uint64_t address) const;
    static void widenBytes(uint64_t* buffer, uint32_t n);

    // ---- parameters ----
    void installParameterTables(const ParameterAccess* access, uint32_t accessCount,
                                const ruravi::REBOParameterInfo_t* infos, uint32_t infoCount);
    void setupParameters(const std::vector<ruravi::REBOParameterInfo_t>& descriptions, const Params& initial);

    // ---- child resources ----
    void addChildInterface(ruravi::REBO* child, const std::string& childName);
    void enableChildResourceMerge() { mergeRequested_ = true; }
    void mergeChildResources();

    // ---- breakpoints ----
    Status setBreakpoint(ruravi::REBOBptRequest_t* request, uint32_t* id);
    Status stepOneInstruction();
    // The run of a step: "runStep" where the provider tells a step's run from others, else "run".
    Status runStep();
    // The step's instruction (or cycles) ran: stops the simulation unless another step is on its
    // way; true when it stops.
    bool endStep();
    // The memory space the program counter addresses: the value of "PC_MEMSPACE" when it names a known
    // space, else space 0.
    uint32_t programCounterSpace();
    uint32_t pendingStepId() const { return pendingStepId_; }
    void clearPendingStep() { pendingStepId_ = 0xFFFFFFFFu; }
    // For components that detect hits.
    const std::vector<Breakpoint>& programBreakpoints() const { return programBreakpoints_; }
    const std::vector<Breakpoint>& registerBreakpoints() const { return registerBreakpoints_; }
    const std::vector<Breakpoint>& memoryBreakpoints() const { return memoryBreakpoints_; }
    void setNextBreakpointId(uint32_t value) { nextBreakpointId_ = value; }

    // ---- access ----
    const std::string& instanceName() const { return instanceName_; }
    ruravi::REBOTargetFeatures_t& features() { return features_; }
    REBOExecutionControlProtocolVortak& execPort() { return execPort_; }
    SimExecutionControlProtocolVortak& simExecPort() { return simExecPort_; }
    REBOProtocol& reboPort() { return reboPort_; }
    UserREBOImplementationProtocol& userPort() { return userPort_; }
    CallbackObj& callbacks() { return callbacks_; }
    ComponentTrace& trace() { return trace_; }
    const std::string& lastError() const { return lastError_; }

protected:
    // The trace framework's view of this object.
    class TraceQueries : public DebugTargetQueries {
    public:
        explicit TraceQueries(REBOBase& owner) : owner_(owner) {}
        ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
        uint32_t getTargetFeatureTexts(char* targetName, char* targetVersion) override;
        uint32_t getTargetInfoName(char* targetName) override;
        const char* getDebugInstanceName() override;

    private:
        REBOBase& owner_;
    };

    // What the simulation hands a face without parameters of its own.
    class ParameterAdoption : public DebugParameterTable {
    public:
        explicit ParameterAdoption(REBOBase& owner) : owner_(owner) {}
        ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
        bool adoptParameters(const ruravi::REBOParameterInfo_t* descriptions, uint32_t count,
                             const Params& values) override;

    private:
        REBOBase& owner_;
    };

    struct RegisterEntry {
        RegisterDescription description;
        RegisterAccess access;
        // Built on the first register-map query: a record is kilobytes of text fields, and a component
        // may describe hundreds of thousands of registers no debugger ever lists.
        std::unique_ptr<ruravi::REBORegInfo_t> info;
        std::vector<const char*> symbolTexts;
        uint32_t componentCount = 0; // component registers of a compound register
        std::string text; // current value of a text register
        // Write function but no read function: writes start from zero instead of reading first.
        bool writeOnly = false;
    };
    struct GroupEntry {
        // Own groups (their records are written when listed: each is kilobytes of text fields).
        std::string name;
        bool groupFlag = false;
        std::vector<uint32_t> registers;
        // Merged groups: the child's group.
        std::string prefix;
        uint32_t childGroup = 0;
        ruravi::REBO* child = nullptr;
        uint32_t firstRegister = 0;
    };
    struct MergedRegister {
        uint32_t childRegister = 0;
        ruravi::REBO* child = nullptr; // null: an own register
        uint32_t run = 0;
    };
    struct MergedSpace {
        std::string prefix;
        uint32_t childSpace = 0;
        ruravi::REBO* child = nullptr;
        uint32_t run = 0;
    };

    void countSpaces();
    void mergeIfPending();
    // The register's map record, built on first use.
    const ruravi::REBORegInfo_t& registerInfo(uint32_t number);
    void addRegisterToGroups(uint32_t number);
    // Reads the register's words (zeroed first); the access function's status.
    Status readRegisterWords(RegisterEntry& entry, std::vector<uint64_t>& words, bool doSideEffects);
    Status writeRegisterWords(RegisterEntry& entry, const std::vector<uint64_t>& words, bool doSideEffects);
    Status readTextRegister(RegisterEntry& entry, bool doSideEffects);
    Status forwardRegisters(bool write, uint32_t first, uint32_t count, ruravi::REBOReg_t* values, uint32_t* done,
                            int8_t doSideEffects, uint32_t* consumed);
    Status writeTextRegister(RegisterEntry& entry, bool doSideEffects);
    Status memAccess(bool write, ruravi::REBOAddrComplete_t address, uint32_t units, uint32_t unitSize,
                     uint8_t* data, uint32_t* actual, int8_t doSideEffects);
    Breakpoint* findBreakpoint(uint32_t id);
    uint32_t drawBreakpointId();
    void refreshWatchedValues();
    bool execModeIsRunning();
    // Hands the runnable to the simulation thread: the status of "runRunnable" when non-zero, else the
    // status the runnable kept.
    Status handOver(Runnable& runnable, const Status& kept);
    void onCallbackReset(uint32_t level);
    void onSimShutdown();
    void onReboRefresh(uint32_t reason);

    std::string instanceName_;
    uint64_t busPlace_ = 0;
    bool placed_ = false;
    ComponentBase* provider_;
    ruravi::REBOTargetFeatures_t features_;
    std::vector<std::string> execModeNames_;
    std::vector<std::string> resetLevelNames_;
    std::string lastError_;
    ComponentTrace trace_;
    TraceQueries traceQueries_;
    ParameterAdoption parameterAdoption_;
    CallbackObj callbacks_;
    REBOExecutionControlProtocolVortak execPort_;
    SimExecutionControlProtocolVortak simExecPort_;
    REBOProtocol reboPort_;
    UserREBOImplementationProtocol userPort_;
    std::unique_ptr<ruravi::CAInterfaceRegistry> registry_;
    std::unique_ptr<SREBO> srebo_;
    std::mutex handOverMutex_; // the hand-over checks may run on any thread
    std::mutex registerInfoMutex_; // map queries may come from any thread
    uint32_t refreshDepth_ = 0;
    uint32_t pendingStepId_ = 0xFFFFFFFFu;
    uint64_t stepStartCount_ = 0;
    uint32_t pcMemSpaceRegister_ = 0xFFFFFFFFu;
    bool spacesCounted_ = false;

    std::deque<RegisterEntry> registers_;
    std::map<uint32_t, std::vector<uint32_t>> compoundRegisters_;
    std::map<std::string, uint32_t> groupsByName_;
    std::vector<GroupEntry> groups_;
    std::vector<MergedRegister> mergedRegisters_;

    std::deque<MemorySpaceRecord> spaces_; // stable addresses: components keep block records
    std::map<uint32_t, uint32_t> spaceIndexById_;
    std::map<uint32_t, MergedSpace> mergedSpaces_;

    std::vector<Breakpoint> programBreakpoints_;
    std::vector<Breakpoint> registerBreakpoints_;
    std::vector<Breakpoint> memoryBreakpoints_;
    uint32_t nextBreakpointId_ = 0;

    std::vector<ruravi::REBOParameterInfo_t> parameterInfos_;
    std::vector<ParameterAccess> parameterAccess_;
    std::map<uint32_t, size_t> parameterAccessById_;
    std::unique_ptr<ParameterStore> parameterStore_;

    std::map<std::string, ruravi::REBO*> childInterfaces_;
    bool mergeRequested_ = false;
    bool merged_ = false;
};

} // namespace vk
