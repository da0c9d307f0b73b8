/*
 * Turns raw trace records into the text lines of the instruction trace. A part binds field names
 * to positions in an event class, its record methods then take values out of a record and keep
 * them as values or finished text, and emit writes what is kept to a batch behind a prefix of
 * timestamp, unit and name. The memory and tag parts compose their lines at once in a LineStore,
 * which adds the prefixes later. Parts meet through their tracer: RegPart leaves the last CPSR
 * there for InstPart, and EventPart asks it for the SyscallPart, so a system call has to be
 * recorded before the exception it causes. Clearing a part forgets its pending lines but not its
 * bindings.
 */
#include "plugins/itrace/bervix_parts.h"

#include "plugins/builtin/trace_digits.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdarg>

namespace bervix {

// Writes the lowest digits of the value with leading zeros. An odd count is split into one digit
// written here and an even rest: 0xabc with 3 digits gives the a from a shift by 8, then bc from
// the pair writer.
void appendLongHexDigits(TraceTextBuffer& out, uint64_t value, unsigned digits) {
    char* at = out.makeRoom(digits);
    if (digits % 2) { // the pair writer takes even counts
        // A 17th digit lies above a 64-bit value, and shifting by 64 bits would be undefined, so
        // that digit is a plain 0.
        at[0] = trace_digits::kHexDigits[digits > 16 ? 0 : (value >> (4 * (digits - 1))) & 0xf];
        trace_digits::writeHex(at + 1, value, digits - 1);
    } else {
        trace_digits::writeHex(at, value, digits);
    }
    // makeRoom only provides the space; the text grows when used is raised. The same two steps are
    // found wherever this code writes through a raw pointer.
    out.used += digits;
}

namespace {

// Indexed by a record's RESPONSE value. 1 is the ordinary outcome and adds nothing to the line.
const char* const kResponseSuffix[] = {" (ABORTED)", "", " (FAILED)", " (UNSUPPORTED)"};

// Values from 4 up give an empty text rather than null, so a caller can measure or append the
// result without a test.
const char* responseSuffix(uint64_t response) {
    return response < 4 ? kResponseSuffix[response] : "";
}

// The atomic operations of LOCK values 3 to 24.
const char* const kAtomicNames[] = {"ADD",     "BIC",     "EOR",     "ORR",      "SMAX",     "SMIN",
                                    "UMAX",    "UMIN",    "SWP",     "CASc",     "CASd",     "ACC",
                                    "RCWCLR",  "RCWSWP",  "RCWSET",  "RCWSCLR",  "RCWSSWP",  "RCWSSET",
                                    "RCWCASc", "RCWCASd", "RCWSCASc", "RCWSCASd"};
// recordAccess indexes this table with LOCK minus 3 after checking that LOCK is at most 24, so the
// last index used is 21. A name added or removed needs that check changed as well.
static_assert(sizeof(kAtomicNames) / sizeof(kAtomicNames[0]) == 22, "LOCK 3 to 24");

// Inline appends for the lines written on every event.
template <size_t N>
inline void put(TraceTextBuffer& out, const char (&text)[N]) {
    // N counts the literal's closing NUL, which must not reach the trace: "R " has N of 3 and
    // appends 2 bytes. For a character array that is not a literal the whole array but its last
    // byte would be taken.
    out.appendBytes(text, N - 1);
}
inline void put(TraceTextBuffer& out, char c) {
    *out.makeRoom(1) = c;
    ++out.used;
}
inline void put(TraceTextBuffer& out, const std::string& text) {
    out.appendBytes(text.data(), text.size());
}


// The attribute lets the compiler check the arguments against the format, which is parameter 1,
// with the values starting at parameter 2.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
// For short texts only: the result is cut at 159 characters. Callers that append a line feed
// through the format limit inserted names with %.63s, so that the value and the line feed behind
// the name still fit.
std::string formatted(const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, not what it stored. A return of
    // 200 therefore has to be cut to 159, the characters really in the array, and a negative one,
    // an encoding error, gives an empty string.
    return std::string(text, n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof text - 1));
}

// Null both for a value beyond the table and for a gap in it, so that callers fall back on
// printing the number. The pointer leads into the vector and is good only until the vector
// changes.
const std::string* named(const std::vector<std::string>& names, uint64_t value) {
    return value < names.size() && !names[value].empty() ? &names[value] : nullptr;
}

// Accepts a null event class, which the part constructors may be given for an event the component
// does not have, and answers null as for an unknown field.
const YOL::v1::EventFieldType* fieldOf(const YOL::v1::EventClass* eventClass, const char* name) {
    const int32_t index = eventClass ? eventClass->getFieldIndex(name) : -1;
    return index < 0 ? nullptr : eventClass->getField(index);
}

} // namespace

// Takes an index counted from 0, not a LOCK value: LOCK 3 is operation 0, ADD. From 22 up the
// answer is null.
const char* atomicOperationName(uint64_t operation) {
    return operation < sizeof(kAtomicNames) / sizeof(kAtomicNames[0]) ? kAtomicNames[operation] : nullptr;
}

// The upper three bits of the condition choose a test of the flags and the lowest bit inverts it.
// Condition 0 passes with Z set and condition 1 with Z clear: for nzcv 4, 0 gives true and 1 gives
// false.
bool conditionPasses(uint32_t condition, uint32_t nzcv) {
    const bool n = nzcv & 8, z = nzcv & 4, c = nzcv & 2, v = nzcv & 1;
    bool result;
    switch (condition >> 1) {
    case 0: result = z; break;
    case 1: result = c; break;
    case 2: result = n; break;
    case 3: result = v; break;
    case 4: result = c && !z; break;
    case 5: result = n == v; break;
    case 6: result = n == v && !z; break;
    // Conditions 14 and 15 both pass. The return skips the inversion below, which would turn 15
    // into a condition that fails.
    default: return true;
    }
    // For condition 13 with nzcv 4, case 6 gives false because Z is set, and the odd condition
    // turns that into true.
    return (condition & 1) ? !result : result;
}

// Builds a table indexed by enumeration value, with an empty string for values that have no label.
// Labels 0 and 3 give four entries, of which 1 and 2 are empty, and named treats those like values
// beyond the end.
std::vector<std::string> enumNames(const YOL::v1::EventFieldType* field) {
    std::vector<std::string> names;
    if (!field) return names;
    std::vector<bool> seen;
    for (uint32_t n = 0; n < field->getNumEnumElements(); ++n) {
        const YOL::v1::EnumElement element = field->getEnumElement(n);
        // Values from a trace source: a huge one has no slot rather than a huge table.
        if (!element.label || element.value >= 4096) continue;
        // Both vectors grow together, since seen is indexed by the same value on the next lines.
        if (element.value >= names.size()) {
            names.resize(element.value + 1);
            seen.resize(element.value + 1);
        }
        // The first label of a value wins over later ones. The separate marks are needed because a
        // first label may itself be empty, which the name table cannot tell from a gap.
        if (seen[element.value]) continue;
        seen[element.value] = true;
        names[element.value] = element.label;
    }
    return names;
}

// Resolves names to positions once, so that reading a record needs no search. The result has count
// entries whatever the class holds, and callers index it with the enum or the literal numbers that
// match their name list.
void RecordFields::bind(const YOL::v1::EventClass* eventClass, const char* const* names, size_t count) {
    // Resets every entry first: after binding another class, or null, no position of the earlier
    // class is left to be read from the wrong kind of record.
    at.assign(count, FieldAt());
    for (size_t n = 0; n < count; ++n)
        if (eventClass && names[n]) at[n] = PerComponent::locate(eventClass, names[n]);
}


// Only starting sizes, meant to spare the first few lines of a store from growing it.
LineStore::LineStore() {
    text_.init(200);
    ends_.reserve(10);
}

// TraceTextBuffer is set up by init and given back by release, so this call and the one in the
// constructor have to stay a pair.
LineStore::~LineStore() {
    text_.release();
}

// Closes the line whose text was just appended by noting where it ends. Lines of 12 and 20
// characters leave the ends 12 and 32; no line feed is stored, because emitLines adds it.
void LineStore::endLine() {
    ends_.push_back(text_.used);
    // The first line wakes the owning part. Later lines find it awake and skip the call, and a
    // store without an owner just collects.
    if (owner_ && owner_->idle()) owner_->setIdle(false);
}

// Writes the kept lines in the order they were ended, all with the same prefix. The store is const
// here and keeps its lines, so emptying it is a separate step for the caller.
void LineStore::emitLines(TraceTextBuffer& batch, uint64_t timestamp, const char* unit, const Part& owner) const {
    // Every line: the prefix, its text and a line feed, with room made once for the three.
    const TraceTextBuffer& prefix = owner.linePrefix(timestamp, unit);
    const char* const head = prefix.data;
    const uint64_t headLength = prefix.used;
    uint64_t begin = 0;
    for (uint64_t end : ends_) {
        const uint64_t length = end - begin;
        // In blocks of 16 (the buffers keep room to read past their content).
        char* out = batch.makeRoom(headLength + length + 16);
        // The order of the copies matters. Each copies whole blocks and may write past its length:
        // a prefix of 20 characters is copied as 32 bytes, and the line's text then overwrites the
        // surplus 12.
        TraceTextBuffer::copyBlocks(out, head, headLength);
        TraceTextBuffer::copyBlocks(out + headLength, text_.data + begin, length);
        // Has to follow the copies, since the surplus of the text's last block covers this
        // position. The 16 extra bytes of room take that surplus and the line feed.
        out[headLength + length] = '\n';
        batch.used += headLength + length + 1;
        begin = end;
    }
}

