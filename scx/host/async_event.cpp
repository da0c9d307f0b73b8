#include "scx/host/async_event.h"

#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_proxy.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "framework/component/rebo_ports.h"

VKAsyncEvent::VKAsyncEvent(bool synchronous) : synchronous_(synchronous) {
    lock_.init();
    completion_.init(0, 0);
}

VKAsyncEvent::~VKAsyncEvent() {
    completion_.destroy();
    lock_.destroy();
}

uint32_t VKAsyncEvent::process() {
    if (!synchronous_) {
        uint32_t result = 0;
        if (state_ == Pending) {
            result = execute();
            state_ = Done;
        }
        delete this;
        return result;
    }
    lock_.lock();
    if (state_ == Abandoned) {
        lock_.unlock();
        delete this;
        return 0;
    }
    // The work runs under the lock: a waiter whose time ran out meanwhile finds it done.
    const uint32_t result = execute();
    state_ = Done;
    completion_.set();
    lock_.unlock();
    return result;
}

void VKAsyncEvent::reject() {
    if (!synchronous_) {
        delete this;
        return;
    }
    lock_.lock();
    if (state_ == Abandoned) {
        lock_.unlock();
        delete this;
        return;
    }
    state_ = Rejected;
    completion_.set();
    lock_.unlock();
}

bool VKAsyncEvent::wait(int32_t timeoutMilliseconds) {
    return waitForOutcome(timeoutMilliseconds) == Outcome::GaveUp;
}

VKAsyncEvent::Outcome VKAsyncEvent::waitForOutcome(int32_t timeoutMilliseconds) {
    if (!synchronous_) return Outcome::NotWaitable;
    bool signalled = false;
    if (timeoutMilliseconds > 0)
        signalled = completion_.waitFor(static_cast<uint32_t>(timeoutMilliseconds)) == 0;
    else if (timeoutMilliseconds == 0)
        signalled = completion_.wait() == 0;
    lock_.lock();
    if (signalled || state_ == Done || state_ == Rejected) {
        const Outcome outcome = state_ == Rejected ? Outcome::Rejected : Outcome::Completed;
        lock_.unlock();
        delete this;
        return outcome;
    }
    state_ = Abandoned;
    lock_.unlock();
    return Outcome::GaveUp;
}

VKRunnableREBOEvent::VKRunnableREBOEvent(vk::Runnable& runnable) : VKAsyncEvent(true), runnable_(&runnable) {}

uint32_t VKRunnableREBOEvent::execute() {
    if (runnable_) runnable_->run();
    return 0;
}

namespace scx {

TolviMessageAsyncEvent::TolviMessageAsyncEvent(tolvi::r0main::TolviInterface* target, uint64_t* message,
                                               tolvi::r0main::TolviInterface* router)
    : target_(target), router_(router), message_(message),
      global_(dynamic_cast<tolvi::r0main::TolviGlobalInstance*>(router)) {}

TolviMessageAsyncEvent::~TolviMessageAsyncEvent() {
    delete[] message_;
}

uint32_t TolviMessageAsyncEvent::process() {
    // Its connection may have closed, and freed the target, since the message was queued.
    if (target_ && message_ && global_)
        global_->deliverTo(target_, message_);
    else if (target_ && message_)
        target_->tolviHandleMessage(message_);
    delete this;
    return 0;
}

void TolviMessageAsyncEvent::answerNowhere(uint64_t channelId) {
    using namespace tolvi::r0main;
    if (!message_ || messageKind(message_[0]) != messageKind(kMessageRequest) ||
        messageLengthWords(message_[0]) < 3)
        return;
    if ((message_[1] >> 32) != channelCallerId(channelId)) return;
    message_[1] = (kClosedChannelCaller << 32) | (message_[1] & 0xFFFFFFFFu);
}

std::string TolviMessageAsyncEvent::method() const {
    using namespace tolvi::r0main;
    const uint64_t words = messageLengthWords(message_[0]);
    if (words < 4 || messageKind(message_[0]) == messageKind(kMessageResponse)) return std::string();
    try {
        std::string name;
        TolviU64JsonReader reader(message_ + 3, message_ + words);
        reader.readString(name);
        return name;
    } catch (const TolviErrorException&) {
        return std::string();
    }
}

bool TolviMessageAsyncEvent::isShutdownRequest() const {
    return method() == "simulation_requestShutdown";
}

bool TolviMessageAsyncEvent::isRegistration() const {
    return message_ && message_[2] == 0 && method() == "instanceRegistry_registerInstance";
}

void TolviMessageAsyncEvent::deliverAnswer(const uint64_t* answer) {
    try {
        router_->tolviHandleMessage(answer);
    } catch (const std::exception&) {
        // The caller is gone as well.
    }
}

void TolviMessageAsyncEvent::reject() {
    refuse(false);
}

void TolviMessageAsyncEvent::refuseBusy() {
    refuse(true);
}

void TolviMessageAsyncEvent::refuse(bool busy) {
    using namespace tolvi::r0main;
    const unsigned kind = message_ ? messageKind(message_[0]) : 0;
    // A response only wakes the caller waiting for it: it is delivered even now.
    if (kind == messageKind(kMessageResponse) && target_) {
        try {
            target_->tolviHandleMessage(message_);
        } catch (const std::exception&) {
            // Nobody waits for it any more.
        }
    } else if (kind == messageKind(kMessageRequest) && router_ && messageLengthWords(message_[0]) >= 2) {
        if (busy) {
            TolviU64Buffer answer;
            writeErrorResponse(answer, message_[1], E_internal_error,
                               "Too many requests of this connection wait for the simulation: the request "
                               "was not delivered.");
            deliverAnswer(answer.begin);
        } else if (isShutdownRequest()) {
            // A shutdown asked for while one is under way is done already.
            TolviReceivedRequest request(message_, messageLengthWords(message_[0]));
            request.setNullResult();
            deliverAnswer(request.getResponse());
        } else {
            TolviU64Buffer answer;
            writeErrorResponse(answer, message_[1], E_not_connected,
                               "The simulation is shutting down: the request was not delivered.");
            deliverAnswer(answer.begin);
        }
    }
    delete this;
}

} // namespace scx
