// The heap's growth on huge pages, checked against what the kernel says of the process's mappings.
#include "framework/util/os.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace heap_growth_test {

constexpr size_t kHugePage = size_t(2) << 20;

// Whether a mapping overlapping [first, last) carries the huge-page advice (VmFlags "hg").
bool advisedMappingIn(uintptr_t first, uintptr_t last) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
            inside = start < last && end > first;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0 && (line + " ").find(" hg ") != std::string::npos)
            return true;
    }
    return false;
}

// Whether the kernel takes huge-page advice at all (a kernel built without transparent huge pages
// refuses it), asked of a mapping of our own: the heap's answer is what is under test.
bool kernelTakesHugePageAdvice() {
    const size_t length = 2 * kHugePage;
    void* region = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return false;
    const bool taken = madvise(region, length, MADV_HUGEPAGE) == 0;
    munmap(region, length);
    return taken;
}

TEST(HeapGrowth, StepsOutsideTheRangeAreRefused) {
    for (size_t step : {size_t(0), kHugePage, (size_t(1) << 30) + 1})
        EXPECT_EQ(fs::adviseHugePagesForHeapGrowth(step), 0u) << step;
}

// The free top of the heap that earlier cases of the process left is taken, so that the heap has to
// grow for what is allocated next; given back at the end, with the C library's own top padding.
class HeapTopTaken {
public:
    HeapTopTaken() {
        // Another allocator (the sanitizers') refuses the C library's settings.
        cLibrary_ = mallopt(M_TOP_PAD, 0) == 1;
        const void* top = sbrk(0);
        for (int i = 0; cLibrary_ && i < 4096 && sbrk(0) == top; ++i)
            blocks_.push_back(std::malloc(64 << 10));
    }
    ~HeapTopTaken() {
        for (void* block : blocks_)
            std::free(block);
        if (cLibrary_) mallopt(M_TOP_PAD, 128 << 10);
    }
    bool cLibrary() const { return cLibrary_; }

private:
    bool cLibrary_ = false;
    std::vector<void*> blocks_;
};

TEST(HeapGrowth, TheNewStepOfTheHeapIsAdvisedAndStillServesAllocations) {
    HeapTopTaken taken;
    const auto before = reinterpret_cast<uintptr_t>(sbrk(0));
    const size_t advised = fs::adviseHugePagesForHeapGrowth(size_t(64) << 20);
    const auto after = reinterpret_cast<uintptr_t>(sbrk(0));
    if (!taken.cLibrary()) GTEST_SKIP() << "the allocator is not the C library's: it takes no top padding";
    // A heap that grew unadvised on a kernel that takes advice never asked for it: that fails below.
    if (advised == 0 && after > before && !kernelTakesHugePageAdvice())
        GTEST_SKIP() << "the kernel takes no huge-page advice";
    ASSERT_GT(after, before) << "the heap did not grow";
    EXPECT_EQ(advised % kHugePage, 0u);
    EXPECT_GE(after - before, advised);
    EXPECT_GE(advised, (size_t(64) << 20) - 2 * kHugePage);
    EXPECT_TRUE(advisedMappingIn(before, after));

    // Small objects come from the advised step, and giving them back keeps the heap usable.
    std::vector<void*> blocks;
    for (int i = 0; i < 100000; ++i)
        blocks.push_back(std::malloc(64));
    size_t inStep = 0;
    for (void* block : blocks) {
        ASSERT_NE(block, nullptr);
        const auto address = reinterpret_cast<uintptr_t>(block);
        inStep += address >= before && address < after;
    }
    EXPECT_GT(inStep, blocks.size() / 2);
    for (void* block : blocks)
        std::free(block);
    void* again = std::malloc(1 << 20);
    EXPECT_NE(again, nullptr);
    std::free(again);
}

} // namespace heap_growth_test
