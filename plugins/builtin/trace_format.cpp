/*
 * Compiles a record layout into literal pieces and items, then turns each record into text by
 * walking them. While building, literal text and the blank slots of fixed-width items gather in
 * one open piece; an item of varying length closes that piece and opens the next. endLiteral
 * closes the last piece, after which adding throws and run becomes possible. A run writes fixed
 * items straight into the stored pieces before copying these to the output, and decimal texts
 * share one scratch buffer, so runs must not overlap.
 */
#include "plugins/builtin/trace_format.h"

#include "framework/trace/event_record.h"
#include "framework/trace/yol_trace_interface.h"
#include "plugins/builtin/trace_digits.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

constexpr uint64_t kTextCapacity = 20;
constexpr uint64_t kArrayCapacity = 10;

// Grows a C-heap array of `count` elements when it is full, doubling its capacity.
template <class T> void growArray(T*& array, uint64_t count, uint64_t& capacity) {
    if (count < capacity) return;
    const uint64_t c = capacity != 0 ? capacity * 2 : kArrayCapacity;
    // If realloc fails, the old block is untouched and still held by the caller. Elements move as
    // raw bytes, so T must be a plain struct.
    void* p = std::realloc(array, c * sizeof(T));
    if (!p) throw std::bad_alloc();
    array = static_cast<T*>(p);
    capacity = c;
}

template <class T> T* allocateArray(uint64_t capacity) {
    void* p = std::malloc(capacity * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
}

using vk::recordUnsigned;

inline uint16_t storedLength(const uint8_t* record, uint64_t offset) {
    return vk::recordStoredLength(record + offset);
}

// Decimal text of v in the formatters' scratch storage, behind an optional prefix character.
char gScratch[24];

// The result lies in gScratch and holds until the next call, so callers copy it at once. A prefix
// and the at most 20 digits of a 64-bit value take 21 of the 24 bytes. No NUL is written, and the
// length includes the prefix: 7 with '?' gives "?7" and 2.
const char* decimalText(uint64_t* length, uint64_t v, char prefix) {
    char* out = gScratch;
    if (prefix) *out++ = prefix;
    const unsigned n = trace_digits::countDecimal(v);
    trace_digits::writeDecimal(out, v, n);
    *length = static_cast<uint64_t>(out - gScratch) + n;
    return gScratch;
}

// Writes exactly 2 * Bytes digits and no NUL, which keeps the literal text behind the slot intact:
// the two-byte value 0x1f gives 001f.
template <unsigned Bytes> void hexFormatter(char* slot, uint64_t offset, const uint8_t* record) {
    trace_digits::writeHex(slot, recordUnsigned(record + offset, Bytes), 2 * Bytes);
}

// argument: the field's size (1, 2, 4 or 8).
const char* decimalFormatter(uint64_t* length, uint64_t offset, const uint8_t* record, uint64_t argument) {
    return decimalText(length, recordUnsigned(record + offset, argument), 0);
}

// argument: the byte count, or 0 for the stored length.
const char* bytesFormatter(uint64_t* length, uint64_t offset, const uint8_t* record, uint64_t argument) {
    *length = argument != 0 ? argument : storedLength(record, offset);
    return reinterpret_cast<const char*>(record + offset);
}

const char* storedLengthFormatter(uint64_t* length, uint64_t offset, const uint8_t* record, uint64_t) {
    return decimalText(length, storedLength(record, offset), 0);
}

// argument: the field's size; 0 for a variable-size string, whose stored length counts its NUL.
const char* stringFormatter(uint64_t* length, uint64_t offset, const uint8_t* record, uint64_t argument) {
    const char* s = reinterpret_cast<const char*>(record + offset);
    if (argument != 0) {
        *length = strnlen(s, argument); // a fixed-size text ends at its first NUL
    } else {
        // A stored 4 gives the three characters of "abc". Subtracting from 0 would wrap to
        // 4294967295 and send the copy far past the record.
        const uint16_t n = storedLength(record, offset);
        *length = n != 0 ? n - 1u : 0u; // length 0: nothing recorded
    }
    return s;
}

const char* boolFormatter(uint64_t* length, uint64_t offset, const uint8_t* record, uint64_t) {
    const uint8_t v = record[offset];
    // A byte above 1 is shown as its number, 5 as ?5.
    if (v <= 1) {
        *length = 1;
        return v ? "Y" : "N";
    }
    return decimalText(length, v, '?');
}

// argument: the field's FieldEnumNames.
const char* enumFormatter(uint64_t* length, uint64_t offset, const uint8_t* record, uint64_t argument) {
    // The item carries the table's address as an integer; the table lives until destroy deletes
    // it.
    const FieldEnumNames& names = *reinterpret_cast<const FieldEnumNames*>(argument);
    const uint32_t v = names.read(record, offset);
    if (const std::string* name = names.lookup(v)) {
        *length = name->size();
        return name->data();
    }
    // A value without a name prints as its number behind a question mark, 9 as ?9.
    return decimalText(length, v, '?');
}

} // namespace

