/*
 * Turns the instance's parameter values into trace options, then picks and subscribes the tracers
 * of A64 cores and interrupt-controller components by them. The constructor settles the options;
 * the create methods choose a tracer class, and the setup methods subscribe the tracer to its
 * sources. In a core tracer every source feeds a part, which knows where the fields lie in a
 * record and makes the text lines. A callback checks the trace window, hands the record to its
 * part and then lets the tracer print. Parts must exist before their callbacks are registered,
 * because the callbacks use them unchecked.
 */
#include "plugins/itrace/bervix_trace_v8.h"

#include "plugins/itrace/bervix_gicv3.h"
#include "plugins/itrace/bervix_parameters.h"
#include "plugins/itrace/bervix_v8_parts.h"

#include "framework/component/rebo_types.h"

#include <cstring>

using PerComponent = BervixTrace::PerComponent;
using PerComponentV8 = BervixTraceV8::PerComponentV8;
using YOL::v1::EventClass;

// A null `values` skips the loop whatever `numValues` says, so the member defaults stand. When an
// ID occurs twice, the later value wins. IDs unknown here are passed over.
BervixTraceV8::BervixTraceV8(const char* instanceName, uint32_t numValues, const ruravi::REBOParameterValue_t* values)
    : BervixTracePexa(instanceName, numValues, values) {
    for (uint32_t n = 0; values && n < numValues; ++n) {
        const bool on = values[n].intValue != 0;
        switch (values[n].parameterID) {
        case kTraceGicv3: traceGicv3_ = on; break;
        case kTraceGicv3Reads: traceGicv3Reads_ = on; break;
        // A bit mask, not a switch: 1 selects the CPU interface, 2 the redistributors, 4 the
        // internal side. A value of 5 therefore turns on the first and last and turns the
        // redistributors off.
        case kTraceGicv3Comms:
            commsCpu_ = values[n].intValue & 1;
            commsRedistributor_ = values[n].intValue & 2;
            commsInternal_ = values[n].intValue & 4;
            break;
        case kTraceGicv3Its: traceGicv3Its_ = on; break;
        case kTraceExceptionReasons: traceExceptionReasons_ = on; break;
        default: break;
        }
    }
    // Stands after the loop because the option is on by default: an instance made without values
    // gets this list too, and only an explicit 0 leaves it empty.
    if (traceExceptionReasons_) genericSources_ = "INFO_EXCEPTION_REASON,SIGNAL";
}

namespace {

const char* const kGicv3Types[] = {
    "GICv3Distributor",       "GICv3Redistributor",       "GICv4Redistributor",
    "GICv3RedistributorInternal", "GICv4RedistributorInternal", "GICv3CPUInterface",
    "GICv3InterruptTranslationService", "GICv4InterruptTranslationService"};

bool oneOf(const std::string& type, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (type == name) return true;
    return false;
}

} // namespace

bool BervixTraceV8::isGicv3Type(const std::string& type) {
    for (const char* name : kGicv3Types)
        if (type == name) return true;
    return false;
}

// Builds the mask without touching a tracer, so the choice can be checked apart from the
// subscribing. For "GICv3Redistributor" with reads on and comms 2 it gives 1 + 2 + 4 + 16 = 23.
uint32_t BervixTraceV8::gicv3Subscriptions(const std::string& type) const {
    if (!isGicv3Type(type) || !traceGicv3_) return 0;
    const bool redistributor = oneOf(type, {"GICv3Redistributor", "GICv4Redistributor"});
    uint32_t made = kRegisterWrites;
    // The internal redistributor types don't count as redistributors here, so they get no LPI
    // updates and don't react to comms bit 2.
    if (redistributor) made |= kLpiPendingUpdates;
    if (traceGicv3Reads_) made |= kRegisterReads;
    if (commsCpu_ && type == "GICv3CPUInterface") made |= kCpuInterfaceComms;
    if (commsRedistributor_ && redistributor) made |= kRedistributorComms;
    // The distributor's comms hang on the internal bit and share the redistributor subscription,
    // so there is no separate mask bit for them.
    if (commsInternal_ &&
        oneOf(type, {"GICv3RedistributorInternal", "GICv4RedistributorInternal", "GICv3Distributor"}))
        made |= kRedistributorComms;
    if (traceGicv3Its_ &&
        oneOf(type, {"GICv3InterruptTranslationService", "GICv4InterruptTranslationService"}))
        made |= kItsCommands;
    return made;
}

