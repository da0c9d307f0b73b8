// A component's registers and parameters as resources of its debug-protocol instance, read and
// written by a debugger through resource_read and resource_write, with the component's debug
// interface recording what reached it.

#include "debug/tolvi_adapter/rebo_tolvi_adapter.h"

#include "debug/tolvi/builder/tolvi_instance_builder.h"
#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "tests/support/fake_rebo_target.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/tolvi_loopback_router.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tolvi::r0main;
using vltest::FakeREBOTarget;

// Fixture with one fake component and two protocol instances under a single global instance: the
// client plays the debugger, the other belongs to the component. The component's instance and
// adapter don't exist until attach() runs or a test builds them itself, and resources(), read()
// and write() dereference that instance, so one of the two has to come first.
class AdapterTest : public ::testing::Test {
protected:
    AdapterTest() {
        target.addStandardSet();
        client.reset(new TolviInstance(&gi, "client.debugger", kTolviThrowOnFailedRegistration));
    }
    // Teardown runs against the order of construction. The adapter was given a raw pointer to the
    // instance, so it goes while the instance still exists; both instances go before gi, which
    // they were built on.
    ~AdapterTest() override {
        adapter.reset();
        instance.reset();
        client.reset();
    }

    // The adapter publishes what the target holds at this moment, so a test that changes the
    // target's groups or parameters does it before calling attach().
    void attach(vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler = nullptr,
                const ruravi::REBOTargetInfo_t* info = nullptr) {
        instance.reset(new TolviInstance(&gi, "component.fake", kTolviThrowOnFailedRegistration));
        adapter.reset(new vk::REBOTolviAdapter(instance.get(), &target, scheduler, info));
        // Drops whatever register calls construction may have caused, so that the counts in the
        // tests cover just the debugger's own accesses.
        target.registerCalls.clear();
    }

    // The list belongs to the instance's builder, so the reference is good while that instance
    // lives.
    const std::vector<ResourceEntry>& resources() {
        return instance->getBuilder()->getResourceAddOn()->getResources();
    }
    // Returns the first match, which matters for a register published in several groups. A missing
    // name throws instead of returning a dummy; the test for hidden parameters relies on that.
    const ResourceInfo& resource(const std::string& name) {
        for (const ResourceEntry& entry : resources())
            if (entry.info.name == name) return entry.info;
        throw std::runtime_error("no resource " + name);
    }

    // The debugger's call and its answer: the result as JSON text, or "error <code>".
    std::string call(const std::string& method, const std::vector<uint64_t>& ids,
                     const std::vector<uint64_t>& data = {}, const std::vector<std::string>& strings = {}) {
        // The request is addressed to the component's instance, although the client's call state
        // sends it further down.
        TolviRequest request(method, instance->getInstanceId());
        TolviU64JsonWriter params = request.params();
        // Key and value are written straight into the buffer, past the writer, so the member count
        // is raised by hand after the pair. A pair left uncounted would make the params object
        // disagree with its contents.
        params.buf->appendPackedString(TolviPackedString("rscIds"));
        params.buf->appendU64Array(ids.data(), ids.size());
        params.incrementCount();
        // A write carries "data" even when it is empty, as for a string resource, while "strings"
        // is added just when the caller gave some.
        if (method == "resource_write") {
            params.buf->appendPackedString(TolviPackedString("data"));
            params.buf->appendU64Array(data.data(), data.size());
            params.incrementCount();
            if (!strings.empty()) {
                TolviU64JsonWriter array = params.addMemberArray("strings");
                for (const std::string& s : strings) {
                    // The elements also bypass the writer, so they are counted on the array, not
                    // on params.
                    params.buf->appendString(s);
                    array.incrementCount();
                }
                array.closeArray();
            }
        }
        TolviInstance::callFunction(client->callState(), request, false);
        const vltest::TolviMessageView view = vltest::viewMessage(request.responseWords());
        // An error code here means the call as a whole failed. Failures of single resources come
        // back inside a successful result, as an "error" array of resource id and code.
        return view.errorCode ? "error " + std::to_string(view.errorCode) : view.params;
    }
    // Resolves the names in the given order and reads them in one request, so the answer's values
    // follow that same order.
    std::string read(const std::vector<std::string>& names) {
        std::vector<uint64_t> ids;
        for (const std::string& name : names)
            ids.push_back(resource(name).rscId);
        return call("resource_read", ids);
    }
    std::string write(const std::string& name, const std::vector<uint64_t>& data,
                      const std::vector<std::string>& strings = {}) {
        return call("resource_write", {resource(name).rscId}, data, strings);
    }

