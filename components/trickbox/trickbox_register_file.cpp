/*
 * Decodes accesses to the test device's registers through a table of rows that name their
 * handlers, and builds the blocks those handlers act on. Construction expands the table into an
 * index by word and binds the inputs; setUp then connects the outputs and rebuilds the blocks, and
 * reset drives the configured levels again. An access goes from read or write through findRow to a
 * handler, and on to the memory map when there is no row, no handler or an empty result. The
 * output signals sit in one map by port name, which connectSignals fills and drive searches.
 */
#include "components/trickbox/trickbox_register_file.h"

#include "components/trickbox/trickbox_component.h"
#include "framework/trace/component_trace.h"
#include "framework/util/os.h"
#include "model/base/severity_message.h"
#include "model/clock/frequency_source.h"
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
// Outputs without a core number: each gets a single signal, at element 0 of its vector.
const char* const kSingleOutputs[] = {
    "vicenable",     "hresetn_debug_core", "PADDRDBG31", "scu_reset",   "event",      "dbgen",
    "dbgoslockinit", "dbgrestart",         "dbgrq",      "dbgswenable", "clrexmonreq"};
} // namespace

// One register, or `count` consecutive words of registers served by the same handlers.  Rows that
// take any width see every access whose offset lies in their words.
struct RegisterFile::Row {
    // Byte offset of the first word, a multiple of four because the index is built from offset /
    // 4.
    uint32_t offset;
    uint32_t count;
    ReadHandler read;   // null: reads go to the memory map
    WriteHandler write; // null: writes go to the memory map
    // When false, findRow accepts word-aligned offsets only, and read also insists on a 4-byte
    // beat.
    bool anyWidth;
};

#define R(name) &RegisterFile::name
// Rows must not overlap: the constructor gives each word one slot, so a later row would silently
// replace an earlier one. A count covers consecutive words, so {0x224, 3} serves 0x224, 0x228 and
// 0x22C.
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
    // The index ends with the highest row: 0x28A0 plus one word gives 0x28A4, which makes 2601
    // slots. A slot left null is a word that no row serves.
    dense_.assign(top / 4, nullptr);
    for (const Row& row : kRows)
        for (uint32_t i = 0; i < row.count; ++i)
            dense_[row.offset / 4 + i] = &row;
    // The text arrays have no initialiser in the class, so they are made empty strings here; setUp
    // only sets the lengths back.
    for (LineBuffer& line : lines_)
        line.text[0] = '\0';
    // Sized before connectInputs binds the wake handlers, which can be called from then on.
    wakeLevels_.assign(kWakeRequests, false);
    // Inputs are bound now: what the platform signals before init is not lost.
    connectInputs();
    // A missing port, or one of another type, gives null here, and writeCacheValidation tests for
    // that.
    cacheValidation_ =
        dynamic_cast<Validation_Pexacore_NMS::Value_D7*>(owner_.lookupPort("cache_validation_control"));
}

