// The exit codes models report through their "ArchMsg.Error.exit_code" trace sources.

#include "scx/engine/engine_internal.h"
#include "scx/engine/run_control_state.h"

#include "framework/trace/yol_trace_interface.h"
#include "scx/host/report_handler.h"

#include <cstring>

namespace scx {

using namespace engine_internal;

namespace {

constexpr uint32_t kSignedInteger = 1;
constexpr const char* kExitCodeSource = "ArchMsg.Error.exit_code";

// A text field of a record: a pointer when the field is 8 bytes wide, else the text at the field's
// offset, after a 16-bit length that counts the terminating zero.
std::string textField(const YOL::v1::EventClass* eventClass, int32_t index, const uint8_t* record) {
    const YOL::v1::EventFieldType* field = eventClass->getField(index);
    const uint8_t* at = record + eventClass->getFieldOffset(index);
    if (field && field->getSize() == 8) {
        const char* text = nullptr;
        std::memcpy(&text, at, sizeof text);
        return text ? std::string(text) : std::string();
    }
    uint16_t length = 0;
    std::memcpy(&length, at - 2, sizeof length);
    const char* text = reinterpret_cast<const char*>(at);
    return std::string(text, strnlen(text, length));
}

} // namespace

void SimulationEngine::registerExitCodeTrace(const std::vector<TraceComponent>& components) {
    scx_report_handler_if* handler = scx_get_report_handler();
    for (uint32_t index = 0; index < components.size(); ++index) {
        const char* path = components[index].path.c_str();
        ruravi::CAInterface* trace = components[index].trace;
        auto* component = trace ? static_cast<YOL::v1::ComponentTraceInterface*>(trace->ObtainInterface(
                                      YOL::v1::ComponentTraceInterface::kInterfaceName, 2, nullptr))
                                : nullptr;
        if (!component) {
            handler->report_error(
                kEngineType, kEngineFile, __LINE__,
                "registerExitCodeTrace(): cannot get ComponentTraceInterface of component %s", path);
            return;
        }
        const uint32_t sources = component->getNumOfTraceSources();
        for (uint32_t j = 0; j < sources; ++j) {
            YOL::v1::TraceSource* source = component->getTraceSource(j);
            if (!source || std::strcmp(source->getName(), kExitCodeSource) != 0) continue;
            YOL::v1::EventClass* eventClass = source->createEventClass(0xFFFFFFFFu);
            if (!eventClass) {
                handler->report_error(kEngineType, kEngineFile, __LINE__,
                                      "registerExitCodeTrace(): failed to create event class for trace "
                                      "source %s of component %s",
                                      source->getName(), path);
                return;
            }
            const int32_t code = eventClass->getFieldIndex("EXITCODE");
            if (code < 0) {
                handler->report_verbose(kTraceVerbosity, kEngineType, kEngineFile, __LINE__,
                                        "registerExitCodeTrace(): trace source %s of component %s field "
                                        "EXITCODE not present -> skipping\n",
                                        source->getName(), path);
                continue;
            }
            if (eventClass->getField(code)->getType() != kSignedInteger) {
                handler->report_verbose(
                    kTraceVerbosity, kEngineType, kEngineFile, __LINE__,
                    "registerExitCodeTrace(): trace source %s of component %s - EXITCODE is not "
                    "an integer type -> skipping\n",
                    source->getName(), path);
                continue;
            }
            const int32_t kind = eventClass->getFieldIndex("KIND");
            if (kind < 0) {
                handler->report_verbose(kTraceVerbosity, kEngineType, kEngineFile, __LINE__,
                                        "registerExitCodeTrace(): trace source %s of component %s field KIND "
                                        "not present -> skipping\n",
                                        source->getName(), path);
                continue;
            }
            if (eventClass->getField(kind)->getType() != YOL::v1::FIELD_TYPE_STRING) {
                handler->report_verbose(
                    kTraceVerbosity, kEngineType, kEngineFile, __LINE__,
                    "registerExitCodeTrace(): trace source %s of component %s - KIND is not a "
                    "string type -> skipping\n",
                    source->getName(), path);
                continue;
            }
            m_runControl->exitCodeConnections.push_back(
                std::unique_ptr<ExitCodeConnection>(new ExitCodeConnection{this, components[index].path}));
            if (eventClass->registerCallback(&SimulationEngine::exitCodeTraceCallback,
                                             m_runControl->exitCodeConnections.back().get()) != 0) {
                handler->report_error(
                    kEngineType, kEngineFile, __LINE__,
                    "registerExitCodeTrace(): failed to register event class callback for trace "
                    "source %s of component %s",
                    source->getName(), path);
                return;
            }
            handler->report_verbose(kTraceVerbosity, kEngineType, kEngineFile, __LINE__,
                                    "registerExitCodeTrace(): registering exit code for component %s\n",
                                    path);
        }
    }
}

void SimulationEngine::exitCodeTraceCallback(void* context, const YOL::v1::EventClass* eventClass,
                                             const uint8_t* record) {
    auto* connection = static_cast<ExitCodeConnection*>(context);
    if (!connection || !eventClass || !record) return;
    ExitCodeRecord entry;
    const int32_t code = eventClass->getFieldIndex("EXITCODE");
    std::memcpy(&entry.code, record + eventClass->getFieldOffset(code), sizeof entry.code);
    entry.kind = textField(eventClass, eventClass->getFieldIndex("KIND"), record);
    const int32_t reason = eventClass->getFieldIndex("REASON");
    if (reason >= 0 && eventClass->getField(reason)->getType() == YOL::v1::FIELD_TYPE_STRING)
        entry.reason = textField(eventClass, reason, record);
    entry.component = connection->path;
    connection->engine->addExitCodeRecord(entry);
}

} // namespace scx
