// Checkpoint objects: traced save and restore through file streams, header checks, failures as
// messages, and the object staying usable after any run.
#include "framework/checkpoint/scx_stream_interface.h"
#include "model/base/base_checkpoint.h"
#include "tests/framework/trace/trace_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A small component state with its checkpoint object.
class CounterCheckpoint : public cp::BaseCheckpoint {
public:
    // The owner pointer goes straight to the base and is not owned here, so the owner has to
    // outlive the checkpoint. It may be null, as the orphan case further down shows.
    explicit CounterCheckpoint(ruravi::CAInterface* owner) : cp::BaseCheckpoint(owner) {}

    uint64_t count = 0;
    std::string label;
    // Travels as a precondition rather than as state, and only while checkLimit is set: a restore
    // compares it with the stream and refuses on a difference.
    uint32_t limit = 0;
    bool checkLimit = false;
    // How often one run opens "root". Two provokes the already-open failure.
    int rootOpens = 1;
    std::string format; // the checkpoint's format version; empty: none
    std::function<void()> after; // runs after the state is visited

protected:
    // One body serves both directions: field() gets the member itself and either writes it or
    // assigns it, depending on the run. The order of the calls is the order in the saved text, so
    // count comes before label.
    void serializeState() override {
        for (int i = 0; i < rootOpens; ++i) {
            // Nothing in this body closes the stream, so a second pass asks for a name that is
            // still open.
            cp::SerializationInterface* s = openStream("root");
            s->field("count", count);
            s->field("label", label);
        }
        // Calling an empty std::function would throw bad_function_call, hence the test first. By
        // now the fields have been visited, so a throw from here interrupts a run that is half
        // done.
        if (after)
            after();
    }
    std::string getFormat() override { return format; }
    // Whatever is visited here lands in the "preconditions" block of the saved text. With
    // checkLimit off the block is still written, but has no members.
    void checkPreconditions(const char*, cp::SerializationInterface* s) override {
        if (checkLimit)
            s->field("limit", limit);
    }
};

// Subscribes to the five sources of a checkpoint object and logs their events in order.
struct EventLog {
    std::vector<std::string> events;
    // The sources must exist already, so this has to run after the checkpoint has been
    // constructed. ASSERT_NE only returns from this function; the sources after a missing one
    // would then stay unwatched. The callbacks keep the address of this object, so it must not be
    // moved while events can fire.
    void watch(vk::ComponentTrace& trace) {
        for (const char* name : {"CHECKPOINT_SAVE_START", "CHECKPOINT_SAVE_END", "CHECKPOINT_RESTORE_START",
                                 "CHECKPOINT_RESTORE_END", "CHECKPOINT_MESSAGE"}) {
            YOL::v1::TraceSource* s = trace.getTraceSource(name);
            ASSERT_NE(s, nullptr) << name;
            s->createEventClass(1)->registerCallback(&EventLog::callback, this);
        }
    }
    // A static function, because the registration takes a plain function and a void pointer; p is
    // the EventLog that watch() passed along.
    static void callback(void* p, const YOL::v1::EventClass* c, const uint8_t* record) {
        std::string event = c->getEventSource()->getName();
        // Only a source with exactly one field adds text. The field is read as zero-terminated
        // characters at its offset in the record, which gives entries such as "CHECKPOINT_MESSAGE:
        // Error: Error parsing JSON".
        if (c->getEventSource()->getNumFields() == 1)
            event += ": " + std::string(reinterpret_cast<const char*>(record + c->getFieldOffset(0)));
        static_cast<EventLog*>(p)->events.push_back(event);
    }
    // Keeps the message events and strips their prefix: "CHECKPOINT_MESSAGE" has 18 characters and
    // ": " two more, hence substr(20). rfind with position 0 matches at the start only.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const std::string& e : events)
            if (e.rfind("CHECKPOINT_MESSAGE: ", 0) == 0)
                out.push_back(e.substr(20));
        return out;
    }
};

class BaseCheckpointTest : public testing::Test {
protected:
    // The body runs once all members exist. That order matters, since constructing the checkpoint
    // is what puts the sources into the owner's trace, and watch() then looks them up there.
    BaseCheckpointTest() : owner("top.counter", "Counter"), streams(dir.path(), "top.counter") {
        log.watch(owner.trace);
    }
    std::string savedText() { return vltest::readFile(streams.fileName("root")); }
    // The file name is spelled out and must stay the one that streams.fileName("root") yields: the
    // prefix, a dash and the stream's name.
    void writeRoot(const std::string& text) { vltest::readFile(dir.write("top.counter-root", text)); }

