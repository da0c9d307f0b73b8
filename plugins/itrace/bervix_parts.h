#pragma once
// The line parts of a core tracer: each records the fields of one group of trace events as they
// arrive and, at a flush, appends its lines to the tracer's batch. Field offsets are resolved once,
// when a part is bound to the event class it serves; recording reads at those offsets.

#include "plugins/builtin/trace_digits.h"
#include "plugins/itrace/bervix_per_component.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bervix {

using PerComponent = BervixTrace::PerComponent;
using FieldAt = PerComponent::FieldAt;

// Whether condition code 0 to 15 passes with the flags N, Z, C, V in bits 3 to 0 of nzcv.
bool conditionPasses(uint32_t condition, uint32_t nzcv);

// The names of an enumeration field's values, indexed by value (first element wins); empty
// texts for values without a name.
std::vector<std::string> enumNames(const YOL::v1::EventFieldType* field);

// The fields of one event class, resolved by name in the order of a name list.
struct RecordFields {
    void bind(const YOL::v1::EventClass* eventClass, const char* const* names, size_t count);
    const FieldAt& operator[](size_t n) const { return at[n]; }
    bool has(size_t n) const { return at[n].offset != 0; }
    // The value of a present field, masked to its size; 0 for an absent one.
    __attribute__((always_inline)) uint64_t value(const uint8_t* record, size_t n) const {
        return at[n].offset ? PerComponent::read(record, at[n]) : 0;
    }
    // The bytes of a variable-size field and their stored length.
    __attribute__((always_inline)) const uint8_t* bytes(const uint8_t* record, size_t n, uint16_t* length) const {
        *length = 0;
        if (!at[n].offset) return nullptr;
        if (at[n].type && at[n].typeSize == 0) {
            if (at[n].offset >= 2) std::memcpy(length, record + at[n].offset - 2, 2);
        } else {
            *length = at[n].type ? uint16_t(at[n].typeSize) : at[n].size;
        }
        return record + at[n].offset;
    }
    std::vector<FieldAt> at;
};

class Part;

// Lines built while recording, written behind the line prefix at the flush.
class LineStore {
public:
    LineStore();
    ~LineStore();
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;
    // The store's text, to append one line's body to; `endLine` closes it.
    TraceTextBuffer& text() { return text_; }
    void endLine();
    // A part whose lines are all in this store: a line ended makes it no longer idle.
    void reportTo(PerComponent::Part* owner) { owner_ = owner; }
    // Each line behind the prefix of `owner`, the part that keeps the store.
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit, const Part& owner) const {
        if (!ends_.empty()) emitLines(batch, timestamp, unit, owner);
    }
    void clear() {
        text_.used = 0;
        ends_.clear();
    }
    bool empty() const { return ends_.empty(); }
    size_t lines() const { return ends_.size(); }

private:
    void emitLines(TraceTextBuffer& batch, uint64_t timestamp, const char* unit, const Part& owner) const;
    TraceTextBuffer text_;
    std::vector<uint64_t> ends_;
    PerComponent::Part* owner_ = nullptr;
};

class Part : public PerComponent::Part {
public:
    explicit Part(PerComponent* tracer);
    // The timestamp, the unit and the tracer's name.
    static void appendPrefix(TraceTextBuffer& batch, uint64_t timestamp, const char* unit, const std::string& name);
    // The same, as the tracer keeps it for the lines of a batch.
    void prefix(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) const {
        tracer_->appendLinePrefix(batch, timestamp, unit, name_);
    }
    const TraceTextBuffer& linePrefix(uint64_t timestamp, const char* unit) const {
        return tracer_->linePrefix(timestamp, unit, name_);
    }

protected:
    // Of a part whose lines are those recorded since its last clear: it is idle, passed over by the
    // walks of every flush, until it records (the sources the cores declare but never fire cost
    // nothing per instruction so).
    void startIdle() { setIdle(true); }
    void recording() {
        if (idle()) setIdle(false);
    }

    PerComponent* tracer_;
    BervixTrace* trace_;
    std::string name_; // the tracer's short name and a blank, or empty
};

