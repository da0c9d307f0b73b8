#pragma once
// What the trickbox bus filter asks of the test device behind its "trickbox_filter" port, as one
// interface: the device implements it and binds it to its end of the link; the filter reaches it
// through its own end.

#include "protocols/generated_ports.h"
#include "pv/pv_transaction.h"

#include <cstdint>

namespace Validation_Pexacore_NMS {

class TrickBoxFilterChecks {
public:
    virtual ~TrickBoxFilterChecks() = default;

    // Whether the device watches the page of the transaction: its accesses then take the check path.
    virtual bool checkGetDeviceAccess(pv::Transaction transaction) = 0;
    // Within a page it watches, the bytes whose accesses in one direction it must see, narrowed from
    // `range` (the page); a device that does not narrow leaves the page whole.
    virtual void watchedBytes(pv::Transaction, bool /*isRead*/, pv::AddressRange* /*range*/) {}
    // Per beat: true claims the beat, whose result lastAbort then gives.
    virtual bool checkRead(pv::ReadTransaction transaction) = 0;
    virtual bool checkWrite(pv::WriteTransaction transaction) = 0;
    virtual pv::Tx_Result lastAbort(pv::Transaction transaction) = 0;
    // After a checked read has its data, and before a checked write is performed: the device may
    // look at and change the data.
    virtual void checkRead_DataPostTransaction(pv::ReadTransaction) {}
    virtual void checkWrite_DataPreTransaction(pv::WriteTransaction) {}
    // Bits 1:0 steer 64-byte accelerator stores to pages the device does not watch.
    virtual uint64_t getASDv2_64BYTE_ATOMIC_CTRL() { return 0; }
};

// Binds the device-side behaviours of `devicePort` to `device`.
void bindTrickBoxFilterChecks(TrickBoxBusFilterProtocol_D7& devicePort, TrickBoxFilterChecks& device);

// The filter's view of the device through its own end of the link.
class TrickBoxFilterPortChecks final : public TrickBoxFilterChecks {
public:
    explicit TrickBoxFilterPortChecks(TrickBoxBusFilterProtocol_D7& port) : port_(port) {}

    bool checkGetDeviceAccess(pv::Transaction transaction) override {
        return port_.checkGetDeviceAccess(transaction);
    }
    void watchedBytes(pv::Transaction transaction, bool isRead, pv::AddressRange* range) override {
        port_.watchedBytes(transaction, isRead, range);
    }
    bool checkRead(pv::ReadTransaction transaction) override { return port_.checkRead(transaction); }
    bool checkWrite(pv::WriteTransaction transaction) override { return port_.checkWrite(transaction); }
    pv::Tx_Result lastAbort(pv::Transaction transaction) override { return port_.lastAbort(transaction); }
    void checkRead_DataPostTransaction(pv::ReadTransaction transaction) override {
        port_.checkRead_DataPostTransaction(transaction);
    }
    void checkWrite_DataPreTransaction(pv::WriteTransaction transaction) override {
        port_.checkWrite_DataPreTransaction(transaction);
    }
    uint64_t getASDv2_64BYTE_ATOMIC_CTRL() override { return port_.getASDv2_64BYTE_ATOMIC_CTRL(); }

private:
    TrickBoxBusFilterProtocol_D7& port_;
};

} // namespace Validation_Pexacore_NMS
