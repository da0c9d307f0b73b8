#pragma once
// What one loader placed in memory: the address ranges it wrote and the entry point its image names.
// The loader keeps it and lists it in the simulation's component registry under a name of its own
// (kRegistryPrefix and the loader's name), so that the cores, in another library, can tell a stop in
// memory no loader wrote from one inside a program, and name the image's entry.

#include "framework/component/component_registry.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vk {

class LoadedImage : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "vk.LoadedImage";
    static constexpr uint32_t kInterfaceRevision = 0;
    static constexpr const char* kRegistryPrefix = "vk.LoadedImage:";

    ruravi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* actualRev) override {
        if (!name || std::strcmp(name, kInterfaceName) != 0 || minRev > kInterfaceRevision) return nullptr;
        if (actualRev) *actualRev = kInterfaceRevision;
        return this;
    }

    // Asked through the registry from other libraries: virtual, so that the owner's code answers.
    virtual void add(uint64_t address, uint64_t size) {
        if (size == 0) return;
        // Images come in ascending runs: the last range grows when the next one follows on.
        if (!ranges_.empty() && ranges_.back().second == address)
            ranges_.back().second = address + size;
        else
            ranges_.emplace_back(address, address + size);
    }
    virtual void setEntry(uint64_t entry) {
        entry_ = entry;
        hasEntry_ = true;
    }
    virtual bool holds(uint64_t address) const {
        for (const auto& range : ranges_)
            if (address - range.first < range.second - range.first) return true;
        return false;
    }
    virtual bool empty() const { return ranges_.empty(); }
    virtual bool entry(uint64_t& address) const {
        address = entry_;
        return hasEntry_;
    }
    virtual void clear() {
        ranges_.clear();
        hasEntry_ = false;
    }

private:
    std::vector<std::pair<uint64_t, uint64_t>> ranges_; // [first, end)
    uint64_t entry_ = 0;
    bool hasEntry_ = false;
};

// Over the images the loaders of `registry` list: whether any was loaded, whether one holds `address`,
// and the entry point of the first that names one.
struct LoadedImages {
    bool any = false;
    bool holds = false;
    bool hasEntry = false;
    uint64_t entry = 0;
};
inline LoadedImages lookUpLoadedImages(ComponentRegistry* registry, uint64_t address) {
    struct Visitor : ComponentVisitor {
        uint64_t address = 0;
        LoadedImages found;
        void visitComponent(const char* name, ruravi::CAInterface* component) override {
            if (!name || !component || std::strncmp(name, LoadedImage::kRegistryPrefix,
                                                    std::strlen(LoadedImage::kRegistryPrefix)) != 0)
                return;
            auto* image = static_cast<LoadedImage*>(component->ObtainInterface(
                LoadedImage::kInterfaceName, LoadedImage::kInterfaceRevision, nullptr));
            if (!image || image->empty()) return;
            found.any = true;
            found.holds = found.holds || image->holds(address);
            uint64_t entry = 0;
            if (!found.hasEntry && image->entry(entry)) {
                found.hasEntry = true;
                found.entry = entry;
            }
        }
    } visitor;
    visitor.address = address;
    if (registry) registry->enumerateComponents(&visitor);
    return visitor.found;
}

} // namespace vk
