// The test device's parameter table: the published records, the four callbacks (widths, sign
// extension, the undefined-id texts) and the values read at construction (clamping, number bases).

#include "components/trickbox/trickbox_parameters.h"

#include "tests/framework/component/component_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <set>
#include <string>

using namespace Validation_Pexacore_NMS;

namespace {

// Checks the test device's parameters from three sides: the published records, the id-based
// callbacks that read and write values, and the values taken from a vk::Params at construction.
// Names are turned into ids by parameterIdFromName before a callback is used. The callback and
// construction tests build their own TrickboxParameters, so a value written in one test cannot
// reach another. Expected values are written out by hand in tables, and each row names its
// parameter when it fails.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Compares text, not pointers, and returns the first match as a pointer into the caller's vector,
// so the result is valid only as long as that vector is neither destroyed nor resized. An absent
// name gives null, which callers must test before use.
const ruravi::REBOParameterInfo_t* findRecord(const std::vector<ruravi::REBOParameterInfo_t>& records,
                                              const std::string& name) {
    for (const auto& record : records)
        if (name == record.name) return &record;
    return nullptr;
}

// Reads through the numeric callback instead of values(), so the result shows how a stored field
// is widened to 64 bits. It works for numeric and bool parameters; a text parameter's id makes the
// callback return 1 and fails the check here.
uint64_t readBack(TrickboxParameters& parameters, const std::string& name) {
    // A non-zero start value, so a callback that reports success without storing anything shows up
    // as 0xdead and not as a believable 0.
    uint64_t value = 0xdead;
    EXPECT_EQ(parameters.parameter_read_func(parameterIdFromName(name), &value), 0u) << name;
    return value;
}

} // namespace

