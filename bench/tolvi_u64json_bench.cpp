// U64JSON member look-up and appending, each beside its plain baseline: findMember for the last of
// 1,000 members beside std::find of the key's word (goal: within 3x), and appending a million
// numbers beside push_back into a std::vector<uint64_t> (goal: within 2x).
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "debug/tolvi/tolvi_u64json_writer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

using namespace tolvi::r0main;

constexpr TolviPackedString kLast("m999");

const TolviU64Buffer& thousandMembers() {
    static const TolviU64Buffer buf = [] {
        TolviU64Buffer b;
        TolviU64JsonWriter w = TolviU64JsonWriter::openObject(b);
        for (int i = 0; i < 1000; ++i)
            w.addMemberValue("m" + std::to_string(i), TolviValue::makeU64(uint64_t(i)));
        w.closeObject();
        return b;
    }();
    return buf;
}

void BM_FindLastMember(benchmark::State& state) {
    const TolviU64Buffer& buf = thousandMembers();
    for (auto _ : state) {
        TolviU64JsonReader r(buf.begin, buf.end);
        TolviU64JsonObjectReader obj = r.openObject();
        benchmark::DoNotOptimize(obj.getMemberU64(kLast));
    }
}
BENCHMARK(BM_FindLastMember);

void BM_FindLastMemberBaselineStdFind(benchmark::State& state) {
    const TolviU64Buffer& buf = thousandMembers();
    for (auto _ : state) {
        const uint64_t* p = std::find(static_cast<const uint64_t*>(buf.begin),
                                      static_cast<const uint64_t*>(buf.end), kLast.words[0]);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_FindLastMemberBaselineStdFind);

// Large blocks from the heap rather than fresh mappings, so that neither program pays page faults
// the other does not: glibc otherwise adapts its mapping threshold during whichever runs first.
const bool kHeapForLargeBlocks = [] {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    return true;
}();

void BM_AppendMillionNumbersBaselineVector(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<uint64_t> v;
        for (uint64_t i = 0; i < 1000000; ++i)
            v.push_back(i);
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_AppendMillionNumbersBaselineVector);

void BM_AppendMillionNumbers(benchmark::State& state) {
    for (auto _ : state) {
        TolviU64Buffer buf;
        for (uint64_t i = 0; i < 1000000; ++i)
            buf.appendU64(i);
        benchmark::DoNotOptimize(buf.begin);
    }
}
BENCHMARK(BM_AppendMillionNumbers);

} // namespace
