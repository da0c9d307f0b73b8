// An instance as a client of other instances' events and counters, behind a real global instance:
// event specifications expanded into streams (with glibc fnmatch as the judge of name patterns), and
// the instruction-counter total.

#include "debug/tolvi/services/tolvi_instance_event.h"
#include "tests/debug/tolvi/global/client_test_support.h"
#include "tests/debug/tolvi/global/global_test_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace gitest {
namespace {

// An instance with the event service.
struct EventTarget {
    EventTarget(TolviConnectionInterface& connection, const std::string& name)
        : instance(&connection, name, kTolviThrowOnFailedRegistration), events(&instance) {}
    void addSource(const std::string& name, const std::vector<std::string>& fields) {
        EventSourceEntry& source = events.addEventSource(name);
        for (const std::string& field : fields)
            source.addField(field, "uint", 8, "a field");
    }
    uint64_t id() const { return instance.getInstanceId(); }
    TolviInstance instance;
    TolviInstanceEvent events;
};

class ClientEvents : public ::testing::Test {
protected:
    ClientEvents() : client(&gi, "tool.client", kTolviThrowOnFailedRegistration) {}
    EventTarget& target(const std::string& name) {
        targets.push_back(std::make_unique<EventTarget>(gi, name));
        return *targets.back();
    }
    std::vector<EventStreamInfo> parse(const std::string& spec, uint64_t defaultInstId) {
        std::vector<EventStreamInfo> list;
        client.parseEventSpec(spec, list, defaultInstId);
        return list;
    }
    static std::vector<std::string> namesOf(const std::vector<EventStreamInfo>& list) {
        std::vector<std::string> out;
        for (const EventStreamInfo& s : list)
            out.push_back(s.eventSourceInfo.instanceInfo.instName + "." + s.evSrcName);
        return out;
    }

    TolviGlobalInstance gi;
    TolviInstance client;
    std::deque<std::unique_ptr<EventTarget>> targets;
};

TEST_F(ClientEvents, EmptyItemsAndSyntaxErrors) {
    EventTarget& a = target("component.a");
    a.addSource("INST", {"PC"});
    EXPECT_TRUE(parse("", a.id()).empty());

    struct Case {
        const char* spec;
        int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {"INST:", E_unknown_event_source,
         "The pattern '' did not match any instance and/or event source in any instance"},
        {"INST(", E_syntax_error, "Syntax error in event spec 'INST(' (missing closing parenthesis)"},
        {"INST(a)b", E_syntax_error, "Syntax error in event spec 'INST(a)b' (missing closing parenthesis)"},
        {"INST)", E_unknown_event_source,
         "The pattern 'INST)' did not match any instance and/or event source in any instance"},
        {"INST(Q)", E_unknown_event_field, "Pattern 'Q' did not match any event field"},
    };
    for (const Case& c : cases) {
        const Failure f = failure([&] { parse(c.spec, a.id()); });
        EXPECT_EQ(c.code, f.code) << c.spec;
        EXPECT_EQ(c.message, f.message) << c.spec;
    }
    EXPECT_EQ(int32_t(E_json_parse_error), failure([&] { parse("INST(level=nope)", a.id()); }).code);
}

TEST_F(ClientEvents, FieldSelection) {
    EventTarget& a = target("component.a");
    a.addSource("INST", {"PC", "PA", "X"});
    struct Case {
        const char* spec;
        bool hasFields;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"INST", false, {}},
        {"INST()", true, {}},
        {"INST(~PC)", true, {"PA", "X"}},
        {"INST(PC+~P*)", true, {}},
        {"INST(*+~P*+PC)", true, {"X"}},
        {"INST(X+P*+PC)", true, {"X", "PC", "PA"}},
        {"INST(level=3)", true, {}},
        {"INST(*+level=3)", true, {"PC", "PA", "X"}},
    };
    for (const Case& c : cases) {
        const std::vector<EventStreamInfo> list = parse(c.spec, a.id());
        ASSERT_EQ(1u, list.size()) << c.spec;
        const EventStreamInfo& s = list[0];
        EXPECT_EQ(c.hasFields, s.hasFields) << c.spec;
        EXPECT_EQ(c.fields, s.fields) << c.spec;
        EXPECT_EQ(a.id(), s.sInstId);
        EXPECT_EQ(0u, s.evSrcId);
        EXPECT_EQ("INST", s.evSrcName);
        EXPECT_EQ(~uint64_t(0), s.esId);
        EXPECT_EQ(~uint64_t(0), s.ecInstId);
        EXPECT_EQ("component.a", s.eventSourceInfo.instanceInfo.instName);
        EXPECT_EQ(3u, s.eventSourceInfo.fields.size());
    }
    const EventStreamInfo withOption = parse("INST(level=3+level=[\"x\"]+n=-2)", a.id())[0];
    ASSERT_EQ(2u, withOption.options.size());
    EXPECT_EQ(TolviValueType::Array, withOption.options.at("level").type);
    EXPECT_EQ(TolviValue::makeS64(-2), withOption.options.at("n"));
    EXPECT_EQ(TolviValue::makeU64(3), parse("INST(level=3)", a.id())[0].options.at("level"));
}

