// The instance builder: its add-on slots, the resources it adds with their delegates, and the
// handles that must find their register again after the resource table moved (run these under the
// sanitizer build: a stale handle reads freed memory).

#include "debug/tolvi/builder/tolvi_instance_builder.h"
#include "debug/tolvi/services/tolvi_instance_checkpoint.h"
#include "debug/tolvi/services/tolvi_instance_debuggable_state.h"
#include "debug/tolvi/services/tolvi_instance_disassembler.h"
#include "debug/tolvi/services/tolvi_instance_image.h"
#include "debug/tolvi/services/tolvi_instance_memory.h"
#include "debug/tolvi/services/tolvi_instance_per_instance_execution.h"
#include "debug/tolvi/services/tolvi_instance_semihosting.h"
#include "debug/tolvi/services/tolvi_instance_step.h"
#include "debug/tolvi/services/tolvi_instance_table.h"
#include "tests/debug/tolvi/global/global_test_support.h"
#include "tests/debug/tolvi/tolvi_test_words.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace gitest;

using tolvitest::kNone;

// Copies the names in index order, so comparing the result with a vector checks the number of
// sources and their order of declaration at once; a source declared twice or too early fails the
// comparison.
std::vector<std::string> sourceNames(TolviInstanceEvent& events) {
    std::vector<std::string> names;
    for (size_t i = 0; i < events.sourceCount(); ++i)
        names.push_back(events.source(i).name);
    return names;
}

// The object must point to an int that counts the reads: it is incremented without a null test, so
// this function has to be paired with a counter that outlives the resource using it. The word 7 is
// appended, not assigned, so a result shared by several reads collects their words.
uint32_t readSeven(void* object, const ResourceInfo&, ResourceReadResult& result) {
    ++*static_cast<int*>(object);
    result.data.push_back(7);
    return E_ok;
}
// Ignores its object, which is why the tests can pair it with a null one.
uint32_t writeAccept(void*, const ResourceInfo&, const ResourceWriteValue&) {
    return E_ok;
}

TEST(InstanceBuilder, OneBuilderPerInstanceWithItsEventAddOnAndStateChangedFirst) {
    TolviInstance instance(nullptr, "component.a", 0);
    // Checked before getBuilder() because that call installs the handler: the builder is made on
    // demand, and an instance whose builder was not asked for has no event handling.
    EXPECT_EQ(instance.getEventHandler(), nullptr);
    TolviInstanceBuilder* builder = instance.getBuilder();
    ASSERT_NE(builder, nullptr);
    // The builder owns the add-ons and the events still being put together, so a second call has
    // to hand back the same object rather than start afresh.
    EXPECT_EQ(instance.getBuilder(), builder);
    // Before any getter: the event add-on is the instance's handler and has the state source.
    EXPECT_EQ(instance.getEventHandler(), builder->getEventAddOn());
    EXPECT_EQ(sourceNames(*builder->getEventAddOn()), std::vector<std::string>{"TOLVI_STATE_CHANGED"});
    EXPECT_NE(instance.stateChangedStreams(), nullptr);
}

