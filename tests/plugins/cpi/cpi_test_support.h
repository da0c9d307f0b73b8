#pragma once
// Shared by the instruction-cost plug-in's tests: hand-built nodes and tree shapes.

#include "plugins/cpi/class_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace cpitest {

using namespace CPIPerClass;

inline ClassNode node(const char* name, uint32_t mask, uint32_t value, ProhibitedPairs prohibited = {},
                      double cpi = 1.0, uint32_t size = 4) {
    ClassNode n;
    n.name = name;
    n.mask = mask;
    n.value = value;
    n.prohibited = std::move(prohibited);
    n.cpi = cpi;
    n.size = size;
    return n;
}

// "A(B,C),D": names in list order, children in parentheses.
inline std::string shape(const std::vector<ClassNode>& classes) {
    std::string out;
    for (const ClassNode& n : classes) {
        if (!out.empty()) out += ",";
        out += n.name;
        if (!n.children.empty()) out += "(" + shape(n.children) + ")";
    }
    return out;
}

// What `body` writes on standard error.
inline std::string standardError(const std::function<void()>& body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

inline std::string standardOutput(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

} // namespace cpitest
