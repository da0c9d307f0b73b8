#include "components/trickbox/trickbox_register_file.h"

#include "components/trickbox/trickbox_component.h"
#include "framework/clock/frequency_source.h"
#include "framework/trace/component_trace.h"
#include "protocols/generated_ports.h"
#include "pv/transaction_generator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

using Validation_Pexacore_NMS::Component__TrickBox_Pexa;
using Validation_Pexacore_NMS::TrickboxParameterValues;

namespace Trickbox {

namespace {

// The per-core configuration and authentication outputs driven by the register file.
const char* const kCoreOutputs[] = {"vinithi", "cfgconfig64", "bigendinit",   "ubitinit",      "cfgsdisable",
                                    "spiden",  "spniden",     "cp15sdisable", "cp15sdisable2", "cfgte",
                                    "cfgnmfi", "niden",       "hiden",        "hniden",        "rlpiden",
                                    "rtpiden", "cfgend0"};
const char* const kSingleOutputs[] = {
    "vicenable",     "hresetn_debug_core", "PADDRDBG31", "scu_reset",   "event",      "dbgen",
    "dbgoslockinit", "dbgrestart",         "dbgrq",      "dbgswenable", "clrexmonreq"};

// One step of the core configuration word: the bit and the signal it drives (inverted: low when set).
struct ConfigStep {
    uint32_t bit;
    const char* signal;
    bool inverted;
};
const ConfigStep kConfigSteps[] = {
    {0, "vinithi", false},        {1, "cfgconfig64", false}, {14, "cfgconfig64", false},
    {15, "bigendinit", false},    {16, "ubitinit", false},   {17, "cfgsdisable", false},
    {18, "spiden", true},         {19, "spniden", true},     {20, "cp15sdisable", false},
    {25, "cp15sdisable2", false}, {22, "cfgte", false}};

uint32_t byteReversed(uint32_t value) {
    return __builtin_bswap32(value);
}

} // namespace

// One register, or `count` consecutive words of registers served by the same handlers.  Rows that
// take any width see every access whose offset lies in their words.
struct RegisterFile::Row {
    uint32_t offset;
    uint32_t count;
    ReadHandler read;   // null: reads go to the memory map
    WriteHandler write; // null: writes go to the memory map
    bool anyWidth;
};

#define R(name) &RegisterFile::name
const RegisterFile::Row RegisterFile::kRows[] = {
    {0x000, 1, R(readZero), R(writeTube), false},
    {0x004, 1, R(readCoreSignals), R(writeCoreSignals), false},
    {0x008, 1, R(readRaised), R(writeTrigger), false}, // FIQ
    {0x00C, 1, R(readRaised), R(writeTrigger), false}, // IRQ
    {0x010, 1, nullptr, R(writeClear), false},
    {0x014, 1, nullptr, R(writeClear), false},
    {0x018, 1, nullptr, R(writeScheduleRST), false},
    {0x020, 2, R(readWait), R(writeWait), false},
    {0x028, 1, R(readAuthentication), R(writeAuthentication), false},
    {0x02C, 1, R(readWait), R(writeWait), false},
    {0x048, 1, R(readDbgreq), R(writeDbgreq), false},
    {0x050, 1, nullptr, R(writeDbgreqCancel), false},
    {0x054, 1, R(readDebugControl), R(writeDebugControl), false},
    {0x060, 1, nullptr, R(writeIgnored), false},
    {0x068, 1, R(readMailbox), R(writeMailbox), false},
    {0x080, 1, R(readCycleTimer), R(writeCycleTimer), false},
    {0x0A4, 1, R(readDormantCtl), R(writeDormantCtl), false},
    {0x0B0, 1, R(readEventStatus), R(writeEventStatus), false},
    {0x0D0, 1, R(readCounter), R(writeCounter), false},
    {0x0F0, 1, R(readExtendedTargetCpu), R(writeExtendedTargetCpu), false},
    {0x0F4, 1, R(readIrqs), R(writeIrqs), false},
    {0x0F8, 1, nullptr, R(writeEventTimer), false},
    {0x0FC, 1, R(readTargetCpu), R(writeTargetCpu), false},
    {0x220, 1, R(readOrderCtl), R(writeOrderCtl), false},
    {0x224, 3, R(readOrderAddress), R(writeOrderAddress), false},
    {0x230, 2 * kPpuRegions, R(readPpu), R(writePpu), false},
    {0x284, 1, nullptr, R(writeWatchdog), false},
    {0x504, 3, R(readZero), R(writeIgnored), false},
    {0x510, 1, R(readStored), R(writeCacheValidation), false},
    {0x514, 1, R(readStored), R(writeStored), false},
    {0x518, 1, R(readZero), R(writeIgnored), false},
    {0x520, 1, R(readZero), R(writeSWResetCtl), false},
    {0x528, 1, nullptr, R(writeApplySWResetCtl), false},
    {0x530, 1, R(readZero), nullptr, false},
    {0x540, 6, R(readCapture), R(writeCapture), false},
    {0x560, 1, R(readRand), R(writeRand), false},
    {0x590, 2, nullptr, R(writeLength), false},
    {0x600, 1, R(readAsyncvicsel), R(writeAsyncvicsel), false},
    {0x7E4, 1, R(readDeadBeef), R(writeIgnored), false},
    {0x800, 1, R(readZero), R(writeIgnored), false},
    {0xA00, 1, nullptr, R(commandWrite), false},
    {0xA04, 1, nullptr, R(writeArgument), false},
    {0xA08, 1, R(readResultLow), nullptr, false},
    {0xA0C, 1, R(readPpuId), nullptr, false},
    {0xA10, 1, R(readRegionBase32), R(writeTxverctl), false},
    {0xA14, 1, R(readRegionSize), R(writeTcvervalput), false},
    {0xA18, 1, R(readRegionAttribute), nullptr, false},
    {0xA20, 2, R(readWide), nullptr, true},
    {0xA28, 2, R(readWide), R(writeWideArgument), true},
    {0xC00, 1, R(readStimulusSelector), R(writeStimulusSelector), false},
    {0xC04, 1, R(readStimulus), R(writeStimulus), false},
    {0xC20, 1, R(readStimulusSelector), R(writeStimulusSelector), false},
    {0xC24, 1, R(readStimulus), R(writeStimulus), false},
    {0xC2C, 1, R(readStimulus), R(writeStimulus), false},
    {0xC40, 1, R(readStimulusSelector), R(writeStimulusSelector), false},
    {0xC44, 1, R(readStimulus), R(writeStimulus), false},
    {0xC60, 1, R(readStimulusSelector), R(writeStimulusSelector), false},
    {0xC64, 1, R(readStimulus), R(writeStimulus), false},
    {0xC80, 1, R(readStimulus), R(writeStimulus), false},
    {0xCA0, 1, R(readWakeSelector), R(writeWakeSelector), false},
    {0xCA4, 1, R(readWakeLevel), nullptr, false},
    {0xD00, 1, R(readValidation), R(writeValidation), false},
    {0xD10, 1, R(readValidation), R(writeValidation), false},
    {0xD20, 2, R(readValidation), R(writeValidation), true},
    {0xD40, 2, R(readValidation), R(writeValidation), true},
    {0xD80, 1, R(readValidation), R(writeValidation), false},
    {0x1080, kScratchpadWords, R(readScratchpad), R(writeScratchpad), false},
    {0x1100, 1, R(readRaised), R(writeTrigger), false}, // SError
    {0x1104, 1, nullptr, R(writeClear), false},
    {0x1110, 1, R(readSystemPins), R(writeSystemPins), false},
    {0x1114, 3, R(readStored), R(writeStored), false},
    {0x1120, 2, R(readAtomicControl), R(writeAtomicControl), true},
    {0x1130, 1, R(readRaised), R(writeTrigger), false}, // FIQ NMI
    {0x1134, 1, nullptr, R(writeClear), false},
    {0x1138, 1, R(readRaised), R(writeTrigger), false}, // IRQ NMI
    {0x113C, 1, nullptr, R(writeClear), false},
    {0x28A0, 1, R(readClrexmon), R(writeClrexmon), false},
};
#undef R
const size_t RegisterFile::kRowCount = sizeof kRows / sizeof kRows[0];

RegisterFile::RegisterFile(Component__TrickBox_Pexa& owner) : owner_(owner) {
    uint32_t top = 0;
    for (const Row& row : kRows)
        top = std::max(top, row.offset + 4 * row.count);
    dense_.assign(top / 4, nullptr);
    for (const Row& row : kRows)
        for (uint32_t i = 0; i < row.count; ++i)
            dense_[row.offset / 4 + i] = &row;
    for (LineBuffer& line : lines_)
        line.text[0] = '\0';
    wakeLevels_.assign(kWakeRequests, false);
}

// The device's own signals join its published ports at the first set-up, as the building blocks'
// do, so that a platform that is only wired sees the documented lines alone.
void RegisterFile::connectSignals() {
    if (signalsConnected_) return;
    signalsConnected_ = true;
    // Outputs: the device's own signals connected to its published ports.
    for (const char* name : kCoreOutputs) {
        auto& list = outputs_[name];
        for (uint32_t i = 0; i < kCores; ++i) {
            list.push_back(std::make_unique<vk::Signal>());
            if (vk::Port* port = owner_.lookupPort(name, int(i))) vk::connectPorts(list.back().get(), port);
        }
    }
    {
        auto& list = outputs_["irqs"];
        for (uint32_t i = 0; i < 32; ++i) {
            list.push_back(std::make_unique<vk::Signal>());
            if (vk::Port* port = owner_.lookupPort("irqs", int(i))) vk::connectPorts(list.back().get(), port);
        }
    }
    for (const char* name : kSingleOutputs) {
        auto& list = outputs_[name];
        list.push_back(std::make_unique<vk::Signal>());
        if (vk::Port* port = owner_.lookupPort(name)) vk::connectPorts(list.back().get(), port);
    }

    clockIn_.setClock.addBehaviour(vk::BehaviourBinding(this, &RegisterFile::onClock));
    if (vk::Port* clock = owner_.lookupPort("clock")) vk::connectPorts(&clockIn_, clock);

    // Inputs.
    auto input = [this](vk::Port* port, const vk::BehaviourBinding& handler) {
        if (!port) return;
        inputs_.push_back(std::make_unique<vk::Signal>());
        inputs_.back()->setValue.addBehaviour(handler);
        vk::connectPorts(inputs_.back().get(), port);
    };
    wakeInputs_.reserve(kWakeRequests); // the bindings point into it
    for (uint32_t i = 0; i < kWakeRequests; ++i) {
        wakeInputs_.push_back({this, i});
        input(owner_.lookupPort("wake_request", int(i)),
              vk::BehaviourBinding(&wakeInputs_.back(), &WakeInput::setValue));
    }
    input(owner_.lookupPort("clrexmonack"), vk::BehaviourBinding(this, &RegisterFile::setClrexmonack));
    input(owner_.lookupPort("wdreset"), vk::BehaviourBinding(this, &RegisterFile::setWdreset));
    input(owner_.lookupPort("commrx"), vk::BehaviourBinding(this, &RegisterFile::setCommrx));
    input(owner_.lookupPort("commtx"), vk::BehaviourBinding(this, &RegisterFile::setCommtx));
    input(owner_.lookupPort("dbgack"), vk::BehaviourBinding(this, &RegisterFile::setDbgack));
}

RegisterFile::~RegisterFile() {
    terminate();
    for (auto& entry : outputs_)
        for (auto& signal : entry.second)
            signal->disconnectAll();
    for (auto& signal : inputs_)
        signal->disconnectAll();
    clockIn_.disconnectAll();
}

void RegisterFile::terminate() {
    if (console_ && ownsConsole_) std::fclose(console_);
    console_ = stdout;
    ownsConsole_ = false;
}

const TrickboxParameterValues& RegisterFile::params() const {
    return owner_.parameterValues();
}

void RegisterFile::log(int32_t level, const char* format, ...) const {
    if (!logger_) return;
    va_list arguments;
    va_start(arguments, format);
    logger_->vlog(level, format, arguments);
    va_end(arguments);
}

void RegisterFile::warn(const std::string& text) {
    owner_.queueMessage(text, 0);
}

// ---- set-up, interconnect and reset ----

void RegisterFile::setUp() {
    const TrickboxParameterValues& p = params();
    connectSignals();
    vk::ComponentTrace* trace = nullptr;
    if (vk::REBOBase* debug = owner_.debugObject())
        trace = static_cast<vk::ComponentTrace*>(debug->ObtainInterface(
            vk::ComponentTrace::kInterfaceName, vk::ComponentTrace::kInterfaceRevision, nullptr));

    // The blocks of an earlier set-up go first: they refer to the logger.
    irq_.reset();
    fiq_.reset();
    irqNmi_.reset();
    fiqNmi_.reset();
    serror_.reset();
    power_.reset();
    systemPins_.reset();
    eventStatus_.reset();
    abort_.reset();
    map_.reset();

    const int32_t level = TrickboxLogger::levelFromTraceParameter(p.trace);
    // The trace registry keeps every source it is given: sources are registered by the first set-up
    // only.  The logger's level comes from a parameter that cannot change at run time, so a later
    // set-up keeps the logger and with it its traced source.
    const bool firstSetUp = !logger_;
    if (!logger_ || logger_->consoleLevel() != level)
        logger_ = std::make_unique<TrickboxLogger>(level, level, firstSetUp ? trace : nullptr);
    activePpuRegions_ = p.trickbox_arch >= 7 ? 6 : 4;
    decodeAbort_ = false;
    map_ = std::make_unique<MemoryMap>();
    abort_ = std::make_unique<PexaAbortController>(*logger_, !p.disable_legacy_single_abort);
    abort_->buildRegisterInterface(*map_);
    abort_->addRegionObserver([this](AbortRegion& region, uint64_t lo, uint64_t hi) {
        if (lo < hi) clearRegion(lo, hi - lo);
        if (region.start() < region.end()) clearRegion(region.start(), region.end() - region.start());
    });

    debugControl_ = 0x181;
    cycleTimerBase_ = 0;
    std::fill(std::begin(coreConfig_), std::end(coreConfig_), 0);
    counter_ = 0;
    asyncvicsel_ = 0;
    stored_[(0x510 & 0x7C) / 4] = 0;
    captured_[0] = captured_[1] = 0;
    captureAddress_[0] = captureAddress_[1] = 0;
    captureMask_[0] = captureMask_[1] = ~0ull;
    targetCpu_ = 0xFF;
    eventStatus_ = std::make_unique<EventStatusRegisters>(owner_, *logger_, kCores);

    for (LineBuffer& line : lines_)
        line.length = 0;
    exitPattern_ = 0;
    command_ = 15;
    firstArgument_ = 0xFFFFFFFF;
    argCount_ = 0;
    regionNumber_ = 0xFFFFFFFF;
    regionBaseArg_ = 0xFFFFFFFF;
    regionSizeArg_ = 0xFFFFFFFF;
    regionControlArg_ = 0xFFFFFFFF;
    regionEnableArg_ = false;
    result_ = 15;
    regionBase_ = 0;
    regionSize_ = 0;
    regionAttribute_ = 0;
    dbgreqStatus_ = 0;
    mailbox_ = 0;

    GTE_API& gte = owner_.testEngine();
    gte.setLogger(logger_.get());
    gte.setHasRme(p.has_rme);
    gte.setRegionSizeFieldMask(0xfe);
    gte.setObserverEncodingVersion(int32_t(p.trickbox_arch));
    if (gte.observerSlots() == 0) gte.createInitialObserver();
    gte.configureOutputAttributes(p.output_attributes_parameter_of_core);
    testEngineInUse_ = false;
    std::fill(std::begin(stored1114_), std::end(stored1114_), 0);
    atomicControl_ = 0;
    atomicControlMask_ = 3;
    orderCtl_ = 0;
    std::fill(std::begin(orderAdd_), std::end(orderAdd_), 0);

    if (auto* rme =
            dynamic_cast<Validation_Pexacore_NMS::PASSwitchControl_D7*>(owner_.lookupPort("rme_mem_ctl")))
        if (!rme->routeAccessesForRmeWorlds.isUnbound()) {
            using O = pv::PASSwitch_RouteOption;
            if (p.separate_rme_world)
                rme->routeAccessesForRmeWorlds(O(0), O(1), O(2), O(3));
            else if (p.separate_sec_mem)
                rme->routeAccessesForRmeWorlds(O(0), O(1), O(-2), O(-2));
            else
                rme->routeAccessesForRmeWorlds(O(0), O(0), O(0), O(0));
        }

    terminate();
    if (!p.tube_filename.empty()) {
        if (std::FILE* file = std::fopen(p.tube_filename.c_str(), "w")) {
            console_ = file;
            ownsConsole_ = true;
            std::fputs(kTubeHeader, console_);
            std::fflush(console_);
        } else {
            std::perror("Trickbox could not open tube logfile");
        }
    }

    gte.setVerbosity(p.trace);
    // One generator per observer path; the bus masters own them, so a second set-up keeps the first ones.
    static const char* const kObserverControls[GTE_API::kObserverMasters] = {
        "ext_obs_external_master_control", "ext_obs_external_pop_master_control",
        "ext_obs_external_popa_master_control", "ext_obs_external_poe_master_control",
        "ext_obs_innercache_master_control"};
    for (size_t i = 0; i < GTE_API::kObserverMasters; ++i) {
        if (observerGenerators_[i]) continue;
        auto* master = dynamic_cast<Validation_Pexacore_NMS::PVTransactionMaster_D7*>(
            owner_.lookupPort(kObserverControls[i]));
        if (master && !master->createTransactionGenerator.isUnbound())
            observerGenerators_[i] = master->createTransactionGenerator();
    }
    for (size_t i = 0; i < GTE_API::kObserverMasters; ++i)
        gte.setObserverMaster(GTE_API::ObserverMaster(i), observerGenerators_[i]);
    gte.setHasOutsideSharedMaster(observerGenerators_[GTE_API::OutsideShared] != nullptr);
    gte.setNumberOfCores(int32_t(kCores));

    if (auto* master = dynamic_cast<Validation_Pexacore_NMS::PVTransactionMaster_D7*>(
            owner_.lookupPort("ext_obs_innercache_master_control")))
        if (!validationGenerator_ && !master->createTransactionGenerator.isUnbound())
            validationGenerator_ = master->createTransactionGenerator();

    if (firstSetUp && trace) {
        auto source = std::make_unique<vk::EventSource<const char*>>("TUBE", "Validation TUBE output");
        source->addField("message", "information message", YOL::v1::FIELD_TYPE_STRING, 0, 128);
        tubeSource_ = source.get();
        trace->addOwnedTraceSource(source.release());
    }

    power_.reset();
    power_ = std::make_unique<PowerController>(
        owner_.simulationContext(), owner_, firstSetUp ? trace : nullptr, *logger_,
        dynamic_cast<Validation_Pexacore_NMS::TrickBoxBusFilterProtocol_D7*>(owner_.lookupPort("filter")),
        std::min<uint32_t>(p.num_cores, kCores));

    std::fill(std::begin(stimulusId_), std::end(stimulusId_), -1);
    validationBusy_ = validationFailed_ = false;
    wakeLevels_.assign(std::max<size_t>(wakeLevels_.size(), kWakeRequests), false);
    wakeSelector_ = 0;

    irq_.reset();
    fiq_.reset();
    irqNmi_.reset();
    fiqNmi_.reset();
    serror_.reset();
    vk::SimulationContext* context = owner_.simulationContext();
    // Outputs exist for eight cores.
    const uint32_t cores = std::min<uint32_t>(p.num_cores, kCores);
    if (p.legacy_interrupt_as_SPI) {
        auto* port = dynamic_cast<Validation_Pexacore_NMS::GICv3TrickboxStimulus_D7*>(
            owner_.lookupPort("gicv3_stimulus"));
        protocol_GICv3TrickboxStimulus* stimulus = port ? &port->protocol() : nullptr;
        irq_ = std::make_unique<SPIInterruptDriver>(context, owner_, cores, 0xFF, stimulus, p.spi_id_irq, 8,
                                                    *logger_, "IRQ");
        fiq_ = std::make_unique<SPIInterruptDriver>(context, owner_, cores, 0xFF, stimulus, p.spi_id_fiq, 8,
                                                    *logger_, "FIQ");
        irqNmi_ = std::make_unique<SPIInterruptDriver>(context, owner_, cores, 0xFF, stimulus,
                                                       p.spi_id_irq_nmi, 8, *logger_, "IRQ NMI");
        fiqNmi_ = std::make_unique<SPIInterruptDriver>(context, owner_, cores, 0xFF, stimulus,
                                                       p.spi_id_fiq_nmi, 8, *logger_, "FIQ NMI");
    } else {
        irq_ =
            std::make_unique<PortInterruptDriver>(context, owner_, cores, 0xFF, "irq_out", *logger_, "IRQ");
        fiq_ =
            std::make_unique<PortInterruptDriver>(context, owner_, cores, 0xFF, "fiq_out", *logger_, "FIQ");
        irqNmi_ = std::make_unique<PortInterruptDriver>(context, owner_, cores, 0xFF, "irq_nmi_out", *logger_,
                                                        "IRQ NMI");
        fiqNmi_ = std::make_unique<PortInterruptDriver>(context, owner_, cores, 0xFF, "fiq_nmi_out", *logger_,
                                                        "FIQ NMI");
    }
    serror_ = std::make_unique<PexaSErrorDriver>(context, owner_, cores, 0xFF, *logger_);

    clrexmonack_ = false;
    systemPins_ = std::make_unique<SystemPinValueRegister>(owner_, *logger_, kCores);

    // Core numbers 0 to 7 are decoded from master ids; more cores than that cannot be told apart.
    if (p.num_cores > kCores) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "%s: The num_cores is %u but this trickbox tells apart CPU IDs 0..7 only\n",
                      owner_.getHierarchicalName().c_str(), p.num_cores);
        warn(text);
    }
}

