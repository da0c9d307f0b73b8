// Fires a few declared trace sources, nobody subscribed, so that trace bypass output can be
// checked from outside.  With the argument "set N" the bypass is switched on in code with format N.
#include "framework/trace/component_trace.h"
#include "framework/trace/trace_source_declaration.h"
#include "tests/framework/trace/trace_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum PASpace : int { S = 0, NS = 1, RT = 2, RL = 3 };

struct pas_match_t : trace_source_t<void(unsigned long, PASpace, bool)> {
    void describe() override {
        describeSource("PAS_MATCH", "Physical address space matched");
        describeField(0, "addr", trace_source_details::field_description("Address."));
        describeField(1, "pas", trace_source_details::field_description("Space.")
                                    .addFieldEnumValue(0, "S")
                                    .addFieldEnumValue(1, "NS")
                                    .addFieldEnumValue(2, "RT")
                                    .addFieldEnumValue(3, "RL"));
        describeField(2, "ok", trace_source_details::field_description("Allowed."));
    }
};

struct line_refill_t : trace_source_t<void(unsigned int, vk::size_and_pointer<8>)> {
    void describe() override {
        describeSource("LINE_REFILL", "A line was refilled");
        describeField(0, "way", trace_source_details::field_description("Way."));
        describeField(1, "data", trace_source_details::field_description("Line data."));
    }
};

struct message_t : trace_source_t<void(trace_fixed_length_string<8>)> {
    void describe() override {
        describeSource("MESSAGE", "A message");
        describeField(0, "text", trace_source_details::field_description("Text."));
    }
};

struct quiet_t : trace_source_t<void(unsigned int)> {
    void describe() override {
        describeSource("QUIET", "Never fired");
        describeField(0, "x", trace_source_details::field_description("X."));
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "set") == 0)
        vk::setTraceBypass(static_cast<int32_t>(std::strtol(argv[2], nullptr, 0)));

    vltest::FakeDebugInterface cache("top.cache");
    pas_match_t pas;
    line_refill_t refill;
    message_t message;
    quiet_t quiet;
    vk::EventSource<> tick("TICK", "No fields"); // direct use, without owner
    for (trace_source_details::base* s : std::initializer_list<trace_source_details::base*>{&pas, &refill, &message, &quiet})
        s->describe();
    cache.trace.addTraceSource(&pas);
    cache.trace.addTraceSource(&refill);
    cache.trace.addTraceSource(&message);
    cache.trace.addTraceSource(&quiet);

    const unsigned char line[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    pas.fire(0x80001000ul, RL, true);
    pas.fire(0x2000ul, static_cast<PASpace>(9), false);
    refill.fire(3u, vk::size_and_pointer<8>(10, line));
    refill.fire(1u, vk::size_and_pointer<8>(-1, line));
    message.fire("hello, world");
    tick.fire();
    std::fputs("done\n", stdout);
    return 0;
}
