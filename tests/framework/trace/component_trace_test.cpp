// The component trace: name order, hidden sources, interface look-ups, target texts, lifetimes.
#include "framework/trace/component_trace.h"
#include "framework/trace/event_source.h"
#include "framework/util/environment.h"
#include "tests/framework/trace/trace_test_support.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using vk::ComponentTrace;
using vk::EventSourceBase;

std::vector<std::string> visibleNames(ComponentTrace& t) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < t.getNumOfTraceSources(); ++i)
        names.push_back(t.getTraceSource(i)->getName());
    return names;
}

TEST(ComponentTrace, SourcesAreEnumeratedInNameOrder) {
    ComponentTrace t("comp", "type");
    EventSourceBase b("b", ""), a("a", ""), c("c", ""), aa("aa", "");
    t.addTraceSource(&b);
    t.addTraceSource(&a);
    t.addTraceSource(&c);
    EXPECT_EQ(visibleNames(t), (std::vector<std::string>{"a", "b", "c"}));
    t.addTraceSource(&aa);
    EXPECT_EQ(visibleNames(t), (std::vector<std::string>{"a", "aa", "b", "c"}));
    EXPECT_EQ(t.indexOfSource("b"), 2);
    EXPECT_EQ(b.getSourceIndex(), 2);
    EXPECT_EQ(t.indexOfSource("zz"), -1);
    EXPECT_EQ(t.getTraceSource("c"), &c);
    EXPECT_EQ(t.getTraceSource("cc"), nullptr);
    EXPECT_EQ(t.getTraceSource(4u), nullptr);
    EXPECT_EQ(b.getOwner(), &t);
}

TEST(ComponentTrace, HiddenSourcesAreFoundByNameOnly) {
    vltest::ScopedEnv hiddenNotShown("VELORA_SHOW_HIDDEN_TRACE_SOURCES", nullptr);
    ComponentTrace t("comp", "type");
    EventSourceBase shown("shown", ""), secret("secret", "");
    t.addTraceSource(&shown);
    t.addHiddenTraceSource(&secret);
    EXPECT_EQ(t.getNumOfTraceSources(), 1u);
    EXPECT_EQ(t.getNumHiddenTraceSources(), 1u);
    EXPECT_EQ(t.getTraceSource("secret"), &secret);
    EXPECT_EQ(t.getHiddenTraceSource(0), &secret);
    EXPECT_EQ(secret.getSourceIndex(), -1);
}

TEST(ComponentTrace, ShowHiddenSetting) {
    struct Case {
        const char* value; // null: unset
        bool shown;
    } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"0x10", true}};
    for (const Case& c : cases) {
        vltest::ScopedEnv shown("VELORA_SHOW_HIDDEN_TRACE_SOURCES", c.value);
        ComponentTrace t;
        EventSourceBase hidden("hidden", "");
        t.addHiddenTraceSource(&hidden);
        EXPECT_EQ(t.getNumOfTraceSources(), c.shown ? 1u : 0u) << (c.value ? c.value : "unset");
    }
}

TEST(ComponentTrace, ObtainInterfaceAnswersItsOwnNameAndPassesTheRest) {
    vltest::FakeDebugInterface owner;
    ComponentTrace& t = owner.trace;
    for (uint32_t rev : {0u, 1u, 2u}) {
        uint32_t actual = 99;
        EXPECT_EQ(t.ObtainInterface("ComponentTraceInterface1", rev, &actual), &t);
        EXPECT_EQ(actual, 2u);
    }
    owner.lookups = 0;
    owner.answerTrace = false;
    EXPECT_EQ(t.ObtainInterface("ComponentTraceInterface1", 3, nullptr), nullptr);
    EXPECT_EQ(owner.lookups, 1); // passed to the owner
    EXPECT_EQ(t.ObtainInterface(vk::DebugTargetQueries::kInterfaceName, 0, nullptr), &owner);

    ComponentTrace lonely;
    EXPECT_EQ(lonely.ObtainInterface("anything", 0, nullptr), nullptr);
}

