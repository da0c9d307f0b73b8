#pragma once
// Small values many component tests build: parameter sets written as lists, and byte patterns.

#include "framework/component/params.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vltest {

// {{"name", "value"}, ...} as the parameter set a component is created with.
inline vk::Params params(std::initializer_list<std::pair<const char*, const char*>> values) {
    vk::Params p;
    for (const auto& v : values)
        p[v.first].set(v.second);
    return p;
}

// The parameter set of a map of names to values.
inline vk::Params params(const std::map<std::string, std::string>& values) {
    vk::Params p;
    for (const auto& v : values)
        p[v.first].set(v.second);
    return p;
}

// n bytes that differ from their neighbours and from another seed's.
inline std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + 13 * i);
    return v;
}

} // namespace vltest
