/*
 * Declares a bus component that is also the backend of its own parts: it privately implements the
 * interfaces L2ccLineOps and L2ccDownstream, so maintenance registers and the tag store reach
 * lines and the bus through its overrides. Traffic comes in through routeTransaction, busRead and
 * busWrite, while readRegister and writeRegister reach the same registers_ without a transaction.
 * Configuration sits twice, in the parameter fields and in regParams_. The tag store exists only
 * between init and terminate, so code that uses it depends on that lifecycle.
 */
#pragma once
// LC420_L2CC, the level-2 cache controller: a page of configuration registers and, with
// cache-state_modelled, a set-associative write-back cache of 32-byte lines on the path from
// pvbus_s to pvbus_m.  The child bus cache "cache_handler" carries the traffic and keeps the line
// data; the controller decides per transaction whether it passes straight through or is served here,
// keeps the tags, fills and writes back lines through two generators of the child, prefetches, and
// raises the slave-error interrupt when a downstream transfer fails.

#include "components/peripherals/l2cc_cache_model.h"
#include "components/peripherals/l2cc_registers.h"
#include "framework/trace/trace_source_declaration.h"
#include "generated/generated_component.h"
#include "pv/bus_cache_types.h"

#include <cstdint>
#include <memory>

namespace pv {
// A forward declaration is enough here because the class holds only pointers to generators.
class TransactionGenerator;
}

namespace Validation_Pexacore_NMS {

// The outer memory attribute nibble of a line transfer.
enum L2ccMemoryAttributes : uint32_t {};

// Both line interfaces are private bases, so outside code cannot convert the component to them;
// only its own members can pass it on as one.
class Component__LC420_L2CC : public GeneratedComponent, private L2ccLineOps, private L2ccDownstream {
public:
    static constexpr uint32_t kModelledId = 0x100000D7;
    static constexpr uint32_t kAssociativityId = 0x100000D8;
    static constexpr uint32_t kCacheIdId = 0x100000D9;
    // Lies apart from the other ids, which run from 0x100000D7 to 0x100000E0. Indexing a table by
    // id minus kModelledId would give -0x12 for this one, so it needs its own case.
    static constexpr uint32_t kRegFileBaseId = 0x100000C5;
    static constexpr uint32_t kWaySizeId = 0x100000DA;
    static constexpr uint32_t kCfgBigEndId = 0x100000DB;
    static constexpr uint32_t kLockdownByMasterId = 0x100000DC;
    static constexpr uint32_t kLockdownByLineId = 0x100000DD;
    static constexpr uint32_t kDelayMissId = 0x100000DE;
    static constexpr uint32_t kDelayHitId = 0x100000DF;
    static constexpr uint32_t kDelayPerBeatId = 0x100000E0;
    // Sizes kOutputNames, outputs and the wrapper's outputs alike, so a change here must be
    // matched in the definition of the names; an entry left out there would be a null pointer.
    static constexpr uint32_t kOutputCount = 10;
    static const char* const kOutputNames[kOutputCount];

    using Bytes4096 = vk::size_and_pointer<4096>;
    using Name64 = trace_fixed_length_string<64>;

    struct register_read_trace_t : trace_source_t<void(bool, uint64_t, uint32_t, bool, Name64)> {
        void describe() override;
    };
    struct register_write_trace_t : trace_source_t<void(bool, uint64_t, uint32_t, bool, Name64)> {
        void describe() override;
    };
    struct interrupt_status_trace_t : trace_source_t<void(uint32_t, uint32_t)> {
        void describe() override;
    };
    struct cache_line_refill_start_trace_t
        : trace_source_t<void(uint32_t, bool, uint64_t, L2ccMemoryAttributes)> {
        void describe() override;
    };
    // Repeats the four arguments of the refill start event and adds a Bytes4096, so the two can be
    // paired by their leading values.
    struct cache_line_refill_trace_t
        : trace_source_t<void(uint32_t, bool, uint64_t, L2ccMemoryAttributes, Bytes4096)> {
        void describe() override;
    };
    struct cache_line_eviction_trace_t
        : trace_source_t<void(uint32_t, bool, uint64_t, L2ccMemoryAttributes, Bytes4096)> {
        void describe() override;
    };
    struct CACHE_READ_HIT_t : trace_source_t<void(bool, uint64_t, uint32_t)> {
        void describe() override;
    };
    struct CACHE_READ_MISS_t : trace_source_t<void(bool, uint64_t)> {
        void describe() override;
    };
    struct CACHE_WRITE_HIT_t : trace_source_t<void(bool, uint64_t, uint32_t)> {
        void describe() override;
    };
    struct CACHE_WRITE_MISS_t : trace_source_t<void(bool, uint64_t)> {
        void describe() override;
    };

    Component__LC420_L2CC(const char* instanceName, vk::SimulationContext* context,
                          const vk::Params& parameters);
    // Has to be defined where Traces is complete, since destroying traces_ deletes one; defaulting
    // it in the class would not compile.
    ~Component__LC420_L2CC() override;

    // Fields of 32 bits (the flag as 0 or 1).
    uint32_t parameter_read_func(uint32_t id, uint64_t* value) override;
    uint32_t parameter_write_func(uint32_t id, const uint64_t* value) override;

    // The caller gives the offset and the security state itself, as there is no transaction to
    // take them from.
    uint32_t readRegister(uint32_t offset, bool nonSecure) {
        return registers_.readRegister(offset, nonSecure);
    }
    // Unlike a read, a write hands back a status, which is passed on unchanged for the caller to
    // act on.
    L2ccRegisters::WriteStatus writeRegister(uint32_t offset, uint32_t value, bool nonSecure) {
        return registers_.writeRegister(offset, value, nonSecure);
    }
    static const char* registerName(uint32_t offset) { return L2ccRegisters::registerName(offset); }

