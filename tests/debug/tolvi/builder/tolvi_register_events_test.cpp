// Register read and update events as the builder works them out from the registers they cover, and
// register breakpoints served through the events' emitters.

#include "debug/tolvi/builder/tolvi_instance_builder.h"
#include "tests/debug/tolvi/global/global_test_support.h"
#include "tests/debug/tolvi/tolvi_test_words.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace gitest;

using tolvitest::kNone;

// Null means that no source of that name is declared, which the tests use to show that an event
// was held back. Otherwise the pointer leads to the add-on's own entry, not to a copy.
const EventSourceEntry* findSource(TolviInstanceEvent& events, const std::string& name) {
    for (size_t i = 0; i < events.sourceCount(); ++i)
        if (events.source(i).name == name) return &events.source(i);
    return nullptr;
}

std::vector<std::string> fieldNames(const EventSourceInfo& source) {
    std::vector<std::string> names;
    for (const EventSourceFieldInfo& f : source.fields)
        names.push_back(f.name);
    return names;
}

class RegisterEventsTest : public ::testing::Test {
protected:
    RegisterEventsTest() : instance(nullptr, "component.regs", 0), b(*instance.getBuilder()) {
        b.beginResourceGroup("Core", "core registers");
    }
    // Adds a register of a given type to the events that are current. With an empty type the
    // builder's addRegister() does both steps; other types go in through the resource service,
    // which knows nothing of the events, so the id has to be listed by hand.
    uint64_t addRegister(const std::string& type, uint64_t bitWidth, const std::string& name = "R") {
        if (type.empty()) return b.addRegister(name, bitWidth, name + " register").rscId;
        // Other types straight through the resource service, then into the current events.
        ResourceEntry& entry = b.getResourceAddOn()->addResource(type, name, name + " register");
        // The width is set through the reference before anything else is added. The event does not
        // need it yet: widths and types are read when the event is finalized.
        entry.info.bitWidth = bitWidth;
        b.addRegisterToRegisterEvents(entry.info.rscId);
        return entry.info.rscId;
    }

    // Must stay above the builder reference, which is initialized from it; members are initialized
    // in the order of their declaration.
    TolviInstance instance;
    TolviInstanceBuilder& b;
};

TEST_F(RegisterEventsTest, NewEventsHaveTheirFieldsInOrder) {
    RegisterEventRecord& read = b.beginRegisterReadEvent("REG_READ", "register reads");
    EXPECT_EQ(fieldNames(read.source), (std::vector<std::string>{"REGISTER", "DEBUG", "VALUE"}));
    // The read record is used again below: beginning another event leaves references to earlier
    // records intact.
    RegisterEventRecord& update = b.beginRegisterUpdateEvent("REG_UPDATE", "");
    EXPECT_EQ(fieldNames(update.source),
              (std::vector<std::string>{"REGISTER", "DEBUG", "OLD_VALUE", "NEW_VALUE"}));
    // The value fields start with an empty type and size 0, since neither is known until the
    // registers are; the other fields are complete from the beginning.
    const struct {
        const EventSourceFieldInfo& field;
        const char* type;
        uint64_t size;
        const char* description;
    } expected[] = {
        {read.source.fields[0], "uint", 8, "The Tolvi rscId of the register accessed."},
        {read.source.fields[1], "bool", 1, "True if the read originated from a debug access."},
        {read.source.fields[2], "", 0, "The value that was read."},
        {update.source.fields[1], "bool", 1, "True if the update originated from a debug access."},
        {update.source.fields[2], "", 0, "The value that would have been read before the access was made."},
        {update.source.fields[3], "", 0, "The value that would be read after the access was made."},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.field.name);
        EXPECT_EQ(e.field.type, e.type);
        EXPECT_EQ(e.field.size, e.size);
        EXPECT_EQ(e.field.description, e.description);
    }
    EXPECT_EQ(read.source.description, "register reads");
    // kNone marks an event that is not declared; the event add-on gives out the id when the
    // builder finalizes it.
    EXPECT_EQ(read.source.evSrcId, kNone);
    EXPECT_FALSE(read.source.counter);
    EXPECT_FALSE(read.source.hasSideEffects);
    EXPECT_EQ(read.emitter, nullptr);
    // The create-stream delegate answers E_not_implemented until an emitter is given.
    EventStream* stream = nullptr;
    EXPECT_EQ(read.source.createStream(stream, read.source, {}), E_not_implemented);
    EXPECT_EQ(stream, nullptr);
}

