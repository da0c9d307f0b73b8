#pragma once
// The instruction trace plug-in "TRACE": the plug-in instance with its parameter and toggle faces,
// its tracers of the traced components, and its factory.  The variants of the trace derive from
// these classes and override the virtual operations.

#include "framework/util/ca_interface.h"
#include "plugins/host/plugin_interfaces.h"
#include "plugins/itrace/bervix_output.h"
#include "plugins/itrace/bervix_parameters.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vk {
namespace v1_scheduler {
class SchedulerInterfaceForComponents;
} // namespace v1_scheduler
} // namespace vk

class BervixREBOCallback;

namespace ruravi {
class REBO;
} // namespace ruravi

namespace vk {
class ComponentRegistry;
class RunFailureInterface;
class StopReasonInterface;
} // namespace vk

class BervixTrace : public YOL::v1::PluginInstance,
                    public YOL::v0::ParameterInterface,
                    public ToggleInterface::ToggleYOLInterface {
public:
    class PerComponent;

    // Applies `values` (ids of other layers are passed over) and opens the shared output; an output
    // that cannot be opened has been reported and leaves the instance without one.
    BervixTrace(const char* instanceName, uint32_t numValues, const ruravi::REBOParameterValue_t* values);
    ~BervixTrace() override;
    BervixTrace(const BervixTrace&) = delete;
    BervixTrace& operator=(const BervixTrace&) = delete;

    // Every face answers from the instance's registry.
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;

    // PluginInstance.
    ruravi::REBOReturn_t RegisterSimulation(ruravi::CAInterface* simulation) override;
    void Release() override;
    const char* GetName() override;

    // ParameterInterface: the frame's parameters (ids 0 to 24) only, in every variant.
    ruravi::REBOReturn_t GetParameterInfos(uint32_t startIndex, uint32_t desiredCount, uint32_t* actualCount,
                                           ruravi::REBOParameterInfo_t* infos) override;
    ruravi::REBOReturn_t GetParameterInfo(const char* name, ruravi::REBOParameterInfo_t* info) override;
    ruravi::REBOReturn_t GetParameterValues(uint32_t count, uint32_t* numRead,
                                            ruravi::REBOParameterValue_t* values) override;
    ruravi::REBOReturn_t SetParameterValues(uint32_t count, const ruravi::REBOParameterValue_t* values,
                                            ruravi::REBOFactoryErrorMessage_t* error) override;

    // The tracer of one core.
    virtual PerComponent* createPerComponent(YOL::v1::ComponentTraceInterface* componentTrace,
                                             const std::string& shortName, const bervix::OutputHandle& output);
    // The tracer of a component that is not a core; null when its type is not traced.
    virtual PerComponent* createPerComponentForType(YOL::v1::ComponentTraceInterface* componentTrace,
                                                    const std::string& coreShortName,
                                                    const std::string& componentShortName,
                                                    const bervix::OutputHandle& output, const std::string& type);
    // Subscribes a new core tracer to its core's sources as the switches select; false at the first
    // subscription that fails (those made before it stay).
    virtual bool setupPerComponent(PerComponent* tracer);
    // Attaches a tracer made by createPerComponentForType to its component's sources.
    virtual bool setupPerComponentForType(PerComponent* tracer, const std::string& type, bool extraCopy);
    // The last adjustment of a non-core tracer once it hangs below its core's.
    virtual void configureComponentType(PerComponent* tracer, const std::string& type);

    // ToggleYOLInterface: every tracer on or off.
    void enable() override;
    void disable() override;

    // The end of a step of a component that is not a core: writes what the tracers collected when
    // the counter lies inside the window, then counts one instruction; answers the new count.
    virtual uint64_t endQuantum();
    // Set while endQuantum flushes.
    bool endOfStep() const { return endOfStep_; }

    // The name under which the toggle face is registered in the component registry.
    static constexpr const char* kToggleComponentName = "ToggleYOLInterfaceBervixTrace";
    // The listener on the followed debug target, once registration found one.
    BervixREBOCallback* reboCallback() const { return reboCallback_.get(); }
    // Null outside a simulation: the followed target's notices alone tell.
    vk::StopReasonInterface* stopReason() const { return stopReason_; }

    // The settings, as the parameters left them.
    const std::string& traceFile() const { return traceFile_; }
    const std::string& traceInstStem() const { return traceInstStem_; }
    bool flag(bervix::ParameterId id) const { return flags_[id]; }
    uint64_t startInstructionCount() const { return startCount_; }
    uint64_t endInstructionCount() const { return endCount_; }
    int64_t quantumSize() const { return quantumSize_; }
    uint32_t loadstoreDisplayWidth() const { return displayWidth_; }

    const bervix::OutputHandle& output() const { return output_; }
    // A write to `stream`, one of the trace's outputs, failed with `error`: the first failure is
    // reported with its reason and fails the run (its exit status is 1); later ones say nothing.
    void outputFailed(std::FILE* stream, int error);
    void outputFailed(const bervix::OutputHandle& output, int error);
    // The file of one core when trace-file-per-comp is set; null, reported, when it cannot be opened.
    bervix::OutputHandle openPerCoreFile(const std::string& coreShortName, size_t numCores) const;

    // Takes over a tracer (registration's step); the list keeps creation order.
    PerComponent* addTracer(PerComponent* tracer);
    const std::vector<std::unique_ptr<PerComponent>>& tracers() const { return tracers_; }

    // The trace's instruction counter, fed by the trace-source framework.
    uint64_t instructionCounter = 0;
    // The largest instruction count any tracer saw (the window when counts are not per target).
    uint64_t largestInstructionCount = 0;

    // Whether an instruction count lies inside the trace window.
    bool insideWindow(uint64_t count) const {
        return count >= startCount_ && (endCount_ <= startCount_ || count <= endCount_);
    }
    // Whether the trace's instruction counter lies inside the trace window.
    bool insideWindowNow() const { return insideWindow(instructionCounter); }
    // Every tracer writes its batch, in list order.
    void flushAll() {
        flushedOnce_ = false;
        // Mostly nothing to write, nor a time to read (after a SYNC).
        if (tracersPending_ || (localTime && timeStale)) flushTracers();
    }
    // A tracer has recorded lines: the next flushAll looks at the tracers (it is called three times
    // an instruction, mostly with nothing to write).
    void noteTracerPending() { tracersPending_ = true; }
    // Writes one tracer's batch with the current timestamp and clears its parts.
    void flushTracer(PerComponent* tracer);
    void flushIfInside();
    // Writes at most one batch between two flushes of all tracers.
    void flushOnce();
    // The timestamp of a batch: the instruction counter, or with core-local time the scheduler's
    // time (read again after a SYNC) plus the core's time within the quantum.
    uint64_t batchTimestamp() {
        if (!localTime) return instructionCounter;
        if (timeStale) return readStaleTime();
        return lastTime + uint64_t(timeOffset);
    }
    const char* timestampUnit() const { return timestampUnit_.c_str(); }
    // Whether the cores run without steps while atomic updates are traced: each update then takes
    // the time of its core as it comes (stampNow) and is written at once.
    bool stampsAtOnce() const { return stampsAtOnce_; }
    // With core-local time, the time base of a line written now from the thread of a running core:
    // the scheduler's time (read again after a SYNC) and the core's time ahead of it, which is the
    // LOCAL_TIME its instruction in progress carries.  A thread that tells no such time adds none.
    void stampNow();

    // The scheduler whose time the timestamps follow with core-local time.
    void setScheduler(vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler) { scheduler_ = scheduler; }
    // Fixes the unit of the timestamps once every core tracer is set up: the scheduler's unit with
    // core-local time, else "clk".
    void fixTimestampUnit();

    // The time base of the timestamps with core-local time.
    int64_t timeOffset = 0;
    uint64_t lastTime = 0;
    bool timeStale = true;
    // Set by a core tracer whose instructions carry their local time.
    bool localTime = false;
    // Between an instruction start and its end.
    bool instructionPairing = false;

    // Run-control lines are written only by the variant that sets this.
    bool variantMarker() const { return variantMarker_; }

    // True the first time a source is found missing: the warning names no core, so every core (and
    // every new setup) lacking the same source says it once.
    bool firstMissingSource(const std::string& source) { return missingSources_.insert(source).second; }

protected:
    enum class Mode { Construction, RunTime };
    // Applies value records in order: REBO_STATUS_OK at the end, or the status of the record that
    // ended the walk (the records before it stay applied).
    ruravi::REBOReturn_t applyValues(uint32_t count, const ruravi::REBOParameterValue_t* values, Mode mode);
    void setVariantMarker(bool marker) { variantMarker_ = marker; }

private:
    // Makes `name` the trace file and opens the shared output from it; at run time the previous
    // output stays until the new one is open.
    bool openSharedOutput(const std::string& name);
    void setSharedOutput(const bervix::OutputHandle& output);
    // flushAll's writing.
    void flushTracers();
    // batchTimestamp after a SYNC: the scheduler's time, read anew.
    uint64_t readStaleTime();
    // Flushes and closes every output at the end, reporting a failure.
    void closeOutputs();

    std::string instanceName_;
    std::string traceFile_;
    std::string traceInstStem_;
    std::array<bool, bervix::kLastFrameParameter + 1> flags_{};
    bool stampsAtOnce_ = false;
    uint64_t startCount_ = 0;
    uint64_t endCount_ = 0;
    int64_t quantumSize_ = bervix::kDefaultQuantumSize;
    uint32_t displayWidth_ = 4;
    bervix::OutputHandle output_;
    std::string timestampUnit_ = "clk";
    bool flushedOnce_ = false;
    bool tracersPending_ = false; // false: no tracer has anything to write
    bool endOfStep_ = false;
    bool variantMarker_ = false;
    vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
    std::vector<std::unique_ptr<PerComponent>> tracers_;
    std::set<std::string> missingSources_;
    // What registration attached to the simulation, removed again before the tracers go.
    std::unique_ptr<BervixREBOCallback> reboCallback_;
    ruravi::REBO* followedTarget_ = nullptr;
    vk::ComponentRegistry* componentRegistry_ = nullptr;
    // Where a failed output ends the run; null outside a simulation.
    vk::RunFailureInterface* runFailure_ = nullptr;
    // Why the simulation stopped: the followed target is told of its own breakpoints only.
    vk::StopReasonInterface* stopReason_ = nullptr;
    bool outputFailed_ = false;
    ruravi::CAInterfaceRegistry registry_;
};

// The factory of the frame's trace; the variants' factories add their layers' parameters.
class BervixTracePluginFactory : public YOL::v1::PluginFactory {
public:
    BervixTracePluginFactory();
    ~BervixTracePluginFactory() override;

    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t GetNumberOfParameters() override;
    ruravi::REBOReturn_t GetParameterInfos(ruravi::REBOParameterInfo_t* infos) override;
    ruravi::CAInterface* Instantiate(const char* instanceName, uint32_t numValues,
                                     const ruravi::REBOParameterValue_t* values) override;
    void Release() override {}
    const char* GetType() override { return "TRACE"; }

protected:
    // The records of this factory's layers, lowest layer first.
    virtual void appendParameterInfos(std::vector<ruravi::REBOParameterInfo_t>& infos);

private:
    ruravi::CAInterfaceRegistry registry_;
};

extern "C" ruravi::CAInterface* BervixTrace_GetCAInterface();
