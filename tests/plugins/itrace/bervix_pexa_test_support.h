/*
 * Drives a trace from switch settings to the text it writes. A test keeps a fake core, has
 * traced() build the trace and subscribe a tracer to that core, pushes records in with fire() and
 * reads the file back with log(). The CORE_INFO answer has to be set before traced(), and fire()
 * needs the subscription traced() makes. Calling traced() or make() again replaces the trace, so
 * counters and pointers to its tracers do not carry over.
 */
#pragma once
// Shared by the tests of the CPU-model family's trace: a trace of the family over fake components,
// writing to a file, and records fired at a tracer's classes.

#include "plugins/itrace/bervix_parameters.h"
#include "plugins/itrace/bervix_trace_pexa.h"

#include "framework/component/rebo_types.h"
#include "tests/support/fake_core_model.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bervix_pexa_support {

using PerComponent = BervixTrace::PerComponent;
using Pexa = BervixTracePexa;
using Values = std::map<std::string, uint64_t>;
using Texts = std::map<std::string, std::vector<uint8_t>>;

inline ruravi::REBOParameterValue_t number(uint32_t id, int64_t value) {
    ruravi::REBOParameterValue_t record{};
    record.parameterID = id;
    record.intValue = value;
    return record;
}

// What CORE_INFO answers the tracer's class with.
inline void setCoreInfo(vltest::FakeTraceComponent& core, const Values& values) {
    // The answer is stored on the class for mask 0xf, the four CORE_INFO fields, which is the
    // class the tracer asks. A state put on a class with another mask would not reach it.
    auto* info = static_cast<vltest::FakeEventClass*>(core.source("CORE_INFO").createEventClass(0xf));
    info->state = info->record();
    for (const auto& value : values)
        info->putValue(info->state, value.first, value.second);
}

class PexaTrace : public testing::Test {
protected:
    // A trace of the family writing to t.log, with the frame's switches off but `settings`.
    void make(std::vector<std::pair<uint32_t, int64_t>> settings) {
        // Order matters, because a later record for the same id wins: the frame's switches are
        // zeroed first and the settings follow. The family's own switches are not zeroed and keep
        // their defaults.
        std::vector<ruravi::REBOParameterValue_t> values;
        for (uint32_t id = bervix::kTraceInstructions; id <= bervix::kTraceGenericEvents; ++id)
            values.push_back(number(id, 0));
        // Lines are stamped with the instruction count, which makes the expected text repeatable.
        values.push_back(number(bervix::kUseInstrCntAsTimestamp, 1));
        for (const auto& setting : settings)
            values.push_back(number(setting.first, setting.second));
        ruravi::REBOParameterValue_t file{};
        file.parameterID = bervix::kTraceFile;
        std::strncpy(file.stringValue, dir_.file("t.log").c_str(), sizeof file.stringValue - 1);
        values.push_back(file);
        // The list dies when make() returns, so an override of construct() must not keep the
        // pointer.
        trace_.reset(construct(uint32_t(values.size()), values.data()));
    }
    // The trace under test; a layer above the family's makes its own.
    virtual Pexa* construct(uint32_t count, const ruravi::REBOParameterValue_t* values) {
        return new Pexa("TRACE.bervix", count, values);
    }
    // A core tracer set up and activated; null when the set-up failed.
    Pexa::PerComponentPexa* traced(vltest::FakeTraceComponent& core,
                                   std::vector<std::pair<uint32_t, int64_t>> settings) {
        make(settings);
        PerComponent* tracer = trace_->addTracer(trace_->createPerComponent(&core.trace, "", trace_->output()));
        // Activation is skipped when set-up fails. The tracer was added before that and stays with
        // the trace even when null is returned.
        if (!trace_->setupPerComponent(tracer) || !tracer->activate()) return nullptr;
        return dynamic_cast<Pexa::PerComponentPexa*>(tracer);
    }
    // The reference stays valid as the list grows, because only the owning pointers move. Earlier
    // cores are kept too: in a loop the old trace is destroyed in the next make(), and its core
    // must still exist then.
    vltest::FakeTraceComponent& keep(std::unique_ptr<vltest::FakeTraceComponent> core) {
        cores_.push_back(std::move(core));
        return *cores_.back();
    }
    std::string log() {
        // This empties the output's buffer but not the lines a tracer has collected; those need
        // flushAll() first unless the trace is unbuffered.
        bervix::flushOutput(trace_->output());
        return vltest::readFile(dir_.file("t.log"));
    }
    // Members are destroyed in reverse order: the trace goes first, while its cores and the
    // directory of its file still exist.
    vltest::TempDir dir_;
    std::vector<std::unique_ptr<vltest::FakeTraceComponent>> cores_;
    std::unique_ptr<Pexa> trace_;
};