// Value field type and size from the registers of one event, for reads and updates alike.
TEST_F(RegisterEventsTest, ValueFieldsFollowTheTypesAndWidthsOfTheRegisters) {
    struct Reg {
        const char* type;
        uint64_t bits;
    };
    // The widest register decides the size: whole bytes, a remainder dropped, then rounded up to a
    // power of two. 23 bits give 2 bytes, 24 bits give 3 and so 4, 39 bits still 4, 40 bits give 5
    // and so 8. Fewer than 8 bits give 0. From 72 bits on, 9 whole bytes no longer fit 8, and the
    // type turns into an array of size 0.
    const struct {
        std::vector<Reg> regs;
        // An empty type counts as numeric, and noValue changes neither type nor size. Once one
        // numeric register needs the array, signed registers may join it in either order, whereas
        // signed and unsigned ones that both fit 8 bytes do not mix.
        const char* type;
        uint64_t size;
        // Floating point and strings mix with no other type in these cases, not even with an
        // array. An unknown type such as "vector" gets a message of its own, different from that
        // of a mismatch.
        const char* error; // null: declared
    } cases[] = {
        {{{"", 32}, {"", 8}}, "uint", 4, nullptr},
        {{{"", 8}, {"", 32}}, "uint", 4, nullptr},
        {{{"", 12}}, "uint", 1, nullptr},
        {{{"", 1}}, "uint", 0, nullptr},
        {{{"", 7}}, "uint", 0, nullptr},
        {{{"", 8}}, "uint", 1, nullptr},
        {{{"", 15}}, "uint", 1, nullptr},
        {{{"", 16}}, "uint", 2, nullptr},
        {{{"", 23}}, "uint", 2, nullptr},
        {{{"", 24}}, "uint", 4, nullptr},
        {{{"", 39}}, "uint", 4, nullptr},
        {{{"", 40}}, "uint", 8, nullptr},
        {{{"", 64}}, "uint", 8, nullptr},
        {{{"", 71}}, "uint", 8, nullptr},
        {{{"", 72}}, "uint[]", 0, nullptr},
        {{{"", 128}}, "uint[]", 0, nullptr},
        {{{"", 64}, {"", 128}}, "uint[]", 0, nullptr},
        {{{"", 128}, {"", 32}}, "uint[]", 0, nullptr},
        {{{"", 128}, {"numericSigned", 32}}, "uint[]", 0, nullptr},
        {{{"numericSigned", 64}, {"", 128}}, "uint[]", 0, nullptr},
        {{{"numeric", 16}, {"noValue", 0}}, "uint", 2, nullptr},
        {{{"numericSigned", 16}, {"numericSigned", 64}}, "int", 8, nullptr},
        {{{"numericFp", 32}, {"numericFp", 64}}, "float", 8, nullptr},
        {{{"string", 0}}, "string", 0, nullptr},
        {{{"", 128}, {"numericFp", 64}}, nullptr, 0, "Register event has mismatched resource types"},
        {{{"numeric", 32}, {"numericSigned", 32}},
         nullptr,
         0,
         "Register event has mismatched resource types"},
        {{{"", 32}, {"string", 0}}, nullptr, 0, "Register event has mismatched resource types"},
        {{{"numericFp", 64}, {"", 8}}, nullptr, 0, "Register event has mismatched resource types"},
        {{{"vector", 32}}, nullptr, 0, "Invalid resource type"},
    };
    for (bool update : {false, true}) {
        for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
            const auto& c = cases[i];
            const std::string name = (update ? "UPDATE_" : "READ_") + std::to_string(i);
            SCOPED_TRACE(name);
            // A faulty event stays pending: every case has an instance of its own.
            TolviInstance own(nullptr, "component.case", 0);
            TolviInstanceBuilder& ob = *own.getBuilder();
            ob.beginResourceGroup("Core", "");
            // The event is begun before its registers are added because a register is listed in
            // the events that are current at that moment.
            RegisterEventRecord& record =
                update ? ob.beginRegisterUpdateEvent(name, "") : ob.beginRegisterReadEvent(name, "");
            for (const Reg& r : c.regs) {
                ResourceEntry& entry = ob.getResourceAddOn()->addResource(r.type, "R", "");
                entry.info.bitWidth = r.bits;
                ob.addRegisterToRegisterEvents(entry.info.rscId);
            }
            // Taken just before finalizing, so that a failing case can show that no source was
            // added.
            const size_t sources = ob.getEventAddOn()->sourceCount();
            // One block serves both outcomes: getting past the call demands a case without an
            // error text, and an exception demands a case with exactly that text.
            try {
                if (update)
                    ob.finalizeRegisterUpdateEvents();
                else
                    ob.finalizeRegisterReadEvents();
                EXPECT_EQ(c.error, nullptr);
            } catch (const TolviInternalError& e) {
                ASSERT_NE(c.error, nullptr) << e.getMessage();
                EXPECT_EQ(e.getMessage(), c.error);
                // The faulty event stays pending, untouched, and nothing was declared.
                EXPECT_EQ(ob.getEventAddOn()->sourceCount(), sources);
                const auto& pending = update ? ob.pendingUpdateEvents() : ob.pendingReadEvents();
                ASSERT_EQ(pending.size(), 1u);
                // The same record, not a copy of it, so the reference given out by begin stays
                // good after a failure.
                EXPECT_EQ(pending.front().get(), &record);
                // The register list and the value type are written when everything has been
                // checked. Entries left over from a failed attempt would show up twice after
                // another one.
                EXPECT_TRUE(record.source.fields[0].enums.empty());
                EXPECT_EQ(record.source.fields[2].type, "");
                continue;
            }
            const EventSourceEntry* source = findSource(*ob.getEventAddOn(), name);
            ASSERT_NE(source, nullptr);
            // Reads carry VALUE in field 2, updates OLD_VALUE and NEW_VALUE in fields 2 and 3.
            // Both values of an update get the same type and size.
            const size_t values = update ? 2 : 1;
            ASSERT_EQ(source->fields.size(), 2 + values);
            for (size_t v = 2; v < 2 + values; ++v) {
                EXPECT_EQ(source->fields[v].type, c.type);
                EXPECT_EQ(source->fields[v].size, c.size);
            }
            EXPECT_TRUE(ob.pendingReadEvents().empty());
            EXPECT_TRUE(ob.pendingUpdateEvents().empty());
        }
    }
}

