// The image service as a client reaches it: raw loads written through the target's own memory
// service into a byte-array space, loads by format through recording delegates, pulls served by
// the client's callback add-on from temporary files, and the meta information list.  Files made by
// gcc, objcopy and Python's os.urandom read back through memory_read equal to themselves.
#include "debug/tolvi/services/tolvi_instance_image.h"
#include "tests/debug/tolvi/services/tolvi_service_bench.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace servicetest;

// Image sizes and positions here are built from this unit. It equals the 1048576 bytes that a pull
// asks for in each chunk read, so 2 * kMiB ends exactly on a chunk boundary.
constexpr uint64_t kMiB = 1 << 20;

// Recording delegates for loads by format. The object pointer handed to a delegate is the Loads
// itself, so the static functions can reach calls and code. Setting code before a call makes the
// delegate answer with that error.
struct Loads {
    std::vector<std::string> calls;
    TolviErrorCode code = E_ok;
    static TolviErrorCode file(void* object, const std::string& path) {
        Loads& l = *static_cast<Loads*>(object);
        l.calls.push_back("file " + path);
        return l.code;
    }
    // Records the byte size, the word count and then the raw bytes of every word, padding
    // included. A 9-byte image in 2 words gives 16 characters, so a test sees what the service
    // left in the 7 bytes after the image.
    static TolviErrorCode data(void* object, const ImageData& image, uint64_t size) {
        Loads& l = *static_cast<Loads*>(object);
        std::string bytes(reinterpret_cast<const char*>(image.words.data()), image.words.size() * 8);
        l.calls.push_back("data " + std::to_string(size) + " " + std::to_string(image.words.size()) + " " +
                          bytes);
        return l.code;
    }
};

// The image service is attached to the target and the callback add-on to the client, so both ends
// of a pull run in one process. Space 0 covers addresses 0 to 4 MiB - 1. The base class is built
// first, which is why target and client exist when this constructor attaches to them.
class ImageServiceTest : public ServiceBench {
public:
    ImageServiceTest() {
        addMemory(0, 4 * kMiB);
        image.attachTo(target.get());
        callback.attachTo(client.get());
    }

    // The answer as JSON text, so that tests can compare member names, their order and omitted
    // members in one string.
    std::string metaInfo() { return call("image_getMetaInfoList", {}).params; }

    // The bytes of the space from address, as memory_read answers them.
    std::string readBack(uint64_t address, uint64_t bytes) {
        // With byteWidth 1 the answer packs eight elements into each word. Ten bytes arrive as two
        // words, and the 16 bytes they hold are cut back to 10. The min keeps the string within
        // the words received if fewer came.
        const TolviMessageView v = call("memory_read", {u64("spaceId", 0), u64("address", address),
                                                        u64("byteWidth", 1), u64("count", bytes)});
        EXPECT_EQ(0, v.errorCode) << v.params;
        const std::vector<uint64_t> data = resultWords(v, "data");
        return std::string(reinterpret_cast<const char*>(data.data()),
                           std::min<size_t>(bytes, data.size() * 8));
    }

    TolviInstanceImage image;
    TolviInstanceImage_Callback callback;
    Loads loads;
    TempDir dir;
};

TEST_F(ImageServiceTest, OneRawArgumentAloneIsRefused) {
    const std::string file = dir.write("f", "abc");
    // Each turn passes just one of the pair, first rawAddr and then rawSpaceId, to all three load
    // functions.
    for (const ArgWriter& raw : {u64("rawAddr", 0), u64("rawSpaceId", 0)}) {
        TolviMessageView v = call("image_loadFile", {str("path", file), raw});
        EXPECT_EQ(E_missing_mandatory_argument, v.errorCode);
        EXPECT_EQ("Both rawAddr and rawSpaceId must be specified", v.params);
        // One word is the right length for size 1, so the length check has nothing to object to
        // and the incomplete raw pair decides the answer.
        v = call("image_loadData", {words("data", {1}), u64("size", 1), raw});
        EXPECT_EQ("Both rawAddr and rawSpaceId must be specified", v.params);
        // A pull refuses only after the whole image came, and the client's file is closed.
        const uint64_t tag = callback.openImage(file);
        // The file's 3 bytes fit in the first chunk. That chunk is shorter than the 1 MiB asked
        // for, which ends the transfer.
        v = call("image_loadDataPull", {u64("tag", tag), raw});
        EXPECT_EQ("Both rawAddr and rawSpaceId must be specified", v.params);
        EXPECT_FALSE(callback.isOpen(tag));
    }
    // Two turns, each with one read that brings the 3 bytes and one closing read, make four.
    EXPECT_EQ(4u, callsOf("image_loadDataRead").size());
    EXPECT_EQ("[]", metaInfo());
    EXPECT_TRUE(space.calls.empty());
}

