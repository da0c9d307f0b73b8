#include "framework/component/parameter_info.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string>

namespace {

using ruravi::REBOParameterInfo_t;

constexpr size_t kField = REBOParameterInfo_t::kTextSize;

// Storage with a recognisable fill, to see which bytes a constructor writes.
struct alignas(REBOParameterInfo_t) Storage {
    unsigned char bytes[sizeof(REBOParameterInfo_t)];
    explicit Storage(unsigned char fill) { std::memset(bytes, fill, sizeof bytes); }
};

bool allBytes(const char* p, size_t n, unsigned char value) {
    for (size_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(p[i]) != value)
            return false;
    }
    return true;
}

TEST(ParameterInfo, TextsAreCutAndZeroFilled) {
    for (size_t length : {size_t(0), size_t(5), size_t(1022), size_t(1023), size_t(1024), size_t(1100)}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'n');
        Storage storage(0xAA);
        auto* info = new (storage.bytes) REBOParameterInfo_t(
            7, text.c_str(), ruravi::REBO_PARAM_STRING, text.c_str(), 0, 0, 0, 0, text.c_str());
        const size_t kept = std::min(length, kField - 1);
        for (const char* field : {info->name, info->description, info->defaultString}) {
            EXPECT_EQ(std::string(field), text.substr(0, kept));
            EXPECT_TRUE(allBytes(field + kept, kField - kept, 0)) << "the rest of the field is zero";
        }
    }
}

TEST(ParameterInfo, NullTextsSetOnlyTheFirstByte) {
    Storage storage(0xAA);
    auto* info = new (storage.bytes)
        REBOParameterInfo_t(3, nullptr, ruravi::REBO_PARAM_INT, "five!", 1, 1, 0x7fffffff, 10000, nullptr);
    EXPECT_EQ(info->name[0], '\0');
    EXPECT_TRUE(allBytes(info->name + 1, kField - 1, 0xAA));
    EXPECT_EQ(info->defaultString[0], '\0');
    EXPECT_TRUE(allBytes(info->defaultString + 1, kField - 1, 0xAA));
    EXPECT_STREQ(info->description, "five!");
    EXPECT_TRUE(allBytes(info->description + 5, kField - 5, 0));

    // In zero-initialised static storage a null text therefore reads as the empty text.
    static Storage zeroed(0);
    auto* fromZero = new (zeroed.bytes)
        REBOParameterInfo_t(0, "trace-file", ruravi::REBO_PARAM_STRING, "", 0, 0, 0, 0, nullptr);
    EXPECT_TRUE(allBytes(fromZero->defaultString, kField, 0));
}

TEST(ParameterInfo, NumbersAreStoredUnchanged) {
    const int64_t lo = std::numeric_limits<int64_t>::min();
    const int64_t hi = std::numeric_limits<int64_t>::max();
    REBOParameterInfo_t info(0xFFFFFFFFu, "quantum-size", 0xFFFFFFFFu, "d", 0xFFFFFFFFu, lo, hi, -1, "x");
    EXPECT_EQ(info.id, 0xFFFFFFFFu);
    EXPECT_EQ(info.dataType, 0xFFFFFFFFu);
    EXPECT_EQ(info.isRunTime, 0xFFFFFFFFu);
    EXPECT_EQ(info.minValue, lo);
    EXPECT_EQ(info.maxValue, hi);
    EXPECT_EQ(info.defaultValue, -1);
}

TEST(ParameterInfo, DefaultRecordIsAllZero) {
    Storage storage(0xAA);
    new (storage.bytes) REBOParameterInfo_t();
    EXPECT_TRUE(allBytes(reinterpret_cast<const char*>(storage.bytes), sizeof storage.bytes, 0));
}

// A separately compiled C reader of the binary record, as another library would be built.
const char kParameterInfoReader[] = R"(#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
typedef struct {
    uint32_t id; char name[1024]; uint32_t dataType; char description[1024]; uint32_t isRunTime;
    int64_t minValue, maxValue, defaultValue; char defaultString[1024];
} Info;
int main(int argc, char** argv) {
    Info info[2];
    FILE* f = fopen(argv[1], "rb");
    if (argc < 2 || !f || fread(info, sizeof info, 1, f) != 1) return 2;
    printf("%zu %zu %zu %zu %zu %zu %zu %zu %zu %zu\n", sizeof(Info), offsetof(Info, name),
           offsetof(Info, dataType), offsetof(Info, description), offsetof(Info, isRunTime),
           offsetof(Info, minValue), offsetof(Info, maxValue), offsetof(Info, defaultValue),
           offsetof(Info, defaultString), _Alignof(Info));
    for (int i = 0; i < 2; ++i)
        printf("%u|%s|%u|%s|%u|%lld|%lld|%lld|%s\n", info[i].id, info[i].name, info[i].dataType,
               info[i].description, info[i].isRunTime, (long long)info[i].minValue,
               (long long)info[i].maxValue, (long long)info[i].defaultValue, info[i].defaultString);
    return 0;
}
)";

TEST(ParameterInfo, LayoutMatchesCCompiledReader) {
    vltest::TempDir dir;
    const std::string source = dir.write("reader.c", kParameterInfoReader);
    const std::string program = dir.file("reader");
    const vltest::CommandResult build =
        vltest::runCommand("cc -std=c11 -O1 -o " + vltest::shellQuote(program) + " " + vltest::shellQuote(source));
    ASSERT_EQ(build.status, 0) << build.output;

    const REBOParameterInfo_t records[2] = {
        {1, "quantum-size", ruravi::REBO_PARAM_INT, "instructions per quantum", 1, 1, 0x7fffffff, 10000, nullptr},
        {2, "trace-file", ruravi::REBO_PARAM_STRING, "", 0, -5, -1, 0, "out.txt"},
    };
    const std::string data = dir.file("records.bin");
    {
        std::ofstream out(data, std::ios::binary);
        out.write(reinterpret_cast<const char*>(records), sizeof records);
    }
    const vltest::CommandResult run =
        vltest::runCommand(vltest::shellQuote(program) + " " + vltest::shellQuote(data));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "3112 4 1028 1032 2056 2064 2072 2080 2088 8\n"
                          "1|quantum-size|3|instructions per quantum|1|1|2147483647|10000|\n"
                          "2|trace-file|1||0|-5|-1|0|out.txt\n");
}

} // namespace
