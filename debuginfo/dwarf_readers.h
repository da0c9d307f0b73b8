#pragma once
// The byte readers behind every DWARF reader of the debug information reader.  A cursor points at
// the next unread byte and is advanced by each read.  Section contents come from untrusted images:
// readers of section data use the forms that take the end of the data, which never read at or past
// it.  The forms without an end are for bytes whose presence the caller has already checked.

#include <cstdint>
#include <map>
#include <string>

namespace DebugInfoDB {

using ByteCursor = const uint8_t*;

// Fixed-width values in the image's byte order.
uint16_t readU16(ByteCursor& cursor, bool bigEndian);
uint32_t readU32(ByteCursor& cursor, bool bigEndian);
uint64_t readU64(ByteCursor& cursor, bool bigEndian);
// A value of 1, 2, 4 or 8 bytes, zero-extended; any other size gives 0 and leaves the cursor.
uint64_t readSized(ByteCursor& cursor, bool bigEndian, unsigned size);

// Bounded fixed-width forms: with fewer than the width's bytes before `end` they give 0 and leave
// the cursor where it was.
uint16_t readU16(ByteCursor& cursor, const uint8_t* end, bool bigEndian);
uint32_t readU32(ByteCursor& cursor, const uint8_t* end, bool bigEndian);
uint64_t readU64(ByteCursor& cursor, const uint8_t* end, bool bigEndian);
uint64_t readSized(ByteCursor& cursor, const uint8_t* end, bool bigEndian, unsigned size);

// LEB128 numbers.  Groups past bit 63 wrap around (group k lands at bit 7k modulo 64).
uint64_t readULEB128(ByteCursor& cursor);
int64_t readSLEB128(ByteCursor& cursor);
// Bounded forms: at or past `end` they give 0 and leave the cursor; a number cut off by `end` gives
// the bits gathered so far, with the cursor at `end`.
uint64_t readULEB128(ByteCursor& cursor, const uint8_t* end);
int64_t readSLEB128(ByteCursor& cursor, const uint8_t* end);

// The bytes up to the first NUL before `end` (or up to `end`); the cursor moves past the NUL, or to
// `end` when there is none.
std::string readCString(ByteCursor& cursor, const uint8_t* end);

// "skipped 2 <what>s of version 4 and 1 of version 5" for counts by version, for the readers'
// warnings about what they do not read.
std::string skippedText(const std::map<unsigned, unsigned>& countByVersion, const char* what);

} // namespace DebugInfoDB