TEST_F(ImageServiceTest, RawFileLoadAndItsFailures) {
    const std::string file = dir.write("f", "0123456789");
    TolviMessageView v =
        call("image_loadFile", {str("path", file), u64("rawAddr", 0x100), u64("rawSpaceId", 0)});
    // Streaming v.params into the expectation prints the service's error message when the code is
    // not 0.
    EXPECT_EQ(0, v.errorCode) << v.params;
    EXPECT_EQ("0123456789", readBack(0x100, 10));
    // Address 0x100 is printed as 256. Ten elements of width 1 need two words, (10 + 7) / 8 = 2.
    // The write is entry 0 because readBack has added a read after it.
    EXPECT_EQ("write 0 256 1 10 attrib 0 words 2", space.calls[0]);

    const std::string missing = dir.file("missing");
    v = call("image_loadFile", {str("path", missing), u64("rawAddr", 0), u64("rawSpaceId", 0)});
    EXPECT_EQ(E_error_opening_file, v.errorCode);
    EXPECT_EQ("Failed to read file '" + missing + "'", v.params);
    // Outside the space, an unknown space, elements that fail: the memory service's answer.
    v = call("image_loadFile", {str("path", file), u64("rawAddr", 4 * kMiB), u64("rawSpaceId", 0)});
    // The space ends at 4 MiB - 1, so 4 MiB is the first address outside it.
    EXPECT_EQ(E_address_out_of_range, v.errorCode);
    EXPECT_EQ("Failed to write memory", v.params);
    // The fixture adds one space, so 0 is the only valid id and 1 is unknown.
    v = call("image_loadFile", {str("path", file), u64("rawAddr", 0), u64("rawSpaceId", 1)});
    EXPECT_EQ(E_unknown_memory_space_id, v.errorCode);
    // Address 3 lies within the ten bytes written from address 0. The delegate then reports an
    // element error rather than failing as a whole, and the image service turns that into a size
    // error with its own message.
    space.failing = {3};
    v = call("image_loadFile", {str("path", file), u64("rawAddr", 0), u64("rawSpaceId", 0)});
    EXPECT_EQ(E_data_size_error, v.errorCode);
    EXPECT_EQ("Failed to write all the data in memory", v.params);
    // Only the successful load is listed.
    EXPECT_EQ("[{\"path\":\"" + file +
                  "\",\"instanceSideFile\":true,\"instId\":3,\"rawAddr\":256,\"rawSpaceId\":0}]",
              metaInfo());
}

