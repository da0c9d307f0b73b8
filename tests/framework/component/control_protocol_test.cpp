// The built-in control protocol: its behaviour list, and how its calls travel down and up a component
// tree wired the way the component bases wire it.

#include "framework/component/control_protocol.h"
#include "tests/framework/component/component_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using comptest::BehaviourShape;
using comptest::CapturedStreams;
using comptest::ControlledComponent;
using comptest::shape;

namespace {

using vk::MasterConnector;
using vk::PeerConnector;
using vk::SlaveConnector;
using StringQuery = std::string(const std::string&);

TEST(VKControlProtocol, BehaviourListIsFixed) {
    vk::VKControlProtocol port;
    const std::vector<BehaviourShape> expected = {
        shape<SlaveConnector<void(const vk::Params&)>>("configure", 'S'),
        shape<SlaveConnector<void()>>("init", 'S'),
        shape<SlaveConnector<void()>>("interconnect", 'S'),
        shape<SlaveConnector<void(int)>>("reset", 'S'),
        shape<SlaveConnector<void(const std::string&)>>("loadApplicationFile", 'S'),
        shape<SlaveConnector<void(const char*, cp::SerializationInterface*)>>("serializeState", 'S'),
        shape<SlaveConnector<void()>>("interrupt", 'S'),
        shape<SlaveConnector<void()>>("disconnect", 'S'),
        shape<SlaveConnector<void()>>("terminate", 'S'),
        shape<SlaveConnector<void(vk::CAInterfaceMap&, const std::string&)>>("populateREBOMap", 'S'),
        shape<SlaveConnector<void()>>("step", 'S'),
        shape<SlaveConnector<StringQuery>>("getProperty", 'S'),
        shape<SlaveConnector<StringQuery>>("bypass", 'S'),
        shape<MasterConnector<StringQuery>>("callSimEngine", 'M'),
        shape<SlaveConnector<void()>>("run", 'S'),
        shape<SlaveConnector<void()>>("stop", 'S'),
        shape<PeerConnector<void()>>("idle", 'P'),
        shape<MasterConnector<void()>>("quit", 'M'),
        shape<SlaveConnector<void(vk::SimulationEngine*)>>("setSimulationEngine", 'S'),
        shape<MasterConnector<void(const std::string&, int)>>("message", 'M'),
        shape<SlaveConnector<void(const std::string&, const std::string&, const std::string&)>>(
            "setParameterAttribute", 'S'),
    };
    EXPECT_EQ(comptest::shapesOf(port), expected);
    EXPECT_EQ(port.getProtocolId(), "KOR::Builtin.ControlProtocol");
    EXPECT_FALSE(port.ownsBehaviours());
    EXPECT_EQ(port.typeName(), "N2vk17VKControlProtocolE");
    // Same class where the debug protocol has the same signature.
    EXPECT_EQ(port.loadApplicationFile.typeName(), vk::SlaveConnector<void(const std::string&)>().typeName());
    for (const auto& entry : port.behaviours()) {
        if (vk::DirectedConnectorBase* d = entry.connector->asDirectedConnector()) {
            EXPECT_FALSE(d->isLocal()) << entry.name;
        }
        EXPECT_TRUE(entry.connector->defaultBindings().empty()) << entry.name;
    }
}

// With nothing bound a call reports itself and answers the signature's default; nothing stops.
TEST(VKControlProtocol, UnboundCallsReportAndReturnDefaults) {
    vk::VKControlProtocol port;
    struct Case {
        const char* behaviour;
        const char* dumpHead;
        std::function<std::string()> call;
    };
    const Case cases[] = {
        {"init", "SlaveConnector:  (unpublished port).init(", [&] { port.init(); return std::string(); }},
        {"getProperty", "SlaveConnector:  (unpublished port).getProperty(", [&] { return port.getProperty("x"); }},
        {"message", "MasterConnector: (unpublished port).message(",
         [&] { port.message("text", 1); return std::string(); }},
        {"callSimEngine", "MasterConnector: (unpublished port).callSimEngine(",
         [&] { return port.callSimEngine("request"); }},
        {"idle", "PeerConnector: (unpublished port).idle(", [&] { port.idle(); return std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CapturedStreams streams;
        EXPECT_EQ(c.call(), "");
        EXPECT_EQ(streams.err(), "*** Call to undefined behaviour:\n");
        EXPECT_EQ(streams.out().rfind(c.dumpHead, 0), 0u) << streams.out();
    }
}

// A controller (the simulation host's port) over a component with one child.
class ControlTree : public testing::Test {
protected:
    ControlTree() : top(new ControlledComponent("top")), child(new ControlledComponent("child")) {
        top->addChild(child);
        controller.connect(top->findPort("$control"));
    }
    ~ControlTree() override { delete top; }

    struct Implementation {
        explicit Implementation(std::vector<std::string>& log, std::string who) : log(log), who(std::move(who)) {}
        void configure(const vk::Params& params) {
            log.push_back(who + ".configure");
            seen = &params;
        }
        void init() { log.push_back(who + ".init"); }
        void reset(int level) { log.push_back(who + ".reset(" + std::to_string(level) + ")"); }
        void populate(vk::CAInterfaceMap& map, const std::string& prefix) {
            log.push_back(who + ".populateREBOMap");
            map[prefix + who] = nullptr;
        }
        void message(const std::string& text, int severity) {
            log.push_back(who + " heard '" + text + "' " + std::to_string(severity));
        }
        std::string callSimEngine(const std::string& request) { return who + " answers " + request; }
        void quit() { log.push_back(who + ".quit"); }
        void idle() { log.push_back(who + ".idle"); }

        std::vector<std::string>& log;
        std::string who;
        const vk::Params* seen = nullptr;
    };

    void bindComponent(vk::VKControlProtocol& port, Implementation& impl) {
        port.configure.addBehaviour(vk::BehaviourBinding(&impl, &Implementation::configure));
        port.init.addBehaviour(vk::BehaviourBinding(&impl, &Implementation::init));
        port.reset.addBehaviour(vk::BehaviourBinding(&impl, &Implementation::reset));
        port.populateREBOMap.addBehaviour(vk::BehaviourBinding(&impl, &Implementation::populate));
    }

    vk::VKControlProtocol controller;
    ControlledComponent* top;
    ControlledComponent* child;
    std::vector<std::string> log;
};

TEST_F(ControlTree, LifecycleCallsReachTheWholeTree) {
    Implementation topImpl(log, "top"), childImpl(log, "child");
    bindComponent(top->controlPort, topImpl);
    bindComponent(child->controlPort, childImpl);
    const vk::Params& params = comptest::opaqueParams();
    controller.configure(params);
    controller.init();
    controller.reset(0);
    EXPECT_EQ(log, (std::vector<std::string>{"top.configure", "child.configure", "top.init", "child.init",
                                             "top.reset(0)", "child.reset(0)"}));
    EXPECT_EQ(topImpl.seen, &params);
    EXPECT_EQ(childImpl.seen, &params);
    EXPECT_EQ(child->controlPort.getHierarchicalName(), "top.child.$control");
    EXPECT_EQ(child->controlPort.init.getHierarchicalName(), "top.child.$control.init");
}

// populateREBOMap of a component's "$control" is local: the component collects its children itself.
TEST_F(ControlTree, PopulateREBOMapStopsAtTheComponent) {
    Implementation topImpl(log, "top"), childImpl(log, "child");
    bindComponent(top->controlPort, topImpl);
    bindComponent(child->controlPort, childImpl);
    vk::CAInterfaceMap map;
    ASSERT_FALSE(controller.populateREBOMap.isUnbound());
    controller.populateREBOMap(map, "");
    EXPECT_EQ(log, std::vector<std::string>{"top.populateREBOMap"});
    EXPECT_EQ(map.size(), 1u);
    // What the component base does for its children: call on its internal port.
    top->controlProtocol.populateREBOMap(map, "top.");
    EXPECT_EQ(log.back(), "child.populateREBOMap");
    EXPECT_EQ(map.count("top.child"), 1u);
}

TEST_F(ControlTree, RequestsTravelUpToTheController) {
    Implementation host(log, "host");
    controller.message.addBehaviour(vk::BehaviourBinding(&host, &Implementation::message));
    controller.callSimEngine.addBehaviour(vk::BehaviourBinding(&host, &Implementation::callSimEngine));
    controller.quit.addBehaviour(vk::BehaviourBinding(&host, &Implementation::quit));
    controller.idle.addBehaviour(vk::BehaviourBinding(&host, &Implementation::idle));
    ASSERT_FALSE(child->controlPort.message.isUnbound());
    child->controlPort.message("low on tea", 0);
    top->controlPort.quit();
    EXPECT_EQ(child->controlPort.callSimEngine("stats"), "host answers stats");
    child->controlPort.idle(); // the peer group spans the tree
    controller.idle();
    EXPECT_EQ(log, (std::vector<std::string>{"host heard 'low on tea' 0", "host.quit", "host.idle", "host.idle"}));
}

TEST_F(ControlTree, UnheardMessageTakesTheUndefinedPath) {
    ASSERT_TRUE(child->controlPort.message.isUnbound());
    CapturedStreams streams;
    child->controlPort.message("nobody listens", -1);
    EXPECT_EQ(streams.err(), "*** Call to undefined behaviour:\n");
    EXPECT_EQ(streams.out().rfind("MasterConnector: top.child.$control.message(", 0), 0u);
}

TEST_F(ControlTree, ImplementationExceptionsReachTheCaller) {
    struct Thrower {
        void init() { throw std::runtime_error("init failed"); }
    } thrower;
    child->controlPort.init.addBehaviour(vk::BehaviourBinding(&thrower, &Thrower::init));
    EXPECT_THROW(controller.init(), std::runtime_error);
}

// Two control ports connect pair by pair; destroying either leaves the other unconnected.
TEST(VKControlProtocol, ConnectsToItsOwnKindAndDetachesOnDestruction) {
    for (bool destroyFirst : {true, false}) {
        auto a = std::make_unique<vk::VKControlProtocol>();
        auto b = std::make_unique<vk::VKControlProtocol>();
        EXPECT_TRUE(a->isCompatibleWith(b.get()));
        ASSERT_TRUE(a->connect(b.get()));
        for (size_t i = 0; i < a->behaviours().size(); ++i) {
            vk::ConnectorBase* mine = a->behaviours()[i].connector;
            if (vk::PeerConnectorBase* peer = mine->asPeerConnector())
                EXPECT_EQ(peer->peers().size(), 1u);
            else
                EXPECT_EQ(mine->asDirectedConnector()->connectedTo().size(), 1u) << a->behaviours()[i].name;
        }
        std::unique_ptr<vk::VKControlProtocol>& gone = destroyFirst ? a : b;
        std::unique_ptr<vk::VKControlProtocol>& kept = destroyFirst ? b : a;
        gone.reset();
        for (const auto& entry : kept->behaviours()) {
            if (vk::PeerConnectorBase* peer = entry.connector->asPeerConnector()) {
                EXPECT_TRUE(peer->peers().empty());
            } else {
                vk::DirectedConnectorBase* d = entry.connector->asDirectedConnector();
                EXPECT_TRUE(d->connectedTo().empty() && d->connectedFrom().empty()) << entry.name;
            }
        }
        EXPECT_TRUE(kept->portConnectionChanging.peers().empty());
    }
}

// A port that lacks some behaviours (a generated control port without "setParameterAttribute") binds.
TEST(VKControlProtocol, PartialPortConnects) {
    class Partial : public vk::Port {
    public:
        Partial() {
            addBehaviour("init", &init);
            addBehaviour("message", &message);
        }
        vk::SlaveConnector<void()> init;
        vk::MasterConnector<void(const std::string&, int)> message;
    } partial;
    vk::VKControlProtocol controller;
    EXPECT_TRUE(partial.isCompatibleWith(&controller));
    EXPECT_FALSE(controller.isCompatibleWith(&partial));
    EXPECT_TRUE(controller.connect(&partial));
    int inits = 0;
    struct Counter {
        int* n;
        void init() { ++*n; }
    } counter{&inits};
    partial.init.addBehaviour(vk::BehaviourBinding(&counter, &Counter::init));
    controller.init();
    EXPECT_EQ(inits, 1);
}

} // namespace
