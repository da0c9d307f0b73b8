// Observable booleans: notification order, re-entrant changes, combined inputs and destruction.
#include "framework/trace/activation_flag_monitor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using vk::ActivationFlagMonitor;

// Records every notification as "<name>:<value>" or "<name>:destroyed" into a shared log.
struct Recorder : vk::ActivationFlagObserver {
    // The log is kept by reference and has to outlive the recorder. Sharing one log between
    // recorders is what makes the order among them visible.
    Recorder(std::string n, std::vector<std::string>& l) : name(std::move(n)), log(l) {}
    // Logs before calling the hook, so the entry stands ahead of those from nested changes and is
    // there even if the hook throws.
    void activationChanged(bool active) override {
        log.push_back(name + ":" + (active ? "1" : "0"));
        if (onChange)
            onChange(active);
    }
    void monitorDestroyed() override { log.push_back(name + ":destroyed"); }
    std::string name;
    std::vector<std::string>& log;
    // Optional hook for changing the monitor from inside a notification; empty unless a test sets
    // it.
    std::function<void(bool)> onChange;
};

// Setting the value it already has is silent, through setActive as well as through assignment from
// a bool.
TEST(ActivationFlagMonitor, UnchangedValueNotifiesNobody) {
    std::vector<std::string> log;
    Recorder a("a", log);
    ActivationFlagMonitor m(false);
    m.addObserver(&a);
    m.setActive(false);
    m = false;
    EXPECT_TRUE(log.empty());
    m = true;
    EXPECT_EQ(log, (std::vector<std::string>{"a:1"}));
}

TEST(ActivationFlagMonitor, FiveObserversNotifiedInOrderWithTheFifthInOverflow) {
    std::vector<std::string> log;
    // The monitor is given the recorders' addresses. Holding them by pointer keeps those addresses
    // valid while the vector grows.
    std::vector<std::unique_ptr<Recorder>> recorders;
    ActivationFlagMonitor m;
    for (int i = 0; i < 5; ++i) {
        recorders.emplace_back(new Recorder(std::to_string(i), log));
        m.addObserver(recorders.back().get());
    }
    m = true;
    EXPECT_EQ(log, (std::vector<std::string>{"0:1", "1:1", "2:1", "3:1", "4:1"}));
    EXPECT_EQ(m.getNumObservers(), 5u);
}

TEST(ActivationFlagMonitor, RemovalOutsideAndInsideAPass) {
    std::vector<std::string> log;
    Recorder a("a", log), b("b", log), c("c", log);
    ActivationFlagMonitor m;
    m.addObserver(&a);
    m.addObserver(&b);
    m.addObserver(&c);
    // Outside a pass the last entry fills the hole: order c, b.
    m.removeObserver(&a);
    m = true;
    EXPECT_EQ(log, (std::vector<std::string>{"c:1", "b:1"}));

    // Inside a pass: c removes itself and b; neither is called again, a (added back) still is.
    log.clear();
    // The entry is added at the end, so the list is now c, b, a.
    m.addObserver(&a);
    // Inside a pass a removal must not move entries as it does outside: with a moved into the slot
    // of c, which has just been visited, the running pass would miss a.
    c.onChange = [&](bool) {
        m.removeObserver(&c);
        m.removeObserver(&b);
    };
    m = false;
    EXPECT_EQ(log, (std::vector<std::string>{"c:0", "a:0"}));
    EXPECT_EQ(m.getNumObservers(), 1u);
    log.clear();
    m = true;
    EXPECT_EQ(log, (std::vector<std::string>{"a:1"}));
}

// The nested assignment notifies both observers with 0 before the outer pass goes on to b with the
// value it started with. So b receives 0 and then 1 although the monitor ends up inactive: the
// last value an observer was given can differ from isActive().
TEST(ActivationFlagMonitor, NestedChangeRunsItsOwnPassThenTheOuterOneContinues) {
    std::vector<std::string> log;
    Recorder a("a", log), b("b", log);
    ActivationFlagMonitor m;
    m.addObserver(&a);
    m.addObserver(&b);
    // Reacts to activation only, so the nested notification with false does not change anything
    // again.
    a.onChange = [&](bool active) {
        if (active)
            m = false; // changes it back during its own notification
    };
    m = true;
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:0", "b:0", "b:1"}));
    EXPECT_FALSE(m.isActive());
}

