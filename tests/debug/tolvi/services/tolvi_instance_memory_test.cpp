// The memory service as a debugger reaches it: a byte-array space behind recording delegates, the
// memory functions called by a client instance through the loopback router, the checks in their
// order with the read and write wording, and the packed words against Python's struct module and a
// gcc-built ELF image against objcopy.
#include "loaders/elf_loader.h"
#include "loaders/object_loader.h"
#include "tests/debug/tolvi/services/tolvi_service_bench.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace servicetest;

// Space 0 holds 256 bytes from 0x1000 to 0x10FF. kMax is the last valid address, 4351 in the
// decimal form that the recorded calls use.
constexpr uint64_t kMemoryBase = 0x1000;
constexpr size_t kSize = 0x100;
constexpr uint64_t kMax = kMemoryBase + kSize - 1;

// Space 0 has a fixed address range and no attributes. Space 1 has four attributes but no range
// set here, which lets a test use address 0. Both lead to the same bytes and the same call log, so
// the recorded space id tells them apart.
class MemoryServiceTest : public ServiceBench {
protected:
    MemoryServiceTest() {
        addMemory(kMemoryBase, kSize);
        MemorySpaceInfo& second = memory->addMemorySpace("second");
        AttributeInfo flag;
        flag.type = "Boolean";
        AttributeInfo level;
        level.type = "NumberU64";
        // Attributes of the types no value ever matches.
        AttributeInfo raw;
        raw.type = "U64Array";
        AttributeInfo bytes;
        bytes.type = "ByteArray";
        // The map key is the name that a client uses in attrib, and the type decides which values
        // are accepted for it.
        second.attrib = {{"flag", flag}, {"level", level}, {"raw", raw}, {"bytes", bytes}};
        second.readDelegate = {&space, &ByteArraySpace::read};
        second.writeDelegate = {&space, &ByteArraySpace::write};
    }

    // Lets one argument list serve both directions, so read and write can be held to the same
    // checks.
    TolviMessageView access(bool write, std::vector<ArgWriter> args) {
        return call(write ? "memory_write" : "memory_read", args);
    }
};

// One refused access: the arguments up to the one at fault, and the check that is expected to
// answer.
struct RefusedAccess {
    const char* name;
    MemoryCheck check;
    std::vector<ArgWriter> args; // data is added for writes unless the case is about data
    bool withData;
};

