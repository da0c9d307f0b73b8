// A compiled trace line format (a string, an enum, a bool and two integers) over a million event
// records, beside snprintf making the same text from the same records.  Records come from a trace
// source; each benchmark iteration turns one million of them into lines.

#include "framework/trace/event_source.h"
#include "plugins/builtin/trace_format.h"

#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kRecordsPerIteration = 1000000;
// One iteration of 1,000,000 records goes round these 65,536 fifteen times and then through the
// first 16,960 again.
constexpr size_t kDistinctRecords = 1 << 16;
// Indexed by the enum value and registered with the source in the same order, so both ways print
// the same names.
const char* const kModes[] = {"USER", "KERNEL", "HYPERVISOR", "MONITOR"};

// Fires the records once and keeps their raw bytes, so the timed loops measure formatting alone.
// The callback holds a pointer to this object, which must therefore stay at its address.
struct Records {
    vk::EventSourceBase source{"MEM_ACCESS", "bench"};
    YOL::v1::EventClass* eventClass = nullptr;
    std::vector<uint8_t> data; // kDistinctRecords records back to back
    uint64_t recordSize = 0;
    uint64_t offsets[5] = {};

    Records() {
        source.addField("NAME", "", YOL::v1::FIELD_TYPE_STRING, 0, 32);
        source.addField("MODE", "", YOL::v1::FIELD_TYPE_ENUM, 4, 0);
        for (uint32_t i = 0; i < 4; ++i)
            source.addFieldEnumValue(1, i, kModes[i]);
        source.addField("VALID", "", YOL::v1::FIELD_TYPE_BOOL, 1, 0);
        source.addField("ADDR", "", YOL::v1::FIELD_TYPE_UNSIGNED, 8, 0);
        source.addField("COUNT", "", YOL::v1::FIELD_TYPE_UNSIGNED, 4, 0);
        // The mask takes fields 0 to 4, one bit each. The record size is read before anything is
        // fired, since the callback copies that many bytes.
        eventClass = source.createEventClass(0x1f);
        recordSize = eventClass->getRecordSize();
        for (int i = 0; i < 5; ++i)
            offsets[i] = eventClass->getFieldOffset(i);
        eventClass->registerCallback(
            [](void* self, const YOL::v1::EventClass*, const uint8_t* record) {
                auto* r = static_cast<Records*>(self);
                r->data.insert(r->data.end(), record, record + r->recordSize);
            },
            this);
        static const char* const kNames[] = {"cluster0.core0.dcache", "l2", "cluster0.core3.itlb",
                                             "gic.distributor"};
        std::mt19937_64 random(42);
        for (size_t i = 0; i < kDistinctRecords; ++i) {
            // The shift of 0 to 63 varies the magnitude of COUNT: a shift of 60 leaves a number
            // below 16, so its decimal text differs in length between records.
            const vk::TraceArg args[] = {
                {vk::TraceArg::String, 0, 0, kNames[random() % 4]},
                {vk::TraceArg::UnsignedInt, 0, random() % 4, nullptr},
                {vk::TraceArg::Bool, 0, random() & 1, nullptr},
                {vk::TraceArg::UnsignedLongLong, 0, random(), nullptr},
                {vk::TraceArg::UnsignedInt, 0, random() >> (random() % 64), nullptr},
            };
            source.fireArgs(args, 5);
        }
    }
    const uint8_t* record(size_t i) const { return data.data() + (i % kDistinctRecords) * recordSize; }
};

const Records& records() {
    static const Records r;
    return r;
}

