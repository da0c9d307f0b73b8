#pragma once
// A small ELF writer for images whose headers a test must control exactly (either class, either
// byte order); the images made by real tool chains are checked elsewhere against readelf/objcopy.

#include <cstdint>
#include <string>
#include <vector>

namespace looktest {

struct ElfSegment {
    uint32_t type = 1, flags = 5;
    uint64_t vaddr = 0, paddr = 0;
    std::vector<uint8_t> data;
    uint64_t memsz = 0; // at least data.size()
};

struct ElfSection {
    std::string name;
    uint32_t type = 1;
    uint64_t flags = 2, addr = 0;
    std::vector<uint8_t> data;
    uint64_t nobitsSize = 0; // size of a NOBITS section
    uint32_t link = 0, info = 0;
    uint64_t entsize = 0;
};

struct ElfSpec {
    bool is64 = true, bigEndian = false;
    uint16_t machine = 62;
    uint32_t flags = 0;
    uint64_t entry = 0x1000;
    std::vector<ElfSegment> segments;
    std::vector<ElfSection> sections;    // index 0 (null) and the name table are added
    bool segmentCountInSection0 = false; // e_phnum 0xFFFF, the count in section 0's sh_info
};

struct ElfLayout {
    uint64_t phoff = 0, shoff = 0;
    std::vector<uint64_t> segmentOffsets, sectionOffsets; // sectionOffsets[i] for spec.sections[i]
    uint64_t shstrndx = 0;
};

std::vector<uint8_t> buildElf(const ElfSpec& spec, ElfLayout* layout = nullptr);

// Field patching in the byte order of the image.
void patch(std::vector<uint8_t>& image, uint64_t offset, uint64_t value, unsigned bytes, bool bigEndian);

} // namespace looktest