// A case mostly stops at the argument at fault, leaving the later ones out. If the service read
// all arguments first, it would report a missing argument instead of the failed check.
TEST_F(MemoryServiceTest, ChecksRunInOrderWithTheReadAndWriteWording) {
    const TolviValue u64Array = [] {
        TolviValue v;
        v.setU64Array({1});
        return v;
    }();
    const TolviValue byteArray = [] {
        TolviValue v;
        v.setByteArray("ab", 2);
        return v;
    }();
    // Two spaces exist, so id 2 is the first unknown one. 0x1006 leaves 2 when divided by 4.
    // 8388609 elements of 8 bytes are 8 bytes over 64 MiB. A width of 2^63 is a power of two and
    // times 2 gives 2^64, which wraps to 0; it needs space 1, since address 0 is aligned to any
    // width. Attributes are checked in name order, so flag comes before zzz but after aaa.
    const std::vector<RefusedAccess> cases = {
        {"spaceId equal to the count, nothing else", MemoryCheck::UnknownSpace, {u64("spaceId", 2)}, false},
        {"address one past maxAddr",
         MemoryCheck::AddressRange,
         {u64("spaceId", 0), u64("address", kMax + 1)},
         false},
        {"address below minAddr",
         MemoryCheck::AddressRange,
         {u64("spaceId", 0), u64("address", kMemoryBase - 1)},
         false},
        {"byteWidth 0",
         MemoryCheck::ByteWidth,
         {u64("spaceId", 0), u64("address", kMemoryBase), u64("byteWidth", 0)},
         false},
        {"byteWidth 3",
         MemoryCheck::ByteWidth,
         {u64("spaceId", 0), u64("address", kMemoryBase), u64("byteWidth", 3)},
         false},
        {"address 6 with width 4",
         MemoryCheck::Alignment,
         {u64("spaceId", 0), u64("address", kMemoryBase + 6), u64("byteWidth", 4)},
         false},
        {"count 0, data missing",
         MemoryCheck::Count,
         {u64("spaceId", 0), u64("address", kMemoryBase), u64("byteWidth", 4), u64("count", 0)},
         false},
        {"64 MiB and one element",
         MemoryCheck::AccessSize,
         {u64("spaceId", 0), u64("address", kMemoryBase), u64("byteWidth", 8),
          u64("count", (uint64_t(8) << 20) + 1)},
         false},
        {"byteWidth x count beyond 64 bits",
         MemoryCheck::AccessSize,
         {u64("spaceId", 1), u64("address", 0), u64("byteWidth", 0x8000000000000000ull), u64("count", 2)},
         false},
        {"unknown attribute name",
         MemoryCheck::AttributeName,
         {u64("spaceId", 1), u64("address", kMemoryBase), u64("byteWidth", 1), u64("count", 1),
          object("attrib", {{"nope", TolviValue::makeBool(true)}})},
         false},
        {"a U64Array for a NumberU64 attribute",
         MemoryCheck::AttributeValue,
         {u64("spaceId", 1), u64("address", kMemoryBase), u64("byteWidth", 1), u64("count", 1),
          object("attrib", {{"level", u64Array}})},
         false},
        {"a U64Array for a U64Array attribute",
         MemoryCheck::AttributeValue,
         {u64("spaceId", 1), u64("address", kMemoryBase), u64("byteWidth", 1), u64("count", 1),
          object("attrib", {{"raw", u64Array}})},
         false},
        {"a ByteArray for a ByteArray attribute",
         MemoryCheck::AttributeValue,
         {u64("spaceId", 1), u64("address", kMemoryBase), u64("byteWidth", 1), u64("count", 1),
          object("attrib", {{"bytes", byteArray}})},
         false},
        {"first name in order decides: bad value before unknown name",
         MemoryCheck::AttributeValue,
         {u64("spaceId", 1), u64("address", kMemoryBase), u64("byteWidth", 1), u64("count", 1),
          object("attrib", {{"zzz", TolviValue::makeBool(true)}, {"flag", TolviValue::makeU64(1)}})},
         false},
        {"first name in order decides: unknown name before bad value",
         MemoryCheck::AttributeName,
         {u64("spaceId", 1), u64("address", kMemoryBase), u64("byteWidth", 1), u64("count", 1),
          object("attrib", {{"aaa", TolviValue::makeBool(true)}, {"flag", TolviValue::makeU64(1)}})},
         false},
    };
    // Writes run with the same arguments and without data. That none of them reports missing data
    // shows that these checks come before data is read.
    for (bool write : {false, true}) {
        for (const RefusedAccess& c : cases) {
            SCOPED_TRACE(std::string(write ? "write: " : "read: ") + c.name);
            // One table entry holds the error code and both wordings, so the expected text follows
            // from the check and the direction.
            const MemoryCheckText& text = memoryCheckText(c.check);
            const TolviMessageView v = access(write, c.args);
            EXPECT_EQ(text.code, v.errorCode);
            EXPECT_EQ(write ? text.writeText : text.readText, v.params);
        }
    }
    // A refused access reaches no delegate and, even for a write, announces no state change.
    EXPECT_TRUE(space.calls.empty());
    EXPECT_TRUE(events.empty());
    // The loop compares the service with the table it uses itself. These literals fix the one
    // difference in wording, must for a read and should for a write, independently of that table.
    EXPECT_STREQ("address must be within [minAddr...maxAddr]",
                 memoryCheckText(MemoryCheck::AddressRange).readText);
    EXPECT_STREQ("address should be within [minAddr...maxAddr]",
                 memoryCheckText(MemoryCheck::AddressRange).writeText);
}

