// The global instance with real instances: ids and names of the registry, routing by target id, the
// registry and shutdown events, and the channel kinds.

#include "debug/tolvi/tolvi_json_parser.h"
#include "tests/debug/tolvi/global/global_test_support.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <vector>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace gitest {
namespace {

// Clients, a fake engine and recording channels share one TolviGlobalInstance here, and the tests
// check which ids and names it hands out, where a message ends up and which events follow.
// makeClient adds the throwing flag to the caller's flags, so a client that cannot register ends
// the test at once instead of failing later. Remote peers are played by a RecordingChannel: its
// channel is registered first, then instances on it, and unregisterChannel takes both away.
// RegistryWatcher turns registry events into text, and a proxy can be set to see or refuse
// messages on their way. The later tests run the same paths from several threads.
std::unique_ptr<TolviInstance> makeClient(TolviGlobalInstance& gi, const std::string& name,
                                          unsigned long flags = 0) {
    return std::unique_ptr<TolviInstance>(
        new TolviInstance(&gi, name, flags | kTolviThrowOnFailedRegistration));
}

// A client that records every registry-changed event it hears.
struct RegistryWatcher {
    // The callback captures this, so a watcher has to stay where it was built. It is added after
    // the instance has registered, and later changes are what it records.
    explicit RegistryWatcher(TolviGlobalInstance& gi, const std::string& name = "client.watcher")
        : instance(makeClient(gi, name)) {
        instance->addInstanceRegistryChangedCallback([this](uint64_t,
                                                            const std::map<std::string, TolviValue>& fields,
                                                            uint64_t time, uint64_t, bool, std::string&) {
            // One line per event, such as "added 5 client.x_1 @0": kind, id, name, then the time.
            // A missing field makes at() throw.
            events.push_back(fields.at("EVENT").data + " " + std::to_string(fields.at("INST_ID").number) +
                             " " + fields.at("INST_NAME").data + " @" + std::to_string(time));
            // The event is stored before the hook runs. If the hook itself changes the registry,
            // the event caused by that lands behind this one.
            if (onEvent) onEvent(fields);
            return 0;
        });
    }
    std::unique_ptr<TolviInstance> instance;
    std::vector<std::string> events;
    std::function<void(const std::map<std::string, TolviValue>&)> onEvent;
};

TEST(TolviGlobalInstanceRegistry, FreshRegistryHoldsItselfAndKeepsSlotOneForTheEngine) {
    TolviGlobalInstance gi;
    // Slot 0 is the registry itself and slot 1 is set aside without a name, so a fresh table
    // already counts two.
    EXPECT_EQ(2u, gi.tableSize());
    EXPECT_EQ("framework.GlobalInstance", gi.instanceNameOf(0));
    EXPECT_EQ("", gi.instanceNameOf(1));
    EXPECT_EQ(0u, gi.ownInstance().getInstanceId());
    // Instance 0 has its id from the start and does not count as registered, although it is in the
    // table.
    EXPECT_FALSE(gi.ownInstance().isRegistered());

    auto first = makeClient(gi, "client.first");
    // The first client gets 2 although slot 1 is empty: that slot waits for the engine, which
    // takes it below even though it comes later.
    EXPECT_EQ(2u, first->getInstanceId());
    FakeEngine engine(gi);
    EXPECT_EQ(1u, engine.instance.getInstanceId());
    auto second = makeClient(gi, "client.second");
    EXPECT_EQ(3u, second->getInstanceId());

    const std::map<std::string, TolviValue> props = gi.ownInstance().getInstanceProperties();
    EXPECT_EQ("11.19.2", props.at("version").data);
    EXPECT_EQ("TolviGlobalInstance", props.at("componentName").data);
    EXPECT_EQ(0u, props.at("instId").number);
}

TEST(TolviGlobalInstanceRegistry, FreedIdsAreReusedLastFreedFirst) {
    TolviGlobalInstance gi;
    auto a = makeClient(gi, "client.a");
    auto b = makeClient(gi, "client.b");
    ASSERT_EQ(2u, a->getInstanceId());
    ASSERT_EQ(3u, b->getInstanceId());
    // 2 is freed first and 3 second, so 3 lies on top of the free ids: c gets 3 and d gets 2.
    a.reset();
    b.reset();
    auto c = makeClient(gi, "client.c");
    auto d = makeClient(gi, "client.d");
    EXPECT_EQ(3u, c->getInstanceId());
    EXPECT_EQ(2u, d->getInstanceId());
    // The engine's slot is never handed to anyone else, and the engine always gets it back.
    {
        FakeEngine engine(gi);
        EXPECT_EQ(1u, engine.instance.getInstanceId());
    }
    auto e = makeClient(gi, "client.e");
    // The engine has just freed 1, but the client gets the new slot 4: the engine's slot does not
    // join the ids open to others.
    EXPECT_EQ(4u, e->getInstanceId());
    FakeEngine again(gi);
    EXPECT_EQ(1u, again.instance.getInstanceId());
}

TEST(TolviGlobalInstanceRegistry, UniquifyTakesTheFirstFreeSuffix) {
    TolviGlobalInstance gi;
    RegistryWatcher watcher(gi);
    auto x = makeClient(gi, "client.x");
    auto x1 = makeClient(gi, "client.x", kTolviUniquifyName);
    EXPECT_EQ("client.x_1", x1->getInstanceInfo().instName);
    auto x2 = makeClient(gi, "client.x", kTolviUniquifyName);
    EXPECT_EQ("client.x_2", x2->getInstanceInfo().instName);
    // With _2 still taken, the next client gets _1 again and not _3, so the search starts from the
    // lowest suffix and keeps no running counter.
    x1.reset();
    auto again = makeClient(gi, "client.x", kTolviUniquifyName);
    EXPECT_EQ("client.x_1", again->getInstanceInfo().instName);
    // The "added" event names the final name.
    EXPECT_EQ("added " + std::to_string(again->getInstanceId()) + " client.x_1 @0", watcher.events.back());

    // A suffixed name taken as it is, and suffixes freed out of order: always the lowest free one.
    auto x3 = makeClient(gi, "client.x_3");
    // client.x, _1, _2 and _3 are all in use now, the last one under a name given literally, so
    // the first free suffix is 4.
    auto x4 = makeClient(gi, "client.x", kTolviUniquifyName);
    EXPECT_EQ("client.x_4", x4->getInstanceInfo().instName);
    x4.reset();
    x2.reset();
    x3.reset();
    // Keeps the new clients alive; without it each name would be free again before the next one is
    // asked for.
    std::vector<std::unique_ptr<TolviInstance>> more;
    // _1 is still held by again, while 2, 3 and 4 were freed in the order 4, 2, 3. They come back
    // in ascending order, followed by the new 5.
    for (const char* expected : {"client.x_2", "client.x_3", "client.x_4", "client.x_5"}) {
        more.push_back(makeClient(gi, "client.x", kTolviUniquifyName));
        EXPECT_EQ(expected, more.back()->getInstanceInfo().instName);
    }

    // Without uniquify a clash is refused with the exact text, and nothing changes.
    TolviInstance probe(&gi, "client.probe", kTolviThrowOnFailedRegistration);
    // Counted after probe has registered, so its own slot and its "added" event are not mistaken
    // for an effect of the refused request.
    const uint64_t slots = gi.tableSize();
    const size_t heard = watcher.events.size();
    // Sent as a raw request, because a constructor with the throwing flag would give an exception
    // and not the answer text to compare.
    const TolviMessageView refused =
        call(probe, "instanceRegistry_registerInstance", 0, [&](TolviU64JsonWriter& p) {
            p.addMemberString(TolviPackedString("instName"), "client.x");
            p.addMemberU64(TolviPackedString("channelId"), probe.getChannelId());
        });
    EXPECT_EQ(int32_t(E_instance_already_registered), refused.errorCode);
    EXPECT_EQ("instance \"client.x\" already registered and uniquify=false", refused.params);
    EXPECT_EQ(slots, gi.tableSize());
    EXPECT_EQ(heard, watcher.events.size());
}

TEST(TolviGlobalInstanceRegistry, RegistrationNeedsAChannelOfThisRegistry) {
    // Declared ahead of the registry and therefore destroyed after it, so that the capture is
    // still there while the registry goes down.
    LogCapture log;
    TolviGlobalInstance gi;
    TolviInstance probe(&gi, "client.probe", kTolviThrowOnFailedRegistration);
    const TolviMessageView missing =
        call(probe, "instanceRegistry_registerInstance", 0,
             [](TolviU64JsonWriter& p) { p.addMemberString(TolviPackedString("instName"), "client.y"); });
    EXPECT_EQ(int32_t(E_missing_mandatory_argument), missing.errorCode);
    const TolviMessageView bogus =
        call(probe, "instanceRegistry_registerInstance", 0, [](TolviU64JsonWriter& p) {
            p.addMemberString(TolviPackedString("instName"), "client.y");
            p.addMemberU64(TolviPackedString("channelId"), 77);
        });
    EXPECT_EQ(int32_t(E_index_out_of_range), bogus.errorCode);
    // The answer carries the code; the log line names the argument that was at fault.
    EXPECT_NE(std::string::npos, log.text.str().find("channelId is not a valid channel"));
    // The registry, the engine's slot and probe make three: neither refused request has used up a
    // slot.
    EXPECT_EQ(3u, gi.tableSize());
}

TEST(TolviGlobalInstanceRouting, UnknownTargetsAreAnsweredOrDropped) {
    LogCapture log;
    // The registry gets a pointer to the proxy, so the proxy is declared first and outlives it.
    RecordingProxy proxy;
    TolviGlobalInstance gi;
    auto client = makeClient(gi, "client.a");
    const TolviMessageView answer = call(*client, "instance_ping", 42);
    EXPECT_EQ(int32_t(E_unknown_instance_id), answer.errorCode);
    EXPECT_EQ("unknown instance id in tolviHandleMessage(), instance id not registered in instance registry",
              answer.params);
    EXPECT_NE(std::string::npos,
              log.text.str().find("TolviGlobalInstance::tolviHandleMessage(): unknown instance id 42\n"));

    // A notification and a response to an unknown id: a log line each, nothing delivered anywhere.
    gi.setTolviProxyInterface(&proxy);
    TolviRequest note("instance_ping", 43);
    // Makes it a notification. Without a waiting caller there is nobody to answer, so the unknown
    // target is only logged and the call returns 0.
    note.expectResponse = false;
    note.finish();
    EXPECT_EQ(0u, gi.tolviHandleMessage(note.message.begin));
    TolviU64Buffer response;
    // The upper 32 bits of a request id name the instance that asked, and a response is routed by
    // them: 44 << 32 | 1 is 188978561025 and leads to instance 44.
    writeErrorResponse(response, uint64_t(44) << 32 | 1, E_io_error, "late");
    EXPECT_EQ(0u, gi.tolviHandleMessage(response.begin));
    // The target is looked up before the proxy is asked, so a message to an unknown id does not
    // reach the proxy.
    EXPECT_TRUE(proxy.seen.empty());
    EXPECT_NE(std::string::npos, log.text.str().find("unknown instance id 43\n"));
    EXPECT_NE(std::string::npos, log.text.str().find("unknown instance id 44\n"));
}

TEST(TolviGlobalInstanceRouting, AWordThatIsNoMessageHeaderIsRefusedUndelivered) {
    RecordingProxy proxy;
    TolviGlobalInstance gi;
    gi.setTolviProxyInterface(&proxy);
    // The first two fail by their kind. The third has the kind of a request in its top byte, so
    // its length has to be checked as well before a target is read from it.
    const uint64_t notHeaders[][4] = {
        {0xB000000000000004ull, 0, 0, 0}, // an Object
        {0x0000000000000004ull, 0, 0, 0}, // a number
        {0xE000000000000002ull, 0, 0, 0}, // a header too short to name a target
    };
    for (const auto& words : notHeaders) {
        try {
            gi.tolviHandleMessage(words);
            ADD_FAILURE() << "accepted " << std::hex << words[0];
        } catch (const TolviErrorException& e) {
            EXPECT_EQ(int32_t(E_u64json_encoding_error), e.getErrorCode());
        }
    }
    // The header is checked before the proxy comes into play; it sees none of the three.
    EXPECT_TRUE(proxy.seen.empty());
}

TEST(TolviGlobalInstanceRouting, TheProxyGetsEveryMessageWithItsWordCountUntilRemoved) {
    RecordingProxy proxy;
    TolviGlobalInstance gi;
    auto a = makeClient(gi, "client.a");
    auto b = makeClient(gi, "client.b");
    gi.setTolviProxyInterface(&proxy);
    // One ping gives two messages, the request to b and the response to a, and both pass through
    // the proxy in that order.
    EXPECT_EQ(0, call(*a, "instance_ping", b->getInstanceId(), [](TolviU64JsonWriter& p) {
                     p.addMemberU64(TolviPackedString("payload"), 7);
                 }).errorCode);
    ASSERT_EQ(2u, proxy.seen.size());
    EXPECT_EQ(b->getInstanceId(), proxy.targets[0]);
    // The proxy is told the length of the message in words; it has to match the words that were
    // recorded from it.
    EXPECT_EQ(proxy.seen[0].words.size(), proxy.wordCounts[0]);
    EXPECT_EQ(a->getInstanceId(), proxy.targets[1]);
    EXPECT_EQ(0xE2u, proxy.seen[1].kind);
    // The proxy does not change this: the calling thread has no message queue, with or without a
    // proxy and for either value of the flag.
    EXPECT_EQ(uint32_t(E_current_thread_does_not_have_a_message_queue), gi.processAsyncMessages(false));

    gi.setTolviProxyInterface(nullptr);
    // Without a proxy, messages go straight to their target again: the ping still succeeds while
    // the proxy's record stays at two.
    EXPECT_EQ(0, call(*a, "instance_ping", b->getInstanceId()).errorCode);
    EXPECT_EQ(2u, proxy.seen.size());
    EXPECT_EQ(uint32_t(E_current_thread_does_not_have_a_message_queue), gi.processAsyncMessages(true));
}

// A peer without an instance calls under a caller id that names its channel: the answer goes to
// that channel, and to nobody once the channel is gone.
TEST(TolviGlobalInstanceChannels, AnswersToAChannelCallerGoToItsChannel) {
    LogCapture log;
    TolviGlobalInstance gi;
    // The bystander is registered ahead of the peer, so an answer sent to the wrong channel, such
    // as the first in the table, would show up there.
    RecordingChannel bystander, peer;
    gi.registerTransportChannel(&bystander);
    const uint64_t channel = gi.registerTransportChannel(&peer);
    // The caller id of the channel takes the place an instance id has otherwise, the upper 32
    // bits; the lower half is the caller's own number for the request.
    const uint64_t id = (channelCallerId(channel) << 32) | 1;
    const auto ping = [&] {
        TolviU64Buffer words;
        // Built from JSON text as a peer would send it, since a peer without an instance has no
        // call state to build a request with.
        parseJsonIntoU64Json(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                 R"(,"method":"instance_ping","params":{"instId":0,"payload":5}})",
                             &words);
        gi.tolviHandleMessage(words.begin);
    };
    ping();
    const std::vector<TolviMessageView> got = peer.snapshot();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0xE2u, got[0].kind);
    // The id comes back whole, so the peer can match the answer to its request by the lower half.
    EXPECT_EQ(id, got[0].requestId);
    EXPECT_EQ("5", got[0].params);
    gi.unregisterChannel(channel);
    ping();
    ping();
    EXPECT_EQ(1u, peer.snapshot().size());
    EXPECT_TRUE(bystander.snapshot().empty());
    // One line for the channel, however many answers it leaves behind.
    const std::string text = log.text.str();
    const size_t first = text.find("for closed channel");
    EXPECT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, text.find("for closed channel", first + 1)) << text;
}

