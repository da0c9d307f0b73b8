/*
 * Provides two kinds of fake debug target. FakeREBOTarget behaves like a small real one: it keeps
 * registers, parameters and memory in its own stores, so what is written can be read back, and its
 * switches make calls fail or stop part way. The scripted classes keep no such state; they pass
 * nearly every call to a CallScript, which logs the arguments, lets the test fill the outputs and
 * returns the status set for that name. In both, calls are logged before any failure is decided,
 * so tests can check refused calls too.
 */
#include "tests/support/fake_rebo_target.h"

#include <algorithm>
#include <cstring>

namespace vltest {

FakeREBOTarget::FakeREBOTarget(const std::string& name) : vk::REBOBase(name, nullptr) {}

// Appends one register group and five parameters to whatever is there, so a second call would list
// them twice. The rows vary type, width and access attribute so that one set reaches many paths of
// a reader.
void FakeREBOTarget::addStandardSet() {
    Group core{"Core", "Core registers", {}};
    // The two wide registers sit on either side of a record's limit. A record carries 16 bytes, so
    // 128 bits fit in one with offset128 0, while 129 bits need 17 bytes and so a second record
    // with offset128 1.
    core.registers = {
        {"PULSE", 10, 0, ruravi::REBO_REGTYPE_HEX, ruravi::REBO_REG_WRITE_ONLY, 0, {}, "no value"},
        {"WIDE128", 11, 128, ruravi::REBO_REGTYPE_HEX, ruravi::REBO_REG_READ_WRITE, 0, {}, "two words"},
        {"WIDE129", 12, 129, ruravi::REBO_REGTYPE_UINT, ruravi::REBO_REG_READ_WRITE, 3, {}, "three words"},
        {"NAME", 13, 0, ruravi::REBO_REGTYPE_STRING, ruravi::REBO_REG_READ_ONLY, 0, {"idle", "busy"}, "text"},
        {"MODE",
         14,
         8,
         ruravi::REBO_REGTYPE_SYMBOL,
         ruravi::REBO_REG_READ_ONLY_RESTRICTED,
         0,
         {"off", "on"},
         ""},
        {"SIGNED", 15, 32, ruravi::REBO_REGTYPE_INT, ruravi::REBO_REG_READ_WRITE_RESTRICTED, 0, {}, ""},
        {"REAL", 16, 64, ruravi::REBO_REGTYPE_FLOAT, ruravi::REBO_REG_WRITE_ONLY_RESTRICTED, 0, {}, ""},
    };
    groups.push_back(core);
    parameters.emplace_back(1, "enable", ruravi::REBO_PARAM_BOOL, "Enable it", 1, 0, 1, 7, "");
    parameters.emplace_back(2, "level", ruravi::REBO_PARAM_INT, "Level", 1, -5, 10, -2, "");
    parameters.emplace_back(3, "fixed", ruravi::REBO_PARAM_INT, "Fixed", 0, -5, -5, -5, "");
    parameters.emplace_back(4, "label", ruravi::REBO_PARAM_STRING, "Label", 1, 0, 0, 0, "none");
    parameters.emplace_back(5, "secret", ruravi::REBO_PARAM_INT, "null", 1, 0, 100, 0, "");
}

// Searches across the groups, so a register number should be unique in the whole target; with a
// duplicate the first one wins. The pointer leads into `groups` and is lost when that vector or
// the group's register list changes.
const FakeREBOTarget::Register* FakeREBOTarget::findRegister(uint32_t regNumber) const {
    for (const Group& group : groups)
        for (const Register& reg : group.registers)
            if (reg.regNumber == regNumber) return &reg;
    return nullptr;
}

FakeREBOTarget::Status FakeREBOTarget::REBOGetParameters(uint32_t startIndex, uint32_t desired,
                                                         uint32_t* actual, ruravi::REBOParameterInfo_t* out) {
    uint32_t n = 0;
    // Ends at whichever comes first, the end of the list or the caller's room. A start past the
    // end gives 0 rows and OK, which lets a caller page until nothing comes back.
    for (size_t i = startIndex; i < parameters.size() && n < desired; ++i)
        out[n++] = parameters[i];
    *actual = n;
    return ruravi::REBO_STATUS_OK;
}

FakeREBOTarget::Status FakeREBOTarget::REBOGetParameterValues(uint32_t count, uint32_t* actual,
                                                              ruravi::REBOParameterValue_t* values) {
    // Counted ahead of the failure switch, so failed reads are included in the number.
    ++parameterReads;
    *actual = 0;
    // The count is already 0 here and the caller's values are left untouched.
    if (failParameterReads) return ruravi::REBO_STATUS_GeneralError;
    for (uint32_t i = 0; i < count; ++i) {
        ruravi::REBOParameterValue_t& v = values[i];
        // The type the caller put in the record picks the store, not the type in the `parameters`
        // row. Asking for a string parameter with an integer type would look in the integer store
        // and miss the text.
        if (v.dataType == ruravi::REBO_PARAM_STRING) {
            ruravi::REBOCopyText(v.stringValue, stringParameters[v.parameterID].c_str());
        } else {
            v.intValue = intParameters[v.parameterID];
        }
        ++*actual;
    }
    return ruravi::REBO_STATUS_OK;
}

FakeREBOTarget::Status FakeREBOTarget::REBOSetParameters(uint32_t count, ruravi::REBOParameterValue_t* values,
                                                         ruravi::REBOFactoryErrorMessage_t*) {
    // Logs the whole batch before a refusal is decided, so a test can see what was sent even when
    // nothing is kept.
    for (uint32_t i = 0; i < count; ++i)
        parameterWrites.push_back(values[i]);
    if (failParameterWrites) return ruravi::REBO_STATUS_IllegalArgument;
    // A separate pass after the failure check, so a refused call changes no stored value. As in
    // the read, the record's own type picks the store; both sides must use the same type for a
    // value to come back.
    for (uint32_t i = 0; i < count; ++i) {
        if (values[i].dataType == ruravi::REBO_PARAM_STRING)
            stringParameters[values[i].parameterID] = values[i].stringValue;
        else
            intParameters[values[i].parameterID] = values[i].intValue;
    }
    return ruravi::REBO_STATUS_OK;
}

FakeREBOTarget::Status FakeREBOTarget::REBORegGetGroups(uint32_t startIndex, uint32_t desired,
                                                        uint32_t* actual, ruravi::REBORegGroup_t* out) {
    uint32_t n = 0;
    for (size_t i = startIndex; i < groups.size() && n < desired; ++i, ++n) {
        std::memset(&out[n], 0, sizeof out[n]);
        // The id is the group's index in `groups`, which is what REBORegGetMap takes to find the
        // registers. It counts from the start of the list and not from the window: with a start of
        // 2 the first row gets id 2.
        out[n].groupID = uint32_t(i);
        ruravi::REBOCopyText(out[n].name, groups[i].name.c_str());
        ruravi::REBOCopyText(out[n].description, groups[i].description.c_str());
        out[n].numRegsInGroup = uint32_t(groups[i].registers.size());
    }
    *actual = n;
    return ruravi::REBO_STATUS_OK;
}

FakeREBOTarget::Status FakeREBOTarget::REBORegGetMap(uint32_t groupID, uint32_t startIndex, uint32_t desired,
                                                     uint32_t* actual, ruravi::REBORegInfo_t* out) {
    *actual = 0;
    // Group ids are indexes, so anything from the group count upwards is refused, with a count of
    // 0 already stored.
    if (groupID >= groups.size()) return ruravi::REBO_STATUS_IllegalArgument;
    const std::vector<Register>& regs = groups[groupID].registers;
    uint32_t n = 0;
    for (size_t i = startIndex; i < regs.size() && n < desired; ++i, ++n) {
        const Register& r = regs[i];
        ruravi::REBORegInfo_t& info = out[n];
        // Clears the whole row first, so members not set below read as zero and not as leftovers
        // of the caller's buffer.
        std::memset(&info, 0, sizeof info);
        ruravi::REBOCopyText(info.name, r.name.c_str());
        ruravi::REBOCopyText(info.description, r.description.c_str());
        info.regNumber = r.regNumber;
        info.bitsWide = r.bitsWide;
        info.display = r.display;
        info.attribute = r.attribute;
        info.lsbOffset = r.lsbOffset;
        // The row carries a bare pointer to an array of C strings, so that array has to outlive
        // the call. A fresh one is added per reported register and kept, which leaves rows from
        // earlier calls usable. The texts themselves belong to the register's `symbols`, so
        // changing `groups` makes the pointers stale.
        symbolPointers_.emplace_back();
        for (const std::string& s : r.symbols)
            symbolPointers_.back().push_back(s.c_str());
        // A register without symbols reports 0, and its array pointer must then not be read.
        info.symbols.count = uint32_t(r.symbols.size());
        info.symbols.symbols = symbolPointers_.back().data();
    }
    *actual = n;
    return ruravi::REBO_STATUS_OK;
}

FakeREBOTarget::Status FakeREBOTarget::REBORegWrite(uint32_t count, ruravi::REBOReg_t* records,
                                                    uint32_t* written, int8_t) {
    // Copies the records as they arrived; true marks a write and false a read.
    registerCalls.push_back({true, std::vector<ruravi::REBOReg_t>(records, records + count)});
    *written = 0;
    if (failRegisterWrites) return ruravi::REBO_STATUS_GeneralError;
    for (uint32_t i = 0; i < count; ++i) {
        const ruravi::REBOReg_t& r = records[i];
        const Register* reg = findRegister(r.regNumber);
        // An unknown register ends the batch here. Records before it stay stored and are included
        // in the count: if the third of four is unknown, the call reports 2 with an error.
        if (!reg) return ruravi::REBO_STATUS_IllegalArgument;
        if (reg->display == ruravi::REBO_REGTYPE_STRING) {
            std::string& text = strings[r.regNumber];
            // Block 0 starts a new text and later blocks are appended, whatever their number, so
            // the blocks of a string have to arrive in rising order. A text of 20 characters comes
            // as 16 at offset 0 and 4 at offset 1.
            if (r.offset128 == 0) text.clear();
            const char* bytes = reinterpret_cast<const char*>(r.bytes);
            // Stops at the first NUL, so the padding of the last block does not become part of the
            // text. A block with no NUL is taken in full, which is how a text longer than 16
            // characters is carried.
            text.append(bytes, strnlen(bytes, 16));
        } else {
            std::vector<uint8_t>& bytes = values[r.regNumber];
            // Grows the store to reach the end of this block and does not shrink it, so blocks may
            // come in any order. Writing offset 1 first makes 32 bytes, of which the first 16 are
            // zero until offset 0 is written.
            bytes.resize(std::max<size_t>(bytes.size(), 16u * (r.offset128 + 1u)));
            std::memcpy(bytes.data() + 16 * r.offset128, r.bytes, 16);
        }
        ++*written;
    }
    return ruravi::REBO_STATUS_OK;
}

FakeREBOTarget::Status FakeREBOTarget::REBORegRead(uint32_t count, ruravi::REBOReg_t* records, uint32_t* read,
                                                   int8_t) {
    // The copy shows the records as the caller passed them, before the bytes are replaced below.
    registerCalls.push_back({false, std::vector<ruravi::REBOReg_t>(records, records + count)});
    *read = 0;
    if (failRegisterReads) return ruravi::REBO_STATUS_GeneralError;
    for (uint32_t i = 0; i < count; ++i) {
        ruravi::REBOReg_t& r = records[i];
        const Register* reg = findRegister(r.regNumber);
        if (!reg) return ruravi::REBO_STATUS_IllegalArgument;
        // Zeroed first because the copies below may bring fewer than 16 bytes or none; the rest
        // then reads as NUL or as zero bits.
        std::memset(r.bytes, 0, 16);
        if (reg->display == ruravi::REBO_REGTYPE_STRING) {
            // Fills the block with characters and no NUL at whatever offset is asked for. A reader
            // that goes on until it meets a terminator would not find one, so this exercises its
            // own length limit.
            if (endlessStrings) {
                std::memset(r.bytes, 'x', 16);
            } else {
                const std::string& text = strings[r.regNumber];
                const size_t from = 16u * r.offset128;
                // For a text of 20 characters, offset 1 starts at 16 and copies 4, leaving 12
                // NULs. A text of exactly 16 has nothing left at offset 1, so that block is all
                // NUL and ends the string.
                if (from < text.size())
                    std::memcpy(r.bytes, text.data() + from, std::min<size_t>(16, text.size() - from));
            }
        } else {
            const std::vector<uint8_t>& bytes = values[r.regNumber];
            const size_t from = 16u * r.offset128;
            // A block beyond what was written stays zero, so a register without a stored value
            // reads as 0.
            if (from < bytes.size())
                std::memcpy(r.bytes, bytes.data() + from, std::min<size_t>(16, bytes.size() - from));
        }
        ++*read;
    }
    return ruravi::REBO_STATUS_OK;
}

// Counts the attempt, then puts the whole state into one stream named "state", the name restore
// opens. The result is true only if the stream took the full length in a single write.
bool FakeCheckpoint::save(cp::StreamInterface* streams) {
    ++saves;
    if (fail || !streams) return false;
    const int handle = streams->open("state", cp::StreamInterface::Write);
    // A negative handle means the stream did not open, so there is nothing to close.
    if (handle < 0) return false;
    const int n =
        streams->write(handle, reinterpret_cast<const uint8_t*>(state.data()), uint32_t(state.size()));
    // Closed before the length is compared, so a short or failed write does not leave the stream
    // open.
    streams->close(handle);
    return n == int(state.size());
}

// Collects the stream into a local text and replaces `state` only at the end. On a switch failure,
// a failed open or a read error the old state therefore survives.
bool FakeCheckpoint::restore(cp::StreamInterface* streams) {
    ++restores;
    if (fail || !streams) return false;
    const int handle = streams->open("state", cp::StreamInterface::Read);
    if (handle < 0) return false;
    std::string text;
    uint8_t buffer[64];
    int n = 0;
    // Reads up to 64 bytes at a time until the stream returns 0 for its end or a negative value
    // for an error. A state of 100 bytes can arrive as 64, then 36, then 0.
    while ((n = streams->read(handle, buffer, sizeof buffer)) > 0)
        text.append(reinterpret_cast<const char*>(buffer), size_t(n));
    streams->close(handle);
    // The loop also ends on an error, so the sign is checked here; without it a partly read text
    // would pass as a full restore.
    if (n < 0) return false;
    state = text;
    return true;
}

// The space has id 7 although it is the first in the list, so code that mixes up a space's
// position and its id gets an error. Members not set here keep the defaults of Space.
void FakeREBOTarget::addStandardSpace() {
    Space space;
    space.name = "Memory";
    space.memSpaceId = 7;
    space.description = "Main memory";
    spaces.push_back(space);
}

// Registers the address of a member, so the target must live as long as anyone uses the interface
// obtained from it.
void FakeREBOTarget::offerCheckpoint() {
    interfaceRegistry().RegisterInterface(cp::CheckpointInterface::kInterfaceName,
                                          cp::CheckpointInterface::kInterfaceRevision, &checkpoint);
}

// Looks up by id and not by position; null tells the memory calls to refuse the request.
const FakeREBOTarget::Space* FakeREBOTarget::findSpace(uint32_t memSpaceId) const {
    for (const Space& space : spaces)
        if (space.memSpaceId == memSpaceId) return &space;
    return nullptr;
}

FakeREBOTarget::Status FakeREBOTarget::REBOMemGetSpaces(uint32_t startIndex, uint32_t desired,
                                                        uint32_t* actual, ruravi::REBOMemSpaceInfo_t* out) {
    uint32_t n = 0;
    for (size_t i = startIndex; i < spaces.size() && n < desired; ++i, ++n) {
        const Space& s = spaces[i];
        std::memset(&out[n], 0, sizeof out[n]);
        ruravi::REBOCopyText(out[n].memSpaceName, s.name.c_str());
        ruravi::REBOCopyText(out[n].description, s.description.c_str());
        out[n].memSpaceId = s.memSpaceId;
        // One addressable unit is a byte, in line with `memory`, which is keyed by byte address.
        out[n].bitsPerMau = 8;
        out[n].minAddress = s.minAddress;
        out[n].maxAddress = s.maxAddress;
        out[n].endianness = s.endianness;
        // Has to agree with REBOMemGetBlocks, which lists one block or none from the same flag.
        out[n].nrMemBlocks = s.hasBlocks ? 1 : 0;
    }
    *actual = n;
    return ruravi::REBO_STATUS_OK;
}

FakeREBOTarget::Status FakeREBOTarget::REBOMemGetBlocks(uint32_t space, uint32_t startIndex, uint32_t desired,
                                                        uint32_t* actual, ruravi::REBOMemBlockInfo_t* out) {
    *actual = 0;
    const Space* s = findSpace(space);
    if (!s) return ruravi::REBO_STATUS_IllegalArgument;
    // There is at most one block, so a start above 0 is already past the end. That, like a space
    // without blocks, is an empty answer with OK and not an error.
    if (!s->hasBlocks || startIndex > 0 || desired == 0) return ruravi::REBO_STATUS_OK;
    std::memset(&out[0], 0, sizeof out[0]);
    ruravi::REBOCopyText(out[0].name, "block");
    // The single block spans the same address range as the space.
    out[0].startAddr = s->minAddress;
    out[0].endAddr = s->maxAddress;
    // Copies at most 32 widths; entries after the last one stay zero from the clearing above.
    for (size_t i = 0; i < s->widths.size() && i < 32; ++i)
        out[0].supportedMultiplesOfMAU[i] = s->widths[i];
    *actual = 1;
    return ruravi::REBO_STATUS_OK;
}

// Decides for reads and writes alike how many units one call moves and with what status. A refused
// unit size comes first and moves nothing. The limit applies to each call afresh, because nothing
// is used up here: with a limit of 4, a call for 10 units moves 4 and reports memoryFailure, and a
// call for 4 moves them with OK.
uint32_t FakeREBOTarget::unitsMoved(uint32_t units, uint32_t unitSize, Status& status) const {
    status = ruravi::REBO_STATUS_OK;
    for (uint32_t refused : refusedUnitSizes) {
        if (refused == unitSize) {
            status = ruravi::REBO_STATUS_ArgNotSupported;
            return 0;
        }
    }
    if (units > memoryUnitsBeforeFailure) {
        status = memoryFailure;
        return memoryUnitsBeforeFailure;
    }
    return units;
}

FakeREBOTarget::Status FakeREBOTarget::REBOMemWrite(ruravi::REBOAddrComplete_t start, uint32_t units,
                                                    uint32_t unitSize, const uint8_t* data, uint32_t* written,
                                                    int8_t doSideEffects) {
    // Logged before the space is checked, so calls to an unknown space and refused sizes are seen
    // as well.
    memoryCalls.push_back({true, start.location.space, start.location.addr, units, unitSize, doSideEffects});
    *written = 0;
    if (!findSpace(start.location.space)) return ruravi::REBO_STATUS_IllegalArgument;
    Status status;
    const uint32_t n = unitsMoved(units, unitSize, status);
    std::map<uint64_t, uint8_t>& bytes = memory[start.location.space];
    // The product is formed in 64 bits so that a large count times the unit size does not wrap.
    // Three units of 4 bytes at 0x100 fill 0x100 to 0x10B, in the order of the caller's buffer and
    // without regard to the space's endianness.
    for (uint64_t i = 0; i < uint64_t(n) * unitSize; ++i)
        bytes[start.location.addr + i] = data[i];
    *written = n;
    // May be an error although bytes were stored: the units before the failure are kept and
    // counted.
    return status;
}

FakeREBOTarget::Status FakeREBOTarget::REBOMemRead(ruravi::REBOAddrComplete_t start, uint32_t units,
                                                   uint32_t unitSize, uint8_t* data, uint32_t* read,
                                                   int8_t doSideEffects) {
    memoryCalls.push_back({false, start.location.space, start.location.addr, units, unitSize, doSideEffects});
    *read = 0;
    if (!findSpace(start.location.space)) return ruravi::REBO_STATUS_IllegalArgument;
    Status status;
    const uint32_t n = unitsMoved(units, unitSize, status);
    const std::map<uint64_t, uint8_t>& bytes = memory[start.location.space];
    // Fills just the units that were moved; the caller's buffer beyond them is left as it was.
    for (uint64_t i = 0; i < uint64_t(n) * unitSize; ++i) {
        const auto found = bytes.find(start.location.addr + i);
        // An address that was not written reads as 0. The lookup uses find, so reading does not
        // add bytes to the space's map.
        data[i] = found != bytes.end() ? found->second : 0;
    }
    *read = n;
    return status;
}

} // namespace vltest

