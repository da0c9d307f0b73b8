/*
 * Puts a paged memory behind a bus port and reports what happens to it through trace sources. Bus
 * reads arrive at doReadAccess, which either answers a bus map discovery or passes the request on
 * to the memory's own request handling. The control, device and reset ports are bound in the
 * constructor to memory operations, some directly and some through methods of the slave. Trace
 * calls depend on an object that exists when a simulation context was given, and do nothing
 * otherwise. A factory checks the parameters and builds the slave from them.
 */
#include "pv/bus_slave.h"

#include "framework/component/params.h"
#include "framework/component/simulation_context.h"
#include "framework/component/time_conversion.h"
#include "model/base/rebo_trace_stub.h"
#include "pv/bus_slave_settings.h"
#include "pv/fastram.h"
#include "pv/library_parameters.h"

#include <iostream>

namespace pv {

using trace_source_details::field_description;

// ---- Ports ----

Device::Device() {
    setProtocolId(kProtocolId);
    addBehaviours({{"read", &read},
                   {"write", &write},
                   {"debugRead", &debugRead},
                   {"debugWrite", &debugWrite},
                   {"revokePrefetch", &revokePrefetch}});
}

Device::~Device() = default;

BusSlaveControl::BusSlaveControl() {
    // Each row ties a connector to the name it is published under, so a connector added to the
    // class needs a row here as well.
    addBehaviours({{"setFillPattern", &setFillPattern},
                   {"setAccess", &setAccess},
                   {"getReadStorage", &getReadStorage},
                   {"getWriteStorage", &getWriteStorage},
                   {"getRegionIterHandle", &getRegionIterHandle},
                   {"getNextRegionInfo", &getNextRegionInfo},
                   {"closeRegionIterHandle", &closeRegionIterHandle},
                   {"provideReadStorage", &provideReadStorage},
                   {"provideReadStorageEx", &provideReadStorageEx},
                   {"provideWriteStorage", &provideWriteStorage},
                   {"provideWriteStorageEx", &provideWriteStorageEx},
                   {"provideReadWriteStorage", &provideReadWriteStorage},
                   {"provideReadWriteStorageEx", &provideReadWriteStorageEx},
                   {"configure", &configure},
                   {"reset", &reset}});
}

BusSlaveControl::~BusSlaveControl() = default;

// ---- Trace sources ----

struct BusSlave::TraceSources {
    // The two masks together cover an access of up to 16 bytes, one mask bit per data bit;
    // traceUninitializedRead builds them from one flag per byte.
    struct warning_uninitialized_data_read_t : trace_source_t<void(uint64_t, uint8_t, uint64_t, uint64_t)> {
        void describe() override {
            describeSource(
                "ArchMsg.Warning.uninitialized_data_read",
                "Unwritten data read warning for ACCESSMODE_TRACKED_MEMORY.\nDISPLAY At %{PADDR:x}, "
                "%{WIDTH:d}bit read contains uninitialized bytes in position %{MASK:x}");
            describeField(0, "PADDR", field_description("Physical address"));
            describeField(1, "WIDTH", field_description("Bit width of access"));
            describeField(2, "MASK",
                          field_description("Set bits indicate uninitialized data in bits [63:0]"));
            describeField(3, "MASK2",
                          field_description("Set bits indicate uninitialized data in bits [127:64]"));
        }
    };
    // The field numbers follow the order of the template's parameters, so a change to the
    // signature has to be matched in describe() and in the fire() call.
    struct warning_unmonitored_exclusive_access_t : trace_source_t<void(uint64_t, bool, uint32_t)> {
        void describe() override {
            describeSource(
                "ArchMsg.Warning.unmonitored_exclusive_access",
                "Exclusive access to address not covered by an exclusive monitor.\nDISPLAY Exclusive "
                "%{NS:(|non-}secure %{DIRECTION:(write to|read from)} physical address %{PADDR:x} not "
                "covered by an exclusive monitor");
            describeField(0, "PADDR", field_description("Physical address"));
            describeField(1, "NS", field_description("Transaction is Non-Secure"));
            // Callers of traceUnmonitoredExclusive pass these numbers: 0 for a write and 1 for a
            // read.
            describeField(2, "DIRECTION",
                          field_description("Access direction (read/write)")
                              .addFieldEnumValue(0, "write")
                              .addFieldEnumValue(1, "read"));
        }
    };
    using Bytes = vk::size_and_pointer<16>;
    // The four byte fields carry a length along with the data, so a value that does not apply to
    // an operation is sent with length 0.
    struct atomic_slave_access_t
        : trace_source_t<void(uint32_t, uint64_t, bool, uint32_t, uint32_t, Bytes, Bytes, Bytes, Bytes)> {
        void describe() override {
            describeSource("ATOMIC_SLAVE_ACCESS", "Information on the atomic operation at slave side.");
            describeField(0, "MASTER", field_description("ID of master which initiated the transaction"));
            describeField(1, "PADDR", field_description("Physical address"));
            describeField(2, "NS", field_description("Transaction is Non-Secure"));
            describeField(3, "OPERATION", field_description("Type of atomic operation"));
            describeField(4, "ACCESS_RESULT",
                          field_description("Result of atomic access")
                              .addFieldEnumValue(0, "SUCCESS")
                              .addFieldEnumValue(1, "READ_FAIL")
                              .addFieldEnumValue(2, "WRITE_FAIL"));
            describeField(5, "OPERAND_VALUE", field_description("Incoming operand value provided by core"));
            describeField(6, "COMPARE_VALUE", field_description("Value to be compared with memory by CAS"));
            describeField(
                7, "LOAD_VALUE",
                field_description("Value to be loaded from memory as a result of atomic operation"));
            describeField(8, "STORE_VALUE",
                          field_description("Value to be stored to memory as a result of atomic operation"));
        }
    };
    struct bus_slave_dmi_t : trace_source_t<void(uint32_t, uint64_t, uint32_t, uint64_t)> {
        void describe() override {
            describeSource("DMI_BUS_SLAVE", "Information on DMI memory operations at slave side.");
            // The value given to traceDMI as its operation is shown by this table, so the numbers
            // must stay in step with what its callers pass.
            describeField(0, "DMI_OPERATION",
                          field_description("DMI Operation")
                              .addFieldEnumValue(0, "CHANNEL_READ_ACCESS_READ")
                              .addFieldEnumValue(1, "CHANNEL_READ_ACCESS_WRITE")
                              .addFieldEnumValue(2, "CHANNEL_WRITE_ACCESS_READ")
                              .addFieldEnumValue(3, "CHANNEL_WRITE_ACCESS_WRITE")
                              .addFieldEnumValue(4, "CLEAR")
                              .addFieldEnumValue(5, "SET_STORAGE"));
            describeField(1, "ADDRESS", field_description("Adress of DMI operation"));
            describeField(2, "SIZE", field_description("Size of DMI operation"));
            describeField(3, "STORAGE", field_description("Storage pointer"));
        }
    };

