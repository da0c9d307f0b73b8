/*
 * Replaces far atomic accesses with an ordinary read, a local computation and an ordinary write.
 * The mapper asks remap for an output; on the atomic one the bus slave delivers the access to
 * performAtomicAsReadWrite, which issues both replacement accesses through generator_ and answers
 * in the far atomic's payload. The routing depends on enable_, so parameter_write_func tells the
 * mapper when that value changes. generator_ is created in onInit, and a far atomic that arrives
 * earlier is answered with ABORT.
 */
#include "generated/atomic_op_bus_filter.h"

#include "debug/rebo/parameter_records.h"
#include "debug/rebo/rebo_base.h"
#include "framework/trace/component_trace.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/pv_bus_mapper.h"
#include "pv/pv_payloads.h"
#include "pv/random_context_generator.h"
#include "pv/remap_request.h"
#include "pv/slave_memory.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace Validation_Pexacore_NMS {

namespace {

using trace_source_details::field_description;

// Keys not listed keep the defaults of generatedProperties, which throws on a key it does not
// know; here that would happen during static initialisation.
const std::vector<VortakComponent::PropertyEntry> kProperties = generatedProperties({
    {"component_name", "AtomicOpBusFilter"},
    {"version", "unreleased"},
});

// The id has to be the one the constructor binds to enable_: applyInitialParameterValues writes by
// id, and an id without a binding only prints an undefined-parameter error.
std::vector<ruravi::REBOParameterInfo_t> parameters() {
    std::vector<ruravi::REBOParameterInfo_t> records(1);
    makeBoolParameterInfo(records[0], Component__AtomicOpBusFilter::kEnableId, "enable",
                          "Enable converting atomic operations to read-modify-write", 0,
                          std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0,
                          "false");
    return records;
}

// The children are created in this order and looked up by the Child indices below, so the two
// lists must change together; otherwise the constructor would wire the wrong ports.
const ChildDescription kChildren[] = {
    {"filter", pv::createPVBusMapperFactory, nullptr, nullptr},
    {"atomic_slave", pv::createBusSlaveFactory, nullptr, nullptr},
    {"pvbusmaster", pv::createBusMasterFactory, nullptr, nullptr},
};

vk::ComponentBase* create(const std::string& name, vk::SimulationContext* context, const vk::Params& params) {
    return new Component__AtomicOpBusFilter(name.c_str(), context, params);
}

// kProperties.data() is read during static initialisation, so kProperties must stay defined above
// this record. The 3 is the length of kChildren.
const ComponentDescription kAtomicOpBusFilter = {
    "AtomicOpBusFilter", "unreleased", "", "", kProperties.data(), parameters, kChildren, 3, create,
};

class AtomicOpBusFilter_ComponentFactoryClass : public ComponentFactoryBase {
public:
    AtomicOpBusFilter_ComponentFactoryClass() : ComponentFactoryBase(kAtomicOpBusFilter) {}
};

enum Child : size_t { kMapper = 0, kSlave = 1, kMaster = 2 };

// How one replacement access moves the operand's bytes.
struct BeatLayout {
    // Log2 of the bytes in one beat: 3 with a beatCount of 2 moves 2 x 8 = 16 bytes.
    int32_t log2BeatSize;
    uint32_t beatCount;
};

// One beat of the operand size (16 bytes: two of 8) when the address suits that beat, else a beat
// per byte.  False for an operand size no access layout exists for.
bool chooseLayout(uint32_t size, uint64_t address, BeatLayout& layout) {
    switch (size) {
    case 1:
        layout = {0, 1};
        break;
    case 2:
        layout = {1, 1};
        break;
    case 4:
        layout = {2, 1};
        break;
    case 8:
        layout = {3, 1};
        break;
    case 16:
        layout = {3, 2};
        break;
    default:
        // layout is left as it was, so a caller must not use it after false.
        return false;
    }
    // Alignment is judged by the beat and not by the operand. 16 bytes at 0x1008 stay two beats of
    // 8, since 0x1008 & 7 is 0; 8 bytes at 0x1004 become {0, 8}, eight beats of one byte.
    const uint64_t alignment = uint64_t(1) << layout.log2BeatSize;
    if (address & (alignment - 1)) layout = {0, size};
    return true;
}

} // namespace

