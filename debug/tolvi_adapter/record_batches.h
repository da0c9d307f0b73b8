#pragma once
// Reading a component's lists (registers, parameters, memory spaces, targets) in batches of records
// the component fills.

#include "framework/component/rebo_types.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace vk {

// How many records of a list are zeroed before the first call when the caller expects no number.
constexpr uint32_t kExpectedRecords = 16;

// Every record of a list, asked for `batch` at a time from index 0 until a call fails or gives
// fewer than asked.  `call(start, desired, &count, records)` answers a status; a component that
// claims more than it was asked for is held to `batch`.
// What a component leaves unwritten in a record it reports reads as zero (a count or a pointer in
// it is trusted), but a batch holds records of some kilobytes each and a component usually fills
// a few: only the `expected` first records are zeroed before the first call, and a call that
// reports more is made again over a batch zeroed whole.
template <class Record, class Call>
std::vector<Record> readAllRecords(uint32_t batch, Call call, uint32_t expected = kExpectedRecords) {
    static_assert(std::is_trivially_copyable<Record>::value, "a batch holds plain records");
    std::vector<Record> all;
    // Raw storage: `new Record[batch]` would run a record's own constructor, which may zero it (the
    // parameter and target records' do), over the whole batch.
    struct Slot {
        alignas(Record) unsigned char bytes[sizeof(Record)];
    };
    const std::unique_ptr<Slot[]> storage(new Slot[batch]);
    Record* const records = reinterpret_cast<Record*>(storage.get());
    uint32_t zeroed = std::min(batch, std::max(expected, 1u));
    std::memset(static_cast<void*>(records), 0, zeroed * sizeof(Record));
    const auto zeroAll = [&] {
        std::memset(static_cast<void*>(records), 0, batch * sizeof(Record));
        zeroed = batch;
    };
    for (uint32_t start = 0;;) {
        uint32_t count = 0;
        const ruravi::REBOReturn_t status = call(start, batch, &count, records);
        count = std::min(count, batch);
        if (count > zeroed) {
            // Records past the zeroed ones may hold what was there before the call.
            zeroAll();
            continue;
        }
        all.insert(all.end(), records, records + count);
        if (status != ruravi::REBO_STATUS_OK || count < batch) break;
        start += batch;
        zeroAll();
    }
    return all;
}

} // namespace vk