TEST(InstanceBuilder, EveryGetterMakesItsAddOnOnceAndAttachesIt) {
    TolviInstance instance(nullptr, "component.a", 0);
    TolviInstanceBuilder& b = *instance.getBuilder();
    // Each getter with a protocol function its add-on registers on the instance.
    const struct {
        // The casts to const void* let getters of different add-on types share one signature; the
        // test needs no more than the addresses to compare.
        const char* name;
        std::function<const void*()> get;
        // Key looked up in the decoder's function map once the getter has run: an add-on that was
        // made but not attached to the instance would leave it missing.
        const char* function;
    } getters[] = {
        {"resource", [&] { return (const void*)b.getResourceAddOn(); }, "resource_read"},
        {"event", [&] { return (const void*)b.getEventAddOn(); }, "eventStream_create"},
        {"breakpoint", [&] { return (const void*)b.getBreakpointAddOn(); }, "breakpoint_set"},
        {"memory", [&] { return (const void*)b.getMemoryAddOn(); }, "memory_read"},
        {"image", [&] { return (const void*)b.getImageAddOn(); }, "image_loadFile"},
        {"imageCallback", [&] { return (const void*)b.getImageCallbackAddOn(); }, "image_loadDataRead"},
        {"step", [&] { return (const void*)b.getStepAddOn(); }, "step_setup"},
        {"perInstanceExecution", [&] { return (const void*)b.getPerInstanceExecutionAddOn(); },
         "perInstanceExecution_setState"},
        {"table", [&] { return (const void*)b.getTableAddOn(); }, "table_read"},
        {"disassembler", [&] { return (const void*)b.getDisassemblerAddOn(); }, "disassembler_getModes"},
        {"debuggableState", [&] { return (const void*)b.getDebuggableStateAddOn(); },
         "debuggableState_setRequest"},
        {"semihosting", [&] { return (const void*)b.getSemihostingAddOn(); }, "semihosting_provideInputData"},
        {"checkpoint", [&] { return (const void*)b.getCheckpointAddOn(); }, "checkpoint_save"},
    };
    // The event add-on is in the list although getBuilder() has made it already; its getter must
    // return that one. The function is looked up after the second call, so asking again must not
    // undo the registration either.
    for (const auto& g : getters) {
        SCOPED_TRACE(g.name);
        const void* first = g.get();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(g.get(), first);
        EXPECT_EQ(instance.decoder().functionMap.count(g.function), 1u) << g.function;
    }
}

TEST(InstanceBuilder, BreakpointHitDeclaredOnceOnTheFirstBreakpointGetter) {
    TolviInstance instance(nullptr, "component.a", 0);
    TolviInstanceBuilder& b = *instance.getBuilder();
    // Another add-on comes first to show that making it does not declare the hit source; the list
    // must still hold the state source alone.
    b.getMemoryAddOn();
    EXPECT_EQ(sourceNames(*b.getEventAddOn()), std::vector<std::string>{"TOLVI_STATE_CHANGED"});
    // The second call on the next line must not declare the source again. Coming after the state
    // source, the hit source gets index 1, which the client tests further down use as its event
    // source id.
    TolviInstanceBreakpoint* breakpoints = b.getBreakpointAddOn();
    EXPECT_EQ(b.getBreakpointAddOn(), breakpoints);
    EXPECT_EQ(sourceNames(*b.getEventAddOn()),
              (std::vector<std::string>{"TOLVI_STATE_CHANGED", "TOLVI_BREAKPOINT_HIT"}));
    EXPECT_NE(breakpoints->hitEventStreams(), nullptr);
}

TEST(InstanceBuilder, AnInstanceWithAnEventHandlerAlreadyIsRefusedAndLeftAsItWas) {
    TolviInstance instance(nullptr, "component.a", 0);
    TolviInstanceEvent own(&instance);
    instance.setEventHandler(&own);
    // The refusal has to come before the builder attaches anything: the checks that follow find
    // the instance's own handler still in place and its list with a single state source.
    EXPECT_THROW(instance.getBuilder(), TolviInternalError);
    EXPECT_EQ(instance.getEventHandler(), &own);
    EXPECT_EQ(sourceNames(own), std::vector<std::string>{"TOLVI_STATE_CHANGED"});
}