TEST(TrickboxParameterTable, PublishedRecords) {
    const auto records = makeTrickboxParameterRecords();
    // Ends the test on a wrong count, before front() and back() are used below.
    ASSERT_EQ(records.size(), kTrickboxParameterCount);
    // Both sets drop duplicates, so sizes equal to the record count at the end prove that ids and
    // names are unique.
    std::set<uint32_t> ids;
    std::set<std::string> names;
    for (const auto& record : records) {
        ids.insert(record.id);
        names.insert(record.name);
        // The two exit choices are the bounded parameters and start at 0. The other records span
        // the whole int64_t range, bools and texts included.
        const bool narrow =
            std::string(record.name) == "exit_trigger" || std::string(record.name) == "exit_behaviour";
        EXPECT_EQ(record.minValue, narrow ? 0 : kMin) << record.name;
        // The maxima of the two bounded parameters differ (2 and 1), so they are left to the row
        // table below.
        if (!narrow) {
            EXPECT_EQ(record.maxValue, kMax) << record.name;
        }
        // Exactly these three names may carry the run-time flag; any other record that sets it
        // fails.
        const bool runTime = std::string(record.name) == "trace" || std::string(record.name) == "tube_len" ||
                             std::string(record.name) == "tube_verbose";
        EXPECT_EQ(record.isRunTime != 0, runTime) << record.name;
    }
    EXPECT_EQ(ids.size(), kTrickboxParameterCount);
    EXPECT_EQ(names.size(), kTrickboxParameterCount);
    EXPECT_STREQ(records.front().name, "trickbox_arch");
    EXPECT_STREQ(records.back().name, "has_rme");

    // One expected record. The minimum and the run-time flag are missing because the loop above
    // has checked them for every record.
    struct Row {
        const char* name;
        uint32_t id;
        uint32_t type;
        int64_t defaultValue;
        // Compared apart from defaultValue because the text keeps its own number base: 7 is
        // published as "7", but 0x13000000 as "0x13000000".
        const char* defaultText;
        int64_t maxValue;
        const char* description;
    };
    // The SPI rows sample one run of consecutive ids and defaults: the default is 48 plus the
    // distance from 0x100000f0. For SPI-id-irq-nmi3 that is 0x103 - 0xf0 = 19, so 67; for
    // SPI-id-fiq-nmi7 it is 31, so 79.
    const Row rows[] = {
        {"trickbox_arch", 0x1000006c, ruravi::REBO_PARAM_INT, 7, "7", kMax, "Trickbox Architecture (e.g. 7)"},
        {"full_shutdown", 0x100000e8, ruravi::REBO_PARAM_BOOL, 0, "false", kMax, "Perform full shutdown"},
        {"exit_trigger", 0x100000e9, ruravi::REBO_PARAM_INT, 0, "0", 2,
         "Exit simulation when - 0: 0x4 output on tube; 1: all cores in WFI; 2: 0x4 output by all cores"},
        {"exit_behaviour", 0x100000ea, ruravi::REBO_PARAM_INT, 0, "0", 1,
         "Exit behavior when exit triggered - 0: shutdown; 1: halt"},
        {"separate_sec_mem", 0x10000002, ruravi::REBO_PARAM_BOOL, 0, "false", kMax, "Separate secure memory"},
        {"tube_filename", 0x100000ec, ruravi::REBO_PARAM_STRING, 0, "", kMax, "Tube output file path"},
        {"can_abort_normal", 0x100000ed, ruravi::REBO_PARAM_BOOL, 1, "true", kMax,
         "Can raise aborts in Normal memory"},
        {"coreconfig7", 0x10000067, ruravi::REBO_PARAM_INT, 0, "0x0", kMax,
         "init value of coreconfig register for cpu7"},
        {"trickbox_base", 0x10000001, ruravi::REBO_PARAM_INT, 0x13000000, "0x13000000", kMax,
         "Base address for the trickbox. This must be 4KB aligned for the trickbox to operate correctly."},
        {"SPI-id-irq0", 0x100000f0, ruravi::REBO_PARAM_INT, 48, "48", kMax,
         "SPI id value for irq replacement for cpu 0"},
        {"SPI-id-fiq7", 0x100000ff, ruravi::REBO_PARAM_INT, 63, "63", kMax,
         "SPI id value for fiq replacement for cpu 7"},
        {"SPI-id-irq-nmi3", 0x10000103, ruravi::REBO_PARAM_INT, 67, "67", kMax,
         "SPI id value for irq_nmi replacement for cpu 3"},
        {"SPI-id-fiq-nmi7", 0x1000010f, ruravi::REBO_PARAM_INT, 79, "79", kMax,
         "SPI id value for fiq_nmi replacement for cpu 7"},
        {"non_aborting_region_size", 0x10000111, ruravi::REBO_PARAM_INT, 0x1000000, "0x1000000", kMax,
         "Size of region from trickbox_base which is non aborting"},
        {"output_attributes_parameter_of_core", 0x1000006b, ruravi::REBO_PARAM_STRING, 0,
         "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_NS", kMax,
         "This is the exact value used by the core's \"output_attributes\" parameter. It encodes the "
         "transform the "
         "core applies to encode various attributes on the bus. The trickbox then has to know the transform "
         "in "
         "order to decode the attributes."},
        {"num_thread_per_core", 0x1000006a, ruravi::REBO_PARAM_INT, 1, "1", kMax,
         "Number of threads implemented per core"},
        {"has_rme", 0x10000057, ruravi::REBO_PARAM_BOOL, 0, "false", kMax, ""},
    };
    for (const Row& row : rows) {
        const ruravi::REBOParameterInfo_t* record = findRecord(records, row.name);
        // Must end the test on a miss, since the lines below dereference the record.
        ASSERT_NE(record, nullptr) << row.name;
        EXPECT_EQ(record->id, row.id) << row.name;
        EXPECT_EQ(record->dataType, row.type) << row.name;
        EXPECT_EQ(record->defaultValue, row.defaultValue) << row.name;
        EXPECT_STREQ(record->defaultString, row.defaultText) << row.name;
        EXPECT_EQ(record->maxValue, row.maxValue) << row.name;
        EXPECT_STREQ(record->description, row.description) << row.name;
        EXPECT_EQ(parameterIdFromName(row.name), row.id);
    }
    // The lookup has two different miss values, 0xFFFFFFFF for an empty name and 0 for an unknown
    // one, so a single comparison does not recognise both.
    EXPECT_EQ(parameterIdFromName(""), 0xFFFFFFFFu);
    EXPECT_EQ(parameterIdFromName("no_such_parameter"), 0u);
    EXPECT_EQ(parameterIdFromName("Trace"), 0u); // names are exact
}

