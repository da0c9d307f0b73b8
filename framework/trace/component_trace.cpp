#include "framework/trace/component_trace.h"

#include "framework/trace/debug_target_queries.h"
#include "framework/trace/event_source.h"
#include "framework/util/environment.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vk {

namespace {

void copyText(char (&field)[ComponentTrace::kTextSize], const char* text) {
    std::memset(field, 0, sizeof field);
    if (text)
        std::strncpy(field, text, sizeof field - 1);
}

bool nameLess(const EventSourceBase* a, const EventSourceBase* b) {
    return std::strcmp(a->getName(), b->getName()) < 0;
}

// Lower bound by name; the match, or null.
EventSourceBase* findByName(const std::vector<EventSourceBase*>& list, const char* name, int32_t* position) {
    auto it = std::lower_bound(list.begin(), list.end(), name,
                               [](const EventSourceBase* s, const char* n) { return std::strcmp(s->getName(), n) < 0; });
    if (it == list.end() || std::strcmp((*it)->getName(), name) != 0)
        return nullptr;
    if (position)
        *position = static_cast<int32_t>(it - list.begin());
    return *it;
}

} // namespace

ComponentTrace::ComponentTrace() {
    reloadShowHiddenSetting();
}

ComponentTrace::ComponentTrace(const char* name, const char* type) {
    copyText(targetName_, name);
    copyText(targetVersion_, type);
    featuresFetched_ = true;
    reloadShowHiddenSetting();
}

ComponentTrace::~ComponentTrace() {
    for (EventSourceBase* s : visible_)
        s->setOwner(nullptr);
    for (EventSourceBase* s : hidden_)
        s->setOwner(nullptr);
    for (EventSourceBase* s : owned_)
        s->setOwner(nullptr);
    visible_.clear();
    hidden_.clear();
    // A source added as owned more than once is deleted once.
    std::vector<EventSourceBase*> owned;
    owned.swap(owned_);
    for (size_t i = 0; i < owned.size(); ++i) {
        if (std::find(owned.begin(), owned.begin() + i, owned[i]) == owned.begin() + i)
            delete owned[i];
    }
}

ruravi::CAInterface* ComponentTrace::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    if (ifName && std::strcmp(ifName, YOL::v1::ComponentTraceInterface::kInterfaceName) == 0 &&
        minRev <= YOL::v1::ComponentTraceInterface::kInterfaceRevision) {
        if (actualRev)
            *actualRev = YOL::v1::ComponentTraceInterface::kInterfaceRevision;
        return this;
    }
    return owner_ ? owner_->ObtainInterface(ifName, minRev, actualRev) : nullptr;
}

void ComponentTrace::sortSources() {
    if (!visibleSorted_) {
        std::sort(visible_.begin(), visible_.end(), nameLess);
        visibleSorted_ = true;
    }
    if (!hiddenSorted_) {
        std::sort(hidden_.begin(), hidden_.end(), nameLess);
        hiddenSorted_ = true;
    }
}

uint32_t ComponentTrace::getNumOfTraceSources() {
    return static_cast<uint32_t>(visible_.size());
}

YOL::v1::TraceSource* ComponentTrace::getTraceSource(uint32_t index) {
    sortSources();
    return index < visible_.size() ? visible_[index] : nullptr;
}

YOL::v1::TraceSource* ComponentTrace::getTraceSource(const char* name) {
    if (!name)
        return nullptr;
    sortSources();
    if (EventSourceBase* s = findByName(visible_, name, nullptr))
        return s;
    return findByName(hidden_, name, nullptr);
}

int32_t ComponentTrace::indexOfSource(const char* name) {
    if (!name)
        return -1;
    sortSources();
    int32_t position = -1;
    return findByName(visible_, name, &position) ? position : -1;
}

uint32_t ComponentTrace::getNumHiddenTraceSources() {
    return static_cast<uint32_t>(hidden_.size());
}

YOL::v1::TraceSource* ComponentTrace::getHiddenTraceSource(uint32_t index) {
    sortSources();
    return index < hidden_.size() ? hidden_[index] : nullptr;
}

void ComponentTrace::add(EventSourceBase* source, bool owned, bool hidden) {
    if (!source)
        return;
    source->setOwner(this);
    if (owned)
        owned_.push_back(source);
    if (hidden && !showHidden_) {
        hidden_.push_back(source);
        hiddenSorted_ = false;
    } else {
        visible_.push_back(source);
        visibleSorted_ = false;
    }
}

void ComponentTrace::addTraceSource(EventSourceBase* source) {
    add(source, false, false);
}

void ComponentTrace::addOwnedTraceSource(EventSourceBase* source) {
    add(source, true, false);
}

void ComponentTrace::addHiddenTraceSource(EventSourceBase* source) {
    add(source, false, true);
}

void ComponentTrace::addOwnedHiddenTraceSource(EventSourceBase* source) {
    add(source, true, true);
}

void ComponentTrace::forgetSource(EventSourceBase* source) {
    // Removing keeps the order, so sorted lists stay sorted.
    for (auto* list : {&visible_, &hidden_, &owned_})
        list->erase(std::remove(list->begin(), list->end(), source), list->end());
}

void ComponentTrace::reloadShowHiddenSetting() {
    std::string text;
    if (VLEnvironmentVariables::try_get_env("VELORA_SHOW_HIDDEN_TRACE_SOURCES", text, true))
        showHidden_ = std::strtol(text.c_str(), nullptr, 0) != 0;
}

void ComponentTrace::fetchTargetFeatures() {
    if (featuresFetched_)
        return;
    targetName_[0] = 0;
    targetVersion_[0] = 0;
    if (!owner_)
        return;
    if (queryTargetFeatureTexts(owner_, targetName_, targetVersion_))
        featuresFetched_ = true;
    // Whatever the owner wrote, the texts end within their fields.
    targetName_[kTextSize - 1] = 0;
    targetVersion_[kTextSize - 1] = 0;
}

const char* ComponentTrace::getComponentName() {
    fetchTargetFeatures();
    return targetName_;
}

const char* ComponentTrace::getComponentType() {
    fetchTargetFeatures();
    return targetVersion_;
}

} // namespace vk