// The device's own signals join its published ports at the first set-up, as the building blocks'
// do, so that a platform that is only wired sees the documented lines alone.
void RegisterFile::connectSignals() {
    // Set-up can run again, and a second pass would append another set of signals to each vector
    // and connect the ports twice.
    if (signalsConnected_) return;
    signalsConnected_ = true;
    connectInputs();
    // Outputs: the device's own signals connected to its published ports.
    for (const char* name : kCoreOutputs) {
        // This creates the map entry that drive later finds by the same name. A signal is added
        // even where the port is missing, so that a position in the vector is still the core
        // number.
        auto& list = outputs_[name];
        for (uint32_t i = 0; i < kCores; ++i) {
            list.push_back(std::make_unique<vk::Signal>());
            if (vk::Port* port = owner_.lookupPort(name, int(i))) vk::connectPorts(list.back().get(), port);
        }
    }
    {
        // The index is one of 32 lines here, not a core number.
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

    // The handler is added before the port is connected, so that no notice of a clock source can
    // fall between the two steps.
    clockIn_.setClock.addBehaviour(vk::BehaviourBinding(this, &RegisterFile::onClock));
    if (vk::Port* clock = owner_.lookupPort("clock")) vk::connectPorts(&clockIn_, clock);
}

void RegisterFile::connectInputs() {
    // The constructor gets here first; the later call from connectSignals returns at this flag and
    // does not bind the inputs twice.
    if (inputsConnected_) return;
    inputsConnected_ = true;
    // A missing port leaves no signal behind, so a position in inputs_ does not tell which port it
    // belongs to.
    auto input = [this](vk::Port* port, const vk::BehaviourBinding& handler) {
        if (!port) return;
        inputs_.push_back(std::make_unique<vk::Signal>());
        inputs_.back()->setValue.addBehaviour(handler);
        vk::connectPorts(inputs_.back().get(), port);
    };
    wakeInputs_.reserve(kWakeRequests); // the bindings point into it
    // As many entries are pushed as were reserved, so the vector never moves while its elements
    // are being bound.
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
    // Closes a log file that is still open. The signals are then disconnected while they still
    // exist, so that no port of the owner stays linked to a destroyed one.
    terminate();
    for (auto& entry : outputs_)
        for (auto& signal : entry.second)
            signal->disconnectAll();
    for (auto& signal : inputs_)
        signal->disconnectAll();
    clockIn_.disconnectAll();
}

void RegisterFile::terminate() {
    // Only a file opened by setUp is closed; standard output is left open. Afterwards the console
    // is standard output again, so repeated calls, from setUp and from the destructor, do no harm.
    if (console_ && ownsConsole_) std::fclose(console_);
    console_ = stdout;
    ownsConsole_ = false;
    tubeLost_ = false;
}

const TrickboxParameterValues& RegisterFile::params() const {
    return owner_.parameterValues();
}

void RegisterFile::log(int32_t level, const char* format, ...) const {
    // There is no logger until the first set-up, but inputs are bound from construction on, so a
    // call can come before it exists.
    if (!logger_) return;
    va_list arguments;
    va_start(arguments, format);
    logger_->vlog(level, format, arguments);
    va_end(arguments);
}

void RegisterFile::warn(const std::string& text) {
    owner_.queueMessage(text, 0);
}

void RegisterFile::checkTubeOutput() {
    // The stream's error flag stays set after a failure, so tubeLost_ is what limits the report to
    // one. It is cleared in terminate, together with the change of stream.
    if (tubeLost_ || !std::ferror(console_)) return;
    // Taken before anything else, because building the strings below may change errno.
    const int error = errno;
    tubeLost_ = true;
    const std::string target = ownsConsole_ ? "'" + params().tube_filename + "'" : "standard output";
    const std::string text =
        owner_.getHierarchicalName() + ": TUBE output to " + target + " lost: " + std::strerror(error) + "\n";
    // Reports are printed on standard output: when that is what failed, standard error says it.
    if (!ownsConsole_) std::fputs(("Error: " + text).c_str(), stderr);
    owner_.queueMessage(text, vk::SeverityError);
}

// ---- set-up, interconnect and reset ----

void RegisterFile::setUp() {
    // This may run more than once. Each run rebuilds the blocks and puts most register state back
    // to its start values, but keeps the connected signals, the logger object, the trace sources
    // and the transaction generators.
    const TrickboxParameterValues& p = params();
    connectSignals();
    // Stays null when the owner has no debug object; the TUBE trace source is then not created.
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
    // only, and a later set-up keeps them (the logger, with the new levels, and the ETM source).
    const bool firstSetUp = !logger_;
    // firstSetUp was worked out before logger_ is filled here, because the trace source and the
    // power controller further down still depend on it.
    if (firstSetUp)
        logger_ = std::make_unique<TrickboxLogger>(level, level, trace);
    else
        logger_->setLevels(level, level);
    // A trickbox_arch of 7 or more gives 6 active windows and a lower one 4, although the row
    // table covers kPpuRegions windows either way.
    activePpuRegions_ = p.trickbox_arch >= 7 ? 6 : 4;
    decodeAbort_ = false;
    map_ = std::make_unique<MemoryMap>();
    abort_ = std::make_unique<PexaAbortController>(*logger_, !p.disable_legacy_single_abort);
    // The abort controller adds its registers to map_, so the map has to exist first. Accesses
    // reach them through the fallback in unimplementedRead and unimplementedWrite.
    abort_->buildRegisterInterface(*map_);
    // Clears both the range passed in and the region's own range in the bus filter. The
    // comparisons skip empty ranges and keep the unsigned subtraction from wrapping: lo 0x1000 and
    // hi 0x3000 clear 0x2000 bytes, while lo above hi would give a huge size.
    abort_->addRegionObserver([this](AbortRegion& region, uint64_t lo, uint64_t hi) {
        if (lo < hi) clearRegion(lo, hi - lo);
        if (region.start() < region.end()) clearRegion(region.start(), region.end() - region.start());
    });

    debugControl_ = 0x181;
    cycleTimerBase_ = 0;
    std::fill(std::begin(coreConfig_), std::end(coreConfig_), 0);
    counter_ = 0;
    asyncvicsel_ = 0;
    // The slot is found as in readStored: 0x510 & 0x7C is 0x10, which is slot 4.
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

    // The engine belongs to the owner and is not rebuilt here, so every set-up passes it the
    // logger and the parameters again.
    GTE_API& gte = owner_.testEngine();
    gte.setLogger(logger_.get());
    gte.setHasRme(p.has_rme);
    gte.setRegionSizeFieldMask(0xfe);
    gte.setObserverEncodingVersion(int32_t(p.trickbox_arch));
    // Only an engine without observers gets one, so a repeated set-up does not add another.
    if (gte.observerSlots() == 0) gte.createInitialObserver();
    gte.configureOutputAttributes(p.output_attributes_parameter_of_core);
    // Closes the result window at kWindowBase, which read serves only while this flag is set.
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
            // separate_rme_world is tested first and so wins when both parameters are set. With
            // neither set, all four arguments get the same option 0.
            if (p.separate_rme_world)
                rme->routeAccessesForRmeWorlds(O(0), O(1), O(2), O(3));
            else if (p.separate_sec_mem)
                rme->routeAccessesForRmeWorlds(O(0), O(1), O(-2), O(-2));
            else
                rme->routeAccessesForRmeWorlds(O(0), O(0), O(0), O(0));
        }

    // An earlier set-up's log is closed before the file name is opened again, and tubeLost_ is
    // cleared so that a failure of the new output is reported too.
    terminate();
    if (!p.tube_filename.empty()) {
        std::string why;
        if (std::FILE* file = fs::openOutputFile(p.tube_filename, false, why)) {
            console_ = file;
            ownsConsole_ = true;
            std::fputs(kTubeHeader, console_);
            // Flushed at once, because a buffered write may not show its error until then and the
            // check that follows would miss it.
            std::fflush(console_);
            checkTubeOutput();
        } else {
            // A file that cannot be opened does not stop the set-up: terminate has already put
            // console_ back to standard output, so the TUBE lines go there.
            std::fprintf(stderr, "Trickbox could not open tube logfile '%s': %s\n", p.tube_filename.c_str(),
                         why.c_str());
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
        // Without a suitable port or a bound behaviour the entry stays null, and the engine is
        // handed that null below.
        if (master && !master->createTransactionGenerator.isUnbound())
            observerGenerators_[i] = master->createTransactionGenerator();
    }
    // The position in kObserverControls is cast to ObserverMaster, so the order of those names
    // must match the enumeration.
    for (size_t i = 0; i < GTE_API::kObserverMasters; ++i)
        gte.setObserverMaster(GTE_API::ObserverMaster(i), observerGenerators_[i]);
    gte.setHasOutsideSharedMaster(observerGenerators_[GTE_API::OutsideShared] != nullptr);
    gte.setNumberOfCores(int32_t(std::min<uint32_t>(params().num_cores, kCores)));

    // Uses the same port as the last observer path but asks for a generator of its own, again only
    // once.
    if (auto* master = dynamic_cast<Validation_Pexacore_NMS::PVTransactionMaster_D7*>(
            owner_.lookupPort("ext_obs_innercache_master_control")))
        if (!validationGenerator_ && !master->createTransactionGenerator.isUnbound())
            validationGenerator_ = master->createTransactionGenerator();

    if (firstSetUp && trace) {
        auto source = std::make_unique<vk::EventSource<const char*>>("TUBE", "Validation TUBE output");
        source->addField("message", "information message", YOL::v1::FIELD_TYPE_STRING, 0, 128);
        // The plain pointer is taken before release hands the source to the trace registry.
        tubeSource_ = source.get();
        trace->addOwnedTraceSource(source.release());
    }

    power_.reset();
    power_ = std::make_unique<PowerController>(
        owner_.simulationContext(), owner_, firstSetUp ? trace : nullptr, *logger_,
        dynamic_cast<Validation_Pexacore_NMS::TrickBoxBusFilterProtocol_D7*>(owner_.lookupPort("filter")),
        std::min<uint32_t>(p.num_cores, kCores));
    // The controller was given the trace only on the first set-up. A later controller gets the
    // source saved from the first one instead of registering a second.
    if (firstSetUp)
        etmSource_ = power_->etmSource();
    else
        power_->adoptEtmSource(etmSource_);

    std::fill(std::begin(stimulusId_), std::end(stimulusId_), -1);
    validationBusy_ = validationFailed_ = false;
    // Grown, not cleared: the levels are those of the wires.
    if (wakeLevels_.size() < kWakeRequests) wakeLevels_.resize(kWakeRequests, false);
    wakeSelector_ = 0;

    irq_.reset();
    fiq_.reset();
    irqNmi_.reset();
    fiqNmi_.reset();
    serror_.reset();
    vk::SimulationContext* context = owner_.simulationContext();
    // Outputs exist for eight cores.
    const uint32_t cores = std::min<uint32_t>(p.num_cores, kCores);
    // Both branches fill the same four InterruptDriver pointers, so code that uses them need not
    // know the mode. One raises interrupts through the GICv3 stimulus port under the SPI numbers
    // from the parameters, the other drives output ports.
    if (p.legacy_interrupt_as_SPI) {
        auto* port = dynamic_cast<Validation_Pexacore_NMS::GICv3TrickboxStimulus_D7*>(
            owner_.lookupPort("gicv3_stimulus"));
        // Null when the platform has no such port; the four drivers are still created and receive
        // the null pointer.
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
    // SError has no SPI form here and uses the same driver in both modes.
    serror_ = std::make_unique<PexaSErrorDriver>(context, owner_, cores, 0xFF, *logger_);

    clrexmonack_ = false;
    systemPins_ = std::make_unique<SystemPinValueRegister>(owner_, *logger_, kCores);

    // Core numbers 0 to 7 are decoded from master ids; more cores than that cannot be told apart.
    if (p.num_cores > kCores) {
        char text[256];
        // A long hierarchical name is cut to fit the buffer, at 255 characters in all.
        std::snprintf(text, sizeof text,
                      "%s: The num_cores is %u but this trickbox tells apart CPU IDs 0..7 only\n",
                      owner_.getHierarchicalName().c_str(), p.num_cores);
        warn(text);
    }
}

// The debug control value is set before the cores leave reset. Without a power controller, that is
// before setUp, the release is skipped.
void RegisterFile::interconnect() {
    setDebugControl(0x181);
    if (power_) power_->releaseAllResets();
}

void RegisterFile::reset(int level) {
    const TrickboxParameterValues& p = params();
    if (power_) power_->setSWResetCtl(p.swresetctl_reset_value);
    setDebugControl(0x181);
    // num_cores may be larger than kCores, but coreConfig_ and the per-core outputs have 8
    // entries: 12 configured cores still give 8 turns of the loop.
    const uint32_t cores = std::min<uint32_t>(p.num_cores, kCores);
    for (uint32_t n = 0; n < cores; ++n) {
        // One parameter word for each core feeds both the configuration and the authentication
        // signals.
        applyCoreConfig(n, p.coreconfig[n]);
        applyAuthentication(n, p.coreconfig[n]);
    }
    // Only a reset of level 0 clears the scratchpad; its words survive the other levels.
    if (p.has_scratchpad && level == 0) std::fill(scratchpad_.begin(), scratchpad_.end(), 0);
    if (outputBound("clrexmonreq")) drive("clrexmonreq", false);
}

// ---- outputs and ports ----

void RegisterFile::drive(const std::string& port, uint32_t index, bool high) {
    // An unknown name, an index past the end, or a call made before connectSignals is ignored.
    // Using find rather than [] keeps such a name from adding an empty entry to the map.
    auto found = outputs_.find(port);
    if (found == outputs_.end()) return;
    // The value ~0u stands for a port without an index, whose only signal is element 0.
    const uint32_t element = index == ~0u ? 0 : index;
    if (element >= found->second.size()) return;
    found->second[element]->setValue(high ? vk::Signal::Set : vk::Signal::Clear);
}

bool RegisterFile::outputBound(const std::string& port, uint32_t index) {
    // Asks the published port, not the device's own signal: the own signal exists even when
    // nothing is connected outside.
    vk::Port* published = index == ~0u ? owner_.lookupPort(port) : owner_.lookupPort(port, int(index));
    auto* signal = dynamic_cast<Validation_Pexacore_NMS::Signal_D7*>(published);
    return signal && !signal->setValue.isUnbound();
}

void RegisterFile::clearRegion(uint64_t start, uint64_t size) {
    // The second number logged is the end of the range, not its size: start 0x1000 with size 0x200
    // prints 0x1200.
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
    // The enumerator's value is part of the port name: WatchdogTimer is timer_control[0] and
    // RandomTimer is timer_control[3]. Renumbering TimerIndex would therefore address other
    // timers.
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
    // A source announced through onClock is preferred; otherwise the clock input is asked for one.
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
    // A value of 1 requests a stop; any other value finishes the simulation, with full_shutdown
    // passed along.
    if (params().exit_behaviour == 1)
        power_->requestSimulationStop();
    else
        power_->finishSimulation(params().full_shutdown);
}

// ---- the register block ----

const RegisterFile::Row* RegisterFile::findRow(uint32_t offset) const {
    // The division drops the two low bits, so an unaligned offset finds the row of its word. 0xD22
    // is served by the any-width row at 0xD20, while 0x006 finds the row at 0x004 and is refused.
    const size_t index = offset / 4;
    if (index >= dense_.size() || !dense_[index]) return nullptr;
    const Row* row = dense_[index];
    if (!row->anyWidth && (offset & 3) != 0) return nullptr;
    return row;
}

pv::Tx_Result RegisterFile::unimplementedRead(const pv::ReadTransaction& tx, uint32_t offset,
                                              uint32_t bytes) {
    // The map exists only after setUp; an earlier access is treated as unclaimed. An unclaimed
    // read aborts, while an unclaimed write is logged and completes with OK.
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

    // While the test engine is in use, its results hide everything from kWindowBase up. Each entry
    // takes one word and shows its low 32 bits: 0xE008 reads entry 2, and an offset past the last
    // entry reads 0.
    if (offset >= kWindowBase && testEngineInUse_) {
        if (bytes != 4 || (offset & 3) != 0) return pv::ABORT;
        const size_t entry = (offset - kWindowBase) / 4;
        const uint32_t value = entry < observerResults_.size() ? uint32_t(observerResults_[entry]) : 0;
        std::memcpy(tx.access->data, &value, 4);
        return pv::OK;
    }
    const Row* row = findRow(offset);
    if (!row || !row->read) return unimplementedRead(tx, offset, bytes);
    // Tested after the handler, so the width matters only for registers with a read handler: a
    // 2-byte read at 0x004 aborts, but one at 0x010 goes on to the memory map.
    if (!row->anyWidth && bytes != 4) return pv::ABORT;
    // An empty result means that the handler declines the access, which then continues as if it
    // had no row.
    const std::optional<pv::Tx_Result> result = (this->*row->read)(access);
    if (!result) return unimplementedRead(tx, offset, bytes);
    // Data is copied only on OK, and never more than the 8 bytes that value holds, even for a
    // wider beat.
    if (*result == pv::OK) std::memcpy(tx.access->data, &access.value, std::min<uint32_t>(bytes, 8));
    return *result;
}

pv::Tx_Result RegisterFile::write(const pv::WriteTransaction& tx) {
    const uint32_t offset = uint32_t(tx.address);
    const uint32_t bytes = tx.access ? tx.access->beatBytes() : 0;
    uint64_t value = 0;
    // Bytes that a narrow beat does not supply stay zero. A write without data goes on with the
    // value 0, where read would abort.
    if (tx.access && tx.access->data) std::memcpy(&value, tx.access->data, std::min<uint32_t>(bytes, 8));
    // Offset 0 is the TUBE register, and logging every write to it would bury the other accesses.
    if (offset != 0) log(4, "Trickbox::write(a:%08x D:%08lx)\n", offset, value);
    RegisterAccess access{offset, bytes, value, &tx};
    const Row* row = findRow(offset);
    if (!row || !row->write) return unimplementedWrite(tx, offset, bytes);
    // No width test comes first, unlike in read; the handler gets the beat size in access.bytes.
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
    // Answers OK rather than an empty result, which would pass the write on to the memory map.
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readDeadBeef(RegisterAccess& access) {
    access.value = 0xDEADBEEF;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readStored(RegisterAccess& access) {
    // Two arrays share this handler. 0x1118 reads stored1114_[1], and 0x514 & 0x7C is 0x14, which
    // reads stored_[5]. The mask folds offsets together, so a new row at 0x594 would share that
    // slot.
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
    // Stored first, so that the value can be read back even when no port is bound to receive it.
    writeStored(access);
    if (cacheValidation_ && !cacheValidation_->setValue.isUnbound())
        cacheValidation_->setValue(uint32_t(access.value));
    return pv::OK;
}

} // namespace Trickbox
