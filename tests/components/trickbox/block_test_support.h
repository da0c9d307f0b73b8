#pragma once
// Helpers of the tests of the test device's building blocks: a logger that keeps its texts, an
// owner component that publishes the signal ports a block wires to, sinks that record what a
// signal is driven with, a test clock, and one-beat accesses.

#include "components/trickbox/trickbox_logger.h"
#include "framework/component/component_with_ports.h"
#include "framework/component/standard_ports.h"
#include "model/clock/frequency_source.h"
#include "protocols/generated_ports.h"
#include "pv/pv_transaction.h"
#include "tests/model/clock/clock_test_support.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_simulation_context.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tbtest {

// Keeps every text that reaches it (at any level up to 4), writes nothing.
class RecordingLogger : public TrickboxLogger {
public:
    explicit RecordingLogger(int32_t level = 4) : TrickboxLogger(level, level, nullptr) {}
    void log(int32_t, const char* text) override { texts.emplace_back(text); }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(texts);
        return out;
    }
    std::vector<std::string> texts;
};

// Records the states a signal is driven with (0 asserted, 1 deasserted).
class SignalSink {
public:
    SignalSink() { port.setValue.addBehaviour(vk::BehaviourBinding(this, &SignalSink::setValue)); }
    void setValue(vk::Signal::State state) { states.push_back(uint32_t(state)); }
    // The last state, or -1 when never driven.
    int last() const { return states.empty() ? -1 : int(states.back()); }

    vk::Signal port;
    std::vector<uint32_t> states;
};

// A clock whose rate the test sets.
using clocktest::TestClock;

// An owner component publishing a "clock" port and, on request, arrays of signal ports of the
// generated class, as the test device publishes them.
class FakeOwner : public vk::ComponentWithPorts {
public:
    FakeOwner() : vk::ComponentWithPorts("top:owner") { publishPeerPort("clock", &clock); }
    ~FakeOwner() override {
        unpublishPeerPort("clock");
        for (auto& entry : arrays_)
            unpublishPeerPortArray(entry.first, unsigned(entry.second.size()));
        for (auto& entry : singles_)
            unpublishPeerPort(entry.first);
        for (auto& entry : adopted_)
            unpublishPort(entry.get());
    }

    // Publishes name[0] .. name[count-1].
    void addSignals(const std::string& name, unsigned count) {
        auto& ports = arrays_[name];
        for (unsigned i = 0; i < count; ++i) {
            ports.push_back(std::make_unique<Validation_Pexacore_NMS::Signal_D7>());
            publishPeerPortIndexed(name, ports.back().get(), i);
        }
    }
    void addSignal(const std::string& name) {
        singles_[name] = std::make_unique<Validation_Pexacore_NMS::Signal_D7>();
        publishPeerPort(name, singles_[name].get());
    }
    // Publishes a port of any class under name[index].
    template <class P> P& addIndexed(const std::string& name, unsigned index) {
        adopted_.push_back(std::make_unique<P>());
        publishPeerPortIndexed(name, adopted_.back().get(), index);
        return static_cast<P&>(*adopted_.back());
    }
    Validation_Pexacore_NMS::Signal_D7& signal(const std::string& name, unsigned index) {
        return *arrays_.at(name).at(index);
    }
    Validation_Pexacore_NMS::Signal_D7& signal(const std::string& name) { return *singles_.at(name); }

    vk::ClockSignal clock;

private:
    std::map<std::string, std::vector<std::unique_ptr<Validation_Pexacore_NMS::Signal_D7>>> arrays_;
    std::map<std::string, std::unique_ptr<Validation_Pexacore_NMS::Signal_D7>> singles_;
    std::vector<std::unique_ptr<vk::Port>> adopted_;
};

// A scheduler and a context, declared first so that they outlive the blocks of a test.
struct FakeSimulation {
    vltest::FakeScheduler scheduler;
    vltest::FakeSimulationContext context{&scheduler};
};

// One access of `beats` beats of 2^log2 bytes (log2 -1: no size) over an owned buffer.
struct Access {
    Access(uint64_t address, int32_t log2, uint32_t beats = 1) {
        it.log2BeatSize = log2;
        it.beatCount = beats;
        data.assign(size_t(beats) * (log2 < 0 ? 1u : 1u << log2), 0);
        it.data = data.data();
        tx = pv::Transaction(address, &it, &attributes);
    }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    pv::ReadTransaction read() const { return pv::ReadTransaction(tx.address, tx.access, tx.attributes); }
    pv::WriteTransaction write() const { return pv::WriteTransaction(tx.address, tx.access, tx.attributes); }
    template <class T> void set(T value) { std::memcpy(data.data(), &value, sizeof value); }
    template <class T> T get() const {
        T value{};
        std::memcpy(&value, data.data(), sizeof value);
        return value;
    }

    pv::AccessBeatIterator it;
    pv::TransactionAttributes attributes;
    std::vector<uint8_t> data;
    pv::Transaction tx;
};

} // namespace tbtest