// The blank is made part of the name, so an unnamed component adds neither a name nor a second
// blank to its lines.
Part::Part(PerComponent* tracer)
    : tracer_(tracer), trace_(tracer->trace()),
      name_(tracer->shortName().empty() ? std::string() : tracer->shortName() + " ") {}

// For timestamp 1200, unit clk and the name "cpu0 " this gives "1200 clk cpu0 ". The closing blank
// is the name's own, so a caller that passes a name must include it. The unit must not be null, as
// its length is measured.
void Part::appendPrefix(TraceTextBuffer& batch, uint64_t timestamp, const char* unit, const std::string& name) {
    appendDecimal64(batch, timestamp);
    put(batch, ' ');
    batch.appendBytes(unit, std::strlen(unit));
    put(batch, ' ');
    put(batch, name);
}

void appendDecimal64(TraceTextBuffer& batch, uint64_t value) {
    // Mostly a size of one or two digits.
    if (value < 10) {
        *batch.makeRoom(1) = char('0' + value);
        ++batch.used;
        return;
    }
    // The digits are counted first because the writer fills a given width, and exactly that much
    // room is taken: 1234 needs 4.
    const unsigned n = trace_digits::countDecimal(value);
    trace_digits::writeDecimal(batch.makeRoom(n), value, n);
    batch.used += n;
}

// Prints bytes stored lowest first as one number, highest byte first, with an underscore after
// each four bytes counted from the front. The bytes 78 56 34 12 show as 12345678, and six bytes 01
// to 06 as 06050403_0201. The shortcuts for 8 and 4 bytes give the same text as the loop at the
// end.
void appendLittleEndian(TraceTextBuffer& batch, const uint8_t* bytes, uint64_t count) {
    // The common sizes as one value's digits.
    if (count == 8) {
        uint64_t v = 0;
        for (int n = 7; n >= 0; --n)
            v = v << 8 | bytes[n];
        // 17 characters: eight digits, the underscore and eight digits.
        char* out = batch.makeRoom(17);
        trace_digits::writeHex8(out, uint32_t(v >> 32));
        out[8] = '_';
        trace_digits::writeHex8(out + 9, uint32_t(v));
        batch.used += 17;
        return;
    }
    if (count == 4) {
        // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or
        // more would be shifted into the sign bit.
        batch.appendBareHex32(uint32_t(bytes[3]) << 24 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[1]) << 8 | bytes[0]);
        return;
    }
    // The room is an upper bound: 16 bytes ask for 36 characters but write 35, since no underscore
    // follows the last group. The length is therefore taken from the pointer at the end and not
    // from this formula.
    char* out = batch.makeRoom(count * 2 + count / 4);
    char* p = out;
    for (uint64_t written = 0; written < count; ++written) {
        // Testing written first keeps an underscore from appearing before the first byte.
        if (written && written % 4 == 0) *p++ = '_';
        trace_digits::writeHexByte(p, bytes[count - 1 - written]);
        p += 2;
    }
    batch.used += uint64_t(p - out);
}

// Values 0 to 3 are A, T, J and X. Other code here compares with the letter, as InstPart::emit
// does with T, so the order of the string is more than display.
char instructionSetLetter(uint64_t iset) {
    return iset < 4 ? "ATJX"[iset] : '?';
}

// Modes other than 0 and 2 write nothing. The line is stamped one before the given time, so 500
// shows as 499, and its unit is clk whatever unit the other lines use.
void appendRunControlLine(TraceTextBuffer& out, uint64_t timestamp, const char* name, uint32_t mode) {
    if (mode != 0 && mode != 2) return;
    appendDecimal64(out, timestamp - 1);
    out.appendText(" clk ").appendText(name ? name : "");
    out.appendText(mode == 0 ? " E simulation_stopped\n" : " E simulation_breakpoint_hit\n");
}

// ---- instruction line

namespace {
// The values index the name list below, the bound fields and the size table in the constructor, so
// the orders must agree. kDisass stays last: the fields before it have a fixed size, and loops
// over those stop at it.
enum InstField { kPc, kPaddr, kPaddr2, kNsdesc, kNsdesc2, kOpcode, kIset, kInstCount, kSize, kMode, kNs,
                 kSecurityState, kDisass, kInstFields };
const char* const kInstNames[kInstFields] = {"PC",  "PADDR", "PADDR2", "NSDESC", "NSDESC2", "OPCODE",        "ISET",
                                            "INST_COUNT", "SIZE", "MODE", "NS", "SECURITY_STATE", "DISASS"};
} // namespace

// Reads the layout of the instruction event once and chooses between two ways of reading its
// records. The mode names are taken here too, so emit only indexes a table.
InstPart::InstPart(PerComponent* tracer, const YOL::v1::EventClass* inst)
    : Part(tracer), modeNames_(enumNames(fieldOf(inst, "MODE"))) {
    fields_.bind(inst, kInstNames, kInstFields);
    // The sizes the cores give these fields: every one there at its size, they are read without
    // asking either.
    static constexpr uint16_t kUsualSizes[kDisass] = {8, 8, 8, 1, 1, 4, 1, 8, 1, 1, 1, 1};
    // One missing field or one other size is enough to leave the fast way. An event without
    // PADDR2, or with a 4-byte INST_COUNT, is read by the general code in record.
    usualLayout_ = true;
    for (int n = 0; n < kDisass; ++n)
        if (!fields_.has(n) || fields_[n].size != kUsualSizes[n]) usualLayout_ = false;
    disassembly_.init(64);
    modeText_.init(32);
}

InstPart::~InstPart() {
    disassembly_.release();
    modeText_.release();
}

// The common end of both ways of reading. It replaces whatever instruction was pending, so one
// part holds one instruction between two flushes.
inline __attribute__((always_inline)) void InstPart::keep(uint64_t pc, uint64_t paddr, uint64_t paddr2,
                                                          uint64_t count, bool nsdesc, bool nsdesc2, uint32_t opcode,
                                                          uint8_t mode, char security, const uint8_t* text,
                                                          uint16_t length) {
    pc_ = pc;
    paddr_ = paddr;
    paddr2_ = paddr2;
    count_ = count;
    nsdesc_ = nsdesc;
    nsdesc2_ = nsdesc2;
    opcode_ = opcode;
    mode_ = mode;
    security_ = security;
    pending_ = true;
    // Only the length is reset; the buffer keeps its memory for the next instruction.
    disassembly_.used = 0;
    // The test keeps an absent text, of length 0, from wrapping to a huge count when the NUL is
    // taken off.
    disassembly_.appendBytes(text, length ? length - 1u : 0u); // without its NUL
}

// The general way, for events whose fields differ from the usual layout. Fields are tested one by
// one, and an absent one gets a substitute: 0 for addresses, count and opcode, and marks of their
// own for mode and security.
void InstPart::record(const uint8_t* record) {
    if (usualLayout_) return recordUsual(record);
    // On every instruction: the fields are read into locals first (the text stores below may alias
    // anything) and the part's members written once.
    const FieldAt* const at = fields_.at.data();
    const auto value = [record, at](InstField n) __attribute__((always_inline)) -> uint64_t {
        // An offset of 0 marks a field the event does not have.
        return at[n].offset ? PerComponent::read(record, at[n]) : 0;
    };
    const uint64_t pc = value(kPc), paddr = value(kPaddr), paddr2 = value(kPaddr2), count = value(kInstCount);
    const bool nsdesc = value(kNsdesc) != 0, nsdesc2 = value(kNsdesc2) != 0;
    const uint32_t opcode = uint32_t(value(kOpcode));
    const uint8_t iset = uint8_t(value(kIset));
    // 255 stands for an event without a mode, which emit shows as no mode text. Mode 0 could not
    // serve, since it is a value that may have a name.
    const uint8_t mode = at[kMode].offset ? uint8_t(value(kMode)) : 255;
    // 0 means the event does not tell the security, n and s are printed as they are.
    const char security = at[kNs].offset ? (value(kNs) ? 'n' : 's') : 0;
    // Size and security state are left as they were when the event has no such field, unlike the
    // values above, which fall back to a default.
    if (at[kSize].offset) size_ = uint8_t(value(kSize));
    if (at[kSecurityState].offset) securityState_ = uint8_t(value(kSecurityState));
    uint16_t length = 0;
    const uint8_t* text = fields_.bytes(record, kDisass, &length);
    keep(pc, paddr, paddr2, count, nsdesc, nsdesc2, opcode, mode, security, text, length);
    iset_ = instructionSetLetter(iset);
    // Comes after size_ has been set, since the opcode's width depends on it.
    formatOpcode(iset);
}