    // Members are destroyed in reverse order of declaration, so gi and target, declared first,
    // outlive the instances and the adapter that use them.
    TolviGlobalInstance gi;
    FakeREBOTarget target;
    std::unique_ptr<TolviInstance> client;
    std::unique_ptr<TolviInstance> instance;
    std::unique_ptr<vk::REBOTolviAdapter> adapter;
};

// Copies one 128-bit chunk out of its record, so that it can be compared by value with
// wordBytes().
std::vector<uint8_t> bytesOf(const ruravi::REBOReg_t& reg) {
    return std::vector<uint8_t>(reg.bytes, reg.bytes + 16);
}
// Lays out two 64-bit words as 16 bytes, least significant byte first: for (5, 6), byte 0 is 5,
// byte 8 is 6 and the rest are zero.
std::vector<uint8_t> wordBytes(uint64_t low, uint64_t high) {
    std::vector<uint8_t> out;
    for (uint64_t w : {low, high})
        for (int i = 0; i < 8; ++i)
            out.push_back(uint8_t(w >> (8 * i)));
    return out;
}

} // namespace

TEST_F(AdapterTest, RegistersArePublishedWithTheirWidthTypeModeAndSymbols) {
    attach();
    struct Case {
        const char* name;
        uint64_t bitWidth;
        const char* type;
        const char* rwMode;
        uint64_t subRscId;
    };
    // An empty rwMode stands for read-write. The subRscId values are the component's own register
    // numbers, the same keys the other tests use in target.values and target.strings.
    const Case cases[] = {
        {"PULSE", 0, "", "w", 10},
        {"WIDE128", 128, "", "", 11},
        {"WIDE129", 129, "", "", 12},
        {"NAME", 0, "string", "r", 13},
        {"MODE", 8, "", "r", 14},
        // Restricted read-write stays read-write; restricted write-only is write-only.
        {"SIGNED", 32, "numericSigned", "", 15},
        {"REAL", 64, "numericFp", "w", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResourceInfo& info = resource(c.name);
        EXPECT_EQ(info.bitWidth, c.bitWidth);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.rwMode, c.rwMode);
        EXPECT_EQ(info.subRscId, c.subRscId);
        EXPECT_TRUE(info.hasRegisterInfo);
    }
    EXPECT_EQ(resource("WIDE129").registerInfo.lsbOffset, 3u);

    // A symbol's value depends on the register's type: in the numeric MODE it is the symbol's
    // index, so "on" at index 1 has value 1; in the string register NAME it is the text itself.
    const ResourceInfo& mode = resource("MODE");
    ASSERT_EQ(mode.enums.size(), 2u);
    EXPECT_EQ(mode.enums[1].symbol, "on");
    EXPECT_EQ(mode.enums[1].value, TolviValue::makeU64(1));
    const ResourceInfo& name = resource("NAME");
    ASSERT_EQ(name.enums.size(), 2u);
    EXPECT_EQ(name.enums[0].value, TolviValue::makeString("idle"));

    EXPECT_TRUE(instance->adapterAttached);
}

