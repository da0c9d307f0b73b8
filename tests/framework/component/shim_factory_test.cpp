// The factory shim around a core-model library factory, with the library's side played in process.

#include "framework/component/component_with_ports.h"
#include "framework/component/ct_model_factory.h"
#include "framework/component/ct_model_loader.h"
#include "framework/component/params.h"
#include "framework/component/simulation_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A library factory whose groups, results and lifetime the test controls.
class FakeLibraryFactory : public CTModelFactory {
public:
    struct Group {
        ruravi::REBOTargetInfo_t target;
        std::vector<ruravi::REBOParameterInfo_t> parameters;
        vk::ParameterGroup record;
    };

    explicit FakeLibraryFactory(int* destroyed) : destroyed_(destroyed) {}
    ~FakeLibraryFactory() override { ++*destroyed_; }

    // The library's own path field is deliberately different: the shim must take the target's.
    void addGroup(const char* instanceName, uint32_t parameterCount) {
        auto group = std::make_unique<Group>();
        std::strncpy(group->target.instanceName, instanceName, sizeof group->target.instanceName - 1);
        group->parameters.resize(parameterCount + 1);
        group->record = vk::ParameterGroup{&group->target, parameterCount, group->parameters.data(),
                                           "library's own path", &group->target};
        groups_.push_back(std::move(group));
    }

    uint32_t getNumParameterGroups() override {
        ++countQueries;
        return static_cast<uint32_t>(groups_.size()) + extraCount;
    }
    vk::ParameterGroup* getParameterGroup(uint32_t index) override {
        if (index < groups_.size())
            return &groups_[index]->record;
        return nullGroupTarget ? &nullTargetRecord : nullptr;
    }
    int32_t instantiate(vk::ComponentBase** component, const std::string& instanceName,
                        vk::SimulationContext* context, const vk::Params& params, std::string* error) override {
        seenName = instanceName;
        seenContext = context;
        seenParams = &params;
        *component = result;
        *error = errorText;
        return status;
    }

    const Group& group(size_t i) const { return *groups_[i]; }

    // Behaviour of instantiate.
    int32_t status = 0;
    std::string errorText;
    vk::ComponentBase* result = nullptr;
    // A count that claims more groups than there are: the extra ones come back null, or with a
    // null target description.
    uint32_t extraCount = 0;
    bool nullGroupTarget = false;
    vk::ParameterGroup nullTargetRecord{nullptr, 0, nullptr, "", nullptr};

    int countQueries = 0;
    std::string seenName;
    vk::SimulationContext* seenContext = nullptr;
    const vk::Params* seenParams = nullptr;

private:
    int* destroyed_;
    std::vector<std::unique_ptr<Group>> groups_;
};

class ShimFactoryTest : public ::testing::Test {
protected:
    FakeLibraryFactory* newLibraryFactory() { return new FakeLibraryFactory(&destroyed_); }
    int destroyed_ = 0;
};

TEST_F(ShimFactoryTest, CopiesGroupsUnderTheirTargetInstanceNames) {
    FakeLibraryFactory* library = newLibraryFactory();
    library->addGroup("", 3);
    library->addGroup("cpu0", 7);
    library->addGroup("cpu1", 7);
    ShimFactory* shim = ShimFactory::create(library);

    EXPECT_EQ(shim->referenceCount(), 1);
    EXPECT_EQ(shim->libraryFactory(), library);
    // Asked once per copied group and once more to find the end.
    EXPECT_EQ(library->countQueries, 4);
    ASSERT_EQ(shim->getNumParameterGroups(), 3u);
    const char* paths[] = {"", "cpu0", "cpu1"};
    for (uint32_t i = 0; i < 3; ++i) {
        const vk::ParameterGroup* copy = shim->getParameterGroup(i);
        const vk::ParameterGroup& original = library->group(i).record;
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, &original) << "a copy, not the library's record";
        EXPECT_EQ(copy->path, paths[i]);
        EXPECT_EQ(copy->targetInfo, original.targetInfo);
        EXPECT_EQ(copy->parameterInfos, original.parameterInfos);
        EXPECT_EQ(copy->numParameters, original.numParameters);
        EXPECT_EQ(copy->extra, original.extra);
        EXPECT_EQ(shim->getParameterGroup(std::string(paths[i])), copy);
    }
    EXPECT_EQ(shim->getParameterGroup(3u), nullptr);
    EXPECT_EQ(shim->getParameterGroup(std::string("library's own path")), nullptr);
    EXPECT_EQ(shim->getParameterGroup(std::string("CPU0")), nullptr);
    EXPECT_EQ(shim->getParameterGroup(std::string("cpu")), nullptr);

    shim->release();
    EXPECT_EQ(destroyed_, 1);
}

