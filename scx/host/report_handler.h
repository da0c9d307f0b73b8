#pragma once
// The host's one report handler: formats messages printf-style and hands them to the simulation
// kernel's report handling.  With VL_SCX_ENABLE_ASYNC_REPORT set the output of reports moves to a
// worker thread; everything else a report asks for (throwing, stopping, aborting) still happens on
// the reporting thread.

#include <cstdarg>

#define SCX_PRINTF_LIKE(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))

namespace scx {

// The message type of warnings about deprecated features.
extern const char* const SCX_ID_VL_DEPRECATION;

class scx_report_handler_if {
public:
    // Answers the previous verbosity level.
    virtual int set_verbosity_level(int level) = 0;
    virtual int get_verbosity_level() = 0;
    virtual void report_info(const char* msg_type, const char* file, int line, const char* format, ...)
        SCX_PRINTF_LIKE(5, 6) = 0;
    // Shown only when the verbosity level is at least `verbosity`.
    virtual void report_verbose(int verbosity, const char* msg_type, const char* file, int line, const char* format,
                                ...) SCX_PRINTF_LIKE(6, 7) = 0;
    virtual void report_warning(const char* msg_type, const char* file, int line, const char* format, ...)
        SCX_PRINTF_LIKE(5, 6) = 0;
    virtual void report_error(const char* msg_type, const char* file, int line, const char* format, ...)
        SCX_PRINTF_LIKE(5, 6) = 0;
    virtual void report_fatal(const char* msg_type, const char* file, int line, const char* format, ...)
        SCX_PRINTF_LIKE(5, 6) = 0;
    virtual ~scx_report_handler_if() = default;
};

class scx_report_handler : public scx_report_handler_if {
public:
    // The process's handler, created on the first call (which reads the environment settings).
    static scx_report_handler* instance();

    int set_verbosity_level(int level) override;
    int get_verbosity_level() override;
    void report_info(const char* msg_type, const char* file, int line, const char* format, ...) override
        SCX_PRINTF_LIKE(5, 6);
    void report_verbose(int verbosity, const char* msg_type, const char* file, int line, const char* format,
                        ...) override SCX_PRINTF_LIKE(6, 7);
    void report_warning(const char* msg_type, const char* file, int line, const char* format, ...) override
        SCX_PRINTF_LIKE(5, 6);
    void report_error(const char* msg_type, const char* file, int line, const char* format, ...) override
        SCX_PRINTF_LIKE(5, 6);
    void report_fatal(const char* msg_type, const char* file, int line, const char* format, ...) override
        SCX_PRINTF_LIKE(5, 6);

    // severity is a kernel severity (info, warning, error, fatal).
    void report(int severity, const char* msg_type, const char* file, int line, const char* format, va_list args);

    // True while reports are shown by the worker thread.
    bool asynchronous() const;
    // The queue limit in asynchronous mode, 0 otherwise.
    unsigned long async_queue_size() const;

    ~scx_report_handler() override;

private:
    scx_report_handler();
    scx_report_handler(const scx_report_handler&) = delete;
    scx_report_handler& operator=(const scx_report_handler&) = delete;
};

} // namespace scx
