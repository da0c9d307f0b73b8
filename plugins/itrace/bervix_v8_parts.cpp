/*
 * Turns raw trace records into text lines. At bind time a part stores where the ID and value
 * fields of an event class lie and which labels the IDs have; at record time it looks up that
 * entry, reads the bytes and appends a line to its own buffer. Binding must come first, since
 * records of an unbound class are silently dropped. The generic part instead compiles a format for
 * all fields of its class when it is built, and the field writers at the end print single values.
 */
#include "plugins/itrace/bervix_v8_parts.h"

#include "plugins/builtin/trace_digits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace bervix {

// The family's formatting runs first, so that for set 4 its letter and byte count are overwritten
// here; for any other set its result stays.
void Inst64Part::formatOpcode(uint64_t iset) {
    InstPart::formatOpcode(iset);
    if (iset != 4) return;
    iset_ = 'O';
    opcodeBytes_ = 4;
}

// One entry per event class. Binding a class again returns the entry it has, with the field places
// found the first time, even if other names are passed.
SourceFields& PerSourcePart::bindFields(const YOL::v1::EventClass* eventClass, const char* idName,
                                        const char* valueName) {
    for (SourceFields& fields : sources_)
        if (fields.eventClass == eventClass) return fields;
    sources_.push_back({eventClass, PerComponent::locate(eventClass, idName),
                        PerComponent::locate(eventClass, valueName), {}});
    return sources_.back();
}

const SourceFields* PerSourcePart::fieldsOf(const YOL::v1::EventClass* eventClass) const {
    for (const SourceFields& fields : sources_)
        if (fields.eventClass == eventClass) return &fields;
    return nullptr;
}

namespace {

// Null at any stage gives null, which addNames takes as a field without labels.
const YOL::v1::EventFieldType* sourceField(const YOL::v1::EventClass* eventClass, const char* name) {
    const YOL::v1::TraceSource* source = eventClass ? eventClass->getEventSource() : nullptr;
    return source ? source->getFieldByName(name) : nullptr;
}

// Every (value, label) of a field's enumeration in element order; a later element wins.
template <typename Key>
void addNames(std::map<Key, std::string>& names, const YOL::v1::EventFieldType* field) {
    for (uint32_t n = 0; field && n < field->getNumEnumElements(); ++n) {
        const YOL::v1::EnumElement element = field->getEnumElement(n);
        // Elements without a label are skipped, so their values later print in the numeric form.
        // The value is converted to the key type of the map.
        if (element.label) names[Key(element.value)] = element.label;
    }
}

// A fixed-size field of at most 8 bytes, read at its own size (never past it); 0 when absent.
uint64_t valueOf(const uint8_t* record, const FieldAt& field) {
    // Offset 0 means the field was not found, so it is never read as a place in the record.
    if (!field.offset || field.size == 0) return 0;
    FieldAt at = field;
    if (at.size > 8) at.size = 8;
    return PerComponent::read(record, at);
}

} // namespace

void Reg64Part::bind(const YOL::v1::EventClass* eventClass) {
    bindFields(eventClass, "ID", "VALUE");
    addNames(names_, sourceField(eventClass, "ID"));
    // The table points at strings inside the map, which don't move when entries are added. It is
    // rebuilt at each bind so that labels of a newly bound class are seen.
    byId_.fill(nullptr);
    for (const auto& name : names_)
        byId_[name.first] = &name.second;
}

void Reg64Part::record(const YOL::v1::EventClass* eventClass, const uint8_t* record) {
    const SourceFields* fields = fieldsOf(eventClass);
    if (!fields) return;
    // Cut to 8 bits, which keeps the table index within 0 to 255; an ID of 0x105 is looked up as
    // 5.
    const uint8_t id = uint8_t(valueOf(record, fields->id));
    const uint64_t value = valueOf(record, fields->value);
    // A line for nearly every instruction: written without the C library's formatted output.
    TraceTextBuffer& text = lines_.text();
    if (const std::string* name = byId_[id])
        text.appendBytes("R ", 2).appendBytes(name->data(), std::min<size_t>(name->size(), 63));
    else
        text.appendText("R regid").appendDecimal32(id);
    // 17 bytes are one blank and 16 digits, so 0x2A is padded with 14 zeros. The text's length is
    // advanced by hand afterwards, and the room asked for, the digit count and that step have to
    // agree.
    char* digits = text.makeRoom(17);
    digits[0] = ' ';
    trace_digits::writeUpperHex(digits + 1, value, 16);
    text.used += 17;
    lines_.endLine();
}

void RuvanRegPart::bind(const YOL::v1::EventClass* eventClass) {
    bindFields(eventClass, "ID", "VALUE");
    addNames(names_, sourceField(eventClass, "ID"));
}

