#include "framework/util/system_attributes.h"

#include "framework/util/glob_match.h"

namespace {
GlobalSystemAttributes* currentInstance = nullptr;
}

GlobalSystemAttributes::GlobalSystemAttributes() { currentInstance = this; }

GlobalSystemAttributes::~GlobalSystemAttributes() { currentInstance = nullptr; }

GlobalSystemAttributes* GlobalSystemAttributes::instance() { return currentInstance; }

void GlobalSystemAttributes::addExcludePattern(const std::string& pattern) {
    if (!pattern.empty())
        entries_.emplace_back(pattern, false);
}

void GlobalSystemAttributes::addIncludePattern(const std::string& pattern) {
    if (!pattern.empty())
        entries_.emplace_back(pattern, true);
}

bool GlobalSystemAttributes::isIncluded(const std::string& name) {
    if (name.empty())
        return false;
    bool included = true;
    for (const auto& entry : entries_)
        if (GlobStyleMatch(entry.first, name))
            included = entry.second;
    return included;
}