TEST_F(AdapterTest, ARegisterInSeveralGroupsIsOneResourceInEach) {
    // A group without registers is left out of the published list, while "Again" repeats a
    // register that is already in the first group.
    target.groups.push_back({"Empty", "", {}});
    target.groups.push_back({"Again", "", {target.groups[0].registers[1]}});
    attach();
    const auto& groups = instance->getBuilder()->getResourceAddOn()->getGroups();
    std::vector<std::string> names;
    for (const auto& g : groups)
        names.push_back(g.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Core", "Again", "Parameters"}));
    size_t wide = 0;
    // Counts by name, since the comparison adds 1 for a match: two entries, one for the first
    // group and one for "Again".
    for (const ResourceEntry& e : resources())
        wide += e.info.name == "WIDE128";
    EXPECT_EQ(wide, 2u);
}

TEST_F(AdapterTest, ParametersArePublishedInTheirGroupExceptTheHiddenOnes) {
    attach();
    const auto& groups = instance->getBuilder()->getResourceAddOn()->getGroups();
    ASSERT_EQ(groups.back().name, "Parameters");
    EXPECT_EQ(groups.back().description, "Group containing parameters of this component.");
    // The four are enable, level, fixed and label; the hidden "secret" is neither counted here nor
    // found by name below.
    EXPECT_EQ(groups.back().rscIds.size(), 4u);
    EXPECT_THROW(resource("secret"), std::runtime_error);

    const ResourceInfo& enable = resource("enable");
    EXPECT_EQ(enable.bitWidth, 1u);
    EXPECT_EQ(enable.parameterInfo.defaultData, std::vector<uint64_t>{1});
    EXPECT_EQ(enable.rwMode, "");
    EXPECT_FALSE(enable.parameterInfo.initOnly);
    EXPECT_EQ(enable.subRscId, 1u);

    const ResourceInfo& level = resource("level");
    EXPECT_EQ(level.bitWidth, 64u);
    EXPECT_EQ(level.type, "numericSigned");
    // Negative values travel as 64-bit two's complement, so -2 is expected as
    // 18446744073709551614. The range from -5 to 10 is what makes the resource signed.
    EXPECT_EQ(level.parameterInfo.defaultData, std::vector<uint64_t>{uint64_t(-2)});
    EXPECT_EQ(level.parameterInfo.min, std::vector<uint64_t>{uint64_t(-5)});
    EXPECT_EQ(level.parameterInfo.max, std::vector<uint64_t>{10});

    const ResourceInfo& fixed = resource("fixed");
    EXPECT_EQ(fixed.type, ""); // min == max: not a signed range
    EXPECT_EQ(fixed.rwMode, "r");
    EXPECT_TRUE(fixed.parameterInfo.initOnly);

    const ResourceInfo& label = resource("label");
    EXPECT_EQ(label.type, "string");
    EXPECT_EQ(label.parameterInfo.defaultString, "none");
    EXPECT_TRUE(label.hasParameterInfo);
}

TEST_F(AdapterTest, NoParametersNoParameterGroup) {
    target.parameters.clear();
    attach();
    for (const auto& g : instance->getBuilder()->getResourceAddOn()->getGroups())
        EXPECT_NE(g.name, "Parameters");
    EXPECT_FALSE(resources().empty());
}

TEST_F(AdapterTest, WideRegistersReadAndWriteByChunks) {
    attach();
    target.values[11] = wordBytes(0x1111, 0x2222);
    // 129 bits need three 64-bit words, hence two 128-bit chunks. The second chunk holds bit 128
    // in its low word; its high word is filled with 0xFF to show that it doesn't reach the answer.
    std::vector<uint8_t> v129 = wordBytes(0xA, 0xB);
    const std::vector<uint8_t> top = wordBytes(1, 0xFF); // bits above 129 are not the register's
    v129.insert(v129.end(), top.begin(), top.end());
    target.values[12] = v129;

    // The answer is one flat array: two words for WIDE128 (0x1111 is 4369, 0x2222 is 8738), then
    // three for WIDE129. The reader has to split it by the widths.
    EXPECT_EQ(read({"WIDE128", "WIDE129"}), "{\"data\":[4369,8738,10,11,1]}");
    // One call per register, with both chunks of WIDE129 in the same call, told apart by
    // offset128.
    ASSERT_EQ(target.registerCalls.size(), 2u);
    ASSERT_EQ(target.registerCalls[1].records.size(), 2u);
    EXPECT_EQ(target.registerCalls[1].records[0].offset128, 0);
    EXPECT_EQ(target.registerCalls[1].records[1].offset128, 1);

    target.registerCalls.clear();
    EXPECT_EQ(write("WIDE128", {5, 6}), "{}");
    EXPECT_EQ(write("WIDE129", {7, 8, 9}), "{}");
    ASSERT_EQ(target.registerCalls.size(), 2u);
    EXPECT_EQ(bytesOf(target.registerCalls[0].records[0]), wordBytes(5, 6));
    const auto& chunks = target.registerCalls[1].records;
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(bytesOf(chunks[0]), wordBytes(7, 8));
    EXPECT_EQ(bytesOf(chunks[1]), wordBytes(9, 0)); // word 2 alone
    EXPECT_EQ(chunks[1].offset128, 1);
    EXPECT_EQ(chunks[1].regNumber, 12u);
}

TEST_F(AdapterTest, AZeroWidthRegisterReadsNothingAndWritesNoGivenWord) {
    attach();
    // With no bits to fetch, the read still reaches the component, as a call without records.
    EXPECT_EQ(read({"PULSE"}), "{\"data\":[]}");
    ASSERT_EQ(target.registerCalls.size(), 1u);
    EXPECT_TRUE(target.registerCalls[0].records.empty());

    target.registerCalls.clear();
    EXPECT_EQ(write("PULSE", {}), "{}");
    ASSERT_EQ(target.registerCalls.size(), 1u);
    // A write needs a record to name the register, so one zeroed chunk is sent even though the
    // debugger gave no word.
    ASSERT_EQ(target.registerCalls[0].records.size(), 1u);
    EXPECT_EQ(target.registerCalls[0].records[0].regNumber, 10u);
    EXPECT_EQ(bytesOf(target.registerCalls[0].records[0]), wordBytes(0, 0));
}

TEST_F(AdapterTest, SixteenCharacterStringsTakeTwoChunksEachWay) {
    attach();
    // Exactly 16 characters fill a chunk and leave no room for a terminator. The read therefore
    // needs a second call to find the end, and the write adds a zero chunk to mark it.
    const std::string text = "0123456789abcdef";
    target.strings[13] = text;
    EXPECT_EQ(read({"NAME"}), "{\"data\":[],\"strings\":[\"0123456789abcdef\"]}");
    EXPECT_EQ(target.registerCalls.size(), 2u);

    target.registerCalls.clear();
    EXPECT_EQ(write("NAME", {}, {text}), "{}");
    ASSERT_EQ(target.registerCalls.size(), 1u);
    const auto& chunks = target.registerCalls[0].records;
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunks[0].bytes), 16), text);
    EXPECT_EQ(bytesOf(chunks[1]), wordBytes(0, 0));
    EXPECT_EQ(chunks[1].offset128, 1);
    EXPECT_EQ(target.strings[13], text);

    // A shorter text replaces the longer one completely: its zero padding ends the string, so
    // nothing of the old 16 characters shows up.
    EXPECT_EQ(write("NAME", {}, {"short"}), "{}");
    EXPECT_EQ(read({"NAME"}), "{\"data\":[],\"strings\":[\"short\"]}");
}

