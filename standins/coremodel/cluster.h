#pragma once
// The processor cluster "KOR_Pexa-A_MP": up to eight cores behind one set of ports.  Every per-core
// port exists for eight cores; only the first NUM_CORES have a core.  The cluster keeps every input
// and hands it to its core, resolves each core's interrupt lines (the "irq" and "fiq" pins, and the
// interrupts that the distributor reports pending on "gicv3_redistributor_s" unless GICDISABLE is
// set), drives the outputs its cores have sources for, tells them when the system counter reaches
// a value they asked for, and answers "ticks" from its cores: a missing core counts 0 and reads as
// powered off.

#include "debug/rebo/rebo_base.h"
#include "model/base/severity_message.h"
#include "standins/coremodel/cluster_core.h"
#include "standins/coremodel/cpi_registrar.h"
#include "standins/coremodel/model_component.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <string>

namespace korctmodel {

class ZeroSlave;

class Cluster : public ModelComponent,
                private CoreServices,
                private CpiRegistrar::Client,
                private vk::REBOBase::MemoryWriteListener {
public:
    static constexpr unsigned kCores = 8;

    Cluster(const ModelType& type, const std::string& name, vk::SimulationContext* context,
            const vk::Params& values, CoreMaker makeCore);
    ~Cluster() override;

    unsigned coreCount() const { return static_cast<unsigned>(cores_.size()); }
    // Null for an index at or above coreCount().
    ClusterCore* core(unsigned index) const { return index < cores_.size() ? cores_[index].get() : nullptr; }
    // The interrupts the distributor reports pending for a core.
    const std::set<uint32_t>& pendingInterrupts(unsigned core) const { return pending_.at(core); }

    // The clock and counter state last set on "clk_in" and "cntvalueb".
    vk::v1_scheduler::FrequencySource* clock() override { return clock_; }
    bool counterEnabled() const { return counterEnabled_; }

    void signalChanged(size_t family, unsigned index, bool asserted) override;
    // The cores' debug targets, as "<prefix><name>.cpu<N>".
    void populateDebugTargets(vk::CAInterfaceMap& map, const std::string& prefix);

private:
    struct PerCore; // binding targets that carry the core index

    void drive(unsigned core, CoreOutput output, bool asserted) override;
    Validation_Pexacore_NMS::PVBus_D7& memoryPort() override;
    uint64_t counterValue() override;
    void requestCounterUpdate(uint64_t at) override;
    vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler() override { return scheduler_; }
    void sendEvent(unsigned fromCore) override;
    void woken(unsigned core) override;
    std::string path() override { return path_; }
    vk::ComponentBase* engine() override { return engine_; }
    void codeWritten(uint64_t address, uint64_t size) override;
    vk::ComponentRegistry* components() override { return components_; }
    // A line of its own, not the kernel's report of a warning with its file and process.
    void warn(const std::string& text) override { vk::printSeverityMessage(text, 0); }
    a64::CodeShare* codeShare() override { return codeShare_.get(); }
    uint64_t* storageWritesOfCores() override { return &storageWritesOfCores_; }
    // A debugger wrote through any target of the simulation: a target whose place on the bus is known
    // (a RAM's own view) drops the cores' code at the bus addresses it wrote; elsewhere every core
    // compares its code with memory.
    void debugMemoryWritten(vk::REBOBase& target, uint64_t address, uint64_t bytes) override;

    void setPending(unsigned core, uint32_t id, bool pending);
    void resolveInterrupts(unsigned core);
    uint64_t ticks(unsigned core);
    uint32_t runState(unsigned core);

    void setClock(vk::v1_scheduler::FrequencySource* source) { clock_ = source; }
    void setCounterEnabled(bool enabled);
    void counterUpdate();
    void busMapChanged(uint64_t base, uint64_t size);
    void attachCosts(CPIPluginInterface& costs) override;
    void detachCosts(CPIPluginInterface& costs) override;
    void resetCores(int level);
    // One warning for each setting of the cores' own that they keep but do not carry out, set to
    // another value than its default.
    void warnUnhonoured();

    static constexpr size_t kNoFamily = ~size_t(0);

    bool gicDisabled_;
    size_t irq_, fiq_, memory_, counter_;
    // The cluster's single inputs "event" (an event to every core) and "clrexmonreq" (every core's
    // exclusive monitor cleared, acknowledged on "clrexmonack").
    size_t event_, clearMonitors_, monitorsCleared_;
    std::vector<CoreInput> inputRole_; // per family
    std::array<size_t, size_t(CoreOutput::Count)> outputFamily_{};
    vk::ComponentRegistry* components_ = nullptr; // the simulation's, null without one; before the cores
    std::unique_ptr<a64::CodeShare> codeShare_; // before the cores: they leave it as they go
    uint64_t storageWritesOfCores_ = 0;
    std::vector<std::unique_ptr<ClusterCore>> cores_;
    std::array<std::set<uint32_t>, kCores> pending_;
    std::vector<std::unique_ptr<PerCore>> perCore_;
    std::vector<std::unique_ptr<ZeroSlave>> slaves_;
    vk::v1_scheduler::FrequencySource* clock_ = nullptr;
    bool counterEnabled_ = false;
    vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
    std::string path_;
    vk::ComponentBase* engine_ = nullptr;
    std::shared_ptr<CpiRegistrar> costRegistrar_;
    std::vector<vk::CpiPluginHandlerInterface*> costHandlers_; // per core, from the registrar's interface
};

// The ComponentMaker of "KOR_Pexa-A_MP": a cluster of executing cores.
vk::ComponentBase* makeCluster(const ModelType& type, const std::string& instanceName,
                               vk::SimulationContext* context, const vk::Params& values);

} // namespace korctmodel
