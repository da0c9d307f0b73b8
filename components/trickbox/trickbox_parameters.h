#pragma once
// The test device's parameters as one table: the records its factory publishes, the values its
// construction reads, and the four callbacks through which its debug view reads and writes them.

#include "framework/component/parameter_info.h"
#include "framework/component/params.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace Validation_Pexacore_NMS {

// One member per parameter, in table order, of the width the parameter is stored with.
struct TrickboxParameterValues {
    TrickboxParameterValues();
    uint32_t trickbox_arch = 0;
    uint32_t trace = 0;
    uint32_t tube_len = 0;
    uint32_t tube_verbose = 0;
    bool full_shutdown = false;
    uint32_t exit_trigger = 0;
    uint32_t exit_behaviour = 0;
    uint32_t swresetctl_reset_value = 0;
    bool separate_sec_mem = false;
    bool separate_rme_world = false;
    std::string tube_filename;
    bool can_abort_normal = false;
    bool disable_watchdog = false;
    uint32_t num_cores = 0;
    uint32_t coreconfig[8] = {};
    uint64_t trickbox_base = 0;
    bool legacy_interrupt_as_SPI = false;
    int32_t spi_id_irq[8] = {};
    int32_t spi_id_fiq[8] = {};
    int32_t spi_id_irq_nmi[8] = {};
    int32_t spi_id_fiq_nmi[8] = {};
    bool has_scratchpad = false;
    bool asd_modifies_data = false;
    uint32_t non_aborting_region_size = 0;
    std::string output_attributes_parameter_of_core;
    int32_t num_thread_per_core = 0;
    bool disable_legacy_single_abort = false;
    bool has_rme = false;
};

// Where a parameter's value lives: a member, or element `index` of a member array, of one width.
struct TrickboxParameterSlot {
    using V = TrickboxParameterValues;
    std::variant<uint32_t V::*, int32_t V::*, uint64_t V::*, bool V::*, std::string V::*, uint32_t (V::*)[8],
                 int32_t (V::*)[8]>
        member;
    unsigned index = 0;
};

enum class TrickboxStorage { Unsigned32, Signed32, Bits64, Bool, Text };

struct TrickboxParameterRow {
    std::string name;
    uint32_t id;
    uint32_t dataType; // ruravi::REBO_PARAM_STRING, _BOOL or _INT
    TrickboxStorage storage;
    int64_t defaultValue;
    std::string defaultText;
    int64_t minValue;
    int64_t maxValue;
    bool runTime;
    std::string description;
    TrickboxParameterSlot slot;
};

constexpr size_t kTrickboxParameterCount = 63;

// The 63 rows, in published order.
const std::vector<TrickboxParameterRow>& trickboxParameterRows();
// The records of the rows (without the end record).
std::vector<ruravi::REBOParameterInfo_t> makeTrickboxParameterRecords();
// 0 for a name that is no parameter, 0xFFFFFFFF for the empty name.
uint32_t parameterIdFromName(const std::string& name);

// The parameter values of one test device and its four callbacks (status 0 ok, 1 unknown id with a
// message on standard output, 3 null value pointer).
class TrickboxParameters {
public:
    TrickboxParameters();

    // Every parameter read from the construction parameters (absent: the default), then written
    // through the callbacks in table order.
    void readConstructionValues(const vk::Params& params);

    uint32_t parameter_read_func(uint32_t id, uint64_t* value) const;
    uint32_t parameter_write_func(uint32_t id, const uint64_t* value);
    uint32_t parameter_read_string_func(uint32_t id, std::string& value) const;
    uint32_t parameter_write_string_func(uint32_t id, const std::string& value);

    const TrickboxParameterValues& values() const { return values_; }

private:
    TrickboxParameterValues values_;
};

// How a construction text becomes an integer parameter value: "true" (any case) is 1, anything else
// an unsigned number with a base prefix (0x, 0, decimal); then clamped when the range is proper.
int64_t trickboxIntegerFromText(const std::string& text, int64_t minValue, int64_t maxValue);

} // namespace Validation_Pexacore_NMS
