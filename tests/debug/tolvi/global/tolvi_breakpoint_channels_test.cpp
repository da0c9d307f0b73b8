// Interception callbacks through a real global instance: the breakpoint service asks its own
// instance which requesters registered on an in-process channel, so a peer of a transport
// connection cannot hand the model an address to call even when it claims this process's pid.

#include "debug/tolvi/services/tolvi_instance_breakpoint.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "tests/debug/tolvi/global/global_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace gitest;

// A connection to the global instance whose channels are registered as a remote peer's, as a
// TCP adapter's are: what an instance behind it registers counts as out-of-process.
class RemoteConnection : public TolviConnectionInterface {
public:
    explicit RemoteConnection(TolviGlobalInstance& gi) : gi_(gi) {}
    uint32_t processAsyncMessages(bool wait) override { return gi_.processAsyncMessages(wait); }
    TolviInterface* getTolviInterface() override { return gi_.getTolviInterface(); }
    uint64_t registerChannel(TolviInterface* receiver) override {
        return gi_.registerTransportChannel(receiver);
    }
    void unregisterChannel(uint64_t channelId) override { gi_.unregisterChannel(channelId); }
    bool isInProcessInstance(uint64_t instId) const override { return gi_.isInProcessInstance(instId); }

private:
    TolviGlobalInstance& gi_;
};

TolviErrorCode accept(void*, BreakpointInfo&) {
    return E_ok;
}

TEST(BreakpointChannels, InterceptionOnlyFromInstancesOfInProcessChannels) {
    LogCapture log;
    TolviGlobalInstance gi;
    RemoteConnection remote(gi);
    TolviInstance model(&gi, "component.model", kTolviThrowOnFailedRegistration);
    TolviInstanceEvent events(&model);
    TolviInstanceBreakpoint service(&model);
    service.addBreakpointHitEventSource(events);
    service.setBreakpointSetDelegate(nullptr, &accept);
    // Both clients publish this process's pid, as every instance does.
    TolviInstance local(&gi, "client.local", kTolviThrowOnFailedRegistration);
    TolviInstance peer(&remote, "client.peer", kTolviThrowOnFailedRegistration);
    EXPECT_TRUE(gi.isInProcessInstance(local.getInstanceId()));
    EXPECT_FALSE(gi.isInProcessInstance(peer.getInstanceId()));

    const auto set = [&](TolviInstance& caller) {
        return call(caller, "breakpoint_set", model.getInstanceId(), [](TolviU64JsonWriter& p) {
            p.addMemberString("type", "code");
            p.addMemberU64("address", 0x1000);
            p.addMemberU64("spaceId", 1);
            TolviU64JsonWriter ip = p.addMemberObject("interceptionParams");
            ip.addMemberBool("interception", true);
            ip.addMemberU64("callback", 4096);
            ip.addMemberU64("userData", 7);
            ip.closeObject();
        });
    };
    EXPECT_EQ(set(local).errorCode, 0);
    const TolviMessageView refused = set(peer);
    EXPECT_EQ(refused.errorCode, E_error_setting_breakpoint);
    EXPECT_EQ(refused.params, "Intercept feature is not supported for out-of-process request");
}

} // namespace