    TraceSources(const std::string& name, vk::ComponentBase* provider)
        : stub(std::make_unique<fs::REBOTraceStub>(name, provider)) {}
    // Members are destroyed in reverse order of declaration, which would leave the stub until
    // last. Resetting it here lets it go while the trace sources added to it still exist.
    ~TraceSources() { stub.reset(); }

    std::unique_ptr<fs::REBOTraceStub> stub;
    warning_uninitialized_data_read_t uninitialised;
    warning_unmonitored_exclusive_access_t exclusive;
    atomic_slave_access_t atomic;
    bus_slave_dmi_t dmi;
};

// ---- BusSlave ----

BusSlave::BusSlave(const std::string& name, vk::SimulationContext* context, uint64_t size,
                   int32_t log2MaxAccessWidth)
    : Component(name, context), SlaveMemory(size), pvbus_s_(false) {
    // With the flag taken here, the slave follows the process-wide FastRAM setting as it stood at
    // construction.
    fastRAMEnabled = isFastRAMEnabled();
    // The node has size 0 until a discovery read reaches doReadAccess, which fills in the real
    // size and name.
    node_.size = 0;
    if (context) {
        // Without a context traces_ stays null. The trace methods, traceStub() and the destructor
        // test for that, and new code that uses traces_ must do the same.
        traces_ = std::make_unique<TraceSources>(name, context->getSimulationEngine());
        traces_->stub->setTargetName(kTargetName);
        traces_->stub->setTargetVersion(kTargetVersion);
    }
    // The parameter hides the member of the same name, so this-> is required; without it the
    // parameter would be assigned to itself.
    this->log2MaxAccessWidth = log2MaxAccessWidth;
    reportBusSlaveUnalignedSetting(std::cout, std::cerr);

    pvbus_s_.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &BusSlave::doReadAccess));
    pvbus_s_.doWriteAccess.addBehaviour(vk::BehaviourBinding(this, &BusSlave::doWriteAccess));
    legacy_.attach(&pvbus_s_, name, this);
    // The cast gives the binding a pointer of the class that declares the method. Connectors bound
    // this way go straight to the memory, while those bound with plain this pass through a method
    // of the slave.
    control_.setFillPattern.addBehaviour(
        vk::BehaviourBinding(static_cast<SlaveMemory*>(this), &SlaveMemory::setFillPattern));
    control_.setAccess.addBehaviour(vk::BehaviourBinding(this, &BusSlave::controlSetAccess));
    control_.getReadStorage.addBehaviour(
        vk::BehaviourBinding(static_cast<SlaveMemory*>(this), &SlaveMemory::getReadStorage));
    control_.getWriteStorage.addBehaviour(
        vk::BehaviourBinding(static_cast<SlaveMemory*>(this), &SlaveMemory::getWriteStorage));
    control_.getRegionIterHandle.addBehaviour(
        vk::BehaviourBinding(static_cast<SlaveMemory*>(this), &SlaveMemory::getRegionIterHandle));
    control_.getNextRegionInfo.addBehaviour(vk::BehaviourBinding(this, &BusSlave::controlNextRegion));
    control_.closeRegionIterHandle.addBehaviour(
        vk::BehaviourBinding(static_cast<SlaveMemory*>(this), &SlaveMemory::closeRegionIterHandle));
    control_.provideReadStorage.addBehaviour(vk::BehaviourBinding(this, &BusSlave::provideRead));
    control_.provideReadStorageEx.addBehaviour(vk::BehaviourBinding(this, &BusSlave::provideReadEx));
    control_.provideWriteStorage.addBehaviour(vk::BehaviourBinding(this, &BusSlave::provideWrite));
    control_.provideWriteStorageEx.addBehaviour(vk::BehaviourBinding(this, &BusSlave::provideWriteEx));
    control_.provideReadWriteStorage.addBehaviour(vk::BehaviourBinding(this, &BusSlave::provideReadWrite));
    control_.provideReadWriteStorageEx.addBehaviour(
        vk::BehaviourBinding(this, &BusSlave::provideReadWriteEx));
    control_.configure.addBehaviour(vk::BehaviourBinding(this, &BusSlave::controlConfigure));
    // The control port's reset and a Set on the reset signal both end in resetChannels; the signal
    // takes the way through onReset because it also delivers other states.
    control_.reset.addBehaviour(
        vk::BehaviourBinding(static_cast<SlaveMemory*>(this), &SlaveMemory::resetChannels));
    device_.revokePrefetch.addBehaviour(vk::BehaviourBinding(this, &BusSlave::revokePrefetch));
    reset_.setValue.addBehaviour(vk::BehaviourBinding(this, &BusSlave::onReset));

    publishPeerPort("pvbus_s", &pvbus_s_);
    publishPeerPort("device", &device_);
    publishPeerPort("control", &control_);
    publishPeerPort("reset", &reset_);
    controlPort.populateREBOMap.addBehaviour(vk::BehaviourBinding(this, &BusSlave::populate));
    // Each source is described before it is added to the stub, so its fields are in place by the
    // time the stub knows it.
    if (traces_) {
        registerInterface("", traces_->stub->ObtainInterface("ruravi.REBO2", 0, nullptr));
        traces_->uninitialised.describe();
        traces_->stub->trace().addTraceSource(&traces_->uninitialised);
        traces_->exclusive.describe();
        traces_->stub->trace().addTraceSource(&traces_->exclusive);
        traces_->atomic.describe();
        traces_->stub->trace().addTraceSource(&traces_->atomic);
        traces_->dmi.describe();
        traces_->stub->trace().addTraceSource(&traces_->dmi);
    }
}

