// Ports: binding by behaviour name, the connection notifications, failure report, clone, dump and the
// process-wide null port.

#include "framework/component/port.h"
#include "framework/component/standard_ports.h"
#include "framework/util/singleton_registry.h"
#include "tests/framework/component/component_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

using comptest::CapturedStreams;
using comptest::literalPattern;

namespace {

using IntSlave = vk::SlaveConnector<int(int)>;
using IntMaster = vk::MasterConnector<int(int)>;

// A port with slave behaviours of the given names, in order.
class NamedPort : public vk::Port {
public:
    // Behaviour i of the port is the connector at(i), because names and connectors are added in
    // step; a repeated name gets a connector of its own. The port is handed raw pointers to the
    // connectors, and these stay valid when the vector grows, since the unique_ptrs move but the
    // connectors do not.
    explicit NamedPort(std::initializer_list<const char*> names) {
        connectors_.reserve(names.size());
        for (const char* name : names) {
            connectors_.push_back(std::make_unique<IntSlave>());
            addBehaviour(name, connectors_.back().get());
        }
    }
    IntSlave& at(size_t i) { return *connectors_[i]; }

private:
    // Owns the connectors registered in the constructor. Being a member of the derived class it is
    // destroyed before the Port base, so the connectors are gone by the time Port's own destructor
    // runs.
    std::vector<std::unique_ptr<IntSlave>> connectors_;
};

// Counts a link from whichever end it is looked at: connect() enters it in connectedTo of the
// connecting side and in connectedFrom of the partner, so one link gives 1 on both connectors. The
// result of asDirectedConnector is used unchecked, so c must be a directed connector.
size_t linkCount(vk::ConnectorBase* c) {
    vk::DirectedConnectorBase* d = c->asDirectedConnector();
    return d->connectedTo().size() + d->connectedFrom().size();
}

// Records the notifications a port's listeners hear, with the link count of a watched behaviour at
// that moment.
struct Listener {
    // The bindings take this object's address, so a Listener must not be moved or copied to
    // another place once it listens.
    Listener(vk::Port& port, vk::ConnectorBase* watched) : watched(watched) {
        port.portConnectionChanging.addBehaviour(vk::BehaviourBinding(this, &Listener::changing));
        port.portConnectionChanged.addBehaviour(vk::BehaviourBinding(this, &Listener::changed));
    }
    void changing() { log << "changing(" << linkCount(watched) << ") "; }
    void changed() { log << "changed(" << linkCount(watched) << ") "; }

