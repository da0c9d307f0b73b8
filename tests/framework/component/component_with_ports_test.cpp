// Components with ports: publication and look-up, owned children, registered debug interfaces.

#include "framework/component/component_with_ports.h"
#include "framework/component/port.h"
#include "framework/component/standard_ports.h"
#include "framework/util/ca_interface.h"
#include "tests/framework/component/component_test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using comptest::CapturedStreams;

namespace {

class Tracked : public vk::ComponentWithPorts {
public:
    Tracked(const std::string& name, std::vector<std::string>* deaths) : ComponentWithPorts(name), deaths_(deaths) {}
    ~Tracked() override {
        if (deaths_)
            deaths_->push_back(getName());
    }
    void onChildAdded(vk::ComponentBase* child) override { hooks.push_back("added " + child->getName()); }
    void onChildRemoved(vk::ComponentBase* child) override { hooks.push_back("removed " + child->getName()); }
    void populateSubComponentREBOMap(vk::CAInterfaceMap& map, const std::string& prefix) override {
        hooks.push_back("sub '" + prefix + "' " + std::to_string(map.size()));
    }

    std::vector<std::string> hooks;

private:
    std::vector<std::string>* deaths_;
};

std::string address(const void* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

TEST(ComponentWithPorts, NamesAndType) {
    Tracked top("top", nullptr);
    auto* cpu = new Tracked("cpu", nullptr);
    top.addChild(cpu);
    EXPECT_EQ(cpu->getParent(), &top);
    EXPECT_EQ(cpu->getHierarchicalName(), "top.cpu");
    EXPECT_EQ(top.getHierarchicalName(), "top");
    EXPECT_EQ(top.typeName(), "N12_GLOBAL__N_17TrackedE");
    vk::Signal irq;
    cpu->publishPeerPort("irq", &irq);
    EXPECT_EQ(irq.getHierarchicalName(), "top.cpu.irq");
    EXPECT_EQ(irq.setValue.getHierarchicalName(), "top.cpu.irq.setValue");
}

TEST(ComponentWithPorts, DuplicatePublicationKeepsFirstPort) {
    Tracked top("top", nullptr);
    vk::Signal first, second;
    second.setName("old");
    top.publishPeerPort("a", &first);
    CapturedStreams streams;
    EXPECT_TRUE(top.publishPeerPort("a", &second));
    EXPECT_EQ(streams.out(), "publishPeerPort(a, old @" + address(&second) +
                                 ") : a port with that name already exists!\n");
    EXPECT_EQ(top.findPort("a"), &first);
    EXPECT_EQ(top.ports().size(), 1u);
    for (vk::Signal* port : {&first, &second}) {
        EXPECT_EQ(port->getName(), "a");
        EXPECT_EQ(port->getParent(), &top);
    }
    EXPECT_FALSE(top.publishPeerPort("b", nullptr));
}

TEST(ComponentWithPorts, FindPortReportsPublishedPortsAndReturnsNullPort) {
    struct Case {
        bool withPorts;
        std::string listing;
    };
    const Case cases[] = {
        {false, ""},
        {true, "\tclk\tN2vk11ClockSignalE\n\tirq[0]\tN2vk6SignalE\n"},
    };
    for (const Case& c : cases) {
        Tracked top("top", nullptr);
        auto* dev = new Tracked("dev", nullptr);
        top.addChild(dev);
        vk::Signal irq;
        vk::ClockSignal clk;
        if (c.withPorts) {
            dev->publishPeerPortIndexed("irq", &irq, 0);
            dev->publishPeerPort("clk", &clk);
        }
        CapturedStreams streams;
        EXPECT_EQ(dev->lookupPort("missing"), nullptr);
        EXPECT_EQ(dev->lookupPort("irq", 1), nullptr);
        const std::string silent = streams.out();
        CapturedStreams report;
        EXPECT_EQ(dev->findPort("missing"), vk::NullPort::instance());
        EXPECT_EQ(report.out(), "findPort() failed for 'missing' in top.dev (N12_GLOBAL__N_17TrackedE)\n"
                                "Published ports are:\n" +
                                    c.listing);
        EXPECT_EQ(silent, "");
    }
}

TEST(ComponentWithPorts, IndexedNamesAndArrayUnpublication) {
    Tracked top("top", nullptr);
    vk::Signal ports[3];
    for (unsigned i = 0; i < 3; ++i)
        top.publishPeerPortIndexed("pvbus_m", &ports[i], i);
    EXPECT_EQ(ports[2].getName(), "pvbus_m[2]");
    EXPECT_EQ(top.findPort("pvbus_m", 2), &ports[2]);
    EXPECT_EQ(top.lookupPort("pvbus_m[1]"), &ports[1]);
    top.unpublishPeerPortArray("pvbus_m", 0);
    EXPECT_EQ(top.ports().size(), 3u);
    top.unpublishPeerPortArray("pvbus_m", 2);
    EXPECT_EQ(top.lookupPort("pvbus_m", 0), nullptr);
    EXPECT_EQ(top.lookupPort("pvbus_m", 1), nullptr);
    EXPECT_EQ(top.lookupPort("pvbus_m", 2), &ports[2]);
    EXPECT_EQ(ports[0].getName(), "pvbus_m[0]"); // the ports themselves are untouched
    EXPECT_EQ(ports[0].getParent(), &top);
}

TEST(ComponentWithPorts, Unpublication) {
    Tracked top("top", nullptr);
    vk::Signal a, b;
    top.publishPeerPort("b", &a);
    top.publishPeerPort("a", &a);
    top.publishPeerPort("c", &b);
    EXPECT_TRUE(top.unpublishPort(&a)); // the first entry in name order
    EXPECT_EQ(top.lookupPort("a"), nullptr);
    EXPECT_EQ(top.lookupPort("b"), &a);
    EXPECT_EQ(top.unpublishPeerPort("c"), &b);
    EXPECT_EQ(top.unpublishPeerPort("c"), nullptr);
    vk::Signal unknown;
    EXPECT_FALSE(top.unpublishPort(&unknown));
    EXPECT_EQ(top.ports().size(), 1u);
}

TEST(ComponentWithPorts, RegisteredInterfacesPopulateDebugMap) {
    struct Iface : ruravi::CAInterface {
        CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    } core, whole, other;
    Tracked cpu("cpu", nullptr);
    cpu.registerInterface("", &whole);
    cpu.registerInterface("core", &core);
    cpu.registerInterface("core", &other); // an existing key keeps its interface
    EXPECT_EQ(cpu.interfaces().at("cpu"), &whole);
    EXPECT_EQ(cpu.interfaces().at("cpu.core"), &core);

    vk::CAInterfaceMap map{{"top.cpu", &other}};
    cpu.populateREBOMap(map, "top.");
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("top.cpu"), &other);
    EXPECT_EQ(map.at("top.cpu.core"), &core);
    EXPECT_EQ(cpu.hooks, std::vector<std::string>{"sub 'top.' 2"});

    EXPECT_EQ(cpu.unregisterInterface("core"), &core);
    EXPECT_EQ(cpu.unregisterInterface("core"), nullptr);
    EXPECT_EQ(cpu.unregisterInterface(""), &whole);
    EXPECT_TRUE(cpu.interfaces().empty());
}

TEST(ComponentWithPorts, DeletionDeletesChildrenRecursively) {
    std::vector<std::string> deaths;
    auto* top = new Tracked("top", &deaths);
    auto* a = new Tracked("a", &deaths);
    auto* b = new Tracked("b", &deaths);
    top->addChild(a);
    top->addChild(b);
    a->addChild(new Tracked("a1", &deaths));
    b->addChild(new Tracked("b1", &deaths));
    delete top;
    // Each component's own destructor runs before the base deletes its children.
    EXPECT_EQ(deaths, (std::vector<std::string>{"top", "a", "a1", "b", "b1"}));
}

TEST(ComponentWithPorts, RemoveChildRemovesEveryOccurrenceOnce) {
    std::vector<std::string> deaths;
    Tracked top("top", &deaths);
    auto* child = new Tracked("child", &deaths);
    top.addChild(child);
    top.addChild(child);
    EXPECT_EQ(top.children().size(), 2u);
    top.removeChild(child);
    EXPECT_TRUE(top.children().empty());
    EXPECT_EQ(top.hooks, (std::vector<std::string>{"added child", "added child", "removed child"}));
    EXPECT_EQ(child->getParent(), &top); // left as it was
    EXPECT_TRUE(deaths.empty());
    delete child;
}

} // namespace
