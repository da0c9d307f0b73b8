#pragma once
// The test device's register block and its side of the cores' bus path: the console lines, the end
// of a run, the per-core configuration signals, timers, the order monitor, the legacy protection
// windows, the test-engine command protocol, and the checks the bus filter asks for every access.
// The component owns one and forwards its device, filter and life-cycle behaviours to it.

#include "components/trickbox/abort_controller.h"
#include "components/trickbox/interrupt_drivers.h"
#include "components/trickbox/pin_event_registers.h"
#include "components/trickbox/power_controller.h"
#include "components/trickbox/trickbox_logger.h"
#include "components/trickbox/trickbox_memory_map.h"
#include "framework/component/standard_ports.h"
#include "framework/trace/typed_event_source.h"
#include "pv/pv_transaction.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pv {
class TransactionGenerator;
}

namespace Validation_Pexacore_NMS {
class Component__TrickBox_Pexa;
class Value_D7;
struct TrickboxParameterValues;
} // namespace Validation_Pexacore_NMS

namespace cp {
class SerializationInterface;
}

namespace Trickbox {

// One access as a register handler sees it: the offset, the beat size in bytes (0: none) and the
// value, written or to be read.
struct RegisterAccess {
    uint32_t offset = 0;
    uint32_t bytes = 0;
    uint64_t value = 0;
    const pv::Transaction* tx = nullptr;
};

class RegisterFile {
public:
    static constexpr uint32_t kLineBuffers = 32;
    static constexpr uint32_t kLineCapacity = 1023; // characters; the buffer keeps one more
    static constexpr uint32_t kCores = 8;
    static constexpr uint32_t kPpuRegions = 6;
    static constexpr uint32_t kScratchpadWords = 32;
    static constexpr uint32_t kWakeRequests = 256;
    static constexpr uint32_t kWindowBase = 0xE000;
    static constexpr uint32_t kTubeHeaderLines = 2;
    static constexpr const char* kTubeHeader = "** COMPILED OK **\n# Starting Batch Simulation\n";

    // Timers of the component's internal timer ports.
    enum TimerIndex : uint32_t { WatchdogTimer = 0, EventTimer = 1, DbgreqTimer = 2, RandomTimer = 3 };

    struct PpuRegion {
        uint32_t mask = 0;
        uint32_t address = 0;
        bool enable = false;
        bool flag1 = false;
        bool flag2 = false;
    };

    explicit RegisterFile(Validation_Pexacore_NMS::Component__TrickBox_Pexa& owner);
    ~RegisterFile();
    RegisterFile(const RegisterFile&) = delete;
    RegisterFile& operator=(const RegisterFile&) = delete;

    // ---- life cycle ----
    void setUp();
    void interconnect();
    void reset(int level);
    void terminate();
    // The state a running program depends on under "registers": the unfinished TUBE lines, the
    // end-of-run pattern, the interrupt target, the device's timers and the interrupt drivers (timers, raised outputs,
    // core masks), every register's stored value, the command protocol's state, the random
    // sequence's position, the pin and event status, the power controller and the abort controller.
    // Restoring drives the outputs to their saved levels, the resets the power controller held
    // asserted among them.  The test engine's state is not held: a save, and each restore of it,
    // says so once a program used it.  Throws std::runtime_error for a stored value that does not
    // fit.
    void serialize(cp::SerializationInterface& s);
    // What the checkpoint does not hold, by name (empty: nothing left out).
    static const char* const kNotCheckpointed;

    // ---- the register block ----
    pv::Tx_Result read(const pv::ReadTransaction& tx);
    pv::Tx_Result write(const pv::WriteTransaction& tx);

    // By-value forms bound to the component's ports.
    pv::Tx_Result deviceRead(pv::ReadTransaction tx) { return read(tx); }
    pv::Tx_Result deviceWrite(pv::WriteTransaction tx) { return write(tx); }
    bool filterCheckRead(pv::ReadTransaction tx) { return checkRead(tx); }
    bool filterCheckWrite(pv::WriteTransaction tx) { return checkWrite(tx); }
    void filterReadPost(pv::ReadTransaction tx) { checkReadDataPostTransaction(tx); }
    void filterWritePre(pv::WriteTransaction tx) { checkWriteDataPreTransaction(tx); }
    bool filterDeviceAccess(pv::Transaction tx) { return checkGetDeviceAccess(tx); }
    void filterWatchedBytes(pv::Transaction tx, bool isRead, pv::AddressRange* range) {
        if (range) watchedBytes(tx, isRead, *range);
    }
    pv::Tx_Result filterLastAbort(pv::Transaction) { return lastAbort(); }
    unsigned long filterAtomicControl() { return atomicControl(); }
    bool violatesMPAM(const pv::Transaction& tx, bool isRead);
    // Whether the transaction filter may keep its route to the page: no check watches it.
    bool mayKeepMPAMRoute(const pv::Transaction& tx, bool isRead);

