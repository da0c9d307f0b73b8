// The adapter manager over a system of fake debug targets and traced components, with a real global
// instance: the instances it names, creates and adopts, what it leaves alone, and what is left
// registered when it goes.

#include "debug/tolvi_adapter/rebo_tolvi_adapter_manager.h"

#include "debug/tolvi/builder/tolvi_instance_builder.h"
#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi_adapter/rebo_tolvi_adapter.h"
#include "tests/support/fake_debug_system.h"
#include "tests/support/fake_rebo_target.h"
#include "tests/support/fake_simulation_context.h"
#include "tests/support/fake_tolvi_face.h"
#include "tests/support/tolvi_loopback_router.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tolvi::r0main;
using vltest::FakeREBOTarget;

// A connection that registers its instances as a remote peer's connection would.
class PeerConnection : public TolviConnectionInterface {
public:
    explicit PeerConnection(TolviGlobalInstance& gi) : gi_(gi) {}
    uint32_t processAsyncMessages(bool wait) override { return gi_.processAsyncMessages(wait); }
    TolviInterface* getTolviInterface() override { return gi_.getTolviInterface(); }
    // Passes a plain registration on as a transport one, so the global instance files the channel
    // as that of a connection to a peer. This is what makes an instance built on this class count
    // as remote, although it lives in the test's own process.
    uint64_t registerChannel(TolviInterface* receiver) override {
        return gi_.registerTransportChannel(receiver);
    }
    void unregisterChannel(uint64_t id) override { gi_.unregisterChannel(id); }
    bool isInProcessInstance(uint64_t id) const override { return gi_.isInProcessInstance(id); }

private:
    // Borrowed: the global instance has to outlive this connection and the instances registered
    // through it.
    TolviGlobalInstance& gi_;
};

// A test first describes the system with target(), traced() and component(), then calls make(),
// where the manager's constructor does the naming, creating and adopting. The outcome is checked
// from two sides: the registry as the client sees it, and the manager's own lists of owned and
// adopted instances.
class ManagerTest : public ::testing::Test {
protected:
    // The manager gets only the context, so whatever it is to find must be published there: the
    // global instance through the face, the targets and the traced components through the other
    // two fakes. The client throws when it can't register, so no test goes on without one.
    ManagerTest() : face(&gi) {
        face.publishIn(context.globalRegistry());
        simulation.publishIn(context);
        traces.publishIn(context);
        client.reset(new TolviInstance(&gi, "client.debugger", kTolviThrowOnFailedRegistration));
    }
    // The manager goes first, while the component instances its adapters may be attached to still
    // exist. The targets and the global instance are plain members and outlive all three steps.
    ~ManagerTest() override {
        manager.reset();
        components.clear();
        client.reset();
    }

    // The fixture owns the target and the simulation gets a bare pointer. The returned pointer
    // stays good when more targets are added, because a growing vector moves the unique_ptrs and
    // not the targets; tests use it to add parameters before make().
    FakeREBOTarget* target(const std::string& instanceName, bool executesSoftware = false) {
        targets.emplace_back(new FakeREBOTarget(instanceName));
        targets.back()->addStandardSet();
        simulation.addTarget(instanceName, targets.back().get(), executesSoftware);
        return targets.back().get();
    }
    // A null trace stands for a component that is known by its path alone and offers no identity
    // of its own.
    void traced(const std::string& path, ruravi::CAInterface* trace = nullptr) {
        traces.components.emplace_back(path, trace);
    }
    // An instance a component registered itself.
    TolviInstance* component(const std::string& name) {
        // Throwing on a failed registration keeps a name clash in the set-up from passing for a
        // result of the manager.
        components.emplace_back(new TolviInstance(&gi, name, kTolviThrowOnFailedRegistration));
        return components.back().get();
    }

