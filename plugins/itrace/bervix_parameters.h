#pragma once
// The instruction trace's parameter records: one table for every layer of the trace, each layer
// publishing its own rows after those of the layers below it.

#include "framework/component/parameter_info.h"

#include <cstdint>
#include <vector>

namespace bervix {

// The layers of the trace, lowest first.
enum class Layer { Frame, Pexa, V8 };

// The ids of the frame's parameters; the frame knows only these.
enum ParameterId : uint32_t {
    kTraceFile = 0,
    kTraceFilePerComp = 1,
    kTraceInstStem = 2,
    kTraceInstructions = 3,
    kTraceCoreRegisters = 4,
    kTraceVfp = 5,
    kTraceMaskSRegs = 6,
    kTraceCp15 = 7,
    kTraceLoadsStores = 8,
    kTraceTagLoadsStores = 9,
    kTraceBusAccesses = 10,
    kTraceEvents = 11,
    kTraceBranches = 12,
    kTraceGenericEvents = 13,
    kStartInstructionCount = 14,
    kEndInstructionCount = 15,
    kQuantumSize = 16,
    kLoadstoreDisplayWidth = 17,
    kUpdatedRegisters = 18,
    kQuiet = 19,
    kUnbuffered = 20,
    kTraceAarch64VfpFullWidth = 21,
    kInstructionCountIsPerTarget = 22,
    kUseInstrCntAsTimestamp = 23,
    kUseInstEndForInstCounter = 24,
    kLastFrameParameter = kUseInstEndForInstCounter,
};

constexpr int64_t kDefaultQuantumSize = 10000;

// How the frame stores a parameter's value.
enum class ValueKind { Text, Flag, Count, Quantum, Width };

struct ParameterRow {
    Layer layer;
    uint32_t id;
    const char* name;
    uint32_t dataType; // ruravi::REBO_PARAM_*
    ValueKind kind;
    bool runTime;
    int64_t minimum;
    int64_t maximum;
    int64_t defaultValue;
    const char* description;
};

// Every row of every layer, in publication order.
const std::vector<ParameterRow>& parameterRows();

// The row of a frame parameter id (0 to 24).
const ParameterRow& frameRow(uint32_t id);

// Appends the records of one layer's rows, in table order.
void appendParameterInfos(Layer layer, std::vector<ruravi::REBOParameterInfo_t>& infos);

} // namespace bervix
