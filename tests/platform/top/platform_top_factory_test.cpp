// The platform's published list: its own table and the child filters against test data written
// apart from the code (platform_parameters.tsv, child_filters.tsv), and the group list against
// what the child factories themselves publish.

#include "platform/top/child_filters.h"
#include "platform/top/platform_parameters.h"
#include "platform/top/platform_top_factory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Validation_Pexacore_NMS;
using ruravi::REBOParameterInfo_t;

namespace {

std::vector<std::vector<std::string>> readTable(const char* file) {
    const char* root = std::getenv("VL_TEST_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/tests/platform/top/" + file);
    EXPECT_TRUE(in.good()) << file;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::string field;
        std::istringstream split(line);
        while (std::getline(split, field, '\t'))
            fields.push_back(field);
        if (!line.empty() && line.back() == '\t') fields.push_back(std::string());
        rows.push_back(fields);
    }
    return rows;
}

int64_t number(const std::string& text) {
    return static_cast<int64_t>(std::stoull(text, nullptr, 0));
}
int64_t signedNumber(const std::string& text) {
    return std::stoll(text, nullptr, 0);
}

// Compares a record with a row: id, name/key, type, run-time, min, max, value, text, description
// starting at `first`.
void expectRecord(const REBOParameterInfo_t& record, const std::vector<std::string>& row, size_t first) {
    ASSERT_GE(row.size(), first + 9);
    const std::string& name = row[first + 1];
    EXPECT_EQ(record.id, static_cast<uint32_t>(number(row[first]))) << name;
    EXPECT_STREQ(record.name, name.c_str());
    EXPECT_EQ(record.dataType, static_cast<uint32_t>(number(row[first + 2]))) << name;
    EXPECT_EQ(record.isRunTime, static_cast<uint32_t>(number(row[first + 3]))) << name;
    EXPECT_EQ(record.minValue, signedNumber(row[first + 4])) << name;
    EXPECT_EQ(record.maxValue, signedNumber(row[first + 5])) << name;
    EXPECT_EQ(record.defaultValue, signedNumber(row[first + 6])) << name;
    EXPECT_STREQ(record.defaultString, row[first + 7].c_str()) << name;
    EXPECT_STREQ(record.description, row[first + 8].c_str()) << name;
}

struct FactoryDeleter {
    void operator()(vk::ComponentFactory* factory) const { factory->release(); }
};
using FactoryPtr = std::unique_ptr<vk::ComponentFactory, FactoryDeleter>;

FactoryPtr platformFactory() {
    return FactoryPtr(makeValidation_PexacoreFactory());
}

std::set<std::string> names(const vk::ParameterGroup& group) {
    std::set<std::string> out;
    for (uint32_t i = 0; i < group.numParameters; ++i)
        out.insert(group.parameterInfos[i].name);
    return out;
}

const REBOParameterInfo_t* findRecord(const vk::ParameterGroup& group, const char* name) {
    for (uint32_t i = 0; i < group.numParameters; ++i)
        if (std::strcmp(group.parameterInfos[i].name, name) == 0) return &group.parameterInfos[i];
    return nullptr;
}

} // namespace