TEST(TolviGlobalInstanceChannels, AChannelOfTwoInstancesGoesWithTwoRemovedEvents) {
    TolviGlobalInstance gi;
    RegistryWatcher watcher(gi);
    RecordingChannel peer;
    const uint64_t channel = gi.registerTransportChannel(&peer);
    // Two variables with the same text: the registration may change the string it is given, and
    // two ends up as client.remote_1.
    std::string one = "client.remote", two = "client.remote";
    const uint64_t id1 = gi.registerInstanceAndGenerateEvent(one, channel, false, &peer);
    const uint64_t id2 = gi.registerInstanceAndGenerateEvent(two, channel, true, &peer);
    EXPECT_EQ("client.remote_1", two);
    // Each remote instance subscribes to the registry changes: it must not hear of its own removal.
    for (uint64_t id : {id1, id2}) {
        TolviRequest create("eventStream_create", 0);
        // Source 0 is the registry itself, so each remote instance gets a stream of registry
        // changes over the shared channel.
        create.params().addMemberU64(TolviPackedString("evSrcId"), 0);
        create.params().addMemberU64(TolviPackedString("ecInstId"), id);
        TolviInstance::callFunction(watcher.instance->callState(), create, true);
    }
    watcher.events.clear();
    // Creating the streams may already have put messages on the channel; only what comes after
    // this point counts.
    const size_t before = peer.snapshot().size();

    // Takes the instances of the channel away one by one, in the order of their registration here,
    // with one event each, before the channel itself is freed.
    gi.unregisterChannel(channel);
    ASSERT_EQ(2u, watcher.events.size());
    EXPECT_EQ("removed " + std::to_string(id1) + " client.remote @0", watcher.events[0]);
    EXPECT_EQ("removed " + std::to_string(id2) + " client.remote_1 @0", watcher.events[1]);
    // The peer's streams: id2's hears of id1's removal, id1's of nothing.
    const std::vector<TolviMessageView> toPeer = peer.snapshot();
    // Two removals bring one message: id2 hears that id1 has gone, and by the time id2 is removed
    // neither stream is left to tell.
    ASSERT_EQ(before + 1, toPeer.size());
    EXPECT_EQ(id2, toPeer.back().instId);
    EXPECT_NE(std::string::npos, toPeer.back().params.find("\"INST_ID\":" + std::to_string(id1)));
    EXPECT_EQ("", gi.instanceNameOf(id1));
    EXPECT_EQ("", gi.instanceNameOf(id2));

    RecordingChannel next;
    // The slot goes to the next channel at once, so no instance of the old one may still point to
    // it.
    EXPECT_EQ(channel, gi.registerChannel(&next));
    try {
        gi.unregisterChannel(999);
        ADD_FAILURE() << "unknown channel accepted";
    } catch (const TolviErrorException& e) {
        EXPECT_EQ(int32_t(E_index_out_of_range), e.getErrorCode());
    }
}