    // Asks the registry as a debugger would instead of looking into the manager. The prefix
    // "component" keeps the fixture's own "client.debugger" out of the result. Being a set, the
    // result does not show whether a name was listed twice.
    std::set<std::string> registered(const std::string& prefix = "") {
        std::vector<InstanceInfo> list;
        EXPECT_EQ(client->instanceRegistryGetList(list, prefix, false), 0);
        std::set<std::string> names;
        for (const InstanceInfo& info : list)
            names.insert(info.instName);
        return names;
    }
    std::map<std::string, TolviValue> properties(const std::string& name) {
        std::vector<InstanceInfo> list;
        EXPECT_EQ(client->instanceRegistryGetList(list, name, true), 0);
        // The registry matches by prefix: asking for "component.T" also lists "component.T.C", so
        // the exact name has to be picked out here.
        for (const InstanceInfo& info : list)
            if (info.instName == name) return info.properties;
        // ADD_FAILURE marks the test as failed but lets it run on; the empty map lets the caller's
        // lookups finish.
        ADD_FAILURE() << "no instance " << name;
        return {};
    }
    // Sends resource_read for resource id 0 and gives the answer as text, "error <code>" when the
    // call failed. A test can thus tell by one string compare whether an adapter serves the
    // instance.
    std::string readFirstResource(const std::string& name) {
        TolviRequest request("resource_read", client->findInstanceIdByPattern(name));
        const uint64_t ids[] = {0};
        request.params().buf->appendPackedString(TolviPackedString("rscIds"));
        request.params().buf->appendU64Array(ids, 1);
        // Key and array were appended straight to the buffer, past the object writer, so the one
        // member they form has to be counted by hand.
        request.params().incrementCount();
        TolviInstance::callFunction(client->callState(), request, false);
        const vltest::TolviMessageView view = vltest::viewMessage(request.responseWords());
        return view.errorCode ? "error " + std::to_string(view.errorCode) : view.params;
    }
    // reset() builds the new manager before it destroys the old one. A test that makes a second
    // manager has to reset the first beforehand, or the old instances would still hold their
    // names.
    void make() { manager.reset(new vk::REBOTolviAdapterManager(&context)); }

    // The parameter resources of an instance, by name.
    std::map<std::string, const ResourceInfo*> parameterResources(const std::string& name) {
        // Looks through the owned instances only, so an adopted one yields an empty map. The
        // pointers lead into the instance's resource add-on and must not be kept beyond the
        // manager.
        std::map<std::string, const ResourceInfo*> found;
        for (const auto& owned : manager->ownedInstances())
            if (owned.first->getInstanceName() == name)
                for (const ResourceEntry& entry : owned.first->getBuilder()->getResourceAddOn()->getResources())
                    if (entry.info.hasParameterInfo) found[entry.info.name] = &entry.info;
        return found;
    }
    // resource_read or resource_write of one resource of an instance: the result, or "error <code>".
    std::string access(const std::string& name, const ResourceInfo& resource, const uint64_t* written = nullptr) {
        // A null `written` makes this a read; otherwise it points to the single word to write.
        TolviRequest request(written ? "resource_write" : "resource_read", client->findInstanceIdByPattern(name));
        const uint64_t ids[] = {resource.rscId};
        request.params().buf->appendPackedString(TolviPackedString("rscIds"));
        request.params().buf->appendU64Array(ids, 1);
        request.params().incrementCount();
        if (written) {
            request.params().buf->appendPackedString(TolviPackedString("data"));
            request.params().buf->appendU64Array(written, 1);
            // The data member is a second key and value pair, so it needs a count of its own
            // besides that of rscIds.
            request.params().incrementCount();
        }
        TolviInstance::callFunction(client->callState(), request, false);
        const vltest::TolviMessageView view = vltest::viewMessage(request.responseWords());
        return view.errorCode ? "error " + std::to_string(view.errorCode) : view.params;
    }

