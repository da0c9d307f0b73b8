#pragma once
// The tracer of an interrupt-controller component (distributor, redistributors, CPU interface,
// translation service) and its line part: register writes, reads and updates, LPI pending-state
// updates, the messages between CPU interfaces, redistributors and distributor, and the
// translation service's commands, table accesses and translations. The sources are rows of one
// table; every line kind has one formatter. Each subscribed source is read at its own field
// offsets, so sources of one kind with different record layouts are all read right.

#include "plugins/itrace/bervix_trace_v8.h"
#include "plugins/itrace/bervix_v8_parts.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bervix {

// How a field is read (and, in field items, shown).
enum class GicWidth : uint8_t {
    k8,
    k16,
    k32,
    k64,
    k32As64, // a 32-bit value shown with 16 digits
    kBool,
    kEnum,
    kText,
    kBytes,
};

struct GicField {
    const char* name;
    GicWidth width;
    const char* label = nullptr;   // the item's name in the line when it differs from the field's
    const char* updated = nullptr; // read instead when the trace shows updated register values
};

// The line kinds; each has one formatter.
enum class GicLine : uint8_t {
    kRegister,    // "R"/"RR", banked prefix, name, value (64-bit as two words)
    kUpdate,      // "R", name, value (64-bit as 16 digits)
    kPending,     // LPI and vLPI pending-table updates
    kComms,       // messages between the interrupt controller's blocks
    kItems,       // head and field items
    kFault,       // head, field items and " FAULT"
    kCompletion,  // "EXEC_END": ends a step of the trace
    kDecode,      // "DECODE"
    kTranslation, // head, field items and the flag's name or "IGNORED"
};

// The subscription operation a source belongs to.
enum class GicGroup : uint8_t { kWrites, kReads, kPending, kCpuComms, kRedistributorComms, kIts };

constexpr size_t kGicMaxFields = 7;

struct GicRow {
    const char* source;
    GicGroup group;
    GicLine line;
    const char* head;
    GicField fields[kGicMaxFields];
    size_t count() const;
};

// Every source of the interrupt controller's tracer, in subscription order within each group.
const std::vector<GicRow>& gicRows();

class GICv3Part : public Part {
public:
    // One subscribed source: its row and where its fields sit in the records of its class.
    struct Source {
        GICv3Part* part;
        const GicRow* row;
        RecordFields at;
        // One per field, in list order; null for texts and byte arrays.
        std::vector<std::unique_ptr<SimpleTraceFieldBase>> items;
        std::map<uint8_t, std::string> commands; // message rows: names of the command codes
    };

    // `name` is the component's short name; the lines carry it in their prefix.
    GICv3Part(PerComponent* tracer, const std::string& name);
    ~GICv3Part() override;

    // Resolves a subscribed class's fields and loads the label tables of its enumerations.
    Source& bind(const GicRow& row, const YOL::v1::EventClass* eventClass, bool updatedValues);
    // Appends the line of one record.
    void record(const Source& source, const uint8_t* record);

    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override {
        lines_.emit(batch, timestamp, unit, *this);
    }
    void clear() override { lines_.clear(); }
    size_t lines() const { return lines_.lines(); }
    PerComponent* tracer() const { return tracer_; }

private:
    void appendItems(TraceTextBuffer& out, const Source& source, const uint8_t* record, size_t count) const;
    std::vector<std::unique_ptr<Source>> sources_;
    LineStore lines_;
};

} // namespace bervix

class BervixTraceV8::PerComponentGICv3 : public BervixTrace::PerComponent {
public:
    // `name` is the component's short name, `typeName` its type text.
    PerComponentGICv3(BervixTrace* trace, YOL::v1::ComponentTraceInterface* componentTrace,
                      const std::string& coreShortName, const bervix::OutputHandle& output, std::string name,
                      std::string typeName);
    ~PerComponentGICv3() override;

    void emitParts(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override;
    void clearParts() override;

    // Each subscribes the sources of its group that the component publishes (the others are
    // passed over silently) and answers whether every subscription it tried was made.
    virtual bool traceRegisterWrites();
    virtual bool traceRegisterReads();
    virtual bool traceCpuInterfaceComms();
    virtual bool traceRedistributorComms();
    virtual bool traceLpiPendingUpdates();
    virtual bool traceItsCommands();

    const std::string& name() const { return name_; }
    const std::string& typeName() const { return typeName_; }
    // Null until the first subscription operation ran.
    bervix::GICv3Part* part() const { return part_.get(); }

private:
    bool subscribeGroup(bervix::GicGroup group);

    std::string name_;
    std::string typeName_;
    std::unique_ptr<bervix::GICv3Part> part_;
};