// The field numbers follow the argument order of the fire call in traceAtomicAccess; a field added
// or moved here has to be added or moved there too.
void Component__AtomicOpBusFilter::atomic_slave_access_t::describe() {
    describeSource("ATOMIC_SLAVE_ACCESS", "Information on the atomic operation at slave side.");
    describeField(0, "MASTER", field_description("ID of master which initiated the transaction"));
    describeField(1, "PADDR", field_description("Physical address"));
    describeField(2, "NS", field_description("Transaction is Non-Secure"));
    describeField(3, "OPERATION", field_description("Type of atomic operation"));
    describeField(4, "ACCESS_RESULT",
                  field_description("Result of atomic access")
                      .addFieldEnumValue(SUCCESS, "SUCCESS")
                      .addFieldEnumValue(READ_FAIL, "READ_FAIL")
                      .addFieldEnumValue(WRITE_FAIL, "WRITE_FAIL"));
    describeField(5, "OPERAND_VALUE", field_description("Incoming operand value provided by core"));
    describeField(6, "COMPARE_VALUE", field_description("Value to be compared with memory by CAS"));
    describeField(7, "LOAD_VALUE",
                  field_description("Value to be loaded from memory as a result of atomic operation"));
    describeField(8, "STORE_VALUE",
                  field_description("Value to be stored to memory as a result of atomic operation"));
}

Component__AtomicOpBusFilter::Component__AtomicOpBusFilter(const char* instanceName,
                                                           vk::SimulationContext* context,
                                                           const vk::Params& parameters)
    : GeneratedComponent(instanceName, context, parameters, kAtomicOpBusFilter) {
    // Has to come before applyInitialParameterValues, which stores the initial value through this
    // binding.
    bindParameter(kEnableId, enable_);

    mapperControl_.remap.addBehaviour(vk::BehaviourBinding(this, &Component__AtomicOpBusFilter::remap));
    device_.read.addBehaviour(
        vk::BehaviourBinding(this, &Component__AtomicOpBusFilter::performAtomicAsReadWrite));
    // Far atomics arrive as reads, so device_.read is the one access that does work; writes and
    // both debug accesses are answered with ABORT.
    device_.write.addBehaviour(vk::BehaviourBinding(this, &Component__AtomicOpBusFilter::refuseWrite));
    device_.debugRead.addBehaviour(vk::BehaviourBinding(this, &Component__AtomicOpBusFilter::refuseRead));
    device_.debugWrite.addBehaviour(vk::BehaviourBinding(this, &Component__AtomicOpBusFilter::refuseWrite));

    publishPeerPort("pvbus_s", &pvbus_s);
    publishPeerPort("pvbus_m", &pvbus_m);

    vk::ComponentBase* mapper = child(kMapper);
    vk::ComponentBase* slave = child(kSlave);
    vk::ComponentBase* master = child(kMaster);
    vk::connectPorts(&pvbus_s, mapper->findPort("pvbus_s"));
    vk::connectPorts(mapper->findPort("control"), &mapperControl_);
    vk::connectPorts(mapper->findPort("pvbus_m", kPassOutput), &pvbus_m);
    vk::connectPorts(mapper->findPort("pvbus_m", kAtomicOutput), slave->findPort("pvbus_s"));
    vk::connectPorts(slave->findPort("device"), &device_);
    vk::connectPorts(&masterControl_, master->findPort("control"));
    // pvbus_m is fed by the mapper's pass output and by this master. The replacement accesses
    // leave here and do not go back through the mapper, so they cannot be routed to the atomic
    // slave again.
    vk::connectPorts(master->findPort("pvbus_m"), &pvbus_m);
    vk::connectPorts(&slaveControl_, slave->findPort("control"));
    applyInitialParameterValues();
    // Set after the initial values are written, so that those writes do not call allBusMapChanging
    // while the filter is still being built.
    constructed_ = true;
}

Component__AtomicOpBusFilter::~Component__AtomicOpBusFilter() = default;

