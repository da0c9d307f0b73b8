/*
 * Fills parameter description records field by field, with fixed-size text fields that always end
 * in a zero byte. The two public builders differ only in the data type they pass to one shared
 * helper, which copies its texts through copyInfoString.
 */
#include "debug/rebo/parameter_records.h"

#include <cstring>

namespace ruravi {

void copyInfoString(char (&field)[REBOParameterInfo_t::kTextSize], const char* text) {
    // One byte is held back for the terminator, so a text that is too long is cut, not refused.
    const size_t length = ::strnlen(text, REBOParameterInfo_t::kTextSize - 1);
    std::memcpy(field, text, length);
    // Clearing the whole tail leaves no bytes of an earlier text in a reused record.
    std::memset(field + length, 0, REBOParameterInfo_t::kTextSize - length);
}

} // namespace ruravi

namespace {

// Numbers are stored unchecked. Flag bits in the id survive, which lets an override mark itself
// hidden, and a minimum above the maximum is kept, which ParameterFilter takes as no range.
void makeParameterInfo(ruravi::REBOParameterInfo_t& record, uint32_t dataType, uint32_t id, const char* name,
                       const char* description, uint32_t isRunTime, int64_t minValue, int64_t maxValue,
                       int64_t defaultValue, const char* defaultString) {
    record.id = id;
    record.dataType = dataType;
    record.isRunTime = isRunTime;
    record.minValue = minValue;
    record.maxValue = maxValue;
    record.defaultValue = defaultValue;
    ruravi::copyInfoString(record.name, name ? name : "");
    ruravi::copyInfoString(record.description, description ? description : "");
    ruravi::copyInfoString(record.defaultString, defaultString ? defaultString : "");
}

} // namespace

void makeBoolParameterInfo(ruravi::REBOParameterInfo_t& record, uint32_t id, const char* name,
                           const char* description, uint32_t isRunTime, int64_t minValue, int64_t maxValue,
                           int64_t defaultValue, const char* defaultString) {
    makeParameterInfo(record, ruravi::REBO_PARAM_BOOL, id, name, description, isRunTime, minValue, maxValue,
                      defaultValue, defaultString);
}

void makeIntParameterInfo(ruravi::REBOParameterInfo_t& record, uint32_t id, const char* name,
                          const char* description, uint32_t isRunTime, int64_t minValue, int64_t maxValue,
                          int64_t defaultValue, const char* defaultString) {
    makeParameterInfo(record, ruravi::REBO_PARAM_INT, id, name, description, isRunTime, minValue, maxValue,
                      defaultValue, defaultString);
}