TEST_F(RegisterEventsTest, RegistersAreListedInOrderAndOnlyWhileTheirEventIsCurrent) {
    b.beginRegisterReadEvent("REG_READ", "reads");
    const uint64_t pc = b.addRegister("PC", 64, "program counter").rscId;
    const uint64_t sp = b.addRegister("SP", 64, "stack pointer").rscId;
    // Closes the event to further registers without declaring it; it stays in the pending list,
    // from which the same name can take it up again.
    b.resetRegisterReadEvent();
    const uint64_t lonely = b.addRegister("LONELY", 32, "in no event").rscId;
    // Beginning the same name again takes the pending event up where it was.
    RegisterEventRecord& again = b.beginRegisterReadEvent("REG_READ", "");
    EXPECT_EQ(again.source.description, "reads");
    EXPECT_EQ(again.source.fields.size(), 3u);
    // Listing does not look at the type, so a string register goes in next to numeric ones; the
    // mismatch would come out when the event is finalized.
    const uint64_t flags = b.addStringRegister("FLAGS", "flag names").rscId;
    EXPECT_EQ(again.rscIds, (std::vector<uint64_t>{pc, sp, flags}));
    EXPECT_EQ(b.pendingReadEvents().size(), 1u);
    EXPECT_TRUE(b.pendingUpdateEvents().empty());
    // A string register after numeric ones does not fit: the event is made of the numeric ones.
    b.resetRegisterReadEvent();
    again.rscIds.pop_back();

    // Finalizing takes the record off the pending list, so the reference to it is not used from
    // here on and the checks turn to the declared source.
    b.finalizeRegisterReadEvents();
    EXPECT_EQ(b.currentReadEvent(), nullptr);
    EXPECT_TRUE(b.pendingReadEvents().empty());
    const EventSourceEntry* source = findSource(*b.getEventAddOn(), "REG_READ");
    ASSERT_NE(source, nullptr);
    const std::vector<EnumElementInfo>& enums = source->fields[0].enums;
    // The ids of the event have become the enum of its REGISTER field: the value is the id, the
    // symbol the register's name and the description the register's own. This is how a client
    // turns a reported id into a name.
    ASSERT_EQ(enums.size(), 2u);
    EXPECT_EQ(enums[0].value, TolviValue::makeU64(pc));
    EXPECT_EQ(enums[0].symbol, "PC");
    EXPECT_EQ(enums[0].description, "program counter");
    EXPECT_EQ(enums[1].value, TolviValue::makeU64(sp));
    EXPECT_EQ(enums[1].symbol, "SP");
    EXPECT_TRUE(source->fields[1].enums.empty());
    EXPECT_EQ(b.registerEventEmitters().count(lonely), 0u);
}

TEST_F(RegisterEventsTest, AnEventWithoutRegistersIsNotDeclaredAndItsEmitterKeepsItsId) {
    RegisterEventEmitter emitter;
    // An arbitrary mark that shows whether finalizing writes to the emitter.
    emitter.evSrcId = 1234;
    RegisterEventRecord& record = b.beginRegisterUpdateEvent("EMPTY", &emitter);
    EXPECT_EQ(record.emitter, &emitter);
    // Beginning the event ties the emitter to the instance and to its breakpoint add-on; the
    // source id follows when the event is declared.
    EXPECT_EQ(emitter.instance, &instance);
    EXPECT_EQ(emitter.breakpointAddOn, b.getBreakpointAddOn());
    // Counted after the breakpoint add-on exists, because making that one declares a source by
    // itself and would upset the comparison.
    const size_t sources = b.getEventAddOn()->sourceCount();
    b.finalizeRegisterUpdateEvents();
    EXPECT_EQ(b.getEventAddOn()->sourceCount(), sources);
    EXPECT_EQ(findSource(*b.getEventAddOn(), "EMPTY"), nullptr);
    EXPECT_EQ(emitter.evSrcId, 1234u);
    // Having no registers is not a failure: the event is dropped without an exception and does not
    // stay pending.
    EXPECT_TRUE(b.pendingUpdateEvents().empty());
    EXPECT_TRUE(b.registerEventEmitters().empty());
}

// Each event leaves the pending list as soon as it is declared: after a failure part-way nothing
// refers to an event that is gone (the sanitizer build catches a stale current event).
TEST_F(RegisterEventsTest, AFailurePartWayLeavesOnlyTheEventsNotYetDeclared) {
    RegisterEventEmitter good;
    RegisterEventEmitter bad;
    RegisterEventEmitter later;
    // Beginning an event replaces the current read event, so each of the registers below lands in
    // the one event begun just before it.
    b.beginRegisterReadEvent("GOOD", &good);
    const uint64_t a = addRegister("", 32, "A");
    b.beginRegisterReadEvent("BAD", &bad);
    // A numeric and a floating-point register cannot share one value type, which is what makes BAD
    // fail.
    const uint64_t x = addRegister("numeric", 32, "X");
    const uint64_t y = addRegister("numericFp", 32, "Y");
    b.beginRegisterReadEvent("LATER", &later);
    const uint64_t z = addRegister("", 8, "Z");
    b.beginRegisterReadEvent("GOOD", &good); // current again

    // Events are declared in the order in which they were first begun: GOOD goes through, BAD
    // throws, and LATER is not reached although nothing is wrong with it.
    EXPECT_THROW(b.finalizeRegisterReadEvents(), TolviInternalError);
    ASSERT_NE(findSource(*b.getEventAddOn(), "GOOD"), nullptr);
    EXPECT_EQ(good.evSrcId, findSource(*b.getEventAddOn(), "GOOD")->evSrcId);
    EXPECT_EQ(findSource(*b.getEventAddOn(), "BAD"), nullptr);
    EXPECT_EQ(findSource(*b.getEventAddOn(), "LATER"), nullptr);
    // GOOD was current and has left the pending list. A pointer kept to it would make the next
    // register write into a record that no longer exists.
    EXPECT_EQ(b.currentReadEvent(), nullptr);
    ASSERT_EQ(b.pendingReadEvents().size(), 2u);
    EXPECT_EQ(b.pendingReadEvents().front()->source.name, "BAD");
    EXPECT_EQ(b.pendingReadEvents().front()->rscIds, (std::vector<uint64_t>{x, y}));
    EXPECT_EQ(b.pendingReadEvents().back()->source.name, "LATER");
    // An emitter learns its source id when its event is declared, so this one still has none.
    EXPECT_EQ(bad.evSrcId, kNone);
    // Only the declared event serves breakpoints.
    EXPECT_EQ(b.registerEventEmitters().size(), 1u);
    // The map leads from a register id to a pair of emitters, of which the first serves reads.
    // Entries are made as an event is declared, so the registers of BAD and LATER have none.
    EXPECT_EQ(b.registerEventEmitters().at(a).first, &good);
    EXPECT_EQ(b.registerEventEmitters().count(x), 0u);
    EXPECT_EQ(b.registerEventEmitters().count(z), 0u);
    // Registers added now go into no event.
    addRegister("", 8, "AFTER");
    // With no current event, the register added after the failure must not slip into LATER, the
    // last one pending.
    EXPECT_EQ(b.pendingReadEvents().back()->rscIds, std::vector<uint64_t>{z});
    // A second attempt fails on the same event again, unchanged.
    EXPECT_THROW(b.finalizeRegisterReadEvents(), TolviInternalError);
    EXPECT_EQ(b.pendingReadEvents().size(), 2u);
    // Two failed attempts have left the record as it was, with no register entered in its enum.
    EXPECT_TRUE(b.pendingReadEvents().front()->source.fields[0].enums.empty());
}

