/*
 * These tests drive the filter from a bus master, let a scripted answering side judge the
 * transactions, and check what reaches the slave and what comes back. Rig wires the parts together
 * and initialises the filter; each test then sets the script or the master's attributes before
 * issuing accesses. An answer of true turns the access into an abort, while false lets it through
 * to the slave's byte array. The recorded questions show when the filter asked and when it relied
 * on a route it had kept. The last two tests leave the bus alone and check parameter access and
 * the factory's description.
 */
#include "components/peripherals/gic_trans_mpam_filter.h"

#include "framework/component/component_factory.h"
#include "framework/component/params.h"
#include "pv/pv_bus.h"
#include "tests/pv/bus_test_parts.h"
#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace Validation_Pexacore_NMS;
using pv::AccessRead;
using pv::AccessWrite;
using pv::TransactionAttributes;

using Master = pvtest::ChannelMaster;

// The answering side: a script deciding per question, and a record of what it was shown.
struct Answerer {
    // Holds copied values, and only presence flags for the two pointers, so a test can inspect a
    // question after the transaction that caused it has ended.
    struct Question {
        uint64_t address;
        bool isRead;
        uint32_t operation, beatCount, currentBeat;
        int32_t log2BeatSize;
        bool hasData, hasResults;
        uint32_t flags;
        uint64_t extendedId;
    };
    GicTransMpamFilterProtocol_D7 port;
    // The default answer is false, so a test that sets no script sees its accesses pass.
    std::function<bool(const pv::Transaction&, bool)> script = [](const pv::Transaction&, bool) {
        return false;
    };
    std::vector<Question> questions;

    Answerer() { port.violatesMPAM.addBehaviour(vk::BehaviourBinding(this, &Answerer::violatesMPAM)); }
    bool violatesMPAM(const pv::Transaction& t, bool isRead) {
        // The question is recorded before the script runs, so refused accesses count as well as
        // passed ones.
        questions.push_back({t.address, isRead, uint32_t(t.access->operation), t.access->beatCount,
                             t.access->currentBeat, t.access->log2BeatSize, t.access->data != nullptr,
                             t.access->beatResults != nullptr, t.attributes->flags,
                             t.attributes->extendedId});
        return script(t, isRead);
    }
    // Not bound by default; a test must add it to the port's mayKeepRoute. For example, 0x238 may
    // be kept and 0x1238 may not.
    bool mayKeepBelow0x1000(const pv::Transaction& t, bool) { return t.address < 0x1000; }
};

// The context is declared before the filter, so it is destroyed after it and outlives the
// component that was given its address.
struct Rig {
    vltest::FakeSimulationContext context;
    std::unique_ptr<vk::ComponentBase> filter;
    Master master;
    pvtest::MemorySlave slave;
    Answerer answerer;
    vk::VKControlProtocol lifecycle;

    Rig() {
        vk::ComponentFactory* f = makeGicTransMpamFilterFactory();
        filter.reset(f->instantiate("top.gic_mpam_filter", &context, vk::Params()));
        // The factory is needed only to instantiate; from here on the unique_ptr owns the
        // component.
        f->release();
        vk::connectPorts(&master.port, filter->findPort("pvbus_s"));
        vk::connectPorts(filter->findPort("pvbus_m"), &slave.port);
        vk::connectPorts(filter->findPort("trickbox_filter"), &answerer.port);
        // Init comes after the three bus and trickbox connections, so the component starts with
        // its ports already wired.
        lifecycle.connect(filter->findPort("$control"));
        lifecycle.init();
        // Each byte holds the low eight bits of its own offset, so a read shows where it landed:
        // offset 0x1238 yields 0x38.
        for (size_t i = 0; i < slave.bytes.size(); ++i)
            slave.bytes[i] = uint8_t(i);
    }
};

TEST(GicTransMpamFilter, PassingTransactionsArriveUnchangedAndAreAskedAboutEveryTime) {
    Rig rig;
    uint8_t data[8] = {};
    ASSERT_EQ(rig.master.read(0x1238, data), pv::OK);
    EXPECT_EQ(data[0], 0x38);
    ASSERT_EQ(rig.master.read(0x1238, data), pv::OK);
    uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_EQ(rig.master.write(0x2000, out), pv::OK);
    EXPECT_EQ(rig.slave.bytes[0x2000], 9);
    // Two reads of the same address and one write give three questions. With no mayKeepRoute
    // behaviour bound, the repeated read is not answered from a kept route.
    ASSERT_EQ(rig.answerer.questions.size(), 3u);
    EXPECT_EQ(rig.answerer.questions[0].address, 0x1238u);
    EXPECT_EQ(rig.answerer.questions[1].address, 0x1238u);
    EXPECT_TRUE(rig.answerer.questions[0].isRead);
    EXPECT_FALSE(rig.answerer.questions[2].isRead);
}

TEST(GicTransMpamFilter, ViolatingWritesAbortAndNeverReachTheOutput) {
    Rig rig;
    // Refuses writes only, so the read at the same address proves that direction is part of the
    // decision.
    rig.answerer.script = [](const pv::Transaction&, bool isRead) { return !isRead; };
    uint8_t data[8] = {};
    EXPECT_EQ(rig.master.read(0x40, data), pv::OK);
    uint8_t out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(rig.master.write(0x40, out), pv::ABORT);
    EXPECT_EQ(rig.slave.writes, 0);
    // The byte still has its fill value, 0x40, rather than the 7 that was written.
    EXPECT_EQ(rig.slave.bytes[0x40], 0x40);
    // The decision is per transaction: the next write may pass.
    rig.answerer.script = [](const pv::Transaction&, bool) { return false; };
    EXPECT_EQ(rig.master.write(0x40, out), pv::OK);
    EXPECT_EQ(rig.slave.bytes[0x40], 7);
}

