#pragma once
// Running cross-compiled aarch64 Linux user programs twice: in our A64 interpreter and under
// qemu-aarch64, the oracle.  The interpreter side loads the static ELF itself and serves the few
// Linux calls the test programs make (write to stdout, exit).

#include "standins/coremodel/a64/a64_core.h"
#include "tests/support/temp_dir.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vltest {

// The cross tools found on PATH; `missing` names those that are not.
struct A64Tools {
    std::string gcc = "aarch64-linux-gnu-gcc";
    std::string objdump = "aarch64-linux-gnu-objdump";
    std::string nm = "aarch64-linux-gnu-nm";
    std::string qemu = "qemu-aarch64";
    std::string missing;
    bool available() const { return missing.empty(); }
};
const A64Tools& a64Tools();

// objdump -d of an ELF file: address -> opcode.
std::map<uint64_t, uint32_t> objdumpOpcodes(const std::string& elf);

// Sparse RAM in 4 KiB pages over mapped ranges; accesses elsewhere are bus errors.  Each run of
// pages mapped at once is one host block, as a RAM is.
class A64TestMemory : public korctmodel::a64::MemoryInterface {
public:
    void map(uint64_t address, uint64_t size);
    bool mapped(uint64_t address) const;
    void writeBytes(uint64_t address, const void* data, size_t size);
    bool readBytes(uint64_t address, void* data, size_t size) const;
    // When false every access goes through fetch/read/write.
    bool directPages = true;
    // What a failed access reports: a decode error when true, else a slave error.
    bool decodeErrors = false;
    bool decodeError() const override { return decodeErrors; }

    uint8_t* directPage(uint64_t pageAddress, korctmodel::a64::AccessKind kind) override;
    uint8_t* directRange(uint64_t pageAddress, korctmodel::a64::AccessKind kind, uint64_t& first,
                         uint64_t& size) override;
    bool fetch(uint64_t address, uint32_t& opcode) override;
    bool read(uint64_t address, unsigned size, void* data) override;
    bool write(uint64_t address, unsigned size, const void* data) override;

private:
    uint8_t* page(uint64_t address) const;
    struct Page {
        uint8_t* data;
        uint64_t blockFirst, blockSize; // the block the page lies in
    };
    std::map<uint64_t, Page> pages_;
    struct Free {
        void operator()(uint8_t* block) const { std::free(block); }
    };
    // calloc: a large block comes zeroed from the system, its pages touched only when used.
    std::vector<std::unique_ptr<uint8_t, Free>> blocks_;
};

struct A64RunResult {
    bool exited = false; // the program called exit
    int exitCode = 0;
    std::string output; // what it wrote to stdout and stderr
    std::string stopMessage;
    uint64_t instructions = 0;
};

class A64LinuxProcess {
public:
    static constexpr uint64_t kStackTop = 0x7ff0000000;
    static constexpr uint64_t kStackSize = 1 << 20;

    explicit A64LinuxProcess(const std::string& elfPath);
    A64RunResult run(uint64_t maxInstructions);

    korctmodel::a64::Core& core() { return *core_; }
    A64TestMemory& memory() { return memory_; }

private:
    A64TestMemory memory_;
    std::unique_ptr<korctmodel::a64::Core> core_;
    A64RunResult result_;
};

// aarch64-linux-gnu-gcc -O2 -ffreestanding -mgeneral-regs-only -nostdlib -static <flags> inputs -lgcc.
CommandResult compileA64(const std::vector<std::string>& inputs, const std::string& output,
                         const std::string& flags = "");

// Runs the program under qemu-aarch64; `output` is exactly what it wrote to stdout.
struct QemuResult {
    int status = -1;
    std::string output;
    std::string diagnostics;
};
QemuResult runQemu(const std::string& elfPath, const TempDir& dir);

// A store and the load back of each size the core has, for accesses across a page boundary: [x1] from
// x2 (and x3), into x4 (and x5); `element` is the bytes of one register.
struct A64AccessKind {
    const char* name;
    uint32_t store, load;
    unsigned size, element;
};
inline constexpr A64AccessKind kA64AccessKinds[] = {
    {"halfword", 0x79000022, 0x79400024, 2, 2},           {"word", 0xb9000022, 0xb9400024, 4, 4},
    {"doubleword", 0xf9000022, 0xf9400024, 8, 8},         {"pair of words", 0x29000c22, 0x29401424, 8, 4},
    {"pair of doublewords", 0xa9000c22, 0xa9401424, 16, 8},
};

} // namespace vltest
