/*
 * Formats printf-style messages and hands them to the SystemC report handler, which calls back a
 * function installed here to write them out. The report methods share report(); the kernel then
 * calls reportHandler or, in asynchronous mode, asyncReportHandler, which posts a copy for show()
 * to write later. Both callbacks deal with output first and pass the remaining actions on
 * afterwards, since a throw leaves the callback. The constructor reads the environment and
 * installs one of the two; the destructor puts the kernel's own handler back. active_reporter and
 * cached_instance tie the free functions to the class and are null once it is gone.
 */
#include "scx/host/report_handler.h"

#include "framework/util/environment.h"
#include "scx/host/tx_active_object.h"

#include <systemc>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scx {

const char* const SCX_ID_VL_DEPRECATION = "/KOR/Velora/deprecated";

namespace {

constexpr unsigned kSmallBuffer = 1024;
constexpr size_t kLargeBuffer = 0x110000;

struct report_t {
    std::unique_ptr<sc_core::sc_report> report; // null for a closing entry
    sc_core::sc_actions actions = 0;
};

constexpr sc_core::sc_actions kOutputActions = sc_core::SC_LOG | sc_core::SC_DISPLAY;
constexpr sc_core::sc_actions kFinalActions = sc_core::SC_THROW | sc_core::SC_STOP | sc_core::SC_ABORT;

using ActiveReporter = TxActiveObject<report_t>;

ActiveReporter* active_reporter = nullptr;
scx_report_handler* cached_instance = nullptr;

// Shows the report as the kernel does, on standard output; a warning or error that standard output
// cannot take (it is closed, or its disk full) goes to standard error instead of being lost.
void display(const sc_core::sc_report& report, sc_core::sc_actions actions) {
    sc_core::sc_report_handler::default_handler(report, actions & kOutputActions);
    // A failed stream stays failed, so once standard output has refused one report, later warnings
    // and errors take this path too until its state is cleared. Reports below warning are not
    // repeated.
    if ((actions & sc_core::SC_DISPLAY) && report.get_severity() >= sc_core::SC_WARNING && !std::cout)
        std::cerr << std::endl << sc_core::sc_report_compose_message(report) << std::endl;
}

void show(report_t& entry) {
    if (entry.report) display(*entry.report, entry.actions);
    entry.report.reset();
}

// Installed in the kernel: the output first, then what else the report asks for.
void reportHandler(const sc_core::sc_report& report, const sc_core::sc_actions& actions) {
    display(report, actions);
    sc_core::sc_actions rest = actions & ~kOutputActions;
    if (rest)
        sc_core::sc_report_handler::default_handler(report, rest);
}

bool isFinal(const report_t& entry) { return (entry.actions & kFinalActions) != 0; }

// Installed in the kernel in asynchronous mode; runs on the reporting thread.
void asyncReportHandler(const sc_core::sc_report& report, const sc_core::sc_actions& actions) {
    // The pointer is read once, so the test and the call use the same value. The entry owns a copy
    // of the report, as the kernel's object need not outlive this call.
    if (ActiveReporter* reporter = active_reporter)
        reporter->post(report_t{std::make_unique<sc_core::sc_report>(report), actions});
    else
        display(report, actions);
    sc_core::sc_actions rest = actions & ~kOutputActions;
    if (rest)
        sc_core::sc_report_handler::default_handler(report, rest);
}

bool readInt(const char* name, int& value) {
    std::string text;
    if (!VLEnvironmentVariables::try_get_env(name, text))
        return false;
    // Text that does not start with a number gives 0: "abc" turns the deprecation warnings off and
    // makes the queue limit 1.
    value = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
    return true;
}

} // namespace

scx_report_handler* scx_report_handler::instance() {
    static scx_report_handler handler; // sets cached_instance
    // The static is built once; cached_instance is returned rather than its address, so a call
    // made after the destructor has run gets null.
    return cached_instance;
}

scx_report_handler::scx_report_handler() {
    int value = 0;
    if (readInt("VL_SCX_DEPRECATION_WARNINGS", value) && value < 1)
        sc_core::sc_report_handler::set_actions(SCX_ID_VL_DEPRECATION, sc_core::SC_DO_NOTHING);
    if (readInt("VL_SCX_VERBOSITY_LEVEL", value))
        sc_core::sc_report_handler::set_verbosity_level(value);
    if (VLEnvironmentVariables::is_env_present("VL_SCX_ENABLE_ASYNC_REPORT")) {
        int maxSize = 4096;
        if (readInt("VL_SCX_ASYNC_REPORT_MAX_SIZE", maxSize) && maxSize < 1)
            maxSize = 1;
        // Set before the handler is installed, so that the first asynchronous report already finds
        // its worker. A limit of 0 or less has been raised to 1 above.
        active_reporter = new ActiveReporter(static_cast<uint64_t>(maxSize), show, isFinal);
        sc_core::sc_report_handler::set_handler(asyncReportHandler);
    } else {
        sc_core::sc_report_handler::set_handler(reportHandler);
    }
    cached_instance = this;
}

