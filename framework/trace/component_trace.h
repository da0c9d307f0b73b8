#pragma once
// The trace sources of one component, as trace plug-ins see them ("ComponentTraceInterface1") and
// as models add them ("vk.ComponentTrace").  Visible sources are enumerated by index in name
// order; hidden ones are found by name only, unless VELORA_SHOW_HIDDEN_TRACE_SOURCES shows them.

#include "framework/trace/yol_trace_interface.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vk {

class EventSourceBase;

class ComponentTrace : public YOL::v1::ComponentTraceInterface {
public:
    static constexpr const char* kInterfaceName = "vk.ComponentTrace";
    static constexpr uint32_t kInterfaceRevision = 0;
    static constexpr size_t kTextSize = 1024;

    ComponentTrace();
    // Fixed name and type texts (each cut at 1023 characters; null is empty): no owner is asked.
    ComponentTrace(const char* name, const char* type);
    // Deletes the owned sources; the others stay, without owner.
    ~ComponentTrace() override;
    ComponentTrace(const ComponentTrace&) = delete;
    ComponentTrace& operator=(const ComponentTrace&) = delete;

    // "ComponentTraceInterface1" up to revision 2 is this object; every other request goes to the
    // owner interface (null without one).
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t getNumOfTraceSources() override;
    // Null at or beyond getNumOfTraceSources().
    YOL::v1::TraceSource* getTraceSource(uint32_t index) override;
    YOL::v1::TraceSource* getTraceSource(const char* name) override;
    void* reservedSlot6() override { return nullptr; }
    const char* getComponentName() override;
    const char* getComponentType() override;

    void setOwnerInterface(ruravi::CAInterface* owner) { owner_ = owner; }
    ruravi::CAInterface* getOwnerInterface() const { return owner_; }

    void addTraceSource(EventSourceBase* source);
    void addOwnedTraceSource(EventSourceBase* source);
    void addHiddenTraceSource(EventSourceBase* source);
    void addOwnedHiddenTraceSource(EventSourceBase* source);

    // Position in the sorted visible list, -1 when absent.
    int32_t indexOfSource(const char* name);
    uint32_t getNumHiddenTraceSources();
    YOL::v1::TraceSource* getHiddenTraceSource(uint32_t index);
    void reloadShowHiddenSetting();
    void fetchTargetFeatures();

private:
    friend class EventSourceBase;
    void add(EventSourceBase* source, bool owned, bool hidden);
    // A source that goes away leaves the lists.
    void forgetSource(EventSourceBase* source);
    void sortSources();

    ruravi::CAInterface* owner_ = nullptr;
    char targetName_[kTextSize] = {};
    char targetVersion_[kTextSize] = {};
    bool featuresFetched_ = false;
    std::vector<EventSourceBase*> visible_;
    std::vector<EventSourceBase*> hidden_;
    std::vector<EventSourceBase*> owned_;
    bool visibleSorted_ = true;
    bool hiddenSorted_ = true;
    bool showHidden_ = false;
};

} // namespace vk
