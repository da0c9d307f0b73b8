#pragma once
// The instruction trace's listener on the debug target: it follows run, stop and breakpoint so that
// a stop writes out what the outputs hold, with a run-control line where the variant asks for one.

#include "framework/component/rebo.h"
#include "framework/util/ca_interface.h"
#include "plugins/builtin/trace_text_buffer.h"
#include "plugins/itrace/bervix_output.h"

#include <cstdint>
#include <cstdio>
#include <vector>

class BervixTrace;

class BervixREBOCallback : public ruravi::REBOCallbackObj {
public:
    enum : uint32_t { kStop = 0, kRun = 1, kBreakpoint = 2 };

    explicit BervixREBOCallback(BervixTrace* trace);
    ~BervixREBOCallback() override;
    BervixREBOCallback(const BervixREBOCallback&) = delete;
    BervixREBOCallback& operator=(const BervixREBOCallback&) = delete;

    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    // Stop, run and breakpoint are followed; other modes are ignored.
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    uint32_t lastMode() const { return lastMode_; }

    // Nothing else concerns the trace: neutral answers.
    uint32_t appliOpen(const char*, const char*) override { return 0xFFFFFFFFu; }
    void appliInput(uint32_t, uint32_t, uint32_t* actualCount, char*) override {
        if (actualCount) *actualCount = 0;
    }
    void appliOutput(uint32_t, uint32_t, uint32_t* actualCount, const char*) override {
        if (actualCount) *actualCount = 0;
    }
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 1; }
    void refresh(uint32_t) override {}

private:
    // Flushes the stream on a stop or breakpoint and, with the variant marker, writes the line.
    void writeRunControl(const bervix::OutputHandle& output, uint32_t mode, uint64_t timestamp, const char* name);

    BervixTrace* trace_;
    uint32_t lastMode_ = kRun;
    // The instruction counter at the last followed change, per tracer (the first stands for the
    // shared output).
    std::vector<uint64_t> savedCounts_;
    TraceTextBuffer line_;
    ruravi::CAInterfaceRegistry registry_;
};