TEST_F(AdapterTest, AStringReadEndsAtTheFirstFailureAndAtItsBound) {
    attach();
    // At 19 characters this text would take two chunks, so a single recorded call proves that the
    // read stopped at the failure. The resource still gets its place in "strings", as an empty
    // text.
    target.strings[13] = "0123456789abcdefXYZ";
    target.failRegisterReads = true;
    EXPECT_EQ(read({"NAME"}), "{\"data\":[],\"strings\":[\"\"],\"error\":[" +
                                  std::to_string(resource("NAME").rscId) + ",57657]}");
    EXPECT_EQ(target.registerCalls.size(), 1u);

    target.failRegisterReads = false;
    // With a string that has no end, the length bound is what stops the loop: one call per 16
    // characters up to kMaxStringRegisterLength, and then an error instead of a cut text.
    target.endlessStrings = true;
    target.registerCalls.clear();
    const std::string answer = read({"NAME"});
    EXPECT_NE(answer.find("\"error\""), std::string::npos) << answer;
    EXPECT_EQ(target.registerCalls.size(), vk::REBOTolviAdapter::kMaxStringRegisterLength / 16);
}

TEST_F(AdapterTest, FailedRegisterAccessesAreReportedPerResource) {
    attach();
    target.failRegisterReads = true;
    const std::string id = std::to_string(resource("WIDE128").rscId);
    // A failed read keeps its full width in "data" as zeros, here two words, so that values of
    // other resources in the same request would stay at their positions. A failed read gives code
    // 57657, a failed write 57658.
    EXPECT_EQ(read({"WIDE128"}), "{\"data\":[0,0],\"error\":[" + id + ",57657]}");
    target.failRegisterWrites = true;
    EXPECT_EQ(write("WIDE128", {1, 2}), "{\"error\":[" + id + ",57658]}");
}