TEST(TrickboxParameterCallbacks, WidthsAndExtension) {
    TrickboxParameters parameters;
    // Written and read-back values are both 64 bits wide; where they differ, the width and
    // signedness of the stored field made the difference.
    struct Case {
        const char* name;
        uint64_t written;
        uint64_t readBack;
    };
    // Narrow fields keep the low 32 bits: 0x1ffffffff loses bit 32 in coreconfig5, and 0x80000000
    // is negative as an int32_t, so it returns with its upper half set. The disable_watchdog row
    // has only bit 32 set, so its 1 shows that a bool looks at all 64 bits before narrowing.
    const Case cases[] = {
        {"trickbox_base", 0x123456789abcdef0ull, 0x123456789abcdef0ull}, // all 64 bits
        {"trickbox_arch", 0x123456789abcdef0ull, 0x9abcdef0ull},         // low 32 bits
        {"num_thread_per_core", 0xffffffffull, 0xffffffffffffffffull},   // signed: sign-extended
        {"num_cores", 0xffffffffull, 0xffffffffull},                     // unsigned: zero-extended
        {"SPI-id-fiq-nmi2", 0x80000000ull, 0xffffffff80000000ull},
        {"coreconfig5", 0x1ffffffffull, 0xffffffffull},
        {"exit_trigger", 7, 7},   // no range check through the callback
        {"has_scratchpad", 2, 1}, // a bool stores value != 0
        {"disable_watchdog", 0x100000000ull, 1},
    };
    // All cases write into the same object. Each uses its own parameter, so the values remain for
    // the element checks after the loop.
    for (const Case& c : cases) {
        const uint32_t id = parameterIdFromName(c.name);
        EXPECT_EQ(parameters.parameter_write_func(id, &c.written), 0u) << c.name;
        EXPECT_EQ(readBack(parameters, c.name), c.readBack) << c.name;
    }
    // Each SPI id lands in its own element.
    EXPECT_EQ(parameters.values().spi_id_fiq_nmi[2], int32_t(0x80000000u));
    // The neighbour still holds its default, 73, one above the 72 of cpu 0.
    EXPECT_EQ(parameters.values().spi_id_fiq_nmi[1], 73);
    EXPECT_EQ(parameters.values().coreconfig[5], 0xffffffffu);
    EXPECT_EQ(parameters.values().coreconfig[4], 0u);
}

// The callbacks answer 0 for success, 1 for an id they do not serve and 3 for a null pointer. Only
// the id errors print a message.
TEST(TrickboxParameterCallbacks, UndefinedIdsAndNullPointers) {
    TrickboxParameters parameters;
    const uint32_t tubeFilename = parameterIdFromName("tube_filename");
    uint64_t value = 5;
    std::string text;
    // Created before the first refused call, because the messages are compared as one complete
    // text.
    comptest::CapturedStreams streams;
    // The parameter exists, but as text, so its id counts as undefined for the numeric callback.
    // The string callbacks treat numeric ids in the same way.
    EXPECT_EQ(parameters.parameter_read_func(tubeFilename, &value), 1u);
    EXPECT_EQ(parameters.parameter_write_func(0x12345678, &value), 1u);
    EXPECT_EQ(parameters.parameter_read_string_func(0x100000e5, text), 1u); // "trace" is no text
    EXPECT_EQ(parameters.parameter_write_string_func(0, "x"), 1u);
    EXPECT_EQ(parameters.parameter_read_func(0x100000e5, nullptr), 3u);
    EXPECT_EQ(parameters.parameter_write_func(0x100000e5, nullptr), 3u);
    // None of the refused calls has touched the caller's variable.
    EXPECT_EQ(value, 5u);
    // Exactly four lines: the two null-pointer calls add none. Ids are printed with eight
    // hexadecimal digits, so id 0 appears as 0x00000000.
    EXPECT_EQ(
        streams.out(),
        "error: Component__TrickBox_Pexa::parameter_read_func: undefined parameter id '0x100000ec'\n"
        "error: Component__TrickBox_Pexa::parameter_write_func: undefined parameter id '0x12345678'\n"
        "error: Component__TrickBox_Pexa::parameter_read_string_func: undefined parameter id '0x100000e5'\n"
        "error: Component__TrickBox_Pexa::parameter_write_string_func: undefined parameter id "
        "'0x00000000'\n");

    EXPECT_EQ(parameters.parameter_write_string_func(tubeFilename, "tube.log"), 0u);
    EXPECT_EQ(parameters.parameter_read_string_func(tubeFilename, text), 0u);
    EXPECT_EQ(text, "tube.log");
    // This is the id of output_attributes_parameter_of_core. Its default text is already there
    // after construction, without readConstructionValues.
    EXPECT_EQ(parameters.parameter_read_string_func(0x1000006b, text), 0u);
    EXPECT_EQ(text, "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_NS");
}

