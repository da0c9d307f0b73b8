// How a typed connector resolves and dispatches calls.

#include "framework/connect/typed_connector.h"
#include "tests/framework/connect/connect_test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

using connecttest::Answerer;
using connecttest::CapturedStreams;
using connecttest::Journal;

namespace {
using connecttest::pointerText;

using IntSlave = vk::SlaveConnector<int(int)>;
using IntBase = vk::ConcreteConnectorBaseT<int, int>;

enum class Form { Direct, Normal, CallId, Defaults, Undefined };

vk::BehaviourBinding routine(IntBase& c, Form form) {
    switch (form) {
    case Form::Normal:
        return vk::BehaviourBinding(&c, &IntBase::callNormal);
    case Form::CallId:
        return vk::BehaviourBinding(&c, &IntBase::callWithCallId);
    case Form::Defaults:
        return vk::BehaviourBinding(&c, &IntBase::callDefaults);
    case Form::Undefined:
        return vk::BehaviourBinding(&c, &IntBase::callUndefined);
    case Form::Direct:
        break;
    }
    return vk::BehaviourBinding();
}

struct DispatchCase {
    const char* name;
    std::vector<int> normals;  // answers of normal bindings on the callee, in order
    std::vector<int> callIds;  // answers of call-id bindings on the callee
    std::vector<int> defaults; // answers of default bindings on the caller
    Form form;
    int directIndex; // for Direct: index into normals, or into defaults when there are no normals
    int result;
    std::vector<std::string> journal; // of one call with argument 5
};

void PrintTo(const DispatchCase& c, std::ostream* out) { *out << c.name; }

class DispatchForms : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchForms, ResolvesOnceAndReachesTheRightBindings) {
    const DispatchCase& c = GetParam();
    Journal journal;
    std::vector<std::unique_ptr<Answerer>> implementations;
    IntSlave caller;
    IntSlave callee;
    ASSERT_TRUE(caller.connectTo(callee));
    for (size_t i = 0; i < c.callIds.size(); ++i) {
        implementations.push_back(std::make_unique<Answerer>(journal, "c" + std::to_string(i), c.callIds[i]));
        callee.addCallIdBehaviour(implementations.back()->callIdBinding());
    }
    std::vector<vk::BehaviourBinding> normals, defaults;
    for (size_t i = 0; i < c.normals.size(); ++i) {
        implementations.push_back(std::make_unique<Answerer>(journal, "n" + std::to_string(i), c.normals[i]));
        normals.push_back(implementations.back()->binding());
        callee.addBehaviour(normals.back());
    }
    for (size_t i = 0; i < c.defaults.size(); ++i) {
        implementations.push_back(
            std::make_unique<Answerer>(journal, "d" + std::to_string(i), c.defaults[i]));
        defaults.push_back(implementations.back()->binding());
        caller.addDefaultBehaviour(defaults.back());
    }

    // Unresolved until the first call.
    EXPECT_EQ(caller.callBinding, vk::BehaviourBinding(&caller, &IntBase::resolveAndCall));
    EXPECT_TRUE(caller.callIdDispatch);

    CapturedStreams streams;
    const int first = caller(5);
    const vk::BehaviourBinding resolved = caller.callBinding;
    const int second = caller(5);
    const std::string output = streams.finish();

    EXPECT_EQ(first, c.result);
    EXPECT_EQ(second, c.result);
    EXPECT_EQ(caller.callBinding, resolved) << "the second call resolved again";
    if (c.form == Form::Direct)
        EXPECT_EQ(resolved, normals.empty() ? defaults[c.directIndex] : normals[c.directIndex]);
    else
        EXPECT_EQ(resolved, routine(caller, c.form));
    EXPECT_EQ(caller.callIdDispatch, c.form == Form::CallId);

    std::vector<std::string> twice = c.journal;
    for (std::string entry : c.journal) {
        // Call-id bindings see the next sequence number on the second call.
        auto hash = entry.find("#1(");
        if (hash != std::string::npos)
            entry.replace(hash, 3, "#2(");
        twice.push_back(entry);
    }
    EXPECT_EQ(journal.entries, twice);
    if (c.form == Form::Undefined)
        EXPECT_EQ(output.find("*** Call to undefined behaviour:\n"), 0u) << output;
    else
        EXPECT_EQ(output, "");
}

