#pragma once
// A whole platform for the platform top's tests: every child real (the core-model ones from our
// core-model library) except those replaced by stand-ins that publish the ports the connection list
// names, recording what reaches their bus slave ports; a test bus master.

#include "framework/component/component_factory.h"
#include "framework/component/params.h"
#include "platform/top/platform_top.h"
#include "platform/top/platform_top_factory.h"
#include "protocols/generated_port_factory.h"
#include "pv/bus_master.h"
#include "pv/pv_bus.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platformtest {

using namespace Validation_Pexacore_NMS;

// ---- stand-in children ----

struct Arrival {
    std::string port; // "child.port"
    uint64_t address;
    bool write;
};
// Entries stay in order of arrival. A test that makes several accesses on one platform has to
// clear the log between them if it wants to look at each alone.
inline std::vector<Arrival>& arrivals() {
    static std::vector<Arrival> log;
    return log;
}

// A bus slave port that ends every route at itself and records what reaches it.
struct RecordingSlave : pv::Channel<pv::AccessRead>::Handler, pv::Channel<pv::AccessWrite>::Handler {
    std::string where;
    pv::Bus port;

    // The behaviours are bound to this object's address, so it must not be copied or moved once
    // built; its owner keeps it behind a pointer.
    explicit RecordingSlave(std::string name) : where(std::move(name)) {
        port.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &RecordingSlave::first<pv::AccessRead>));
        port.doWriteAccess.addBehaviour(vk::BehaviourBinding(this, &RecordingSlave::first<pv::AccessWrite>));
    }
    // Names this object as the end of the route, so the access is handled by the matching
    // handleRequest below.
    template <class T> pv::Tx_Result first(pv::DownstreamRequest<T>* r) { return r->terminate(this); }
    // Reports success without supplying data, so a test can judge a read by its result and its
    // arrival, not by the value.
    pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>* r) override {
        arrivals().push_back({where, r->address, false});
        return pv::OK;
    }
    pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessWrite>* r) override {
        arrivals().push_back({where, r->address, true});
        return pv::OK;
    }
};

constexpr const char* kRecording = "recording";

// "child.port" of a stand-in port to leave out, or empty.
inline std::string& droppedPort() {
    static std::string name;
    return name;
}

struct PortRow {
    const char* name;
    const char* protocol; // a generated protocol, or kRecording for a recording bus slave
    unsigned count;       // 0: a single port
};

// The ports the connection list names on each child that may be replaced.
inline const std::map<std::string, std::vector<PortRow>>& standInPorts() {
    // Port names must match those the platform looks up. The three pvbus_m ports of counter_switch
    // are published with indices 0 to 2; a count of 0 publishes a port without an index.
    static const std::map<std::string, std::vector<PortRow>> ports = {
        {"mpe", {{"pvbus_s", kRecording, 0}, {"pvbus_m", "PVBus", 0}}},
        {"busfilter",
         {{"pvbus_s", kRecording, 0},
          {"pvbus_m", "PVBus", 0},
          {"trickbox_filter", "TrickBoxBusFilterProtocol", 0}}},
        {"l2cc", {{"pvbus_s", kRecording, 0}, {"pvbus_m", "PVBus", 0}}},
        {"trickbox_switch",
         {{"pvbus_input", kRecording, 0}, {"pvbus_port_a", "PVBus", 0}, {"pvbus_port_b", "PVBus", 0}}},
        {"counter_switch",
         {{"pvbus_s", kRecording, 0}, {"pvbus_m", "PVBus", 3}, {"control", "PASSwitchControl", 0}}},
    };
    return ports;
}

class StandIn : public vk::Component {
public:
    StandIn(const std::string& instanceName, vk::SimulationContext* context, const std::string& child)
        : vk::Component(instanceName, context) {
        // at() throws for a child that has no rows, so a child has to be listed in the table
        // before it can be replaced.
        for (const PortRow& row : standInPorts().at(child)) {
            // Leaves out the whole row, including each index of a port array.
            if (droppedPort() == child + "." + row.name) continue;
            // A count of 0 still makes one pass, for the single port.
            for (unsigned i = 0; i < std::max(row.count, 1u); ++i) {
                vk::Port* port = nullptr;
                if (std::string(row.protocol) == kRecording) {
                    // Held by pointer, because the published address has to stay valid while the
                    // vector grows.
                    slaves_.push_back(std::make_unique<RecordingSlave>(child + "." + row.name));
                    port = &slaves_.back()->port;
                } else {
                    ports_.push_back(makeGeneratedPort(row.protocol));
                    port = ports_.back().get();
                }
                if (row.count)
                    publishPeerPortIndexed(row.name, port, i);
                else
                    publishPeerPort(row.name, port);
            }
        }
    }

private:
    std::vector<std::unique_ptr<RecordingSlave>> slaves_;
    std::vector<std::unique_ptr<vk::Port>> ports_;
};

