// Checkpoint restore: any stream text either fails cleanly (parse error or a serialization
// exception) or restores a state that saves and restores again to the same state.

#include "framework/checkpoint/serialization.h"
#include "framework/json/json_writer.h"
#include "fuzz/fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Element of the sized array in State, and compared member by member there because it has no
// equality of its own.
struct Region {
    uint64_t base = 0;
    uint32_t size = 0;
    std::string name;
};

// Every field type, nested objects, a sized array of objects and a fixed array.
struct State : cp::Serializable {
    uint8_t u8 = 1;
    uint16_t u16 = 2;
    uint32_t u32 = 3;
    uint64_t u64 = 4;
    int8_t i8 = -1;
    int16_t i16 = -2;
    int32_t i32 = -3;
    int64_t i64 = -4;
    double d = 0.5;
    bool flag = true;
    std::string text = "x";
    // One element by default, so a restored length of zero or two really changes the vector.
    std::vector<Region> regions{Region{0x1000, 16, "a"}};
    uint16_t fixed[3] = {7, 8, 9};

    // The same calls serve save, restore and compare, so the order and names used here define the
    // layout in both directions.
    void serialize(const char*, cp::SerializationInterface* s) override {
        s->field("u8", u8);
        s->field("u16", u16);
        s->field("u32", u32);
        s->field("u64", u64);
        s->start_object("signed");
        s->field("i8", i8);
        s->field("i16", i16);
        s->field("i32", i32);
        s->field("i64", i64);
        s->end_object("signed");
        s->field("d", d);
        s->field("flag", flag);
        s->field("text", text);
        // Preset with the current length for saving; when not saving, the value left after
        // start_array decides the resize.
        uint64_t count = regions.size();
        s->start_array("regions", &count);
        // Has to come before the loop, which fixes its begin and end on entry and would be left
        // with dangling iterators by a later resize.
        if (!s->isSaving()) regions.resize(count);
        for (Region& r : regions) {
            s->start_object(nullptr);
            s->field("base", r.base);
            s->field("size", r.size);
            s->field("name", r.name);
            s->end_object(nullptr);
        }
        s->end_array("regions");
        // No count is passed because the type fixes the length at three, so there is nothing to
        // resize.
        s->start_array("fixed", nullptr);
        for (uint16_t& v : fixed)
            s->field(nullptr, v);
        s->end_array("fixed");
    }

    bool operator==(const State& o) const {
        // Lengths are compared first because the loop indexes both vectors with the same i.
        if (regions.size() != o.regions.size()) return false;
        for (size_t i = 0; i < regions.size(); ++i)
            if (regions[i].base != o.regions[i].base || regions[i].size != o.regions[i].size ||
                regions[i].name != o.regions[i].name)
                return false;
        // The double is compared by its bytes, so a NaN equals an identical NaN, while 0.0 and
        // -0.0 differ.
        return u8 == o.u8 && u16 == o.u16 && u32 == o.u32 && u64 == o.u64 && i8 == o.i8 && i16 == o.i16 &&
               i32 == o.i32 && i64 == o.i64 && std::memcmp(&d, &o.d, sizeof d) == 0 && flag == o.flag &&
               text == o.text && std::memcmp(fixed, o.fixed, sizeof fixed) == 0;
    }
};

struct Quiet : cp::SerializationInterface::Callback {
    void message(const char*) override {}
};

// On false the state may be partly overwritten, since fields read before the exception keep their
// new values. Other exception types pass through and end the run.
bool restore(const vk::JSONValue& stream, State& state) {
    try {
        cp::JSONSerialization<cp::RESTORE> s(nullptr, stream);
        state.serialize("state", &s);
        return true;
    } catch (const vk::JSONValue::SerializationException&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    vk::JSONValue stream;
    if (!cp::parseCheckpointText(in, stream)) return 0;

    Quiet quiet;
    // Compare mode gets a State of its own because serialize may resize its regions; an exception
    // here ends only the comparison, and the restore below still runs.
    State compared;
    try {
        cp::JSONSerialization<cp::COMPARE> s(&quiet, stream);
        compared.serialize("state", &s);
    } catch (const vk::JSONValue::SerializationException&) {
    }

    State state;
    if (!restore(stream, state)) return 0;
    cp::JSONSerialization<cp::SAVE> save(nullptr);
    state.serialize("state", &save);
    std::ostringstream text;
    vk::JSONCheckpointWriter(true, true).write(text, save.getJSON());
    std::istringstream again(text.str());
    vk::JSONValue saved;
    FUZZ_CHECK(cp::parseCheckpointText(again, saved));
    // Starts from the defaults, so a field lost in the saved text shows up as a difference
    // wherever state holds another value.
    State second;
    FUZZ_CHECK(restore(saved, second));
    // Doubles are written with six digits: compare the rest.
    second.d = state.d;
    FUZZ_CHECK(second == state);
    return 0;
}
