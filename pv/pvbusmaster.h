#pragma once
// The bus-master endpoint: a bus port that a component embeds to issue transactions without a
// bus-master component of its own.  An internal PVBusMaster sends its requests to the endpoint; the
// owner chains the endpoint's request behaviours to where they are to go (or connects it like any
// bus port) and issues reads and writes through the endpoint's random-context generator.

#include "pv/dvm_message.h"
#include "pv/pv_bus.h"
#include "pv/random_context_generator.h"

#include <memory>
#include <string>

namespace vk {
class Component;
class ComponentBase;
} // namespace vk

namespace pv {

class TransactionMasterControl;

class pvbusmaster_t : public Bus {
public:
    // The owner's snoop handler; every call carries the endpoint's port index first.
    class snoop_if {
    public:
        virtual ~snoop_if() = default;
        virtual void aceSnoopRequest(unsigned int portIndex, ACE::SnoopRequest* request) = 0;
        virtual void debugACESnoopRequest(unsigned int portIndex, ACE::SnoopRequest* request) = 0;
    };

    pvbusmaster_t();
    // Deletes the internal master (and with it the generator) before the port goes, taking it out
    // of its owner's children first.
    ~pvbusmaster_t() override;
    pvbusmaster_t(const pvbusmaster_t&) = delete;
    pvbusmaster_t& operator=(const pvbusmaster_t&) = delete;

    // Makes the internal master "<name>[<portIndex>].pvbusmaster" (a child of `owner` when given),
    // wires its "pvbus_m" to this port and obtains the generator.  Once.
    void create(uint32_t portIndex, const std::string& name, vk::Component* owner, snoop_if* snoopHandler);

    virtual void setGeneratorOption(unsigned int value);
    virtual Tx_Result forwardRead(const TransactionAttributes* attributes, AccessHeader* header,
                                  uint64_t address, RandomAccessRequest* request);
    // The generator gets a copy of the request record.
    virtual Tx_Result forwardWrite(const TransactionAttributes* attributes, AccessHeader* header,
                                   uint64_t address, RandomAccessRequest* request);

    RandomContextTransactionGenerator* generator() const { return generator_; }
    uint32_t portIndex() const { return portIndex_; }
    vk::ComponentBase* internalMaster() const { return master_; }

private:
    struct SnoopForwarder;

    std::unique_ptr<TransactionMasterControl> control_;
    RandomContextTransactionGenerator* generator_ = nullptr; // owned by the internal master
    uint32_t portIndex_ = 0;
    snoop_if* snoopHandler_ = nullptr;
    vk::ComponentBase* master_ = nullptr;
    vk::Component* owner_ = nullptr;
    std::unique_ptr<SnoopForwarder> snoopForwarder_;
};

} // namespace pv