    // ---- the bus path ----
    // The core number of a transaction's master id (0 to 7).
    uint32_t cpuIdFrom(const pv::Transaction& tx);
    // Whether a core number taken from a master id names a configured core (no warning).
    bool coreIdInRange(uint32_t id) const;
    bool checkGetDeviceAccess(const pv::Transaction& tx);
    // Within a page that checkGetDeviceAccess refuses, the bytes whose accesses in one direction the
    // checks must see, narrowed from `range` (the page): the capture address alone, or nothing,
    // where the capture registers alone watch the page and every other check passes every access
    // there unseen; `range` is left whole otherwise.
    void watchedBytes(const pv::Transaction& tx, bool isRead, pv::AddressRange& range);
    bool checkRead(const pv::ReadTransaction& tx) { return checkAccess(tx, true); }
    bool checkWrite(const pv::WriteTransaction& tx) { return checkAccess(tx, false); }
    void checkReadDataPostTransaction(const pv::ReadTransaction& tx);
    void checkWriteDataPreTransaction(const pv::WriteTransaction& tx);
    pv::Tx_Result lastAbort() const { return decodeAbort_ ? pv::DECODEABORT : pv::ABORT; }
    uint64_t atomicControl() const { return atomicControl_; }
    // Steps the order monitor once for the address (and once more for the next word of an 8-byte beat).
    void stepOrderMonitor(uint32_t address, uint32_t beatBytes);

    // ---- timer expiries (the result is the next interval; 0 stops) ----
    uint32_t watchdogExpired();
    uint32_t eventExpired();
    uint32_t dbgreqExpired();
    uint32_t randomEventExpired();

    // ---- inputs ----
    void setWakeRequest(uint32_t index, vk::Signal::State state);
    void setClrexmonack(vk::Signal::State state) { clrexmonack_ = state == vk::Signal::Set; }
    void setWdreset(vk::Signal::State state);
    void setCommrx(vk::Signal::State state) { setCommBit(state, 4, "commrx"); }
    void setCommtx(vk::Signal::State state) { setCommBit(state, 5, "commtx"); }
    void setDbgack(vk::Signal::State state);

    // ---- what the tests and the debug view read ----
    TrickboxLogger* logger() const { return logger_.get(); }
    PowerController* powerController() const { return power_.get(); }
    PexaAbortController* abortController() const { return abort_.get(); }
    InterruptDriver* irqDriver() const { return irq_.get(); }
    InterruptDriver* fiqDriver() const { return fiq_.get(); }
    InterruptDriver* irqNmiDriver() const { return irqNmi_.get(); }
    InterruptDriver* fiqNmiDriver() const { return fiqNmi_.get(); }
    PexaSErrorDriver* serrorDriver() const { return serror_.get(); }
    std::FILE* console() const { return console_; }
    uint32_t exitPattern() const { return exitPattern_; }
    uint32_t orderCtl() const { return orderCtl_; }
    uint32_t debugControl() const { return debugControl_; }
    uint32_t command() const { return command_; }
    uint64_t result() const { return result_; }
    bool testEngineInUse() const { return testEngineInUse_; }
    const PpuRegion& ppuRegion(uint32_t n) const { return ppu_[n]; }
    uint32_t activePpuRegions() const { return activePpuRegions_; }
    uint32_t coreConfig(uint32_t core) const { return coreConfig_[core]; }
    vk::EventSource<const char*>* tubeSource() const { return tubeSource_; }

private:
    struct Row;
    // One wake request input.
    struct WakeInput {
        RegisterFile* owner;
        uint32_t index;
        void setValue(vk::Signal::State state) { owner->setWakeRequest(index, state); }
    };
    using ReadHandler = std::optional<pv::Tx_Result> (RegisterFile::*)(RegisterAccess&);
    using WriteHandler = std::optional<pv::Tx_Result> (RegisterFile::*)(RegisterAccess&);

