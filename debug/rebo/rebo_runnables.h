#pragma once
// The deferred debug calls that REBOBase hands to the simulation thread.  Each lives on the calling
// thread's stack for the duration of the hand-over and keeps the call's status; the status starts as
// a failure so that a runnable that never ran is not taken for a success.

#include "debug/rebo/rebo_base.h"

namespace vk {

class REBOMemWriteRunnable : public Runnable {
public:
    REBOMemWriteRunnable(REBOBase& target, ruravi::REBOAddrComplete_t address, uint32_t units, uint32_t unitSize,
                         const uint8_t* data, uint32_t* actual, int8_t doSideEffects)
        : target_(target), address_(address), units_(units), unitSize_(unitSize), data_(data), actual_(actual),
          doSideEffects_(doSideEffects) {}
    void run() override {
        result = target_.writeMemoryHere(address_, units_, unitSize_, data_, actual_, doSideEffects_);
    }

    ruravi::REBOReturn_t result = ruravi::REBO_STATUS_GeneralError;

private:
    REBOBase& target_;
    ruravi::REBOAddrComplete_t address_;
    uint32_t units_;
    uint32_t unitSize_;
    const uint8_t* data_;
    uint32_t* actual_;
    int8_t doSideEffects_;
};

class REBOMemReadRunnable : public Runnable {
public:
    REBOMemReadRunnable(REBOBase& target, ruravi::REBOAddrComplete_t address, uint32_t units, uint32_t unitSize,
                        uint8_t* data, uint32_t* actual, int8_t doSideEffects)
        : target_(target), address_(address), units_(units), unitSize_(unitSize), data_(data), actual_(actual),
          doSideEffects_(doSideEffects) {}
    void run() override { result = target_.doMemRead(address_, units_, unitSize_, data_, actual_, doSideEffects_); }

    ruravi::REBOReturn_t result = ruravi::REBO_STATUS_GeneralError;

private:
    REBOBase& target_;
    ruravi::REBOAddrComplete_t address_;
    uint32_t units_;
    uint32_t unitSize_;
    uint8_t* data_;
    uint32_t* actual_;
    int8_t doSideEffects_;
};

class REBOXfaceBypassRunnable : public Runnable {
public:
    REBOXfaceBypassRunnable(REBOBase& target, uint32_t commandLength, const char* command,
                            uint32_t maxResponseLength, char* response)
        : target_(target), commandLength_(commandLength), command_(command), maxResponseLength_(maxResponseLength),
          response_(response) {}
    void run() override {
        result = target_.handleBypassCommand(commandLength_, command_, maxResponseLength_, response_);
    }

    ruravi::REBOReturn_t result = ruravi::REBO_STATUS_GeneralError;

private:
    REBOBase& target_;
    uint32_t commandLength_;
    const char* command_;
    uint32_t maxResponseLength_;
    char* response_;
};

class REBOExecLoadApplicationRunnable : public Runnable {
public:
    REBOExecLoadApplicationRunnable(REBOBase& target, const char* filename, bool loadData, bool verbose,
                                    const char* parameters)
        : target_(target), filename_(filename), loadData_(loadData), verbose_(verbose), parameters_(parameters) {}
    void run() override { result = target_.doLoadApplication(filename_, loadData_, verbose_, parameters_); }

    ruravi::REBOReturn_t result = ruravi::REBO_STATUS_GeneralError;

private:
    REBOBase& target_;
    const char* filename_;
    bool loadData_;
    bool verbose_;
    const char* parameters_;
};

} // namespace vk
