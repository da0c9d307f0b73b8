#pragma once
// A small platform for engine tests: the top component "top" holds two fake cores ("core0", "core1",
// software-executing, each with a debug interface) and a peripheral ("periph").  Parameters: the top's
// "verbose" (bool, default false); each core's "freq" (int 1..1000, default 100, run-time) and "vfp"
// (bool, default true); the peripheral's "base" (int, default 0x1000, no range), "label" (string,
// default empty), "hidden" (string described "null") and "odd" (a type no table takes).  On request
// the factory adds a group "cluster" without a component: its "NUM_CORES" (int 1..8, default 1) and
// the wildcard parameters "cpu$<*>.clock" and "cpu$<?>.label", generated per core.  Every component
// records the control-protocol calls it receives in one shared log.  A fake core loads an application
// through its debug interface's "LoadApp:" bypass command, has a program counter register and a
// memory that records what is written.

#include "framework/component/component_factory.h"
#include "framework/component/dependent_parameter_generator.h"
#include "framework/component/parameter_info.h"
#include "framework/component/params.h"
#include "framework/component/rebo.h"
#include "model/base/component.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vltest {

// The control calls of every component of the platform, as "<component>.<behaviour>", in call order.
std::vector<std::string>& platformLog();

// The control behaviours every platform component answers on "$control", recorded in platformLog().
#define VLTEST_CONTROL_BEHAVIOURS                                                                            \
public:                                                                                                      \
    void onConfigure(const vk::Params&) {                                                                    \
        record("configure");                                                                                 \
    }                                                                                                        \
    void onInit() {                                                                                          \
        record("init");                                                                                      \
    }                                                                                                        \
    void onInterconnect() {                                                                                  \
        record("interconnect");                                                                              \
    }                                                                                                        \
    void onReset(int) {                                                                                      \
        record("reset");                                                                                     \
    }                                                                                                        \
    void onInterrupt() {                                                                                     \
        record("interrupt");                                                                                 \
    }                                                                                                        \
    void onDisconnect() {                                                                                    \
        record("disconnect");                                                                                \
    }                                                                                                        \
    void onTerminate() {                                                                                     \
        record("terminate");                                                                                 \
    }                                                                                                        \
    void onPopulateREBOMap(vk::CAInterfaceMap& map, const std::string& prefix) {                             \
        populateREBOMap(map, prefix);                                                                        \
    }                                                                                                        \
    void record(const char* behaviour) {                                                                     \
        platformLog().push_back(getName() + "." + behaviour);                                                \
    }

class FakeCore;

// The core's debug interface.
class FakeCoreDebug : public ruravi::REBOAllUnsupported {
public:
    static constexpr uint32_t kPCRegister = 7;

    explicit FakeCoreDebug(FakeCore* core) : core_(core) {}
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    ruravi::REBOReturn_t REBOXfaceGetFeatures(ruravi::REBOTargetFeatures_t* features) override;
    ruravi::REBOReturn_t REBOXfaceGetError(uint32_t maxLength, uint32_t* actualLength,
                                           char* message) override;
    ruravi::REBOReturn_t REBOXfaceBypass(uint32_t commandLength, const char* command,
                                         uint32_t maxResponseLength, char* response) override;
    ruravi::REBOReturn_t REBORegRead(uint32_t count, ruravi::REBOReg_t* regs, uint32_t* read,
                                     int8_t sideEffects) override;
    ruravi::REBOReturn_t REBORegWrite(uint32_t count, ruravi::REBOReg_t* regs, uint32_t* written,
                                      int8_t sideEffects) override;
    ruravi::REBOReturn_t REBOMemGetSpaces(uint32_t start, uint32_t wanted, uint32_t* actual,
                                          ruravi::REBOMemSpaceInfo_t* spaces) override;
    ruravi::REBOReturn_t REBOMemWrite(ruravi::REBOAddrComplete_t address, uint32_t units, uint32_t unitSize,
                                      const uint8_t* data, uint32_t* written, int8_t sideEffects) override;
    // Reads answer the low byte of each address.
    ruravi::REBOReturn_t REBOMemRead(ruravi::REBOAddrComplete_t address, uint32_t units, uint32_t unitSize,
                                     uint8_t* data, uint32_t* read, int8_t sideEffects) override;
    ruravi::REBOReturn_t REBOGetParameterValues(uint32_t count, uint32_t* read,
                                                ruravi::REBOParameterValue_t* values) override;
    ruravi::REBOReturn_t REBOSetParameters(uint32_t count, ruravi::REBOParameterValue_t* values,
                                           ruravi::REBOFactoryErrorMessage_t* error) override;

private:
    FakeCore* core_;
};

class FakeCore : public vk::Component {
public:
    // Memory spaces: "Memory" (id 0) and "Secure" (id 2).
    struct Write {
        uint32_t space;
        uint64_t address;
        std::vector<uint8_t> bytes;
    };

