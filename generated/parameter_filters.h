#pragma once
// The parameter filters with which the peripherals and the test device keep some of their children's
// parameters to themselves.  Each filter is its table of overriding records.

#include "debug/rebo/parameter_filter.h"

#include <cstdint>

namespace Validation_Pexacore_NMS {

// One overriding record of a filter table: an integer parameter without run-time change and with the
// full signed 64-bit range.
struct FilterRow {
    const char* key;
    uint32_t id;
    const char* description;
    int64_t defaultValue;
    const char* defaultText;
};

// A filter made from a table (rows until a null key).
class TableParameterFilter : public ParameterFilter {
public:
    explicit TableParameterFilter(const FilterRow* rows);
};

class ParameterFilter_cache_handler_of_PVBusCache_to_LC420_L2CC : public TableParameterFilter {
public:
    ParameterFilter_cache_handler_of_PVBusCache_to_LC420_L2CC();
};

class ParameterFilter_bus_slave_of_PVBusSlave_to_RAMDeviceInit : public TableParameterFilter {
public:
    ParameterFilter_bus_slave_of_PVBusSlave_to_RAMDeviceInit();
};

class ParameterFilter_regs_slave_of_PVBusSlave_to_TrickBox_Pexa : public TableParameterFilter {
public:
    ParameterFilter_regs_slave_of_PVBusSlave_to_TrickBox_Pexa();
};

class ParameterFilter_clockdivider_of_ClockDivider_to_TrickBox_Pexa : public TableParameterFilter {
public:
    ParameterFilter_clockdivider_of_ClockDivider_to_TrickBox_Pexa();
};

} // namespace Validation_Pexacore_NMS
