#pragma once
// Trace components as the core models publish them, for tests of the instruction trace: a core,
// a TLB, a walk cache, caches, atomic filters and the interrupt controller's components, each a
// table of sources and fields (names, type codes, widths) built on fake sources. Tests fill records
// field by field, fire them and set the state that CORE_INFO, CORE_ENDIAN and CACHE_INFO answer a
// state query with.

#include "tests/support/fake_debug_system.h"
#include "tests/support/fake_trace_source.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vltest {

struct FakeFieldRow {
    const char* source;
    const char* field;
    uint32_t type;    // YOL::v1::FIELD_TYPE_*
    uint16_t size;    // 0: variable size
    uint16_t maxSize; // room of a variable-size field
};

class FakeTraceComponent {
public:
    FakeTraceComponent(const std::string& name, const std::string& type, const std::vector<FakeFieldRow>& rows);
    // Leaves out a source, as a core without it (before any class is made).
    void drop(const std::string& source);

    FakeTraceSource& source(const std::string& name);
    FakeEventField& field(const std::string& source, const std::string& name);
    // The class with every field of the source (made once).
    FakeEventClass& eventClass(const std::string& source);
    // A zeroed record of the source's class with the given values.
    std::vector<uint8_t> record(const std::string& source, const std::map<std::string, uint64_t>& values);
    // Sets the bytes of a variable-size field (a string gets its NUL).
    void putText(std::vector<uint8_t>& record, const std::string& source, const std::string& field,
                 const std::string& text);
    void putBytes(std::vector<uint8_t>& record, const std::string& source, const std::string& field,
                  const std::vector<uint8_t>& bytes);
    // The record a state query of the source answers with.
    void setState(const std::string& source, const std::map<std::string, uint64_t>& values);

    FakeComponentTrace trace;

private:
    std::vector<std::unique_ptr<FakeTraceSource>> sources_;
    std::map<std::string, FakeEventField*> fields_; // "SOURCE.FIELD"
};

// The sources of a core, with the fields the instruction trace reads; MODE fields carry the
// names usr (0x10), svc (0x13) and mon (0x16), PHYS_ID the core registers.
const std::vector<FakeFieldRow>& coreSourceRows();
const std::vector<FakeFieldRow>& tlbSourceRows();
const std::vector<FakeFieldRow>& walkCacheSourceRows();
// The rows of a source, each field's width given (0: variable size, room for 64 bytes).
void addFakeSource(std::vector<FakeFieldRow>& rows, const char* source,
                   std::initializer_list<std::pair<const char*, uint16_t>> fields,
                   uint32_t type = YOL::v1::FIELD_TYPE_UNSIGNED);
// CACHE_INFO and the four cache-line sources.
const std::vector<FakeFieldRow>& cacheSourceRows();
// The atomic-operation filters' ATOMIC_SLAVE_ACCESS.
const std::vector<FakeFieldRow>& atomicSourceRows();
// A PV cache: its entry sources, entry_after_far_atomic and ATOMIC_SLAVE_ACCESS.
const std::vector<FakeFieldRow>& pvCacheSourceRows();
const std::vector<FakeFieldRow>& busLoggerSourceRows();
// The interrupt controller's register, pending-update and communication sources.
const std::vector<FakeFieldRow>& interruptControllerSourceRows();
// The interrupt translation service's command, table, decode and translation sources.
const std::vector<FakeFieldRow>& itsSourceRows();

// Where a component publishes a source and field of the rows, whether it agrees on width and type
// (an enumeration counts as unsigned): one text per disagreement; `compared` counts the fields found.
std::vector<std::string> disagreements(YOL::v1::ComponentTraceInterface& trace, const std::vector<FakeFieldRow>& rows,
                                       size_t* compared);

// An interrupt-controller component publishing every source of both lists above.
std::unique_ptr<FakeTraceComponent> makeFakeInterruptController(const std::string& name,
                                                                const std::string& type);

std::unique_ptr<FakeTraceComponent> makeFakeCore(const std::string& name = "cpu0",
                                                 const std::string& type = "VELORA_CA_CORE");

} // namespace vltest
