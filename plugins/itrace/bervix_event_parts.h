#pragma once
// The core event lines of the CPU-model family: 64-bit CP15 writes, debug events, PMU counter
// overflows, SPE samples, opcodes rejected by the branch target check and ETE packets.

#include "plugins/itrace/bervix_parts.h"

#include <map>
#include <string>
#include <vector>

namespace bervix {

// The program counter or buffer address: 12 hexadecimal digits when it fits in 48 bits, else 16.
void appendAddress48(TraceTextBuffer& out, uint64_t value);

// Names of an enumeration field's values cut to 8 bits; a later element of the same value wins.
std::map<uint8_t, std::string> byteEnumNames(const YOL::v1::EventFieldType* field);

class Cp15_64Part : public Part {
public:
    struct Register {
        uint8_t crm, opc1;
        bool banked;
        const char* name;
    };
    // The named registers, used on memory architecture 0 only.
    static const Register kRegisters[];
    static const size_t kRegisterCount;

    Cp15_64Part(PerComponent* tracer, uint32_t memArch);
    void bind(const YOL::v1::EventClass* cp15, bool updatedValues);
    void record(const uint8_t* record);
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override;
    void clear() override {
        lines_.clear();
        setIdle(true);
    }

private:
    RecordFields fields_;
    const Register* table_;
    size_t entries_;
    std::vector<std::string> lines_; // each ends with a line feed
};

class DebugEventPart : public Part {
public:
    explicit DebugEventPart(PerComponent* tracer) : Part(tracer) { startIdle(); }
    void bind(const YOL::v1::EventClass* debugEvent);
    void record(const uint8_t* record);
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override;
    void clear() override {
        records_.clear();
        setIdle(true);
    }

private:
    RecordFields fields_;
    std::map<uint8_t, std::string> names_;
    std::vector<std::pair<uint8_t, uint32_t>> records_;
};

class PmuOverflowPart : public Part {
public:
    explicit PmuOverflowPart(PerComponent* tracer) : Part(tracer) { startIdle(); }
    void bind(const YOL::v1::EventClass* overflow);
    void record(const uint8_t* record);
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override;
    void clear() override {
        records_.clear();
        setIdle(true);
    }

private:
    RecordFields fields_;
    std::vector<std::pair<uint32_t, uint32_t>> records_;
};

// Lines assembled at recording and written behind the prefix at the flush.
class TextLinePart : public Part {
public:
    explicit TextLinePart(PerComponent* tracer) : Part(tracer) {}
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override {
        lines_.emit(batch, timestamp, unit, *this);
    }
    void clear() override { lines_.clear(); }

protected:
    LineStore lines_;
};

class SpePart : public TextLinePart {
public:
    SpePart(PerComponent* tracer, bool discarded) : TextLinePart(tracer), discarded_(discarded) {}
    void bind(const YOL::v1::EventClass* sample);
    void record(const uint8_t* record);

private:
    RecordFields fields_;
    bool discarded_;
};

class BtePart : public TextLinePart {
public:
    explicit BtePart(PerComponent* tracer) : TextLinePart(tracer) {}
    void bind(const YOL::v1::EventClass* reject);
    void record(const uint8_t* record);

private:
    RecordFields fields_;
};

class EtePart : public TextLinePart {
public:
    explicit EtePart(PerComponent* tracer) : TextLinePart(tracer) {}
    void bind(const YOL::v1::EventClass* packets);
    void record(const uint8_t* record);

private:
    RecordFields fields_;
    std::map<uint8_t, std::string> names_;
};

} // namespace bervix