    // Declared first and so destroyed last, after everything that is registered with it.
    TolviGlobalInstance gi;
    vltest::FakeTolviFace face;
    vltest::FakeSimulationContext context;
    vltest::FakeREBOSimulation simulation;
    vltest::FakeTraceRegistry traces;
    std::vector<std::unique_ptr<FakeREBOTarget>> targets;
    std::vector<std::unique_ptr<TolviInstance>> components;
    std::unique_ptr<TolviInstance> client;
    std::unique_ptr<vk::REBOTolviAdapterManager> manager;
};

} // namespace

TEST_F(ManagerTest, TargetsUnderOneTraceTopAreNamedUnderTheRoot) {
    // All three paths start at T, which makes T the one root. Target "C" lacks it and becomes
    // "component.T.C", while "T" and "T.M" already start with it and get no second T.
    for (const char* path : {"T", "T.C", "T.M"})
        traced(path);
    target("T");
    target("C");
    target("T.M");
    make();
    EXPECT_EQ(registered("component"),
              (std::set<std::string>{"component.T", "component.T.C", "component.T.M"}));
    // Each traced path has a target here, so no further instance is made for the traces.
    EXPECT_EQ(manager->ownedInstances().size(), 3u);
    EXPECT_EQ(registered("framework.REBOTolviAdapterManager").size(), 0u);
}

// With A and B both at the top there is no single root to put in front, so "y" stays "component.y"
// and is not placed under either of them.
TEST_F(ManagerTest, TargetsUnderTwoTraceTopsKeepTheirNames) {
    traced("A");
    traced("B");
    target("A.x");
    target("y");
    make();
    // The traced components without a target get instances of their own.
    EXPECT_EQ(registered("component"),
              (std::set<std::string>{"component.A.x", "component.y", "component.A", "component.B"}));
}

// One owned and none adopted: the instance made for the first T.D is not taken for a component's
// own when the second T.D finds the name in use.
TEST_F(ManagerTest, TheSecondTargetOfADuplicateNameGetsNoAdapter) {
    traced("T.D");
    target("T.D");
    target("T.D");
    make();
    EXPECT_EQ(manager->ownedInstances().size(), 1u);
    EXPECT_TRUE(manager->adoptedInstances().empty());
}

TEST_F(ManagerTest, AComponentsOwnInstanceIsAdoptedAndLeftRegistered) {
    traced("T.gate");
    // Has to be registered before make(), since the manager looks for existing instances while it
    // is constructed.
    TolviInstance* own = component("component.T.gate");
    target("T.gate");
    make();
    ASSERT_EQ(manager->adoptedInstances().size(), 1u);
    EXPECT_EQ(manager->adoptedInstances()[0].first, "component.T.gate");
    EXPECT_EQ(manager->adoptedInstances()[0].second->instance(), own);
    EXPECT_TRUE(own->adapterAttached);
    EXPECT_TRUE(manager->ownedInstances().empty());
    EXPECT_EQ(readFirstResource("component.T.gate"), "{\"data\":[]}"); // the 0-bit register

    manager.reset();
    // The name outlives the manager because the fixture's component holds the instance; adoption
    // lent it an adapter and did not pass on ownership.
    EXPECT_EQ(registered("component"), (std::set<std::string>{"component.T.gate"}));
    // No longer served: the adapter is gone.
    EXPECT_NE(readFirstResource("component.T.gate").find("57659"), std::string::npos);
}

// Both targets execute software, but only T.core has an instance already. It is neither adopted
// nor doubled, while T.other still gets an owned one: the flag matters only where an instance
// exists.
TEST_F(ManagerTest, SoftwareExecutingTargetsWithAnInstanceAreLeftAlone) {
    traced("T.core");
    traced("T.other");
    TolviInstance* core = component("component.T.core");
    target("T.core", true);
    target("T.other", true);
    make();
    EXPECT_FALSE(core->adapterAttached);
    EXPECT_TRUE(manager->adoptedInstances().empty());
    ASSERT_EQ(manager->ownedInstances().size(), 1u);
    EXPECT_EQ(manager->ownedInstances()[0].first->getInstanceName(), "component.T.other");
}

