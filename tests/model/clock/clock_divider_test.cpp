// Frequency sources, the master clock and clock dividers.

#include "framework/component/params.h"
#include "framework/component/port.h"
#include "model/base/rebo_trace_stub.h"
#include "model/clock/clock_divider.h"
#include "model/clock/frequency_source.h"
#include "model/clock/master_clock.h"
#include "tests/framework/component/component_test_support.h"
#include "tests/model/clock/clock_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using clocktest::ClockInput;
using clocktest::ClockTest;
using clocktest::CountingObserver;
using clocktest::Record;
using clocktest::TraceRecorder;
using comptest::CapturedStreams;

namespace {

// Builds a component through its factory the way an engine would and hands the caller sole
// ownership. The factory is released here, so each call needs a fresh one.
template <class T>
std::unique_ptr<T> make(vk::ComponentFactory* factory, const std::string& name,
                        vk::SimulationContext* context, const vk::Params& params = vk::Params()) {
    std::unique_ptr<vk::ComponentBase> made(factory->instantiate(name, context, params));
    factory->release();
    // A component of another type yields null and is still deleted, because made gives up
    // ownership only after the cast has succeeded. Without that release two unique_ptrs would
    // delete the same object.
    auto* typed = dynamic_cast<T*>(made.get());
    if (typed) made.release();
    return std::unique_ptr<T>(typed);
}

// Parameters are passed as text, as the factory receives them. A null argument leaves its key out
// altogether, so the component falls back on its own default instead of parsing an empty value.
vk::Params ratio(const char* mul, const char* div) {
    vk::Params params;
    if (mul) params["mul"].set(mul);
    if (div) params["div"].set(div);
    return params;
}

// Checks that the observer set tolerates duplicates, null and removals made from inside a
// callback.
TEST(FrequencySource, ObserversMayLeaveDuringANotification) {
    CountingObserver first, second, third; // outlive the source, which tells them of its end
    vk::FrequencyConstant1Hz source("top.clock");
    std::vector<CountingObserver*> order{&first, &second, &third};
    for (CountingObserver* observer : order) {
        source.addObserver(observer);
        source.addObserver(observer); // held once
    }
    // Null is ignored: six additions of three observers plus this one still count as 3.
    source.addObserver(nullptr);
    EXPECT_EQ(source.observerCount(), 3u);

    // Whichever observer comes first (the set is ordered by address) removes itself and the one
    // after it; the walk still reaches every observer that stays.
    std::set<CountingObserver*> byAddress(order.begin(), order.end());
    // The roles are dealt out by address because that is the order of the walk. The leader must be
    // called first for its callback to remove the follower before the follower's turn.
    CountingObserver* leader = *byAddress.begin();
    CountingObserver* follower = *std::next(byAddress.begin());
    CountingObserver* last = *std::next(byAddress.begin(), 2);
    // Runs inside notifyObservers, while the source is walking its set. Both the entry being
    // visited and the next one vanish, which would break a walk that simply kept its iterator.
    leader->onChange = [&](vk::v1_scheduler::FrequencySource* s) {
        s->removeObserver(leader);
        s->removeObserver(follower);
    };
    source.notifyObservers();
    EXPECT_EQ(leader->changes, 1);
    // The follower was registered when the walk began but was removed before its turn, so it must
    // not be called any more.
    EXPECT_EQ(follower->changes, 0);
    EXPECT_EQ(last->changes, 1);
    EXPECT_EQ(source.observerCount(), 1u);
    EXPECT_EQ(vk::getClockPathOf(&source), std::string("top.clock"));
    EXPECT_EQ(vk::getValidFrequencyOf(&source), 1.0);
}

// The observers are declared outside the inner block, so they are still alive to be counted after
// the source has gone.
TEST(FrequencySource, DestructionTellsEachObserverOnce) {
    CountingObserver a, b;
    {
        vk::FrequencyConstant1Hz source("s");
        source.addObserver(&a);
        source.addObserver(&b);
    }
    EXPECT_EQ(a.destroyed, 1);
    EXPECT_EQ(b.destroyed, 1);

    // Sources that are not ours answer with their frequency and no path.
    vk::v1_scheduler::SchedulerInterfaceForComponents::GlobalFrequencySource global(5.0);
    // Uses a source type from the scheduler interface, to show that the helpers cope with sources
    // that carry no clock path. Null is accepted too and gives -1, the same value that marks an
    // unconnected divider.
    EXPECT_EQ(vk::getValidFrequencyOf(&global), 5.0);
    EXPECT_EQ(vk::getClockPathOf(&global), std::string());
    EXPECT_EQ(vk::getValidFrequencyOf(nullptr), -1.0);
}

// Follows a 1 Hz master through a divider of 100000000/1 to a consumer. The omitted div takes its
// default of 1, so the consumer sees 100 MHz.
TEST_F(ClockTest, MasterClockAndDividerGiveTheirRates) {
    auto master = make<vk::MasterClock>(vk::makeMasterClockFactory(), "top:master", &context);
    auto divider = make<vk::ClockDivider>(vk::makeClockDividerFactory(), "top:divider", &context,
                                          ratio("100000000", nullptr));
    ASSERT_TRUE(master && divider);
    // The divider gets its input before any consumer is attached, so the consumer is told of the
    // multiplier just once.
    vk::connectPorts(master->findPort("clk_out"), divider->findPort("clk_in"));

    ClockInput timer;
    vk::connectPorts(divider->findPort("clk_out"), &timer.port);
    // A new consumer hears the source once it is connected.
    EXPECT_EQ(timer.told, (std::vector<vk::v1_scheduler::FrequencySource*>{divider->getMultiplier()}));

    EXPECT_EQ(timer.port.rateInHz(), 1.0e8);
    EXPECT_EQ(timer.port.getClock()->getFrequency(), 1.0e8);
    // One scheduler tick is a picosecond. At 100 MHz a cycle lasts 10000 ticks, so 2500000 ticks
    // make 250 cycles.
    scheduler.advance(2500000); // 2.5 us
    EXPECT_EQ(timer.port.currentTicks(), 250u);

    ClockInput direct;
    vk::connectPorts(master->findPort("clk_out"), &direct.port);
    EXPECT_EQ(direct.port.rateInHz(), 1.0);
    // The master hands out its own source, whereas a divider hands out its multiplier, which
    // stands between the input and the consumer.
    EXPECT_EQ(direct.port.getClock(), master->getSource());
    EXPECT_EQ(direct.port.currentTicks(), 0u);
    // The time already spent is subtracted so that the clock stands at exactly 1.5 s. That is 1.5
    // cycles at 1 Hz, counted as 2, and 150000000 cycles at 100 MHz.
    scheduler.advance(1500000000000ull - 2500000); // 1.5 s: rounded to the nearest second
    EXPECT_EQ(direct.port.currentTicks(), 2u);
    EXPECT_EQ(timer.port.currentTicks(), 150000000u);

    // Reset announces again: null, then the source.
    timer.told.clear();
    vk::VKControlProtocol controller;
    controller.connect(divider->findPort("$control"));
    controller.reset(0);
    EXPECT_EQ(timer.told,
              (std::vector<vk::v1_scheduler::FrequencySource*>{nullptr, divider->getMultiplier()}));
}

// Two dividers in a row: 1 Hz times 4 gives 4 Hz, and half of that gives 2 Hz. The path lists the
// clocks from the root down, joined by slashes, with the colon of each name turned into a dot.
TEST_F(ClockTest, ChainsNameTheirPathAndPassChangesOn) {
    vk::MasterClock master("top:master", &context);
    vk::ClockDivider a("top:a", &context, 4, 1);
    vk::ClockDivider b("top:b", &context, 1, 2);
    vk::connectPorts(master.findPort("clk_out"), a.findPort("clk_in"));
    vk::connectPorts(a.findPort("clk_out"), b.findPort("clk_in"));
    EXPECT_EQ(b.getMultiplier()->getFrequency(), 2.0);
    EXPECT_STREQ(b.getMultiplier()->getClockPath(), "top.master/top.a/top.b");

    CountingObserver watcher;
    b.getMultiplier()->addObserver(&watcher);
    vk::ClockRateControl rate;
    vk::connectPorts(&rate, a.findPort("rate"));
    // Changes the first divider through its rate port while the watcher sits on the second. The
    // output of b drops from 2 Hz to 3/2 = 1.5 Hz, so the change has to travel through a to reach
    // b's observers.
    rate.set(3, 1);
    EXPECT_EQ(b.getMultiplier()->getFrequency(), 1.5);
    EXPECT_EQ(watcher.changes, 1);
    // 6/2 equals 3/1. Ratios are compared by value and not term by term, which spares the
    // observers a change that alters no frequency.
    rate.set64(6, 2); // the same ratio: nobody hears of it
    EXPECT_EQ(watcher.changes, 1);
    // The watcher is declared after b and therefore destroyed before it. Left registered, it would
    // be told of b's end when it no longer exists.
    b.getMultiplier()->removeObserver(&watcher);
}

// Without an input the two getters differ on purpose: getValidFrequency reports -1 for unknown,
// while getFrequency gives a usable 0. The path marks the gap where the input's name would stand.
TEST_F(ClockTest, UnconnectedDividerHasNoValidFrequency) {
    vk::ClockDivider divider("top:div", &context, 2, 1);
    EXPECT_EQ(divider.getMultiplier()->getValidFrequency(), -1.0);
    EXPECT_EQ(divider.getMultiplier()->getFrequency(), 0.0);
    EXPECT_STREQ(divider.getMultiplier()->getClockPath(), "<unconnected>/top.div");
    CapturedStreams captured;
    ClockInput consumer;
    vk::connectPorts(divider.findPort("clk_out"), &consumer.port);
    // The consumer still gets the multiplier, so it can keep the pointer and learn of a frequency
    // later. The empty capture shows that a missing input is no cause for a warning.
    EXPECT_EQ(consumer.port.getClock(), divider.getMultiplier()); // the pull finds nothing upstream
    EXPECT_EQ(captured.out(), "");
}

TEST_F(ClockTest, DestroyedInputLeavesZeroHertz) {
    vk::ClockDivider divider("top:div", &context, 2, 1);
    CountingObserver watcher;
    divider.getMultiplier()->addObserver(&watcher);
    {
        vk::FrequencyConstant1Hz source("s");
        vk::ClockSignal producer;
        // The pull answers null, so the source can reach the divider only through the setClock
        // call below.
        producer.getClock.addBehaviour(vk::BehaviourBinding::fromFunction(
            +[]() -> vk::v1_scheduler::FrequencySource* { return nullptr; }));
        vk::connectPorts(&producer, divider.findPort("clk_in"));
        producer.setClock(&source);
        EXPECT_EQ(divider.getMultiplier()->getValidFrequency(), 2.0);
    }
    EXPECT_EQ(divider.getMultiplier()->getInput(), nullptr);
    EXPECT_EQ(divider.getMultiplier()->getValidFrequency(), -1.0);
    // One change for the source arriving, which gave 1 Hz times 2, and one for its destruction.
    EXPECT_EQ(watcher.changes, 2);
    divider.getMultiplier()->removeObserver(&watcher);
}

// A clock output that does not announce its source: the divider pulls it when asked.
class SilentProducer : public vk::v1_scheduler::FrequencySource {
public:
    // Binds getClock alone and calls setClock nowhere, so a divider learns of this source only by
    // asking.
    explicit SilentProducer(double hz) : hz_(hz) {
        port.getClock.addBehaviour(vk::BehaviourBinding(this, &SilentProducer::clock));
    }
    vk::v1_scheduler::FrequencySource* clock() { return this; }
    const char* getName() const override { return "silent"; }
    // Observers are dropped without notice, so nobody hears of the end of this source. Whatever
    // uses it must be destroyed first.
    void addObserver(vk::v1_scheduler::FrequencyObserver*) override {}
    void removeObserver(vk::v1_scheduler::FrequencyObserver*) override {}
    double getFrequency() const override { return hz_; }