INSTANTIATE_TEST_SUITE_P(
    Connectors, DispatchForms,
    ::testing::Values(
        DispatchCase{"OneNormal", {10}, {}, {}, Form::Direct, 0, 10, {"n0(5)"}},
        DispatchCase{"TwoNormals", {1, 2}, {}, {}, Form::Normal, 0, 2, {"n0(5)", "n1(5)"}},
        DispatchCase{"TwoNormalsReversed", {7, 3}, {}, {}, Form::Normal, 0, 3, {"n0(5)", "n1(5)"}},
        DispatchCase{"CallIdOnly", {}, {4}, {}, Form::CallId, 0, 4, {"c0#1(5)"}},
        DispatchCase{"CallIdThenNormal", {8}, {4}, {}, Form::CallId, 0, 8, {"c0#1(5)", "n0(5)"}},
        DispatchCase{"OneDefault", {}, {}, {6}, Form::Direct, 0, 6, {"d0(5)"}},
        DispatchCase{"TwoDefaults", {}, {}, {6, 9}, Form::Defaults, 0, 9, {"d0(5)", "d1(5)"}},
        DispatchCase{"DefaultsSilencedByANormal", {3}, {}, {6, 9}, Form::Direct, 0, 3, {"n0(5)"}},
        DispatchCase{"NothingBound", {}, {}, {}, Form::Undefined, 0, 0, {}}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

TEST(Dispatch, ChangesInvalidateAndOnlyTheNextCallResolves) {
    Journal journal;
    Answerer one(journal, "one", 1), two(journal, "two", 2);
    IntSlave caller, callee;
    caller.addDefaultBehaviour(one.binding());
    EXPECT_EQ(caller(0), 1);
    EXPECT_EQ(caller.callBinding, one.binding());

    // A burst of changes leaves the connector unresolved until the next call.
    callee.addBehaviour(two.binding());
    caller.connectTo(callee);
    caller.disconnectFrom(callee);
    caller.connectTo(callee);
    EXPECT_EQ(caller.callBinding, vk::BehaviourBinding(&caller, &IntBase::resolveAndCall));
    EXPECT_EQ(caller.activeList(), nullptr);
    EXPECT_EQ(caller(0), 2);
    EXPECT_EQ(caller.callBinding, two.binding());

    // Without the connection the default answers again.
    caller.disconnectFrom(callee);
    EXPECT_EQ(caller(0), 1);
}

TEST(Dispatch, CallIdsCountPerConnectorAndNestedCallsTakeTheNextNumber) {
    IntSlave connector;
    std::vector<vk::CallId> seen;
    struct Recorder {
        IntSlave* connector;
        std::vector<vk::CallId>* seen;
        int onCall(vk::CallId id, int value) {
            seen->push_back(id);
            if (value > 0)
                (*connector)(value - 1); // re-entrant call on the same connector
            return value;
        }
    } recorder{&connector, &seen};
    connector.addCallIdBehaviour(vk::BehaviourBinding(&recorder, &Recorder::onCall));
    EXPECT_EQ(connector.currentCallId().sequence, 1u);

    EXPECT_EQ(connector(0), 0);
    EXPECT_EQ(connector(0), 0);
    EXPECT_EQ(connector(2), 2); // 3, then nested 4 and 5
    const void* self = static_cast<const vk::ConnectorBase*>(&connector);
    ASSERT_EQ(seen.size(), 5u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].connector, self);
        EXPECT_EQ(seen[i].sequence, i + 1);
    }
    EXPECT_EQ(connector.currentCallId().sequence, 6u);
    EXPECT_EQ(connector.nextCallId().sequence, 7u);

    // A resolution to any other form keeps the sequence where it was.
    connector.removeCallIdBehaviour(vk::BehaviourBinding(&recorder, &Recorder::onCall));
    Journal journal;
    Answerer plain(journal, "plain", 1);
    connector.addBehaviour(plain.binding());
    connector(0);
    EXPECT_EQ(connector.currentCallId().sequence, 6u);
}

