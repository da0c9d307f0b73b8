/*
 * Runs the frame of an instruction trace: parameter values, the output stream that core tracers
 * can share, and the time stamps their lines are flushed with. The table rows behind
 * bervix::frameRow drive how parameters are described, read and written, so an id's kind decides
 * which member it reaches. Construction stores the values first and opens the output afterwards; a
 * later write of the trace-file name switches the stream at once and passes the new handle to the
 * registered tracers. Stream errors met here end in outputFailed, which reports the first one
 * only. The factory at the end lists the frame's parameters and creates the instances.
 */
#include "plugins/itrace/bervix_trace.h"

#include "plugins/itrace/bervix_per_component.h"
#include "plugins/itrace/bervix_run_control.h"

#include "framework/component/files_read.h"
#include "framework/component/rebo_types.h"
#include "framework/component/run_failure.h"
#include "framework/component/scheduler_interface.h"
#include "framework/component/time_conversion.h"
#include "framework/util/environment.h"
#include "framework/util/os.h"

#include <cerrno>
#include <cstring>

using bervix::OutputHandle;
using bervix::ParameterRow;
using bervix::ValueKind;

namespace {

// Frame ids run from 0 up to this bound and index flags_ directly, so every id from a caller is
// compared with it before use.
constexpr uint32_t kFrameParameters = bervix::kLastFrameParameter + 1;

ruravi::REBOParameterInfo_t frameInfo(uint32_t id) {
    const ParameterRow& row = bervix::frameRow(id);
    return ruravi::REBOParameterInfo_t(row.id, row.name, row.dataType, row.description, row.runTime ? 1 : 0,
                                       row.minimum, row.maximum, row.defaultValue, "");
}

// Both bounds belong to the range: with minimum 1 and maximum 8, the values 1 and 8 pass while 0
// and 9 do not.
bool inRange(const ParameterRow& row, int64_t value) {
    return value >= row.minimum && value <= row.maximum;
}

} // namespace

// A null name becomes an empty one, and null values leave the defaults. Flag defaults are copied
// from the table before the values are applied, because applyValues only touches the ids it is
// given.
BervixTrace::BervixTrace(const char* instanceName, uint32_t numValues, const ruravi::REBOParameterValue_t* values)
    : instanceName_(instanceName ? instanceName : ""), registry_("BervixTrace", true) {
    for (uint32_t id = 0; id < kFrameParameters; ++id) {
        const ParameterRow& row = bervix::frameRow(id);
        if (row.kind == ValueKind::Flag) flags_[id] = row.defaultValue != 0;
    }
    if (values) applyValues(numValues, values, Mode::Construction);
    // Opening waits until all values are in, since it depends on both the file name and the
    // per-component flag, and these may come in either order.
    openSharedOutput(traceFile_); // a failure is reported there; the instance goes on without an output
    // The second flag only counts together with the first, so it is cleared here, after both have
    // their final construction values.
    if (!flags_[bervix::kUseInstrCntAsTimestamp]) flags_[bervix::kUseInstEndForInstCounter] = false;
    // The class has several interface bases; each cast settles which base's pointer is registered
    // under the name.
    registry_.RegisterInterface(YOL::v0::PluginInstance::kInterfaceName, YOL::v1::PluginInstance::kInterfaceRevision,
                                static_cast<YOL::v1::PluginInstance*>(this));
    registry_.RegisterInterface(YOL::v0::ParameterInterface::kInterfaceName,
                                YOL::v0::ParameterInterface::kInterfaceRevision,
                                static_cast<YOL::v0::ParameterInterface*>(this));
    registry_.RegisterInterface(ToggleInterface::ToggleYOLInterface::kInterfaceName,
                                ToggleInterface::ToggleYOLInterface::kInterfaceRevision,
                                static_cast<ToggleInterface::ToggleYOLInterface*>(this));
}

ruravi::CAInterface* BervixTrace::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    return registry_.ObtainInterface(ifName, minRev, actualRev);
}

// The pointer refers to the instance's own string and is valid only as long as the instance lives.
const char* BervixTrace::GetName() {
    return instanceName_.c_str();
}