// One memory_write takes at most kMaxMemoryAccessBytes, so a larger image has to be split. The
// size is chosen so that the second piece is just 16 bytes.
TEST_F(ImageServiceTest, LargeRawLoadsGoInPiecesTheMemoryServiceTakes) {
    // 64 MiB and 16 bytes, zero but for the last 16.
    const uint64_t size = kMaxMemoryAccessBytes + 16;
    const std::string path = dir.file("large");
    {
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Writing only at the 64 MiB offset leaves a hole before it. The hole reads as zeros, so
        // the test gets a file of 64 MiB + 16 bytes by writing 16.
        ASSERT_EQ(16, pwrite(fd, "0123456789abcdef", 16, off_t(kMaxMemoryAccessBytes)));
        close(fd);
    }
    // A second space over the same bytes, now large enough.
    space.base = 0x100;
    // The backing bytes now start at address 0x100. Space 0 keeps its old range, so the load below
    // goes to the new space, which has id 1.
    space.bytes.assign(size_t(size), 0);
    MemorySpaceInfo& large = memory->addMemorySpace("large");
    // maxAddr is inclusive, hence the - 1. The range is 0x100 to 0x100 + size - 1 and fits the
    // image exactly.
    large.minAddr = space.base;
    large.maxAddr = space.base + size - 1;
    // Only the write delegate is needed, since the result is checked directly in space.bytes.
    large.writeDelegate = {&space, &ByteArraySpace::write};
    TolviMessageView v =
        call("image_loadFile", {str("path", path), u64("rawAddr", 0x100), u64("rawSpaceId", 1)});
    ASSERT_EQ(0, v.errorCode) << v.params;
    // The first piece carries 67108864 bytes in 67108864 / 8 = 8388608 words. The second starts at
    // 256 + 67108864 = 67109120 and carries the remaining 16 bytes in 2 words.
    EXPECT_EQ((std::vector<std::string>{"write 1 256 1 67108864 attrib 0 words 8388608",
                                        "write 1 67109120 1 16 attrib 0 words 2"}),
              space.calls);
    EXPECT_EQ("0123456789abcdef", std::string(space.bytes.end() - 16, space.bytes.end()));
    // None of the last 16 characters is a zero byte, because the digit 0 is 0x30. The zeros
    // therefore number exactly 64 MiB, which shows that the first piece overwrote nothing else.
    EXPECT_EQ(std::count(space.bytes.begin(), space.bytes.end(), 0), std::ptrdiff_t(kMaxMemoryAccessBytes));

    // An image that would run past the top of the address space writes nothing, also where the
    // space reaches the top.
    memory->addMemorySpace("whole").writeDelegate = {&space, &ByteArraySpace::write};
    // The log still holds the two writes from above. It must be empty here for the last
    // expectation to mean that nothing was written.
    space.calls.clear();
    // The start address is 2^64 - 8, so eight bytes would reach the very top and the ninth would
    // wrap round to address 0. Two words match size 9, so the length of the data is not what gets
    // refused.
    v = call("image_loadData",
             {words("data", {1, 2}), u64("size", 9), u64("rawAddr", ~uint64_t(0) - 7), u64("rawSpaceId", 2)});
    EXPECT_EQ(E_address_out_of_range, v.errorCode);
    EXPECT_EQ("Failed to write memory", v.params);
    EXPECT_TRUE(space.calls.empty());
}

// Four kinds of path must fail with the same code and message: a directory, a fifo, a device
// without end and regular files over the limit. A refusal has to come without waiting: an ordinary
// blocking open of a fifo for reading would hang until a writer appeared.
TEST_F(ImageServiceTest, OnlyRegularFilesWithinTheSizeLimit) {
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string big = dir.file("big");
    {
        const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate makes a sparse file one byte over the default limit, without storing its
        // contents.
        ASSERT_EQ(0, ftruncate(fd, off_t(kMaxImageBytes + 1)));
        close(fd);
    }
    const std::string small = dir.write("small", "12345");
    // With a limit of 4 the 5-byte file is too large by one byte.
    image.setMaxImageBytes(4);
    for (const std::string& path : {dir.path(), fifo, std::string("/dev/zero"), big, small}) {
        SCOPED_TRACE(path);
        const TolviMessageView v =
            call("image_loadFile", {str("path", path), u64("rawAddr", 0), u64("rawSpaceId", 0)});
        EXPECT_EQ(E_io_error, v.errorCode);
        EXPECT_EQ("Failed to read file '" + path + "'", v.params);
    }
    // With the default limit back in place, the sparse file is still one byte too large.
    image.setMaxImageBytes(kMaxImageBytes);
    EXPECT_EQ(E_io_error,
              call("image_loadFile", {str("path", big), u64("rawAddr", 0), u64("rawSpaceId", 0)}).errorCode);
    EXPECT_TRUE(space.calls.empty());
}