TEST(Dispatch, UndefinedCallsReportEveryTimeAndReturnTheNeutralValue) {
    vk::SlaveConnector<int(int)> connector;
    connector.setName("lonely");
    const std::string self = pointerText(static_cast<vk::DirectedConnectorBase*>(&connector));
    const std::string expectedOnce = "*** Call to undefined behaviour:\n"
                                     "SlaveConnector:  lonely(" +
                                     self +
                                     "), not local, connected to 0 slaves\n"
                                     "  connected from 0 masters\n"
                                     "Active behaviour list @" +
                                     pointerText(connector.getBehaviourList()) +
                                     ": 0 normal behaviours\n"
                                     "0 call id behaviours\n"
                                     "0 normal precall bindings\n"
                                     "0 call id precall bindings\n";
    CapturedStreams streams;
    const int first = connector(1);
    const int second = connector(2);
    const std::string output = streams.finish();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(output, expectedOnce + expectedOnce);
    EXPECT_TRUE(connector.isUnbound());
}

TEST(Dispatch, UndefinedReportGoesToStandardErrorAndTheDumpToStandardOutput) {
    vk::MasterConnector<void()> connector;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    connector();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "*** Call to undefined behaviour:\n");
    EXPECT_EQ(out.rfind("MasterConnector: (unused connector)(", 0), 0u) << out;
}

// Stand-ins for the result types of the built-in protocols.
enum StandInStatus { StandInOk = 0, StandInError = 3 };
struct StandInResult {
    int status = 0;
    long detail = 0;
};

TEST(Dispatch, UnboundCallsAnswerTheZeroValueOfEveryResultType) {
    CapturedStreams streams; // the reports themselves are checked above
    EXPECT_EQ((vk::SlaveConnector<bool()>()()), false);
    EXPECT_EQ((vk::SlaveConnector<unsigned long(int)>()(3)), 0ul);
    EXPECT_EQ((vk::SlaveConnector<char*(unsigned)>()(1u)), nullptr);
    EXPECT_EQ((vk::PeerConnector<double()>()()), 0.0);
    EXPECT_EQ((vk::MasterConnector<std::string(const std::string&)>()("x")), "");
    const StandInResult result = vk::SlaveConnector<StandInResult(int, int, int, int, int)>()(1, 2, 3, 4, 5);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.detail, 0);
    unsigned long count = 77;
    EXPECT_EQ((vk::SlaveConnector<StandInStatus(unsigned long&, bool)>()(count, true)), StandInOk);
    EXPECT_EQ(count, 77ul) << "out-arguments are left alone";
    streams.finish();
}

TEST(Dispatch, BroadcastMembersGetTheirOwnCopiesOfByValueArguments) {
    vk::PeerConnector<void(std::string)> connector;
    std::vector<std::string> seen;
    struct Member {
        std::vector<std::string>* seen;
        void take(std::string text) {
            seen->push_back(text);
            text = "changed";
        }
    } a{&seen}, b{&seen};
    connector.addBehaviour(vk::BehaviourBinding(&a, &Member::take));
    connector.addBehaviour(vk::BehaviourBinding(&b, &Member::take));
    connector(std::string("original"));
    EXPECT_EQ(seen, (std::vector<std::string>{"original", "original"}));
}

TEST(Dispatch, AThrowingMemberEndsTheBroadcastAndTheCallIdStaysUsed) {
    IntSlave connector;
    Journal journal;
    struct Thrower {
        int fail(vk::CallId, int) { throw std::runtime_error("member failed"); }
    } thrower;
    Answerer after(journal, "after", 1);
    connector.addCallIdBehaviour(vk::BehaviourBinding(&thrower, &Thrower::fail));
    connector.addBehaviour(after.binding());
    EXPECT_THROW(connector(1), std::runtime_error);
    EXPECT_TRUE(journal.entries.empty());
    EXPECT_EQ(connector.currentCallId().sequence, 2u);
}

struct Base {
    virtual ~Base() = default;
    virtual int which(int v) { return v; }
};
struct Derived : Base {
    int which(int v) override { return v * 100; }
};

TEST(Dispatch, AVirtualMemberBoundThroughItsBaseReachesTheOverride) {
    Derived derived;
    IntSlave connector;
    connector.addBehaviour(vk::BehaviourBinding(static_cast<Base*>(&derived), &Base::which));
    EXPECT_TRUE(connector.localBindings().normals().front().isVirtual());
    EXPECT_EQ(connector(3), 300);
}

