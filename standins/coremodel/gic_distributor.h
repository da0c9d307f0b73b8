#pragma once
// The interrupt controller's distributor.  It sits on the bus path and passes all traffic from
// "pvbus_s" to "pvbus_m" unchanged ("pvbus_filtermiss_m" carries nothing: no access is filtered).  It forwards the level of every enabled interrupt line to the
// core that the interrupt targets, over that core's "redistributor_m" link:
// - "spi_in"[n] is interrupt id 32 + n and "extended_spi_in"[n] id 4096 + n; each targets one core,
//   by default the core whose affinity is 0.0.0.0 (the reset routing), else core 0;
// - "ppi_in_<c>"[j] is id 16 + j and "extended_ppi_in_<c>"[j] id 1056 + j of core c.
// Every interrupt starts enabled; with the parameter "enabled" false nothing is forwarded.
// The lines' state is checkpointed (StateCheckpoint): the cores' pending interrupts follow from it.

#include "standins/coremodel/bus_ports.h"
#include "standins/coremodel/model_component.h"
#include "standins/coremodel/state_checkpoint.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korctmodel {

class GicDistributor : public ModelComponent {
public:
    static constexpr unsigned kCores = 8;
    static constexpr uint32_t kFirstSpi = 32;
    static constexpr uint32_t kFirstExtendedSpi = 4096;
    static constexpr uint32_t kFirstPpi = 16;
    static constexpr uint32_t kFirstExtendedPpi = 1056;

    GicDistributor(const ModelType& type, const std::string& name, vk::SimulationContext* context,
                   const vk::Params& values);
    ~GicDistributor() override;

    // Routing of a shared interrupt (SPI or extended SPI) to core `core` (below kCores); false for
    // other ids or cores.  A pending interrupt moves with its route.
    bool setTarget(uint32_t id, unsigned core);
    // The core a shared interrupt targets, or -1 for other ids.
    int target(uint32_t id) const;
    // Enables or disables an interrupt id (a private id on every core); a disabled interrupt is
    // withdrawn from its core.
    void setEnabled(uint32_t id, bool enabled);
    bool isEnabled(uint32_t id) const;

    // The affinities of the cores as "CPU-affinities" gives them (a.b.c.d, aff3 first).
    const std::vector<uint32_t>& affinities() const { return affinities_; }

    void signalChanged(size_t family, unsigned index, bool asserted) override;

    // The lines that differ from reset (level, enable, target) under "distributor"; restoring
    // replaces every line's state and then withdraws and delivers pending interrupts to match.
    // A stored line this distributor does not have fails the restore (std::runtime_error) and
    // changes nothing.
    void serialize(cp::SerializationInterface& s);

private:
    struct Line {
        bool asserted = false;
        bool enabled = true;
        bool delivered = false; // pending at `deliveredCore`
        unsigned core = 0;      // the target
        unsigned deliveredCore = 0;
    };

    Line* line(uint32_t id);
    const Line* line(uint32_t id) const;
    // The line of a shared id, or of a private id on core `cpu`; null for others.
    Line* lineOf(uint32_t id, unsigned cpu);
    // Calls visit(id, cpu, line) for every line; cpu is the owner of a private line, the target
    // of a shared one.
    template <typename Visit>
    void forEachLine(Visit visit);
    // Makes the core's view of the line agree with its level, enable and target.
    void update(uint32_t id, Line& line);
    void deliver(unsigned core, uint32_t id, bool pending);

    bool enabled_;
    unsigned firstTarget_ = 0; // the reset routing of shared interrupts
    std::vector<uint32_t> affinities_;
    size_t spiIn_, extendedSpiIn_, ppiIn_, extendedPpiIn_, redistributor_;
    std::vector<Line> spis_, extendedSpis_;
    std::array<std::vector<Line>, kCores> ppis_, extendedPpis_;
    BusForwarder busPath_;
    StateCheckpoint checkpoint_;
};

// The ComponentMaker of "GIC_IRI_Filter".
vk::ComponentBase* makeGicDistributor(const ModelType& type, const std::string& instanceName,
                                      vk::SimulationContext* context, const vk::Params& values);

} // namespace korctmodel