TEST_F(ImageServiceTest, PathsConfinedToTheRootDirectory) {
    const std::string root = dir.file("root");
    ASSERT_EQ(0, mkdir(root.c_str(), 0700));
    const std::string inside = dir.write("root/in", "in");
    const std::string outside = dir.write("out", "out");
    // The link's own path lies inside the root, but its target does not, so comparing path
    // prefixes alone would let it through.
    ASSERT_EQ(0, symlink(outside.c_str(), (root + "/link").c_str()));
    image.setRootDirectory(root);
    // Without a delegate a load by format answers E_not_implemented. With one set, the empty
    // loads.calls further down shows that a refused path never reached it.
    image.setLoadFileDelegate(&loads, &Loads::file);
    // Three ways out of the root: a plain path elsewhere, a path through the parent directory, and
    // a symbolic link.
    for (const std::string& path : {outside, root + "/../out", root + "/link"}) {
        SCOPED_TRACE(path);
        TolviMessageView v =
            call("image_loadFile", {str("path", path), u64("rawAddr", 0), u64("rawSpaceId", 0)});
        EXPECT_EQ(E_error_opening_file, v.errorCode);
        EXPECT_EQ("Failed to read file '" + path + "'", v.params);
        // The same path without the raw pair takes the load by format, which has to keep to the
        // root as well.
        v = call("image_loadFile", {str("path", path)});
        EXPECT_EQ(E_error_opening_file, v.errorCode);
    }
    EXPECT_TRUE(space.calls.empty());
    EXPECT_TRUE(loads.calls.empty());
    EXPECT_EQ(
        0, call("image_loadFile", {str("path", inside), u64("rawAddr", 0), u64("rawSpaceId", 0)}).errorCode);
    EXPECT_EQ(0, call("image_loadFile", {str("path", inside)}).errorCode);
    // The delegate receives the path in the form in which the client gave it.
    EXPECT_EQ(std::vector<std::string>{"file " + inside}, loads.calls);
}

// The number of words must be exactly the rounded-up size / 8: 9 bytes need 2 words, so 1 and 3
// are both refused, while 0 bytes need none.
TEST_F(ImageServiceTest, LoadDataLengthOfData) {
    image.setLoadDataDelegate(&loads, &Loads::data);
    struct Case {
        uint64_t size;
        std::vector<uint64_t> data;
        bool accepted;
    };
    // The first word holds the characters 1 to 8 with the lowest byte first, and 0x7839 holds 9
    // followed by x, which lies beyond size 9. For the size 2^64 - 1, adding 7 in 64 bits wraps to
    // 6, and 6 / 8 = 0 would match the empty data, so the check has to work without that wrap.
    for (const Case& c : std::vector<Case>{{9, {0x3837363534333231ull, 0x7839}, true},
                                           {9, {1}, false},
                                           {9, {1, 2, 3}, false},
                                           {0, {}, true},
                                           {~uint64_t(0), {}, false},
                                           {~uint64_t(0), {1}, false},
                                           {~uint64_t(0) - 7, {1, 2}, false}}) {
        SCOPED_TRACE(c.size);
        const TolviMessageView v = call("image_loadData", {words("data", c.data), u64("size", c.size)});
        EXPECT_EQ(c.accepted ? 0 : int32_t(E_data_size_error), v.errorCode);
        if (!c.accepted) {
            EXPECT_EQ("The length of data is always floor((size+7)/8)", v.params);
        }
    }
    // Only the first size bytes count: the padding reaches the delegate as zero.
    EXPECT_EQ((std::vector<std::string>{"data 9 2 " + std::string("123456789") + std::string(7, '\0'),
                                        "data 0 0 "}),
              loads.calls);
    // One state change for each of the two accepted loads. The five refused ones caused none.
    EXPECT_EQ(2u, events.size());
}

