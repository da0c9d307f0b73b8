/*
 * Checks how checkpoint streams become files in a directory, and how the full-transfer helpers
 * cope with partial reads and writes. A stream is opened by name and mode, moved in pieces through
 * the handle that open returns, and put in place when closed or, for a held stream, when
 * committed. The tests therefore look at the directory both before and after those steps, with
 * their own listing and plain file reads. Where a short or failed transfer has to happen at a
 * chosen point, a scripted stream takes the place of files.
 */
#include "framework/checkpoint/scx_stream_interface.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using scx::SCXStreamInterface;

// Ten bytes with no terminator, so the length passed to write decides what lands in the file, and
// the digits show which bytes did.
const uint8_t kTen[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Collects a stream through a buffer of four bytes, so a file of 13 bytes needs at least four
// reads that return data and one that returns 0. The loop also ends on -1; the last line tells
// that failure apart from the end of the file.
std::string readAll(SCXStreamInterface& s, const char* name) {
    int h = s.open(name, 0);
    std::string out;
    uint8_t buffer[4];
    int n;
    while ((n = s.read(h, buffer, sizeof buffer)) > 0)
        out.append(reinterpret_cast<char*>(buffer), size_t(n));
    s.close(h);
    return n == 0 ? out : "<read failed>";
}

// Hidden names are left out, and a directory that cannot be opened gives an empty list. The order
// is whatever readdir yields, so callers should compare counts or single names.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// The count includes the descriptor that opendir itself holds during the listing. It is there on
// every call, so differences between two counts are exact.
int openDescriptors() { return int(entries("/proc/self/fd").size()); }

TEST(SCXStreamInterface, WritesAndReadsBackAStreamFile) {
    vltest::TempDir dir;
    SCXStreamInterface s(dir.path(), "SIMULATIONENGINE");
    int h = s.open("root", 1);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(vltest::readFile(dir.file("SIMULATIONENGINE-root")), "");
    EXPECT_EQ(s.write(h, kTen, 10), 10);
    s.close(h);
    EXPECT_EQ(vltest::readFile(dir.file("SIMULATIONENGINE-root")), "0123456789");

    h = s.open("root", 0);
    EXPECT_EQ(h, 1);
    uint8_t buffer[1024];
    // A read may return fewer bytes than asked for: 10 of 1024 here. The next one returns 0 for
    // the end of the file.
    EXPECT_EQ(s.read(h, buffer, sizeof buffer), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), "0123456789");
    EXPECT_EQ(s.read(h, buffer, sizeof buffer), 0);
    // The handle is at the end of its file, where an ordinary read has just given 0, so the -1
    // comes from the size asked for.
    EXPECT_EQ(s.read(h, buffer, 2147483647u), -1);
    // A handle only reads or only writes.
    EXPECT_EQ(s.write(h, kTen, 1), -1);
    s.close(h);
    s.close(h);  // second close: nothing
    s.close(77); // never given: nothing
    // A closed handle stays invalid for both directions instead of reaching some other stream.
    EXPECT_EQ(s.read(h, buffer, 1), -1);
    EXPECT_EQ(s.write(h, kTen, 1), -1);

    // Mode 2 appends: the ten bytes already there and three new ones make the 13 read back below.
    h = s.open("root", 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(s.write(h, kTen, 3), 3);
    EXPECT_EQ(s.read(h, buffer, 1), -1);
    s.close(h);
    EXPECT_EQ(readAll(s, "root"), "0123456789012");
    h = s.open("root", 1); // truncates
    s.close(h);
    EXPECT_EQ(readAll(s, "root"), "");
}

TEST(SCXStreamInterface, StreamNamesStayInsideTheDirectory) {
    vltest::TempDir dir;
    SCXStreamInterface s(dir.path(), "t");
    // Upper case, slashes, dashes, spaces, control characters and bytes beyond ASCII are refused
    // in all three modes. The dash is also what joins target and stream name in the file name.
    for (const char* name : {"Root", "a/b", "a-b", "../x", "a b", "x\n", "\xc3\xa9"}) {
        for (int mode : {0, 1, 2})
            EXPECT_EQ(s.open(name, mode), -1) << name;
    }
    EXPECT_EQ(s.open(nullptr, 1), -1);
    // Refusal comes before any file is made, even in the two writing modes.
    EXPECT_TRUE(entries(dir.path()).empty());
    // Refused names use up no handle: after 7 names in 3 modes and one null, 22 calls in all, the
    // first accepted name still gets 0.
    int h = s.open("", 1); // an empty name passes
    EXPECT_EQ(h, 0);
    s.close(h);
    h = s.open("a.b_9", 1);
    s.close(h);
    EXPECT_EQ(entries(dir.path()).size(), 2u);
    EXPECT_EQ(s.fileName("root"), dir.path() + "/t-root");
}

TEST(SCXStreamInterface, FilesThatCannotBeOpenedFailOnUse) {
    vltest::TempDir dir;
    SCXStreamInterface s(dir.path(), "t");
    uint8_t buffer[8];
    // A missing file still yields a handle, unlike a refused name, and the failure shows at the
    // first read. Callers must therefore check the transfer as well as the open.
    int missing = s.open("missing", 0);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(s.read(missing, buffer, sizeof buffer), -1);
    // Handles are numbered separately in each SCXStreamInterface, so this one starts at 0 again.
    // The missing directories are not created for it.
    SCXStreamInterface nowhere(dir.file("no/such/dir"), "t");
    int h = nowhere.open("root", 1);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(nowhere.write(h, kTen, 10), -1);
    EXPECT_EQ(nowhere.open("root", 1), 1); // handles are never reused
    // A handle whose file failed to open may still be closed.
    s.close(missing);
}

// A device or a FIFO where a checkpoint file belongs is refused at once, by name: reading one would
// block or never end.
TEST(SCXStreamInterface, FilesThatAreNotRegularFilesAreRefusedForReading) {
    vltest::TempDir dir;
    SCXStreamInterface s(dir.path(), "t");
    // The links make sure that the kind of the file they lead to is judged, not the link itself.
    ASSERT_EQ(::symlink("/dev/zero", dir.file("t-zero").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/urandom", dir.file("t-random").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("t-fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("t-dir").c_str(), 0700), 0);
    for (const char* name : {"zero", "random", "fifo", "dir"}) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(s.open(name, 0), -1);
        // The message gives the name inside the checkpoint directory, not the device that the link
        // leads to.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "checkpoint file '" + dir.file(std::string("t-") + name) + "' is not a regular file\n");
    }
}

