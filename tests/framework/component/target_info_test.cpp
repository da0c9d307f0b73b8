#include "framework/component/target_info.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using ruravi::REBOParameterInfo_t;
using ruravi::REBOTargetInfo_t;

bool zeroFrom(const char* field, size_t from, size_t size) {
    for (size_t i = from; i < size; ++i) {
        if (field[i] != 0) return false;
    }
    return true;
}

// A library component type with two parameters.
class ClockDividerInfo : public BasicTargetInfo {
public:
    int describeCalls = 0;
    void describe() override {
        ++describeCalls;
        setPeripheral("ClockDivider", "Divides a clock", nullptr);
        addIntParameter("mul", 1, 0xffffffff, 1, true, "multiplier");
        addBoolParameter("enabled", true, false, "on or off");
    }
};

TEST(BasicTargetInfo, DescribesOnceAndBuildsRecordsLazily) {
    ClockDividerInfo info;
    EXPECT_EQ(info.describeCalls, 0);
    EXPECT_EQ(info.getNumParameters(), 2u);
    EXPECT_EQ(info.getNumParameters(), 2u);
    EXPECT_EQ(info.describeCalls, 1);

    REBOTargetInfo_t* target = info.getTargetInfo();
    EXPECT_EQ(target, info.getTargetInfo());
    EXPECT_EQ(target->id, 0u);
    EXPECT_STREQ(target->targetName, "ClockDivider");
    EXPECT_STREQ(target->instanceName, "");
    EXPECT_STREQ(target->version, "11.19.14");
    EXPECT_STREQ(target->description, "Divides a clock");
    EXPECT_STREQ(target->componentType, "Peripheral");
    EXPECT_EQ(target->numberOfParameters, 2u);
    EXPECT_EQ(target->executesSoftware, 0);
    EXPECT_EQ(target->isHardwareModel, 0u);
    EXPECT_TRUE(zeroFrom(target->systemName, 0, sizeof target->systemName));
    EXPECT_TRUE(zeroFrom(target->version, 8, sizeof target->version));

    REBOParameterInfo_t* infos = info.getParameterInfos();
    EXPECT_EQ(infos, info.getParameterInfos());
    EXPECT_STREQ(infos[0].name, "mul");
    EXPECT_EQ(infos[0].id, 0u);
    EXPECT_EQ(infos[0].dataType, ruravi::REBO_PARAM_INT);
    EXPECT_EQ(infos[0].maxValue, 0xffffffff);
    EXPECT_EQ(infos[0].isRunTime, 1u);
    EXPECT_STREQ(infos[1].name, "enabled");
    EXPECT_EQ(infos[1].id, 1u);
    EXPECT_EQ(infos[1].dataType, ruravi::REBO_PARAM_BOOL);
    EXPECT_EQ(infos[1].minValue, 0);
    EXPECT_EQ(infos[1].maxValue, 1);
    EXPECT_EQ(infos[1].defaultValue, 1);
    const REBOParameterInfo_t zero;
    EXPECT_EQ(std::memcmp(&infos[2], &zero, sizeof zero), 0) << "the array ends with an all-zero record";

    vk::ParameterGroup* group = info.getParameterGroup();
    EXPECT_EQ(group, info.getParameterGroup());
    EXPECT_EQ(group->targetInfo, target);
    EXPECT_EQ(group->numParameters, 2u);
    EXPECT_EQ(group->parameterInfos, infos);
    EXPECT_EQ(group->path, "");
    EXPECT_EQ(group->extra, nullptr);
    EXPECT_EQ(info.describeCalls, 1);

    // Caches reflect the parameters present when they were built.
    info.addStringParameter("late", "x", false, "added later");
    EXPECT_EQ(info.getNumParameters(), 3u);
    EXPECT_EQ(info.getTargetInfo()->numberOfParameters, 2u);
    EXPECT_EQ(info.getParameterInfos()[2].name[0], '\0');
    EXPECT_EQ(info.getParameterGroup()->numParameters, 2u);
}

