/*
 * Sends text through message, chunked and tee streams with small buffers and checks what comes out
 * at the far end. Two subclasses override the delivery hooks, `write` and `writeChunk`, and store
 * the texts they are handed, so a test writes with <<, flushes and compares the stored vectors.
 * Tables cover the edges of buffering, trimming and splitting; single tests cover buffer reuse, a
 * throwing delivery and a changed chunk size. The tee tests use string buffers as targets and
 * count flushes. Stored texts pile up across flushes, so later checks on one stream clear the
 * vector, index it or take its last entry.
 */
#include "framework/util/output_streams.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A message stream that records what it delivers and where the text lay.
class StreamRecorder : public vk::fsostream {
public:
    explicit StreamRecorder(size_t bufferSize) : vk::fsostream(bufferSize) {}

    std::vector<std::string> messages;
    // Kept for comparison only: the text behind an address may change once `write` has returned.
    std::vector<const char*> addresses;
    int throwOnce = 0; // throw on the next n deliveries

    using vk::fsstreambuf::overflow;

protected:
    void write(const char* text) override {
        if (throwOnce > 0) {
            // Counted down before the throw, so deliveries succeed again once the count is used
            // up.
            --throwOnce;
            throw std::runtime_error("log sink failed");
        }
        // Copies up to the first zero byte, so a text with an embedded zero is recorded cut short
        // there.
        messages.push_back(text);
        addresses.push_back(text);
    }
};

struct MessageCase {
    const char* label;
    size_t bufferSize;
    bool trim;
    std::vector<std::string> writes; // each written with <<, then one flush
    std::string delivered;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.label; }

class Messages : public testing::TestWithParam<MessageCase> {};

// A flush ends a message, however many writes went into it. ManyWrites sends 2 + 6 + 9 + 1 = 18
// characters through a buffer of 8 and expects one text; Nothing expects one empty text, not zero
// deliveries.
TEST_P(Messages, OneFlushDeliversOneMessage) {
    const MessageCase& c = GetParam();
    StreamRecorder stream(c.bufferSize);
    stream.setTrimTrailingNewlines(c.trim);
    for (const std::string& text : c.writes)
        stream << text;
    stream.flush();
    // Fatal on failure, because the next check indexes the first message.
    ASSERT_EQ(stream.messages.size(), 1u);
    EXPECT_EQ(stream.messages[0], c.delivered);
    EXPECT_TRUE(stream.good());
}

// Has to stay above the table: globals of one file are initialised in order of definition, and the
// table copies this string.
const std::string kLong(1000, 'z');