// Reads the table in pages: start 2 with a desired count of 3 copies ids 2, 3 and 4 if they exist.
// A start past the last id is no error; it gives a count of 0 and OK.
ruravi::REBOReturn_t BervixTrace::GetParameterInfos(uint32_t startIndex, uint32_t desiredCount,
                                                    uint32_t* actualCount, ruravi::REBOParameterInfo_t* infos) {
    if (!actualCount || !infos) return ruravi::REBO_STATUS_IllegalArgument;
    uint32_t copied = 0;
    for (uint32_t id = startIndex; id < kFrameParameters && copied < desiredCount; ++id)
        infos[copied++] = frameInfo(id);
    *actualCount = copied;
    return ruravi::REBO_STATUS_OK;
}

// A null name skips the search and ends like an unknown one, with ArgNotSupported and the record
// untouched.
ruravi::REBOReturn_t BervixTrace::GetParameterInfo(const char* name, ruravi::REBOParameterInfo_t* info) {
    if (!info) return ruravi::REBO_STATUS_IllegalArgument;
    for (uint32_t id = 0; name && id < kFrameParameters; ++id)
        if (std::strcmp(bervix::frameRow(id).name, name) == 0) {
            *info = frameInfo(id);
            return ruravi::REBO_STATUS_OK;
        }
    return ruravi::REBO_STATUS_ArgNotSupported;
}

// The caller sets parameterID in each record and this fills in the value. Unlike applyValues, it
// stops at an id outside the frame: if the third record has one, numRead is 2 and the first two
// records stay filled.
ruravi::REBOReturn_t BervixTrace::GetParameterValues(uint32_t count, uint32_t* numRead,
                                                     ruravi::REBOParameterValue_t* values) {
    if (!values) return ruravi::REBO_STATUS_IllegalArgument;
    for (uint32_t index = 0; index < count; ++index) {
        ruravi::REBOParameterValue_t& value = values[index];
        const uint32_t id = value.parameterID;
        if (id >= kFrameParameters) {
            if (numRead) *numRead = index;
            return ruravi::REBO_STATUS_IllegalArgument;
        }
        switch (bervix::frameRow(id).kind) {
        case ValueKind::Text:
            // Any text id other than kTraceFile reads as the stem, so a further text row in the
            // table needs its own case here. The same holds for counts below, where anything but
            // the start count reads as the end count.
            ruravi::REBOParameterInfo_t::copyText(value.stringValue,
                                                  (id == bervix::kTraceFile ? traceFile_ : traceInstStem_).c_str());
            break;
        case ValueKind::Flag:
            value.intValue = flags_[id] ? 1 : 0;
            break;
        case ValueKind::Count:
            value.intValue = int64_t(id == bervix::kStartInstructionCount ? startCount_ : endCount_);
            break;
        case ValueKind::Quantum:
            value.intValue = quantumSize_;
            break;
        case ValueKind::Width:
            value.intValue = displayWidth_;
            break;
        }
    }
    if (numRead) *numRead = count;
    return ruravi::REBO_STATUS_OK;
}

// The error message record is not filled in; the return code alone tells the result.
ruravi::REBOReturn_t BervixTrace::SetParameterValues(uint32_t count, const ruravi::REBOParameterValue_t* values,
                                                     ruravi::REBOFactoryErrorMessage_t*) {
    if (!values) return ruravi::REBO_STATUS_IllegalArgument;
    return applyValues(count, values, Mode::RunTime);
}