    // Declared first, so the directory exists before streams asks for its path and goes only after
    // everything that works in it. For the same reason owner stands before checkpoint.
    vltest::TempDir dir;
    vltest::FakeDebugInterface owner;
    CounterCheckpoint checkpoint{&owner};
    scx::SCXStreamInterface streams;
    EventLog log;
};

TEST_F(BaseCheckpointTest, SaveAndRestoreRoundTrip) {
    checkpoint.count = 42;
    checkpoint.label = "hello";
    ASSERT_TRUE(checkpoint.save(&streams));
    EXPECT_EQ(log.events, (std::vector<std::string>{"CHECKPOINT_SAVE_START", "CHECKPOINT_SAVE_END"}));
    // The whole text is compared, which pins the order too: header, state in the order of
    // serializeState(), then the preconditions. The component is the owner's second argument, not
    // its path.
    EXPECT_EQ(savedText(), "{\n"
                           "    \"component\" : \"Counter\",\n"
                           "    \"version\" : [11, 19, 14],\n"
                           "    \"count\" : 42,\n"
                           "    \"label\" : \"hello\",\n"
                           "    \"preconditions\" : {\n"
                           "    }\n"
                           "}");

    // Both members are wiped, so the values checked below can only have come from the stream.
    log.events.clear();
    checkpoint.count = 0;
    checkpoint.label.clear();
    ASSERT_TRUE(checkpoint.restore(&streams));
    EXPECT_EQ(checkpoint.count, 42u);
    EXPECT_EQ(checkpoint.label, "hello");
    EXPECT_EQ(log.events, (std::vector<std::string>{"CHECKPOINT_RESTORE_START", "CHECKPOINT_RESTORE_END"}));
    EXPECT_EQ(checkpoint.ObtainInterface(vk::DebugTargetQueries::kInterfaceName, 0, nullptr), &owner);
}

TEST_F(BaseCheckpointTest, RestoreRefusesStreamsThatDoNotMatch) {
    checkpoint.count = 7;
    ASSERT_TRUE(checkpoint.save(&streams));
    const std::string good = savedText();
    // Edits the first match in a copy of the good text. The searched text must occur: a failed
    // find would make replace() throw out_of_range.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // The first "14" in the text is the last number of [11, 19, 14], as a count of 7 adds no
    // other. Overwriting two characters there changes element 2, which the message calls
    // version[2].
    const size_t v = good.find("14");
    ASSERT_NE(v, std::string::npos);
    // In the messages, Expected is what the stream holds and found is what the running component
    // has: the edited file says Timer, the owner says Counter. A header mismatch gives two
    // messages, an unreadable or malformed stream just one.
    struct Case {
        const char* name;
        std::string text; // empty: no stream file at all
        std::vector<std::string> messages;
    } cases[] = {
        {"other component", replaced("Counter", "Timer"),
         {"component is inconsistent: Expected Timer, found Counter",
          "Error: Checkpointing preconditions do not hold true"}},
        {"older version", std::string(good).replace(v, 2, "13"),
         {"version[2] is inconsistent: Expected 13, found 14", "Error: Checkpointing preconditions do not hold true"}},
        {"no stream", "", {"Error: Stream \"root\" could not be read"}},
        {"not JSON", "abc", {"Error: Error parsing JSON"}},
    };
    for (const Case& c : cases) {
        // The file of the previous case is still there, so the case without a stream has to delete
        // it.
        if (c.text.empty())
            std::remove(streams.fileName("root").c_str());
        else
            writeRoot(c.text);
        log.events.clear();
        // No stream in the table holds 99, so an assignment during a refused restore would show.
        checkpoint.count = 99;
        EXPECT_FALSE(checkpoint.restore(&streams)) << c.name;
        EXPECT_EQ(checkpoint.count, 99u) << c.name; // nothing assigned
        EXPECT_EQ(log.messages(), c.messages) << c.name;
        // A refused restore still closes with its END event, after the messages.
        EXPECT_EQ(log.events.back(), "CHECKPOINT_RESTORE_END");
    }
}

