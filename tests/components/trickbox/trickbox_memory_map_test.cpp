// The test device's register map: observers see every access of their interval, handlers are
// asked in ascending interval order until one takes the access, and the typed register handler
// takes only accesses of its own size and splits 64-bit pairs into 32-bit halves.

#include "components/trickbox/trickbox_memory_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Trickbox;

namespace {

// One beat of `bytes` bytes at `address`.
struct Beat {
    Beat(uint64_t address, uint32_t bytes) : address(address) {
        iterator.data = data;
        iterator.beatCount = 1;
        iterator.log2BeatSize = bytes == 0 ? -1 : __builtin_ctz(bytes);
    }
    pv::ReadTransaction read() { return pv::ReadTransaction(address, &iterator, &attributes); }
    pv::WriteTransaction write() { return pv::WriteTransaction(address, &iterator, &attributes); }
    uint64_t word() const {
        uint64_t out = 0;
        std::memcpy(&out, data, sizeof out);
        return out;
    }
    void setWord(uint64_t value) { std::memcpy(data, &value, sizeof value); }

    uint64_t address;
    uint8_t data[8] = {};
    pv::AccessBeatIterator iterator;
    pv::TransactionAttributes attributes;
};

// Records its calls in a shared log and takes accesses when told to.
struct Recorder : TransactionHandler, TransactionObserver {
    Recorder(std::vector<std::string>& log, std::string name, bool takes, int* destroyed = nullptr)
        : log(log), name(std::move(name)), takes(takes), destroyed(destroyed) {}
    ~Recorder() override {
        if (destroyed) ++*destroyed;
    }
    HandlerResult read(const pv::ReadTransaction&) override {
        log.push_back(name + " read");
        return {pv::DECODEABORT, takes};
    }
    HandlerResult write(const pv::WriteTransaction&) override {
        log.push_back(name + " write");
        return {pv::OK, takes};
    }
    void observeRead(const pv::ReadTransaction&) override { log.push_back(name + " sees read"); }
    void observeWrite(const pv::WriteTransaction&) override { log.push_back(name + " sees write"); }

    std::vector<std::string>& log;
    std::string name;
    bool takes;
    int* destroyed;
};

// A building block with a 64-bit value, exposed as two 32-bit halves and as one 64-bit register,
// and a write-only 32-bit register.
struct Block : Component {
    uint64_t value = 0;
    uint32_t lastCommand = 0;
    uint64_t get() const { return value; }
    void set(uint64_t v) { value = v; }
    void command(uint32_t v) { lastCommand = v; }

    void buildRegisterInterface(MemoryMap& map) override {
        using namespace RegisterInterfaceBuilder;
        using Low = TransactionHandlerImpl<Block, unsigned int, uint64_t, uint64_t, &Block::get, &Block::set,
                                           Low32Of64>;
        using High = TransactionHandlerImpl<Block, unsigned int, uint64_t, uint64_t, &Block::get, &Block::set,
                                            High32Of64>;
        using Whole = TransactionHandlerImpl<Block, unsigned long, uint64_t, uint64_t, &Block::get,
                                             &Block::set, Unchanged>;
        using WriteOnly = TransactionHandlerImpl<Block, unsigned int, uint32_t, uint32_t, nullptr,
                                                 &Block::command, Unchanged>;
        map.addHandler(0x100, 0x103, std::make_unique<Low>(this));
        map.addHandler(0x104, 0x107, std::make_unique<High>(this));
        map.addHandler(0x108, 0x10f, std::make_unique<Whole>(this));
        map.addHandler(0x110, 0x113, std::make_unique<WriteOnly>(this));
    }
};

} // namespace

TEST(TrickboxMemoryMap, EmptyMapTakesNothing) {
    MemoryMap map;
    Beat access(0x500, 4);
    EXPECT_FALSE(map.read(access.read()).handled);
    EXPECT_FALSE(map.write(access.write()).handled);
}

