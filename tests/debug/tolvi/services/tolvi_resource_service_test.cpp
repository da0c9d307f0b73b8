// The resource service as a debugger reaches it: groups and resources declared with recording
// delegates, the five resource functions called through a loopback router, and what comes back.
#include "debug/tolvi/services/tolvi_resource_service.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "tests/debug/tolvi/tolvi_test_words.h"
#include "tests/support/tolvi_loopback_router.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tolvi::r0main;
using namespace vltest;

// Tests a resource service, mainly end to end: a client instance sends a request over the loopback
// router, the server's decoder dispatches it to the service, the service calls the delegates, and
// the answer is picked out of the router's log. makeServer() builds a fresh server and service,
// declare() fills it with delegates that act out a Behaviour, and call() sends one request and
// returns a view of the answer. Delegate calls and state-changed notices go into one shared list,
// so tests can compare their order as well as their number.
constexpr uint64_t kNone = ~uint64_t(0);
using tolvitest::kServerId;
using tolvitest::kClientId;
// Code returned by failing delegates; the expected JSON shows it in decimal, as 57599.
constexpr uint32_t kFail = 0xE0FF;

// What a recording delegate appends or answers, and what it saw.
struct Behaviour {
    // Appended to the result as it stands, whatever the resource's width, so a test can hand back
    // too few or too many words.
    std::vector<uint64_t> data;
    std::vector<std::string> strings;
    std::vector<uint64_t> undefinedBits;
    uint32_t code = 0;
    // Must point to a list before a delegate runs, since both delegates write through it;
    // declare() sets it.
    std::vector<std::string>* calls = nullptr;
};

std::string wordsText(const uint64_t* words, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += (i ? "," : "") + std::to_string(words[i]);
    return s;
}

// The object pointer is the Behaviour that declare() bound to this resource. Data is appended even
// when the code reports a failure, which lets a test check that the service discards it.
uint32_t recordingRead(void* object, const ResourceInfo& info, ResourceReadResult& r) {
    Behaviour& b = *static_cast<Behaviour*>(object);
    b.calls->push_back("read " + std::to_string(info.rscId));
    r.data.insert(r.data.end(), b.data.begin(), b.data.end());
    r.strings.insert(r.strings.end(), b.strings.begin(), b.strings.end());
    r.undefinedBits.insert(r.undefinedBits.end(), b.undefinedBits.begin(), b.undefinedBits.end());
    return b.code;
}

// Records which of the two value pointers was set and what it pointed to, so the expected call
// text also shows that the other one was null.
uint32_t recordingWrite(void* object, const ResourceInfo& info, const ResourceWriteValue& v) {
    Behaviour& b = *static_cast<Behaviour*>(object);
    std::string call = "write " + std::to_string(info.rscId);
    // Rounds the width up to whole words: 96 bits give 1 + 1 = 2 words, 32 bits give 1 and 0 bits
    // give none. The service must supply that many words whenever data is set.
    const size_t n = size_t(info.bitWidth / 64 + (info.bitWidth % 64 ? 1 : 0));
    call += v.data ? " data " + wordsText(v.data, n) : " no data";
    call += v.str ? " str " + *v.str : " no str";
    b.calls->push_back(call);
    return b.code;
}

struct ResourceSpec {
    const char* type;
    uint64_t bitWidth;
    Behaviour behaviour;
};

using ArgWriter = std::function<void(TolviU64JsonWriter&)>;

// The words are captured by value because the writer runs later, inside call(), when the caller's
// list may be gone.
ArgWriter u64Array(const TolviPackedString& name, std::vector<uint64_t> words) {
    return [name, words](TolviU64JsonWriter& p) {
        p.buf->appendPackedString(name);
        p.buf->appendU64Array(words.data(), words.size());
        // Name and array went straight into the buffer, past the writer, so this one member has to
        // be counted by hand.
        p.incrementCount();
    };
}
ArgWriter strings(std::vector<std::string> list) {
    return [list](TolviU64JsonWriter& p) {
        // The strings are appended to the buffer directly, so each is counted on the array's
        // writer and not on the enclosing object's.
        TolviU64JsonWriter a = p.addMemberArray("strings");
        for (const std::string& s : list) {
            p.buf->appendString(s);
            a.incrementCount();
        }
        a.closeArray();
    };
}
ArgWriter str(const TolviPackedString& name, std::string text) {
    return [name, text](TolviU64JsonWriter& p) { p.addMemberString(name, text); };
}
ArgWriter u64(const TolviPackedString& name, uint64_t value) {
    return [name, value](TolviU64JsonWriter& p) { p.addMemberU64(name, value); };
}

