#pragma once
// The bus port (protocol "KOR::pv.PVBus"), the same class on both sides of a connection: the
// downstream side (bus, decoder, slave) implements the accesses, the upstream side (master)
// implements the notices that travel back up (bus-map changes, snoops, upstream DVM discovery).

#include "framework/component/port.h"
#include "framework/connect/typed_connector.h"
#include "pv/dvm_message.h"
#include "pv/pv_channel.h"

#include <cstdint>

namespace DVM {
class DownstreamVisitor;
class UpstreamVisitor;
} // namespace DVM

namespace pv {

class Bus : public vk::Port {
public:
    static constexpr const char* kProtocolId = "KOR::pv.PVBus";

    // Without DVM discovery the two discovery behaviours exist but are not published.
    explicit Bus(bool withoutDVMDiscovery = false);
    ~Bus() override;

    // Connects, for every set bit of `mask`, this port's connector of one behaviour to `other`'s
    // connector of the same behaviour, so that the behaviour passes between the two ports as over a
    // wire.  Bits: 0x1 read, 0x2 write, 0x4 debugRead, 0x8 debugWrite, 0x80 busMapChanged,
    // 0x100 discoverDownstreamChildDVMNodes, 0x200 discoverUpstreamParentDVMNodes,
    // 0x400 aceSnoopRequest, 0x800 debugACESnoopRequest, 0x1000 doReadAccess, 0x2000 doWriteAccess.
    void connectThrough(Bus& other, uint32_t mask);

    vk::SlaveConnector<Tx_Result(ReadTransaction)> read;
    vk::SlaveConnector<Tx_Result(WriteTransaction)> write;
    vk::SlaveConnector<Tx_Result(ReadTransaction)> debugRead;
    vk::SlaveConnector<Tx_Result(WriteTransaction)> debugWrite;
    // The mapping of [base, base + size - 1] changed.
    vk::MasterConnector<void(uint64_t, uint64_t)> busMapChanged;
    vk::SlaveConnector<void(DVM::DownstreamVisitor*)> discoverDownstreamChildDVMNodes;
    vk::MasterConnector<void(DVM::UpstreamVisitor*)> discoverUpstreamParentDVMNodes;
    vk::MasterConnector<void(ACE::SnoopRequest*)> aceSnoopRequest;
    vk::MasterConnector<void(ACE::SnoopRequest*)> debugACESnoopRequest;
    vk::SlaveConnector<Tx_Result(DownstreamRequest<AccessRead>*)> doReadAccess;
    vk::SlaveConnector<Tx_Result(DownstreamRequest<AccessWrite>*)> doWriteAccess;
};

} // namespace pv