// ---- Scripted fakes ---------------------------------------------------------------------------------

namespace vltest {

using namespace ruravi;

namespace {

// Turns a pointer into a number so that it fits in the logged arguments, where a test can compare
// it with the address it passed.
uint64_t ptr(const void* p) {
    return uint64_t(reinterpret_cast<uintptr_t>(p));
}

// Drops const so that input pointers can travel in the same list as output pointers. A fill should
// only read through such an entry, since the object behind it may really be constant.
void* out(const void* p) {
    return const_cast<void*>(p);
}

} // namespace

// Reports `results` modes, named mode0, mode1 and so on. The text is a temporary that ends with
// the call, so a callback that wants to keep it must copy it.
void FakeDisassembler::GetModeNames(REBODisassemblerCB* callback) {
    for (uint32_t i = 0; i < results; ++i)
        callback->ReceiveModeName(i, ("mode" + std::to_string(i)).c_str());
}

REBODisassemblerStatus FakeDisassembler::GetSourceReferenceForAddress(REBODisassemblerCB* callback,
                                                                      const REBOAddr_t& address) {
    for (uint32_t i = 0; i < results; ++i)
        callback->ReceiveSourceReference(address, ("file" + std::to_string(i) + ".c").c_str(), i + 1);
    return status;
}

REBODisassemblerStatus FakeDisassembler::GetAddressForSourceReference(const char*, uint32_t line,
                                                                      REBOAddr_t* address) {
    if (address) *address = REBOAddr_t{0, uint64_t(line) * 4};
    return status;
}

REBODisassemblerStatus FakeDisassembler::GetDisassembly(REBODisassemblerCB* callback, const REBOAddr_t* address,
                                                        REBOAddr_t* nextAddr, uint32_t, uint32_t desiredCount) {
    REBOAddr_t at = address ? *address : REBOAddr_t{};
    // Delivers the smaller of `results` and the desired count, four bytes apart. The rows differ
    // in address and in the number at the end of the text.
    for (uint32_t i = 0; i < results && i < desiredCount; ++i, at.addr += 4)
        callback->ReceiveDisassembly(at, "d503201f", ("nop ; " + std::to_string(i)).c_str());
    // The address after the last row delivered: three rows from 0x1000 end at 0x100C. With no rows
    // it equals the start.
    if (nextAddr) *nextAddr = at;
    return status;
}

REBODisassemblerStatus FakeDisassembler::GetInstructionType(const REBOAddr_t*, uint32_t* insnType) {
    if (insnType) *insnType = instructionType;
    return status;
}

// The heart of the scripted classes. It logs the call, then runs the fill set for this name, then
// returns the status set for it, or OK. The fill runs even if that status is an error, and as the
// call is already logged, a fill that looks at `calls` finds its own call last. Without a fill the
// outputs stay as the caller left them.
REBOReturn_t CallScript::record(const char* name, std::vector<uint64_t> args, std::vector<void*> outs) {
    calls.push_back(ScriptedCall{name, std::move(args)});
    auto fill = fills.find(name);
    if (fill != fills.end()) fill->second(outs);
    auto status = statuses.find(name);
    return status == statuses.end() ? REBO_STATUS_OK : status->second;
}

// Counts by exact name, so overloads logged under one name are added together.
size_t CallScript::count(const std::string& name) const {
    size_t n = 0;
    for (const ScriptedCall& c : calls)
        n += c.name == name;
    return n;
}

// Profiling.
REBOReturn_t ScriptedProfiling::ProfileSetup(uint32_t a, uint32_t n, REBOProfileSetup_t* s) {
    // The pattern for the methods below: the first list holds plain inputs, the second the
    // pointers handed to a fill, which knows them by position. Here the setup pointer is in both,
    // so a test can compare its address and a fill can reach what it points to.
    return script_.record("ProfileSetup", {a, n, ptr(s)}, {s});
}
REBOReturn_t ScriptedProfiling::ProfileControl(uint32_t v) {
    // No pointer list is passed, so a fill set for this name gets an empty one and must not index
    // into it.
    return script_.record("ProfileControl", {v});
}
REBOReturn_t ScriptedProfiling::ProfileTraceControl(uint32_t a, uint32_t b, uint32_t c) {
    return script_.record("ProfileTraceControl", {a, b, c});
}
REBOReturn_t ScriptedProfiling::ProfileGetExecution(uint32_t* r, uint32_t f, uint32_t d, uint32_t* a, uint64_t* v) {
    // The first parameter is an output, so the logged inputs start with the second. A fill finds
    // the pointers in the order r, a, v.
    return script_.record("ProfileGetExecution", {f, d}, {r, a, v});
}
REBOReturn_t ScriptedProfiling::ProfileGetMemory(uint32_t* r, uint32_t f, uint32_t d, uint32_t* a, uint64_t* v) {
    return script_.record("ProfileGetMemory", {f, d}, {r, a, v});
}
REBOReturn_t ScriptedProfiling::ProfileGetTrace(uint32_t f, uint32_t d, uint32_t* a, REBOProfileTrace_t* t) {
    return script_.record("ProfileGetTrace", {f, d}, {a, t});
}
REBOReturn_t ScriptedProfiling::ProfileGetRegAccesses(uint32_t f, uint32_t n, REBOProfileRegisterAccess_t* r,
                                                      uint32_t* a) {
    // Here the array comes before the count in the pointer list, following the parameters; in
    // ProfileGetTrace the count comes first.
    return script_.record("ProfileGetRegAccesses", {f, n}, {r, a});
}
REBOReturn_t ScriptedProfiling::ProfileSetRegAccesses(uint32_t f, uint32_t n, REBOProfileRegisterAccess_t* r,
                                                      uint32_t* a) {
    return script_.record("ProfileSetRegAccesses", {f, n}, {r, a});
}
REBOReturn_t ScriptedProfiling::ProfileGetMemAccesses(REBOAddrComplete_t at, uint32_t n, REBOProfileMemoryAccess_t* m,
                                                      uint32_t* a) {
    // The address is spread over three entries, overlay, space and address, so n is the argument
    // at index 3.
    return script_.record("ProfileGetMemAccesses", {at.overlay, at.location.space, at.location.addr, n}, {m, a});
}
REBOReturn_t ScriptedProfiling::ProfileSetMemAccesses(REBOAddrComplete_t at, uint32_t n, REBOProfileMemoryAccess_t* m,
                                                      uint32_t* a) {
    return script_.record("ProfileSetMemAccesses", {at.overlay, at.location.space, at.location.addr, n}, {m, a});
}
REBOReturn_t ScriptedProfiling::ProfileGetAddrExecutionFrequency(uint64_t at, uint32_t n, uint64_t* v, uint32_t* a) {
    return script_.record("ProfileGetAddrExecutionFrequency", {at, n}, {v, a});
}
REBOReturn_t ScriptedProfiling::ProfileSetAddrExecutionFrequency(uint64_t at, uint32_t n, uint64_t* v, uint32_t* a) {
    return script_.record("ProfileSetAddrExecutionFrequency", {at, n}, {v, a});
}
REBOReturn_t ScriptedProfiling::GetNumberOfInstructions(uint32_t* n) {
    return script_.record("GetNumberOfInstructions", {}, {n});
}
REBOReturn_t ScriptedProfiling::ProfileInitInstructionResultArray(uint32_t n, REBOProfileInstructionResult_t* r,
                                                                  uint32_t* a) {
    return script_.record("ProfileInitInstructionResultArray", {n}, {r, a});
}
REBOReturn_t ScriptedProfiling::ProfileGetInstructionExecutionFrequency(uint32_t n, REBOProfileInstructionResult_t* r,
                                                                        uint32_t* a) {
    return script_.record("ProfileGetInstructionExecutionFrequency", {n}, {r, a});
}
REBOReturn_t ScriptedProfiling::ProfileSetInstructionExecutionFrequency(uint32_t n, REBOProfileInstructionResult_t* r,
                                                                        uint32_t* a) {
    return script_.record("ProfileSetInstructionExecutionFrequency", {n}, {r, a});
}
REBOReturn_t ScriptedProfiling::RegisterProfileResourceAccess(const char* name, uint32_t v) {
    // The log keeps the name's address and not its characters. A fill can read the text, since it
    // runs while the caller's string is still there.
    return script_.record("RegisterProfileResourceAccess", {ptr(name), v}, {out(name)});
}
REBOReturn_t ScriptedProfiling::UnregisterProfileResourceAccess(const char* name) {
    return script_.record("UnregisterProfileResourceAccess", {ptr(name)}, {out(name)});
}
REBOReturn_t ScriptedProfiling::ProfileRegisterCallBack(REBOProfilingCallbacks* c) {
    return script_.record("ProfileRegisterCallBack", {ptr(c)});
}
REBOReturn_t ScriptedProfiling::ProfileUnregisterCallBack(REBOProfilingCallbacks* c) {
    return script_.record("ProfileUnregisterCallBack", {ptr(c)});
}

// The debug interface.
CAInterface* ScriptedREBOTarget::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    const std::string name = ifName ? ifName : "";
    CAInterface* found = nullptr;
    if (name == "ruravi.CAInterface" || name == REBO::kInterfaceName)
        found = this;
    else if (name == REBOProfiling::kInterfaceName && offersProfiling)
        found = &profiling;
    // Revision 0 is the highest on offer, so a caller that needs 1 or more gets null. The caller's
    // actualRev is written only on success.
    if (!found || minRev > 0) return nullptr;
    if (actualRev) *actualRev = 0;
    return found;
}