TEST(GicTransMpamFilter, TheAnswererSeesTheRoutedAttributesAndAFixedOneBeatRecord) {
    Rig rig;
    rig.master.attributes.flags = TransactionAttributes::kNonSecure;
    rig.master.attributes.extendedId = 0x1234'5678'9ABCULL;
    // The script itself depends on the attributes: it refuses only if the id's low byte is 0xBC
    // and the non-secure flag is set, so the abort below proves both arrived.
    rig.answerer.script = [](const pv::Transaction& t, bool) {
        return (t.attributes->extendedId & 0xFF) == 0xBC &&
               (t.attributes->flags & TransactionAttributes::kNonSecure);
    };
    uint8_t data[8] = {};
    EXPECT_EQ(rig.master.read(0x80, data), pv::ABORT);
    ASSERT_EQ(rig.answerer.questions.size(), 1u);
    const Answerer::Question& q = rig.answerer.questions[0];
    EXPECT_EQ(q.flags & TransactionAttributes::kNonSecure, TransactionAttributes::kNonSecure);
    EXPECT_EQ(q.extendedId, 0x1234'5678'9ABCULL);
    // These values describe the question's own access record, not the master's access: a log2 beat
    // size of 2 means four bytes, although the buffer read into has eight.
    EXPECT_EQ(q.operation, 18u);
    EXPECT_EQ(q.beatCount, 1u);
    EXPECT_EQ(q.log2BeatSize, 2);
    EXPECT_EQ(q.currentBeat, 0u);
    EXPECT_FALSE(q.hasData);
    EXPECT_FALSE(q.hasResults);
    // A secure access with the same id passes.
    rig.master.attributes.flags = 0;
    EXPECT_EQ(rig.master.read(0x80, data), pv::OK);
}

// An answering side that allows kept routes: a page that passed is not asked about again until the
// side revokes the kept routes (as it does before arming a check); then the next access is asked,
// and refused.  A page the side does not allow is asked about every time.
TEST(GicTransMpamFilter, KeptRoutesLastUntilTheAnsweringSideRevokesThem) {
    Rig rig;
    rig.answerer.port.mayKeepRoute.addBehaviour(
        vk::BehaviourBinding(&rig.answerer, &Answerer::mayKeepBelow0x1000));
    uint8_t data[8] = {};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(rig.master.read(0x238, data), pv::OK);
    EXPECT_EQ(data[0], 0x38);
    // The first read is asked about and its route kept; the other two pass without a question.
    EXPECT_EQ(rig.answerer.questions.size(), 1u);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(rig.master.read(0x1238, data), pv::OK);
    // 0x1238 lies above the 0x1000 limit, so both reads add a question: 1 + 2 = 3.
    EXPECT_EQ(rig.answerer.questions.size(), 3u);

    rig.answerer.script = [](const pv::Transaction&, bool) { return true; };
    // Changing the script is not enough, because a kept route bypasses it. Revoking forces the
    // next read of 0x238 to be asked about again.
    rig.answerer.port.revokeKeptRoutes();
    EXPECT_EQ(rig.master.read(0x238, data), pv::ABORT);
    ASSERT_EQ(rig.answerer.questions.size(), 4u);
    EXPECT_EQ(rig.answerer.questions.back().address, 0x238u);
    // A refusal is never kept.
    EXPECT_EQ(rig.master.read(0x238, data), pv::ABORT);
    EXPECT_EQ(rig.answerer.questions.size(), 5u);
}

TEST(GicTransMpamFilter, HasNoParametersToReadOrWrite) {
    Rig rig;
    auto* component = static_cast<Component__GicTransMpamFilter*>(rig.filter.get());
    uint64_t value = 0;
    // A null value pointer gives 3 even though id 5 is undefined too, so the pointer check takes
    // precedence over the id check.
    EXPECT_EQ(component->parameter_read_func(5, nullptr), 3u);
    EXPECT_EQ(component->parameter_write_func(5, nullptr), 3u);
    // Capture starts after the null-pointer calls, so the text compared below comes from the four
    // undefined-id calls alone.
    testing::internal::CaptureStdout();
    EXPECT_EQ(component->parameter_read_func(5, &value), 1u);
    EXPECT_EQ(component->parameter_write_func(0x100000c7, &value), 1u);
    // Unlike the numeric read, the string read reports the undefined id with 1 even when given a
    // null pointer.
    EXPECT_EQ(component->parameter_read_string_func(6, nullptr), 1u);
    EXPECT_EQ(component->parameter_write_string_func(7, "x"), 1u);
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "error: Component__GicTransMpamFilter::parameter_read_func: undefined parameter id '0x00000005'\n"
        "error: Component__GicTransMpamFilter::parameter_write_func: undefined parameter id '0x100000c7'\n"
        "error: Component__GicTransMpamFilter::parameter_read_string_func: undefined parameter id "
        "'0x00000006'\n"
        "error: Component__GicTransMpamFilter::parameter_write_string_func: undefined parameter id "
        "'0x00000007'\n");
}

TEST(GicTransMpamFilter, FactoryDescribesTheTypeWithoutParametersOfItsOwn) {
    vk::ComponentFactory* f = makeGicTransMpamFilterFactory();
    const vk::ParameterGroup* own = f->getParameterGroup(std::string());
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->targetInfo->targetName, "GicTransMpamFilter");
    EXPECT_STREQ(own->targetInfo->version, "unreleased");
    EXPECT_EQ(own->numParameters, 0u);
    // Released last, because the group inspected above was obtained from this factory.
    f->release();
}

} // namespace
