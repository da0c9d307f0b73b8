#pragma once
// Helpers of the clock tests: a fake scheduler behind a simulation context, a recorder of trace
// records and a consumer of a clock output.

#include "framework/component/scheduler_interface.h"
#include "framework/component/standard_ports.h"
#include "framework/trace/yol_trace_interface.h"
#include "model/clock/frequency_source.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace clocktest {

using Record = std::vector<uint64_t>;

// Subscribes to every field of a trace source and keeps each record as its field values.
class TraceRecorder {
public:
    explicit TraceRecorder(YOL::v1::TraceSource* source) {
        const uint32_t fields = source->getNumFields();
        class_ = source->createEventClass(fields >= 32 ? 0xFFFFFFFFu : (1u << fields) - 1);
        class_->registerCallback(&TraceRecorder::onEvent, this);
    }
    ~TraceRecorder() { class_->unregisterCallback(&TraceRecorder::onEvent, this); }
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    std::vector<Record> records;

private:
    static void onEvent(void* self, const YOL::v1::EventClass* eventClass, const uint8_t* record) {
        Record values;
        for (uint32_t field = 0; field < eventClass->getNumFields(); ++field) {
            uint64_t value = 0;
            const uint16_t size = eventClass->getField(int32_t(field))->getSize();
            std::memcpy(&value, record + eventClass->getFieldOffset(int32_t(field)), size < 8 ? size : 8);
            values.push_back(value);
        }
        static_cast<TraceRecorder*>(self)->records.push_back(values);
    }

    YOL::v1::EventClass* class_;
};

// Watches a frequency source.
class CountingObserver : public vk::v1_scheduler::FrequencyObserver {
public:
    const char* getName() const override { return "observer"; }
    void notifyFrequencyChanged(vk::v1_scheduler::FrequencySource* source) override {
        ++changes;
        if (onChange) onChange(source);
    }
    void notifyFrequencySourceDestroyed(vk::v1_scheduler::FrequencySource*) override { ++destroyed; }

    int changes = 0;
    int destroyed = 0;
    std::function<void(vk::v1_scheduler::FrequencySource*)> onChange;
};

// The clock input of a consumer: remembers every source it is told about.
class ClockInput {
public:
    ClockInput() { port.setClock.addBehaviour(vk::BehaviourBinding(this, &ClockInput::setClock)); }
    void setClock(vk::v1_scheduler::FrequencySource* source) { told.push_back(source); }

    vk::ClockSignal port;
    std::vector<vk::v1_scheduler::FrequencySource*> told;
};

// A clock whose rate the test sets.
class TestClock : public vk::FrequencySourceWithObservers {
public:
    explicit TestClock(double hz) : hz_(hz) {}
    const char* getName() const override { return "test clock"; }
    double getFrequency() const override { return hz_; }
    void setFrequency(double hz) {
        hz_ = hz;
        notifyObservers();
    }

private:
    double hz_;
};

class ClockTest : public ::testing::Test {
protected:
    vltest::FakeScheduler scheduler;
    vltest::FakeSimulationContext context{&scheduler};
};

} // namespace clocktest
