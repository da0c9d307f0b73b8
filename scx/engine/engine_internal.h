#pragma once
// What the engine's and the exported subsystem's source files share; not for use outside scx/.

#include "framework/component/rebo.h"
#include "scx/engine/simulation_engine.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace scx {
namespace engine_internal {

constexpr const char* kEngineType = "SimulationEngine";
constexpr const char* kEngineFile = "Framework/scx/SCXSimulationEngine";
constexpr int kTraceVerbosity = 500;
// The exported subsystem's reports.
constexpr const char* kEvsType = "ExportedVirtualSubsystem";
constexpr const char* kEvsFile = "Framework/scx/SCXExportedVirtualSubsystem";
#define EVS_TRACE(...)                                                                                       \
    scx_get_report_handler()->report_verbose(::scx::engine_internal::kTraceVerbosity,                        \
                                             ::scx::engine_internal::kEvsType,                               \
                                             ::scx::engine_internal::kEvsFile, __LINE__, __VA_ARGS__)
#define EVS_WARN(type, ...)                                                                                  \
    scx_get_report_handler()->report_warning(type, ::scx::engine_internal::kEvsFile, __LINE__, __VA_ARGS__)

// The text of a fixed-size record field, which need not end in a NUL.
inline std::string textOf(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }
template <size_t N> std::string textOf(const char (&field)[N]) { return textOf(field, N); }

// Fills a record field: the text cut to fit, then NULs to the end of the field.
inline void copyField(char* field, size_t size, const std::string& text) {
    const size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, size - length);
}
template <size_t N> void setText(char (&field)[N], const std::string& text) { copyField(field, N, text); }

// An address or size as the command line gives it: a whole C integer (0x, leading 0 for octal, or
// decimal) that fits 64 bits.  strtoull alone would take "-1", "" and saturate longer numbers.
inline bool parseAddressText(const std::string& text, uint64_t& value) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 0);
    return errno != ERANGE && end && *end == '\0';
}

// The debug interface behind an interface pointer, or null.
inline ruravi::REBO* reboOf(ruravi::CAInterface* iface) {
    return iface ? static_cast<ruravi::REBO*>(iface->ObtainInterface(ruravi::REBO::kInterfaceName, 0, nullptr))
                 : nullptr;
}

} // namespace engine_internal
} // namespace scx

// The engine's debug trace (verbosity 500).
#define ENGINE_TRACE(...)                                                                                    \
    ::scx::scx_get_report_handler()->report_verbose(::scx::engine_internal::kTraceVerbosity,                 \
                                                    ::scx::engine_internal::kEngineType,                     \
                                                    ::scx::engine_internal::kEngineFile, __LINE__, __VA_ARGS__)