    vk::ClockSignal port;

private:
    double hz_;
};

TEST_F(ClockTest, LazyPullAndNegativeFrequencies) {
    // The producers do not announce their end: they outlive the dividers.
    SilentProducer producer(2.0);
    SilentProducer below(-5.0);
    vk::ClockDivider divider("top:div", &context, 3, 1);
    vk::connectPorts(&producer.port, divider.findPort("clk_in"));
    ClockInput consumer;
    vk::connectPorts(divider.findPort("clk_out"), &consumer.port);
    // The consumer's request goes to the divider, which in turn asks its silent producer: 2 Hz
    // times 3 gives 6 Hz.
    EXPECT_EQ(consumer.port.getClock()->getFrequency(), 6.0);

    vk::ClockDivider negative("top:neg", &context, 1, 1);
    vk::connectPorts(&below.port, negative.findPort("clk_in"));
    ClockInput other;
    vk::connectPorts(negative.findPort("clk_out"), &other.port);
    // Capturing starts after the ports are connected, so the text compared below comes from the
    // getClock call alone.
    CapturedStreams captured;
    EXPECT_EQ(other.port.getClock(), negative.getMultiplier());
    EXPECT_EQ(captured.out(),
              "WARNING: Clock port top.neg.clk_in is connected to a clock signal of frequency -5 "
              "less than 0Hz\n\n");
}

// A zero divisor is replaced by the ratio 0/1 after a warning. The text depends on whether mul is
// zero as well, hence the two cases.
TEST_F(ClockTest, ZeroDivisorsAreReportedAndGiveZeroHertz) {
    struct Case {
        uint64_t mul;
        std::string warning;
    };
    const Case cases[] = {
        {5, "WARNING: top.div: ClockDivider::setRate(mul=5, div=0): div=0 implies inifinite frequency which "
            "is not "
            "supported. Generating 0 Hz clock.\n\n"},
        {0, "WARNING: top.div: ClockDivider::setRate(mul=0, div=0): mul=0 and div=0 is undefined and is not "
            "supported. Generating 0 Hz clock.\n\n"},
    };
    for (const Case& c : cases) {
        vk::MasterClock master("top:master", &context);
        // Each case starts from a fresh divider running at 7/1, so the drop to 0 Hz is a real
        // change and not left over from the case before.
        vk::ClockDivider divider("top:div", &context, 7, 1);
        vk::connectPorts(master.findPort("clk_out"), divider.findPort("clk_in"));
        scheduler.advance(10);
        TraceRecorder rates(&divider.getTraceSources()->rate);
        CapturedStreams captured;
        divider.setRate(c.mul, 0);
        EXPECT_EQ(captured.out(), c.warning);
        // The record holds time, mul and div. It shows the 0/1 put in force and not the ratio that
        // was asked for.
        EXPECT_EQ(rates.records, (std::vector<Record>{{scheduler.getCurrentTime(), 0, 1}}));
        EXPECT_EQ(divider.getMultiplier()->getFrequency(), 0.0);
        // A connected divider at 0 Hz differs from an unconnected one, which gives -1 here.
        EXPECT_EQ(divider.getMultiplier()->getValidFrequency(), 0.0); // valid, and stopped
    }
}

// The rate source records each setRate call made while tracing is on, the frequency source only
// actual changes of the frequency, subscriptions and resets.
TEST_F(ClockTest, TraceRecords) {
    vk::MasterClock master("top:master", &context);
    vk::ClockDivider divider("top:div", &context, 10, 1);
    clocktest::TraceRecorder rates(&divider.getTraceSources()->rate);
    {
        // No input yet: subscribing says nothing.
        TraceRecorder early(&divider.getTraceSources()->frequency);
        EXPECT_TRUE(early.records.empty());
    }
    vk::connectPorts(master.findPort("clk_out"), divider.findPort("clk_in"));
    scheduler.advance(42);
    // A new listener hears the present state at once; the flag says whether the input is known invalid.
    TraceRecorder frequencies(&divider.getTraceSources()->frequency);
    // The fields are time, input frequency, output frequency and the invalid flag: at tick 42, 1
    // Hz in and 10 Hz out.
    EXPECT_EQ(frequencies.records, (std::vector<Record>{{42, 1, 10, 0}}));

    divider.setRate(20, 2); // the ratio in force: a rate record only
    // 5/2 of 1 Hz is 2.5 Hz, which the integer field of the record holds as 2.
    divider.setRate(5, 2);
    EXPECT_EQ(rates.records, (std::vector<Record>{{42, 20, 2}, {42, 5, 2}}));
    EXPECT_EQ(frequencies.records, (std::vector<Record>{{42, 1, 10, 0}, {42, 1, 2, 0}}));

    // Reset records the present state once more.
    vk::VKControlProtocol controller;
    controller.connect(divider.findPort("$control"));
    controller.reset(0);
    EXPECT_EQ(frequencies.records.size(), 3u);
    EXPECT_EQ(frequencies.records.back(), (Record{42, 1, 2, 0}));
    const size_t before = frequencies.records.size();

    // Terminate retires the sources: the rate still changes, untraced.
    vk::ComponentTrace* trace = &divider.getTraceSources()->stub->trace();
    EXPECT_EQ(trace->getNumOfTraceSources(), 2u);
    // After this getTraceSources answers null, so setRate has to work without sources. The record
    // counts taken before must stay as they are.
    controller.terminate();
    EXPECT_EQ(divider.getTraceSources(), nullptr);
    divider.setRate(1, 1);
    EXPECT_EQ(divider.getMultiplier()->getFrequency(), 1.0);
    EXPECT_EQ(rates.records.size(), 2u);
    EXPECT_EQ(frequencies.records.size(), before);
}

// Fed by a divider that has no input, a divider knows its input frequency is invalid.
TEST_F(ClockTest, KnownInvalidInputsAreFlagged) {
    vk::ClockDivider upstream("top:up", &context, 2, 1);
    vk::ClockDivider divider("top:div", &context, 3, 1);
    vk::connectPorts(upstream.findPort("clk_out"), divider.findPort("clk_in"));
    EXPECT_EQ(divider.getMultiplier()->getValidFrequency(), -1.0);
    TraceRecorder frequencies(&divider.getTraceSources()->frequency);
    // Here there is an input, the multiplier of upstream, so subscribing does produce a record.
    // Both frequencies are 0 and the flag is 1, unlike a divider with no input at all, which says
    // nothing.
    EXPECT_EQ(frequencies.records, (std::vector<Record>{{0, 0, 0, 1}}));

    vk::MasterClock master("top:master", &context);
    // Connecting the far end of the chain is enough to make the input valid: 1 Hz times 2 enters
    // the divider, times 3 leaves it, and the flag clears.
    vk::connectPorts(master.findPort("clk_out"), upstream.findPort("clk_in"));
    EXPECT_EQ(frequencies.records.back(), (Record{0, 2, 6, 0}));
    std::unique_ptr<vk::MasterClock> created(vk::createMasterClock("top:second", &context));
    EXPECT_STREQ(created->getSource()->getName(), "top.second");
}

// The map key is the prefix followed by the component's own last name: "top." gives "top.div", and
// an empty prefix gives "div".
TEST_F(ClockTest, DividerPublishesItsTraceInterface) {
    vk::ClockDivider divider("top:div", &context, 1, 1);
    vk::CAInterfaceMap map;
    divider.populateREBOMap(map, "top.");
    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map.count("top.div"), 1u);
    auto* rebo = static_cast<ruravi::REBO*>(map["top.div"]);
    ruravi::REBOTargetFeatures_t features;
    ASSERT_EQ(rebo->REBOXfaceGetFeatures(&features), 0u);
    EXPECT_STREQ(features.targetName, "ClockDivider");
    EXPECT_STREQ(features.targetVersion, "11.19.14");