PerComponent* BervixTraceV8::createPerComponent(YOL::v1::ComponentTraceInterface* componentTrace,
                                                const std::string& shortName, const bervix::OutputHandle& output) {
    return new PerComponentV8(this, componentTrace, shortName, output);
}

// The family's setup runs first and its failure ends the call. A tracer of another class has
// nothing more to subscribe and counts as set up.
bool BervixTraceV8::setupPerComponent(PerComponent* tracer) {
    if (!BervixTracePexa::setupPerComponent(tracer)) return false;
    auto* core = dynamic_cast<PerComponentV8*>(tracer);
    if (!core) return true;
    // With the flag off, or a profile other than A64, the subscription is skipped and setup goes
    // on; only a subscription that was tried and failed makes it fail.
    if (flag(bervix::kTraceCp15) && core->archProfile() == PerComponent::kProfileA64 &&
        !core->traceSystemRegisterWrites())
        return false;
    return genericSources_.empty() || core->traceGenericSources(genericSources_);
}

PerComponent* BervixTraceV8::createPerComponentForType(YOL::v1::ComponentTraceInterface* componentTrace,
                                                       const std::string& coreShortName,
                                                       const std::string& componentShortName,
                                                       const bervix::OutputHandle& output, const std::string& type) {
    if (isGicv3Type(type)) {
        // Returns no tracer instead of falling through to the family, which would otherwise be
        // asked about a type that this layer has switched off.
        if (!traceGicv3_) return nullptr;
        return new PerComponentGICv3(this, componentTrace, coreShortName, output, componentShortName, type);
    }
    return BervixTracePexa::createPerComponentForType(componentTrace, coreShortName, componentShortName, output,
                                                      type);
}

bool BervixTraceV8::setupPerComponentForType(PerComponent* tracer, const std::string& type, bool extraCopy) {
    if (auto* gic = dynamic_cast<PerComponentGICv3*>(tracer)) {
        // Every selected step runs, whatever the ones before it answered.
        const uint32_t steps = gicv3Subscriptions(type);
        bool made = true;
        // The call stands left of `&&` on purpose: with `made` first, one failed step would
        // short-circuit all later ones. A false result sticks, since each step is combined with
        // the result so far.
        if (steps & kRegisterWrites) made = gic->traceRegisterWrites() && made;
        if (steps & kLpiPendingUpdates) made = gic->traceLpiPendingUpdates() && made;
        if (steps & kRegisterReads) made = gic->traceRegisterReads() && made;
        if (steps & kCpuInterfaceComms) made = gic->traceCpuInterfaceComms() && made;
        if (steps & kRedistributorComms) made = gic->traceRedistributorComms() && made;
        if (steps & kItsCommands) made = gic->traceItsCommands() && made;
        return made;
    }
    return BervixTracePexa::setupPerComponentForType(tracer, type, extraCopy);
}

// ---- the core tracer

PerComponentV8::PerComponentV8(BervixTrace* trace, YOL::v1::ComponentTraceInterface* componentTrace,
                               std::string shortName, bervix::OutputHandle output)
    : PerComponentPexa(trace, componentTrace, std::move(shortName), std::move(output)) {}

// Defined here, not in the header, because the header only declares the part types and destroying
// their unique_ptrs needs the full classes.
PerComponentV8::~PerComponentV8() = default;

namespace {

// The callbacks: the window first, then the part records; unbuffered, the tracer prints at once.
template <typename P, P* (PerComponentV8::*Part)() const, void (P::*Record)(const EventClass*, const uint8_t*)>
void registerLine(void* user, const EventClass* eventClass, const uint8_t* record) {
    // `user` has to be the tracer itself, as given to addSubscription. Part and Record are
    // template arguments, so each instantiation is a plain function that fits the callback type,
    // and the part is looked up anew at each record.
    auto& tracer = *static_cast<PerComponentV8*>(user);
    if (!tracer.insideWindowNow()) return;
    ((tracer.*Part)()->*Record)(eventClass, record);
    tracer.printNow();
}

void genericLine(void* user, const EventClass*, const uint8_t* record) {
    // Here `user` is the part, not the tracer, since one tracer can have several generic parts;
    // the tracer is reached through the part.
    auto& part = *static_cast<bervix::GenericPart*>(user);
    PerComponent& tracer = *part.tracer();
    if (!tracer.insideWindowNow()) return;
    part.record(record);
    tracer.printNow();
}

using bervix::Reg64Part;
using bervix::RuvanRegPart;
using bervix::SysregPart;

// The calls that use these tables pass the row count 2 by hand, so a row added here needs those
// calls changed as well.
constexpr PerComponent::FieldDescriptor kIdValueFields[] = {{"ID", false, nullptr}, {"VALUE", false, nullptr}};
constexpr PerComponent::FieldDescriptor kSysregWriteFields[] = {{"REGNUM", false, nullptr},
                                                                {"VALUE", false, "UPDATED_VALUE"}};

} // namespace

