// The image loader behind a real bus master and a memory that records every write: packet
// placement, relocation load files, the elf list, gzip images and the failures that end a load.

#include "components/elfloader/elf_loader_client.h"

#include "components/elfloader/elf_loader.h"
#include "framework/component/control_protocol.h"
#include "framework/component/mt_domain_config.h"
#include "framework/component/params.h"
#include "loaders/gz_file_interface.h"
#include "loaders/object_loader_error.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/image_writer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pv::AccessRead;
using pv::AccessWrite;

// Loads images into a memory that records its writes, and checks where the bytes land, in which
// order and size they are written, and how a load fails. The tests climb in layers:
// ElfLoaderObjectLoaderInterface places packets and parses relocation load files, loadElfImages
// runs a whole list of files, and the component does the same when the control protocol reaches
// interconnect. Rig joins a bus master to the memory for the first two, LoaderRig wires the
// wrapped component for the last. Expected image bytes and entry points come from objcopy and
// readelf, not from the loader.
struct Write {
    uint64_t address;
    uint64_t bytes;
    unsigned space; // bit 0 NS, bit 1 NSE
    // Lists of writes are compared element by element, so the order and size of the writes count
    // as much as the bytes they leave behind.
    bool operator==(const Write& o) const {
        return address == o.address && bytes == o.bytes && space == o.space;
    }
};

// Found by argument-dependent lookup when gtest reports a mismatch: a doubleword at 0x1008 in
// space 0 prints as {0x1008, 8, space 0}.
std::ostream& operator<<(std::ostream& s, const Write& w) {
    return s << "{0x" << std::hex << w.address << ", " << std::dec << w.bytes << ", space " << w.space << "}";
}

// Sparse memory in the four physical spaces; writes at or above `limit` abort.  Without
// `rangeWrites` it takes no range writes, as a target that is no storage, and is written beat by
// beat.
struct RecordingMemory : pv::Channel<AccessRead>::Handler, pv::Channel<AccessWrite>::Handler {
    pv::Bus port;
    // One map for each space, indexed like Write::space: 0 is S, 1 is NS, 2 is RT and 3 is RL. A
    // key exists only for a byte that was written or cleared, so an empty map proves that nothing
    // reached that space.
    std::map<uint64_t, uint8_t> bytes[4];
    // Successful writes in order of arrival. Range clears are listed as well; probes and aborted
    // accesses are not.
    std::vector<Write> writes;
    uint64_t limit = ~uint64_t(0);
    bool rangeWrites = true;

    RecordingMemory() {
        port.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &RecordingMemory::route<AccessRead>));
        port.doWriteAccess.addBehaviour(vk::BehaviourBinding(this, &RecordingMemory::route<AccessWrite>));
    }
    template <class T> pv::Tx_Result route(pv::DownstreamRequest<T>* r) {
        // A range operation (the zero-fill asks where memory is, then clears it) covers what lies
        // below the limit; its route is never kept.
        if (pv::RangeOperationPayload* range = pv::rangeOperationOf(r->access->payload)) {
            const bool write = range->operation == pv::RangeOperationPayload::Write;
            // Serves the part below the limit: with limit 0x1013, 0x20 bytes at 0x1000 give
            // min(0x20, 0x13) = 0x13. The address is compared first because limit - address would
            // wrap for an address beyond the limit. Without rangeWrites just the Write operation
            // is turned down; probes and clears are still served.
            const uint64_t n = r->address < limit && (rangeWrites || !write)
                                   ? std::min(range->length, limit - r->address)
                                   : 0;
            // The answer lies in this count, not in the result: a range that is not held at all
            // also returns OK, with 0 served.
            range->served = n;
            if (range->operation != pv::RangeOperationPayload::Probe && n) {
                const unsigned space = unsigned(r->channel->attributes.securityState());
                writes.push_back({r->address, n, space});
                // Clearing stores explicit zeros, so a cleared byte has a key, unlike one that was
                // never touched.
                for (uint64_t i = 0; i < n; ++i)
                    bytes[space][r->address + i] = write ? range->data[i] : 0;
            }
            return pv::OK;
        }
        const uint64_t page = r->address & ~uint64_t(0xFFF);
        // Confines the route to the 4 KiB page of the address, for 0x1008 the range 0x1000 to
        // 0x1FFF, so an access to another page has to be routed anew.
        r->channel->restrictRange({page, page | 0xFFF, page});
        // Names this object as the end of the route; the beats then arrive in handleRequest.
        return r->terminate(this);
    }
    pv::Tx_Result handleRequest(pv::DownstreamRequest<AccessRead>* r) override { return serve(r, true); }
    pv::Tx_Result handleRequest(pv::DownstreamRequest<AccessWrite>* r) override { return serve(r, false); }

    // Handles a burst as a whole: n is the byte count of all its beats, for example 0x200 beats of
    // 8 bytes for a full page.
    template <class T> pv::Tx_Result serve(pv::DownstreamRequest<T>* r, bool isRead) {
        pv::AccessBeatIterator* a = r->access;
        const uint64_t n = uint64_t(a->beatCount) * a->beatBytes();
        const unsigned space = unsigned(r->channel->attributes.securityState());
        // Comes before the write is recorded, so a burst that crosses the limit leaves neither
        // bytes nor an entry: 0x20 bytes at 0x1000 with limit 0x1010 abort although the first half
        // would fit.
        if (r->address + n > limit) return pv::ABORT;
        auto& mem = bytes[space];
        if (isRead) {
            // Asks count() first because operator[] would insert the missing byte, and a mere read
            // would then make an untouched space look written.
            for (uint64_t i = 0; i < n; ++i)
                a->data[i] = mem.count(r->address + i) ? mem[r->address + i] : 0;
        } else {
            writes.push_back({r->address, n, space});
            for (uint64_t i = 0; i < n; ++i)
                mem[r->address + i] = a->data[i];
        }
        // The caller may pass no array for the results of single beats, hence the check.
        if (a->beatResults) std::memset(a->beatResults, pv::OK, a->beatCount);
        // Marks the beats as consumed, as the burst was served in one go.
        a->currentBeat = a->beatCount;
        return pv::OK;
    }
};

// Bus master and memory joined directly, without a component around them. The loader under test
// and read() share the one generator `gen`.
struct Rig {
    std::unique_ptr<pv::BusMasterImpl> master =
        std::make_unique<pv::BusMasterImpl>("top.elfloader.bm", nullptr);
    RecordingMemory memory;
    pv::TransactionGenerator* gen = nullptr;
    Rig() {
        vk::connectPorts(&master->busPort(), &memory.port);
        gen = master->create();
    }
    // Reads back through the bus master, as a program would.
    std::vector<uint8_t> read(uint64_t address, size_t n, unsigned space) {
        // The generator stays in this space after the call, so a loader that uses it afterwards
        // has to select its own space for its writes. Bytes that were never written read as 0.
        gen->setPhysicalAddressSpace(space);
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i)
            EXPECT_TRUE(gen->read8(address + i, &out[i], true));
        return out;
    }
};