TEST_F(RegisterEventsTest, ANullEmitterBeginsNothing) {
    // The cast selects the overload that takes an emitter rather than the one that takes a
    // description.
    EXPECT_THROW(b.beginRegisterReadEvent("NULL_READ", static_cast<RegisterEventEmitter*>(nullptr)),
                 TolviInternalError);
    EXPECT_THROW(b.beginRegisterUpdateEvent("NULL_UPDATE", static_cast<RegisterEventEmitter*>(nullptr)),
                 TolviInternalError);
    EXPECT_TRUE(b.pendingReadEvents().empty());
    EXPECT_TRUE(b.pendingUpdateEvents().empty());
    EXPECT_EQ(b.currentReadEvent(), nullptr);
}

TEST_F(RegisterEventsTest, AnUnknownRegisterOrADuplicateNameIsAnError) {
    b.beginRegisterUpdateEvent("GHOST", "");
    // Listing accepts an id that no resource has; the lookup happens when the event is finalized,
    // and the error comes from there.
    b.addRegisterToRegisterEvents(99);
    try {
        b.finalizeRegisterUpdateEvents();
        FAIL();
    } catch (const TolviInternalError& e) {
        EXPECT_EQ(e.getMessage(), "Register event is associated with invalid resource");
    }
    // A new instance, because GHOST is still pending in the first one and would fail again before
    // any other event got its turn.
    TolviInstance other(nullptr, "component.other", 0);
    TolviInstanceBuilder& ob = *other.getBuilder();
    ob.beginResourceGroup("Core", "");
    // The name of the source that the builder declares for itself, so the event add-on refuses it.
    // The registers are in order here; the error comes from declaring the event, and it leaves the
    // event pending.
    ob.beginRegisterUpdateEvent("TOLVI_STATE_CHANGED", "");
    ob.addRegister("R", 8, "");
    try {
        ob.finalizeRegisterUpdateEvents();
        FAIL();
    } catch (const TolviInternalError& e) {
        EXPECT_EQ(e.getMessage(), "Duplicate event source added");
    }
    EXPECT_EQ(ob.pendingUpdateEvents().size(), 1u);
}

// A client lists a declared register event as the builder laid it out.
TEST(RegisterEventsProtocol, ADeclaredEventAsAClientSeesIt) {
    LogCapture log;
    TolviGlobalInstance gi;
    TolviInstance client(&gi, "client.debugger", kTolviThrowOnFailedRegistration);
    // Declared before the model and so destroyed after it: the builder keeps a pointer to the
    // emitter.
    RegisterEventEmitter emitter;
    TolviInstance model(&gi, "component.model", kTolviThrowOnFailedRegistration);
    TolviInstanceBuilder& b = *model.getBuilder();
    b.beginResourceGroup("Core", "");
    b.beginRegisterUpdateEvent("REG_UPDATE", &emitter);
    b.addRegister("CTRL", 16, "control");
    // With 16 and 12 bits the wider register decides, so both value fields are listed with size 2.
    b.addRegister("DATA", 12, "data");
    b.finalizeRegisterUpdateEvents();

    const TolviMessageView source =
        call(client, "event_getEventSource", model.getInstanceId(),
             [](TolviU64JsonWriter& p) { p.addMemberString("name", "REG_UPDATE"); });
    ASSERT_EQ(source.errorCode, 0) << source.params;
    // The parts with several members also depend on the order name, type, size in the JSON text.
    for (const char* part : {"\"name\":\"REGISTER\"", "\"symbol\":\"CTRL\"", "\"symbol\":\"DATA\"",
                             "\"name\":\"OLD_VALUE\",\"type\":\"uint\",\"size\":2",
                             "\"name\":\"NEW_VALUE\",\"type\":\"uint\",\"size\":2"})
        EXPECT_NE(source.params.find(part), std::string::npos) << part << " in " << source.params;

    // A stream on the event is one of the emitter's.
    const TolviMessageView stream =
        call(client, "eventStream_create", model.getInstanceId(), [&](TolviU64JsonWriter& p) {
            // The emitter got this id from finalizing, so the component can hand it on without
            // looking the source up by name.
            p.addMemberU64("evSrcId", emitter.evSrcId);
            p.addMemberU64("ecInstId", client.getInstanceId());
        });
    ASSERT_EQ(stream.errorCode, 0) << stream.params;
    EXPECT_EQ(emitter.streams.size(), 1u);
    // One entry for each field of an update event: REGISTER, DEBUG, OLD_VALUE and NEW_VALUE.
    EXPECT_EQ(emitter.fieldUsage.size(), 4u);
}

// ---- breakpoints ----

// Records what the builder hands to the component.
struct ComponentDelegates {
    // A static function with an untyped object, as the builder's delegates require; the object
    // must be the ComponentDelegates that was registered with it. The breakpoint is copied, so
    // later checks see it as it was at the time of the call.
    static TolviErrorCode set(void* object, BreakpointInfo& info) {
        ComponentDelegates* self = static_cast<ComponentDelegates*>(object);
        self->setCalls.push_back(info);
        return self->answer;
    }
    static TolviErrorCode remove(void* object, BreakpointInfo& info) {
        ComponentDelegates* self = static_cast<ComponentDelegates*>(object);
        self->deleteCalls.push_back(info);
        return self->answer;
    }
    std::vector<BreakpointInfo> setCalls;
    std::vector<BreakpointInfo> deleteCalls;
    // Given back by both functions; a test sets it to an error to play a component that refuses.
    TolviErrorCode answer = E_ok;
};