// Reads at fixed sizes without asking whether a field is there, which holds only when the
// constructor has set usualLayout_. Called for another layout it would read from offset 0 or
// beyond a field.
inline __attribute__((always_inline)) void InstPart::recordUsual(const uint8_t* record) {
    const FieldAt* const at = fields_.at.data();
    const auto wide = [record, at](InstField n) __attribute__((always_inline)) {
        uint64_t v;
        // Copied instead of read through a pointer, because a field in a record need not be
        // aligned for a 64-bit load.
        std::memcpy(&v, record + at[n].offset, 8);
        return v;
    };
    const auto byte = [record, at](InstField n) __attribute__((always_inline)) { return record[at[n].offset]; };
    const uint64_t pc = wide(kPc), paddr = wide(kPaddr), paddr2 = wide(kPaddr2), count = wide(kInstCount);
    const bool nsdesc = byte(kNsdesc) != 0, nsdesc2 = byte(kNsdesc2) != 0;
    uint32_t opcode;
    std::memcpy(&opcode, record + at[kOpcode].offset, 4);
    const uint8_t iset = byte(kIset), mode = byte(kMode), size = byte(kSize), securityState = byte(kSecurityState);
    const char security = byte(kNs) ? 'n' : 's';
    uint16_t length = 0;
    const uint8_t* text = fields_.bytes(record, kDisass, &length);
    size_ = size;
    securityState_ = securityState;
    keep(pc, paddr, paddr2, count, nsdesc, nsdesc2, opcode, mode, security, text, length);
    // The letter and the opcode's width follow the instruction set and size alone.
    const uint32_t opcodeKey = uint32_t(iset) | uint32_t(size) << 8;
    // Set 1 with size 2 gives the key 0x201. As long as neither changes from one instruction to
    // the next, letter and width stay as they are. Both must depend on nothing outside the key, or
    // they would go stale.
    if (opcodeKey != opcodeKey_) {
        opcodeKey_ = opcodeKey;
        iset_ = instructionSetLetter(iset);
        formatOpcode(iset);
    }
}

// Sets how many opcode bytes are printed: none for set 2, where emit writes a question mark, 2 for
// sets 1 and 3 unless the size is 4, and 4 otherwise. A T instruction of size 2 shows four digits,
// one of size 4 shows eight.
void InstPart::formatOpcode(uint64_t iset) {
    if (iset == 2)
        opcodeBytes_ = 0;
    else if ((iset == 1 || iset == 3) && size_ != 4)
        opcodeBytes_ = 2;
    else
        opcodeBytes_ = 4;
}

// Works out whether a T instruction was skipped by its condition, from the CPSR that
// RegPart::recordCpsr last left in the tracer. It only ever changes the result to S; an
// instruction without a condition, or one that passes, keeps the result it has.
void InstPart::decideResultFromCpsr() {
    const uint32_t cpsr = tracer_->lastCpsr;
    // These are the low four bits of the IT state, split over the CPSR as bits 10 and 11 and bits
    // 25 and 26. They are not all zero while an IT block is active, and the block's current
    // condition then stands in bits 12 to 15.
    const bool inIt = cpsr & ((1u << 11) | (1u << 10) | (1u << 26) | (1u << 25));
    uint32_t condition;
    // The 16-bit conditional branch holds its condition in bits 8 to 11: opcode 0xd1fe has
    // condition 1, so with Z set it is marked S. Values 14 and 15 in that place pass in
    // conditionPasses and leave the result alone.
    if (opcodeBytes_ == 2 && ((opcode_ >> 12) & 0xf) == 0xd)
        condition = inIt ? (cpsr >> 12) & 0xf : (opcode_ >> 8) & 0xf;
    // A 32-bit conditional branch: 11110 in the first halfword, 10x0 in the second.
    else if (opcodeBytes_ == 4 && (opcode_ & 0xf800d000u) == 0xf0008000u && !inIt)
        condition = (opcode_ >> 22) & 0xf;
    else if (inIt)
        condition = (cpsr >> 12) & 0xf;
    else
        return;
    // The flags N, Z, C and V are the top four bits of the CPSR, in the order conditionPasses
    // expects.
    if (!conditionPasses(condition, cpsr >> 28)) result_ = 'S';
}

// Writes one line from prefix, result, count, address, opcode, set letter, mode and disassembly.
// Nothing is reset here apart from the refreshed mode text, so the part needs clear before the
// next instruction is collected.
void InstPart::emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) {
    if (!pending_) return;
    // With the unbuffered flag on, the result of a T instruction is derived here from the last
    // CPSR. In other cases result_ is printed as it stands.
    if (iset_ == 'T' && trace_->flag(kUnbuffered)) decideResultFromCpsr();
    prefix(batch, timestamp, unit);
    // The fixed-size pieces go straight into the batch, room made once for each run of them.
    unsigned countDigits = 0;
    const char* countText = countText_.text(count_, countDigits);
    // The six extra characters are the four before the digits and the two behind them. A count of
    // 42 gives "IT (42) ", which is 2 plus 6.
    char* out = batch.makeRoom(trace_digits::CountingDecimal::kTextRoom + 6);
    out[0] = 'I';
    out[1] = result_;
    out[2] = ' ';
    out[3] = '(';
    // All the room of the digits is copied, a fixed size; the ones behind them are written over.
    std::memcpy(out + 4, countText, trace_digits::CountingDecimal::kTextRoom);
    out[4 + countDigits] = ')';
    out[5 + countDigits] = ' ';
    batch.used += countDigits + 6;
    tracer_->writeInstructionAddress(batch, pc_, paddr_, nsdesc_, security_, paddr2_, nsdesc2_);
    // The opcode's 4 or 8 digits (or "?") and the instruction set letter.
    const unsigned digits = opcodeBytes_ ? opcodeBytes_ * 2 : 1;
    // Blank, digits, blank, letter and blank: opcode 0x4770 in set T becomes " 4770 T ", the 4
    // digits plus the 4 characters that used is raised by.
    out = batch.makeRoom(digits + 5);
    out[0] = ' ';
    if (opcodeBytes_ == 4)
        trace_digits::writeHex8(out + 1, opcode_);
    else if (opcodeBytes_)
        trace_digits::writeHex(out + 1, opcodeBytes_ == 2 ? opcode_ & 0xffff : opcode_, digits);
    else
        out[1] = '?';
    out[1 + digits] = ' ';
    out[2 + digits] = iset_;
    out[3 + digits] = ' ';
    batch.used += digits + 4;
    // The mode's text changes seldom: it is made again only when what it shows changes.
    const uint32_t modeKey = uint32_t(mode_) | uint32_t(securityState_) << 8 | uint32_t(uint8_t(security_)) << 16;
    // The key packs the three values the text is made of, one byte each. A further input to the
    // text would have to enter the key, or an old text would be printed.
    if (modeKey != modeKey_) {
        modeKey_ = modeKey;
        modeText_.used = 0;
        // Without a mode the security is left out as well, and the text is only the colon and its
        // blank.
        if (mode_ != 255) {
            if (const std::string* name = named(modeNames_, mode_)) {
                modeText_.appendBytes(name->data(), name->size());
            } else {
                modeText_.appendText("mode_");
                appendHexDigits(modeText_, mode_, 2);
            }
            // Security states 2 and 3 take precedence over the letter from NS. A mode named EL1h
            // with security n reads "EL1h_n : ", with security state 3 it reads "EL1h_rl : ".
            if (securityState_ == 2)
                modeText_.appendText("_rt");
            else if (securityState_ == 3)
                modeText_.appendText("_rl");
            else if (security_)
                modeText_.appendChar('_').appendChar(security_);
            put(modeText_, ' ');
        }
        put(modeText_, ": ");
    }
    // Both are short: copied in whole blocks of 16 bytes, without a call, room made once.
    const uint64_t modeLength = modeText_.used, textLength = disassembly_.used;
    // The block copies may run past the text's end, as in LineStore::emitLines, so the mode goes
    // first, then the disassembly over its surplus, and the line feed last.
    out = batch.makeRoom(modeLength + textLength + 16);
    TraceTextBuffer::copyBlocks(out, modeText_.data, modeLength);
    TraceTextBuffer::copyBlocks(out + modeLength, disassembly_.data, textLength);
    out[modeLength + textLength] = '\n';
    batch.used += modeLength + textLength + 1;
}

// Only the pending mark and the result go back to their start values. The opcode key and the mode
// text are kept on purpose: they are valid for the next instruction if its values match.
void InstPart::clear() {
    pending_ = false;
    result_ = 'T';
}

// ---- events, system calls, flow, messages