TEST(PlatformOwnParameters, OwnGroupMatchesTheTableAndEndsWithTheEndRecord) {
    const auto rows = readTable("platform_parameters.tsv");
    ASSERT_EQ(rows.size(), 96u);
    FactoryPtr factory = platformFactory();
    vk::ParameterGroup* own = factory->getParameterGroup(std::string());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own, factory->getParameterGroup(0u));
    EXPECT_EQ(own->numParameters, 96u);
    EXPECT_EQ(own->extra, nullptr);
    for (size_t i = 0; i < rows.size(); ++i)
        expectRecord(own->parameterInfos[i], rows[i], 0);

    const REBOParameterInfo_t& end = own->parameterInfos[96];
    EXPECT_EQ(end.id, 0u);
    EXPECT_STREQ(end.name, "");
    EXPECT_STREQ(end.description, "");
    EXPECT_EQ(end.dataType, uint32_t(ruravi::REBO_PARAM_BOOL));
    EXPECT_EQ(end.isRunTime, 1u);
    EXPECT_EQ(end.minValue, 0);
    EXPECT_EQ(end.maxValue, -1);
    EXPECT_EQ(end.defaultValue, 0);
    EXPECT_STREQ(end.defaultString, "0");

    ASSERT_NE(own->targetInfo, nullptr);
    EXPECT_EQ(own->targetInfo->id, 0u);
    EXPECT_STREQ(own->targetInfo->targetName, "Validation_Pexacore");
    EXPECT_STREQ(own->targetInfo->instanceName, "");
    EXPECT_STREQ(own->targetInfo->version, "1.0");
    EXPECT_STREQ(own->targetInfo->description, "KOR INTERNAL Validation platform for A-Profile MP");
    EXPECT_STREQ(own->targetInfo->componentType, "");
    EXPECT_EQ(own->targetInfo->numberOfParameters, 96u);
    EXPECT_EQ(own->targetInfo->executesSoftware, 0u);
    EXPECT_EQ(own->targetInfo->canRunInBackground, 0u);
}

TEST(PlatformOwnParameters, LookupsReadTheSameTable) {
    const auto rows = readTable("platform_parameters.tsv");
    for (const auto& row : rows) {
        const REBOParameterInfo_t* byName = findPlatformParameter(row[1]);
        ASSERT_NE(byName, nullptr) << row[1];
        EXPECT_EQ(byName, findPlatformParameter(byName->id));
        expectRecord(*byName, row, 0);
    }
    EXPECT_EQ(findPlatformParameter(std::string("NUM_CORES")), nullptr);
    EXPECT_EQ(findPlatformParameter(std::string()), nullptr);
    EXPECT_EQ(findPlatformParameter(0x10000060u), nullptr);
    EXPECT_EQ(findPlatformParameter(0x0FFFFFFFu), nullptr);
}

TEST(PlatformOwnParameters, TwoFactoriesShareTheOwnTableAndBuildOnce) {
    FactoryPtr first = platformFactory();
    FactoryPtr second = platformFactory();
    const uint32_t count = first->getNumParameterGroups();
    EXPECT_EQ(first->getNumParameterGroups(), count);
    EXPECT_EQ(second->getNumParameterGroups(), count);
    EXPECT_EQ(first->getParameterGroup(std::string())->parameterInfos,
              second->getParameterGroup(std::string())->parameterInfos);
    EXPECT_EQ(first->getParameterGroup(std::string())->targetInfo,
              second->getParameterGroup(std::string())->targetInfo);
    EXPECT_NE(first->getParameterGroup(0u), second->getParameterGroup(0u));
    EXPECT_EQ(first->getParameterGroup(count), nullptr);
    EXPECT_EQ(first->getParameterGroup(std::string("no.such.group")), nullptr);
    EXPECT_EQ(first->getParameterGroup(std::string("cp")), nullptr);
}

// The child whose filter each table row belongs to.
const std::map<std::string, std::string> kTableOfChild = {
    {"trickbox", "trickbox"},
    {"cpu", "cpu"},
    {"atomic_op_filter", "atomicop"},
    {"sdram0", "ram"},
    {"sdram1", "ram"},
    {"sdram2", "ram"},
    {"sdram3", "ram"},
    {"sdram0_metadata", "metadata"},
    {"sdram1_metadata", "metadata"},
    {"sdram2_metadata", "metadata"},
    {"sdram3_metadata", "metadata"},
    {"divider", "divider"},
    {"l2cc", "l2cc"},
    {"trickbox_switch", "switch"},
    {"filter_switch", "switch"},
    {"dap", "dap"},
    {"gic_distributor", "gicdistributor"},
    {"globalcounter", "globalcounter"},
};

