#pragma once
// Compiled trace line formats.  A format is built once from fixed text and the fields of a trace
// event, then turns any number of event records into text lines: literal pieces copied as blocks,
// fixed-width values written in place into their slot of the literal text, variable-width values
// written between two pieces.  Nothing is parsed per record.
//
// Event records: a 16-bit event-class id, then the class's fields at the offsets the class gives.
// A fixed-size field holds its size in bytes (little-endian); a variable-size field (size 0) has its
// 16-bit stored length in the two bytes before its offset (a string's length counts its NUL).

#include "plugins/builtin/trace_text_buffer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace YOL {
namespace v1 {
class EventFieldType;
}
} // namespace YOL

// Item kinds.
enum : uint32_t {
    TRACE_ITEM_TEXT = 0,    // the formatter's bytes as they are
    TRACE_ITEM_HEX = 1,     // bytes shown as hexadecimal, last byte first
    TRACE_ITEM_DECIMAL = 2, // decimal text, written like TRACE_ITEM_TEXT
};

// A fixed item's formatter writes exactly its slot's characters (2 x width for a hexadecimal item,
// width otherwise).
typedef void (*TraceFixedFormatter)(char* slot, uint64_t userData, const uint8_t* record);
// A variable item's formatter returns its bytes and their count; they may lie in the record or in
// the formatter's own scratch storage and stay valid until the next formatter call.
typedef const char* (*TraceVariableFormatter)(uint64_t* length, uint64_t userData, const uint8_t* record,
                                              uint64_t argument);

struct TraceFormatItem {
    uint32_t kind;
    int64_t position; // fixed item: offset of its slot in its literal piece; -1 for a variable item
    uint64_t width;   // fixed item: source bytes; 0 for a variable item
    uint64_t userData;
    union {
        TraceFixedFormatter fixed;
        TraceVariableFormatter variable;
    } formatter;
    uint64_t argument; // for a variable formatter: a byte count, or a table owned by the format
};

// The names of an enum field's values, built from the field's elements (for equal values the first
// element wins).  Owned by the format whose item uses it.
struct FieldEnumNames {
    FieldEnumNames(const YOL::v1::EventFieldType& field);
    // The name of the field's value, or null.
    const std::string* lookup(uint32_t value) const;
    // The value of the field at `record + offset`: at most its low 32 bits, only the low size x 8
    // bits for a size of 1 to 3 bytes.
    uint32_t read(const uint8_t* record, uint64_t offset) const;

    uint16_t size;
    std::vector<uint32_t> values; // sorted
    std::vector<std::string> names;
    std::vector<int32_t> dense; // by value: the index into names, -1 for none; empty for sparse values
};

// A plain structure: init, literal text and fields, endLiteral; then run any number of times;
// destroy frees everything, the enum-name tables of its items included.
struct TraceFormat {
    TraceTextBuffer text; // the literal piece being built; empty without storage after endLiteral
    uint64_t literalCount;
    uint64_t literalCapacity;
    TraceTextBuffer* literals;
    uint64_t itemCount;
    uint64_t itemCapacity;
    TraceFormatItem* items;
    bool decimal; // read by addField: integers of 1, 2, 4 or 8 bytes in decimal instead of hexadecimal

    void init();
    // Grows the literal text's capacity to more than n (doubling at least once).
    void reserveText(uint64_t n);
    void appendLiteral(const char* p, uint64_t n);
    void appendLiteral(const char* s);
    void appendLiteral(char c) { appendLiteral(&c, 1); }

    // A fixed item (width > 0) takes a fixed formatter, a variable item (width 0) a variable one;
    // anything else, an unknown kind, or adding after endLiteral throws std::logic_error.
    void addItem(uint32_t kind, uint64_t width, TraceFixedFormatter formatter, uint64_t userData,
                 uint64_t argument);
    void addItem(uint32_t kind, uint64_t width, TraceVariableFormatter formatter, uint64_t userData,
                 uint64_t argument);
    // "0x", then a hexadecimal item of this width.
    void addHexItem(TraceFixedFormatter formatter, uint64_t userData, uint64_t width, uint64_t argument);
    void addHexItem(TraceVariableFormatter formatter, uint64_t userData, uint64_t width, uint64_t argument);
    // What shows one field of an event at `offset` in its records, chosen by its type and size;
    // rawEnum shows an enum field as an integer.  A type that cannot be shown puts
    // "Yet unsupported type." into the line.
    void addField(uint64_t offset, const YOL::v1::EventFieldType& fieldType, bool rawEnum);
    // Completes the format; nothing may be added afterwards.
    void endLiteral();

    // Appends the line of one record to out (not cleared first, no NUL).  Throws std::logic_error
    // for a format not completed by endLiteral.  Writes the fixed values into the format's own
    // literal storage: one thread at a time.
    void run(TraceTextBuffer& out, const uint8_t* record);

    void destroy();

private:
    void requireOpen() const;
    TraceFormatItem& newItem(uint32_t kind, uint64_t width, uint64_t userData, uint64_t argument);
    void pushLiteral();
};