TEST(InstanceBuilder, ParametersGetTheDefaultsOfTheirTimeAndKeepThem) {
    TolviInstance instance(nullptr, "component.a", 0);
    TolviInstanceBuilder& b = *instance.getBuilder();
    b.beginResourceGroup("Parameters", "the parameters");
    // The returned reference points into the resource table, so it is read here, before the next
    // parameter is added and may move the entries.
    ResourceEntry& first = b.addParameter("first", 32, "a number");
    EXPECT_EQ(first.info.bitWidth, 32u);
    EXPECT_TRUE(first.info.hasParameterInfo);
    EXPECT_FALSE(first.info.hasRegisterInfo);
    EXPECT_EQ(first.info.type, "");
    // Both defaults change between two additions. A resource takes the delegates that are the
    // default at the moment it is added, so "first" keeps the old ones and "text" gets these.
    int reads = 0;
    b.setDefaultResourceReadDelegate(&reads, &readSeven);
    b.setDefaultResourceWriteDelegate(nullptr, &writeAccept);
    ResourceEntry& text = b.addStringParameter("text", "a text");
    EXPECT_EQ(text.info.type, "string");
    EXPECT_EQ(text.info.bitWidth, 0u);
    EXPECT_TRUE(text.info.hasParameterInfo);

    // This refers to the vector itself and so survives later additions; references to its elements
    // do not.
    const std::vector<ResourceEntry>& table = b.getResourceAddOn()->getResources();
    ASSERT_EQ(table.size(), 2u);
    ResourceReadResult result;
    const ResourceWriteValue value;
    const ResourceEntry& before = table[0];
    // The delegate is called the way the service stores it, function with its own object, so the
    // answer shows which default the resource took. Added before any default was set, this one
    // answers E_not_implemented for reads and writes.
    EXPECT_EQ(before.readDelegate.function(before.readDelegate.object, before.info, result),
              E_not_implemented);
    EXPECT_EQ(before.writeDelegate.function(before.writeDelegate.object, before.info, value),
              E_not_implemented);
    // Like the reference before it, this one is used up before the next addParameter(), which may
    // move the entries. The counter going to 1 proves that the object was stored along with the
    // function.
    const ResourceEntry& after = table[1];
    EXPECT_EQ(after.readDelegate.function(after.readDelegate.object, after.info, result), E_ok);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(after.writeDelegate.function(after.writeDelegate.object, after.info, value), E_ok);
    // A null function puts the default back for later resources.
    b.setDefaultResourceReadDelegate(nullptr, nullptr);
    const ResourceEntry& reset = b.addParameter("reset", 8, "");
    EXPECT_EQ(reset.readDelegate.function(reset.readDelegate.object, reset.info, result), E_not_implemented);
}

TEST(InstanceBuilder, RegisterOffsetAndCanonicalNumberAllOnesAreAbsentZeroIsPresent) {
    const struct {
        // All ones stands for absent, so 0 must count as a real value and all ones minus one is
        // the largest that can be given. For {0x40, kNone} the register has an address offset and
        // no canonical number.
        uint64_t offset;
        uint64_t canonical;
    } cases[] = {{kNone, kNone}, {0, 0}, {0x40, kNone}, {kNone, 17}, {kNone - 1, kNone - 1}};
    TolviInstance instance(nullptr, "component.a", 0);
    TolviInstanceBuilder& b = *instance.getBuilder();
    b.beginResourceGroup("Core", "", kNone, "");
    // The registers of this loop share the name R and one group; they are told apart by id, and a
    // repeated name is accepted.
    for (const auto& c : cases) {
        const RegisterBuilder reg = b.addRegister("R", 64, "", c.offset, c.canonical);
        const RegisterInfo& info = reg.info->registerInfo;
        EXPECT_TRUE(reg.info->hasRegisterInfo);
        EXPECT_EQ(info.hasAddressOffset, c.offset != kNone);
        EXPECT_EQ(info.hasCanonicalRn, c.canonical != kNone);
        // The number is compared where its flag is set; what the field holds when the flag is
        // clear is left open.
        if (c.offset != kNone) {
            EXPECT_EQ(info.addressOffset, c.offset);
        }
        if (c.canonical != kNone) {
            EXPECT_EQ(info.canonicalRn, c.canonical);
        }
    }
    const RegisterBuilder text = b.addStringRegister("S", "a text");
    EXPECT_EQ(text.info->type, "string");
    EXPECT_EQ(text.info->bitWidth, 0u);
    EXPECT_FALSE(text.info->registerInfo.hasAddressOffset);
    EXPECT_FALSE(text.info->registerInfo.hasCanonicalRn);
    // The format text is stored as it is given. A register without a value still counts as a
    // register, not as a parameter.
    const RegisterBuilder none = b.addNoValueRegister("N", "no value", "%s");
    EXPECT_EQ(none.info->type, "noValue");
    EXPECT_EQ(none.info->format, "%s");
    EXPECT_TRUE(none.info->hasRegisterInfo);
}

