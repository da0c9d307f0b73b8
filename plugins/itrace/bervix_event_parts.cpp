#include "plugins/itrace/bervix_event_parts.h"

#include "plugins/builtin/trace_digits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace bervix {

namespace {

const YOL::v1::EventFieldType* fieldNamed(const YOL::v1::EventClass* eventClass, const char* name) {
    const int32_t index = eventClass ? eventClass->getFieldIndex(name) : -1;
    return index < 0 ? nullptr : eventClass->getField(index);
}

// A text field's characters: its stored length counts the terminating NUL.
std::string textOf(const RecordFields& fields, const uint8_t* record, size_t n) {
    uint16_t length = 0;
    const uint8_t* at = fields.bytes(record, n, &length);
    if (!at || length == 0) return std::string();
    const char* text = reinterpret_cast<const char*>(at);
    return std::string(text, strnlen(text, length - 1u));
}

} // namespace

void appendAddress48(TraceTextBuffer& out, uint64_t value) {
    appendHexDigits(out, value, value <= 0xffffffffffffull ? 12 : 16);
}

std::map<uint8_t, std::string> byteEnumNames(const YOL::v1::EventFieldType* field) {
    std::map<uint8_t, std::string> names;
    for (uint32_t n = 0; field && n < field->getNumEnumElements(); ++n) {
        const YOL::v1::EnumElement element = field->getEnumElement(n);
        names[uint8_t(element.value)] = element.label ? element.label : "";
    }
    return names;
}

// ---- 64-bit CP15 writes

const Cp15_64Part::Register Cp15_64Part::kRegisters[] = {
    {2, 4, false, "httbr"},   {2, 6, false, "vttbr"},     {2, 0, true, "ttbr0"},      {2, 1, true, "ttbr1"},
    {7, 0, true, "par64"},    {14, 0, false, "cntpct"},   {14, 1, false, "cntvct"},   {14, 2, true, "cntpcval"},
    {14, 3, false, "cntvcval"}, {14, 4, false, "cntvoff"}, {14, 6, false, "cntvhpcval"},
};
const size_t Cp15_64Part::kRegisterCount = sizeof kRegisters / sizeof kRegisters[0];

namespace {
enum { kCp15Crm, kCp15Opc, kCp15Ns, kCp15Value, kCp15RegName };
} // namespace

Cp15_64Part::Cp15_64Part(PerComponent* tracer, uint32_t memArch)
    : Part(tracer), table_(memArch == 0 ? kRegisters : nullptr), entries_(memArch == 0 ? kRegisterCount : 0) {
    startIdle();
}

void Cp15_64Part::bind(const YOL::v1::EventClass* cp15, bool updatedValues) {
    const char* const names[] = {"CRm", "opc", "NS", updatedValues ? "UPDATED_VALUE" : "VALUE", "REG_NAME"};
    fields_.bind(cp15, names, 5);
}

void Cp15_64Part::record(const uint8_t* record) {
    recording();
    const bool located = fields_.has(kCp15Crm) && fields_.has(kCp15Opc);
    const uint8_t crm = uint8_t(fields_.value(record, kCp15Crm));
    const uint8_t opc = uint8_t(fields_.value(record, kCp15Opc));
    const uint64_t value = fields_.value(record, kCp15Value);
    const unsigned high = unsigned(value >> 32), low = unsigned(value);
    const std::string name = textOf(fields_, record, kCp15RegName);
    char line[128];
    const Register* entry = nullptr;
    for (size_t n = 0; located && n < entries_ && !entry; ++n)
        if (table_[n].crm == crm && table_[n].opc1 == opc) entry = &table_[n];
    if (entry && entry->name[0]) {
        const char* suffix = !entry->banked ? "" : fields_.value(record, kCp15Ns) ? "_ns" : "_s";
        std::snprintf(line, sizeof line, "R %.63s%s %8.8x:%8.8x\n", entry->name, suffix, high, low);
    } else if (!name.empty()) {
        std::snprintf(line, sizeof line, "R %.63s %8.8x:%8.8x\n", name.c_str(), high, low);
    } else if (located) {
        std::snprintf(line, sizeof line, "R c%d_%d %8.8x:%8.8x\n", crm, opc, high, low);
    } else {
        std::snprintf(line, sizeof line, "R <unknown CP15 system register> %8.8x:%8.8x\n", high, low);
    }
    lines_.emplace_back(line);
}

void Cp15_64Part::emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) {
    for (const std::string& line : lines_) {
        prefix(batch, timestamp, unit);
        batch.appendBytes(line.data(), line.size());
    }
}