// Applies the values in order and stops at the first one refused, so earlier values of the same
// call stay in force. Only run-time mode can refuse a value, which is why the constructor ignores
// the result.
ruravi::REBOReturn_t BervixTrace::applyValues(uint32_t count, const ruravi::REBOParameterValue_t* values,
                                              Mode mode) {
    const bool runTime = mode == Mode::RunTime;
    // The window may move while running: every tracer takes its core's next periodic count again.
    if (runTime)
        for (const auto& tracer : tracers_)
            tracer->needPeriodicFrom(0);
    for (uint32_t index = 0; index < count; ++index) {
        const ruravi::REBOParameterValue_t& value = values[index];
        const uint32_t id = value.parameterID;
        if (id >= kFrameParameters) continue; // another layer's
        const ParameterRow& row = bervix::frameRow(id);
        const int64_t number = value.intValue;
        // A value record's text need not end inside its field.
        const std::string text(value.stringValue, strnlen(value.stringValue, sizeof value.stringValue));
        switch (row.kind) {
        case ValueKind::Text:
            // The stem is simply stored in both modes. The file name is only stored during
            // construction, where the constructor opens it later, but at run time it is opened
            // right here.
            if (id == bervix::kTraceInstStem) {
                traceInstStem_ = text;
            } else if (!runTime) {
                traceFile_ = text;
            } else {
                // With one file per component there is no shared stream to switch, and
                // openSharedOutput would merely store the name and succeed, so the write is
                // refused first.
                if (flags_[bervix::kTraceFilePerComp]) return ruravi::REBO_STATUS_ArgNotSupported;
                if (!openSharedOutput(text)) return ruravi::REBO_STATUS_GeneralError;
            }
            break;
        case ValueKind::Flag:
            flags_[id] = number != 0;
            break;
        case ValueKind::Count:
        case ValueKind::Quantum:
            // The values given at instantiation keep the defaults for 0 and 10000; a write while
            // running sets any value of the parameter's range, those two included.
            if (runTime) {
                // The check comes before the assignment, so a refused number leaves the old
                // setting in place.
                if (!inRange(row, number)) return ruravi::REBO_STATUS_IllegalArgument;
            } else if (row.kind == ValueKind::Count ? number <= 0 : number == bervix::kDefaultQuantumSize) {
                // This leaves the switch only, and the loop goes on with the next value. A count
                // of -1 given at instantiation is dropped here just like 0.
                break;
            }
            if (row.kind == ValueKind::Quantum)
                quantumSize_ = number;
            else
                (id == bervix::kStartInstructionCount ? startCount_ : endCount_) = uint64_t(number);
            break;
        case ValueKind::Width:
            displayWidth_ = uint32_t(number);
            break;
        }
    }
    return ruravi::REBO_STATUS_OK;
}

// The name and the shared handle change only after the new stream is open, so a failed open leaves
// the previous output in use.
bool BervixTrace::openSharedOutput(const std::string& name) {
    if (flags_[bervix::kTraceFilePerComp]) {
        // Per-core files are opened at registration; whatever shared output there is stays.
        traceFile_ = name;
        return true;
    }
    // The old stream's pending lines go out before a new stream may truncate the same file.
    if (output_ && !bervix::flushOutput(output_)) outputFailed(output_, errno);
    std::FILE* stream = nullptr;
    std::string shown = name; // the name its errors show
    // The two reserved names match in capitals only; "stdout" would be taken as a file name.
    if (name == "STDERR") {
        stream = stderr;
    } else if (name == "STDOUT") {
        stream = stdout;
    } else if (name.empty()) {
        // An empty name falls back to the environment variable, then to standard output. A
        // variable set to empty text counts as unset, and its value is always a file name, even if
        // it reads STDOUT.
        std::string variable;
        if (VLEnvironmentVariables::try_get_env("YOL_BERVIX_LOG", variable) && !variable.empty()) {
            std::string why = vk::claimOutputFile("YOL_BERVIX_LOG", variable);
            // An empty reason means the claim succeeded, and only then is the file opened. After a
            // refusal the stream is still null, so the one check below covers both kinds of
            // failure.
            if (why.empty()) stream = vk::openClaimedOutput(variable, why);
            if (!stream)
                return bervix::reportError("Failed to open trace-file '" + variable + "' (from YOL_BERVIX_LOG): " +
                                           why);
            // Only the name used in error messages changes; traceFile_ stays empty, so reading the
            // parameter returns what was set, not the variable's value.
            shown = variable;
        } else {
            stream = stdout;
            shown = "STDOUT";
        }
    } else {
        // Never onto a file the run reads.
        std::string why = vk::claimOutputFile("trace-file", name);
        if (why.empty()) stream = vk::openClaimedOutput(name, why);
        if (!stream) return bervix::reportError("Failed to open trace-file '" + name + "': " + why);
    }
    traceFile_ = name;
    // The last argument tells a stream opened here from the process's own stdout and stderr, which
    // other code may still be using.
    setSharedOutput(bervix::makeOutputHandle(stream, shown, stream != stdout && stream != stderr));
    return true;
}

