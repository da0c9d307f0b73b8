#pragma once
// Builders of parameter description records, used by the static parameter tables of generated
// factories and parameter filters.  Texts are cut at 1023 characters and the rest of each field is
// zeroed; a null text leaves its field empty.

#include "framework/component/parameter_info.h"

#include <cstdint>

namespace ruravi {

// Copies `text` (not null) into a 1024-character field by the rule above.
void copyInfoString(char (&field)[REBOParameterInfo_t::kTextSize], const char* text);

} // namespace ruravi

void makeBoolParameterInfo(ruravi::REBOParameterInfo_t& record, uint32_t id, const char* name,
                           const char* description, uint32_t isRunTime, int64_t minValue, int64_t maxValue,
                           int64_t defaultValue, const char* defaultString);
void makeIntParameterInfo(ruravi::REBOParameterInfo_t& record, uint32_t id, const char* name,
                          const char* description, uint32_t isRunTime, int64_t minValue, int64_t maxValue,
                          int64_t defaultValue, const char* defaultString);