// An input contributes while its state equals its polarity, and the monitor is active while at
// least one input contributes. With polarity false, b contributes when it is inactive.
TEST(ActivationFlagMonitor, CombinedInputsFollowTheirPolarities) {
    std::vector<std::string> log;
    Recorder r("m", log);
    ActivationFlagMonitor a(false), b(true);
    ActivationFlagMonitor m;
    m.addObserver(&r);
    m.addInput(&a, true);
    m.addInput(&b, false);
    m.update();
    EXPECT_FALSE(m.isActive()); // a inactive, b active
    a = true;
    EXPECT_TRUE(m.isActive());
    b = false; // still active: now both contribute
    EXPECT_TRUE(m.isActive());
    a = false;
    EXPECT_TRUE(m.isActive());
    b = true;
    EXPECT_FALSE(m.isActive());
    // Four input changes give two notifications. The number of contributing inputs goes 1, 2, 1,
    // 0, and only leaving or reaching zero changes the state.
    EXPECT_EQ(log, (std::vector<std::string>{"m:1", "m:0"}));

    struct Case {
        bool sourceActive;
        bool polarity;
        bool expected;
    } cases[] = {{true, true, true}, {true, false, false}, {false, false, true}, {false, true, false}};
    for (const Case& c : cases) {
        // The source is declared first and so is destroyed after the monitor that depends on it.
        ActivationFlagMonitor source(c.sourceActive);
        ActivationFlagMonitor over(&source, c.polarity);
        EXPECT_EQ(over.isActive(), c.expected) << c.sourceActive << c.polarity;
    }
}

// The input goes out of scope while m still uses it. It tells its observers in the order they were
// added, first the watcher and then m, which drops the input and turns inactive; hence
// "w:destroyed" comes before "m:0".
TEST(ActivationFlagMonitor, DestroyingTheOnlyContributingInputDeactivates) {
    std::vector<std::string> log;
    Recorder r("m", log), watcher("w", log);
    ActivationFlagMonitor m;
    m.addObserver(&r);
    {
        ActivationFlagMonitor input(true);
        input.addObserver(&watcher);
        m.addInputAndUpdate(&input, true);
        EXPECT_TRUE(m.isActive());
    }
    EXPECT_FALSE(m.isActive());
    EXPECT_EQ(m.getNumContributingInputs(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"m:1", "w:destroyed", "m:0"}));
}

TEST(ActivationFlagMonitor, RemovingInputs) {
    std::vector<std::string> log;
    Recorder r("m", log);
    ActivationFlagMonitor a(true), b(true), other(true);
    ActivationFlagMonitor m;
    EXPECT_EQ(m.addInputAndUpdate(nullptr, true), nullptr);
    m.addInput(&a, true);
    m.addInput(&b, true);
    // The same source is added a second time, making three contributing entries. Removing the
    // inputs from a has to take out both of its entries, which leaves 1.
    m.addInput(&a, true);
    m.update();
    // Added after update(), so the activation above is not in the log and the log can be expected
    // to be empty.
    m.addObserver(&r);

    m.removeInputsFrom(&other); // not an input: nothing changes
    // Null is accepted and ignored, as it is when adding an input.
    m.removeInputsFrom(nullptr);
    EXPECT_TRUE(log.empty());
    m.removeInputsFrom(&a);
    EXPECT_EQ(m.getNumContributingInputs(), 1);
    EXPECT_TRUE(m.isActive());
    m.removeAllInputs();
    EXPECT_FALSE(m.isActive());
    EXPECT_EQ(log, (std::vector<std::string>{"m:0"}));
    // The removed entries left their sources' observer lists.
    EXPECT_EQ(a.getNumObservers(), 0u);
    EXPECT_EQ(b.getNumObservers(), 0u);
}

TEST(ActivationFlagMonitor, AssignmentCopiesInputsNotObservers) {
    ActivationFlagMonitor a(false), b(true);
    ActivationFlagMonitor left;
    left.addInput(&a, true);
    left.addInput(&b, true);
    left.update();
    std::vector<std::string> log;
    Recorder r("right", log);
    // Starts active and is still active after the assignment, so the assignment notifies nobody
    // and the single log entry comes from the change of b.
    ActivationFlagMonitor right(true); // no inputs
    right.addObserver(&r);
    right = left;
    EXPECT_TRUE(right.isActive());
    EXPECT_EQ(right.getNumContributingInputs(), 1);
    EXPECT_EQ(right.getNumObservers(), 1u);
    b = false;
    EXPECT_FALSE(right.isActive());
    EXPECT_EQ(log, (std::vector<std::string>{"right:0"}));

    // Both a and b are inactive by now, so the copy starts inactive; it follows a afterwards,
    // which shows that it has working inputs of its own.
    ActivationFlagMonitor copy(left);
    EXPECT_FALSE(copy.isActive());
    a = true;
    EXPECT_TRUE(copy.isActive());
    EXPECT_EQ(copy.getNumObservers(), 0u);
}

// The removal happens during a pass, and the exception then ends that pass early. The clean-up of
// removed entries has to run on this path too, or the list would keep a dead entry.
TEST(ActivationFlagMonitor, ObserverExceptionLeavesTheListUsable) {
    std::vector<std::string> log;
    Recorder a("a", log), b("b", log);
    ActivationFlagMonitor m;
    m.addObserver(&a);
    m.addObserver(&b);
    a.onChange = [&](bool) {
        m.removeObserver(&a);
        throw std::runtime_error("observer failed");
    };
    EXPECT_THROW(m = true, std::runtime_error);
    EXPECT_EQ(m.getNumObservers(), 1u); // compacted after the failed pass
    log.clear();
    // The failed assignment had already stored true, so setting false is a real change and reaches
    // b.
    m = false;
    EXPECT_EQ(log, (std::vector<std::string>{"b:0"}));
}

} // namespace