TEST(TolviGlobalInstanceChannels, UnregisteringAChannelGoesOnPastAFailedInstance) {
    LogCapture log;
    TolviGlobalInstance gi;
    RegistryWatcher watcher(gi);
    RecordingChannel peer;
    const uint64_t channel = gi.registerTransportChannel(&peer);
    std::string first = "client.p", second = "client.q", third = "client.r";
    const uint64_t id1 = gi.registerInstanceAndGenerateEvent(first, channel, false, &peer);
    const uint64_t id2 = gi.registerInstanceAndGenerateEvent(second, channel, false, &peer);
    const uint64_t id3 = gi.registerInstanceAndGenerateEvent(third, channel, false, &peer);
    // Someone else removes the second instance while the first one's removal is announced.
    bool done = false;
    // done is set before the nested call, because removing id2 brings another event into this same
    // callback while the first is still being handled.
    watcher.onEvent = [&](const std::map<std::string, TolviValue>& fields) {
        if (done || fields.at("INST_ID").number != id1) return;
        done = true;
        EXPECT_EQ(
            0, call(*watcher.instance, "instanceRegistry_unregisterInstance", 0, [&](TolviU64JsonWriter& p) {
                   p.addMemberU64(TolviPackedString("aInstId"), id2);
               }).errorCode);
    };
    // While id1 is removed, the hook removes id2. The attempt on id2 then fails and is logged, and
    // the removal goes on to id3 and the channel.
    gi.unregisterChannel(channel);
    EXPECT_EQ("", gi.instanceNameOf(id3));
    EXPECT_NE(std::string::npos,
              log.text.str().find("unregistering instance " + std::to_string(id2) + " failed"));
    RecordingChannel next;
    // Getting the same slot back shows that the channel was freed in spite of the failure along
    // the way.
    EXPECT_EQ(channel, gi.registerChannel(&next));
}

