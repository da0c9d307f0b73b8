#pragma once
// TrickBoxBusFilter: sits on the cores' path to memory and lets the test device watch and steer the
// traffic.  Per 4 KiB page it sends transactions straight on, to one of up to four register blocks,
// through the check path (performed downstream, every beat checked by the device, which may abort
// it or touch the data) or, for 64-byte accelerator atomics, through the accelerator path, where the
// filter carries the request out as one 64-byte burst of its own bus master.

#include "components/peripherals/trickbox_filter_checks.h"
#include "generated/generated_component.h"
#include "pv/pv_channel.h"
#include "pv/pv_transaction.h"

#include <cstdint>
#include <functional>
#include <string>

namespace pv {
class RandomContextTransactionGenerator;
class RemapRequest;
struct RandomAccessRequest;
} // namespace pv

namespace Validation_Pexacore_NMS {

// The route decision, the checked accesses and the accelerator operation, against the device's
// checks and the ways out that the component (or a test) provides.
class TrickBoxBusFilterLogic {
public:
    enum Route : uint32_t { Unchecked = 0, CheckPath = 1, AcceleratorPath = 2, RegisterBlock0 = 3 };
    // Not an output: the page goes straight on past a handler of the route (passWatched) that sends
    // what touches the bytes the device watches there through the checks.
    static constexpr uint32_t kPassWatched = 0x100;

    struct Settings {
        uint64_t registerBase = 0;
        uint32_t log2RegisterSize = 0; // 12 to 63 opens the register window
        uint32_t numRegBlocks = 1;
        bool disableAddressFilter = false;
    };

    using ReadOut = std::function<pv::Tx_Result(pv::ReadTransaction)>;
    using WriteOut = std::function<pv::Tx_Result(pv::WriteTransaction)>;
    // One burst of the filter's own master: a write when `isWrite`, else a read.
    using Burst = std::function<pv::Tx_Result(bool isWrite, const pv::TransactionAttributes* attributes,
                                              pv::AccessHeader* header, uint64_t address,
                                              pv::RandomAccessRequest* request)>;
    using Warn = std::function<void(const std::string&)>;

    static const char* const kWarningEnabledState;
    static const char* const kWarningInvalidValue;

    explicit TrickBoxBusFilterLogic(TrickBoxFilterChecks& device) : device_(&device) {}
    void setDevice(TrickBoxFilterChecks& device) { device_ = &device; }

    uint32_t route(uint64_t address, pv::TransactionAttributes& attributes, bool isRead) const;
    // A request on a route decided kPassWatched, from the route's handler `self` standing at the
    // filter (the channel's page mark holds the filter's page): an access touching the watched bytes
    // is checked as on the check path, a direct-access window is granted around them, anything else
    // goes straight on.  Routes below the filter move whole pages: the offset in the page holds.
    template <class T>
    pv::Tx_Result passWatched(typename pv::Channel<T>::Handler* self, pv::DownstreamRequest<T>* request);
    pv::Tx_Result checkedRead(pv::ReadTransaction transaction, const ReadOut& downstream);
    pv::Tx_Result checkedWrite(pv::WriteTransaction transaction, const WriteOut& downstream);
    // Always answers WONTPREFETCH; the outcome is in the request's 64-byte payload.
    pv::Tx_Result acceleratorAtomic(pv::ReadTransaction transaction, const Burst& burst, const Warn& warn);

    Settings settings;

private:
    TrickBoxFilterChecks* device_;
};

class Component__TrickBoxBusFilter : public GeneratedComponent {
public:
    static constexpr uint32_t kRegisterBaseId = 0x100000CF;
    static constexpr uint32_t kLog2RegisterSizeId = 0x100000D0;
    static constexpr uint32_t kNumRegBlocksId = 0x100000D1;
    static constexpr uint32_t kDisableAddressFilterId = 0x100000D2;
    static constexpr unsigned kRegisterBlocks = 4;

    Component__TrickBoxBusFilter(const char* instanceName, vk::SimulationContext* context,
                                 const vk::Params& parameters);
    ~Component__TrickBoxBusFilter() override;

    uint32_t parameter_read_func(uint32_t id, uint64_t* value) override;
    uint32_t parameter_write_func(uint32_t id, const uint64_t* value) override;

    uint32_t remap(pv::RemapRequest& request);
    void clearRegion(unsigned long, unsigned long);
    pv::Tx_Result checkedRead(pv::ReadTransaction transaction);
    pv::Tx_Result checkedWrite(pv::WriteTransaction transaction);
    pv::Tx_Result debugRead(pv::ReadTransaction transaction);
    pv::Tx_Result debugWrite(pv::WriteTransaction transaction);
    pv::Tx_Result acceleratorRead(pv::ReadTransaction transaction);
    pv::Tx_Result acceleratorAbortWrite(pv::WriteTransaction) { return pv::ABORT; }
    pv::Tx_Result acceleratorAbortRead(pv::ReadTransaction) { return pv::ABORT; }

    // The handler of kPassWatched routes, one per direction.
    template <class T> class WatchedBytesHandler final : public pv::Channel<T>::Handler {
    public:
        explicit WatchedBytesHandler(TrickBoxBusFilterLogic& logic) : logic_(logic) {}
        pv::Tx_Result handleRequest(pv::DownstreamRequest<T>* request) override {
            return logic_.passWatched<T>(this, request);
        }
        bool wantsPageMark() override { return true; }

    private:
        TrickBoxBusFilterLogic& logic_;
    };

    const TrickBoxBusFilterLogic::Settings& settings() const { return logic_.settings; }

    PVBus_D7 pvbus_s;
    PVBus_D7 pvbus_m;
    PVBus_D7 trickbox_pvbus[kRegisterBlocks];
    TrickBoxBusFilterProtocol_D7 trickbox_filter;

protected:
    void onInit() override;

private:
    PVBusMapperControl_D7 filterControl_;
    PVDevice_D7 filterSlaveDevice_;
    PVTransactionMaster_D7 acceleratorControl_;
    PVDevice_D7 acceleratorSlaveDevice_;
    PVBusSlaveControl_D7 filterSlaveControl_;
    PVBusSlaveControl_D7 acceleratorSlaveControl_;
    PVBus_D7 forwardBus_;

    TrickBoxFilterPortChecks deviceChecks_{trickbox_filter};
    TrickBoxBusFilterLogic logic_{deviceChecks_};
    WatchedBytesHandler<pv::AccessRead> watchedReads_{logic_};
    WatchedBytesHandler<pv::AccessWrite> watchedWrites_{logic_};
    pv::RandomContextTransactionGenerator* accelerator_ = nullptr;
};

namespace MT {

class Component__TrickBoxBusFilter : public GeneratedWrapper {
public:
    Component__TrickBoxBusFilter(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                                 const std::string& domainName, const std::string& instanceName,
                                 vk::SimulationContext* context, const vk::Params& params);

    PVBus_D7 pvbus_s;
    PVBus_D7 pvbus_m;
    PVBus_D7 trickbox_pvbus[Validation_Pexacore_NMS::Component__TrickBoxBusFilter::kRegisterBlocks];
    TrickBoxBusFilterProtocol_D7 trickbox_filter;
};

} // namespace MT

} // namespace Validation_Pexacore_NMS

vk::ComponentFactory* makeTrickBoxBusFilterFactory();