void RuvanRegPart::record(const YOL::v1::EventClass* eventClass, const uint8_t* record) {
    const SourceFields* fields = fieldsOf(eventClass);
    if (!fields) return;
    // A narrower ID keeps only its own bytes.
    const uint32_t id = uint32_t(valueOf(record, fields->id));
    uint16_t count = 0;
    // The value has a variable length, which is read from the two bytes just before its data: with
    // data at offset 12, from bytes 10 and 11. memcpy is used as the place need not be aligned.
    // Without a value field the count stays 0 and the line ends after the blank.
    if (fields->value.offset >= 2) std::memcpy(&count, record + fields->value.offset - 2, 2);
    TraceTextBuffer& text = lines_.text();
    const auto found = names_.find(id);
    if (found != names_.end()) {
        text.appendText("R ").appendBytes(found->second.data(), found->second.size());
    } else {
        text.appendText("R regid").appendDecimal32(id);
    }
    text.appendChar(' ');
    if (fields->value.offset) appendLittleEndian(text, record + fields->value.offset, count);
    lines_.endLine();
}

// Labels are kept per event class here, since each source brings its own enumeration. They are
// cleared first, so binding again leaves no old ones behind.
void SysregPart::bind(const YOL::v1::EventClass* eventClass, const char* valueName) {
    SourceFields& fields = bindFields(eventClass, "REGNUM", valueName);
    fields.names.clear();
    addNames(fields.names, sourceField(eventClass, "REGNUM"));
}

void SysregPart::appendName(const SourceFields& fields, uint32_t regnum) {
    char name[96];
    const auto found = fields.names.find(regnum);
    // Without a label the name is built from bit groups: 0x1234 has 4 in bits 10 to 13, 4 in bits
    // 0 to 2, 8 in bits 6 to 9 and 6 in bits 3 to 5, giving "R c4_4_c8_6 ". A label is cut at 63
    // characters, so both forms fit the buffer and the length snprintf returns is the length
    // written.
    const int length = found != fields.names.end()
                           ? std::snprintf(name, sizeof name, "R %.63s ", found->second.c_str())
                           : std::snprintf(name, sizeof name, "R c%u_%u_c%u_%u ", (regnum >> 10) & 0xf, regnum & 7,
                                           (regnum >> 6) & 0xf, (regnum >> 3) & 7);
    lines_.text().appendBytes(name, uint64_t(length));
}

void SysregPart::record64(const YOL::v1::EventClass* eventClass, const uint8_t* record) {
    const SourceFields* fields = fieldsOf(eventClass);
    if (!fields) return;
    const uint32_t regnum = uint32_t(valueOf(record, fields->id));
    const uint64_t value = valueOf(record, fields->value);
    appendName(*fields, regnum);
    // Upper half first: 0x0000000500000007 is printed as 5, a colon and 7, each in the buffer's
    // 32-bit hex form.
    lines_.text().appendBareHex32(uint32_t(value >> 32)).appendChar(':').appendBareHex32(uint32_t(value));
    lines_.endLine();
}

void SysregPart::record128(const YOL::v1::EventClass* eventClass, const uint8_t* record) {
    const SourceFields* fields = fieldsOf(eventClass);
    if (!fields) return;
    const uint32_t regnum = uint32_t(valueOf(record, fields->id));
    uint64_t value[2] = {0, 0}; // lower half first
    // Never beyond the field: a narrower value leaves the rest zero.
    const uint16_t size = fields->value.type ? fields->value.type->getSize() : 0;
    if (fields->value.offset) std::memcpy(value, record + fields->value.offset, size < 16 ? size : 16);
    appendName(*fields, regnum);
    // The copy follows the record's little-endian order, so the second element is the upper half
    // and is printed first. An 8-byte field fills only the first element and shows an upper half
    // of zero.
    lines_.text().appendBareHex64(value[1]).appendChar(':').appendBareHex64(value[0]);
    lines_.endLine();
}

// Lays out the line once, so that a record only fills in values: a source S with fields A and B
// gives "S: A=... B=...", and one without fields just its name. The part owns `next` and with it
// the rest of the chain.
GenericPart::GenericPart(PerComponent* tracer, YOL::v1::EventClass* eventClass, std::unique_ptr<GenericPart> next)
    : Part(tracer), eventClass_(eventClass), next_(std::move(next)) {
    lines_.reportTo(this);
    format_.init();
    const YOL::v1::TraceSource* source = eventClass->getEventSource();
    format_.appendLiteral(source->getName());
    const uint32_t count = eventClass->getNumFields();
    if (count) format_.appendLiteral(':');
    for (uint32_t n = 0; n < count; ++n) {
        const YOL::v1::EventFieldType* field = eventClass->getField(int32_t(n));
        format_.appendLiteral(' ');
        format_.appendLiteral(field->getName());
        format_.appendLiteral('=');
        // The offset is fixed here, so the part can only read records of the class it was built
        // with.
        format_.addField(eventClass->getFieldOffset(int32_t(n)), *field, false);
    }
    format_.endLiteral();
}

