// Interception: connection hooks and intercepted calls, through a test interceptor.

#include "framework/connect/typed_connector.h"
#include "tests/framework/connect/connect_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using connecttest::Answerer;
using connecttest::Journal;

namespace {

using Slave = vk::SlaveConnector<int(int)>;
using Peer = vk::PeerConnector<int(int)>;

// Routes every call to a fixed list of targets.
class RouteList : public vk::Interceptor::CallList {
public:
    explicit RouteList(std::vector<vk::InvokeBase*> targets) : targets_(std::move(targets)) {}
    vk::InvokeBase* next(vk::CallRecord* record) override {
        seen.push_back(*record);
        seen.back().list.reset(); // the record owns the list: keep no cycle
        return record->scratch < targets_.size() ? targets_[record->scratch++] : nullptr;
    }
    std::vector<vk::CallRecord> seen;

private:
    std::vector<vk::InvokeBase*> targets_;
};

class TestInterceptor : public vk::Interceptor {
public:
    explicit TestInterceptor(std::string name) : name(std::move(name)) {}

    int portConnect(const std::shared_ptr<EdgeLabel>&, vk::Port*, vk::Port*) override {
        return connectAnswer;
    }
    int peerConnect(const std::shared_ptr<EdgeLabel>&, vk::PeerConnectorBase* self,
                    vk::PeerConnectorBase* other, bool compatible) override {
        log.push_back(name + ": peerConnect " + (compatible ? "compatible" : "incompatible"));
        EXPECT_NE(self, nullptr);
        EXPECT_NE(other, nullptr);
        return connectAnswer;
    }
    int directedConnect(const std::shared_ptr<EdgeLabel>&, vk::DirectedConnectorBase* self,
                        vk::DirectedConnectorBase* other, bool compatible) override {
        log.push_back(name + ": directedConnect " + (compatible ? "compatible" : "incompatible"));
        EXPECT_NE(self, nullptr);
        EXPECT_NE(other, nullptr);
        return connectAnswer;
    }
    void disconnectAll(vk::InvokeBase&) override { log.push_back(name + ": disconnectAll"); }
    int portDisconnect(vk::Port*, vk::Port*) override { return 0; }
    bool peerDisconnect(vk::PeerConnectorBase*, vk::PeerConnectorBase*) override {
        log.push_back(name + ": peerDisconnect");
        return handleDisconnect;
    }
    bool directedDisconnect(vk::DirectedConnectorBase*, vk::DirectedConnectorBase*) override {
        log.push_back(name + ": directedDisconnect");
        return handleDisconnect;
    }
    void localChanged(vk::InvokeBase&, bool local) override {
        log.push_back(name + ": local " + (local ? "on" : "off"));
    }
    void detach(vk::InvokeBase& invocation) override {
        log.push_back(name + ": detach");
        EXPECT_EQ(invocation.self(), nullptr);
        EXPECT_EQ(invocation.interceptor(), nullptr);
    }
    CallListAnswer makeCallList(vk::InvokeBase&) override {
        ++callListsMade;
        lastList = std::make_shared<RouteList>(targets);
        return CallListAnswer{lastList, active, 42};
    }

