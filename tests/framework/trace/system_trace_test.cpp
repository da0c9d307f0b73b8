#include "framework/trace/component_trace.h"
#include "framework/trace/event_source.h"
#include "framework/trace/system_trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// A subsystem as the manager meets it: it answers the faces the test gives it, nothing else.
class Subsystem : public YOL::v1::SystemTraceInterface {
public:
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override {
        for (const auto& face : faces)
            if (std::strcmp(ifName, face.first.c_str()) == 0 && minRev <= face.second.second) {
                if (actualRev) *actualRev = face.second.second;
                return face.second.first;
            }
        return nullptr;
    }
    // Lists `components` below its name.
    void listComponents() { faces["SystemTraceInterface1"] = {this, 0}; }

    uint32_t getNumOfTraceComponents() override { return uint32_t(components.size()); }
    const char* getComponentTracePath(uint32_t index) override { return components.at(index).first; }
    ruravi::CAInterface* getComponentTrace(uint32_t index) override { return components.at(index).second; }
    ruravi::CAInterface* getComponentTrace(const char*) override { return nullptr; }

    std::map<std::string, std::pair<ruravi::CAInterface*, uint32_t>> faces;
    std::vector<std::pair<const char*, ruravi::CAInterface*>> components;
};

// The listing of the manager, one "path=trace" per component in index order.
std::vector<std::pair<std::string, ruravi::CAInterface*>> listing(VKTraceManager& manager) {
    std::vector<std::pair<std::string, ruravi::CAInterface*>> rows;
    for (uint32_t i = 0; i < manager.getNumOfTraceComponents(); ++i)
        rows.emplace_back(manager.getComponentTracePath(i), manager.getComponentTrace(i));
    return rows;
}

using Rows = std::vector<std::pair<std::string, ruravi::CAInterface*>>;

TEST(VKTraceManager, ListsEveryTracedComponentInPathOrder) {
    vk::ComponentTrace t1, t2, t3, t4, t5, own;
    Subsystem b, a, direct, modelModel, second;
    // B's components out of order; "B.x" given twice (the first one stays), one without own path.
    b.components = {{"y", &t1}, {"x", &t2}, {"x", &t3}, {"", &t4}, {nullptr, &t5}};
    b.listComponents();
    a.components = {{"z", &t3}};
    a.listComponents();
    direct.faces["ComponentTraceInterface1"] = {&own, 2};
    // A model-to-model face is held, not listed; only the first is.
    modelModel.faces["ModelModelTraceInterface"] = {&t4, 0};
    second.faces["ModelModelTraceInterface"] = {&t5, 0};
    // A component trace face below revision 2 does not count.
    Subsystem old;
    old.faces["ComponentTraceInterface1"] = {&t1, 1};

    VKTraceManager manager(
        {{"B", &b}, {"A", &a}, {"C", &direct}, {"M1", &modelModel}, {"M2", &second}, {"O", &old}});
    EXPECT_EQ(listing(manager), (Rows{{"A.z", &t3}, {"B", &t4}, {"B.x", &t2}, {"B.y", &t1}, {"C", &own}}));
    EXPECT_EQ(manager.modelModelTrace(), &t4);
    EXPECT_EQ(manager.getComponentTracePath(5), nullptr);
    EXPECT_EQ(manager.getComponentTrace(5u), nullptr);
    EXPECT_EQ(manager.getComponentTrace("B.x"), &t2);
    EXPECT_EQ(manager.getComponentTrace("B.x."), nullptr);
    EXPECT_EQ(manager.getComponentTrace(static_cast<const char*>(nullptr)), nullptr);

    VKTraceManager empty({});
    EXPECT_EQ(empty.getNumOfTraceComponents(), 0u);
    EXPECT_EQ(empty.getComponentTracePath(0), nullptr);
}