// Steps by 7 modulo 256: 1, 8, 15 and so on. As 7 is odd, a value comes back only after 256 bytes,
// so data that is shifted by a few bytes does not compare equal.
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 7);
    return v;
}

// Repeats a list of writes for another space, since each copy is expected to be split in the same
// way.
std::vector<Write> spaceWrites(unsigned space, const std::vector<Write>& in) {
    std::vector<Write> out;
    for (const Write& w : in)
        out.push_back({w.address, w.bytes, space});
    return out;
}

TEST(ElfLoaderPlacement, UnrelocatedPacketIsSplitOnEightByteBoundariesIntoEachCopy) {
    // 20 bytes at 0x1003: five single bytes, one doubleword at 0x1008, seven single bytes.
    std::vector<Write> one;
    for (uint64_t a = 0x1003; a < 0x1008; ++a)
        one.push_back({a, 1, 0});
    one.push_back({0x1008, 8, 0});
    for (uint64_t a = 0x1010; a < 0x1017; ++a)
        one.push_back({a, 1, 0});

    const struct {
        bool nsCopy, impdefCopy;
        std::vector<unsigned> spaces;
    } cases[] = {
        {true, false, {0, 1}}, {false, true, {0, 2, 3}}, {false, false, {0}}, {true, true, {0, 1, 2, 3}}};
    const std::vector<uint8_t> data = pattern(20);
    for (const auto& c : cases) {
        Rig rig;
        // Turns range writes down, so the packet has to go beat by beat and its splitting becomes
        // visible.
        rig.memory.rangeWrites = false;
        ElfLoaderObjectLoaderInterface client(rig.gen, c.nsCopy, c.impdefCopy);
        client.putPacket(0, 0x1003, data.data(), 20, 0, 0);
        std::vector<Write> expected;
        // Space 0 is written in all four cases; nsCopy adds 1, impdefCopy adds 2 and 3. One space
        // is finished before the next begins, so the expected lists are simply joined.
        for (unsigned s : c.spaces) {
            const auto w = spaceWrites(s, one);
            expected.insert(expected.end(), w.begin(), w.end());
        }
        EXPECT_EQ(rig.memory.writes, expected) << c.nsCopy << c.impdefCopy;
        for (unsigned s : c.spaces)
            EXPECT_EQ(rig.read(0x1003, 20, s), data) << "space " << s;
    }
}

TEST(ElfLoaderPlacement, RegionsRedirectCoveredBytesAndNameTheUncoveredOnes) {
    vltest::TempDir dir;
    const std::string file = dir.write("reloc.txt", "header text, ignored\n"
                                                    "** ELF_SECTION_RELOC_START **\n"
                                                    "low, 0x0, 0x2000, 0, 0x1000, NS\n"
                                                    "** ELF_SECTION_RELOC_END **\n");
    Rig rig;
    // Both copies are switched on, yet the checks below allow writes in space 1 alone: once there
    // are regions, the region's own space decides and the copies do not apply.
    ElfLoaderObjectLoaderInterface client(rig.gen, true, true);
    ASSERT_EQ(client.parseRelocationLoadFile(file), 0);
    const std::vector<uint8_t> data = pattern(0x1000);
    testing::internal::CaptureStderr();
    // The packet spans 0x800 to 0x1800 and the region covers IPA 0 to 0x1000. The first 0x800
    // bytes move by 0x2000 to 0x2800, and the other 0x800 bytes from 0x1000 on have no region and
    // are reported.
    client.putPacket(0, 0x800, data.data(), 0x1000, 0, 0);
    // A packet that no region touches is not written at all.
    client.putPacket(0, 0x5000, data.data(), 0x10, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "no loadfile match for elf region at IPA 0x1000 size 0x800\n"
              "no loadfile match for elf region at IPA 0x5000 size 0x10\n");
    for (const Write& w : rig.memory.writes) {
        EXPECT_EQ(w.space, 1u);
        EXPECT_GE(w.address, 0x2800u);
        EXPECT_LE(w.address + w.bytes, 0x3000u);
    }
    EXPECT_EQ(rig.read(0x2800, 0x800, 1), std::vector<uint8_t>(data.begin(), data.begin() + 0x800));
    EXPECT_TRUE(rig.memory.bytes[0].empty());
}

TEST(ElfLoaderPlacement, GapsBetweenRegionsAndOverlapsAreReported) {
    // Numbers are hexadecimal with or without the prefix, so 30 and 10 mean 0x30 and 0x10. The
    // lines stand in descending order on purpose: the gaps have to come out in ascending order all
    // the same.
    std::istringstream text("** ELF_SECTION_RELOC_START **\n"
                            "b, 30, 0x9030, 0, 0x10, RT\n"
                            "a, 10, 0x8010, 0, 0x10, RL\n"
                            "** ELF_SECTION_RELOC_END **\n");
    Rig rig;
    ElfLoaderObjectLoaderInterface client(rig.gen, true, false);
    ASSERT_EQ(client.parseRelocationLoadText(text, "r"), 0);
    const std::vector<uint8_t> data = pattern(0x40);
    testing::internal::CaptureStderr();
    // Of 0 to 0x40 the regions cover 0x10 to 0x20 and 0x30 to 0x40, which leaves two gaps of 0x10
    // bytes, one message each.
    client.putPacket(0, 0, data.data(), 0x40, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "no loadfile match for elf region at IPA 0 size 0x10\n"
              "no loadfile match for elf region at IPA 0x20 size 0x10\n");
    EXPECT_EQ(rig.read(0x8010, 0x10, 3), std::vector<uint8_t>(data.begin() + 0x10, data.begin() + 0x20));
    EXPECT_EQ(rig.read(0x9030, 0x10, 2), std::vector<uint8_t>(data.begin() + 0x30, data.begin() + 0x40));
}

TEST(ElfLoaderPlacement, FailedWritesAreAllIssuedAndReported) {
    Rig rig;
    rig.memory.limit = 0x1010;
    ElfLoaderObjectLoaderInterface client(rig.gen, false, false);
    const std::vector<uint8_t> data = pattern(0x20);
    testing::internal::CaptureStderr();
    // The two flags choose the space, here NS without NSE. The memory takes the first 0x10 bytes
    // and none of the rest.
    EXPECT_FALSE(client.writePhysical(0x1000, true, false, data.data(), 0x20));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "elf loading error at PA 0x1010_NS\n");
    // One call counts as one failed range and prints one message with the first address that
    // failed, however many accesses failed behind it.
    EXPECT_EQ(client.failedRanges(), 1u);
    EXPECT_EQ(rig.read(0x1000, 0x10, 1), std::vector<uint8_t>(data.begin(), data.begin() + 0x10));
}

