// The cores' exception model at EL0 and EL1 as bare-metal validation software meets it, on the real
// executable: a start-up that cleans and invalidates the caches by set and way and reads the ID
// registers runs to its end, and with vectors installed what the architecture makes UNDEFINED, traps
// to EL1 or faults takes its exception with the syndrome, return address and fault address the
// architecture gives, and what SCTLR_EL1 opens to EL0 runs there (tests/platform/exception_model_program.c).  Where the handler says an
// instruction was, binutils' disassembly of the program says which instruction that is.

#include "tests/platform/simulator_runs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace exceptionmodel {

namespace {

using vltest::runCommand;
using vltest::says;
using vltest::shellQuote;

vltest::CommandResult simulate(const vltest::TempDir& dir, const std::string& arguments) {
    return runCommand("cd " + shellQuote(dir.path()) + " && timeout -k 5 120 " + shellQuote(VALIDATION_PEXACORE) +
                      " " + arguments + " < /dev/null");
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

// The symbols of an ELF file by name, as binutils' nm gives them.
std::map<std::string, uint64_t> symbols(const std::string& elf) {
    const auto listed = runCommand("aarch64-linux-gnu-nm " + shellQuote(elf));
    EXPECT_EQ(0, listed.status) << listed.output;
    std::map<std::string, uint64_t> found;
    std::istringstream lines(listed.output);
    std::string address, type, name;
    while (lines >> address >> type >> name)
        found[name] = std::stoull(address, nullptr, 16);
    return found;
}

// The instruction at `address` as binutils' objdump disassembles it ("mrs\tx1, pmcr_el0").
std::string disassembly(const std::string& elf, uint64_t address) {
    std::ostringstream range;
    range << std::hex << " --start-address=0x" << address << " --stop-address=0x" << address + 4;
    const auto dumped =
        runCommand("aarch64-linux-gnu-objdump -d --no-show-raw-insn" + range.str() + " " + shellQuote(elf));
    EXPECT_EQ(0, dumped.status) << dumped.output;
    std::ostringstream key;
    key << std::hex << address << ":\t";
    const size_t at = dumped.output.find(key.str());
    if (at == std::string::npos) return "";
    const size_t from = at + key.str().size();
    std::string line = dumped.output.substr(from, dumped.output.find('\n', from) - from);
    const size_t comment = line.find("\t//");
    return comment == std::string::npos ? line : line.substr(0, comment);
}

TEST(ExceptionModel, StartUpRunsAndEveryCaseTakesItsException) {
    vltest::TempDir dir;
    const auto built = vltest::buildProgram(dir, "exception_model_program.c", "model.elf", "-DNO_VECTORS");
    ASSERT_EQ(0, built.status) << built.output;
    // The counter runs: the timer ends the waits that SCTLR_EL1.nTWI and nTWE let EL0 make.
    const auto result = simulate(dir, "-N 1 -a model.elf -C globalcounter.non_arch_start_at_default=true");
    EXPECT_EQ(0, result.status) << result.output;

    // The start-up, before any vectors: the OS lock (locked out of reset, open after OSLAR_EL1), one
    // level of separate caches of 64-byte lines, 4 ways of 128 sets, walked whole; three ID registers
    // of the ID space not zero (ID_AA64PFR0_EL1, ID_AA64DFR0_EL1, ID_AA64MMFR0_EL1); the flat
    // translation with Device-nGnRnE attributes, and an address size fault past 52 bits.
    EXPECT_TRUE(says(result, "TUBE CPU0: oslsr_el1 0xa\n"
                             "TUBE CPU0: oslsr_el1 0x8\n"
                             "TUBE CPU0: mdscr_el1 0x0\n"
                             "TUBE CPU0: clidr_el1 0x9200003\n"
                             "TUBE CPU0: csselr_el1 0x0\n"
                             "TUBE CPU0: ccsidr_el1 0xfe01a\n"
                             "TUBE CPU0: cleaned and invalidated 512 lines of 64 bytes at level 1\n"
                             "TUBE CPU0: ccsidr_el1 0xfe01a\n"
                             "TUBE CPU0: ID registers: 3 not zero, sum 0x1000f101d\n"
                             "TUBE CPU0: id_aa64pfr1_el1 0x0\n"
                             "TUBE CPU0: id_aa64mmfr1_el1 0x0\n"
                             "TUBE CPU0: id_aa64mmfr2_el1 0x0\n"
                             "TUBE CPU0: id_aa64isar2_el1 0x0\n"
                             "TUBE CPU0: id_aa64afr0_el1 0x0\n"
                             "TUBE CPU0: id_aa64dfr1_el1 0x0\n"
                             "TUBE CPU0: id_pfr0_el1 0x0\n"
                             "TUBE CPU0: mvfr0_el1 0x0\n"
                             "TUBE CPU0: aidr_el1 0x0\n"
                             "TUBE CPU0: revidr_el1 0x0\n"
                             "TUBE CPU0: actlr_el1 0x0\n"
                             "TUBE CPU0: rvbar_el1 0x0\n"
                             "TUBE CPU0: isr_el1 0x0\n"
                             "TUBE CPU0: contextidr_el1 0x1234\n"
                             "TUBE CPU0: par_el1 0x80001900\n"
                             "TUBE CPU0: par_el1 0x13000900\n"
                             "TUBE CPU0: par_el1 0x801\n"))
        << result.output;

    // Each case: the program's line, and where ELR_EL1 points the instruction binutils finds there
    // (the case's label plus the offset the line gives).  ESR_EL1: EC 0x00 (IL) for what is
    // UNDEFINED; EC 0x18 with Op0, Op2, Op1, CRn, Rt, CRm and the direction for a trapped system
    // instruction; EC 0x01 with CV, COND 0b1110 and TI for WFI and WFE; EC 0x24/0x25 with WnR and
    // DFSC 0x21 for an alignment fault; EC 0x26 for the stack alignment fault; EC 0x22 for a
    // misaligned PC.  With SCTLR_EL1.UCT, DZE, nTWI and nTWE set the same EL0 instructions run: CTR_EL0
    // read, the block zeroed, the waits ended by the timer.
    const struct {
        const char* line;
        const char* label;
        uint64_t offset;
        const char* instruction;
    } cases[] = {
        {"hvc: vector 0x200 esr 0x2000000 elr +0x0", "el1_hvc", 0, "hvc\t#0x0"},
        {"smc: vector 0x200 esr 0x2000000 elr +0x0", "el1_smc", 0, "smc\t#0x0"},
        {"impdef register: vector 0x200 esr 0x2000000 elr +0x0", "el1_impdef", 0, "mrs\tx1, s3_0_c15_c0_0"},
        {"pmcr_el0: vector 0x200 esr 0x2000000 elr +0x0", "el1_pmcr", 0, "mrs\tx1, pmcr_el0"},
        {"floating point: vector 0x200 esr 0x2000000 elr +0x0", "el1_fp", 0, "fmov\td0, x1"},
        {"floating point again: vector 0x200 esr 0x2000000 elr +0x0", "el1_fp_again", 0, "fadd\td1, d1, d1"},
        {"eret at el0: vector 0x400 esr 0x2000000 elr +0x0", "el0_eret", 0, "eret"},
        {"mrs sctlr_el1 at el0: vector 0x400 esr 0x2000000 elr +0x0", "el0_sctlr", 0, "mrs\tx1, sctlr_el1"},
        {"mrs cntvct_el0 at el0: vector 0x400 esr 0x6234f821 elr +0x0", "el0_cntvct", 0, "mrs\tx1, cntvct_el0"},
        {"mrs ctr_el0 at el0: vector 0x400 esr 0x6232c021 elr +0x0", "el0_ctr", 0, "mrs\tx1, ctr_el0"},
        {"mrs ctr_el0 at el0 with uct: none, stored 0x8444c004", nullptr, 0, nullptr},
        {"dc zva at el0: vector 0x400 esr 0x6212dc08 elr +0x0", "el0_dc_zva", 0, "dc\tzva, x0"},
        {"dc zva at el0 with dze: none, zeroed 64", nullptr, 0, nullptr},
        {"msr daifset at el0: vector 0x400 esr 0x620cd3e4 elr +0x0", "el0_daifset", 0, "msr\tdaifset, #0x2"},
        {"msr daifset at el0 with uma: none", nullptr, 0, nullptr},
        {"mrs daif at el0 with uma: none", nullptr, 0, nullptr},
        {"wfi at el0: vector 0x400 esr 0x7e00000 elr +0x0", "el0_wfi", 0, "wfi"},
        {"wfi at el0 with ntwi: none, woken by the timer", nullptr, 0, nullptr},
        {"wfe at el0: vector 0x400 esr 0x7e00001 elr +0x8", "el0_wfe", 8, "wfe"},
        {"wfe at el0 with ntwe: none, woken by the timer", nullptr, 0, nullptr},
        {"misaligned ldxr: vector 0x200 esr 0x96000021 elr +0x4 far buffer+0x1", "el1_ldxr", 4, "ldxr\tx2, [x1]"},
        {"misaligned stlr: vector 0x200 esr 0x96000061 elr +0x4 far buffer+0x2", "el1_stlr", 4, "stlr\tw2, [x1]"},
        {"misaligned ldar at el0: vector 0x400 esr 0x92000021 elr +0x4 far buffer+0x4", "el0_ldar", 4,
         "ldar\tx2, [x1]"},
        {"misaligned stxr at el0: vector 0x400 esr 0x92000061 elr +0x4 far buffer+0xc", "el0_stxr", 4,
         "stxr\tw3, x2, [x1]"},
        {"misaligned ldr with a: vector 0x200 esr 0x96000021 elr +0x4 far buffer+0x1", "el1_check_ldr", 4,
         "ldr\tx2, [x1]"},
        {"word-aligned ldp with a: none", nullptr, 0, nullptr},
        {"misaligned ldr without a: none", nullptr, 0, nullptr},
        {"sp_el0 misaligned at el1 with sa: vector 0x0 esr 0x9a000000 elr +0x14", "el1_stack", 0x14,
         "ldr\tx2, [sp]"},
        {"sp_el0 misaligned at el1 without sa: none", nullptr, 0, nullptr},
        {"sp misaligned at el0 with sa0: vector 0x400 esr 0x9a000000 elr +0x8", "el0_stack_case", 8,
         "str\tw2, [sp]"},
        // ELR and FAR the branch's target, two bytes into the word after the BR.
        {"misaligned branch target: vector 0x200 esr 0x8a000000 elr +0xe far +0xe", "el1_pc", 0xc, "ret"},
        // SP_EL0 while it is the stack in use, taken to the vectors of EL1 on SP_EL0.
        {"mrs sp_el0 on sp_el0: vector 0x0 esr 0x2000000 elr +0x4", "el1_sp_el0_read", 4, "mrs\tx1, sp_el0"},
        {"msr sp_el0 on sp_el0: vector 0x0 esr 0x2000000 elr +0x4", "el1_sp_el0_write", 4, "msr\tsp_el0, x1"},
        // Maintenance encodings the base architecture does not allocate, or not at EL1; those it does run.
        {"unallocated tlbi: vector 0x200 esr 0x2000000 elr +0x0", "el1_tlbi_unallocated", 0, "sys\t#0, C8, C15, #7"},
        {"dc cvap: vector 0x200 esr 0x2000000 elr +0x0", "el1_dc_cvap", 0, "dc\tcvap, x0"},
        {"tlbi alle2: vector 0x200 esr 0x2000000 elr +0x0", "el1_tlbi_el2", 0, "tlbi\talle2"},
        {"maintenance at el1: none", nullptr, 0, nullptr},
        {"maintenance at el0: none", nullptr, 0, nullptr},
    };
    const auto at = symbols(dir.file("model.elf"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_TRUE(says(result, std::string("TUBE CPU0: ") + c.line + "\n")) << result.output;
        if (!c.label) continue;
        ASSERT_EQ(1u, at.count(c.label));
        EXPECT_EQ(c.instruction, disassembly(dir.file("model.elf"), at.at(c.label) + c.offset));
    }
    EXPECT_TRUE(says(result, "TUBE CPU0: done\n")) << result.output;

    // One warning per class of what was taken as UNDEFINED, naming the instruction, its address and the
    // vector: both floating-point instructions are one class.
    std::ostringstream fp;
    fp << std::hex << at.at("el1_fp");
    EXPECT_TRUE(says(result, "WARNING: Validation_Pexacore.cpu.cpu0: undefined instruction 0x9e670020 at 0x" +
                                 std::string(16 - fp.str().size(), '0') + fp.str() +
                                 " taken to VBAR_EL1+0x200 (floating point and SIMD: the stand-in cores have no "
                                 "such registers; build with -mgeneral-regs-only)\n"))
        << result.output;
    EXPECT_EQ(1u, count(result.output, "(floating point and SIMD")) << result.output;
    for (const char* what : {"taken to VBAR_EL1+0x200 (HVC: no EL2 in the stand-in cores)",
                             "taken to VBAR_EL1+0x200 (SMC: no EL3 in the stand-in cores)",
                             "taken to VBAR_EL1+0x200 (MRS S3_0_C15_C0_0: system register not available)",
                             "taken to VBAR_EL1+0x200 (MRS S3_3_C9_C12_0 (PMCR_EL0): system register not "
                             "available: no PMU in the stand-in cores)",
                             "taken to VBAR_EL1+0x400 (ERET at EL0)",
                             "taken to VBAR_EL1+0x400 (MRS S3_0_C1_C0_0 (SCTLR_EL1): not available at EL0)",
                             "taken to VBAR_EL1+0x000 (MRS S3_0_C4_C1_0 (SP_EL0): not available while it is the "
                             "stack in use)",
                             "taken to VBAR_EL1+0x000 (MSR S3_0_C4_C1_0 (SP_EL0): not available while it is the "
                             "stack in use)",
                             "taken to VBAR_EL1+0x200 (SYS #0, C8, C15, #7: not in the stand-in cores)",
                             "taken to VBAR_EL1+0x200 (SYS #3, C7, C12, #1: not in the stand-in cores)",
                             "taken to VBAR_EL1+0x200 (SYS #4, C8, C7, #0: not in the stand-in cores)"})
        EXPECT_EQ(1u, count(result.output, what)) << what << "\n" << result.output;
    EXPECT_EQ(12u, count(result.output, "undefined instruction")) << result.output;
}

// Without vectors (VBAR_EL1 never written) an access the cores do not serve stops the core for good,
// the stop naming the register.
TEST(ExceptionModel, WithoutVectorsAnUnservedRegisterStopsTheCoreNamingIt) {
    vltest::TempDir dir;
    vltest::assemblyProgram(dir, "pmcr", ".global _start\n_start:\n    mrs x0, clidr_el1\n    mrs x0, pmcr_el0\n    b .\n");
    const auto result = simulate(dir, "-N 1 -a pmcr.elf -- --simlimit 0.001");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_TRUE(says(result, "Validation_Pexacore.cpu.cpu0: A64 core stopped: unsupported instruction 0xd53b9c00 at "
                             "0x0000000000000004 (MRS S3_3_C9_C12_0 (PMCR_EL0): system register not available: no "
                             "PMU in the stand-in cores)"))
        << result.output;
}

// A stop at a PC no loader wrote says so and names the image's entry: a program linked at 0x80000000
// given to the image loader starts at the cores' reset address, 0, on the RAM's fill pattern.  A stop
// inside the image (HLT in a program linked at 0) says nothing of it.
TEST(ExceptionModel, AStopOutsideTheLoadedImageNamesTheImagesEntry) {
    vltest::TempDir dir;
    const std::string hint = "; the PC 0x0 is in memory no image was loaded into; the image's entry is 0x80000000: "
                             "`-C elfloader.elf=` starts the cores at their reset address, `-a` at the entry";
    const struct {
        const char* link;
        std::string stop;
        bool hinted;
    } cases[] = {
        {"0x80000000",
         "A64 core stopped: unsupported instruction 0xdfdfdfcf at 0x0000000000000000 (floating point and SIMD: the "
         "stand-in cores have no such registers; build with -mgeneral-regs-only)",
         true},
        {"0", "A64 core stopped: HLT #1 at 0x0000000000000004", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        vltest::assemblyProgram(dir, "halt", ".global _start\n_start:\n    nop\n    hlt #1\n", c.link);
        const auto result = simulate(dir, "-N 1 -C elfloader.elf=halt.elf -- --simlimit 0.001");
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(says(result, "Validation_Pexacore.cpu.cpu0: " + c.stop + (c.hinted ? hint : "") + "\n"))
            << result.output;
        EXPECT_EQ(c.hinted, says(result, "no image was loaded into")) << result.output;
    }
}

} // namespace

} // namespace exceptionmodel