// ---- FieldEnumNames

FieldEnumNames::FieldEnumNames(const YOL::v1::EventFieldType& field) : size(field.getSize()) {
    const uint32_t n = field.getNumEnumElements();
    std::vector<YOL::v1::EnumElement> elements;
    elements.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const YOL::v1::EnumElement e = field.getEnumElement(i);
        // An element without a label is dropped; a value that no other element names is later
        // printed as its number.
        if (e.label) elements.push_back(e);
    }
    // Stable: of equal values the first element stays first, and it wins.
    std::stable_sort(
        elements.begin(), elements.end(),
        [](const YOL::v1::EnumElement& a, const YOL::v1::EnumElement& b) { return a.value < b.value; });
    for (const YOL::v1::EnumElement& e : elements) {
        // Equal values are neighbours after the sort, so comparing with the last kept one finds
        // every duplicate.
        if (!values.empty() && values.back() == e.value) continue;
        values.push_back(e.value);
        names.emplace_back(e.label);
    }
    // Small values, the usual case, are looked up directly.
    if (!values.empty() && values.back() < 64 + 4 * uint64_t(values.size())) {
        // Entry v holds the index into names, or -1 for a gap. With the values 1, 2 and 5 the
        // limit is 64 + 12 = 76, so dense gets the 6 entries -1, 0, 1, -1, -1, 2. A lone value
        // 1000 exceeds its limit of 68 and leaves dense empty.
        dense.assign(values.back() + 1, -1);
        for (size_t i = 0; i < values.size(); ++i)
            dense[values[i]] = static_cast<int32_t>(i);
    }
}

const std::string* FieldEnumNames::lookup(uint32_t value) const {
    if (value < dense.size()) return dense[value] < 0 ? nullptr : &names[static_cast<size_t>(dense[value])];
    if (!dense.empty()) return nullptr; // every named value is in the dense index
    // Reached when the values are too spread out for the dense index, or when there are none. The
    // search needs values sorted and in step with names.
    const auto it = std::lower_bound(values.begin(), values.end(), value);
    if (it == values.end() || *it != value) return nullptr;
    return &names[static_cast<size_t>(it - values.begin())];
}

uint32_t FieldEnumNames::read(const uint8_t* record, uint64_t offset) const {
    // A variable-size field holds its stored length in bytes.
    const uint64_t bytes = size != 0 ? size : storedLength(record, offset);
    return static_cast<uint32_t>(recordUnsigned(record + offset, std::min<uint64_t>(bytes, 4)));
}

// ---- TraceFormat: building

void TraceFormat::init() {
    // Null pointers and zero counts come before the allocations because destroy, called in the
    // handler below, relies on them. Nothing held earlier is freed, so a format in use must go
    // through destroy before it is initialised again.
    literalCount = 0;
    literalCapacity = 0;
    literals = nullptr;
    itemCount = 0;
    itemCapacity = 0;
    items = nullptr;
    decimal = false;
    text.init(kTextCapacity);
    try {
        literals = allocateArray<TraceTextBuffer>(kArrayCapacity);
        literalCapacity = kArrayCapacity;
        items = allocateArray<TraceFormatItem>(kArrayCapacity);
        itemCapacity = kArrayCapacity;
    } catch (...) {
        destroy();
        throw;
    }
}

void TraceFormat::requireOpen() const {
    // text.data doubles as the state: it is null once endLiteral or destroy has run.
    if (!text.data) throw std::logic_error("trace format: nothing may be added after endLiteral");
}

void TraceFormat::reserveText(uint64_t n) {
    requireOpen();
    // The new capacity is strictly greater than n, in step with the >= tests of the callers, so
    // used stays below capacity. From 20, an n of 20 gives 40 and an n of 50 gives 80. The
    // capacity must not be 0, or the doubling would never end.
    uint64_t c = text.capacity * 2;
    while (c <= n)
        c *= 2;
    void* p = std::realloc(text.data, c);
    if (!p) throw std::bad_alloc();
    text.data = static_cast<char*>(p);
    text.capacity = c;
}

