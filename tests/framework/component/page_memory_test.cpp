#include "framework/component/page_memory.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <sstream>
#include <string>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The entry of /proc/self/maps (or the block of /proc/self/smaps) whose range holds the address.
std::string mapsEntry(const std::string& file, const void* address) {
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    std::istringstream in(vltest::readFile(file));
    std::string line, block;
    bool inBlock = false;
    while (std::getline(in, line)) {
        unsigned long long start = 0, end = 0;
        char dash = 0;
        std::istringstream fields(line);
        bool header = bool(fields >> std::hex >> start >> dash >> end) && dash == '-';
        if (header && inBlock)
            break;
        if (header && start <= a && a < end)
            inBlock = true;
        if (inBlock)
            block += line + "\n";
    }
    return block;
}

std::string permissions(const void* address) {
    std::string line = mapsEntry("/proc/self/maps", address);
    std::istringstream in(line);
    std::string range, perms;
    in >> range >> perms;
    return perms;
}

struct ProtectionCase {
    int index;
    const char* perms;
};

void PrintTo(const ProtectionCase& c, std::ostream* os) { *os << c.index; }

class Protection : public ::testing::TestWithParam<ProtectionCase> {};

TEST_P(Protection, MapAndProtectGiveTheKernelsPermissions) {
    const ProtectionCase& c = GetParam();
    size_t size = 2 * vk::pageSize();
    void* p = vk::mapMemory(size, c.index);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % vk::pageSize(), 0u);
    EXPECT_EQ(permissions(p), c.perms);
    ASSERT_TRUE(vk::unmapMemory(p, size));

    // The same protection reached from a read-write mapping.
    p = vk::mapMemory(size, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(vk::protectMemory(p, size, c.index));
    EXPECT_EQ(permissions(p), c.perms);
    EXPECT_TRUE(vk::unmapMemory(p, size));
    EXPECT_EQ(permissions(p), "");
}

INSTANTIATE_TEST_SUITE_P(Indexes, Protection,
                         ::testing::Values(ProtectionCase{0, "---p"}, ProtectionCase{1, "r--p"},
                                           ProtectionCase{2, "rw-p"}, ProtectionCase{3, "--xp"},
                                           ProtectionCase{4, "r-xp"}, ProtectionCase{5, "---p"},
                                           ProtectionCase{-1, "---p"}));

TEST(PageMemory, FreshMappingIsZeroFilledAndWritable) {
    size_t size = 3 * vk::pageSize() + 1;
    auto* p = static_cast<unsigned char*>(vk::mapMemory(size, 2));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < size; i += 997)
        EXPECT_EQ(p[i], 0);
    p[size - 1] = 0xA5;
    EXPECT_EQ(p[size - 1], 0xA5);
    EXPECT_TRUE(vk::unmapMemory(p, size));
}

TEST(PageMemory, FailuresReportFalseAndLeaveErrno) {
    EXPECT_EQ(vk::mapMemory(0, 2), nullptr);
    EXPECT_EQ(vk::lastSystemError(), EINVAL);
    // Not page-aligned.
    size_t page = vk::pageSize();
    auto* p = static_cast<char*>(vk::mapMemory(page, 2));
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(vk::protectMemory(p + 1, 1, 1));
    EXPECT_EQ(vk::lastSystemError(), EINVAL);
    EXPECT_FALSE(vk::unmapMemory(p + 1, 1));
    EXPECT_EQ(vk::lastSystemError(), EINVAL);
    EXPECT_TRUE(vk::unmapMemory(p, page));
    EXPECT_EQ(close(-1), -1);
    EXPECT_EQ(vk::lastSystemError(), EBADF);
}

TEST(PageMemory, AdviceShowsInSmaps) {
    size_t size = 4u << 20;
    void* p = vk::mapMemory(size, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(vk::adviseMemory(p, size, true));
    if (!vk::adviseMemory(p, size, false)) {
        EXPECT_EQ(vk::lastSystemError(), EINVAL); // a kernel without transparent huge pages
    } else {
        std::string smaps = mapsEntry("/proc/self/smaps", p);
        std::string flags = smaps.substr(smaps.find("VmFlags:"));
        EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
    }
    EXPECT_TRUE(vk::unmapMemory(p, size));
}

TEST(PageMemory, SizesMatchTheKernel) {
    EXPECT_EQ(vk::pageSize(), getauxval(AT_PAGESZ));
    std::istringstream meminfo(vltest::readFile("/proc/meminfo"));
    std::string key;
    uint64_t totalKiB = 0;
    while (meminfo >> key) {
        if (key == "MemTotal:") {
            meminfo >> totalKiB;
            break;
        }
        meminfo.ignore(1 << 20, '\n');
    }
    ASSERT_GT(totalKiB, 0u);
    uint64_t page = vk::pageSize();
    EXPECT_EQ(vk::physicalMemorySize(), totalKiB * 1024 / page * page);
}

} // namespace
