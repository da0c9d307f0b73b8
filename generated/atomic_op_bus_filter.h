#pragma once
// AtomicOpBusFilter: sits between a bus master and the memory system.  While `enable` is true it
// takes every far atomic (request class 2) off the bus and performs it itself as an ordinary read,
// the operation, and an ordinary write of the same bytes, for slaves that cannot execute far
// atomics; everything else, and every far atomic while disabled, passes through unchanged.
//
// Children: the mapper "filter" routes each new route to output 0 (straight to pvbus_m) or 1 (the
// bus slave "atomic_slave", which hands far atomics to the device port); the bus master
// "pvbusmaster" issues the replacement read and write on pvbus_m.

#include "framework/trace/trace_source_declaration.h"
#include "generated/generated_component.h"
#include "pv/pv_transaction.h"

#include <cstdint>

namespace pv {
class RemapRequest;
class RandomContextTransactionGenerator;
struct FarAtomicPayload;
} // namespace pv

namespace Validation_Pexacore_NMS {

class Component__AtomicOpBusFilter : public GeneratedComponent {
public:
    static constexpr uint32_t kEnableId = 0x100000BFu;
    static constexpr uint32_t kPassOutput = 0;
    static constexpr uint32_t kAtomicOutput = 1;

    enum AccessResult : uint32_t { SUCCESS = 0, READ_FAIL = 1, WRITE_FAIL = 2 };

    using ValueBytes = vk::size_and_pointer<16>;
    // MASTER, PADDR, NS, OPERATION, ACCESS_RESULT, OPERAND_VALUE, COMPARE_VALUE, LOAD_VALUE, STORE_VALUE
    class atomic_slave_access_t
        : public trace_source_t<void(uint32_t, uint64_t, bool, uint32_t, uint32_t, ValueBytes, ValueBytes,
                                     ValueBytes, ValueBytes)> {
    public:
        void describe();
    };

    Component__AtomicOpBusFilter(const char* instanceName, vk::SimulationContext* context,
                                 const vk::Params& parameters);
    ~Component__AtomicOpBusFilter() override;

    // The mapper's question for a new route.
    uint32_t remap(pv::RemapRequest& request);
    // What "atomic_slave" hands over: a far atomic, performed as read, operation and write.
    pv::Tx_Result performAtomicAsReadWrite(pv::ReadTransaction transaction);
    pv::Tx_Result refuseRead(pv::ReadTransaction) { return pv::ABORT; }
    pv::Tx_Result refuseWrite(pv::WriteTransaction) { return pv::ABORT; }

    // A changed `enable` withdraws the routes the mapper keeps, so that it holds from the next access.
    uint32_t parameter_write_func(uint32_t id, const uint64_t* value) override;

    bool enabled() const { return enable_; }
    atomic_slave_access_t& atomicSlaveAccess() { return atomicSlaveAccess_; }

    PVBus_D7 pvbus_s;
    PVBus_D7 pvbus_m;

protected:
    void onInit() override;

private:
    void traceAtomicAccess(const pv::ReadTransaction& transaction, const pv::FarAtomicPayload& payload,
                           const uint8_t* buffer, bool readFailed);

    bool enable_ = false;
    bool constructed_ = false;
    pv::RandomContextTransactionGenerator* generator_ = nullptr; // owned by "pvbusmaster"
    atomic_slave_access_t atomicSlaveAccess_;
    PVBusMapperControl_D7 mapperControl_;
    PVTransactionMaster_D7 masterControl_;
    PVDevice_D7 device_;
    PVBusSlaveControl_D7 slaveControl_;
};

namespace MT {

class Component__AtomicOpBusFilter : public GeneratedWrapper {
public:
    Component__AtomicOpBusFilter(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                                 const std::string& domainName, const std::string& instanceName,
                                 vk::SimulationContext* context, const vk::Params& params);

    PVBusMapperControl_D7 mapperControl;
    PVTransactionMaster_D7 masterControl;
    PVDevice_D7 device;
    PVBus_D7 pvbus_s;
    PVBus_D7 pvbus_m;
    PVBusSlaveControl_D7 slaveControl;
};

} // namespace MT

} // namespace Validation_Pexacore_NMS

vk::ComponentFactory* makeAtomicOpBusFilterFactory();
