// The CPI file reader on arbitrary text: the lines go through ParseLines (with its end-of-file steps),
// and every line's attribute text through the attribute readers.  Indices stay inside the text and
// list items are never empty.

#include "fuzz/fuzz_check.h"
#include "plugins/cpi/cpi_parser.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Include opens files that the input names (/dev/zero never ends): not this target's subject.
    if (input.find("Include") != std::string::npos) return 0;
    std::vector<std::string> lines;
    for (size_t at = 0; at <= input.size();) {
        const size_t end = input.find('\n', at);
        lines.push_back(input.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    CPIPerClassParser parser;
    const int result = parser.ParseLines(lines);
    FUZZ_CHECK(result == 0 || result == -1);

    const char* const names[] = {"Mask", "Value", "ProhibitedMask", "Cpi", "Classes", "ISet", "Suffix"};
    for (const std::string& line : lines) {
        std::string name;
        const size_t after = CPIPerClassParser::GetNameProperty(line, 0, name);
        FUZZ_CHECK(after == CPIPerClassParser::kNoIndex || (after <= line.size() && !name.empty()));
        const std::string attributes = after == CPIPerClassParser::kNoIndex ? line : line.substr(after);
        const size_t count = parser.CountAttributes(attributes, 1);
        FUZZ_CHECK(count == CPIPerClassParser::kCountFailure || count <= attributes.size());
        for (const char* attribute : names) {
            const size_t value = CPIPerClassParser::FindAttributeValue(attributes, attribute, 0);
            FUZZ_CHECK(value == CPIPerClassParser::kNoIndex || value < attributes.size());
            uint32_t number = 0;
            size_t end = 0;
            for (size_t start = 0;
                 CPIPerClassParser::GetUnsignedAttribute(attributes, attribute, start, number, end); start = end)
                FUZZ_CHECK(end > start && end <= attributes.size());
            double real = 0;
            CPIPerClassParser::GetDoubleAttribute(attributes, attribute, real);
            std::string text;
            if (CPIPerClassParser::GetStringAttribute(attributes, attribute, text)) FUZZ_CHECK(!text.empty());
            std::vector<std::string> items;
            if (parser.GetStringListAttribute(attributes, attribute, items))
                for (const std::string& item : items)
                    FUZZ_CHECK(!item.empty());
            CPIPerClassParser::IsValidName(text);
        }
    }
    return 0;
}