class ResourceServiceTest : public ::testing::Test {
protected:
    ResourceServiceTest() {
        client = router.makeInstance("client", kClientId);
        // Error answers are what many tests look at, so they must come back as messages in the log
        // and not as exceptions.
        client->setThrowOnError(false);
        makeServer();
    }

    // A fresh server instance served by its decoder, with a fresh service and no resources.
    void makeServer() {
        // The service was built on the old server's pointer, so it goes before that server is
        // replaced.
        service.reset();
        router.remove(kServerId);
        server = router.makeInstance("server", kServerId);
        router.addReceiver(kServerId, &server->decoder());
        server->decoder().setOutgoingInterface(&router);
        // Writes to the same list as the delegates, which makes the order of a write and its
        // notice visible.
        server->setStateChangedListener([this] { calls.push_back("state changed"); });
        service.reset(new TolviInstanceResource(server.get()));
        // The old service's delegates hold raw pointers into this list, so it is emptied only
        // after that service is gone.
        behaviours.clear();
        calls.clear();
    }

    // Declares resources in a group "G" with recording delegates; returns their ids.
    void declare(std::vector<ResourceSpec> specs) {
        service->beginResourceGroup("G", "", kNone);
        behaviours.reserve(specs.size() + behaviours.size());
        for (ResourceSpec& s : specs) {
            // Each Behaviour has its own heap block, so the address given to the delegates stays
            // valid when the vector grows.
            behaviours.push_back(std::unique_ptr<Behaviour>(new Behaviour(s.behaviour)));
            behaviours.back()->calls = &calls;
            // The name comes from the number of resources so far, giving r0, r1 and so on, unique
            // within the service. The reference is used up before the next addResource() call.
            ResourceEntry& e =
                service->addResource(s.type, "r" + std::to_string(service->getResources().size()), "");
            e.info.bitWidth = s.bitWidth;
            e.readDelegate = {behaviours.back().get(), &recordingRead};
            e.writeDelegate = {behaviours.back().get(), &recordingWrite};
        }
    }

    TolviMessageView call(const std::string& method, std::vector<ArgWriter> args) {
        TolviRequest request(method, kServerId);
        TolviU64JsonWriter params = request.params();
        for (const ArgWriter& a : args)
            a(params);
        // The log keeps growing over the whole test, so its length before the call marks where
        // this call's messages begin.
        const size_t before = router.log.size();
        client->callFunction(request);
        // Searches from the newest entry back to the mark. With 4 entries before the call and 6
        // after it, indexes 5 and 4 are looked at, and an answer to an earlier call is never
        // returned.
        for (size_t i = router.log.size(); i > before; --i) {
            const TolviMessageView v = viewMessage(router.log[i - 1].data());
            if (v.kind == 0xE2) return v;
        }
        // Does not end the test; the caller goes on with an empty view and its own checks then
        // fail too.
        ADD_FAILURE() << "no response to " << method;
        return TolviMessageView();
    }
    TolviMessageView read(std::vector<uint64_t> ids) {
        return call("resource_read", {u64Array("rscIds", ids)});
    }

    // Declared first and so destroyed last, after the instances that send through it.
    TolviLoopbackRouter router;
    std::unique_ptr<TolviInstance> server;
    std::unique_ptr<TolviInstance> client;
    std::unique_ptr<TolviInstanceResource> service;
    std::vector<std::unique_ptr<Behaviour>> behaviours;
    std::vector<std::string> calls;
};

Behaviour reads(std::vector<uint64_t> data, uint32_t code = 0, std::vector<uint64_t> undefinedBits = {}) {
    Behaviour b;
    b.data = std::move(data);
    b.code = code;
    b.undefinedBits = std::move(undefinedBits);
    return b;
}
Behaviour readsStrings(std::vector<std::string> list, uint32_t code = 0) {
    Behaviour b;
    b.strings = std::move(list);
    b.code = code;
    return b;
}

// The ids are positions in the resources list, because every case starts on a new service whose
// ids begin at 0. The result is the complete JSON text, so an extra member fails the case too.
struct ReadCase {
    const char* name;
    std::vector<ResourceSpec> resources;
    std::vector<uint64_t> ids;
    std::string result;
};