// Refuses to deliver the unregistration of one instance.
class RefusingProxy : public RecordingProxy {
public:
    // Stands between the registry and the target. Throwing here makes a single delivery fail with
    // the chosen code, while the other messages are recorded and passed on by the base class.
    void tolviHandleMessage(TolviInterface* target, uint64_t instanceId, const uint64_t* message,
                            uint64_t receivedWords) override {
        const TolviMessageView view = viewMessage(message);
        if (view.method == "instanceRegistry_unregisterInstance" &&
            view.params.find("\"aInstId\":" + std::to_string(refused)) != std::string::npos)
            throw TolviErrorExceptionCString(code, "not delivered");
        RecordingProxy::tolviHandleMessage(target, instanceId, message, receivedWords);
    }
    // Set by the test once the registry has handed out the id, before the proxy is put in place.
    uint64_t refused = 0;
    int32_t code = E_io_error;
};

// A refusal is logged, except the one of a simulation that shuts down (E_not_connected): there
// the instance leaves with its channel as it should.
class UnregistrationRefused : public testing::TestWithParam<int32_t> {};

TEST_P(UnregistrationRefused, TheInstanceLeavesWithItsChannel) {
    LogCapture log;
    // Declared before the registry, which holds a pointer to it until that is set back to null
    // below.
    RefusingProxy proxy;
    proxy.code = GetParam();
    TolviGlobalInstance gi;
    RegistryWatcher watcher(gi);
    RecordingChannel peer;
    const uint64_t channel = gi.registerTransportChannel(&peer);
    std::string name = "client.stuck";
    const uint64_t stuck = gi.registerInstanceAndGenerateEvent(name, channel, false, &peer);
    proxy.refused = stuck;
    gi.setTolviProxyInterface(&proxy);
    // The request to unregister the instance is refused on its way, yet the channel must not leave
    // an entry behind that points to a receiver about to go.
    gi.unregisterChannel(channel);
    gi.setTolviProxyInterface(nullptr);
    // Both sides are booleans: a log line has to be there for E_io_error and has to be missing for
    // E_not_connected.
    EXPECT_EQ(GetParam() != E_not_connected,
              log.text.str().find("unregistering instance " + std::to_string(stuck) + " failed") !=
                  std::string::npos)
        << log.text.str();
    EXPECT_EQ("", gi.instanceNameOf(stuck));
    // The event is announced even though the regular request did not get through, so watchers do
    // not keep a stale entry.
    EXPECT_EQ("removed " + std::to_string(stuck) + " client.stuck @0", watcher.events.back());
    // The channel's next owner gets nothing meant for the instance that was there.
    RecordingChannel next;
    EXPECT_EQ(channel, gi.registerChannel(&next));
    // The new channel sits in the slot of the old one. If the instance had stayed in the table,
    // this ping would arrive at next instead of being answered with an error.
    EXPECT_EQ(int32_t(E_unknown_instance_id), call(*watcher.instance, "instance_ping", stuck).errorCode);
    EXPECT_TRUE(next.snapshot().empty());
}

