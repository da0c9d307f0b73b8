// The platform's late set-up at init: the window maps read from their JSON parameters, the debug
// and AMU windows mapped into the address decoder, the cores' control signals and private
// interrupts, and the counter access guard with its trace source.

#include "framework/json/json_reader.h"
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

constexpr uint64_t kFrame = 0xfff;
constexpr uint64_t kMaxAddress = std::numeric_limits<uint64_t>::max();

uint64_t endAfter(uint64_t start, uint64_t span) {
    return start > kMaxAddress - span ? kMaxAddress : start + span;
}

const char* const kDebugKindNames[] = {"rom", "ed", "cti", "pmu", "etm", "trbu"};

// The shape checks of one map; each failure names where in the map it is.
class MapShape {
public:
    explicit MapShape(const char* parameter) : parameter_(parameter) {}

    [[noreturn]] void fail(const std::string& where, const std::string& what) const {
        throw std::runtime_error(std::string("Validation_Pexacore: parameter '") + parameter_ +
                                 "': " + (where.empty() ? "" : where + ": ") + what);
    }
    const vk::JSONValue& cores(const vk::JSONValue& map) const {
        if (!map.isObject()) fail("", std::string("expected an object, found ") + kindOf(map));
        if (!map.hasMember("cores")) fail("", "no member \"cores\"");
        const vk::JSONValue& list = map.getMember("cores");
        if (!list.isArray()) fail("cores", std::string("expected an array, found ") + kindOf(list));
        return list;
    }
    const vk::JSONValue& core(const vk::JSONValue& list, uint64_t k) const {
        const vk::JSONValue& element = list.getElement(k);
        if (!element.isObject())
            fail(where(k, nullptr), std::string("expected an object, found ") + kindOf(element));
        return element;
    }
    // An address member: present (unless optional) and an unsigned integer (or null when allowed).
    void address(const vk::JSONValue& element, uint64_t k, const char* key, bool optional,
                 bool nullAllowed) const {
        if (!element.hasMember(key)) {
            if (!optional) fail(where(k, key), "missing");
            return;
        }
        const vk::JSONValue& value = element.getMember(key);
        if (value.isNull() && nullAllowed) return;
        if (value.kind() != vk::JSONValue::UnsignedInteger)
            fail(where(k, key), std::string("expected an unsigned integer, found ") + kindOf(value));
    }

private:
    static std::string where(uint64_t k, const char* key) {
        return "cores[" + std::to_string(k) + "]" + (key ? std::string(".") + key : std::string());
    }
    static const char* kindOf(const vk::JSONValue& value) { return vk::JSONValue::kindName(value.kind()); }

    const char* parameter_;
};

} // namespace

void Component__Validation_Pexacore::error_invalid_memory_mapped_counter_access_t::describe() {
    describeSource("ArchMsg.Error.invalid_memory_mapped_counter_access",
                   "Invalid access to memory mapped counter registers.\n");
    describeField(0, "REG_OFFSET", field_description("Offset address of register"));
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
    readWindowMap("cpu.amu_mmap_address", amuMap_, true);
    readWindowMap("cpu.debug_components_mmap_address", debugMap_, false);
}

void Component__Validation_Pexacore::onInit() {
    mapDebugWindows();
    connectCoreControlSignals();
    if (!kept_.flag("cpu.do_not_connect_irqs_to_gic")) connectCoreInterruptsToGic();
    setUpCounterAccessGuard();
}

void Component__Validation_Pexacore::readWindowMap(const char* parameter, vk::JSONValue& map, bool amu) {
    map = vk::JSONValue();
    const std::string& text = kept_.text(parameter);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return; // no map
    vk::JSONValue parsed;
    vk::JSONStringReader reader(text.c_str());
    const bool ok = reader.parse(parsed, false);
    const std::string diagnostics = reader.diagnostics();
    if (!ok || !diagnostics.empty())
        throw std::runtime_error(std::string("Validation_Pexacore: parameter '") + parameter +
                                 "' is not valid JSON: " + (diagnostics.empty() ? "no value" : diagnostics));
    const MapShape shape(parameter);
    const vk::JSONValue& cores = shape.cores(parsed);
    if (amu) {
        // Only the elements of the configured cores are read.
        const uint64_t read = std::min<uint64_t>(cores.size(), uint64_t(kept_.integer("cpu.NUM_CORES")));
        for (uint64_t k = 0; k < read; ++k)
            shape.address(shape.core(cores, k), k, "amu", false, false);
    } else {
        for (uint64_t k = 0; k < cores.size(); ++k) {
            const vk::JSONValue& element = shape.core(cores, k);
            shape.address(element, k, "rom", true, false);
            for (const char* key : {"ed", "cti", "pmu", "etm"})
                shape.address(element, k, key, false, false);
            shape.address(element, k, "trbu", true, true);
        }
    }
    map = std::move(parsed);
}