// An emitter that counts what it was asked on top of what it keeps.
struct RecordingEmitter : RegisterEventEmitter {
    // Counts the call and then lets the base class do its work, so the list of breakpoints behaves
    // as in a plain emitter.
    void addRegisterBreakpoint(const BreakpointInfo& info) override {
        ++adds;
        RegisterEventEmitter::addRegisterBreakpoint(info);
    }
    void removeRegisterBreakpoint(uint64_t bptId) override {
        ++removes;
        RegisterEventEmitter::removeRegisterBreakpoint(bptId);
    }
    // In the order in which the emitter keeps them, so a comparison with a vector checks the order
    // too.
    std::vector<uint64_t> ids() const {
        std::vector<uint64_t> out;
        for (const BreakpointInfo& bp : registerBreakpoints)
            out.push_back(bp.bptId);
        return out;
    }
    int adds = 0;
    int removes = 0;
};

class RegisterBreakpointsTest : public ::testing::Test {
public:
    RegisterBreakpointsTest()
        : client(&gi, "client.debugger", kTolviThrowOnFailedRegistration),
          model(&gi, "component.model", kTolviThrowOnFailedRegistration), b(*model.getBuilder()) {
        // Builds the four situations a register can be in: watched for reads and updates, for
        // updates alone, for reads alone, or not at all. What counts is which events are current
        // while a register is added, so the order of begin, add and reset below must be kept.
        b.beginResourceGroup("Core", "");
        b.beginRegisterReadEvent("REG_READ", &reads);
        b.beginRegisterUpdateEvent("REG_UPDATE", &updates);
        both = b.addRegister("BOTH", 32, "").rscId;
        b.resetRegisterReadEvent();
        updateOnly = b.addRegister("UPDATE_ONLY", 32, "").rscId;
        b.resetRegisterUpdateEvent();
        // The same name takes the pending event up again, so READ_ONLY joins BOTH in one source
        // instead of starting a second one.
        b.beginRegisterReadEvent("REG_READ", &reads);
        readOnly = b.addRegister("READ_ONLY", 32, "").rscId;
        b.resetRegisterReadEvent();
        plain = b.addRegister("PLAIN", 32, "").rscId;
        // Until its event is finalized a register has no emitter in the builder's map, and its
        // breakpoints would go to the component.
        b.finalizeRegisterReadEvents();
        b.finalizeRegisterUpdateEvents();
    }

    // breakpoint_set of a register as a client sends it: the bptId, or the error code as a negative.
    int64_t set(uint64_t rscId, const char* rwMode) {
        const TolviMessageView answer =
            call(client, "breakpoint_set", model.getInstanceId(), [&](TolviU64JsonWriter& p) {
                p.addMemberString("type", "register");
                p.addMemberU64("rscId", rscId);
                // A null mode leaves the member out of the request, whereas "" sends it empty; the
                // cases try both.
                if (rwMode) p.addMemberString("rwMode", rwMode);
            });
        // Ids start at 0 or above and error codes are positive, so the sign tells them apart and
        // an id of 0 is still a success.
        if (answer.errorCode != 0) return -int64_t(answer.errorCode);
        return int64_t(std::stoull(answer.params));
    }
    int32_t remove(int64_t bptId) {
        return call(client, "breakpoint_delete", model.getInstanceId(),
                    [&](TolviU64JsonWriter& p) { p.addMemberU64("bptId", uint64_t(bptId)); })
            .errorCode;
    }
    std::string storedRwMode(int64_t bptId) {
        // Read from the breakpoint add-on, not from an emitter: it shows the mode the instance
        // itself has on record after the builder has narrowed it.
        const BreakpointInfo* info = b.getBreakpointAddOn()->getBreakpointInfo(uint64_t(bptId));
        return info ? info->rwMode : "(none)";
    }

    LogCapture log;
    // Comes before the client and the model, which register with it in their constructors and must
    // be gone before it is.
    TolviGlobalInstance gi;
    TolviInstance client;
    // The component keeps its emitters as long as its instance.
    RecordingEmitter reads;
    RecordingEmitter updates;
    TolviInstance model;
    TolviInstanceBuilder& b;
    uint64_t both = 0, updateOnly = 0, readOnly = 0, plain = 0;
};

