/*
 * Turns the bytes of an ELF file into an ElfImage with the machine number, the entry address and
 * one segment for each loadable program header. readElf64 fetches the file and passes it to
 * parseElf64, which walks the program header table through the bounds-checked field helper. A
 * failed check throws, so a partly filled image is not returned.
 */
#include "tests/support/elf_segments.h"

#include "tests/support/temp_dir.h"

#include <cstring>
#include <stdexcept>

namespace vltest {

namespace {

template <typename T> T field(const std::string& bytes, uint64_t offset) {
    // Testing the offset first keeps the subtraction from wrapping: with 64 bytes and an 8-byte T,
    // offset 56 passes and 57 throws.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        throw std::runtime_error("ELF file truncated");
    T value;
    // Copying, unlike a pointer cast, works at unaligned offsets.
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

} // namespace

ElfImage parseElf64(const std::string& bytes) {
    if (bytes.size() < 64 || std::memcmp(bytes.data(),
                                         "\x7f"
                                         "ELF",
                                         4) != 0)
        throw std::runtime_error("not an ELF file");
    if (bytes[4] != 2 || bytes[5] != 1) throw std::runtime_error("not a 64-bit little-endian ELF file");
    ElfImage image;
    image.machine = field<uint16_t>(bytes, 18);
    image.entry = field<uint64_t>(bytes, 24);
    const uint64_t phoff = field<uint64_t>(bytes, 32);
    const uint16_t phentsize = field<uint16_t>(bytes, 54);
    const uint16_t phnum = field<uint16_t>(bytes, 56);
    // The last field read below ends at byte 48 of an entry; larger entries are fine, since the
    // loop steps by phentsize.
    if (phnum != 0 && phentsize < 56) throw std::runtime_error("ELF program header entries too small");
    for (uint16_t i = 0; i < phnum; ++i) {
        const uint64_t ph = phoff + uint64_t(i) * phentsize;
        if (field<uint32_t>(bytes, ph) != 1) // PT_LOAD
            continue;
        const uint32_t flags = field<uint32_t>(bytes, ph + 4);
        const uint64_t offset = field<uint64_t>(bytes, ph + 8);
        const uint64_t vaddr = field<uint64_t>(bytes, ph + 16);
        const uint64_t filesz = field<uint64_t>(bytes, ph + 32);
        const uint64_t memsz = field<uint64_t>(bytes, ph + 40);
        if (filesz > memsz || (filesz > 0 && (offset > bytes.size() || bytes.size() - offset < filesz)))
            throw std::runtime_error("ELF segment outside the file");
        // A segment ending exactly at 2^64 is refused too, because its sum is 0.
        if (vaddr + memsz < vaddr) throw std::runtime_error("ELF segment wraps the address space");
        ElfSegment segment;
        segment.address = vaddr;
        segment.memorySize = memsz;
        segment.data.assign(bytes.begin() + std::ptrdiff_t(offset),
                            bytes.begin() + std::ptrdiff_t(offset + filesz));
        segment.executable = flags & 1;
        segment.writable = flags & 2;
        image.segments.push_back(std::move(segment));
    }
    return image;
}

ElfImage readElf64(const std::string& path) {
    const std::string bytes = readFile(path);
    // An empty file gets this message as well.
    if (bytes.empty()) throw std::runtime_error("cannot read " + path);
    return parseElf64(bytes);
}

} // namespace vltest