    // The device-port behaviours.
    pv::CacheRoutingDecision routeTransaction(uint32_t port, pv::Transaction transaction);
    pv::Tx_Result busRead(uint32_t port, pv::ReadTransaction transaction);
    pv::Tx_Result busWrite(uint32_t port, pv::WriteTransaction transaction);

    const L2ccRegisters& registers() const { return registers_; }
    // Null outside init..terminate.
    L2ccCacheModel* cacheModel() const { return model_.get(); }

    Signal_D7 outputs[kOutputCount];
    PVBus_D7 pvbus_s;
    PVBus_D7 pvbus_m;

protected:
    vk::REBOBase* createDebugObject(vk::ComponentBase* engine) override;
    void addDebugRegisters(std::vector<vk::REBOBase::RegisterDescription>& registers,
                           std::vector<vk::REBOBase::RegisterAccess>& access) override;
    void addExtendedFeatureRegisters(std::vector<vk::REBOBase::RegisterDescription>& registers,
                                     std::vector<vk::REBOBase::RegisterAccess>& access) override;
    void onInit() override;
    void onReset(int level) override;
    void onTerminate() override;

private:
    // Only declared here, which keeps the trace sources' layout out of the header.
    struct Traces;

    // Line operations of the maintenance registers: nothing before the tag store exists.
    int64_t lookup(uint64_t address, bool nonSecure) override;
    bool lineNonSecure(uint32_t line) override;
    void clean(uint32_t line) override;
    void invalidate(uint32_t line) override;
    void unlock(uint32_t line) override;
    // The tag store's downstream side.
    uint8_t* lineBuffer(uint32_t line) override;
    void lineInvalidated(uint32_t line) override;
    // The buffer is writable because the beat's bytes come in through it; writeBackBeat takes a
    // const one because there they go out.
    bool refillBeat(uint64_t address, uint32_t flags, uint8_t* data) override;
    bool writeBackBeat(uint64_t address, bool nonSecure, const uint8_t* data) override;

    void syncParameters();
    // Reads the copy in regParams_, not modelledFlag_, so changing the parameter field alone does
    // not alter the answer.
    bool modelled() const { return regParams_.cacheStateModelled; }
    pv::Tx_Result registerAccess(bool isRead, const pv::Transaction& t);
    pv::Tx_Result debugRead(pv::ReadTransaction t);
    pv::Tx_Result debugWrite(pv::WriteTransaction t);
    pv::Tx_Result cacheRead(pv::ReadTransaction t);
    pv::Tx_Result cacheWrite(pv::WriteTransaction t);
    // The line for the access (found or newly allocated), -1 for none; `hit` tells which.
    int64_t findOrAllocate(const pv::Transaction& t, bool isRead, bool& hit);
    int64_t allocateFor(uint64_t address, const pv::Transaction& t);
    L2ccCacheModel::RefillResult refillLine(uint32_t line, uint64_t address, const pv::Transaction& t);
    // Takes the result by reference, so a prefetch can alter the outcome of the read that it
    // accompanies.
    void prefetch(const pv::ReadTransaction& t, bool forced, pv::Tx_Result& result);
    void releaseGenerators();

    int64_t delayMiss() const { return delayMiss_; }

    bool modelledFlag_ = false;
    int64_t associativity_ = 0;
    int64_t cacheId_ = 0;
    int64_t regFileBase_ = 0x1f002000;
    int64_t waySize_ = 1;
    int64_t cfgBigEnd_ = 0;
    int64_t lockdownByMaster_ = 0;
    int64_t lockdownByLine_ = 0;
    int64_t delayMiss_ = 0;
    int64_t delayHit_ = 0;
    int64_t delayPerBeat_ = 0;

    // Declared ahead of registers_ and model_, so it is constructed before them and destroyed
    // after them; keep that order if either refers to it.
    L2ccRegisterParams regParams_;
    L2ccRegisters registers_;
    std::unique_ptr<L2ccCacheModel> model_;
    std::unique_ptr<Traces> traces_;
    bool tracesRegistered_ = false;
    PVBusCacheDevice_D7 device_;
    PVBusCacheControl_D7 control_;
    // Raw pointers, so destroying the component does not release the two generators by itself;
    // releaseGenerators exists for that.
    pv::TransactionGenerator* refillGenerator_ = nullptr;
    pv::TransactionGenerator* writeBackGenerator_ = nullptr;
    // Refills and write-backs have separate attribute objects, so setting up one direction leaves
    // the other's attributes alone.
    std::unique_ptr<pv::TransactionAttributes> refillAttributes_;
    std::unique_ptr<pv::TransactionAttributes> writeBackAttributes_;
};

namespace MT {

// Shares its name with the component but does not derive from it, so it declares ports of its own.
// Inside MT the plain name means this wrapper; the component needs the qualified one.
class Component__LC420_L2CC : public GeneratedWrapper {
public:
    Component__LC420_L2CC(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                          const std::string& domainName, const std::string& instanceName,
                          vk::SimulationContext* context, const vk::Params& params);

    // Takes its size from the component, so the two arrays cannot differ in length.
    Signal_D7 outputs[Validation_Pexacore_NMS::Component__LC420_L2CC::kOutputCount];
    PVBus_D7 pvbus_s;
    PVBus_D7 pvbus_m;
};

} // namespace MT

} // namespace Validation_Pexacore_NMS

vk::ComponentFactory* makeLC420_L2CCFactory();