    vk::VKControlProtocol controller;
    controller.connect(divider.findPort("$control"));
    vk::CAInterfaceMap viaControl;
    controller.populateREBOMap(viaControl, "");
    EXPECT_EQ(viaControl.count("div"), 1u);
    // Retired sources stay published until the next terminate frees them.
    controller.terminate();
    // The map is emptied before each query, as an entry from the earlier call would otherwise hide
    // that nothing was added.
    viaControl.clear();
    controller.populateREBOMap(viaControl, "");
    EXPECT_EQ(viaControl.count("div"), 1u);
    controller.terminate();
    viaControl.clear();
    controller.populateREBOMap(viaControl, "");
    EXPECT_TRUE(viaControl.empty());
}

TEST(ClockDividerFactory, DescribesTheComponent) {
    vk::ComponentFactory* factory = vk::makeClockDividerFactory();
    ASSERT_EQ(factory->getNumParameterGroups(), 1u);
    vk::ParameterGroup* group = factory->getParameterGroup(std::string());
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(group->targetInfo->targetName, "ClockDivider");
    ASSERT_EQ(group->numParameters, 2u);
    EXPECT_STREQ(group->parameterInfos[0].name, "mul");
    EXPECT_EQ(group->parameterInfos[0].maxValue, -1);
    EXPECT_EQ(group->parameterInfos[0].defaultValue, 1);
    EXPECT_STREQ(group->parameterInfos[1].name, "div");
    EXPECT_STREQ(group->parameterInfos[1].description,
                 "Clock Rate Divider. This parameter is not exposed via REBO and can only be set in MAVREL");
    // The group and its strings are read through the factory, so it is released only after the
    // last of these checks.
    factory->release();

    vltest::FakeScheduler scheduler;
    vltest::FakeSimulationContext context(&scheduler);
    vk::MasterClock master("top:master", &context);
    // Parameter text may be hexadecimal, octal or a boolean word: 0x10 over 4 is 16/4 = 4 Hz, TRUE
    // counts as 1, and 010 is 8, which gives 1/8 = 0.125 Hz. Absent values default to 1.
    const struct {
        const char* mul;
        const char* div;
        double hz;
    } cases[] = {
        {"0x10", "4", 4.0}, {"TRUE", nullptr, 1.0}, {nullptr, "010", 0.125}, {nullptr, nullptr, 1.0}};
    for (const auto& c : cases) {
        auto divider =
            make<vk::ClockDivider>(vk::makeClockDividerFactory(), "top:div", &context, ratio(c.mul, c.div));
        vk::connectPorts(master.findPort("clk_out"), divider->findPort("clk_in"));
        EXPECT_EQ(divider->getMultiplier()->getFrequency(), c.hz)
            << (c.mul ? c.mul : "-") << "/" << (c.div ? c.div : "-");
    }
}

} // namespace