TEST_F(RegisterBreakpointsTest, EachEventOfTheRegisterGetsTheBreakpointWithItsEffectiveMode) {
    // BOTH, UPDATE_ONLY and READ_ONLY have emitters, with BOTH holding two in one entry; PLAIN has
    // no entry.
    ASSERT_EQ(b.registerEventEmitters().size(), 3u);
    EXPECT_EQ(reads.evSrcId, findSource(*b.getEventAddOn(), "REG_READ")->evSrcId);
    EXPECT_EQ(updates.evSrcId, findSource(*b.getEventAddOn(), "REG_UPDATE")->evSrcId);
    const struct {
        // A pointer to a member, because the ids belong to the fixture and the table names the
        // register whose id is to be taken.
        uint64_t RegisterBreakpointsTest::*reg;
        const char* rwMode;
        int64_t error; // 0: set
        // The mode after narrowing. Without a mode, or with "rw", the breakpoint gets what the
        // register's events can serve: "rw" on UPDATE_ONLY becomes "w". A single mode that no
        // event serves, such as "r" there, is an error instead.
        const char* stored;
        bool inReads;
        bool inUpdates;
    } cases[] = {
        {&RegisterBreakpointsTest::both, "", 0, "rw", true, true},
        {&RegisterBreakpointsTest::both, nullptr, 0, "rw", true, true},
        {&RegisterBreakpointsTest::both, "rw", 0, "rw", true, true},
        {&RegisterBreakpointsTest::both, "r", 0, "r", true, false},
        {&RegisterBreakpointsTest::both, "w", 0, "w", false, true},
        {&RegisterBreakpointsTest::updateOnly, "", 0, "w", false, true},
        {&RegisterBreakpointsTest::updateOnly, "rw", 0, "w", false, true},
        {&RegisterBreakpointsTest::updateOnly, "r", E_error_setting_breakpoint, nullptr, false, false},
        {&RegisterBreakpointsTest::readOnly, "", 0, "r", true, false},
        {&RegisterBreakpointsTest::readOnly, "w", E_error_setting_breakpoint, nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(this->*c.reg) + " " + (c.rwMode ? c.rwMode : "(no rwMode)"));
        const int64_t id = set(this->*c.reg, c.rwMode);
        if (c.error) {
            EXPECT_EQ(id, -c.error);
            continue;
        }
        ASSERT_GE(id, 0) << "error " << -id;
        EXPECT_EQ(storedRwMode(id), c.stored);
        // Finds the breakpoint by its id and then also demands the narrowed mode and the right
        // register, so an emitter that was given the mode as requested fails the check.
        const auto has = [&](const RecordingEmitter& e) {
            for (const BreakpointInfo& bp : e.registerBreakpoints)
                if (bp.bptId == uint64_t(id)) return bp.rwMode == c.stored && bp.rscId == this->*c.reg;
            return false;
        };
        EXPECT_EQ(has(reads), c.inReads);
        EXPECT_EQ(has(updates), c.inUpdates);
        // Deleting has to reach the same emitters as setting did; for a "rw" breakpoint on BOTH
        // that means two lists.
        EXPECT_EQ(remove(id), 0);
        EXPECT_FALSE(has(reads));
        EXPECT_FALSE(has(updates));
    }
    // Also covers the refused cases: a request that ends in an error must not leave a breakpoint
    // in an emitter.
    EXPECT_TRUE(reads.registerBreakpoints.empty());
    EXPECT_TRUE(updates.registerBreakpoints.empty());
}

TEST_F(RegisterBreakpointsTest, EverythingElseGoesToTheComponent) {
    // Left at its defaults, the component answers E_not_implemented.
    EXPECT_EQ(set(plain, ""), -int64_t(E_not_implemented));
    const TolviMessageView code =
        call(client, "breakpoint_set", model.getInstanceId(), [](TolviU64JsonWriter& p) {
            p.addMemberString("type", "code");
            p.addMemberU64("address", 0x80);
            p.addMemberU64("spaceId", 0);
        });
    EXPECT_EQ(code.errorCode, E_not_implemented);

    ComponentDelegates component;
    b.setBreakpointSetDelegate(&component, &ComponentDelegates::set);
    b.setBreakpointDeleteDelegate(&component, &ComponentDelegates::remove);
    // With no emitter for the register, the component is handed the breakpoint with the mode the
    // client sent.
    const int64_t id = set(plain, "w");
    ASSERT_GE(id, 0);
    ASSERT_EQ(component.setCalls.size(), 1u);
    EXPECT_EQ(component.setCalls[0].rscId, plain);
    EXPECT_EQ(component.setCalls[0].rwMode, "w");
    EXPECT_EQ(remove(id), 0);
    ASSERT_EQ(component.deleteCalls.size(), 1u);
    EXPECT_EQ(component.deleteCalls[0].bptId, uint64_t(id));
    // Neither emitter was asked, for setting or on the way to it.
    EXPECT_EQ(reads.adds + updates.adds, 0);

    // A component's refusal is the client's error.
    component.answer = E_error_setting_breakpoint;
    EXPECT_EQ(set(plain, ""), -int64_t(E_error_setting_breakpoint));
}

TEST_F(RegisterBreakpointsTest, AnUnknownModeIsRefusedByTheEmittersAndPassedOnWithoutThem) {
    ComponentDelegates component;
    b.setBreakpointSetDelegate(&component, &ComponentDelegates::set);
    b.setBreakpointDeleteDelegate(&component, &ComponentDelegates::remove);
    BreakpointInfo info;
    // The builder's delegates are called directly here, without a client or the breakpoint add-on,
    // so the id is simply made up.
    info.bptId = 5;
    info.type = "register";
    info.rscId = both;
    info.rwMode = "x";
    // BOTH has emitters, so its mode has to be one the builder can split between reads and
    // updates. The refusal comes before any emitter is touched, and the component is not tried in
    // its place.
    EXPECT_EQ(b.registerBreakpointSetDelegate(info), E_invalid_rwMode);
    EXPECT_EQ(b.registerBreakpointDeleteDelegate(info), E_invalid_rwMode);
    EXPECT_EQ(reads.adds + updates.adds + reads.removes + updates.removes, 0);
    EXPECT_TRUE(component.setCalls.empty());

    // Without emitters the builder does not judge the mode; the component receives "x" unchanged
    // and decides.
    info.rscId = plain;
    EXPECT_EQ(b.registerBreakpointSetDelegate(info), E_ok);
    ASSERT_EQ(component.setCalls.size(), 1u);
    EXPECT_EQ(component.setCalls[0].rwMode, "x");
    EXPECT_EQ(b.registerBreakpointDeleteDelegate(info), E_ok);
    EXPECT_EQ(component.deleteCalls.size(), 1u);

    // A breakpoint of another type on a register with emitters is the component's too.
    info.type = "data";
    info.rscId = both;
    // The type is looked at as well as the register: having emitters matters for breakpoints of
    // type "register" and not for this one.
    EXPECT_EQ(b.registerBreakpointSetDelegate(info), E_ok);
    EXPECT_EQ(component.setCalls.size(), 2u);
}

