// The checkpoint service as a debugger reaches it: the directory reaches the owner's delegates as
// sent, their codes come back with the fixed messages, and with a root directory set a directory
// outside it (by "..", by a symbolic link) is refused before any delegate runs.
#include "debug/tolvi/services/tolvi_confined_path.h"
#include "debug/tolvi/services/tolvi_instance_checkpoint.h"
#include "tests/debug/tolvi/services/tolvi_service_bench.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace servicetest;

// Drives the checkpoint service through named calls and compares each reply with a log of what the
// delegates received. The recorder plays the owner: the service hands its address back as a void
// pointer, the static functions cast it, log the operation with the directory, and return whatever
// code the test has set. The fixture wires recorder, service and target together before each test
// body, so a test only sets a code or a root, calls, and checks. The path tests use real
// directories and links on disk, first against the resolving function alone and then through the
// service.
struct Recorder {
    std::vector<std::string> calls;
    TolviErrorCode code = E_ok;

    static TolviErrorCode save(void* object, const std::string& dir) {
        Recorder& r = *static_cast<Recorder*>(object);
        r.calls.push_back("save " + dir);
        return r.code;
    }
    static TolviErrorCode restore(void* object, const std::string& dir) {
        Recorder& r = *static_cast<Recorder*>(object);
        r.calls.push_back("restore " + dir);
        return r.code;
    }
};

class CheckpointServiceTest : public ServiceBench {
public:
    CheckpointServiceTest() {
        // Delegates installed before the attachment serve the calls.
        service.setSaveDelegate(&recorder, &Recorder::save);
        service.setRestoreDelegate(&recorder, &Recorder::restore);
        service.attachTo(target.get());
    }

    TolviInstanceCheckpoint service;
    Recorder recorder;
};

TEST_F(CheckpointServiceTest, DirectoryReachesTheDelegatesAsSent) {
    // No root is set here, so even the empty string and a path containing ".." must pass through
    // unchanged.
    for (const char* dir : {"", "relative/dir", "/abs/../dir"}) {
        SCOPED_TRACE(dir);
        recorder.calls.clear();
        TolviMessageView v = call("checkpoint_save", {str("checkpointDir", dir)});
        EXPECT_EQ(0, v.errorCode);
        EXPECT_EQ("null", v.params);
        v = call("checkpoint_restore", {str("checkpointDir", dir)});
        EXPECT_EQ(0, v.errorCode);
        // Comparing the whole vector checks order and count as well as text. For the empty
        // directory the entries are "save " and "restore ", each with its trailing space.
        EXPECT_EQ((std::vector<std::string>{std::string("save ") + dir, std::string("restore ") + dir}),
                  recorder.calls);
    }
}

