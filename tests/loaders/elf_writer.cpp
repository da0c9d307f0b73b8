#include "tests/loaders/elf_writer.h"

namespace looktest {

void patch(std::vector<uint8_t>& image, uint64_t offset, uint64_t value, unsigned bytes, bool bigEndian) {
    for (unsigned i = 0; i < bytes; ++i)
        image[offset + (bigEndian ? bytes - 1 - i : i)] = static_cast<uint8_t>(value >> (8 * i));
}

namespace {

struct Writer {
    std::vector<uint8_t> out;
    bool be;
    void put(uint64_t value, unsigned bytes) {
        size_t at = out.size();
        out.resize(at + bytes);
        patch(out, at, value, bytes, be);
    }
    void align(size_t n) {
        while (out.size() % n)
            out.push_back(0);
    }
};

} // namespace

std::vector<uint8_t> buildElf(const ElfSpec& spec, ElfLayout* layoutOut) {
    ElfLayout layout;
    const unsigned word = spec.is64 ? 8 : 4;
    const unsigned ehsize = spec.is64 ? 64 : 52, phentsize = spec.is64 ? 56 : 32,
                   shentsize = spec.is64 ? 64 : 40;
    Writer w{{}, spec.bigEndian};
    w.out.resize(ehsize);
    layout.phoff = spec.segments.empty() ? 0 : ehsize;
    w.out.resize(ehsize + phentsize * spec.segments.size());
    for (const ElfSegment& s : spec.segments) {
        w.align(8);
        layout.segmentOffsets.push_back(w.out.size());
        w.out.insert(w.out.end(), s.data.begin(), s.data.end());
    }
    std::string names(1, '\0');
    std::vector<uint32_t> nameOffsets;
    for (const ElfSection& s : spec.sections) {
        nameOffsets.push_back(static_cast<uint32_t>(names.size()));
        names += s.name + '\0';
        w.align(8);
        layout.sectionOffsets.push_back(w.out.size());
        if (s.type != 8) w.out.insert(w.out.end(), s.data.begin(), s.data.end());
    }
    const uint32_t shstrName = static_cast<uint32_t>(names.size());
    names += std::string(".shstrtab") + '\0';
    const uint64_t shstrOffset = w.out.size();
    w.out.insert(w.out.end(), names.begin(), names.end());
    w.align(8);
    layout.shoff = w.out.size();
    layout.shstrndx = spec.sections.size() + 1;

    auto section = [&](uint32_t name, uint32_t type, uint64_t flags, uint64_t addr, uint64_t offset,
                       uint64_t size, uint32_t link, uint32_t info, uint64_t entsize) {
        w.put(name, 4);
        w.put(type, 4);
        w.put(flags, word);
        w.put(addr, word);
        w.put(offset, word);
        w.put(size, word);
        w.put(link, 4);
        w.put(info, 4);
        w.put(1, word);
        w.put(entsize, word);
    };
    section(0, 0, 0, 0, 0, 0, 0,
            spec.segmentCountInSection0 ? static_cast<uint32_t>(spec.segments.size()) : 0, 0);
    for (size_t i = 0; i < spec.sections.size(); ++i) {
        const ElfSection& s = spec.sections[i];
        section(nameOffsets[i], s.type, s.flags, s.addr, layout.sectionOffsets[i],
                s.type == 8 ? s.nobitsSize : s.data.size(), s.link, s.info, s.entsize);
    }
    section(shstrName, 3, 0, 0, shstrOffset, names.size(), 0, 0, 0);

    // The file header.
    std::vector<uint8_t>& o = w.out;
    const uint8_t ident[16] = {0x7F,
                               'E',
                               'L',
                               'F',
                               static_cast<uint8_t>(spec.is64 ? 2 : 1),
                               static_cast<uint8_t>(spec.bigEndian ? 2 : 1),
                               1};
    std::copy(ident, ident + 16, o.begin());
    const bool be = spec.bigEndian;
    patch(o, 16, 2, 2, be);
    patch(o, 18, spec.machine, 2, be);
    patch(o, 20, 1, 4, be);
    uint64_t p = 24;
    patch(o, p, spec.entry, word, be);
    patch(o, p + word, layout.phoff, word, be);
    patch(o, p + 2 * word, layout.shoff, word, be);
    p += 3 * word;
    patch(o, p, spec.flags, 4, be);
    patch(o, p + 4, ehsize, 2, be);
    patch(o, p + 6, phentsize, 2, be);
    patch(o, p + 8, spec.segmentCountInSection0 ? 0xFFFF : spec.segments.size(), 2, be);
    patch(o, p + 10, shentsize, 2, be);
    patch(o, p + 12, spec.sections.size() + 2, 2, be);
    patch(o, p + 14, layout.shstrndx, 2, be);

    for (size_t i = 0; i < spec.segments.size(); ++i) {
        const ElfSegment& s = spec.segments[i];
        const uint64_t at = ehsize + i * phentsize;
        const uint64_t memsz = s.memsz > s.data.size() ? s.memsz : s.data.size();
        patch(o, at, s.type, 4, be);
        if (spec.is64) {
            patch(o, at + 4, s.flags, 4, be);
            patch(o, at + 8, layout.segmentOffsets[i], 8, be);
            patch(o, at + 16, s.vaddr, 8, be);
            patch(o, at + 24, s.paddr, 8, be);
            patch(o, at + 32, s.data.size(), 8, be);
            patch(o, at + 40, memsz, 8, be);
            patch(o, at + 48, 8, 8, be);
        } else {
            patch(o, at + 4, layout.segmentOffsets[i], 4, be);
            patch(o, at + 8, s.vaddr, 4, be);
            patch(o, at + 12, s.paddr, 4, be);
            patch(o, at + 16, s.data.size(), 4, be);
            patch(o, at + 20, memsz, 4, be);
            patch(o, at + 24, s.flags, 4, be);
            patch(o, at + 28, 8, 4, be);
        }
    }
    if (layoutOut) *layoutOut = layout;
    return o;
}

} // namespace looktest