// With a buffer of 8, the texts of 7, 8 and 11 characters bracket the point where it fills.
// Trimming takes newlines from the end only: "a\nb\n" becomes "a\nb", and a lone newline becomes
// an empty message that is still delivered.
const MessageCase kMessageCases[] = {
    {"FitsTheBuffer", 8, false, {"abcde"}, "abcde"},
    {"OneShortOfFull", 8, false, {"abcdefg"}, "abcdefg"},
    {"ExactlyFull", 8, false, {"abcdefgh"}, "abcdefgh"},
    {"ThroughTheSpill", 8, false, {"abcdefghijk"}, "abcdefghijk"},
    {"ManyWrites", 8, false, {"ab", "cdefgh", "ijklmnopq", "r"}, "abcdefghijklmnopqr"},
    {"Long", 8, false, {kLong}, kLong},
    {"NoBuffer", 0, false, {"abc"}, "abc"},
    {"Nothing", 8, false, {}, ""},
    {"NothingTrimmed", 8, true, {}, ""},
    {"TrimsTrailingNewlines", 8, true, {"line\n\n"}, "line"},
    {"TrimsOnlyTheEnd", 8, true, {"a\nb\n"}, "a\nb"},
    {"LoneNewline", 8, true, {"\n"}, ""},
    {"TrimsSpilledMessage", 4, true, {"longer line\n\n\n"}, "longer line"},
    {"KeepsNewlinesWithoutTrim", 8, false, {"line\n\n"}, "line\n\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, Messages, testing::ValuesIn(kMessageCases),
                         [](const testing::TestParamInfo<MessageCase>& info) {
                             // Becomes part of the test name, so labels must be unique within the
                             // table and hold only letters, digits and underscores.
                             return std::string(info.param.label);
                         });

TEST(MessageStream, ShortMessagesAreDeliveredInPlace) {
    StreamRecorder stream(16);
    stream.setTrimTrailingNewlines(true);
    stream << "first" << 1 << std::endl;
    stream << "second " << 2.5 << std::endl;
    // At 31 characters this exceeds the buffer of 16 and arrives from another address. The fourth
    // message is back at the first address, so a long message does not replace the buffer.
    stream << "this one is longer than sixteen" << std::endl;
    stream << "third" << std::flush;
    ASSERT_EQ(stream.messages, (std::vector<std::string>{"first1", "second 2.5",
                                                         "this one is longer than sixteen", "third"}));
    // The buffer itself is handed over for messages that fit.
    EXPECT_EQ(stream.addresses[0], stream.addresses[1]);
    EXPECT_EQ(stream.addresses[0], stream.addresses[3]);
    EXPECT_NE(stream.addresses[0], stream.addresses[2]);
}

TEST(MessageStream, FailedDeliveryDropsOnlyThatMessage) {
    StreamRecorder stream(4);
    stream << "spilled text";
    stream.throwOnce = 1;
    // Called on the buffer itself because std::ostream::flush would catch the exception and set
    // badbit, after which the next << would write nothing.
    EXPECT_THROW(stream.rdbuf()->pubsync(), std::runtime_error);
    stream << "next";
    stream.flush();
    EXPECT_EQ(stream.messages, (std::vector<std::string>{"next"}));
}

TEST(MessageStream, SpillAndWriteText) {
    StreamRecorder stream(8);
    stream << "ab";
    // "ab" is still in the buffer here, so it has to move to the spill before "cd" for the order
    // to hold.
    stream.spill("cd", 2);
    const char ef[] = "ef";
    stream.appendToSpill(ef, ef + 2);
    stream << "gh";
    stream.flush();
    EXPECT_EQ(stream.messages, (std::vector<std::string>{"abcdefgh"}));

    EXPECT_EQ(stream.overflow(std::char_traits<char>::eof()), std::char_traits<char>::eof());
    stream.flush();
    EXPECT_EQ(stream.messages.back(), "") << "end-of-file adds nothing";

    // A writable array, since trimming changes the caller's text. Its sizeof is 8 with the
    // terminator, so seven characters are passed.
    char text[] = "done\n\0\n";
    stream.writeText(text, sizeof text - 1);
    // The literal is compared up to its zero byte, so this checks for "done\n".
    EXPECT_EQ(stream.messages.back(), "done\n\0\n") << "kept without trimming";
    stream.setTrimTrailingNewlines(true);
    stream.writeText(text, sizeof text - 1);
    EXPECT_EQ(stream.messages.back(), "done");
    // The newlines at indexes 4 and 6 were overwritten with zeros, and the zero between them did
    // not stop the trimming.
    EXPECT_EQ(std::string(text, sizeof text - 1), std::string("done\0\0\0", 7));
}

// --- chunked streams ------------------------------------------------------------------------------

class Chunks : public vk::chunked_fostream {
public:
    Chunks(uint32_t chunkSize, size_t bufferSize) : vk::chunked_fostream(chunkSize, bufferSize) {}
    std::vector<std::string> chunks;

protected:
    void writeChunk(const char* chunk) override { chunks.push_back(chunk); }
};

struct ChunkCase {
    const char* label;
    uint32_t chunkSize;
    // One switch with two effects: it trims newlines at the end of the message, and it makes inner
    // newlines end a chunk and disappear. When off, a newline is kept as the first character of
    // the next chunk.
    bool lineMode;
    std::string message;
    std::vector<std::string> chunks;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.label; }

class Chunking : public testing::TestWithParam<ChunkCase> {};

TEST_P(Chunking, SplitsOneMessage) {
    const ChunkCase& c = GetParam();
    Chunks stream(c.chunkSize, 8);
    stream.setTrimTrailingNewlines(c.lineMode);
    stream << c.message << std::flush;
    EXPECT_EQ(stream.chunks, c.chunks);
}

// With width 4 in line mode, "abcdefg\nhi" gives "abcd" at the width, "efg" at the newline, then
// "hi". A newline right after a full chunk adds no empty chunk, but a leading or doubled one does.
const ChunkCase kChunkCases[] = {
    {"LinesAndWidth", 4, true, "abcdefg\nhi", {"abcd", "efg", "hi"}},
    {"ExactWidth", 4, true, "abcd", {"abcd"}},
    {"TwoFull", 4, true, "abcdefgh", {"abcd", "efgh"}},
    {"FullThenNewline", 4, true, "abcd\nef", {"abcd", "ef"}},
    {"LeadingNewline", 4, true, "\nab", {"", "ab"}},
    {"BlankLine", 4, true, "a\n\nb", {"a", "", "b"}},
    {"TrailingNewlinesTrimmedFirst", 4, true, "ab\n\n", {"ab"}},
    {"Empty", 4, true, "", {""}},
    {"WidthOne", 1, true, "abc", {"a", "b", "c"}},
    {"NewlineStartsNextChunk", 4, false, "ab\ncd", {"ab", "\ncd"}},
    {"NewlineAtChunkStartStays", 4, false, "\nab", {"\nab"}},
    {"NewlineAfterFullChunk", 4, false, "abcd\nef", {"abcd", "\nef"}},
    {"NewlinesNotTrimmed", 4, false, "ab\n", {"ab", "\n"}},
    {"WidthZeroPassesWhole", 0, true, "abc\ndef", {"abc\ndef"}},
    {"NoChunking", 0xFFFFFFFFu, true, "a whole message\nof two lines\n", {"a whole message\nof two lines"}},
};

INSTANTIATE_TEST_SUITE_P(Table, Chunking, testing::ValuesIn(kChunkCases),
                         [](const testing::TestParamInfo<ChunkCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(ChunkedStream, SizeAndLineModeAfterConstruction) {
    Chunks chunked(4, 16);
    EXPECT_EQ(chunked.chunkSize(), 4u);
    chunked << "abcdefgh\nx" << std::endl; // line mode from the start
    EXPECT_EQ(chunked.chunks, (std::vector<std::string>{"abcd", "efgh", "x"}));

    chunked.setChunkSize(2);
    EXPECT_EQ(chunked.chunkSize(), 2u);
    chunked.chunks.clear();
    chunked.write("abcde", 5).flush();
    EXPECT_EQ(chunked.chunks, (std::vector<std::string>{"ab", "cd", "e"}));

    chunked.setChunkSize(0xFFFFFFFFu); // all ones: stop chunking
    // All ones is stored as 0, the same "do not split" value that the WidthZeroPassesWhole case
    // passes directly.
    EXPECT_EQ(chunked.chunkSize(), 0u);
    chunked.chunks.clear();
    chunked << "abcde" << std::flush;
    EXPECT_EQ(chunked.chunks, (std::vector<std::string>{"abcde"}));

    Chunks whole(0xFFFFFFFFu, 16);
    EXPECT_EQ(whole.chunkSize(), 0u);
}

// --- tee ------------------------------------------------------------------------------------------

// Counts the flushes that reach it.
class CountingBuf : public std::stringbuf {
public:
    int syncs = 0;

protected:
    int sync() override {
        ++syncs;
        return std::stringbuf::sync();
    }
};

TEST(TeeStream, CopiesToEveryStreamInOrder) {
    // Declared before the tee so that they outlive it; locals are destroyed in reverse order.
    CountingBuf first, second;
    std::ostream a(&first), b(&second);
    vk::teeostream tee(2, &a);
    tee.addStream(&b);

    tee << "xy" << std::flush;
    EXPECT_EQ(first.str(), "xy");
    EXPECT_EQ(second.str(), "xy");
    EXPECT_EQ(first.syncs, 1);
    EXPECT_EQ(second.syncs, 1);

    tee << "abcde"; // overflows the two-character buffer without a flush
    EXPECT_EQ(first.str(), "xyabc") << "the buffer and the overflowing character";
    EXPECT_EQ(second.str(), "xyabc");
    tee << std::flush;
    EXPECT_EQ(first.str(), "xyabcde");
    EXPECT_EQ(second.str(), first.str());
    // Still one sync per explicit flush: the overflow passed characters on without flushing the
    // targets.
    EXPECT_EQ(first.syncs, 2);
}

TEST(TeeStream, NoBufferAndNoStreams) {
    std::ostringstream target;
    vk::teeostream unbuffered(0, &target);
    // With no buffer the text reaches the target without a flush.
    unbuffered << "abc" << 42;
    EXPECT_EQ(target.str(), "abc42");

    // With no stream to copy to, text is discarded and the stream stays good instead of reporting
    // a failed write.
    vk::teeostream nowhere(4, nullptr);
    nowhere << "dropped" << std::flush;
    EXPECT_TRUE(nowhere.good());
}

} // namespace