void RegisterFile::interconnect() {
    setDebugControl(0x181);
    if (power_) power_->releaseAllResets();
}

void RegisterFile::reset(int level) {
    const TrickboxParameterValues& p = params();
    if (power_) power_->setSWResetCtl(p.swresetctl_reset_value);
    setDebugControl(0x181);
    const uint32_t cores = std::min<uint32_t>(p.num_cores, kCores);
    for (uint32_t n = 0; n < cores; ++n) {
        applyCoreConfig(n, p.coreconfig[n]);
        applyAuthentication(n, p.coreconfig[n]);
    }
    if (p.has_scratchpad && level == 0) std::fill(scratchpad_.begin(), scratchpad_.end(), 0);
    if (outputBound("clrexmonreq")) drive("clrexmonreq", false);
}

// ---- outputs and ports ----

void RegisterFile::drive(const std::string& port, uint32_t index, bool high) {
    auto found = outputs_.find(port);
    if (found == outputs_.end()) return;
    const uint32_t element = index == ~0u ? 0 : index;
    if (element >= found->second.size()) return;
    found->second[element]->setValue(high ? vk::Signal::Set : vk::Signal::Clear);
}

bool RegisterFile::outputBound(const std::string& port, uint32_t index) {
    vk::Port* published = index == ~0u ? owner_.lookupPort(port) : owner_.lookupPort(port, int(index));
    auto* signal = dynamic_cast<Validation_Pexacore_NMS::Signal_D7*>(published);
    return signal && !signal->setValue.isUnbound();
}

