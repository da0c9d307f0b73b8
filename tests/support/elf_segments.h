#pragma once
// A minimal reader of 64-bit little-endian ELF executables: the entry point and the loadable
// segments, for tests that load cross-compiled programs themselves.

#include <cstdint>
#include <string>
#include <vector>

namespace vltest {

struct ElfSegment {
    uint64_t address = 0;      // virtual address
    uint64_t memorySize = 0;   // bytes in memory; those beyond data are zero
    std::vector<uint8_t> data; // the file bytes
    bool executable = false;
    bool writable = false;
};

struct ElfImage {
    uint16_t machine = 0;
    uint64_t entry = 0;
    std::vector<ElfSegment> segments;
};

// Parses the file bytes; throws std::runtime_error naming the problem for anything malformed.
ElfImage parseElf64(const std::string& bytes);
ElfImage readElf64(const std::string& path);

} // namespace vltest
