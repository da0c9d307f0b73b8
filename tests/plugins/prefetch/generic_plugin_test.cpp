// The generic frame as the host and the core model meet it, through the two prefetch plug-ins.

#include "framework/component/component_registry.h"
#include "plugins/prefetch/data_prefetch.h"
#include "plugins/prefetch/inst_prefetch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

YOL::v1::PluginFactory* dataFactory() {
    return static_cast<YOL::v1::PluginFactory*>(
        DataPrefetch_GetCAInterface()->ObtainInterface("PluginFactory0", 1, nullptr));
}

TEST(GenericPluginFactory, AnswersRevisionOneAndCopiesItsTable) {
    ruravi::CAInterface* entry = DataPrefetch_GetCAInterface();
    uint32_t revision = 9;
    // Asking for a newer revision than the factory has gives null and leaves the caller's variable
    // alone, hence the 9 still in it.
    EXPECT_EQ(entry->ObtainInterface("PluginFactory0", 2, &revision), nullptr);
    EXPECT_EQ(revision, 9u);
    auto* factory =
        static_cast<YOL::v1::PluginFactory*>(entry->ObtainInterface("PluginFactory0", 1, &revision));
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(revision, 1u);
    // The base interface is answered by the same object but has its own revision, 0, so asking for
    // revision 1 of it fails although PluginFactory0 has one.
    EXPECT_EQ(entry->ObtainInterface("ruravi.CAInterface", 0, &revision), factory);
    EXPECT_EQ(revision, 0u);
    EXPECT_EQ(entry->ObtainInterface("ruravi.CAInterface", 1, nullptr), nullptr);
    EXPECT_EQ(entry->ObtainInterface("PluginInstance0", 0, nullptr), nullptr);
    EXPECT_STREQ(factory->GetType(), "DataPrefetch");
    EXPECT_EQ(factory->GetParameterInfos(nullptr), ruravi::REBO_STATUS_IllegalArgument);

    // The buffer and the table below both hold eleven entries, so a different count has to end the
    // test here, before either is overrun.
    ASSERT_EQ(factory->GetNumberOfParameters(), 11u);
    std::vector<ruravi::REBOParameterInfo_t> infos(11);
    ASSERT_EQ(factory->GetParameterInfos(infos.data()), ruravi::REBO_STATUS_OK);
    const struct {
        uint32_t id;
        const char* name;
        uint32_t type;
        int64_t defaultValue, minimum, maximum;
        const char* description;
    } expected[] = {
        {9973, "history_length", 3, 12, 1, 63, "Length of history to maintain"},
        {9976, "history_threshold", 3, 3, 1, 63, "Number of historic misses before issuing pf"},
        {9974, "lfb_entries", 3, 8, 1, 1024, "Number of access streams to track"},
        {9975, "pf_count", 3, 4, 1, 1024, "Number of prefetch streams available"},
        {9979, "pf_tracker_count", 3, 100, 1, 1024, "Number of prefetches tracked for utility measurement"},
        {9980, "pf_initial_number", 3, 4, 1, 1024, "Initial number of prefetches to issue for new stream"},
        {9977, "mbs_expire", 3, 256, 1, 1024, "Lifetime for unused potential stride detection"},
        {9978, "prefetch_all_levels", 2, 0, 1, 0, "Prefetch to all cache levels"},
        {0, "cluster", 3, 0, 0, 7, "Cluster number to bind to"},
        {1, "subcluster", 3, 0, 0, 7, "Subcluster number to bind to"},
        {2, "cores", 3, 0xffff, 0, 0xffff, "Bitmap of cores to bind to"},
    };
    // Rows are matched by position, not by id, so the order of the parameters is checked too: the
    // ids do not run in sequence.
    for (size_t i = 0; i < infos.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(infos[i].id, expected[i].id);
        EXPECT_STREQ(infos[i].name, expected[i].name);
        EXPECT_EQ(infos[i].dataType, expected[i].type);
        EXPECT_EQ(infos[i].defaultValue, expected[i].defaultValue);
        EXPECT_EQ(infos[i].minValue, expected[i].minimum);
        EXPECT_EQ(infos[i].maxValue, expected[i].maximum);
        EXPECT_STREQ(infos[i].description, expected[i].description);
        EXPECT_EQ(infos[i].isRunTime, 0u);
        EXPECT_STREQ(infos[i].defaultString, "");
    }

    // Asking for revision 0 also succeeds, since the argument is the lowest revision the caller
    // accepts. Even with an empty table a null buffer is refused.
    auto* inst = static_cast<YOL::v1::PluginFactory*>(
        InstPrefetch_GetCAInterface()->ObtainInterface("PluginFactory0", 0, nullptr));
    ASSERT_NE(inst, nullptr);
    EXPECT_STREQ(inst->GetType(), "InstPrefetch");
    EXPECT_EQ(inst->GetNumberOfParameters(), 0u);
    EXPECT_EQ(inst->GetParameterInfos(nullptr), ruravi::REBO_STATUS_IllegalArgument);
}

