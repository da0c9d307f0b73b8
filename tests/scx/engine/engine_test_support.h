#pragma once
// Shared by the engine tests: report capture and engine creation over a controller.

#include "scx/engine/simulation_engine.h"
#include "scx/host/report_handler.h"

#include <gtest/gtest.h>
#include <systemc>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace vltest {

struct CapturedReport {
    std::string type;
    std::string text;
    sc_core::sc_severity severity;
};

inline std::mutex& reportMutex() {
    static std::mutex mutex;
    return mutex;
}

inline std::vector<CapturedReport>& capturedReports() {
    static std::vector<CapturedReport> reports;
    return reports;
}

inline void captureReport(const sc_core::sc_report& report, const sc_core::sc_actions&) {
    std::lock_guard<std::mutex> lock(reportMutex());
    capturedReports().push_back({report.get_msg_type(), report.get_msg(), report.get_severity()});
}

// Every case starts with no captured reports: cases that share a process see only their own.
class ReportsClearedPerCase : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        std::lock_guard<std::mutex> lock(reportMutex());
        capturedReports().clear();
    }
};
inline const bool kReportsClearedPerCase = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ReportsClearedPerCase);
    return true;
}();

// Warnings (and worse) of that message type, in order.
inline std::vector<std::string> reportsOfType(const std::string& type) {
    std::lock_guard<std::mutex> lock(reportMutex());
    std::vector<std::string> texts;
    for (const auto& report : capturedReports())
        if (report.type == type) texts.push_back(report.text);
    return texts;
}

// Stores the report handler, captures the reports and creates the engine.
inline scx::SimulationEngine* createEngine(const char* name, scx::scx_simcontrol_if* controller) {
    // The capture outlives the engine, which may still report while it is destroyed at exit.
    reportMutex();
    capturedReports();
    scx::scx_set_report_handler(scx::scx_report_handler::instance());
    sc_core::sc_report_handler::set_handler(captureReport);
    return scx::SimulationEngine::create(name, controller);
}

// The engine with debug messages of other threads queued for the simulation thread (whatever the
// environment says).
inline scx::SimulationEngine* createMarshallingEngine(scx::scx_simcontrol_if* controller) {
    unsetenv("VL_SCX_DISABLE_REBO_PROXYING");
    unsetenv("KOR_VALIDATION_DSO_SINGLE_THREADED");
    return createEngine("Validation_Pexacore", controller);
}

} // namespace vltest
