// Lifecycle calls down a component tree through "$control" ports, and port look-up by name.

#include "framework/component/component_with_ports.h"
#include "framework/component/control_protocol.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Wired like the component bases: "$control" connected to an internal port that reaches each child.
class Node final : public vk::ComponentWithPorts {
public:
    explicit Node(const std::string& name) : vk::ComponentWithPorts(name) {
        controlPort.populateREBOMap.setLocal(true);
        controlPort.connect(&controlProtocol);
        publishPeerPort("$control", &controlPort);
        controlPort.reset.addBehaviour(vk::BehaviourBinding(this, &Node::reset));
    }
    void onChildAdded(vk::ComponentBase* child) override { controlProtocol.connect(child->findPort("$control")); }
    __attribute__((noinline)) void reset(int level) { resets += level; }

    vk::VKControlProtocol controlPort;
    vk::VKControlProtocol controlProtocol;
    int resets = 0;
};

// One reset reaching a top component and `range(0)` children.
void BM_ResetThroughTree(benchmark::State& state) {
    Node top("top");
    for (int64_t i = 0; i < state.range(0); ++i)
        top.addChild(new Node("child" + std::to_string(i)));
    vk::VKControlProtocol controller;
    controller.connect(top.findPort("$control"));
    for (auto _ : state)
        controller.reset(1);
    benchmark::DoNotOptimize(top.resets);
}
BENCHMARK(BM_ResetThroughTree)->Arg(0)->Arg(1)->Arg(16);

void BM_LookupPort(benchmark::State& state) {
    Node top("top");
    std::vector<vk::VKControlProtocol> ports(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < ports.size(); ++i)
        top.publishPeerPortIndexed("pvbus_m", &ports[i], static_cast<unsigned>(i));
    const std::string name = "pvbus_m";
    const int last = static_cast<int>(ports.size()) - 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(top.lookupPort(name, last));
}
BENCHMARK(BM_LookupPort)->Arg(8)->Arg(256);

} // namespace