TEST(BasicTargetInfo, CoresPrefixesAndArrays) {
    struct ClusterInfo : BasicTargetInfo {
        void describe() override {
            setCore("Core", "A core", "cluster.cpu");
            addIntParameterArray(3, "rvbar%d", 0, -1, 0x8000, false, "reset vector of core %d");
            addBoolParameterArray(2, "en[%u]", false, true, "enable %u");
            addStringParameterArray(1, "img%02d", "a.elf", false, "image %d");
        }
    } info;
    EXPECT_EQ(info.getNumParameters(), 6u);
    REBOParameterInfo_t* infos = info.getParameterInfos();
    const char* names[] = {"rvbar0", "rvbar1", "rvbar2", "en[0]", "en[1]", "img00"};
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(infos[i].name, names[i]);
    EXPECT_STREQ(infos[2].description, "reset vector of core 2");
    EXPECT_STREQ(infos[5].defaultString, "a.elf");
    EXPECT_EQ(info.getTargetInfo()->executesSoftware, 1);
    EXPECT_STREQ(info.getTargetInfo()->componentType, "Core");
    EXPECT_EQ(info.getParameterGroup()->path, "cluster.cpu");

    vk::ParameterGroup* core3 = info.getCoreParameterGroup(3);
    EXPECT_EQ(core3->path, "cpu3");
    EXPECT_STREQ(core3->targetInfo->instanceName, "cpu3");
    EXPECT_STREQ(core3->targetInfo->version, "11.19.14");
    EXPECT_EQ(core3->parameterInfos, infos);
    EXPECT_EQ(core3->numParameters, 6u);
    vk::ParameterGroup* again = info.getCoreParameterGroup(3);
    EXPECT_NE(again, core3);
    EXPECT_EQ(core3->path, "cpu3") << "earlier groups stay valid";

    std::unique_ptr<REBOParameterInfo_t[]> prefixed(info.getParameterInfosWithPrefix("cluster.cpu0."));
    EXPECT_STREQ(prefixed[4].name, "cluster.cpu0.en[1]");
    EXPECT_EQ(prefixed[4].id, 4u);
    EXPECT_EQ(prefixed[6].name[0], '\0');
    EXPECT_STREQ(infos[4].name, "en[1]") << "the shared array is not changed";

    const std::string longPrefix(1020, 'p');
    std::unique_ptr<REBOParameterInfo_t[]> cut(info.getParameterInfosWithPrefix(longPrefix.c_str()));
    EXPECT_EQ(std::string(cut[0].name), longPrefix + "rvb");
}

TEST(BasicTargetInfo, LongTextsAreCut) {
    struct LongInfo : BasicTargetInfo {
        void describe() override {
            setCluster(std::string(1100, 'T').c_str(), "d", nullptr);
            addStringParameter(std::string(1100, 'n').c_str(), std::string(2000, 'v').c_str(), false, "");
        }
    } info;
    const REBOParameterInfo_t& record = info.getParameterInfos()[0];
    EXPECT_EQ(std::string(record.name), std::string(1023, 'n'));
    EXPECT_EQ(std::string(record.defaultString), std::string(1023, 'v'));
    EXPECT_EQ(std::string(info.getTargetInfo()->targetName), std::string(1023, 'T'));
    EXPECT_STREQ(info.getTargetInfo()->componentType, "Cluster");
}

TEST(BasicTargetInfo, DumpParametersIsPinned) {
    struct DumpInfo : BasicTargetInfo {
        void describe() override {}
    } info;
    info.addBoolParameter("enable", false, true, "Enable \"it\"");
    info.addIntParameter("size", 0, -1, 0x1000, false, "Size\n2");
    info.addStringParameter("file-name", "a\tb\\", false, "");
    info.addBoolParameter("2on", true, false, "\x01");
    EXPECT_EQ(
        info.dumpParameters(),
        "PARAMETER {\n"
        "        name( \"enable\" ),\n"
        "        description( \"Enable \\\"it\\\"\" ),\n"
        "        type( bool ),\n"
        "        default( false )\n"
        "        } enable;\n"
        "PARAMETER {\n"
        "        name( \"size\" ),\n"
        "        description( \"Size\\n2\" ),\n"
        "        type( uint64_t ),\n"
        "        default( 0x0000000000001000 ),    min( 0x0000000000000000),    max( 0xffffffffffffffff)\n"
        "        } size;\n"
        "PARAMETER {\n"
        "        name( \"file-name\" ),\n"
        "        description( \"\" ),\n"
        "        type( string ),\n"
        "        default( \"a\\tb\\\\\" )\n"
        "        } file_name;\n"
        "PARAMETER {\n"
        "        name( \"2on\" ),\n"
        "        description( \"\\001\" ),\n"
        "        type( bool ),\n"
        "        default( true )\n"
        "        } _2on;\n");
}

TEST(REBOParameter, CloneEnableAndRot13) {
    BasicREBOParameter plain;
    plain.init("p", ruravi::REBO_PARAM_INT, "d", true, 1, 2, 3, nullptr,
               "VL_TEST_SURELY_UNSET_VARIABLE_1234");
    plain.setUserValue(42);
    EXPECT_FALSE(plain.isEnabled());
    std::unique_ptr<BasicREBOParameter> copy(plain.clone());
    EXPECT_EQ(copy->value(), 42u);
    EXPECT_STREQ(copy->envVariable(), "VL_TEST_SURELY_UNSET_VARIABLE_1234");
    EXPECT_STREQ(copy->info().name, "p");
    EXPECT_EQ(copy->info().id, 0u);
    EXPECT_EQ(copy->info().defaultString[0], '\0');

    BasicREBOParameter always;
    always.init("q", ruravi::REBO_PARAM_BOOL, "", false, 0, 1, 0, "", nullptr);
    EXPECT_TRUE(always.isEnabled());
    always.init("q", ruravi::REBO_PARAM_BOOL, "", false, 0, 1, 0, "", "PATH");
    EXPECT_TRUE(always.isEnabled());

    // Python's rot13 codec is the oracle.
    const std::string name = "Hidden-Param_Az09 mnMN zZ";
    const std::string description = "The quick brown fox [jumps] over 13 lazy dogs!";
    const vltest::CommandResult oracle =
        vltest::runCommand(vltest::python() + " -c 'import codecs,sys; print(codecs.encode(sys.argv[1], \"rot13\")); "
                           "print(codecs.encode(sys.argv[2], \"rot13\"))' " +
                           vltest::shellQuote(name) + " " + vltest::shellQuote(description));
    ASSERT_EQ(oracle.status, 0) << oracle.output;
    ROT13REBOParameter hidden(name.c_str(), ruravi::REBO_PARAM_STRING, description.c_str(), false, 0, 0, 0,
                              "dflt");
    EXPECT_EQ(std::string(hidden.info().name) + "\n" + hidden.info().description + "\n", oracle.output);
    EXPECT_STREQ(hidden.info().defaultString, "dflt");
    std::unique_ptr<BasicREBOParameter> hiddenCopy(hidden.clone());
    EXPECT_EQ(dynamic_cast<ROT13REBOParameter*>(hiddenCopy.get()), nullptr);
    EXPECT_STREQ(hiddenCopy->info().name, hidden.info().name);
}