BusSlave::~BusSlave() {
    // The pages go first: their handlers revoke the channels they serve while the slave is whole.
    releasePages();
    if (traces_) {
        // The interface belongs to the stub inside traces_, so it is unregistered first. The pages
        // have been released by now, which means that traces fired during their release still find
        // traces_ in place.
        unregisterInterface("");
        traces_.reset();
    }
}

fs::REBOTraceStub* BusSlave::traceStub() const {
    return traces_ ? traces_->stub.get() : nullptr;
}

// A read doubles as the discovery probe. When the bus map records this node, the request is
// answered with OK without reaching the memory, and the node is given its size and hierarchical
// name. Any other read goes on to enterRequest.
Tx_Result BusSlave::doReadAccess(DownstreamRequest<AccessRead>* request) {
    BusMapSingleton& map = BusMapSingleton::instance();
    if (map.recordDiscoveredNode(&node_)) {
        node_.size = size();
        node_.setName(getHierarchicalName(), true);
        return OK;
    }
    return enterRequest(request);
}

// A handle given here must be the address of a live MemoryPage, since it is cast back without a
// check. With a handle, the given range is revoked on that page for reads and writes. With a null
// handle the range is not looked at, and every page is revoked from its first to its last byte.
void BusSlave::revokePrefetch(RevokeTransaction* handle, vk::range_t<unsigned long> range) {
    if (handle) {
        auto* page = reinterpret_cast<MemoryPage*>(handle);
        page->revokeRead(range.low, range.high);
        page->revokeWrite(range.low, range.high);
        return;
    }
    for (const auto& entry : pages()) {
        const uint64_t base = entry.first;
        // Both ends are inclusive, hence the - 1: the last address is the final byte of this page
        // and not the first byte of the next.
        entry.second->revokeRead(base, base + MemoryPage::kPageSize - 1);
        entry.second->revokeWrite(base, base + MemoryPage::kPageSize - 1);
    }
}

