// Bindings, binding lists, adapters and the connector base's own operations.

#include "framework/connect/typed_connector.h"
#include "tests/framework/connect/connect_test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <typeinfo>

using connecttest::Answerer;
using connecttest::Journal;

namespace {

// Tests bindings from the bottom up: their three words and equality, the lists that store them,
// the connectors and adapters that call through them, and finally names, protocol ids and type
// comparison. The small classes with two bases force a pointer adjustment, and their results show
// which function ran on which object. Each test builds its own objects, so the tests do not depend
// on one another.
struct Left {
    virtual ~Left() = default;
    long left = 1;
};
// Both functions read the field, so a call with a wrongly adjusted object pointer would give a
// wrong number. With 10 stored, plain(3) is 30 and get(3) is 13.
struct Right {
    virtual ~Right() = default;
    virtual int get(int v) { return v + static_cast<int>(right); }
    int plain(int v) { return v * static_cast<int>(right); }
    long right = 10;
};
struct Both : Left, Right {
    int get(int v) override { return -v; }
};

// A null function pointer must give the same three zero words as a default binding, with no trace
// of having come from a plain function.
TEST(BehaviourBinding, EmptyBindingsAreEqualAndNotCallable) {
    int (*none)(int) = nullptr;
    const vk::BehaviourBinding fromNull = vk::BehaviourBinding::fromFunction(none);
    EXPECT_EQ(fromNull.object, nullptr);
    EXPECT_EQ(fromNull.function, 0u);
    EXPECT_EQ(fromNull.adjustment, 0);
    EXPECT_FALSE(fromNull.isCallable());
    EXPECT_EQ(fromNull, vk::BehaviourBinding());
}

TEST(BehaviourBinding, EqualityComparesAdjustmentsOnlyWithAFunction) {
    // The bindings below are only compared, never called, so their function words need not be
    // real. With a zero function word the adjustment carries no meaning, so 0 and 8 are equal
    // there but differ beside 0x1000.
    int object = 0;
    struct Case {
        vk::BehaviourBinding a, b;
        bool equal;
    } cases[] = {
        {{&object, 0x1000, 0}, {&object, 0x1000, 0}, true},
        {{&object, 0x1000, 0}, {&object, 0x1000, 8}, false},
        {{&object, 0, 0}, {&object, 0, 8}, true},
        {{&object, 0x1000, 0}, {&object, 0x2000, 0}, false},
        {{&object, 0x1000, 0}, {nullptr, 0x1000, 0}, false},
        {{&object, 0x11, 0}, {&object, 0x11, 0}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.function << " " << c.a.adjustment << " / " << c.b.adjustment;
        // Tested separately so that the two operators cannot drift apart.
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}

TEST(BehaviourBinding, MemberFunctionsOfABaseAtAnOffsetCarryTheAdjustment) {
    Both both;
    const vk::BehaviourBinding plain(&both, &Right::plain);
    const vk::BehaviourBinding virtualGet(&both, &Right::get);
    const intptr_t offset =
        reinterpret_cast<char*>(static_cast<Right*>(&both)) - reinterpret_cast<char*>(&both);
    // Stops here if the base lies at offset zero, because the adjustment checks below would then
    // prove nothing.
    ASSERT_NE(offset, 0);
    // The binding keeps the address of the whole object. The offset stays in its own word and is
    // added when the call is made.
    EXPECT_EQ(plain.object, static_cast<void*>(&both));
    EXPECT_EQ(plain.adjustment, offset);
    EXPECT_FALSE(plain.isVirtual());
    EXPECT_TRUE(virtualGet.isVirtual());
    EXPECT_EQ(virtualGet.adjustment, offset);
    EXPECT_EQ((vk::invokeBinding<int, int>(plain, 3)), 30);
    EXPECT_EQ((vk::invokeBinding<int, int>(virtualGet, 3)), -3) << "the override of the dynamic type";
    Right right;
    // The same member pointer on a plain Right gives 3 + 10, so the table of the object decides
    // and not the binding.
    EXPECT_EQ((vk::invokeBinding<int, int>(vk::BehaviourBinding(&right, &Right::get), 3)), 13);
}

TEST(CallId, PrintsThePointerAndTheSequenceOrTheMark) {
    int anchor = 0;
    std::ostringstream pointer, numbered, marked;
    // The text of a pointer differs between platforms, so the expected string is built with the
    // same stream operator.
    pointer << static_cast<const void*>(&anchor);
    vk::printCallId(numbered, vk::CallId{&anchor, 17});
    vk::printCallId(marked, vk::CallId{&anchor, vk::CallId::kForwardedMark});
    EXPECT_EQ(numbered.str(), pointer.str() + ":17");
    EXPECT_EQ(marked.str(), pointer.str() + ":SPECIAL");
}

TEST(BehaviourList, AppendKeepsOrderAndDuplicatesAndSnapshotsOutliveChanges) {
    int x = 0, y = 0;
    const vk::BehaviourBinding bx(&x, 2, 0), by(&y, 4, 0);
    vk::BehaviourList list;
    list.appendNormal(bx);
    list.appendCallId(by);
    // Appending a list to itself must stop at the elements it had at the start: one binding of
    // each sort becomes two, without end or loss.
    list.append(list);
    EXPECT_EQ(list.normals(), (vk::BehaviourList::Bindings{bx, bx}));
    EXPECT_EQ(list.callIds(), (vk::BehaviourList::Bindings{by, by}));

    // Taken while the list holds bx twice. The clear and the append that follow must not show
    // through it.
    vk::BehaviourList::Snapshot snapshot(&list);
    list.clear();
    list.appendNormal(by);
    EXPECT_EQ(snapshot.normals(), (vk::BehaviourList::Bindings{bx, bx}));
    EXPECT_EQ(list.normals(), (vk::BehaviourList::Bindings{by}));
    EXPECT_TRUE(list.removeNormal(by));
    // The result tells whether a binding was found, so a second removal of the same one answers
    // false.
    EXPECT_FALSE(list.removeNormal(by));
    // Also shows that clear dropped the call-id bindings, since only a normal one was removed
    // afterwards.
    EXPECT_TRUE(list.empty());
}

TEST(ConnectorBase, BindingsAddedTwiceAreRemovedOneAtATime) {
    Journal journal;
    Answerer impl(journal, "impl", 1);
    vk::SlaveConnector<int(int)> c;
    c.addBehaviour(impl.binding());
    c.addBehaviour(impl.binding());
    c.removeBehaviour(impl.binding());
    EXPECT_EQ(c.localBindings().normalCount(), 1u);
    // Two additions less one removal leave one binding, so a single call makes one journal entry.
    c(0);
    EXPECT_EQ(journal.entries.size(), 1u);
    c.removeBehaviour(impl.binding());
    c.removeBehaviour(impl.binding()); // not registered: nothing changes
    EXPECT_TRUE(c.isUnbound());
}

TEST(ConnectorBase, DefaultsMakeAConnectorBoundWithoutBehaviours) {
    Journal journal;
    Answerer impl(journal, "impl", 1);
    vk::SlaveConnector<int(int)> c;
    EXPECT_TRUE(c.isUnbound());
    EXPECT_TRUE(c.isUnboundCached());
    c.addDefaultBehaviour(impl.binding());
    EXPECT_FALSE(c.isUnbound());
    EXPECT_FALSE(c.isUnboundCached());
    // A default is enough to make the connector bound, yet it does not count as a behaviour. The
    // two questions must stay separate.
    EXPECT_TRUE(c.hasNoBehaviours());
    c.removeDefaultBehaviour(impl.binding());
    EXPECT_TRUE(c.isUnbound());
}

// An or-gate with sixteen inputs, each a connector, implemented by one member function.
struct OrGate {
    uint32_t state = 0;
    std::vector<std::pair<uint32_t, bool>> calls;
    // Sets or clears the bit numbered index. The index must stay below 32, the width of the state
    // word, because a larger shift is undefined.
    void setInput(uint32_t index, bool value) {
        calls.emplace_back(index, value);
        state = value ? state | (1u << index) : state & ~(1u << index);
    }
};

TEST(BehaviourAdapter, IndexedAdaptersPassTheElementNumberFirst) {
    // Declared before the connectors and so destroyed after them, which keeps the adapters' target
    // alive as long as they are.
    OrGate gate;
    vk::PeerConnector<void(bool)> inputs[16];
    for (uint32_t i = 0; i < 16; ++i)
        inputs[i].addOwnedBehaviour(std::make_unique<vk::IndexedBehaviourAdapter<void(bool)>>(
            i, vk::BehaviourBinding(&gate, &OrGate::setInput)));
    inputs[5](true);
    inputs[15](true);
    inputs[5](false);
    EXPECT_EQ(gate.calls, (std::vector<std::pair<uint32_t, bool>>{{5, true}, {15, true}, {5, false}}));
    // Bits 5 and 15 are set, then 5 is cleared: 0x20, 0x8020, 0x8000.
    EXPECT_EQ(gate.state, 1u << 15);

    // An adapter is found by its number together with its target. The key with number 6 and the
    // same target therefore removes nothing from input 5.
    const vk::BehaviourAdapter::Key key{5, vk::BehaviourBinding(&gate, &OrGate::setInput)};
    inputs[5].removeOwnedBehaviour(vk::BehaviourAdapter::Key{6, key.target}); // no such adapter
    EXPECT_EQ(inputs[5].localBindings().normalCount(), 1u);
    inputs[5].removeOwnedBehaviour(key);
    EXPECT_TRUE(inputs[5].localBindings().empty());
}

struct NamedNode : vk::NodeImplWithBase<vk::Node> {
    explicit NamedNode(const std::string& name) { setName(name); }
    std::string typeName() const override { return "NamedNode"; }
};

TEST(Connectable, NamesParentsAndTypeNames) {
    NamedNode top("top");
    vk::SlaveConnector<void()> c;
    EXPECT_EQ(c.getHierarchicalName(), "(unused connector)");
    c.setName("run");
    c.setParent(&top);
    EXPECT_EQ(c.getHierarchicalName(), "top.run");
    // Changing the returned text must not reach the connector's own name.
    std::string copy = c.getName();
    copy += "x";
    EXPECT_EQ(c.getName(), "run");
    c.setParent(nullptr);
    EXPECT_EQ(c.getParent(), nullptr);
    EXPECT_EQ(c.typeName(), typeid(c).name());
    // GCC can put a star before the names of some types inside its type information, and it must
    // not appear in the reported name.
    EXPECT_NE(c.typeName().front(), '*');
}

TEST(Connectable, ProtocolIdsMustBeQualifiedMemberNames) {
    // A valid id is one or more identifiers joined by double colons, then exactly one dot and a
    // last identifier. No identifier may start with a digit, so "a::b::c.d9" passes and "a.9"
    // fails.
    struct Case {
        const char* id;
        bool valid;
    } cases[] = {
        {"KOR::vk.Signal", true}, {"a.b", true},        {"_a::_b._c", true},  {"a::b::c.d9", true},
        {"", false},              {"KOR::vk", false},   {"a::.b", false},     {"a.", false},
        {"a.9", false},           {"9a.b", false},      {"a.b.c", false},     {"a:b.c", false},
        {"a::b.c ", false},       {".a", false},
    };
    for (const Case& c : cases) {
        vk::SlaveConnector<void()> connector;
        // Seeds an earlier id so that a refusal can be seen to keep it: after "a." the connector
        // still answers "Old::lib.Proto".
        connector.storeProtocolId("Old::lib.Proto");
        EXPECT_EQ(connector.setProtocolId(c.id), c.valid) << c.id;
        EXPECT_EQ(connector.getProtocolId(), c.valid ? c.id : "Old::lib.Proto") << c.id;
    }
}

TEST(Connectable, ProtocolIdsPrintForDumps) {
    std::ostringstream unknown, known;
    vk::printProtocolId(unknown, "");
    vk::printProtocolId(known, "KOR::vk.Signal");
    EXPECT_EQ(unknown.str(), "UnknownProtocol");
    EXPECT_EQ(known.str(), "Protocol[KOR::vk.Signal]");
}

TEST(Connectable, TypeEqualityFollowsTheDynamicType) {
    vk::SlaveConnector<void()> a, b;
    vk::MasterConnector<void()> m;
    // Both sides are passed as plain Connectable pointers, so only the class of the object itself
    // can tell a slave from a master.
    const vk::Connectable* pa = &a;
    EXPECT_TRUE(vk::typeEquals(pa, static_cast<const vk::Connectable*>(&b)));
    EXPECT_FALSE(vk::typeEquals(pa, static_cast<const vk::Connectable*>(&m)));
    EXPECT_TRUE(vk::typeNamesEqual("*N2vk4NodeE", "N2vk4NodeE"));
    const vk::Connectable* none = nullptr;
    // typeid applied to a dereferenced null pointer of a polymorphic class throws, and the helper
    // lets that exception through.
    EXPECT_THROW(vk::typeEquals(pa, none), std::bad_typeid);
}

} // namespace