    const Validation_Pexacore_NMS::TrickboxParameterValues& params() const;
    const Row* findRow(uint32_t offset) const;
    pv::Tx_Result unimplementedRead(const pv::ReadTransaction& tx, uint32_t offset, uint32_t bytes);
    pv::Tx_Result unimplementedWrite(const pv::WriteTransaction& tx, uint32_t offset, uint32_t bytes);
    bool checkAccess(const pv::Transaction& tx, bool isRead);
    bool abortDecision(const pv::Transaction& tx, bool isRead);
    uint32_t attributesWord(const pv::Transaction& tx) const;
    void log(int32_t level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    void warn(const std::string& text);
    // Right after a flush of the TUBE output: the first write that failed is reported as an error
    // with the system's reason (later lines are lost the same way and not reported again).
    void checkTubeOutput();

    // outputs and ports
    // Outputs and the clock, at the first set-up; the inputs from construction on.
    void connectSignals();
    void connectInputs();
    bool signalsConnected_ = false;
    bool inputsConnected_ = false;
    // The published port register 0x510 drives, found once at construction (null without one).
    Validation_Pexacore_NMS::Value_D7* cacheValidation_ = nullptr;
    void drive(const std::string& port, uint32_t index, bool high);
    void drive(const std::string& port, bool high) { drive(port, ~0u, high); }
    bool outputBound(const std::string& port, uint32_t index = ~0u);
    void clearRegion(uint64_t start, uint64_t size);
    void clearMaskedRegion(uint64_t address, uint64_t mask);
    void startTimer(TimerIndex timer, uint32_t cycles);
    void cancelTimer(TimerIndex timer);
    void waitCycles(uint32_t cycles);
    void endRun();

    // behaviours shared by registers and reset
    void applyCoreConfig(uint32_t core, uint32_t word);
    void applyAuthentication(uint32_t core, uint32_t word);
    void setDebugControl(uint32_t value);
    // The outputs debugControl_ drives (all but the v8 debug core's finish).
    void driveDebugControl();
    // The register file's own registers and the command protocol's state, in a checkpoint.
    void serializeRegisters(cp::SerializationInterface& s);
    void refreshPpu(uint32_t n);
    void tubeByte(uint8_t byte, const pv::Transaction* tx);
    void setCommBit(vk::Signal::State state, uint32_t bit, const char* name);
    void assertDebugRequest();
    static uint32_t timedValue(uint32_t value);

    // command protocol
    std::optional<pv::Tx_Result> commandWrite(RegisterAccess& access);
    void argument(uint64_t value, bool wide, const pv::Transaction* tx);
    void applyEventWords(bool assert);
    void applyAssertRule(const std::vector<uint32_t>& codes, uint32_t coreMask);
    void applyDeassertRule(uint32_t code);
    InterruptDriver* driverOfKind(uint32_t kind) const;

    // ---- register handlers ----
#define TRICKBOX_HANDLER(name) std::optional<pv::Tx_Result> name(RegisterAccess& access)
    TRICKBOX_HANDLER(readZero);
    TRICKBOX_HANDLER(writeIgnored);
    TRICKBOX_HANDLER(writeTube);
    TRICKBOX_HANDLER(readCoreSignals);
    TRICKBOX_HANDLER(writeCoreSignals);
    TRICKBOX_HANDLER(readRaised);
    TRICKBOX_HANDLER(writeTrigger);
    TRICKBOX_HANDLER(writeClear);
    TRICKBOX_HANDLER(writeScheduleRST);
    TRICKBOX_HANDLER(readWait);
    TRICKBOX_HANDLER(writeWait);
    TRICKBOX_HANDLER(readAuthentication);
    TRICKBOX_HANDLER(writeAuthentication);
    TRICKBOX_HANDLER(readDbgreq);
    TRICKBOX_HANDLER(writeDbgreq);
    TRICKBOX_HANDLER(writeDbgreqCancel);
    TRICKBOX_HANDLER(readDebugControl);
    TRICKBOX_HANDLER(writeDebugControl);
    TRICKBOX_HANDLER(readMailbox);
    TRICKBOX_HANDLER(writeMailbox);
    TRICKBOX_HANDLER(readCycleTimer);
    TRICKBOX_HANDLER(writeCycleTimer);
    TRICKBOX_HANDLER(readDormantCtl);
    TRICKBOX_HANDLER(writeDormantCtl);
    TRICKBOX_HANDLER(readEventStatus);
    TRICKBOX_HANDLER(writeEventStatus);
    TRICKBOX_HANDLER(readCounter);
    TRICKBOX_HANDLER(writeCounter);
    TRICKBOX_HANDLER(readExtendedTargetCpu);
    TRICKBOX_HANDLER(writeExtendedTargetCpu);
    TRICKBOX_HANDLER(readIrqs);
    TRICKBOX_HANDLER(writeIrqs);
    TRICKBOX_HANDLER(writeEventTimer);
    TRICKBOX_HANDLER(readTargetCpu);
    TRICKBOX_HANDLER(writeTargetCpu);
    TRICKBOX_HANDLER(readOrderCtl);
    TRICKBOX_HANDLER(writeOrderCtl);
    TRICKBOX_HANDLER(readOrderAddress);
    TRICKBOX_HANDLER(writeOrderAddress);
    TRICKBOX_HANDLER(readPpu);
    TRICKBOX_HANDLER(writePpu);
    TRICKBOX_HANDLER(writeWatchdog);
    TRICKBOX_HANDLER(readStored);
    TRICKBOX_HANDLER(writeStored);
    TRICKBOX_HANDLER(writeCacheValidation);
    TRICKBOX_HANDLER(writeSWResetCtl);
    TRICKBOX_HANDLER(writeApplySWResetCtl);
    TRICKBOX_HANDLER(readCapture);
    TRICKBOX_HANDLER(writeCapture);
    TRICKBOX_HANDLER(readRand);
    TRICKBOX_HANDLER(writeRand);
    TRICKBOX_HANDLER(writeLength);
    TRICKBOX_HANDLER(readAsyncvicsel);
    TRICKBOX_HANDLER(writeAsyncvicsel);
    TRICKBOX_HANDLER(readDeadBeef);
    TRICKBOX_HANDLER(writeArgument);
    TRICKBOX_HANDLER(readResultLow);
    TRICKBOX_HANDLER(readPpuId);
    TRICKBOX_HANDLER(readRegionBase32);
    TRICKBOX_HANDLER(writeTxverctl);
    TRICKBOX_HANDLER(readRegionSize);
    TRICKBOX_HANDLER(writeTcvervalput);
    TRICKBOX_HANDLER(readRegionAttribute);
    TRICKBOX_HANDLER(readWide);
    TRICKBOX_HANDLER(writeWideArgument);
    TRICKBOX_HANDLER(readStimulusSelector);
    TRICKBOX_HANDLER(writeStimulusSelector);
    TRICKBOX_HANDLER(readStimulus);
    TRICKBOX_HANDLER(writeStimulus);
    TRICKBOX_HANDLER(readWakeSelector);
    TRICKBOX_HANDLER(writeWakeSelector);
    TRICKBOX_HANDLER(readWakeLevel);
    TRICKBOX_HANDLER(readValidation);
    TRICKBOX_HANDLER(writeValidation);
    TRICKBOX_HANDLER(readScratchpad);
    TRICKBOX_HANDLER(writeScratchpad);
    TRICKBOX_HANDLER(readSystemPins);
    TRICKBOX_HANDLER(writeSystemPins);
    TRICKBOX_HANDLER(readAtomicControl);
    TRICKBOX_HANDLER(writeAtomicControl);
    TRICKBOX_HANDLER(readClrexmon);
    TRICKBOX_HANDLER(writeClrexmon);
#undef TRICKBOX_HANDLER

    static const Row kRows[];
    static const size_t kRowCount;

    Validation_Pexacore_NMS::Component__TrickBox_Pexa& owner_;
    std::unique_ptr<TrickboxLogger> logger_;
    std::unique_ptr<MemoryMap> map_;
    std::unique_ptr<PexaAbortController> abort_;
    std::unique_ptr<EventStatusRegisters> eventStatus_;
    std::unique_ptr<SystemPinValueRegister> systemPins_;
    std::unique_ptr<PowerController> power_;
    std::unique_ptr<InterruptDriver> irq_, fiq_, irqNmi_, fiqNmi_;
    std::unique_ptr<PexaSErrorDriver> serror_;
    std::vector<const Row*> dense_; // by offset / 4

    // outputs, by port name; element ~0u of a plain port is index 0 of its vector
    std::map<std::string, std::vector<std::unique_ptr<vk::Signal>>> outputs_;
    std::vector<std::unique_ptr<vk::Signal>> inputs_;
    std::vector<WakeInput> wakeInputs_;
    // The clock input as a consumer sees it: told of its source, or asking for it.
    vk::ClockSignal clockIn_;
    vk::v1_scheduler::FrequencySource* clock_ = nullptr;
    void onClock(vk::v1_scheduler::FrequencySource* source) {
        clock_ = source;
    }
    vk::EventSource<const char*>* tubeSource_ = nullptr; // owned by the trace registry
    vk::EventSource<PowerController::ETMPwrCtl::type>* etmSource_ = nullptr; // owned by the trace registry
    std::FILE* console_ = stdout;
    bool ownsConsole_ = false;
    bool tubeLost_ = false; // a failed TUBE write was reported
    pv::TransactionGenerator* validationGenerator_ = nullptr; // owned by the bus master
    pv::TransactionGenerator* observerGenerators_[5] = {};    // owned by the bus masters

    // register-file state
    struct LineBuffer {
        char text[kLineCapacity + 1];
        uint32_t length = 0;
    };
    LineBuffer lines_[kLineBuffers];
    uint32_t exitPattern_ = 0;
    uint32_t targetCpu_ = 0xFF;
    uint32_t coreConfig_[kCores] = {};
    bool auth9_[kCores] = {};
    bool auth10_[kCores] = {};
    uint32_t debugControl_ = 0x181;
    uint32_t dbgreqStatus_ = 0;
    uint32_t mailbox_ = 0;
    uint64_t cycleTimerBase_ = 0;
    uint32_t counter_ = 0;
    uint32_t irqsWord_ = 0;
    uint32_t orderCtl_ = 0;
    uint32_t orderAdd_[3] = {};
    PpuRegion ppu_[kPpuRegions];
    uint32_t activePpuRegions_ = 6;
    uint32_t wait_[4] = {};
    uint32_t stored_[0x20] = {}; // plain stored values by (offset & 0x7C) / 4 of their group
    uint64_t captureAddress_[2] = {0, 0};
    uint64_t captureMask_[2] = {~0ull, ~0ull};
    uint32_t captured_[2] = {};
    uint32_t asyncvicsel_ = 0;
    bool decodeAbort_ = false;
    // command protocol
    uint32_t command_ = 15;
    int32_t argCount_ = 0;
    uint64_t firstArgument_ = 0xFFFFFFFF;
    uint32_t regionNumber_ = 0xFFFFFFFF;
    uint64_t regionBaseArg_ = 0xFFFFFFFF;
    uint32_t regionSizeArg_ = 0xFFFFFFFF;
    uint32_t regionControlArg_ = 0xFFFFFFFF;
    bool regionEnableArg_ = false;
    std::vector<uint64_t> listA_;
    std::vector<uint32_t> listB_, listC_;
    uint32_t wideLow_ = 0;
    uint64_t result_ = 15;
    uint64_t regionBase_ = 0;
    uint32_t regionSize_ = 0;
    uint32_t regionAttribute_ = 0;
    bool testEngineInUse_ = false;
    std::vector<uint64_t> observerResults_;
    uint32_t tcvervalput_ = 0;
    int32_t stimulusId_[4] = {-1, -1, -1, -1}; // SPI, PPI, REI, SEI
    uint32_t wakeSelector_ = 0;
    std::vector<bool> wakeLevels_;
    bool clrexmonack_ = false;
    // validation transaction
    pv::TransactionAttributes validationAttributes_;
    uint64_t validationAddress_ = 0;
    uint64_t validationData_ = 0;
    uint32_t validationConfig_ = 0;
    bool validationBusy_ = false;
    bool validationFailed_ = false;
    std::vector<uint32_t> scratchpad_ = std::vector<uint32_t>(kScratchpadWords, 0);
    uint32_t stored1114_[3] = {};
    uint64_t atomicControl_ = 0;
    uint64_t atomicControlMask_ = 3;
};

} // namespace Trickbox
