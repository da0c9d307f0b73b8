#pragma once
// The ELF format loader: ELF32 and ELF64 in either byte order, placed by program headers or by
// sections, with symbol tables and the hand-over of debug sections.

#include <cstdint>
#include <string>

#include "loaders/object_loader.h"

class ObjectLoaderFormatSpecificLoaderELFType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface* file, ObjectLoaderRawInterface* sink, bool verbose) override;
    const char* getFormatName() override { return "ELF"; }
    void setLoaderParameter(const std::string& name, const std::string& value) override;

    bool ignoreProgramHeader = false;
    int useVirtualAddresses = 2; // 0 physical, 1 virtual, 2/3 the same unless all of them are zero
    int loadNOBITSRegions = 1;   // 0 never, 1 always, 2 except for machine 40
    bool loadLocalFunctionsForFunctionInfo = false;
    bool loadWeakFunctionsForFunctionInfo = false;
    std::string localFunctionPrefix;
    std::string weakFunctionPrefix;
    bool putLineInfoIntoSimulator = false;
    int tryToLoadExtLineInfo = -1;
    bool loadDWARFDebugInfo = true;
};

// The trace name of a section type ("SHT_PROGBITS", or "(unknown type 0x...)").
std::string sectionTypeName(uint32_t type);