TEST(InstanceBuilder, HandlesFindTheirRegisterAfterTheTableGrew) {
    TolviInstance instance(nullptr, "component.a", 0);
    TolviInstanceBuilder& b = *instance.getBuilder();
    b.beginResourceGroup("Core", "", 100, "");
    RegisterBuilder reg = b.addRegister("CTRL", 32, "control", 0x10, kNone);
    int reads = 0;
    // Good until the next addition, so the delegates and the mode are set right away. They are set
    // on the register before it has fields because a field copies them when it is made.
    ResourceEntry& entry = reg.entry();
    entry.readDelegate = {&reads, &readSeven};
    entry.writeDelegate = {nullptr, &writeAccept};
    entry.info.rwMode = "r";
    const uint64_t ctrl = reg.rscId;

    // Growth between uses of the handle, each step far beyond any spare capacity.
    const struct {
        const char* name;
        uint64_t lsb;
        uint64_t width;
        size_t growth;
    } fields[] = {{"EN", 0, 1, 200}, {"MODE", 1, 3, 1000}, {"LOGICAL", kNone, 8, 3000}};
    std::vector<uint64_t> fieldIds;
    for (const auto& f : fields) {
        for (size_t i = 0; i < f.growth; ++i)
            b.addRegister("filler" + std::to_string(i), 8, "");
        // The handle has to look its register up by id before copying mode and delegates from it;
        // going through the pointer it held before the fillers were added would read freed memory.
        const FieldBuilder field = f.lsb == kNone ? reg.addLogicalField(f.name, f.width, "a field")
                                                  : reg.addField(f.name, f.lsb, f.width, "a field");
        // The field is made after the register moved; both pointers are fresh.
        ASSERT_EQ(reg.info, &b.getResourceAddOn()->findResource(ctrl)->info);
        EXPECT_EQ(reg.info->name, "CTRL");
        // The field handle points back to the local register handle, so it must not outlive it.
        EXPECT_EQ(field.parent, &reg);
        EXPECT_EQ(field.builder, &b);
        EXPECT_EQ(field.info, &b.getResourceAddOn()->findResource(field.rscId)->info);
        // Ids are kept for the second loop, not pointers: the fillers of the next turn move the
        // entries again.
        fieldIds.push_back(field.rscId);
    }
    // Read back after the last growth, each field must still carry what it took from CTRL: mode
    // "r", the counting read delegate and the accepting write delegate. LOGICAL keeps kNone as its
    // bit offset and 8 as its width.
    for (size_t i = 0; i < fieldIds.size(); ++i) {
        const ResourceEntry& field = *b.getResourceAddOn()->findResource(fieldIds[i]);
        SCOPED_TRACE(field.info.name);
        EXPECT_EQ(field.info.name, fields[i].name);
        EXPECT_EQ(field.info.parentRscId, ctrl);
        EXPECT_EQ(field.info.rwMode, "r");
        EXPECT_EQ(field.info.bitWidth, fields[i].width);
        EXPECT_TRUE(field.info.hasRegisterInfo);
        EXPECT_EQ(field.info.registerInfo.lsbOffset, fields[i].lsb);
        EXPECT_EQ(field.info.type, "");
        EXPECT_EQ(field.readDelegate.object, &reads);
        EXPECT_EQ(field.readDelegate.function, &readSeven);
        EXPECT_EQ(field.writeDelegate.function, &writeAccept);
        // Sub-resource ids go on counting through the group.
        EXPECT_NE(field.info.subRscId, kNone);
    }
}