void appendDecimal64(TraceTextBuffer& batch, uint64_t value);
// Exactly `digits` lower-case hexadecimal digits of the value's low bits (any count).
void appendLongHexDigits(TraceTextBuffer& out, uint64_t value, unsigned digits);
inline void appendHexDigits(TraceTextBuffer& out, uint64_t value, unsigned digits) {
    if (digits - 1 < 8) {
        // The value's digits moved to the top of 8 (or 16) written, of which the first `digits`
        // are kept.
        trace_digits::writeHex8(out.makeRoom(8), uint32_t(value << (4 * (8 - digits))));
        out.used += digits;
    } else if (digits - 1 < 16) {
        trace_digits::writeHex16(out.makeRoom(16), value << (4 * (16 - digits)));
        out.used += digits;
    } else {
        appendLongHexDigits(out, value, digits);
    }
}
// Bytes as a little-endian value: the last byte first, an underscore after every fourth written.
void appendLittleEndian(TraceTextBuffer& batch, const uint8_t* bytes, uint64_t count);
char instructionSetLetter(uint64_t iset);
// The name of an atomic operation value, LOCK value - 3 (0 "ADD" ... 21 "RCWSCASd"); null from 22 on.
const char* atomicOperationName(uint64_t operation);
// "<timestamp - 1> clk <name> E simulation_stopped" (mode 0) or "... simulation_breakpoint_hit"
// (mode 2) and a line feed; nothing for other modes.
void appendRunControlLine(TraceTextBuffer& out, uint64_t timestamp, const char* name, uint32_t mode);

class InstPart : public Part {
public:
    InstPart(PerComponent* tracer, const YOL::v1::EventClass* inst);
    ~InstPart() override;
    InstPart(const InstPart&) = delete;
    InstPart& operator=(const InstPart&) = delete;
    void record(const uint8_t* record);
    void conditionFailed() { result_ = 'S'; }
    // How many opcode bytes the line shows for an instruction set (0: "?"); the digits are written
    // with the line.
    virtual void formatOpcode(uint64_t iset);
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override;
    void clear() override;
    bool pending() const { return pending_; }
    char resultLetter() const { return result_; }

protected:
    // In unbuffered mode a Thimbo line's result letter comes from the last CPSR's flags.
    void decideResultFromCpsr();
    // record for a class whose fields are all there at the sizes the cores give them.
    void recordUsual(const uint8_t* record);
    // What both record paths keep of an instruction, its fields read into locals first.
    void keep(uint64_t pc, uint64_t paddr, uint64_t paddr2, uint64_t count, bool nsdesc, bool nsdesc2,
              uint32_t opcode, uint8_t mode, char security, const uint8_t* text, uint16_t length);
    RecordFields fields_;
    bool usualLayout_ = false;
    uint32_t opcodeKey_ = UINT32_MAX; // the instruction set and size the letter and width are for
    std::vector<std::string> modeNames_;
    bool pending_ = false;
    char iset_ = '?';
    char result_ = 'T';
    uint32_t opcodeBytes_ = 0;
    uint64_t count_ = 0, pc_ = 0, paddr_ = 0, paddr2_ = 0;
    bool nsdesc_ = false, nsdesc2_ = false;
    uint32_t opcode_ = 0;
    char security_ = 0;
    uint8_t mode_ = 255;
    uint8_t size_ = 0;
    uint8_t securityState_ = 0;
    TraceTextBuffer disassembly_;
    trace_digits::CountingDecimal countText_;
    // The line's text between the instruction set letter and the disassembly, and what it shows
    // (mode, security state and security letter; none yet).
    TraceTextBuffer modeText_;
    uint32_t modeKey_ = UINT32_MAX;
};

class SyscallPart : public Part {
public:
    SyscallPart(PerComponent* tracer, const YOL::v1::EventClass* syscall);
    void record(const uint8_t* record) { immediate_ = uint32_t(fields_.value(record, 0)); }
    void emit(TraceTextBuffer&, uint64_t, const char*) override {}
    void clear() override {} // the immediate outlives the batch
    uint32_t immediate() const { return immediate_; }

private:
    RecordFields fields_;
    uint32_t immediate_ = 0;
};