// Just inside the limits the access must go through, and with its arguments unchanged. The
// recorded call lists space, address, width, count and the number of attribute overrides.
TEST_F(MemoryServiceTest, AcceptedEdgesReachTheDelegate) {
    struct Case {
        const char* name;
        std::vector<ArgWriter> args;
        std::vector<uint64_t> data;
        std::string call;
    };
    // Only the first address is checked against maxAddr, so a count of 4 at the last address still
    // passes. 0x1020 is 4128, and one 16-byte element takes two words. 8388608 elements of 8 bytes
    // are exactly 64 MiB. The final number is 2 where flag and level are both overridden.
    const std::vector<Case> cases = {
        {"maxAddr with count 4 (the delegate handles what lies beyond)",
         {u64("spaceId", 0), u64("address", kMax), u64("byteWidth", 1), u64("count", 4)},
         {0},
         "0 4351 1 4 attrib 0"},
        {"byteWidth 16 at a 16-aligned address",
         {u64("spaceId", 0), u64("address", kMemoryBase + 0x20), u64("byteWidth", 16), u64("count", 1)},
         {0, 0},
         "0 4128 16 1 attrib 0"},
        // The delegate refuses it: 64 MiB of answer (and of unbacked addresses) would prove nothing more.
        {"exactly 64 MiB",
         {u64("spaceId", 0), u64("address", kMemoryBase), u64("byteWidth", 8), u64("count", uint64_t(8) << 20)},
         {},
         "0 4096 8 8388608 attrib 0"},
        {"empty attrib passes no overrides",
         {u64("spaceId", 1), u64("address", kMemoryBase), u64("byteWidth", 1), u64("count", 1),
          object("attrib", {})},
         {0},
         "1 4096 1 1 attrib 0"},
        {"matching overrides",
         {u64("spaceId", 1), u64("address", kMemoryBase), u64("byteWidth", 1), u64("count", 1),
          object("attrib", {{"flag", TolviValue::makeBool(false)}, {"level", TolviValue::makeU64(3)}})},
         {0},
         "1 4096 1 1 attrib 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        space.calls.clear();
        // Empty data marks the 64 MiB case, in which the delegate only records the call and
        // answers with an error.
        space.code = c.data.empty() ? E_not_implemented : E_ok;
        TolviMessageView v = access(false, c.args);
        EXPECT_EQ(space.code, v.errorCode) << v.params;
        // The delegate must succeed again for the write below and for the next case.
        space.code = E_ok;
        ASSERT_EQ(1u, space.calls.size());
        EXPECT_EQ("read " + c.call, space.calls[0]);
        if (c.data.empty()) continue; // the 64 MiB write would need 64 MiB of data
        std::vector<ArgWriter> args = c.args;
        args.push_back(words("data", c.data));
        v = access(true, args);
        EXPECT_EQ(0, v.errorCode) << v.params;
        // The write must arrive with the same arguments as the read, followed by the number of
        // data words.
        EXPECT_EQ("write " + c.call + " words " + std::to_string(c.data.size()), space.calls.back());
    }
}

// Three elements of 2 bytes make 6 bytes and so need exactly one word. Two words are too many and
// none are too few. Both give the length error, while leaving the argument out gives a different
// one.
TEST_F(MemoryServiceTest, WriteDataLengthAndItsPlaceAmongTheChecks) {
    const std::vector<ArgWriter> threeHalfWords = {u64("spaceId", 0), u64("address", kMemoryBase),
                                                   u64("byteWidth", 2), u64("count", 3)};
    struct Case {
        std::vector<uint64_t> data;
        bool present;
        int32_t code;
    };
    // The word 0x0000333322221111 holds the elements 0x1111, 0x2222 and 0x3333 from its low end
    // upwards.
    for (const Case& c : std::vector<Case>{{{0x0000333322221111ull}, true, 0},
                                           {{1, 2}, true, E_data_size_error},
                                           {{}, true, E_data_size_error},
                                           {{}, false, E_missing_mandatory_argument}}) {
        SCOPED_TRACE(c.data.size());
        std::vector<ArgWriter> args = threeHalfWords;
        if (c.present) args.push_back(words("data", c.data));
        events.clear();
        const TolviMessageView v = call("memory_write", args);
        EXPECT_EQ(c.code, v.errorCode) << v.params;
        if (c.code == E_data_size_error) {
            EXPECT_EQ(memoryCheckText(MemoryCheck::DataLength).writeText, v.params);
        }
        // A state change is announced only once the arguments are accepted.
        EXPECT_EQ(c.code == 0 ? 1u : 0u, events.size());
    }
    // Elements are stored in order from the base address. The seventh byte lies after the 6
    // written ones and stays 0.
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0}),
              std::vector<uint8_t>(space.bytes.begin(), space.bytes.begin() + 7));
    // Only the one accepted write reached the delegate, the three refused ones did not.
    EXPECT_EQ(1u, space.calls.size());
}