TEST_F(ManagerTest, AnInstanceOfARemotePeerIsNeverAdopted) {
    traced("T.gate");
    PeerConnection peer(gi);
    // Declared after the connection it uses, so it is destroyed and unregistered while that
    // connection still exists.
    TolviInstance remote(&peer, "component.T.gate", kTolviThrowOnFailedRegistration);
    ASSERT_TRUE(remote.isRegistered());
    target("T.gate");
    make();
    EXPECT_TRUE(manager->adoptedInstances().empty());
    // The name is taken by the peer, so the target ends up with no instance at all instead of a
    // second one of that name.
    EXPECT_TRUE(manager->ownedInstances().empty());
    EXPECT_FALSE(remote.adapterAttached);
}

TEST_F(ManagerTest, ATracedComponentWithoutTargetTakesItsIdentityFromTheTrace) {
    vltest::FakeComponentTrace trace("Counter", "2.1");
    traced("T");
    traced("T.counter", &trace);
    // T gets a target so that T.counter is the one component whose properties have to come from
    // its trace.
    target("T");
    make();
    auto p = properties("component.T.counter");
    EXPECT_EQ(p["componentName"], TolviValue::makeString("Counter"));
    EXPECT_EQ(p["version"], TolviValue::makeString("2.1"));
    // The trace was given a name and a version; the remaining texts are present but empty, and the
    // component counts as not executing software.
    EXPECT_EQ(p["componentType"], TolviValue::makeString(""));
    EXPECT_EQ(p["description"], TolviValue::makeString(""));
    EXPECT_EQ(p["executesSoftware"], TolviValue::makeU64(0));
}

TEST_F(ManagerTest, TargetListsAreReadCompletelyInBatches) {
    // The counts lie around the batch size of 100, with the empty list as the other edge.
    for (size_t count : {0u, 99u, 100u, 101u}) {
        SCOPED_TRACE(count);
        // Must come before make(), as the previous round's instances, component.A and component.B
        // among them, would otherwise still be registered.
        manager.reset();
        simulation.targets.clear();
        simulation.getTargetInfosCalls = 0;
        traces.components.clear();
        traced("A");
        traced("B"); // two tops: names unchanged
        // These targets carry no debug interface (null), yet each still gets an instance.
        for (size_t i = 0; i < count; ++i)
            simulation.addTarget("t" + std::to_string(i), nullptr);
        make();
        EXPECT_EQ(manager->ownedInstances().size(), count + 2);
        // A batch of fewer than 100 ends the reading, a full one calls for another: 99 targets
        // take 99 / 100 + 1 = 1 call, 100 take 2, the second finding nothing, and 101 also take 2.
        EXPECT_EQ(simulation.getTargetInfosCalls, count / 100 + 1);
        size_t named = 0;
        // "component.t" is 11 characters long; the lower-case t leaves out component.A and
        // component.B.
        for (const std::string& name : registered("component"))
            named += name.compare(0, 11, "component.t") == 0;
        EXPECT_EQ(named, count);
    }
}