scx_report_handler::~scx_report_handler() {
    cached_instance = nullptr;
    // The kernel's own handler comes back first, so new reports no longer enter asyncReportHandler
    // by the time the worker is taken down.
    sc_core::sc_report_handler::set_handler(sc_core::sc_report_handler::default_handler);
    if (ActiveReporter* reporter = active_reporter) {
        // Reports made while the worker finishes still reach the output, on their own thread.
        active_reporter = nullptr;
        delete reporter;
    }
    if (sc_core::sc_report_handler::get_count(SCX_ID_VL_DEPRECATION) > 0)
        sc_core::sc_report_handler::report(
            sc_core::SC_INFO, SCX_ID_VL_DEPRECATION,
            "You can turn off warnings about\n"
            "              Velora deprecated features by placing this method call\n"
            "              as the first statement in your sc_main() function:\n\n"
            "  sc_core::sc_report_handler::set_actions(scx::SCX_ID_VL_DEPRECATION, sc_core::SC_DO_NOTHING);\n",
            "gen/scx_report_handler", __LINE__);
}

bool scx_report_handler::asynchronous() const { return active_reporter != nullptr; }

unsigned long scx_report_handler::async_queue_size() const {
    return active_reporter ? static_cast<unsigned long>(active_reporter->maxSize()) : 0;
}

int scx_report_handler::set_verbosity_level(int level) { return sc_core::sc_report_handler::set_verbosity_level(level); }

int scx_report_handler::get_verbosity_level() { return sc_core::sc_report_handler::get_verbosity_level(); }

void scx_report_handler::report(int severity, const char* msg_type, const char* file, int line, const char* format,
                                va_list args) {
    char small[kSmallBuffer];
    std::memset(small, 0, sizeof small);
    const char* text = small;
    std::vector<char> large;
    // A null or empty format leaves the zeroed buffer as it is, so the report has an empty text.
    if (format && *format) {
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(small, sizeof small, format, args);
        small[sizeof small - 1] = '\0';
        // A text of 1023 characters fills the buffer whether it fitted exactly or was cut, so both
        // are formatted again, into room for 1,114,111 characters; anything longer is cut there.
        // The copy is needed because the first vsnprintf used args up.
        if (std::strlen(small) == sizeof small - 1) { // filled: may have been cut
            large.assign(kLargeBuffer, '\0');
            std::vsnprintf(large.data(), large.size(), format, copy);
            large.back() = '\0';
            text = large.data();
        }
        va_end(copy);
    }
    sc_core::sc_report_handler::report(static_cast<sc_core::sc_severity>(severity), msg_type, text,
                                       file ? file : "(unknown)", line);
}

void scx_report_handler::report_info(const char* msg_type, const char* file, int line, const char* format, ...) {
    // Informational reports are dropped here, before any formatting; warnings, errors and fatal
    // reports are passed on whatever the level is.
    if (get_verbosity_level() < sc_core::SC_MEDIUM)
        return;
    va_list args;
    va_start(args, format);
    report(sc_core::SC_INFO, msg_type, file, line, format, args);
    va_end(args);
}

void scx_report_handler::report_verbose(int verbosity, const char* msg_type, const char* file, int line,
                                        const char* format, ...) {
    if (get_verbosity_level() < verbosity)
        return;
    va_list args;
    va_start(args, format);
    report(sc_core::SC_INFO, msg_type, file, line, format, args);
    va_end(args);
}

void scx_report_handler::report_warning(const char* msg_type, const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(sc_core::SC_WARNING, msg_type, file, line, format, args);
    va_end(args);
}

void scx_report_handler::report_error(const char* msg_type, const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(sc_core::SC_ERROR, msg_type, file, line, format, args);
    va_end(args);
}

void scx_report_handler::report_fatal(const char* msg_type, const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(sc_core::SC_FATAL, msg_type, file, line, format, args);
    va_end(args);
}

} // namespace scx