REBOReturn_t ScriptedREBOTarget::REBOXfaceGetFeatures(REBOTargetFeatures_t* f) {
    return script.record("REBOXfaceGetFeatures", {}, {f});
}
REBOReturn_t ScriptedREBOTarget::REBOXfaceGetError(uint32_t max, uint32_t* actual, char* text) {
    return script.record("REBOXfaceGetError", {max}, {actual, text});
}
REBOReturn_t ScriptedREBOTarget::REBOXfaceAddCallback(REBOCallbackObj* c, const uint8_t* enable) {
    // The enable bytes are an input but travel in the pointer list, so a fill can look at their
    // contents during the call.
    return script.record("REBOXfaceAddCallback", {ptr(c)}, {out(enable)});
}
REBOReturn_t ScriptedREBOTarget::REBOXfaceRemoveCallback(REBOCallbackObj* c) {
    return script.record("REBOXfaceRemoveCallback", {ptr(c)});
}
REBOReturn_t ScriptedREBOTarget::REBOXfaceBypass(uint32_t n, const char* command, uint32_t max, char* response) {
    // A fill finds the command at position 0 and the response buffer at position 1. The response's
    // size is the second logged argument, and the fill has to stay within it.
    return script.record("REBOXfaceBypass", {n, max}, {out(command), response});
}
REBOReturn_t ScriptedREBOTarget::REBOGetTargetInfo(REBOTargetInfo_t* info) {
    return script.record("REBOGetTargetInfo", {}, {info});
}
REBOReturn_t ScriptedREBOTarget::REBOGetParameters(uint32_t s, uint32_t d, uint32_t* a, REBOParameterInfo_t* p) {
    return script.record("REBOGetParameters", {s, d}, {a, p});
}
REBOReturn_t ScriptedREBOTarget::REBOGetParameterInfo(const char* name, REBOParameterInfo_t* p) {
    return script.record("REBOGetParameterInfo", {ptr(name)}, {out(name), p});
}
REBOReturn_t ScriptedREBOTarget::REBOGetParameterValues(uint32_t n, uint32_t* a, REBOParameterValue_t* v) {
    return script.record("REBOGetParameterValues", {n}, {a, v});
}
REBOReturn_t ScriptedREBOTarget::REBOSetParameters(uint32_t n, REBOParameterValue_t* v, REBOFactoryErrorMessage_t* e) {
    // Position 0 holds the values being set and position 1 the error message, so a fill can pair a
    // refusal status with a message.
    return script.record("REBOSetParameters", {n}, {v, e});
}
REBOReturn_t ScriptedREBOTarget::REBOExecGetModes(uint32_t s, uint32_t d, uint32_t* a, REBOExecMode_t* m) {
    return script.record("REBOExecGetModes", {s, d}, {a, m});
}
REBOReturn_t ScriptedREBOTarget::REBOExecGetResetLevels(uint32_t s, uint32_t d, uint32_t* a, REBOResetLevel_t* l) {
    return script.record("REBOExecGetResetLevels", {s, d}, {a, l});
}
REBOReturn_t ScriptedREBOTarget::REBOExecSetMode(uint32_t m) {
    return script.record("REBOExecSetMode", {m});
}
REBOReturn_t ScriptedREBOTarget::REBOExecGetMode(uint32_t* m) {
    return script.record("REBOExecGetMode", {}, {m});
}
REBOReturn_t ScriptedREBOTarget::REBOExecSingleStep(uint32_t n, int8_t cycle, int8_t over) {
    // The casts are needed because a braced list does not accept a signed value that might not
    // fit. They extend the sign: 1 is logged as 1, but -1 as 0xFFFFFFFFFFFFFFFF.
    return script.record("REBOExecSingleStep", {n, uint64_t(cycle), uint64_t(over)});
}
REBOReturn_t ScriptedREBOTarget::REBOExecReset(uint32_t level) {
    return script.record("REBOExecReset", {level});
}
REBOReturn_t ScriptedREBOTarget::REBOExecContinue() {
    return script.record("REBOExecContinue", {});
}
REBOReturn_t ScriptedREBOTarget::REBOExecStop() {
    return script.record("REBOExecStop", {});
}
REBOReturn_t ScriptedREBOTarget::REBOExecGetExceptions(uint32_t s, uint32_t d, uint32_t* a, REBOExceptionInfo_t* e) {
    return script.record("REBOExecGetExceptions", {s, d}, {a, e});
}
REBOReturn_t ScriptedREBOTarget::REBOExecAssertException(uint32_t e, uint32_t action) {
    return script.record("REBOExecAssertException", {e, action});
}
REBOReturn_t ScriptedREBOTarget::REBOExecGetPipeStages(uint32_t s, uint32_t d, uint32_t* a, REBOPipeStageInfo_t* p) {
    return script.record("REBOExecGetPipeStages", {s, d}, {a, p});
}
REBOReturn_t ScriptedREBOTarget::REBOExecGetPipeStageFields(uint32_t s, uint32_t d, uint32_t* a,
                                                            REBOPipeStageFieldInfo_t* f) {
    return script.record("REBOExecGetPipeStageFields", {s, d}, {a, f});
}
REBOReturn_t ScriptedREBOTarget::REBOExecLoadApplication(const char* file, bool data, bool verbose, const char* p) {
    // The two flags are logged as 0 or 1. The strings appear as addresses in the arguments and as
    // pointers for a fill, the file first and p second.
    return script.record("REBOExecLoadApplication", {ptr(file), data, verbose, ptr(p)}, {out(file), out(p)});
}
REBOReturn_t ScriptedREBOTarget::REBOExecUnloadApplication(const char* file) {
    return script.record("REBOExecUnloadApplication", {ptr(file)}, {out(file)});
}
REBOReturn_t ScriptedREBOTarget::REBOExecGetLoadedApplications(uint32_t s, uint32_t d, uint32_t* a, char* names,
                                                               uint32_t nameLength, char* params,
                                                               uint32_t paramLength) {
    // The two buffer lengths are logged after s and d, at index 2 and 3, so a test can check the
    // room the caller offered.
    return script.record("REBOExecGetLoadedApplications", {s, d, nameLength, paramLength}, {a, names, params});
}
REBOReturn_t ScriptedREBOTarget::REBOGetInstructionCount(uint64_t* n) {
    return script.record("REBOGetInstructionCount", {}, {n});
}
REBOReturn_t ScriptedREBOTarget::REBOGetCycleCount(uint64_t* n, bool system) {
    return script.record("REBOGetCycleCount", {system}, {n});
}
REBOReturn_t ScriptedREBOTarget::REBORegGetGroups(uint32_t s, uint32_t d, uint32_t* a, REBORegGroup_t* g) {
    return script.record("REBORegGetGroups", {s, d}, {a, g});
}
REBOReturn_t ScriptedREBOTarget::REBORegGetMap(uint32_t g, uint32_t s, uint32_t d, uint32_t* a, REBORegInfo_t* r) {
    return script.record("REBORegGetMap", {g, s, d}, {a, r});
}
REBOReturn_t ScriptedREBOTarget::REBORegGetCompound(uint32_t r, uint32_t s, uint32_t d, uint32_t* a, uint32_t* c) {
    return script.record("REBORegGetCompound", {r, s, d}, {a, c});
}
REBOReturn_t ScriptedREBOTarget::REBORegWrite(uint32_t n, REBOReg_t* r, uint32_t* a, int8_t side) {
    return script.record("REBORegWrite", {n, uint64_t(side)}, {r, a});
}
REBOReturn_t ScriptedREBOTarget::REBORegRead(uint32_t n, REBOReg_t* r, uint32_t* a, int8_t side) {
    return script.record("REBORegRead", {n, uint64_t(side)}, {r, a});
}
uint64_t ScriptedREBOTarget::REBOGetPC() {
    // The status that comes back is dropped because the method has none to return; a status set
    // for this name has no effect, and the answer is `pc`.
    script.record("REBOGetPC", {});
    return pc;
}
uint64_t ScriptedREBOTarget::REBOGetPC(bool* isVirtual) {
    // Logged under the same name as the overload without a parameter. A test tells them apart by
    // the argument list, which is empty there and has one entry here.
    script.record("REBOGetPC", {ptr(isVirtual)});
    // The flag comes from `pcIsVirtual` and is not offered to a fill; a null pointer is accepted.
    if (isVirtual) *isVirtual = pcIsVirtual;
    return pc;
}
REBOReturn_t ScriptedREBOTarget::REBOGetCommitedPCs(uint32_t s, uint32_t d, uint32_t* a, uint64_t* pcs) {
    return script.record("REBOGetCommitedPCs", {s, d}, {a, pcs});
}
REBOReturn_t ScriptedREBOTarget::REBOMemGetSpaces(uint32_t s, uint32_t d, uint32_t* a, REBOMemSpaceInfo_t* m) {
    return script.record("REBOMemGetSpaces", {s, d}, {a, m});
}
REBOReturn_t ScriptedREBOTarget::REBOMemGetBlocks(uint32_t sp, uint32_t s, uint32_t d, uint32_t* a,
                                                  REBOMemBlockInfo_t* b) {
    return script.record("REBOMemGetBlocks", {sp, s, d}, {a, b});
}
REBOReturn_t ScriptedREBOTarget::REBOMemWrite(REBOAddrComplete_t at, uint32_t n, uint32_t size, const uint8_t* data,
                                              uint32_t* a, int8_t side) {
    // Six arguments are logged, with the count at index 3, the unit size at 4 and the side-effect
    // flag at 5. The data is an input, passed on so that a fill can copy the bytes while they
    // exist.
    return script.record("REBOMemWrite",
                         {at.overlay, at.location.space, at.location.addr, n, size, uint64_t(side)},
                         {out(data), a});
}
REBOReturn_t ScriptedREBOTarget::REBOMemRead(REBOAddrComplete_t at, uint32_t n, uint32_t size, uint8_t* data,
                                             uint32_t* a, int8_t side) {
    return script.record("REBOMemRead", {at.overlay, at.location.space, at.location.addr, n, size, uint64_t(side)},
                         {data, a});
}
REBOReturn_t ScriptedREBOTarget::REBOMemGetOverlays(uint32_t s, uint32_t d, uint32_t* a, uint32_t* o) {
    return script.record("REBOMemGetOverlays", {s, d}, {a, o});
}
REBOReturn_t ScriptedREBOTarget::REBOBptGetList(uint32_t s, uint32_t d, uint32_t* a, REBOBptDescription_t* b) {
    return script.record("REBOBptGetList", {s, d}, {a, b});
}
REBOReturn_t ScriptedREBOTarget::REBOBptRead(uint32_t id, REBOBptRequest_t* r) {
    return script.record("REBOBptRead", {id}, {r});
}
REBOReturn_t ScriptedREBOTarget::REBOBptSet(REBOBptRequest_t* r, uint32_t* id) {
    // The request is not among the logged arguments; a test that wants its contents reads them in
    // a fill at position 0 and can set the new id at position 1.
    return script.record("REBOBptSet", {}, {r, id});
}
REBOReturn_t ScriptedREBOTarget::REBOBptClear(uint32_t id) {
    return script.record("REBOBptClear", {id});
}
REBOReturn_t ScriptedREBOTarget::REBOBptConfigure(uint32_t id, REBOBptConfigure_t c) {
    return script.record("REBOBptConfigure", {id, uint64_t(c)});
}
REBOReturn_t ScriptedREBOTarget::REBOGetCacheInfo(uint32_t space, REBOCacheInfo_t* c) {
    return script.record("REBOGetCacheInfo", {space}, {c});
}
REBOReturn_t ScriptedREBOTarget::REBOCacheRead(REBOAddrComplete_t at, uint32_t n, uint8_t* data, uint64_t* tags,
                                               bool* dirty, bool* valid, uint32_t* a, int8_t side) {
    // A fill gets five pointers in the order data, tags, dirty, valid, a. REBOCacheWrite uses the
    // same order, though its first four are inputs there.
    return script.record("REBOCacheRead", {at.overlay, at.location.space, at.location.addr, n, uint64_t(side)},
                         {data, tags, dirty, valid, a});
}
REBOReturn_t ScriptedREBOTarget::REBOCacheWrite(REBOAddrComplete_t at, uint32_t n, const uint8_t* data,
                                                const uint64_t* tags, const bool* dirty, const bool* valid,
                                                uint32_t* a, int8_t side) {
    return script.record("REBOCacheWrite", {at.overlay, at.location.space, at.location.addr, n, uint64_t(side)},
                         {out(data), out(tags), out(dirty), out(valid), a});
}
REBODisassembler* ScriptedREBOTarget::REBOGetDisassembler() {
    // The request is logged whether or not a disassembler is offered, so a test can see that the
    // caller asked and was given null.
    script.record("REBOGetDisassembler", {});
    return offersDisassembler ? &disassembler : nullptr;
}
REBOAddrComplete_t ScriptedREBOTarget::REBOVirtualToPhysical(REBOAddrComplete_t at) {
    script.record("REBOVirtualToPhysical", {at.overlay, at.location.space, at.location.addr});
    // The same preset address answers both directions and does not depend on the one passed in, so
    // a test that needs two different answers changes `translated` between the calls.
    return translated;
}
REBOAddrComplete_t ScriptedREBOTarget::REBOPhysicalToVirtual(REBOAddrComplete_t at) {
    script.record("REBOPhysicalToVirtual", {at.overlay, at.location.space, at.location.addr});
    return translated;
}

} // namespace vltest