// Whole words go as bursts that stay inside a 4 KiB page; a burst that failed is issued again word
// by word, so that every word that can be written is, once.
TEST(ElfLoaderPlacement, WordsGoInBurstsInsideAPageAndAFailedBurstWordByWord) {
    Rig rig;
    rig.memory.rangeWrites = false;
    ElfLoaderObjectLoaderInterface client(rig.gen, false, false);
    const std::vector<uint8_t> data = pattern(0x2025);
    // The data ends at 0xFFD + 0x2025 = 0x3022. Three single bytes lead up to 0x1000, two bursts
    // fill whole pages, 0x20 bytes of words follow at 0x3000, and the two bytes left over go
    // singly.
    EXPECT_TRUE(client.writePhysical(0xFFD, true, false, data.data(), data.size()));
    EXPECT_EQ(rig.memory.writes, (std::vector<Write>{{0xFFD, 1, 1},
                                                     {0xFFE, 1, 1},
                                                     {0xFFF, 1, 1},
                                                     {0x1000, 0x1000, 1},
                                                     {0x2000, 0x1000, 1},
                                                     {0x3000, 0x20, 1},
                                                     {0x3020, 1, 1},
                                                     {0x3021, 1, 1}}));
    EXPECT_EQ(rig.read(0xFFD, data.size(), 1), data);

    Rig failing;
    failing.memory.rangeWrites = false;
    failing.memory.limit = 0x1010;
    ElfLoaderObjectLoaderInterface second(failing.gen, false, false);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(second.writePhysical(0x1000, true, false, data.data(), 0x20));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "elf loading error at PA 0x1010_NS\n");
    // The burst of 0x20 bytes aborts and is not recorded. Issued again as four doublewords, the
    // ones at 0x1000 and 0x1008 succeed, those at 0x1010 and 0x1018 abort.
    EXPECT_EQ(failing.memory.writes, (std::vector<Write>{{0x1000, 8, 1}, {0x1008, 8, 1}}));
}

// Where memory takes range writes, a packet goes to each space as one range write per route,
// unaligned ends included.  Where the route's memory ends, the rest goes beat by beat and the first
// failed write is told.
TEST(ElfLoaderPlacement, PacketsGoAsOneRangeWritePerSpaceAndTheRestBeatByBeat) {
    const std::vector<uint8_t> data = pattern(0x2025);
    Rig rig;
    ElfLoaderObjectLoaderInterface client(rig.gen, true, false);
    client.putPacket(0, 0xFFD, data.data(), uint32_t(data.size()), 0, 0);
    // The memory covers the whole range in one route, so page borders do not split it here, unlike
    // the bursts in the test above.
    EXPECT_EQ(rig.memory.writes, (std::vector<Write>{{0xFFD, 0x2025, 0}, {0xFFD, 0x2025, 1}}));
    EXPECT_EQ(rig.read(0xFFD, data.size(), 0), data);
    EXPECT_EQ(rig.read(0xFFD, data.size(), 1), data);

    Rig failing;
    failing.memory.limit = 0x1013;
    ElfLoaderObjectLoaderInterface second(failing.gen, false, false);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(second.writePhysical(0x1000, true, false, data.data(), 0x20));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "elf loading error at PA 0x1013_NS\n");
    // The range reaches the limit; beyond it single bytes up to a doubleword, then a burst that
    // fails and is issued again word by word: nothing written.
    EXPECT_EQ(failing.memory.writes, (std::vector<Write>{{0x1000, 0x13, 1}}));
    EXPECT_EQ(failing.read(0x1000, 0x13, 1), std::vector<uint8_t>(data.begin(), data.begin() + 0x13));
}

// Zero-fill is one range per space: cleared where memory holds all of it, refused whole (nothing
// written, one error) where it does not.
TEST(ElfLoaderPlacement, ZeroFillClearsItsRangeOrIsRefusedWhole) {
    Rig rig;
    rig.memory.limit = 0x10000;
    ElfLoaderObjectLoaderInterface client(rig.gen, true, false);
    const std::vector<uint8_t> data = pattern(0x2000);
    client.putPacket(0, 0x1000, data.data(), 0x2000, 0, 1);
    // Clears 0x1003 up to 0x2FF3, so the first 3 and the last 0xD bytes of the packet have to
    // survive in both spaces.
    client.putZeros(0, 0x1003, 0x1FF0, 0, 8);
    for (unsigned space : {0u, 1u}) {
        SCOPED_TRACE(space);
        std::vector<uint8_t> expected = data;
        std::fill(expected.begin() + 3, expected.begin() + 3 + 0x1FF0, 0);
        EXPECT_EQ(rig.read(0x1000, 0x2000, space), expected);
    }
    EXPECT_EQ(client.failedRanges(), 0u);

    const size_t writes = rig.memory.writes.size();
    // The first range runs from 0xF000 to 0x11000 and is half held, the second lies wholly beyond
    // the limit. Both have to fail in the same way.
    for (uint64_t start : {uint64_t(0xF000), uint64_t(0x20000)}) {
        try {
            client.putZeros(0, start, 0x2000, 0, 8);
            ADD_FAILURE() << "no error for the zero-fill at 0x" << std::hex << start;
        } catch (const ObjectLoaderError& e) {
            EXPECT_NE(e.message().find("is not held by any memory"), std::string::npos) << e.message();
        }
    }
    // An unchanged count shows that the held half of the first range was not cleared before the
    // refusal.
    EXPECT_EQ(rig.memory.writes.size(), writes);
    // One for each refused call, although nsCopy asks for two spaces.
    EXPECT_EQ(client.failedRanges(), 2u);
}