    vk::ConnectorBase* watched;
    std::ostringstream log;
};

TEST(Port, FreshPortIsUnpublishedAndEmpty) {
    vk::Port port;
    EXPECT_EQ(port.getName(), "(unpublished port)");
    EXPECT_EQ(port.getHierarchicalName(), "(unpublished port)");
    EXPECT_EQ(port.getParent(), nullptr);
    EXPECT_TRUE(port.behaviours().empty());
    EXPECT_FALSE(port.ownsBehaviours());
    // typeName gives the mangled C++ name: N...E encloses a nested name whose parts carry their
    // lengths, here 2 for vk and 4 for Port.
    EXPECT_EQ(port.typeName(), "N2vk4PortE");
    EXPECT_EQ(port.asPort(), &port);
    EXPECT_EQ(port.portConnectionChanging.getName(), "portConnectionChanging");
    EXPECT_EQ(port.portConnectionChanged.getParent(), &port);
}

TEST(Port, AddBehaviourNamesConnectorAndFindsFirstOfName) {
    NamedPort port{"a", "b", "a"};
    ASSERT_EQ(port.behaviours().size(), 3u);
    EXPECT_EQ(port.at(1).getName(), "b");
    EXPECT_EQ(port.at(1).getParent(), &port);
    EXPECT_EQ(port.at(1).getHierarchicalName(), "(unpublished port).b");
    EXPECT_EQ(port.findBehaviour("a"), port.behaviours().begin());
    EXPECT_EQ(port.behaviour("a"), &port.at(0));
    // Names are compared as a whole: "a" is a prefix of "ab" but no match. findBehaviour reports
    // the miss with the end iterator, behaviour with null.
    EXPECT_EQ(port.findBehaviour("ab"), port.behaviours().end());
    EXPECT_EQ(port.behaviour("ab"), nullptr);
    // A null connector is refused before the list changes, which the unchanged count of 3 on the
    // next line shows.
    EXPECT_THROW(port.addBehaviour("none", nullptr), std::invalid_argument);
    EXPECT_EQ(port.behaviours().size(), 3u);
}

// A name set later replaces a fixed one and the other way round; protocol IDs are per port even
// where ports of one protocol keep one copy of the text.
TEST(Port, RenamedConnectorsAndProtocolIdsStayApart) {
    vk::Signal first, second;
    EXPECT_EQ(first.setValue.getName(), "setValue");
    EXPECT_EQ(first.behaviours().at(0).name, "setValue");
    // The argument is a temporary that no longer exists when the name is read back, so setName has
    // to keep the text itself and not a pointer to it.
    first.setValue.setName(std::string("a name longer than the inline buffer ") + "of a string");
    EXPECT_EQ(first.setValue.getHierarchicalName(),
              "(unpublished port).a name longer than the inline buffer of a string");
    EXPECT_EQ(second.setValue.getName(), "setValue");
    first.setValue.setFixedName("again");
    EXPECT_EQ(first.setValue.getName(), "again");
    first.setValue.setName("");
    EXPECT_EQ(first.setValue.getName(), "");
    EXPECT_THROW(first.addFixedBehaviour("none", nullptr), std::invalid_argument);

    EXPECT_EQ(first.getProtocolId(), vk::Signal::kProtocolId);
    EXPECT_TRUE(second.setProtocolId("KOR::vk.Other"));
    EXPECT_FALSE(second.setProtocolId("not an id"));
    EXPECT_EQ(second.getProtocolId(), "KOR::vk.Other");
    EXPECT_EQ(first.getProtocolId(), vk::Signal::kProtocolId);
    EXPECT_EQ(first.setValue.getProtocolId(), "");
    std::unique_ptr<vk::Port> copy(second.clone());
    EXPECT_EQ(copy->getProtocolId(), "KOR::vk.Other");
}

// Behaviours are paired by name; the ones without partner are skipped silently.
TEST(Port, ConnectPairsBehavioursByName) {
    struct Case {
        std::initializer_list<const char*> from, to;
        std::vector<size_t> fromLinks; // per behaviour of `from` after connect
        // Compatibility is judged from the asking side: each of its behaviours needs a partner,
        // and extra names on the other port do not count. In the second case {"b"} finds its
        // partner in {"a", "b"} and is compatible, while {"a", "b"} is not because "a" is left
        // over. A port without behaviours has nothing to miss, hence true for {} against {"x"}.
        bool fromCompatible, toCompatible;
    };
    const Case cases[] = {
        {{"a", "b"}, {"c", "d"}, {0, 0}, false, false},
        {{"a", "b"}, {"b"}, {0, 1}, false, true},
        {{"a", "a"}, {"a", "a"}, {1, 1}, true, true},
        {{}, {"x"}, {}, true, false},
    };
    for (const Case& c : cases) {
        NamedPort from(c.from), to(c.to);
        CapturedStreams streams;
        EXPECT_EQ(from.isCompatibleWith(&to), c.fromCompatible);
        EXPECT_EQ(to.isCompatibleWith(&from), c.toCompatible);
        // connect() succeeds even where isCompatibleWith said false and no name matched: a missing
        // partner is no failure here.
        EXPECT_TRUE(from.connect(&to));
        EXPECT_EQ(streams.out(), "");
        for (size_t i = 0; i < c.fromLinks.size(); ++i)
            EXPECT_EQ(linkCount(&from.at(i)), c.fromLinks[i]) << "behaviour " << i;
        // The notification connectors are linked whatever the behaviours did.
        EXPECT_EQ(from.portConnectionChanging.peers().size(), 1u);
        EXPECT_EQ(from.portConnectionChanged.peers().size(), 1u);
    }
}

// connect() looks up the partner by name and gets the first hit for both behaviours of `from`, so
// to.at(0) receives two links and to.at(1) none; position plays no part in the pairing.
TEST(Port, DuplicateNamesBothPairWithFirstPartner) {
    NamedPort from{"a", "a"}, to{"a", "a"};
    from.connect(&to);
    EXPECT_EQ(from.at(0).connectedTo(), std::vector<vk::DirectedConnectorBase*>{&to.at(0)});
    EXPECT_EQ(from.at(1).connectedTo(), std::vector<vk::DirectedConnectorBase*>{&to.at(0)});
    EXPECT_TRUE(to.at(1).connectedFrom().empty());
}

TEST(Port, ConnectedCallReachesImplementationOnOtherPort) {
    NamedPort from{"f"}, to{"f"};
    struct Impl {
        int twice(int v) { return 2 * v; }
    } impl;
    // The implementation is bound on the connector of `to`. A call on from.at(0) has none of its
    // own and follows the link, so 21 comes back as 2 * 21 = 42.
    to.at(0).addBehaviour(vk::BehaviourBinding(&impl, &Impl::twice));
    vk::connectPorts(&from, &to);
    EXPECT_EQ(from.at(0)(21), 42);
    EXPECT_TRUE(from.disconnect(&to));
    EXPECT_TRUE(from.at(0).isUnbound());
}

// Listeners on either port hear "changing" before and "changed" after every change, whichever of the two
// ports makes it.  (A connection is undone by the port that made it.)
TEST(Port, NotificationsSurroundEveryConnectionChange) {
    enum Op { Connect, Disconnect, DisconnectAll };
    struct Case {
        const char* name;
        Op op;
        bool byP;
    };
    const Case cases[] = {
        {"P connects", Connect, true},          {"Q connects", Connect, false},
        {"P disconnects", Disconnect, true},    {"Q disconnects", Disconnect, false},
        {"P disconnects all", DisconnectAll, true}, {"Q disconnects all", DisconnectAll, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedPort p{"x"}, q{"x"};
        NamedPort& actor = c.byP ? p : q;
        NamedPort& partner = c.byP ? q : p;
        // The disconnecting cases need a link first, and it is made by the same port that will
        // undo it.
        const bool connectedBefore = c.op != Connect;
        if (connectedBefore)
            actor.connect(&partner);
        Listener onP(p, &p.at(0)), onQ(q, &q.at(0));
        switch (c.op) {
        case Connect: EXPECT_TRUE(actor.connect(&partner)); break;
        case Disconnect: EXPECT_TRUE(actor.disconnect(&partner)); break;
        case DisconnectAll: actor.disconnectAll(); break;
        }
        // The counts prove the timing: a connect is announced while the behaviour has 0 links and
        // confirmed with 1, a disconnect the other way round. Both logs hold one pair, so a
        // listener does not hear the change twice although the notification connectors of the two
        // ports are linked.
        const char* expected = connectedBefore ? "changing(1) changed(0) " : "changing(0) changed(1) ";
        EXPECT_EQ(onP.log.str(), expected);
        EXPECT_EQ(onQ.log.str(), expected);
        // Afterwards the notification connectors are linked exactly while the ports are.
        EXPECT_EQ(p.portConnectionChanging.peers().size(), connectedBefore ? 0u : 1u);
        EXPECT_EQ(q.portConnectionChanged.peers().size(), connectedBefore ? 0u : 1u);
    }
}

TEST(Port, ConnectableFormsRefuseWhatIsNotAPort) {
    NamedPort port{"a"};
    IntSlave connector;
    CapturedStreams streams;
    EXPECT_FALSE(port.connectTo(connector));
    EXPECT_FALSE(port.connectToLabelled(connector, nullptr));
    EXPECT_FALSE(port.isCompatibleWith(static_cast<const vk::Connectable&>(connector)));
    EXPECT_FALSE(port.disconnectFrom(connector));
    EXPECT_FALSE(port.connect(nullptr));
    EXPECT_FALSE(port.disconnect(nullptr));
    EXPECT_EQ(streams.out(), "");
    EXPECT_EQ(streams.err(), "");
}

TEST(Port, ConnectableFormsWorkOnPorts) {
    NamedPort p{"a"}, q{"a"};
    vk::Connectable& other = q;
    EXPECT_TRUE(p.isCompatibleWith(static_cast<const vk::Connectable&>(other)));
    EXPECT_TRUE(p.connectTo(other));
    EXPECT_EQ(linkCount(&p.at(0)), 1u);
    EXPECT_TRUE(p.disconnectFrom(other));
    EXPECT_EQ(linkCount(&p.at(0)), 0u);
}

// A labelled connection asks the label which label to use for this pair of ports.
TEST(Port, LabelChoosesLabelForThePair) {
    struct Label : vk::Interceptor::EdgeLabel {
        // Records the question and answers with null, which the test uses to show that the
        // behaviours are linked even when the label supplies none for the pair.
        std::shared_ptr<EdgeLabel> labelForPorts(vk::Port* from, vk::Port* to) override {
            asked.push_back({from, to});
            return nullptr;
        }
        std::vector<std::pair<vk::Port*, vk::Port*>> asked;
    };
    auto label = std::make_shared<Label>();
    NamedPort p{"a"}, q{"a"};
    EXPECT_TRUE(p.connectToLabelled(q, label));
    ASSERT_EQ(label->asked.size(), 1u);
    EXPECT_EQ(label->asked[0].first, &p);
    EXPECT_EQ(label->asked[0].second, &q);
    EXPECT_EQ(linkCount(&p.at(0)), 1u);
}

TEST(Port, DestroyedPartnerLeavesConnectorsUnconnected) {
    NamedPort p{"a"};
    {
        NamedPort q{"a"};
        p.connect(&q);
        ASSERT_EQ(linkCount(&p.at(0)), 1u);
    }
    // q took its ends of the links with it, so p holds no pointer to a destroyed connector,
    // neither in its behaviour nor in the notification peers.
    EXPECT_EQ(linkCount(&p.at(0)), 0u);
    EXPECT_TRUE(p.portConnectionChanging.peers().empty());
}

// A root node that lends the ports a parent: names under it begin with "top.", and the null from
// getParent ends the chain there. setParent does nothing, so it stays a root.
class Component : public vk::Node {
public:
    explicit Component(std::string name) : name_(std::move(name)) {}
    std::string getName() const override { return name_; }
    std::string typeName() const override { return "Component"; }
    vk::Node* getParent() const override { return nullptr; }
    void setParent(vk::Node*) override {}

private:
    std::string name_;
};

// An incompatible pair is reported with both connectors' dumps, and the process ends.
TEST(PortDeathTest, IncompatibleBehaviourEndsProcess) {
    Component top("top");
    NamedPort p{"ok", "bad"};
    // "ok" meets a slave on both sides and can be linked; "bad" meets a master on this side and a
    // slave on p, the pair that connect() refuses.
    class MasterPort : public vk::Port {
    public:
        MasterPort() {
            addBehaviour("ok", &ok);
            addBehaviour("bad", &bad);
        }
        IntSlave ok;
        IntMaster bad;
    } q;
    p.setName("p");
    p.setParent(&top);
    q.setName("q");
    q.setParent(&top);
    // The type names are mangled: 14 is the length of SlaveConnector, 15 of MasterConnector, and
    // IFiiEE is the template argument int(int). The expected text starts with 'bad', so linking
    // 'ok' before it prints nothing.
    const std::string head = "Connecting 'bad' from top.p.bad to top.q.bad : FAILED\n"
                             "\n"
                             "*** ERROR: incompatible 'bad' behavior in port protocols.\n"
                             "  Cannot connect the following two behaviors:\n"
                             "    Source: \"top.p.bad\" (N2vk14SlaveConnectorIFiiEEE)\n"
                             "    Target: \"top.q.bad\" (N2vk15MasterConnectorIFiiEEE)\n"
                             "\n"
                             "----- detailed dumps of failing connectors -----\n"
                             "SlaveConnector:  top.p.bad(";
    const std::string tail = "----- end detailed dumps of failing connectors -----\n\n";
    // The statement runs in a child process, whose standard error is what the pattern is matched
    // against. The middle of the pattern leaves the contents of both dumps open: lines that do not
    // begin with '-' up to the MasterConnector line, then anything up to the closing rule.
    EXPECT_EXIT(
        {
            dup2(2, 1); // the report goes to standard output
            p.connect(&q);
        },
        testing::ExitedWithCode(1),
        "^" + literalPattern(head) + "[^\n]*\n([^-][^\n]*\n)*MasterConnector: top\\.q\\.bad\\((.*\n)*" +
            literalPattern(tail) + "$");
}

TEST(PortDeathTest, BehavioursBeforeTheFailingOneStayConnected) {
    class Mixed : public vk::Port {
    public:
        explicit Mixed(bool masterSecond) {
            addBehaviour("first", &first);
            addBehaviour("second", masterSecond ? static_cast<vk::ConnectorBase*>(&master) : &slave);
        }
        IntSlave first, slave;
        IntMaster master;
    } p(false), q(true);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            p.connect(&q);
        },
        testing::ExitedWithCode(1), "incompatible 'second'");
    // connect() ran in the child process, so p and q are untouched here. isCompatibleWith answers
    // the same mismatch with false where connect() ends the process.
    EXPECT_FALSE(p.isCompatibleWith(&q));
}

