// Library components: names and paths, messages and log streams, children through the control
// protocol, the debug-interface map and the port listing.

#include "framework/component/component_with_ports.h"
#include "framework/component/standard_ports.h"
#include "framework/util/ca_interface.h"
#include "framework/util/environment.h"
#include "model/base/component.h"
#include "tests/framework/component/component_test_support.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using comptest::CapturedStreams;

namespace {

// Exercises the component base class: names, ports, messages, ownership of children, the
// debug-interface map and the port listing. Library opens the protected log streams to the tests
// and answers map requests at its control port, while Listener connects to a "$control" port and
// records what arrives. A message climbs from child to parent and is printed on standard output if
// nobody listens at the top, which is why many tests capture that output. The listing tests add a
// fixture that sets an environment variable and owns the ports it publishes.
struct Message {
    std::string text;
    int severity;
    bool operator==(const Message& other) const { return text == other.text && severity == other.severity; }
};

// Stands where the simulation host stands: connected to a component's "$control", it hears the
// messages that travel up the tree.
class Listener {
public:
    // The behaviour is added before the port is connected, so the listener is ready as soon as the
    // link exists. It is bound to this object's address, so a Listener must not be copied or
    // moved.
    explicit Listener(vk::ComponentBase* top) {
        port.message.addBehaviour(vk::BehaviourBinding(this, &Listener::onMessage));
        port.connect(top->findPort("$control"));
    }
    void onMessage(const std::string& text, int severity) { heard.push_back({text, severity}); }

    vk::VKControlProtocol port;
    std::vector<Message> heard;
};

class Library : public vk::Component {
public:
    // Without a deaths list nothing is recorded. A list that is given must outlive the component,
    // whose destructor appends to it.
    Library(const std::string& name, std::vector<std::string>* deaths = nullptr)
        : Component(name, nullptr), deaths_(deaths) {
        // Lets a map request that arrives at the control port reach populateREBOMap(), so a
        // component can be asked through its port and not only by a direct call.
        controlPort.populateREBOMap.addBehaviour(vk::BehaviourBinding(this, &Library::populate));
    }
    ~Library() override {
        // getName() still works here, because the base part is destroyed after this body.
        if (deaths_) deaths_->push_back(getName());
    }
    void populate(vk::CAInterfaceMap& map, const std::string& prefix) { populateREBOMap(map, prefix); }

