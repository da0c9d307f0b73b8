#pragma once
// Bus port helpers of the core-model components: a transparent link from a slave port to a master
// port, and a slave that reads as zero and ignores writes.

#include "protocols/generated_ports.h"

#include <cstdint>
#include <memory>

namespace pv {
class Bus;
}

namespace korctmodel {

// Passes every access that reaches `slave` on to `master`, and every notice that comes back up
// through `master` (bus-map changes, snoops, upstream discovery) on to `slave`.  An access with
// nothing behind `master` answers DECODEABORT; a notice with nothing above `slave` is dropped.
class BusForwarder {
public:
    using Bus = Validation_Pexacore_NMS::PVBus_D7;

    BusForwarder(Bus& slave, Bus& master);
    ~BusForwarder();
    BusForwarder(const BusForwarder&) = delete;
    BusForwarder& operator=(const BusForwarder&) = delete;

private:
    pv::Tx_Result read(pv::ReadTransaction tx);
    pv::Tx_Result write(pv::WriteTransaction tx);
    pv::Tx_Result debugRead(pv::ReadTransaction tx);
    pv::Tx_Result debugWrite(pv::WriteTransaction tx);
    void discoverDownstream(DVM::DownstreamVisitor* visitor);
    pv::Tx_Result doReadAccess(pv::DownstreamRequest<pv::AccessRead>* request);
    pv::Tx_Result doWriteAccess(pv::DownstreamRequest<pv::AccessWrite>* request);
    void busMapChanged(uint64_t base, uint64_t size);
    void discoverUpstream(DVM::UpstreamVisitor* visitor);
    void aceSnoopRequest(ACE::SnoopRequest* request);
    void debugACESnoopRequest(ACE::SnoopRequest* request);

    Bus& slave_;
    Bus& master_;
};

// A bus slave port that reads as zero and takes writes without effect.
class ZeroSlave {
public:
    // Serves the accesses that reach `port`.
    explicit ZeroSlave(BusForwarder::Bus& port);
    ~ZeroSlave();

private:
    std::unique_ptr<pv::Bus> memory_;
    BusForwarder::Bus toMemory_;
    BusForwarder forwarder_;
};

} // namespace korctmodel
