// The bypass consumer's lines, in each format, driven by real sources.
#include "framework/trace/ostream_bypass_trace_consumer.h"
#include "framework/trace/typed_event_source.h"
#include "framework/util/environment.h"
#include "tests/framework/trace/trace_test_support.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <memory>
#include <sstream>
#include <string>

namespace {

using fs::OstreamBypassTraceConsumer;

struct Printed {
    explicit Printed(int32_t format, bool detach = true)
        : consumer(OstreamBypassTraceConsumer::create(&out, {detach, format})) {}
    std::ostringstream out;
    std::unique_ptr<OstreamBypassTraceConsumer> consumer;
};

enum class StreamOp : int { Read = 0, Write = 1, Unknown = 7 };

// A source cpu.exec with a number, a labelled value, a flag, a text and bytes.
struct ExecSource {
    ExecSource() : owner("cpu") {
        source.addField("PC", "", 0, 8, 0);
        source.addField("OP", "", YOL::v1::FIELD_TYPE_ENUM, 4, 0);
        source.addFieldEnumValue(1, 0, "READ");
        source.addFieldEnumValue(1, 1, "WRITE");
        source.addField("NS", "", YOL::v1::FIELD_TYPE_BOOL, 1, 0);
        source.addField("WHO", "", YOL::v1::FIELD_TYPE_STRING, 0, 32);
        source.addField("DATA", "", 0, 0, 8);
        owner.trace.addTraceSource(&source);
    }
    vltest::FakeDebugInterface owner;
    vk::EventSource<unsigned long, StreamOp, bool, const char*, vk::size_and_pointer<8>> source{"exec", ""};
};

TEST(OstreamBypassTraceConsumer, LinesInEachFormat) {
    const uint8_t bytes[] = {0x01, 0x02, 0xff, 0x10, 0x20};
    struct Case {
        int32_t format;
        StreamOp op;
        int64_t count;
        const char* line;
    } cases[] = {
        {0, StreamOp::Write, 3, "cpu.exec: PC: 0x1000 OP: 0x1 NS: Y WHO: core0 DATA[3]: 01:02:ff\n"},
        {1, StreamOp::Write, 3, "cpu.exec: PC: 0x1000 OP: WRITE NS: Y WHO: core0 DATA[3]: 01:02:ff\n"},
        {1, StreamOp::Unknown, 20, "cpu.exec: PC: 0x1000 OP: ?0x7 NS: Y WHO: core0 DATA[5]: 01:02:ff:10:20\n"},
        {2, StreamOp::Read, -1, " NS: Y WHO: core0 DATA[0]: \n"},
    };
    for (const Case& c : cases) {
        ExecSource s;
        Printed p(c.format);
        p.consumer->addSource(&s.source);
        EXPECT_EQ(s.source.getBypassState(), vk::EventSourceBase::BypassUnregistered);
        // The byte count given is cut to what the caller supplied (5 bytes).
        s.source.fire(0x1000, c.op, true, "core0", vk::size_and_pointer<8>(c.count > 5 ? 5 : c.count, bytes));
        EXPECT_EQ(p.out.str(), c.line) << "format " << c.format;
        EXPECT_EQ(s.source.getBypassState(), vk::EventSourceBase::BypassEnabled);
    }
}

TEST(OstreamBypassTraceConsumer, NumericPutsWidenAndRestoreTheStream) {
    Printed p(0);
    vltest::FakeDebugInterface owner("cpu");
    vk::EventSource<char, short, int, long> s("exec", "");
    for (const char* name : {"C", "S", "I", "L"})
        s.addField(name, "", 0, 8, 0);
    owner.trace.addTraceSource(&s);
    p.consumer->addSource(&s);
    p.out << std::setfill('*') << std::setw(0) << std::dec;
    s.fire(char(-1), short(-2), 42, -1L);
    EXPECT_EQ(p.out.str(),
              "cpu.exec: C: 0xffffffffffffffff S: 0xfffffffffffffffe I: 0x2a L: 0xffffffffffffffff\n");
    p.out << 255; // decimal again after the event
    EXPECT_EQ(p.out.fill(), '*');
    EXPECT_EQ(p.out.str().substr(p.out.str().size() - 3), "255");
}

TEST(OstreamBypassTraceConsumer, SourcesWithoutOwnerFieldsOrName) {
    struct Case {
        int32_t format;
        const char* line;
    } cases[] = {{0, "<UNKNOWN COMPONENT>.tick: \n"}, {1, "tick: \n"}};
    for (const Case& c : cases) {
        Printed p(c.format);
        vk::EventSource<> tick("tick", "");
        p.consumer->addSource(&tick);
        tick.fire();
        EXPECT_EQ(p.out.str(), c.line);
    }
    // Neither name nor fields: never registers, nothing printed.
    Printed p(0);
    vk::EventSource<> anonymous("", "");
    p.consumer->addSource(&anonymous);
    anonymous.fire();
    EXPECT_EQ(p.out.str(), "");
    EXPECT_EQ(anonymous.getBypassState(), vk::EventSourceBase::BypassUnregistered);
}

TEST(OstreamBypassTraceConsumer, NullStreamKeepsSourcesSilent) {
    std::unique_ptr<OstreamBypassTraceConsumer> consumer(OstreamBypassTraceConsumer::create(nullptr, {false, 0}));
    vk::EventSource<unsigned int> s("quiet", "");
    s.addField("a", "", 0, 4, 0);
    consumer->addSource(&s);
    s.fire(1u);
    EXPECT_EQ(s.getBypassState(), vk::EventSourceBase::BypassOff);
}

TEST(OstreamBypassTraceConsumer, DetachingAndDestruction) {
    vk::EventSource<unsigned int> a("a", ""), b("b", "");
    a.addField("x", "", 0, 4, 0);
    b.addField("x", "", 0, 4, 0);
    {
        Printed p(0, /*detach*/ true);
        p.consumer->addSource(&a);
        p.consumer->addSource(&b);
        a.fire(1u);
        p.consumer->unregisterSource(nullptr, nullptr); // not registered: nothing changes
    }
    EXPECT_EQ(a.getBypassConsumer(), nullptr);
    EXPECT_EQ(b.getBypassConsumer(), nullptr);
    EXPECT_EQ(b.getBypassState(), vk::EventSourceBase::BypassOff);

    // A source that goes away first leaves the consumer.
    Printed p(0, false);
    {
        vk::EventSource<unsigned int> temporary("t", "");
        temporary.addField("x", "", 0, 4, 0);
        p.consumer->addSource(&temporary);
        temporary.fire(5u);
    }
    EXPECT_EQ(p.out.str(), "<UNKNOWN COMPONENT>.t: x: 0x5\n");
}

TEST(OstreamBypassTraceConsumer, HiddenSourcesOnlyWhenShown) {
    struct Case {
        const char* value;
        bool added;
    } cases[] = {{nullptr, false}, {"0", false}, {"0x10", true}};
    for (const Case& c : cases) {
        vltest::ScopedEnv shown("VELORA_SHOW_HIDDEN_TRACE_SOURCES", c.value);
        Printed p(0);
        vk::EventSource<> s("s", "");
        p.consumer->addHiddenSource(&s);
        EXPECT_EQ(s.getBypassConsumer() == p.consumer.get(), c.added);
    }
}

} // namespace