void TraceFormat::appendLiteral(const char* p, uint64_t n) {
    requireOpen();
    // p may not point into the open piece, whose storage can move here.
    if (text.used + n >= text.capacity) reserveText(text.used + n);
    std::memcpy(text.data + text.used, p, n);
    text.used += n;
}

void TraceFormat::appendLiteral(const char* s) {
    appendLiteral(s, std::strlen(s));
}

void TraceFormat::pushLiteral() {
    growArray(literals, literalCount, literalCapacity);
    // Copies the pointer, not the characters. The array has grown by now, so a failed allocation
    // leaves text as it was.
    literals[literalCount++] = text;
    text.data = nullptr; // the piece's storage now belongs to the literal array
}

TraceFormatItem& TraceFormat::newItem(uint32_t kind, uint64_t width, uint64_t userData, uint64_t argument) {
    requireOpen();
    if (kind > TRACE_ITEM_DECIMAL) throw std::logic_error("trace format: unknown item kind");
    growArray(items, itemCount, itemCapacity);
    // Filled but not yet counted: the caller raises itemCount as its last step, so an item
    // abandoned by an exception is seen by neither run nor destroy. The position of -1 marks a
    // variable item until a fixed one stores its offset.
    TraceFormatItem& item = items[itemCount];
    item.kind = kind;
    item.width = width;
    item.userData = userData;
    item.argument = argument;
    item.position = -1;
    return item;
}

void TraceFormat::addItem(uint32_t kind, uint64_t width, TraceFixedFormatter formatter, uint64_t userData,
                          uint64_t argument) {
    if (width == 0 || !formatter)
        throw std::logic_error("trace format: a fixed item needs a width and a formatter");
    // A hexadecimal item gives its width in bytes and takes two characters for each, so width 4
    // reserves 8; for other kinds the width is the number of characters.
    const uint64_t slot = kind == TRACE_ITEM_HEX ? 2 * width : width;
    TraceFormatItem& item = newItem(kind, width, userData, argument);
    const uint64_t used = text.used + slot;
    if (used >= text.capacity) reserveText(used);
    std::memset(text.data + text.used, ' ', slot); // filled by every run
    // An offset and not a pointer, because text added later may move the piece.
    item.position = static_cast<int64_t>(text.used);
    item.formatter.fixed = formatter;
    text.used = used;
    ++itemCount;
}

void TraceFormat::addItem(uint32_t kind, uint64_t width, TraceVariableFormatter formatter, uint64_t userData,
                          uint64_t argument) {
    if (width != 0 || !formatter)
        throw std::logic_error("trace format: a variable item has width 0 and a formatter");
    TraceFormatItem& item = newItem(kind, 0, userData, argument);
    item.formatter.variable = formatter;
    // Reserve the next piece before the item counts, so that a failure leaves the format as it was.
    TraceTextBuffer next;
    next.init(kTextCapacity);
    try {
        // Closes the piece even when it is empty: run steps to the next literal at each variable
        // item, so there must be one more literal than variable items, the last coming from
        // endLiteral.
        pushLiteral();
    } catch (...) {
        next.release();
        throw;
    }
    text = next;
    ++itemCount;
}

void TraceFormat::addHexItem(TraceFixedFormatter formatter, uint64_t userData, uint64_t width,
                             uint64_t argument) {
    appendLiteral("0x", 2);
    addItem(TRACE_ITEM_HEX, width, formatter, userData, argument);
}

void TraceFormat::addHexItem(TraceVariableFormatter formatter, uint64_t userData, uint64_t width,
                             uint64_t argument) {
    appendLiteral("0x", 2);
    addItem(TRACE_ITEM_HEX, width, formatter, userData, argument);
}