// A FIFO that no process reads, where a checkpoint file is written, is refused by name: the open
// would wait for a reader for good.
TEST(SCXStreamInterface, AFifoThatNobodyReadsIsRefusedForWriting) {
    vltest::TempDir dir;
    SCXStreamInterface s(dir.path(), "t");
    ASSERT_EQ(::mkfifo(dir.file("t-fifo").c_str(), 0600), 0);
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        testing::internal::CaptureStderr();
        // Opening such a FIFO for writing blocks by default, so a lost check would show up here as
        // a test that hangs rather than one that fails.
        EXPECT_EQ(s.open("fifo", mode), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "checkpoint file '" + dir.file("t-fifo") +
                      "' cannot be opened for writing: a FIFO that no "
                      "process reads\n");
    }
}

TEST(SCXStreamInterface, AFailedFileAcceptsNothing) {
    vltest::TempDir dir;
    // On Linux, /dev/full can be opened for writing, but writes to it fail with "no space left".
    // That reaches the write path without filling a disk.
    ASSERT_EQ(symlink("/dev/full", dir.file("t-full").c_str()), 0);
    SCXStreamInterface s(dir.path(), "t");
    int h = s.open("full", 1);
    // A write that the file refuses gives 0, while -1 stands for a handle that cannot be written.
    // writeFully has to take 0 as failure too, or it would ask again without end.
    EXPECT_EQ(s.write(h, kTen, 10), 0);
    EXPECT_FALSE(s.writeFully(h, kTen, 10));
    s.close(h);
    std::ostringstream text;
    text << "{}";
    EXPECT_FALSE(cp::writeStream(&s, "full", text));
}

TEST(SCXStreamInterface, DestructionClosesOpenStreams) {
    vltest::TempDir dir;
    int before = openDescriptors();
    {
        SCXStreamInterface s(dir.path(), "t");
        // The handle is dropped on purpose, so nothing but the destructor can close this stream.
        EXPECT_EQ(s.write(s.open("one", 1), kTen, 4), 4);
        EXPECT_EQ(s.write(s.open("two", 2), kTen, 5), 5);
        // An open that found no file holds no descriptor, which is why the count rises by two and
        // not three.
        s.open("absent", 0);
        EXPECT_EQ(openDescriptors(), before + 2);
    }
    EXPECT_EQ(openDescriptors(), before);
    // The destructor also puts the finished files in place, just as close does for streams that
    // are not held.
    EXPECT_EQ(vltest::readFile(dir.file("t-one")), "0123");
    EXPECT_EQ(vltest::readFile(dir.file("t-two")), "01234");
}

