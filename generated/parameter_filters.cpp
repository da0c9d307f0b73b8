#include "generated/parameter_filters.h"

#include "debug/rebo/parameter_records.h"

#include <limits>

namespace Validation_Pexacore_NMS {

namespace {

const char kSizeDescription[] = "Addressable range of device (0 means 2^64)";

const FilterRow kCacheHandlerRows[] = {
    {"line_count", 0x900000E1u, "Number of cache lines to manage", 0, "0"},
    {"line_size", 0x900000E2u, "Size of cache lines in bytes", 32, "32"},
    {nullptr, 0, nullptr, 0, nullptr},
};
const FilterRow kRamBusSlaveRows[] = {
    {"size", 0x500000C2u, kSizeDescription, 0, "0"},
    {nullptr, 0, nullptr, 0, nullptr},
};
const FilterRow kRegsSlaveRows[] = {
    {"size", 0x900000C2u, kSizeDescription, 0, "0"},
    {nullptr, 0, nullptr, 0, nullptr},
};
const FilterRow kClockDividerRows[] = {
    {"mul", 0x900000C4u,
     "Clock Rate Multiplier. This parameter is not exposed via REBO and can only be set in MAVREL", 1, "1"},
    {nullptr, 0, nullptr, 0, nullptr},
};

} // namespace

TableParameterFilter::TableParameterFilter(const FilterRow* rows) {
    for (const FilterRow* row = rows; row && row->key; ++row) {
        ruravi::REBOParameterInfo_t record;
        makeIntParameterInfo(record, row->id, row->key, row->description, 0,
                             std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                             row->defaultValue, row->defaultText);
        addOverride(row->key, record);
    }
}

ParameterFilter_cache_handler_of_PVBusCache_to_LC420_L2CC::
    ParameterFilter_cache_handler_of_PVBusCache_to_LC420_L2CC()
    : TableParameterFilter(kCacheHandlerRows) {}

ParameterFilter_bus_slave_of_PVBusSlave_to_RAMDeviceInit::
    ParameterFilter_bus_slave_of_PVBusSlave_to_RAMDeviceInit()
    : TableParameterFilter(kRamBusSlaveRows) {}

ParameterFilter_regs_slave_of_PVBusSlave_to_TrickBox_Pexa::
    ParameterFilter_regs_slave_of_PVBusSlave_to_TrickBox_Pexa()
    : TableParameterFilter(kRegsSlaveRows) {}

ParameterFilter_clockdivider_of_ClockDivider_to_TrickBox_Pexa::
    ParameterFilter_clockdivider_of_ClockDivider_to_TrickBox_Pexa()
    : TableParameterFilter(kClockDividerRows) {}

} // namespace Validation_Pexacore_NMS
