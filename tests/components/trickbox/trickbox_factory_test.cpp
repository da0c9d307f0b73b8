// The test device's factory: its own group of 63 records, its children's groups under their
// instance names, the hidden child parameters, and lookups by path.

#include "components/trickbox/trickbox_factory.h"

#include "components/trickbox/trickbox_parameters.h"
#include "debug/rebo/parameter_records.h"
#include "generated/parameter_filters.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Validation_Pexacore_NMS;

namespace {

struct FactoryDeleter {
    void operator()(vk::ComponentFactory* factory) const { factory->release(); }
};
using FactoryPtr = std::unique_ptr<vk::ComponentFactory, FactoryDeleter>;

std::vector<std::string> names(const vk::ParameterGroup& group) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < group.numParameters; ++i)
        out.push_back(group.parameterInfos[i].name);
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
    for (const std::string& entry : list)
        if (entry == name) return true;
    return false;
}

} // namespace

TEST(TrickboxFactory, OwnGroupAndTargetDescription) {
    FactoryPtr factory(makeTrickBox_PexaFactory());
    const vk::ParameterGroup* own = factory->getParameterGroup(0u);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->path, "");
    ASSERT_EQ(own->numParameters, 63u);
    EXPECT_STREQ(own->targetInfo->targetName, "TrickBox_Pexa");
    EXPECT_STREQ(own->targetInfo->version, "unreleased");
    EXPECT_STREQ(own->targetInfo->description, "");
    EXPECT_EQ(own->targetInfo->numberOfParameters, 63u);
    EXPECT_FALSE(own->targetInfo->executesSoftware);
    const auto& rows = trickboxParameterRows();
    for (uint32_t i = 0; i < 63; ++i) {
        EXPECT_EQ(own->parameterInfos[i].name, rows[i].name);
        EXPECT_EQ(own->parameterInfos[i].id, rows[i].id);
    }
    // The end record after the 63.
    const ruravi::REBOParameterInfo_t& end = own->parameterInfos[63];
    EXPECT_EQ(end.id, 0u);
    EXPECT_STREQ(end.name, "");
    EXPECT_EQ(end.dataType, uint32_t(ruravi::REBO_PARAM_BOOL));
    EXPECT_EQ(end.isRunTime, 1u);
    EXPECT_EQ(end.maxValue, -1);
    EXPECT_STREQ(end.defaultString, "0");
}

TEST(TrickboxFactory, ChildrenInOrderUnderTheirNames) {
    size_t count = 0;
    const TrickboxChild* children = trickboxChildren(count);
    ASSERT_EQ(count, 16u);
    EXPECT_STREQ(children[0].name, "regs_slave");
    EXPECT_STREQ(children[5].name, "clockdivider");
    EXPECT_STREQ(children[15].name, "ext_obs_innercache_busmaster");

    // Every child has its factory in the description, in the same order.
    const ComponentDescription& description = trickBoxPexaDescription();
    ASSERT_EQ(description.childCount, 16u);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(children[i].name);
        EXPECT_STREQ(description.children[i].name, children[i].name);
        ASSERT_NE(description.children[i].makeFactory, nullptr);
        FactoryPtr childFactory(description.children[i].makeFactory());
        EXPECT_NE(childFactory, nullptr);
    }
    // Only the register slave and the divider have filters and fixed values.
    for (size_t i = 0; i < count; ++i) {
        const bool filtered = i == 0 || i == 5;
        EXPECT_EQ(description.children[i].makeFilter != nullptr, filtered) << children[i].name;
        EXPECT_EQ(description.children[i].setParameters != nullptr, filtered) << children[i].name;
    }

    FactoryPtr factory(makeTrickBox_PexaFactory());
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < factory->getNumParameterGroups(); ++i)
        paths.push_back(factory->getParameterGroup(i)->path);
    // Of the sixteen children the register slave and the divider publish groups of their own.
    EXPECT_EQ(paths, (std::vector<std::string>{"", "regs_slave", "clockdivider"}));
    EXPECT_EQ(factory->getParameterGroup(factory->getNumParameterGroups()), nullptr);

    const vk::ParameterGroup* regs = factory->getParameterGroup(std::string("regs_slave"));
    ASSERT_NE(regs, nullptr);
    EXPECT_EQ(names(*regs), (std::vector<std::string>{"max_access_width"})); // "size" is the device's
    EXPECT_EQ(regs->targetInfo->numberOfParameters, regs->numParameters);

    const vk::ParameterGroup* divider = factory->getParameterGroup(std::string("clockdivider"));
    ASSERT_NE(divider, nullptr);
    EXPECT_FALSE(contains(names(*divider), "mul")); // hidden by the device's filter
    EXPECT_TRUE(contains(names(*divider), "div"));
    EXPECT_EQ(divider->targetInfo->numberOfParameters, divider->numParameters);
    // Paths match exactly.
    EXPECT_EQ(factory->getParameterGroup(std::string("clockdivide")), nullptr);
    EXPECT_EQ(factory->getParameterGroup(std::string("Clockdivider")), nullptr);
    EXPECT_EQ(factory->getParameterGroup(std::string("clockdivider ")), nullptr);
}

TEST(TrickboxFactory, RegisterSlaveFilterHidesOnlyTheSize) {
    // The bus slave's parameters as the register slave would publish them.
    std::vector<ruravi::REBOParameterInfo_t> slave(2);
    makeIntParameterInfo(slave[0], 0xC2, "size", "Addressable range of device (0 means 2^64)", 0,
                         std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0, "0");
    makeIntParameterInfo(slave[1], 0xC3, "fill1", "Fill pattern 1", 0, 0, 0xffffffff, 0xdfdfdfcf,
                         "0xdfdfdfcf");
    ParameterFilter_regs_slave_of_PVBusSlave_to_TrickBox_Pexa filter;
    std::vector<ruravi::REBOParameterInfo_t> out;
    filter.filterParameterList(slave.data(), 2, "", out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_STREQ(out[0].name, "fill1");
    EXPECT_EQ(out[0].id, 0xC3u);
}