TEST(PlatformChildFilters, EveryFilterHoldsItsTable) {
    const auto rows = readTable("child_filters.tsv");
    ASSERT_EQ(kChildFilterCount, 18u);
    size_t entries = 0;
    size_t hidden = 0;
    for (size_t i = 0; i < kChildFilterCount; ++i) {
        const ChildFilterSpec& spec = kChildFilters[i];
        SCOPED_TRACE(spec.child);
        ASSERT_EQ(kTableOfChild.count(spec.child), 1u);
        const std::string& table = kTableOfChild.at(spec.child);
        std::unique_ptr<ParameterFilter> filter(spec.make());
        std::map<std::string, const std::vector<std::string>*> expected;
        for (const auto& row : rows)
            if (row[0] == table) expected[row[2]] = &row;
        ASSERT_EQ(filter->overrides().size(), expected.size());
        for (const auto& entry : filter->overrides()) {
            ASSERT_EQ(expected.count(entry.first), 1u) << entry.first;
            expectRecord(entry.second, *expected[entry.first], 1);
            // The published id/name pair comes from the child; the key is the entry's name.
            EXPECT_EQ(entry.first, entry.second.name);
            hidden += ParameterFilter::isHidden(entry.second) ? 1 : 0;
        }
        entries += filter->overrides().size();
        EXPECT_EQ(findChildFilter(spec.child), &spec);
    }
    EXPECT_EQ(entries, 143u);
    EXPECT_EQ(hidden, 143u - 13u - 4u - 1u);
    EXPECT_EQ(findChildFilter("busdecoder"), nullptr);
}

TEST(PlatformChildFilters, TheDebugAddressRangeIsNeverClamped) {
    ParameterFilter_dap_of_DebugAccessPort_to_Validation_Pexacore dap;
    ruravi::REBOParameterValue_t value{};
    value.parameterID = 0x500000C9u & ParameterFilter::kIdMask;
    value.dataType = ruravi::REBO_PARAM_INT;
    value.intValue = -5;
    dap.clampParameterValue(value);
    EXPECT_EQ(value.intValue, -5);
    ParameterFilter_cpu_of_Pexacore_to_Validation_Pexacore cpu;
    value.parameterID = 0x50000075u & ParameterFilter::kIdMask; // the cluster's NUM_CORES, 0 to 8
    value.intValue = 12;
    cpu.clampParameterValue(value);
    EXPECT_EQ(value.intValue, 8);
}

TEST(PlatformGroupList, EveryChildHasAComponent) {
    EXPECT_TRUE(platformChildrenWithoutFactory().empty());
    ASSERT_EQ(kPlatformChildCount, 41u);
}

// Each present child's groups, made again from its own factory and passed through its filter,
// are exactly what the platform publishes, in creation order.
TEST(PlatformGroupList, MatchesTheChildFactoriesThroughTheirFilters) {
    FactoryPtr factory = platformFactory();
    uint32_t index = 1;
    std::set<std::string> published;
    for (size_t c = 0; c < kPlatformChildCount; ++c) {
        const PlatformChild& child = kPlatformChildren[c];
        if (!child.makeFactory) continue;
        SCOPED_TRACE(child.name);
        FactoryPtr childFactory(child.makeFactory());
        const ChildFilterSpec* spec = findChildFilter(child.name);
        std::unique_ptr<ParameterFilter> filter(spec ? spec->make() : nullptr);
        for (uint32_t g = 0; g < childFactory->getNumParameterGroups(); ++g) {
            const vk::ParameterGroup* source = childFactory->getParameterGroup(g);
            const vk::ParameterGroup* group = factory->getParameterGroup(index++);
            ASSERT_NE(group, nullptr);
            const std::string expectedPath =
                source->path.empty() ? std::string(child.name) : std::string(child.name) + "." + source->path;
            EXPECT_EQ(group->path, expectedPath);
            published.insert(group->path);
            std::vector<REBOParameterInfo_t> expected(source->parameterInfos,
                                                      source->parameterInfos + source->numParameters);
            if (filter) {
                expected.clear();
                filter->filterParameterList(source->parameterInfos, source->numParameters, source->path,
                                            expected);
            }
            ASSERT_EQ(group->numParameters, expected.size());
            ASSERT_NE(group->targetInfo, nullptr);
            EXPECT_EQ(group->targetInfo->numberOfParameters, expected.size());
            EXPECT_STREQ(group->targetInfo->targetName, source->targetInfo->targetName);
            for (size_t p = 0; p < expected.size(); ++p) {
                EXPECT_EQ(group->parameterInfos[p].id, expected[p].id);
                EXPECT_STREQ(group->parameterInfos[p].name, expected[p].name);
                EXPECT_EQ(group->parameterInfos[p].dataType, expected[p].dataType);
                EXPECT_STREQ(group->parameterInfos[p].defaultString, expected[p].defaultString);
                EXPECT_STREQ(group->parameterInfos[p].description, expected[p].description);
                EXPECT_EQ(group->parameterInfos[p].minValue, expected[p].minValue);
                EXPECT_EQ(group->parameterInfos[p].maxValue, expected[p].maxValue);
            }
        }
    }
    EXPECT_EQ(index, factory->getNumParameterGroups());
    // The stand-in cluster's groups and our own or-gates are all there.
    for (const char* path : {"cpu", "cpu.gicv3", "cpu.cpu0", "cpu.cpu7", "core_timer_OrGate_cpu_0",
                             "core_timer_OrGate_cpu_7", "gic_distributor", "dap", "globalcounter"})
        EXPECT_EQ(published.count(path), 1u) << path;
}

