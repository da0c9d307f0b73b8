// The test device built from its factory on the project's own children: children, published ports,
// internal wiring, debug view and teardown.

#include "components/trickbox/trickbox_component.h"

#include "components/trickbox/trickbox_factory.h"
#include "components/trickbox/trickbox_parameters.h"
#include "components/trickbox/trickbox_ports.h"
#include "framework/component/control_protocol.h"
#include "framework/component/mt_domain_config.h"
#include "framework/component/params.h"
#include "model/clock/clock_divider.h"
#include "pv/bus_slave.h"
#include "pv/pv_bus.h"
#include "pv/pv_payloads.h"
#include "pv/transaction_generator.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Validation_Pexacore_NMS;

namespace {

// Keeps each received state as its number, in order of arrival. In the checks below Set appears as
// 0 and Clear as 1.
struct SignalSink {
    void setValue(vk::Signal::State value) { seen.push_back(static_cast<uint32_t>(value)); }
    std::vector<uint32_t> seen;
};

// The scheduler the device's timers need; declared before the device so that it outlives it.
struct Simulation {
    // The context is built with this scheduler's address, so the scheduler comes first: members
    // are constructed in declaration order and destroyed in reverse.
    vltest::FakeScheduler scheduler;
    vltest::FakeSimulationContext context{&scheduler};
};

// Builds the device through its factory and hands ownership to the caller. The simulation is
// passed by reference and must outlive the returned device.
std::unique_ptr<Component__TrickBox_Pexa> makeDevice(Simulation& simulation, const vk::Params& params) {
    vk::ComponentFactory* factory = makeTrickBox_PexaFactory();
    vk::ComponentBase* made = nullptr;
    // The factory is released on both paths: here when instantiate throws, before the exception
    // goes on to the test, and below after a normal return.
    try {
        made = factory->instantiate("top:trickbox", &simulation.context, params);
    } catch (...) {
        factory->release();
        throw;
    }
    factory->release();
    auto* device = dynamic_cast<Component__TrickBox_Pexa*>(made);
    // A fatal gtest assertion cannot be used in a function that returns a value, so a wrong type
    // is recorded as a failure and null is returned.
    EXPECT_NE(device, nullptr);
    return std::unique_ptr<Component__TrickBox_Pexa>(device);
}

// Mixes three kinds of name: values for children, written as child.parameter, values of the device
// itself, and one name that nothing declares. All are given as text, as a user would supply them.
vk::Params givenValues() {
    vk::Params params;
    params["regs_slave.size"].set("0x400");
    params["clockdivider.mul"].set("7");
    params["clockdivider.div"].set("4");
    params["trickbox_base"].set("0x20000000");
    params["tube_filename"].set("tube.log");
    params["no_such_parameter"].set("1");
    return params;
}

// The published names in table order, an array element by element.
std::vector<std::string> expectedPortNames() {
    std::vector<std::string> names;
    size_t count = 0;
    const TrickboxPortRow* rows = trickboxPorts(count);
    for (size_t i = 0; i < count; ++i) {
        // A row with one element is published under its plain name, without an index. A row of 32
        // elements such as irqs gives irqs[0] to irqs[31].
        if (rows[i].elements == 1) {
            names.push_back(rows[i].name);
            continue;
        }
        for (uint32_t e = 0; e < rows[i].elements; ++e)
            names.push_back(std::string(rows[i].name) + "[" + std::to_string(e) + "]");
    }
    return names;
}

} // namespace

TEST(TrickboxComponent, SixteenChildrenInOrderWithTheirFixedValues) {
    Simulation simulation;
    std::unique_ptr<Component__TrickBox_Pexa> device = makeDevice(simulation, givenValues());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getHierarchicalName(), "top.trickbox");

    size_t count = 0;
    const TrickboxChild* expected = trickboxChildren(count);
    // Both sizes are fatal checks because the loop below indexes the expected table with the
    // position of each child.
    ASSERT_EQ(count, 16u);
    ASSERT_EQ(device->children().size(), 16u);
    size_t i = 0;
    for (vk::ComponentBase* child : device->children()) {
        // Walking the list and asking by index must give the same child, since the checks further
        // down pick children by number.
        EXPECT_EQ(child, device->child(i));
        EXPECT_EQ(child->getName(), expected[i].name) << i;
        EXPECT_EQ(child->getParent(), device.get()) << i;
        ++i;
    }

    // The register window keeps its 64 KiB whatever is given; the divider keeps mul 1000 but takes div.
    auto* slave = dynamic_cast<pv::BusSlave*>(device->child(0));
    ASSERT_NE(slave, nullptr);
    // 0x10000 is 65536 bytes; the 0x400 from givenValues would have given 1024.
    EXPECT_EQ(slave->size(), 0x10000u);
    auto* divider = dynamic_cast<vk::ClockDivider*>(device->child(5));
    ASSERT_NE(divider, nullptr);
    // The expected ratio is 1000 / 4 = 250. Had the given mul of 7 been taken too, it would be 7 /
    // 4 = 1.75.
    EXPECT_DOUBLE_EQ(divider->getMultiplier()->getRatio(), 1000.0 / 4.0);

    // The device's own values; an unknown name is ignored.
    EXPECT_EQ(device->parameterValues().trickbox_base, 0x20000000u);
    EXPECT_EQ(device->parameterValues().tube_filename, "tube.log");
}

