#include "plugins/itrace/bervix_run_control.h"

#include "framework/component/stop_reason.h"
#include "plugins/itrace/bervix_parts.h"

#include <algorithm>
#include <cerrno>
#include <vector>

BervixREBOCallback::BervixREBOCallback(BervixTrace* trace) : trace_(trace), registry_("BervixREBOCallback", true) {
    registry_.RegisterInterface(ruravi::REBOCallbackObj::kInterfaceName, ruravi::REBOCallbackObj::kInterfaceRevision,
                                this);
    line_.init(100);
}

BervixREBOCallback::~BervixREBOCallback() {
    line_.release();
}

ruravi::CAInterface* BervixREBOCallback::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    return registry_.ObtainInterface(ifName, minRev, actualRev);
}

void BervixREBOCallback::modeChange(uint32_t newMode, uint32_t) {
    if (newMode != kStop && newMode != kRun && newMode != kBreakpoint) return;
    // In a simulation the stop says whether any target's breakpoint made it (the followed target
    // hears only of its own): one line at the stop, none at the hit before it.
    if (vk::StopReasonInterface* reason = trace_->stopReason()) {
        if (newMode == kBreakpoint) return;
        if (newMode == kStop && reason->stoppedAtBreakpoint()) newMode = kBreakpoint;
    }
    lastMode_ = newMode;
    const auto& tracers = trace_->tracers();
    savedCounts_.resize(tracers.size(), 0);
    if (tracers.empty()) return;
    // A count that moved by none or one instruction since the last change has nothing new to show.
    const auto moved = [](uint64_t now, uint64_t saved) { return now != saved && now - saved != 1; };
    if (!trace_->flag(bervix::kTraceFilePerComp)) {
        if (!trace_->output()) return;
        const uint64_t now = trace_->instructionCounter;
        if (moved(now, savedCounts_[0])) writeRunControl(trace_->output(), newMode, now, "REBO");
        savedCounts_[0] = now;
        return;
    }
    // The tracers below a core (its atomic filters) share the core's file: one line per file.
    std::vector<std::FILE*> written;
    for (size_t n = 0; n < tracers.size(); ++n) {
        BervixTrace::PerComponent& tracer = *tracers[n];
        const uint64_t now = trace_->instructionCounter;
        std::FILE* stream = tracer.output() ? tracer.output().get() : nullptr;
        if (moved(now, savedCounts_[n]) && stream &&
            std::find(written.begin(), written.end(), stream) == written.end()) {
            writeRunControl(tracer.output(), newMode, trace_->batchTimestamp(), tracer.shortName().c_str());
            written.push_back(stream);
        }
        savedCounts_[n] = now;
    }
}

void BervixREBOCallback::writeRunControl(const bervix::OutputHandle& output, uint32_t mode, uint64_t timestamp,
                                         const char* name) {
    if (mode == kRun) return;
    std::FILE* stream = output.get();
    if (!bervix::flushOutput(output)) trace_->outputFailed(output, errno);
    if (!trace_->variantMarker()) return;
    line_.used = 0;
    bervix::appendRunControlLine(line_, timestamp, name, mode);
    if (std::fwrite(line_.data, 1, size_t(line_.used), stream) != size_t(line_.used))
        trace_->outputFailed(stream, errno);
}
