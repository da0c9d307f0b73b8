#include "platform/top/window_maps.h"

#include "framework/json/json_reader.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace Validation_Pexacore_NMS {

namespace {

constexpr uint64_t kWindowMapsFrame = 0xfff;
constexpr uint64_t kMaxAddress = std::numeric_limits<uint64_t>::max();

const char* const kDebugKindNames[] = {"rom", "ed", "cti", "pmu", "etm", "trbu"};

// The shape checks of one map; each failure names where in the map it is.
class MapShape {
public:
    explicit MapShape(const char* parameter) : parameter_(parameter) {}

    [[noreturn]] void fail(const std::string& where, const std::string& what) const {
        throw std::runtime_error(std::string("Validation_Pexacore: parameter '") + parameter_ +
                                 "': " + (where.empty() ? "" : where + ": ") + what);
    }
    const vk::JSONValue& cores(const vk::JSONValue& map) const {
        if (!map.isObject()) fail("", std::string("expected an object, found ") + kindOf(map));
        if (!map.hasMember("cores")) fail("", "no member \"cores\"");
        const vk::JSONValue& list = map.getMember("cores");
        if (!list.isArray()) fail("cores", std::string("expected an array, found ") + kindOf(list));
        return list;
    }
    const vk::JSONValue& core(const vk::JSONValue& list, uint64_t k) const {
        const vk::JSONValue& element = list.getElement(k);
        if (!element.isObject())
            fail(where(k, nullptr), std::string("expected an object, found ") + kindOf(element));
        return element;
    }
    // An address member: present (unless optional) and an unsigned integer (or null when allowed).
    void address(const vk::JSONValue& element, uint64_t k, const char* key, bool optional,
                 bool nullAllowed) const {
        if (!element.hasMember(key)) {
            if (!optional) fail(where(k, key), "missing");
            return;
        }
        const vk::JSONValue& value = element.getMember(key);
        if (value.isNull() && nullAllowed) return;
        if (value.kind() != vk::JSONValue::UnsignedInteger)
            fail(where(k, key), std::string("expected an unsigned integer, found ") + kindOf(value));
    }

private:
    static std::string where(uint64_t k, const char* key) {
        return "cores[" + std::to_string(k) + "]" + (key ? std::string(".") + key : std::string());
    }
    static const char* kindOf(const vk::JSONValue& value) { return vk::JSONValue::kindName(value.kind()); }

    const char* parameter_;
};

} // namespace

uint64_t windowEnd(uint64_t start, uint64_t span) {
    return start > kMaxAddress - span ? kMaxAddress : start + span;
}

vk::JSONValue readWindowMap(const char* parameter, const std::string& text, WindowMapKind kind,
                            uint64_t cores) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return vk::JSONValue(); // no map
    vk::JSONValue parsed;
    vk::JSONStringReader reader(text.c_str());
    const bool ok = reader.parse(parsed, false);
    const std::string diagnostics = reader.diagnostics();
    if (!ok || !diagnostics.empty())
        throw std::runtime_error(std::string("Validation_Pexacore: parameter '") + parameter +
                                 "' is not valid JSON: " + (diagnostics.empty() ? "no value" : diagnostics));
    const MapShape shape(parameter);
    const vk::JSONValue& list = shape.cores(parsed);
    if (kind == WindowMapKind::Amu) {
        // Only the elements of the configured cores are read.
        const uint64_t read = std::min<uint64_t>(list.size(), cores);
        for (uint64_t k = 0; k < read; ++k)
            shape.address(shape.core(list, k), k, "amu", false, false);
    } else {
        for (uint64_t k = 0; k < list.size(); ++k) {
            const vk::JSONValue& element = shape.core(list, k);
            shape.address(element, k, "rom", true, false);
            for (const char* key : {"ed", "cti", "pmu", "etm"})
                shape.address(element, k, key, false, false);
            shape.address(element, k, "trbu", true, true);
        }
    }
    return parsed;
}

DebugWindows debugComponentWindows(const vk::JSONValue& map) {
    DebugWindows windows{};
    if (map.isNull()) return windows;
    std::vector<uint64_t> bases[kDebugKinds];
    for (const vk::JSONValue& element : map.getMember("cores").elements())
        for (int kind = 0; kind < kDebugKinds; ++kind) {
            const char* key = kDebugKindNames[kind];
            if (!element.hasMember(key) || element.getMember(key).isNull()) continue;
            const uint64_t base = element.getMember(key).getUint64();
            if (base != 0) bases[kind].push_back(base); // 0: not mapped
        }
    for (int kind = 0; kind < kDebugKinds; ++kind) {
        if (bases[kind].empty()) continue;
        const auto [low, high] = std::minmax_element(bases[kind].begin(), bases[kind].end());
        windows[size_t(kind)] = {*low, windowEnd(*high, kWindowMapsFrame)};
    }
    return windows;
}

uint64_t amuBaseOf(const vk::JSONValue& map, uint32_t core) {
    if (map.isNull()) return 0;
    const vk::JSONValue& list = map.getMember("cores");
    if (core >= list.size()) return 0;
    return list.getElement(core).getMember("amu").getUint64();
}

} // namespace Validation_Pexacore_NMS