// Every name in the directory, the hidden ones too.
std::vector<std::string> allEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A stream written goes to a new file beside its file and takes its place whole: on close, or when
// held, on commit; held files never committed are removed, and the older file stays as it was.  A
// symbolic link leads to the file replaced.
TEST(SCXStreamInterface, AFileIsReplacedWholeOrNotAtAll) {
    vltest::TempDir dir;
    dir.write("t-root", "older");
    {
        SCXStreamInterface s(dir.path(), "t");
        const int h = s.open("root", 1);
        EXPECT_EQ(s.write(h, kTen, 4), 4);
        // Until close, readers of the name still get the older content. The second directory entry
        // is the new file being filled.
        EXPECT_EQ(vltest::readFile(dir.file("t-root")), "older");
        EXPECT_EQ(allEntries(dir.path()).size(), 2u);
        s.close(h);
        EXPECT_EQ(vltest::readFile(dir.file("t-root")), "0123");
        EXPECT_EQ(allEntries(dir.path()), std::vector<std::string>{"t-root"});
    }
    {
        // The third argument holds finished files back until commit. Leaving this scope without a
        // commit must drop the ten bytes and leave "0123" in place.
        SCXStreamInterface held(dir.path(), "t", true);
        const int h = held.open("root", 1);
        EXPECT_EQ(held.write(h, kTen, 10), 10);
        held.close(h);
        EXPECT_EQ(vltest::readFile(dir.file("t-root")), "0123");
    }
    EXPECT_EQ(vltest::readFile(dir.file("t-root")), "0123");
    EXPECT_EQ(allEntries(dir.path()), std::vector<std::string>{"t-root"});
    {
        SCXStreamInterface held(dir.path(), "t", true);
        const int h = held.open("root", 1);
        EXPECT_EQ(held.write(h, kTen, 10), 10);
        EXPECT_EQ(held.write(held.open("more", 1), kTen, 2), 2); // left open: commit closes it
        held.close(h);
        std::string failure;
        EXPECT_TRUE(held.commit(failure)) << failure;
    }
    EXPECT_EQ(vltest::readFile(dir.file("t-root")), "0123456789");
    EXPECT_EQ(vltest::readFile(dir.file("t-more")), "01");
    // Two entries for two streams: no temporary file is left behind after the commit.
    EXPECT_EQ(allEntries(dir.path()).size(), 2u);

    dir.write("real", "older");
    // The link's target is relative, so it has to be resolved from the directory of the link and
    // not from the working directory.
    ASSERT_EQ(symlink("real", dir.file("t-link").c_str()), 0);
    {
        SCXStreamInterface s(dir.path(), "t");
        const int h = s.open("link", 1);
        EXPECT_EQ(s.write(h, kTen, 3), 3);
        s.close(h);
    }
    struct stat link {};
    // lstat looks at the link itself. Had the new file been moved over the link, this would find a
    // regular file and "real" would still read "older".
    ASSERT_EQ(lstat(dir.file("t-link").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(vltest::readFile(dir.file("real")), "012");
}

TEST(SCXStreamInterface, AnswersItsInterfaces) {
    SCXStreamInterface s("/nonexistent", "t");
    // 9 is a marker: a successful query overwrites it with the revision 0, and the refused query
    // for revision 1 further down must leave it alone.
    uint32_t rev = 9;
    EXPECT_EQ(s.ObtainInterface("StreamInterface0", 0, &rev), static_cast<ruravi::CAInterface*>(&s));
    EXPECT_EQ(rev, 0u);
    ruravi::CAInterface* registry = s.ObtainInterface("ruravi.CAInterfaceRegistry", 0, nullptr);
    // Asserted rather than expected, because the pointer is used for a call two lines below.
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(s.ObtainInterface("ruravi.CAInterface", 0, nullptr), registry);
    EXPECT_STREQ(static_cast<ruravi::CAInterfaceRegistryIF*>(registry)->GetName(), "SCXStreamInterface");
    rev = 9;
    EXPECT_EQ(s.ObtainInterface("StreamInterface0", 1, &rev), nullptr);
    EXPECT_EQ(rev, 9u);
    EXPECT_EQ(s.ObtainInterface("", 0, nullptr), nullptr);
    EXPECT_EQ(s.ObtainInterface("CheckpointInterface0", 0, nullptr), nullptr);
}

// A stream that answers from a script of results, to drive readFully/writeFully.
class ScriptedStream : public cp::StreamInterface {
public:
    explicit ScriptedStream(std::vector<int> answers) : answers_(std::move(answers)) {}
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    int open(const char*, int) override { return 0; }
    void close(int) override {}
    int read(int, uint8_t* buffer, uint32_t size) override { return next(buffer, size); }
    int write(int, const uint8_t*, uint32_t size) override { return next(nullptr, size); }
    std::vector<uint32_t> requests;

private:
    // Records the size asked for and plays back the next answer. Once the script runs out it
    // returns -1, so a loop that asks too often ends and shows its extra requests. Reads are
    // filled with the number of the call, counted from 1; writes pass a null buffer and skip that.
    // An answer must not exceed the room in the buffer.
    int next(uint8_t* buffer, uint32_t size) {
        requests.push_back(size);
        if (calls_ >= answers_.size())
            return -1;
        int n = answers_[calls_++];
        if (buffer && n > 0)
            std::fill(buffer, buffer + n, uint8_t(calls_));
        return n;
    }
    std::vector<int> answers_;
    size_t calls_ = 0;
};

TEST(StreamInterface, FullTransfersContinueAfterPartialMovesAndStopOnNothing) {
    // After a partial move, the next request is for what is left: of 10 bytes, 4 moved leave a
    // request for 6. A size of 0 succeeds and -1 fails, both without a request.
    struct {
        int32_t size;
        std::vector<int> answers;
        bool ok;
        std::vector<uint32_t> requests;
    } cases[] = {
        {0, {}, true, {}},
        {10, {10}, true, {10}},
        {10, {4, 6}, true, {10, 6}},
        {10, {4, 0}, false, {10, 6}},    // a short file, or a failed one: no endless asking
        {10, {4, -1}, false, {10, 6}},
        {-1, {}, false, {}},
        {2147483647, {2147483646, 1}, true, {2147483646u, 1}},
    };
    for (auto& c : cases) {
        std::vector<uint8_t> buffer(16);
        if (c.size <= 16) { // reading needs a buffer of the full size
            ScriptedStream reading(c.answers);
            EXPECT_EQ(reading.readFully(0, buffer.data(), c.size), c.ok) << c.size;
            EXPECT_EQ(reading.requests, c.requests) << c.size;
        }
        // The writing side can claim 2147483647 bytes with a buffer of 16, because ScriptedStream
        // ignores the source pointer.
        ScriptedStream writing(c.answers);
        EXPECT_EQ(writing.writeFully(0, buffer.data(), c.size), c.ok) << c.size;
        EXPECT_EQ(writing.requests, c.requests) << c.size;
    }
    // The bytes of successive reads land one after the other.
    ScriptedStream parts({2, 3});
    // Answers of 2 and 3 fill two bytes with 1 and three with 2. A read that started again at the
    // front would overwrite the ones.
    uint8_t five[5] = {};
    EXPECT_TRUE(parts.readFully(0, five, 5));
    EXPECT_EQ(std::vector<uint8_t>(five, five + 5), (std::vector<uint8_t>{1, 1, 2, 2, 2}));
}

TEST(StreamInterface, WholeStreamsThroughFiles) {
    vltest::TempDir dir;
    SCXStreamInterface s(dir.path(), "cluster0.counter");
    std::string big(5000, 'x');
    big += "end";
    std::ostringstream out;
    out << big;
    EXPECT_TRUE(cp::writeStream(&s, "root", out));
    EXPECT_EQ(vltest::readFile(dir.file("cluster0.counter-root")), big);
    // The old text must be replaced and not added to.
    std::istringstream in("old");
    EXPECT_TRUE(cp::readStream(&s, "root", in));
    EXPECT_EQ(in.str(), big);
    // A failed read leaves the caller's text as it was, whether the file is missing, the name is
    // refused or the stream is too long.
    std::istringstream untouched("keep");
    EXPECT_FALSE(cp::readStream(&s, "nosuch", untouched));
    EXPECT_EQ(untouched.str(), "keep");
    EXPECT_FALSE(cp::readStream(&s, "Bad", untouched));
    EXPECT_FALSE(cp::writeStream(&s, "Bad", out));
    // A text stream longer than any checkpoint writes is not read whole.
    std::ostringstream longest, tooLong;
    longest << std::string(cp::kMaxStreamText, ' ');
    tooLong << std::string(cp::kMaxStreamText + 1, ' ');
    ASSERT_TRUE(cp::writeStream(&s, "longest", longest));
    // The limit applies to reading alone: one character over it is still written, then refused by
    // readStream.
    ASSERT_TRUE(cp::writeStream(&s, "toolong", tooLong));
    EXPECT_TRUE(cp::readStream(&s, "longest", in));
    EXPECT_EQ(in.str().size(), cp::kMaxStreamText);
    EXPECT_FALSE(cp::readStream(&s, "toolong", untouched));
    EXPECT_EQ(untouched.str(), "keep");
}

} // namespace