TEST_F(ImageServiceTest, LoadsByFormatAndTheMetaInformation) {
    // Default delegates: not implemented, nothing listed, the state change told all the same.
    TolviMessageView v = call("image_loadFile", {str("path", "some.elf")});
    EXPECT_EQ(E_not_implemented, v.errorCode);
    EXPECT_EQ("Failed to load image from file 'some.elf'", v.params);
    v = call("image_loadData", {words("data", {}), u64("size", 0)});
    EXPECT_EQ(E_not_implemented, v.errorCode);
    EXPECT_EQ("Failed to load image from data", v.params);
    EXPECT_EQ(2u, events.size());
    EXPECT_EQ("[]", metaInfo());

    // From here on both delegates answer E_ok, so the loads succeed and are listed.
    image.setLoadFileDelegate(&loads, &Loads::file);
    image.setLoadDataDelegate(&loads, &Loads::data);
    EXPECT_EQ(0, call("image_loadFile", {str("path", "a.elf")}).errorCode);
    // The path of a data load is not opened as a file. It only labels the entry in the list.
    EXPECT_EQ(0,
              call("image_loadData", {words("data", {0x41}), u64("size", 1), str("path", "hint")}).errorCode);
    EXPECT_EQ(0, call("image_loadData",
                      {words("data", {0x41}), u64("size", 1), u64("rawAddr", 8), u64("rawSpaceId", 0)})
                     .errorCode);
    // Entries stand in the order of the loads. An entry without a path argument shows an empty
    // path, and rawAddr and rawSpaceId appear only for the raw load.
    EXPECT_EQ("[{\"path\":\"a.elf\",\"instanceSideFile\":true,\"instId\":3},"
              "{\"path\":\"hint\",\"instanceSideFile\":false,\"instId\":3},"
              "{\"path\":\"\",\"instanceSideFile\":false,\"instId\":3,\"rawAddr\":8,\"rawSpaceId\":0}]",
              metaInfo());
    EXPECT_EQ("A", readBack(8, 1));
    // A function without a result answers null.
    EXPECT_EQ("null", call("image_clearMetaInfoList", {}).params);
    EXPECT_EQ("[]", metaInfo());
}

// Two full chunks do not tell the service that the image is complete. Only the third read, which
// returns no bytes, does so, and the closing read follows it.
TEST_F(ImageServiceTest, ExactlyTwoMiBIsPulledInThreeReadsAndAClosingOne) {
    std::string content(2 * kMiB, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + (i >> 12));
    const uint64_t tag = callback.openImage(dir.write("two", content));
    EXPECT_EQ(0u, tag);
    const TolviMessageView v =
        call("image_loadDataPull", {u64("tag", tag), u64("rawAddr", 0), u64("rawSpaceId", 0)});
    EXPECT_EQ(0, v.errorCode) << v.params;
    std::vector<std::string> reads;
    // The service sends its chunk reads to the instance that called the pull, so each request
    // carries the client's id.
    for (const TolviMessageView& r : callsOf("image_loadDataRead")) {
        EXPECT_EQ(kClientId, r.instId);
        reads.push_back(r.params);
    }
    // Positions advance by the bytes received: 0, 1048576, 2097152. The closing read asks for
    // nothing and carries end, which makes the callback close the file.
    EXPECT_EQ((std::vector<std::string>{
                  "{\"instId\":3,\"tag\":0,\"position\":0,\"size\":1048576}",
                  "{\"instId\":3,\"tag\":0,\"position\":1048576,\"size\":1048576}",
                  "{\"instId\":3,\"tag\":0,\"position\":2097152,\"size\":1048576}",
                  "{\"instId\":3,\"tag\":0,\"position\":0,\"size\":0,\"end\":true}",
              }),
              reads);
    EXPECT_EQ(content, readBack(0, content.size()));
    EXPECT_FALSE(callback.isOpen(tag));
    // The pull's and the memory write's.
    EXPECT_EQ(2u, events.size());
}

