#include "standins/coremodel/gic_distributor.h"

#include "framework/util/string_conversions.h"
#include "standins/coremodel/link_ports.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace korctmodel {

namespace {

std::string trimmed(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

// One "a.b.c.d" entry, each part a decimal number below 256.
bool parseAffinity(const std::string& entry, uint32_t& affinity) {
    affinity = 0;
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const size_t end = part < 3 ? entry.find('.', start) : entry.size();
        if (end == std::string::npos || end == start || end - start > 3) return false;
        unsigned value = 0;
        for (size_t i = start; i < end; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(entry[i]))) return false;
            value = value * 10 + static_cast<unsigned>(entry[i] - '0');
        }
        if (value > 255) return false;
        affinity = affinity << 8 | value;
        start = end + 1;
    }
    return true;
}

} // namespace

std::vector<uint32_t> parseAffinities(const std::string& text) {
    std::vector<uint32_t> affinities;
    if (trimmed(text).empty()) return affinities;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string entry =
            trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        uint32_t affinity = 0;
        if (!parseAffinity(entry, affinity))
            throw std::invalid_argument("'" + entry + "' is not an affinity a.b.c.d");
        affinities.push_back(affinity);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return affinities;
}

GicDistributor::GicDistributor(const ModelType& type, const std::string& name, vk::SimulationContext* context,
                               const vk::Params& values)
    : ModelComponent(type, name, context, values), enabled_(boolParameter("enabled")),
      spiIn_(portBank().family("spi_in")), extendedSpiIn_(portBank().family("extended_spi_in")),
      ppiIn_(portBank().family("ppi_in_0")), extendedPpiIn_(portBank().family("extended_ppi_in_0")),
      redistributor_(portBank().family("redistributor_m")), spis_(portBank().size(spiIn_)),
      extendedSpis_(portBank().size(extendedSpiIn_)),
      busPath_(portBank().port<BusForwarder::Bus>(portBank().family("pvbus_s"), 0),
               portBank().port<BusForwarder::Bus>(portBank().family("pvbus_m"), 0)) {
    try {
        affinities_ = parseAffinities(textParameter("CPU-affinities"));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(getHierarchicalName() + ": parameter 'CPU-affinities': " + e.what() +
                                    "\n");
    }
    // The reset routing names affinity 0.0.0.0.
    auto zero = std::find(affinities_.begin(), affinities_.end(), 0u);
    const unsigned firstTarget = zero != affinities_.end() && zero - affinities_.begin() < kCores
                                     ? unsigned(zero - affinities_.begin())
                                     : 0;
    for (Line& l : spis_)
        l.core = firstTarget;
    for (Line& l : extendedSpis_)
        l.core = firstTarget;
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
