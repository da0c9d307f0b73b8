#include "standins/coremodel/model_table.h"

#include "framework/component/parameter_info.h"
#include "standins/coremodel/gic_breakout.h"
#include "standins/coremodel/model_component.h"

#include <cstring>
#include <iterator>

namespace korctmodel {

namespace {

using ruravi::REBO_PARAM_BOOL;
using ruravi::REBO_PARAM_INT;
using ruravi::REBO_PARAM_STRING;

constexpr uint32_t kMaxCores = 8;

constexpr ParameterSpec boolean(const char* name, bool value, const char* description) {
    return {name, REBO_PARAM_BOOL, 0, 1, value ? 1 : 0, "", false, description};
}

constexpr ParameterSpec integer(const char* name, int64_t minValue, int64_t maxValue, int64_t value,
                      const char* description) {
    return {name, REBO_PARAM_INT, minValue, maxValue, value, "", false, description};
}

constexpr ParameterSpec text(const char* name, const char* value, const char* description) {
    return {name, REBO_PARAM_STRING, 0, 0, 0, value, false, description};
}

// ---- Processor cluster -------------------------------------------------------------------------

const ParameterSpec clusterParameters[] = {
    integer("CLUSTER_ID", 0, 0xFFFF, 0, "Cluster number, reported in the cores' affinity registers"),
    integer("NUM_CORES", 1, kMaxCores, 1, "Number of cores in the cluster"),
    boolean("IS_VALIDATION", false, "Model runs on a validation platform"),
    integer("DBGROMADDR", 0, 0xFFFFFFFFFFFF, 0x22000000, "Base address of the debug ROM"),
    boolean("DBGROMADDRV", true, "The debug ROM address is valid"),
    boolean("GICDISABLE", true, "Disable the cores' interrupt-controller CPU interface"),
};

const ParameterSpec coreParameters[] = {
    boolean("CFGEND", false, "Big-endian data accesses at reset"),
    boolean("CONFIG64", true, "Start in 64-bit state"),
    boolean("CP15SDISABLE", false, "Disable writes to secure system-control registers"),
    boolean("CP15SDISABLE2", false, "Disable writes to further secure system-control registers"),
    boolean("TEINIT", false, "Take exceptions in T32 state at reset"),
    boolean("VINITHI", false, "High exception vectors at reset"),
    boolean("semihosting-enable", false, "Enable semihosting calls"),
};

const GroupSpec clusterGroups[] = {
    {"", 0, "Cluster", "Pexacore", "Processor cluster of up to eight Pexa-A cores", clusterParameters,
     std::size(clusterParameters)},
    {"cpu", kMaxCores, "Core", "Pexa-A", "Pexa-A core", coreParameters, std::size(coreParameters)},
};

// ---- Interrupt controller and debug components -------------------------------------------------

const GroupSpec crossTriggerGroups[] = {
    {"", 0, "Peripheral", "v8ECT_Component", "Embedded cross-trigger interface", nullptr, 0},
};

const GroupSpec gicBreakoutGroups[] = {
    {"", 0, "Peripheral", "GICv3TrickboxBreakout", "Test breakout of the interrupt controller's signals",
     nullptr, 0},
};

const ParameterSpec gicDistributorParameters[] = {
    boolean("enabled", true, "The distributor takes part in interrupt delivery"),
    boolean("gicv2-only", false, "Behave as a GICv2 distributor"),
    boolean("GICD_ITARGETSR-RAZWI", false, "Interrupt target registers read as zero, writes ignored"),
    text("CPU-affinities", "", "Comma-separated affinity of each core, as a.b.c.d"),
    boolean("has-gicv4.1", false, "Implement the GICv4.1 extensions"),
    integer("non-ARE-core-count", 1, kMaxCores, kMaxCores, "Cores reachable without affinity routing"),
};

const GroupSpec gicDistributorGroups[] = {
    {"", 0, "Peripheral", "GIC_IRI_Filter", "Distributor of the interrupt controller", gicDistributorParameters,
     std::size(gicDistributorParameters)},
};

const ParameterSpec dapParameters[] = {
    boolean("ap0_has_debug_rom", false, "Access port 0 has a debug ROM"),
    integer("ap0_rom_base_address", 0, -1, 0, "Base address of the debug ROM of access port 0"),
};

const GroupSpec dapGroups[] = {
    {"", 0, "Peripheral", "DebugAccessPort", "Debug access port", dapParameters, std::size(dapParameters)},
};

const ModelType modelTypes[] = {
    {"KOR_Pexa-A_MP", "Pexacore", clusterGroups, std::size(clusterGroups), &makeModelComponent},
    {"v8ECT_Component", "v8ECT_Component", crossTriggerGroups, std::size(crossTriggerGroups), &makeModelComponent},
    {"GICv3TrickboxBreakout", "GICv3TrickboxBreakout", gicBreakoutGroups, std::size(gicBreakoutGroups),
     &makeGicBreakout},
    {"GIC_IRI_Filter", "GIC_IRI_Filter", gicDistributorGroups, std::size(gicDistributorGroups),
     &makeModelComponent},
    {"DebugAccessPort", "DebugAccessPort", dapGroups, std::size(dapGroups), &makeModelComponent},
};

} // namespace

const ModelType* findModelType(const char* requestName) {
    if (!requestName)
        return nullptr;
    for (const ModelType& type : modelTypes) {
        if (std::strcmp(type.requestName, requestName) == 0)
            return &type;
    }
    return nullptr;
}

} // namespace korctmodel