namespace {
const char* const kImmNames[] = {"IMM"};
const char* const kModeNames[] = {"MODE"};
// recordException reads these as fields 0 and 1, so their order is fixed.
const char* const kExceptionNames[] = {"PC", "VECTOR"};
// The order must match the name list below. It serves all three kinds of flow event, and
// FlowPart::record deals with the names a kind lacks.
enum FlowField { kFlowPc, kFlowTarget, kFlowTargetIset, kFlowIset, kFlowCount, kFlowFields };
const char* const kFlowNames[kFlowFields] = {"PC", "TARGET_PC", "TARGET_ISET", "ISET", "INST_COUNT"};
const char* const kMessageNames[] = {"MESSAGE"};
} // namespace

SyscallPart::SyscallPart(PerComponent* tracer, const YOL::v1::EventClass* syscall) : Part(tracer) {
    fields_.bind(syscall, kImmNames, 1);
}

EventPart::EventPart(PerComponent* tracer, const YOL::v1::EventClass* modeChange,
                     const YOL::v1::EventClass* exception)
    : Part(tracer), profile_(tracer->archProfile()) {
    bindModeChange(modeChange);
    bindException(exception);
}

// Replaces both the mode names and the field position, since the two belong to the same event
// class and must not be mixed.
void EventPart::bindModeChange(const YOL::v1::EventClass* modeChange) {
    modeNames_ = enumNames(fieldOf(modeChange, "MODE"));
    modeFields_.bind(modeChange, kModeNames, 1);
}

// vectorField_ points into the event class and is asked for a name at each exception, so the class
// has to outlive the binding.
void EventPart::bindException(const YOL::v1::EventClass* exception) {
    vectorField_ = fieldOf(exception, "VECTOR");
    exceptionFields_.bind(exception, kExceptionNames, 2);
}

// The name is resolved while the record is at hand. A second mode change before the flush replaces
// the first, and a mode without a label is shown by its number, such as mode_1f.
void EventPart::recordModeChange(const uint8_t* record) {
    const uint64_t mode = modeFields_.value(record, 0);
    modePending_ = true;
    setIdle(false);
    if (const std::string* name = named(modeNames_, mode))
        modeName_ = *name;
    else
        modeName_ = formatted("mode_%x", unsigned(mode));
}

// Keeps one exception; another one before the flush replaces it. The name and, for a system call,
// its immediate are settled here, so the emitted line does not depend on later records.
void EventPart::recordException(const uint8_t* record) {
    address_ = exceptionFields_.value(record, 0);
    FieldAt vector = exceptionFields_[1];
    // Limits the read to two bytes of a wider VECTOR. It works on a copy, so the bound field keeps
    // its real size.
    vector.size = std::min<uint16_t>(vector.size, 2);
    const uint32_t value = vector.offset ? uint32_t(PerComponent::read(record, vector)) : 0;
    exceptionName_ = vectorField_ ? vectorField_->lookupEnumValue(value) : nullptr;
    // Dropped first, as an earlier exception that has not been flushed may have left an immediate.
    syscallValid_ = false;
    if (profile_ != PerComponent::kProfileAR) {
        number_ = value;
    } else {
        // For this profile VECTOR is an offset in steps of 4 and the number counts from 1, so 8
        // gives 3 and 20 gives 6. The other profiles use the value as the number.
        number_ = value / 4 + 1;
        if (value == 8 || value == 20) {
            // The immediate is taken from the part at this moment, so the system call's own event
            // must already have been recorded. The cast relies on that slot holding a SyscallPart;
            // with no part there the immediate is 0.
            auto* syscall = static_cast<SyscallPart*>(tracer_->part(PerComponent::kSystemCallPart));
            syscallValid_ = true;
            syscallValue_ = syscall ? syscall->immediate() : 0;
        }
    }
    exceptionPending_ = true;
    setIdle(false);
}

// May write two lines with the same prefix values, the mode change before the exception.
void EventPart::emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) {
    if (!modePending_ && !exceptionPending_) return;
    if (modePending_) {
        prefix(batch, timestamp, unit);
        batch.appendText("E ");
        // A mode change has no address of its own. It borrows the one of an exception pending with
        // it and shows address 0 when it came alone.
        tracer_->writeAddress(batch, exceptionPending_ ? address_ : 0);
        batch.appendSpace().appendBytes(modeName_.data(), modeName_.size());
        batch.appendText(" 00000019 CoreEvent_ModeChange\n");
    }
    if (exceptionPending_) {
        prefix(batch, timestamp, unit);
        batch.appendText("E ");
        tracer_->writeAddress(batch, address_);
        batch.appendSpace();
        if (syscallValid_) batch.appendBareHex32(syscallValue_);
        if (exceptionName_) {
            batch.appendBareHex32(number_).appendText(" CoreEvent_").appendText(exceptionName_);
        } else {
            // An exception VECTOR has no label for is shown by the low byte of its number, as two
            // digits.
            batch.appendText(" IntInvoke ");
            appendHexDigits(batch, number_ & 0xff, 2);
        }
        batch.appendChar('\n');
    }
}

// Returns all values to their start and marks the part idle again; the next record method ends
// that.
void EventPart::clear() {
    modePending_ = exceptionPending_ = syscallValid_ = false;
    address_ = 0;
    number_ = 0;
    exceptionName_ = nullptr;
    if (!modeName_.empty()) modeName_.clear();
    setIdle(true);
}

// The position in this array becomes the Kind, so the three classes must stand in the order of
// that enumeration.
FlowPart::FlowPart(PerComponent* tracer, const YOL::v1::EventClass* direct, const YOL::v1::EventClass* indirect,
                   const YOL::v1::EventClass* exceptionReturn)
    : Part(tracer) {
    const YOL::v1::EventClass* classes[] = {direct, indirect, exceptionReturn};
    for (int kind = 0; kind < 3; ++kind)
        bind(Kind(kind), classes[kind]);
}

void FlowPart::bind(Kind kind, const YOL::v1::EventClass* eventClass) {
    fields_[kind].bind(eventClass, kFlowNames, kFlowFields);
}

// Keeps one change of flow and overwrites a pending one. The target defaults to the source when
// the event names none, and an unknown target set reads as 0, letter A.
void FlowPart::record(Kind kind, const uint8_t* record) {
    const RecordFields& f = fields_[kind];
    kind_ = "DIR"[kind];
    source_ = f.value(record, kFlowPc);
    target_ = f.has(kFlowTarget) ? f.value(record, kFlowTarget) : source_;
    uint64_t iset = 0;
    // The target's own set is preferred. Only an exception return may fall back on ISET; for the
    // other kinds that field is not used, and the line shows the default.
    if (f.has(kFlowTargetIset))
        iset = f.value(record, kFlowTargetIset);
    else if (kind == kReturn && f.has(kFlowIset))
        iset = f.value(record, kFlowIset);
    targetIset_ = instructionSetLetter(iset);
    count_ = f.value(record, kFlowCount);
    pending_ = true;
}

void FlowPart::emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) {
    if (!pending_) return;
    prefix(batch, timestamp, unit);
    batch.appendChar('F').appendChar(kind_).appendText(" (");
    appendDecimal64(batch, count_);
    batch.appendText(") ");
    tracer_->writeAddress(batch, source_);
    batch.appendSpace();
    tracer_->writeAddress(batch, target_);
    batch.appendSpace().appendChar(targetIset_).appendChar('\n');
}

void FlowPart::clear() {
    pending_ = false;
    kind_ = '?';
    source_ = target_ = count_ = 0;
}

GenericEventPart::GenericEventPart(PerComponent* tracer, const YOL::v1::EventClass* event) : Part(tracer) {
    fields_.bind(event, kMessageNames, 1);
}

// The length includes the closing NUL, which is taken off. A record without text leaves an empty
// message, and emit then writes no line.
void GenericEventPart::record(const uint8_t* record) {
    uint16_t length = 0;
    const uint8_t* text = fields_.bytes(record, 0, &length);
    message_.assign(reinterpret_cast<const char*>(text), length ? length - 1u : 0u);
}

void GenericEventPart::emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) {
    if (message_.empty()) return;
    prefix(batch, timestamp, unit);
    batch.appendText("EV ").appendBytes(message_.data(), message_.size()).appendChar('\n');
}

// ---- memory and tag lines

namespace {
// The order has to match CMemPart::kAccessNames below, and kAccessFields gives the number of names
// to bind.
enum AccessField { kVaddr, kResponse, kLock, kTrans, kAccessSize, kElementSize, kData, kTagChecked, kTagChecked2,
                   kPaddrTag, kAccessFields };
enum ZeroField { kZeroVaddr, kZeroResponse, kZeroSize, kZeroTagChecked, kZeroPaddrTag };
const char* const kZeroNames[] = {"VADDR", "RESPONSE", "SIZE", "TAG_CHECKED", "PADDR_TAG"};
// Read by the literal positions 0 to 3 in recordTagSet.
const char* const kTagSetNames[] = {"VADDR", "RESPONSE", "SIZE", "TAG"};
const char* const kEndianNames[] = {"BE8"};
enum TagField { kTagVaddr, kTagResponse, kTagGranules, kTags };
const char* const kTagNames[] = {"VADDR", "RESPONSE", "NUM_GRANULES", "TAGS"};
} // namespace

