/*
 * Keeps one constant table that describes the parameters of the trace's layers and serves it in
 * three forms: the whole table, one frame row by its id, and one layer's rows turned into REBO
 * records. The order of the rows matters twice, because the frame lookup uses an id as an index
 * and the records are published in table order. Current values are not held here; a row carries
 * only type, range, default, description and the run-time mark. The table is built during static
 * initialization and only read afterwards, so references to it and its rows stay good while the
 * program runs.
 */
#include "plugins/itrace/bervix_parameters.h"

#include "framework/component/rebo_types.h"

#include <stdexcept>

namespace bervix {

namespace {

// Short aliases keep the data type column of the table narrow. The value goes unchanged into the
// published record, while the separate ValueKind column says how the frame stores the parameter;
// Count, Quantum and Width rows all publish the integer type.
constexpr uint32_t S = ruravi::REBO_PARAM_STRING;
constexpr uint32_t B = ruravi::REBO_PARAM_BOOL;
constexpr uint32_t I = ruravi::REBO_PARAM_INT;
// The largest int64_t. A row with this maximum, such as start-instruction-count, is limited only
// by the type of the maximum field, whereas trace_gicv3_comms is also of kind Count but ends at 7.
constexpr int64_t kMaxCount = 0x7fffffffffffffffLL;

// The string parameters' integer fields mean nothing; they are published as they always were.
const std::vector<ParameterRow> kRows = {
    {Layer::Frame, kTraceFile, "trace-file", S, ValueKind::Text, true, 0, 1, 1,
     "Trace output file (default is empty string. Empty string means stdout unless YOL_BERVIX_LOG is set. "
     "STDOUT means stdout. STDERR means stderr. Setting this parameter at runtime causes the current trace file "
     "to be flushed and closed and a new one to be opened. Writing at runtime, STDOUT, STDERR and "
     "YOL_BERVIX_LOG are not supported when trace-file-per-comp=1."},
    {Layer::Frame, kTraceFilePerComp, "trace-file-per-comp", B, ValueKind::Flag, false, 0, 1, 0,
     "Write trace to multiple files"},
    {Layer::Frame, kTraceInstStem, "trace-inst-stem", S, ValueKind::Text, false, 0, 1, 0,
     "Base instance path to select group of instances to trace"},
    {Layer::Frame, kTraceInstructions, "trace_instructions", B, ValueKind::Flag, false, 0, 1, 1,
     "Trace instructions"},
    {Layer::Frame, kTraceCoreRegisters, "trace_core_registers", B, ValueKind::Flag, false, 0, 1, 1,
     "Trace core registers R0-R14, the CPSR and the SPSR registers."},
    {Layer::Frame, kTraceVfp, "trace_vfp", B, ValueKind::Flag, false, 0, 1, 1,
     "Trace the VFP and SIMDO registers, including FPSCR and FPEXC."},
    {Layer::Frame, kTraceMaskSRegs, "trace_mask_s_regs", B, ValueKind::Flag, false, 0, 1, 0,
     "Represent non-updated bytes as ---- in S-regs trace."},
    {Layer::Frame, kTraceCp15, "trace_cp15", B, ValueKind::Flag, false, 0, 1, 1,
     "Trace writes to CP15 registers."},
    {Layer::Frame, kTraceLoadsStores, "trace_loads_stores", B, ValueKind::Flag, false, 0, 1, 1,
     "Trace loads and stores triggered by instructions. These might go into the memory subsystem, into a cache "
     "or into a TCM. This will considerably slow down the model."},
    {Layer::Frame, kTraceTagLoadsStores, "trace_tag_loads_stores", B, ValueKind::Flag, false, 0, 1, 1,
     "Trace tag loads and stores triggered by MTE instructions. These might go into the memory subsystem, into "
     "a cache or into a TCM. This will considerably slow down the model."},
    {Layer::Frame, kTraceBusAccesses, "trace_bus_accesses", B, ValueKind::Flag, false, 0, 1, 0,
     "Trace bus accesses of the core. This includes accesses by the core's caches. This will considerably slow "
     "down the model."},
    {Layer::Frame, kTraceEvents, "trace_events", B, ValueKind::Flag, false, 0, 1, 1,
     "Trace events like exceptions and mode changes."},
    {Layer::Frame, kTraceBranches, "trace_branches", B, ValueKind::Flag, false, 0, 1, 0,
     "Trace changes of the program flow like direct/indirect branches and exception returns."},
    {Layer::Frame, kTraceGenericEvents, "trace_generic_events", B, ValueKind::Flag, false, 0, 1, 0,
     "Trace generic events."},
    {Layer::Frame, kStartInstructionCount, "start-instruction-count", I, ValueKind::Count, false, 0, kMaxCount, 0,
     "The instruction count when the tracing should start. Default is to trace from the beginning."},
    {Layer::Frame, kEndInstructionCount, "end-instruction-count", I, ValueKind::Count, false, 0, kMaxCount, 0,
     "The instruction count when the tracing should be stopped. Default is to never stop tracing."},
    {Layer::Frame, kQuantumSize, "quantum-size", I, ValueKind::Quantum, false, 1, 0x7fffffff, kDefaultQuantumSize,
     "Set the default quantum size used in computing when the tracing should start and be stopped. This is "
     "overridden by the component's CORE_INFO.QUANTUM_SIZE trace source field when present."},
    {Layer::Frame, kLoadstoreDisplayWidth, "loadstore-display-width", I, ValueKind::Width, false, 0, 64, 4,
     "Memory transactions can involve up to 64 bytes. For easier readability these can be broken up into "
     "multiple memory access records with a smaller size of bytes. 0 means to not break up any transaction."},
    {Layer::Frame, kUpdatedRegisters, "updated-registers", B, ValueKind::Flag, false, 0, 1, 0,
     "Trace updated value of registers rather than written value"},
    {Layer::Frame, kQuiet, "quiet", B, ValueKind::Flag, false, 0, 1, 0, "Limit output to trace information"},
    {Layer::Frame, kUnbuffered, "unbuffered", B, ValueKind::Flag, false, 0, 1, 0,
     "Trace events as they arrive, and flush each fwrite. Prints 'IT' even when should be 'IS'."},
    {Layer::Frame, kTraceAarch64VfpFullWidth, "trace_aarch64_vfp_full_width", B, ValueKind::Flag, false, 0, 1, 0,
     "Trace a write to a S or D register in AArch64 as a write to the corresponding V register"},
    {Layer::Frame, kInstructionCountIsPerTarget, "instruction-count-is-per-target", B, ValueKind::Flag, false, 0, 1,
     1,
     "If true (default) then the start-/end-instruction-count parameters apply to individual targets "
     "separately. If false all components start and stop tracing at once when the first component reaches the "
     "instruction count."},
    {Layer::Frame, kUseInstrCntAsTimestamp, "use_instr_cnt_as_timestamp", B, ValueKind::Flag, false, 0, 1, 0,
     "Use instruction count as timestamp instead of simulation time"},
    {Layer::Frame, kUseInstEndForInstCounter, "use_inst_end_for_inst_counter", B, ValueKind::Flag, false, 0, 1, 0,
     "When using instruction count as timestamp, if true, increase instruction count at INST_END instead of "
     "INST. When using simulation time as timestamp, this parameter has no effect"},

    {Layer::Pexa, 101, "trace_mmu", B, ValueKind::Flag, false, 0, 1, 1,
     "Trace mmu tablewalks and associated information."},
    {Layer::Pexa, 102, "trace_cache", B, ValueKind::Flag, false, 0, 1, 1, "Trace cache fills and evictions"},
    {Layer::Pexa, 103, "trace_dap", B, ValueKind::Flag, false, 0, 1, 1, "Trace accesses on the debug access port"},
    {Layer::Pexa, 104, "trace_loads_store_memtype", B, ValueKind::Flag, false, 0, 1, 0,
     "Show memory type information for core loads and stores"},
    {Layer::Pexa, 105, "trace_memory", B, ValueKind::Flag, false, 0, 1, 0,
     "Trace memory accesses just outside the core."},
    {Layer::Pexa, 106, "trace_spe", B, ValueKind::Flag, false, 0, 1, 1, "Trace SPE data written to memory."},
    {Layer::Pexa, 107, "trace_atomic", B, ValueKind::Flag, false, 0, 1, 1,
     "Trace memory update by atomic operation."},
    {Layer::Pexa, 108, "trace_bte", B, ValueKind::Flag, false, 0, 1, 1, "Trace opcode rejected by BTE."},
    {Layer::Pexa, 109, "trace_ete", B, ValueKind::Flag, false, 0, 1, 1, "Trace packets generated by the ETE."},
    {Layer::Pexa, 110, "trace_gpt", B, ValueKind::Flag, false, 0, 1, 1, "Trace packets generated by the GPT."},

    {Layer::V8, 201, "trace_gicv3", B, ValueKind::Flag, false, 0, 1, 1, "Trace GICv3 memory mapped accesses"},
    {Layer::V8, 202, "trace_gicv3_reads", B, ValueKind::Flag, false, 0, 1, 0, "Trace GICv3 memory mapped reads"},
    {Layer::V8, 203, "trace_gicv3_comms", I, ValueKind::Count, false, 0, 7, 0,
     "Trace GICv3 communications between cores and distributor. Bitfield; 1 = trace CPU; 2 = trace RD0; 4 = "
     "trace internal"},
    {Layer::V8, 204, "trace_gicv3_its", B, ValueKind::Flag, false, 0, 1, 0, "Trace GICv3 ITS command execution"},
    {Layer::V8, 205, "trace_exception_reasons", B, ValueKind::Flag, false, 0, 1, 1,
     "Trace INFO_EXCEPTION_REASONS (M-class only so far)"},
};

} // namespace

// Hands out the table itself, not a copy. It is a dynamically initialized object of this
// translation unit, so a static initializer in another one must not count on finding it filled.
const std::vector<ParameterRow>& parameterRows() {
    return kRows;
}

// Serves frame ids only. The ids of the higher layers start at 101 and 201 and are no positions in
// the table, so they end in the exception instead of a lookup; id is unsigned, which makes the one
// upper bound enough.
const ParameterRow& frameRow(uint32_t id) {
    // The frame's rows lead the table in id order.
    if (id > kLastFrameParameter) throw std::out_of_range("not a frame parameter");
    // The id is the index: 16 gives the seventeenth row, quantum-size. The vector does not check
    // this index, and a row inserted among the first 25 or moved there would hand out another
    // parameter's record without an error. A new frame parameter needs its enum value,
    // kLastFrameParameter and its row changed together, with the row placed right after the last
    // frame row.
    return kRows[id];
}

// Adds to the end of infos and leaves what is there alone, so a layer can call it after the layers
// below it have added theirs. Calling it twice for one layer publishes the rows twice.
void appendParameterInfos(Layer layer, std::vector<ruravi::REBOParameterInfo_t>& infos) {
    // Scans the whole table and picks by layer, so this method does not need a layer's rows to be
    // adjacent; only their relative order shows in the result. The run-time mark becomes 1 or 0,
    // and trace-file is the one row that publishes 1.
    for (const ParameterRow& row : kRows)
        if (row.layer == layer)
            infos.emplace_back(row.id, row.name, row.dataType, row.description, row.runTime ? 1 : 0, row.minimum,
                               row.maximum, row.defaultValue, "");
}

} // namespace bervix