// The local copy keeps the old stream alive while the tracers are moved over. A use count of 1
// afterwards means that this copy is the last holder; with any other holder left, the stream stays
// open.
void BervixTrace::setSharedOutput(const OutputHandle& output) {
    const OutputHandle previous = output_;
    output_ = output;
    for (const auto& tracer : tracers_)
        tracer->setOutput(output);
    // Closed here when nothing else holds it, so that a failure is reported.
    if (previous && previous.use_count() == 1 && !bervix::closeOutput(previous)) outputFailed(previous, errno);
}

// Finds the handle for a raw stream, because the message needs the handle's name. A stream that
// neither the frame nor a tracer holds is ignored. setSharedOutput passes the handle itself, as
// its old output can no longer be found this way.
void BervixTrace::outputFailed(std::FILE* stream, int error) {
    if (output_.get() == stream) return outputFailed(output_, error);
    for (const auto& tracer : tracers_)
        if (tracer->output().get() == stream) return outputFailed(tracer->output(), error);
}

void BervixTrace::outputFailed(const OutputHandle& output, int error) {
    if (outputFailed_) return;
    // Set before reporting, so that a failure raised by the report itself returns at once. The
    // error number comes in as an argument because building the text could change errno.
    outputFailed_ = true;
    const std::string& name = bervix::outputName(output);
    const std::string text = "Failed to write trace-file '" + name + "': " + std::strerror(error);
    // The simulation's report reaches standard error when standard output is what failed.
    if (!runFailure_) bervix::reportError(text);
    if (runFailure_) runFailure_->failRun(text.c_str());
}

// Tracers on the shared stream add the same handle again: with two of them the list holds it three
// times, so closeOutput must accept a handle that it has already closed.
void BervixTrace::closeOutputs() {
    std::vector<OutputHandle> outputs{output_};
    for (const auto& tracer : tracers_)
        outputs.push_back(tracer->output());
    for (const OutputHandle& output : outputs)
        if (output && !bervix::closeOutput(output)) outputFailed(output, errno);
}

// With one file per component, traceFile_ serves as the base for the per-core names and is not
// opened under this call as the shared stream.
OutputHandle BervixTrace::openPerCoreFile(const std::string& coreShortName, size_t numCores) const {
    return bervix::openPerCoreFile(traceFile_, coreShortName, numCores);
}

// From here on the tracer takes part in output changes, flushes and closing. It must not be null,
// since those loops use it unchecked.
BervixTrace::PerComponent* BervixTrace::addTracer(PerComponent* tracer) {
    tracers_.emplace_back(tracer);
    return tracer;
}

// Only builds the tracer; addTracer is what enters it in the list.
BervixTrace::PerComponent* BervixTrace::createPerComponent(YOL::v1::ComponentTraceInterface* componentTrace,
                                                          const std::string& shortName, const OutputHandle& output) {
    return new PerComponent(this, componentTrace, shortName, output);
}

BervixTrace::PerComponent* BervixTrace::createPerComponentForType(YOL::v1::ComponentTraceInterface*,
                                                                 const std::string&, const std::string&,
                                                                 const OutputHandle&, const std::string&) {
    return nullptr; // the frame traces cores only
}

bool BervixTrace::setupPerComponentForType(PerComponent*, const std::string&, bool) {
    return false; // never reached: the frame makes no such tracer
}

void BervixTrace::configureComponentType(PerComponent*, const std::string&) {}

void BervixTrace::flushTracers() {
    if (tracers_.empty()) return;
    // Read once for all: after a SYNC the first read takes the scheduler's time, whether or not a
    // tracer has lines; otherwise the read changes nothing and waits for the first tracer with lines.
    const bool stale = localTime && timeStale;
    // This read has to come before the early return below, or a step without lines would leave the
    // time stale and a later read would take a later time.
    const uint64_t staleTimestamp = stale ? batchTimestamp() : 0;
    if (!tracersPending_) return;
    // Cleared before the loop, since clearing it afterwards would lose the mark of a tracer that
    // sets it during its flush.
    tracersPending_ = false; // set again by a tracer that keeps lines over the end of a step
    bool read = stale;
    uint64_t timestamp = staleTimestamp;
    for (const auto& tracer : tracers_) {
        if (!tracer->pending()) continue;
        // All tracers of one pass share a time stamp. If the first of three is idle and the other
        // two have lines, the second causes the read and the third reuses the result.
        if (!read) {
            timestamp = batchTimestamp();
            read = true;
        }
        tracer->flush(timestamp, timestampUnit());
    }
}