// Goes through memcpy because a field within the record bytes need not be aligned for T.
template <class T> T read(const uint8_t* record, uint64_t offset) {
    T v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

// The same line through snprintf: fields read from the record, the enum name from a table.
void snprintfLine(TraceTextBuffer& out, const uint8_t* record) {
    const Records& r = records();
    const uint32_t mode = read<uint32_t>(record, r.offsets[1]);
    char unnamed[16];
    // The longest fallback, ?4294967295, takes 12 of the 16 bytes with its terminator. MODE is
    // drawn from 0 to 3 above, so these records use the table.
    const char* modeName =
        mode < 4 ? kModes[mode] : (std::snprintf(unnamed, sizeof unnamed, "?%u", mode), unnamed);
    const uint8_t valid = record[r.offsets[2]];
    // The longest line from these records is 101 characters, so 256 more bytes hold it
    // untruncated. That matters because snprintf returns the untruncated length, which is added to
    // used.
    out.reserve(out.used + 256);
    // The string's length is a uint16_t just before its text and counts the terminator: l2 is
    // stored as 3 and printed with precision 2.
    const int n =
        std::snprintf(out.data + out.used, out.capacity - out.used,
                      "access name=\"%.*s\" mode=%s valid=%s addr=0x%016" PRIx64 " count=%u\n",
                      read<uint16_t>(record, r.offsets[0] - 2) - 1,
                      reinterpret_cast<const char*>(record + r.offsets[0]), modeName, valid == 0 ? "N" : "Y",
                      read<uint64_t>(record, r.offsets[3]), read<uint32_t>(record, r.offsets[4]));
    out.used += static_cast<uint64_t>(n);
}

struct CompiledFormat {
    TraceFormat f;
    CompiledFormat() {
        // The literals carry neither the quotes around the name nor the 0x of the address: the
        // fields must produce those themselves for the text to equal snprintf's.
        const Records& r = records();
        f.init();
        f.appendLiteral("access name=");
        f.addField(r.offsets[0], *r.eventClass->getField(0), false);
        f.appendLiteral(" mode=");
        f.addField(r.offsets[1], *r.eventClass->getField(1), false);
        f.appendLiteral(" valid=");
        f.addField(r.offsets[2], *r.eventClass->getField(2), false);
        f.appendLiteral(" addr=");
        f.addField(r.offsets[3], *r.eventClass->getField(3), false);
        f.appendLiteral(" count=");
        // Set after ADDR is added and before COUNT, so that ADDR stays hexadecimal and COUNT comes
        // out in decimal.
        f.decimal = true;
        f.addField(r.offsets[4], *r.eventClass->getField(4), false);
        f.appendLiteral('\n');
        f.endLiteral();
    }
    ~CompiledFormat() { f.destroy(); }
};

// Both ways must make the same text, or the comparison means nothing.
bool sameText(TraceFormat& f) {
    TraceTextBuffer a, b;
    a.init(256);
    b.init(256);
    bool same = true;
    // Covers all the distinct records, and so each one the timed loops use, stopping at the first
    // difference.
    for (size_t i = 0; i < kDistinctRecords && same; ++i) {
        a.used = b.used = 0;
        f.run(a, records().record(i));
        snprintfLine(b, records().record(i));
        same = a.used == b.used && std::memcmp(a.data, b.data, a.used) == 0;
    }
    a.release();
    b.release();
    return same;
}

void BM_TraceFormat(benchmark::State& state) {
    CompiledFormat format;
    // Checked before out is allocated, so the early return leaves just format to clean up, which
    // its destructor does.
    if (!sameText(format.f)) {
        state.SkipWithError("the format and snprintf make different text");
        return;
    }
    TraceTextBuffer out;
    out.init(800);
    for (auto _ : state) {
        for (size_t i = 0; i < kRecordsPerIteration; ++i) {
            out.used = 0;
            format.f.run(out, records().record(i));
            benchmark::DoNotOptimize(out.data);
        }
    }
    // An item is one line, so the reported rate is lines per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecordsPerIteration));
    out.release();
}
BENCHMARK(BM_TraceFormat)->Unit(benchmark::kMillisecond);

void BM_Snprintf(benchmark::State& state) {
    // Builds the records now, so that the first timed call does not pay for it.
    records();
    TraceTextBuffer out;
    out.init(800);
    for (auto _ : state) {
        for (size_t i = 0; i < kRecordsPerIteration; ++i) {
            out.used = 0;
            snprintfLine(out, records().record(i));
            benchmark::DoNotOptimize(out.data);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecordsPerIteration));
    out.release();
}
BENCHMARK(BM_Snprintf)->Unit(benchmark::kMillisecond);

} // namespace