TEST(ComponentTrace, TargetTextsAreFetchedOnceTheyCanBe) {
    ComponentTrace t;
    EXPECT_STREQ(t.getComponentName(), "");
    vltest::FakeDebugInterface owner("", "Cache");
    owner.failFeatures = true;
    t.setOwnerInterface(&owner);
    EXPECT_STREQ(t.getComponentName(), "");
    EXPECT_EQ(owner.featureQueries, 1);
    owner.failFeatures = false;
    EXPECT_STREQ(t.getComponentName(), "Cache");
    EXPECT_STREQ(t.getComponentType(), "1.0");
    EXPECT_EQ(owner.featureQueries, 2); // not asked again once fetched

    const std::string longName(2000, 'n');
    ComponentTrace fixed(longName.c_str(), nullptr);
    EXPECT_EQ(std::string(fixed.getComponentName()), longName.substr(0, 1023));
    EXPECT_STREQ(fixed.getComponentType(), "");
}

TEST(ComponentTrace, OwnedSourcesAreDeletedOnceAndOthersForgetTheirOwner) {
    struct Tracked : EventSourceBase {
        Tracked(const char* name, int& deaths) : EventSourceBase(name, ""), deaths_(deaths) {}
        ~Tracked() override { ++deaths_; }
        int& deaths_;
    };
    int deaths = 0;
    EventSourceBase outside("outside", "");
    {
        ComponentTrace t;
        auto* owned = new Tracked("owned", deaths);
        t.addOwnedTraceSource(owned);
        t.addOwnedTraceSource(owned); // added twice, deleted once
        t.addOwnedHiddenTraceSource(new Tracked("hiddenOwned", deaths));
        t.addTraceSource(&outside);
        {
            EventSourceBase early("early", "");
            t.addTraceSource(&early);
            EXPECT_EQ(t.getNumOfTraceSources(), 4u);
        } // leaves the lists
        EXPECT_EQ(t.getNumOfTraceSources(), 3u);
        EXPECT_EQ(t.getTraceSource("early"), nullptr);
    }
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(outside.getOwner(), nullptr);
    EXPECT_EQ(outside.getSourceIndex(), -1);
}

TEST(ComponentTrace, BypassDisplayNames) {
    EventSourceBase named("READ", ""), unnamed("", "");
    EXPECT_EQ(EventSourceBase::getBypassDisplayName(&named), "<UNKNOWN COMPONENT>.READ");

    vltest::FakeDebugInterface withInstance("cluster.l2", "L2");
    withInstance.trace.addTraceSource(&named);
    withInstance.trace.addTraceSource(&unnamed);
    EXPECT_EQ(EventSourceBase::getBypassDisplayName(&named), "cluster.l2.READ");
    EXPECT_EQ(EventSourceBase::getBypassDisplayName(&unnamed), "cluster.l2.<UNNAMED TRACE>");

    vltest::FakeDebugInterface withoutInstance("", "Counter");
    withoutInstance.trace.addTraceSource(&named);
    EXPECT_EQ(EventSourceBase::getBypassDisplayName(&named), "<UNKNOWN Counter>.READ");
}

TEST(ComponentTrace, ADebugInterfaceOfAnotherMakeIsAskedThroughTheStandardCalls) {
    vltest::StandardDebugInterface owner;
    EventSourceBase named("READ", "");
    owner.trace.addTraceSource(&named);
    EXPECT_STREQ(owner.trace.getComponentName(), "CoreModel");
    EXPECT_STREQ(owner.trace.getComponentType(), "11.20");
    EXPECT_EQ(EventSourceBase::getBypassDisplayName(&named), "cluster.cpu0.READ");
    owner.failInfo = true;
    EXPECT_EQ(EventSourceBase::getBypassDisplayName(&named), "<UNKNOWN CoreModel>.READ");

    // A name that fills its whole field ends within it.
    vltest::StandardDebugInterface full;
    full.targetName = std::string(2000, 'n');
    EXPECT_EQ(std::string(full.trace.getComponentName()), std::string(1023, 'n'));

    vltest::StandardDebugInterface failing;
    failing.failFeatures = true;
    EXPECT_STREQ(failing.trace.getComponentName(), "");
    failing.failFeatures = false;
    EXPECT_STREQ(failing.trace.getComponentName(), "CoreModel"); // asked again after a failure
}

} // namespace