// A member that rewires the connector it is called through, and calls it again, while the connector
// broadcasts: the outer broadcast goes on over the bindings it started with.
TEST(Dispatch, ABroadcastKeepsWalkingWhenAMemberRewiresTheDirectedConnector) {
    IntSlave caller, callee;
    caller.connectTo(callee);
    Journal journal;
    Answerer late(journal, "late", 9);
    struct Rewirer {
        IntSlave* caller;
        IntSlave* callee;
        Answerer* late;
        Journal* journal;
        int calls = 0;
        int rewire(int value) {
            journal->add("rewire");
            if (calls++ == 0) {
                callee->addBehaviour(late->binding());
                callee->removeBehaviour(vk::BehaviourBinding(this, &Rewirer::rewire));
                (*caller)(0); // rebuilds the list the outer broadcast walks
            }
            return value;
        }
    } rewirer{&caller, &callee, &late, &journal};
    Answerer other(journal, "other", 2);
    callee.addBehaviour(vk::BehaviourBinding(&rewirer, &Rewirer::rewire));
    callee.addBehaviour(other.binding());
    EXPECT_EQ(caller(1), 2);
    EXPECT_EQ(caller(1), 9);
    EXPECT_EQ(journal.entries,
              (std::vector<std::string>{"rewire", "other(0)", "late(0)", "other(1)", "other(1)", "late(1)"}));
}

TEST(Dispatch, ABroadcastKeepsWalkingWhenAMemberDissolvesThePeerGroup) {
    vk::PeerConnector<void(int)> a, b;
    a.connectTo(b);
    std::vector<std::string> seen;
    struct Member {
        const char* name;
        std::vector<std::string>* seen;
        vk::PeerConnector<void(int)>* peer = nullptr;
        void hit(int) {
            seen->push_back(name);
            if (peer) {
                peer->disconnectAll(); // frees the group whose list is being walked
                peer = nullptr;
            }
        }
    } first{"first", &seen, &b}, second{"second", &seen};
    a.addBehaviour(vk::BehaviourBinding(&first, &Member::hit));
    b.addBehaviour(vk::BehaviourBinding(&second, &Member::hit));
    a(1);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
    seen.clear();
    a(1);
    EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
}

TEST(Dispatch, PlainFunctionsAreCalledThroughTheirTrampoline) {
    static bool lastFlag;
    struct Fn {
        static int twice(int v, bool flag) {
            lastFlag = flag;
            return 2 * v;
        }
    };
    vk::SlaveConnector<int(int, bool)> connector;
    connector.addBehaviour(vk::BehaviourBinding::fromFunction(&Fn::twice));
    EXPECT_EQ(connector(21, true), 42);
    EXPECT_TRUE(lastFlag);
    EXPECT_EQ(connector(1, false), 2);
    EXPECT_FALSE(lastFlag);
}

TEST(Dispatch, OutOfLineInvokeCallsAnyBindingOfTheSignature) {
    Journal journal;
    Answerer answerer(journal, "a", 11);
    EXPECT_EQ(IntBase::invoke(answerer.binding(), 4), 11);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"a(4)"}));
}

} // namespace

namespace {

TEST(Dispatch, NewConnectorsStartUnresolvedAndShareTheSignaturesRoutines) {
    vk::SlaveConnector<void()> slave;
    vk::MasterConnector<void()> master;
    vk::PeerConnector<void()> peer;
    using Base = vk::ConcreteConnectorBaseT<void>;
    struct Case {
        const char* what;
        Base& typed;
        vk::ConnectorBase& core;
    } cases[] = {{"slave", slave, slave}, {"master", master, master}, {"peer", peer, peer}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.typed.callBinding, vk::BehaviourBinding(&c.typed, &Base::resolveAndCall)) << c.what;
        EXPECT_EQ(c.typed.callBinding.adjustment, 0) << c.what;
        EXPECT_TRUE(c.typed.callIdDispatch) << c.what;
        EXPECT_EQ(c.core.activeList(), nullptr) << c.what;
        EXPECT_EQ(c.core.getName(), "(unused connector)") << c.what;
        EXPECT_EQ(c.core.currentCallId(), (vk::CallId{&c.core, 1})) << c.what;
        EXPECT_EQ(c.core.nextCallId(), (vk::CallId{&c.core, 2})) << c.what;
    }
    EXPECT_EQ(slave.callBinding.function, peer.callBinding.function) << "one resolver per signature";
    EXPECT_EQ(slave.kind(), vk::DirectedConnectorBase::Slave);
    EXPECT_EQ(master.kind(), vk::DirectedConnectorBase::Master);
    EXPECT_FALSE(slave.isLocal());
    EXPECT_TRUE(slave.connectedTo().empty() && slave.connectedFrom().empty());
}

} // namespace