// A parameter that a target keeps under a path down to another target's instance is served by that
// instance too (the deepest one), under its name below it, read and written through the keeper;
// one the instance has itself stays its own, and one whose path reaches no instance stays the
// keeper's alone.
TEST_F(ManagerTest, ParametersKeptForAComponentAreServedByItsInstanceThroughTheKeeper) {
    traced("T");
    FakeREBOTarget* top = target("T");
    FakeREBOTarget* child = target("T.C");
    target("T.C.D");
    // The eighth argument becomes the access mode checked below: 3 for C.mode gives "", 1 for
    // C.D.deep gives "r".
    top->parameters.emplace_back(50, "C.mode", ruravi::REBO_PARAM_INT, "Mode of C", 1, 0, 9, 3, "");
    top->parameters.emplace_back(51, "C.enable", ruravi::REBO_PARAM_BOOL, "Kept enable", 0, 0, 1, 0, "");
    top->parameters.emplace_back(52, "C.D.deep", ruravi::REBO_PARAM_INT, "Deep", 0, 0, 9, 1, "");
    top->parameters.emplace_back(53, "X.other", ruravi::REBO_PARAM_INT, "Nobody's", 0, 0, 9, 1, "");
    top->parameters.emplace_back(54, "C.hidden", ruravi::REBO_PARAM_INT, "null", 0, 0, 9, 1, "");
    // The values sit in the keeper under its own ids, so reading 7 and 4 through the lower
    // instances shows that the keeper was asked.
    top->intParameters[50] = 7;
    top->intParameters[52] = 4;
    // Id 1 is the child's own "enable". The keeper's id 51 gets no value, so a 1 read below comes
    // from the child.
    child->intParameters[1] = 1;
    make();

    const auto c = parameterResources("component.T.C");
    ASSERT_EQ(c.count("mode"), 1u);
    EXPECT_EQ(c.at("mode")->rwMode, "");
    // C.D.deep also passes through C, but T.C.D is the deeper match and takes it.
    EXPECT_EQ(c.count("D.deep"), 0u);
    EXPECT_EQ(c.count("hidden"), 0u);
    EXPECT_EQ(access("component.T.C", *c.at("mode")), "{\"data\":[7]}");
    const uint64_t five = 5;
    EXPECT_EQ(access("component.T.C", *c.at("mode"), &five), "{}");
    // The write arrives at the keeper under its id 50, not under an id of the child, and the child
    // sees no write.
    ASSERT_EQ(top->parameterWrites.size(), 1u);
    EXPECT_EQ(top->parameterWrites[0].parameterID, 50u);
    EXPECT_EQ(top->parameterWrites[0].intValue, 5);
    EXPECT_TRUE(child->parameterWrites.empty());
    // Its own "enable" is not the one the top keeps.
    ASSERT_EQ(c.count("enable"), 1u);
    EXPECT_EQ(access("component.T.C", *c.at("enable")), "{\"data\":[1]}");

    const auto d = parameterResources("component.T.C.D");
    ASSERT_EQ(d.count("deep"), 1u);
    EXPECT_EQ(d.at("deep")->rwMode, "r");
    EXPECT_EQ(access("component.T.C.D", *d.at("deep")), "{\"data\":[4]}");
    // The keeper serves them all still.
    const auto t = parameterResources("component.T");
    for (const char* name : {"C.mode", "C.enable", "C.D.deep", "X.other"})
        EXPECT_EQ(t.count(name), 1u) << name;
}

// The counterpart of adoption: an instance the manager made itself is unregistered when the
// manager is destroyed.
TEST_F(ManagerTest, OwnedInstancesGoWithTheManager) {
    traced("T");
    target("T");
    make();
    EXPECT_EQ(registered("component").size(), 1u);
    manager.reset();
    EXPECT_TRUE(registered("component").empty());
}

// Stands outside the fixture because no face may be published in the context. The manager then
// stops before it asks for targets, hence the zero calls although a target is on offer.
TEST(ManagerWithoutGlobalInstance, MakesNothing) {
    vltest::FakeSimulationContext context;
    vltest::FakeREBOSimulation simulation;
    simulation.publishIn(context);
    FakeREBOTarget target("T");
    simulation.addTarget("T", &target);
    vk::REBOTolviAdapterManager manager(&context);
    EXPECT_TRUE(manager.ownedInstances().empty());
    EXPECT_EQ(simulation.getTargetInfosCalls, 0u);
    // A null context is accepted too and gives an empty manager.
    vk::REBOTolviAdapterManager none(nullptr);
    EXPECT_TRUE(none.ownedInstances().empty());
}
