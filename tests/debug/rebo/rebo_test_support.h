#pragma once
// Fakes around a component debug interface: an execution-control provider publishing "reboExec" and
// "simExec" (with a simulation thread that runs handed-over calls), the component side of the debug
// protocol, and a debugger callback that records what it receives.

#include "debug/rebo/rebo_base.h"
#include "framework/component/component_with_ports.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rebotest {

using Status = ruravi::REBOReturn_t;

class FakeEngine : public vk::ComponentWithPorts {
public:
    FakeEngine() : vk::ComponentWithPorts("engine") {
        publishPeerPort("reboExec", &exec);
        publishPeerPort("simExec", &sim);
        bind(exec.run, &FakeEngine::run);
        bind(exec.stepCycle, &FakeEngine::stepCycle);
        bind(exec.stop, &FakeEngine::stop);
        bind(exec.reset, &FakeEngine::reset);
        bind(exec.getSystemProperty, &FakeEngine::getSystemProperty);
        bind(exec.getTargetInfo, &FakeEngine::getTargetInfo);
        bind(exec.getExecMode, &FakeEngine::getExecMode);
        bind(exec.runRunnable, &FakeEngine::runRunnable);
        bind(exec.getProxyingOK, &FakeEngine::getProxyingOK);
        bind(sim.stop, &FakeEngine::simStop);
        bind(sim.simShutdown, &FakeEngine::simShutdown);
    }

    Status run() {
        calls.push_back("run");
        return runStatus;
    }
    Status stepCycle(uint64_t count) {
        calls.push_back("stepCycle " + std::to_string(count));
        return stepStatus;
    }
    Status stop() {
        calls.push_back("stop");
        return stopStatus;
    }
    Status reset(uint32_t level) {
        calls.push_back("reset " + std::to_string(level));
        return resetStatus;
    }
    std::string getSystemProperty(const std::string& name) { return name == "version" ? systemVersion : ""; }
    Status getTargetInfo(ruravi::REBO* target, ruravi::REBOTargetInfo_t* info) {
        infoAskedBy = target;
        ruravi::REBOCopyText(info->targetName, "FakeTarget");
        return 0;
    }
    uint32_t getExecMode() { return mode; }
    bool getProxyingOK() { return std::this_thread::get_id() != simulationThread; }
    void simStop() { calls.push_back("sim stop"); }
    void simShutdown() { calls.push_back("sim shutdown"); }

    // From the simulation thread: the runnable at once; from any other: queued for the simulation
    // thread, which runs it in pump(); the caller waits until it has run.
    Status runRunnable(vk::Runnable& runnable) {
        if (std::this_thread::get_id() == simulationThread) {
            runnable.run();
            return 0;
        }
        if (refuseRunnables)
            return ruravi::REBO_STATUS_TargetBusy;
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.push_back(&runnable);
        changed_.notify_all();
        changed_.wait(lock, [&] { return std::find(done_.begin(), done_.end(), &runnable) != done_.end(); });
        done_.erase(std::find(done_.begin(), done_.end(), &runnable));
        return 0;
    }

    // On the simulation thread: runs handed-over calls until `finished` says so.
    void pump(const std::function<bool()>& finished) {
        const auto deadline = std::chrono::steady_clock::now() + vltest::kWaitLimit;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!finished()) {
            if (queue_.empty()) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    ADD_FAILURE() << "the other thread did not finish in time";
                    return;
                }
                changed_.wait_for(lock, std::chrono::milliseconds(5));
                continue;
            }
            vk::Runnable* next = queue_.front();
            queue_.pop_front();
            lock.unlock();
            next->run();
            lock.lock();
            done_.push_back(next);
            changed_.notify_all();
        }
    }

    vk::REBOExecutionControlProtocolVortak exec;
    vk::SimExecutionControlProtocolVortak sim;
    std::vector<std::string> calls;
    Status runStatus = 0;
    Status stepStatus = ruravi::REBO_STATUS_CmdNotSupported;
    Status stopStatus = 0;
    Status resetStatus = 0;
    uint32_t mode = 0;
    std::string systemVersion = "11.19.14";
    ruravi::REBO* infoAskedBy = nullptr;
    std::thread::id simulationThread = std::this_thread::get_id();
    bool refuseRunnables = false;