// One code that is logged and the one that is passed over in silence; both have to end in the same
// state of the registry.
INSTANTIATE_TEST_SUITE_P(Codes, UnregistrationRefused, testing::Values(int32_t(E_io_error), int32_t(E_not_connected)));

// Both hooks call back into the registry in the middle of a registration. This works only if it
// does not hold on to its table while it asks for the time or announces an event.
TEST(TolviGlobalInstanceRegistry, CallbacksAndTheEngineMayUseTheRegistryWhileItChanges) {
    TolviGlobalInstance gi;
    FakeEngine engine(gi);
    // The engine asks the registry while it answers for the time of an "added" event.
    engine.beforeGetAnswer = [&] {
        EXPECT_EQ(0, call(engine.instance, "instanceRegistry_getList", 0).errorCode);
    };
    RegistryWatcher watcher(gi);
    std::string seenName;
    watcher.onEvent = [&](const std::map<std::string, TolviValue>& fields) {
        // The lookup runs inside the "added" callback, so the new instance must already be in the
        // table when its event goes out.
        const TolviMessageView info = call(
            *watcher.instance, "instanceRegistry_getInstanceInfoByInstId", 0, [&](TolviU64JsonWriter& p) {
                p.addMemberU64(TolviPackedString("aInstId"), fields.at("INST_ID").number);
            });
        seenName = info.params;
    };
    auto late = makeClient(gi, "client.late");
    EXPECT_EQ("{\"instId\":" + std::to_string(late->getInstanceId()) + ",\"instName\":\"client.late\"}",
              seenName);
    // The time 1234 comes from the fake engine. Without an engine the events of the other tests
    // carry @0.
    EXPECT_EQ("added " + std::to_string(late->getInstanceId()) + " client.late @1234", watcher.events.back());
}

TEST(TolviGlobalInstanceRegistry, ListsAndLookups) {
    TolviGlobalInstance gi;
    // The three clients get the ids 2, 3 and 4 in this order; the texts below rely on it.
    auto ram = makeClient(gi, "component.root.ram");
    auto bank = makeClient(gi, "component.root.ram.bank0");
    auto other = makeClient(gi, "component.root.ramdevice");
    const TolviMessageView list = call(*ram, "instanceRegistry_getList", 0, [](TolviU64JsonWriter& p) {
        // The prefix is matched by whole parts of the dotted name: ram.bank0 belongs to ram, while
        // ramdevice does not, although it starts with the same letters.
        p.addMemberString(TolviPackedString("prefix"), "component.root.ram");
    });
    EXPECT_EQ("[{\"instId\":2,\"instName\":\"component.root.ram\"},{\"instId\":3,\"instName\":"
              "\"component.root.ram.bank0\"}]",
              list.params);
    const std::vector<InstanceInfo>& all = ram->getInstanceList();
    // The registry and three clients. The empty slot of the engine is left out, so index 3 of the
    // list holds id 4.
    ASSERT_EQ(4u, all.size());
    EXPECT_EQ("framework.GlobalInstance", all[0].instName);
    EXPECT_EQ(4u, all[3].properties.at("instId").number);

    EXPECT_EQ("{\"instId\":4,\"instName\":\"component.root.ramdevice\"}",
              call(*ram, "instanceRegistry_getInstanceInfoByName", 0, [](TolviU64JsonWriter& p) {
                  p.addMemberString(TolviPackedString("instName"), "component.root.ramdevice");
              }).params);
    // Frees id 4. Both lookups must then fail, by id and by name, each with an error of its own.
    other.reset();
    const TolviMessageView freed =
        call(*ram, "instanceRegistry_getInstanceInfoByInstId", 0,
             [](TolviU64JsonWriter& p) { p.addMemberU64(TolviPackedString("aInstId"), 4); });
    EXPECT_EQ(int32_t(E_unknown_instance_id), freed.errorCode);
    EXPECT_EQ("instance with this id is not registered in the instance registry", freed.params);
    const TolviMessageView byName =
        call(*ram, "instanceRegistry_getInstanceInfoByName", 0, [](TolviU64JsonWriter& p) {
            p.addMemberString(TolviPackedString("instName"), "component.root.ramdevice");
        });
    EXPECT_EQ(int32_t(E_unknown_instance_name), byName.errorCode);
    // The registry itself cannot be removed.
    EXPECT_EQ(int32_t(E_unsupported_argument_value),
              call(*ram, "instanceRegistry_unregisterInstance", 0, [](TolviU64JsonWriter& p) {
                  p.addMemberU64(TolviPackedString("aInstId"), 0);
              }).errorCode);
    EXPECT_EQ("framework.GlobalInstance", gi.instanceNameOf(0));
}

