#include "framework/trace/debug_target_queries.h"

#include "framework/component/rebo.h"

#include <cstring>
#include <memory>

namespace vk {

namespace {

DebugTargetQueries* fastPath(ruravi::CAInterface* owner) {
    return static_cast<DebugTargetQueries*>(owner->ObtainInterface(
        DebugTargetQueries::kInterfaceName, DebugTargetQueries::kInterfaceRevision, nullptr));
}

ruravi::REBO* standardInterface(ruravi::CAInterface* owner) {
    return static_cast<ruravi::REBO*>(
        owner->ObtainInterface(ruravi::REBO::kInterfaceName, ruravi::REBO::kInterfaceRevision, nullptr));
}

// The target description, zeroed before the call; null when the interface refuses.
std::unique_ptr<ruravi::REBOTargetInfo_t> targetInfo(ruravi::REBO* rebo) {
    auto info = std::make_unique<ruravi::REBOTargetInfo_t>();
    std::memset(static_cast<void*>(info.get()), 0, sizeof *info);
    if (rebo->REBOGetTargetInfo(info.get()) != ruravi::REBO_STATUS_OK) return nullptr;
    return info;
}

} // namespace

bool queryTargetFeatureTexts(ruravi::CAInterface* owner, char* targetName, char* targetVersion) {
    if (!owner) return false;
    if (DebugTargetQueries* queries = fastPath(owner))
        return queries->getTargetFeatureTexts(targetName, targetVersion) == 0;
    ruravi::REBO* rebo = standardInterface(owner);
    if (!rebo) return false;
    auto features = std::make_unique<ruravi::REBOTargetFeatures_t>();
    std::memset(static_cast<void*>(features.get()), 0, sizeof *features);
    if (rebo->REBOXfaceGetFeatures(features.get()) != ruravi::REBO_STATUS_OK) return false;
    ruravi::REBOCopyText(targetName, DebugTargetQueries::kTextSize, features->targetName);
    ruravi::REBOCopyText(targetVersion, DebugTargetQueries::kTextSize, features->targetVersion);
    return true;
}

bool queryTargetInfoName(ruravi::CAInterface* owner, char* targetName) {
    if (!owner) return false;
    if (DebugTargetQueries* queries = fastPath(owner)) return queries->getTargetInfoName(targetName) == 0;
    ruravi::REBO* rebo = standardInterface(owner);
    if (!rebo) return false;
    auto info = targetInfo(rebo);
    if (!info) return false;
    ruravi::REBOCopyText(targetName, DebugTargetQueries::kTextSize, info->targetName);
    return true;
}

std::string queryDebugInstanceName(ruravi::CAInterface* owner) {
    if (!owner) return std::string();
    if (DebugTargetQueries* queries = fastPath(owner)) {
        const char* name = queries->getDebugInstanceName();
        return name ? name : "";
    }
    ruravi::REBO* rebo = standardInterface(owner);
    if (!rebo) return std::string();
    auto info = targetInfo(rebo);
    if (!info) return std::string();
    return std::string(info->instanceName, strnlen(info->instanceName, sizeof info->instanceName));
}

} // namespace vk
