// Register groups, registers and memory spaces of child debug interfaces, numbered after the
// component's own ones; calls on them are forwarded with the child's numbers.

#include "debug/rebo/rebo_base.h"

#include <algorithm>
#include <cstring>

namespace vk {

using namespace ruravi;

void REBOBase::addChildInterface(REBO* child, const std::string& childName) {
    if (!child)
        return;
    childInterfaces_[instanceName_ + "." + childName] = child;
}

void REBOBase::mergeChildResources() {
    merged_ = true;
    countSpaces();
    uint32_t nextSpace = static_cast<uint32_t>(spaces_.size());
    for (const auto& entry : childInterfaces_) {
        const std::string& key = entry.first;
        REBO* child = entry.second;
        // The component itself is never its own child.
        if (key == instanceName_ || child == this)
            continue;
        REBOTargetFeatures_t features;
        std::memset(static_cast<void*>(&features), 0, sizeof features);
        if (child->REBOXfaceGetFeatures(&features) != REBO_STATUS_OK)
            continue;
        std::string prefix = key + ".";
        prefix.erase(0, prefix.find('.') + 1);

        if (features.nrRegisterGroups) {
            std::vector<REBORegGroup_t> groups(features.nrRegisterGroups);
            uint32_t got = 0;
            if (child->REBORegGetGroups(0, features.nrRegisterGroups, &got, groups.data()) != REBO_STATUS_OK)
                got = 0;
            for (uint32_t i = 0; i < got && i < groups.size(); ++i) {
                GroupEntry group;
                group.prefix = prefix;
                group.childGroup = i;
                group.child = child;
                group.firstRegister = static_cast<uint32_t>(mergedRegisters_.size());
                groups_.push_back(group);
                ++features_.nrRegisterGroups;
                const uint32_t size = groups[i].numRegsInGroup;
                std::vector<REBORegInfo_t> infos(size);
                uint32_t count = 0;
                if (size && child->REBORegGetMap(i, 0, size, &count, infos.data()) != REBO_STATUS_OK)
                    count = 0;
                count = std::min(count, size);
                for (uint32_t u = 0; u < count; ++u)
                    mergedRegisters_.push_back({infos[u].regNumber, child, count - u});
            }
        }
        if (features.nrMemSpaces) {
            std::vector<REBOMemSpaceInfo_t> spaces(features.nrMemSpaces);
            uint32_t got = 0;
            if (child->REBOMemGetSpaces(0, features.nrMemSpaces, &got, spaces.data()) != REBO_STATUS_OK)
                got = 0;
            got = std::min<uint32_t>(got, features.nrMemSpaces);
            for (uint32_t i = 0; i < got; ++i)
                mergedSpaces_[nextSpace++] = {prefix, i, child, got - i};
            features_.nrMemSpaces += got;
        }
    }

    // The merged groups' common beginning, up to its last '.', says nothing: drop it.
    std::vector<GroupEntry*> merged;
    for (GroupEntry& group : groups_)
        if (group.child)
            merged.push_back(&group);
    if (merged.empty())
        return;
    std::string common = merged.front()->prefix;
    for (const GroupEntry* group : merged) {
        size_t length = 0;
        while (length < common.size() && length < group->prefix.size() && common[length] == group->prefix[length])
            ++length;
        common.resize(length);
    }
    const size_t dot = common.rfind('.');
    if (dot == std::string::npos)
        return;
    for (GroupEntry* group : merged)
        group->prefix.erase(0, dot + 1);
}

} // namespace vk