TEST(TrickboxComponent, PublishesTheTablePortsOnly) {
    Simulation simulation;
    std::unique_ptr<Component__TrickBox_Pexa> device = makeDevice(simulation, vk::Params());
    const std::vector<std::string> names = expectedPortNames();
    // 698 counts array elements one by one, not table rows. The check is fatal because the loop
    // below uses these names to index externalPorts.
    ASSERT_EQ(names.size(), 698u);
    ASSERT_EQ(device->externalPorts().size(), 698u);
    // Only the built-in control and debug ports besides the table's.
    size_t builtIn = 0;
    // Built-in ports are recognised by the leading $ of their name, as in $control. They are left
    // out of externalPorts, so they are subtracted before the comparison.
    for (const auto& entry : device->ports())
        if (!entry.first.empty() && entry.first[0] == '$') ++builtIn;
    EXPECT_EQ(device->ports().size() - builtIn, 698u);
    for (size_t i = 0; i < names.size(); ++i) {
        vk::Port* published = device->ports().lookup(names[i]);
        ASSERT_NE(published, nullptr) << names[i];
        // Lookup by name and position in externalPorts must lead to the same object, which fixes
        // the published order to the table's order.
        EXPECT_EQ(published, device->externalPorts()[i].get()) << names[i];
        EXPECT_EQ(published->getParent(), device.get()) << names[i];
    }
    // The last valid index and the one after it: irqs has elements 0 to 31, so irqs[32] must not
    // exist.
    EXPECT_NE(device->ports().lookup("irqs[31]"), nullptr);
    EXPECT_EQ(device->ports().lookup("irqs[32]"), nullptr);
    EXPECT_NE(device->ports().lookup("wake_request[255]"), nullptr);
    // An array element can be reached by base name and index or by its full name, and both give
    // the same port.
    EXPECT_EQ(device->findPort("irqs", 31), device->ports().lookup("irqs[31]"));
    // These names must not be found from outside, although the next test reaches timer_control[2]
    // and tmp_addressmap_control through internalPort.
    for (const char* internal :
         {"device", "timer_control[0]", "timer_callback[3]", "tmp_addressmap_control", "timer_control"}) {
        EXPECT_EQ(device->ports().lookup(internal), nullptr) << internal;
    }
    // Each port object is of its protocol's class: a bus port has the bus behaviours, a signal port
    // only setValue.
    EXPECT_NE(dynamic_cast<PVBus_D7*>(device->ports().lookup("pvbus")), nullptr);
    EXPECT_NE(dynamic_cast<ClockSignal_D7*>(device->ports().lookup("clock")), nullptr);
    EXPECT_NE(dynamic_cast<Signal_D7*>(device->ports().lookup("irqs[31]")), nullptr);
    EXPECT_NE(dynamic_cast<TrickBoxBusFilterProtocol_D7*>(device->ports().lookup("filter")), nullptr);
}

TEST(TrickboxComponent, InternalPortsAreWiredAndTheMapControlIsReleased) {
    Simulation simulation;
    std::unique_ptr<Component__TrickBox_Pexa> device = makeDevice(simulation, vk::Params());
    // The timers' control ports reach the timers; the map control is left disconnected.
    auto* timerControl = dynamic_cast<TimerControl_D7*>(device->internalPort("timer_control[2]"));
    ASSERT_NE(timerControl, nullptr);
    // Checks every behaviour of the port, so a timer that implements just some of the control
    // calls would be noticed by the name of the missing one.
    for (const auto& behaviour : timerControl->behaviours())
        EXPECT_FALSE(behaviour.connector->hasNoBehaviours()) << behaviour.name;
    auto* mapControl =
        dynamic_cast<Builtin__AddressablePortProtocol_D7*>(device->internalPort("tmp_addressmap_control"));
    ASSERT_NE(mapControl, nullptr);
    EXPECT_EQ(mapControl->getName(), "tmp_addressmap_control");
    // An unbound mapRange shows that nothing is still connected to the map control once
    // construction is over.
    EXPECT_TRUE(mapControl->mapRange.isUnbound());
    EXPECT_EQ(device->internalPort("no such"), nullptr);
}