TEST_F(CheckpointServiceTest, ArgumentErrorsCallNoDelegate) {
    for (const char* method : {"checkpoint_save", "checkpoint_restore"}) {
        SCOPED_TRACE(method);
        TolviMessageView v = call(method, {});
        EXPECT_EQ(E_missing_mandatory_argument, v.errorCode);
        EXPECT_EQ("Missing mandatory argument.", v.params);
        // The argument is present under the right name but is an integer, so this reaches the type
        // check rather than the missing-argument check.
        v = call(method, {u64("checkpointDir", 5)});
        EXPECT_EQ(E_argument_type_mismatch, v.errorCode);
    }
    // The log is not cleared between rounds, so this one check covers all four refused calls.
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(CheckpointServiceTest, DelegateCodesComeBackWithTheFixedMessages) {
    // Both delegates return this one field, so it has to be changed before the restore call below.
    recorder.code = E_error_saving_checkpoint;
    TolviMessageView v = call("checkpoint_save", {str("checkpointDir", "d")});
    EXPECT_EQ(E_error_saving_checkpoint, v.errorCode);
    EXPECT_EQ("Failed to save checkpoint", v.params);
    recorder.code = E_error_restoring_checkpoint;
    v = call("checkpoint_restore", {str("checkpointDir", "d")});
    EXPECT_EQ(E_error_restoring_checkpoint, v.errorCode);
    EXPECT_EQ("Failed to restore checkpoint", v.params);

    // Without delegates: E_not_implemented.
    TolviInstanceCheckpoint bare;
    // A second instance needs its own route: id 7 must be registered with the router for requests
    // to arrive, and its decoder needs the router as its outgoing interface for the answer to
    // travel back.
    std::unique_ptr<TolviInstance> other = router.makeInstance("other", 7);
    router.addReceiver(7, &other->decoder());
    other->decoder().setOutgoingInterface(&router);
    bare.attachTo(other.get());
    TolviRequest request("checkpoint_restore", 7);
    request.params().addMemberString("checkpointDir", "d");
    client->callFunction(request);
    // The result is read from the request object itself, right after callFunction, so the answer
    // must have been delivered by the time that call returns.
    EXPECT_EQ(E_not_implemented, request.errorCode);
    EXPECT_EQ("Failed to restore checkpoint", request.errorMessage);
}

TEST_F(CheckpointServiceTest, SecondAttachIsRefusedAndKeepsTheFirst) {
    try {
        service.attachTo(client.get());
        // FAIL returns from the test instead of throwing, so the catch below cannot swallow it.
        FAIL() << "attached twice";
    } catch (const TolviInternalError& e) {
        EXPECT_EQ("Checkpoint add-on already attached to an Tolvi instance", e.getMessage());
    }
    EXPECT_EQ(target.get(), service.getInstance());
    // The refused instance must not have gained the method, so a failed attach leaves no partial
    // registration behind.
    EXPECT_EQ(0u, client->decoder().functionMap.count("checkpoint_save"));
}

// root/ with sub/, in -> sub, out -> ../outside, dangling -> ../nothing; outside/ beside root.
class ConfinedTree {
public:
    // The root must exist before anything is made in it. Expectations are the non-fatal kind
    // because the fatal assertions return from the function, which a constructor does not allow.
    ConfinedTree() {
        root = dir.file("root");
        outside = dir.file("outside");
        EXPECT_EQ(0, mkdir(root.c_str(), 0700));
        EXPECT_EQ(0, mkdir(outside.c_str(), 0700));
        EXPECT_EQ(0, mkdir((root + "/sub").c_str(), 0700));
        EXPECT_EQ(0, symlink("sub", (root + "/in").c_str()));
        // A relative link target is resolved from the directory holding the link, so this leads to
        // the sibling of root. Creating a link does not require its target to exist, which the
        // next two rely on.
        EXPECT_EQ(0, symlink("../outside", (root + "/out").c_str()));
        EXPECT_EQ(0, symlink("../nothing", (root + "/dangling").c_str()));
        // The link names itself, so following it never reaches a directory.
        EXPECT_EQ(0, symlink("loop", (root + "/loop").c_str()));
    }
    TempDir dir;
    std::string root;
    std::string outside;
};

TEST(ConfinedPath, InsideAfterDotsAndLinks) {
    ConfinedTree t;
    const std::string& r = t.root;
    // The verdict depends on where the path ends up, not on its spelling. Components that do not
    // exist yet are accepted, as in "/sub/./new/deeper", and a path may leave and return, as
    // "/sub/../../root/sub" does. "/new/../../outside" steps back to root, then to its parent, and
    // ends outside. The root's name with an "x" appended shares the text prefix but is a sibling,
    // so a plain prefix comparison would fail here.
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {r, true},
        {r + "/", true},
        {r + "/sub", true},
        {r + "//sub/./new/deeper", true},
        {r + "/new/../sub", true},
        {r + "/in/new", true},
        {r + "/sub/../../root/sub", true},
        {r + "/..", false},
        {r + "/../outside", false},
        {r + "/../rootx", false},
        {r + "x", false},
        {t.outside, false},
        {r + "/out", false},
        {r + "/out/new", false},
        {r + "/dangling", false},
        {r + "/dangling/new", false},
        {r + "/loop/x", false},
        {r + "/new/../../outside", false},
        {r + "/new/../out/x", false},
        {"", false},
        {".", false},
        {"/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.inside, pathResolvesInside(r, c.path));
    }
    // A root reached through a link is the directory it names.
    ASSERT_EQ(0, symlink(r.c_str(), t.dir.file("rootlink").c_str()));
    // The link is tried on each side: first as the root, then as the start of the path being
    // checked.
    EXPECT_TRUE(pathResolvesInside(t.dir.file("rootlink"), r + "/sub"));
    EXPECT_TRUE(pathResolvesInside(r, t.dir.file("rootlink") + "/new"));
    // A root that does not exist confines nothing.
    EXPECT_FALSE(pathResolvesInside(t.dir.file("missing"), t.dir.file("missing")));
    // The root "/" holds everything.
    EXPECT_TRUE(pathResolvesInside("/", t.outside + "/../x"));
}

TEST_F(CheckpointServiceTest, RootDirectoryConfinesTheDirectory) {
    ConfinedTree t;
    // The root is set after the fixture has attached the service, and still governs the calls that
    // follow.
    service.setRootDirectory(t.root);
    struct Case {
        std::string dir;
        bool inside;
    };
    // The empty directory, accepted when no root is set, is refused once there is one.
    for (const Case& c : std::vector<Case>{{t.root + "/sub/cp1", true},
                                           {t.root + "/../outside", false},
                                           {t.root + "/out/cp", false},
                                           {"", false}}) {
        SCOPED_TRACE(c.dir);
        recorder.calls.clear();
        TolviMessageView v = call("checkpoint_save", {str("checkpointDir", c.dir)});
        // A refusal carries the same code as a failing delegate, so the code alone cannot tell
        // them apart; the call count below does.
        EXPECT_EQ(c.inside ? 0 : int32_t(E_error_saving_checkpoint), v.errorCode) << v.params;
        v = call("checkpoint_restore", {str("checkpointDir", c.dir)});
        EXPECT_EQ(c.inside ? 0 : int32_t(E_error_restoring_checkpoint), v.errorCode) << v.params;
        EXPECT_EQ(c.inside ? 2u : 0u, recorder.calls.size());
        // A refused directory leaves the log empty, and indexing it would be out of bounds.
        if (c.inside) {
            EXPECT_EQ("save " + c.dir, recorder.calls[0]);
        }
    }
}

} // namespace