TEST(PlatformGroupList, FilteredClusterGroupsShowAndHideTheirParameters) {
    FactoryPtr factory = platformFactory();
    for (int core = 0; core < 8; ++core) {
        const std::string path = "cpu.cpu" + std::to_string(core);
        const vk::ParameterGroup* group = factory->getParameterGroup(path);
        ASSERT_NE(group, nullptr) << path;
        const REBOParameterInfo_t* semihosting = findRecord(*group, "semihosting-enable");
        ASSERT_NE(semihosting, nullptr) << path;
        EXPECT_STREQ(semihosting->defaultString, "false");
        EXPECT_EQ(semihosting->defaultValue, 0);
        EXPECT_EQ(semihosting->dataType, uint32_t(ruravi::REBO_PARAM_BOOL));
        EXPECT_STREQ(semihosting->description, "");
        EXPECT_EQ(semihosting->id & 0xC0000000u, 0u);
        const std::set<std::string> present = names(*group);
        for (const char* hidden :
             {"TEINIT", "CFGEND", "CONFIG64", "CP15SDISABLE", "CP15SDISABLE2", "VINITHI"})
            EXPECT_EQ(present.count(hidden), 0u) << path << " " << hidden;
    }
    const vk::ParameterGroup* cluster = factory->getParameterGroup(std::string("cpu"));
    ASSERT_NE(cluster, nullptr);
    const std::set<std::string> present = names(*cluster);
    for (const char* hidden : {"NUM_CORES", "CLUSTER_ID", "GICDISABLE", "DBGROMADDR"})
        EXPECT_EQ(present.count(hidden), 0u) << hidden;
    const REBOParameterInfo_t* valid = findRecord(*cluster, "DBGROMADDRV");
    ASSERT_NE(valid, nullptr);
    EXPECT_STREQ(valid->description, "");
    EXPECT_STREQ(valid->defaultString, "true");
    const vk::ParameterGroup* gicv3 = factory->getParameterGroup(std::string("cpu.gicv3"));
    ASSERT_NE(gicv3, nullptr);
    EXPECT_EQ(findRecord(*gicv3, "gicv2-only"), nullptr);
    const vk::ParameterGroup* distributor = factory->getParameterGroup(std::string("gic_distributor"));
    ASSERT_NE(distributor, nullptr);
    for (const char* hidden : {"CPU-affinities", "GICD_ITARGETSR-RAZWI", "enabled", "gicv2-only",
                               "has-gicv4.1", "non-ARE-core-count"})
        EXPECT_EQ(findRecord(*distributor, hidden), nullptr) << hidden;
}