void BusSlave::onReset(vk::Signal::State state) {
    // Acts on the level and not on an edge, so a repeated Set resets the channels again; other
    // states are ignored.
    if (state == vk::Signal::Set) resetChannels();
}

uint64_t BusSlave::ticks(double seconds) {
    return vk::secondsToTicks(getSimulationContext(), seconds);
}

void BusSlave::traceDMI(uint32_t operation, uint64_t address, uint32_t size, const uint8_t* storage) {
    // The storage pointer is sent as a plain number for display, and nothing is read through it.
    if (traces_) traces_->dmi.fire(operation, address, size, uint64_t(uintptr_t(storage)));
}

// Bit i of byteFlags stands for byte i of the access, and each set bit widens to eight mask bits.
// Bits 0 to 7 go to mask and bits 8 to 15 to mask2; higher bits are ignored. For example,
// byteFlags 0x0103 gives mask 0xFFFF and mask2 0xFF.
void BusSlave::traceUninitializedRead(uint64_t address, uint8_t width, uint32_t byteFlags) {
    if (!traces_) return;
    uint64_t mask = 0, mask2 = 0;
    for (unsigned i = 0; i < 8; ++i) {
        // The cast to 64 bits comes before the shift because i = 7 shifts by 56, which is too far
        // for an int.
        if (byteFlags & (1u << i)) mask |= uint64_t(0xFF) << (8 * i);
        if (byteFlags & (1u << (i + 8))) mask2 |= uint64_t(0xFF) << (8 * i);
    }
    traces_->uninitialised.fire(address, width, mask, mask2);
}

