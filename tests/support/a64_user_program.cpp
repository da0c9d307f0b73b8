/*
 * Compiles small AArch64 programs, runs them in the interpreter and under qemu, and hands back
 * both results for a test to compare. compileA64() writes the ELF file; the A64LinuxProcess
 * constructor copies its segments into an A64TestMemory, adds a stack and installs the hook that
 * answers Linux calls. run() then drives the core, while the hook fills the same result_ that
 * run() returns. The memory is kept as a page table over larger host blocks, which the core may
 * reach directly or through checked calls.
 */
#include "tests/support/a64_user_program.h"

#include "tests/support/elf_segments.h"

#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>

namespace vltest {

using korctmodel::a64::AccessKind;
using korctmodel::a64::Core;
using korctmodel::a64::CoreConfig;

// PATH is searched once, on the first call, and the answer is kept for the whole process. With two
// tools absent, missing reads like "name1, name2".
const A64Tools& a64Tools() {
    static const A64Tools tools = [] {
        A64Tools t;
        for (const std::string* tool : {&t.gcc, &t.objdump, &t.nm, &t.qemu})
            if (!onPath(*tool)) t.missing += (t.missing.empty() ? "" : ", ") + *tool;
        return t;
    }();
    return tools;
}

std::map<uint64_t, uint32_t> objdumpOpcodes(const std::string& elf) {
    std::map<uint64_t, uint32_t> opcodes;
    const auto result = runCommand(a64Tools().objdump + " -d " + shellQuote(elf));
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        // "     1c4:\t910003fd \tmov\tx29, sp"
        const size_t colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        try {
            const uint64_t address = std::stoull(line.substr(0, colon), nullptr, 16);
            const uint32_t opcode = uint32_t(std::stoul(line.substr(colon + 2, 8), nullptr, 16));
            opcodes[address] = opcode;
        } catch (...) {
        }
    }
    return opcodes;
}

// Covers every page the range touches: map(0x1ff0, 0x20) maps 0x1000 and 0x2000 as one block of
// 8192 bytes. Pages mapped earlier keep their contents and split the new run, so two segments may
// share a page.
void A64TestMemory::map(uint64_t address, uint64_t size) {
    const uint64_t end = address + size;
    for (uint64_t p = address & ~uint64_t(4095); p < end;) {
        if (pages_.count(p)) {
            p += 4096;
            continue;
        }
        uint64_t q = p;
        while (q < end && !pages_.count(q))
            q += 4096;
        auto* block = static_cast<uint8_t*>(std::calloc(q - p, 1));
        if (!block) throw std::bad_alloc();
        blocks_.emplace_back(block);
        for (uint64_t a = p; a < q; a += 4096)
            pages_[a] = Page{blocks_.back().get() + (a - p), p, q - p};
        p = q;
    }
}

uint8_t* A64TestMemory::page(uint64_t address) const {
    auto it = pages_.find(address & ~uint64_t(4095));
    return it == pages_.end() ? nullptr : it->second.data;
}

bool A64TestMemory::mapped(uint64_t address) const {
    return page(address) != nullptr;
}

// Looks up the page for each byte, so a range may cross blocks. On an unmapped byte it throws with
// the earlier bytes already written.
void A64TestMemory::writeBytes(uint64_t address, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        uint8_t* p = page(address + i);
        if (!p) throw std::runtime_error("write to unmapped test memory");
        p[(address + i) & 4095] = bytes[i];
    }
}

bool A64TestMemory::readBytes(uint64_t address, void* data, size_t size) const {
    auto* bytes = static_cast<uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        const uint8_t* p = page(address + i);
        if (!p) return false;
        bytes[i] = p[(address + i) & 4095];
    }
    return true;
}

uint8_t* A64TestMemory::directPage(uint64_t pageAddress, AccessKind) {
    return directPages ? page(pageAddress) : nullptr;
}

uint8_t* A64TestMemory::directRange(uint64_t pageAddress, AccessKind, uint64_t& first, uint64_t& size) {
    auto it = pages_.find(pageAddress);
    if (!directPages || it == pages_.end()) return nullptr;
    first = it->second.blockFirst;
    size = it->second.blockSize;
    // Gives the host address of the block's start, not of the page. With a block at 0x1000 and
    // pageAddress 0x3000, data points 0x2000 into the block and the subtraction takes that off
    // again. The address must be page-aligned, as it is looked up unrounded.
    return it->second.data - (pageAddress - first);
}

