// A small object saved as a checkpoint stream file and restored into a fresh object.
#include "framework/checkpoint/scx_stream_interface.h"
#include "framework/checkpoint/serialization.h"
#include "framework/json/json_writer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using vk::JSONValue;

struct Counter : cp::Serializable {
    uint64_t count = 0;
    int32_t offset = 0;
    uint8_t control = 0;
    int16_t trim = 0;
    bool enabled = false;
    double scale = 0;
    std::string label;
    std::vector<uint32_t> compare;

    // One visit serves saving, comparing and restoring, so the directions cannot drift apart. The
    // names and nesting used here are the layout of the stored text.
    void serialize(const char* name, cp::SerializationInterface* s) override {
        s->start_object(name);
        s->field("count", count);
        s->field("offset", offset);
        s->field("enabled", enabled);
        s->field("scale", scale);
        s->field("label", label);
        s->start_object("registers");
        s->field("control", control);
        s->field("trim", trim);
        s->end_object("registers");
        // On saving, n hands in the live size; on restoring, start_array overwrites it with the
        // stored count.
        uint64_t n = compare.size();
        s->start_array("compare", &n);
        // The vector takes its stored length before the loop. A fresh Counter holds no elements,
        // so without this the loop would read none, and end_array would throw because stored
        // elements were left unconsumed.
        if (!s->isSaving())
            compare.assign(n, 0);
        for (auto& c : compare)
            s->field(nullptr, c);
        s->end_array("compare");
        s->end_object(name);
    }

    // scale is compared exactly, which works for 2.5 because it survives being written with six
    // significant digits.
    bool operator==(const Counter& o) const {
        return count == o.count && offset == o.offset && control == o.control && trim == o.trim &&
               enabled == o.enabled && scale == o.scale && label == o.label && compare == o.compare;
    }
};

// The stream header every checkpoint stream starts with.
template <class Serializer>
void header(Serializer& s, std::string component) {
    // The same calls write the header when saving and check it when comparing, so both sides agree
    // on its layout.
    s.field("component", component);
    s.start_array("version", nullptr);
    for (uint32_t v : {11u, 19u, 14u})
        s.field(nullptr, v);
    s.end_array("version");
    s.start_object("preconditions");
    s.end_object("preconditions");
}

bool save(Counter& c, const std::string& dir, const std::string& target) {
    cp::JSONSerialization<cp::SAVE> s(nullptr);
    header(s, target);
    c.serialize("counter", &s);
    std::ostringstream text;
    vk::JSONCheckpointWriter(false, true).write(text, s.getJSON());
    scx::SCXStreamInterface streams(dir, target);
    return cp::writeStream(&streams, "root", text);
}

// Nothing is assigned to c until the text has been read and parsed and its header found to match.
// A false return therefore leaves c as it was.
bool restore(Counter& c, const std::string& dir, const std::string& target) {
    scx::SCXStreamInterface streams(dir, target);
    std::istringstream text;
    JSONValue value;
    if (!cp::readStream(&streams, "root", text) || !cp::parseCheckpointText(text, value))
        return false;
    // A comparing serializer reports a differing value through isConsistent rather than by
    // throwing. With a null callback the text of the difference is dropped.
    cp::JSONSerialization<cp::COMPARE> check(nullptr, value);
    header(check, target);
    if (!check.isConsistent())
        return false;
    cp::JSONSerialization<cp::RESTORE> s(nullptr, value);
    c.serialize("counter", &s);
    return true;
}

Counter sample() {
    Counter c;
    // The largest uint64_t, which neither a signed 64-bit integer nor a double can hold exactly.
    c.count = 18446744073709551615u;
    c.offset = -12345;
    c.control = 0xa5;
    c.trim = -3;
    c.enabled = true;
    c.scale = 2.5;
    // The tab and the quotes need escaping in JSON, and the byte 0xe9 lies outside ASCII; Python
    // later reads it as é.
    c.label = "tab\there \"quoted\" \xe9";
    c.compare = {1, 0, 4294967295u};
    return c;
}

TEST(CheckpointRoundTrip, FreshObjectGetsTheSavedState) {
    vltest::TempDir dir;
    Counter original = sample();
    ASSERT_TRUE(save(original, dir.path(), "cluster0.counter"));
    const std::string file = dir.file("cluster0.counter-root");
    const std::string text = vltest::readFile(file);
    // rfind with position 0 can match only at the start of the text. counter stands directly after
    // version although preconditions was saved before it, so the writer's order is not the order
    // of the calls.
    EXPECT_EQ(text.rfind("{\n    \"component\" : \"cluster0.counter\",\n    \"version\" : [11, 19, 14],\n"
                         "    \"counter\" : {\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\"preconditions\" : {\n    }"), std::string::npos);
    EXPECT_NE(text.back(), '\n');

    Counter fresh;
    ASSERT_TRUE(restore(fresh, dir.path(), "cluster0.counter"));
    EXPECT_TRUE(fresh == original);

    // Python reads the stream as JSON with the same values.
    auto run = vltest::runCommand(
        vltest::python() + " -c 'import json,sys; v=json.load(open(sys.argv[1])); c=v[\"counter\"]; "
        "print(v[\"component\"], v[\"version\"], c[\"count\"], c[\"offset\"], c[\"scale\"], "
        "c[\"registers\"][\"trim\"], c[\"compare\"], repr(c[\"label\"]))' " +
        vltest::shellQuote(file));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "cluster0.counter [11, 19, 14] 18446744073709551615 -12345 2.5 -3 [1, 0, 4294967295] "
                          "'tab\\there \"quoted\" é'\n");
}

TEST(CheckpointRoundTrip, StreamsOfOtherTargetsOrDamagedStreamsAreRefused) {
    vltest::TempDir dir;
    Counter original = sample();
    ASSERT_TRUE(save(original, dir.path(), "a"));
    Counter fresh;
    EXPECT_FALSE(restore(fresh, dir.path(), "b")); // no such file
    // Another component's stream under this target's name fails the header check.
    std::string text = vltest::readFile(dir.file("a-root"));
    // The stored component is "a" while the header check supplies "b".
    dir.write("b-root", text);
    EXPECT_FALSE(restore(fresh, dir.path(), "b"));

    struct {
        const char* from;
        const char* to;
    } damage[] = {
        {"18446744073709551615", "18446744073709551616"}, // out of range: not silently clamped
        {"-12345", "-12345 7"},                           // broken text
    };
    for (auto& d : damage) {
        std::string bad = text;
        // The from text must occur in the saved stream: replace throws std::out_of_range when find
        // returns npos.
        bad.replace(bad.find(d.from), std::string(d.from).size(), d.to);
        dir.write("a-root", bad);
        EXPECT_FALSE(restore(fresh, dir.path(), "a")) << d.to;
    }
    dir.write("a-root", text + "\n{}");
    EXPECT_FALSE(restore(fresh, dir.path(), "a")); // a second value after the stream
    // White space after the value is accepted. This is the first restore in the test to succeed,
    // so fresh gets its state here.
    dir.write("a-root", text + "\n  \n");
    EXPECT_TRUE(restore(fresh, dir.path(), "a"));
    EXPECT_TRUE(fresh == original);
}

} // namespace