TEST_F(RegisterBreakpointsTest, DeletingAModeWhoseEmitterIsMissingChangesNothing) {
    const int64_t id = set(updateOnly, "w");
    ASSERT_GE(id, 0);
    // A copy, so changing the mode below leaves the breakpoint on record at "w".
    BreakpointInfo info = *b.getBreakpointAddOn()->getBreakpointInfo(uint64_t(id));
    info.rwMode = "r";
    // UPDATE_ONLY has no emitter for reads, so mode "r" leaves nothing to remove: the answer is
    // still E_ok, and the update emitter keeps its breakpoint.
    EXPECT_EQ(b.registerBreakpointDeleteDelegate(info), E_ok);
    EXPECT_EQ(updates.ids(), std::vector<uint64_t>{uint64_t(id)});
    EXPECT_EQ(reads.removes + updates.removes, 0);
    // Goes by the recorded mode "w" and therefore reaches the update emitter.
    EXPECT_EQ(remove(id), 0);
    EXPECT_TRUE(updates.registerBreakpoints.empty());
}

TEST(RegisterEventEmitter, KeepsValidBreakpointsInOrderAndRemovesTheFirstOfAnId) {
    RegisterEventEmitter emitter;
    BreakpointInfo info;
    info.type = "register";
    info.rwMode = "r";
    try {
        // The register id has not been set yet and the mode is valid, so the error can come from
        // the id alone.
        emitter.addRegisterBreakpoint(info);
        FAIL();
    } catch (const TolviInternalError& e) {
        EXPECT_EQ(e.getMessage(), "Tried to set a register breakpoint with an invalid rscId");
    }
    info.rscId = 3;
    // Modes are compared as whole texts: "wr" is not taken for "rw".
    info.rwMode = "wr";
    try {
        emitter.addRegisterBreakpoint(info);
        FAIL();
    } catch (const TolviInternalError& e) {
        EXPECT_EQ(e.getMessage(), "Invalid register breakpoint");
    }
    EXPECT_TRUE(emitter.registerBreakpoints.empty());
    // Id 1 occurs twice with different modes, to show that an emitter accepts a repeated id and
    // which of the two goes first.
    const struct {
        uint64_t bptId;
        const char* rwMode;
    } adds[] = {{1, ""}, {2, "r"}, {1, "w"}, {3, "rw"}};
    for (const auto& a : adds) {
        info.bptId = a.bptId;
        info.rwMode = a.rwMode;
        emitter.addRegisterBreakpoint(info);
    }
    // From 1, 2, 1, 3 the first 1 is taken out, leaving 2, 1 with mode "w", and 3. Removing 42
    // finds nothing and changes nothing.
    emitter.removeRegisterBreakpoint(1);
    emitter.removeRegisterBreakpoint(42);
    ASSERT_EQ(emitter.registerBreakpoints.size(), 3u);
    EXPECT_EQ(emitter.registerBreakpoints[0].bptId, 2u);
    EXPECT_EQ(emitter.registerBreakpoints[1].bptId, 1u);
    EXPECT_EQ(emitter.registerBreakpoints[1].rwMode, "w");
    EXPECT_EQ(emitter.registerBreakpoints[2].bptId, 3u);
}

// ---- reporting accesses ----

// What the client got of one method, as JSON texts of the params.
std::vector<std::string> paramsOf(const RecordingProxy& proxy, uint64_t target, const std::string& method) {
    // The proxy's record is guarded by its mutex, so it is read under the lock and handed out as a
    // copy the caller can use without it. Entries of seen and targets belong together by index.
    std::lock_guard<std::mutex> lock(proxy.mutex);
    std::vector<std::string> out;
    for (size_t i = 0; i < proxy.seen.size(); ++i)
        if (proxy.seen[i].kind != 0xE2 && proxy.targets[i] == target && proxy.seen[i].method == method)
            out.push_back(proxy.seen[i].params);
    return out;
}

class RegisterReportsTest : public ::testing::Test {
public:
    RegisterReportsTest() {
        // Set when the client and the model already exist, so what they sent while registering is
        // not in the record.
        gi.setTolviProxyInterface(&proxy);
        b.beginResourceGroup("Core", "");
    }
    void stream(uint64_t evSrcId) {
        const TolviMessageView answer =
            call(client, "eventStream_create", model.getInstanceId(), [&](TolviU64JsonWriter& p) {
                p.addMemberU64("evSrcId", evSrcId);
                p.addMemberU64("ecInstId", client.getInstanceId());
            });
        // On failure this leaves the helper and marks the test as failed, but the calling test
        // goes on.
        ASSERT_EQ(answer.errorCode, 0) << answer.params;
    }
    std::vector<std::string> events(const std::string& source) {
        // A stream calls its client with the method "ec_" followed by the name of the source.
        return paramsOf(proxy, client.getInstanceId(), "ec_" + source);
    }

    LogCapture log;
    // Declared before the global instance, which is given a pointer to it, and so destroyed after
    // it.
    RecordingProxy proxy;
    TolviGlobalInstance gi;
    TolviInstance client{&gi, "client.debugger", kTolviThrowOnFailedRegistration};
    RegisterEventEmitter reads;
    RegisterEventEmitter updates;
    // Emitters live as long as the instance whose events they report.
    std::vector<std::unique_ptr<RegisterEventEmitter>> emitters;
    TolviInstance model{&gi, "component.model", kTolviThrowOnFailedRegistration};
    TolviInstanceBuilder& b = *model.getBuilder();
};