    std::string name;
    std::vector<std::string> log;
    int connectAnswer = 0;
    bool handleDisconnect = false;
    std::vector<vk::InvokeBase*> targets;
    bool active = true;
    int callListsMade = 0;
    std::shared_ptr<RouteList> lastList;
};

class Label : public vk::Interceptor::EdgeLabel {
public:
    using EdgeLabel::EdgeLabel;
    std::shared_ptr<EdgeLabel> labelForPorts(vk::Port*, vk::Port*) override { return nullptr; }
};

struct ConnectCase {
    int answer;
    bool result;
    bool linked;
};

TEST(InterceptionHooks, ConnectAnswersDecideDirectedAndPeerConnections) {
    const ConnectCase cases[] = {{0, true, true}, {1, false, false}, {2, true, false}, {3, false, false},
                                 {7, true, true}};
    for (const ConnectCase& c : cases) {
        TestInterceptor interceptor("i");
        interceptor.connectAnswer = c.answer;
        Slave a, b;
        Peer p, q;
        a.invokeBase().setInterceptor(&interceptor, 0);
        p.invokeBase().setInterceptor(&interceptor, 0);
        EXPECT_EQ(a.connectTo(b), c.result) << c.answer;
        EXPECT_EQ(a.connectedTo().size(), c.linked ? 1u : 0u) << c.answer;
        EXPECT_EQ(p.connectTo(q), c.result) << c.answer;
        EXPECT_EQ(p.peers().size(), c.linked ? 1u : 0u) << c.answer;
        a.disconnectAll();
        p.disconnectAll();
        a.invokeBase().setInterceptor(nullptr, 0);
        p.invokeBase().setInterceptor(nullptr, 0);
    }
}

TEST(InterceptionHooks, AnInterceptorMayLinkAnIncompatiblePair) {
    TestInterceptor interceptor("i");
    Slave slave;
    vk::MasterConnector<int(int)> master;
    slave.invokeBase().setInterceptor(&interceptor, 0);
    EXPECT_TRUE(slave.connectTo(master));
    EXPECT_EQ(interceptor.log, (std::vector<std::string>{"i: directedConnect incompatible"}));
    slave.invokeBase().setInterceptor(nullptr, 0);
}

TEST(InterceptionHooks, ConnectAsksTheOtherSideThenThisSideThenTheLabel) {
    TestInterceptor mine("mine"), theirs("theirs"), labels("label");
    auto label = std::make_shared<Label>(&labels, 7);
    Slave a, b, c, d;
    a.invokeBase().setInterceptor(&mine, 0);
    b.invokeBase().setInterceptor(&theirs, 0);
    EXPECT_TRUE(a.connectToLabelled(b, label));
    EXPECT_TRUE(a.connectToLabelled(c, label));
    EXPECT_TRUE(d.connectToLabelled(c, label));
    EXPECT_EQ(theirs.log, (std::vector<std::string>{"theirs: directedConnect compatible"}));
    EXPECT_EQ(mine.log, (std::vector<std::string>{"mine: directedConnect compatible"}));
    EXPECT_EQ(labels.log, (std::vector<std::string>{"label: directedConnect compatible"}));
    a.invokeBase().setInterceptor(nullptr, 0);
    b.invokeBase().setInterceptor(nullptr, 0);
}

TEST(InterceptionHooks, DisconnectLocalAndTeardownAreReported) {
    TestInterceptor interceptor("i");
    {
        Slave a, b;
        Peer p, q;
        a.connectTo(b);
        p.connectTo(q);
        a.invokeBase().setInterceptor(&interceptor, 0);
        p.invokeBase().setInterceptor(&interceptor, 0);
        interceptor.handleDisconnect = true;
        EXPECT_TRUE(a.disconnectFrom(b));
        EXPECT_TRUE(p.disconnectFrom(q));
        EXPECT_EQ(a.connectedTo().size(), 1u) << "handled by the interceptor";
        EXPECT_EQ(p.peers().size(), 1u);
        interceptor.handleDisconnect = false;
        EXPECT_TRUE(a.disconnectFrom(b));
        EXPECT_TRUE(a.connectedTo().empty());
        a.setLocal(true);
        a.disconnectAll();
        p.disconnectAll(); // peers consult no hook here
    }
    EXPECT_EQ(interceptor.log,
              (std::vector<std::string>{"i: directedDisconnect", "i: peerDisconnect", "i: directedDisconnect",
                                        "i: local on", "i: disconnectAll", "i: detach", "i: disconnectAll",
                                        "i: detach"}));
}

// A caller whose calls an interceptor routes to connectors it is not linked to.
class InterceptedCalls : public ::testing::Test {
protected:
    void SetUp() override {
        caller.invokeBase().setInterceptor(&interceptor, 0);
        caller.enableInterception();
        first.addBehaviour(onFirst.binding());
        second.addBehaviour(onSecond.binding());
        interceptor.targets = {&first.invokeBase(), &second.invokeBase()};
    }
    void TearDown() override { caller.invokeBase().setInterceptor(nullptr, 0); }

    Journal journal;
    Answerer onFirst{journal, "first", 1}, onSecond{journal, "second", 2};
    TestInterceptor interceptor{"i"};
    Slave caller, first, second;
};

TEST_F(InterceptedCalls, EveryTargetIsCalledAndTheLastResultReturned) {
    EXPECT_TRUE(caller.callIdDispatch);
    EXPECT_EQ(caller(5), 2);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"first(5)", "second(5)"}));
    ASSERT_NE(interceptor.lastList, nullptr);
    const vk::CallRecord& record = interceptor.lastList->seen.front();
    EXPECT_EQ(record.invocation, &caller.invokeBase());
    EXPECT_EQ(record.listWord, 42u);
    EXPECT_EQ(record.callIdConnector, static_cast<const void*>(static_cast<vk::ConnectorBase*>(&caller)));
    EXPECT_EQ(record.callIdSequence, 1u);
    EXPECT_EQ(interceptor.callListsMade, 1);
}

