/*
 * Checks that a wrapper passes its operations on to the component it holds, that ports are bound
 * in the requested direction, and that creating a target either calls the factory once or throws.
 * The wrapped components are built with new, because the wrapper deletes its target, and they
 * report their own destruction through a flag. Direction is read from the ports' connectors, and
 * the test factory records the arguments it was given. The last tests cover the factory's list of
 * parameter groups: its order, lookup by index or path, and the paths given to a child's groups.
 */
#include "framework/component/component_base_forwarder.h"
#include "framework/component/component_factory.h"
#include "framework/component/component_with_ports.h"
#include "framework/component/mt_domain_config.h"
#include "framework/component/params.h"
#include "framework/component/port.h"

#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A port with one directed behaviour, so that the direction of a binding can be seen.
struct BusPort : vk::Port {
    vk::MasterConnector<void(int)> call;
    BusPort() { addBehaviour("call", &call); }

    // Looks for the other port's connector among the targets of this one. The answer is one-sided:
    // a.boundTo(b) says nothing about b.boundTo(a), and the tests use that to tell the directions
    // apart.
    bool boundTo(const BusPort& other) const {
        const auto to = call.connectedTo();
        return std::find(to.begin(), to.end(), &other.call) != to.end();
    }
};

// The inner component of a wrapper: ports "pvbus_m", "pvbus_s" and "input[0..15]".
struct Inner : vk::ComponentWithPorts {
    // The ports are members and are published by address, so pointers to them are valid only as
    // long as the component lives.
    BusPort master, slave, inputs[16];
    int lookups = 0;
    // Optional. When set, the flag must outlive the component, since the destructor writes to it.
    bool* destroyed = nullptr;

    explicit Inner(const std::string& name) : vk::ComponentWithPorts(name) {
        publishPeerPort("pvbus_m", &master);
        publishPeerPort("pvbus_s", &slave);
        for (unsigned i = 0; i < 16; ++i)
            publishPeerPortIndexed("input", &inputs[i], i);
    }
    ~Inner() override {
        if (destroyed) *destroyed = true;
    }
    // Counts lookups by plain name and then answers as the base does, so a test can tell whether a
    // search took place at all.
    vk::Port* findPort(const std::string& name) override {
        ++lookups;
        return vk::ComponentWithPorts::findPort(name);
    }
};

TEST(ComponentBaseForwarder, ForwardsEveryOperationToItsTarget) {
    vk::ComponentWithPorts parent("top");
    auto* inner = new Inner("bridge");
    bool destroyed = false;
    inner->destroyed = &destroyed;
    {
        // The wrapper takes over inner here. Once this block ends inner is gone, and only the flag
        // outside may still be read.
        vk::ComponentBaseForwarder wrapper(inner);
        wrapper.setParent(&parent);
        EXPECT_EQ(inner->getParent(), &parent);
        EXPECT_EQ(wrapper.getParent(), &parent);
        EXPECT_EQ(wrapper.getName(), "bridge");
        EXPECT_EQ(wrapper.typeName(), inner->typeName());
        EXPECT_EQ(wrapper.getHierarchicalName(), "top.bridge");
        EXPECT_EQ(wrapper.findPort("pvbus_m"), &inner->master);
        EXPECT_EQ(wrapper.findPort("input", 7), &inner->inputs[7]);
        EXPECT_EQ(wrapper.lookupPort("pvbus_s"), &inner->slave);
        EXPECT_EQ(wrapper.lookupPort("input", 15), &inner->inputs[15]);
        EXPECT_EQ(wrapper.lookupPort("missing"), nullptr);
        // Valid indices are 0 to 15, so 16 is the first one past the end and must give null, just
        // as an unknown name does.
        EXPECT_EQ(wrapper.lookupPort("input", 16), nullptr);
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed) << "the wrapper owns its target";

    // Chains of wrappers unwind fully; a wrapper without target destroys only itself.
    bool chainDestroyed = false;
    auto* last = new Inner("last");
    last->destroyed = &chainDestroyed;
    // Deleting the outer wrapper deletes the inner one, which in turn deletes last.
    delete new vk::ComponentBaseForwarder(new vk::ComponentBaseForwarder(last));
    EXPECT_TRUE(chainDestroyed);
    delete new vk::ComponentBaseForwarder(nullptr);
}

