#include "framework/component/parameter_info.h"

#include <cstring>

namespace ruravi {

REBOParameterInfo_t::REBOParameterInfo_t() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
}

REBOParameterInfo_t::REBOParameterInfo_t(uint32_t id_, const char* name_, uint32_t dataType_,
                                         const char* description_, uint32_t isRunTime_, int64_t minValue_,
                                         int64_t maxValue_, int64_t defaultValue_, const char* defaultString_)
    : id(id_), dataType(dataType_), isRunTime(isRunTime_), minValue(minValue_), maxValue(maxValue_),
      defaultValue(defaultValue_) {
    copyText(name, name_);
    copyText(description, description_);
    copyText(defaultString, defaultString_);
}

void REBOParameterInfo_t::copyText(char (&field)[kTextSize], const char* text) {
    if (!text) {
        field[0] = '\0';
        return;
    }
    const size_t length = strnlen(text, kTextSize - 1);
    std::memcpy(field, text, length);
    std::memset(field + length, 0, kTextSize - length);
}

} // namespace ruravi

namespace ruravi {

REBOTargetInfo_t::REBOTargetInfo_t() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
}

} // namespace ruravi