const char* const CMemPart::kAccessNames[] = {"VADDR", "RESPONSE",    "LOCK",         "TRANS",    "SIZE",
                                              "ELEMENT_SIZE", "DATA", "TAG_CHECKED", "TAG_CHECKED2", "PADDR_TAG"};
const size_t CMemPart::kAccessCount = kAccessFields;

// Binding to no class gives each set of fields its full number of entries with nothing located, so
// an index used before the real binding stays inside the vector. reportTo lets the first finished
// line end this part's idle state.
CMemPart::CMemPart(PerComponent* tracer) : Part(tracer) {
    lines_.reportTo(this);
    loads_.bind(nullptr, kAccessNames, kAccessFields);
    stores_.bind(nullptr, kAccessNames, kAccessFields);
    zero_.bind(nullptr, kZeroNames, 5);
    tagSet_.bind(nullptr, kTagSetNames, 4);
    endian_.bind(nullptr, kEndianNames, 1);
}

void CMemPart::bindCacheZero(const YOL::v1::EventClass* zero) {
    zero_.bind(zero, kZeroNames, 5);
}
void CMemPart::bindTagSet(const YOL::v1::EventClass* tagSet) {
    tagSet_.bind(tagSet, kTagSetNames, 4);
}
void CMemPart::bindEndianness(const YOL::v1::EventClass* endian) {
    endian_.bind(endian, kEndianNames, 1);
}

// Keeps one entry per event class, compared by address. Binding a class again refreshes its
// direction and fields in place; a second entry would be passed over by recordAccessOf, which
// stops at the first match.
void CMemPart::bindAccess(const YOL::v1::EventClass* eventClass, char direction) {
    for (Access& access : accesses_)
        if (access.eventClass == eventClass) {
            access.direction = direction;
            access.fields.bind(eventClass, kAccessNames, kAccessFields);
            return;
        }
    accesses_.push_back({eventClass, direction, {}});
    accesses_.back().fields.bind(eventClass, kAccessNames, kAccessFields);
}

// A record of a class that was not bound is dropped without a line.
void CMemPart::recordAccessOf(const YOL::v1::EventClass* eventClass, const uint8_t* record) {
    for (const Access& access : accesses_)
        if (access.eventClass == eventClass) {
            recordAccess(access.fields, access.direction, record);
            return;
        }
}

// Writes an MT line with the address and a single tag digit, the low four bits: 0x1c shows the
// digit for 12.
void CMemPart::tagCheckLine(uint64_t address, uint64_t paddrTag) {
    TraceTextBuffer& text = lines_.text();
    text.appendText("MT ");
    tracer_->writeAddress(text, address);
    text.appendSpace().appendChar(trace_digits::kHexDigits[paddrTag & 0xf]);
    lines_.endLine();
}

// Turns one access into one or more lines: it is cut into elements, and elements wider than the
// display width are cut again. Size 16 with 8-byte elements and width 4 gives four lines at
// offsets 0, 4, 8 and 12.
void CMemPart::recordAccess(const RecordFields& f, char direction, const uint8_t* record) {
    const uint64_t vaddr = f.value(record, kVaddr);
    const uint64_t response = f.value(record, kResponse);
    const uint64_t lock = f.value(record, kLock);
    const uint64_t size = f.value(record, kAccessSize) & 0xffff;
    uint64_t element = f.value(record, kElementSize);
    uint16_t length = 0;
    const uint8_t* data = f.bytes(record, kData, &length);
    // An access without element size is one element; never a loop that does not advance.
    if (element == 0) element = size;
    // Together with the line before, this leaves element at 0 only for an empty access, which
    // writes no data lines. For others element and width are at least 1, so both loops advance.
    if (size == 0) element = 0;

    char annotation[12] = {};
    size_t annotationLength = 1;
    // The annotation follows the size in the line: T for LOCK 0 with TRANS set, X for 1, L for 2,
    // and a name for 3 to 24, so a 4-byte store with LOCK 3 starts MW4_ADD.
    if (lock == 0) {
        if (f.value(record, kTrans))
            annotation[0] = 'T';
        else
            annotationLength = 0;
    } else if (lock == 1) {
        annotation[0] = 'X';
    } else if (lock == 2) {
        annotation[0] = 'L';
    } else if (lock <= 24) {
        annotation[0] = '_';
        // The longest names have 8 characters; with the underscore and the NUL they take 10 of the
        // 12 bytes. A longer name needs a larger array.
        std::strcpy(annotation + 1, kAtomicNames[lock - 3]);
        annotationLength = std::strlen(annotation);
    } else {
        // A LOCK value above 24 has no entry in the name table and must not index it.
        annotation[0] = '?';
    }

    const char* suffix = responseSuffix(response);
    const size_t suffixLength = response == 1 || response >= 4 ? 0 : std::strlen(suffix);

    uint64_t width = trace_->loadstoreDisplayWidth();
    if (width == 0) width = size;
    // A piece does not cross an element, so 2-byte elements give 2-byte lines even at width 4.
    // Width 0 was replaced by the size just before, which leaves whole elements.
    width = std::min(width, element);

    // Either check flag is enough for one MT line, and it stands before the data lines of its
    // access.
    if (f.value(record, kTagChecked) || f.value(record, kTagChecked2))
        tagCheckLine(vaddr, f.value(record, kPaddrTag));

    for (uint64_t e = 0; element && e < size; e += element) {
        for (uint64_t c = 0; c < element; c += width) {
            const uint64_t n = std::min(width, element - c);
            // Where the piece's bytes lie in the record. With big-endian data the pieces of an
            // element are taken from its far end: for an 8-byte element at width 4, the address at
            // offset 0 shows bytes 4 to 7 and the one at offset 4 shows bytes 0 to 3.
            const uint64_t at = bigEndianData_ ? e + (element - c - n) : e + c;
            TraceTextBuffer& text = lines_.text();
            put(text, 'M');
            put(text, direction);
            appendDecimal64(text, n);
            text.appendBytes(annotation, annotationLength);
            put(text, ' ');
            tracer_->writeDataAddress(text, vaddr + e + c, n);
            // If the record holds too few bytes for this piece, the line still appears with its
            // address but without data.
            if (data && uint64_t(length) >= at + n) {
                put(text, ' ');
                appendLittleEndian(text, data + at, std::min<uint64_t>(n, 64));
            }
            text.appendBytes(suffix, suffixLength);
            lines_.endLine();
        }
    }
}

// Writes a cache zero operation as ordinary MW lines with zero data, cut to the display width: 64
// bytes at width 4 give 16 lines.
void CMemPart::recordCacheZero(const uint8_t* record) {
    const uint64_t vaddr = zero_.value(record, kZeroVaddr);
    const uint64_t response = zero_.value(record, kZeroResponse);
    const uint64_t size = zero_.value(record, kZeroSize) & 0xffff;
    const uint64_t tagChecked = zero_.value(record, kZeroTagChecked);
    uint64_t width = trace_->loadstoreDisplayWidth();
    if (width == 0) width = size;
    if (tagChecked) tagCheckLine(vaddr, zero_.value(record, kZeroPaddrTag));
    static const uint8_t kZeros[64] = {};
    // Testing width covers an operation of size 0 at display width 0, where the step would be 0.
    for (uint64_t s = 0; width && s < size; s += width) {
        const uint64_t n = std::min(width, size - s);
        TraceTextBuffer& text = lines_.text();
        text.appendText("MW");
        appendDecimal64(text, n);
        text.appendSpace();
        tracer_->writeDataAddress(text, vaddr + s, n);
        text.appendSpace();
        // The zero array has 64 bytes, so a longer piece is written in several calls. The
        // underscore between them continues the grouping by four bytes.
        for (uint64_t done = 0; done < n; done += 64) {
            if (done) text.appendChar('_');
            appendLittleEndian(text, kZeros, std::min<uint64_t>(64, n - done));
        }
        if (response == 0 || response == 2) text.appendText(responseSuffix(response));
        lines_.endLine();
    }
}

// One line for each 16 bytes, with the same tag in all: size 64 gives lines at offsets 0, 16, 32
// and 48. The tag is shown as a whole byte, unlike the single digit of an MT line.
void CMemPart::recordTagSet(const uint8_t* record) {
    const uint64_t vaddr = tagSet_.value(record, 0);
    const uint64_t response = tagSet_.value(record, 1);
    const uint64_t size = tagSet_.value(record, 2) & 0xffff;
    const uint64_t tag = tagSet_.value(record, 3) & 0xff;
    for (uint64_t g = 0; g < size; g += 16) {
        TraceTextBuffer& text = lines_.text();
        text.appendText("TW1 ");
        tracer_->writeAddress(text, vaddr + g);
        text.appendText(" 0x");
        appendHexDigits(text, tag, 2);
        if (response == 0) text.appendText(" (ABORTED)");
        lines_.endLine();
    }
}

