#include "components/peripherals/sk_switch.h"

#include "framework/component/component_factory.h"
#include "framework/component/params.h"
#include "pv/pv_bus.h"
#include "pv/remap_request.h"
#include "tests/pv/bus_test_parts.h"
#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Validation_Pexacore_NMS;
using pv::AccessRead;
using pv::AccessWrite;
using pv::TransactionAttributes;

using Master = pvtest::ChannelMaster;

enum class Seen { A, B, Abort, Ignored };

struct SwitchRig {
    vltest::FakeSimulationContext context;
    std::unique_ptr<vk::ComponentBase> owner;
    Component__SKSwitch* sw = nullptr;
    Master master;
    pvtest::MemorySlave slaveA;
    pvtest::MemorySlave slaveB;
    vk::VKControlProtocol lifecycle;
    SKSwitchControl_D7 driver;

    explicit SwitchRig(const vk::Params& params = vk::Params(), bool init = true) {
        vk::ComponentFactory* f = makeSKSwitchFactory();
        owner.reset(f->instantiate("top.trickbox_switch", &context, params));
        f->release();
        sw = static_cast<Component__SKSwitch*>(owner.get());
        vk::connectPorts(&master.port, sw->findPort("pvbus_input"));
        vk::connectPorts(sw->findPort("pvbus_port_a"), &slaveA.port);
        vk::connectPorts(sw->findPort("pvbus_port_b"), &slaveB.port);
        driver.connect(sw->findPort("control"));
        lifecycle.connect(sw->findPort("$control"));
        for (size_t i = 0; i < slaveA.bytes.size(); ++i) {
            slaveA.bytes[i] = 0xA0;
            slaveB.bytes[i] = 0xB0;
        }
        if (init) lifecycle.init();
    }
    // Where one secure or normal read ends, judged by what it returns.
    Seen readAs(bool normal, pv::Tx_Result* result = nullptr) {
        master.attributes.flags = normal ? TransactionAttributes::kNonSecure : 0;
        uint8_t data[8];
        std::memset(data, 0x55, sizeof data);
        const pv::Tx_Result r = master.read(0x100, data);
        if (result) *result = r;
        if (r != pv::OK) return Seen::Abort;
        if (data[0] == 0xA0) return Seen::A;
        if (data[0] == 0xB0) return Seen::B;
        EXPECT_EQ(data[0], 0);
        return Seen::Ignored;
    }
};

TEST(SKSwitch, DefaultsSendSecureToPortAAndNormalToPortB) {
    SwitchRig rig;
    EXPECT_EQ(rig.readAs(false), Seen::A);
    EXPECT_EQ(rig.readAs(true), Seen::B);
    EXPECT_EQ(rig.sw->secureRoute(), 0u);
    EXPECT_EQ(rig.sw->normalRoute(), 1u);
}

TEST(SKSwitch, ParametersChooseTheRoutesAtInit) {
    vk::Params params;
    params["secure"].set(2LL);
    params["normal"].set(3LL);
    SwitchRig rig(params);
    EXPECT_EQ(rig.readAs(false), Seen::B);
    EXPECT_EQ(rig.readAs(true), Seen::Abort);
}

TEST(SKSwitch, RouteTableCoversPortsAbortAndIgnore) {
    struct Case {
        uint32_t option;
        uint32_t route;
        Seen seen;
    };
    const Case cases[] = {{1, 0, Seen::A},
                          {2, 1, Seen::B},
                          {3, 0xFFFFFFFFu, Seen::Abort},
                          {0, 0xFFFFFFFEu, Seen::Ignored},
                          {4, 0xFFFFFFFEu, Seen::Ignored},
                          {0xFFFFFFFFu, 0xFFFFFFFEu, Seen::Ignored}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(Component__SKSwitch::routeFor(c.option), c.route);
        SwitchRig rig;
        rig.driver.routeAccesses(SK_INPUT_ALL, static_cast<SKSwitch_RouteOption>(c.option));
        pv::Tx_Result result = pv::OK;
        EXPECT_EQ(rig.readAs(false, &result), c.seen);
        EXPECT_EQ(rig.readAs(true), c.seen);
        // The mapper answers its abort route with DECODEABORT.
        if (c.seen == Seen::Abort) {
            EXPECT_EQ(result, pv::DECODEABORT);
        }
    }
}

TEST(SKSwitch, IgnoredWritesAreDiscardedWithOK) {
    SwitchRig rig;
    rig.driver.routeAccesses(SK_INPUT_SECURE, static_cast<SKSwitch_RouteOption>(0));
    rig.master.attributes.flags = 0;
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(rig.master.write(0x100, data), pv::OK);
    EXPECT_EQ(rig.slaveA.writes + rig.slaveB.writes, 0);
    EXPECT_EQ(rig.slaveA.bytes[0x100], 0xA0);
    // Normal accesses still reach port B.
    rig.master.attributes.flags = TransactionAttributes::kNonSecure;
    EXPECT_EQ(rig.master.write(0x100, data), pv::OK);
    EXPECT_EQ(rig.slaveB.bytes[0x100], 1);
}