// The target-info record as a separately compiled C library declares it.
const char kTargetInfoReader[] = R"(#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
typedef struct {
    uint32_t id; char targetName[1024]; char instanceName[1024]; char version[1024]; char description[1024];
    char componentType[1024]; uint32_t numberOfParameters; uint8_t executesSoftware; uint32_t isHardwareModel;
    char systemName[1024]; uint32_t systemID; char systemDescription[1024]; uint8_t canRunInBackground;
} TargetInfo;
typedef struct { void* targetInfo; uint32_t numParameters; void* parameterInfos; char path[32]; void* extra; } Group;
int main(void) {
    printf("%zu %zu %zu %zu %zu %zu %zu %zu %zu %zu %zu %zu %zu\n", sizeof(TargetInfo),
           offsetof(TargetInfo, targetName), offsetof(TargetInfo, instanceName), offsetof(TargetInfo, version),
           offsetof(TargetInfo, description), offsetof(TargetInfo, componentType),
           offsetof(TargetInfo, numberOfParameters), offsetof(TargetInfo, executesSoftware),
           offsetof(TargetInfo, isHardwareModel), offsetof(TargetInfo, systemName), offsetof(TargetInfo, systemID),
           offsetof(TargetInfo, systemDescription), offsetof(TargetInfo, canRunInBackground));
    printf("%zu %zu %zu %zu %zu\n", sizeof(Group), offsetof(Group, numParameters), offsetof(Group, parameterInfos),
           offsetof(Group, path), offsetof(Group, extra));
    return 0;
}
)";

TEST(RecordLayout, MatchesCCompiledDeclarations) {
    vltest::TempDir dir;
    const std::string program = dir.file("reader");
    const vltest::CommandResult build =
        vltest::runCommand("cc -std=c11 -o " + vltest::shellQuote(program) + " " +
                           vltest::shellQuote(dir.write("reader.c", kTargetInfoReader)));
    ASSERT_EQ(build.status, 0) << build.output;
    const vltest::CommandResult run = vltest::runCommand(vltest::shellQuote(program));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string ours = std::to_string(sizeof(REBOTargetInfo_t)) + " " +
                             std::to_string(offsetof(REBOTargetInfo_t, targetName)) + " " +
                             std::to_string(offsetof(REBOTargetInfo_t, instanceName)) + " " +
                             std::to_string(offsetof(REBOTargetInfo_t, version)) + " " +
                             std::to_string(offsetof(REBOTargetInfo_t, description)) + " " +
                             std::to_string(offsetof(REBOTargetInfo_t, componentType)) + " " +
                             std::to_string(offsetof(REBOTargetInfo_t, numberOfParameters)) + " " +
                             std::to_string(offsetof(REBOTargetInfo_t, executesSoftware)) + " " +
                             std::to_string(offsetof(REBOTargetInfo_t, isHardwareModel)) + " " +
                             std::to_string(offsetof(REBOTargetInfo_t, systemName)) + " " +
                             std::to_string(offsetof(REBOTargetInfo_t, systemID)) + " " +
                             std::to_string(offsetof(REBOTargetInfo_t, systemDescription)) + " " +
                             std::to_string(offsetof(REBOTargetInfo_t, canRunInBackground)) + "\n" +
                             std::to_string(sizeof(vk::ParameterGroup)) + " " +
                             std::to_string(offsetof(vk::ParameterGroup, numParameters)) + " " +
                             std::to_string(offsetof(vk::ParameterGroup, parameterInfos)) + " " +
                             std::to_string(offsetof(vk::ParameterGroup, path)) + " " +
                             std::to_string(offsetof(vk::ParameterGroup, extra)) + "\n";
    EXPECT_EQ(run.output, ours);
    EXPECT_EQ(run.output, "7192 4 1028 2052 3076 4100 5124 5128 5132 5136 6160 6164 7188\n64 8 16 24 56\n");
}

} // namespace