// Prepared like CMemPart: empty bindings of full length, and a line store that wakes this part.
TMemPart::TMemPart(PerComponent* tracer) : Part(tracer) {
    lines_.reportTo(this);
    loads_.bind(nullptr, kTagNames, 4);
    stores_.bind(nullptr, kTagNames, 4);
}
void TMemPart::bindLoads(const YOL::v1::EventClass* loads) {
    loads_.bind(loads, kTagNames, 4);
}
void TMemPart::bindStores(const YOL::v1::EventClass* stores) {
    stores_.bind(stores, kTagNames, 4);
}

// Puts all granules of a record on one line, whatever the display width is.
void TMemPart::recordAccess(const RecordFields& f, char direction, const uint8_t* record) {
    const uint64_t granules = f.value(record, kTagGranules);
    uint16_t length = 0;
    const uint8_t* tags = f.bytes(record, kTags, &length);
    TraceTextBuffer& text = lines_.text();
    text.appendChar('T').appendChar(direction);
    appendDecimal64(text, granules);
    text.appendSpace();
    tracer_->writeAddress(text, f.value(record, kTagVaddr));
    text.appendSpace();
    // Runs from the highest granule down, so granule 0 stands at the right end. With 10 granules
    // the tags 9 and 8 come first, then an underscore, then 7 to 0. The decrement inside the test
    // makes the unsigned countdown stop after 0.
    for (uint64_t g = granules; g-- > 0;) {
        // A granule the record holds no byte for shows as 0.
        const uint8_t tag = g < length ? tags[g] : 0;
        text.appendChar(trace_digits::kHexDigits[tag & 0xf]);
        if (g && g % 8 == 0) text.appendChar('_');
    }
    if (f.value(record, kTagResponse) == 0) text.appendText(" (ABORTED)");
    lines_.endLine();
}

// ---- register lines

namespace {
const char* const kRegNames[] = {"PHYS_ID", "VALUE"};
const char* const kValueNames[] = {"VALUE"};
const char* const kSpsrNames[] = {"VALUE", "MODE"};

// Lower case, then the first matching prefix rewritten: r0_usr..r12_usr, sp, lr.
std::string registerName(std::string name) {
    // The cast is needed because tolower is undefined for negative values, which a plain char may
    // hold.
    for (char& c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (int r = 0; r <= 12; ++r) {
        // The suffix is part of the comparison, so r1_usr does not match r10_usr. R8_USR becomes
        // r8, while r8_fiq keeps its name.
        const std::string banked = "r" + std::to_string(r) + "_usr";
        if (name.compare(0, banked.size(), banked) == 0) return "r" + std::to_string(r) + name.substr(banked.size());
    }
    // The rest of the name is kept behind the number: SP_svc becomes r13_svc.
    if (name.compare(0, 2, "sp") == 0) return "r13" + name.substr(2);
    if (name.compare(0, 2, "lr") == 0) return "r14" + name.substr(2);
    return name;
}
} // namespace

RegPart::RegPart(PerComponent* tracer, const YOL::v1::EventClass* coreRegs, const YOL::v1::EventClass* cpsr,
                 const YOL::v1::EventClass* spsr)
    : Part(tracer) {
    bindRegisters(coreRegs);
    bindCpsr(cpsr);
    bindSpsr(spsr);
}

// The names are rewritten once here, so that emit can print them as they are. Their index is the
// PHYS_ID of a record.
void RegPart::bindRegisters(const YOL::v1::EventClass* coreRegs) {
    names_ = enumNames(fieldOf(coreRegs, "PHYS_ID"));
    for (std::string& name : names_)
        if (!name.empty()) name = registerName(name);
    regFields_.bind(coreRegs, kRegNames, 2);
    // recordRegister keeps one entry per id and refuses ids beyond the names, so this room is
    // enough for all of them.
    written_.reserve(names_.size());
}

void RegPart::bindCpsr(const YOL::v1::EventClass* cpsr) {
    cpsrFields_.bind(cpsr, kValueNames, 1);
}

void RegPart::bindSpsr(const YOL::v1::EventClass* spsr) {
    spsrModes_ = enumNames(fieldOf(spsr, "MODE"));
    spsrFields_.bind(spsr, kSpsrNames, 2);
}

void RegPart::recordRegister(const uint8_t* record) {
    setIdle(false);
    const uint64_t id = regFields_.value(record, 0);
    // This test must come before the entry is added, because emit uses the kept id as an index
    // into names_ without asking again.
    if (id >= names_.size()) {
        std::fprintf(stderr, "Error: Register index out of range %d\n", int(id));
        return;
    }
    const uint32_t value = uint32_t(regFields_.value(record, 1));
    // A second write to a register before the flush replaces the value but keeps its place: writes
    // to r0, r1 and r0 give one r0 line with the last value, then r1.
    for (auto& entry : written_)
        if (entry.first == id) {
            entry.second = value;
            return;
        }
    written_.emplace_back(uint32_t(id), value);
}

void RegPart::recordCpsr(const uint8_t* record) {
    const uint32_t value = uint32_t(cpsrFields_.value(record, 0));
    // Nearly every instruction changes the flags: the line is written at the flush.
    cpsr_ = value;
    cpsrPending_ = true;
    setIdle(false);
    // Left with the tracer for InstPart::decideResultFromCpsr. It outlives clear, so an
    // instruction can be judged by a CPSR written several flushes earlier.
    tracer_->lastCpsr = value;
}

// Formats the line at once and keeps only the latest. The register is named after the record's
// mode, or carries the mode's number in hexadecimal when that has no label.
void RegPart::recordSpsr(const uint8_t* record) {
    setIdle(false);
    const uint32_t value = uint32_t(spsrFields_.value(record, 0));
    const uint64_t mode = spsrFields_.value(record, 1);
    if (const std::string* name = named(spsrModes_, mode))
        spsr_ = formatted("R spsr_%s %8.8x", name->c_str(), value);
    else
        spsr_ = formatted("R spsr_%x %8.8x", unsigned(mode), value);
}

// General registers come first, in the order of their first write, then the CPSR, then the SPSR.
void RegPart::emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) {
    if (written_.empty() && !cpsrPending_ && spsr_.empty()) return;
    for (const auto& entry : written_) {
        prefix(batch, timestamp, unit);
        const std::string& name = names_[entry.first];
        put(batch, "R ");
        put(batch, name);
        put(batch, ' ');
        batch.appendBareHex32(entry.second);
        put(batch, '\n');
    }
    if (cpsrPending_) {
        prefix(batch, timestamp, unit);
        put(batch, "R cpsr ");
        batch.appendBareHex32(cpsr_);
        put(batch, '\n');
    }
    if (!spsr_.empty()) {
        prefix(batch, timestamp, unit);
        batch.appendBytes(spsr_.data(), spsr_.size()).appendChar('\n');
    }
}

void RegPart::clear() {
    written_.clear();
    cpsrPending_ = false;
    spsr_.clear();
    setIdle(true);
}

namespace {
// One list for all floating-point events, each taking as many names from its front as it has use
// for: four for single registers, three for double and quad, two for the system registers. A new
// name has to go to the end.
const char* const kFpNames[] = {"ID", "VALUE", "ALIASING", "MASK"};
} // namespace

FpPart::FpPart(PerComponent* tracer, const YOL::v1::EventClass* single, const YOL::v1::EventClass* dbl,
               const YOL::v1::EventClass* quad, const YOL::v1::EventClass* system)
    : Part(tracer) {
    bind(kSingle, single);
    bind(kDouble, dbl);
    bind(kQuad, quad);
    bindSystem(system);
}

void FpPart::bind(Kind kind, const YOL::v1::EventClass* eventClass) {
    fields_[kind].bind(eventClass, kFpNames, kind == kSingle ? 4 : 3);
}

void FpPart::bindSystem(const YOL::v1::EventClass* system) {
    system_.bind(system, kFpNames, 2);
}

// Each write is kept, also a repeated one to the same register, which gives a line of its own.
// This differs from RegPart, where the last value wins.
void FpPart::record(Kind kind, const uint8_t* record) {
    const RecordFields& f = fields_[kind];
    Write write{};
    write.kind = kind;
    write.number = uint8_t(f.value(record, 0));
    write.aliasing = uint8_t(f.value(record, 2));
    // Only single registers have a mask; the full one means that nothing is hidden.
    write.mask = kind == kSingle ? uint32_t(f.value(record, 3)) : 0xffffffffu;
    if (kind == kQuad) {
        uint16_t length = 0;
        const uint8_t* bytes = f.bytes(record, 1, &length);
        // The record's first 8 bytes are the low half and the next 8 the high half. The copies are
        // cut to the bytes present, and write starts out zeroed, so a value of 12 bytes leaves the
        // top 4 as 0.
        if (bytes) std::memcpy(&write.low, bytes, std::min<size_t>(length, 8));
        if (bytes && length > 8) std::memcpy(&write.high, bytes + 8, std::min<size_t>(length - 8u, 8));
    } else {
        write.low = f.value(record, 1);
        if (kind == kSingle) write.low &= 0xffffffffu;
    }
    writes_.push_back(write);
}