// The far end of an observer path: records the addresses routed to it and answers them as aborts.
struct RouteRecorder {
    pv::Bus port;
    std::vector<uint64_t> addresses;
    RouteRecorder() {
        // Reads and writes share one handler template, bound to this object's address, so a
        // recorder must stay where it was constructed while its port is connected.
        port.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &RouteRecorder::route<pv::AccessRead>));
        port.doWriteAccess.addBehaviour(vk::BehaviourBinding(this, &RouteRecorder::route<pv::AccessWrite>));
    }
    template <class T> pv::Tx_Result route(pv::DownstreamRequest<T>* request) {
        addresses.push_back(request->address);
        // The address is recorded before the abort is returned, so the test sees what was routed
        // even though no access succeeds.
        return pv::ABORT;
    }
};

TEST(TrickboxComponent, ObserverPathsCarryFiftySixBitAddressesOnly) {
    Simulation simulation;
    std::unique_ptr<Component__TrickBox_Pexa> device = makeDevice(simulation, vk::Params());
    for (const char* path : {"external", "external_pop", "external_popa", "external_poe", "innercache"}) {
        const std::string prefix = std::string("ext_obs_") + path;
        // A new recorder for each path starts with an empty list, so an address that arrives on
        // the wrong path cannot be counted for another.
        RouteRecorder far;
        ASSERT_TRUE(device->findPort(prefix + "_pvbus_m")->connect(&far.port)) << path;
        auto* control = dynamic_cast<PVTransactionMaster_D7*>(device->findPort(prefix + "_master_control"));
        ASSERT_NE(control, nullptr) << path;
        pv::TransactionGenerator* generator = control->createTransactionGenerator();
        ASSERT_NE(generator, nullptr) << path;
        uint32_t value = 0;
        // The limit is 2^56. The first address lies 16 bytes below it and passes, the second is
        // exactly 2^56 and must not reach the far end, and 0x1000 shows that the path still works
        // after the refused access. The value read is not checked, as the recorder aborts every
        // access.
        generator->read32(0x00FFFFFFFFFFFFF0ull, &value);
        generator->read32(0x0100000000000000ull, &value);
        generator->read32(0x1000, &value);
        EXPECT_EQ(far.addresses, (std::vector<uint64_t>{0x00FFFFFFFFFFFFF0ull, 0x1000})) << path;
        // The generator belongs to the caller. It is deleted and the port disconnected before the
        // recorder goes out of scope at the end of this pass.
        delete generator;
        device->findPort(prefix + "_pvbus_m")->disconnect(&far.port);
    }
}

