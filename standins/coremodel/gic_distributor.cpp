#include "standins/coremodel/gic_distributor.h"

#include "standins/coremodel/affinities.h"
#include "standins/coremodel/link_ports.h"

#include <algorithm>
#include <stdexcept>

namespace korctmodel {

GicDistributor::GicDistributor(const ModelType& type, const std::string& name, vk::SimulationContext* context,
                               const vk::Params& values)
    : ModelComponent(type, name, context, values), enabled_(boolParameter("enabled")),
      spiIn_(portBank().family("spi_in")), extendedSpiIn_(portBank().family("extended_spi_in")),
      ppiIn_(portBank().family("ppi_in_0")), extendedPpiIn_(portBank().family("extended_ppi_in_0")),
      redistributor_(portBank().family("redistributor_m")), spis_(portBank().size(spiIn_)),
      extendedSpis_(portBank().size(extendedSpiIn_)),
      busPath_(portBank().port<BusForwarder::Bus>(portBank().family("pvbus_s"), 0),
               portBank().port<BusForwarder::Bus>(portBank().family("pvbus_m"), 0)),
      checkpoint_(context, getHierarchicalName(), [this](cp::SerializationInterface& s) { serialize(s); }) {
    try {
        affinities_ = parseAffinities(textParameter("CPU-affinities"));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(getHierarchicalName() + ": parameter 'CPU-affinities': " + e.what() +
                                    "\n");
    }
    // The reset routing names affinity 0.0.0.0.
    auto zero = std::find(affinities_.begin(), affinities_.end(), 0u);
    firstTarget_ = zero != affinities_.end() && zero - affinities_.begin() < kCores
                       ? unsigned(zero - affinities_.begin())
                       : 0;
    for (Line& l : spis_)
        l.core = firstTarget_;
    for (Line& l : extendedSpis_)
        l.core = firstTarget_;
    for (unsigned core = 0; core < kCores; ++core) {
        ppis_[core].resize(portBank().size(ppiIn_ + core));
        extendedPpis_[core].resize(portBank().size(extendedPpiIn_ + core));
        for (Line& l : ppis_[core])
            l.core = core;
        for (Line& l : extendedPpis_[core])
            l.core = core;
    }
}

GicDistributor::~GicDistributor() = default;

GicDistributor::Line* GicDistributor::line(uint32_t id) {
    return const_cast<Line*>(static_cast<const GicDistributor*>(this)->line(id));
}

const GicDistributor::Line* GicDistributor::line(uint32_t id) const {
    if (id >= kFirstSpi && id - kFirstSpi < spis_.size()) return &spis_[id - kFirstSpi];
    if (id >= kFirstExtendedSpi && id - kFirstExtendedSpi < extendedSpis_.size())
        return &extendedSpis_[id - kFirstExtendedSpi];
    return nullptr;
}

GicDistributor::Line* GicDistributor::lineOf(uint32_t id, unsigned cpu) {
    if (Line* l = line(id)) return l;
    if (cpu >= kCores) return nullptr;
    if (id >= kFirstPpi && id - kFirstPpi < ppis_[cpu].size()) return &ppis_[cpu][id - kFirstPpi];
    if (id >= kFirstExtendedPpi && id - kFirstExtendedPpi < extendedPpis_[cpu].size())
        return &extendedPpis_[cpu][id - kFirstExtendedPpi];
    return nullptr;
}

template <typename Visit>
void GicDistributor::forEachLine(Visit visit) {
    auto family = [&](std::vector<Line>& lines, uint32_t first, int owner) {
        for (size_t i = 0; i < lines.size(); ++i)
            visit(first + uint32_t(i), owner < 0 ? lines[i].core : unsigned(owner), lines[i]);
    };
    family(spis_, kFirstSpi, -1);
    family(extendedSpis_, kFirstExtendedSpi, -1);
    for (unsigned core = 0; core < kCores; ++core) {
        family(ppis_[core], kFirstPpi, int(core));
        family(extendedPpis_[core], kFirstExtendedPpi, int(core));
    }
}

void GicDistributor::serialize(cp::SerializationInterface& s) {
    struct Stored {
        uint32_t id = 0, cpu = 0;
        bool enabled = true, asserted = false;
    };
    std::vector<Stored> stored;
    if (s.isSaving())
        forEachLine([&](uint32_t id, unsigned cpu, Line& l) {
            const bool shared = line(id) != nullptr;
            if (l.asserted || !l.enabled || (shared && l.core != firstTarget_))
                stored.push_back(Stored{id, cpu, l.enabled, l.asserted});
        });
    s.start_object("distributor");
    uint64_t count = stored.size();
    s.start_array("lines", &count);
    if (!s.isSaving()) stored.resize(count);
    for (Stored& each : stored) {
        s.start_object(nullptr);
        s.field("id", each.id);
        s.field("cpu", each.cpu);
        s.field("enabled", each.enabled);
        s.field("asserted", each.asserted);
        s.end_object(nullptr);
    }
    s.end_array("lines");
    s.end_object("distributor");
    if (s.isSaving()) return;

    // Every stored line is checked before anything changes.
    for (const Stored& each : stored)
        if (each.cpu >= kCores || !lineOf(each.id, each.cpu))
            throw std::runtime_error("the distributor has no interrupt " + std::to_string(each.id) + " for core " +
                                     std::to_string(each.cpu));
    forEachLine([&](uint32_t id, unsigned, Line& l) {
        l.asserted = false;
        l.enabled = true;
        if (line(id)) l.core = firstTarget_;
    });
    for (const Stored& each : stored) {
        Line& l = *lineOf(each.id, each.cpu);
        l.asserted = each.asserted;
        l.enabled = each.enabled;
        if (line(each.id)) l.core = each.cpu;
    }
    forEachLine([&](uint32_t id, unsigned, Line& l) { update(id, l); });
}

bool GicDistributor::setTarget(uint32_t id, unsigned core) {
    Line* l = line(id);
    if (!l || core >= kCores) return false;
    l->core = core;
    update(id, *l);
    return true;
}

int GicDistributor::target(uint32_t id) const {
    const Line* l = line(id);
    return l ? static_cast<int>(l->core) : -1;
}

void GicDistributor::setEnabled(uint32_t id, bool enabled) {
    auto apply = [&](Line& l) {
        l.enabled = enabled;
        update(id, l);
    };
    if (Line* l = line(id)) apply(*l);
    for (unsigned core = 0; core < kCores; ++core) {
        if (id >= kFirstPpi && id - kFirstPpi < ppis_[core].size()) apply(ppis_[core][id - kFirstPpi]);
        if (id >= kFirstExtendedPpi && id - kFirstExtendedPpi < extendedPpis_[core].size())
            apply(extendedPpis_[core][id - kFirstExtendedPpi]);
    }
}

bool GicDistributor::isEnabled(uint32_t id) const {
    if (const Line* l = line(id)) return l->enabled;
    if (id >= kFirstPpi && id - kFirstPpi < ppis_[0].size()) return ppis_[0][id - kFirstPpi].enabled;
    if (id >= kFirstExtendedPpi && id - kFirstExtendedPpi < extendedPpis_[0].size())
        return extendedPpis_[0][id - kFirstExtendedPpi].enabled;
    return false;
}

void GicDistributor::signalChanged(size_t family, unsigned index, bool asserted) {
    uint32_t id = 0;
    Line* l = nullptr;
    if (family == spiIn_) {
        id = kFirstSpi + index;
        l = &spis_[index];
    } else if (family == extendedSpiIn_) {
        id = kFirstExtendedSpi + index;
        l = &extendedSpis_[index];
    } else if (family >= ppiIn_ && family < ppiIn_ + kCores) {
        id = kFirstPpi + index;
        l = &ppis_[family - ppiIn_][index];
    } else if (family >= extendedPpiIn_ && family < extendedPpiIn_ + kCores) {
        id = kFirstExtendedPpi + index;
        l = &extendedPpis_[family - extendedPpiIn_][index];
    } else {
        return;
    }
    l->asserted = asserted;
    update(id, *l);
}

void GicDistributor::update(uint32_t id, Line& l) {
    const bool wanted = enabled_ && l.enabled && l.asserted;
    if (l.delivered && (!wanted || l.deliveredCore != l.core)) {
        l.delivered = false;
        deliver(l.deliveredCore, id, false);
    }
    if (wanted && !l.delivered) {
        l.delivered = true;
        l.deliveredCore = l.core;
        deliver(l.core, id, true);
    }
}

void GicDistributor::deliver(unsigned core, uint32_t id, bool pending) {
    RedistributorPort& link = portBank().port<RedistributorPort>(redistributor_, core);
    if (!link.setPending.isUnbound()) link.setPending(id, pending);
}

vk::ComponentBase* makeGicDistributor(const ModelType& type, const std::string& instanceName,
                                      vk::SimulationContext* context, const vk::Params& values) {
    return new GicDistributor(type, instanceName, context, values);
}

} // namespace korctmodel