// Knows the ids 1 and 8 and keeps the latest text of each. Another id is reported on standard
// error and gives no trace line.
void FpPart::recordSystem(const uint8_t* record) {
    const uint64_t id = system_.value(record, 0);
    const uint32_t value = uint32_t(system_.value(record, 1));
    if (id == 1)
        fpscr_ = formatted("fpscr %8.8x", value);
    else if (id == 8)
        fpexc_ = formatted("fpexc %8.8x", value);
    else
        std::fprintf(stderr, "Unknown VFP system register with ID %u\n", unsigned(id));
}

void FpPart::emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) {
    const bool fullWidth = trace_->flag(kTraceAarch64VfpFullWidth);
    const bool masked = trace_->flag(kTraceMaskSRegs);
    for (const Write& w : writes_) {
        prefix(batch, timestamp, unit);
        // With the full-width flag, single and double writes are shown as q lines too, their high
        // half being 0, unless their aliasing value is 1. Quad writes take this form regardless.
        if ((fullWidth && w.aliasing != 1) || w.kind == kQuad) {
            batch.appendText("R q").appendDecimal32(w.number).appendSpace().appendBareHex64(w.high).appendBareHex64(w.low);
        } else if (w.kind == kDouble) {
            batch.appendText("R d").appendDecimal32(w.number).appendSpace().appendBareHex64(w.low);
        } else if (!masked) {
            batch.appendText("R s").appendDecimal32(w.number).appendSpace().appendBareHex32(uint32_t(w.low));
        } else {
            batch.appendText("R s").appendDecimal32(w.number).appendSpace();
            for (int half = 1; half >= 0; --half) {
                // The mask is judged by halves of 16 bits, the upper one first. A half with at
                // least one bit set is shown whole: mask 0x0000ffff with value 0x12345678 prints
                // ----5678.
                if ((w.mask >> (16 * half)) & 0xffff)
                    appendHexDigits(batch, (w.low >> (16 * half)) & 0xffff, 4);
                else
                    batch.appendText("----");
            }
        }
        batch.appendChar('\n');
    }
    // The two system registers follow the register writes, fpscr before fpexc, whatever order they
    // were recorded in.
    for (const std::string* text : {&fpscr_, &fpexc_})
        if (!text->empty()) {
            prefix(batch, timestamp, unit);
            batch.appendText("R ").appendBytes(text->data(), text->size()).appendChar('\n');
        }
}

void FpPart::clear() {
    writes_.clear();
    fpscr_.clear();
    fpexc_.clear();
}

// ---- system register lines

namespace {
// CRn, opc1, CRm, opc2, banked by security state, name.
const Cp15Part::Register kMemArch0[] = {
    {0, 0, 0, 0, false, "midr"},
    {0, 0, 0, 1, false, "ctr"},
    {0, 0, 0, 2, false, "tcmtr"},
    {0, 0, 0, 3, false, "tlbtr"},
    {0, 0, 0, 4, false, "midr"},
    {0, 0, 0, 5, false, "mpidr"},
    {0, 0, 0, 6, false, "midr"},
    {0, 0, 0, 7, false, "midr"},
    {0, 1, 0, 0, false, "ccsidr"},
    {0, 1, 0, 1, false, "clidr"},
    {0, 1, 0, 7, false, "aidr"},
    {0, 2, 0, 0, true, "csselr"},
    {1, 0, 0, 0, true, "sctlr"},
    {1, 0, 0, 1, true, "actlr"},
    {1, 0, 0, 2, false, "cpacr"},
    {1, 0, 0, 3, true, "actlr2"},
    {1, 0, 1, 0, false, "scr"},
    {1, 0, 1, 1, false, "sder"},
    {1, 0, 1, 2, false, "nsacr"},
    {2, 0, 0, 0, true, "ttbr0"},
    {2, 0, 0, 1, true, "ttbr1"},
    {2, 0, 0, 2, true, "ttbcr"},
    {2, 0, 0, 3, true, "ttbcr2"},
    {3, 0, 0, 0, true, "dacr"},
    {5, 0, 0, 0, true, "dfsr"},
    {5, 0, 0, 1, true, "ifsr"},
    {5, 0, 1, 0, true, "adfsr"},
    {5, 0, 1, 1, true, "aifsr"},
    {6, 0, 0, 0, true, "dfar"},
    {6, 0, 0, 2, true, "ifar"},
    {7, 0, 0, 4, false, "nop"},
    {7, 0, 1, 0, false, "icialluis"},
    {7, 0, 1, 6, false, "bpiallis"},
    {7, 0, 4, 0, true, "par"},
    {7, 0, 5, 0, false, "iciallu"},
    {7, 0, 5, 1, false, "icimvau"},
    {7, 0, 5, 4, false, "cp15isb"},
    {7, 0, 5, 6, false, "bpiall"},
    {7, 0, 5, 7, false, "bpimva"},
    {7, 0, 6, 1, false, "dcimvac"},
    {7, 0, 6, 2, false, "dcisw"},
    {7, 0, 8, 0, false, "v2pcwpr"},
    {7, 0, 8, 1, false, "v2pcwpw"},
    {7, 0, 8, 2, false, "v2pcwur"},
    {7, 0, 8, 3, false, "v2pcwuw"},
    {7, 0, 8, 4, false, "v2powpr"},
    {7, 0, 8, 5, false, "v2powpw"},
    {7, 0, 8, 6, false, "v2powur"},
    {7, 0, 8, 7, false, "v2powuw"},
    {7, 0, 10, 1, false, "dccmvac"},
    {7, 0, 10, 2, false, "dccsw"},
    {7, 0, 10, 4, false, "cp15dsb"},
    {7, 0, 10, 5, false, "cp15dmb"},
    {7, 0, 11, 1, false, "dccmvau"},
    {7, 0, 13, 1, false, "nop"},
    {7, 0, 14, 1, false, "dccimvac"},
    {7, 0, 14, 2, false, "dccisw"},
    {8, 0, 3, 0, false, "tlbiallis"},
    {8, 0, 3, 1, false, "tlbimvais"},
    {8, 0, 3, 2, false, "tlbiasidis"},
    {8, 0, 3, 3, false, "tlbimvaais"},
    {8, 0, 5, 0, false, "itlbiall"},
    {8, 0, 5, 1, false, "itlbimva"},
    {8, 0, 5, 2, false, "itlbiasid"},
    {8, 0, 6, 0, false, "dtlbiall"},
    {8, 0, 6, 1, false, "dtlbimva"},
    {8, 0, 6, 2, false, "dtlbiasid"},
    {8, 0, 7, 0, false, "tlbiall"},
    {8, 0, 7, 1, false, "tlbimva"},
    {8, 0, 7, 2, false, "tlbiasid"},
    {8, 0, 7, 3, false, "tlbimvaa"},
    {10, 0, 2, 0, true, "prrr"},
    {10, 0, 2, 1, true, "nmrr"},
    {12, 0, 0, 0, true, "vbar"},
    {12, 0, 0, 1, false, "mvbar"},
    {12, 0, 1, 0, false, "isr"},
    {13, 0, 0, 0, true, "fcseidr"},
    {13, 0, 0, 1, true, "contextidr"},
    {13, 0, 0, 2, true, "tpidrurw"},
    {13, 0, 0, 3, true, "tpidruro"},
    {13, 0, 0, 4, true, "tpidrprw"},
};
// Guards against a row lost or doubled in an edit; a deliberate change of the table has to change
// this number too.
static_assert(sizeof(kMemArch0) / sizeof(kMemArch0[0]) == 81, "table size");
// The table for memory architecture 1. Compared with the one before, it has the region registers
// under CRn 6 and names mair0 and mair1 where the other has prrr and nmrr.
const Cp15Part::Register kMemArch1[] = {
    {0, 0, 0, 0, false, "midr"},
    {0, 0, 0, 1, false, "ctr"},
    {0, 0, 0, 2, false, "tcmtr"},
    {0, 0, 0, 3, false, "midr"},
    {0, 0, 0, 4, false, "mpuir"},
    {0, 0, 0, 5, false, "mpidr"},
    {0, 0, 0, 6, false, "midr"},
    {0, 0, 0, 7, false, "midr"},
    {0, 1, 0, 0, false, "ccsidr"},
    {0, 1, 0, 1, false, "clidr"},
    {0, 1, 0, 7, false, "aidr"},
    {0, 2, 0, 0, true, "csselr"},
    {1, 0, 0, 0, true, "sctlr"},
    {1, 0, 0, 1, true, "actlr"},
    {1, 0, 0, 2, false, "cpacr"},
    {5, 0, 0, 0, true, "dfsr"},
    {5, 0, 0, 1, true, "ifsr"},
    {5, 0, 1, 0, true, "adfsr"},
    {5, 0, 1, 1, true, "aifsr"},
    {6, 0, 0, 0, true, "dfar"},
    {6, 0, 0, 2, true, "ifar"},
    {6, 0, 1, 0, false, "drbar"},
    {6, 0, 1, 1, false, "irbar"},
    {6, 0, 1, 2, false, "drsr"},
    {6, 0, 1, 3, false, "irsr"},
    {6, 0, 1, 4, false, "dracr"},
    {6, 0, 1, 5, false, "iracr"},
    {6, 0, 2, 0, false, "rgnr"},
    {7, 0, 0, 4, false, "nop"},
    {7, 0, 1, 0, false, "icialluis"},
    {7, 0, 1, 6, false, "bpiallis"},
    {7, 0, 5, 0, false, "iciallu"},
    {7, 0, 5, 1, false, "icimvau"},
    {7, 0, 5, 4, false, "cp15isb"},
    {7, 0, 5, 6, false, "bpiall"},
    {7, 0, 5, 7, false, "bpimva"},
    {7, 0, 6, 1, false, "dcimvac"},
    {7, 0, 6, 2, false, "dcisw"},
    {7, 0, 10, 1, false, "dccmvac"},
    {7, 0, 10, 2, false, "dccsw"},
    {7, 0, 10, 4, false, "cp15dsb"},
    {7, 0, 10, 5, false, "cp15dmb"},
    {7, 0, 11, 1, false, "dccmvau"},
    {7, 0, 13, 1, false, "nop"},
    {7, 0, 14, 1, false, "dccimvac"},
    {7, 0, 14, 2, false, "dccisw"},
    {10, 0, 2, 0, true, "mair0"},
    {10, 0, 2, 1, true, "mair1"},
    {13, 0, 0, 0, true, "fcseidr"},
    {13, 0, 0, 1, true, "contextidr"},
    {13, 0, 0, 2, true, "tpidrurw"},
    {13, 0, 0, 3, true, "tpidruro"},
    {13, 0, 0, 4, true, "tpidrprw"},
};
static_assert(sizeof(kMemArch1) / sizeof(kMemArch1[0]) == 53, "table size");
// Indexes both name lists below, which must keep the same order.
enum Cp15Field { kCrn, kOpc1, kCrm, kOpc2, kCpNs, kCpValue, kCpUndef, kCpRegName, kCpFields };
const char* const kCp15Names[kCpFields] = {"CRn", "opc1", "CRm", "opc2", "NS", "VALUE", "UNDEF", "REG_NAME"};
// Differs from the list before in the value's field alone, so the recording code reads the same
// index whichever list was bound.
const char* const kCp15UpdatedNames[kCpFields] = {"CRn", "opc1", "CRm", "opc2", "NS", "UPDATED_VALUE", "UNDEF",
                                                  "REG_NAME"};
enum DebugField { kDebugAddr, kDebugExt, kDebugValue, kDebugUndef, kDebugRegName };
const char* const kDebugNames[] = {"ADDR", "EXT", "VALUE", "UNDEF", "REG_NAME"};

// The REG_NAME text of a record, empty when absent.
std::string textField(const RecordFields& fields, const uint8_t* record, size_t n) {
    uint16_t length = 0;
    const uint8_t* text = fields.bytes(record, n, &length);
    if (!text || length == 0) return std::string();
    const char* begin = reinterpret_cast<const char*>(text);
    // Ends at the first NUL or at the field's length, whichever comes first, so a text without a
    // NUL is not read past its field.
    return std::string(begin, strnlen(begin, length));
}
} // namespace