void BusSlave::traceUnmonitoredExclusive(uint64_t address, bool nonSecure, uint32_t direction) {
    if (traces_) traces_->exclusive.fire(address, nonSecure, direction);
}

// Metadata operations are not traced. The bytes at memory are reported as the stored value, so
// they must already hold the result when this is called, and at least n of them must be readable.
void BusSlave::traceAtomicAccess(const TransactionAttributes& attributes, uint64_t address,
                                 const FarAtomicPayload& p, const uint8_t* memory) {
    if (!traces_ || p.operation == far_atomic::atomic_metadata_op) return;
    using Bytes = TraceSources::Bytes;
    // Bytes holds at most 16 bytes, so a larger payload size is cut to that.
    const uint32_t n = p.size <= 16 ? p.size : 16;
    const bool cas = p.operation == far_atomic::atomic_compare_and_swap;
    // For compare-and-swap the operand buffer holds the compare value first and the new value
    // after it: with size 8, bytes 0 to 7 are compared and bytes 8 to 15 are the operand. Other
    // operations have their operand at offset 0 and send an empty compare value. The loaded value
    // is empty unless a prior value was recorded.
    traces_->atomic.fire(attributes.masterId, address, attributes.isNonSecure(), uint32_t(p.operation), 0u,
                         Bytes(n, p.operand + (cas ? n : 0)), Bytes(cas ? n : 0, p.operand),
                         Bytes(p.hasPriorValue ? n : 0, p.priorValue), Bytes(n, memory));
}

// ---- Factory ----

namespace {

// The 0 and 8 before the null pointers equal the starting values of size and width in
// instantiate(); change them together.
const LibraryParameter kSlaveParameters[] = {
    {"size", false, 0, -1, 0, nullptr, "Addressable range of device (0 means 2^64)"},
    {"max_access_width", false, 0, 0xFFFFFFFF, 8, nullptr,
     "Widest access in bytes served in one piece (1, 2, 4, 8 or 16; other values serve every width)"},
};
// The entry count is computed from the array, so a new parameter row is picked up without another
// edit here.
const LibraryComponent kSlave{"PVBusSlave", "Memory model behind a bus port", kSlaveParameters,
                              sizeof kSlaveParameters / sizeof kSlaveParameters[0]};

} // namespace

BusSlaveFactory::BusSlaveFactory() {
    publishLibraryParameters(*this, kSlave);
}

vk::ComponentBase* BusSlaveFactory::instantiate(const std::string& instanceName,
                                                vk::SimulationContext* context, const vk::Params& params) {
    // The check runs before any value is read, and the values are then taken from a local copy,
    // leaving the caller's parameters as they were.
    checkLibraryParameters(kSlave, instanceName, params);
    vk::Params p = params;
    unsigned long long size = 0, width = 8;
    p["size"].get(size);
    p["max_access_width"].get(width);
    // Read whole: a width the range check let through is never cut to a valid one.
    return new BusSlave(instanceName, context, size, log2MaxAccessWidth(uint64_t(width)));
}

vk::ComponentFactory* createBusSlaveFactory() {
    return new BusSlaveFactory();
}

} // namespace pv