// One peer connection cannot fill the registry for every other client: its names and its number of
// instances are bounded, with a clear error, and what it frees it may take again.
TEST(TolviGlobalInstanceChannels, APeerConnectionHoldsABoundedShareOfTheRegistry) {
    TolviGlobalInstance gi;
    RecordingChannel peer, other;
    const uint64_t channel = gi.registerTransportChannel(&peer);
    const uint64_t otherChannel = gi.registerTransportChannel(&other);
    // Takes the name by value, since the registration may write to it, and turns the outcome into
    // a code. The cast at the end gives both returns the same type, which the lambda needs.
    auto refusal = [&](std::string name, uint64_t on) {
        try {
            gi.registerInstanceAndGenerateEvent(name, on, true, &peer);
        } catch (const TolviErrorException& e) {
            return e.getErrorCode();
        }
        return int32_t(E_ok);
    };
    EXPECT_EQ(refusal(std::string(TolviGlobalInstance::kMaxInstanceNameBytes + 1, 'n'), channel),
              int32_t(E_unsupported_argument_value));
    // Exactly the longest name allowed is accepted, and this instance already takes one of the
    // places of the connection.
    EXPECT_EQ(refusal(std::string(TolviGlobalInstance::kMaxInstanceNameBytes, 'n'), channel), int32_t(E_ok));
    std::vector<uint64_t> ids;
    // Starts at 1 because of the instance with the long name. With a limit of 10 the loop would
    // add 9, and the connection would be exactly full.
    for (uint32_t i = 1; i < TolviGlobalInstance::kMaxInstancesPerConnection; ++i) {
        std::string name = "peer.x";
        ids.push_back(gi.registerInstanceAndGenerateEvent(name, channel, true, &peer));
    }
    // The name is short and unused, so the number of instances is the one reason left to refuse
    // it.
    EXPECT_EQ(refusal("peer.one.too.many", channel), int32_t(E_index_out_of_range));
    EXPECT_EQ(refusal("other.client", otherChannel), int32_t(E_ok)) << "another connection is not affected";
    // A client in the same process still finds room while one connection is at its limit.
    auto local = makeClient(gi, "client.local");
    EXPECT_TRUE(local->isRegistered());

    // Freed by an unregistration, a place can be taken again; the channel's end frees them all.
    TolviInstance probe(&gi, "client.probe", kTolviThrowOnFailedRegistration);
    // Gives back one place. The two attempts that follow show that it is exactly one: the first
    // fits and the second is refused.
    EXPECT_EQ(0, call(probe, "instanceRegistry_unregisterInstance", 0, [&](TolviU64JsonWriter& p) {
                     p.addMemberU64(TolviPackedString("aInstId"), ids.back());
                 }).errorCode);
    EXPECT_EQ(refusal("peer.again", channel), int32_t(E_ok));
    EXPECT_EQ(refusal("peer.again.too.many", channel), int32_t(E_index_out_of_range));
    gi.unregisterChannel(channel);
    // The channel slot may be the same as before, but the count starts anew, so nothing is carried
    // over from the connection that ended.
    const uint64_t reused = gi.registerTransportChannel(&peer);
    EXPECT_EQ(refusal("peer.after", reused), int32_t(E_ok));
}

// A peer's instance that goes while an answer to one of its requests is on its way keeps its id
// from the next instance until the answer has passed: the answer reaches nobody.  Then the id is
// handed out again, last freed first as always.
TEST(TolviGlobalInstanceChannels, AnIdWithAnAnswerDueGoesToNoOtherInstanceUntilItPassed) {
    TolviGlobalInstance gi;
    TolviInstance probe(&gi, "client.probe", kTolviThrowOnFailedRegistration);
    RecordingChannel asking, answering, later;
    const uint64_t askChannel = gi.registerTransportChannel(&asking);
    const uint64_t answerChannel = gi.registerTransportChannel(&answering);
    const uint64_t laterChannel = gi.registerTransportChannel(&later);
    // Takes the name by value to have a variable for the reference parameter, so the calls below
    // can pass literals.
    auto registerOn = [&](std::string name, uint64_t channel, RecordingChannel& receiver) {
        return gi.registerInstanceAndGenerateEvent(name, channel, false, &receiver);
    };
    // Feeds text in as if it came from a connection, for requests and responses alike; the
    // registry takes the target from the message.
    auto route = [&](const std::string& json) {
        TolviU64Buffer words;
        parseJsonIntoU64Json(json, &words);
        gi.tolviHandleMessage(words.begin);
    };
    const uint64_t asker = registerOn("peer.asker", askChannel, asking);
    const uint64_t answerer = registerOn("peer.answerer", answerChannel, answering);
    // probe is 2, so the asker is 3 and the answerer 4. The request id is 3 << 32 | 1, which is
    // 12884901889.
    const std::string id = std::to_string((asker << 32) | 1);
    route(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"instance_ping","params":{"instId":)" +
          std::to_string(answerer) + R"(,"payload":1}})");
    // The recording channel keeps the request without answering, so from here on an answer for the
    // asker is due.
    ASSERT_EQ(answering.snapshot().size(), 1u);
    EXPECT_EQ(0, call(probe, "instanceRegistry_unregisterInstance", 0, [&](TolviU64JsonWriter& p) {
                     p.addMemberU64(TolviPackedString("aInstId"), asker);
                 }).errorCode);
    const uint64_t late = registerOn("peer.late", laterChannel, later);
    // Last freed first would give 3 here. With the answer still due, the instance gets the new id
    // 5 instead.
    EXPECT_NE(late, asker);
    // The response arrives for an instance that has gone. It reaches neither the old channel nor
    // the new one, and with it the id 3 is released.
    route(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":"meant for the asker"})");
    EXPECT_TRUE(asking.snapshot().empty());
    EXPECT_TRUE(later.snapshot().empty());
    EXPECT_EQ(registerOn("peer.next", laterChannel, later), asker);
    // Without an answer due, a freed id is free at once.
    EXPECT_EQ(0, call(probe, "instanceRegistry_unregisterInstance", 0, [&](TolviU64JsonWriter& p) {
                     p.addMemberU64(TolviPackedString("aInstId"), late);
                 }).errorCode);
    // Nothing was asked under id 5, so it can go to the next instance without a wait.
    EXPECT_EQ(registerOn("peer.after", laterChannel, later), late);
}

