// The platform's own parameters as a user gives them: an integer text, then the whole parameter
// map read into the kept values, and the affinity-list cut.  Input: a parameter name selector byte,
// then the text.

#include "framework/component/parameter_info.h"
#include "fuzz/fuzz_check.h"
#include "platform/top/platform_parameters.h"
#include "platform/top/platform_values.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Validation_Pexacore_NMS;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::vector<ruravi::REBOParameterInfo_t> records = makePlatformParameters();
    const ruravi::REBOParameterInfo_t& record = records[data[0] % records.size()];

    int64_t value = 0;
    const bool isNumber = readIntegerText(text, value);

    vk::Params params;
    params[record.name].set(text);
    try {
        const PlatformValues values = PlatformValues::read(params);
        FUZZ_CHECK(values.values().size() == records.size());
        if (record.dataType == ruravi::REBO_PARAM_INT && !text.empty()) {
            FUZZ_CHECK(isNumber);
            const int64_t kept = values.integer(record.name);
            FUZZ_CHECK(kept >= record.minValue && kept <= record.maxValue);
        }
    } catch (const std::runtime_error&) {
        // Only an integer text that is no number is refused.
        FUZZ_CHECK(record.dataType == ruravi::REBO_PARAM_INT && !isNumber);
    }

    const int64_t count = int64_t(int8_t(data[0]));
    const std::string cut = firstListEntries(text, count);
    FUZZ_CHECK(cut.size() <= text.size());
    FUZZ_CHECK(text.compare(0, cut.size(), cut) == 0);
    return 0;
}