// The core model's receiver of the factory: records what it was given and answers as told.
class Receiver : public vk::FactoryPluginInterface::Receiver<DataPrefetchPluginInterface> {
public:
    // With `answer` false the component exists but does not offer the interface, which the plug-in
    // reports as not compatible.
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t*) override {
        return answer && minRev == 0 && std::strcmp(ifName, "DataPrefetchPluginInterface") == 0 ? this
                                                                                                : nullptr;
    }
    // Keeps the arguments even when it refuses, so a test can tell a refusal from a call that was
    // never made.
    bool registerFactory(vk::FactoryPluginInterface::Factory<DataPrefetchPluginInterface>* factory,
                         uint32_t a, uint32_t b, uint32_t c) override {
        given = factory;
        numbers = {a, b, c};
        return accept;
    }
    bool answer = true;
    bool accept = true;
    vk::FactoryPluginInterface::Factory<DataPrefetchPluginInterface>* given = nullptr;
    std::vector<uint32_t> numbers;
};

// What a plug-in gets as its simulation: a global registry that holds the component registry under
// its well-known name. Both members are built before the constructor body runs, so the address
// registered is that of a finished object.
struct Simulation {
    Simulation() { global.RegisterInterface("vk.ComponentRegistry", 0, &components); }
    ruravi::CAInterfaceRegistry global{"global", false};
    vk::SimpleComponentRegistry components;
};

TEST(GenericPlugin, RegistersItsFactoryWithTheComponentNamedAfterTheInterface) {
    // Each row gets one step further: the component registry, the component, its interface, the
    // factory's acceptance. A missing component is no error, since the plug-in then stays passive
    // with status 0 and no message, while a component that does not answer or refuses is one.
    struct Row {
        const char* name;
        bool withRegistry, withComponent, answers, accepts;
        ruravi::REBOReturn_t status;
        const char* message;
    } rows[] = {
        {"no registry", false, false, false, false, 3,
         "x: ERROR - Required simulation interface is not available\n"},
        {"no receiver: passive", true, false, false, false, 0, ""},
        {"not compatible", true, true, false, false, 1,
         "x: ERROR - Simulation DataPrefetchPluginInterface is not compatible\n"},
        {"refused", true, true, true, false, 1,
         "x: ERROR - Failed to register factory through DataPrefetchPluginInterface\n"},
        {"accepted", true, true, true, true, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // New objects for each row keep one row's registrations out of the next.
        Simulation simulation;
        Receiver receiver;
        receiver.answer = row.answers;
        receiver.accept = row.accepts;
        // The constructor of Simulation has already registered it, so the first row takes it out
        // again.
        if (!row.withRegistry) simulation.global.UnregisterInterface("vk.ComponentRegistry");
        if (row.withComponent)
            simulation.components.registerComponent("DataPrefetchPluginInterface", &receiver);
        auto* created = dataFactory()->Instantiate("x", 0, nullptr);
        uint32_t revision = 0;
        auto* instance =
            static_cast<YOL::v1::PluginInstance*>(created->ObtainInterface("PluginInstance0", 1, &revision));
        // The interface obtained is the created object itself at the same address, which the later
        // checks on `instance` rest on.
        ASSERT_EQ(instance, created);
        EXPECT_EQ(revision, 1u);
        EXPECT_EQ(created->ObtainInterface("ParameterInterface0", 0, nullptr), nullptr);
        EXPECT_STREQ(instance->GetName(), "x");
        // The capture surrounds the call alone, so rows that expect no message also prove that
        // nothing was written.
        testing::internal::CaptureStderr();
        EXPECT_EQ(instance->RegisterSimulation(&simulation.global), row.status);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.message);
        if (row.status == 0 && row.withComponent) {
            // Both sides must point to the same base part of the object for the addresses to
            // match. The dynamic_cast finds the factory interface from the instance pointer, which
            // is of another type.
            EXPECT_EQ(
                receiver.given,
                dynamic_cast<vk::FactoryPluginInterface::Factory<DataPrefetchPluginInterface>*>(instance));
            EXPECT_EQ(receiver.numbers, (std::vector<uint32_t>{11, 19, 14}));
        }
        // The instance is released while the registry and the receiver still exist, since both are
        // destroyed at the end of the loop body.
        instance->Release();
    }
    // A null simulation is told apart from one without a component registry: it has its own status
    // and message.
    auto* instance = static_cast<YOL::v1::PluginInstance*>(dataFactory()->Instantiate("x", 0, nullptr));
    testing::internal::CaptureStderr();
    EXPECT_EQ(instance->RegisterSimulation(nullptr), ruravi::REBO_STATUS_IllegalArgument);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "x: ERROR - NULL CAInterface simulation pointer registered\n");
    instance->Release();
}

} // namespace