GenericPart::~GenericPart() {
    format_.destroy();
}

void GenericPart::record(const uint8_t* record) {
    // One buffer for every generic line of the process; the simulation thread formats them all.
    static TraceTextBuffer* scratch = [] {
        auto* buffer = new TraceTextBuffer;
        buffer->init(513);
        return buffer;
    }();
    // Only the length is reset; the memory is used again for the next line. Formatting goes
    // through this buffer because the line's end has to be known before anything reaches the
    // part's own text.
    scratch->used = 0;
    format_.run(*scratch, record);
    // The search stops at the used length, as older text may lie behind it. With 20 bytes used and
    // a NUL at index 12, the first 12 are kept.
    const void* nul = std::memchr(scratch->data, 0, scratch->used);
    const uint64_t length = nul ? uint64_t(static_cast<const char*>(nul) - scratch->data) : scratch->used;
    // A value holding a NUL ends the line there, and the line still ends.
    lines_.text().appendBytes(scratch->data, length);
    lines_.endLine();
}

namespace {
// A negative offset marks an absent field here and reads as zero, while offset 0 is a real place.
// A field narrower than T leaves the other bytes zero, and a wider one is cut to the size of T.
template <typename T>
T readAt(const uint8_t* record, int64_t offset, uint16_t size) {
    T value{};
    if (offset >= 0) std::memcpy(&value, record + offset, size < sizeof value ? size : sizeof value);
    return value;
}
} // namespace

template <>
void SimpleTraceField<uint8_t>::write(TraceTextBuffer& out, const uint8_t* record) const {
    out.appendHex8(readAt<uint8_t>(record, offset, size));
}
template <>
void SimpleTraceField<uint16_t>::write(TraceTextBuffer& out, const uint8_t* record) const {
    out.appendText("0x");
    appendHexDigits(out, readAt<uint16_t>(record, offset, size), 4);
}
template <>
void SimpleTraceField<uint32_t>::write(TraceTextBuffer& out, const uint8_t* record) const {
    out.appendHex32(readAt<uint32_t>(record, offset, size));
}
template <>
void SimpleTraceField<uint64_t>::write(TraceTextBuffer& out, const uint8_t* record) const {
    out.appendHex64(readAt<uint64_t>(record, offset, size));
}
template <>
void SimpleTraceField<bool>::write(TraceTextBuffer& out, const uint8_t* record) const {
    // Read as a byte, not as bool, since a bool holding anything but 0 or 1 is undefined. Any
    // nonzero byte prints as 1.
    out.appendChar(readAt<uint8_t>(record, offset, size) ? '1' : '0');
}

void SimpleTraceField<EnumField>::write(TraceTextBuffer& out, const uint8_t* record) const {
    const uint32_t value = readAt<uint32_t>(record, offset, size);
    const auto found = names.find(value);
    if (found != names.end()) {
        out.appendBytes(found->second.data(), found->second.size());
        return;
    }
    char text[24];
    // A value without a label, such as 0x1f, prints as "UNKNOWN_0x1f". The longest form is 18
    // characters, so the buffer always holds it.
    const int length = std::snprintf(text, sizeof text, "UNKNOWN_0x%x", value);
    out.appendBytes(text, uint64_t(length));
}

// Drops the beginning that all labels share: "IRQ_ON" and "IRQ_OFF" have "IRQ_O" in common and
// become "N" and "FF". The cut goes by characters, not by words. Without a source, field or labels
// nothing is stored, and each value prints in its UNKNOWN form.
void SimpleTraceField<EnumField>::init(const YOL::v1::TraceSource* source, const char* fieldName) {
    addNames(names, source ? source->getFieldByName(fieldName) : nullptr);
    if (names.empty()) return;
    std::string shared = names.begin()->second;
    for (const auto& entry : names) {
        if (shared.empty()) break;
        size_t n = 0;
        while (n < shared.size() && n < entry.second.size() && shared[n] == entry.second[n])
            ++n;
        shared.resize(n);
    }
    if (shared.empty()) return;
    // Each label begins with the shared text, so the erase stays within it.
    for (auto& entry : names)
        entry.second.erase(0, shared.size());
}

} // namespace bervix