void TraceFormat::addField(uint64_t offset, const YOL::v1::EventFieldType& fieldType, bool rawEnum) {
    requireOpen();
    const uint32_t type = fieldType.getType();
    const uint16_t size = fieldType.getSize();
    switch (type) {
    case YOL::v1::FIELD_TYPE_STRING:
        appendLiteral('"');
        // The size travels as the argument, where 0 makes stringFormatter use the stored length.
        addItem(TRACE_ITEM_TEXT, 0, stringFormatter, offset, size);
        appendLiteral('"');
        return;
    case YOL::v1::FIELD_TYPE_BOOL:
        addItem(TRACE_ITEM_TEXT, 0, boolFormatter, offset, 0);
        return;
    case YOL::v1::FIELD_TYPE_ENUM:
        if (!rawEnum) {
            FieldEnumNames* names = new FieldEnumNames(fieldType);
            try {
                addItem(TRACE_ITEM_TEXT, 0, enumFormatter, offset, reinterpret_cast<uint64_t>(names));
            } catch (...) {
                // The table belongs to the item only once addItem has returned. An uncounted item
                // is invisible to destroy, so the table is deleted here.
                delete names;
                throw;
            }
            return;
        }
        break;
    case 0:
    case 1:
        break;
    default:
        appendLiteral("Yet unsupported type.");
        return;
    }
    // An integer, or a byte array when the size is 0.
    switch (size) {
    case 1:
    case 2:
    case 4:
    case 8:
        // The flag is read when the field is added, so a later change affects only the fields that
        // follow. Decimal digits vary in number and need a variable item, while hexadecimal fills
        // a slot of fixed size.
        if (decimal) {
            addItem(TRACE_ITEM_DECIMAL, 0, decimalFormatter, offset, size);
        } else {
            // Indexed by the field size in bytes; the case labels above admit just the four filled
            // entries.
            static const TraceFixedFormatter kHex[9] = {nullptr, hexFormatter<1>, hexFormatter<2>,
                                                        nullptr, hexFormatter<4>, nullptr,
                                                        nullptr, nullptr,         hexFormatter<8>};
            addHexItem(kHex[size], offset, size, 0);
        }
        return;
    case 0:
        addHexItem(bytesFormatter, offset, 0, 0);
        appendLiteral(':');
        addItem(TRACE_ITEM_DECIMAL, 0, storedLengthFormatter, offset, 0);
        return;
    default: {
        // The length is already known, so it becomes literal text: a 16-byte field ends in :16
        // without a second item.
        addHexItem(bytesFormatter, offset, 0, size);
        appendLiteral(':');
        uint64_t n;
        const char* digits = decimalText(&n, size, 0);
        appendLiteral(digits, n);
        return;
    }
    }
}

void TraceFormat::endLiteral() {
    requireOpen();
    // Pushed even when empty, because run reads the piece behind the last variable item without
    // testing that it exists.
    pushLiteral();
    text.used = 0;
    text.capacity = 0;
}

// ---- TraceFormat: producing lines

void TraceFormat::run(TraceTextBuffer& out, const uint8_t* record) {
    // text.data is null after destroy too; the literal count tells a finished format from a
    // destroyed one.
    if (__builtin_expect(text.data != nullptr || literalCount == 0, 0))
        throw std::logic_error("trace format: run before endLiteral");
    const TraceTextBuffer* piece = literals;
    const TraceFormatItem* const end = items + itemCount;
    for (const TraceFormatItem* item = items; item != end; ++item) {
        if (item->position >= 0) {
            // Writes into the stored piece, which goes out later, at the next variable item or at
            // the end. The formatter has to fill its whole slot, since the text of the previous
            // record is still there.
            item->formatter.fixed(piece->data + item->position, item->userData, record);
            continue;
        }
        if (piece->used != 0) out.appendBytes(piece->data, piece->used);
        ++piece;
        uint64_t n;
        const char* bytes = item->formatter.variable(&n, item->userData, record, item->argument);
        if (item->kind != TRACE_ITEM_HEX) {
            out.appendBytes(bytes, n);
            continue;
        }
        // Last byte first, high nibble before low: a little-endian value reads most significant first.
        char* o = out.makeRoom(2 * n);
        // The bytes 01 02 03 come out as 030201. The test precedes the decrement, so n = 0 writes
        // nothing.
        for (uint64_t i = n; i-- > 0; o += 2)
            trace_digits::writeHexByte(o, static_cast<uint8_t>(bytes[i]));
        out.used += 2 * n;
    }
    if (piece->used != 0) out.appendBytes(piece->data, piece->used);
}

// Also serves after a failed init and may be called twice, as freeing null does nothing and the
// counts end at 0. A pushed piece is freed only through the literal array, because pushLiteral
// cleared text.data.
void TraceFormat::destroy() {
    std::free(text.data);
    text = TraceTextBuffer{0, 0, nullptr};
    for (uint64_t i = 0; i < literalCount; ++i)
        std::free(literals[i].data);
    // Enum tables are recognised by their formatter. The position is tested first because
    // formatter.variable is set only for variable items.
    for (uint64_t i = 0; i < itemCount; ++i)
        if (items[i].position < 0 && items[i].formatter.variable == enumFormatter)
            delete reinterpret_cast<FieldEnumNames*>(items[i].argument);
    std::free(items);
    std::free(literals);
    items = nullptr;
    literals = nullptr;
    itemCount = itemCapacity = literalCount = literalCapacity = 0;
}
