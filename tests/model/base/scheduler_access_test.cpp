// Scheduler access of library components, their factories and direct calls of stored bindings.

#include "framework/component/params.h"
#include "framework/component/scheduler_interface.h"
#include "framework/component/simulation_context.h"
#include "model/base/member_callback.h"
#include "model/base/scheduler_access.h"
#include "tests/framework/component/component_test_support.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using comptest::CapturedStreams;

namespace {

// A library component that keeps time with the scheduler it found.
class Ticker : public vk::ComponentWithSchedulerAccess {
public:
    // The base constructor looks the scheduler up and leaves the pointer null when a link on the
    // way is missing; construction still succeeds, so callers have to check getScheduler().
    Ticker(const std::string& name, vk::SimulationContext* context)
        : ComponentWithSchedulerAccess(name, context) {
        // Without a scheduler timer_ stays empty, and start() dereferences it unconditionally, so
        // start() needs a ticker that found its scheduler.
        if (scheduler) timer_.reset(scheduler->createTimer("tick", &callback_));
    }

    vk::v1_scheduler::SchedulerInterfaceForComponents* getScheduler() const { return scheduler; }
    void start(uint64_t ticks) { timer_->set(ticks); }
    int expiries = 0;

private:
    struct Callback : vk::v1_scheduler::TimerCallback {
        explicit Callback(Ticker* owner) : owner(owner) {}
        const char* getName() const override { return "tick"; }
        // The return value is the delay to the next expiry and 0 stops the timer. The first and
        // second expiry return 10, the third returns 0.
        uint64_t timerExpired() override { return ++owner->expiries < 3 ? 10 : 0; }
        Ticker* owner;
    };

