// The engine object without running the kernel: creation, registries, subsystem registration with the
// banner, debug targets from the parameter groups.  The engine is a process singleton; ctest runs each
// case in its own process (run by hand, filter to one case).

#include "debug/tolvi/global/tolvi_global_instance.h"
#include "framework/component/component_registry.h"
#include "framework/util/banner.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "scx/host/sched.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/test_platform.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace engine_object_test {

namespace {

struct SubsystemDeleter {
    void operator()(scx::ExportedVirtualSubsystem* subsystem) const { delete subsystem; }
};
using Subsystem = std::unique_ptr<scx::ExportedVirtualSubsystem, SubsystemDeleter>;

// Constructing the object is what registers it: the tests below count it in the engine right after
// this call, with no call to registerSubsystem. So create the engine before calling this. Each
// subsystem gets a factory of its own, handed over as a raw pointer that is not deleted here.
Subsystem makeSubsystem(const char* name) {
    return Subsystem(new scx::ExportedVirtualSubsystem(name, new vltest::TestPlatformFactory()));
}

// The order of the steps picks which missing piece ends the process. EXPECT_EXIT runs its
// statement in a child process, so the test itself goes on. The text is a regular expression,
// hence the escaped parentheses and question mark.
TEST(EngineObject, WithoutAnEngineOrAReportHandlerTheProcessEnds) {
    const char* kText =
        "Fatal: simulation not properly initialized: did you forget to call scx_initialize\\(\\)\\?";
    EXPECT_EXIT(scx::scx_get_report_handler(), testing::ExitedWithCode(1), kText);
    // From here the handler is present, so the next exit comes from the missing engine and not
    // from the missing handler.
    scx::scx_set_report_handler(scx::scx_report_handler::instance());
    EXPECT_EXIT(scx::SimulationEngine::instance(), testing::ExitedWithCode(1), kText);
    // existing() is the query that answers null without ending the process.
    EXPECT_EQ(scx::SimulationEngine::existing(), nullptr);
}

TEST(EngineObject, CreateTwiceGivesTheFirstEngineWithItsRegistries) {
    vltest::ScopedEnv proxying("VL_SCX_DISABLE_REBO_PROXYING", nullptr);
    vltest::FakeController& controller = vltest::processController();
    scx::SimulationEngine* engine = vltest::createEngine("Validation_Pexacore", &controller);
    ASSERT_NE(engine, nullptr);
    // The second call's arguments have no effect: the name stays "Validation_Pexacore", and the
    // null controller does not replace the first one.
    EXPECT_EQ(scx::SimulationEngine::create("other", nullptr), engine);
    EXPECT_EQ(scx::SimulationEngine::instance(), engine);
    EXPECT_EQ(engine->name(), "Validation_Pexacore");
    EXPECT_EQ(engine->getScheduler(), &controller.scheduler);
    EXPECT_EQ(scx::scx_attached_engine(), engine);
    // One entry after two create calls: the second call did not add the engine to the controller's
    // callbacks again.
    ASSERT_EQ(controller.callbacks.size(), 1u);
    EXPECT_EQ(controller.callbacks[0], engine);

    // What components see: the engine, the component registry, the scheduler component.
    scx::SimulationContext* context = engine->getSimulationContext();
    EXPECT_EQ(context->getSimulationEngine(), engine);
    // The lookup goes by a string and the cast is unchecked, so the name and the type have to be
    // changed together.
    auto* registry = static_cast<vk::ComponentRegistry*>(
        context->getGlobalInterface()->ObtainInterface("vk.ComponentRegistry", 0, nullptr));
    ASSERT_NE(registry, nullptr);
    ruravi::CAInterface* schedulerComponent = registry->getComponent("scheduler");
    ASSERT_NE(schedulerComponent, nullptr);
    EXPECT_EQ(schedulerComponent->ObtainInterface("vk.SchedulerInterfaceForComponents", 1, nullptr),
              &controller.scheduler);
    EXPECT_NE(registry->getComponent("reboSimulation"), nullptr);
    EXPECT_NE(registry->getComponent("yolRegistry"), nullptr);
    // The engine serves this interface itself. The cast selects that base of the engine, whose
    // address may differ from the engine's own.
    EXPECT_EQ(context->getGlobalInterface()->ObtainInterface("vk.CATolviInterface", 0, nullptr),
              static_cast<vk::CATolviInterface*>(engine));
    EXPECT_TRUE(engine->isSynchronousThread());
}

// The banner at the first registration, by environment.
struct BannerCase {
    const char* name;
    bool disable;
    bool validation;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BannerCase. Without it a failing case is printed as raw bytes.
void PrintTo(const BannerCase& c, std::ostream* os) {
    *os << c.name;
}

class Banner : public testing::TestWithParam<BannerCase> {};

// Both variables are set before the engine exists and stay set while the subsystems register. The
// output is compared as a whole, so a banner printed a second time for "second" would fail the
// test just as a missing one would.
TEST_P(Banner, FollowsTheEnvironmentAndIsPrintedOnce) {
    const BannerCase& c = GetParam();
    vltest::ScopedEnv disable("VL_SCX_DISABLE_BANNER", c.disable ? "" : nullptr);
    vltest::ScopedEnv validation("VL_SCX_PRINT_VALIDATION_PLATFORM_BANNER", c.validation ? "1" : nullptr);
    vltest::FakeController& controller = vltest::processController();
    vltest::createEngine("Validation_Pexacore", &controller);

    // Capturing starts after createEngine, so the text holds what the two registrations print and
    // nothing from the engine's creation.
    testing::internal::CaptureStdout();
    Subsystem first = makeSubsystem("first");
    Subsystem second = makeSubsystem("second");
    const std::string out = testing::internal::GetCapturedStdout();

    // Stays empty when the banner is disabled, whatever the validation flag says; the case
    // DisabledWins sets both. Otherwise the validation flag chooses between the one-line version
    // text and the full banner.
    std::string expected;
    if (!c.disable)
        expected = c.validation
                       ? vk::buildVersionText("ZUV Target Model", "11.19.14", false, "Sep  8 2022") + "\n"
                       : "\n" + vk::buildBanner() + "\n";
    EXPECT_EQ(out, expected);
    // Registration does not depend on the banner: the count is 2 in the disabled cases as well.
    EXPECT_EQ(scx::SimulationEngine::instance()->subsystemCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Environment, Banner,
                         testing::Values(BannerCase{"Standard", false, false},
                                         BannerCase{"Validation", false, true},
                                         BannerCase{"Disabled", true, false},
                                         BannerCase{"DisabledWins", true, true}),
                         [](const testing::TestParamInfo<BannerCase>& info) { return info.param.name; });

// Both refusals are reports, not exits, so the test can go on and check that the engine's state
// did not move.
TEST(EngineObject, RefusesADuplicateNameAndASecondSubsystemInSingleMode) {
    vltest::ScopedEnv noBanner("VL_SCX_DISABLE_BANNER", "1");
    vltest::FakeController& controller = vltest::processController();
    scx::SimulationEngine* engine = vltest::createEngine("Validation_Pexacore", &controller);
    Subsystem first = makeSubsystem("platform");
    EXPECT_EQ(engine->subsystemCount(), 1u);
    // Taken after the first registration, so that the refused second one can be shown to add no
    // debug targets.
    const size_t targets = engine->targetInfos().size();

    engine->registerSubsystem(first.get());
    EXPECT_EQ(engine->subsystemCount(), 1u);
    EXPECT_EQ(engine->targetInfos().size(), targets);
    EXPECT_EQ(vltest::reportsOfType("EVS already exists"), std::vector<std::string>{"'platform'"});

    // Switched on with one subsystem already present, so the next registration is the one that
    // exceeds the limit. The object "second" is still constructed and later destroyed, though the
    // engine does not count it.
    engine->setSingleEVS(true);
    Subsystem second = makeSubsystem("other");
    EXPECT_EQ(engine->subsystemCount(), 1u);
    // Both refusals use the same message type, so the list now has two entries and the last one
    // belongs to "other".
    EXPECT_EQ(vltest::reportsOfType("EVS already exists").back(),
              "scx::scx_set_single_evs() called but multiple EVSes are attempting to be registered.(other)");
    // The engine is shared by the whole process, so the mode is put back for a case that might run
    // after this one.
    engine->setSingleEVS(false);
}

TEST(EngineObject, RegistersATargetPerDescribedParameterGroup) {
    vltest::ScopedEnv noBanner("VL_SCX_DISABLE_BANNER", "1");
    vltest::FakeController& controller = vltest::processController();
    scx::SimulationEngine* engine = vltest::createEngine("Validation_Pexacore", &controller);
    Subsystem subsystem = makeSubsystem("platform");

    std::vector<std::string> names;
    uint32_t id = 0;
    for (const ruravi::REBOTargetInfo_t* info : engine->targetInfos()) {
        names.push_back(info->instanceName);
        // The ids run from 0 without gaps in the order of the list. GoogleTest evaluates the
        // argument once, so the increment inside the macro is sound.
        EXPECT_EQ(info->id, id++);
        EXPECT_STREQ(info->systemName, "Vortak:Validation_Pexacore");
    }
    // The first target carries the subsystem's own name; the others add a dot and the name of
    // their parameter group.
    EXPECT_EQ(names,
              (std::vector<std::string>{"platform", "platform.core0", "platform.core1", "platform.periph"}));
    EXPECT_TRUE(engine->targets().empty()); // interfaces are collected at init
}

// Marshalling of debug-protocol messages by VL_SCX_DISABLE_REBO_PROXYING.
struct ProxyingCase {
    const char* name;
    const char* value; // null: unset
    bool marshalled;
    bool warned;
    // The default lets the first five cases leave this member out.
    bool singleThreaded = false; // KOR_VALIDATION_DSO_SINGLE_THREADED present (empty)
};

void PrintTo(const ProxyingCase& c, std::ostream* os) {
    *os << c.name;
}

class Proxying : public testing::TestWithParam<ProxyingCase> {};

// Records which thread delivered each message, along with the message's second word. It has no
// lock: the sending thread is joined before the test thread reads the vectors or delivers queued
// messages itself. It reads message[1], so a message needs at least two words.
class Receiver : public tolvi::r0main::TolviInterface {
public:
    uint32_t tolviHandleMessage(const uint64_t* message) override {
        threads.push_back(pthread_self());
        words.push_back(message[1]);
        return 0;
    }
    std::vector<pthread_t> threads;
    std::vector<uint64_t> words;
};

// Sends one message from a second thread and checks twice: before processDebug, to see whether it
// was held back, and after it, to see that it arrived once and on which thread.
TEST_P(Proxying, DecidesWhetherMessagesFromOtherThreadsAreQueued) {
    const ProxyingCase& c = GetParam();
    vltest::ScopedEnv proxying("VL_SCX_DISABLE_REBO_PROXYING", c.value);
    vltest::ScopedEnv singleThreaded("KOR_VALIDATION_DSO_SINGLE_THREADED", c.singleThreaded ? "" : nullptr);
    vltest::FakeController& controller = vltest::processController();
    scx::SimulationEngine* engine = vltest::createEngine("Validation_Pexacore", &controller);
    // The decision and its warning belong to the engine's creation, so the environment has to be
    // set before that. The case SingleThreaded turns the queue off without a warning.
    EXPECT_EQ(vltest::reportsOfType("disabling thread marshalling").size(), c.warned ? 1u : 0u);

    Receiver receiver;
    const uint64_t channel = engine->tolviGlobalInstance()->registerTransportChannel(&receiver);
    const uint64_t message[2] = {tolvi::r0main::kMessageTag | 2, 42};
    // In the marshalled cases this call has to return without waiting for delivery: the test
    // thread joins the sender first and runs processDebug later, so waiting here would deadlock.
    // The join also keeps the locals captured by reference alive long enough.
    std::thread sender([&] { engine->tolviHandleMessage(&receiver, 7, message, 2); });
    sender.join();
    EXPECT_EQ(receiver.words.size(), c.marshalled ? 0u : 1u);
    // Delivers the queued message on the test thread. Where the message was delivered directly,
    // this must not bring it a second time; the check for exactly one 42 covers both.
    engine->processDebug();
    // The receiver is a local object, so its channel is removed before it goes out of scope.
    engine->tolviGlobalInstance()->unregisterChannel(channel);
    // An ASSERT, because the next line indexes the first recorded thread.
    ASSERT_EQ(receiver.words, std::vector<uint64_t>{42});
    EXPECT_EQ(pthread_equal(receiver.threads[0], pthread_self()) != 0, c.marshalled);
}

INSTANTIATE_TEST_SUITE_P(Environment, Proxying,
                         testing::Values(ProxyingCase{"Unset", nullptr, true, false},
                                         ProxyingCase{"Zero", "0", true, false},
                                         ProxyingCase{"No", "no", true, false},
                                         ProxyingCase{"One", "1", false, true},
                                         ProxyingCase{"True", "TRUE", false, true},
                                         ProxyingCase{"SingleThreaded", nullptr, false, false, true}),
                         [](const testing::TestParamInfo<ProxyingCase>& info) { return info.param.name; });

} // namespace

} // namespace engine_object_test