class StandInFactory : public vk::BasicComponentFactory {
public:
    void release() override { delete this; }
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params&) override {
        // The text after the last colon, or the whole name without one, selects the rows of the
        // port table.
        return new StandIn(instanceName, context, instanceName.substr(instanceName.rfind(':') + 1));
    }
};
inline vk::ComponentFactory* makeStandInFactory() {
    return new StandInFactory;
}

// The platform's description with the named children (and every child without a component in this
// build) replaced by stand-ins.
inline const ComponentDescription& standInDescription(const std::set<std::string>& replaced) {
    // One description is kept per set of names for the rest of the program. Map nodes do not move
    // when others are added, so references handed out earlier stay valid.
    static std::map<std::set<std::string>, std::pair<std::vector<ChildDescription>, ComponentDescription>>
        made;
    auto found = made.find(replaced);
    if (found != made.end()) return found->second.second;
    auto& entry = made[replaced];
    const ComponentDescription& platform = platformDescription();
    // Copies the table of children, so replacing some leaves the platform's own description
    // unchanged.
    entry.first.assign(platform.children, platform.children + platform.childCount);
    for (ChildDescription& child : entry.first)
        if (!child.makeFactory || replaced.count(child.name)) {
            child.makeFactory = &makeStandInFactory;
            child.wrap = nullptr; // a stand-in has none of the wrapper's ports
        }
    entry.second = platform;
    // Points at the stored vector, which must not be resized from here on.
    entry.second.children = entry.first.data();
    return entry.second;
}

// Sets each value from text such as "0x20000" or "true", the way the cases in the tests spell
// them.
inline vk::Params params(const std::map<std::string, std::string>& entries) {
    vk::Params p;
    for (const auto& entry : entries)
        p[entry.first].set(entry.second);
    return p;
}

// An unknown name fails the test but still returns 0, so the caller goes on with the first child
// and later failures may only follow from this one.
inline size_t childIndex(const std::string& name) {
    for (size_t i = 0; i < kPlatformChildCount; ++i)
        if (name == kPlatformChildren[i].name) return i;
    ADD_FAILURE() << "no child " << name;
    return 0;
}

// The order of the members matters: top is destroyed first, while the context and scheduler it was
// given still exist.
struct Platform {
    vltest::FakeScheduler scheduler;
    vltest::FakeSimulationContext context{&scheduler};
    std::unique_ptr<Component__Validation_Pexacore> top;

    explicit Platform(const vk::Params& parameters = vk::Params(), const std::set<std::string>& replaced = {},
                      WiringObserver* observer = nullptr) {
        arrivals().clear();
        top = std::make_unique<Component__Validation_Pexacore>("top", &context, parameters,
                                                               standInDescription(replaced), observer);
    }
    vk::ComponentBase* child(const std::string& name) { return top->child(childIndex(name)); }
    // A negative index asks for a port published without an index; 0 and above pick one out of an
    // array.
    vk::Port* port(const std::string& childName, const std::string& name, int index = -1) {
        vk::ComponentBase* c = child(childName);
        return index < 0 ? c->findPort(name) : c->findPort(name, index);
    }
};

struct Master {
    pv::BusMasterImpl master{"top.testmaster", nullptr};
    pv::TransactionGenerator* generator = nullptr;
    explicit Master(vk::Port* target) {
        // Linked to the target before the generator is created, so the generator is ready for use
        // when the constructor returns.
        vk::connectPorts(&master.busPort(), target);
        generator = master.create();
    }
    // Tells only whether the access succeeded; the value read is dropped.
    bool read(uint64_t address) {
        uint32_t value = 0;
        return generator->read32(address, &value);
    }
};

// Every connector reachable from the port's "setValue" behaviour through peer links.
inline std::set<vk::ConnectorBase*> peerGroup(vk::Port* port) {
    std::set<vk::ConnectorBase*> seen;
    std::deque<vk::PeerConnectorBase*> queue;
    auto* start = port->behaviour("setValue");
    // A port without that behaviour, or with one that takes no peers, gives an empty set, so a
    // count on the result is 0.
    if (!start || !start->asPeerConnector()) return seen;
    queue.push_back(start->asPeerConnector());
    seen.insert(start);
    while (!queue.empty()) {
        vk::PeerConnectorBase* c = queue.front();
        queue.pop_front();
        // Only connectors not seen before are queued, which ends the search even where links lead
        // back or form a circle. The starting connector is part of the result.
        for (vk::PeerConnectorBase* peer : c->peers())
            if (seen.insert(peer).second) queue.push_back(peer);
    }
    return seen;
}

} // namespace platformtest