TEST_F(RegisterReportsTest, AccessesReachTheStreamsAndHitTheBreakpointsThatWatchThem) {
    b.beginRegisterReadEvent("REG_READ", &reads);
    b.beginRegisterUpdateEvent("REG_UPDATE", &updates);
    // Both events are current, so both registers are in both of them.
    const uint64_t ctrl = b.addRegister("CTRL", 16, "").rscId;
    const uint64_t other = b.addRegister("OTHER", 16, "").rscId;
    b.finalizeRegisterReadEvents();
    b.finalizeRegisterUpdateEvents();
    // Nobody listens yet: nothing is sent.
    reads.reportRead(ctrl, false, {0x1234}, 10);
    EXPECT_TRUE(events("REG_READ").empty());

    stream(reads.evSrcId);
    stream(updates.evSrcId);
    stream(1); // TOLVI_BREAKPOINT_HIT
    // No mode is given, so the breakpoint becomes "rw" and is kept by the read and the update
    // emitter alike, under one id.
    const TolviMessageView set =
        call(client, "breakpoint_set", model.getInstanceId(), [&](TolviU64JsonWriter& p) {
            p.addMemberString("type", "register");
            p.addMemberU64("rscId", ctrl);
        });
    ASSERT_EQ(set.errorCode, 0) << set.params;
    // Kept as the text that was sent, to be looked for in the hit events.
    const std::string bptId = set.params;

    reads.reportRead(ctrl, false, {0x1234}, 50, 0x400, 1);
    updates.reportUpdate(ctrl, true, {1}, {2}, 60);   // a debugger's write: no hit
    updates.reportUpdate(other, false, {3}, {4}, 70); // no breakpoint on it
    updates.reportUpdate(ctrl, false, {2}, {0xFFFF}, 80);

    const std::vector<std::string> read = events("REG_READ");
    ASSERT_EQ(read.size(), 1u);
    for (const std::string& part : {"\"REGISTER\":" + std::to_string(ctrl), std::string("\"DEBUG\":false"),
                                    std::string("\"VALUE\":4660"), std::string("\"time\":50")})
        EXPECT_NE(read[0].find(part), std::string::npos) << part << " in " << read[0];
    const std::vector<std::string> update = events("REG_UPDATE");
    // The update stream gets the debugger's write and the write to OTHER as well. Those two
    // conditions hold back a hit, not the report of the access.
    ASSERT_EQ(update.size(), 3u);
    EXPECT_NE(update[0].find("\"DEBUG\":true,\"OLD_VALUE\":1,\"NEW_VALUE\":2"), std::string::npos)
        << update[0];
    EXPECT_NE(update[1].find("\"REGISTER\":" + std::to_string(other)), std::string::npos) << update[1];
    EXPECT_NE(update[2].find("\"OLD_VALUE\":2,\"NEW_VALUE\":65535"), std::string::npos) << update[2];

    const std::vector<std::string> hits = events("TOLVI_BREAKPOINT_HIT");
    // One read at time 50 and one update at time 80 are left: the four reports after the streams
    // were opened include a debug access and one to a register without a breakpoint.
    ASSERT_EQ(hits.size(), 2u);
    const struct {
        const char* rw;
        const char* time;
    } expected[] = {{"\"ACCESS_RW\":\"r\"", "\"time\":50"}, {"\"ACCESS_RW\":\"w\"", "\"time\":80"}};
    // Hits arrive in the order of the accesses. Both carry the same breakpoint id, and the access
    // mode tells which emitter reported it.
    for (size_t i = 0; i < 2; ++i) {
        for (const std::string& part : {"\"BPT_ID\":" + bptId, "\"RESOURCE_ID\":" + std::to_string(ctrl),
                                        std::string(expected[i].rw), std::string(expected[i].time)})
            EXPECT_NE(hits[i].find(part), std::string::npos) << part << " in " << hits[i];
    }
}

TEST_F(RegisterReportsTest, ValuesTakeTheDeclaredTypeOfTheEvent) {
    float oneAndAHalf = 1.5f;
    uint32_t floatBits;
    // Reports take raw register words, so the bit pattern of the float is needed; converting the
    // number would pass 1 instead of 1.5.
    std::memcpy(&floatBits, &oneAndAHalf, sizeof floatBits);
    double minusQuarter = -0.25;
    uint64_t doubleBits;
    std::memcpy(&doubleBits, &minusQuarter, sizeof doubleBits);
    // The width matters as much as the type: 0xFF in an 8-bit signed register is -1, while 0x7FFF
    // in a 16-bit one has its sign bit clear and stays 32767. The 128-bit value takes two words
    // and is shown as an array in the order given.
    const struct {
        const char* type;
        uint64_t bits;
        std::vector<uint64_t> words;
        const char* shown;
    } cases[] = {
        {"", 32, {0xDEADBEEF}, "\"VALUE\":3735928559"},
        {"numericSigned", 8, {0xFF}, "\"VALUE\":-1"},
        {"numericSigned", 16, {0x7FFF}, "\"VALUE\":32767"},
        {"numericSigned", 64, {0x8000000000000000ull}, "\"VALUE\":-9223372036854775808"},
        {"numericFp", 32, {floatBits}, "\"VALUE\":1.5"},
        {"numericFp", 64, {doubleBits}, "\"VALUE\":-0.25"},
        {"", 128, {1, 2}, "\"VALUE\":[1,2]"},
    };
    std::vector<uint64_t> regs;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // Held by pointer, so its address stays the same while the vector grows; the builder keeps
        // that address.
        emitters.emplace_back(new RegisterEventEmitter());
        b.beginRegisterReadEvent("READ_" + std::to_string(i), emitters.back().get());
        // The type is changed after the register is in the event but before finalizing, which is
        // when the event works out the type of its value.
        ResourceEntry& reg = b.addRegister("R" + std::to_string(i), cases[i].bits, "").entry();
        reg.info.type = cases[i].type;
        regs.push_back(reg.info.rscId);
    }
    b.finalizeRegisterReadEvents();
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(cases[i].shown);
        stream(emitters[i]->evSrcId);
        emitters[i]->reportRead(regs[i], false, cases[i].words, 5);
        const std::vector<std::string> seen = events("READ_" + std::to_string(i));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NE(seen[0].find(cases[i].shown), std::string::npos) << seen[0];
    }
    // Before its event is declared an emitter has nothing to type its values by.
    RegisterEventEmitter undeclared;
    undeclared.instance = &model;
    // An emitter without streams returns before it looks at the value, so an entry is needed to
    // get as far as the check. The null pointer is not followed because the exception comes first.
    undeclared.streams.insert(nullptr);
    EXPECT_THROW(undeclared.reportRead(regs[0], false, {1}, 0), TolviInternalError);
    // Takes the null entry out again before the emitter is destroyed.
    undeclared.streams.clear();
}

} // namespace
