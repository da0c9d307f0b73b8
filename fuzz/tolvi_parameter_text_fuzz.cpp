// Fuzz target: parameter and resource value texts as users and clients type them.  Only the
// protocol's exceptions may come out of the value conversions; the parameter reader throws nothing.
#include "debug/tolvi/tolvi_conversions.h"
#include "debug/tolvi/tolvi_errors.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tolvi::r0main;
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const char* const kTypes[] = {"", "numeric", "numericSigned", "numericFp", "string"};
    static const uint64_t kWidths[] = {1, 8, 32, 64, 65, 200};
    for (const char* type : kTypes) {
        for (uint64_t width : kWidths) {
            ResourceInfo info;
            info.name = "p";
            info.type = type;
            info.bitWidth = width;
            info.enums.push_back({TolviValue::makeString(text), "E", ""});
            InstantiationParameterValue v;
            parameterValueFromString(v, text, info);
            std::vector<uint64_t> words;
            try {
                strToNumeric(info, text, words);
            } catch (const TolviErrorException&) {
            }
            numericToStr(info, words);
        }
    }
    selectInstances({InstanceInfo{1, "component.a", {}}, InstanceInfo{2, text, {}}}, text);
    return 0;
}
