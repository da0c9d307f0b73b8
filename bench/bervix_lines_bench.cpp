// The instruction trace's lines: one instruction line, two register lines and an 8-byte store per
// batch, recorded into the parts and emitted into a memory buffer, beside the same text made with
// snprintf per line.

#include "plugins/itrace/bervix_parts.h"

#include "tests/support/fake_core_model.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

using namespace bervix;

// Everything the timed loop needs is made here once, so the loop pays only for recording and
// emitting. The records describe one store instruction: r0 holds 0x9000, the address written, and
// r1 holds 0x1234, the value written.
struct Setup {
    Setup() {
        ruravi::REBOParameterValue_t values[2]{};
        values[0].parameterID = kTraceFilePerComp;
        values[0].intValue = 1;
        values[1].parameterID = kLoadstoreDisplayWidth;
        values[1].intValue = 8;
        trace.reset(new BervixTrace("TRACE.bervix", 2, values));
        tracer = trace->addTracer(trace->createPerComponent(&core->trace, "", nullptr));
        // The parts are kept as raw pointers for the loop to call, while setPart below takes their
        // ownership through unique_ptr. Setup must therefore not delete them.
        inst = new InstPart(tracer, &core->eventClass("INST"));
        regs = new RegPart(tracer, &core->eventClass("CORE_REGS"), nullptr, nullptr);
        mem = new CMemPart(tracer);
        mem->bindStores(&core->eventClass("CORE_STORES"));
        tracer->setPart(PerComponent::kInstructionPart, std::unique_ptr<PerComponent::Part>(inst));
        tracer->setPart(PerComponent::kCoreRegistersPart, std::unique_ptr<PerComponent::Part>(regs));
        tracer->setPart(PerComponent::kMemoryAccessPart, std::unique_ptr<PerComponent::Part>(mem));
        instRecord = core->record("INST", {{"PC", 0x8000}, {"OPCODE", 0xe5801000}, {"INST_COUNT", 52},
                                           {"SIZE", 4}, {"MODE", 0x13}});
        core->putText(instRecord, "INST", "DISASS", "STR r1,[r0,#0]");
        reg0 = core->record("CORE_REGS", {{"PHYS_ID", 0}, {"VALUE", 0x9000}});
        reg1 = core->record("CORE_REGS", {{"PHYS_ID", 1}, {"VALUE", 0x1234}});
        // VADDR equals the value in reg0, and the bytes put below are 0x1234 with the low byte
        // first, matching reg1.
        store = core->record("CORE_STORES", {{"VADDR", 0x9000}, {"RESPONSE", 1}, {"SIZE", 8}, {"ELEMENT_SIZE", 8}});
        core->putBytes(store, "CORE_STORES", "DATA", {0x34, 0x12, 0, 0, 0, 0, 0, 0});
        batch.init(500);
    }
    // Runs before the members are destroyed, so the buffer is released while the trace and the
    // core still exist.
    ~Setup() { batch.release(); }
    // Declared first because the constructor body builds the trace from it, and so destroyed last,
    // after the trace whose tracer was created on core->trace.
    std::unique_ptr<vltest::FakeTraceComponent> core = vltest::makeFakeCore();
    std::unique_ptr<BervixTrace> trace;
    PerComponent* tracer;
    InstPart* inst;
    RegPart* regs;
    CMemPart* mem;
    std::vector<uint8_t> instRecord, reg0, reg1, store;
    TraceTextBuffer batch;
};

// Each round feeds the same four records to the parts and then turns them into text in one
// emitParts call.
void BM_BervixParts(benchmark::State& state) {
    Setup s;
    uint64_t bytes = 0;
    for (auto _ : state) {
        s.inst->record(s.instRecord.data());
        s.regs->recordRegister(s.reg0.data());
        s.regs->recordRegister(s.reg1.data());
        s.mem->recordStore(s.store.data());
        // Rewinds the buffer to its start, so the 500 bytes serve every round and used afterwards
        // counts this round's text alone.
        s.batch.used = 0;
        s.tracer->emitParts(s.batch, 52, "clk");
        // Comes after emitParts, because it drops what the parts have recorded; the next round
        // records the same four events afresh.
        s.tracer->clearParts();
        bytes += s.batch.used;
        benchmark::DoNotOptimize(s.batch.data);
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_BervixParts)->Iterations(1000000);

// The four lines come to 58 + 38 + 21 + 21 = 138 characters, well inside the 500 bytes, so sizeof
// text - n stays positive.
void BM_Snprintf(benchmark::State& state) {
    char text[500];
    uint64_t bytes = 0;
    const uint64_t timestamp = 52, count = 52, pc = 0x8000, address = 0x9000;
    const uint32_t opcode = 0xe5801000, r0 = 0x9000, r1 = 0x1234;
    const uint8_t data[8] = {0x34, 0x12, 0, 0, 0, 0, 0, 0};
    const char* disassembly = "STR r1,[r0,#0]";
    for (auto _ : state) {
        // Hides the pointer's use from the optimizer, so the formatting is not worked out from the
        // known string.
        benchmark::DoNotOptimize(disassembly);
        int n = std::snprintf(text, sizeof text, "%llu clk IT (%llu) %08llx %08x A svc_s : %s\n",
                              (unsigned long long)timestamp, (unsigned long long)count, (unsigned long long)pc,
                              opcode, disassembly);
        // Starts at text + n, over the previous line's terminating zero. The bytes are printed
        // from data[7] down, so 34 12 00... reads 00000000_00001234.
        n += std::snprintf(text + n, sizeof text - n, "%llu clk MW8 %08llx %02x%02x%02x%02x_%02x%02x%02x%02x\n",
                           (unsigned long long)timestamp, (unsigned long long)address, data[7], data[6], data[5],
                           data[4], data[3], data[2], data[1], data[0]);
        n += std::snprintf(text + n, sizeof text - n, "%llu clk R r0 %08x\n", (unsigned long long)timestamp, r0);
        n += std::snprintf(text + n, sizeof text - n, "%llu clk R r1 %08x\n", (unsigned long long)timestamp, r1);
        bytes += uint64_t(n);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_Snprintf)->Iterations(1000000);

} // namespace