TEST(TrickboxComponent, DebugViewHasTheTextRegisterAndTheParameterList) {
    Simulation simulation;
    std::unique_ptr<Component__TrickBox_Pexa> device = makeDevice(simulation, givenValues());
    vk::VKControlProtocol control;
    control.connect(device->findPort("$control"));
    // The debug object is expected after connect and configure alone; this test never calls init.
    control.configure(vk::Params());
    vk::REBOBase* debug = device->debugObject();
    ASSERT_NE(debug, nullptr);

    ruravi::REBOTargetFeatures_t features;
    ASSERT_EQ(debug->REBOXfaceGetFeatures(&features), ruravi::REBO_STATUS_OK);
    EXPECT_STREQ(features.targetName, "TrickBox_Pexa");
    EXPECT_TRUE(features.nExtendedTargetFeaturesRegNumValid);
    // Register number 0 is a real number here, that of ETFR below, so the valid flag is needed to
    // tell it from an unset field.
    EXPECT_EQ(features.nExtendedTargetFeaturesRegNum, 0u);

    // One group holding one text register, which reads as the empty text and takes no writes.
    ruravi::REBORegGroup_t groups[4];
    // Room for four entries is offered although one is expected, so a surplus group or register
    // would show in the returned count.
    uint32_t groupCount = 0;
    ASSERT_EQ(debug->REBORegGetGroups(0, 4, &groupCount, groups), ruravi::REBO_STATUS_OK);
    ASSERT_EQ(groupCount, 1u);
    EXPECT_STREQ(groups[0].name, "ExtendedTargetFeatureRegisterGroup");
    EXPECT_EQ(groups[0].numRegsInGroup, 1u);
    ruravi::REBORegInfo_t registers[4];
    uint32_t registerCount = 0;
    ASSERT_EQ(debug->REBORegGetMap(groups[0].groupID, 0, 4, &registerCount, registers),
              ruravi::REBO_STATUS_OK);
    ASSERT_EQ(registerCount, 1u);
    EXPECT_STREQ(registers[0].name, "ETFR");
    EXPECT_STREQ(registers[0].description, "Extended Target Features");
    EXPECT_EQ(registers[0].display, ruravi::REBO_REGTYPE_STRING);
    EXPECT_EQ(registers[0].regNumber, 0u);
    // Value initialisation leaves regNumber at 0, which selects ETFR for the read.
    ruravi::REBOReg_t etfr{};
    uint32_t done = 0;
    EXPECT_EQ(debug->REBORegRead(1, &etfr, &done, 0), ruravi::REBO_STATUS_OK);
    EXPECT_STREQ(reinterpret_cast<char*>(etfr.bytes), "");
    ruravi::REBOReg_t written{};
    written.regNumber = 0;
    std::strcpy(reinterpret_cast<char*>(written.bytes), "x");
    // The write must report a failure and also leave the register alone, which the second read
    // confirms.
    EXPECT_NE(debug->REBORegWrite(1, &written, &done, 0), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(debug->REBORegRead(1, &etfr, &done, 0), ruravi::REBO_STATUS_OK);
    EXPECT_STREQ(reinterpret_cast<char*>(etfr.bytes), "");

    // 63 entries in table order and the end entry; string parameters only through the text pair.
    const auto& access = device->debugParameterAccess();
    const auto& rows = trickboxParameterRows();
    // The size is checked first because the loop indexes access by parameter row and the end entry
    // is read at 63, after rows 0 to 62.
    ASSERT_EQ(access.size(), 64u);
    std::set<uint32_t> textIds;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(access[i].id, rows[i].id) << rows[i].name;
        // Each parameter has exactly one pair of accessors, chosen by its data type: the text pair
        // for strings, the integer pair for everything else. The bool conversions test whether an
        // accessor is set, without calling it.
        const bool text = rows[i].dataType == ruravi::REBO_PARAM_STRING;
        if (text) textIds.insert(rows[i].id);
        EXPECT_EQ(bool(access[i].readInteger), !text) << rows[i].name;
        EXPECT_EQ(bool(access[i].writeInteger), !text) << rows[i].name;
        EXPECT_EQ(bool(access[i].readString), text) << rows[i].name;
        EXPECT_EQ(bool(access[i].writeString), text) << rows[i].name;
    }
    // Exactly these two parameters are strings; a third one, or one whose type changed, would make
    // the sets differ.
    EXPECT_EQ(textIds, (std::set<uint32_t>{0x100000ecu, 0x1000006bu}));
    // The end entry is marked by id 0 and has no accessor set.
    EXPECT_EQ(access[63].id, 0u);
    EXPECT_FALSE(access[63].readInteger || access[63].writeInteger || access[63].readString ||
                 access[63].writeString);

    // Values through the debug interface are the device's members.
    auto readValue = [&](const char* name, ruravi::REBOParameterValue_t& value) {
        // Values are read by id, not by name, so the name is first resolved to its id and data
        // type.
        ruravi::REBOParameterInfo_t info;
        ASSERT_EQ(debug->REBOGetParameterInfo(name, &info), ruravi::REBO_STATUS_OK) << name;
        // The same variable serves several reads, so it is cleared to keep an earlier result from
        // passing for a new one.
        value = ruravi::REBOParameterValue_t{};
        value.parameterID = info.id;
        value.dataType = info.dataType;
        uint32_t read = 0;
        ASSERT_EQ(debug->REBOGetParameterValues(1, &read, &value), ruravi::REBO_STATUS_OK) << name;
        EXPECT_EQ(read, 1u);
    };
    ruravi::REBOParameterValue_t value;
    readValue("trickbox_base", value);
    EXPECT_EQ(value.intValue, 0x20000000);
    readValue("tube_filename", value);
    EXPECT_STREQ(value.stringValue, "tube.log");
    // The value is given as text and converted to the parameter's own type, so "5" arrives in the
    // member as the number 5.
    EXPECT_TRUE(setParameterByName(debug, "trace", "5"));
    EXPECT_EQ(device->parameterValues().trace, 5u);
    EXPECT_TRUE(setParameterByName(debug, "tube_filename", "other.log"));
    EXPECT_EQ(device->parameterValues().tube_filename, "other.log");

    // A child's map merged in replaces entries of the same key and adds the others.
    const vk::CAInterfaceMap before = device->interfaceRegistry();
    ASSERT_EQ(before.count("trickbox.clockdivider"), 1u);
    // The entry must differ from debug beforehand; otherwise finding debug there after the merge
    // would not prove a replacement.
    ASSERT_NE(before.at("trickbox.clockdivider"), debug);
    // The child's keys carry no prefix; the merge puts "trickbox." in front. So clockdivider
    // replaces an existing entry and extra adds one, which makes the registry grow by exactly one.
    // The null interface is kept as an entry of its own.
    vk::CAInterfaceMap childMap = {{"clockdivider", debug}, {"extra", nullptr}};
    device->mergeChildDebugMap("trickbox.", childMap);
    EXPECT_EQ(device->interfaceRegistry().at("trickbox.clockdivider"), debug);
    EXPECT_EQ(device->interfaceRegistry().at("trickbox.extra"), nullptr);
    EXPECT_EQ(device->interfaceRegistry().size(), before.size() + 1);

    // Terminate takes the debug side down while the device itself still exists: the debug object
    // is gone and the registry is empty.
    control.terminate();
    EXPECT_EQ(device->debugObject(), nullptr);
    EXPECT_TRUE(device->interfaceRegistry().empty());
}