    FakeCore(const std::string& name, vk::SimulationContext* context);
    ~FakeCore() override;

    // Loading sets the PC to entryFor(file); a file named "fail.elf" is refused with an error text.
    static uint64_t entryFor(const std::string& file);

    uint64_t pc = 0;
    std::vector<std::string> loadedApplications;
    std::vector<Write> writes;
    std::string lastError;
    // Writes of more than this many bytes (per call) write only this many.
    uint32_t writeLimit = 0xFFFFFFFFu;
    // Called after each write is recorded, when set.
    std::function<void()> afterWrite;
    // Counts of debug-interface calls by name.
    std::map<std::string, int> calls;
    // Run-time parameter values by parameter id ("freq" is id 0); a "freq" above 500 is refused.
    std::map<uint32_t, int64_t> parameters{{0, 100}};

    VLTEST_CONTROL_BEHAVIOURS

private:
    FakeCoreDebug debug_;
};

class Peripheral : public vk::Component {
public:
    Peripheral(const std::string& name, vk::SimulationContext* context);
    vk::Params configured;
    void onConfigureParams(const vk::Params& params);
    VLTEST_CONTROL_BEHAVIOURS
};

class TestTop : public vk::Component {
public:
    TestTop(const std::string& name, vk::SimulationContext* context, const vk::Params& params);

    FakeCore* core(int index) const { return cores_[index]; }
    Peripheral* peripheral() const { return peripheral_; }
    // Sends a message up the tree, as a model does.
    void sendMessage(const std::string& text, int severity) { message(text, severity); }
    // Asks the simulation to end, as a model does.
    void quit() { controlPort.quit(); }
    // Reports idle to every idle listener of the tree.
    void idle() { controlPort.idle(); }

    vk::Params instantiationParams;
    VLTEST_CONTROL_BEHAVIOURS

private:
    FakeCore* cores_[2];
    Peripheral* peripheral_;
};

// The generator of the cluster's per-core parameters: for NUM_CORES n, "cpu<i>.clock" (int 1..1000,
// default 10 * (i + 1)) and "cpu<i>.label" (string, default "core <i>") for i below n.  More than four
// cores is a problem it reports.  Refreshing the target description names the core count.
class ClusterParameterGenerator : public vk::DependentParameterGenerator {
public:
    std::vector<ruravi::REBOParameterInfo_t> generateParameters(std::ostream& errors,
                                                                const vk::Params& staticParameters,
                                                                const vk::Params& dependentValues) override;
    bool refreshTargetInfo(vk::ParameterGroup& group, const vk::Params& staticParameters) override;

    // What the last generateParameters call received.
    vk::Params lastStatic;
    vk::Params lastDependent;
};

// The platform's factory: parameter groups "" (top), "core0", "core1" (software-executing) and
// "periph", each with a target description, and on request "cluster" (software-executing).
class TestPlatformFactory : public vk::BasicComponentFactory {
public:
    explicit TestPlatformFactory(bool withCluster = false);
    ~TestPlatformFactory() override;

    void release() override;
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params& params) override;

    // The component last instantiated (null before), and how often the factory was released.
    static TestTop* lastTop;
    static int releases;
    // The next instantiate answers null.
    static bool failNextInstantiate;

    ClusterParameterGenerator generator;

private:
    std::vector<std::unique_ptr<ruravi::REBOTargetInfo_t>> infos_;
    std::vector<std::vector<ruravi::REBOParameterInfo_t>> parameters_;
};

} // namespace vltest

#include "scx/host/simcontroller.h"
#include "tests/support/fake_scheduler.h"

#include <atomic>

namespace vltest {

// A controller for engine tests without the kernel: its scheduler is a FakeScheduler (pump its
// callbacks with scheduler.runCallbacks()); it counts what the engine asks of it.
class FakeController : public scx::scx_simcontrol_if {
public:
    vk::v1_scheduler::SchedulerInterfaceForComponents* get_scheduler() override { return &scheduler; }
    scx::scx_report_handler_if* get_report_handler() override;
    void run() override { ++runs; }
    void stop() override { ++stops; }
    bool status() override { return false; }
    void stop_acknowledge(vk::v1_scheduler::SchedulerRunnable*) override {}
    void notify_debuggable() override {}
    void wake_up() override { ++wakeUps; }
    void process_idle() override {}
    void shutdown() override { ++shutdowns; }
    void add_callback(scx::scx_simcallback_if* callback) override { callbacks.push_back(callback); }
    void remove_callback(scx::scx_simcallback_if* callback) override;

    FakeScheduler scheduler;
    std::atomic<int> runs{0};
    std::atomic<int> stops{0};
    std::atomic<int> wakeUps{0};
    std::atomic<int> shutdowns{0};
    std::vector<scx::scx_simcallback_if*> callbacks;
};

// A controller that lives as long as the process (the engine, a process singleton, outlives any
// test's locals).
FakeController& processController();

} // namespace vltest
