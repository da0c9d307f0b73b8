#pragma once
// The bus logger: reports every transaction crossing it on trace sources, without changing the
// transaction, its data or its result, and optionally the ACE snoop requests travelling upstream
// through it.  While nobody listens to its access sources the mapper inside routes every channel
// straight through (direct memory access stays possible); while one listens, the logger is the
// transaction intermediary of every route and emits a record before and after forwarding.

#include "framework/trace/trace_source_declaration.h"
#include "model/base/component.h"
#include "pv/pv_bus.h"
#include "pv/pv_bus_mapper_control.h"
#include "pv/remap_request.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fs {
class REBOTraceStub;
}

namespace vk {
class ComponentFactory;
class Params;
} // namespace vk

namespace ruravi {
struct REBOParameterInfo_t;
}

namespace pv {

class PVBusLogger : public vk::Component, public RemapTransactionIntermediary {
public:
    using Bytes4096 = vk::size_and_pointer<4096>;
    using Bytes128 = vk::size_and_pointer<128>;

    // The four access sources re-evaluate the logger's routing whenever their activity changes.
    struct trace_access_base_t : trace_source_t<void(uint64_t, uint8_t, uint16_t, uint32_t, uint32_t, uint8_t,
                                                     uint8_t, uint32_t, uint64_t, uint32_t, Bytes4096)> {
        void onActivationChanged(bool active) override;
        void describeFieldAt(unsigned index, const char* name,
                             const trace_source_details::field_description& d) {
            describeField(index, name, d);
        }
        PVBusLogger* logger = nullptr;
    };
    struct trace_access_t : trace_access_base_t {
        void describe() override;
    };
    struct trace_pre_access_base_t : trace_source_t<void(uint64_t, uint8_t, uint16_t, uint32_t, uint32_t,
                                                         uint8_t, uint32_t, uint64_t, Bytes4096)> {
        void onActivationChanged(bool active) override;
        void describeFieldAt(unsigned index, const char* name,
                             const trace_source_details::field_description& d) {
            describeField(index, name, d);
        }
        PVBusLogger* logger = nullptr;
    };
    struct trace_pre_access_t : trace_pre_access_base_t {
        void describe() override;
    };
    struct trace_snoop_request_t : trace_source_t<void(uint64_t, uint32_t, bool, uint8_t, uint8_t, uint8_t)> {
        void describe() override;
        void describeFieldAt(unsigned index, const char* name,
                             const trace_source_details::field_description& d) {
            describeField(index, name, d);
        }
    };
    struct trace_snoop_response_t : trace_source_t<void(uint64_t, uint32_t, bool, uint8_t, uint8_t, uint8_t,
                                                        bool, bool, bool, bool, bool, Bytes128)> {
        void describe() override;
        void describeFieldAt(unsigned index, const char* name,
                             const trace_source_details::field_description& d) {
            describeField(index, name, d);
        }
    };

    PVBusLogger(const std::string& name, vk::SimulationContext* context, const vk::Params& params,
                const std::vector<ruravi::REBOParameterInfo_t>& parameterInfos);
    ~PVBusLogger() override;

    Tx_Result handleReadRequest(uint64_t address, AccessBeatIterator* access,
                                RemapContextTransactionGenerator* generator) override;
    Tx_Result handleWriteRequest(uint64_t address, AccessBeatIterator* access,
                                 RemapContextTransactionGenerator* generator) override;

    void updateAccessTraceActive();
    bool isAccessTraceActive() const { return accessTraceActive; }
    fs::REBOTraceStub* debugInterface() const { return debugStub.get(); }

private:
    unsigned int remap(RemapRequest& request);
    void handleSnoopRequest(ACE::SnoopRequest* request, bool debug);
    template <class Start, class End>
    Tx_Result intercept(uint64_t address, AccessBeatIterator* access,
                        RemapContextTransactionGenerator* generator, Start& start, End& end, bool isWrite);

    Bus pvbus_m;
    Bus pvbus_s;
    PVBusMapperControl control;
    vk::ComponentBase* mapper = nullptr;
    bool accessTraceActive = false;
    trace_access_t writeAccess;
    trace_access_t readAccess;
    trace_pre_access_t writeAccessStart;
    trace_pre_access_t readAccessStart;
    trace_snoop_request_t snoopRequest;
    trace_snoop_response_t snoopResponse;
    std::unique_ptr<fs::REBOTraceStub> debugStub;
    bool trace_snoops = false;
    bool trace_debug = false;
};

// The factory of "PVBusLogger" (reference counted, created with a count of 1).
vk::ComponentFactory* createPVBusLoggerFactory();

} // namespace pv
