// A generated component as a debugger finds it: its own debug-protocol instance "component." + its
// path with the type's properties, adopted by the adapter manager, which serves its registers.

#include "generated/or_gate.h"

#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi_adapter/rebo_tolvi_adapter.h"
#include "debug/tolvi_adapter/rebo_tolvi_adapter_manager.h"
#include "framework/component/control_protocol.h"
#include "tests/support/fake_debug_system.h"
#include "tests/support/fake_simulation_context.h"
#include "tests/support/fake_tolvi_face.h"
#include "tests/support/tolvi_loopback_router.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Validation_Pexacore_NMS;
using namespace tolvi::r0main;

// Follows one or-gate from creation to destruction as a debug client sees it. The gate is built in
// a fake simulation context where the debug interface is already published, and after configure
// the client finds its instance in the registry. An adapter manager then adopts that instance, and
// a register read sent to it is answered. Finally the instance must outlive the manager and vanish
// together with the gate.
TEST(GeneratedInstance, TheComponentsOwnInstanceIsAdoptedAndItsRegistersRead) {
    TolviGlobalInstance gi;
    vltest::FakeTolviFace face(&gi);
    vltest::FakeSimulationContext context;
    face.publishIn(context.globalRegistry());
    TolviInstance client(&gi, "client.debugger", kTolviThrowOnFailedRegistration);

    vk::ComponentFactory* factory = makeOrGateFactory();
    std::unique_ptr<Component__OrGate> gate(
        static_cast<Component__OrGate*>(factory->instantiate("top:gate", &context, vk::Params())));
    // The gate does not need its factory any more, so the reference is given back right after the
    // instance is made.
    factory->release();
    vk::VKControlProtocol control;
    control.connect(gate->findPort("$control"));
    control.configure(vk::Params());

    std::vector<InstanceInfo> list;
    // The last argument is true here because the properties are read below; the later calls need
    // only the count and pass false.
    ASSERT_EQ(client.instanceRegistryGetList(list, "component", true), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].instName, "component.top.gate");
    EXPECT_EQ(list[0].properties["componentName"], TolviValue::makeString("OrGate"));
    EXPECT_EQ(list[0].properties["executesSoftware"], TolviValue::makeU64(0));

    vltest::FakeREBOSimulation simulation;
    simulation.publishIn(context);
    // The target's name is the instance name without its "component." prefix, and its debug object
    // exists only after configure.
    simulation.addTarget("top.gate", gate->debugObject());
    vltest::FakeTraceRegistry traces;
    traces.publishIn(context);
    traces.components.emplace_back("top.gate", nullptr);
    {
        // The component already has an instance, so the manager adopts that one and creates none
        // of its own. The enclosing block ends the manager's life before the registry is queried
        // again.
        vk::REBOTolviAdapterManager manager(&context);
        ASSERT_EQ(manager.adoptedInstances().size(), 1u);
        EXPECT_TRUE(manager.ownedInstances().empty());

        // The gate's one register, its feature text, read as a debugger reads it.
        TolviRequest read("resource_read", list[0].instId);
        const uint64_t ids[] = {0};
        // Key and value are packed straight into the buffer, which leaves the number of entries to
        // be raised by hand: once for the pair.
        read.params().buf->appendPackedString(TolviPackedString("rscIds"));
        read.params().buf->appendU64Array(ids, 1);
        read.params().incrementCount();
        ASSERT_TRUE(TolviInstance::callFunction(client.callState(), read, false));
        const std::string result = vltest::viewMessage(read.responseWords()).params;
        // A successful call alone is not enough, so the response text is searched for an error
        // member as well.
        EXPECT_EQ(result.find("\"error\""), std::string::npos) << result;
        // The quote after the bracket requires at least one string in the array, though it may be
        // empty.
        EXPECT_NE(result.find("\"strings\":[\""), std::string::npos) << result;
    }
    // The instance stays with the component, and goes with it.
    list.clear();
    ASSERT_EQ(client.instanceRegistryGetList(list, "component", false), 0);
    EXPECT_EQ(list.size(), 1u);
    // The gate is destroyed without a terminate, and its registry entry must still go.
    gate.reset();
    list.clear();
    ASSERT_EQ(client.instanceRegistryGetList(list, "component", false), 0);
    EXPECT_TRUE(list.empty());
}