    using Component::debugStream;
    using Component::errorStream;
    using Component::fatalStream;
    using Component::infoStream;
    using Component::warningStream;

private:
    std::vector<std::string>* deaths_;
};

// Only the addresses of these objects matter; they mark which registration ended up in the map.
class Dummy : public ruravi::CAInterface {
public:
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

// The last colon separates the instance name from the parent path and becomes a dot in the full
// path. Earlier colons stay: "a:b:c" has the name "c" and the path "a:b.c".
TEST(Component, InstanceNameAndPath) {
    struct Case {
        const char* given;
        const char* name;
        const char* path;
    };
    for (const Case& c : {Case{"top.bus:decoder", "decoder", "top.bus.decoder"}, Case{"top", "top", "top"},
                          Case{"a:b:c", "c", "a:b.c"}}) {
        Library component(c.given);
        EXPECT_EQ(component.getName(), c.name) << c.given;
        EXPECT_EQ(component.getHierarchicalName(), c.path) << c.given;
        EXPECT_EQ(component.getParent(), nullptr);
    }
    // The component's path is joined to the child's name with a colon: "top:counter" has the path
    // "top.counter", which gives "top.counter:pvbus_read_s".
    Library counter("top:counter");
    EXPECT_EQ(vk::Component::makeChildInstanceName(&counter, "pvbus_read_s"), "top.counter:pvbus_read_s");
    // A sub-object named that way gets the component's path as its parent path.
    Library sub(vk::Component::makeChildInstanceName(&counter, "pvbus_read_s"));
    EXPECT_EQ(sub.getName(), "pvbus_read_s");
    EXPECT_EQ(sub.getHierarchicalName(), "top.counter.pvbus_read_s");
}

TEST(Component, PublishesItsControlAndExtraPorts) {
    Library component("top:dec");
    EXPECT_NE(component.lookupPort("$control"), nullptr);
    EXPECT_NE(component.lookupPort("$extra_control_port"), nullptr);
    vk::Signal irq;
    // An indexed port is stored under the name with its index, so the pair ("irq", 3) and the text
    // "irq[3]" find the same port.
    component.publishPeerPortIndexed("irq", &irq, 3);
    EXPECT_EQ(component.lookupPort("irq", 3), &irq);
    EXPECT_EQ(irq.getHierarchicalName(), "top.dec.irq[3]");
    vk::Signal other;
    CapturedStreams captured;
    // A taken name is reported on standard output and the call still returns true. The first port
    // keeps its place, as the lookup of "irq[3]" below shows.
    EXPECT_TRUE(component.publishPeerPort("irq[3]", &other));
    // A failed findPort() returns the shared null port and prints the published ports, whereas
    // lookupPort() returns a null pointer.
    EXPECT_EQ(component.findPort("missing"), vk::NullPort::instance());
    const std::string out = captured.out();
    EXPECT_NE(out.find("publishPeerPort(irq[3], "), std::string::npos) << out;
    EXPECT_NE(out.find(") : a port with that name already exists!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("findPort() failed for 'missing' in top.dec ("), std::string::npos) << out;
    EXPECT_NE(out.find("Published ports are:\n\t$control\t"), std::string::npos) << out;
    EXPECT_EQ(component.lookupPort("irq[3]"), &irq);
    // The second argument is a size, so 4 covers the indices 0 to 3. Only index 3 exists here; the
    // gaps do no harm.
    component.unpublishPeerPortArray("irq", 4);
    EXPECT_EQ(component.lookupPort("irq[3]"), nullptr);
}

// Without a listener a message is printed at once with the prefix of its severity.
TEST(Component, UnheardMessagesArePrintedWithTheirPrefix) {
    // Severities outside the known range, here 7 and -3, are printed without a prefix. -2 is left
    // out because an unheard fatal message aborts; the death test covers it.
    const std::pair<int, const char*> cases[] = {{-1, "ERROR: "}, {0, "WARNING: "}, {1, "INFO: "},
                                                 {2, "DEBUG: "},  {7, ""},          {-3, ""}};
    for (const auto& c : cases) {
        Library component("top:dec");
        CapturedStreams captured;
        component.message("text", c.first);
        EXPECT_EQ(captured.out(), std::string(c.second) + "text\n") << c.first;
    }
    Library component("top:dec");
    CapturedStreams captured;
    component.messagePrintf(0, "%s has %d ports", "dec", 3);
    EXPECT_EQ(captured.out(), "WARNING: dec has 3 ports\n");
}

TEST(Component, LogStreamsDeliverOneMessagePerFlush) {
    Library component("top:dec");
    {
        CapturedStreams captured;
        // std::endl adds its newline before it flushes, so the newline belongs to the message.
        component.infoStream << "abc" << std::endl;
        component.infoStream.flush(); // nothing written since the last flush
        // The delivered newline and the printer's own: an empty line follows.
        EXPECT_EQ(captured.out(), "INFO: abc\n\n");
    }
    // The stream for severity 1 is infoStream. The empty flush above has not replaced its last
    // message.
    EXPECT_EQ(component.logStream(1).lastMessage(), "abc\n");

    Listener listener(&component);
    // With a listener connected a fatal message is delivered with severity -2 and does not abort,
    // so the test goes on.
    component.fatalStream << "stop" << std::flush;
    component.errorStream << "bad " << 42 << std::endl;
    component.warningStream << "careful" << std::flush;
    component.debugStream << std::string(300, 'x') << std::flush; // longer than the stream's buffer
    EXPECT_EQ(
        listener.heard,
        (std::vector<Message>{{"stop", -2}, {"bad 42\n", -1}, {"careful", 0}, {std::string(300, 'x'), 2}}));
}

// The death-test child sends its standard output to standard error, where the test looks.
TEST(ComponentDeathTest, UnheardFatalMessageAborts) {
    Library component("top:dec");
    // The statement runs in a child process, so the abort leaves this process and the component
    // intact for the second check. The pattern is anchored at both ends and allows no other
    // output.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            component.message("it is over", -2);
        },
        "^FATAL ERROR: it is over\n$");
    EXPECT_DEATH(
        {
            dup2(2, 1);
            component.fatalStream << "through the stream" << std::flush;
        },
        "^FATAL ERROR: through the stream\n$");
}

// The listener sits on top only, yet hears both descendants, with text and severity unchanged. The
// children come from new, because a parent deletes those it still has.
TEST(Component, MessagesTravelUpTheTree) {
    Library top("top");
    auto* bus = new Library("top:bus");
    auto* dec = new Library("top.bus:dec");
    top.addChild(bus);
    bus->addChild(dec);
    EXPECT_EQ(dec->getParent(), bus);
    Listener listener(&top);
    dec->message("from below", 1);
    bus->warningStream << "middle" << std::flush;
    EXPECT_EQ(listener.heard, (std::vector<Message>{{"from below", 1}, {"middle", 0}}));

    // A removed child is cut off from the tree, so its messages are printed again.
    bus->removeChild(dec);
    // removeChild() hands the child back without deleting it, so the test has to own it from here
    // on.
    std::unique_ptr<Library> orphan(dec);
    CapturedStreams captured;
    dec->message("alone", 1);
    EXPECT_EQ(captured.out(), "INFO: alone\n");
    EXPECT_EQ(listener.heard.size(), 2u);
}

TEST(Component, DeletesItsChildren) {
    // Lives outside the block, since the destructors write to it while the block ends.
    std::vector<std::string> deaths;
    {
        Library top("top", &deaths);
        top.addChild(new Library("top:a", &deaths));
        top.addChild(new Library("top:b", &deaths));
    }
    // The derived part of top goes first; then the base deletes the children in the order they came.
    EXPECT_EQ(deaths, (std::vector<std::string>{"top", "a", "b"}));
}

// Names are built from the prefix and the instance names on the way down: "x." with top, dec and
// cpu gives "x.top.dec.cpu", and the name "core" registered on top gives "x.top.core".
TEST(Component, DebugInterfaceMapFollowsTheTree) {
    Dummy ifaceTop, ifaceTopCore, ifaceDec, ifaceCpu, ifaceLate;
    Library top("top");
    auto* dec = new Library("top:dec");
    auto* cpu = new Library("top.dec:cpu");
    top.addChild(dec);
    dec->addChild(cpu);
    top.registerInterface("", &ifaceTop);
    top.registerInterface("core", &ifaceTopCore);
    top.registerInterface("core", &ifaceLate); // the first registration stays
    dec->registerInterface("", &ifaceDec);
    cpu->registerInterface("", &ifaceCpu);

    vk::CAInterfaceMap map;
    // An entry that is already in the map is kept. "x.top" therefore still points to ifaceLate
    // afterwards, and ifaceTop appears nowhere.
    map["x.top"] = &ifaceLate;
    top.populateREBOMap(map, "x.");
    EXPECT_EQ(map, (vk::CAInterfaceMap{{"x.top", &ifaceLate},
                                       {"x.top.core", &ifaceTopCore},
                                       {"x.top.dec", &ifaceDec},
                                       {"x.top.dec.cpu", &ifaceCpu}}));

    // A component named dec with prefix top. hands top.dec. to its children.
    map.clear();
    dec->populateREBOMap(map, "top.");
    EXPECT_EQ(map, (vk::CAInterfaceMap{{"top.dec", &ifaceDec}, {"top.dec.cpu", &ifaceCpu}}));

    // Unregistering returns the pointer that was stored, which again shows the first registration
    // had stayed. A second call finds nothing and returns null.
    EXPECT_EQ(top.unregisterInterface("core"), &ifaceTopCore);
    EXPECT_EQ(top.unregisterInterface("core"), nullptr);
}

// ---- port listing ----

class PortDiscovery : public ::testing::Test {
protected:
    vltest::ScopedEnvList env;
    void SetUp() override { env.set("VL_ENABLE_PORT_DISCOVERY", ""); }

    // Publishes a port of the protocol under the name; the component has only $control and the extra
    // port otherwise.
    void publish(const std::string& name, const std::string& protocol) {
        // Each port has its own allocation, so its address stays valid when the vector grows; the
        // component has been given that address.
        ports_.push_back(std::make_unique<vk::Port>());
        ports_.back()->setProtocolId(protocol);
        component.publishPeerPort(name, ports_.back().get());
    }
    std::string listing() {
        std::ostringstream out;
        // Standard output is captured and dropped, so only the text sent to the given stream is
        // returned.
        CapturedStreams captured;
        vk::dbgPrintPortsOn(&component, out);
        return out.str();
    }
    // Names are right-aligned to 40 columns behind four blanks: "clk_in" has 6 characters and gets
    // 34 more. The size test keeps the unsigned subtraction from wrapping for longer names.
    static std::string line(const std::string& name, const std::string& protocol) {
        return "    " + std::string(name.size() < 40 ? 40 - name.size() : 0, ' ') + name + " : " + protocol +
               "\n";
    }
    // These two lines come first in each listing, since '$' sorts before '[' and the letters.
    std::string builtins() const {
        return line("$control", vk::VKControlProtocol::kProtocolId) + line("$extra_control_port", "");
    }

    // Declared before component, so the ports are destroyed after the component that refers to
    // them.
    std::vector<std::unique_ptr<vk::Port>> ports_;
    Library component{"top:dec"};
};

// Indices without a gap fold into one range, written from high to low: 0 to 3 become "[3-0]". The
// lines follow the names and not the order of publication, so clk_in comes before pvbus_s.
TEST_F(PortDiscovery, FoldsArraysOfOneProtocol) {
    for (int i = 0; i < 4; ++i)
        publish("pvbus_s[" + std::to_string(i) + "]", "KOR::pv.PVBus");
    publish("clk_in", "KOR::vk.ClockSignal");
    EXPECT_EQ(listing(), "Ports:-\n" + builtins() +
                             "                                      clk_in : KOR::vk.ClockSignal\n"
                             "                                pvbus_s[3-0] : KOR::pv.PVBus\n");
}

// Indices with gaps share a line as a falling list, so 1, 3 and 5 give "e[5, 3, 1]". Elements of
// different protocols, malformed indices and the index 4096 keep lines of their own; b[4096] does
// not join "b[2, 0]".
TEST_F(PortDiscovery, SplitsWhatCannotBeFolded) {
    publish("a[1]", "KOR::vk.Signal");
    publish("a[2]", "KOR::vk.ClockSignal"); // another protocol
    publish("b[0]", "KOR::vk.Signal");
    publish("b[2]", "KOR::vk.Signal");
    publish("b[4096]", "KOR::vk.Signal"); // index too large
    publish("c[]", "KOR::vk.Signal");     // no index
    publish("d[7", "KOR::vk.Signal");     // not closed
    publish("e[1]", "KOR::vk.Signal");
    publish("e[3]", "KOR::vk.Signal");
    publish("e[5]", "KOR::vk.Signal");
    publish("[3]", "KOR::vk.Signal"); // '[' first
    EXPECT_EQ(listing(), "Ports:-\n" + builtins() + line("[3]", "KOR::vk.Signal") +
                             line("a[1]", "KOR::vk.Signal") + line("a[2]", "KOR::vk.ClockSignal") +
                             line("b[2, 0]", "KOR::vk.Signal") + line("b[4096]", "KOR::vk.Signal") +
                             line("c[]", "KOR::vk.Signal") + line("d[7", "KOR::vk.Signal") +
                             line("e[5, 3, 1]", "KOR::vk.Signal"));
}

// 45 characters exceed the 40 columns, so the name gets no padding beyond the four fixed blanks.
TEST_F(PortDiscovery, LongNamesAreNotCut) {
    const std::string name(45, 'p');
    publish(name, "KOR::vk.Signal");
    EXPECT_NE(listing().find("    " + name + " : KOR::vk.Signal\n"), std::string::npos);
}

TEST_F(PortDiscovery, NeedsTheEnvironmentSwitchAndTheExtraPort) {
    // Passing null takes the variable away that SetUp() had set. The ports are still published,
    // only no longer enumerated.
    env.set("VL_ENABLE_PORT_DISCOVERY", nullptr);
    EXPECT_EQ(listing(), "Ports:-\n    <no enumerable ports>\n");

    // This plain base class publishes no "$extra_control_port", so the listing fails earlier and
    // with another text than when the switch is off.
    vk::ComponentWithPorts plain("plain");
    std::ostringstream out;
    CapturedStreams captured;
    vk::dbgPrintPortsOn(&plain, out);
    EXPECT_EQ(out.str(), "Ports:-\n    <unable to fetch ports>\n");
    EXPECT_NE(captured.out().find("findPort() failed for '$extra_control_port'"), std::string::npos);
}

} // namespace
