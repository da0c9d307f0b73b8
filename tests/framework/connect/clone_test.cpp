// Cloning typed connectors.

#include "framework/connect/typed_connector.h"
#include "tests/framework/connect/connect_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <typeinfo>

using connecttest::Answerer;
using connecttest::CapturedStreams;
using connecttest::Journal;

namespace {

// Checks that cloning gives a new connector of the same class with none of the source's state.
// Each case holds a factory and the expected kind and local flag, and the parameterised test
// builds a source and a partner from it, loads and connects the source, clones it and inspects
// both. The source must be filled before the clone is made, or the checks for emptiness would
// prove nothing. Two further tests call a clone and compare a peer's clone with its numbered
// relative.
struct CloneCase {
    const char* name;
    std::function<std::unique_ptr<vk::ConnectorBase>()> make;
    bool local;       // asked of the source (directed only)
    bool cloneLocal;  // expected of the clone
    int kind;         // expected kind of the clone, -1 for peers
};

// Returns a factory and not a connector, because the test needs two separate objects from each
// case.
template <class T>
std::function<std::unique_ptr<vk::ConnectorBase>()> maker() {
    return [] { return std::unique_ptr<vk::ConnectorBase>(new T()); };
}
// For classes whose constructor takes the kind as a number. The lambda keeps its own copy of it.
template <class T>
std::function<std::unique_ptr<vk::ConnectorBase>()> maker(int kind) {
    return [kind] { return std::unique_ptr<vk::ConnectorBase>(new T(kind)); };
}

// GoogleTest finds this by argument-dependent lookup and then shows the case name instead of the
// raw bytes of the struct.
void PrintTo(const CloneCase& c, std::ostream* out) { *out << c.name; }

class Cloning : public ::testing::TestWithParam<CloneCase> {};

TEST_P(Cloning, GivesAnUnconnectedConnectorOfTheSameClass) {
    const CloneCase& c = GetParam();
    std::unique_ptr<vk::ConnectorBase> source = c.make();
    std::unique_ptr<vk::ConnectorBase> peerOfSource = c.make();
    source->setName("source");
    // The conversion answers null for peers, which have no local flag to set.
    if (vk::DirectedConnectorBase* directed = source->asDirectedConnector())
        directed->setLocal(c.local);
    Journal journal;
    Answerer impl(journal, "impl", 1);
    source->addBehaviour(impl.binding());
    source->addDefaultBehaviour(impl.binding());
    ASSERT_TRUE(source->connectTo(*peerOfSource));
    // Remembered before cloning, so that the checks at the end can tell whether the source's list
    // was replaced or changed.
    const vk::BehaviourList* sourceList = source->getBehaviourList();
    const size_t sourceBindings = sourceList->normalCount();

    std::unique_ptr<vk::ConnectorBase> clone(source->clone());
    if (vk::PeerConnectorBase* peer = clone->asPeerConnector()) {
        EXPECT_EQ(peer->group(), nullptr);
    }
    const auto& made = *clone;
    const auto& original = *source;
    EXPECT_EQ(typeid(made), typeid(original));
    EXPECT_TRUE(clone->isCompatibleWith(*source));
    EXPECT_EQ(clone->getName(), "(unused connector)");
    EXPECT_EQ(clone->getParent(), nullptr);
    EXPECT_TRUE(clone->localBindings().empty());
    EXPECT_TRUE(clone->defaultBindings().empty());
    EXPECT_TRUE(clone->isUnbound());
    EXPECT_EQ(clone->currentCallId().sequence, 1u);
    // The id carries the clone's own address, so its calls cannot be mistaken for those of the
    // source.
    EXPECT_EQ(clone->currentCallId().connector, static_cast<const void*>(clone.get()));
    if (vk::DirectedConnectorBase* directed = clone->asDirectedConnector()) {
        EXPECT_EQ(directed->kind(), c.kind);
        // The expected flag depends on the class: the slave and master connectors made local lose
        // it in the clone, while the numbered one made local keeps it.
        EXPECT_EQ(directed->isLocal(), c.cloneLocal);
        EXPECT_TRUE(directed->connectedTo().empty());
        EXPECT_TRUE(directed->connectedFrom().empty());
    } else {
        EXPECT_EQ(c.kind, -1);
        EXPECT_TRUE(clone->asPeerConnector()->peers().empty());
    }
    // The source is untouched.
    EXPECT_EQ(source->getName(), "source");
    EXPECT_EQ(source->getBehaviourList(), sourceList);
    EXPECT_EQ(sourceList->normalCount(), sourceBindings);
    EXPECT_EQ(source->localBindings().normalCount(), 1u);
    // The clone connects wherever its source does.
    EXPECT_TRUE(clone->connectTo(*peerOfSource));
    // Deleted through its ConnectorBase part by the unique_ptr.
}

// Kind 1 is a slave and 0 a master. The case names become part of the test names, so they must be
// unique and contain only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Connectors, Cloning,
    ::testing::Values(
        CloneCase{"LocalSlave", maker<vk::SlaveConnector<int(int)>>(), true, false, 1},
        CloneCase{"LocalMaster", maker<vk::MasterConnector<int(int)>>(), true, false, 0},
        CloneCase{"LocalNumberedSlaveKind", maker<vk::DirectedConnector1<int, int>>(1), true, true, 1},
        CloneCase{"NumberedMasterKind", maker<vk::DirectedConnector1<int, int>>(0), false, false, 0},
        CloneCase{"Peer", maker<vk::PeerConnector<int(int)>>(), false, false, -1},
        CloneCase{"NumberedPeer", maker<vk::PeerConnector1<int, int>>(), false, false, -1}),
    [](const ::testing::TestParamInfo<CloneCase>& info) { return std::string(info.param.name); });

TEST(Cloning, AFreshCloneReportsAnUndefinedCall) {
    vk::SlaveConnector<int(int)> source;
    Journal journal;
    Answerer impl(journal, "impl", 1);
    source.addBehaviour(impl.binding());
    std::unique_ptr<vk::ConnectorBase> clone(source.clone());
    // The cast to a reference throws if the clone has another class, so the test fails there
    // instead of calling through a wrong type.
    auto& typed = dynamic_cast<vk::SlaveConnector<int(int)>&>(*clone);
    CapturedStreams streams;
    EXPECT_EQ(typed(1), 0);
    EXPECT_EQ(
        streams.finish().rfind("*** Call to undefined behaviour:\nSlaveConnector:  (unused connector)(", 0),
        0u);
    // The source's implementation must not have run: the clone answers with the neutral 0 and
    // reaches nothing bound to its source.
    EXPECT_TRUE(journal.entries.empty());
}

TEST(Cloning, TheCloneOfAPeerIsNotTheNumberedClass) {
    vk::PeerConnector<void()> source;
    std::unique_ptr<vk::ConnectorBase> clone(source.clone());
    EXPECT_NE(dynamic_cast<vk::PeerConnector<void()>*>(clone.get()), nullptr);
    // Has the same signature as the source but is a class of its own, so the clone must refuse it
    // as incompatible.
    vk::PeerConnector0<void> numbered;
    EXPECT_FALSE(clone->isCompatibleWith(numbered));
}

} // namespace