TEST_F(ImageServiceTest, ChunkReadsOfTheCallback) {
    const uint64_t tag = callback.openImage(dir.write("f", "0123456789"));
    // A file that cannot be opened gives the tag 2^64 - 1 and uses up no tag number, as the last
    // expectation of this test shows.
    EXPECT_EQ(~uint64_t(0), callback.openImage(dir.file("missing")));
    // Sends one chunk read straight from the target to the client and finds the answer in the
    // router's log, so the callback is tested without a pull around it.
    auto read = [&](std::vector<ArgWriter> args) {
        TolviRequest request("image_loadDataRead", kClientId);
        TolviU64JsonWriter params = request.params();
        for (const ArgWriter& a : args)
            a(params);
        TolviInstance::callFunction(target->callState(), request, false);
        // The search runs from the newest entry back. The counter starts at the size and the index
        // is i - 1, so the unsigned value stops at 0 without wrapping. Both kind and request id
        // must match.
        for (size_t i = router.log.size(); i > 0; --i) {
            const TolviMessageView v = viewMessage(router.log[i - 1].data());
            if (v.kind == 0xE2 && v.requestId == request.requestId) return v;
        }
        return TolviMessageView();
    };
    struct Case {
        std::vector<ArgWriter> args;
        int32_t code;
        std::string result;
    };
    // The order matters: the case with end 1 still returns its byte and then closes the file, so
    // the same read after it fails. Position 2 with size 3 gives the characters 234, bytes 0x32
    // 0x33 0x34, packed as 0x343332 = 3420978. A read past the end returns what is there, possibly
    // nothing, and end accepts only 0 or 1.
    const std::vector<Case> cases = {
        {{u64("tag", tag), u64("position", 2), u64("size", 3)}, 0, "{\"data\":[3420978],\"size\":3}"},
        {{u64("tag", tag), u64("position", 8), u64("size", 100)}, 0, "{\"data\":[14648],\"size\":2}"},
        {{u64("tag", tag), u64("position", 10), u64("size", 4)}, 0, "{\"data\":[],\"size\":0}"},
        {{u64("tag", tag), u64("position", 1000), u64("size", ~uint64_t(0))}, 0, "{\"data\":[],\"size\":0}"},
        {{u64("tag", tag), u64("position", ~uint64_t(0)), u64("size", 1)}, E_io_error, "Failed to read data"},
        {{u64("tag", tag), u64("position", 0), u64("size", 0), str("end", "yes")},
         E_argument_type_mismatch,
         ""},
        {{u64("tag", tag), u64("position", 0), u64("size", 0), u64("end", 2)}, E_argument_type_mismatch, ""},
        {{u64("tag", tag), u64("position", 0), u64("size", 0), u64("end", 0)}, 0, "{\"data\":[],\"size\":0}"},
        {{u64("tag", tag + 1), u64("position", 0), u64("size", 1)}, E_io_error, "Failed to read data"},
        {{u64("tag", tag), u64("position", 0), u64("size", 1), u64("end", 1)},
         0,
         "{\"data\":[48],\"size\":1}"},
        {{u64("tag", tag), u64("position", 0), u64("size", 1)}, E_io_error, "Failed to read data"},
        {{u64("tag", tag), u64("position", 0)}, E_missing_mandatory_argument, "Missing mandatory argument."},
    };
    for (const Case& c : cases) {
        const TolviMessageView v = read(c.args);
        SCOPED_TRACE(c.result);
        EXPECT_EQ(c.code, v.errorCode);
        // An empty result in a case means that the wording is not compared, only the code.
        if (!c.result.empty()) {
            EXPECT_EQ(c.result, v.params);
        }
    }
    // A closed tag is never given again.
    EXPECT_EQ(1u, callback.openImage(dir.file("f")));
}

// A caller whose image_loadDataRead answers what the test scripts.
class ScriptedPullTest : public ImageServiceTest {
public:
    ScriptedPullTest() : puller(router, "puller", 4) {}