// The base class stores the value first, because remap reads enable_ when the mapper asks again.
// The mapper is told only if the stored bool differs: writing 5 over true stores true again and
// sends nothing.
uint32_t Component__AtomicOpBusFilter::parameter_write_func(uint32_t id, const uint64_t* value) {
    const bool before = enable_;
    const uint32_t status = GeneratedComponent::parameter_write_func(id, value);
    if (status == 0 && constructed_ && enable_ != before && !mapperControl_.allBusMapChanging.isUnbound())
        mapperControl_.allBusMapChanging();
    return status;
}

// The request class comes from the channel attributes if the request has them, else from its own.
// addressIndependent declares the answer valid whatever the address, so a rule that looks at the
// address cannot be added here while it is set.
uint32_t Component__AtomicOpBusFilter::remap(pv::RemapRequest& request) {
    const pv::TransactionAttributes* attributes =
        request.channelAttributes ? request.channelAttributes : &request.requestAttributes;
    request.addressIndependent = true; // decided by the request class alone
    return enable_ && attributes->requestClassValue() == pv::RequestFarAtomic ? kAtomicOutput : kPassOutput;
}

// Called by initHandler after the children's own init, so the slave and the bus master are already
// initialised when they are configured and asked for a generator.
void Component__AtomicOpBusFilter::onInit() {
    // Far atomics reach the slave as reads; with option 4 it hands them to the device port.
    pv::slave_config_t config;
    config.setOption4();
    slaveControl_.configure(&config);
    // A second init keeps the generator it has: the bus master owns every generator it made.
    if (!generator_) generator_ = masterControl_.createRandomContextTransactionGenerator();
    if (debugObject()) {
        auto* trace = static_cast<vk::ComponentTrace*>(debugObject()->ObtainInterface(
            vk::ComponentTrace::kInterfaceName, vk::ComponentTrace::kInterfaceRevision, nullptr));
        // The lookup by name keeps a second init from adding the same source twice.
        if (trace && !trace->getTraceSource("ATOMIC_SLAVE_ACCESS")) {
            atomicSlaveAccess_.describe();
            trace->addTraceSource(&atomicSlaveAccess_);
        }
    }
}

// The outcome travels in the payload: serviced is set and the response tells success or failure,
// while WONTPREFETCH is returned in both cases. A direct ABORT is left for an access that has no
// far atomic payload or no attributes.
pv::Tx_Result Component__AtomicOpBusFilter::performAtomicAsReadWrite(pv::ReadTransaction transaction) {
    pv::FarAtomicPayload* payload =
        transaction.access ? pv::farAtomicPayloadOf(transaction.access->payload) : nullptr;
    // Only far atomics are routed here; anything without their payload has nothing to perform.
    if (!payload || !transaction.attributes) return pv::ABORT;

    // 16 bytes is the largest operand chooseLayout accepts, so neither replacement access can run
    // past the buffer.
    uint8_t buffer[16] = {};
    BeatLayout layout{};
    // Operand sizes without an access layout, and a filter not yet initialised, touch no memory.
    if (!chooseLayout(payload->size, transaction.address, layout) || !generator_) {
        payload->serviced = 1;
        payload->setResponse(pv::ABORT);
        traceAtomicAccess(transaction, *payload, nullptr, true);
        return pv::WONTPREFETCH;
    }

    // Works on a copy, so the requester's attributes stay as they are. The master id and the other
    // attributes carry over, while the class and the flag are reset so that both accesses travel
    // as ordinary, address-routed ones.
    pv::TransactionAttributes attributes = *transaction.attributes;
    attributes.requestClass = pv::RequestOrdinary;
    attributes.setFlag(pv::TransactionAttributes::kNonAddressRouted, false);
    pv::AccessHeader header;
    header.operation = pv::ACEOperation::Default;
    pv::RandomAccessRequest read;
    read.log2BeatSize = layout.log2BeatSize;
    read.beatCount = layout.beatCount;
    read.data = buffer;
    // The read reports the window it may grant (the write does not); the requester gets none, so
    // every far atomic keeps coming through here.
    pv::DirectAccessDescriptor window;
    read.descriptor = &window;

    const pv::Tx_Result readResult = generator_->read(&attributes, &header, transaction.address, &read);
    payload->serviced = 1;
    // After a failed read the buffer holds nothing to compute on, so neither the operation nor the
    // write is done.
    if (readResult != pv::OK) {
        payload->setResponse(readResult);
        traceAtomicAccess(transaction, *payload, nullptr, true);
        return pv::WONTPREFETCH;
    }

    // Works in place: buffer holds the bytes from memory before the call and the bytes to store
    // after it.
    pv::performFarAtomic(payload, buffer);

    // Written back whatever the operation did: a failed compare stores the value it read.
    pv::AccessHeader writeHeader;
    writeHeader.operation = pv::ACEOperation::Default;
    pv::RandomAccessRequest write;
    write.log2BeatSize = layout.log2BeatSize;
    write.beatCount = layout.beatCount;
    write.data = buffer;
    const pv::Tx_Result writeResult =
        generator_->write(&attributes, &writeHeader, transaction.address, &write);
    // A successful write leaves the response alone, so what the payload held after
    // performFarAtomic stands.
    if (writeResult != pv::OK) payload->setResponse(writeResult);
    traceAtomicAccess(transaction, *payload, buffer, false);
    return pv::WONTPREFETCH;
}