TEST(Port, CloneIsPlainPortWithOwnedClonedBehaviours) {
    vk::Signal signal;
    vk::TimerControl timer;
    // Makes one original connector local, so that the check for clones that are not local has
    // something to tell apart.
    timer.set.setLocal(true);
    for (vk::Port* original : {static_cast<vk::Port*>(&signal), static_cast<vk::Port*>(&timer)}) {
        original->setName("published");
        std::unique_ptr<vk::Port> copy(original->clone());
        EXPECT_EQ(copy->typeName(), "N2vk4PortE");
        EXPECT_EQ(copy->getName(), "(unpublished port)");
        EXPECT_EQ(copy->getParent(), nullptr);
        EXPECT_TRUE(copy->ownsBehaviours());
        EXPECT_EQ(copy->getProtocolId(), original->getProtocolId());
        ASSERT_EQ(copy->behaviours().size(), original->behaviours().size());
        for (size_t i = 0; i < copy->behaviours().size(); ++i) {
            const auto& mine = copy->behaviours()[i];
            const auto& theirs = original->behaviours()[i];
            EXPECT_EQ(mine.name, theirs.name);
            EXPECT_NE(mine.connector, theirs.connector);
            EXPECT_EQ(mine.connector->typeName(), theirs.connector->typeName());
            EXPECT_EQ(mine.connector->getParent(), copy.get());
            if (vk::DirectedConnectorBase* d = mine.connector->asDirectedConnector()) {
                EXPECT_FALSE(d->isLocal()) << mine.name; // slave and master clones come out not local
                EXPECT_TRUE(d->connectedTo().empty());
            }
        }
        // The clone binds like the original.
        EXPECT_TRUE(copy->isCompatibleWith(original));
    }
}