TEST_F(ResourceServiceTest, ReadFitsEveryResourceToItsPlace) {
    // Each resource fills its width rounded up to words, whatever its delegate returned. In the
    // 96-bit case the slots are word 0, words 1 and 2, and word 3: 0x11 gives 17, the failed read
    // leaves 0,0, and 0x33 gives 51, still in its place. Once one resource reports undefined bits,
    // the array covers the words of all of them, as in [0,240,15], where 0 stands for the first
    // resource. String resources take no data words but one string each, which is empty on failure
    // or when none was given.
    const std::vector<ReadCase> cases = {
        {"no resources", {}, {}, "{\"data\":[]}"},
        {"failing 96-bit read between two 32-bit ones",
         {{"", 32, reads({0x11})}, {"", 96, reads({7}, kFail)}, {"", 32, reads({0x33})}},
         {0, 1, 2},
         "{\"data\":[17,0,0,51],\"error\":[1,57599]}"},
        {"undefined bits of the second resource only",
         {{"", 32, reads({1})}, {"", 128, reads({2, 3}, 0, {0xF0, 0xF})}},
         {0, 1},
         "{\"data\":[1,2,3],\"undefinedBits\":[0,240,15]}"},
        {"undefined bits of the first resource only",
         {{"", 64, reads({1}, 0, {5})}, {"", 64, reads({2})}},
         {0, 1},
         "{\"data\":[1,2],\"undefinedBits\":[5,0]}"},
        {"too few words padded, too many dropped",
         {{"", 128, reads({9})}, {"", 8, reads({1, 2, 3}, 0, {1, 1, 1, 1})}},
         {0, 1},
         "{\"data\":[9,0,1],\"undefinedBits\":[0,0,1]}"},
        {"a failure drops what the delegate appended",
         {{"", 64, reads({4})}, {"", 64, reads({8, 8}, kFail, {3})}},
         {0, 1},
         "{\"data\":[4,0],\"error\":[1,57599]}"},
        {"strings go to strings, one per string resource",
         {{"string", 0, readsStrings({"a", "surplus"})},
          {"string", 0, readsStrings({"lost"}, kFail)},
          {"string", 0, readsStrings({})},
          {"", 32, reads({6})}},
         {0, 1, 2, 3},
         "{\"data\":[6],\"strings\":[\"a\",\"\",\"\"],\"error\":[1,57599]}"},
        {"noValue adds nothing", {{"noValue", 0, reads({})}, {"", 32, reads({5})}}, {0, 1}, "{\"data\":[5]}"},
        {"one id twice reads twice", {{"", 32, reads({5})}}, {0, 0}, "{\"data\":[5,5]}"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed per case: it restarts the ids at 0 and empties the call list that is counted
        // below.
        makeServer();
        declare(c.resources);
        const TolviMessageView v = read(c.ids);
        // A failing resource is reported inside the result, so the request as a whole still
        // succeeds.
        EXPECT_EQ(0, v.errorCode) << v.params;
        EXPECT_EQ(c.result, v.params);
        // One delegate call per requested id, duplicates included. State-changed notices share
        // this list, so the count also shows that reading sends none.
        EXPECT_EQ(c.ids.size(), calls.size());
    }
}

// Ids are looked up while reading: resource 0 has already been read when id 1 turns out to be
// unknown, yet its data is not in the answer. A write differs, as it checks everything before the
// first delegate call.
TEST_F(ResourceServiceTest, ReadOfAnUnknownIdAnswersOnlyTheError) {
    declare({{"", 32, reads({1})}});
    const TolviMessageView v = read({0, 1});
    EXPECT_EQ(E_unknown_resource_id, v.errorCode);
    EXPECT_EQ("Unknown resource id.", v.params);
    EXPECT_EQ(std::vector<std::string>{"read 0"}, calls);
}

TEST_F(ResourceServiceTest, DefaultDelegatesAnswerNotImplementedPerResource) {
    service->beginResourceGroup("G", "", kNone);
    // The delegates are left as addResource() set them; only the width is given, so that one word
    // is expected in the answer.
    service->addResource("", "plain", "").info.bitWidth = 64;
    TolviMessageView v = read({0});
    // The read keeps its zero-filled word beside the error pair, while the write below answers
    // with the error alone.
    EXPECT_EQ("{\"data\":[0],\"error\":[0,57659]}", v.params);
    v = call("resource_write", {u64Array("rscIds", {0}), u64Array("data", {1})});
    EXPECT_EQ("{\"error\":[0,57659]}", v.params);
}

// Values are handed out in the order of rscIds: the 96-bit resource takes words 1 and 2, noValue
// takes nothing, the strings take x and later y, and the 32-bit one takes word 3. The leftover
// words 4 and 99 and the third string raise no error. Placing data before rscIds shows that the
// order of arguments does not matter.
TEST_F(ResourceServiceTest, WriteHandsEachResourceItsValue) {
    Behaviour failing;
    failing.code = kFail;
    declare({{"", 96, {}}, {"noValue", 0, {}}, {"string", 0, {}}, {"", 32, failing}});
    const TolviMessageView v =
        call("resource_write", {u64Array("data", {1, 2, 3, 4, 99}), u64Array("rscIds", {0, 1, 2, 3, 2}),
                                strings({"x", "y", "ignored"})});
    EXPECT_EQ(0, v.errorCode) << v.params;
    EXPECT_EQ("{\"error\":[3,57599]}", v.params);
    // A notice follows every single write, the failing one to resource 3 included, and that
    // failure does not stop the write after it.
    const std::vector<std::string> expected = {
        "write 0 data 1,2 no str", "state changed", "write 1 no data no str", "state changed",
        "write 2 no data str x",   "state changed", "write 3 data 3 no str",  "state changed",
        "write 2 no data str y",   "state changed"};
    EXPECT_EQ(expected, calls);
}

TEST_F(ResourceServiceTest, CleanWriteAnswersAnEmptyObject) {
    declare({{"", 64, {}}});
    EXPECT_EQ("{}", call("resource_write", {u64Array("rscIds", {}), u64Array("data", {})}).params);
    EXPECT_EQ("{}", call("resource_write", {u64Array("rscIds", {0, 0}), u64Array("data", {1, 2})}).params);
    // Two writes with a notice each; the request with no ids added nothing.
    EXPECT_EQ(4u, calls.size());
}

struct RefusedWrite {
    const char* name;
    std::vector<ResourceSpec> resources;
    std::vector<ArgWriter> args;
    int32_t code;
    // Null where only the code is checked and the text is left open.
    const char* message;
};

// All ids, strings and data are checked before the first write, so a refused request changes
// nothing, even if its first ids are valid. In the short-data case 64 and 128 bits need 1 + 2 = 3
// words and get 2. A noValue resource receives no data, but its 128 bits still move the cursor by
// two words, so the 64-bit one after it finds none left.
TEST_F(ResourceServiceTest, RefusedWriteCallsNoDelegateAndSendsNoNotice) {
    const std::vector<RefusedWrite> cases = {
        {"unknown id after two valid ones",
         {{"", 32, {}}, {"", 32, {}}},
         {u64Array("rscIds", {0, 1, 2}), u64Array("data", {1, 2, 3})},
         E_unknown_resource_id,
         "Unknown resource id."},
        {"three string resources, two strings",
         {{"string", 0, {}}, {"string", 0, {}}, {"string", 0, {}}},
         {u64Array("rscIds", {0, 1, 2}), u64Array("data", {}), strings({"a", "b"})},
         E_data_size_error,
         "Not enough strings for specified resources."},
        {"string resource without strings",
         {{"string", 0, {}}},
         {u64Array("rscIds", {0}), u64Array("data", {})},
         E_data_size_error,
         "Not enough strings for specified resources."},
        {"data one word short",
         {{"", 64, {}}, {"", 128, {}}},
         {u64Array("rscIds", {0, 1}), u64Array("data", {1, 2})},
         E_data_size_error,
         "Not enough data for specified resources."},
        {"a wide noValue resource moves the cursor past the data",
         {{"noValue", 128, {}}, {"", 64, {}}},
         {u64Array("rscIds", {0, 1}), u64Array("data", {1})},
         E_data_size_error,
         "Not enough data for specified resources."},
        {"data missing",
         {{"", 64, {}}},
         {u64Array("rscIds", {0})},
         E_missing_mandatory_argument,
         "Missing mandatory argument."},
        {"a string that is a number",
         {{"string", 0, {}}},
         {u64Array("rscIds", {0}), u64Array("data", {}),
          [](TolviU64JsonWriter& p) {
              // Builds a well-formed array whose single element has the wrong type, so the refusal
              // comes from the element and not from the array.
              TolviU64JsonWriter a = p.addMemberArray("strings");
              p.buf->appendU64(5);
              a.incrementCount();
              a.closeArray();
          }},
         E_argument_type_mismatch,
         nullptr},
        {"strings mistyped",
         {{"string", 0, {}}},
         {u64Array("rscIds", {0}), u64Array("data", {}), str("strings", "a")},
         E_argument_type_mismatch,
         nullptr},
    };
    for (const RefusedWrite& c : cases) {
        SCOPED_TRACE(c.name);
        makeServer();
        declare(c.resources);
        const TolviMessageView v = call("resource_write", c.args);
        EXPECT_EQ(c.code, v.errorCode);
        // A null pointer must not reach the comparison with a std::string.
        if (c.message) {
            EXPECT_EQ(c.message, v.params);
        }
        // Covers delegates and notices at once, since both write to this list.
        EXPECT_TRUE(calls.empty());
    }
}

// A fixed set of resources with the awkward cases in it: a hidden one, a group opened twice, and
// two resources named R0 in the same group. Ids 0, 1 and 3 belong to Core and 2 to Parameters.
class ResourceListTest : public ResourceServiceTest {
protected:
    ResourceListTest() {
        service->beginResourceGroup("Core", "core registers", kNone);
        service->addResource("", "R0", "").info.bitWidth = 32;   // 0
        service->addResource("", "R1", "").info.isHidden = true; // 1
        service->beginResourceGroup("Parameters", "", kNone, "params");
        service->addResource("", "p", "");                     // 2
        service->beginResourceGroup("Core", "ignored", kNone); // re-opened
        service->addResource("", "R0", "second");              // 3
    }
    // Collects the ids from the JSON text in order, for example 0,2,3, or an empty string if there
    // are none. The search key is 8 characters long, and the number runs up to the next comma, so
    // another member has to follow rscId.
    std::string ids(const TolviMessageView& v) {
        std::string s;
        size_t at = 0;
        while ((at = v.params.find("\"rscId\":", at)) != std::string::npos) {
            at += 8;
            s += (s.empty() ? "" : ",") + v.params.substr(at, v.params.find(',', at) - at);
        }
        return s;
    }
};

TEST_F(ResourceListTest, GetListByGroupAndId) {
    struct Case {
        const char* name;
        std::vector<ArgWriter> args;
        int32_t code;
        std::string ids;
    };
    // Filters combine: a valid id outside the given group, or a hidden one, gives an empty list
    // and no error. If id and group are both unknown, the id's error wins.
    const std::vector<Case> cases = {
        {"all, hidden left out", {}, 0, "0,2,3"},
        {"one group in its order", {str("group", "Core")}, 0, "0,3"},
        {"one id", {u64("rscId", 2)}, 0, "2"},
        {"hidden id", {u64("rscId", 1)}, 0, ""},
        {"known group, other group's id", {str("group", "Core"), u64("rscId", 2)}, 0, ""},
        {"bad id and bad group", {str("group", "nope"), u64("rscId", 4)}, E_unknown_resource_id, ""},
        {"bad group", {str("group", "nope")}, E_unknown_resource_group, ""},
        {"mistyped id", {str("rscId", "2")}, E_argument_type_mismatch, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TolviMessageView v = call("resource_getList", c.args);
        EXPECT_EQ(c.code, v.errorCode) << v.params;
        if (c.code == 0) {
            EXPECT_EQ(c.ids, ids(v));
            // An empty id list would also match text that is no list at all, so this makes sure
            // that an array came back.
            EXPECT_EQ('[', v.params[0]);
        }
    }
    EXPECT_EQ("Unknown resource group.", call("resource_getList", {str("group", "nope")}).params);
}

TEST_F(ResourceListTest, GroupsInCreationOrderWithoutHiddenIds) {
    // Core keeps its first position and description although it was re-opened later. Parameters
    // has an empty description, so that member is left out.
    const TolviMessageView v = call("resource_getListOfResourceGroups", {});
    EXPECT_EQ(
        "[{\"name\":\"Core\",\"cname\":\"Core\",\"description\":\"core registers\",\"resourceList\":[0,3]},"
        "{\"name\":\"Parameters\",\"cname\":\"params\",\"resourceList\":[2]}]",
        v.params);
}

TEST_F(ResourceListTest, ResourceInfoByName) {
    // Two resources in Core are called R0; the later one, id 3, is found.
    TolviMessageView v = call("resource_getResourceInfo", {str("name", "R0"), str("group", "Core")});
    EXPECT_EQ(0, v.errorCode);
    EXPECT_EQ("{\"rscId\":3,\"name\":\"R0\",\"cname\":\"R0\",\"description\":\"second\",\"bitWidth\":0}",
              v.params);
    v = call("resource_getResourceInfo", {str("name", "R1"), str("group", "Core")});
    EXPECT_EQ("1", ids(v)); // hidden does not matter here
    v = call("resource_getResourceInfo", {});
    EXPECT_EQ(E_missing_mandatory_argument, v.errorCode);
    {
        // The data after the message names the first missing argument.
        TolviU64JsonReader r(v.words.data() + 4, v.words.data() + v.words.size());
        // The reader starts at the message text, which has to be skipped to reach the data object
        // behind it.
        r.skipValue();
        EXPECT_EQ("{\"name\":\"name\"}", tolviJsonText(r.cur, r.remaining()));
    }
    v = call("resource_getResourceInfo", {str("name", "R0"), str("group", "nope")});
    EXPECT_EQ(E_unknown_resource_group, v.errorCode);
    // The name p exists, but in Parameters: the lookup stays within the given group.
    v = call("resource_getResourceInfo", {str("name", "p"), str("group", "Core")});
    EXPECT_EQ(E_unknown_resource_name, v.errorCode);
    EXPECT_EQ("Unknown resource name.", v.params);
}

TEST_F(ResourceServiceTest, GroupsAndResourcesOfTheModelSide) {
    EXPECT_THROW(
        {
            try {
                service->addResource("", "x", "");
            } catch (const TolviInternalError& e) {
                EXPECT_EQ(E_internal_error, e.getErrorCode());
                EXPECT_EQ(
                    "Please call TolviInstanceResource::beginResourceGroup() before calling addResource(). "
                    "All resources must be in (at least one) resource group.",
                    e.getMessage());
                // Thrown on so that the surrounding EXPECT_THROW still sees it after the code and
                // text were checked.
                throw;
            }
        },
        TolviInternalError);
    EXPECT_TRUE(service->getResources().empty());

    service->beginResourceGroup("Core regs", "first", kNone);
    EXPECT_EQ(kNone, service->addResource("", "a", "").info.subRscId);
    EXPECT_EQ(kNone, service->addResource("", "b", "").info.subRscId);
    // Re-opening the group sets a new starting number: the next three resources get 5, 6 and 7,
    // while those added under kNone keep kNone. The new description is dropped.
    service->beginResourceGroup("Core regs", "second", 5);
    for (uint64_t expected : {5, 6, 7})
        EXPECT_EQ(expected, service->addResource("", "1st x", "").info.subRscId);
    ASSERT_EQ(1u, service->getGroups().size());
    EXPECT_EQ("first", service->getGroups()[0].description);
    // The cname is made into an identifier: a space becomes an underscore, and a leading digit
    // gets one in front, as in _1st_x below.
    EXPECT_EQ("Core_regs", service->getGroups()[0].cname);
    EXPECT_EQ((std::vector<uint64_t>{0, 1, 2, 3, 4}), service->getGroups()[0].rscIds);
    EXPECT_EQ("_1st_x", service->findResource(4)->info.cname);
    EXPECT_EQ(nullptr, service->findResource(5));

    service->setTag(2, "pc");
    service->setTag(2, "pc");
    // Setting the same tag again adds no second entry.
    EXPECT_EQ(1u, service->findResource(2)->info.tags.size());
    EXPECT_THROW(service->setTag(5, "pc"), TolviInternalError);
    EXPECT_THROW(service->setTag(kNone, "pc"), TolviInternalError);
    EXPECT_EQ(5u, service->getResources().size());

    // The functions are registered once per instance.
    EXPECT_THROW(service->attachTo(server.get()), TolviInternalError);
}

TEST_F(ResourceServiceTest, FunctionInfoDeclaresTheArgumentsInOrder) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"resource_getList", "group,instId,rscId"},        {"resource_getListOfResourceGroups", "instId"},
        {"resource_getResourceInfo", "instId,name,group"}, {"resource_read", "instId,rscIds"},
        {"resource_write", "data,instId,rscIds,strings"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.first);
        const auto it = server->decoder().functionMap.find(e.first);
        // Has to be fatal, because the iterator is dereferenced next.
        ASSERT_NE(server->decoder().functionMap.end(), it);
        TolviU64JsonReader reader(it->second->functionInfo);
        TolviU64JsonObjectReader info = reader.openObject();
        ASSERT_TRUE(info.findMember("args"));
        TolviU64JsonObjectReader args = info.reader->openObject();
        std::string names;
        for (uint64_t i = 0; i < args.memberCount; ++i) {
            names += (i ? "," : "") + args.reader->readString();
            // Steps over the argument's description so that the next readString() lands on a name
            // again.
            args.reader->skipValue();
        }
        EXPECT_EQ(e.second, names);
    }
}

} // namespace
