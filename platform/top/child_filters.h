#pragma once
// The platform's filters of its children's parameters: one table of entries per filter, read by
// the platform factory (published list), the platform component (defaults and range checks) and
// the debug view alike.  An entry's id with bit 30 or 31 set hides the child parameter.

#include "debug/rebo/parameter_filter.h"

#include <cstddef>
#include <cstdint>

namespace Validation_Pexacore_NMS {

// One filter entry.  A row with coreStride > 0 stands for eight entries, one per core N, keyed
// "cpu<N>.<key>" with id + coreStride * N.
struct ChildFilterRow {
    const char* key;
    uint32_t id;
    uint32_t dataType;
    bool runTime;
    int64_t minValue;
    int64_t maxValue;
    int64_t defaultValue;
    const char* defaultText;
    const char* description;
    uint32_t coreStride;
};

struct ChildFilterTable {
    const ChildFilterRow* rows;
    size_t rowCount;
};

// The filter of each filtered child, by the child's instance name.
struct ChildFilterSpec {
    const char* child;
    const ChildFilterTable* table;
    ParameterFilter* (*make)();
};
extern const ChildFilterSpec kChildFilters[];
extern const size_t kChildFilterCount; // 18

// The spec of the child's filter, or null when the platform publishes the child unchanged.
const ChildFilterSpec* findChildFilter(const char* child);

// A filter filled from its table.  Storing is all or nothing: a failure leaves no filter behind.
class PlatformChildFilter : public ParameterFilter {
public:
    explicit PlatformChildFilter(const ChildFilterTable& table);
};

#define VL_PLATFORM_CHILD_FILTER(Class)                                                                      \
    class Class : public PlatformChildFilter {                                                               \
    public:                                                                                                  \
        Class();                                                                                             \
    };
VL_PLATFORM_CHILD_FILTER(ParameterFilter_trickbox_of_TrickBox_Pexa_to_Validation_Pexacore)
VL_PLATFORM_CHILD_FILTER(ParameterFilter_cpu_of_Pexacore_to_Validation_Pexacore)
VL_PLATFORM_CHILD_FILTER(ParameterFilter_atomic_op_filter_of_AtomicOpBusFilter_to_Validation_Pexacore)
VL_PLATFORM_CHILD_FILTER(ParameterFilter_sdram0_of_RAMDeviceInit_to_Validation_Pexacore)
VL_PLATFORM_CHILD_FILTER(ParameterFilter_sdram1_of_RAMDeviceInit_to_Validation_Pexacore)
VL_PLATFORM_CHILD_FILTER(ParameterFilter_sdram2_of_RAMDeviceInit_to_Validation_Pexacore)
VL_PLATFORM_CHILD_FILTER(ParameterFilter_sdram3_of_RAMDeviceInit_to_Validation_Pexacore)
VL_PLATFORM_CHILD_FILTER(ParameterFilter_sdram0_metadata_of_PVMetaDataController_to_Validation_Pexacore)
VL_PLATFORM_CHILD_FILTER(ParameterFilter_sdram1_metadata_of_PVMetaDataController_to_Validation_Pexacore)
VL_PLATFORM_CHILD_FILTER(ParameterFilter_sdram2_metadata_of_PVMetaDataController_to_Validation_Pexacore)
VL_PLATFORM_CHILD_FILTER(ParameterFilter_sdram3_metadata_of_PVMetaDataController_to_Validation_Pexacore)
VL_PLATFORM_CHILD_FILTER(ParameterFilter_divider_of_ClockDivider_to_Validation_Pexacore)
VL_PLATFORM_CHILD_FILTER(ParameterFilter_l2cc_of_LC420_L2CC_to_Validation_Pexacore)
VL_PLATFORM_CHILD_FILTER(ParameterFilter_trickbox_switch_of_SKSwitch_to_Validation_Pexacore)
VL_PLATFORM_CHILD_FILTER(ParameterFilter_filter_switch_of_SKSwitch_to_Validation_Pexacore)
VL_PLATFORM_CHILD_FILTER(ParameterFilter_dap_of_DebugAccessPort_to_Validation_Pexacore)
VL_PLATFORM_CHILD_FILTER(ParameterFilter_gic_distributor_of_GIC_IRI_Filter_to_Validation_Pexacore)
VL_PLATFORM_CHILD_FILTER(ParameterFilter_globalcounter_of_MemoryMappedCounterModule_to_Validation_Pexacore)
#undef VL_PLATFORM_CHILD_FILTER

} // namespace Validation_Pexacore_NMS