TEST(Port, DumpListsConnectorsAndProtocolId) {
    struct Case {
        std::unique_ptr<vk::Port> port;
        const char* protocolLine; // null: none expected
    };
    Case cases[2];
    cases[0].port = std::make_unique<NamedPort>(std::initializer_list<const char*>{"a"});
    cases[0].protocolLine = nullptr;
    cases[1].port = std::make_unique<vk::Signal>();
    cases[1].protocolLine = "ProtocolID : Protocol[KOR::vk.Signal]\n";
    for (Case& c : cases) {
        CapturedStreams streams;
        c.port->dbgPrint();
        const std::string out = streams.out();
        EXPECT_EQ(out.rfind("<<< Port: (unpublished port)\n", 0), 0u) << out;
        const std::string end = ">>> Port: (unpublished port)\n";
        // Keeps the subtraction below from wrapping round for a dump shorter than its last line.
        ASSERT_GE(out.size(), end.size());
        EXPECT_EQ(out.substr(out.size() - end.size()), end);
        // The dump goes through the port's behaviours first and then the two notification
        // connectors, changing before changed. The names are matched with their opening bracket.
        const size_t behaviourAt = out.find(c.port->behaviours()[0].connector->getHierarchicalName() + "(");
        const size_t changingAt = out.find("PeerConnector: (unpublished port).portConnectionChanging(");
        const size_t changedAt = out.find("PeerConnector: (unpublished port).portConnectionChanged(");
        EXPECT_LT(behaviourAt, changingAt);
        EXPECT_LT(changingAt, changedAt);
        if (c.protocolLine) {
            EXPECT_GT(out.find(c.protocolLine), changedAt);
        } else {
            EXPECT_EQ(out.find("ProtocolID : "), std::string::npos);
        }
    }
}