class EventPart : public Part {
public:
    // Either class may be null when the core lacks it.
    EventPart(PerComponent* tracer, const YOL::v1::EventClass* modeChange, const YOL::v1::EventClass* exception);
    void bindModeChange(const YOL::v1::EventClass* modeChange);
    void bindException(const YOL::v1::EventClass* exception);
    void recordModeChange(const uint8_t* record);
    void recordException(const uint8_t* record);
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override;
    void clear() override;

private:
    RecordFields modeFields_, exceptionFields_;
    const YOL::v1::EventFieldType* vectorField_ = nullptr;
    std::vector<std::string> modeNames_;
    uint32_t profile_;
    bool modePending_ = false;
    std::string modeName_; // this part's own: two cores' unnamed modes never share it
    bool exceptionPending_ = false;
    uint64_t address_ = 0;
    uint32_t number_ = 0;
    const char* exceptionName_ = nullptr;
    bool syscallValid_ = false;
    uint32_t syscallValue_ = 0;
};

class FlowPart : public Part {
public:
    enum Kind { kDirect, kIndirect, kReturn };
    FlowPart(PerComponent* tracer, const YOL::v1::EventClass* direct, const YOL::v1::EventClass* indirect,
             const YOL::v1::EventClass* exceptionReturn);
    void bind(Kind kind, const YOL::v1::EventClass* eventClass);
    void record(Kind kind, const uint8_t* record);
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override;
    void clear() override;

private:
    RecordFields fields_[3];
    bool pending_ = false;
    char kind_ = '?';
    uint64_t source_ = 0, target_ = 0, count_ = 0;
    char targetIset_ = '?';
};

class GenericEventPart : public Part {
public:
    GenericEventPart(PerComponent* tracer, const YOL::v1::EventClass* event);
    void record(const uint8_t* record);
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override;
    void clear() override { message_.clear(); }

private:
    RecordFields fields_;
    std::string message_;
};

// Memory lines: loads, stores, cache zeroing and tag setting, built at recording.
class CMemPart : public Part {
public:
    explicit CMemPart(PerComponent* tracer);
    // Binds the load or store sources (they share offsets) and the other classes; any may be null.
    void bindLoads(const YOL::v1::EventClass* loads) { loads_.bind(loads, kAccessNames, kAccessCount); }
    void bindStores(const YOL::v1::EventClass* stores) { stores_.bind(stores, kAccessNames, kAccessCount); }
    void bindCacheZero(const YOL::v1::EventClass* zero);
    void bindTagSet(const YOL::v1::EventClass* tagSet);
    void bindEndianness(const YOL::v1::EventClass* endian);
    // A load ('R') or store ('W') source with fields of its own: each source is read at the offsets
    // of its own class, whatever the layout of the others.
    void bindAccess(const YOL::v1::EventClass* eventClass, char direction);
    // A record of a class bound by bindAccess; records of other classes are ignored.
    void recordAccessOf(const YOL::v1::EventClass* eventClass, const uint8_t* record);
    void recordLoad(const uint8_t* record) { recordAccess(loads_, 'R', record); }
    void recordStore(const uint8_t* record) { recordAccess(stores_, 'W', record); }
    void recordCacheZero(const uint8_t* record);
    void recordTagSet(const uint8_t* record);
    void recordEndianness(const uint8_t* record) { bigEndianData_ = endian_.value(record, 0) != 0; }
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override {
        lines_.emit(batch, timestamp, unit, *this);
    }
    void clear() override {
        lines_.clear();
        setIdle(true);
    }
    bool bigEndianData() const { return bigEndianData_; }

    static const char* const kAccessNames[];
    static const size_t kAccessCount;

private:
    void recordAccess(const RecordFields& fields, char direction, const uint8_t* record);
    void tagCheckLine(uint64_t address, uint64_t paddrTag);
    struct Access {
        const YOL::v1::EventClass* eventClass;
        char direction;
        RecordFields fields;
    };
    RecordFields loads_, stores_, zero_, tagSet_, endian_;
    std::vector<Access> accesses_;
    LineStore lines_;
    bool bigEndianData_ = false;
};