TEST(SKSwitch, AbortAllThenBringBackOnlyNormal) {
    SwitchRig rig;
    rig.driver.routeAccesses(SK_INPUT_ALL, SK_ROUTE_ABORT);
    EXPECT_EQ(rig.readAs(false), Seen::Abort);
    EXPECT_EQ(rig.readAs(true), Seen::Abort);
    rig.driver.routeAccesses(SK_INPUT_NORMAL, SK_ROUTE_PORT_B);
    EXPECT_EQ(rig.readAs(false), Seen::Abort);
    EXPECT_EQ(rig.readAs(true), Seen::B);
}

TEST(SKSwitch, BusMapChangeIsAnnouncedOnlyWhenARouteChanges) {
    SwitchRig rig;
    EXPECT_EQ(rig.readAs(false), Seen::A); // a route is held by the master now
    const int before = rig.master.busMapChanges;
    // Same route: the option is still rewritten, nothing is announced.
    rig.driver.routeAccesses(SK_INPUT_SECURE, SK_ROUTE_PORT_A);
    EXPECT_EQ(rig.master.busMapChanges, before);
    EXPECT_EQ(rig.readAs(false), Seen::A);
    rig.driver.routeAccesses(SK_INPUT_ALL, static_cast<SKSwitch_RouteOption>(SK_ROUTE_PORT_A));
    const int afterFirst = rig.master.busMapChanges;
    EXPECT_GT(afterFirst, before); // the normal route changed
    rig.driver.routeAccesses(SK_INPUT_ALL, SK_ROUTE_PORT_A);
    EXPECT_EQ(rig.master.busMapChanges, afterFirst);
    EXPECT_EQ(rig.readAs(true), Seen::A);
}

TEST(SKSwitch, FiltersOutsideTheTableChangeNothing) {
    SwitchRig rig;
    const int before = rig.master.busMapChanges;
    for (uint32_t filter : {3u, 0xFFFFFFFFu}) {
        rig.driver.routeAccesses(static_cast<SKSwitch_InputFilter>(filter), SK_ROUTE_ABORT);
        EXPECT_EQ(rig.sw->secureOption(), 1);
        EXPECT_EQ(rig.sw->normalOption(), 2);
    }
    EXPECT_EQ(rig.master.busMapChanges, before);
    EXPECT_EQ(rig.readAs(false), Seen::A);
}

TEST(SKSwitch, FirstCallMatchingTheConstructedRoutesNotesNoChange) {
    SwitchRig rig(vk::Params(), false);
    int changes = 0;
    // The mapper's own bus-map change reaches the master; count it there.
    rig.driver.routeAccesses(SK_INPUT_SECURE, SK_ROUTE_PORT_B);
    changes = rig.master.busMapChanges;
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(rig.sw->secureOption(), 2);
    rig.driver.routeAccesses(SK_INPUT_NORMAL, static_cast<SKSwitch_RouteOption>(7));
    EXPECT_EQ(rig.sw->normalRoute(), 0xFFFFFFFEu);
}

TEST(SKSwitch, DebugParametersShowTheOptionAndChangeNoRoute) {
    SwitchRig rig;
    rig.driver.routeAccesses(SK_INPUT_NORMAL, static_cast<SKSwitch_RouteOption>(7));
    uint64_t value = 0;
    EXPECT_EQ(rig.sw->parameter_read_func(Component__SKSwitch::kNormalId, &value), 0u);
    EXPECT_EQ(value, 7u);
    const uint64_t two = 2;
    EXPECT_EQ(rig.sw->parameter_write_func(Component__SKSwitch::kSecureId, &two), 0u);
    EXPECT_EQ(rig.sw->parameter_read_func(Component__SKSwitch::kSecureId, &value), 0u);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(rig.readAs(false), Seen::A);
    EXPECT_EQ(rig.sw->parameter_read_func(Component__SKSwitch::kSecureId, nullptr), 3u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.sw->parameter_read_func(0x1234, &value), 1u);
    EXPECT_EQ(rig.sw->parameter_read_string_func(Component__SKSwitch::kSecureId, nullptr), 1u);
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "error: Component__SKSwitch::parameter_read_func: undefined parameter id '0x00001234'\n"
        "error: Component__SKSwitch::parameter_read_string_func: undefined parameter id '0x100000c7'\n");
}