TEST_F(MemoryServiceTest, DelegateOutcomesInTheAnswer) {
    space.bytes[0] = 0xAB;
    // Only the second element fails. The call as a whole still succeeds and reports its address,
    // 4097, in the error list.
    space.failing = {kMemoryBase + 1};
    // Element errors travel beside the data.
    TolviMessageView v =
        call("memory_read", {u64("spaceId", 0), u64("address", kMemoryBase), u64("byteWidth", 1), u64("count", 2)});
    // 171 is 0xAB from the first element. The failed element leaves zero bits in its place in the
    // word, so the other one keeps its position.
    EXPECT_EQ("{\"data\":[171],\"error\":[4097]}", v.params);
    v = call("memory_write", {u64("spaceId", 0), u64("address", kMemoryBase), u64("byteWidth", 1), u64("count", 2),
                              words("data", {0})});
    // A write has no data to return, so its answer holds only the failed addresses. Without
    // failures it is an empty object and not null.
    EXPECT_EQ("{\"error\":[4097]}", v.params);
    space.failing.clear();
    v = call("memory_write", {u64("spaceId", 0), u64("address", kMemoryBase), u64("byteWidth", 1), u64("count", 2),
                              words("data", {0})});
    EXPECT_EQ("{}", v.params);

    // A failing delegate: its code, the fixed message, no data; a write still tells of the change.
    space.code = TolviErrorCode(0xE0FF);
    events.clear();
    v = call("memory_read", {u64("spaceId", 0), u64("address", kMemoryBase), u64("byteWidth", 1), u64("count", 2)});
    EXPECT_EQ(0xE0FF, v.errorCode);
    EXPECT_EQ("Failed to read memory", v.params);
    EXPECT_EQ(4u + 3, v.words.size()) << "an error response holds the message only";
    v = call("memory_write", {u64("spaceId", 0), u64("address", kMemoryBase), u64("byteWidth", 1), u64("count", 2),
                              words("data", {0})});
    EXPECT_EQ(0xE0FF, v.errorCode);
    EXPECT_EQ("Failed to write memory", v.params);
    // The delegate was called and may have changed something before it failed, so a failed write
    // is announced too. The failed read before it announced nothing.
    EXPECT_EQ(std::vector<std::string>{"state changed"}, events);
}

// The fixture has taken ids 0 and 1, so bare becomes 2 and full becomes 3.
TEST_F(MemoryServiceTest, DefaultDelegatesAndSpaceRecords) {
    TolviInstanceMemory& m = *memory;
    m.addMemorySpace("bare");
    MemorySpaceInfo& full = m.addMemorySpace("full");
    full.description = "d";
    full.minAddr = 4;
    full.maxAddr = 0xFF;
    full.canonicalMsn = 0x1000;
    full.endianness = "little";
    AttributeInfo secure;
    secure.type = "Boolean";
    secure.description = "secure access";
    full.attrib["secure"] = secure;
    full.attribDefaults["secure"] = TolviValue::makeBool(false);
    full.supportedByteWidths = 0xF;

    TolviMessageView v = call("memory_getMemorySpaces", {});
    // Fields that were never set are left out of the record instead of appearing with a default
    // value.
    EXPECT_NE(std::string::npos, v.params.find(",{\"spaceId\":2,\"name\":\"bare\"},"));
    // Here each optional field is set, so the text fixes their names and their order. Numbers
    // appear in decimal: 0x1000 as 4096 and the byte width mask 0xF as 15. The closing bracket
    // shows that this record is the last.
    EXPECT_NE(
        std::string::npos,
        v.params.find("{\"spaceId\":3,\"name\":\"full\",\"description\":\"d\",\"minAddr\":4,\"maxAddr\":255,"
                      "\"canonicalMsn\":4096,\"endianness\":\"little\",\"attrib\":{\"secure\":{\"type\":"
                      "\"Boolean\",\"description\":\"secure access\"}},\"attribDefaults\":{\"secure\":false},"
                      "\"supportedByteWidths\":15}]"))
        << v.params;

    // The bare space has no range, so address 0 passes the checks and the default read delegate
    // gives the answer.
    v = call("memory_read", {u64("spaceId", 2), u64("address", 0), u64("byteWidth", 1), u64("count", 1)});
    EXPECT_EQ(E_not_implemented, v.errorCode);
    EXPECT_EQ("Failed to read memory", v.params);
    events.clear();
    v = call("memory_write", {u64("spaceId", 2), u64("address", 0), u64("byteWidth", 1), u64("count", 1),
                              words("data", {0})});
    EXPECT_EQ(E_not_implemented, v.errorCode);
    // The default write delegate refuses, but the state change is announced as with any other
    // failing delegate.
    EXPECT_EQ(1u, events.size());

    // The default sideband answers an empty object; its checks come after all arguments are read.
    v = call("memory_getSidebandInfo", {u64("spaceId", 2), u64("address", 7)});
    EXPECT_EQ(0, v.errorCode);
    EXPECT_EQ("{}", v.params);
    // Address 2 is below this space's minAddr of 4. The next call uses 4 itself, so only the
    // attribute can be at fault there.
    v = call("memory_getSidebandInfo", {u64("spaceId", 3), u64("address", 2)});
    EXPECT_EQ(E_address_out_of_range, v.errorCode);
    EXPECT_EQ("The address is out of range", v.params);
    v = call("memory_getSidebandInfo",
             {u64("spaceId", 3), u64("address", 4), object("attrib", {{"secure", TolviValue::makeU64(1)}})});
    EXPECT_EQ(E_unsupported_attribute_value, v.errorCode);
    EXPECT_EQ("Invalid attribute.", v.params);
    // Space 9 does not exist either, but the missing address is reported, because this function
    // reads its arguments before it checks them.
    v = call("memory_getSidebandInfo", {u64("spaceId", 9)});
    EXPECT_EQ(E_missing_mandatory_argument, v.errorCode);

    // No translations.
    EXPECT_EQ("[]", call("memory_getUsefulAddressTranslations", {}).params);
    // Both spaces exist and the address is valid, so what fails is the missing translation between
    // them.
    v = call("memory_translateAddress", {u64("spaceId", 0), u64("outSpaceId", 1), u64("address", kMemoryBase)});
    EXPECT_EQ(E_unsupported_translation, v.errorCode);
    EXPECT_EQ("Unsupported translation.", v.params);
    // Four spaces have the ids 0 to 3, so the output space 4 is the first unknown one.
    v = call("memory_translateAddress", {u64("spaceId", 0), u64("outSpaceId", 4), u64("address", kMemoryBase)});
    EXPECT_EQ(E_unknown_memory_space_id, v.errorCode);
}