TEST(TrickboxMemoryMap, ObserversAllSeeAndTheFirstTakingHandlerWins) {
    std::vector<std::string> log;
    MemoryMap map;
    map.addObserver(0x0, 0xfff, std::make_unique<Recorder>(log, "wide", false));
    map.addObserver(0x1000, 0x1003, std::make_unique<Recorder>(log, "other", false));
    map.addObserver(0x10, 0x10, std::make_unique<Recorder>(log, "narrow", false));
    // Same key twice: the first inserted is asked first.
    map.addHandler(0x10, 0x10, std::make_unique<Recorder>(log, "first", false));
    map.addHandler(0x10, 0x10, std::make_unique<Recorder>(log, "second", true));
    map.addHandler(0x10, 0x1f, std::make_unique<Recorder>(log, "after", true));

    Beat access(0x10, 4);
    const HandlerResult read = map.read(access.read());
    EXPECT_TRUE(read.handled);
    EXPECT_EQ(read.status, pv::DECODEABORT);
    EXPECT_EQ(log,
              (std::vector<std::string>{"wide sees read", "narrow sees read", "first read", "second read"}));

    log.clear();
    Beat later(0x11, 4);
    EXPECT_TRUE(map.write(later.write()).handled);
    EXPECT_EQ(log, (std::vector<std::string>{"wide sees write", "after write"}));

    // Only declining handlers: not handled, whatever status they gave.
    log.clear();
    MemoryMap declining;
    declining.addHandler(0x1000, 0x1003, std::make_unique<Recorder>(log, "no", false));
    Beat edge(0x1003, 4), past(0x1004, 4);
    EXPECT_EQ(declining.read(edge.read()).status, pv::Undefined);
    EXPECT_FALSE(declining.read(edge.read()).handled);
    EXPECT_FALSE(declining.read(past.read()).handled);
    EXPECT_EQ(log, (std::vector<std::string>{"no read", "no read"}));
}

TEST(TrickboxMemoryMap, DestroyingTheMapDestroysEveryRegistration) {
    std::vector<std::string> log;
    int destroyed = 0;
    {
        MemoryMap map;
        for (int i = 0; i < 5; ++i) {
            map.addHandler(0, 3, std::make_unique<Recorder>(log, "h", true, &destroyed));
            map.addObserver(0, 3, std::make_unique<Recorder>(log, "o", true, &destroyed));
        }
    }
    EXPECT_EQ(destroyed, 10);
}

TEST(TrickboxMemoryMap, TypedRegistersCheckSizeAndSplitPairs) {
    Block block;
    MemoryMap map;
    block.buildRegisterInterface(map);
    block.value = 0x1111222233334444ull;

    struct Case {
        uint64_t address;
        uint32_t bytes;
        bool handled;
        uint64_t readBack;
    };
    const Case reads[] = {
        {0x100, 4, true, 0x33334444}, {0x104, 4, true, 0x11112222}, {0x108, 8, true, 0x1111222233334444ull},
        {0x100, 2, false, 0},         {0x100, 8, false, 0},         {0x108, 4, false, 0},
        {0x110, 4, false, 0}, // write-only
        {0x100, 0, false, 0},
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " size " << c.bytes);
        Beat access(c.address, c.bytes);
        EXPECT_EQ(map.read(access.read()).handled, c.handled);
        EXPECT_EQ(access.word(), c.readBack);
    }

    // Writing the high half keeps the low half.
    Beat high(0x104, 4);
    high.setWord(0xaaaabbbb);
    EXPECT_TRUE(map.write(high.write()).handled);
    EXPECT_EQ(block.value, 0xaaaabbbb33334444ull);
    Beat low(0x100, 4);
    low.setWord(0xccccdddd);
    EXPECT_TRUE(map.write(low.write()).handled);
    EXPECT_EQ(block.value, 0xaaaabbbbccccddddull);
    Beat narrow(0x104, 2);
    narrow.setWord(0x1);
    EXPECT_FALSE(map.write(narrow.write()).handled);
    EXPECT_EQ(block.value, 0xaaaabbbbccccddddull);
    Beat command(0x110, 4);
    command.setWord(0x5a);
    EXPECT_TRUE(map.write(command.write()).handled);
    EXPECT_EQ(block.lastCommand, 0x5au);
}