// Any value other than 1 selects the first table. The count goes out through the pointer, which
// must not be null.
const Cp15Part::Register* Cp15Part::table(uint32_t memArch, size_t* count) {
    if (memArch == 1) {
        *count = sizeof(kMemArch1) / sizeof(kMemArch1[0]);
        return kMemArch1;
    }
    *count = sizeof(kMemArch0) / sizeof(kMemArch0[0]);
    return kMemArch0;
}

// entries_ is filled by the call that initializes table_. An entries_ member declared after table_
// with an initializer of its own would lose that count, as members are set up in the order of
// their declaration.
Cp15Part::Cp15Part(PerComponent* tracer, const YOL::v1::EventClass* cp15, const YOL::v1::EventClass* cp14,
                   const YOL::v1::EventClass* debug, bool updatedValues)
    : Part(tracer), updatedValues_(updatedValues), table_(table(tracer->memArch(), &entries_)) {
    bindCp15(cp15);
    bindCp14(cp14);
    bindDebug(debug);
    startIdle();
}

// The choice between written and updated value is made here through the bound field name, so
// updatedValues_ has to be set before the binding.
void Cp15Part::bindCp15(const YOL::v1::EventClass* cp15) {
    cp15_.bind(cp15, updatedValues_ ? kCp15UpdatedNames : kCp15Names, kCpFields);
}

void Cp15Part::bindCp14(const YOL::v1::EventClass* cp14) {
    cp14_.bind(cp14, updatedValues_ ? kCp15UpdatedNames : kCp15Names, kCpFields);
}

void Cp15Part::bindDebug(const YOL::v1::EventClass* debug) {
    debug_.bind(debug, kDebugNames, 5);
}

// Only looks at the record's UNDEF field and keeps nothing, so it can be asked before deciding
// whether to record the access.
bool Cp15Part::cp14Undefined(const uint8_t* record) const {
    return cp14_.value(record, kCpUndef) != 0;
}

bool Cp15Part::debugUndefined(const uint8_t* record) const {
    return debug_.value(record, kDebugUndef) != 0;
}

// Looks for a name in three steps: the table by its four numbers, then the record's own REG_NAME,
// then the bare numbers. An access that lacks one of the four fields skips the table, since a
// missing number must not be taken for register 0.
void Cp15Part::recordCp15(const uint8_t* record) {
    recording();
    const uint32_t value = uint32_t(cp15_.value(record, kCpValue));
    const bool keyed = cp15_.has(kCrn) && cp15_.has(kOpc1) && cp15_.has(kCrm) && cp15_.has(kOpc2);
    const unsigned crn = unsigned(cp15_.value(record, kCrn)), opc1 = unsigned(cp15_.value(record, kOpc1));
    const unsigned crm = unsigned(cp15_.value(record, kCrm)), opc2 = unsigned(cp15_.value(record, kOpc2));
    if (keyed) {
        for (size_t n = 0; n < entries_; ++n) {
            const Register& r = table_[n];
            // All four numbers must agree, and the first row that does is used.
            if (r.crn != crn || r.opc1 != opc1 || r.crm != crm || r.opc2 != opc2) continue;
            if (!*r.name) break;
            // Only banked registers tell the two security states apart: CRn 1 with zeros gives
            // sctlr_ns or sctlr_s, while midr has no suffix.
            const char* suffix = !r.banked ? "" : cp15_.value(record, kCpNs) ? "_ns" : "_s";
            bodies_.push_back(formatted("R %.63s%s %8.8x\n", r.name, suffix, value));
            return;
        }
    }
    // Reached when the table has no row for the access. CRn 15, opc1 0, CRm 2, opc2 4 without a
    // REG_NAME would show as c15_0_c2_4.
    const std::string name = textField(cp15_, record, kCpRegName);
    if (!name.empty())
        bodies_.push_back(formatted("R %.63s %8.8x\n", name.c_str(), value));
    else if (keyed)
        bodies_.push_back(formatted("R c%d_%d_c%d_%d %8.8x\n", crn, opc1, crm, opc2, value));
    else
        bodies_.push_back(formatted("R <unknown CP15 system register> %8.8x\n", value));
}

// There is no table for these registers: the record's name comes first, then the four numbers
// behind p14, then a fixed text.
void Cp15Part::recordCp14(const uint8_t* record) {
    recording();
    const uint32_t value = uint32_t(cp14_.value(record, kCpValue));
    const std::string name = textField(cp14_, record, kCpRegName);
    if (!name.empty())
        bodies_.push_back(formatted("R %.63s %8.8x\n", name.c_str(), value));
    else if (cp14_.has(kCrn) && cp14_.has(kOpc1) && cp14_.has(kCrm) && cp14_.has(kOpc2))
        bodies_.push_back(formatted("R p14c%d_%d_c%d_%d %8.8x\n", int(cp14_.value(record, kCrn)),
                                    int(cp14_.value(record, kOpc1)), int(cp14_.value(record, kCrm)),
                                    int(cp14_.value(record, kOpc2)), value));
    else
        bodies_.push_back(formatted("R <unknown CP14 system register> %8.8x\n", value));
}

// With a name the line shows the value. Without one it shows only the address and whether the
// access was external or memory mapped.
void Cp15Part::recordDebug(const uint8_t* record) {
    recording();
    const std::string name = textField(debug_, record, kDebugRegName);
    if (!name.empty())
        bodies_.push_back(
            formatted("R %.63s %8.8x\n", name.c_str(), unsigned(uint32_t(debug_.value(record, kDebugValue)))));
    else
        bodies_.push_back(formatted("R %s_debug_0x%lx\n", debug_.value(record, kDebugExt) ? "ext" : "memmap",
                                    static_cast<unsigned long>(debug_.value(record, kDebugAddr))));
}

// The bodies already end in a line feed, so none is added here, unlike in the other parts.
void Cp15Part::emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) {
    for (const std::string& body : bodies_) {
        prefix(batch, timestamp, unit);
        batch.appendBytes(body.data(), body.size());
    }
}

} // namespace bervix