TEST_F(AdapterTest, ParametersReadAndWriteThroughTheDebugInterface) {
    attach();
    target.intParameters[1] = 1;
    target.intParameters[2] = -5;
    target.stringParameters[4] = "hello";
    // Numbers and texts go into separate arrays, so "label" takes no slot in "data". The second
    // number is -5 as an unsigned 64-bit value.
    EXPECT_EQ(read({"enable", "level", "label"}),
              "{\"data\":[1,18446744073709551611],\"strings\":[\"hello\"]}");

    EXPECT_EQ(write("enable", {0}), "{}");
    EXPECT_EQ(write("level", {uint64_t(-3)}), "{}");
    // A text of 2000 characters is longer than the write can carry: 1023 characters arrive,
    // followed by the terminator, and the write still succeeds.
    EXPECT_EQ(write("label", {}, {std::string(2000, 'q')}), "{}");
    ASSERT_EQ(target.parameterWrites.size(), 3u);
    EXPECT_EQ(target.parameterWrites[0].parameterID, 1u);
    EXPECT_EQ(target.parameterWrites[0].dataType, uint32_t(ruravi::REBO_PARAM_BOOL));
    EXPECT_EQ(target.parameterWrites[0].intValue, 0);
    EXPECT_EQ(target.parameterWrites[1].dataType, uint32_t(ruravi::REBO_PARAM_INT));
    EXPECT_EQ(target.parameterWrites[1].intValue, -3);
    EXPECT_EQ(target.parameterWrites[2].dataType, uint32_t(ruravi::REBO_PARAM_STRING));
    EXPECT_EQ(std::strlen(target.parameterWrites[2].stringValue), 1023u);

    target.failParameterReads = true;
    target.failParameterWrites = true;
    const std::string id = std::to_string(resource("level").rscId);
    EXPECT_EQ(read({"level"}), "{\"data\":[0],\"error\":[" + id + ",57657]}");
    EXPECT_EQ(write("level", {1}), "{\"error\":[" + id + ",57658]}");
}

// Parameters an ancestor keeps for the component are served beside its own, read and written
// through the keeper; one named like an own parameter stays the component's; a detached adapter
// hands nothing to the keeper any more.
TEST_F(AdapterTest, InheritedParametersGoThroughTheirKeeper) {
    FakeREBOTarget keeper("keeper");
    keeper.intParameters[60] = 9;
    keeper.stringParameters[61] = "kept";
    std::vector<vk::REBOTolviAdapter::InheritedParameter> inherited(3);
    inherited[0].owner = &keeper;
    inherited[0].info = ruravi::REBOParameterInfo_t(60, "mode", ruravi::REBO_PARAM_INT, "Mode", 1, 0, 99, 2, "");
    inherited[1].owner = &keeper;
    // This one passes 0 where the other two pass 1 after the description, and it is published as
    // read-only.
    inherited[1].info = ruravi::REBOParameterInfo_t(61, "note", ruravi::REBO_PARAM_STRING, "Note", 0, 0, 0, 0, "");
    inherited[2].owner = &keeper;
    // Shares its name with the component's own "level", so it has to be dropped: a single "level"
    // is published, and its value comes from the target.
    inherited[2].info = ruravi::REBOParameterInfo_t(62, "level", ruravi::REBO_PARAM_INT, "Kept level", 1, 0, 9, 0, "");
    // Built by hand because attach() has no way to pass inherited parameters.
    instance.reset(new TolviInstance(&gi, "component.fake", kTolviThrowOnFailedRegistration));
    adapter.reset(new vk::REBOTolviAdapter(instance.get(), &target, nullptr, nullptr, inherited));
    target.intParameters[2] = -5;
    // The 9 and "kept" come from the keeper, while the -5 between them comes from the target, all
    // within one request.
    EXPECT_EQ(read({"mode", "note", "level"}), "{\"data\":[9,18446744073709551611],\"strings\":[\"kept\"]}");
    EXPECT_EQ(resource("note").rwMode, "r");
    EXPECT_EQ(write("mode", {4}), "{}");
    ASSERT_EQ(keeper.parameterWrites.size(), 1u);
    EXPECT_EQ(keeper.parameterWrites[0].parameterID, 60u);
    EXPECT_EQ(keeper.parameterWrites[0].intValue, 4);
    EXPECT_TRUE(target.parameterWrites.empty());
    size_t levels = 0;
    for (const ResourceEntry& entry : resources())
        levels += entry.info.name == "level" ? 1 : 0;
    EXPECT_EQ(levels, 1u);

    // Detaching leaves the resources published, so the id can still be looked up. The write is
    // then answered with code 57659, and the keeper's count stays at the one earlier write.
    adapter->detachFromInstance();
    const std::string id = std::to_string(resource("mode").rscId);
    EXPECT_EQ(write("mode", {5}), "{\"error\":[" + id + ",57659]}");
    EXPECT_EQ(keeper.parameterWrites.size(), 1u);
}