// ---- debug events and PMU overflows

void DebugEventPart::bind(const YOL::v1::EventClass* debugEvent) {
    static const char* const names[] = {"EVENT", "VALUE"};
    fields_.bind(debugEvent, names, 2);
    names_ = byteEnumNames(fieldNamed(debugEvent, "EVENT"));
}

void DebugEventPart::record(const uint8_t* record) {
    recording();
    records_.emplace_back(uint8_t(fields_.value(record, 0)), uint32_t(fields_.value(record, 1)));
}

void DebugEventPart::emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) {
    for (const auto& event : records_) {
        prefix(batch, timestamp, unit);
        batch.appendText("E DebugEvent_");
        const auto name = names_.find(event.first);
        if (name != names_.end()) {
            batch.appendBytes(name->second.data(), name->second.size());
        } else {
            batch.appendChar('#');
            batch.appendDecimal32(event.first);
        }
        batch.appendSpace();
        batch.appendBareHex32(event.second);
        batch.appendChar('\n');
    }
}

void PmuOverflowPart::bind(const YOL::v1::EventClass* overflow) {
    static const char* const names[] = {"INDEX", "EVENT_ID"};
    fields_.bind(overflow, names, 2);
}

void PmuOverflowPart::record(const uint8_t* record) {
    recording();
    records_.emplace_back(uint32_t(fields_.value(record, 0)), uint32_t(fields_.value(record, 1)));
}

void PmuOverflowPart::emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) {
    for (const auto& overflow : records_) {
        prefix(batch, timestamp, unit);
        batch.appendText("E PMUOverflow_COUNTER");
        batch.appendDecimal32(overflow.first);
        batch.appendText("_EVENT");
        batch.appendDecimal32(overflow.second);
        batch.appendChar('\n');
    }
}

// ---- SPE samples, BTE rejects, ETE packets

void SpePart::bind(const YOL::v1::EventClass* sample) {
    const char* const names[] = {discarded_ ? "BUFFER_POINTER" : "BUFFER_ADDRESS", "SIZE", "DATA"};
    fields_.bind(sample, names, 3);
}

void SpePart::record(const uint8_t* record) {
    TraceTextBuffer& out = lines_.text();
    out.appendText(discarded_ ? "SPE_DISCARDED " : "SPE ");
    const uint32_t size = uint32_t(fields_.value(record, 1));
    out.appendDecimal32(size).appendSpace();
    appendAddress48(out, fields_.value(record, 0));
    out.appendSpace();
    uint16_t held = 0;
    const uint8_t* data = fields_.bytes(record, 2, &held);
    // A SIZE beyond what DATA holds shows the bytes that are there, never those after the record.
    const uint32_t shown = data ? std::min<uint32_t>(size, held) : 0;
    for (uint32_t n = 0; n < shown; ++n) {
        appendHexDigits(out, data[shown - 1 - n], 2);
        if (n % 8 == 7 && n + 1 < shown) out.appendChar('_');
    }
    lines_.endLine();
}

void BtePart::bind(const YOL::v1::EventClass* reject) {
    static const char* const names[] = {"PC", "OPCODE", "BTYPE"};
    fields_.bind(reject, names, 3);
}

void BtePart::record(const uint8_t* record) {
    TraceTextBuffer& out = lines_.text();
    out.appendText("BTE ");
    appendAddress48(out, fields_.value(record, 0));
    out.appendSpace().appendBareHex32(uint32_t(fields_.value(record, 1))).appendSpace();
    const uint8_t btype = uint8_t(fields_.value(record, 2));
    out.appendChar(btype & 0x12 ? '1' : '0').appendChar(btype & 1 ? '1' : '0');
    lines_.endLine();
}

void EtePart::bind(const YOL::v1::EventClass* packets) {
    static const char* const names[] = {"TYPE", "PACKET"};
    fields_.bind(packets, names, 2);
    names_ = byteEnumNames(fieldNamed(packets, "TYPE"));
}

void EtePart::record(const uint8_t* record) {
    TraceTextBuffer& out = lines_.text();
    out.appendText("ETE  ");
    const std::string packet = textOf(fields_, record, 1);
    out.appendBytes(packet.data(), packet.size()).appendText(" # ");
    const std::string& name = names_[uint8_t(fields_.value(record, 0))]; // an unknown type gets an empty name
    out.appendBytes(name.data(), name.size());
    lines_.endLine();
}

} // namespace bervix