TEST_F(ClientEvents, InstancesDefaultInstanceAndRemoval) {
    EventTarget& a = target("component.a");
    EventTarget& b = target("component.b");
    EventTarget& c = target("component.c");
    for (EventTarget* t : {&a, &b, &c})
        t->addSource("INST", {"PC"});
    b.addSource("OTHER", {});

    EXPECT_EQ((std::vector<std::string>{"component.a.INST"}), namesOf(parse("INST", a.id())));
    EXPECT_EQ((std::vector<std::string>{"component.b.INST"}), namesOf(parse("INST", b.id())));
    EXPECT_EQ((std::vector<std::string>{"component.b.INST"}), namesOf(parse("component.b.INST", a.id())));
    EXPECT_EQ((std::vector<std::string>{"component.a.INST", "component.b.INST", "component.c.INST"}),
              namesOf(parse("*.INST", a.id())));
    EXPECT_EQ(int32_t(E_unknown_event_source), failure([&] { parse("OTHER", a.id()); }).code);
    EXPECT_TRUE(parse("*.INST:~*.INST", a.id()).empty());
    EXPECT_EQ((std::vector<std::string>{"component.a.INST", "component.c.INST"}),
              namesOf(parse("*.INST:~component.b.INST:~nothing", a.id())));
    // A bare name removes only the default instance's source.
    EXPECT_EQ((std::vector<std::string>{"component.b.INST", "component.c.INST"}),
              namesOf(parse("*.INST:~INST", a.id())));

    // Records already in the list take part in the expansion.
    std::vector<EventStreamInfo> list(1);
    list[0].evSrcName = "component.c.*";
    client.parseEventSpec("OTHER", list, b.id());
    EXPECT_EQ((std::vector<std::string>{"component.c.INST", "component.b.OTHER"}), namesOf(list));

    // An expansion that fails keeps what it made so far.
    list.clear();
    EXPECT_EQ(int32_t(E_unknown_event_source),
              failure([&] { client.parseEventSpec("*.INST:nope", list, 0); }).code);
    EXPECT_EQ(3u, list.size());
}

