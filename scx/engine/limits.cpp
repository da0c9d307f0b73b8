// The engine's processor-time and wall-time limits, the run statistics and the exit codes models
// report.

#include "scx/engine/engine_internal.h"
#include "scx/engine/run_control_state.h"

#include "framework/component/rebo.h"
#include "framework/util/environment.h"
#include "framework/util/os.h"
#include "scx/host/report_handler.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace scx {

using namespace engine_internal;

namespace {

const char* trueFalse(bool value) {
    return value ? "true" : "false";
}

// User plus system time of the whole process, so work done by several threads adds up. Yields 0 if
// the times cannot be read.
uint64_t cpuMicroseconds() {
    fs::ProcessTimes times;
    if (fs::getProcessTimes(times) != 0) return 0;
    return times.user + times.system;
}

uint64_t wallMicroseconds() {
    uint64_t now = 0;
    fs::getTimeOfDayMicroseconds(now);
    return now;
}

// Truncates to whole milliseconds and saturates: 0.25 becomes 250, while 5000000 seconds would be
// 5000000000 ms and becomes 4294967295, since converting a value that does not fit the type is
// undefined as well.
uint32_t limitMilliseconds(double seconds) {
    const double ms = seconds * 1000.0;
    if (!(ms > 0)) return 0; // NaN too: converting it would be undefined
    return ms >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(ms);
}

// Declared apart from the definition because GCC does not accept the attribute after the
// declarator of a definition. It lets the compiler check the arguments against the format.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The result is cut at 511 characters, so each call formats one short line and the block is put
// together from the pieces.
std::string format(const char* fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

} // namespace

// Errors give a base of 1, and a model's code replaces it only when larger. With 3 errors and
// records 0 and 7 the result is 7; with no errors and a single record of -2 it stays 0.
int decideExitCode(uint64_t errorSum, const std::vector<ExitCodeRecord>& records,
                   bool modelExitCodesEnabled) {
    int code = errorSum != 0 ? 1 : 0;
    if (modelExitCodesEnabled)
        for (const ExitCodeRecord& record : records)
            if (record.code > code) code = record.code;
    // POSIX hands only the low eight bits of an exit status to the parent, so an unclamped 256
    // would read as success.
    return std::min(code, 255);
}

// --- limits -------------------------------------------------------------------------------------

void SimulationEngine::initCpuTimeLimits() {
    ENGINE_TRACE("initCpuTimeLimits()");
    if (VLEnvironmentVariables::is_env_present("KOR_VALIDATION_DSO_SINGLE_THREADED")) return;
    RunControlState& state = *m_runControl;
    // A thread that has not been joined yet keeps its place: assigning over a joinable std::thread
    // would terminate the process.
    if (state.limitThread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(state.limitMutex);
        // Cleared before the thread starts; a flag left over from an earlier endCpuTimeLimits()
        // would make the new thread return at once.
        state.limitEvent = false;
    }
    state.limitThread = std::thread([this] { runThread(); });
}

void SimulationEngine::endCpuTimeLimits() {
    ENGINE_TRACE("endCpuTimeLimits()");
    if (VLEnvironmentVariables::is_env_present("KOR_VALIDATION_DSO_SINGLE_THREADED")) return;
    RunControlState& state = *m_runControl;
    if (!state.limitThread.joinable()) return;
    {
        // The flag changes under the mutex so that the change cannot fall between the watchdog's
        // test of it and its going to sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(state.limitMutex);
        state.limitEvent = true;
    }
    state.limitCondition.notify_all();
    // The watchdog may itself have ended the run and be on its way out.
    if (state.limitThread.get_id() != std::this_thread::get_id()) state.limitThread.join();
}

// Body of the watchdog thread. It holds limitMutex except while waiting, and leaves either because
// endCpuTimeLimits() set limitEvent or because a limit ran out, in which case it stops the run
// itself.
void SimulationEngine::runThread() {
    ENGINE_TRACE("runThread(): CPU time=%g, Run time=%g", m_cpuTimeLimit, m_runTimeLimit);
    RunControlState& state = *m_runControl;
    std::unique_lock<std::mutex> lock(state.limitMutex);
    // A negative limit means not set. With neither set the thread just sleeps until it is told to
    // end.
    if (m_cpuTimeLimit < 0 && m_runTimeLimit < 0) {
        state.limitCondition.wait(lock, [&] { return state.limitEvent; });
        return;
    }
    // Which limits are set is decided once: a limit counted down below zero is still set.
    const bool cpuSet = m_cpuTimeLimit >= 0;
    const bool runSet = m_runTimeLimit >= 0;
    const char* reason = nullptr;
    // Each round sleeps for the smaller remainder and then subtracts what was really used. With 10
    // s of CPU time and 30 s of run time the first wait is 10 s; if the process used 4 s of CPU
    // meanwhile, 6 s and 20 s remain and the next wait is 6 s.
    while (!reason) {
        uint32_t waitMs = 0;
        if (cpuSet && runSet)
            waitMs = std::min(limitMilliseconds(std::max(m_cpuTimeLimit, 0.0)),
                              limitMilliseconds(std::max(m_runTimeLimit, 0.0)));
        else if (cpuSet)
            waitMs = limitMilliseconds(std::max(m_cpuTimeLimit, 0.0));
        else
            waitMs = limitMilliseconds(std::max(m_runTimeLimit, 0.0));
        // The floor keeps the loop from spinning when almost nothing is left. A limit of 0
        // therefore takes effect after about 100 ms.
        waitMs = std::max<uint32_t>(waitMs, 100);
        const uint64_t cpuBefore = cpuMicroseconds();
        const uint64_t wallBefore = wallMicroseconds();
        // True as soon as limitEvent is set, so ending the run does not have to sit out the
        // remaining wait; the predicate also absorbs spurious wake-ups.
        if (state.limitCondition.wait_for(lock, std::chrono::milliseconds(waitMs),
                                          [&] { return state.limitEvent; }))
            return;
        const uint64_t cpuAfter = cpuMicroseconds();
        const uint64_t wallAfter = wallMicroseconds();
        // The members themselves are counted down, so they hold what remains and not the
        // configured limit.
        if (cpuSet) m_cpuTimeLimit -= static_cast<double>(cpuAfter - cpuBefore) / 1000000.0;
        if (runSet) m_runTimeLimit -= static_cast<double>(wallAfter - wallBefore) / 1000000.0;
        // If both limits run out in the same round, CPU time is the reason given.
        if (cpuSet && m_cpuTimeLimit <= 0)
            reason = "CPU time has been exceeded.";
        else if (runSet && m_runTimeLimit <= 0)
            reason = "Run time has been exceeded.";
    }
    // Released before shutdown(): endCpuTimeLimits() takes the same non-recursive mutex and would
    // block if it were reached while this thread still held it.
    lock.unlock();
    scx_get_report_handler()->report_info("Simulation is stopping. Reason", kEngineFile, __LINE__, "%s", reason);
    // The controller has the simulation thread stop the kernel.
    if (!m_shutdown) shutdown();
    // Feeds exitCode(), which from here on has an error to count.
    ++m_errorCount;
}

// --- statistics ---------------------------------------------------------------------------------

void SimulationEngine::initStatistics() {
    ENGINE_TRACE("initStatistics(): m_statEnabled=%s", trueFalse(m_statEnabled));
    if (!m_statEnabled) return;
    fs::ProcessTimes times;
    fs::getProcessTimes(times);
    m_runControl->startUser = times.user;
    m_runControl->startSystem = times.system;
    m_runControl->startWall = wallMicroseconds();
    // Opens the gate for collectStatistics() and printStatistics(), which do nothing without start
    // values to subtract.
    m_runControl->statisticsBegan = true;
    m_showPerformanceIndex = !m_subsystems.empty();
    // Taken after a checkpoint was restored: the block shows what this process ran.
    m_runControl->startInstructionCounts = coreInstructionCounts();
}

// Keyed by instance name. A target that executes no software, lacks the interface or fails to
// report its count is left out, not listed with 0.
std::map<std::string, uint64_t> SimulationEngine::coreInstructionCounts() {
    std::map<std::string, uint64_t> counts;
    for (ruravi::REBOTargetInfo_t* info : m_targetInfos) {
        if (!info->executesSoftware) continue;
        ruravi::CAInterface* target = GetTarget(info->id);
        auto* rebo = target ? static_cast<ruravi::REBO*>(target->ObtainInterface("ruravi.REBO2", 0, nullptr))
                            : nullptr;
        uint64_t count = 0;
        // strnlen bounds the read in case the name fills its array without a terminating zero.
        if (rebo && rebo->REBOGetInstructionCount(&count) == ruravi::REBO_STATUS_OK)
            counts[std::string(info->instanceName, strnlen(info->instanceName, sizeof info->instanceName))] = count;
    }
    return counts;
}

// Takes the end values that printStatistics() later subtracts from. It asks the targets for their
// counts, so they must still exist when it runs. A repeated call overwrites the earlier end
// values.
void SimulationEngine::collectStatistics() {
    ENGINE_TRACE("collectStatistics(): m_statEnabled=%s", trueFalse(m_statEnabled));
    if (!m_statEnabled || !m_runControl->statisticsBegan) return;
    RunControlState& state = *m_runControl;
    fs::ProcessTimes times;
    fs::getProcessTimes(times);
    state.endUser = times.user;
    state.endSystem = times.system;
    state.endWall = wallMicroseconds();
    // What each core ran since the statistics began (a count moved back below that by a later
    // restore shows none).
    for (const auto& entry : coreInstructionCounts()) {
        // A core without a start count is counted from 0. From 1000 to 5000 gives 4000; from 1000
        // to 400 subtracts only 400 and gives 0 instead of wrapping around.
        auto start = state.startInstructionCounts.find(entry.first);
        const uint64_t before = start == state.startInstructionCounts.end() ? 0 : start->second;
        state.instructionCounts[entry.first] = entry.second - std::min(before, entry.second);
    }
}

// Works only on its arguments, with times in microseconds. The performance index is simulated time
// over wall time: 2 s simulated in 4 s gives 0.50.
std::string SimulationEngine::formatStatistics(const std::string& engineName, double simulatedSeconds,
                                               uint64_t userUs, uint64_t systemUs, uint64_t wallUs,
                                               bool showPerformanceIndex,
                                               const std::map<std::string, uint64_t>& instructionCounts) {
    const double user = static_cast<double>(userUs) / 1000000.0;
    const double system = static_cast<double>(systemUs) / 1000000.0;
    const double wall = static_cast<double>(wallUs) / 1000000.0;
    const double index = wall > 0 ? simulatedSeconds / wall : 0.0;
    std::string block = "\n--- " + engineName + " statistics: ";
    // Pads the title to 79 characters, the width of the closing rule: 4 before the name, 13 after
    // it and 62 shared by name and dashes. The test keeps the unsigned subtraction from wrapping
    // for longer names.
    if (engineName.size() < 62) block.append(62 - engineName.size(), '-');
    block += "\n";
    block += format("%-40s: %.6fs\n", "Simulated time", simulatedSeconds);
    block += format("%-40s: %.6fs\n", "User time", user);
    block += format("%-40s: %.6fs\n", "System time", system);
    block += format("%-40s: %.6fs\n", "Wall time", wall);
    if (showPerformanceIndex) block += format("%-40s: %.2f\n", "Performance index", index);
    for (const auto& entry : instructionCounts) {
        // Every core is measured against the CPU time of the whole process. With 1.5 s user and
        // 0.5 s system, 3000000 instructions print as 1.50 MIPS and 500000 as 250.00 KIPS, or as
        // 0.25 MIPS when the performance index is shown.
        const double cpu = user + system;
        const double rate = cpu > 0 ? static_cast<double>(entry.second) / cpu : 0.0;
        if (showPerformanceIndex || rate >= 1000000.0)
            block += format("%-40s: %6.2f MIPS (%12lu Inst)\n", entry.first.c_str(), rate / 1000000.0,
                            static_cast<unsigned long>(entry.second));
        else
            block += format("%-40s: %6.2f KIPS (%12lu Inst)\n", entry.first.c_str(), rate / 1000.0,
                            static_cast<unsigned long>(entry.second));
    }
    block.append(79, '-');
    block += "\n";
    return block;
}

void SimulationEngine::printStatistics() {
    ENGINE_TRACE("printStatistics(): m_statEnabled=%s", trueFalse(m_statEnabled));
    if (!m_statEnabled || !m_runControl->statisticsBegan) return;
    // Makes the block print once; later calls to this method and to collectStatistics() return
    // early.
    m_statEnabled = false;
    RunControlState& state = *m_runControl;
    const double simulated = m_scheduler ? m_scheduler->getCurrentTimeSeconds() : 0.0;
    const std::string block = formatStatistics(
        m_name, simulated, state.endUser - state.startUser, state.endSystem - state.startSystem,
        state.endWall - state.startWall, m_showPerformanceIndex, state.instructionCounts);
    std::fwrite(block.data(), 1, block.size(), stdout);
    std::fflush(stdout);
}

// --- exit codes ---------------------------------------------------------------------------------

void SimulationEngine::addExitCodeRecord(const ExitCodeRecord& record) {
    std::lock_guard<std::mutex> lock(m_runControl->exitCodeMutex);
    m_runControl->exitCodeRecords.push_back(record);
}

std::vector<ExitCodeRecord> SimulationEngine::getExitCodeRecords() const {
    // Returns a copy made under the lock, so decideExitCode() can walk the records while others
    // are being added.
    std::lock_guard<std::mutex> lock(m_runControl->exitCodeMutex);
    return m_runControl->exitCodeRecords;
}

// Host errors and the engine's own are summed, so either kind alone makes the code at least 1.
int SimulationEngine::exitCode(uint64_t hostErrors, bool modelExitCodesEnabled) const {
    return decideExitCode(hostErrors + m_errorCount, getExitCodeRecords(), modelExitCodesEnabled);
}

} // namespace scx