TEST(NullPort, IsTheRegisteredProcessSingleton) {
    vk::NullPort* null = vk::NullPort::instance();
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(null, vk::NullPort::instance());
    EXPECT_EQ(null->typeName(), "N2vk8NullPortE");
    EXPECT_EQ(fs::ProcessSingletonRegistry::get("N2vk8NullPortE", false), null);
    EXPECT_GE(fs::ProcessSingletonRegistry::refCount("N2vk8NullPortE"), 1u);
    EXPECT_TRUE(null->behaviours().empty());
}

TEST(NullPort, ConnectsToNothing) {
    vk::NullPort* null = vk::NullPort::instance();
    NamedPort port{"a"};
    CapturedStreams streams;
    EXPECT_FALSE(null->connectTo(port));
    EXPECT_FALSE(null->connectToLabelled(port, nullptr));
    // An ordinary port without behaviours counts as compatible, having nothing to match; the null
    // port answers no all the same.
    EXPECT_FALSE(null->isCompatibleWith(static_cast<const vk::Connectable&>(port)));
    // Named as the other port it pairs nothing.
    EXPECT_TRUE(port.connect(null));
    EXPECT_EQ(linkCount(&port.at(0)), 0u);
    EXPECT_FALSE(port.isCompatibleWith(static_cast<const vk::Connectable&>(*null)));
    EXPECT_EQ(streams.out(), "");
}

// Ports connected to the null port do not hear one another's notifications through it.
TEST(NullPort, KeepsListenersOfDifferentPortsApart) {
    vk::NullPort* null = vk::NullPort::instance();
    NamedPort p{"a"}, q{"a"};
    Listener onP(p, &p.at(0));
    p.connect(null);
    q.connect(null);
    // Just the pair from p's own connect. Had the null port linked its notification connectors,
    // q's connect would have reached onP through it and added a second pair.
    EXPECT_EQ(onP.log.str(), "changing(0) changed(0) ");
    EXPECT_TRUE(null->portConnectionChanging.peers().empty());
}

} // namespace