TEST_F(AdapterTest, ANullSymbolTextIsAFaultOfTheComponent) {
    target.groups[0].registers[4].symbols.clear();
    target.groups[0].registers[4].symbols.push_back("off");
    // The fake hands out the texts' pointers; a null one is made by hand.
    struct NullSymbol : FakeREBOTarget {
        Status REBORegGetMap(uint32_t g, uint32_t s, uint32_t d, uint32_t* a,
                             ruravi::REBORegInfo_t* out) override {
            // The base class fills in the register entries first; then the symbol pointer is
            // swapped in those that have symbols, leaving the rest of the data valid.
            const Status status = FakeREBOTarget::REBORegGetMap(g, s, d, a, out);
            for (uint32_t i = 0; i < *a; ++i)
                if (out[i].symbols.count) out[i].symbols.symbols = nullSymbols;
            return status;
        }
        const char* nullSymbols[1] = {nullptr};
    } broken;
    broken.addStandardSet();
    // A separate instance, since the constructor is expected to throw and the fixture's adapter is
    // not involved.
    TolviInstance inst(&gi, "component.broken", kTolviThrowOnFailedRegistration);
    EXPECT_THROW(vk::REBOTolviAdapter(&inst, &broken, nullptr, nullptr), std::logic_error);
}

TEST_F(AdapterTest, IdentityPropertiesAndTheSchedulerFunction) {
    ruravi::REBOTargetInfo_t info;
    ruravi::REBOCopyText(info.targetName, "OrGate");
    ruravi::REBOCopyText(info.version, "11.19.14");
    ruravi::REBOCopyText(info.componentType, "Signals");
    info.executesSoftware = 1;
    vltest::FakeScheduler scheduler;
    attach(&scheduler, &info);
    // This is a local map, and operator[] adds an empty value for a missing key, so an absent
    // property shows up as a failed comparison and not as an exception.
    auto properties = instance->getInstanceProperties();
    EXPECT_EQ(properties["componentName"], TolviValue::makeString("OrGate"));
    EXPECT_EQ(properties["version"], TolviValue::makeString("11.19.14"));
    EXPECT_EQ(properties["componentType"], TolviValue::makeString("Signals"));
    // The description was not set in info, yet the property is published, as an empty string.
    EXPECT_EQ(properties["description"], TolviValue::makeString(""));
    EXPECT_EQ(properties["executesSoftware"], TolviValue::makeU64(1));
    ASSERT_EQ(instance->cppInterfaces().count("SchedulerInterfaceForComponents"), 1u);
    // The published number must be the address of the interface part. The cast makes sure of it,
    // as a base class inside the fake may lie at another address than the fake itself.
    EXPECT_EQ(instance->cppInterfaces().at("SchedulerInterfaceForComponents").pointer,
              uint64_t(reinterpret_cast<uintptr_t>(
                  static_cast<vk::v1_scheduler::SchedulerInterfaceForComponents*>(&scheduler))));
}

TEST_F(AdapterTest, ADetachedAdapterIsNeverCalledAgain) {
    attach();
    adapter->detachFromInstance();
    const std::string id = std::to_string(resource("WIDE128").rscId);
    // The resource keeps its width in the answer, two zero words, with the code for a detached
    // adapter. The empty call list below shows that the component was not asked.
    EXPECT_EQ(read({"WIDE128"}), "{\"data\":[0,0],\"error\":[" + id + ",57659]}");
    EXPECT_TRUE(target.registerCalls.empty());
}