namespace {

// A child with one group of chosen records, to drive the filtered addition directly.
class OneGroupFactory : public vk::BasicComponentFactory {
public:
    OneGroupFactory(const std::vector<const char*>& parameterNames, const char* path) {
        for (const char* name : parameterNames) {
            REBOParameterInfo_t record; // all zero
            record.id = static_cast<uint32_t>(records_.size() + 1);
            std::strncpy(record.name, name, sizeof record.name - 1);
            record.dataType = ruravi::REBO_PARAM_INT;
            records_.push_back(record);
        }
        target_.numberOfParameters = static_cast<uint32_t>(records_.size());
        addParameterGroup(vk::ParameterGroup{&target_, static_cast<uint32_t>(records_.size()),
                                             records_.data(), "", nullptr},
                          path);
    }
    void release() override { delete this; }
    vk::ComponentBase* instantiate(const std::string&, vk::SimulationContext*, const vk::Params&) override {
        return nullptr;
    }

private:
    ruravi::REBOTargetInfo_t target_;
    std::vector<REBOParameterInfo_t> records_;
};

class EmptyFilter : public ParameterFilter {};

} // namespace

TEST(PlatformGroupList, FilteredAdditionEdgeCases) {
    struct Case {
        const char* name;
        std::vector<const char*> parameters;
        const char* childPath;
        bool includeOwn;
        bool emptyFilter;
        int published;    // -1: no group appended
        const char* path; // of the appended group
        bool unchanged;   // published unchanged: a copy of the child's records, which go with the child
    };
    const Case cases[] = {
        {"all left out", {"mul"}, "", true, false, 0, "extra", false},
        {"some left out", {"div", "mul"}, "", true, false, 1, "extra", false},
        {"own group dropped", {"mul", "div"}, "", false, false, -1, nullptr, false},
        {"sub-group under prefix", {"div"}, "sub", false, false, 1, "extra.sub", false},
        {"empty filter publishes unchanged", {"mul"}, "", true, true, 1, "extra", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Validation_Pexacore_ComponentFactoryClass factory;
        const uint32_t before = factory.getNumParameterGroups();
        FactoryPtr child(new OneGroupFactory(c.parameters, c.childPath));
        std::unique_ptr<ParameterFilter> filter;
        if (c.emptyFilter)
            filter.reset(new EmptyFilter);
        else
            filter.reset(new ParameterFilter_divider_of_ClockDivider_to_Validation_Pexacore);
        factory.addChildParametersFiltered(child.get(), "extra", c.includeOwn, filter.get());
        filter.reset();
        if (c.published < 0) {
            EXPECT_EQ(factory.getNumParameterGroups(), before);
            continue;
        }
        ASSERT_EQ(factory.getNumParameterGroups(), before + 1);
        const vk::ParameterGroup* group = factory.getParameterGroup(before);
        EXPECT_EQ(group->path, c.path);
        EXPECT_EQ(group->numParameters, uint32_t(c.published));
        EXPECT_EQ(group->targetInfo->numberOfParameters, uint32_t(c.published));
        if (c.published == 0) {
            EXPECT_EQ(group->parameterInfos, nullptr);
        }
        const vk::ParameterGroup* source = child->getParameterGroup(0u);
        EXPECT_NE(group->parameterInfos, source->parameterInfos);
        if (c.unchanged) {
            for (uint32_t p = 0; p < source->numParameters; ++p)
                EXPECT_STREQ(group->parameterInfos[p].name, source->parameterInfos[p].name);
        } else if (c.published > 0) {
            EXPECT_STREQ(group->parameterInfos[0].name, "div");
        }
    }
}

// Under the sanitizers this lists everything the factory published and leaks nothing.
TEST(PlatformGroupList, ListingTouchesEveryRecordAndFreesEverything) {
    for (int round = 0; round < 2; ++round) {
        FactoryPtr factory = platformFactory();
        size_t records = 0;
        for (uint32_t i = 0; i < factory->getNumParameterGroups(); ++i) {
            const vk::ParameterGroup* group = factory->getParameterGroup(i);
            for (uint32_t p = 0; p < group->numParameters; ++p)
                records += std::strlen(group->parameterInfos[p].name) > 0 ? 1 : 0;
        }
        EXPECT_GT(records, 96u);
    }
}