    // Installs the handler for chunk reads. The tests call it again between pulls, and the latest
    // script answers from then on.
    void answerChunks(std::function<void(TolviIncomingCall&, uint64_t position)> answer) {
        puller.on("image_loadDataRead", [answer](TolviIncomingCall& c) {
            uint64_t position = 0;
            c.request.getArgU64("position", position);
            answer(c, position);
        });
    }
    // Size is written as given and not derived from data, so a test can send a chunk whose two
    // members contradict each other.
    static void chunk(TolviIncomingCall& c, std::vector<uint64_t> data, uint64_t size) {
        TolviU64JsonWriter o = TolviU64JsonWriter::openObject(c.request.beginResult());
        // The array member is written directly through the buffer, so it has to be counted by hand
        // with incrementCount, which addMemberU64 does not need.
        o.buf->appendPackedString("data");
        o.buf->appendU64Array(data.data(), data.size());
        o.incrementCount();
        o.addMemberU64("size", size);
        o.closeObject();
    }
    // The call comes from the puller, so the service sends its chunk reads there and the list
    // shows instance 4. The scripted handler ignores the tag.
    TolviMessageView pull() {
        return call("image_loadDataPull", {u64("tag", 0), u64("rawAddr", 0), u64("rawSpaceId", 0)},
                    &puller.instance());
    }

    TolviScriptedClient puller;
};

