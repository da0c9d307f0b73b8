// The family's atomic and bus-logger lines from the platform's own components: a far atomic through
// the atomic-operation bus filter and a write through a bus logger, traced below a core.

#include "generated/atomic_op_bus_filter.h"
#include "pv/bus_master.h"
#include "pv/pv_bus_logger.h"
#include "pv/pv_payloads.h"
#include "pv/random_context_generator.h"
#include "tests/plugins/itrace/bervix_pexa_test_support.h"
#include "tests/pv/bus_test_parts.h"

#include "framework/component/component_factory.h"
#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "framework/trace/component_trace.h"
#include "model/base/rebo_trace_stub.h"
#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace bervix_components_test {

using Validation_Pexacore_NMS::Component__AtomicOpBusFilter;

using namespace bervix_pexa_support;

// Each test here wires a real component between a master and a memory, makes the trace, hangs a
// tracer on the component with traceComponent and compares log() with the expected lines.
class BervixComponents : public PexaTrace {
protected:
    // The component's tracer below the core `coreName`, activated; its lines are written at once.
    PerComponent* traceComponent(YOL::v1::ComponentTraceInterface* trace, const char* type, const std::string& coreName,
                                 const std::string& suffix) {
        PerComponent* tracer = trace_->createPerComponentForType(trace, coreName, suffix, trace_->output(), type);
        if (!tracer) return nullptr;
        // The trace keeps its tracers by smart pointer, so from here on the raw pointer only
        // borrows, and resetting trace_ ends it.
        trace_->addTracer(tracer);
        if (!trace_->setupPerComponentForType(tracer, type, false) || !tracer->activate()) return nullptr;
        // Gives the expected lines their "3 clk" head.
        trace_->instructionCounter = 3;
        return tracer;
    }
};

TEST_F(BervixComponents, AFarAtomicThroughTheAtomicFilter) {
    vltest::FakeSimulationContext context;
    vk::ComponentFactory* factory = makeAtomicOpBusFilterFactory();
    vk::Params params;
    params["enable"].set("true");
    std::unique_ptr<Component__AtomicOpBusFilter> filter(dynamic_cast<Component__AtomicOpBusFilter*>(
        factory->instantiate("top:atomic_op_filter", &context, params)));
    factory->release();
    ASSERT_NE(nullptr, filter);
    pv::BusMasterImpl master{"top.cpu.busmaster", nullptr};
    pvtest::MemorySlave memory;
    // A transaction goes from master through filter to memory; the filter is wired on both sides
    // and taken through configure and init before one is sent.
    vk::connectPorts(&master.busPort(), filter->findPort("pvbus_s"));
    vk::connectPorts(filter->findPort("pvbus_m"), &memory.port);
    vk::VKControlProtocol lifecycle;
    lifecycle.connect(filter->findPort("$control"));
    lifecycle.configure(vk::Params());
    lifecycle.init();
    auto* trace = static_cast<vk::ComponentTrace*>(filter->debugObject()->ObtainInterface(
        vk::ComponentTrace::kInterfaceName, vk::ComponentTrace::kInterfaceRevision, nullptr));
    ASSERT_NE(nullptr, trace);
    // The fake filter of the other trace tests publishes what this one does.
    size_t compared = 0;
    // An empty list of disagreements would also come from comparing nothing, so the count of
    // compared rows is checked against the full table as well.
    EXPECT_EQ(std::vector<std::string>{},
              vltest::disagreements(*trace, vltest::atomicSourceRows(), &compared));
    EXPECT_EQ(vltest::atomicSourceRows().size(), compared);

    // The trace must exist before traceComponent, which works on trace_.
    make({{bervix::kUnbuffered, 1}});
    PerComponent* tracer = traceComponent(trace, "AtomicOpBusFilter", "cpu3", "filter");
    ASSERT_NE(nullptr, tracer);
    EXPECT_EQ(1u, tracer->subscriptions().size());
    // The stored 0x41 plus the operand 1 gives 0x42, which is looked for twice: in memory, to show
    // that the addition took place, and in the data of the trace line.
    memory.bytes[0x1000] = 0x41;
    const uint64_t one = 1;
    pv::FarAtomicPayload payload(far_atomic::atomic_add, false, true, &one, 8);
    pv::TransactionAttributes attributes;
    attributes.requestClass = pv::RequestFarAtomic;
    attributes.masterId = 0x203; // the low byte names the core
    // Shows as the _NS behind the address in the expected line.
    attributes.setFlag(pv::TransactionAttributes::kNonSecure, true);
    attributes.setFlag(pv::TransactionAttributes::kNonAddressRouted, true);
    pv::RandomContextTransactionGenerator* generator = master.randomContextFactory().create();
    generator->sendPayload(sizeof payload, &payload, &attributes, 0x1000, nullptr);
    EXPECT_EQ(0x42, memory.bytes[0x1000]);
    EXPECT_EQ("3 clk cpu3 MU8_ADD 000000001000_NS 00000000_00000042\n", log());
    trace_.reset(); // before the filter whose sources it subscribes
    lifecycle.terminate();
}

TEST_F(BervixComponents, AWriteThroughABusLogger) {
    vltest::FakeSimulationContext context;
    vk::ComponentFactory* factory = pv::createPVBusLoggerFactory();
    std::unique_ptr<pv::PVBusLogger> logger(
        static_cast<pv::PVBusLogger*>(factory->instantiate("top.ext_bus", &context, vk::Params())));
    factory->release();
    pvtest::ChannelMaster master;
    pvtest::MemorySlave memory;
    vk::connectPorts(&master.port, logger->findPort("pvbus_s"));
    vk::connectPorts(logger->findPort("pvbus_m"), &memory.port);

    // Bus access lines are asked for here; the atomic test gets its line without this setting.
    make({{bervix::kUnbuffered, 1}, {bervix::kTraceBusAccesses, 1}});
    ASSERT_NE(nullptr, traceComponent(&logger->debugInterface()->trace(), "PVBusLogger", "cpu0", "top.ext_bus"));
    master.attributes.masterId = 0x1c;
    // The line prints the highest byte first in two halves of four, so 1 to 8 come out as
    // 08070605_04030201.
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(pv::OK, master.write(0x100, data));
    // Reads back into the same array what the write stored, so both lines must carry equal data.
    ASSERT_EQ(pv::OK, master.read(0x100, data));
    // The logger's default operation is hidden; no attribute is set.
    EXPECT_EQ("3 clk cpu0 BW8D__S  O_____ I_____ 1c 000000000100 OK 08070605_04030201\n"
              "3 clk cpu0 BR8D__S  O_____ I_____ 1c 000000000100 OK 08070605_04030201\n",
              log());
    // The logger is a local and would go before the fixture's trace_, leaving the tracer on
    // sources that no longer exist.
    trace_.reset();
}

} // namespace bervix_components_test
