// The platform's late set-up at init: the window maps read from their JSON parameters, the debug
// and AMU windows mapped into the address decoder, the cores' control signals and private
// interrupts, and the counter access guard with its trace source.

#include "framework/trace/component_trace.h"
#include "platform/top/platform_top.h"
#include "pv/address_map_control.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace Validation_Pexacore_NMS {

namespace {

using trace_source_details::field_description;

// Offset of the last byte of a 4KB page. Window ends are inclusive, so a page at 0x22000000 ends
// at 0x22000fff.
constexpr uint64_t kFrame = 0xfff;

} // namespace

void Component__Validation_Pexacore::error_invalid_memory_mapped_counter_access_t::describe() {
    describeSource("ArchMsg.Error.invalid_memory_mapped_counter_access",
                   "Invalid access to memory mapped counter registers.\n");
    describeField(0, "REG_OFFSET", field_description("Offset address of register"));
    // The values match the number rejectCounterAccess builds from the two attribute bits, so both
    // places have to change together.
    describeField(1, "PAS",
                  field_description("Physical address space of access")
                      .addFieldEnumValue(0, "S")
                      .addFieldEnumValue(1, "NS")
                      .addFieldEnumValue(2, "RT")
                      .addFieldEnumValue(3, "RL"));
}

// ---- init ----

void Component__Validation_Pexacore::onInitStart() {
    // Both maps are read and checked before any child is initialised, so that a bad one stops init
    // with nothing done.
    const uint64_t cores = static_cast<uint64_t>(kept_.integer("cpu.NUM_CORES"));
    // Emptied first, so that when a read below fails neither map still holds what an earlier init
    // put there.
    amuMap_ = vk::JSONValue();
    debugMap_ = vk::JSONValue();
    vk::JSONValue amu =
        readWindowMap("cpu.amu_mmap_address", kept_.text("cpu.amu_mmap_address"), WindowMapKind::Amu, cores);
    vk::JSONValue debug =
        readWindowMap("cpu.debug_components_mmap_address", kept_.text("cpu.debug_components_mmap_address"),
                      WindowMapKind::DebugComponents, cores);
    // Taken over after both reads have returned, so a bad debug map does not leave a fresh AMU map
    // beside an empty one.
    amuMap_ = std::move(amu);
    debugMap_ = std::move(debug);
}

// Relies on the maps that onInitStart read, which mapDebugWindows uses. initDone_ is set last;
// from then on refuseWhenTooLate turns down writes to the parameters marked Init.
void Component__Validation_Pexacore::onInit() {
    mapDebugWindows();
    connectCoreControlSignals();
    if (!kept_.flag("cpu.do_not_connect_irqs_to_gic")) connectCoreInterruptsToGic();
    setUpCounterAccessGuard();
    placeMemories();
    initDone_ = true;
}

void Component__Validation_Pexacore::placeMemories() {
    // Each bank is the memory of one physical address space behind the address-space switch, at the
    // bus addresses of its own.
    for (const char* bank : {"sdram0", "sdram1", "sdram2", "sdram3"}) {
        // A child of another class, or one without a debug object, is skipped without a message.
        auto* memory = dynamic_cast<GeneratedComponent*>(childNamed(bank));
        if (memory && memory->debugObject()) memory->debugObject()->setBusPlace(0);
    }
}

void Component__Validation_Pexacore::computeDebugComponentWindows() {
    windows_ = debugComponentWindows(debugMap_);
}

uint64_t Component__Validation_Pexacore::amuBase(uint32_t core) const {
    return amuBaseOf(amuMap_, core);
}

// Sizes from 1 up to 4KB ask for 1MB per core: with the defaults, size 1 and 4 cores, the offset
// is 4 * 0x100000 - 1 = 0x3fffff. From 0x1000 on the size is used as it is, less one because the
// end is inclusive. A size of 0 gives the end 0, whatever the base.
uint64_t Component__Validation_Pexacore::defaultDebugWindowEnd(uint64_t base, uint64_t size, uint64_t cores) {
    if (size == 0) return 0;
    if (size < 0x1000) return windowEnd(base, cores * 0x100000 - 1);
    return windowEnd(base, size - 1);
}

