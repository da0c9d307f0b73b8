#pragma once
// Shared by the call-log tests: a fixed environment (times, thread, host, process id), a working
// directory of the test's own (the log is created in the working directory), the proxy's sequence
// of writer calls for one logged call, and the XML readers we did not write.

#include "debug/rebo_log/rebo_logger_xml.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace rebologtest {

constexpr uint64_t kOpenedAt = 1773480413; // 2026-03-14 09:26:53 UTC

// Times are handed out in order as microseconds after the opening; the last one repeats.
class FixedEnvironment : public REBO2Logger::XmlLogEnvironment {
public:
    explicit FixedEnvironment(std::vector<uint64_t> offsets = {0}) : offsets_(offsets.begin(), offsets.end()) {}

    void now(uint64_t& seconds, uint32_t& microseconds) const override {
        uint64_t offset = offsets_.empty() ? last_ : offsets_.front();
        if (!offsets_.empty()) offsets_.pop_front();
        last_ = offset;
        seconds = kOpenedAt + offset / 1000000;
        microseconds = uint32_t(offset % 1000000);
    }
    std::string localTime(uint64_t seconds) const override {
        return seconds == kOpenedAt ? "2026-03-14 09:26:53" : "unexpected";
    }
    bool hostName(std::string& name) const override {
        name = host;
        return hostKnown;
    }
    uint32_t processId() const override { return 4242; }
    uint32_t threadId() const override { return thread; }

    std::string host = "simhost";
    bool hostKnown = true;
    uint32_t thread = 3212678912u;

private:
    mutable std::deque<uint64_t> offsets_;
    mutable uint64_t last_ = 0;
};

// Runs the test in a fresh directory and goes back afterwards.
class InLogDirectory {
public:
    InLogDirectory() {
        char buffer[4096];
        if (getcwd(buffer, sizeof buffer)) previous_ = buffer;
        if (chdir(dir_.path().c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir_.path();
    }
    ~InLogDirectory() {
        if (!previous_.empty() && chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot go back";
    }
    std::string file(const std::string& name) const { return dir_.file(name); }
    std::string read(const std::string& name) const { return vltest::readFile(dir_.file(name)); }
    const std::string& path() const { return dir_.path(); }

private:
    vltest::TempDir dir_;
    std::string previous_;
};

// The proxy's writer calls around a call that goes into the target, and after it returns.
inline uint32_t callIntoTarget(REBO2Logger::REBOLoggerXmlGenRunBase& log, const std::string& name) {
    const uint32_t number = log.beginCall(name);
    log.writeTrailer(false, name);
    return number;
}
// `results` writes the values after the call.
inline void callReturned(REBO2Logger::REBOLoggerXmlGenRunBase& log, uint32_t number, const std::string& name,
                         const std::function<void()>& results = {}) {
    log.returnFromCall(number, name);
    if (results) results();
    log.writeReturnStatus("return", ruravi::REBO_STATUS_OK);
    log.closeElement(name);
    log.writeTrailer(true, "");
}

// Writes values into the log under test.
using Writes = std::function<void(REBO2Logger::REBO2LoggerXmlGenRun&)>;
// What `writes` put inside a call element (at depth 2, eight blanks).
std::string written(const Writes& writes);
// What each of `cases` put, all in one log, each inside an element of its own at depth 2: the
// case's own elements begin at depth 3 (twelve blanks).
std::vector<std::string> writtenAtDepth3(const std::vector<Writes>& cases);

// xmllint and Python's ElementTree both accept every file (empty when so, else what they said).
std::string xmlReadersRefuse(const std::vector<std::string>& paths);
// Python's ElementTree reading a file: the results of Python expressions over `root`, printed.
std::vector<std::string> elementTree(const std::string& path, const std::vector<std::string>& expressions);

} // namespace rebologtest
