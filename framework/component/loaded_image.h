#pragma once
// What one loader placed in memory: the address ranges it wrote, the entry point its image names and
// its function and object symbols.  The loader keeps it and lists it in the simulation's component
// registry under a name of its own (kRegistryPrefix and the loader's name), so that the cores, in
// another library, can tell a stop in memory no loader wrote from one inside a program, and name the
// image's entry, and the engine can set a breakpoint given by a symbol's name.

#include "framework/component/component_registry.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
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
    // A symbol as the object loader reports it (ELF binding and type): functions (type 2) and objects
    // (type 1) are kept, a global one (binding 1) over a local or weak one of the same name, else the
    // first.
    virtual void addSymbol(const char* name, uint64_t address, uint32_t binding, uint32_t type) {
        if (!name || !*name || (type != 1 && type != 2)) return;
        const bool global = binding == 1;
        auto placed = symbols_.emplace(name, Symbol{address, global});
        if (!placed.second && global && !placed.first->second.global) placed.first->second = Symbol{address, true};
    }
    virtual bool symbol(const std::string& name, uint64_t& address) const {
        auto found = symbols_.find(name);
        if (found == symbols_.end()) return false;
        address = found->second.address;
        return true;
    }
    virtual void clear() {
        ranges_.clear();
        hasEntry_ = false;
        symbols_.clear();
    }

private:
    struct Symbol {
        uint64_t address;
        bool global;
    };
    std::vector<std::pair<uint64_t, uint64_t>> ranges_; // [first, end)
    uint64_t entry_ = 0;
    bool hasEntry_ = false;
    std::unordered_map<std::string, Symbol> symbols_;
};

// Over the images the loaders of `registry` list: whether any was loaded, whether one holds `address`,
// and the entry point of the first that names one.
struct LoadedImages {
    bool any = false;
    bool holds = false;
    bool hasEntry = false;
    uint64_t entry = 0;
};
// Calls `visit` with every image a loader of `registry` lists that holds something.
template <typename Visit> void forEachLoadedImage(ComponentRegistry* registry, Visit visit) {
    struct Visitor : ComponentVisitor {
        explicit Visitor(Visit& v) : visit(v) {}
        Visit& visit;
        void visitComponent(const char* name, ruravi::CAInterface* component) override {
            if (!name || !component || std::strncmp(name, LoadedImage::kRegistryPrefix,
                                                    std::strlen(LoadedImage::kRegistryPrefix)) != 0)
                return;
            auto* image = static_cast<LoadedImage*>(component->ObtainInterface(
                LoadedImage::kInterfaceName, LoadedImage::kInterfaceRevision, nullptr));
            if (image && !image->empty()) visit(*image);
        }
    } visitor(visit);
    if (registry) registry->enumerateComponents(&visitor);
}

inline LoadedImages lookUpLoadedImages(ComponentRegistry* registry, uint64_t address) {
    LoadedImages found;
    forEachLoadedImage(registry, [&](const LoadedImage& image) {
        found.any = true;
        found.holds = found.holds || image.holds(address);
        uint64_t entry = 0;
        if (!found.hasEntry && image.entry(entry)) {
            found.hasEntry = true;
            found.entry = entry;
        }
    });
    return found;
}

// The address of a symbol of the loaded images (the first image in the registry's order that has it).
inline bool lookUpLoadedSymbol(ComponentRegistry* registry, const std::string& name, uint64_t& address) {
    bool found = false;
    forEachLoadedImage(registry, [&](const LoadedImage& image) {
        if (!found) found = image.symbol(name, address);
    });
    return found;
}

} // namespace vk