TEST(TolviGlobalInstanceChannels, InProcessIsKnownPerInstance) {
    TolviGlobalInstance gi;
    auto local = makeClient(gi, "client.local");
    RecordingChannel peer;
    const uint64_t channel = gi.registerTransportChannel(&peer);
    std::string name = "client.remote";
    const uint64_t remote = gi.registerInstanceAndGenerateEvent(name, channel, false, &peer);
    EXPECT_TRUE(gi.isInProcessInstance(0));
    EXPECT_TRUE(gi.isInProcessInstance(local->getInstanceId()));
    EXPECT_FALSE(gi.isInProcessInstance(remote));
    // The engine's slot is empty here, and an empty slot is not in process, although the number
    // lies within the table.
    EXPECT_FALSE(gi.isInProcessInstance(1));
    EXPECT_FALSE(gi.isInProcessInstance(12345));
    // The largest value checks that the id is not cut down to a small index or wrapped around
    // before it is compared with the table size.
    EXPECT_FALSE(gi.isInProcessInstance(~uint64_t(0)));
    // Instances ask their connection, unless a predicate stands in for it.
    EXPECT_TRUE(local->isInProcessInstance(local->getInstanceId()));
    EXPECT_FALSE(local->isInProcessInstance(remote));
    local->setInProcessPredicate([](uint64_t id) { return id == 77; });
    EXPECT_TRUE(local->isInProcessInstance(77));
    // Instance 0 was in process a moment ago. The predicate is not an addition: once set, it alone
    // decides.
    EXPECT_FALSE(local->isInProcessInstance(0));
    // Has no registry to ask and no predicate, so the answer is false even for 0.
    TolviInstance alone(nullptr, "alone", 0);
    EXPECT_FALSE(alone.isInProcessInstance(0));
    gi.unregisterChannel(channel);
    EXPECT_FALSE(gi.isInProcessInstance(remote));
}

TEST(TolviGlobalInstanceShutdown, EnterComesBeforeLeaveWithOneTime) {
    std::vector<std::string> heard;
    // Held by pointer so that the test can end the registry at a chosen point and look at the peer
    // afterwards.
    std::unique_ptr<TolviGlobalInstance> gi(new TolviGlobalInstance);
    RecordingChannel peer;
    const uint64_t channel = gi->registerTransportChannel(&peer);
    std::string name = "client.peer";
    const uint64_t id = gi->registerInstanceAndGenerateEvent(name, channel, false, &peer);
    TolviInstance& own = gi->ownInstance();
    // The leave event is subscribed before the enter event, so the order seen at the end cannot
    // come from the order of the subscriptions.
    for (uint64_t evSrcId : {2, 1}) {
        TolviRequest create("eventStream_create", 0);
        create.params().addMemberU64(TolviPackedString("evSrcId"), evSrcId);
        create.params().addMemberU64(TolviPackedString("ecInstId"), id);
        // Source 1 reports to ec_enter and source 2 to ec_leave; the method names tell the two
        // events apart in the record.
        create.params().addMemberString(TolviPackedString("ecFunc"), evSrcId == 1 ? "ec_enter" : "ec_leave");
        ASSERT_TRUE(TolviInstance::callFunction(own.callState(), create, false));
    }
    const size_t before = peer.snapshot().size();
    // The destructor sends both events while the peer's channel can still receive them.
    gi.reset();
    const std::vector<TolviMessageView> got = peer.snapshot();
    ASSERT_EQ(before + 2, got.size());
    EXPECT_EQ("ec_enter", got[before].method);
    EXPECT_EQ("ec_leave", got[before + 1].method);
    // There is no engine to ask for the time, so both events carry 0.
    EXPECT_NE(std::string::npos, got[before].params.find("\"time\":0"));
    EXPECT_NE(std::string::npos, got[before + 1].params.find("\"time\":0"));
}

TEST(TolviGlobalInstanceShutdown, RegisteredInstancesTakeLeaveAsUnregistration) {
    std::unique_ptr<TolviGlobalInstance> gi(new TolviGlobalInstance);
    auto client = makeClient(*gi, "client.a");
    ASSERT_TRUE(client->isRegistered());
    gi.reset();
    // The client outlives its registry. It has to know that it is no longer registered, because
    // its own destructor runs after the registry is gone.
    EXPECT_FALSE(client->isRegistered());
}