class TMemPart : public Part {
public:
    explicit TMemPart(PerComponent* tracer);
    void bindLoads(const YOL::v1::EventClass* loads);
    void bindStores(const YOL::v1::EventClass* stores);
    void recordLoad(const uint8_t* record) { recordAccess(loads_, 'R', record); }
    void recordStore(const uint8_t* record) { recordAccess(stores_, 'W', record); }
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override {
        lines_.emit(batch, timestamp, unit, *this);
    }
    void clear() override {
        lines_.clear();
        setIdle(true);
    }

private:
    void recordAccess(const RecordFields& fields, char direction, const uint8_t* record);
    RecordFields loads_, stores_;
    LineStore lines_;
};

class RegPart : public Part {
public:
    // coreRegs names the registers; spsr the SPSR modes; either may be null.
    RegPart(PerComponent* tracer, const YOL::v1::EventClass* coreRegs, const YOL::v1::EventClass* cpsr,
            const YOL::v1::EventClass* spsr);
    void bindRegisters(const YOL::v1::EventClass* coreRegs);
    void bindCpsr(const YOL::v1::EventClass* cpsr);
    void bindSpsr(const YOL::v1::EventClass* spsr);
    void recordRegister(const uint8_t* record);
    void recordCpsr(const uint8_t* record);
    void recordSpsr(const uint8_t* record);
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override;
    void clear() override;
    const std::vector<std::string>& registerNames() const { return names_; }

private:
    RecordFields regFields_, cpsrFields_, spsrFields_;
    std::vector<std::string> names_;
    std::vector<std::string> spsrModes_;
    std::vector<std::pair<uint32_t, uint32_t>> written_;
    uint32_t cpsr_ = 0;
    bool cpsrPending_ = false;
    std::string spsr_;
};

class FpPart : public Part {
public:
    enum Kind { kSingle, kDouble, kQuad };
    FpPart(PerComponent* tracer, const YOL::v1::EventClass* single, const YOL::v1::EventClass* dbl,
           const YOL::v1::EventClass* quad, const YOL::v1::EventClass* system);
    void bind(Kind kind, const YOL::v1::EventClass* eventClass);
    void bindSystem(const YOL::v1::EventClass* system);
    void record(Kind kind, const uint8_t* record);
    void recordSystem(const uint8_t* record);
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override;
    void clear() override;

private:
    struct Write {
        uint64_t low, high;
        Kind kind;
        uint8_t number, aliasing;
        uint32_t mask;
    };
    RecordFields fields_[3], system_;
    std::vector<Write> writes_;
    std::string fpscr_, fpexc_;
};

class Cp15Part : public Part {
public:
    struct Register {
        uint8_t crn, opc1, crm, opc2;
        bool banked;
        const char* name;
    };
    // The register names by memory architecture (0 or 1).
    static const Register* table(uint32_t memArch, size_t* count);

    Cp15Part(PerComponent* tracer, const YOL::v1::EventClass* cp15, const YOL::v1::EventClass* cp14,
             const YOL::v1::EventClass* debug, bool updatedValues);
    void bindCp15(const YOL::v1::EventClass* cp15);
    void bindCp14(const YOL::v1::EventClass* cp14);
    void bindDebug(const YOL::v1::EventClass* debug);
    // Whether a CP14 or memory-mapped debug write is marked UNDEF (such writes are not traced).
    bool cp14Undefined(const uint8_t* record) const;
    bool debugUndefined(const uint8_t* record) const;
    void recordCp15(const uint8_t* record);
    void recordCp14(const uint8_t* record);
    void recordDebug(const uint8_t* record);
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override;
    void clear() override {
        bodies_.clear();
        setIdle(true);
    }

private:
    RecordFields cp15_, cp14_, debug_;
    bool updatedValues_;
    const Register* table_;
    size_t entries_;
    std::vector<std::string> bodies_;
};

} // namespace bervix