TEST_F(InterceptedCalls, InactiveOrEmptyListsCallNothing) {
    interceptor.active = false;
    EXPECT_EQ(caller(5), 0);
    interceptor.active = true;
    interceptor.lastList->valid = false;
    interceptor.targets.clear();
    EXPECT_EQ(caller(5), 0);
    EXPECT_TRUE(journal.entries.empty());
    EXPECT_EQ(interceptor.callListsMade, 2);
}

TEST_F(InterceptedCalls, AListMarkedInvalidIsReplacedBeforeTheNextWalk) {
    caller(1);
    caller(1);
    EXPECT_EQ(interceptor.callListsMade, 1);
    interceptor.lastList->valid = false;
    interceptor.targets = {&first.invokeBase()};
    EXPECT_EQ(caller(1), 1);
    EXPECT_EQ(interceptor.callListsMade, 2);
}

TEST_F(InterceptedCalls, DirectedTargetsInCallIdDispatchSeeTheMark) {
    Slave target;
    std::vector<vk::CallId> seen;
    struct Recorder {
        std::vector<vk::CallId>* seen;
        int onCall(vk::CallId id, int) {
            seen->push_back(id);
            return 3;
        }
    } recorder{&seen};
    target.addCallIdBehaviour(vk::BehaviourBinding(&recorder, &Recorder::onCall));
    for (int i = 0; i < 4; ++i)
        target(0);
    EXPECT_EQ(target.currentCallId().sequence, 5u);
    interceptor.targets = {&target.invokeBase()};
    EXPECT_EQ(caller(1), 3);
    target(0);
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[4].connector, static_cast<const void*>(&caller.invokeBase()));
    EXPECT_EQ(seen[4].sequence, vk::CallId::kForwardedMark);
    EXPECT_EQ(seen[5].sequence, 6u) << "the marked number 5 is never handed out";
}

TEST_F(InterceptedCalls, AMarkOnATargetThatResolvesToAPlainFormIsDropped) {
    EXPECT_TRUE(first.callIdDispatch) << "unresolved targets are marked";
    caller(1);
    EXPECT_EQ(first.currentCallId().sequence, 1u);
    EXPECT_EQ(first.currentCallId().connector,
              static_cast<const void*>(static_cast<vk::ConnectorBase*>(&first)));
}

TEST_F(InterceptedCalls, EnablingTwiceWalksTwice) {
    caller.enableInterception();
    caller(1);
    EXPECT_EQ(journal.entries.size(), 4u);
    caller.disableInterception();
    journal.entries.clear();
    caller(1);
    EXPECT_EQ(journal.entries.size(), 2u);
    caller.disableInterception();
    EXPECT_TRUE(caller.isUnbound());
}

TEST(InterceptedPeerCalls, PeerTrampolinesIgnoreForwardedCalls) {
    TestInterceptor outer("outer"), inner("inner");
    Peer caller, target;
    Journal journal;
    Answerer onTarget(journal, "target", 4);
    caller.invokeBase().setInterceptor(&outer, 0);
    target.invokeBase().setInterceptor(&inner, 0);
    caller.enableInterception();
    target.enableInterception();
    target.addBehaviour(onTarget.binding());
    outer.targets = {&target.invokeBase()};
    EXPECT_EQ(caller(1), 4);
    EXPECT_EQ(inner.callListsMade, 0) << "the forwarded call carried the mark";
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"target(1)"}));
    // A call made on the target itself is walked.
    target(2);
    EXPECT_EQ(inner.callListsMade, 1);
    caller.invokeBase().setInterceptor(nullptr, 0);
    target.invokeBase().setInterceptor(nullptr, 0);
}

TEST(InterceptedCallsWithoutInterceptor, CallsStillReachTheBoundImplementations) {
    Journal journal;
    Answerer impl(journal, "impl", 6);
    Slave caller, callee;
    caller.connectTo(callee);
    callee.addBehaviour(impl.binding());
    caller.enableInterception();
    EXPECT_EQ(caller(1), 6);
    EXPECT_EQ(caller.callBinding,
              vk::BehaviourBinding(&caller, &vk::ConcreteConnectorBaseT<int, int>::callWithCallId));
    caller.disableInterception();
    EXPECT_EQ(caller(1), 6);
    EXPECT_EQ(caller.callBinding, impl.binding());
    EXPECT_EQ(journal.entries.size(), 2u);
}

} // namespace