void Component__Validation_Pexacore::computeDebugComponentWindows() {
    windows_ = {};
    if (debugMap_.isNull()) return;
    std::vector<uint64_t> bases[kDebugKinds];
    for (const vk::JSONValue& element : debugMap_.getMember("cores").elements())
        for (int kind = 0; kind < kDebugKinds; ++kind) {
            const char* key = kDebugKindNames[kind];
            if (!element.hasMember(key) || element.getMember(key).isNull()) continue;
            const uint64_t base = element.getMember(key).getUint64();
            if (base != 0) bases[kind].push_back(base); // 0: not mapped
        }
    for (int kind = 0; kind < kDebugKinds; ++kind) {
        if (bases[kind].empty()) continue;
        const auto [low, high] = std::minmax_element(bases[kind].begin(), bases[kind].end());
        windows_[size_t(kind)] = {*low, endAfter(*high, kFrame)};
    }
}

uint64_t Component__Validation_Pexacore::defaultDebugWindowEnd(uint64_t base, uint64_t size, uint64_t cores) {
    if (size == 0) return 0;
    if (size < 0x1000) return endAfter(base, cores * 0x100000 - 1);
    return endAfter(base, size - 1);
}

uint64_t Component__Validation_Pexacore::amuBase(uint32_t core) const {
    if (amuMap_.isNull()) return 0;
    const vk::JSONValue& cores = amuMap_.getMember("cores");
    if (core >= cores.size()) return 0;
    return cores.getElement(core).getMember("amu").getUint64();
}

void Component__Validation_Pexacore::mapWindow(vk::Port& control, uint64_t start, uint64_t end,
                                               const char* targetPort, WiringObserver::LateStep step) {
    auto& map = static_cast<pv::AddressMapControl&>(control);
    // Unbound when the decoder has no map port: nothing can be mapped then.
    if (map.mapRange.isUnbound()) return;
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
        if (window.start == 0) continue;
        anyWindow = true;
        mapWindow(control, window.start, window.end, "memorymapped_debug_s", step);
    }
    const uint64_t rom = static_cast<uint64_t>(kept_.integer("dbg_rom_addr"));
    // With no debug ROM address there is no ROM page, and no default window either: a window at 0
    // would take the start of memory away from the memory path.
    if (rom != 0) {
        mapWindow(control, rom, endAfter(rom, kFrame), "memorymapped_debug_s", step);
        if (!anyWindow)
            mapWindow(control, rom,
                      defaultDebugWindowEnd(rom, static_cast<uint64_t>(kept_.integer("dbg_bus_mmap_size")),
                                            static_cast<uint64_t>(kept_.integer("cpu.NUM_CORES"))),
                      "memorymapped_debug_s", step);
    }
    control.disconnect(decoder->findPort("pvbus_m_range"));
    mapAmuWindows();
}

void Component__Validation_Pexacore::mapAmuWindows() {
    vk::ComponentBase* decoder = childNamed("busdecoder");
    pv::AddressMapControl control;
    control.connect(decoder->findPort("pvbus_m_range"), nullptr);
    const uint32_t cores = static_cast<uint32_t>(kept_.integer("cpu.NUM_CORES"));
    for (uint32_t core = 0; core < cores; ++core) {
        const uint64_t base = amuBase(core);
        if (base != 0)
            mapWindow(control, base, endAfter(base, kFrame), "memorymapped_amu_s",
                      WiringObserver::LateStep::AmuWindows);
    }
    control.disconnect(decoder->findPort("pvbus_m_range"));
}

void Component__Validation_Pexacore::connectCoreSteps(const Wire* steps, size_t count,
                                                      WiringObserver::LateStep step) {
    // Always all eight cores, whatever the number configured.
    for (unsigned core = 0; core < kCores; ++core)
        for (size_t i = 0; i < count; ++i) {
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
        counterAccessTrace_.describe();
        trace->addTraceSource(&counterAccessTrace_);
    }
}

pv::Tx_Result
Component__Validation_Pexacore::rejectCounterAccess(uint64_t address,
                                                    const pv::TransactionAttributes* attributes) {
    const uint8_t space = attributes
                              ? uint8_t((attributes->isNSE() ? 2 : 0) + (attributes->isNonSecure() ? 1 : 0))
                              : uint8_t(0);
    counterAccessTrace_.fire(address, space);
    return pv::ABORT;
}

pv::Tx_Result Component__Validation_Pexacore::counterDeviceRead(pv::ReadTransaction transaction) {
    return rejectCounterAccess(transaction.address, transaction.attributes);
}

pv::Tx_Result Component__Validation_Pexacore::counterDeviceWrite(pv::WriteTransaction transaction) {
    return rejectCounterAccess(transaction.address, transaction.attributes);
}

} // namespace Validation_Pexacore_NMS
