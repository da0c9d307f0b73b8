/*
 * Keeps a component type's parameter groups as separately allocated entries and looks them up by
 * index or exact path. A parent factory copies its children's groups into its own list under
 * prefixed paths, so one list describes the whole subtree.
 */
#include "framework/component/component_factory.h"

namespace vk {

ComponentFactory::~ComponentFactory() = default;

BasicComponentFactory::BasicComponentFactory() = default;

BasicComponentFactory::~BasicComponentFactory() {
    for (ParameterGroup* group : groups_)
        delete group;
}

uint32_t BasicComponentFactory::getNumParameterGroups() {
    return static_cast<uint32_t>(groups_.size());
}

ParameterGroup* BasicComponentFactory::getParameterGroup(uint32_t index) {
    return index < getNumParameterGroups() ? groups_[index] : nullptr;
}

ParameterGroup* BasicComponentFactory::getParameterGroup(const std::string& path) {
    for (ParameterGroup* group : groups_) {
        if (group->path == path) return group;
    }
    return nullptr;
}

void BasicComponentFactory::addParameterGroup(const ParameterGroup& group, const std::string& path) {
    // Room is made first, so push_back cannot throw after the new entry is allocated and leak it.
    groups_.reserve(groups_.size() + 1);
    groups_.push_back(
        new ParameterGroup{group.targetInfo, group.numParameters, group.parameterInfos, path, group.extra});
}

void BasicComponentFactory::addChildParameterGroups(ComponentFactory* child, const std::string& childName,
                                                    bool includeOwn) {
    for (uint32_t i = 0; i < child->getNumParameterGroups(); ++i) {
        const ParameterGroup* group = child->getParameterGroup(i);
        if (!group) continue;
        // For a child named "core", the group "cache" becomes "core.cache"; the child's own group,
        // with an empty path, becomes "core" or is left out.
        if (!group->path.empty())
            addParameterGroup(*group, childName + "." + group->path);
        else if (includeOwn)
            addParameterGroup(*group, childName);
    }
}

} // namespace vk