private:
    template <class Connector, class F>
    void bind(Connector& connector, F member) {
        connector.addBehaviour(vk::BehaviourBinding(this, member));
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<vk::Runnable*> queue_;
    std::vector<vk::Runnable*> done_;
};

// The component side of the debug protocol.
class FakeComponent {
public:
    explicit FakeComponent(vk::REBOBase& target) { target.reboPort().connect(&port); }

    template <class Connector, class F>
    void bind(Connector& connector, F member) {
        connector.addBehaviour(vk::BehaviourBinding(this, member));
    }

    Status getProperty(const std::string& name, std::string& value) {
        auto found = properties.find(name);
        value = found == properties.end() ? "" : found->second;
        return found == properties.end() ? 1 : 0;
    }
    void loadApplicationFile(const std::string& file) {
        loaded.push_back(file);
        loadThread = std::this_thread::get_id();
    }
    void applications(vk::ApplicationMap& map) { map = appMap; }
    Status instructionCount(uint64_t& count) {
        count = instructions;
        return 0;
    }

    vk::REBOProtocol port;
    std::map<std::string, std::string> properties;
    std::vector<std::string> loaded;
    std::thread::id loadThread;
    vk::ApplicationMap appMap;
    uint64_t instructions = 0;
};

class RecordingCallback : public ruravi::REBOCallbackObj {
public:
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char* file, const char*) override {
        log.push_back(std::string("open ") + file);
        return openResult;
    }
    void appliInput(uint32_t, uint32_t, uint32_t* actual, char*) override {
        log.push_back("input");
        *actual = 0;
    }
    void appliOutput(uint32_t stream, uint32_t count, uint32_t* actual, const char* buffer) override {
        log.push_back("output " + std::to_string(stream) + " " + std::string(buffer, count));
        *actual = count;
    }
    uint32_t appliClose(uint32_t) override {
        log.push_back("close");
        return 0;
    }
    void doString(const char* text) override { log.push_back(std::string("string ") + text); }
    void modeChange(uint32_t mode, uint32_t bpt) override {
        log.push_back("mode " + std::to_string(mode) + " " + std::to_string(bpt));
        if (onModeChange)
            onModeChange();
    }
    void reset(uint32_t level) override { log.push_back("reset " + std::to_string(level)); }
    void cycleTick() override { log.push_back("tick"); }
    void killInterface() override { log.push_back("kill"); }
    uint32_t bypass(uint32_t, const char* command, uint32_t, char*) override {
        log.push_back(std::string("bypass ") + command);
        return bypassResult;
    }
    uint32_t lookupSymbol(uint32_t, const char* symbol, uint32_t, char*) override {
        log.push_back(std::string("lookup ") + symbol);
        return lookupResult;
    }
    void refresh(uint32_t reason) override { log.push_back("refresh " + std::to_string(reason)); }

    std::vector<std::string> log;
    uint32_t openResult = 0;
    uint32_t bypassResult = 0;
    uint32_t lookupResult = 1;
    std::function<void()> onModeChange;
};

// An enable array of exactly the identifiers' length, with the given identifiers set.
inline std::vector<uint8_t> enableFor(std::initializer_list<uint32_t> identifiers) {
    std::vector<uint8_t> enable(ruravi::REBO_CB_Count, 0);
    for (uint32_t identifier : identifiers)
        enable.at(identifier) = 1;
    return enable;
}

// A register value of the given register number (and 128-bit slice), all bytes zero.
inline ruravi::REBOReg_t slice(uint32_t number, uint16_t offset128 = 0) {
    ruravi::REBOReg_t value;
    std::memset(&value, 0, sizeof value);
    value.regNumber = number;
    value.offset128 = offset128;
    return value;
}

} // namespace rebotest