bool PerComponentV8::subscribeInstructions() {
    if (!PerComponentPexa::subscribeInstructions()) return false;
    // The frame's row makes the plain instruction part; this layer's takes its place, bound alike.
    if (part(kInstructionPart) && instructionClass())
        setPart(kInstructionPart, std::make_unique<bervix::Inst64Part>(this, instructionClass()));
    return true;
}

// Called once per source, and several sources may share one part: the first call makes it, later
// calls only bind another event class to it.
void PerComponentV8::subscribeRuvan(const char* source, std::unique_ptr<RuvanRegPart>& part,
                                    YOL::v1::EventCallback callback) {
    EventClass* made = nullptr;
    if (!part) {
        part = std::make_unique<RuvanRegPart>(this);
        partsChanged();
    }
    // A missing field is reported by subscribe; the registers then have no lines.
    if (!subscribe(source, kIdValueFields, 2, true, &made) || !made) return;
    // Binding comes before the callback is registered, because a record of an unbound class is
    // dropped without a line.
    part->bind(made);
    addSubscription(made, callback, this);
}

bool PerComponentV8::subscribeCoreRegisters() {
    if (!PerComponentPexa::subscribeCoreRegisters()) return false;
    YOL::v1::ComponentTraceInterface* core = componentTrace();
    // A missing core publishes nothing, so every optional source below is then passed over.
    const auto publishes = [core](const char* source) { return core && core->getTraceSource(source); };
    for (const auto& pair : {std::make_pair("SVE_REG_WRITE", "RUVAN_REG_WRITE"),
                             std::make_pair("SVE_REG_UPDATE", "RUVAN_REG_UPDATE")}) {
        // Each pair is settled on its own and the SVE name is preferred. A core with SVE_REG_WRITE
        // and only RUVAN_REG_UPDATE gets one of each, and never both names of the same pair.
        const char* source = publishes(pair.first) ? pair.first : publishes(pair.second) ? pair.second : nullptr;
        if (source)
            subscribeRuvan(source, vectorRegPart_,
                           &registerLine<RuvanRegPart, &PerComponentV8::vectorRegPart, &RuvanRegPart::record>);
    }
    if (publishes("SME_REG_WRITE"))
        subscribeRuvan("SME_REG_WRITE", matrixRegPart_,
                       &registerLine<RuvanRegPart, &PerComponentV8::matrixRegPart, &RuvanRegPart::record>);
    // Made even when the core lacks CORE_REGS64, so reg64Part() is not null once this point is
    // passed.
    if (!reg64Part_) {
        reg64Part_ = std::make_unique<Reg64Part>(this);
        partsChanged();
    }
    if (!publishes("CORE_REGS64")) return true;
    EventClass* made = nullptr;
    // Stricter than the vector and matrix sources: a failure here fails the whole register setup.
    if (!subscribe("CORE_REGS64", kIdValueFields, 2, true, &made)) return false;
    reg64Part_->bind(made);
    addSubscription(made, &registerLine<Reg64Part, &PerComponentV8::reg64Part, &Reg64Part::record>, this);
    return true;
}

bool PerComponentV8::traceSystemRegisterWrites() {
    if (!sysregPart_) {
        sysregPart_ = std::make_unique<SysregPart>(this);
        partsChanged();
    }
    // Picks the field whose place is bound below, so the choice is made once at setup and not at
    // each record.
    const char* value = trace()->flag(bervix::kUpdatedRegisters) ? "UPDATED_VALUE" : "VALUE";
    const struct {
        const char* source;
        YOL::v1::EventCallback callback;
    } kSources[] = {
        {"SYSREG_WRITE64", &registerLine<SysregPart, &PerComponentV8::sysregPart, &SysregPart::record64>},
        {"SYSREG_WRITE128", &registerLine<SysregPart, &PerComponentV8::sysregPart, &SysregPart::record128>},
    };
    // Both widths share one part but need their own callbacks, as their values are printed
    // differently. `made` can stay null on success, and then nothing is bound.
    for (const auto& row : kSources) {
        EventClass* made = nullptr;
        if (!subscribeWithCallback(row.source, kSysregWriteFields, 2, row.callback, &made)) return false;
        if (made) sysregPart_->bind(made, value);
    }
    return true;
}