void RegisterFile::clearRegion(uint64_t start, uint64_t size) {
    log(2, "Trickbox:clear_region(0x%lx, 0x%lx)\n", start, start + size);
    if (size == 0) return;
    auto* filter =
        dynamic_cast<Validation_Pexacore_NMS::TrickBoxBusFilterProtocol_D7*>(owner_.lookupPort("filter"));
    if (filter && !filter->clearRegion.isUnbound()) filter->clearRegion(start, size);
}

void RegisterFile::clearMaskedRegion(uint64_t address, uint64_t mask) {
    log(2, "Trickbox:clear_masked_region(0x%lx, 0x%lx)\n", address, mask);
    auto* filter =
        dynamic_cast<Validation_Pexacore_NMS::TrickBoxBusFilterProtocol_D7*>(owner_.lookupPort("filter"));
    if (filter && !filter->clearRegion.isUnbound()) filter->clearRegion(address & mask, ~mask);
}

void RegisterFile::startTimer(TimerIndex timer, uint32_t cycles) {
    auto* control = dynamic_cast<Validation_Pexacore_NMS::TimerControl_D7*>(
        owner_.internalPort("timer_control[" + std::to_string(timer) + "]"));
    if (control && !control->set.isUnbound()) control->set(cycles);
}

void RegisterFile::cancelTimer(TimerIndex timer) {
    auto* control = dynamic_cast<Validation_Pexacore_NMS::TimerControl_D7*>(
        owner_.internalPort("timer_control[" + std::to_string(timer) + "]"));
    if (control && !control->cancel.isUnbound()) control->cancel();
}

void RegisterFile::waitCycles(uint32_t cycles) {
    vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler = owner_.getScheduler();
    if (!scheduler) return;
    vk::v1_scheduler::FrequencySource* clock = clock_ ? clock_ : clockIn_.getClock();
    // Without a running clock there is nothing to count: the wait still lets other threads run.
    if (!clock || clock->getFrequency() <= 0) {
        scheduler->wait(uint64_t(0));
        return;
    }
    scheduler->waitCycles(cycles, clock);
}

void RegisterFile::endRun() {
    if (!power_) return;
    if (params().exit_behaviour == 1)
        power_->requestSimulationStop();
    else
        power_->finishSimulation(params().full_shutdown);
}

// ---- the register block ----

const RegisterFile::Row* RegisterFile::findRow(uint32_t offset) const {
    const size_t index = offset / 4;
    if (index >= dense_.size() || !dense_[index]) return nullptr;
    const Row* row = dense_[index];
    if (!row->anyWidth && (offset & 3) != 0) return nullptr;
    return row;
}

pv::Tx_Result RegisterFile::unimplementedRead(const pv::ReadTransaction& tx, uint32_t offset,
                                              uint32_t bytes) {
    if (map_) {
        const HandlerResult handled = map_->read(tx);
        if (handled.handled) return handled.status;
    }
    log(2, "Trickbox: %d bytes read from unimplemented register at 0x%x\n", int(bytes), offset);
    return pv::ABORT;
}