// Peers' instances come and go on two threads at once (two connections' threads): every event
// reaches the watchers whole, one after the other.
TEST(TolviGlobalInstanceRegistry, EventsOfTwoThreadsStayWhole) {
    TolviGlobalInstance gi;
    RegistryWatcher watcher(gi);
    RecordingChannel peer;
    const uint64_t channel = gi.registerTransportChannel(&peer);
    std::string remote = "client.remote";
    const uint64_t remoteId = gi.registerInstanceAndGenerateEvent(remote, channel, false, &peer);
    TolviRequest create("eventStream_create", 0);
    create.params().addMemberU64(TolviPackedString("evSrcId"), 0);
    // The remote instance gets the same events over its channel, so delivery to a callback and
    // delivery to a peer are both watched.
    create.params().addMemberU64(TolviPackedString("ecInstId"), remoteId);
    TolviInstance::callFunction(watcher.instance->callState(), create, true);
    // Drops the "added" event of the remote instance, so that the counts below cover the two
    // threads alone.
    watcher.events.clear();
    const size_t before = peer.snapshot().size();

    const int rounds = 400;
    // One round is a connection in short: a channel, an instance on it, then the end of the
    // channel, which removes the instance. That makes one added and one removed event.
    auto churn = [&](const char* prefix) {
        RecordingChannel own;
        for (int i = 0; i < rounds; ++i) {
            const uint64_t ch = gi.registerTransportChannel(&own);
            std::string name = prefix + std::to_string(i % 4);
            gi.registerInstanceAndGenerateEvent(name, ch, true, &own);
            gi.unregisterChannel(ch);
        }
    };
    std::thread other(churn, "client.t");
    // The second run uses the test's own thread, with another prefix, so the two threads do not
    // compete for the same names.
    churn("client.u");
    other.join();

    // Two threads with 400 rounds and two events each give 1600. The vector has no lock of its
    // own, so it relies on the registry announcing one event after the other.
    ASSERT_EQ(size_t(4 * rounds), watcher.events.size());
    int added = 0, removed = 0;
    for (const std::string& e : watcher.events) {
        // The space belongs to the comparison: a line put together from two events would count in
        // neither group, and the sums would fall short.
        if (e.compare(0, 6, "added ") == 0) ++added;
        if (e.compare(0, 8, "removed ") == 0) ++removed;
    }
    EXPECT_EQ(2 * rounds, added);
    EXPECT_EQ(2 * rounds, removed);
    const std::vector<TolviMessageView> toPeer = peer.snapshot();
    ASSERT_EQ(before + 4 * rounds, toPeer.size());
    for (size_t i = before; i < toPeer.size(); ++i) {
        EXPECT_EQ(remoteId, toPeer[i].instId);
        EXPECT_NE(std::string::npos, toPeer[i].params.find("\"INST_NAME\":\"client.")) << toPeer[i].params;
    }
    // The peer is declared after the registry and destroyed before it, so its channel is taken out
    // first.
    gi.unregisterChannel(channel);
}

// A receiver that holds a message until it is let go.
class HoldingChannel final : public TolviInterface {
public:
    // Reports that it was entered, then spins until the test lets go. The counter is touched after
    // the wait, which needs the object to exist until the delivery has ended.
    uint32_t tolviHandleMessage(const uint64_t*) override {
        inside = true;
        while (!release)
            std::this_thread::yield();
        ++handled; // the receiver is still whole here
        return 0;
    }
    // Written on the sender's thread and read on the test's thread, release the other way round;
    // hence the atomics.
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<int> handled{0};
};

// A connection closing on one thread while another thread hands its receiver a message: the
// channel is freed (and so the receiver may be deleted) only after that delivery.
TEST(TolviGlobalInstanceChannels, UnregisteringWaitsForADeliveryUnderWay) {
    TolviGlobalInstance gi;
    // Lives on the heap so that the test can delete it at the moment a real connection would.
    std::unique_ptr<HoldingChannel> receiver(new HoldingChannel);
    const uint64_t channel = gi.registerTransportChannel(receiver.get());
    std::string name = "client.held";
    const uint64_t id = gi.registerInstanceAndGenerateEvent(name, channel, false, receiver.get());

    TolviRequest message("ec_anything", id); // the receiver answers nothing
    message.finish();
    // Runs on its own thread, because the call does not return until release is set.
    std::thread sender([&] { gi.tolviHandleMessage(message.message.begin); });
    // The closing must not start before the message is inside the receiver; otherwise there would
    // be no delivery to wait for.
    ASSERT_TRUE(vltest::waitUntil([&] { return receiver->inside.load(); }));

    std::atomic<bool> closed{false};
    // closed is set after unregisterChannel has returned, so it shows the end of the call and not
    // its start.
    std::thread closer([&] {
        gi.unregisterChannel(channel);
        closed = true;
    });
    // However long it is given, the unregistration does not end while the message is handled.
    EXPECT_FALSE(vltest::waitUntil([&] { return closed.load(); }, std::chrono::milliseconds(300)));
    // Lets the delivery finish, and with it the unregistration that was waiting for it; only then
    // can both threads be joined.
    receiver->release = true;
    closer.join();
    sender.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(1, receiver->handled.load());
    // Allowed from here on: once unregisterChannel has returned, the registry no longer calls this
    // receiver.
    receiver.reset();
    // The freed slot is handed out again and serves its new owner.
    RecordingChannel next;
    EXPECT_EQ(channel, gi.registerTransportChannel(&next));
}

TEST(TolviGlobalInstanceRouting, ThreadsRouteWhileOthersRegister) {
    TolviGlobalInstance gi;
    auto a = makeClient(gi, "client.a");
    auto b = makeClient(gi, "client.b");
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread pinger([&] {
        // Each round looks up both clients, b for the request and a for the response, while the
        // other thread changes the table.
        while (!stop) {
            TolviRequest ping("instance_ping", b->getInstanceId());
            if (!TolviInstance::callFunction(a->callState(), ping, false)) ++failures;
        }
    });
    for (int i = 0; i < 300; ++i)
        makeClient(gi, "client.churn" + std::to_string(i % 3));
    std::vector<std::unique_ptr<TolviInstance>> many;
    // Keeping 1500 clients forces the table to grow under the pings, whereas the loop before
    // reuses one slot over and over.
    for (int i = 0; i < 1500; ++i)
        many.push_back(makeClient(gi, "client.m" + std::to_string(i)));
    stop = true;
    pinger.join();
    EXPECT_EQ(0, failures.load());
    // The registry, the engine's slot, a and b make 4, plus 1500 clients. The slot used by the 300
    // short-lived ones was taken over by the first of them.
    EXPECT_EQ(1504u, gi.tableSize());
}

} // namespace
} // namespace gitest