    // Declared before timer_, so the callback is built before the timer that points to it and is
    // destroyed after it.
    Callback callback_{this};
    std::unique_ptr<vk::v1_scheduler::Timer> timer_;
};

class Refusing : public vk::ComponentWithSchedulerAccess {
public:
    Refusing(const std::string& name, vk::SimulationContext* context)
        : ComponentWithSchedulerAccess(name, context) {
        // Thrown from the constructor body, when the base is already complete, so the base is
        // unwound before the exception reaches the factory.
        throw std::runtime_error("no " + Component::getName());
    }
};

// A global registry without a component registry.
class BareContext : public vk::SimulationContext {
public:
    // The registry exists but nothing is registered in it, so the lookup gets past the global
    // interface and stops at the component registry.
    ruravi::CAInterface* getGlobalInterface() override { return &registry; }
    ruravi::CAInterfaceRegistry registry{"bare", true};
};

// The instance in the message is the last part of the name: "top:ticker" is reported as "ticker".
std::string failure(const char* what) {
    return std::string("Fatal internal error: ComponentWithSchedulerAccess::ComponentWithSchedulerAccess"
                       "(instance=ticker): ") +
           what + "\n";
}

TEST(SchedulerAccess, EachMissingLinkIsReported) {
    vltest::FakeScheduler fake;
    vk::SimulationContext plain;
    BareContext bare;
    vltest::FakeSimulationContext noScheduler;
    vltest::FakeSimulationContext schedulerWithoutInterface;
    ruravi::CAInterfaceRegistry empty("scheduler", true);
    // The name "scheduler" resolves here, but to an empty registry, which cannot supply the
    // scheduler interface.
    schedulerWithoutInterface.components().registerComponent("scheduler", &empty);

    struct Case {
        vk::SimulationContext* context;
        std::string printed;
    };
    // The contexts are ordered by how far the lookup gets: each row satisfies the links of the
    // rows above it and fails at the next one.
    const Case cases[] = {
        {nullptr, failure("simulation context may not be NULL!")},
        {&plain, failure("global interface registry not available!")},
        {&bare, failure("global component registry not available!")},
        {&noScheduler, failure("global 'scheduler' component not available!")},
        {&schedulerWithoutInterface, failure("SchedulerInterfaceForComponents not available!")},
    };
    for (const Case& c : cases) {
        // A fresh capture per case keeps the output of one lookup from leaking into the comparison
        // of the next.
        CapturedStreams captured;
        Ticker ticker("top:ticker", c.context);
        EXPECT_EQ(ticker.getScheduler(), nullptr);
        EXPECT_EQ(captured.out(), c.printed);
    }

    CapturedStreams captured;
    // The free function takes the caller and instance names for its message as arguments, so it
    // can report for code that is not a component.
    EXPECT_EQ(vk::obtainSchedulerInterface(nullptr, "TestCaller", "x"), nullptr);
    EXPECT_EQ(captured.out(),
              "Fatal internal error: TestCaller(instance=x): simulation context may not be NULL!\n");
}

TEST(SchedulerAccess, FactoryBuildsComponentsThatReachTheScheduler) {
    vltest::FakeScheduler fake;
    vltest::FakeSimulationContext context(&fake);
    // Held by a raw pointer because the factory is given up through release(), not by a delete
    // here.
    auto* factory = new vk::SchedulerComponentFactory0<Ticker>();
    EXPECT_EQ(factory->getNumParameterGroups(), 0u);
    EXPECT_EQ(factory->getParameterGroup(0u), nullptr);
    EXPECT_EQ(factory->getParameterGroup(std::string()), nullptr);

    vk::Params params;
    params["period"].set("ignored");
    CapturedStreams captured;
    std::unique_ptr<vk::ComponentBase> made(factory->instantiate("top:ticker", &context, params));
    // The component is used after this point, so it must not depend on the factory that made it.
    factory->release();
    auto* ticker = dynamic_cast<Ticker*>(made.get());
    ASSERT_NE(ticker, nullptr);
    EXPECT_EQ(ticker->getHierarchicalName(), "top.ticker");
    EXPECT_EQ(ticker->getScheduler(), &fake);

    ticker->start(5);
    // The timer expires at 5, 15 and 25. The third expiry stops it, so advancing by 100 counts
    // three expiries while the clock still runs on to 100.
    EXPECT_EQ(fake.advance(100), 3u);
    EXPECT_EQ(ticker->expiries, 3);
    EXPECT_EQ(fake.getCurrentTime(), 100u);
    EXPECT_EQ(captured.out(), "");
}

TEST(SchedulerAccess, FactoryPassesConstructionFailuresOn) {
    vltest::FakeScheduler fake;
    vltest::FakeSimulationContext context(&fake);
    auto* factory = new vk::SchedulerComponentFactory0<Refusing>();
    // The inner handler checks the text and rethrows, because EXPECT_THROW sees just the type of
    // what leaves the block.
    EXPECT_THROW(
        {
            try {
                factory->instantiate("top:refusing", &context, vk::Params());
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "no refusing");
                throw;
            }
        },
        std::runtime_error);
    // A failed instantiate does not use the factory up; it still has to be released.
    factory->release();
}

struct Target {
    virtual ~Target() = default;
    int plain() { return value; }
    virtual int twice(int n) { return 2 * n + value; }
    int value = 5;
};
struct Override : Target {
    // The factor differs from the base so that the result tells which version ran: with n = 4 and
    // value = 1 the base would give 9, this one 13.
    int twice(int n) override { return 3 * n + value; }
};

TEST(MemberCallback, CallsTheStoredBinding) {
    auto owned = std::make_unique<Override>();
    Override& object = *owned;
    object.value = 1;
    // Both bindings have the same type whatever the member's signature, so the caller of invoke
    // has to name the return type and pass matching arguments.
    const vk::BehaviourBinding plain(&object, &Target::plain);
    const vk::BehaviourBinding twice(static_cast<Target*>(&object), &Target::twice);
    EXPECT_EQ(vk::MemberCallback::invoke<int>(plain), 1);
    EXPECT_EQ(vk::MemberCallback::invoke<int>(twice, 4), 13); // the virtual call reaches the override
    object.value = 2;
    // The binding refers to the object and holds no copy of it, so a later change of value shows.
    // The object must outlive the binding.
    EXPECT_EQ(vk::MemberCallback::invoke<int>(plain), 2);
}

} // namespace