pv::Tx_Result RegisterFile::unimplementedWrite(const pv::WriteTransaction& tx, uint32_t offset,
                                               uint32_t bytes) {
    if (map_ && map_->write(tx).handled) return pv::OK;
    log(2, "Trickbox: %d bytes write to unimplemented register at 0x%x\n", int(bytes), offset);
    return pv::OK;
}

pv::Tx_Result RegisterFile::read(const pv::ReadTransaction& tx) {
    const uint32_t offset = uint32_t(tx.address);
    const uint32_t bytes = tx.access ? tx.access->beatBytes() : 0;
    if (offset != 0) log(4, "Trickbox::read(a:%08x)\n", offset);
    if (!tx.access || !tx.access->data) return pv::ABORT;
    RegisterAccess access{offset, bytes, 0, &tx};

    if (offset >= kWindowBase && testEngineInUse_) {
        if (bytes != 4 || (offset & 3) != 0) return pv::ABORT;
        const size_t entry = (offset - kWindowBase) / 4;
        const uint32_t value = entry < observerResults_.size() ? uint32_t(observerResults_[entry]) : 0;
        std::memcpy(tx.access->data, &value, 4);
        return pv::OK;
    }
    const Row* row = findRow(offset);
    if (!row || !row->read) return unimplementedRead(tx, offset, bytes);
    if (!row->anyWidth && bytes != 4) return pv::ABORT;
    const std::optional<pv::Tx_Result> result = (this->*row->read)(access);
    if (!result) return unimplementedRead(tx, offset, bytes);
    if (*result == pv::OK) std::memcpy(tx.access->data, &access.value, std::min<uint32_t>(bytes, 8));
    return *result;
}

pv::Tx_Result RegisterFile::write(const pv::WriteTransaction& tx) {
    const uint32_t offset = uint32_t(tx.address);
    const uint32_t bytes = tx.access ? tx.access->beatBytes() : 0;
    uint64_t value = 0;
    if (tx.access && tx.access->data) std::memcpy(&value, tx.access->data, std::min<uint32_t>(bytes, 8));
    if (offset != 0) log(4, "Trickbox::write(a:%08x D:%08lx)\n", offset, value);
    RegisterAccess access{offset, bytes, value, &tx};
    const Row* row = findRow(offset);
    if (!row || !row->write) return unimplementedWrite(tx, offset, bytes);
    const std::optional<pv::Tx_Result> result = (this->*row->write)(access);
    if (!result) return unimplementedWrite(tx, offset, bytes);
    return *result;
}

// ---- plain registers ----