// Saved with limit 10, the stream is refused while the object says 11 and accepted once it says 10
// again.
TEST_F(BaseCheckpointTest, PreconditionsDecideTheRestore) {
    checkpoint.checkLimit = true;
    checkpoint.limit = 10;
    checkpoint.count = 1;
    ASSERT_TRUE(checkpoint.save(&streams));
    EXPECT_NE(savedText().find("\"limit\""), std::string::npos);
    checkpoint.limit = 11;
    checkpoint.count = 2;
    EXPECT_FALSE(checkpoint.restore(&streams));
    // In the saved text count stands before the preconditions, yet the refused restore has not
    // assigned it: the 2 set above survives although the stream holds 1.
    EXPECT_EQ(checkpoint.count, 2u);
    // Only the last message is compared, because the log has not been cleared since the save and a
    // detail message may come before this one.
    EXPECT_EQ(log.messages().back(), "Error: Checkpointing preconditions do not hold true");
    checkpoint.limit = 10;
    EXPECT_TRUE(checkpoint.restore(&streams));
    EXPECT_EQ(checkpoint.count, 1u);
}

// A checkpoint with a format version writes it in the header and restores only a stream of that
// version, saying so in one message, before the header is compared; without one, nothing is written
// and a stream that holds one restores.
TEST_F(BaseCheckpointTest, TheFormatVersionDecidesTheRestoreFirst) {
    checkpoint.format = "5e6f7a8b";
    checkpoint.count = 3;
    ASSERT_TRUE(checkpoint.save(&streams));
    const std::string good = savedText();
    // The line break and four blanks in front show that the format is a member of the top level,
    // on a line of its own.
    EXPECT_NE(good.find("\n    \"format\" : \"5e6f7a8b\",\n"), std::string::npos) << good;
    checkpoint.count = 0;
    ASSERT_TRUE(checkpoint.restore(&streams));
    EXPECT_EQ(checkpoint.count, 3u);
    // The second stream also names another component. That its case expects a single message
    // proves the comparison of the header is never reached.
    const struct {
        const char* name;
        std::string format;
        std::string text;
        std::string message;
    } cases[] = {
        {"another version", "5e6f7a8c", good,
         "Error: The checkpoint was written by another build: its format is 5e6f7a8b, this build's is 5e6f7a8c"},
        {"no version, another component", "5e6f7a8b",
         "{\"component\":\"Timer\",\"version\":[11,19,14],\"preconditions\":{},\"count\":1,\"label\":\"\"}",
         "Error: The checkpoint was written by another build: it has no format version, this build's is 5e6f7a8b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeRoot(c.text);
        checkpoint.format = c.format;
        log.events.clear();
        checkpoint.count = 99;
        EXPECT_FALSE(checkpoint.restore(&streams));
        EXPECT_EQ(checkpoint.count, 99u);
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.message});
    }
    // count is still 99 from the last case, so the 3 below must come from this stream.
    writeRoot(good);
    checkpoint.format.clear();
    EXPECT_TRUE(checkpoint.restore(&streams));
    EXPECT_EQ(checkpoint.count, 3u);
}

// The save reports failure although the first "root" reaches its file, so a false result does not
// mean that nothing was written.
TEST_F(BaseCheckpointTest, StreamOpenedTwice) {
    checkpoint.rootOpens = 2;
    checkpoint.count = 5;
    EXPECT_FALSE(checkpoint.save(&streams));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Error: Stream \"root\" is already open"}));
    EXPECT_NE(savedText().find("\"count\""), std::string::npos); // the first one is still written
    // A failed run has to forget its open streams, or this save would find "root" still taken.
    checkpoint.rootOpens = 1;
    EXPECT_TRUE(checkpoint.save(&streams));
}

