// Text conversions and field parsers: any text is parsed without a fault, and the conversions that
// promise a round trip keep it.  The first byte picks the parser, the rest is the text.

#include "framework/util/field_parsers.h"
#include "framework/util/string_conversions.h"
#include "framework/util/text_utils.h"
#include "fuzz/fuzz_check.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

void fieldParsers(const std::string& text) {
    std::ostringstream err;
    vk::BitFieldSpec spec;
    vk::parseBitFieldSpec(err, text, spec);
    std::vector<vk::BitFieldAssignment> assignments;
    const auto list = vk::parseBitFieldAssignmentList(err, text, assignments);
    FUZZ_CHECK(list.second <= text.size() || list.second == vk::npos);
    vk::printBitFieldAssignments(err, assignments, text);
    vk::scanBitFieldSpec(text, 0).print(err, text);
    vk::scanNameValueItem(text, ",;").print(err, text);

    std::vector<vk::NameArgumentEntry> entries;
    vk::parseNameArgumentList(text, entries, &err);
    for (const auto& e : entries)
        e.print(err);

    auto [node, position] = vk::parseCallTree(text);
    if (node) {
        vk::CallTreeNode* root = node;
        while (root->parent)
            root = root->parent;
        std::unique_ptr<vk::CallTreeNode> owner(root);
        root->print(err);
    }

    std::vector<uint64_t> numbers;
    vk::parseNumberList(text, numbers);
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    vk::parseRangeList(text, ranges);
    std::vector<vk::RangeItem> items;
    vk::parseRangeItems(text, ',', items);
    std::vector<bool> bits;
    vk::parseNumberSet(bits, err, "cores", text, 4096, false);
    FUZZ_CHECK(bits.size() <= 4097);
    vk::parseNumberSet(bits, err, "cores", text, 64, true);
}

void conversions(const std::string& text) {
    bool error = false;
    vk::stringToBool(text, &error);
    const char* end = nullptr;
    vk::parseInteger(text.c_str(), &end, 0);
    FUZZ_CHECK(end >= text.c_str() && end <= text.c_str() + text.size());
    for (int base : {2, 8, 10, 16})
        vk::parseInteger(text.c_str(), nullptr, base);

    FUZZ_CHECK(vk::unescapeCString(vk::escapeCString(text, false)) == text);
    FUZZ_CHECK(vk::unescapeCString(vk::escapeCString(text, true)) == text);
    vk::unescapeCString(text);
    vk::quoteString(text);
    vk::quoteIfNotIdentifier(text);
    vk::unquote(text);
    vk::split(text, ',', true, true);
    std::string trimmed = text;
    vk::trim(trimmed);
    vk::toLower(text);
    vk::quoteCString(text, true);
    vk::toCIdentifier(text);
    vk::scanQualifiedName(text, 0);
    vk::scanQualifiedMemberName(text, 0);
    vk::parseUnsignedField(text, 0, text.size(), true);
    vk::parseUnsignedPrefix(text, 0, text.size());
    vk::parseNumberField(text, 0, text.size());
    std::vector<std::string> pieces;
    vk::splitAtAny(text, ",()", true, pieces, true);
    std::string copy = text;
    vk::replaceAll(copy, "a", "bb");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
        fieldParsers(text);
    else
        conversions(text);
    return 0;
}
