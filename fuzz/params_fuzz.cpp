// ParamRef texts: assignments, substitutions and typed reads of any text.  Input: an assignment
// line, a zero byte, a text to substitute into.

#include "framework/component/params.h"
#include "fuzz/fuzz_check.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string assignment = input.substr(0, split);
    // Without a zero byte the whole input is the assignment. The test is needed because npos + 1
    // wraps to 0, which would make the input the text as well.
    const std::string text = split == std::string::npos ? std::string() : input.substr(split + 1);

    vk::Params params;
    params["x"].set("1");
    params["name"].set("$x$");
    // Two entries exist already, so one assignment leaves two or three.
    if (params.parseAssignment(assignment)) FUZZ_CHECK(params.size() <= 3);

    // The loop walks a copy, so indexing params inside it cannot disturb the iteration.
    for (auto& entry : vk::Params(params)) {
        vk::ParamRef ref = params[entry.first];
        FUZZ_CHECK(ref.exists());
        bool b;
        long long ll;
        unsigned long long ull;
        int i;
        unsigned u;
        // Any text may fail to convert, so the results are ignored and the uninitialised variables
        // are never read.
        ref.get(b);
        ref.get(ll);
        ref.get(ull);
        ref.get(i);
        ref.get(u);
        (void)static_cast<unsigned long long>(ref);
    }

    std::vector<vk::Params::SubstitutionError> errors;
    const std::string result = params.substitute(text, errors);
    // An error may sit at the very end, hence <=.
    for (const auto& e : errors)
        FUZZ_CHECK(e.position <= text.size());
    errors.clear();
    params.substitute(text, errors, text.size() / 2, text.size());
    params.subParams("a");
    params.subParamsByPrefix(assignment);
    (void)result;
    return 0;
}