TEST(TrickboxComponent, DestructionLeavesItsPartnersUnconnected) {
    SignalSink sink;
    // The probe is declared outside the inner block so that it outlives the device connected to
    // it.
    Signal_D7 probe;
    probe.setValue.addBehaviour(vk::BehaviourBinding(&sink, &SignalSink::setValue));
    {
        // Locals are destroyed in reverse order, so the control goes first, then the device, and
        // the simulation with its scheduler last.
        Simulation simulation;
        std::unique_ptr<Component__TrickBox_Pexa> device = makeDevice(simulation, vk::Params());
        vk::VKControlProtocol control;
        control.connect(device->findPort("$control"));
        control.configure(vk::Params());
        vk::Port* irq = device->findPort("irqs", 3);
        ASSERT_TRUE(irq->connect(&probe));
        // The cast relies on irqs elements being Signal_D7 ports, the type the port test checks
        // for irqs[31].
        static_cast<Signal_D7*>(irq)->setValue(vk::Signal::Set);
        EXPECT_EQ(sink.seen, (std::vector<uint32_t>{0}));
        // The irq port is deliberately still connected to the probe here; cutting that link is
        // left to the device's destruction.
        control.terminate();
        EXPECT_EQ(device->debugObject(), nullptr);
    }
    // The probe serves a new driver alone; nothing of the device is left on its connector.
    Signal_D7 driver;
    ASSERT_TRUE(driver.connect(&probe));
    driver.setValue(vk::Signal::Clear);
    // Exactly one new entry, the 1 for Clear, follows the 0 that the device sent earlier.
    EXPECT_EQ(sink.seen, (std::vector<uint32_t>{0, 1}));
}

TEST(TrickboxComponent, WrapperCarriesEveryPublishedPort) {
    vk::ComponentFactory* factory = makeTrickBox_PexaFactory();
    vk::MTDomainConfig config;
    Simulation simulation;
    MT::Component__TrickBox_Pexa wrapper(factory, config, "", "top:trickbox", &simulation.context,
                                         vk::Params());
    // The caller's hold on the factory ends here, before the wrapper is used, so the wrapper has
    // to work without it.
    factory->release();
    ASSERT_NE(wrapper.inner(), nullptr);
    // The count equals the device's external ports; the built-in $ ports are not part of it.
    EXPECT_EQ(wrapper.ports().size(), 698u);

    // A signal the inner device drives reaches a receiver on the wrapper's port.
    SignalSink sink;
    Signal_D7 receiver;
    receiver.setValue.addBehaviour(vk::BehaviourBinding(&sink, &SignalSink::setValue));
    const std::vector<std::string> names = expectedPortNames();
    size_t index = 0;
    // The wrapper's ports are reached by position, in the same order as the expanded table, so the
    // index of irqs[7] is found from the expected names. The search relies on that name being
    // present.
    while (names[index] != "irqs[7]")
        ++index;
    wrapper.ports()[index]->connect(&receiver);
    auto* inner = dynamic_cast<Component__TrickBox_Pexa*>(wrapper.inner());
    ASSERT_NE(inner, nullptr);
    // Driven on the inner device's port and received on the wrapper's port, so the 0 for Set
    // arrives only if the two are linked.
    static_cast<Signal_D7*>(inner->findPort("irqs", 7))->setValue(vk::Signal::Set);
    EXPECT_EQ(sink.seen, (std::vector<uint32_t>{0}));
}