// Flushes one tracer without looking at its pending state. The common pending mark stays set, so
// the next flushTracers still reaches the others.
void BervixTrace::flushTracer(PerComponent* tracer) {
    tracer->flush(batchTimestamp(), timestampUnit());
}

// Refreshes the cached time and drops the offset, which belonged to the previous reading.
uint64_t BervixTrace::readStaleTime() {
    // Without a scheduler the time stays where it was read last.
    if (scheduler_) lastTime = scheduler_->getCurrentTime();
    timeStale = false;
    timeOffset = 0;
    return lastTime;
}

// Records how far the running thread is ahead of the scheduler's time. The stale time is refreshed
// first because that resets the offset, which would otherwise wipe out the value set at the end.
// With the scheduler at 1000 and the thread 40 ahead, lastTime is 1000 and timeOffset 40.
void BervixTrace::stampNow() {
    if (!localTime) return;
    if (timeStale) readStaleTime();
    vk::v1_scheduler::SchedulerThread* thread = scheduler_ ? scheduler_->getCurrentThread() : nullptr;
    vk::v1_scheduler::SchedulerRunnable* runnable = thread ? thread->getRunnable() : nullptr;
    uint64_t ahead = 0;
    // A failed query may leave anything in the variable, so it is set back to 0, the same value as
    // without a scheduler, thread or runnable.
    if (runnable && !runnable->getThreadProperty(vk::v1_scheduler::SchedulerRunnable::TP_TIME_AHEAD, ahead))
        ahead = 0;
    timeOffset = int64_t(ahead);
}

// The unit follows localTime as it is now; a later change of localTime needs another call.
void BervixTrace::fixTimestampUnit() {
    timestampUnit_ = localTime ? vk::getTimeUnitString(scheduler_) : "clk";
}

void BervixTrace::flushIfInside() {
    if (insideWindow(instructionCounter)) flushAll();
}

// The mark is set even if the counter lies outside the window, so the first call uses up the
// single flush whether or not anything was flushed.
void BervixTrace::flushOnce() {
    if (flushedOnce_) return;
    flushIfInside();
    flushedOnce_ = true;
}

BervixTracePluginFactory::BervixTracePluginFactory() : registry_("BervixTracePluginFactory", true) {
    registry_.RegisterInterface(YOL::v0::PluginFactory::kInterfaceName, YOL::v1::PluginFactory::kInterfaceRevision,
                                this);
}

BervixTracePluginFactory::~BervixTracePluginFactory() = default;

ruravi::CAInterface* BervixTracePluginFactory::ObtainInterface(const char* ifName, uint32_t minRev,
                                                               uint32_t* actualRev) {
    return registry_.ObtainInterface(ifName, minRev, actualRev);
}

// The count and the list below both come from this method, which keeps them in step.
void BervixTracePluginFactory::appendParameterInfos(std::vector<ruravi::REBOParameterInfo_t>& infos) {
    bervix::appendParameterInfos(bervix::Layer::Frame, infos);
}

uint32_t BervixTracePluginFactory::GetNumberOfParameters() {
    std::vector<ruravi::REBOParameterInfo_t> infos;
    appendParameterInfos(infos);
    return uint32_t(infos.size());
}

// No capacity is passed in, so the caller must provide room for as many records as
// GetNumberOfParameters returns.
ruravi::REBOReturn_t BervixTracePluginFactory::GetParameterInfos(ruravi::REBOParameterInfo_t* infos) {
    if (!infos) return ruravi::REBO_STATUS_IllegalArgument;
    std::vector<ruravi::REBOParameterInfo_t> records;
    appendParameterInfos(records);
    std::copy(records.begin(), records.end(), infos);
    return ruravi::REBO_STATUS_OK;
}

// Each call creates a new instance and keeps no pointer to it here. An output that cannot be
// opened does not make this return null, as the constructor carries on without one.
ruravi::CAInterface* BervixTracePluginFactory::Instantiate(const char* instanceName, uint32_t numValues,
                                                           const ruravi::REBOParameterValue_t* values) {
    return static_cast<YOL::v1::PluginInstance*>(new BervixTrace(instanceName, numValues, values));
}