TEST(TrickboxParameterConstruction, DefaultsAndGivenValues) {
    // Defaults come from the constructor alone; nothing has been read from a vk::Params yet.
    TrickboxParameters defaults;
    EXPECT_EQ(defaults.values().trickbox_arch, 7u);
    EXPECT_EQ(defaults.values().tube_len, 255u);
    EXPECT_TRUE(defaults.values().can_abort_normal);
    EXPECT_EQ(defaults.values().num_cores, 4u);
    EXPECT_EQ(defaults.values().trickbox_base, 0x13000000u);
    EXPECT_EQ(defaults.values().spi_id_irq[0], 48);
    EXPECT_EQ(defaults.values().spi_id_fiq_nmi[7], 79);
    EXPECT_EQ(defaults.values().non_aborting_region_size, 0x1000000u);
    EXPECT_EQ(defaults.values().num_thread_per_core, 1);
    EXPECT_EQ(defaults.values().tube_filename, "");

    struct Case {
        const char* name;
        const char* text;
        // Compared with the widened read-back, so the signed -2 is expected as 0xfffffffffffffffe.
        uint64_t expected;
    };
    // Clamping belongs to this path: "7" for exit_trigger becomes 2 here, while the write callback
    // stores 7 unchanged. The number base follows the prefix, so "010" is 8 and "0x10" is 16.
    const Case cases[] = {
        {"exit_trigger", "7", 2},      // clamped into 0..2
        {"exit_behaviour", "-1", 0},   // negative: 0
        {"exit_behaviour", "TRUE", 1}, // "true" in any case is 1
        {"trace", "0x10", 16},         // hexadecimal
        {"tube_len", "010", 8},        // octal
        {"tube_verbose", "abc", 0},    // no leading digits
        {"trickbox_base", "0xfff0000000", 0xfff0000000ull},
        {"num_thread_per_core", "-2", 0xfffffffffffffffeull},
        {"full_shutdown", "1", 1},
        {"full_shutdown", "off", 0},
        {"can_abort_normal", "false", 0},
        {"can_abort_normal", "0", 0},
        {"has_rme", "yes", 1},
    };
    // Fresh parameters for each case, because several cases set the same name and must not see the
    // previous value.
    for (const Case& c : cases) {
        vk::Params params;
        params[c.name].set(c.text);
        TrickboxParameters parameters;
        parameters.readConstructionValues(params);
        EXPECT_EQ(readBack(parameters, c.name), c.expected) << c.name << "=" << c.text;
    }
    vk::Params params;
    // Text is kept exactly as given, with its leading and trailing blanks.
    params["output_attributes_parameter_of_core"].set(" MPAM_NS = ExtendedID[1] ");
    TrickboxParameters parameters;
    parameters.readConstructionValues(params);
    EXPECT_EQ(parameters.values().output_attributes_parameter_of_core, " MPAM_NS = ExtendedID[1] ");
}