// Bytes and zero-fill beyond the last physical address, or wrapping past the top, are refused whole
// with the first address outside: nothing written, nothing folded to low addresses.  The range that
// ends on the last address is placed.
TEST(ElfLoaderPlacement, RangesBeyondTheLastAddressOrWrappingAreRefusedWhole) {
    // The highest address of a 52-bit physical space. Case by case: kLast - 0x1F plus 0x20 bytes
    // ends exactly on it; one byte higher the range reaches 2^52, which is the address reported;
    // the last case starts far outside, so its own start is reported.
    constexpr uint64_t kLast = (uint64_t(1) << 52) - 1;
    const std::vector<uint8_t> data = pattern(0x20);
    const struct {
        uint64_t address;
        uint64_t size;
        const char* refusedAt; // null: placed
    } cases[] = {
        {kLast - 0x1F, 0x20, nullptr},
        {kLast - 0x1E, 0x20, "0x10000000000000"},
        {kLast + 1, 0x20, "0x10000000000000"},
        {~uint64_t(0) - 0xF, 0x20, "0xfffffffffffffff0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Each range is tried as bytes and as zero-fill, because the two report differently:
        // putPacket prints to stderr and returns, putZeros throws.
        for (const bool zeros : {false, true}) {
            Rig rig;
            ElfLoaderObjectLoaderInterface client(rig.gen, false, false, kLast);
            testing::internal::CaptureStderr();
            std::string thrown;
            try {
                if (zeros)
                    client.putZeros(0, c.address, c.size, 0, 8);
                else
                    client.putPacket(0, c.address, data.data(), uint32_t(c.size), 0, 1);
            } catch (const ObjectLoaderError& e) {
                thrown = e.message();
            }
            const std::string printed = testing::internal::GetCapturedStderr();
            if (!c.refusedAt) {
                // Joined so that one comparison rules out both a thrown and a printed error.
                EXPECT_EQ(thrown + printed, "");
                EXPECT_EQ(client.failedRanges(), 0u);
                EXPECT_FALSE(rig.memory.writes.empty());
                continue;
            }
            EXPECT_TRUE(rig.memory.writes.empty()) << zeros;
            EXPECT_EQ(client.failedRanges(), 1u);
            if (zeros)
                EXPECT_NE(thrown.find(std::string("nothing answers at PA ") + c.refusedAt + ")"), std::string::npos)
                    << thrown;
            else
                EXPECT_EQ(printed, std::string("elf loading error at PA ") + c.refusedAt + "_S\n");
        }
    }
}

// The shared image writer refuses a range that wraps past the top before writing any of it.
TEST(ElfLoaderPlacement, ImageBytesThatWrapAreRefusedWhole) {
    Rig rig;
    const std::vector<uint8_t> data = pattern(0x20);
    // Calls the writer without a loader in between. The range starts 0x10 bytes below 2^64 and is
    // 0x20 long, so its second half would fold to address 0. As it is refused whole, the first
    // failure is its start.
    const pv::ImageWrite written = pv::writeImageBytes(*rig.gen, ~uint64_t(0) - 0xF, data.data(), 0x20);
    EXPECT_FALSE(written.ok);
    EXPECT_EQ(written.firstFailure, ~uint64_t(0) - 0xF);
    EXPECT_TRUE(rig.memory.writes.empty());
    // With 0x10 bytes the last one lies on the top address. The end, start plus size, comes out as
    // 0 in 64 bits, and that must not be taken for a wrap.
    EXPECT_TRUE(pv::writeImageBytes(*rig.gen, ~uint64_t(0) - 0xF, data.data(), 0x10).ok);
}

// One load file with what parsing it has to give: the return value (0 accepted, 1 refused), the
// exact text on stderr, and the regions left in the client.
struct RelocCase {
    const char* name;
    std::string text;
    int result;
    std::string messages;
    // The space is coded differently from Write::space: NS is bit 0 here as well, but NSE is bit
    // 8. An RL region therefore shows as 0x101, while its bytes arrive in space 3.
    std::vector<std::pair<uint64_t, unsigned>> regions; // ipa, space
};

TEST(RelocationLoadFile, MessagesResultsAndRegions) {
    const std::string S = "** ELF_SECTION_RELOC_START **\n", E = "** ELF_SECTION_RELOC_END **\n";
    // The fields are name, ipa, pa, offset, size and security. Accepted regions are sorted by ipa,
    // and equal ones keep their file order: a and b both have 0x100, and a stays first. An unknown
    // security word is reported but still gives a region, in S. A number that does not parse
    // refuses the whole file, so in "bad size" even the good line before it leaves no region.
    const RelocCase cases[] = {
        {"sorted, stable, prefixes and comments",
         "anything before\n" + S + "c, 0x300, 0, 0, 0x10, NS # tail\n# only a comment\n\n" + S +
             "a, 100, 0, 0, 0x10, S\nb, 0X100, 0, 0, 0x10, RL extra words\n" + E + "garbage after\n",
         0,
         "",
         {{0x100, 0x000}, {0x100, 0x101}, {0x300, 0x001}}},
        {"only markers", S + E, 0, "", {}},
        {"lower-case keyword adds the region in S",
         S + "x, 1, 2, 3, 4, ns\ny, 5, 6, 7, 8,\n" + E,
         0,
         "f: security field parse error in line x, 1, 2, 3, 4, ns\n"
         "f: security field parse error in line y, 5, 6, 7, 8,\n",
         {{1, 0}, {5, 0}}},
        {"no end marker",
         S + "b, 2, 0, 0, 1, NS\na, 1, 0, 0, 1, NS\n",
         1,
         "f: Relocation load file parse error\nFile not good\n",
         {}},
        {"no start marker",
         "a, 1, 0, 0, 1, NS\n",
         1,
         "f: Relocation load file parse error\nFile not good\n",
         {}},
        {"bad ipa",
         S + "n, zz, 0, 0, 1, NS\n" + E,
         1,
         "f: ipa field parse error in line n, zz, 0, 0, 1, NS\nn 1 0 z\nf: Relocation load file parse "
         "error\n",
         {}},
        {"ipa at line end",
         S + "n, 12\n" + E,
         1,
         "f: ipa field parse error in line n, 12\nn 0 1 EOL\nf: Relocation load file parse error\n",
         {}},
        {"bad size",
         S + "a, 1, 0, 0, 1, S\nn, 1, 2, 3, 4 5, NS\n" + E,
         1,
         "f: size field parse error in line n, 1, 2, 3, 4 5, NS\nf: Relocation load file parse error\n",
         {}},
        {"pa too large",
         S + "n, 1, 10000000000000000, 3, 4, NS\n" + E,
         1,
         "f: pa field parse error in line n, 1, 10000000000000000, 3, 4, NS\nf: Relocation load file parse "
         "error\n",
         {}},
        {"field error at the end of the file",
         S + "n, 1, 2, x",
         1,
         "f: offset field parse error in line n, 1, 2, x\nf: Relocation load file parse error\n"
         "f: Relocation load file parse error\nFile not good\n",
         {}},
        // Runs of blank lines longer than the reader's buffer of 64 KiB are passed as any blank line.
        {"blank lines anywhere",
         std::string(70000, '\n') + " \t\r\n" + S + "\n\r\n" + "b, 2, 0, 0, 1, NS\n" +
             std::string(40000, ' ') + "\n" + std::string(70000, '\n') + "a, 1, 0, 0, 1, S\n\n" + E + "\n\n",
         0,
         "",
         {{1, 0}, {2, 1}}},
        {"blank lines to the end without an end marker",
         S + "a, 1, 0, 0, 1, S\n" + std::string(70000, '\n') + " \n",
         1,
         "f: Relocation load file parse error\nFile not good\n",
         {}},
        {"carriage returns match no marker",
         "** ELF_SECTION_RELOC_START **\r\n" + E,
         1,
         "f: Relocation load file parse error\nFile not good\n",
         {}},
    };
    for (const RelocCase& c : cases) {
        // A new client for each case, so that regions of an earlier text cannot show up in a later
        // one.
        Rig rig;
        ElfLoaderObjectLoaderInterface client(rig.gen, true, false);
        std::istringstream in(c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(client.parseRelocationLoadText(in, "f"), c.result) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages) << c.name;
        std::vector<std::pair<uint64_t, unsigned>> got;
        for (const RelocationRegion& r : client.regions())
            got.emplace_back(r.ipa, r.space);
        EXPECT_EQ(got, c.regions) << c.name;
    }
}

TEST(RelocationLoadFile, MissingAndEmptyPaths) {
    Rig rig;
    ElfLoaderObjectLoaderInterface client(rig.gen, true, false);
    testing::internal::CaptureStderr();
    // An empty path means that there is no load file, which is success without a message. Both
    // calls share one capture, so the single line below also proves this one silent.
    EXPECT_EQ(client.parseRelocationLoadFile(""), 0);
    EXPECT_EQ(client.parseRelocationLoadFile("/nonexistent/reloc.txt"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File not found: /nonexistent/reloc.txt\n");
    EXPECT_TRUE(client.regions().empty());
}

// A line is held up to the bound and no further: a file that is one endless line is refused.
TEST(RelocationLoadFile, LinesAreBounded) {
    const std::string start = "** ELF_SECTION_RELOC_START **\n";
    const std::string end = "** ELF_SECTION_RELOC_END **\n";
    // The bound is 65536 bytes for the line without its newline, and it is inclusive: a line of
    // exactly that length is still parsed.
    const size_t bound = size_t(1) << 16;
    for (const size_t length : {bound, bound + 1}) {
        SCOPED_TRACE(length);
        Rig rig;
        ElfLoaderObjectLoaderInterface client(rig.gen, true, false);
        // A comment pads the region line to `length` bytes.
        std::string line = "n, 1000, 2000, 0, 1000, NS #";
        // Padding inside a comment leaves the region itself valid, so nothing but the length can
        // decide the result.
        line += std::string(length - line.size(), 'c');
        std::istringstream in(start + line + "\n" + end);
        testing::internal::CaptureStderr();
        const int result = client.parseRelocationLoadText(in, "f");
        const std::string messages = testing::internal::GetCapturedStderr();
        if (length == bound) {
            EXPECT_EQ(result, 0) << messages;
            EXPECT_EQ(client.regions().size(), 1u);
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(messages, "f: a line is longer than 65536 bytes\n");
            EXPECT_TRUE(client.regions().empty());
        }
    }
}

// A device never ends and a FIFO that nobody writes would block the open: refused before it.
TEST(RelocationLoadFile, OnlyRegularFilesAreRead) {
    vltest::TempDir dir;
    // Nobody opens this FIFO for writing, so an attempt to open it for reading in the ordinary way
    // would hang the test.
    ASSERT_EQ(0, ::mkfifo(dir.file("fifo").c_str(), 0600));
    // A device, a FIFO and a directory; each has to be refused by its type.
    for (const std::string& path : {std::string("/dev/zero"), dir.file("fifo"), dir.path()}) {
        Rig rig;
        ElfLoaderObjectLoaderInterface client(rig.gen, true, false);
        testing::internal::CaptureStderr();
        EXPECT_EQ(client.parseRelocationLoadFile(path), 1) << path;
        // Compared up to the opening bracket; what stands in the brackets is left open.
        EXPECT_NE(testing::internal::GetCapturedStderr().find(path + ": not a regular file ("), std::string::npos)
            << path;
    }
}

TEST(ElfParameter, SplitsItemsLoadFilesAndDriveLetters) {
    const struct {
        std::string elf;
        std::vector<std::pair<std::string, std::string>> items;
    } cases[] = {
        {"a.elf,b.elf.gz:reloc.txt", {{"a.elf", "L"}, {"b.elf.gz", "reloc.txt"}}},
        {"a.elf:r1,b.elf", {{"a.elf", "r1"}, {"b.elf", "L"}}},
        {"C:\\img.elf", {{"C:\\img.elf", "L"}}},
        {"C:\\img.elf:C:\\r.txt,d", {{"C:\\img.elf", "C:\\r.txt"}, {"d", "L"}}},
        {"a.elf,", {{"a.elf", "L"}, {"", "L"}}},
        {" a.elf :r ", {{" a.elf ", "r "}}},
        {"a:", {{"a:", "L"}}}, // the colon is the second character: a drive letter
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        // The second argument is the load file for items that name none, so "a.elf:r1,b.elf" gives
        // r1 to the first and L to the second. Commas split first, then the colon, unless it is
        // the second character of a name. Blanks are kept as part of the names, and a trailing
        // comma yields an item with an empty path, which loadElfImages later reports as not found.
        for (const ElfImageItem& i : splitElfParameter(c.elf, "L"))
            got.emplace_back(i.path, i.loadFile);
        EXPECT_EQ(got, c.items) << c.elf;
    }
}

// Two small images built by gcc, their flat forms by objcopy and their compressed forms by gzip.
class ElfImages : public testing::Test {
protected:
    vltest::TempDir dir;
    std::string a, b;

    // ASSERT_EQ leaves this helper and not its caller. Called from SetUp, the fatal failure still
    // keeps gtest from running the test body.
    static void run(const std::string& command) {
        const vltest::CommandResult r = vltest::runCommand(command);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
    }
    void build(const std::string& name, uint64_t segment, const std::string& text) {
        const std::string c = dir.write(name + ".c", text);
        std::ostringstream cmd;
        // The options drop the runtime, the build id, unwind tables and relro, so little besides
        // the program's own text and data is laid out, from a fixed segment address in pages of
        // 0x1000. objcopy then writes the same sections as a flat file to compare with.
        cmd << "gcc -O1 -nostdlib -static -no-pie -fno-asynchronous-unwind-tables -Wl,--build-id=none "
            << "-Wl,-z,max-page-size=0x1000 -Wl,-z,norelro -Wl,-Ttext-segment=0x" << std::hex << segment
            << " -o " << vltest::shellQuote(dir.file(name + ".elf")) << " " << vltest::shellQuote(c)
            << " && objcopy -O binary " << vltest::shellQuote(dir.file(name + ".elf")) << " "
            << vltest::shellQuote(dir.file(name + ".bin"));
        run(cmd.str());
    }
    void SetUp() override {
        // The two programs differ in address, strings and data, so an image loaded in place of the
        // other does not compare equal. Each has an initialised variable, which gives it writable
        // data besides code and constants.
        build("a", 0x10000,
              "const char m[] = \"image a: read-only text\";\nint v = 0x1234;\n"
              "void _start(void) { for (;;) v += m[v & 7]; }\n");
        build("b", 0x20000,
              "const char m[] = \"image b, other words entirely\";\nlong w = 0x5678;\n"
              "void _start(void) { for (;;) w ^= m[w & 15]; }\n");
        a = dir.file("a.elf");
        b = dir.file("b.elf");
    }
    // Takes the start address from readelf, so the loader is measured against another reader of
    // the same file. The search for "0x" begins at the label to skip other hexadecimal values in
    // the header. EXPECT is used since ASSERT cannot stand in a function that returns a value.
    uint64_t entry(const std::string& elf) {
        const vltest::CommandResult r = vltest::runCommand("readelf -h " + vltest::shellQuote(elf));
        const size_t at = r.output.find("Entry point address:");
        EXPECT_NE(at, std::string::npos);
        return std::stoull(r.output.substr(r.output.find("0x", at)), nullptr, 16);
    }
    // The flat image begins at the first allocated section: one page past the text segment start.
    void expectImage(Rig& rig, const std::string& name, uint64_t base, unsigned space) {
        const std::string flat = vltest::readFile(dir.file(name + ".bin"));
        // Without this check a failed objcopy would compare two empty strings and pass.
        ASSERT_FALSE(flat.empty());
        const std::vector<uint8_t> got = rig.read(base, flat.size(), space);
        EXPECT_EQ(std::string(got.begin(), got.end()), flat) << name << " in space " << space;
    }
};

TEST_F(ElfImages, PlainAndRelocatedGzipImagesMatchObjcopy) {
    run("gzip -c " + vltest::shellQuote(b) + " > " + vltest::shellQuote(b + ".gz"));
    dir.write("reloc.txt", "** ELF_SECTION_RELOC_START **\n"
                           "b, 0x20000, 0x60000, 0, 0x10000, RL\n"
                           "** ELF_SECTION_RELOC_END **\n");
    Rig rig;
    ElfLoadSettings s;
    // The first image has no load file and goes to its own addresses with the default NS copy;
    // only b is relocated.
    s.elf = a + "," + b + ".gz:" + dir.file("reloc.txt");
    // The start address is b's own entry point as linked at 0x20000. Relocation moves the bytes
    // and not the reported address.
    EXPECT_EQ(loadElfImages(rig.gen, s), entry(b));
    expectImage(rig, "a", 0x11000, 0);
    expectImage(rig, "a", 0x11000, 1);
    // The flat form of b begins at 0x21000, 0x1000 into the region, and so lands at 0x60000 +
    // 0x1000. RL is space 3.
    expectImage(rig, "b", 0x61000, 3);
    // Spaces 0 to 2 may hold bytes of a alone, which lie below 0x20000. Any byte of b, moved or
    // not, would lie higher.
    for (unsigned space = 0; space < 3; ++space)
        for (const auto& kv : rig.memory.bytes[space])
            EXPECT_LT(kv.first, 0x20000u) << space;
}

TEST_F(ElfImages, GzipFormsLoadLikeThePlainImage) {
    const std::string q = vltest::shellQuote(a);
    const struct {
        const char* name;
        std::string command;
    } forms[] = {
        {"gzip -c", "gzip -c " + q + " > " + q + ".gz"},
        {"gzip -9", "gzip -9 -c " + q + " > " + q + ".gz"},
        // Two members: the second half of the file compressed on its own.
        {"multi-member", "head -c 1000 " + q + " | gzip -c > " + q + ".1 && tail -c +1001 " + q +
                             " | gzip -9 > " + q + ".2 && cat " + q + ".1 " + q + ".2 > " + q + ".gz"},
    };
    const std::string plain = vltest::readFile(a);
    for (const auto& f : forms) {
        // Every form writes the same a.elf.gz, so the command has to run directly before its own
        // checks.
        run(f.command);
        GzFileInterface gz((a + ".gz").c_str());
        // Checks the decompressed bytes first, which separates a fault in reading gzip from one in
        // loading. For the multi-member form the halves, bytes 1 to 1000 and from 1001 on, have to
        // come out joined.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(gz.bytes()), gz.byteCount()), plain) << f.name;
        Rig rig;
        ElfLoadSettings s;
        s.elf = a + ".gz";
        // Without the NS copy space 1 has to stay empty, which is checked at the end of the loop.
        s.nsCopy = false;
        EXPECT_EQ(loadElfImages(rig.gen, s), entry(a)) << f.name;
        expectImage(rig, "a", 0x11000, 0);
        EXPECT_TRUE(rig.memory.bytes[1].empty());
    }
}

// Decompression stops at its bound: a file that inflates to more is refused by name, never read
// whole nor taken for a plain image.
TEST_F(ElfImages, GzipBeyondTheBoundIsRefused) {
    const std::string q = vltest::shellQuote(a);
    run("gzip -c " + q + " > " + q + ".gz");
    const size_t size = vltest::readFile(a).size();
    ASSERT_GT(size, 100u);
    // The second argument is the bound, and it is inclusive: the image fits at its exact size and
    // is refused at one byte less.
    EXPECT_EQ(GzFileInterface((a + ".gz").c_str(), size).size(), int64_t(size)) << "exactly the bound fits";
    try {
        GzFileInterface((a + ".gz").c_str(), size - 1);
        ADD_FAILURE() << "one byte beyond the bound was read";
    } catch (const GzFileTooLarge& e) {
        EXPECT_EQ(std::string(e.what()), "gzip file decompresses to more than " + std::to_string(size - 1) +
                                             " bytes");
    }
    // A bomb: 320 MiB of zeros in a few hundred kilobytes of gzip.
    const std::string bomb = vltest::shellQuote(a + ".bomb.gz");
    // (40 members of 8 MiB each: gzip runs once.)
    const std::string member = vltest::shellQuote(a + ".member.gz");
    // 40 * 8388608 bytes are 320 MiB. Joined gzip members form a valid gzip file, so repeating one
    // compressed member is enough.
    run("head -c 8388608 /dev/zero | gzip -1 -c > " + member + " && for i in $(seq 40); do cat " + member +
        "; done > " + bomb);
    Rig rig;
    ElfLoadSettings s;
    s.elf = a + ".bomb.gz";
    try {
        loadElfImages(rig.gen, s);
        ADD_FAILURE() << "the bomb loaded";
    } catch (const ObjectLoaderError& e) {
        // A position of 0 means that the message begins with the path. No bound is given on this
        // way in, so the default kMaxDecompressedBytes applies.
        EXPECT_EQ(std::string(e.what()).find(a + ".bomb.gz: gzip file decompresses to more than " +
                                            std::to_string(GzFileInterface::kMaxDecompressedBytes)),
                  0u)
            << e.what();
    }
}

TEST_F(ElfImages, TruncatedGzipIsRefusedAndFailsTheLoad) {
    const std::string q = vltest::shellQuote(a);
    // Compresses in full first and then keeps 300 bytes, so the header is sound and the data
    // simply breaks off.
    run("gzip -c " + q + " > " + q + ".full && head -c 300 " + q + ".full > " + q + ".gz");
    // The reader itself throws a std::runtime_error without regard to the image list; below,
    // loadElfImages has to turn it into an ObjectLoaderError that names the file.
    EXPECT_THROW(GzFileInterface((a + ".gz").c_str()), std::runtime_error);
    Rig rig;
    ElfLoadSettings s;
    s.elf = a + ".gz";
    try {
        loadElfImages(rig.gen, s);
        ADD_FAILURE() << "a truncated image loaded";
    } catch (const ObjectLoaderError& e) {
        EXPECT_NE(std::string(e.what()).find(a + ".gz"), std::string::npos) << e.what();
    }
}

// Steps on by one character after each hit, so overlapping occurrences count too.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Every load error names the file exactly once and keeps the kind the object loader gave it; a
// gzip image cut short says so instead of being read as an unknown format.
TEST_F(ElfImages, LoadErrorsNameTheFileOnceAndKeepTheirKind) {
    const std::string q = vltest::shellQuote(a);
    run("gzip -c " + q + " > " + q + ".full && head -c 300 " + q + ".full > " + q + ".gz");
    // An ELF header with an invalid class: an error of the ELF loader itself.
    std::string broken = vltest::readFile(a);
    // Byte 4 of an ELF file holds its class, where 1 and 2 are the valid values. The magic number
    // before it stays intact, so the file is still recognized as ELF and the error comes from the
    // ELF loader.
    broken[4] = 7;
    const std::string brokenElf = dir.write("broken.elf", broken);
    const std::string text = dir.write("notimage.txt", "hello there\n");
    // Plain stands for an ObjectLoaderError that is neither of the two derived types tested for
    // below.
    enum Kind { Plain, CouldNotOpen, NotRecognized };
    const struct {
        std::string path;
        std::string message;
        Kind kind;
    } cases[] = {
        {a + ".gz", a + ".gz: the file is truncated (unexpected end of file)", Plain},
        {text,
         text + ": file format not recognized (supported formats are: 'ELF, S-Record, Intel-Hex, "
                "Verilog-Hex, COFF, VORTA 'in'-file')",
         NotRecognized},
        {brokenElf,
         brokenElf + ": error while loading 'ELF' file: ELF file class must be ELFCLASS32 or ELFCLASS64",
         Plain},
        {dir.file("none.elf"), "'" + dir.file("none.elf") + "': application file not found", CouldNotOpen},
    };
    for (const auto& c : cases) {
        Rig rig;
        ElfLoadSettings s;
        s.elf = c.path;
        try {
            loadElfImages(rig.gen, s);
            ADD_FAILURE() << c.path << ": loaded";
        } catch (const ObjectLoaderError& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(occurrences(e.what(), c.path), 1u) << e.what();
            // Works on the object that was really thrown. If a layer added the file name by
            // throwing a new base-class error, the message could still match but the kind would be
            // lost here.
            EXPECT_EQ(dynamic_cast<const ObjectLoaderErrorCouldNotOpenFile*>(&e) != nullptr,
                      c.kind == CouldNotOpen)
                << e.what();
            EXPECT_EQ(dynamic_cast<const ObjectLoaderErrorFormatNotRecognized*>(&e) != nullptr,
                      c.kind == NotRecognized)
                << e.what();
        }
        // In all four cases the error is found before a byte goes to memory.
        EXPECT_TRUE(rig.memory.writes.empty()) << c.path;
    }
}

TEST_F(ElfImages, EachFailureEndsTheLoadWithAMessageNamingTheFile) {
    dir.write("bad.txt", "** ELF_SECTION_RELOC_START **\nx, 0x20000, oops\n** ELF_SECTION_RELOC_END **\n");
    const struct {
        const char* name;
        std::string elf;
        std::string lfile;
        // Addresses from here on abort. 0x11008 lies 8 bytes into image a, which starts at
        // 0x11000, so that load fails in the middle of its writes.
        uint64_t limit;
        std::string message;
        // True where a precedes the faulty item in the list. Items are loaded one after the other
        // and a later failure does not undo an earlier image.
        bool firstLoaded;
    } cases[] = {
        {"trailing comma", a + ",", "", ~uint64_t(0), "'': application file not found", true},
        {"missing image", dir.file("none.elf"), "", ~uint64_t(0),
         "'" + dir.file("none.elf") + "': application file not found", false},
        {"faulty load file", a + "," + b + ":" + dir.file("bad.txt"), "", ~uint64_t(0),
         "Relocation load file " + dir.file("bad.txt") + " of " + b, true},
        {"missing lfile", a, dir.file("gone.txt"), ~uint64_t(0),
         "Relocation load file " + dir.file("gone.txt"), false},
        {"bus write failure", a, "", 0x11008, a + ": ", false},
        {"not an image", dir.file("a.c"), "", ~uint64_t(0), dir.file("a.c") + ": ", false},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.memory.limit = c.limit;
        ElfLoadSettings s;
        s.elf = c.elf;
        s.lfile = c.lfile;
        testing::internal::CaptureStderr();
        try {
            loadElfImages(rig.gen, s);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ObjectLoaderError& e) {
            // A prefix comparison, as some cases give just the start of the message.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.name << ": " << e.what();
        }
        // Ends the capture and drops its text; gtest allows one stderr capture at a time, so the
        // next round could not start its own otherwise.
        testing::internal::GetCapturedStderr();
        if (c.firstLoaded) expectImage(rig, "a", 0x11000, 0);
        // The bus write failure is left out, because part of the image may have been written
        // before the limit was met.
        if (!c.firstLoaded && c.limit == ~uint64_t(0)) {
            EXPECT_TRUE(rig.memory.writes.empty()) << c.name;
        }
    }
}

TEST_F(ElfImages, StartAddressIsTheLastReportedOne) {
    Rig rig;
    ElfLoadSettings s;
    // In reverse order of address, so the result shows that the last item in the list counts and
    // not the highest entry point.
    s.elf = b + "," + a;
    EXPECT_EQ(loadElfImages(rig.gen, s), entry(a));
    s.elf.clear();
    // An empty list is no error and gives 0, whereas an empty item within a list is reported as a
    // missing file.
    EXPECT_EQ(loadElfImages(rig.gen, s), 0u);
}

// The component as the platform holds it: through its wrapper, its bus port on a memory, its start
// address on a receiver, driven by the control protocol.
struct LoaderRig {
    RecordingMemory memory;
    std::vector<uint64_t> starts;
    Validation_Pexacore_NMS::Value_64_D7 receiver;
    vk::VKControlProtocol control;
    // Declared last and so destroyed first, while the memory, the receiver and the control
    // protocol it is wired to still exist.
    std::unique_ptr<Validation_Pexacore_NMS::MT::Component__ElfLoader> wrapper;

    // Wired to `target` instead of the recording memory when given.
    explicit LoaderRig(const vk::Params& params, vk::Port* target = nullptr) {
        vk::ComponentFactory* factory = makeElfLoaderFactory();
        vk::MTDomainConfig config;
        wrapper = std::make_unique<Validation_Pexacore_NMS::MT::Component__ElfLoader>(
            factory, config, "", "top:elfloader", nullptr, params);
        factory->release();
        // Collects each value sent to the start address port, so a test sees how many were sent as
        // well as which.
        receiver.setValue.addBehaviour(vk::BehaviourBinding(this, &LoaderRig::start));
        wrapper->start_address.connect(&receiver);
        vk::connectPorts(&wrapper->pvbus_m, target ? target : &memory.port);
        control.connect(wrapper->findPort("$control"));
        // Goes no further than init. Loading happens at interconnect, which each test calls
        // itself, so it can look at the memory before and catch errors from the load.
        control.init();
    }
    void start(unsigned long value) { starts.push_back(value); }
    // A dynamic_cast to a reference throws std::bad_cast if the wrapper holds another type, so no
    // null check is needed.
    Validation_Pexacore_NMS::Component__ElfLoader& inner() {
        return dynamic_cast<Validation_Pexacore_NMS::Component__ElfLoader&>(*wrapper->inner());
    }
};

vk::Params loaderParams(const std::string& elf, const std::string& lfile = "") {
    vk::Params p;
    p["elf"].set(elf.c_str());
    // Left unset when empty, so the component's own default stays in force instead of an explicit
    // empty value.
    if (!lfile.empty()) p["lfile"].set(lfile.c_str());
    return p;
}

// Reads the maps directly and sends nothing over the bus. find() is needed as the memory is const;
// a byte without a key comes out as 0, the same as one written as zero.
std::string memoryText(const RecordingMemory& m, unsigned space, uint64_t base, size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        const auto it = m.bytes[space].find(base + i);
        if (it != m.bytes[space].end()) out[i] = char(it->second);
    }
    return out;
}

TEST_F(ElfImages, ComponentLoadsTheElfListAtInterconnectAndDrivesStartAddress) {
    run("gzip -9 -c " + vltest::shellQuote(b) + " > " + vltest::shellQuote(b + ".gz"));
    dir.write("reloc.txt", "** ELF_SECTION_RELOC_START **\n"
                           "b, 0x20000, 0x60000, 0, 0x10000, NS\n"
                           "** ELF_SECTION_RELOC_END **\n");
    LoaderRig rig(loaderParams(a + "," + b + ".gz:" + dir.file("reloc.txt")));
    // Construction and init must not load anything yet.
    EXPECT_TRUE(rig.memory.writes.empty());
    rig.control.interconnect();
    const std::string flatA = vltest::readFile(dir.file("a.bin")),
                      flatB = vltest::readFile(dir.file("b.bin"));
    EXPECT_EQ(memoryText(rig.memory, 0, 0x11000, flatA.size()), flatA);
    EXPECT_EQ(memoryText(rig.memory, 1, 0x11000, flatA.size()), flatA);
    EXPECT_EQ(memoryText(rig.memory, 1, 0x61000, flatB.size()), flatB);
    // Two images are loaded but one value is sent, the entry of the last, unrelocated as in the
    // plain load.
    EXPECT_EQ(rig.starts, (std::vector<uint64_t>{entry(b)}));
}

TEST_F(ElfImages, ComponentLoadFailuresLeaveInterconnectWithTheirMessage) {
    dir.write("bad.txt", "** ELF_SECTION_RELOC_START **\nno end marker, 1, 2, 3, 4, S\n");
    const struct {
        vk::Params params;
        std::string message;
    } cases[] = {
        {loaderParams(dir.file("none.elf")), "'" + dir.file("none.elf") + "': application file not found"},
        {loaderParams(a, dir.file("bad.txt")), "Relocation load file " + dir.file("bad.txt") + " of " + a},
    };
    for (const auto& c : cases) {
        // Built outside the try block, so an exception from construction or init fails the test
        // instead of passing for the expected load error.
        LoaderRig rig(c.params);
        testing::internal::CaptureStderr();
        try {
            rig.control.interconnect();
            ADD_FAILURE() << c.message << ": no error";
        } catch (const ObjectLoaderError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(rig.memory.writes.empty());
        // A failed load must not send a start address, or a receiver could begin at an image that
        // is not there.
        EXPECT_TRUE(rig.starts.empty());
    }
}

TEST_F(ElfImages, ComponentWritesThroughARealBusSlave) {
    // One memory for every space: the relocated NS copy of b lands beside a's copies.
    dir.write("reloc.txt", "** ELF_SECTION_RELOC_START **\n"
                           "b, 0x20000, 0x60000, 0, 0x10000, NS\n"
                           "** ELF_SECTION_RELOC_END **\n");
    vk::ComponentFactory* factory = pv::createBusSlaveFactory();
    std::unique_ptr<pv::BusSlave> slave(
        dynamic_cast<pv::BusSlave*>(factory->instantiate("ram", nullptr, vk::Params())));
    factory->release();
    // The dynamic_cast gives null if the factory builds another type; this stops the test before
    // the reference below is formed.
    ASSERT_NE(slave, nullptr);
    pv::SlaveMemory& memory = *slave;
    memory.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    LoaderRig rig(loaderParams(a + "," + b + ":" + dir.file("reloc.txt")), &slave->busPort());
    rig.control.interconnect();
    for (const auto& image : {std::make_pair(std::string("a"), uint64_t(0x11000)),
                              std::make_pair(std::string("b"), uint64_t(0x61000))}) {
        const std::string flat = vltest::readFile(dir.file(image.first + ".bin"));
        ASSERT_FALSE(flat.empty());
        std::string got;
        // Storage is handed out in pieces: the pointer is good from `at` up to `limit`, so each
        // round takes the smaller of limit - at and what is still missing, then asks again from
        // the next address.
        for (uint64_t at = image.second; got.size() < flat.size();) {
            uint64_t limit = 0;
            const uint8_t* p = memory.getReadStorage(at, &limit);
            ASSERT_NE(p, nullptr);
            const size_t n = std::min<uint64_t>(limit - at, flat.size() - got.size());
            got.append(reinterpret_cast<const char*>(p), n);
            at += n;
        }
        EXPECT_EQ(got, flat) << image.first;
    }
    EXPECT_EQ(rig.starts, (std::vector<uint64_t>{entry(b)}));
    // The loader keeps no route to the pages it wrote: it wrote them as plain storage.
    EXPECT_GT(memory.plainPageCount(), 0u);
    for (const auto& page : memory.pages()) {
        EXPECT_EQ(page.second->writeHandler().channelCount(), 0u) << std::hex << page.first;
        EXPECT_EQ(page.second->readHandler().channelCount(), 0u) << std::hex << page.first;
    }
    rig.wrapper.reset(); // before the slave it is wired to
}

TEST(ElfLoaderComponent, ParametersPortsAndAnEmptyList) {
    // The braces matter: with round brackets this line would declare a function that returns a
    // LoaderRig.
    LoaderRig rig{vk::Params()};
    Validation_Pexacore_NMS::Component__ElfLoader& loader = rig.inner();
    EXPECT_NE(rig.wrapper->findPort("pvbus_m"), nullptr);
    EXPECT_NE(rig.wrapper->findPort("start_address"), nullptr);
    EXPECT_TRUE(loader.nsCopy());
    EXPECT_FALSE(loader.impdefCopy());

    uint64_t two = 2, value = 7;
    // A written 2 reads back as 1, so the parameter is held as a truth value. `value` starts at 7
    // so that a read which stores nothing would be noticed.
    EXPECT_EQ(loader.parameter_write_func(0x100000D5, &two), 0u);
    EXPECT_EQ(loader.parameter_read_func(0x100000D5, &value), 0u);
    EXPECT_EQ(value, 1u);
    // A null destination gives 3, while an unknown id gives 1 and a message on stdout.
    EXPECT_EQ(loader.parameter_read_func(0x100000D5, nullptr), 3u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(loader.parameter_read_func(0x100000D7, &value), 1u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("undefined parameter id '0x100000d7'"),
              std::string::npos);
    EXPECT_EQ(loader.parameter_write_string_func(0x100000D4, "r.txt"), 0u);
    std::string text;
    EXPECT_EQ(loader.parameter_read_string_func(0x100000D4, &text), 0u);
    EXPECT_EQ(text, "r.txt");
    uint32_t id = 0;
    EXPECT_TRUE(loader.parameterIdByName("impdef_copy", id));
    EXPECT_EQ(id, 0x100000D6u);

    // Nothing to load: the bus master still takes part, nothing is written and no start address is sent.
    rig.control.interconnect();
    EXPECT_TRUE(rig.memory.writes.empty());
    // loadElfImages returns 0 for an empty list, but the component does not pass that 0 on as a
    // start address.
    EXPECT_TRUE(rig.starts.empty());
}

} // namespace