// Seeded instance and source names, patterns judged by fnmatch against "instance.source" of every
// source and the bare name of the default instance's sources.
TEST_F(ClientEvents, NamePatternsAgreeWithFnmatch) {
    std::mt19937 rng(16131);
    const std::string alphabet = "ab.*?";
    EventTarget& x = target("x.ab");
    EventTarget& y = target("y?b");
    std::vector<std::pair<EventTarget*, std::string>> sources;
    for (EventTarget* t : {&x, &y}) {
        std::set<std::string> names;
        while (names.size() < 5)
            names.insert(randomName(rng, alphabet));
        for (const std::string& n : names) {
            t->addSource(n, {});
            sources.emplace_back(t, n);
        }
    }
    std::vector<std::string> names;
    for (const auto& s : sources)
        names.push_back(s.first->instance.getInstanceName() + "." + s.second);
    std::vector<std::string> patterns;
    for (int i = 0; i < 300; ++i)
        patterns.push_back(randomPattern(rng, alphabet, names));
    std::vector<std::pair<std::string, std::string>> questions;
    for (const std::string& p : patterns)
        for (size_t i = 0; i < sources.size(); ++i) {
            questions.emplace_back(p, names[i]);
            questions.emplace_back(p, sources[i].second);
        }
    const std::vector<bool> matches = fnmatchOracle(questions);
    ASSERT_EQ(questions.size(), matches.size());

    // Every other instance of the registry offers other sources; only ours are counted.
    size_t q = 0, found = 0;
    for (const std::string& p : patterns) {
        std::vector<std::string> expected;
        for (size_t i = 0; i < sources.size(); ++i, q += 2)
            if (matches[q] || (sources[i].first == &x && matches[q + 1])) expected.push_back(names[i]);
        std::vector<EventStreamInfo> list;
        list.emplace_back();
        list[0].evSrcName = p;
        try {
            client.matchEventSources(list, x.id(), "x.ab,y?b");
        } catch (const TolviErrorException& e) {
            EXPECT_EQ(int32_t(E_unknown_event_source), e.getErrorCode()) << p;
        }
        EXPECT_EQ(expected, namesOf(list)) << p;
        found += !expected.empty();
    }
    EXPECT_GT(found, 50u);
}

class InstructionCount : public ::testing::Test {
protected:
    InstructionCount() : client(&gi, "tool.client", kTolviThrowOnFailedRegistration) {}
    ResourceTarget& target(const std::string& name) {
        targets.push_back(std::make_unique<ResourceTarget>(gi, name));
        return *targets.back();
    }
    // A resource of group "Simulation" tagged as counter with the given value.
    void counter(ResourceTarget& t, const TolviValue& tag, std::vector<uint64_t> data,
                 uint64_t bitWidth = 64) {
        ResourceEntry& e = t.add("Simulation", "count", "numeric", bitWidth);
        e.info.tags["isInstructionCounter"] = tag;
        t.value(e.info.rscId).data = std::move(data);
    }

    TolviGlobalInstance gi;
    TolviInstance client;
    std::deque<std::unique_ptr<ResourceTarget>> targets;
};

TEST_F(InstructionCount, WithoutCountersTheTotalIsZero) {
    target("component.empty").add("Other", "R");
    int32_t count = -1;
    EXPECT_EQ(0u, client.getTotalInstructionCount(&count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(0u, client.getTotalInstructionCount());
}

TEST_F(InstructionCount, SumsTheCountersThatAreTaggedTrue) {
    ResourceTarget& a = target("component.a");
    counter(a, TolviValue::makeString("yes"), {5});
    counter(a, TolviValue::makeString("someday"), {1000});
    counter(a, TolviValue::makeBool(false), {1000});
    counter(a, TolviValue::makeU64(2), {7});
    a.add("Other", "notSimulation").info.tags["isInstructionCounter"] = TolviValue::makeBool(true);
    target("component.noSimulationGroup").add("Other", "R");
    ResourceTarget& b = target("component.b");
    counter(b, TolviValue::makeBool(true), {}, 0);
    counter(b, TolviValue::makeDouble(-0.0), {1000});
    counter(b, TolviValue::makeDouble(0.5), {100});
    int32_t count = -1;
    EXPECT_EQ(112u, client.getTotalInstructionCount(&count));
    EXPECT_EQ(3, count);
}

TEST_F(InstructionCount, TheSumWraps) {
    ResourceTarget& a = target("component.a");
    counter(a, TolviValue::makeBool(true), {uint64_t(1) << 63});
    counter(target("component.b"), TolviValue::makeBool(true), {uint64_t(1) << 63});
    int32_t count = -1;
    EXPECT_EQ(0u, client.getTotalInstructionCount(&count));
    EXPECT_EQ(2, count);
}

TEST_F(InstructionCount, AFailingInstanceListLeavesTheCountUntouched) {
    counter(target("component.a"), TolviValue::makeBool(true), {9});
    TolviInstance lonely(nullptr, "tool.lonely", 0);
    int32_t count = -1;
    EXPECT_EQ(0u, lonely.getTotalInstructionCount(&count));
    EXPECT_EQ(-1, count);
}

} // namespace
} // namespace gitest