// An exception that is not the checkpoint's own is neither turned into a message nor followed by
// an END event. It still must not leave "root" marked as open.
TEST_F(BaseCheckpointTest, ForeignExceptionsPassThroughAndLeaveTheObjectIdle) {
    for (bool saving : {true, false}) {
        // Removes what the previous pass saved, so text found after the failed save could only be
        // its own.
        std::remove(streams.fileName("root").c_str());
        if (!saving) {
            // The restoring pass needs a file to read. The hook is null here, as the first pass
            // reset it.
            ASSERT_TRUE(checkpoint.save(&streams));
        }
        log.events.clear();
        checkpoint.after = [] { throw std::runtime_error("raw stream failed"); };
        EXPECT_THROW(saving ? checkpoint.save(&streams) : checkpoint.restore(&streams), std::runtime_error);
        EXPECT_EQ(log.events.size(), 1u); // the START event only
        if (saving) {
            EXPECT_EQ(savedText(), ""); // nothing written
        }
        // The next run opens "root" again without complaint.
        checkpoint.after = nullptr;
        EXPECT_TRUE(checkpoint.save(&streams));
        EXPECT_TRUE(checkpoint.restore(&streams));
        // The log was last cleared before the throwing run, so this covers that run as well as the
        // two after it.
        EXPECT_TRUE(log.messages().empty());
    }
}

TEST_F(BaseCheckpointTest, UnwritableStreamFailsTheSave) {
    // The directory "missing" is never created, so the stream's file cannot be made. The failure
    // shows in the return value alone.
    scx::SCXStreamInterface nowhere(dir.path() + "/missing", "top.counter");
    EXPECT_FALSE(checkpoint.save(&nowhere));
    EXPECT_TRUE(log.messages().empty());
}

// The checkpoint receives only a CAInterface pointer, so the name "CoreModel" has to come from
// what this owner answers, not from a known concrete class.
TEST(BaseCheckpoint, ComponentNameFromADebugInterfaceOfAnotherMake) {
    vltest::TempDir dir;
    scx::SCXStreamInterface streams(dir.path(), "cpu0");
    vltest::StandardDebugInterface owner;
    CounterCheckpoint checkpoint(&owner);
    ASSERT_TRUE(checkpoint.save(&streams));
    EXPECT_NE(vltest::readFile(streams.fileName("root")).find("\"component\" : \"CoreModel\""),
              std::string::npos)
        << vltest::readFile(streams.fileName("root"));
}

TEST(BaseCheckpoint, ComponentsWithoutTraceOrDebugInterface) {
    vltest::TempDir dir;
    scx::SCXStreamInterface streams(dir.path(), "plain");
    vltest::FakeDebugInterface owner("plain", "Plain");
    // Both switches must be set before the checkpoint is constructed, since its constructor
    // already sets up the trace sources.
    owner.answerTrace = false;
    owner.answerQueries = false;
    CounterCheckpoint checkpoint(&owner);
    checkpoint.count = 3;
    ASSERT_TRUE(checkpoint.save(&streams));
    EXPECT_NE(vltest::readFile(streams.fileName("root")).find("\"component\" : \"\""), std::string::npos)
        << vltest::readFile(streams.fileName("root"));
    checkpoint.count = 0;
    EXPECT_TRUE(checkpoint.restore(&streams));
    EXPECT_EQ(checkpoint.count, 3u);
    EXPECT_EQ(owner.trace.getNumOfTraceSources(), 0u);

    // Without an owner a save still works, and a query for an interface gives null instead of
    // being passed on.
    CounterCheckpoint orphan(nullptr);
    EXPECT_TRUE(orphan.save(&streams));
    EXPECT_EQ(orphan.ObtainInterface("anything", 0, nullptr), nullptr);
}

} // namespace

namespace {

// Streams whose writes accept nothing, as a file stream does once its file has failed.
class StuckStreams : public cp::StreamInterface {
public:
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    // Zero counts as a valid handle, so the run gets as far as writing.
    int open(const char*, int) override { return 0; }
    void close(int) override {}
    // Zero bytes read means the end of the data, so each stream looks empty.
    int read(int, uint8_t*, uint32_t) override { return 0; }
    int write(int, const uint8_t*, uint32_t) override {
        ++writes;
        return 0;
    }
    // Counts the calls, not the bytes.
    int writes = 0;
};

TEST(BaseCheckpoint, WriteThatAcceptsNothingEndsTheSave) {
    vltest::FakeDebugInterface owner("stuck", "Stuck");
    CounterCheckpoint checkpoint(&owner);
    StuckStreams streams;
    EXPECT_FALSE(checkpoint.save(&streams));
    // One call and no more: a loop that kept offering the rest to a stream that accepts zero bytes
    // would never end.
    EXPECT_EQ(streams.writes, 1);
    // An empty stream is no JSON: the restore fails cleanly.
    EXPECT_FALSE(checkpoint.restore(&streams));
}

} // namespace
