// Reading a component's lists in batches: the records come in order across batches, a failed call or
// a short batch ends the list, a component that claims more than it was asked for is held to the
// batch, and what a component leaves unwritten in the records it reports reads as zero.

#include "debug/tolvi_adapter/record_batches.h"

#include "framework/component/rebo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace record_batches_test {

using ruravi::REBORegInfo_t;

// A list of `total` registers of which each call writes only the name and the number.
struct NamesOnly {
    explicit NamesOnly(uint32_t records) : total(records) {}
    uint32_t total;
    uint32_t claimExtra = 0;
    uint32_t failAt = ~0u;
    std::vector<uint32_t> desired, starts;

    ruravi::REBOReturn_t operator()(uint32_t start, uint32_t want, uint32_t* count, REBORegInfo_t* out) {
        desired.push_back(want);
        starts.push_back(start);
        if (start >= failAt) return ruravi::REBO_STATUS_GeneralError;
        uint32_t n = 0;
        for (; n < want && start + n < total; ++n) {
            const std::string name = "R" + std::to_string(start + n);
            std::strncpy(out[n].name, name.c_str(), sizeof out[n].name - 1);
            out[n].regNumber = start + n;
        }
        *count = n + claimExtra;
        return ruravi::REBO_STATUS_OK;
    }
};

bool zeroExceptNameAndNumber(REBORegInfo_t record) {
    std::memset(record.name, 0, sizeof record.name);
    record.regNumber = 0;
    const REBORegInfo_t zero{};
    return std::memcmp(&record, &zero, sizeof record) == 0;
}

std::vector<REBORegInfo_t> read(NamesOnly& list, uint32_t expected = vk::kExpectedRecords) {
    return vk::readAllRecords<REBORegInfo_t>(
        100, [&](uint32_t s, uint32_t w, uint32_t* c, REBORegInfo_t* o) { return list(s, w, c, o); },
        expected);
}

// Lists shorter and longer than the records zeroed at first, and than a batch: every record in
// order, all of it zero but what the component wrote; a list longer than expected is asked for
// again over a batch zeroed whole.
TEST(RecordBatches, ListsComeWholeInOrderAndUnwrittenFieldsAreZero) {
    const struct {
        uint32_t total, expected;
        std::vector<uint32_t> starts;
    } rows[] = {
        {0, vk::kExpectedRecords, {0}},
        {3, vk::kExpectedRecords, {0}},
        {40, vk::kExpectedRecords, {0, 0}},
        {40, 40, {0}},
        {100, 100, {0, 100}},
        {250, 4, {0, 0, 100, 200}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.total << " expected " << row.expected);
        NamesOnly list(row.total);
        const std::vector<REBORegInfo_t> all = read(list, row.expected);
        ASSERT_EQ(row.total, all.size());
        for (uint32_t i = 0; i < row.total; ++i) {
            EXPECT_EQ("R" + std::to_string(i), all[i].name);
            EXPECT_EQ(i, all[i].regNumber);
            EXPECT_TRUE(zeroExceptNameAndNumber(all[i])) << i;
        }
        EXPECT_EQ(row.starts, list.starts);
        EXPECT_EQ(std::vector<uint32_t>(row.starts.size(), 100u), list.desired); // always a whole batch
    }
}

TEST(RecordBatches, AFailedCallEndsTheListAndAnOverclaimIsHeldToTheBatch) {
    NamesOnly failing(250);
    failing.failAt = 100;
    EXPECT_EQ(100u, read(failing, 100).size());
    EXPECT_EQ(2u, failing.desired.size());

    // Three records claimed as a thousand: the batch is taken whole, the records never written are zero.
    NamesOnly claiming(3);
    claiming.claimExtra = 1000;
    claiming.failAt = 100;
    const std::vector<REBORegInfo_t> all = read(claiming);
    ASSERT_EQ(100u, all.size());
    EXPECT_STREQ("R2", all[2].name);
    const REBORegInfo_t zero{};
    for (size_t i = 3; i < all.size(); ++i)
        EXPECT_EQ(0, std::memcmp(&zero, &all[i], sizeof zero)) << i;
}

// A record whose own constructor zeroes it, as the parameter and target records' do: a batch is not
// built by that constructor (a batch of parameter records is some 300 KB), and what a component
// leaves unwritten still reads as zero.
struct SelfZeroing {
    static int constructed;
    uint32_t id;
    char text[1000];
    SelfZeroing() : id(0), text{} { ++constructed; }
};
int SelfZeroing::constructed = 0;

TEST(RecordBatches, ARecordsOwnConstructorIsNotRunOverTheBatch) {
    SelfZeroing::constructed = 0;
    const auto all = vk::readAllRecords<SelfZeroing>(100, [](uint32_t start, uint32_t, uint32_t* count, SelfZeroing* out) {
        *count = start == 0 ? 3 : 0;
        for (uint32_t i = 0; i < *count; ++i) out[i].id = i + 1;
        return ruravi::REBO_STATUS_OK;
    });
    EXPECT_EQ(0, SelfZeroing::constructed);
    ASSERT_EQ(3u, all.size());
    const char zero[sizeof all[0].text] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(i + 1, all[i].id);
        EXPECT_EQ(0, std::memcmp(zero, all[i].text, sizeof zero)) << i;
    }
}

} // namespace record_batches_test