bool A64TestMemory::fetch(uint64_t address, uint32_t& opcode) {
    return readBytes(address, &opcode, 4);
}

bool A64TestMemory::read(uint64_t address, unsigned size, void* data) {
    return readBytes(address, data, size);
}

bool A64TestMemory::write(uint64_t address, unsigned size, const void* data) {
    // All bytes are checked before any is written, so a store that runs into an unmapped page
    // fails without changing memory, and writeBytes() doesn't throw.
    for (unsigned i = 0; i < size; ++i)
        if (!mapped(address + i)) return false;
    writeBytes(address, data, size);
    return true;
}

A64LinuxProcess::A64LinuxProcess(const std::string& elfPath) {
    const ElfImage image = readElf64(elfPath);
    if (image.machine != 183) throw std::runtime_error(elfPath + " is not an AArch64 program");
    for (const ElfSegment& segment : image.segments) {
        // The memory size can exceed the file data, as with .bss; the rest reads as zero because
        // new blocks come from calloc.
        memory_.map(segment.address, segment.memorySize);
        memory_.writeBytes(segment.address, segment.data.data(), segment.data.size());
    }
    memory_.map(kStackTop - kStackSize, kStackSize);
    CoreConfig config;
    config.resetPc = image.entry;
    config.resetEl = 0;
    core_ = std::make_unique<Core>(memory_, config);
    // Leaves 64 zeroed bytes above the stack pointer, which stays 16-byte aligned as AArch64
    // requires. kStackTop itself is just past the mapped range.
    core_->setSp(kStackTop - 64);
    // Linux convention: call number in x8, arguments from x0, result or negative errno in x0. The
    // hook captures this, so the process object must not be moved once built.
    core_->setServiceCallHook([this](Core& core, uint32_t) {
        const uint64_t call = core.x(8);
        if (call == 93 || call == 94) { // exit, exit_group
            result_.exited = true;
            // The kernel keeps the low eight bits of the status, so exit(-1) gives 255 and
            // exit(256) gives 0.
            result_.exitCode = int(core.x(0) & 0xff);
            core.stop("exit");
            return true;
        }
        if (call == 64) { // write
            const uint64_t fd = core.x(0), buffer = core.x(1), length = core.x(2);
            if (fd != 1 && fd != 2) {
                core.setX(0, uint64_t(-9)); // EBADF
                return true;
            }
            // Checked before the string is allocated, since the length comes straight from a
            // program register.
            if (length > (64u << 20)) {
                core.setX(0, uint64_t(-27)); // EFBIG: more than any test program writes
                return true;
            }
            std::string text(length, '\0');
            if (!memory_.readBytes(buffer, text.data(), length)) {
                core.setX(0, uint64_t(-14)); // EFAULT
                return true;
            }
            result_.output += text;
            core.setX(0, length);
            return true;
        }
        core.setX(0, uint64_t(-38)); // ENOSYS
        return true;
    });
}

A64RunResult A64LinuxProcess::run(uint64_t maxInstructions) {
    // Adds to the earlier count, so run() can be called again to continue and the result covers
    // all calls so far.
    result_.instructions += core_->run(maxInstructions);
    if (!result_.exited) result_.stopMessage = core_->stopMessage();
    return result_;
}

CommandResult compileA64(const std::vector<std::string>& inputs, const std::string& output,
                         const std::string& flags) {
    std::string command = a64Tools().gcc +
                          " -O2 -ffreestanding -mgeneral-regs-only -nostdlib -static -fno-pie -no-pie "
                          "-Wl,--build-id=none " +
                          flags + " -o " + shellQuote(output);
    for (const std::string& input : inputs)
        command += " " + shellQuote(input);
    // libgcc comes last because the linker resolves static libraries from left to right, after the
    // inputs that need them.
    return runCommand(command + " -lgcc");
}

QemuResult runQemu(const std::string& elfPath, const TempDir& dir) {
    const std::string out = dir.file("qemu.out");
    QemuResult result;
    // The shell sends the program's stdout to a file, which keeps it apart from what runCommand()
    // captures. The file name is fixed, so runs at the same time need different directories.
    CommandResult run = runCommand(a64Tools().qemu + " " + shellQuote(elfPath) + " > " + shellQuote(out));
    result.status = run.status;
    result.diagnostics = run.output;
    result.output = readFile(out);
    return result;
}

} // namespace vltest