// The options are 32-bit: a parameter value beyond that keeps its low half, as the route it selects does.
TEST(SKSwitch, OptionsAreThirtyTwoBitFields) {
    const struct {
        uint64_t written;
        uint64_t read;
    } rows[] = {{0x100000001ull, 1}, {0xFFFFFFFFull, ~0ull}, {0x7FFFFFFFull, 0x7FFFFFFF}};
    for (const auto& row : rows) {
        SwitchRig rig;
        uint64_t value = 0;
        EXPECT_EQ(rig.sw->parameter_write_func(Component__SKSwitch::kSecureId, &row.written), 0u);
        EXPECT_EQ(rig.sw->parameter_read_func(Component__SKSwitch::kSecureId, &value), 0u);
        EXPECT_EQ(value, row.read) << std::hex << row.written;
    }
    // From the construction parameters too.
    vk::Params params;
    params["secure"].set(0x100000002LL);
    SwitchRig rig(params);
    EXPECT_EQ(rig.sw->secureOption(), 2);
    EXPECT_EQ(rig.readAs(false), Seen::B);
}

TEST(SKSwitch, ResetKeepsTheRoutes) {
    SwitchRig rig;
    rig.driver.routeAccesses(SK_INPUT_SECURE, SK_ROUTE_PORT_B);
    rig.lifecycle.reset(0);
    EXPECT_EQ(rig.readAs(false), Seen::B);
    EXPECT_EQ(rig.readAs(true), Seen::B);
}

// A decision request without a bus behind it: only the attributes matter to the switch.
struct Decision : pv::RemapRequest {
    pv::Transaction* getTransaction() override { return nullptr; }
    void completeTransaction(const pv::Tx_Result&) override {}
};

TEST(SKSwitch, DecisionsKeepTheAddressAndAbortNonAddressRoutedSpecialRequestsQuietly) {
    SwitchRig rig;
    struct Case {
        uint32_t flags;
        uint32_t requestClass;
        uint32_t route;
    };
    const Case cases[] = {
        {0, 0, 0},
        {TransactionAttributes::kNonSecure, 0, 1},
        {0, 5, 0}, // the class matters only for non-address-routed requests
        {TransactionAttributes::kNonAddressRouted, 1, 0xFFFFFFFFu},
        {TransactionAttributes::kNonAddressRouted | TransactionAttributes::kNonSecure, 2, 0xFFFFFFFFu},
        {TransactionAttributes::kNonAddressRouted, 0x13, 0xFFFFFFFFu},
    };
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        Decision d;
        d.requestAttributes.flags = c.flags;
        d.requestAttributes.requestClass = c.requestClass;
        EXPECT_EQ(rig.sw->remap(d), c.route);
        EXPECT_TRUE(d.addressIndependent);
        EXPECT_TRUE(d.directionIndependent);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SKSwitchDeathTest, NonAddressRoutedOrdinaryRequestIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            SwitchRig rig;
            rig.master.attributes.flags = TransactionAttributes::kNonAddressRouted;
            uint8_t data[8] = {};
            rig.master.read(0x100, data);
        },
        "FATAL ERROR: top.trickbox_switch: received a request that is marked as not being routed based on "
        "the address\nfield of the transaction.  However, this component routes based on the security "
        "world of the\ntransaction which conceptually is part of the address.\nTypically this indicates a "
        "topological error where the bus has been connect to somewhere\nit shouldn't have.\n");
}

TEST(SKSwitch, ConfigurePublishesTheDebugObjectWithTheMapperInside) {
    SwitchRig rig(vk::Params(), false);
    rig.lifecycle.configure(vk::Params());
    ASSERT_NE(rig.sw->debugObject(), nullptr);
    bool mapperListed = false;
    for (const auto& entry : rig.sw->interfaceRegistry())
        mapperListed |= entry.first.find("pvbus_mapper") != std::string::npos;
    EXPECT_TRUE(mapperListed);
    rig.lifecycle.init();
    EXPECT_EQ(rig.readAs(false), Seen::A);
    rig.lifecycle.terminate();
}

TEST(SKSwitch, FactoryDescribesTheTypeAndItsMapper) {
    vk::ComponentFactory* f = makeSKSwitchFactory();
    const vk::ParameterGroup* own = f->getParameterGroup(std::string());
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->targetInfo->targetName, "SKSwitch");
    EXPECT_STREQ(own->targetInfo->version, "11.19.14");
    EXPECT_STREQ(own->targetInfo->componentType, "Bus");
    ASSERT_EQ(own->numParameters, 2u);
    EXPECT_STREQ(own->parameterInfos[0].name, "secure");
    EXPECT_EQ(own->parameterInfos[0].id, 0x100000c7u);
    EXPECT_STREQ(own->parameterInfos[1].name, "normal");
    EXPECT_EQ(own->parameterInfos[1].defaultValue, 2);
    f->release();
}

} // namespace
