/*
 * Sorts bus traffic between register windows, a checked path, a path for 64-byte accelerator
 * atomics and a direct way to the memory side. remap() gets its decision from route(), and the
 * mapper may keep it until clearRegion() announces a change. On the checked path the device judges
 * each beat: after the memory access for reads, before it for writes. Pages watched in part keep
 * the direct route, with a handler that checks the requests touching watched bytes. Atomics become
 * an ordinary burst that enters the filter again, which needs onInit() to have run.
 */
#include "components/peripherals/trickbox_bus_filter.h"

#include "debug/rebo/parameter_records.h"
#include "model/base/severity_message.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/pv_bus_mapper.h"
#include "pv/pv_payloads.h"
#include "pv/random_context_generator.h"
#include "pv/remap_request.h"
#include "pv/slave_memory.h"

#include <cstring>
#include <limits>
#include <vector>

namespace Validation_Pexacore_NMS {

// ---- the device's checks ----

void bindTrickBoxFilterChecks(TrickBoxBusFilterProtocol_D7& port, TrickBoxFilterChecks& device) {
    port.checkGetDeviceAccess.addBehaviour(
        vk::BehaviourBinding(&device, &TrickBoxFilterChecks::checkGetDeviceAccess));
    port.watchedBytes.addBehaviour(vk::BehaviourBinding(&device, &TrickBoxFilterChecks::watchedBytes));
    port.checkRead.addBehaviour(vk::BehaviourBinding(&device, &TrickBoxFilterChecks::checkRead));
    port.checkWrite.addBehaviour(vk::BehaviourBinding(&device, &TrickBoxFilterChecks::checkWrite));
    port.lastAbort.addBehaviour(vk::BehaviourBinding(&device, &TrickBoxFilterChecks::lastAbort));
    port.checkRead_DataPostTransaction.addBehaviour(
        vk::BehaviourBinding(&device, &TrickBoxFilterChecks::checkRead_DataPostTransaction));
    port.checkWrite_DataPreTransaction.addBehaviour(
        vk::BehaviourBinding(&device, &TrickBoxFilterChecks::checkWrite_DataPreTransaction));
    port.getASDv2_64BYTE_ATOMIC_CTRL.addBehaviour(
        vk::BehaviourBinding(&device, &TrickBoxFilterChecks::getASDv2_64BYTE_ATOMIC_CTRL));
}

// ---- the logic ----

const char* const TrickBoxBusFilterLogic::kWarningEnabledState =
    "Ignored invalid value of register field ASDv2_64BYTE_ATOMIC_CTRL.E[1:0] when ASD state Enabled \n";
const char* const TrickBoxBusFilterLogic::kWarningInvalidValue =
    "Ignored invalid value of register field ASDv2_64BYTE_ATOMIC_CTRL.E[1:0] \n";

namespace {

// A negative log2BeatSize gives a width of 0, so the check loops hand the device the same address
// for each beat.
uint32_t beatBytesOf(const pv::AccessBeatIterator& access) {
    return access.log2BeatSize < 0 ? 0u : access.beatBytes();
}

// Every beat answered with `result`, the access completed and its direct-access latencies cleared.
void finishAccess(pv::AccessBeatIterator* access, pv::Tx_Result result) {
    if (!access) return;
    if (access->beatResults)
        for (uint32_t i = 0; i < access->beatCount; ++i)
            access->beatResults[i] = uint8_t(result);
    access->currentBeat = access->beatCount;
    access->readLatency = 0;
    access->writeLatency = 0;
}

} // namespace

// The order of the tests decides which route wins. Accelerator atomics leave first, whatever their
// address. Register windows come next, so they stay reachable for debug accesses and with address
// filtering disabled. After that the device is asked about the page: no interest gives Unchecked,
// the whole page watched gives CheckPath, and a part of it gives kPassWatched. An empty watched
// range also ends as kPassWatched and is sorted out per request by passWatched().
uint32_t TrickBoxBusFilterLogic::route(uint64_t address, pv::TransactionAttributes& attributes,
                                       bool isRead) const {
    if (attributes.requestClassValue() == pv::RequestAcceleratorAtomic) return AcceleratorPath;
    const uint64_t page = address & ~uint64_t(0xfff);
    // The decision is made for a 4 KiB page, so a register block has to cover at least one page:
    // 12 is the smallest size that opens the window, and 0 turns it off.
    const uint32_t s = settings.log2RegisterSize;
    // Shifts of 64 and more mean nothing: such a window stays closed.
    if (s > 11 && s < 64) {
        // In 64 bits: a 32-bit difference would fold far addresses into the window.
        const uint64_t block = (page >> s) - (settings.registerBase >> s);
        // With a base of 0x10000, size 12 and 4 blocks, address 0x12345 has page 0x12000 and block
        // 0x12 - 0x10 = 2. A page below the first block wraps to a huge number and fails the
        // comparison.
        if (block < settings.numRegBlocks) return RegisterBlock0 + static_cast<uint32_t>(block);
    }
    if (settings.disableAddressFilter || attributes.isDebug()) return Unchecked;
    // The question covers the whole page: the answer holds for it until the regions change.
    pv::AccessBeatIterator access;
    access.operation = pv::ACEOperation::Default;
    access.beatCount = 4096;
    access.log2BeatSize = 0;
    access.accumulatedLatency = 0;
    const pv::Transaction asked(page, &access, &attributes);
    if (!device_->checkGetDeviceAccess(asked)) return Unchecked;
    const pv::AddressRange whole{page, page | 0xfff};
    // Starts as the full page, so a device that leaves the range alone gets the whole page
    // checked.
    pv::AddressRange watched = whole;
    device_->watchedBytes(asked, isRead, &watched);
    return watched == whole ? CheckPath : kPassWatched;
}

namespace {

// The direct-access window an access record brings back from below, kept off the watched bytes
// [hole] of the page: the part on the side of the asked `address`, nothing when it is one of them
// (the window then names them, as a refusal does).
void windowAroundWatched(pv::AccessBeatIterator* a, uint64_t address, pv::AddressRange hole) {
    if (!a->directAccessRequested) return;
    if (address >= hole.first && address <= hole.last) {
        a->dropBothSides();
        a->setWindow(hole);
        return;
    }
    // Neither bound can wrap: the first case needs an address below hole.first, the second one
    // above hole.last.
    const pv::AddressRange side = address < hole.first ? pv::AddressRange{0, hole.first - 1}
                                                       : pv::AddressRange{hole.last + 1, ~uint64_t(0)};
    const pv::AddressRange w = a->window();
    if (!w.empty()) {
        const pv::AddressRange kept = pv::AddressRange::intersect(w, side);
        if (kept.empty()) {
            a->dropBothSides();
            return;
        }
        // The host pointers belong to the first address of the window, so they move with it. With
        // a hole of 0x1100 to 0x11FF, a request at 0x1300 and a window of 0x1000 to 0x1FFF, the
        // kept part starts at 0x1200 and the pointers advance by 0x200.
        const uint64_t skip = kept.first - w.first;
        if (a->readHostPointer) a->readHostPointer += skip;
        if (a->writeHostPointer) a->writeHostPointer += skip;
        a->setWindow(kept);
    }
    a->tagWindow.clipTo(side, side);
}

} // namespace

// Handles one request on a page that route() found watched in part. A request clear of the watched
// bytes goes on directly, and its direct-access window is cut afterwards; one that touches them is
// run through checkedRead() or checkedWrite() on the spot. If the device no longer watches
// anything on the page, the request passes unchanged.
template <class T>
pv::Tx_Result TrickBoxBusFilterLogic::passWatched(typename pv::Channel<T>::Handler* self,
                                                  pv::DownstreamRequest<T>* request) {
    constexpr bool isRead = pv::Channel<T>::kIsRead;
    pv::Channel<T>* const channel = request->channel;
    pv::AccessBeatIterator* const a = request->access;
    // The device is asked about the channel's page, while request->address supplies just the
    // offset, because its page is the one the route below uses.
    const uint64_t page = channel->pageMark & ~uint64_t(0xfff);
    const uint64_t offset = request->address & 0xfff;
    pv::AccessBeatIterator whole;
    whole.operation = pv::ACEOperation::Default;
    whole.beatCount = 4096;
    whole.log2BeatSize = 0;
    whole.accumulatedLatency = 0;
    pv::AddressRange watched{page, page | 0xfff};
    // Asked anew: what the device watches may have narrowed or grown since the route was decided.
    device_->watchedBytes(pv::Transaction(page, &whole, &channel->attributes), isRead, &watched);
    if (watched.empty()) return pv::passOnRequest<T>(self, request);
    const uint64_t first = watched.first - page, last = watched.last - page;
    if (a->beatCount == 0 && a->payload) return pv::WONTPREFETCH; // the check path carries no such request
    // Counts the bytes still to be moved, from the current beat on; a negative beat size counts as
    // one byte.
    const uint64_t bytes = a->log2BeatSize < 0 ? 1 : uint64_t(a->beatCount - a->currentBeat) * a->beatBytes();
    // Overlap test on inclusive ends. Four 8-byte beats at offset 0xF0 end at 0x10F, so they touch
    // a watched range of 0x100 to 0x1FF. Zero bytes count as one, which keeps the end from falling
    // below the offset.
    const bool touches = a->beatCount != 0 && offset <= last && offset + (bytes ? bytes : 1) - 1 >= first;
    if (!touches) {
        // The window comes back from the route below, so it can be cut only after the request has
        // returned.
        const pv::Tx_Result result = pv::passOnRequest<T>(self, request);
        const uint64_t below = request->address & ~uint64_t(0xfff); // the page as the route below sees it
        windowAroundWatched(a, request->address, {below + first, below + last});
        return result;
    }
    // The check path grants no direct access.
    a->directAccessRequested = 0;
    // The device gets the address on the input side, while the lambda ignores the transaction it
    // is given and passes the original request on. Both use the same access record, so beat
    // position and results reach the requester.
    if constexpr (isRead)
        return checkedRead(pv::ReadTransaction(page + offset, a, &channel->attributes),
                           [&](pv::ReadTransaction) { return pv::passOnRequest<T>(self, request); });
    else
        return checkedWrite(pv::WriteTransaction(page + offset, a, &channel->attributes),
                            [&](pv::WriteTransaction) { return pv::passOnRequest<T>(self, request); });
}

// The template body is in this source file, so both channel types are instantiated here for other
// translation units to link against.
template pv::Tx_Result
TrickBoxBusFilterLogic::passWatched<pv::AccessRead>(pv::Channel<pv::AccessRead>::Handler*,
                                                    pv::DownstreamRequest<pv::AccessRead>*);
template pv::Tx_Result
TrickBoxBusFilterLogic::passWatched<pv::AccessWrite>(pv::Channel<pv::AccessWrite>::Handler*,
                                                     pv::DownstreamRequest<pv::AccessWrite>*);

// Reads first and judges afterwards, so the device can inspect the data of each beat. Each beat
// gets its own status, while the return value sums up the transaction: for beats answered OK,
// ABORT, OK the beats keep those three results and the call returns ABORT. Of several refusals the
// last one is returned. With a null access the downstream result goes back unchecked.
pv::Tx_Result TrickBoxBusFilterLogic::checkedRead(pv::ReadTransaction transaction,
                                                  const ReadOut& downstream) {
    pv::Tx_Result result = downstream(transaction);
    pv::AccessBeatIterator* access = transaction.access;
    if (!access) return result;
    const uint32_t b = beatBytesOf(*access);
    // The downstream read may have moved the beat position, so the checks rewind to the first
    // beat.
    access->seekBeat(0);
    uint64_t address = transaction.address;
    bool refused = false;
    while (access->currentBeat < access->beatCount) {
        const pv::ReadTransaction beat(address, access, transaction.attributes);
        pv::Tx_Result status = pv::OK;
        if (device_->checkRead(beat)) {
            status = device_->lastAbort(beat);
            // A refusal of an earlier beat stands: a later beat the device lets pass does not undo it.
            if (status != pv::OK) {
                result = status;
                refused = true;
            } else if (!refused) {
                result = status;
            }
        }
        access->completeBeat(status);
        address += b;
    }
    device_->checkRead_DataPostTransaction(transaction);
    return result;
}

// Judges before writing, the reverse of checkedRead(), because a refused write must leave memory
// untouched. The loop goes on after a refusal, so the device sees the remaining beats and each
// gets its own result. One refused beat holds back the whole burst: with beats OK, ABORT, OK
// nothing goes downstream and ABORT is returned.
pv::Tx_Result TrickBoxBusFilterLogic::checkedWrite(pv::WriteTransaction transaction,
                                                   const WriteOut& downstream) {
    pv::AccessBeatIterator* access = transaction.access;
    if (!access) return downstream(transaction);
    const uint32_t b = beatBytesOf(*access);
    uint64_t address = transaction.address;
    pv::Tx_Result refusal = pv::OK;
    while (access->currentBeat < access->beatCount) {
        const pv::WriteTransaction beat(address, access, transaction.attributes);
        pv::Tx_Result status = pv::OK;
        if (device_->checkWrite(beat)) {
            status = device_->lastAbort(beat);
            if (status != pv::OK) refusal = status; // kept whatever later beats answer
        }
        access->completeBeat(status);
        address += b;
    }
    // A refused write is not performed at all.
    if (refusal != pv::OK) return refusal;
    device_->checkWrite_DataPreTransaction(transaction);
    // The checks have used up the beats; without the rewind the downstream write would find none
    // left.
    access->seekBeat(0);
    return downstream(transaction);
}

// Carries out a 64-byte load or store described by the payload as one burst. The outcome of the
// burst travels in the payload and the beat results, so the return value is WONTPREFETCH even when
// it succeeds; ABORT is returned when there is no payload to answer through. The control field is
// looked at before the address, so a misaligned request can still produce a warning or the early
// status answer.
pv::Tx_Result TrickBoxBusFilterLogic::acceleratorAtomic(pv::ReadTransaction transaction, const Burst& burst,
                                                        const Warn& warn) {
    pv::Tx_Result result = pv::WONTPREFETCH;
    pv::AccessBeatIterator* access = transaction.access;
    const pv::TransactionAttributes received =
        transaction.attributes ? *transaction.attributes : pv::TransactionAttributes();
    pv::Block64Payload* payload = received.requestClassValue() == pv::RequestAcceleratorAtomic && access
                                      ? pv::block64PayloadOf(access->payload)
                                      : nullptr;
    if (!payload) {
        // Nothing to carry out: answered without touching memory.
        finishAccess(access, pv::ABORT);
        return pv::ABORT;
    }
    const bool watched = device_->checkGetDeviceAccess(transaction);
    bool statusFlag = false;
    // The low two bits pick the treatment. 0 adds nothing; 1 lets an unwatched StoreWithStatus run
    // and report status 1; 2 answers it at once with a status of all ones and no burst; 3 warns.
    // After a warning the request still goes on to the alignment test.
    switch (device_->getASDv2_64BYTE_ATOMIC_CTRL() & 3) {
    case 2:
        if (!watched && payload->kind == pv::Block64Payload::StoreWithStatus) {
            payload->statusValue = ~uint64_t(0);
            return result;
        }
        warn(kWarningEnabledState);
        break;
    case 1:
        if (!watched && payload->kind == pv::Block64Payload::StoreWithStatus)
            statusFlag = true;
        else
            warn(kWarningEnabledState);
        break;
    case 3:
        warn(kWarningInvalidValue);
        break;
    default:
        break;
    }
    // The block needs 8-byte alignment, not 64: 0x1008 is accepted, while 0x1004 is answered with
    // ALIGNMENTABORT.
    if (transaction.address & 7) {
        // The requester learns of the misaligned request from the payload.
        payload->state = 1;
        payload->setResponse(pv::ALIGNMENTABORT);
        finishAccess(access, pv::ALIGNMENTABORT);
        return result;
    }

    pv::TransactionAttributes attributes = received;
    // The burst enters the filter again through the accelerator master. With the class cleared it
    // is routed by address like ordinary traffic, so it is subject to the device's checks instead
    // of coming back here.
    attributes.requestClass = 0;
    attributes.flags &= ~pv::TransactionAttributes::kNonAddressRouted;
    pv::AccessHeader header;
    header.operation = pv::ACEOperation::Default;
    // Zeroed, so that a load whose burst delivers nothing hands zeros to the payload, not stale
    // stack contents.
    uint8_t buffer[64] = {};
    pv::RandomAccessRequest request;
    // Eight beats of 2^3 bytes fill the 64-byte buffer exactly; the three numbers must change
    // together.
    request.log2BeatSize = 3;
    request.data = buffer;
    request.beatCount = 8;
    request.context = access->context; // the requester's word travels with the burst
    switch (payload->kind) {
    case pv::Block64Payload::Store:
    case pv::Block64Payload::StoreWithStatus:
        // A store fetches its data from the payload before the burst, a load hands it over
        // afterwards; the other way round, zeros would be moved.
        payload->exchangeData(buffer);
        result = burst(true, &attributes, &header, transaction.address, &request);
        break;
    case pv::Block64Payload::Load:
        result = burst(false, &attributes, &header, transaction.address, &request);
        payload->exchangeData(buffer);
        break;
    default:
        break;
    }
    payload->state = 1;
    if (result != pv::OK) payload->setResponse(result);
    // The status is 1 in control state 1 on an unwatched address and 0 otherwise; a failed burst
    // shows in the response, not here.
    if (payload->kind == pv::Block64Payload::StoreWithStatus) payload->statusValue = statusFlag ? 1 : 0;
    finishAccess(access, result);
    return pv::WONTPREFETCH;
}

// ---- the component ----

namespace {

constexpr int64_t kTrickboxBusFilterMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kTrickboxBusFilterMax = std::numeric_limits<int64_t>::max();

const std::vector<VortakComponent::PropertyEntry> kTrickboxBusFilterProperties = generatedProperties({
    {"component_name", "TrickBoxBusFilter"},
    {"version", "unreleased"},
});

std::vector<ruravi::REBOParameterInfo_t> parametersTrickboxBusFilter() {
    using C = Component__TrickBoxBusFilter;
    // A further parameter needs a larger vector here and a case in both parameter functions below,
    // since these values live in logic_.settings and are not bound to members.
    std::vector<ruravi::REBOParameterInfo_t> records(4);
    makeIntParameterInfo(records[0], C::kRegisterBaseId, "register_base",
                         "Base address of trickbox registers", 0, kTrickboxBusFilterMin,
                         kTrickboxBusFilterMax, 0, "0");
    makeIntParameterInfo(records[1], C::kLog2RegisterSizeId, "log2_register_size",
                         "Log2 size of trickbox register block (zero disables address decoder)", 0,
                         kTrickboxBusFilterMin, kTrickboxBusFilterMax, 0, "0");
    makeIntParameterInfo(records[2], C::kNumRegBlocksId, "num_reg_blocks", "Number of register-blocks.", 0, 1,
                         4, 1, "1");
    makeBoolParameterInfo(records[3], C::kDisableAddressFilterId, "disable_address_filter",
                          "Skip the trickbox filter, disabling all address checking", 1, 0, 1, 0, "false");
    return records;
}

// The constructor fetches these by position, child(0) to child(4), and the description below
// repeats the count of 5, so order and number must change together.
const ChildDescription kTrickboxBusFilterChildren[] = {
    {"filter", pv::createPVBusMapperFactory, nullptr, nullptr},
    {"filter_slave", pv::createBusSlaveFactory, nullptr, nullptr},
    {"accelerator_atomic_slave", pv::createBusSlaveFactory, nullptr, nullptr},
    {"accelerator_pvbusmaster", pv::createBusMasterFactory, nullptr, nullptr},
    {"forward", pv::createPVBusMapperFactory, nullptr, nullptr},
};

vk::ComponentBase* createTrickboxBusFilter(const std::string& name, vk::SimulationContext* context,
                                           const vk::Params& params) {
    return new Component__TrickBoxBusFilter(name.c_str(), context, params);
}

const ComponentDescription kTrickBoxBusFilter = {
    "TrickBoxBusFilter",
    "unreleased",
    "",
    "",
    kTrickboxBusFilterProperties.data(),
    parametersTrickboxBusFilter,
    kTrickboxBusFilterChildren,
    5,
    createTrickboxBusFilter,
};

class TrickBoxBusFilter_ComponentFactoryClass : public ComponentFactoryBase {
public:
    TrickBoxBusFilter_ComponentFactoryClass() : ComponentFactoryBase(kTrickBoxBusFilter) {}
};

} // namespace

Component__TrickBoxBusFilter::Component__TrickBoxBusFilter(const char* instanceName,
                                                           vk::SimulationContext* context,
                                                           const vk::Params& parametersTrickboxBusFilter)
    : GeneratedComponent(instanceName, context, parametersTrickboxBusFilter, kTrickBoxBusFilter) {
    using C = Component__TrickBoxBusFilter;
    filterControl_.remap.addBehaviour(vk::BehaviourBinding(this, &C::remap));
    trickbox_filter.clearRegion.addBehaviour(vk::BehaviourBinding(this, &C::clearRegion));
    filterSlaveDevice_.read.addBehaviour(vk::BehaviourBinding(this, &C::checkedRead));
    filterSlaveDevice_.write.addBehaviour(vk::BehaviourBinding(this, &C::checkedWrite));
    filterSlaveDevice_.debugRead.addBehaviour(vk::BehaviourBinding(this, &C::debugRead));
    filterSlaveDevice_.debugWrite.addBehaviour(vk::BehaviourBinding(this, &C::debugWrite));
    // Just the read entry leads to acceleratorAtomic(), which handles stores as well; the other
    // three entries are bound to the abort functions.
    acceleratorSlaveDevice_.read.addBehaviour(vk::BehaviourBinding(this, &C::acceleratorRead));
    acceleratorSlaveDevice_.write.addBehaviour(vk::BehaviourBinding(this, &C::acceleratorAbortWrite));
    acceleratorSlaveDevice_.debugRead.addBehaviour(vk::BehaviourBinding(this, &C::acceleratorAbortRead));
    acceleratorSlaveDevice_.debugWrite.addBehaviour(vk::BehaviourBinding(this, &C::acceleratorAbortWrite));

    publishPeerPort("pvbus_s", &pvbus_s);
    publishPeerPort("pvbus_m", &pvbus_m);
    for (unsigned i = 0; i < kRegisterBlocks; ++i)
        publishPeerPortIndexed("trickbox_pvbus", &trickbox_pvbus[i], i);
    publishPeerPort("trickbox_filter", &trickbox_filter);

    vk::ComponentBase* filter = child(0);
    vk::ComponentBase* filterSlave = child(1);
    vk::ComponentBase* acceleratorSlave = child(2);
    vk::ComponentBase* acceleratorMaster = child(3);
    vk::ComponentBase* forward = child(4);
    vk::connectPorts(&pvbus_s, filter->findPort("pvbus_s"));
    vk::connectPorts(filter->findPort("control"), &filterControl_);
    // The output numbers are the values route() returns, so the enumerators and this wiring belong
    // together.
    vk::connectPorts(filter->findPort("pvbus_m", TrickBoxBusFilterLogic::Unchecked), &pvbus_m);
    vk::connectPorts(filter->findPort("pvbus_m", TrickBoxBusFilterLogic::CheckPath),
                     filterSlave->findPort("pvbus_s"));
    vk::connectPorts(filter->findPort("pvbus_m", TrickBoxBusFilterLogic::AcceleratorPath),
                     acceleratorSlave->findPort("pvbus_s"));
    for (unsigned i = 0; i < kRegisterBlocks; ++i)
        vk::connectPorts(filter->findPort("pvbus_m", TrickBoxBusFilterLogic::RegisterBlock0 + i),
                         &trickbox_pvbus[i]);
    vk::connectPorts(filterSlave->findPort("device"), &filterSlaveDevice_);
    vk::connectPorts(acceleratorSlave->findPort("device"), &acceleratorSlaveDevice_);
    // The forward mapper leads straight to pvbus_m, behind the filter. Checked accesses leave this
    // way; sent into pvbus_s they would be routed to the check path again.
    vk::connectPorts(forward->findPort("pvbus_m", 0), &pvbus_m);
    vk::connectPorts(&acceleratorControl_, acceleratorMaster->findPort("control"));
    vk::connectPorts(acceleratorMaster->findPort("pvbus_m"), filter->findPort("pvbus_s"));
    vk::connectPorts(&filterSlaveControl_, filterSlave->findPort("control"));
    vk::connectPorts(&acceleratorSlaveControl_, acceleratorSlave->findPort("control"));
    vk::connectPorts(&forwardBus_, forward->findPort("pvbus_s"));
    applyInitialParameterValues();
}

Component__TrickBoxBusFilter::~Component__TrickBoxBusFilter() = default;

uint32_t Component__TrickBoxBusFilter::parameter_read_func(uint32_t id, uint64_t* value) {
    if (!value) return 3;
    const TrickBoxBusFilterLogic::Settings& s = logic_.settings;
    switch (id) {
    case kRegisterBaseId:
        *value = s.registerBase;
        return 0;
    case kLog2RegisterSizeId:
        *value = s.log2RegisterSize;
        return 0;
    case kNumRegBlocksId:
        *value = s.numRegBlocks;
        return 0;
    case kDisableAddressFilterId:
        *value = s.disableAddressFilter ? 1 : 0;
        return 0;
    default:
        return GeneratedComponent::parameter_read_func(id, value);
    }
}

// route() reads the settings on each call, so a new value counts from the next decision on. The
// register size and the number of blocks keep their low 32 bits. A null value gives status 3 and
// changes nothing.
uint32_t Component__TrickBoxBusFilter::parameter_write_func(uint32_t id, const uint64_t* value) {
    if (!value) return 3;
    TrickBoxBusFilterLogic::Settings& s = logic_.settings;
    switch (id) {
    case kRegisterBaseId:
        s.registerBase = *value;
        return 0;
    case kLog2RegisterSizeId:
        s.log2RegisterSize = static_cast<uint32_t>(*value);
        return 0;
    case kNumRegBlocksId:
        s.numRegBlocks = static_cast<uint32_t>(*value);
        return 0;
    case kDisableAddressFilterId:
        s.disableAddressFilter = *value != 0;
        return 0;
    default:
        return GeneratedComponent::parameter_write_func(id, value);
    }
}

// Translates the decision into what the mapper understands. kPassWatched is no mapper output: it
// becomes the Unchecked output plus a handler, chosen by direction, that is placed in front of it.
uint32_t Component__TrickBoxBusFilter::remap(pv::RemapRequest& request) {
    pv::TransactionAttributes* attributes =
        request.channelAttributes ? request.channelAttributes : &request.requestAttributes;
    const uint32_t route = logic_.route(request.address, *attributes, request.isRead);
    if (route != TrickBoxBusFilterLogic::kPassWatched) return route;
    if (request.isRead)
        request.setInterposedHandler(&watchedReads_);
    else
        request.setInterposedHandler(&watchedWrites_);
    return TrickBoxBusFilterLogic::Unchecked;
}

// The device has to call this when its watched regions change, because the decisions made for its
// pages may be kept until then.
void Component__TrickBoxBusFilter::clearRegion(unsigned long, unsigned long) {
    // Every kept decision goes, whatever the region: the next transactions are decided anew.
    filterControl_.allBusMapChanging();
}

pv::Tx_Result Component__TrickBoxBusFilter::checkedRead(pv::ReadTransaction transaction) {
    return logic_.checkedRead(transaction, [this](pv::ReadTransaction t) { return forwardBus_.read(t); });
}

pv::Tx_Result Component__TrickBoxBusFilter::checkedWrite(pv::WriteTransaction transaction) {
    return logic_.checkedWrite(transaction, [this](pv::WriteTransaction t) { return forwardBus_.write(t); });
}

// Debug accesses go back into the filter as debug accesses, which it sends straight on.
pv::Tx_Result Component__TrickBoxBusFilter::debugRead(pv::ReadTransaction transaction) {
    return pvbus_s.debugRead(transaction);
}

pv::Tx_Result Component__TrickBoxBusFilter::debugWrite(pv::WriteTransaction transaction) {
    return pvbus_s.debugWrite(transaction);
}

// Supplies the logic with its two outlets: a burst over the accelerator master and a warning
// message. The text is passed as an argument to a fixed format, so a percent sign in it is not
// interpreted.
pv::Tx_Result Component__TrickBoxBusFilter::acceleratorRead(pv::ReadTransaction transaction) {
    return logic_.acceleratorAtomic(
        transaction,
        [this](bool isWrite, const pv::TransactionAttributes* attributes, pv::AccessHeader* header,
               uint64_t address, pv::RandomAccessRequest* request) {
            // The ABORT given here reaches the requester through the payload, as for a burst that
            // failed on the bus.
            if (!accelerator_) return pv::ABORT; // not set up yet
            return isWrite ? accelerator_->write(attributes, header, address, request)
                           : accelerator_->read(attributes, header, address, request);
        },
        [this](const std::string& text) { message(vk::SeverityWarning, "%s", text.c_str()); });
}

void Component__TrickBoxBusFilter::onInit() {
    // Each step is skipped when its port function is unbound, so init also completes without that
    // connection.
    if (!filterSlaveControl_.configure.isUnbound()) {
        pv::slave_config_t config;
        config.enableExclusiveMonitoring();
        filterSlaveControl_.configure(&config);
    }
    if (!acceleratorControl_.createRandomContextTransactionGenerator.isUnbound())
        accelerator_ = acceleratorControl_.createRandomContextTransactionGenerator();
    if (!acceleratorSlaveControl_.configure.isUnbound()) {
        pv::slave_config_t config;
        config.setOption4();
        acceleratorSlaveControl_.configure(&config);
    }
}

namespace MT {

Component__TrickBoxBusFilter::Component__TrickBoxBusFilter(
    vk::ComponentFactory* factory, const vk::MTDomainConfig& config, const std::string& domainName,
    const std::string& instanceName, vk::SimulationContext* context, const vk::Params& params) {
    vk::Port* input[] = {&pvbus_s};
    vk::Port* output[] = {&pvbus_m};
    // Inside MT the plain class name means the wrapper, so the component whose block count is
    // needed is named in full.
    vk::Port* blocks[Validation_Pexacore_NMS::Component__TrickBoxBusFilter::kRegisterBlocks];
    for (unsigned i = 0; i < Validation_Pexacore_NMS::Component__TrickBoxBusFilter::kRegisterBlocks; ++i)
        blocks[i] = &trickbox_pvbus[i];
    vk::Port* filter[] = {&trickbox_filter};
    createInner(factory, config, domainName, instanceName, context, params,
                {{"pvbus_s", 1, input, 0},
                 {"pvbus_m", 0, output, 0},
                 {"trickbox_pvbus", 0, blocks,
                  static_cast<int>(Validation_Pexacore_NMS::Component__TrickBoxBusFilter::kRegisterBlocks)},
                 {"trickbox_filter", 0, filter, 0}});
}

} // namespace MT

} // namespace Validation_Pexacore_NMS

vk::ComponentFactory* makeTrickBoxBusFilterFactory() {
    return new Validation_Pexacore_NMS::TrickBoxBusFilter_ComponentFactoryClass();
}