TEST_F(ShimFactoryTest, FactoryWithoutGroupsGivesShimWithoutGroups) {
    ShimFactory* shim = ShimFactory::create(newLibraryFactory());
    EXPECT_EQ(shim->getNumParameterGroups(), 0u);
    EXPECT_EQ(shim->getParameterGroup(0u), nullptr);
    EXPECT_EQ(shim->getParameterGroup(std::string()), nullptr);
    shim->release();
    EXPECT_EQ(destroyed_, 1);
}

TEST_F(ShimFactoryTest, InstanceNameFillingTheWholeFieldIsCutAtTheField) {
    FakeLibraryFactory* library = newLibraryFactory();
    library->addGroup("", 0);
    auto& target = const_cast<ruravi::REBOTargetInfo_t&>(library->group(0).target);
    std::memset(target.instanceName, 'x', sizeof target.instanceName); // no terminating NUL
    ShimFactory* shim = ShimFactory::create(library);
    EXPECT_EQ(shim->getParameterGroup(0u)->path, std::string(sizeof target.instanceName, 'x'));
    shim->release();
}

TEST_F(ShimFactoryTest, ShimWithoutLibraryFactoryInstantiatesNothing) {
    ShimFactory* shim = ShimFactory::create(nullptr);
    EXPECT_EQ(shim->getNumParameterGroups(), 0u);
    EXPECT_THROW(
        {
            try {
                shim->instantiate("c", nullptr, vk::Params());
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Couldn't instantiate CTModel core from DLL.\n");
                throw;
            }
        },
        std::runtime_error);
    shim->release();
}

TEST_F(ShimFactoryTest, FirstReleaseDestroysShimAndLibraryFactory) {
    ShimFactory* first = ShimFactory::create(newLibraryFactory());
    ShimFactory* second = ShimFactory::create(newLibraryFactory());
    first->release();
    EXPECT_EQ(destroyed_, 1) << "only the released shim's library factory";
    second->release();
    EXPECT_EQ(destroyed_, 2);
}

TEST_F(ShimFactoryTest, GroupMissingBehindTheCountIsAnErrorAndLosesNothing) {
    for (bool nullTarget : {false, true}) {
        SCOPED_TRACE(nullTarget ? "group without target description" : "null group");
        destroyed_ = 0;
        FakeLibraryFactory* library = newLibraryFactory();
        library->addGroup("", 1);
        library->extraCount = 1;
        library->nullGroupTarget = nullTarget;
        try {
            ShimFactory::create(library);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Couldn't get parameter group 1 from DLL factory.\n");
        }
        EXPECT_EQ(destroyed_, 1) << "the library factory is destroyed with the unfinished shim";
    }
}

TEST_F(ShimFactoryTest, InstantiateHandsThroughArgumentsAndResult) {
    FakeLibraryFactory* library = newLibraryFactory();
    vk::ComponentWithPorts component("top:cpu");
    library->result = &component;
    ShimFactory* shim = ShimFactory::create(library);
    vk::SimulationContext context;
    vk::Params params;
    params["NUM_CORES"].set(4);

    EXPECT_EQ(shim->instantiate("top:cpu", &context, params), &component);
    EXPECT_EQ(library->seenName, "top:cpu");
    EXPECT_EQ(library->seenContext, &context);
    EXPECT_EQ(library->seenParams, &params) << "the map is passed through, not copied";

    shim->release();
    EXPECT_EQ(destroyed_, 1) << "the component is not the shim's to destroy";
}

TEST_F(ShimFactoryTest, InstantiateFailures) {
    vk::ComponentWithPorts component("c");
    struct Case {
        const char* name;
        int32_t status;
        const char* errorText;
        bool component;
        const char* expected;
    } cases[] = {
        {"error status with text", 1, "cpu: NUM_CORES out of range\n", false,
         "cpu: NUM_CORES out of range\n"},
        {"error status wins over a component", -7, "negative status", true, "negative status"},
        {"error status with empty text", 2, "", false, ""},
        {"success without component", 0, "ignored", false, "Couldn't instantiate CTModel core from DLL.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibraryFactory* library = newLibraryFactory();
        library->status = c.status;
        library->errorText = c.errorText;
        library->result = c.component ? &component : nullptr;
        ShimFactory* shim = ShimFactory::create(library);
        try {
            shim->instantiate("c", nullptr, vk::Params());
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
        EXPECT_EQ(shim->referenceCount(), 1) << "a failed instantiation leaves the shim usable";
        shim->release();
    }
}

} // namespace