TEST(VKTraceManager, WithoutARegistryItAnswersItselfAndRefusesNewerRevisions) {
    Subsystem plain;
    VKTraceManager manager({{"S", &plain}});
    uint32_t revision = 7;
    EXPECT_EQ(manager.ObtainInterface("SystemTraceInterface1", 0, &revision), &manager);
    EXPECT_EQ(revision, 0u);
    revision = 7;
    EXPECT_EQ(manager.ObtainInterface("ruravi.CAInterface", 0, &revision), &manager);
    EXPECT_EQ(revision, 0u);
    EXPECT_EQ(manager.ObtainInterface("ruravi.REBO2", 0, nullptr), nullptr);
    EXPECT_EQ(manager.ObtainInterface(nullptr, 0, nullptr), nullptr);

    testing::internal::CaptureStderr();
    EXPECT_EQ(manager.ObtainInterface("SystemTraceInterface1", 1, nullptr), nullptr);
    EXPECT_EQ(manager.ObtainInterface("ruravi.CAInterface", 1, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '1' of interface 'SystemTraceInterface1' requested than available (0).\n"
              "You need a newer release of the tool to work with this trace plugin.\n");
}

TEST(VKTraceManager, PublishesInTheFirstSubsystemsRegistryAndTakesItOutAgain) {
    ruravi::CAInterfaceRegistry registry("first", true);
    vk::ComponentTrace trace, otherModelModel;
    Subsystem first, modelModel;
    first.faces["ruravi.CAInterfaceRegistry"] = {&registry, 0};
    first.faces["ComponentTraceInterface1"] = {&trace, 2};
    modelModel.faces["ModelModelTraceInterface"] = {&trace, 0};
    // An entry the manager replaces comes back; a newer one is left alone.
    registry.RegisterInterface("ModelModelTraceInterface", 0, &otherModelModel);
    registry.RegisterInterface("ruravi.REBO2", 3, &registry);
    {
        VKTraceManager manager({{"a", &first}, {"m", &modelModel}});
        EXPECT_EQ(registry.ObtainInterface("SystemTraceInterface1", 0, nullptr), &manager);
        EXPECT_EQ(registry.ObtainInterface("ModelModelTraceInterface", 0, nullptr), &trace);
        EXPECT_EQ(registry.ObtainInterface("ruravi.REBO2", 0, nullptr), &registry);
        // The manager answers through the registry, with the registry's hint.
        EXPECT_EQ(manager.ObtainInterface("ModelModelTraceInterface", 0, nullptr), &trace);
        testing::internal::CaptureStderr();
        EXPECT_EQ(manager.ObtainInterface("SystemTraceInterface1", 1, nullptr), nullptr);
        EXPECT_EQ(
            testing::internal::GetCapturedStderr(),
            "Error: Newer revision '1' of interface 'SystemTraceInterface1' requested than available (0).\n"
            "       You need a newer release of the tool to work with this plugin.\n");
    }
    EXPECT_EQ(registry.ObtainInterface("SystemTraceInterface1", 0, nullptr), nullptr);
    EXPECT_EQ(registry.ObtainInterface("ModelModelTraceInterface", 0, nullptr), &otherModelModel);
    EXPECT_EQ(registry.ObtainInterface("ruravi.REBO2", 3, nullptr), &registry);

    // Where nothing was registered before, the first subsystem itself is published and taken out.
    ruravi::CAInterfaceRegistry empty("first", true);
    Subsystem only;
    only.faces["ruravi.CAInterfaceRegistry"] = {&empty, 0};
    {
        VKTraceManager manager({{"a", &only}});
        EXPECT_EQ(empty.ObtainInterface("ruravi.REBO2", 0, nullptr), &only);
        EXPECT_EQ(empty.ObtainInterface("ModelModelTraceInterface", 0, nullptr), nullptr);
    }
    EXPECT_EQ(empty.ObtainInterface("ruravi.REBO2", 0, nullptr), nullptr);
}

TEST(VKTraceManager, ItsEndResetsTheCountersOfEveryListedSource) {
    vk::ComponentTrace trace;
    vk::EventSourceBase source("S", "");
    source.addField("v", "", 0, 4, 0);
    trace.addTraceSource(&source);
    Subsystem component;
    component.faces["ComponentTraceInterface1"] = {&trace, 2};
    YOL::v1::EventClass* events = source.createEventClass(1);
    ASSERT_NE(events, nullptr);
    const YOL::v1::EventCallback callback = [](void*, const YOL::v1::EventClass*, const uint8_t*) {};
    ASSERT_EQ(events->registerCallback(callback, nullptr), 0u);
    { VKTraceManager manager({{"c", &component}}); }
    EXPECT_EQ(events->unregisterCallback(callback, nullptr), YOL::v1::TRACE_STATUS_NOT_REGISTERED);
}

} // namespace