TEST_F(ScriptedPullTest, ChunksAreTakenOnlyAsAsked) {
    struct Case {
        const char* name;
        std::vector<uint64_t> data;
        uint64_t size;
        int32_t code;
    };
    // In the first case 131073 words are the right number for 1048577 bytes, so only the limit of
    // 1 MiB per chunk can refuse it. Nine bytes need 2 words and eight need 1. A size of 2^64 - 1
    // would match empty data if size + 7 were allowed to wrap.
    const std::vector<Case> cases = {
        {"more bytes than asked", std::vector<uint64_t>(kMiB / 8 + 1), kMiB + 1, E_data_size_error},
        {"a word too few for the size", {1}, 9, E_data_size_error},
        {"a word too many for the size", {1, 2}, 8, E_data_size_error},
        {"size near 2^64", {}, ~uint64_t(0), E_data_size_error},
        {"fits", {0x4241}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        puller.calls.clear();
        // The handler keeps a reference to the case. That holds because cases outlives the loop
        // and the handler is replaced on each turn.
        answerChunks([&c](TolviIncomingCall& call, uint64_t) { chunk(call, c.data, c.size); });
        events.clear();
        const TolviMessageView v = pull();
        EXPECT_EQ(c.code, v.errorCode);
        if (c.code != 0) {
            EXPECT_EQ("Failed to pull data from the caller", v.params);
            EXPECT_EQ(1u, puller.calls.size()) << "no closing read after a refused chunk";
        }
        // The pull's, and the memory write's after a good one.
        EXPECT_EQ(c.code == 0 ? 2u : 1u, events.size());
    }
    // 0x4241 is stored lowest byte first, so it reads back as AB. The chunk is shorter than asked,
    // so it was also the last.
    EXPECT_EQ("AB", readBack(0, 2));
    EXPECT_EQ("[{\"path\":\"\",\"instanceSideFile\":false,\"instId\":4,\"rawAddr\":0,\"rawSpaceId\":0}]",
              metaInfo());
}

TEST_F(ScriptedPullTest, TheImageStaysWithinTheLimit) {
    // The script delivers 1 MiB, 1 MiB and 4 bytes, which is 2 MiB + 4 in total. A limit of 2 MiB
    // + 3 is therefore passed only by the third chunk, hence three reads.
    image.setMaxImageBytes(2 * kMiB + 3);
    answerChunks([](TolviIncomingCall& call, uint64_t position) {
        if (position < 2 * kMiB)
            chunk(call, std::vector<uint64_t>(kMiB / 8, position), kMiB);
        else
            chunk(call, {0}, 4);
    });
    TolviMessageView v = pull();
    EXPECT_EQ(E_data_size_error, v.errorCode);
    EXPECT_EQ(3u, puller.calls.size());
    // A limit equal to the total accepts the same image, so the limit itself is still allowed.
    image.setMaxImageBytes(2 * kMiB + 4);
    EXPECT_EQ(0, pull().errorCode);

    // The client's error ends the pull with its code; no closing read.
    puller.calls.clear();
    answerChunks([](TolviIncomingCall& call, uint64_t position) {
        // The first chunk succeeds and the second read is answered with an error, so two calls are
        // recorded and no closing read comes after them.
        if (position > 0) throw TolviErrorExceptionString(E_operation_interrupted, "stop", "");
        chunk(call, std::vector<uint64_t>(kMiB / 8), kMiB);
    });
    v = pull();
    EXPECT_EQ(E_operation_interrupted, v.errorCode);
    EXPECT_EQ("Failed to pull data from the caller", v.params);
    EXPECT_EQ(2u, puller.calls.size());
    // A chunk without data is the caller's fault, answered as the missing member.
    answerChunks([](TolviIncomingCall& call, uint64_t) {
        TolviU64JsonWriter o = TolviU64JsonWriter::openObject(call.request.beginResult());
        o.addMemberU64("size", 0);
        o.closeObject();
    });
    events.clear();
    v = pull();
    EXPECT_EQ(E_unknown_member, v.errorCode);
    EXPECT_EQ(1u, events.size());
    // Of the four pulls in this test only the one at the exact limit succeeded, and only that one
    // is listed.
    EXPECT_EQ(1u, image.getMetaInfo().size());
}

// The linker script fixes .text at 0x10000 and .data at 0x18000, so the expected addresses do not
// depend on the toolchain's default layout.
TEST_F(ImageServiceTest, GccImageThroughObjcopyAndARandomFilePulledReadBackEqual) {
    dir.write("prog.c", "int counter = 5; long table[5] = {1, 2, 3, 4, 5};\n"
                        "int step(int x) { return x * 3 + counter + (int)table[x & 3]; }\n"
                        "void _start(void) { for (;;) counter = step(counter); }\n");
    dir.write("link.ld",
              "ENTRY(_start)\nSECTIONS {\n  .text 0x10000 : { *(.text*) }\n"
              "  .data 0x18000 : { *(.data*) }\n  /DISCARD/ : { *(.note*) *(.eh_frame*) *(.comment) }\n}\n");
    CommandResult r =
        runCommand("cd " + shellQuote(dir.path()) +
                   " && gcc -O1 -ffreestanding -nostdlib -static -no-pie -fno-pic -Wl,--build-id=none "
                   "-T link.ld -o prog.elf prog.c && objcopy -O binary prog.elf prog.bin 2>&1");
    ASSERT_EQ(0, r.status) << r.output;
    const std::string binary = readFile(dir.file("prog.bin"));
    // objcopy writes a flat image from the lowest section on and fills the gap up to .data. It
    // must therefore be longer than 0x18000 - 0x10000 = 0x8000 bytes, or .data is missing.
    ASSERT_GT(binary.size(), 0x8000u);
    // Loading at the address of the first section places each byte of the flat image at the
    // address it was linked for.
    TolviMessageView v = call(
        "image_loadFile", {str("path", dir.file("prog.bin")), u64("rawAddr", 0x10000), u64("rawSpaceId", 0)});
    ASSERT_EQ(0, v.errorCode) << v.params;
    EXPECT_EQ(binary, readBack(0x10000, binary.size()));

    r = runCommand(
        vltest::python() + " -c 'import os, sys; sys.stdout.buffer.write(os.urandom(2 * 1024 * 1024 + 5))' > " +
        shellQuote(dir.file("random")));
    ASSERT_EQ(0, r.status) << r.output;
    const std::string random = readFile(dir.file("random"));
    // Two full chunks and 5 bytes: the third chunk is short and ends the pull, and its single word
    // is only partly used.
    ASSERT_EQ(2 * kMiB + 5, random.size());
    v = call("image_loadDataPull", {u64("tag", callback.openImage(dir.file("random"))), u64("rawAddr", kMiB),
                                    u64("rawSpaceId", 0)});
    ASSERT_EQ(0, v.errorCode) << v.params;
    EXPECT_EQ(random, readBack(kMiB, random.size()));
}

} // namespace