TEST(InstanceBuilder, AResourceBeforeAnyGroupThrowsAndAddsNothing) {
    TolviInstance instance(nullptr, "component.a", 0);
    TolviInstanceBuilder& b = *instance.getBuilder();
    // Both events are opened before the failing additions so that the test can see whether a
    // refused register was listed in them.
    b.beginRegisterReadEvent("READS", "reads");
    b.beginRegisterUpdateEvent("WRITES", "writes");
    EXPECT_THROW(b.addRegister("R", 32, ""), TolviInternalError);
    EXPECT_THROW(b.addParameter("P", 32, ""), TolviInternalError);
    EXPECT_THROW(b.addStringRegister("S", ""), TolviInternalError);
    EXPECT_TRUE(b.getResourceAddOn()->getResources().empty());
    // The group is checked before the id is recorded. An id left here without a resource would
    // make finalizing the event fail later on.
    EXPECT_TRUE(b.currentReadEvent()->rscIds.empty());
    EXPECT_TRUE(b.currentUpdateEvent()->rscIds.empty());

    b.beginResourceGroup("Core", "");
    RegisterBuilder reg = b.addRegister("R", 32, "");
    // A field needs a group too; the one open now is fine.
    EXPECT_NO_THROW(reg.addField("F", 0, 1, ""));
}

TEST(InstanceBuilder, TagsOnlyOnResourcesThatExist) {
    TolviInstance instance(nullptr, "component.a", 0);
    TolviInstanceBuilder& b = *instance.getBuilder();
    // Nothing added yet: the table is empty and must stay so.
    EXPECT_THROW(b.setResourceTag(0, "pc"), TolviInternalError);
    b.beginResourceGroup("Core", "");
    const uint64_t pc = b.addRegister("PC", 64, "").rscId;
    // The table holds one entry, so 1 equals its size and catches a bound that is off by one; 1000
    // is far outside, and kNone would catch a bound computed by adding to the id.
    for (uint64_t bad : {uint64_t(1), uint64_t(1000), kNone})
        EXPECT_THROW(b.setResourceTag(bad, "pc"), TolviInternalError);
    ASSERT_EQ(b.getResourceAddOn()->getResources().size(), 1u);
    EXPECT_TRUE(b.getResourceAddOn()->getResources()[0].info.tags.empty());
    b.setResourceTag(pc, "pc");
    const TolviValueMap& tags = b.getResourceAddOn()->getResources()[0].info.tags;
    ASSERT_EQ(tags.count("pc"), 1u);
    // A tag is a boolean true stored under its name.
    EXPECT_EQ(tags.at("pc"), TolviValue::makeBool(true));
}

TEST(InstanceBuilder, CanonicalSchemesAreInstanceProperties) {
    TolviInstance instance(nullptr, "component.a", 0);
    TolviInstanceBuilder& b = *instance.getBuilder();
    b.setPropertyCanonicalRnScheme("scheme-a");
    b.setPropertyCanonicalMsnScheme("space-scheme-a");
    // Setting a scheme again replaces the value, so the property ends as "scheme-b", and the
    // memory scheme set in between stays as it was.
    b.setPropertyCanonicalRnScheme("scheme-b");
    const auto props = instance.getInstanceProperties();
    EXPECT_EQ(props.at("register.canonicalRnScheme"), TolviValue::makeString("scheme-b"));
    EXPECT_EQ(props.at("memory.canonicalMsnScheme"), TolviValue::makeString("space-scheme-a"));
}