std::optional<pv::Tx_Result> RegisterFile::readZero(RegisterAccess& access) {
    access.value = 0;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeIgnored(RegisterAccess&) {
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readDeadBeef(RegisterAccess& access) {
    access.value = 0xDEADBEEF;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readStored(RegisterAccess& access) {
    access.value = access.offset >= 0x1114 ? stored1114_[(access.offset - 0x1114) / 4]
                                           : stored_[(access.offset & 0x7C) / 4];
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeStored(RegisterAccess& access) {
    if (access.offset >= 0x1114)
        stored1114_[(access.offset - 0x1114) / 4] = uint32_t(access.value);
    else
        stored_[(access.offset & 0x7C) / 4] = uint32_t(access.value);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeCacheValidation(RegisterAccess& access) {
    writeStored(access);
    auto* port =
        dynamic_cast<Validation_Pexacore_NMS::Value_D7*>(owner_.lookupPort("cache_validation_control"));
    if (port && !port->setValue.isUnbound()) port->setValue(uint32_t(access.value));
    return pv::OK;
}

// ---- console and end of run ----

std::optional<pv::Tx_Result> RegisterFile::writeTube(RegisterAccess& access) {
    tubeByte(uint8_t(access.value), access.tx);
    return pv::OK;
}

void RegisterFile::tubeByte(uint8_t byte, const pv::Transaction* tx) {
    const TrickboxParameterValues& p = params();
    if (byte == 0x04) {
        if (p.exit_trigger == 1) return;
        if (p.exit_trigger == 2) {
            const uint32_t core = cpuIdFrom(*tx);
            exitPattern_ = (exitPattern_ | (1u << core)) & 0xFF;
            const uint32_t cores = std::min<uint32_t>(p.num_cores, kCores);
            const uint32_t trigger = uint32_t((1ull << cores) - 1) & 0xFF;
            log(2, "TrickBox: exit_trigger:2 cores:%d exit_pattern:0x%x trigger_pattern:0x%x\n",
                int(p.num_cores), exitPattern_, trigger);
            if (exitPattern_ != trigger) return;
        }
        endRun();
        return;
    }
    const uint32_t core = cpuIdFrom(*tx);
    LineBuffer& line = lines_[core];
    // A line reaching the buffer's capacity is written out as if the limit had been reached.
    const uint32_t limit = p.tube_len == 0 ? kLineCapacity : std::min<uint32_t>(p.tube_len, kLineCapacity);
    line.text[line.length++] = char(byte);
    if (line.length < limit && byte != '\n') return;
    if (p.tube_verbose != 0) std::fprintf(console_, "TUBE CPU%u: ", core);
    line.text[line.length] = '\0';
    std::fwrite(line.text, 1, line.length, console_);
    line.length = 0;
    std::fflush(console_);
    if (tubeSource_) tubeSource_->fire(line.text);
}

// ---- core signals ----

void RegisterFile::applyCoreConfig(uint32_t core, uint32_t word) {
    if (core >= kCores) return;
    coreConfig_[core] = word;
    auto bit = [word](uint32_t b) { return ((word >> b) & 1u) != 0; };
    for (const ConfigStep& step : kConfigSteps)
        drive(step.signal, core, step.inverted ? !bit(step.bit) : bit(step.bit));
    const bool v8 = params().trickbox_arch > 7;
    drive("cfgnmfi", core, bit(v8 ? 23 : 26));
    drive("niden", core, !bit(24));
    if (v8) {
        drive("hiden", core, !bit(25));
        drive("hniden", core, !bit(26));
    }
}

void RegisterFile::applyAuthentication(uint32_t core, uint32_t word) {
    if (core >= kCores) return;
    auth9_[core] = (word >> 9) & 1u;
    auth10_[core] = (word >> 10) & 1u;
    log(2, "Setting authentication signals\n");
    drive("rlpiden", core, !auth9_[core]);
    drive("rtpiden", core, !auth10_[core]);
}

std::optional<pv::Tx_Result> RegisterFile::readCoreSignals(RegisterAccess& access) {
    uint32_t value = 0;
    for (uint32_t core = 0; core < kCores; ++core)
        if ((targetCpu_ >> core) & 1u) value |= coreConfig_[core];
    access.value = value;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeCoreSignals(RegisterAccess& access) {
    log(2, "TrickBox: setCoreSignals(0x%x)\n", uint32_t(access.value));
    for (uint32_t core = 0; core < kCores; ++core)
        if ((targetCpu_ >> core) & 1u) applyCoreConfig(core, uint32_t(access.value));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readAuthentication(RegisterAccess& access) {
    uint32_t value = 0;
    for (uint32_t core = 0; core < kCores; ++core)
        if ((targetCpu_ >> core) & 1u)
            value |= (uint32_t(auth10_[core]) << 10) | (uint32_t(auth9_[core]) << 9);
    access.value = value;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeAuthentication(RegisterAccess& access) {
    log(2, "TrickBox: setCoreSignals(0x%x)\n", uint32_t(access.value));
    for (uint32_t core = 0; core < kCores; ++core)
        if ((targetCpu_ >> core) & 1u) applyAuthentication(core, uint32_t(access.value));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readTargetCpu(RegisterAccess& access) {
    access.value = targetCpu_;
    log(2, "Trickbox: target_cpu ->0x%x\n", targetCpu_);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeTargetCpu(RegisterAccess& access) {
    targetCpu_ = uint32_t(access.value);
    for (SignalDriver* driver :
         {static_cast<SignalDriver*>(irq_.get()), static_cast<SignalDriver*>(fiq_.get()),
          static_cast<SignalDriver*>(irqNmi_.get()), static_cast<SignalDriver*>(fiqNmi_.get()),
          static_cast<SignalDriver*>(serror_.get())})
        if (driver) driver->setCoreMask(targetCpu_);
    if (power_) power_->setCoreMask(targetCpu_);
    return pv::OK;
}

// ---- interrupt drivers ----

uint32_t RegisterFile::timedValue(uint32_t value) {
    const uint32_t v = std::min(value, byteReversed(value));
    return v == 0 ? 0 : v + 2;
}

namespace {
// The driver a register offset names.
enum DriverKind { Fiq, Irq, Serror, FiqNmi, IrqNmi, NoDriver };
DriverKind driverAt(uint32_t offset) {
    switch (offset) {
    case 0x008:
    case 0x010:
        return Fiq;
    case 0x00C:
    case 0x014:
        return Irq;
    case 0x1100:
    case 0x1104:
        return Serror;
    case 0x1130:
    case 0x1134:
        return FiqNmi;
    case 0x1138:
    case 0x113C:
        return IrqNmi;
    default:
        return NoDriver;
    }
}
} // namespace

std::optional<pv::Tx_Result> RegisterFile::readRaised(RegisterAccess& access) {
    SignalDriver* drivers[] = {fiq_.get(), irq_.get(), serror_.get(), fiqNmi_.get(), irqNmi_.get()};
    SignalDriver* driver = drivers[driverAt(access.offset)];
    access.value = driver ? driver->raisedMask() : 0;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeTrigger(RegisterAccess& access) {
    const DriverKind kind = driverAt(access.offset);
    SignalDriver* drivers[] = {fiq_.get(), irq_.get(), serror_.get(), fiqNmi_.get(), irqNmi_.get()};
    if (SignalDriver* driver = drivers[kind])
        driver->trigger(kind == Serror ? uint32_t(access.value) : timedValue(uint32_t(access.value)));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeClear(RegisterAccess& access) {
    SignalDriver* drivers[] = {fiq_.get(), irq_.get(), serror_.get(), fiqNmi_.get(), irqNmi_.get()};
    if (SignalDriver* driver = drivers[driverAt(access.offset)]) driver->clear();
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeLength(RegisterAccess& access) {
    const uint32_t length = uint32_t(access.value);
    if (access.offset == 0x590) {
        if (irq_) irq_->setLength(length);
        if (irqNmi_) irqNmi_->setLength(length);
    } else {
        if (fiq_) fiq_->setLength(length);
        if (fiqNmi_) fiqNmi_->setLength(length);
    }
    return pv::OK;
}

// ---- power controller ----

std::optional<pv::Tx_Result> RegisterFile::writeScheduleRST(RegisterAccess& access) {
    const uint32_t value = uint32_t(access.value);
    if (power_) power_->setScheduleRST(std::min(value, byteReversed(value)));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readDormantCtl(RegisterAccess& access) {
    access.value = power_ ? power_->getDormantCtl() : 0;
    log(2, "Trickbox: get DORMANTCTL target_cpu:0x%x -> 0x%x\n", targetCpu_, uint32_t(access.value));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeDormantCtl(RegisterAccess& access) {
    if (power_) power_->setDormantCtl(uint32_t(access.value));
    log(2, "Trickbox: set DORMANTCTL target_cpu:0x%x <- 0x%x\n", targetCpu_, uint32_t(access.value));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeSWResetCtl(RegisterAccess& access) {
    if (power_) power_->setSWResetCtl(uint32_t(access.value));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeApplySWResetCtl(RegisterAccess& access) {
    if (power_) power_->applySWResetCtl(uint32_t(access.value));
    return pv::OK;
}

void RegisterFile::setWdreset(vk::Signal::State state) {
    if (state != vk::Signal::Set || !power_) return;
    const uint32_t cores = std::min<uint32_t>(params().num_cores, kCores);
    for (uint32_t n = 0; n < cores; ++n) {
        power_->driveReset(n, 0, vk::Signal::Set);
        power_->driveReset(n, 0, vk::Signal::Clear);
    }
    drive("scu_reset", true);
    drive("scu_reset", false);
}

// ---- pin and event registers ----

std::optional<pv::Tx_Result> RegisterFile::readEventStatus(RegisterAccess& access) {
    access.value = eventStatus_ ? eventStatus_->getValue() : 0;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeEventStatus(RegisterAccess& access) {
    if (eventStatus_) eventStatus_->clearBits(uint32_t(access.value));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readExtendedTargetCpu(RegisterAccess& access) {
    access.value = eventStatus_ ? eventStatus_->getExtendedTargetCpu() : 0;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeExtendedTargetCpu(RegisterAccess& access) {
    if (eventStatus_) eventStatus_->setExtendedTargetCpu(uint32_t(access.value));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readSystemPins(RegisterAccess& access) {
    access.value = systemPins_ ? systemPins_->getValue() : 0;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeSystemPins(RegisterAccess& access) {
    if (systemPins_) systemPins_->clearBits(uint32_t(access.value));
    return pv::OK;
}

// ---- wait registers ----

std::optional<pv::Tx_Result> RegisterFile::readWait(RegisterAccess& access) {
    const uint32_t index = (access.offset - 0x20) / 4;
    if (!(access.tx->attributes && access.tx->attributes->isDebug())) {
        log(2, "Trickbox Wait Register %i read, waiting 0\n", int(index));
        waitCycles(0);
        log(2, "Trickbox Wait Register read, waiting 1\n");
        waitCycles(1);
        log(2, "Trickbox Wait Register read, waited\n");
    }
    access.value = wait_[index];
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeWait(RegisterAccess& access) {
    const uint32_t index = (access.offset - 0x20) / 4;
    if (!(access.tx->attributes && access.tx->attributes->isDebug())) {
        log(2, "Trickbox Wait Register %i write, waiting 0\n", int(index));
        waitCycles(0);
        log(2, "Trickbox Wait Register accessed, waiting 1\n");
        waitCycles(1);
        log(2, "Trickbox Wait Register accessed, waited\n");
    }
    wait_[index] = uint32_t(access.value);
    return pv::OK;
}

// ---- debug request and debug control ----

std::optional<pv::Tx_Result> RegisterFile::readDbgreq(RegisterAccess& access) {
    access.value = dbgreqStatus_;
    return pv::OK;
}

void RegisterFile::assertDebugRequest() {
    drive("dbgrq", true);
    dbgreqStatus_ |= 2;
}

std::optional<pv::Tx_Result> RegisterFile::writeDbgreq(RegisterAccess& access) {
    uint32_t value = uint32_t(access.value);
    log(3, "data = %x \n", value);
    if (value == 0) {
        log(2, "TrickBox: immediate DBGREQ\n");
        assertDebugRequest();
        return pv::OK;
    }
    if (value > 4096) value = byteReversed(value);
    log(2, "TrickBox: DBGREQ in %x cycles\n", value);
    startTimer(DbgreqTimer, value);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeDbgreqCancel(RegisterAccess&) {
    log(2, "TrickBox: cancel DBGREQ\n");
    cancelTimer(DbgreqTimer);
    drive("dbgrq", false);
    dbgreqStatus_ &= ~2u;
    return pv::OK;
}

uint32_t RegisterFile::dbgreqExpired() {
    log(2, "TrickBox: DBGREQ asserted\n");
    assertDebugRequest();
    return 0;
}

std::optional<pv::Tx_Result> RegisterFile::readDebugControl(RegisterAccess& access) {
    access.value = debugControl_;
    log(2, "Trickbox: read GTB_DBG_CTRL -> 0x%x\n", debugControl_);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeDebugControl(RegisterAccess& access) {
    setDebugControl(uint32_t(access.value));
    return pv::OK;
}

void RegisterFile::setDebugControl(uint32_t value) {
    debugControl_ = (value & ~0x30u) | (debugControl_ & 0x30u);
    log(2, "setDebugControl 0x%x ->%08x\n", value, debugControl_);
    auto bit = [this](uint32_t b) { return ((debugControl_ >> b) & 1u) != 0; };
    drive("dbgen", bit(0));
    drive("dbgoslockinit", bit(9));
    drive("dbgrestart", bit(10));
    if (params().trickbox_arch > 7) {
        if (bit(13)) {
            std::fputs("** TEST SKIPPED **\n# Debug Vemo core not available in v8 platform\n", console_);
            std::fflush(console_);
            if (power_) power_->finishSimulation(params().full_shutdown);
        }
    } else {
        drive("hresetn_debug_core", !bit(13));
    }
    drive("dbgswenable", bit(7));
    drive("PADDRDBG31", bit(8));
}

void RegisterFile::setCommBit(vk::Signal::State state, uint32_t bit, const char* name) {
    const bool high = state == vk::Signal::Set;
    if (high)
        debugControl_ |= 1u << bit;
    else
        debugControl_ &= ~(1u << bit);
    log(2, "TrickBox %s.setValue(%i) secure_debug=0x%x\n", name, int(high), debugControl_);
}

void RegisterFile::setDbgack(vk::Signal::State state) {
    debugControl_ |= state == vk::Signal::Set ? 4u : 8u;
}

// ---- mailbox, cycle timer, counter, irqs, asyncvicsel ----

std::optional<pv::Tx_Result> RegisterFile::readMailbox(RegisterAccess& access) {
    access.value = mailbox_;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeMailbox(RegisterAccess& access) {
    mailbox_ = uint32_t(access.value);
    log(2, "Debug/PE mailbox = 0x%x\n", mailbox_);
    return pv::OK;
}

namespace {
uint64_t coreZeroTicks(vk::ComponentBase& owner) {
    auto* port =
        dynamic_cast<Validation_Pexacore_NMS::InstructionCount_D7*>(owner.lookupPort("cpu_ticks", 0));
    return port && !port->getValue.isUnbound() ? port->getValue() : 0;
}
} // namespace

std::optional<pv::Tx_Result> RegisterFile::readCycleTimer(RegisterAccess& access) {
    const uint32_t value = uint32_t(coreZeroTicks(owner_) - cycleTimerBase_);
    access.value = value;
    log(2, "Trickbox: get cycle timer = %d\n", int(value));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeCycleTimer(RegisterAccess& access) {
    cycleTimerBase_ = coreZeroTicks(owner_) + uint32_t(access.value);
    log(2, "Trickbox set cycle timer = 0x%x\n", uint32_t(access.value));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readCounter(RegisterAccess& access) {
    access.value = ++counter_;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeCounter(RegisterAccess& access) {
    counter_ = uint32_t(access.value);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readIrqs(RegisterAccess& access) {
    access.value = irqsWord_;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeIrqs(RegisterAccess& access) {
    irqsWord_ = uint32_t(access.value);
    for (uint32_t i = 0; i < 32; ++i)
        drive("irqs", i, (irqsWord_ >> i) & 1u);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readAsyncvicsel(RegisterAccess& access) {
    access.value = asyncvicsel_;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeAsyncvicsel(RegisterAccess& access) {
    asyncvicsel_ = uint32_t(access.value) & 7;
    drive("vicenable", access.value & 1);
    log(2, "Trickbox: asyncvicsel = 0x%x\n", uint32_t(access.value));
    return pv::OK;
}

// ---- timers ----

std::optional<pv::Tx_Result> RegisterFile::writeEventTimer(RegisterAccess& access) {
    const uint32_t value = uint32_t(access.value);
    if (value == 0xFFFFFFFF) {
        cancelTimer(EventTimer);
        log(2, "Trickbox event cancelled\n");
        return pv::OK;
    }
    log(2, "Trickbox event timeout = %d cycles\n", int(value));
    startTimer(EventTimer, value + 2);
    return pv::OK;
}

uint32_t RegisterFile::eventExpired() {
    log(2, "TrickBox: event timeout\n");
    drive("event", true);
    drive("event", false);
    return 0;
}

std::optional<pv::Tx_Result> RegisterFile::writeWatchdog(RegisterAccess& access) {
    const uint32_t value = uint32_t(access.value);
    if (value == 0xFFFFFFFF) {
        cancelTimer(WatchdogTimer);
        log(2, "Trickbox watchdog cancelled\n");
        return pv::OK;
    }
    log(2, "Trickbox watchdog timeout = %d cycles\n", int(value));
    if (!params().disable_watchdog) startTimer(WatchdogTimer, value);
    return pv::OK;
}

uint32_t RegisterFile::watchdogExpired() {
    log(2, "TrickBox: watchdog timeout\n");
    owner_.simShutdown();
    return 0;
}

// ---- order monitor ----

std::optional<pv::Tx_Result> RegisterFile::readOrderCtl(RegisterAccess& access) {
    access.value = orderCtl_;
    log(2, "Trickbox: order_ctl -> 0x%x\n", orderCtl_);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeOrderCtl(RegisterAccess& access) {
    log(2, "Trickbox: order_ctl <- 0x%x\n", uint32_t(access.value));
    orderCtl_ = uint32_t(access.value);
    if (orderCtl_ != 0)
        for (uint32_t address : orderAdd_)
            clearRegion(address, 4);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readOrderAddress(RegisterAccess& access) {
    const uint32_t n = (access.offset - 0x224) / 4;
    access.value = orderAdd_[n];
    log(2, "Trickbox: order_add%u -> 0x%x\n", n, orderAdd_[n]);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeOrderAddress(RegisterAccess& access) {
    const uint32_t n = (access.offset - 0x224) / 4;
    orderAdd_[n] = uint32_t(access.value);
    log(2, "Trickbox: order_add%u <- 0x%x\n", n, orderAdd_[n]);
    clearRegion(orderAdd_[n], 4);
    return pv::OK;
}

void RegisterFile::stepOrderMonitor(uint32_t address, uint32_t beatBytes) {
    auto step = [this](uint32_t a) {
        if (orderCtl_ == 0) return;
        // Per state: the columns in the order they are tested and the state each leads to.
        struct Test {
            uint32_t column;
            uint32_t next;
        };
        const Test* tests = nullptr;
        static const Test ready[] = {{1, 0xE0}, {2, 0xE0}, {0, 0xA0}};
        static const Test add0[] = {{0, 0xE1}, {2, 0xE1}, {1, 0xA1}};
        static const Test add1[] = {{0, 0xE2}, {1, 0xE2}, {2, 0xA2}};
        static const Test add2[] = {{0, 0xE3}, {1, 0xE3}, {2, 0xE3}};
        switch (orderCtl_ & 0xFF) {
        case 0xAA:
            tests = ready;
            break;
        case 0xA0:
            tests = add0;
            break;
        case 0xA1:
            tests = add1;
            break;
        case 0xA2:
            tests = add2;
            break;
        default:
            return;
        }
        for (int i = 0; i < 3; ++i)
            if (a == orderAdd_[tests[i].column]) {
                orderCtl_ = tests[i].next;
                return;
            }
    };
    step(address);
    if (beatBytes == 8) step(address + 4);
}

// ---- legacy protection windows ----

std::optional<pv::Tx_Result> RegisterFile::readPpu(RegisterAccess& access) {
    const uint32_t n = (access.offset - 0x230) / 8;
    const PpuRegion& region = ppu_[n];
    if ((access.offset & 4) == 0)
        access.value = region.address;
    else
        access.value = region.mask | uint32_t(region.enable) | (uint32_t(region.flag1) << 1) |
                       (uint32_t(region.flag2) << 2);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writePpu(RegisterAccess& access) {
    const uint32_t n = (access.offset - 0x230) / 8;
    const uint32_t value = uint32_t(access.value);
    PpuRegion& region = ppu_[n];
    if ((access.offset & 4) == 0) {
        log(2, "PPU_ADDR[%d] <- 0x%x\n", int(n), value);
        region.address = value;
    } else {
        log(2, "PPU_MASK[%d] <- 0x%x\n", int(n), value);
        region.mask = value & ~0x3FFu;
        region.enable = value & 1u;
        region.flag1 = (value >> 1) & 1u;
        region.flag2 = (value >> 2) & 1u;
    }
    refreshPpu(n);
    return pv::OK;
}

void RegisterFile::refreshPpu(uint32_t n) {
    const PpuRegion& region = ppu_[n];
    if (!region.enable) return;
    uint64_t size = 4096;
    for (int k = 31; k >= 12; --k)
        if (((region.mask >> k) & 1u) == 0) {
            size = 1ull << (k + 1);
            break;
        }
    clearRegion(region.address & region.mask, size);
}

// ---- access capture ----

std::optional<pv::Tx_Result> RegisterFile::readCapture(RegisterAccess& access) {
    switch (access.offset) {
    case 0x540:
        access.value = uint32_t(captureAddress_[0]);
        break;
    case 0x544:
        access.value = uint32_t(captureMask_[0]);
        break;
    case 0x548:
        access.value = uint32_t(captureAddress_[1]);
        break;
    case 0x54C:
        access.value = uint32_t(captureMask_[1]);
        break;
    case 0x550:
        access.value = captured_[0];
        break;
    default:
        access.value = captured_[1];
        break;
    }
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeCapture(RegisterAccess& access) {
    const uint32_t value = uint32_t(access.value);
    const uint32_t side = (access.offset >> 3) & 1u; // 0x540/0x544 read side, 0x548/0x54C write side
    switch (access.offset) {
    case 0x540:
    case 0x548:
        captureAddress_[side] = value;
        break;
    case 0x544:
    case 0x54C:
        captureMask_[side] = (captureMask_[side] & ~0xFFFFFFFFull) | value;
        break;
    case 0x550:
        captured_[0] = value;
        return pv::OK;
    default:
        captured_[1] = value;
        return pv::OK;
    }
    clearMaskedRegion(captureAddress_[side], captureMask_[side]);
    return pv::OK;
}

uint32_t RegisterFile::attributesWord(const pv::Transaction& tx) const {
    const uint32_t f = tx.attributes ? tx.attributes->flags : 0;
    const int32_t s = tx.access ? tx.access->log2BeatSize : -1;
    uint32_t word = ((f >> 10) & 7u) << 12;
    if (s >= 1 && s <= 3) word |= uint32_t(s) << 16;
    word |= ((f >> 17) & 1u) << 10;
    word |= ((f >> 20) & 1u) << 11;
    return word;
}

// ---- random numbers ----

std::optional<pv::Tx_Result> RegisterFile::readRand(RegisterAccess& access) {
    access.value = uint32_t(std::rand());
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeRand(RegisterAccess& access) {
    std::srand(uint32_t(access.value));
    return pv::OK;
}

// ---- interrupt controller stimulus ----

namespace {
Validation_Pexacore_NMS::GICv3TrickboxStimulus_D7* stimulusPort(vk::ComponentBase& owner) {
    return dynamic_cast<Validation_Pexacore_NMS::GICv3TrickboxStimulus_D7*>(
        owner.lookupPort("gicv3_stimulus"));
}
} // namespace

std::optional<pv::Tx_Result> RegisterFile::readStimulusSelector(RegisterAccess& access) {
    access.value = uint32_t(stimulusId_[(access.offset - 0xC00) / 0x20]);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeStimulusSelector(RegisterAccess& access) {
    stimulusId_[(access.offset - 0xC00) / 0x20] = int32_t(access.value);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readStimulus(RegisterAccess& access) {
    auto* port = stimulusPort(owner_);
    access.value = 0;
    const int32_t spi = stimulusId_[0], ppi = stimulusId_[1], rei = stimulusId_[2], sei = stimulusId_[3];
    switch (access.offset) {
    case 0xC04:
        if (port && spi >= 0 && !port->getSPI.isUnbound()) access.value = port->getSPI(spi);
        break;
    case 0xC24:
        if (port && !port->getPPI.isUnbound()) access.value = port->getPPI(uint32_t(ppi));
        break;
    case 0xC2C:
        if (port && !port->getPPIConfig.isUnbound()) access.value = port->getPPIConfig(uint32_t(ppi));
        break;
    case 0xC44:
        if (port && rei >= 0 && !port->getREI.isUnbound()) access.value = uint32_t(port->getREI(rei)) & 0xFF;
        break;
    case 0xC64:
        if (port && sei >= 0 && !port->getSEI.isUnbound()) access.value = uint32_t(port->getSEI(sei)) & 0xFF;
        break;
    default: // 0xC80
        if (!port || port->getControl.isUnbound()) return std::nullopt;
        access.value = port->getControl();
        break;
    }
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeStimulus(RegisterAccess& access) {
    auto* port = stimulusPort(owner_);
    if (!port) return pv::OK;
    const uint32_t value = uint32_t(access.value);
    const int32_t spi = stimulusId_[0], ppi = stimulusId_[1], rei = stimulusId_[2], sei = stimulusId_[3];
    switch (access.offset) {
    case 0xC04:
        if (spi >= 0 && !port->setSPI.isUnbound()) port->setSPI(spi, value);
        break;
    case 0xC24:
        if (!port->setPPI.isUnbound()) port->setPPI(uint32_t(ppi), value);
        break;
    case 0xC2C:
        if (!port->setPPIConfig.isUnbound()) port->setPPIConfig(uint32_t(ppi), value);
        break;
    case 0xC44:
        if (rei >= 0 && !port->setREI.isUnbound()) port->setREI(rei, value != 0);
        break;
    case 0xC64:
        if (sei >= 0 && !port->setSEI.isUnbound()) port->setSEI(sei, value != 0);
        break;
    default:
        if (!port->setControl.isUnbound()) port->setControl(value);
        break;
    }
    return pv::OK;
}

// ---- wake requests and the clear-exclusive handshake ----

void RegisterFile::setWakeRequest(uint32_t index, vk::Signal::State state) {
    if (index < wakeLevels_.size()) wakeLevels_[index] = state == vk::Signal::Set;
}

std::optional<pv::Tx_Result> RegisterFile::readWakeSelector(RegisterAccess& access) {
    access.value = wakeSelector_;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeWakeSelector(RegisterAccess& access) {
    wakeSelector_ = uint32_t(access.value);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readWakeLevel(RegisterAccess& access) {
    access.value = wakeSelector_ <= 255 && wakeLevels_[wakeSelector_] ? 1 : 0;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readClrexmon(RegisterAccess& access) {
    access.value = clrexmonack_ ? 1 : 0;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeClrexmon(RegisterAccess& access) {
    if (outputBound("clrexmonreq")) drive("clrexmonreq", access.value & 1);
    return pv::OK;
}

// ---- scratchpad and atomic control ----

std::optional<pv::Tx_Result> RegisterFile::readScratchpad(RegisterAccess& access) {
    if (!params().has_scratchpad) return std::nullopt;
    access.value = scratchpad_[(access.offset - 0x1080) / 4];
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeScratchpad(RegisterAccess& access) {
    if (params().has_scratchpad) scratchpad_[(access.offset - 0x1080) / 4] = uint32_t(access.value);
    return pv::OK;
}

namespace {
// A 1-, 2-, 4- or 8-byte read of a 64-bit value at the access's position within its 8-byte word.
std::optional<pv::Tx_Result> wideRead(RegisterAccess& access, uint64_t value) {
    if (access.bytes != 1 && access.bytes != 2 && access.bytes != 4 && access.bytes != 8) return pv::ABORT;
    if (access.bytes == 8) {
        access.value = value;
        return pv::OK;
    }
    const uint32_t shift = (access.offset & 7u) * 8;
    if ((access.offset & 7u) + access.bytes > 8) return pv::ABORT;
    access.value = value >> shift;
    return pv::OK;
}
} // namespace

std::optional<pv::Tx_Result> RegisterFile::readAtomicControl(RegisterAccess& access) {
    return wideRead(access, atomicControl_);
}

std::optional<pv::Tx_Result> RegisterFile::writeAtomicControl(RegisterAccess& access) {
    if (access.offset != 0x1120) return std::nullopt;
    atomicControl_ = access.value & atomicControlMask_;
    return pv::OK;
}

// ---- validation transaction ----

std::optional<pv::Tx_Result> RegisterFile::readValidation(RegisterAccess& access) {
    switch (access.offset & ~3u) {
    case 0xD00:
        access.value = validationAttributes_.masterId;
        return pv::OK;
    case 0xD10:
        access.value = validationConfig_;
        return pv::OK;
    case 0xD20:
    case 0xD24:
        return wideRead(access, validationAddress_);
    case 0xD40:
    case 0xD44:
        return wideRead(access, validationData_);
    default:
        access.value = validationBusy_ ? 1 : validationFailed_ ? 2 : 0;
        return pv::OK;
    }
}

std::optional<pv::Tx_Result> RegisterFile::writeValidation(RegisterAccess& access) {
    const uint32_t v = uint32_t(access.value);
    switch (access.offset) {
    case 0xD00:
        validationAttributes_.masterId = v;
        return pv::OK;
    case 0xD10: {
        const uint32_t mem = v & 0xF, dom = (v >> 24) & 3, priv = (v >> 8) & 7;
        uint32_t sh = (v >> 16) & 3;
        validationDomain_ = dom;
        if (mem == 8 || mem == 9 || (v & 6) == 4) return pv::ABORT;
        uint32_t inner = 0;
        if (mem <= 1) {
            inner = mem;
            sh = 2;
        } else if (mem <= 3) {
            inner = sh == 3 ? mem : 0xF;
            if (sh == 3) sh = 2;
        } else {
            if (sh == 3) return pv::ABORT;
            inner = mem;
        }
        uint32_t& f = validationAttributes_.flags;
        f = (f & ~0x1FFFu) | inner | (mem << 4) | (sh << 8) | (priv << 10);
        f |= 1u << 25;
        validationConfig_ = mem | (priv << 8) | (sh << 16) | (dom << 24);
        return pv::OK;
    }
    case 0xD20:
        if (access.bytes == 8)
            validationAddress_ = access.value;
        else
            validationAddress_ = (validationAddress_ & ~0xFFFFFFFFull) | v;
        return pv::OK;
    case 0xD24:
        if (access.bytes != 4) return pv::ABORT;
        validationAddress_ = (validationAddress_ & 0xFFFFFFFFull) | (uint64_t(v) << 32);
        return pv::OK;
    case 0xD40:
        if (access.bytes == 8)
            validationData_ = access.value;
        else
            validationData_ = (validationData_ & ~0xFFFFFFFFull) | v;
        return pv::OK;
    case 0xD44:
        if (access.bytes != 4) return pv::ABORT;
        validationData_ = (validationData_ & 0xFFFFFFFFull) | (uint64_t(v) << 32);
        return pv::OK;
    case 0xD80: {
        if (validationBusy_) return pv::ABORT;
        validationBusy_ = true;
        bool ok = false;
        if (validationGenerator_) {
            validationGenerator_->setAttributes(&validationAttributes_);
            uint8_t data[8];
            std::memcpy(data, &validationData_, 8);
            ok = (v & 1u) ? validationGenerator_->write(validationAddress_, 3, data, false, nullptr)
                          : validationGenerator_->read(validationAddress_, 3, data, false, nullptr);
            if (ok && !(v & 1u)) std::memcpy(&validationData_, data, 8);
        }
        validationBusy_ = false;
        validationFailed_ = !ok;
        return pv::OK;
    }
    default:
        return std::nullopt;
    }
}

// ---- bus checks ----

uint32_t RegisterFile::cpuIdFrom(const pv::Transaction& tx) {
    const uint32_t m = tx.attributes ? tx.attributes->masterId : 0xFFFFFFFFu;
    const uint32_t limit = params().num_cores * uint32_t(std::max<int32_t>(params().num_thread_per_core, 1));
    const bool tagged = (m >> 14) & 1u;
    // Cores 0 to 7: the low three bits, or four with the cluster tag.
    const uint32_t id = tagged ? (m & 0xF) : (m & 7);
    if (id < limit && id < kCores) return id;
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s: The CPU id extracted from the transaction (%d) was more than num_cores (%d)\nthat the "
                  "TrickBox was configured as.\n",
                  owner_.getHierarchicalName().c_str(), int(id), int(params().num_cores));
    warn(text);
    if (id < kCores) return id;
    std::snprintf(
        text, sizeof text,
        "%s: The CPU id extracted from the transaction (%d) was more than 7 and so is\ntruncated by "
        "ANDing with 3'b111 -- it is unclear if this is correct or not.\n",
        owner_.getHierarchicalName().c_str(), int(id));
    warn(text);
    return id & 7;
}

bool RegisterFile::checkGetDeviceAccess(const pv::Transaction& tx) {
    const uint64_t a = tx.address;
    const uint32_t f = tx.attributes ? tx.attributes->flags : 0;
    if (tx.attributes && tx.attributes->masterId != 0xFFFFFFFFu && power_)
        power_->checkDecode(cpuIdFrom(tx), a);
    GteAccess access;
    access.address = a;
    access.beatSize = tx.access ? tx.access->beatBytes() : 0;
    access.beats = tx.access ? tx.access->beatCount : 1;
    if (owner_.testEngine().mustSeeRange(access)) return true;
    const uint64_t base = params().trickbox_base;
    if (a >= base && a - base < params().non_aborting_region_size) return false;
    for (int side = 0; side < 2; ++side)
        if (((a ^ captureAddress_[side]) & captureMask_[side] & ~0xFFFull) == 0) return true;
    if (abort_) {
        const std::optional<bool> decision = abort_->checkAccess(a);
        if (decision) {
            log(2,
                *decision ? "checkGetDeviceAccess : Decode at 0x%lx prevented by abort_controller\n"
                          : "checkGetDeviceAccess : Decode at 0x%lx ignored by abort_controller\n",
                a);
            return *decision;
        }
    }
    const bool nonSecure = (f >> 11) & 1u;
    for (uint32_t k = 0; k < activePpuRegions_; ++k) {
        const PpuRegion& r = ppu_[k];
        if (!r.enable || ((uint32_t(a) ^ r.address) & r.mask) >> 12 != 0) continue;
        if ((nonSecure && !r.flag1) || (!nonSecure && r.flag1 && !r.flag2)) {
            log(3, "Decode at 0x%lx prevented (ppu[%d])\n", a, int(k));
            return true;
        }
    }
    if (orderCtl_ != 0)
        for (uint32_t address : orderAdd_)
            if ((uint32_t(a) >> 12) == (address >> 12)) {
                log(3, "Decode at 0x%lx prevented (order_monitor)\n", a);
                return true;
            }
    log(4, "Decode at 0x%lx ignored\n", a);
    return false;
}

bool RegisterFile::abortDecision(const pv::Transaction& tx, bool isRead) {
    const uint64_t a = tx.address;
    const uint64_t base = params().trickbox_base;
    if (a >= base && a - base < params().non_aborting_region_size) return false;
    if (abort_) {
        struct RegionBit {
            AbortRegion* region;
            uint32_t bit;
        };
        const RegionBit regions[] = {
            {&abort_->singleRegion(), 2}, {&abort_->region1(), 0}, {&abort_->region2(), 1}};
        for (const RegionBit& entry : regions) {
            const HandlerResult answer = abort_->regionResult(tx, isRead, *entry.region);
            if (!answer.handled) continue;
            abort_->getAXIAbortCtl().setBit(AXIAbortCtlBits(entry.bit), false);
            decodeAbort_ = answer.status == pv::DECODEABORT;
            const int32_t s = tx.access ? tx.access->log2BeatSize : -1;
            const uint64_t size = s < 0 ? 0 : 1ull << s;
            const uint64_t bytes = tx.access && s >= 0 ? uint64_t(tx.access->beatCount) * size : 0;
            uint64_t end = 0;
            if (bytes == 0 || __builtin_add_overflow(a, bytes - 1, &end)) end = 0;
            log(2, "%s tx(start: 0x%lx, end: 0x%lx, size: %dB) %s aborted (abort_controller)\n",
                isRead ? "read" : "write", a, end, int(size), decodeAbort_ ? "decode" : "slave");
            return true;
        }
    }
    const bool nonSecure = tx.attributes && tx.attributes->isNonSecure();
    for (uint32_t k = 0; k < activePpuRegions_; ++k) {
        const PpuRegion& r = ppu_[k];
        if (!r.enable || ((uint32_t(a) ^ r.address) & r.mask) != 0) continue;
        if ((nonSecure && !r.flag1) || (!nonSecure && r.flag1 && !r.flag2)) {
            decodeAbort_ = true;
            log(2, "%s at 0x%lx %s aborted (ppu[%d])\n", isRead ? "read" : "write", a, "decode", int(k));
            return true;
        }
        break;
    }
    log(4, "%s at 0x%lx ignored\n", isRead ? "Read" : "Write", a);
    return false;
}

bool RegisterFile::checkAccess(const pv::Transaction& tx, bool isRead) {
    const uint32_t core = cpuIdFrom(tx);
    const uint32_t f = tx.attributes ? tx.attributes->flags : 0;
    bool abort = false;
    if (!((f >> 18) & 1u)) abort = abortDecision(tx, isRead);
    const uint32_t beatBytes = tx.access ? tx.access->beatBytes() : 0;
    stepOrderMonitor(uint32_t(tx.address), beatBytes);
    const int side = isRead ? 0 : 1;
    if ((captureMask_[side] & 1u) && tx.address == captureAddress_[side])
        captured_[side] = attributesWord(tx);

    GTE_API& gte = owner_.testEngine();
    if (testEngineInUse_ && tx.attributes)
        abort = gte.checkProtection(tx.address, *tx.attributes, isRead) || abort;
    gte.matchAccessTriggers(isRead, tx.address, tx.access, tx.attributes);
    for (uint32_t word : gte.pendingEvents()) {
        const uint32_t kind = word >> 28, g = (word >> 24) & 0xF;
        if (word > 0x6FFFFFFF || kind == 0) {
            std::printf("Unsupported event\n");
            continue;
        }
        if (kind <= 4) {
            if (InterruptDriver* driver = driverOfKind(kind)) driver->setOne(core, g);
        } else if (kind == 5) {
            if (!isRead) {
                abort = true;
            } else if (g != 0) {
                abort = false;
            } else {
                decodeAbort_ = false;
                abort = true;
            }
        } else if (power_ && g <= 1) {
            power_->driveReset(core, 0, g == 0 ? vk::Signal::Set : vk::Signal::Clear);
        }
    }
    gte.clearPendingEvents();
    if (abort && ((f >> 5) & 7u) != 0) {
        if (!params().can_abort_normal)
            log(4,
                isRead ? "Trickbox: did not about read in Normal Memory at 0x%lx, size 0x%x\n"
                       : "Trickbox: did not about write in Normal Memory at 0x%lx, size 0x%x\n",
                tx.address, beatBytes);
        return params().can_abort_normal;
    }
    return abort;
}

bool RegisterFile::violatesMPAM(const pv::Transaction& tx, bool isRead) {
    if (!tx.attributes) return false;
    return owner_.testEngine().checkProtection(tx.address, *tx.attributes, isRead);
}

void RegisterFile::checkReadDataPostTransaction(const pv::ReadTransaction& tx) {
    if (!testEngineInUse_ || !tx.access) return;
    GteAccess access{tx.address, tx.access->beatBytes(), tx.access->beatCount, tx.access->data};
    owner_.testEngine().accessSensitiveRead(access, tx.attributes ? tx.attributes->flags : 0);
}

void RegisterFile::checkWriteDataPreTransaction(const pv::WriteTransaction& tx) {
    if (!testEngineInUse_ || !tx.access) return;
    GteAccess access{tx.address, tx.access->beatBytes(), tx.access->beatCount, tx.access->data};
    owner_.testEngine().accessSensitiveWrite(access, tx.attributes ? tx.attributes->flags : 0);
}

InterruptDriver* RegisterFile::driverOfKind(uint32_t kind) const {
    switch (kind) {
    case 1:
        return irq_.get();
    case 2:
        return fiq_.get();
    case 3:
        return irqNmi_.get();
    case 4:
        return fiqNmi_.get();
    default:
        return nullptr;
    }
}

} // namespace Trickbox