void Component__Validation_Pexacore::mapWindow(vk::Port& control, uint64_t start, uint64_t end,
                                               const char* targetPort, WiringObserver::LateStep step) {
    // The cast is unchecked, so callers must pass a pv::AddressMapControl, already connected to
    // the decoder's pvbus_m_range port.
    auto& map = static_cast<pv::AddressMapControl&>(control);
    // Unbound when the decoder has no map port: nothing can be mapped then.
    if (map.mapRange.isUnbound()) return;
    // Both pairs of bounds are equal, so the window is not moved. The returned port stands for
    // this window and is what gets connected to the cpu's port.
    vk::Port* range = map.mapRange(start, end, start, end);
    if (!range) return;
    vk::Port* target = childNamed("cpu")->findPort(targetPort);
    if (observer_) observer_->lateConnecting(step, range, target);
    range->connect(target, nullptr);
}

void Component__Validation_Pexacore::mapDebugWindows() {
    computeDebugComponentWindows();
    vk::ComponentBase* decoder = childNamed("busdecoder");
    pv::AddressMapControl control;
    control.connect(decoder->findPort("pvbus_m_range"), nullptr);
    const auto step = WiringObserver::LateStep::DebugWindows;
    bool anyWindow = false;
    for (const DebugWindow& window : windows_) {
        // A start of 0 marks an entry without a window. Such entries do not count for anyWindow,
        // so a map made up of them still gets the default window below.
        if (window.start == 0) continue;
        anyWindow = true;
        mapWindow(control, window.start, window.end, "memorymapped_debug_s", step);
    }
    const uint64_t rom = static_cast<uint64_t>(kept_.integer("dbg_rom_addr"));
    // With no debug ROM address there is no ROM page, and no default window either: a window at 0
    // would take the start of memory away from the memory path.
    if (rom != 0) {
        mapWindow(control, rom, windowEnd(rom, kFrame), "memorymapped_debug_s", step);
        // The default window stands in when the debug map gave none; it begins at the ROM address,
        // as the ROM page does.
        if (!anyWindow)
            mapWindow(control, rom,
                      defaultDebugWindowEnd(rom, static_cast<uint64_t>(kept_.integer("dbg_bus_mmap_size")),
                                            static_cast<uint64_t>(kept_.integer("cpu.NUM_CORES"))),
                      "memorymapped_debug_s", step);
    }
    // Released before mapAmuWindows, which connects a control of its own to the same decoder port.
    control.disconnect(decoder->findPort("pvbus_m_range"));
    mapAmuWindows();
}

void Component__Validation_Pexacore::mapAmuWindows() {
    vk::ComponentBase* decoder = childNamed("busdecoder");
    pv::AddressMapControl control;
    control.connect(decoder->findPort("pvbus_m_range"), nullptr);
    const uint32_t cores = static_cast<uint32_t>(kept_.integer("cpu.NUM_CORES"));
    // Covers the configured cores, unlike connectCoreSteps, which goes through the full eight. A
    // core whose base is 0 gets no AMU window.
    for (uint32_t core = 0; core < cores; ++core) {
        const uint64_t base = amuBase(core);
        if (base != 0)
            mapWindow(control, base, windowEnd(base, kFrame), "memorymapped_amu_s",
                      WiringObserver::LateStep::AmuWindows);
    }
    control.disconnect(decoder->findPort("pvbus_m_range"));
}

void Component__Validation_Pexacore::connectCoreSteps(const Wire* steps, size_t count,
                                                      WiringObserver::LateStep step) {
    // Always all eight cores, whatever the number configured.
    for (unsigned core = 0; core < kCores; ++core)
        for (size_t i = 0; i < count; ++i) {
            // Resolved anew for each core, since the core number picks the port; both names have
            // to lead to a port.
            vk::Port* from = resolve(steps[i].from, int(core));
            vk::Port* to = resolve(steps[i].to, int(core));
            if (observer_) observer_->lateConnecting(step, from, to);
            from->connect(to, nullptr);
        }
}