// Through a real global instance: a client lists the sources, sets a breakpoint and opens a stream
// on it; the instance then goes with its builder and its add-ons while the stream is enabled.
TEST(InstanceBuilder, AnInstanceGoesWithItsAddOnsWhileAClientHoldsAStream) {
    // Declared first and so destroyed last: it is still there while the instances below are torn
    // down.
    LogCapture log;
    TolviGlobalInstance gi;
    TolviInstance client(&gi, "client.debugger", kTolviThrowOnFailedRegistration);
    // On the heap so that the test can end the model while the client lives on. The reference b
    // dies with it and is not used after the reset.
    auto model = std::make_unique<TolviInstance>(&gi, "component.model", kTolviThrowOnFailedRegistration);
    TolviInstanceBuilder& b = *model->getBuilder();
    // Every slot filled, so that all of them go with the instance.
    b.getResourceAddOn();
    b.getBreakpointAddOn();
    b.getMemoryAddOn();
    b.getImageAddOn();
    b.getImageCallbackAddOn();
    b.getStepAddOn();
    b.getPerInstanceExecutionAddOn();
    b.getTableAddOn();
    b.getDisassemblerAddOn();
    b.getDebuggableStateAddOn();
    b.getSemihostingAddOn();
    b.getCheckpointAddOn();
    // Kept apart because the id is still needed for a call after the model is gone.
    const uint64_t target = model->getInstanceId();

    const TolviMessageView sources = call(client, "event_getEventSources", target);
    ASSERT_EQ(sources.errorCode, 0) << sources.params;
    EXPECT_NE(sources.params.find("TOLVI_STATE_CHANGED"), std::string::npos);
    EXPECT_NE(sources.params.find("TOLVI_BREAKPOINT_HIT"), std::string::npos);

    const TolviMessageView code = call(client, "breakpoint_set", target, [](TolviU64JsonWriter& p) {
        p.addMemberString("type", "code");
        p.addMemberU64("address", 0x1000);
        p.addMemberU64("spaceId", 0);
    });
    // The component left its delegate alone.
    EXPECT_EQ(code.errorCode, E_not_implemented);
    EXPECT_EQ(code.params, "Fail to set the breakpoint");

    const TolviMessageView stream = call(client, "eventStream_create", target, [&](TolviU64JsonWriter& p) {
        p.addMemberU64("evSrcId", 1); // TOLVI_BREAKPOINT_HIT, after the state source
        p.addMemberU64("ecInstId", client.getInstanceId());
    });
    ASSERT_EQ(stream.errorCode, 0) << stream.params;
    // Confirms that the id 1 sent by the client was that of the hit source.
    ASSERT_EQ(b.getEventAddOn()->source(1).name, "TOLVI_BREAKPOINT_HIT");
    ASSERT_EQ(b.getBreakpointAddOn()->hitEventStreams()->size(), 1u);
    // The stream is still open here; the client has not destroyed it. The instance must clean up
    // by itself, and a later call to its id gets an error answer.
    model.reset();
    EXPECT_EQ(call(client, "event_getEventSources", target).errorCode, E_unknown_instance_id);
}

// An instance that goes is unregistered while its add-ons still serve: nobody can reach an add-on
// that is gone.
TEST(InstanceBuilder, AnInstanceUnregistersBeforeItsAddOnsGo) {
    TolviGlobalInstance gi;
    TolviInstance watcher(&gi, "client.watcher", kTolviThrowOnFailedRegistration);
    auto model = std::make_unique<TolviInstance>(&gi, "component.model", kTolviThrowOnFailedRegistration);
    model->getBuilder()->getMemoryAddOn();
    ASSERT_NE(model->getEventHandler(), nullptr);
    // unique_ptr::reset() clears its pointer before it deletes the object, so model.get() would be
    // null inside the callback; the raw pointer still leads to the instance being destroyed.
    TolviInstance* going = model.get();
    // A list rather than a flag: comparing it with one true value also proves that the removal was
    // reported exactly once.
    std::vector<bool> addOnsAtRemoval;
    watcher.addInstanceRegistryChangedCallback([&](uint64_t, const std::map<std::string, TolviValue>& fields,
                                                   uint64_t, uint64_t, bool, std::string&) {
        // Other registry changes, and those of other instances, are let through without a record.
        if (fields.at("EVENT").data == "removed" && fields.at("INST_NAME").data == "component.model")
            addOnsAtRemoval.push_back(going->getEventHandler() != nullptr);
        return 0;
    });
    model.reset();
    EXPECT_EQ(addOnsAtRemoval, std::vector<bool>{true});
}

} // namespace