struct Translation {
    // Counts its calls in the int behind object and returns two addresses, each built from a
    // different space id. An exchange of the two ids on the way to the delegate would thus show in
    // the answer.
    static TolviErrorCode twice(void* object, uint64_t spaceId, uint64_t address, uint64_t outSpaceId,
                                MemoryAddressTranslationResult& result) {
        *static_cast<int*>(object) += 1;
        result.address = {address + spaceId, address + outSpaceId};
        return E_ok;
    }
    // Echoes what it was given as sideband values. The requested names are represented by their
    // number only.
    static TolviErrorCode sideband(void*, const MemorySpaceInfo& space, uint64_t address,
                                   const TolviValueMap&, const std::vector<std::string>& names,
                                   TolviValueMap& info) {
        info["space"] = TolviValue::makeString(space.name);
        info["address"] = TolviValue::makeU64(address);
        info["asked"] = TolviValue::makeU64(names.size());
        return E_ok;
    }
};

TEST_F(MemoryServiceTest, TranslationsAndSidebandThroughTheirDelegates) {
    int calls = 0;
    // The default is set before the translations are added, and they are added without a delegate
    // of their own, so this one serves them.
    memory->setDefaultTranslateDelegate({&calls, &Translation::twice});
    // The same pair of spaces is added twice. Both entries are listed in the order in which they
    // were added, but a translation calls a delegate just once.
    memory->addAddressTranslation(0, 1, "");
    memory->addAddressTranslation(0, 1, "shadowed");
    EXPECT_EQ("[{\"inSpaceId\":0,\"outSpaceId\":1,\"description\":\"\"},"
              "{\"inSpaceId\":0,\"outSpaceId\":1,\"description\":\"shadowed\"}]",
              call("memory_getUsefulAddressTranslations", {}).params);
    TolviMessageView v =
        call("memory_translateAddress", {u64("spaceId", 0), u64("outSpaceId", 1), u64("address", kMemoryBase)});
    // 0x1000 + 0 = 4096 and 0x1000 + 1 = 4097, the two addresses in the order in which the
    // delegate gave them.
    EXPECT_EQ("{\"address\":[4096,4097]}", v.params);
    EXPECT_EQ(1, calls);
    // The input address is checked against the input space, whose last address is kMax.
    v = call("memory_translateAddress", {u64("spaceId", 0), u64("outSpaceId", 1), u64("address", kMax + 1)});
    EXPECT_EQ(E_address_out_of_range, v.errorCode);

    // A default changed later reaches only the spaces added after it.
    memory->setDefaultSidebandDelegate({nullptr, &Translation::sideband});
    memory->addMemorySpace("late");
    // Space 0 was added before the default changed and still answers an empty object.
    EXPECT_EQ("{}", call("memory_getSidebandInfo", {u64("spaceId", 0), u64("address", kMemoryBase)}).params);
    // Adds the request array with one name. The string goes directly through the buffer, so the
    // array has to count it by hand before it is closed.
    v = call("memory_getSidebandInfo", {u64("spaceId", 2), u64("address", 5), [](TolviU64JsonWriter& p) {
                                            TolviU64JsonWriter a = p.addMemberArray("request");
                                            p.buf->appendString("x");
                                            a.incrementCount();
                                            a.closeArray();
                                        }});
    // The members stand in name order and not in the order in which the delegate set them, because
    // the information is kept in a map.
    EXPECT_EQ("{\"address\":5,\"asked\":1,\"space\":\"late\"}", v.params);
}