// Fires a record of the tracer's class of the source; fields the class lacks are left out.
inline void fire(vltest::FakeTraceComponent& core, const std::string& source, const Values& values,
          const Texts& bytes = {}) {
    vltest::FakeTraceSource& made = core.source(source);
    // The last mask asked for belongs to the tracer's class. With no class requested back() has
    // nothing to return, so the source must be subscribed before a record is fired.
    vltest::FakeEventClass& eventClass = *made.eventClass(made.requestedMasks.back());
    std::vector<uint8_t> record = eventClass.record();
    for (const auto& value : values)
        if (eventClass.getFieldIndex(value.first.c_str()) >= 0) eventClass.putValue(record, value.first, value.second);
    for (const auto& field : bytes)
        if (eventClass.getFieldIndex(field.first.c_str()) >= 0) eventClass.put(record, field.first, field.second);
    eventClass.fire(record);
}

inline std::vector<uint8_t> text(const std::string& s) {
    std::vector<uint8_t> bytes(s.begin(), s.end());
    // The terminating zero is part of the field, so an empty string becomes one byte and not an
    // empty field.
    bytes.push_back(0);
    return bytes;
}

// The rows with the translation sources of a core added.
inline std::vector<vltest::FakeFieldRow> withMmuRows(std::vector<vltest::FakeFieldRow> rows) {
    constexpr uint32_t U = YOL::v1::FIELD_TYPE_UNSIGNED, E = YOL::v1::FIELD_TYPE_ENUM;
    // The type follows from the name: one containing TYPE, or SH, becomes an enum, and the rest
    // are unsigned. OUTERCACHE_TYPE is thus an enum and OUTERCACHE_RA a number.
    const auto add = [&rows](const char* source, std::initializer_list<std::pair<const char*, uint16_t>> fields) {
        for (const auto& field : fields)
            rows.push_back({source, field.first, std::string(field.first).find("TYPE") != std::string::npos ||
                                                         std::string(field.first) == "SH" ||
                                                         std::string(field.first) == "MEMTYPE"
                                                     ? E
                                                     : U,
                            field.second, 0});
    };
    const std::initializer_list<std::pair<const char*, uint16_t>> walk = {
        {"SIDE", 1}, {"DESC_KIND", 1}, {"STAGE", 1}, {"LEVEL", 1},   {"PADDR", 8},
        {"DATA", 8}, {"ABORTED", 1},   {"OUTADDR", 8}, {"REGIME_EL", 1}};
    add("MMU_TTB_READ", walk);
    add("MMU_TTB_WRITE", {{"SIDE", 1}, {"DESC_KIND", 1}, {"STAGE", 1}, {"LEVEL", 1}, {"PADDR", 8}, {"DATA", 8},
                          {"OUTADDR", 8}, {"REGIME_EL", 1}});
    // The descriptor comes as two 8-byte halves in place of DATA, and there is no DESC_KIND. As
    // with the plain pair, the write source lacks ABORTED.
    add("MMU_D128_TTB_READ", {{"SIDE", 1}, {"STAGE", 1}, {"LEVEL", 1}, {"PADDR", 8}, {"DATA_HIGH", 8},
                              {"DATA_LOW", 8}, {"ABORTED", 1}, {"OUTADDR", 8}, {"REGIME_EL", 1}});
    add("MMU_D128_TTB_WRITE", {{"SIDE", 1}, {"STAGE", 1}, {"LEVEL", 1}, {"PADDR", 8}, {"DATA_HIGH", 8},
                               {"DATA_LOW", 8}, {"OUTADDR", 8}, {"REGIME_EL", 1}});
    add("MMU_TRANS", {{"SIDE", 1},          {"PAGESIZE", 1},        {"VADDR", 8},           {"PADDR", 8},
                      {"ASID", 2},          {"VMID", 2},            {"Hyp", 1},             {"nG", 1},
                      {"NSDESC", 1},        {"MEMTYPE", 1},         {"OUTERCACHE_TYPE", 1}, {"OUTERCACHE_RA", 1},
                      {"OUTERCACHE_WA", 1}, {"INNERCACHE_TYPE", 1}, {"INNERCACHE_RA", 1},   {"INNERCACHE_WA", 1},
                      {"SH", 1},            {"PAS", 1}});
    add("FLUSHALLMAPPINGS_END", {{"UNUSED", 1}});
    add("CACHE_MAINTENANCE_OP", {{"SIDE", 1}, {"FUNCTION", 1}, {"SCOPE", 1}, {"DATA", 8}});
    add("GPT_LOOKUP", {{"SIDE", 1}, {"LEVEL", 1}, {"PADDR", 8}, {"DESTADDR", 8}, {"DATA", 8}, {"GPI", 1},
                       {"PAGEBITS", 1}, {"ABORTED", 1}});
    return rows;
}

} // namespace bervix_pexa_support
