// The test router among in-process instances: calls re-enter on the calling thread, unknown targets
// are answered as the global instance answers them, late answers wait in the queue, and a caller
// that would wait for ever is told so instead.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "tests/support/tolvi_loopback_router.h"

#include <gtest/gtest.h>

namespace {

using namespace tolvi::r0main;
using namespace vltest;

TEST(TolviLoopbackRouter, SelfCallReentersOnTheCallingThread) {
    TolviLoopbackRouter router;
    int depth = 0;
    std::unique_ptr<TolviInstance> a;
    a = router.makeInstance("a", 5, [&](TolviIncomingCall& call) {
        uint64_t n = 0;
        call.request.getArgU64("n", n);
        ++depth;
        if (n > 0) {
            TolviRequest inner("count", 5);
            inner.params().addMemberU64("n", n - 1);
            ASSERT_TRUE(TolviInstance::callFunction(a->callState(), inner, true));
            call.request.beginResult().appendU64(inner.result.readU64() + 1);
        } else {
            call.request.beginResult().appendU64(100);
        }
    });
    TolviRequest outer("count", 5);
    outer.params().addMemberU64("n", 3);
    ASSERT_TRUE(TolviInstance::callFunction(a->callState(), outer, true));
    EXPECT_EQ(103u, outer.result.readU64());
    EXPECT_EQ(4, depth);
    EXPECT_EQ(8u, router.log.size()); // four requests, four responses
}

TEST(TolviLoopbackRouter, UnknownTargetAndHandlerErrors) {
    TolviLoopbackRouter router;
    TolviScriptedClient client(router, "client", 3);
    client.on("fail",
              [](TolviIncomingCall&) { throw TolviErrorExceptionCString(E_not_a_counter, "Not a counter"); });
    TolviRequest lost("anything", 42);
    EXPECT_FALSE(TolviInstance::callFunction(client.instance().callState(), lost, false));
    EXPECT_EQ(E_unknown_instance_id, lost.errorCode);
    TolviRequest failing("fail", 3);
    EXPECT_FALSE(TolviInstance::callFunction(client.instance().callState(), failing, false));
    EXPECT_EQ(E_not_a_counter, failing.errorCode);
    EXPECT_EQ("Not a counter", failing.errorMessage);
    // Without an action a request gets Null.
    TolviRequest plain("other", 3);
    EXPECT_TRUE(TolviInstance::callFunction(client.instance().callState(), plain, true));
    EXPECT_EQ(2u, client.calls.size());
    EXPECT_EQ("{\"instId\":3}", client.calls[1].params);
}

TEST(TolviLoopbackRouter, LateAnswerComesAfterQueuedWork) {
    TolviLoopbackRouter router;
    TolviScriptedClient client(router, "client", 3);
    std::vector<std::string> order;
    client.on("slow", [&](TolviIncomingCall& call) {
        call.router.post([&] { order.push_back("queued work"); });
        call.request.beginResult().appendString("late");
        call.answerLater = true;
        order.push_back("handler");
    });
    TolviRequest request("slow", 3);
    ASSERT_TRUE(TolviInstance::callFunction(client.instance().callState(), request, true));
    order.push_back("answered");
    EXPECT_EQ((std::vector<std::string>{"handler", "queued work", "answered"}), order);
    EXPECT_EQ("late", request.result.readString());
}

TEST(TolviLoopbackRouter, AnswerThatNeverComesFailsTheCall) {
    TolviLoopbackRouter router;
    TolviScriptedClient client(router, "client", 3);
    client.on("never", [](TolviIncomingCall& call) {
        call.answerLater = true;
        call.router.remove(4); // the caller is unknown when the answer is delivered
    });
    TolviInstance other(&router, &router, "other");
    router.add(other, 4);
    TolviRequest request("never", 3);
    // The queued answer goes nowhere; then nothing is left to run.
    EXPECT_THROW(TolviInstance::callFunction(other.callState(), request, true), TolviErrorException);
}

} // namespace