// Splits the list by hand: for "INFO_EXCEPTION_REASON,SIGNAL" the separator is at 21, so the next
// name starts at 22 and runs to the end. Blanks are not trimmed and become part of the name. Empty
// names and sources that the core doesn't publish are skipped, and the result is true in every
// case.
bool PerComponentV8::traceGenericSources(const std::string& list) {
    size_t begin = 0;
    while (true) {
        const size_t end = list.find_first_of(",;", begin);
        const std::string name = list.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        YOL::v1::ComponentTraceInterface* core = componentTrace();
        YOL::v1::TraceSource* source = core && !name.empty() ? core->getTraceSource(name.c_str()) : nullptr;
        if (source) {
            const uint32_t fields = source->getNumFields();
            // One bit per field: 3 fields give (1 << 3) - 1 = 7. From 32 fields on, the mask is
            // set directly, because shifting a 32-bit value by 32 is undefined.
            const uint32_t mask = fields >= 32 ? 0xffffffffu : (1u << fields) - 1u;
            if (EventClass* eventClass = source->createEventClass(mask)) {
                // The new part takes over the old chain as its `next`. Only ownership moves, not
                // the parts, so the raw pointers given to earlier callbacks stay valid.
                genericParts_ = std::make_unique<bervix::GenericPart>(this, eventClass, std::move(genericParts_));
                partsChanged();
                addSubscription(eventClass, &genericLine, genericParts_.get());
            }
        }
        if (end == std::string::npos) return true;
        begin = end + 1;
    }
}

void PerComponentV8::planEmit(std::vector<Part*>& order) {
    PerComponentPexa::planEmit(order);
    if (sysregPart_) order.push_back(sysregPart_.get());
    // Walks from the newest part, so the default list gives SIGNAL before INFO_EXCEPTION_REASON
    // when the core publishes both.
    for (bervix::GenericPart* p = genericParts_.get(); p; p = p->next())
        order.push_back(p);
}

void PerComponentV8::planRegisters(std::vector<Part*>& order) {
    PerComponentPexa::planRegisters(order);
    // The casts give the braced list one element type. Parts that were never made are null and
    // left out.
    for (bervix::Part* p : {static_cast<bervix::Part*>(reg64Part_.get()), static_cast<bervix::Part*>(vectorRegPart_.get()),
                            static_cast<bervix::Part*>(matrixRegPart_.get())})
        if (p) order.push_back(p);
}

// Covers the parts of both planEmit and planRegisters that this class holds in its own members; a
// new kind of part has to be listed here as well as in one of those two.
void PerComponentV8::planClear(std::vector<Part*>& order) {
    PerComponentPexa::planClear(order);
    for (bervix::Part* p : {static_cast<bervix::Part*>(reg64Part_.get()), static_cast<bervix::Part*>(sysregPart_.get()),
                            static_cast<bervix::Part*>(vectorRegPart_.get()),
                            static_cast<bervix::Part*>(matrixRegPart_.get())})
        if (p) order.push_back(p);
    for (bervix::GenericPart* p = genericParts_.get(); p; p = p->next())
        order.push_back(p);
}

// ---- the factory

ruravi::CAInterface* BervixTraceV8PluginFactory::Instantiate(const char* instanceName, uint32_t numValues,
                                                             const ruravi::REBOParameterValue_t* values) {
    // Every call makes a new instance, and no pointer to it is kept here. The cast names the base
    // through which the caller's interface is reached.
    return static_cast<YOL::v1::PluginInstance*>(new BervixTraceV8(instanceName, numValues, values));
}

void BervixTraceV8PluginFactory::appendParameterInfos(std::vector<ruravi::REBOParameterInfo_t>& infos) {
    BervixTracePexaPluginFactory::appendParameterInfos(infos);
    bervix::appendParameterInfos(bervix::Layer::V8, infos);
    // Instances made without values still start with the frame's width of 4.
    for (ruravi::REBOParameterInfo_t& info : infos)
        if (std::strcmp(info.name, "loadstore-display-width") == 0) info.defaultValue = 8;
}

namespace {
BervixTraceV8PluginFactory g_factory;
} // namespace

// C linkage and default visibility keep the symbol findable by its plain name in the shared
// library. The returned factory is a static object, the same at each call, and must not be deleted
// by the caller.
extern "C" __attribute__((visibility("default"))) ruravi::CAInterface* BervixTrace_GetCAInterface() {
    return &g_factory;
}