// Reads space 0 through the instance's own memory_read while it serves a read of its own.
struct NestedRead {
    // Not owned. It provides the call state from which the nested request is sent.
    TolviInstance* instance;
    static TolviErrorCode read(void* object, const MemorySpaceInfo&, uint64_t address, uint64_t,
                               uint64_t count, const TolviValueMap&, MemoryReadResult& result) {
        // The outer result is partly filled before the nested call. If both reads shared one
        // buffer, the inner one would overwrite these words.
        result.data.assign(size_t(count), 0x77);
        TolviRequest inner("memory_read", kTargetId);
        TolviU64JsonWriter p = inner.params();
        p.addMemberU64("spaceId", 0);
        p.addMemberU64("address", address);
        p.addMemberU64("byteWidth", 8);
        p.addMemberU64("count", 2);
        // The nested read goes through the whole service, checks and answer included, while the
        // outer one is still unfinished.
        TolviInstance::callFunction(static_cast<NestedRead*>(object)->instance->callState(), inner, true);
        TolviU64JsonObjectReader o = inner.result.openObject();
        EXPECT_TRUE(o.findMember("data"));
        std::vector<uint64_t> words;
        o.reader->readU64Array(words);
        // Appending after the nested call tests both results at once: the outer words must still
        // be there and the inner ones must have arrived complete.
        result.data.insert(result.data.end(), words.begin(), words.end());
        return E_ok;
    }
};

TEST_F(MemoryServiceTest, AReadInsideAReadKeepsBothResults) {
    // These are the lowest bytes of the two 8-byte words that the nested read fetches, so it
    // returns 1 and 2.
    space.bytes[0] = 1;
    space.bytes[8] = 2;
    // The space keeps a pointer to this local object, which therefore has to live until the read
    // below has finished.
    NestedRead nested{target.get()};
    MemorySpaceInfo& outer = memory->addMemorySpace("outer");
    outer.readDelegate = {&nested, &NestedRead::read};
    const TolviMessageView v =
        call("memory_read", {u64("spaceId", 2), u64("address", kMemoryBase), u64("byteWidth", 8), u64("count", 3)});
    // Three words of 0x77 = 119 from the outer read are followed by the two from the inner one.
    EXPECT_EQ("{\"data\":[119,119,119,1,2]}", v.params);
}

TEST_F(MemoryServiceTest, TheFunctionsAreRegisteredOncePerInstance) {
    // A second attach to the same instance would register the same function names again, so it
    // throws.
    EXPECT_THROW(memory->attachTo(target.get()), TolviInternalError);
    std::vector<std::string> names;
    // The prefix memory_ has 7 characters. The six names are read, write, getMemorySpaces,
    // getSidebandInfo, getUsefulAddressTranslations and translateAddress.
    for (const auto& f : target->decoder().functionMap)
        if (f.first.compare(0, 7, "memory_") == 0) names.push_back(f.first);
    EXPECT_EQ(6u, names.size());
}

// The word count is byteWidth * count / 8, rounded up: 6 bytes need 1 word and 48 bytes need 6.
// For 2^64 - 1 bytes adding 7 before dividing would wrap, and the right answer is 2^61. With 2 *
// 2^63 the byte count itself no longer fits into 64 bits, and the function returns false.
TEST(MemoryWordCount, WithoutWrapAround) {
    uint64_t words = 0;
    EXPECT_TRUE(memoryWordCount(2, 3, words));
    EXPECT_EQ(1u, words);
    EXPECT_TRUE(memoryWordCount(16, 3, words));
    EXPECT_EQ(6u, words);
    EXPECT_TRUE(memoryWordCount(1, ~uint64_t(0), words));
    EXPECT_EQ(uint64_t(1) << 61, words);
    EXPECT_FALSE(memoryWordCount(2, uint64_t(1) << 63, words));
}

