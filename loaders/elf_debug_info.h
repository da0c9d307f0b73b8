#pragma once
// The ELF loader's hand-over into a debug-information database root: which debug sections the root
// takes, where symbols go, and how the kept sections become line, COFF and DWARF information once
// the image's sections have all been seen.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "debuginfo/debug_info_root.h"
#include "loaders/object_loader.h"

class ElfDebugInfoRoot : public ObjectLoaderDebugInfoInterface {
public:
    // The root must outlive this object; its parts decide what is kept.
    explicit ElfDebugInfoRoot(DebugInfoDB::DebugInfoRoot& root) : root_(root) {}

    DebugInfoDB::DebugInfoRoot& root() { return root_; }

    void beginElfImage(uint32_t machine, bool bigEndian, unsigned addressSize) override;
    bool wantsDebugSection(const std::string& name) override;
    void putDebugSection(const std::string& name, const uint8_t* data, uint64_t size) override;
    void putFunction(const std::string& recordedName, uint64_t start, uint64_t end) override;
    void putSectionSymbol(const std::string& name, uint64_t start, uint64_t end) override;
    void putFileSymbol(const std::string& name, uint32_t symbolIndex) override;
    std::vector<ObjectLoaderSourceLine> endElfImage(const ObjectLoaderElfDebugOptions& options) override;

private:
    struct Section {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
    };
    Section kept(const char* name) const;
    void loadDWARFLines(const char* lineSection);
    void clearLinesForShift(uint32_t shift, bool verbose);

    DebugInfoDB::DebugInfoRoot& root_;
    std::map<std::string, std::vector<uint8_t>> sections_;
    bool bigEndian_ = false;
    unsigned addressSize_ = 4;
};
