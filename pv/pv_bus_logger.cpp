/*
 * Passes bus traffic through a child mapper and reports it to trace sources on the way. While an
 * access source is active, remap puts the logger into the route, and intercept fires a start
 * event, forwards the access and fires an end event; otherwise accesses go past the logger. A
 * change in the sources' activation makes the mapper ask for all routes again. Snoops travelling
 * upstream take a separate path, set up at construction when snoop tracing is on: a request event,
 * the forwarding, then a response event.
 */
#include "pv/pv_bus_logger.h"

#include "framework/component/component_factory.h"
#include "framework/component/parameter_info.h"
#include "framework/component/params.h"
#include "framework/component/simulation_context.h"
#include "framework/trace/component_trace.h"
#include "model/base/rebo_trace_stub.h"
#include "pv/channel_handler.h"
#include "pv/pv_bus_mapper.h"

#include <cstring>

namespace pv {

namespace {

using trace_source_details::field_description;

// These bounds limit what the DATA fields show, for accesses and for snoops; the transfer itself
// is forwarded in full.
constexpr uint32_t kMaxAccessBytes = 4096;
constexpr uint32_t kMaxSnoopBytes = 128;

// The position is the operation code, so the order must match the codes. Masks such as 1u << 12
// (PseudoWriteOnce) and 1u << 21 (NoOperation) rely on the same numbering.
const char* const kAceLabels[kNumACEOperations] = {
    "ReadNoSnoop",     "ReadOnce",           "ReadClean",
    "ReadShared",      "ReadNotSharedDirty", "ReadUnique",
    "CleanShared",     "CleanInvalid",       "MakeInvalid",
    "CleanUnique",     "MakeUnique",         "WriteNoSnoop",
    "PseudoWriteOnce", "WriteUnique",        "WriteLineUnique",
    "WriteBack",       "WriteClean",         "Evict",
    "Default",         "MemoryBarrier",      "SynchronisationBarrier",
    "NoOperation",     "DebugRead",          "DebugWrite"};

// The ACE field with the labels of the codes `wanted` lists (bit per code).
field_description aceField(const char* text, uint32_t wanted) {
    field_description d(text);
    for (uint32_t i = 0; i < kNumACEOperations; ++i)
        if (wanted & (1u << i)) d.addFieldEnumValue(i, kAceLabels[i]);
    return d;
}

// One bit per operation; with 24 operations this is 0xFFFFFF. The shift needs the number of
// operations to stay below 32.
constexpr uint32_t kAllOperations = (1u << kNumACEOperations) - 1;

const char* const kAttrText =
    "Transaction Attributes: [12] Instruction fetch [11] Non-secure, [10] Privileged, [9:8] shareability "
    "domain "
    "(0=nsh, 1=ish, 2=osh, 3=system), [7:4] outer memory attributes, [3:0] inner memory attributes ([7]/[3] "
    "Allocate (Other Allocate when read), [6]/[2] Allocate (Other Allocate when write), [5]/[1] Modifiable, "
    "[4]/[0] Bufferable). All other bits are implementation defined";

// PADDR to ACE, shared by the access and pre-access records.
template <class Source> void describeAccessHead(Source& s, uint32_t aceLabels) {
    // Field indices follow the argument order of the fire calls in intercept. Moving a field here
    // without moving the argument would put values under the wrong name.
    s.describeFieldAt(0, "PADDR", field_description("Physical address of access"));
    s.describeFieldAt(
        1, "ACCESS_SIZE",
        field_description("Log2 of access size (i.e. 0=byte, 1=halfword, 2=word, 3=doubleword ...)"));
    s.describeFieldAt(2, "NUMBER_OF_BEATS",
                      field_description("The number of data transfers (beats) in this burst"));
    s.describeFieldAt(3, "MASTER_ID", field_description("The AXI Master ID"));
    s.describeFieldAt(4, "ATTR", field_description(kAttrText));
    s.describeFieldAt(5, "ACE", aceField("Encodes the ACE operation", aceLabels));
}

// The bytes an access record shows: the burst at the data pointer, at most 4096 bytes; one zero
// byte without a data pointer.
const uint8_t kZero = 0;
vk::size_and_pointer<kMaxAccessBytes> accessData(const AccessBeatIterator* access) {
    if (!access->data) return {1, &kZero};
    // The product is formed in 64 bits before the cut: 16 beats of log2 size 3 give 128 bytes,
    // while 1024 such beats give 8192 and are shown as 4096. A negative log2 size gives no bytes
    // instead of an invalid shift.
    uint64_t bytes = access->log2BeatSize < 0 ? 0 : uint64_t(access->beatCount) << access->log2BeatSize;
    if (bytes > kMaxAccessBytes) bytes = kMaxAccessBytes;
    return {int64_t(bytes), access->data};
}

// Turns a result into the codes of the RESPONSE field. A successful access is 1 (EXOKAY) if it was
// exclusive and 0 (OK) if not. A failed exclusive also reports 0, as on AXI, where the missing
// EXOKAY is the sign of failure. ABORT becomes 2 (SLVERR) and any other result 3 (DECERR).
uint8_t responseOf(Tx_Result result, uint32_t flags) {
    if (result == OK) return (flags & TransactionAttributes::kExclusive) ? 1 : 0;
    if (result == EXCLUSIVEABORT) return 0;
    if (result == ABORT) return 2;
    return 3;
}

// Active: somebody listens, or the bypass takes the events (decided first when still open).
bool sourceActive(vk::EventSourceBase& s) {
    if (s.getBypassState() == vk::EventSourceBase::BypassUndecided) s.checkTraceBypass();
    return s.isActive() || s.getBypassState() == vk::EventSourceBase::BypassEnabled;
}

} // namespace

// ---- Sources ----

void PVBusLogger::trace_access_base_t::onActivationChanged(bool active) {
    trace_source_t::onActivationChanged(active);
    // The pointer is set at the end of the logger's construction and cleared when its destruction
    // begins; activation changes outside that span stop here.
    if (logger) logger->updateAccessTraceActive();
}

void PVBusLogger::trace_pre_access_base_t::onActivationChanged(bool active) {
    trace_source_t::onActivationChanged(active);
    if (logger) logger->updateAccessTraceActive();
}

void PVBusLogger::trace_access_t::describe() {
    describeSource("TRACE_ACCESS", "Trace access at this point in the PVBus hierarchy");
    describeAccessHead(*this, kAllOperations);
    // The labels belong to the codes that responseOf returns, so the two must be kept in step.
    describeFieldAt(6, "RESPONSE",
                    field_description("Whether the transaction was successful, or an error occurred")
                        .addFieldEnumValue(0, "OK")
                        .addFieldEnumValue(1, "EXOKAY")
                        .addFieldEnumValue(2, "SLVERR")
                        .addFieldEnumValue(3, "DECERR"));
    describeFieldAt(7, "USER_FLAGS", field_description("Core specific additional signals"));
    describeFieldAt(8, "EXTENDED_ID", field_description("The Extended ID"));
    describeFieldAt(9, "LATENCY", field_description("Time downstream (ticks)"));
    describeFieldAt(10, "DATA", field_description("The data transferred"));
}

void PVBusLogger::trace_pre_access_t::describe() {
    describeSource("TRACE_PRE_ACCESS", "Trace access at this point in the PVBus hierarchy");
    // Codes 12 and 21 get no label in the start records. This affects the description alone; the
    // event carries whatever code the access has.
    describeAccessHead(*this, kAllOperations & ~(1u << 12) & ~(1u << 21));
    // Response and latency are known only after forwarding, so start records have neither. The
    // fields behind them move up: USER_FLAGS is 6 here and 7 in the end record.
    describeFieldAt(6, "USER_FLAGS", field_description("Core specific additional signals"));
    describeFieldAt(7, "EXTENDED_ID", field_description("The Extended ID"));
    describeFieldAt(8, "DATA", field_description("The data transferred"));
}

namespace {
template <class Source> void describeSnoopHead(Source& s) {
    s.describeFieldAt(0, "PADDR", field_description("Physical address of snoop"));
    s.describeFieldAt(1, "SIZE", field_description("Number of bytes snooped"));
    s.describeFieldAt(2, "NS", field_description("Non-secure"));
    s.describeFieldAt(3, "DOMAIN",
                      field_description("Shareability domain")
                          .addFieldEnumValue(0, "nsh")
                          .addFieldEnumValue(1, "ish")
                          .addFieldEnumValue(2, "osh")
                          .addFieldEnumValue(3, "sys"));
    // 0x7FE covers codes 1 to 10, ReadOnce to MakeUnique. The single bits add WriteUnique (13),
    // Default (18), MemoryBarrier (19) and SynchronisationBarrier (20).
    const uint32_t snoops = 0x7FE | (1u << 13) | (1u << 18) | (1u << 19) | (1u << 20);
    s.describeFieldAt(4, "ACE_OPERATION", aceField("Encodes the ACE operation", snoops));
    const uint32_t causes = kAllOperations & ~(1u << 12) & ~(1u << 21);
    s.describeFieldAt(5, "FOR_ACE_OPERATION",
                      aceField("Encodes the downstream ACE operation that triggered the snoop", causes));
}
} // namespace

void PVBusLogger::trace_snoop_request_t::describe() {
    describeSource("SNOOP_REQUEST", "Trace upstream snoop request at this point in the PVBus hierarchy");
    describeSnoopHead(*this);
}

void PVBusLogger::trace_snoop_response_t::describe() {
    describeSource("SNOOP_RESPONSE", "Trace downstream snoop response at this point in the PVBus hierarchy");
    describeSnoopHead(*this);
    // Fields 6 to 10 stand in the order of the response bits 0 to 4 that handleSnoopRequest splits
    // up.
    describeFieldAt(6, "CRRESP_DATA_TRANSFER",
                    field_description("Snoop response includes a full cache line of data"));
    describeFieldAt(7, "CRRESP_ERROR", field_description("Snoop request generated an error"));
    describeFieldAt(
        8, "CRRESP_PASS_DIRTY",
        field_description("Cache line was dirty and is now passing the dirty responsibility downstream"));
    describeFieldAt(9, "CRRESP_SHARED", field_description("Snooped cache retains a copy of the cache line"));
    describeFieldAt(10, "CRRESP_WAS_UNIQUE", field_description("Cache line was in the unique state"));
    describeFieldAt(11, "DATA", field_description("Full cache line data"));
}

// ---- The logger ----

PVBusLogger::PVBusLogger(const std::string& name, vk::SimulationContext* context, const vk::Params& params,
                         const std::vector<ruravi::REBOParameterInfo_t>& parameterInfos)
    : vk::Component(name, context) {
    // Looking up with [] can insert an entry, which the const parameter map does not allow, hence
    // the copy.
    vk::Params own(params);
    own["trace_snoops"].get(trace_snoops);
    own["trace_debug"].get(trace_debug);

    debugStub.reset(new fs::REBOTraceStub(name, context ? context->getSimulationEngine() : nullptr));
    debugStub->setTargetName("PVBusLogger");
    debugStub->setTargetVersion("11.19.14");
    registerInterface("", debugStub->ObtainInterface("ruravi.REBO2", 0, nullptr));
    controlPort.populateREBOMap.addBehaviour(
        vk::BehaviourBinding(static_cast<vk::Component*>(this), &vk::Component::populateREBOMap));
    debugStub->setupParameters(parameterInfos, params);

    vk::Params mapperParams;
    // The mapper takes its parameters at instantiation, so trace_snoops has to be read before this
    // point, and setting the member later would not change how the mapper treats snoops.
    if (trace_snoops) mapperParams["handling_of_upstream_snoop_requests"].set("handle");
    vk::ComponentFactory* factory = createPVBusMapperFactory();
    mapper = factory->instantiate(getHierarchicalName() + ":mapper", context, mapperParams);
    addChild(mapper);
    factory->release();

    vk::connectPorts(mapper->findPort("control"), &control);
    vk::connectPorts(&pvbus_s, mapper->findPort("pvbus_s"));
    vk::connectPorts(mapper->findPort("pvbus_m", 0), &pvbus_m);

    control.remap.addBehaviour(vk::BehaviourBinding(this, &PVBusLogger::remap));
    control.handleSnoopRequest.addBehaviour(vk::BehaviourBinding(this, &PVBusLogger::handleSnoopRequest));

    publishPeerPort("pvbus_s", &pvbus_s);
    publishPeerPort("pvbus_m", &pvbus_m);

    // Each source is listed through two base classes: describe() is reached through its
    // declaration, while registration and naming go through the event source.
    struct Named {
        vk::EventSourceBase* source;
        trace_source_details::base* declaration;
        const char* name;
    };
    const Named accessSources[] = {{&readAccess, &readAccess, "READ_ACCESS"},
                                   {&writeAccess, &writeAccess, "WRITE_ACCESS"},
                                   {&readAccessStart, &readAccessStart, "READ_ACCESS_START"},
                                   {&writeAccessStart, &writeAccessStart, "WRITE_ACCESS_START"}};
    for (const Named& n : accessSources) {
        n.declaration->describe();
        debugStub->trace().addTraceSource(n.source);
        // describe() gives both sources of a pair the same name, TRACE_ACCESS or TRACE_PRE_ACCESS,
        // so the distinct name must be set after it.
        n.source->setName(n.name);
    }
    // From here on, an activation change of any of the four access sources reaches
    // updateAccessTraceActive.
    readAccess.logger = writeAccess.logger = this;
    readAccessStart.logger = writeAccessStart.logger = this;
    // Without the parameter the snoop sources are not added to the trace, so clients do not see
    // them listed.
    if (trace_snoops) {
        snoopRequest.describe();
        snoopResponse.describe();
        debugStub->trace().addTraceSource(&snoopRequest);
        debugStub->trace().addTraceSource(&snoopResponse);
    }
}

PVBusLogger::~PVBusLogger() {
    // Detached before the debug stub goes: if tearing it down changes a source's activation, the
    // hook must not call into a logger that is being destroyed.
    readAccess.logger = writeAccess.logger = nullptr;
    readAccessStart.logger = writeAccessStart.logger = nullptr;
    unregisterInterface("");
    debugStub.reset();
}

void PVBusLogger::updateAccessTraceActive() {
    const bool active = sourceActive(readAccess) || sourceActive(writeAccess) ||
                        sourceActive(readAccessStart) || sourceActive(writeAccessStart);
    // Having every route decided again is costly, so it happens only when the combined state
    // flips. A second active source, for example, changes nothing.
    if (active == accessTraceActive) return;
    // Stored before the mapper is told, because remap reads this flag when the mapper asks for the
    // new routes.
    accessTraceActive = active;
    // Every route is decided anew, through the logger or past it.
    control.allBusMapChanging();
}

// With no active source the intermediary stays as the mapper set it, so accesses do not call the
// logger. Debug transactions are intercepted only if trace_debug is set. The choice depends on the
// request's flags and never on its address, so it is marked address independent; 0 is the output
// wired to pvbus_m.
unsigned int PVBusLogger::remap(RemapRequest& request) {
    if (accessTraceActive &&
        (trace_debug || !(request.requestAttributes.flags & TransactionAttributes::kDebug)))
        request.intermediary = this;
    request.addressIndependent = true;
    return 0;
}

// Common body of both handlers; the source types differ between start and end, hence the template.
// The access is forwarded whether or not an event fires, and the downstream result is returned
// unchanged.
template <class Start, class End>
Tx_Result PVBusLogger::intercept(uint64_t address, AccessBeatIterator* access,
                                 RemapContextTransactionGenerator* generator, Start& start, End& end,
                                 bool isWrite) {
    const TransactionAttributes& a = generator->attributes;
    // These values are copied before forwarding, so that both events show the same request even if
    // the access object is altered downstream.
    const uint64_t latencyBefore = access->accumulatedLatency;
    const uint8_t size = uint8_t(access->log2BeatSize);
    const uint16_t beats = uint16_t(access->beatCount);
    const uint8_t ace = uint8_t(access->operation);
    // An access without beats is forwarded but leaves no event. A read has no data yet at this
    // point, so its start event shows a single zero byte; a write shows the bytes about to be
    // sent.
    if (access->beatCount != 0 && start.needsFiring())
        start.fire(address, size, beats, a.masterId, a.flags, ace, a.userFlags, a.extendedId,
                   isWrite ? accessData(access) : Bytes4096(1, &kZero));
    const Tx_Result result = generator->forwardRequest(address, access, false);
    // Evaluated after forwarding, so a read now shows the bytes it fetched. Latency is the growth
    // during the call: 100 ticks before and 130 after give 30.
    if (access->beatCount != 0 && end.needsFiring())
        end.fire(address, size, beats, a.masterId, a.flags, ace, responseOf(result, a.flags), a.userFlags,
                 a.extendedId, uint32_t(access->accumulatedLatency - latencyBefore), accessData(access));
    return result;
}

Tx_Result PVBusLogger::handleReadRequest(uint64_t address, AccessBeatIterator* access,
                                         RemapContextTransactionGenerator* generator) {
    return intercept(address, access, generator, readAccessStart, readAccess, false);
}

Tx_Result PVBusLogger::handleWriteRequest(uint64_t address, AccessBeatIterator* access,
                                          RemapContextTransactionGenerator* generator) {
    return intercept(address, access, generator, writeAccessStart, writeAccess, true);
}

// The snoop is passed on in every case; trace_debug and the debug flag decide only about the
// events. The response event has to follow the forwarding, since the answer is read from the
// request object.
void PVBusLogger::handleSnoopRequest(ACE::SnoopRequest* request, bool debug) {
    const bool traced = trace_debug || !debug;
    const uint64_t start = request->startAddress;
    // The start address also carries the non-secure flag, so address and flag are separated by
    // their masks before they are traced.
    const uint64_t paddr = start & ACE::SnoopRequest::kAddressMask;
    const bool ns = (start & ACE::SnoopRequest::kNonSecure) != 0;
    // The end address is inclusive: 0x1000 to 0x103F gives 64 bytes. An end below the start gives
    // 0 instead of a wrapped-around length.
    const uint64_t span = request->endAddress < start ? 0 : request->endAddress - start + 1;
    const uint32_t size = uint32_t(span);
    if (traced && snoopRequest.needsFiring())
        snoopRequest.fire(paddr, size, ns, uint8_t(request->domain), uint8_t(request->operation),
                          request->forOperation);
    control.injectSnoopRequest(request, debug);
    if (traced && snoopResponse.needsFiring()) {
        const uint8_t r = request->response;
        Bytes128 data(1, &kZero);
        // Line data is shown only if the response announces a transfer and a buffer exists;
        // otherwise the single zero byte stays. The length is cut to 128 from the 64-bit span, not
        // from the narrowed size.
        if ((r & ACE::SnoopRequest::DataTransfer) && request->data)
            data = Bytes128(int64_t(span > kMaxSnoopBytes ? kMaxSnoopBytes : span), request->data);
        // The response bits become separate fields from bit 0 upwards. A response of 0x09, for
        // instance, sets CRRESP_DATA_TRANSFER and CRRESP_SHARED and leaves the other three false.
        snoopResponse.fire(paddr, size, ns, uint8_t(request->domain), uint8_t(request->operation),
                           request->forOperation, (r & 1) != 0, (r & 2) != 0, (r & 4) != 0, (r & 8) != 0,
                           (r & 16) != 0, data);
    }
}

// ---- Factory ----

namespace {

const ruravi::REBOParameterInfo_t kLoggerParameters[] = {
    {0, "trace_snoops", ruravi::REBO_PARAM_BOOL, "Enable tracing of ACE snoop requests", 0, 0, 0, 0, ""},
    {1, "trace_debug", ruravi::REBO_PARAM_BOOL, "Enable tracing of debug transactions", 0, 0, 0, 0, ""},
};

class PVBusLoggerFactory : public vk::BasicComponentFactory {
public:
    PVBusLoggerFactory()
        : infos(std::begin(kLoggerParameters), std::end(kLoggerParameters)), groupInfos(infos) {
        // The zeroed record supplies the terminators, as each strncpy below stops one byte short
        // of its field.
        std::memset(static_cast<void*>(&targetInfo), 0, sizeof targetInfo);
        std::strncpy(targetInfo.targetName, "PVBusLogger", sizeof targetInfo.targetName - 1);
        std::strncpy(targetInfo.version, "unreleased", sizeof targetInfo.version - 1);
        std::strncpy(targetInfo.description, "Bus Logger", sizeof targetInfo.description - 1);
        std::strncpy(targetInfo.componentType, "Bus", sizeof targetInfo.componentType - 1);
        targetInfo.numberOfParameters = uint32_t(infos.size());
        groupInfos.emplace_back(); // the closing all-zero record
        // The pointer is taken once groupInfos has its final size, because adding a record could
        // move the storage. The count of 2 comes from infos and so excludes the closing record.
        vk::ParameterGroup group{&targetInfo, uint32_t(infos.size()), groupInfos.data(), std::string(),
                                 nullptr};
        addParameterGroup(group, "");
    }
    // Deletes the factory when the last reference goes. Loggers it made are not tracked here.
    void release() override {
        if (--references == 0) delete this;
    }
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params& params) override {
        return new PVBusLogger(instanceName, context, params, infos);
    }

private:
    ruravi::REBOTargetInfo_t targetInfo;
    // Declared before groupInfos, which is initialised as a copy of it; swapping the two would
    // copy a vector that does not exist yet.
    std::vector<ruravi::REBOParameterInfo_t> infos;
    std::vector<ruravi::REBOParameterInfo_t> groupInfos;
    uint32_t references = 1;
};

} // namespace

vk::ComponentFactory* createPVBusLoggerFactory() {
    return new PVBusLoggerFactory();
}

} // namespace pv