// transaction.attributes must not be null; performAtomicAsReadWrite has already turned away a
// transaction without them. Metadata operations are not traced.
void Component__AtomicOpBusFilter::traceAtomicAccess(const pv::ReadTransaction& transaction,
                                                     const pv::FarAtomicPayload& payload,
                                                     const uint8_t* buffer, bool readFailed) {
    if (!atomicSlaveAccess_.needsFiring()) return;
    if (payload.operation == far_atomic::atomic_metadata_op) return;
    const pv::TransactionAttributes& attributes = *transaction.attributes;
    // The size may be one that chooseLayout refused, so it is cut to the 16 bytes a ValueBytes
    // holds: 32 is traced as 16.
    const uint32_t n = std::min<uint32_t>(payload.size, 16);
    // A compare-and-swap payload holds the compare value first and the new value behind it. With
    // size 8, bytes 0 to 7 go to COMPARE_VALUE and bytes 8 to 15 to OPERAND_VALUE; for other
    // operations the operand starts at byte 0 and COMPARE_VALUE is empty.
    const bool cas = payload.operation == far_atomic::atomic_compare_and_swap;
    // The response decides first; readFailed only picks between the two failures.
    const uint32_t result = payload.getResponse() == pv::OK ? SUCCESS : readFailed ? READ_FAIL : WRITE_FAIL;
    // Nothing was stored when the read failed, so no store value is reported.
    atomicSlaveAccess_.fire(
        attributes.masterId, transaction.address, attributes.isNonSecure(), uint32_t(payload.operation),
        result, ValueBytes(n, payload.operand + (cas ? n : 0)), ValueBytes(cas ? n : 0, payload.operand),
        ValueBytes(payload.hasPriorValue ? n : 0, payload.priorValue), ValueBytes(buffer ? n : 0, buffer));
}

namespace MT {

Component__AtomicOpBusFilter::Component__AtomicOpBusFilter(
    vk::ComponentFactory* factory, const vk::MTDomainConfig& config, const std::string& domainName,
    const std::string& instanceName, vk::SimulationContext* context, const vk::Params& params) {
    // The arrays need to live only for this call, as createInner connects the ports before it
    // returns. The last 0 of each entry marks a single port rather than a port array.
    vk::Port* input[] = {&pvbus_s};
    vk::Port* output[] = {&pvbus_m};
    createInner(factory, config, domainName, instanceName, context, params,
                {{"pvbus_s", 1, input, 0}, {"pvbus_m", 0, output, 0}});
}

} // namespace MT

} // namespace Validation_Pexacore_NMS

// The caller owns the factory and gives it back with release().
vk::ComponentFactory* makeAtomicOpBusFilterFactory() {
    return new Validation_Pexacore_NMS::AtomicOpBusFilter_ComponentFactoryClass();
}