TEST(ComponentBaseForwarder, ConnectPortBindsByKind) {
    // Kind 0 binds from the target to the external port, kinds 1 and 2 the other way round. Other
    // values, here 3 and -1, must bind nothing and must not even search for the port, so the
    // lookup count stays 0.
    const struct {
        int kind;
        const char* port;
        bool lookedUp;
    } cases[] = {{0, "pvbus_m", true},
                 {1, "pvbus_s", true},
                 {2, "pvbus_s", true},
                 {3, "pvbus_s", false},
                 {-1, "pvbus_m", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto* inner = new Inner("inner");
        vk::ComponentBaseForwarder wrapper(inner);
        BusPort external;
        wrapper.connectPort(c.kind, c.port, &external);
        BusPort& target = std::string(c.port) == "pvbus_m" ? inner->master : inner->slave;
        EXPECT_EQ(inner->lookups, c.lookedUp ? 1 : 0);
        EXPECT_EQ(target.boundTo(external), c.kind == 0) << "kind 0: the target's port to the external one";
        EXPECT_EQ(external.boundTo(target), c.kind == 1 || c.kind == 2)
            << "kinds 1, 2: the external port to the target's";
        // Called while both ends still exist: external is destroyed before the wrapper and its
        // target.
        external.disconnectAll();
    }
}

TEST(ComponentBaseForwarder, ConnectPortIndexedBindsEveryElement) {
    for (int kind : {0, 1, 3}) {
        SCOPED_TRACE(kind);
        auto* inner = new Inner("inner");
        vk::ComponentBaseForwarder wrapper(inner);
        BusPort externals[16];
        // The call takes an array of port pointers. An array of BusPort could not stand in for it,
        // as its elements are whole objects.
        vk::Port* ports[16];
        for (int k = 0; k < 16; ++k)
            ports[k] = &externals[k];
        wrapper.connectPortIndexed(kind, "input", ports, 16);
        for (int k = 0; k < 16; ++k) {
            // For kind 3 both expectations are false, so an unknown kind must leave all the
            // elements unbound.
            EXPECT_EQ(externals[k].boundTo(inner->inputs[k]), kind == 1) << k;
            EXPECT_EQ(inner->inputs[k].boundTo(externals[k]), kind == 0) << k;
            // The pairs with different indices catch a shifted binding, or one that ties every
            // external port to the same input. Element 3, for example, may reach input 3 but not 2
            // or 4.
            for (int j = 0; j < 16; ++j) {
                if (j != k) {
                    EXPECT_FALSE(externals[k].boundTo(inner->inputs[j]));
                }
            }
        }
        wrapper.connectPortIndexed(1, "input", ports, 0); // nothing to bind
        for (BusPort& port : externals)
            port.disconnectAll();
    }
}

// A factory of Inner components that counts what it creates.
struct InnerFactory : vk::BasicComponentFactory {
    int created = 0;
    std::string lastName;
    vk::SimulationContext* lastContext = nullptr;
    std::string lastParam;
    // Deletes the object itself, so it may be called only on a factory made with new. The
    // factories in these tests live on the stack and are destroyed by scope.
    void release() override { delete this; }
    // Records the arguments first and then hands a new component to the caller, who becomes its
    // owner.
    vk::ComponentBase* instantiate(const std::string& name, vk::SimulationContext* context,
                                   const vk::Params& params) override {
        ++created;
        lastName = name;
        lastContext = context;
        lastParam = params.text("p");
        return new Inner(name);
    }
};

// The "other" entry comes first in the list, so the right entry has to be found by name and not by
// position. A null tool leaves the "tool" entry out. Otherwise that entry has two values, and the
// one that decides is the first: "extra" must not be taken for the tool.
vk::MTDomainConfig toolConfig(const char* tool, bool failed = false) {
    vk::MTDomainConfig config;
    config.tools.push_back({"other", 0, {{"x", 0}}});
    if (tool) config.tools.push_back({"tool", 6, {{tool, 11}, {"extra", 20}}});
    config.failed = failed;
    return config;
}

TEST(ComponentBaseForwarder, CreateTarget) {
    vltest::FakeSimulationContext context;
    vk::Params params;
    params["p"].set("v");
    // A component is created if the domain is empty, the tool is "no_wrap" or the configuration
    // failed; one of these is enough. With "parallel", no failure and "dom1" none holds, so the
    // call must throw. A failed configuration is enough even without a "tool" entry.
    const struct {
        const char* tool; // null: no "tool" entry
        bool failed;
        const char* domain;
        bool created;
    } cases[] = {
        {"parallel", false, "", true}, // no domain: created whatever the tool
        {"no_wrap", false, "dom1", true}, {"parallel", true, "dom1", true}, // the configuration failed:
                                                                            // created directly
        {nullptr, true, "dom1", true},    {"parallel", false, "dom1", false}, {nullptr, false, "dom1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool ? c.tool : "(no tool)") + " domain '" + c.domain + "'");
        InnerFactory factory;
        const vk::MTDomainConfig config = toolConfig(c.tool, c.failed);
        if (c.created) {
            const vk::ComponentBaseForwarder::CreatedTarget result = vk::ComponentBaseForwarder::createTarget(
                &factory, config, c.domain, "cpu0", &context, params);
            // Ownership is taken before the checks, because a failing ASSERT_NE leaves the test at
            // once and would otherwise leak the component.
            std::unique_ptr<vk::ComponentBase> owned(result.component);
            EXPECT_EQ(factory.created, 1);
            EXPECT_EQ(factory.lastName, "cpu0");
            EXPECT_EQ(factory.lastContext, &context);
            EXPECT_EQ(factory.lastParam, "v");
            ASSERT_NE(result.component, nullptr);
            // No wrapper is put around the component here, so both pointers name one object, and
            // it must be deleted once only.
            EXPECT_EQ(result.target, result.component);
            EXPECT_EQ(result.domain.number, 0);
        } else {
            // No domain tool exists here: a clear error instead of a wrapper without target.
            try {
                vk::ComponentBaseForwarder::createTarget(&factory, config, c.domain, "cpu0", &context,
                                                         params);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& error) {
                // The message has to name the component and the quoted domain, and also the quoted
                // tool where the configuration gives one.
                const std::string text = error.what();
                EXPECT_NE(text.find("cpu0"), std::string::npos) << text;
                EXPECT_NE(text.find("\"dom1\""), std::string::npos) << text;
                if (c.tool) {
                    EXPECT_NE(text.find("\"parallel\""), std::string::npos) << text;
                }
            }
            // The error must come before the factory is called, so no half-finished component is
            // left without an owner.
            EXPECT_EQ(factory.created, 0);
        }
    }

    InnerFactory factory;
    vk::MTDomainConfig noValue;
    // This entry exists but has no values, which is a different case from a missing entry. The
    // exception differs too: std::out_of_range derives from std::logic_error, so a handler for
    // std::runtime_error does not catch it.
    noValue.tools.push_back({"tool", 0, {}});
    EXPECT_THROW(vk::ComponentBaseForwarder::createTarget(&factory, noValue, "dom", "x", &context, params),
                 std::out_of_range);
    EXPECT_EQ(factory.created, 0);
}

TEST(MTDomain, Prints) {
    std::ostringstream out;
    vk::MTDomain domain;
    // Both ways of printing write to the same stream, with no separator or line end of their own.
    // A new domain has number 0.
    out << domain;
    domain.number = 255;
    domain.print(out);
    EXPECT_EQ(out.str(), "MTDomain:0MTDomain:255");
}

// The tests compare only the addresses of these objects and do not look at their contents.
ruravi::REBOTargetInfo_t targetA, targetB, targetC;
ruravi::REBOParameterInfo_t infosA[2], infosB[3];

vk::ParameterGroup group(ruravi::REBOTargetInfo_t* target, uint32_t n, ruravi::REBOParameterInfo_t* infos,
                         const char* path, void* extra = nullptr) {
    return vk::ParameterGroup{target, n, infos, path, extra};
}

TEST(BasicComponentFactory, KeepsGroupsInOrder) {
    InnerFactory factory;
    int marker = 0;
    factory.addParameterGroup(group(&targetA, 1, infosA, "ignored", &marker), "");
    factory.addParameterGroup(group(&targetB, 2, infosB, ""), "cpu0");
    EXPECT_EQ(factory.getNumParameterGroups(), 2u);
    vk::ParameterGroup* own = factory.getParameterGroup(0u);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->targetInfo, &targetA);
    EXPECT_EQ(own->numParameters, 1u);
    EXPECT_EQ(own->parameterInfos, infosA);
    EXPECT_EQ(own->path, "") << "the given path replaces the group's own";
    EXPECT_EQ(own->extra, &marker);
    // Two groups were added, so index 2 is one past the end and gives null.
    EXPECT_EQ(factory.getParameterGroup(2u), nullptr);
    EXPECT_EQ(factory.getParameterGroup(std::string("")), own);
    EXPECT_EQ(factory.getParameterGroup(std::string("cpu0"))->targetInfo, &targetB);
    // A path must match in full and in case: neither "CPU0" nor "cpu" finds "cpu0".
    EXPECT_EQ(factory.getParameterGroup(std::string("CPU0")), nullptr);
    EXPECT_EQ(factory.getParameterGroup(std::string("cpu")), nullptr);

    // Entries stay where they are while the list grows.
    for (int i = 0; i < 100; ++i)
        factory.addParameterGroup(group(&targetC, 0, nullptr, ""), "extra" + std::to_string(i));
    // The pointer was taken when the list held two groups. A hundred more have been added since,
    // and it must still be the address of the first.
    EXPECT_EQ(factory.getParameterGroup(0u), own);
    EXPECT_EQ(own->targetInfo, &targetA);
}

TEST(BasicComponentFactory, ChildGroupsUnderTheChildName) {
    InnerFactory cluster;
    cluster.addParameterGroup(group(&targetA, 1, infosA, ""), "");
    cluster.addParameterGroup(group(&targetB, 2, infosB, ""), "cpu0");
    cluster.addParameterGroup(group(&targetC, 2, infosB, ""), "cpu0.l1");

    for (bool includeOwn : {false, true}) {
        SCOPED_TRACE(includeOwn);
        InnerFactory top;
        top.addParameterGroup(group(&targetC, 0, nullptr, ""), "");
        // The child's name and a dot go in front of each path, so "cpu0.l1" becomes
        // "cluster.cpu0.l1". The child's own group has an empty path and becomes plain "cluster"
        // without a dot, and it is added only when includeOwn is true.
        top.addChildParameterGroups(&cluster, "cluster", includeOwn);
        std::vector<std::string> paths;
        for (uint32_t i = 0; i < top.getNumParameterGroups(); ++i)
            paths.push_back(top.getParameterGroup(i)->path);
        const std::vector<std::string> expected =
            includeOwn ? std::vector<std::string>{"", "cluster", "cluster.cpu0", "cluster.cpu0.l1"}
                       : std::vector<std::string>{"", "cluster.cpu0", "cluster.cpu0.l1"};
        EXPECT_EQ(paths, expected);
        // The target and the parameter count come over unchanged; the path is what differs from
        // the child's entry.
        EXPECT_EQ(top.getParameterGroup(std::string("cluster.cpu0"))->targetInfo, &targetB);
        EXPECT_EQ(top.getParameterGroup(std::string("cluster.cpu0"))->numParameters, 2u);
    }
}

} // namespace