void Component__Validation_Pexacore::connectCoreControlSignals() {
    size_t count = 0;
    const Wire* steps = coreControlSignalSteps(count);
    connectCoreSteps(steps, count, WiringObserver::LateStep::CoreControlSignals);
}

void Component__Validation_Pexacore::connectCoreInterruptsToGic() {
    size_t count = 0;
    const Wire* steps = coreInterruptSteps(count);
    connectCoreSteps(steps, count, WiringObserver::LateStep::CoreInterrupts);
}

// ---- the counter access guard ----

void Component__Validation_Pexacore::setUpCounterAccessGuard() {
    if (!counter_switch_control.routeAccessesForRmeWorlds.isUnbound()) {
        // Outputs: 0 memory, 1 the counter's frame, 2 rejected.
        struct Routes {
            int32_t secure, nonSecure, root, realm;
        };
        // The order of the tests decides. A counter_addr of 0 comes first, as there is no frame to
        // reach then; with full RME just root gets through. With both trickbox flags set,
        // separate_rme_world wins, so realm is rejected (2), where separate_sec_mem alone would
        // let it reach the frame (1).
        Routes routes{1, 1, 1, 1};
        if (kept_.integer("counter_addr") == 0)
            routes = {0, 0, 0, 0};
        else if (kept_.flag("cpu.has_rme") || kept_.integer("cpu.rme_support_level") == 2)
            routes = {2, 2, 1, 2};
        else if (kept_.flag("trickbox.separate_rme_world"))
            routes = {1, 2, 1, 2};
        else if (kept_.flag("trickbox.separate_sec_mem"))
            routes = {1, 2, 1, 1};
        counter_switch_control.routeAccessesForRmeWorlds(
            pv::PASSwitch_RouteOption(routes.secure), pv::PASSwitch_RouteOption(routes.nonSecure),
            pv::PASSwitch_RouteOption(routes.root), pv::PASSwitch_RouteOption(routes.realm));
    }
    if (!debugObject()) return;
    auto* trace = static_cast<vk::ComponentTrace*>(debugObject()->ObtainInterface(
        vk::ComponentTrace::kInterfaceName, vk::ComponentTrace::kInterfaceRevision, nullptr));
    // A second init keeps the registration it has.
    if (trace && !trace->getTraceSource("ArchMsg.Error.invalid_memory_mapped_counter_access")) {
        // Described before it is added, so the source has its name and fields when the trace first
        // sees it. The address of a member is handed over, so the source lives as long as the
        // component.
        counterAccessTrace_.describe();
        trace->addTraceSource(&counterAccessTrace_);
    }
}

pv::Tx_Result
Component__Validation_Pexacore::rejectCounterAccess(uint64_t address,
                                                    const pv::TransactionAttributes* attributes) {
    // NSE is bit 1 and NS bit 0, which gives 0 secure, 1 non-secure, 2 root and, with both set, 2
    // + 1 = 3 realm. An access without attributes is reported as secure.
    const uint8_t space = attributes
                              ? uint8_t((attributes->isNSE() ? 2 : 0) + (attributes->isNonSecure() ? 1 : 0))
                              : uint8_t(0);
    counterAccessTrace_.fire(address, space);
    return pv::ABORT;
}

// Answers with an abort and leaves the transaction's data untouched; the trace event does not tell
// a read from a write.
pv::Tx_Result Component__Validation_Pexacore::counterDeviceRead(pv::ReadTransaction transaction) {
    return rejectCounterAccess(transaction.address, transaction.attributes);
}

pv::Tx_Result Component__Validation_Pexacore::counterDeviceWrite(pv::WriteTransaction transaction) {
    return rejectCounterAccess(transaction.address, transaction.attributes);
}

} // namespace Validation_Pexacore_NMS