// Element i of byteWidth w, the same formula in Python: 64-bit parts, width-masked below 8 bytes.
uint64_t elementPart(uint64_t i, uint64_t w) {
    // Unsigned arithmetic wraps modulo 2^64 by itself. The Python version has to ask for it with %
    // 2**64, as its integers have no upper limit.
    return 0x9E3779B97F4A7C15ull * (i + 1) + w;
}

TEST_F(MemoryServiceTest, PackedWordsMatchPythonStructPack) {
    // The script packs the same elements little-endian and pads them to whole words: for 3 bytes,
    // -3 % 8 = 5 zero bytes are added. Each output line holds the width, the count and the words
    // in decimal. A 16-byte element is packed as two 64-bit halves, with the low half first.
    const char* const script = R"(
import struct
fmt = {1: 'B', 2: 'H', 4: 'I', 8: 'Q'}
def part(i, w): return (0x9E3779B97F4A7C15 * (i + 1) + w) % 2**64
for w in (1, 2, 4, 8, 16):
    for count in range(1, 10):
        if w == 16:
            b = struct.pack('<' + 'QQ' * count, *[part(2 * i + k, w) for i in range(count) for k in (0, 1)])
        else:
            b = struct.pack('<' + fmt[w] * count, *[part(i, w) % 2**(8 * w) for i in range(count)])
        b += bytes(-len(b) % 8)
        print(w, count, ' '.join(str(x) for x in struct.unpack('<%dQ' % (len(b) // 8), b)))
)";
    TempDir dir;
    const CommandResult run = runCommand(vltest::python() + " " + shellQuote(dir.write("pack.py", script)));
    ASSERT_EQ(0, run.status) << run.output;
    const std::vector<std::string> lines = splitLines(run.output);
    // Five widths with nine counts each. A script that stopped early would otherwise go unnoticed.
    ASSERT_EQ(45u, lines.size());
    for (const std::string& line : lines) {
        std::istringstream in(line);
        uint64_t w = 0, count = 0;
        in >> w >> count;
        std::vector<uint64_t> expected;
        // The rest of the line is the expected words. The loop ends when no further number can be
        // read.
        for (uint64_t x; in >> x;)
            expected.push_back(x);
        SCOPED_TRACE(line);
        // The model's memory holds the elements in little-endian order, 16-byte ones low part first.
        std::fill(space.bytes.begin(), space.bytes.end(), 0xEE);
        // Parts of 16-byte elements are numbered 2 * i and 2 * i + 1, as in the script. The bytes
        // behind the last element keep the 0xEE fill, so zero padding in the answer has to come
        // from the service. The largest case takes 9 * 16 = 144 of the 256 bytes.
        for (uint64_t i = 0; i < count; ++i) {
            for (uint64_t k = 0; k < (w == 16 ? 2 : 1); ++k) {
                const uint64_t value = elementPart(w == 16 ? 2 * i + k : i, w);
                // On a little-endian host this copies the low w bytes of the value, which does the
                // job of the script's % 2**(8 * w).
                std::memcpy(space.bytes.data() + i * w + k * 8, &value, size_t(w == 16 ? 8 : w));
            }
        }
        const TolviMessageView v = call("memory_read", {u64("spaceId", 0), u64("address", kMemoryBase),
                                                        u64("byteWidth", w), u64("count", count)});
        ASSERT_EQ(0, v.errorCode) << v.params;
        EXPECT_EQ(expected, resultWords(v, "data"));
        // Written back, the words reproduce the memory bytes.
        std::vector<uint8_t> before(space.bytes.begin(), space.bytes.begin() + w * count);
        // Clearing the memory first makes sure that the comparison below sees what the write put
        // there and not what was left from before.
        std::fill(space.bytes.begin(), space.bytes.end(), 0);
        const TolviMessageView wv =
            call("memory_write", {u64("spaceId", 0), u64("address", kMemoryBase), u64("byteWidth", w),
                                  u64("count", count), words("data", expected)});
        ASSERT_EQ(0, wv.errorCode) << wv.params;
        EXPECT_EQ(before, std::vector<uint8_t>(space.bytes.begin(), space.bytes.begin() + w * count));
    }
}

// Takes the loader's packets into a byte-array space.
class SpaceClient : public ObjectLoaderInterface {
public:
    // Keeps a reference only, so the space must outlive the client.
    explicit SpaceClient(ByteArraySpace& space) : space_(space) {}
    void putPacket(uint32_t, uint64_t address, const uint8_t* data, uint32_t bytes, uint32_t,
                   uint32_t) override {
        // A failed ASSERT returns from this function before the copy, so a packet outside the
        // space marks the test as failed but writes nothing. The second check may subtract the
        // base because the first has shown that the address is not below it.
        ASSERT_GE(address, space_.base);
        ASSERT_LE(address - space_.base + bytes, space_.bytes.size());
        std::memcpy(space_.bytes.data() + (address - space_.base), data, bytes);
    }
    // The test compares memory contents only, so symbols, the start address and the other object
    // information are dropped.
    void putSymbol(uint32_t, const char*, uint64_t, uint64_t, uint32_t, uint32_t) override {}
    void putProgramExecutionStartAddress(uint64_t) override {}
    void putSourceReference(uint32_t, uint64_t, const char*, uint32_t) override {}
    void putSpecificObjectInfo(uint32_t, const char*, const char*, uint64_t, const void*) override {}

private:
    ByteArraySpace& space_;
};

TEST(MemoryServiceElf, GccImageReadsBackAsObjcopyHasIt) {
    TempDir dir;
    dir.write("prog.c", "int counter = 5; long table[5] = {1, 2, 3, 4, 5};\n"
                        "int step(int x) { return x * 3 + counter + (int)table[x & 3]; }\n"
                        "void _start(void) { for (;;) counter = step(counter); }\n");
    dir.write("link.ld",
              "ENTRY(_start)\nSECTIONS {\n  .text 0x10000 : { *(.text*) }\n"
              "  .data 0x18000 : { *(.data*) }\n  /DISCARD/ : { *(.note*) *(.eh_frame*) *(.comment) }\n}\n");
    const std::string elf = dir.file("prog.elf");
    CommandResult r = runCommand("cd " + shellQuote(dir.path()) +
                                 " && gcc -O1 -ffreestanding -nostdlib -static -no-pie -fno-pic "
                                 "-Wl,--build-id=none -T link.ld -o prog.elf prog.c 2>&1");
    ASSERT_EQ(0, r.status) << r.output;

    // ServiceBench is a test fixture whose TestBody is left to the derived class. The empty
    // override makes it possible to create one as a plain local object in a TEST without a
    // fixture.
    struct Bench : ServiceBench {
        void TestBody() override {}
    } bench;
    // Addresses 0x10000 to 0x1FFFF cover both sections that the linker script places.
    bench.addMemory(0x10000, 0x10000);
    SpaceClient client(bench.space);
    {
        // The inner scope destroys the loader before the memory is read, so the comparison starts
        // when loading is completely over.
        ObjectLoader loader(nullptr, &client);
        loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
        loader.loadFile(elf.c_str());
    }
    // The addresses repeat those in the linker script and have to change together with it.
    const struct {
        const char* section;
        uint64_t address;
    } sections[] = {{".text", 0x10000}, {".data", 0x18000}};
    for (const auto& s : sections) {
        SCOPED_TRACE(s.section);
        const std::string out = dir.file(std::string("section") + s.section);
        // With a single section selected, the binary output starts at that section's first byte,
        // so no gap has to be skipped in the comparison.
        r = runCommand("objcopy -O binary --only-section=" + std::string(s.section) + " " + shellQuote(elf) +
                       " " + shellQuote(out));
        ASSERT_EQ(0, r.status) << r.output;
        const std::string expected = readFile(out);
        // An empty file would make the comparison meaningless, and memory_read refuses a count of
        // 0.
        ASSERT_FALSE(expected.empty());
        const TolviMessageView v =
            bench.call("memory_read", {u64("spaceId", 0), u64("address", s.address), u64("byteWidth", 1),
                                       u64("count", expected.size())});
        ASSERT_EQ(0, v.errorCode) << v.params;
        const std::vector<uint64_t> data = resultWords(v, "data");
        // This has to stop the test when it fails, because the strings below read expected.size()
        // bytes and the tail directly from this vector.
        ASSERT_EQ((expected.size() + 7) / 8, data.size());
        EXPECT_EQ(expected, std::string(reinterpret_cast<const char*>(data.data()), expected.size()));
        // The bits above the last element are zero.
        std::string tail(reinterpret_cast<const char*>(data.data()) + expected.size(),
                         data.size() * 8 - expected.size());
        // The tail is 0 to 7 bytes long, depending on the section size. For a size that is a
        // multiple of 8 it is empty and compares equal trivially.
        EXPECT_EQ(std::string(tail.size(), '\0'), tail);
    }
}

} // namespace
