// The records of the remote REBO calls.  Each record's wire layout is written once, as a walk over
// its fields that an Out (encoding) or an In (decoding) performs, so encoder and decoder agree.

#include "debug/rebo_remote/rebo_marshaller.h"
#include "framework/component/rebo.h"

#include <cstring>
#include <type_traits>

namespace ruravi {

namespace {

// Raw block of a memory block record: sixteen 64-bit values.
constexpr size_t kMemBlockRawBytes = 128;
// Conditions of a breakpoint request before 6.0.
constexpr size_t kOldConditionBytes = 256;
// Padding between the flags and the counts of a target features record, present just for versions
// with the TargetFeaturesFiller feature. It goes out as 0xFF bytes and is skipped unread on the
// way in.
constexpr size_t kOldFeaturesFiller = 32;

// The encoding half of a walk. Its members carry the same names and take the same fields as those
// of In, so one template body serves both directions; a field kind added here needs its twin
// there. Values are cast to the wire width before they are written, so a wider field loses its
// upper bits. The references are borrowed, and an object lives for one record.
struct Out {
    const REBOMarshaller& m;
    REBOWriter& w;

    template <class T> bool u8(T v) { return m.encodeU8(w, uint8_t(v)); }
    template <class T> bool u16(T v) { return m.encodeU16(w, uint16_t(v)); }
    template <class T> bool u32(T v) { return m.encodeU32(w, uint32_t(v)); }
    template <class T> bool u64(T v) { return m.encodeU64(w, uint64_t(v)); }
    // The cast sign-extends a signed field: an int32_t of -1 reaches encodeWord as
    // 0xFFFFFFFFFFFFFFFF. The decoding side picks a signed decoder for such fields to get -1 back.
    template <class T> bool word(T v) { return m.encodeWord(w, uint64_t(v)); }
    // Any nonzero value is sent as true, so an integer field holding 4 comes back as 1, not as 4.
    template <class T> bool flag(T v) { return m.encodeBool(w, v != 0); }
    bool bounded(const char* text) { return m.encodeBoundedString(w, text); }
    bool capped(const char* text) { return m.encodeCappedString(w, text); }
    // N bytes and no NUL when the text has N characters or more.
    bool boundedNoNul(const char* text) {
        // strnlen looks at no more than n bytes, so a name that fills its array without a NUL is
        // not read past. With a string size of 8, "abc" has length 3 and is passed on with count
        // 4, its NUL included; a text of 8 characters or more is written as exactly 8 bare bytes.
        const size_t n = size_t(m.stringSize());
        const size_t length = strnlen(text, n);
        if (length < n) return m.encodeStringN(w, text, int32_t(length + 1));
        return w.write(text, n);
    }
    bool raw(const void* bytes, size_t count) { return w.write(bytes, count); }
    bool filler(size_t count, uint8_t byte) {
        for (size_t i = 0; i < count; ++i)
            if (!w.writeLe(byte, 1)) return false;
        return true;
    }
};

// The decoding half of a walk. Fields are filled one after the other, straight into the record, so
// a walk that returns false can leave a partly filled record behind. Fields that the peer's
// version does not carry are not touched at all; a caller that reads them has to preset them.
struct In {
    const REBOMarshaller& m;
    REBOReader& r;

    // One value through a decoder of its wire type, converted to the field's type.
    template <class Raw, class T> bool via(bool (REBOMarshaller::*decodeAs)(REBOReader&, Raw&) const, T& v) {
        // The decoders take a fixed type by reference, which an enum or a field of another width
        // cannot bind to; the temporary bridges that. The field is assigned after the read
        // succeeded, so a failed read leaves it as it was.
        Raw x{};
        if (!(m.*decodeAs)(r, x)) return false;
        v = T(x);
        return true;
    }
    template <class T> bool u8(T& v) { return via<uint8_t>(&REBOMarshaller::decodeU8, v); }
    template <class T> bool u16(T& v) { return via<uint16_t>(&REBOMarshaller::decodeU16, v); }
    template <class T> bool u32(T& v) { return via<uint32_t>(&REBOMarshaller::decodeU32, v); }
    template <class T> bool u64(T& v) { return via<uint64_t>(&REBOMarshaller::decodeU64, v); }
    template <class T> bool flag(T& v) { return via<bool>(&REBOMarshaller::decodeBool, v); }
    // Signed fields take the 4-byte form sign-extended.
    template <class T> bool word(T& v) {
        // The choice depends on the field's type alone. A signed field whose value came in the
        // 4-byte form as 0xFFFFFFFF becomes -1 here; through decodeWord the sign would not be
        // treated specially. Enums count as unsigned, because is_signed is false for them.
        return std::is_signed<T>::value ? via<int64_t>(&REBOMarshaller::decodeSignedWord, v)
                                        : via<uint64_t>(&REBOMarshaller::decodeWord, v);
    }
    // N is deduced from the field, so the room handed to the decoder is the array's real size. A
    // field that is a pointer does not compile here.
    template <size_t N> bool bounded(char (&dest)[N]) { return m.decodeBoundedString(r, dest, N); }
    template <size_t N> bool capped(char (&dest)[N]) { return m.decodeCappedString(r, dest, N); }
    // Counterpart of Out::boundedNoNul. N is the room in the field, and stringSize the count on
    // the wire; the two are separate arguments because the text may fill the whole count without a
    // NUL.
    template <size_t N> bool boundedNoNul(char (&dest)[N]) {
        return m.decodeStringN(r, dest, N, m.stringSize(), REBOStringEnd::Continue);
    }
    bool raw(void* bytes, size_t count) { return m.decodeBytes(r, bytes, int64_t(count)); }
    // The value of the padding is not checked: the bytes are stepped over, whatever a peer put
    // there. The unused parameter keeps the signature equal to Out's.
    bool filler(size_t count, uint8_t) { return r.take(count); }
};

// R is the record, const for encoding.
template <class Io, class R> bool addr(Io& io, R& v) {
    // The order of the operands is the wire order: && runs them left to right and stops at the
    // first that fails. Swapping two of them changes the protocol for encoder and decoder at once,
    // so the two would still agree with each other but not with a peer built before. This holds
    // for the walks below as well.
    return io.u32(v.space) && io.word(v.addr);
}

template <class Io, class R> bool addrComplete(Io& io, R& v) {
    return io.u32(v.overlay) && addr(io, v.location);
}

// Shared by the stand-alone condition and by the condition inside a breakpoint request. It tests
// for 7.0 but not for 6.0, since both callers have settled that before they get here.
template <class Io, class R> bool bptConditionFields(const REBOMarshaller& m, Io& io, R& v) {
    if (!(io.u32(v.conditionOperator) && io.word(v.comparisonValue) && io.u32(v.threadID) && io.u32(v.ignoreCount)))
        return false;
    return !m.has(REBOVersionFeature::Fields70) || io.u32(v.bitwidth);
}

// Before 6.0 the record is empty on the wire and the walk succeeds without reading or writing a
// byte.
template <class Io, class R> bool bptCondition(const REBOMarshaller& m, Io& io, R& v) {
    return !m.has(REBOVersionFeature::Fields60) || bptConditionFields(m, io, v);
}

template <class Io, class R> bool bptRequest(const REBOMarshaller& m, Io& io, R& v) {
    // The older layout is not a prefix of the newer one, hence two separate branches. It lacks the
    // range size, the formal condition with its flag, the trigger type and continueExecution;
    // decoding leaves these as the caller set them.
    if (!m.has(REBOVersionFeature::Fields60)) {
        if (!(addrComplete(io, v.address) && io.u32(v.enabled) && io.raw(v.conditions, kOldConditionBytes)))
            return false;
        return !m.has(REBOVersionFeature::FieldsAfter20) ||
               (io.u32(v.type) && io.u32(v.regNumber) && io.u32(v.temporary));
    }
    // From 6.0 on the conditions travel in their full size, taken from the array itself, so
    // changing that array's length changes the wire layout. The formal condition sits in the
    // middle, and a 7.0 peer adds its bitwidth there, not at the end of the request.
    return addrComplete(io, v.address) && io.word(v.sizeOfAddressRange) && io.u32(v.enabled) &&
           io.raw(v.conditions, sizeof v.conditions) && io.flag(v.useFormalCondition) &&
           bptConditionFields(m, io, v.formalCondition) && io.u32(v.type) && io.u32(v.regNumber) &&
           io.u32(v.temporary) && io.u8(v.triggerType) && io.u32(v.continueExecution);
}

template <class Io, class R> bool bptDescription(const REBOMarshaller& m, Io& io, R& v) {
    return io.u32(v.bptNumber) && bptRequest(m, io, v.bptInfo);
}

template <class Io, class R> bool targetFeatures(const REBOMarshaller& m, Io& io, R& v) {
    if (!(io.bounded(v.targetName) && io.bounded(v.targetVersion) && io.u32(v.nrBreakpointsAvailable) &&
          io.flag(v.fOverlaySupportAvailable) && io.flag(v.fProfilingAvailable)))
        return false;
    // Has to stay between the flags and the counts: a side that left it out for such a version
    // would read the counts 32 bytes too early.
    if (m.has(REBOVersionFeature::TargetFeaturesFiller) && !io.filler(kOldFeaturesFiller, 0xFF)) return false;
    if (!(io.u32(v.nrResetLevels) && io.u32(v.nrExecModes) && io.u32(v.nrExceptions) && io.u32(v.nrMemSpaces) &&
          io.u32(v.nrRegisterGroups) && io.u32(v.nrPipeStages) && io.u32(v.nPCRegNum)))
        return false;
    // Later versions append to the record, so the walk ends at the first version step the peer
    // lacks. The 6.0 test must come before the 7.0 one for the same reason.
    if (!m.has(REBOVersionFeature::Fields60)) return true;
    if (!(io.u16(v.handledBreakpoints) && io.u32(v.nrOfHWThreads))) return false;
    if (!m.has(REBOVersionFeature::Fields70)) return true;
    return io.flag(v.nExtendedTargetFeaturesRegNumValid) && io.u32(v.nExtendedTargetFeaturesRegNum) &&
           io.capped(v.canonicalRegisterDescription) && io.capped(v.canonicalMemoryDescription) &&
           io.flag(v.canCompleteMultipleInstructionsPerCycle);
}

template <class Io, class R> bool targetInfo(const REBOMarshaller& m, Io& io, R& v) {
    if (!(io.u32(v.id) && io.bounded(v.targetName) && io.bounded(v.instanceName) && io.capped(v.version) &&
          io.capped(v.description) && io.bounded(v.componentType) && io.u32(v.numberOfParameters) &&
          io.flag(v.executesSoftware) && io.u32(v.isHardwareModel) && io.bounded(v.systemName) &&
          io.u32(v.systemID) && io.capped(v.systemDescription)))
        return false;
    return !m.has(REBOVersionFeature::Fields70) || io.flag(v.canRunInBackground);
}

template <class Io, class R> bool numberAndName(Io& io, R& v) {
    return io.u32(v.number) && io.bounded(v.name);
}

template <class Io, class R> bool exception(Io& io, R& v) {
    return io.u32(v.number) && io.bounded(v.name) && addr(io, v.vector);
}

template <class Io, class R> bool pipeStage(const REBOMarshaller& m, Io& io, R& v) {
    // From 6.0 on an id stands in front of the name, so the new fields are not simply appended and
    // both layouts are spelled out.
    if (!m.has(REBOVersionFeature::Fields60)) return io.bounded(v.name) && io.u32(v.value);
    return io.u32(v.id) && io.bounded(v.name) && io.u32(v.value) && io.u32(v.contentInfoRegisterId);
}

template <class Io, class R> bool pipeStageField(const REBOMarshaller& m, Io& io, R& v) {
    return !m.has(REBOVersionFeature::Fields60) || (io.u32(v.pipeStageId) && io.u32(v.registerId));
}

template <class Io, class R> bool memSpaceInfo(const REBOMarshaller& m, Io& io, R& v) {
    if (!(io.bounded(v.memSpaceName) && io.bounded(v.description) && io.u32(v.memSpaceId) && io.u32(v.bitsPerMau) &&
          io.word(v.maxAddress) && io.u32(v.nrMemBlocks) && io.u32(v.isProgramMemory)))
        return false;
    if (!m.has(REBOVersionFeature::FieldsAfter20)) return true;
    // minAddress has the fixed 8-byte form, whereas maxAddress above uses the word form. The
    // difference belongs to the layout and must be kept.
    if (!(io.u64(v.minAddress) && io.u32(v.isVirtualMemory))) return false;
    // The cache flag takes four bytes for versions with CacheFlag32Bit and one byte otherwise. A
    // wrong choice shifts the fields behind it by three bytes.
    if (!(m.has(REBOVersionFeature::CacheFlag32Bit) ? io.u32(v.isCache) : io.u8(v.isCache))) return false;
    if (!m.has(REBOVersionFeature::Fields60)) return true;
    if (!(io.u8(v.endianness) && io.u8(v.invariance))) return false;
    return !m.has(REBOVersionFeature::Fields70) ||
           (io.u32(v.dwarfMemSpaceId) && io.u32(v.canonicalMemoryNumber));
}

template <class Io, class R> bool memBlockInfo(const REBOMarshaller& m, Io& io, R& v) {
    static_assert(sizeof v.supportedMultiplesOfMAU == kMemBlockRawBytes, "raw block of a memory block");
    if (!(io.bounded(v.name) && io.capped(v.description) && io.u16(v.id) && io.u16(v.parentID) &&
          io.word(v.startAddr) && io.word(v.endAddr) && io.u32(v.cyclesToAccess) && io.u32(v.readWrite)))
        return false;
    return !m.has(REBOVersionFeature::Fields60) || (io.raw(v.supportedMultiplesOfMAU, kMemBlockRawBytes) &&
                                                    io.u8(v.endianness) && io.u8(v.invariance));
}

// At 2.0 nothing travels, so a decoded record keeps what it held before; the caller should pass a
// zeroed one.
template <class Io, class R> bool cacheInfo(const REBOMarshaller& m, Io& io, R& v) {
    return !m.has(REBOVersionFeature::FieldsAfter20) || (io.u16(v.cacheLineSize) && io.u16(v.cacheTagBits) &&
                                                         io.u16(v.associativity) && io.flag(v.writeThrough));
}

template <class Io, class R> bool regGroup(const REBOMarshaller& m, Io& io, R& v) {
    if (!(io.u32(v.groupID) && io.capped(v.description) && io.u32(v.numRegsInGroup))) return false;
    // The name is the one text here that may come without a NUL, so it uses the special pair of
    // members and not bounded.
    return !m.has(REBOVersionFeature::FieldsAfter20) || (io.boundedNoNul(v.name) && io.flag(v.groupFlag));
}

// Everything of a register description after its symbol list.
template <class Io, class R> bool regInfoTail(const REBOMarshaller& m, Io& io, R& v) {
    // The float format travels wherever the display does, so both sides agree between 2.0 and 6.0.
    if (m.has(REBOVersionFeature::FieldsAfter20) && v.display == REBO_REGTYPE_FLOAT &&
        !io.bounded(v.fpFormat))
        return false;
    // The test for the float format above relies on v.display, which regInfoHead has read by then;
    // the tail cannot be walked on its own when decoding.
    if (!m.has(REBOVersionFeature::Fields60)) return true;
    if (!(io.u32(v.lsbOffset) && io.u32(v.dwarfIndex) && io.flag(v.isProfiled) && io.flag(v.isPipeStageField) &&
          io.u32(v.threadID) && io.u32(v.attribute)))
        return false;
    return !m.has(REBOVersionFeature::Fields70) || io.u32(v.canonicalRegisterNumber);
}

template <class Io, class R> bool regInfoHead(const REBOMarshaller& m, Io& io, R& v) {
    if (!(io.bounded(v.name) && io.capped(v.description) && io.u32(v.regNumber) && io.u32(v.bitsWide) &&
          io.u32(v.hasSideEffects) && io.u32(v.details.type)))
        return false;
    // When decoding, details.type was filled by the line before, so the test sees the value just
    // read. Registers of other types have no count on the wire, and theirs stays untouched.
    if (v.details.type == REBO_REGTYPE_Compound && !io.u32(v.details.count)) return false;
    // The display comes last in the head because it decides what follows: a symbol list for
    // REBO_REGTYPE_SYMBOL, a format text for REBO_REGTYPE_FLOAT, otherwise neither. At 2.0 it is
    // absent and so are both.
    return !m.has(REBOVersionFeature::FieldsAfter20) || io.u32(v.display);
}

template <class Io, class R> bool reg(const REBOMarshaller& m, Io& io, R& v) {
    if (!(io.u32(v.regNumber) && io.raw(v.bytes, sizeof v.bytes))) return false;
    // The 6.0 test is made twice because isUndefined, which older peers already have, lies between
    // offset128 and attribute. Joining the two tests would change the order on the wire.
    if (m.has(REBOVersionFeature::Fields60) && !io.u16(v.offset128)) return false;
    if (m.has(REBOVersionFeature::FieldsAfter20) && !io.flag(v.isUndefined)) return false;
    return !m.has(REBOVersionFeature::Fields60) || io.u32(v.attribute);
}

template <class Io, class R> bool parameterInfo(const REBOMarshaller& m, Io& io, R& v) {
    return !m.has(REBOVersionFeature::Fields60) ||
           (io.u32(v.id) && io.bounded(v.name) && io.u32(v.dataType) && io.capped(v.description) &&
            io.u32(v.isRunTime) && io.word(v.minValue) && io.word(v.maxValue) && io.word(v.defaultValue) &&
            io.capped(v.defaultString));
}

template <class Io, class R> bool parameterValue(const REBOMarshaller& m, Io& io, R& v) {
    return !m.has(REBOVersionFeature::Fields60) ||
           (io.u32(v.parameterID) && io.u32(v.dataType) && io.word(v.intValue) && io.capped(v.stringValue));
}

// Unlike the profiling records below, this one has no version test and travels in the same layout
// for every peer.
template <class Io, class R> bool profileSetup(Io& io, R& v) {
    return io.u32(v.first) && io.u32(v.second) && io.u32(v.third) && io.word(v.start) && io.word(v.end);
}

// The profiling records: nothing at all before 6.0.
template <class Io, class R> bool registerAccess(const REBOMarshaller& m, Io& io, R& v) {
    return !m.has(REBOVersionFeature::Fields60) ||
           (io.u32(v.regNumber) && io.word(v.reads) && io.word(v.writes));
}

template <class Io, class R> bool memoryAccess(const REBOMarshaller& m, Io& io, R& v) {
    return !m.has(REBOVersionFeature::Fields60) ||
           (io.u64(v.address) && io.word(v.reads) && io.word(v.writes));
}

template <class Io, class R> bool instructionResult(const REBOMarshaller& m, Io& io, R& v) {
    return !m.has(REBOVersionFeature::Fields60) ||
           (io.u32(v.instructionNumber) && io.capped(v.first) && io.capped(v.second) && io.word(v.count));
}

template <class Io, class R> bool profileTrace(Io& io, R& v) {
    if (!io.u32(v.kind)) return false;
    // The kind selects the rest of the record: 0 brings second and value, 1 brings last, and any
    // other kind ends after its own four bytes. It is read first, so decoding branches on the
    // value just received.
    if (v.kind == 0) return io.u32(v.second) && io.word(v.value);
    return v.kind != 1 || io.u32(v.last);
}

} // namespace

// Makes the encoder and the decoder of one record from a single walk. The walk argument is an
// expression, pasted into both bodies, that may name io, v and this. The final ok() catches a
// failure that the reader or writer noted without the walk's result showing it.
#define REBO_RECORD_CODEC(Name, Type, walk)                                                                   \
    bool REBOMarshaller::encode##Name(REBOWriter& w, const Type& v) const {                                   \
        Out io{*this, w};                                                                                     \
        return walk && w.ok();                                                                                \
    }                                                                                                         \
    bool REBOMarshaller::decode##Name(REBOReader& r, Type& v) const {                                         \
        In io{*this, r};                                                                                      \
        return walk && r.ok();                                                                                \
    }

// A new record needs a walk above and one row here; both directions follow from that. Rows whose
// walk takes *this depend on the peer's version, the others have one layout. The register
// description is missing from the list because its symbol texts need storage outside the record.
REBO_RECORD_CODEC(Addr, REBOAddr_t, addr(io, v))
REBO_RECORD_CODEC(AddrComplete, REBOAddrComplete_t, addrComplete(io, v))
REBO_RECORD_CODEC(BptCondition, REBOBptCondition_t, bptCondition(*this, io, v))
REBO_RECORD_CODEC(BptRequest, REBOBptRequest_t, bptRequest(*this, io, v))
REBO_RECORD_CODEC(BptDescription, REBOBptDescription_t, bptDescription(*this, io, v))
REBO_RECORD_CODEC(TargetFeatures, REBOTargetFeatures_t, targetFeatures(*this, io, v))
REBO_RECORD_CODEC(TargetInfo, REBOTargetInfo_t, targetInfo(*this, io, v))
REBO_RECORD_CODEC(ExecMode, REBOExecMode_t, numberAndName(io, v))
REBO_RECORD_CODEC(ResetLevel, REBOResetLevel_t, numberAndName(io, v))
REBO_RECORD_CODEC(Exception, REBOExceptionInfo_t, exception(io, v))
REBO_RECORD_CODEC(PipeStage, REBOPipeStageInfo_t, pipeStage(*this, io, v))
REBO_RECORD_CODEC(PipeStageField, REBOPipeStageFieldInfo_t, pipeStageField(*this, io, v))
REBO_RECORD_CODEC(MemSpaceInfo, REBOMemSpaceInfo_t, memSpaceInfo(*this, io, v))
REBO_RECORD_CODEC(MemBlockInfo, REBOMemBlockInfo_t, memBlockInfo(*this, io, v))
REBO_RECORD_CODEC(CacheInfo, REBOCacheInfo_t, cacheInfo(*this, io, v))
REBO_RECORD_CODEC(RegGroup, REBORegGroup_t, regGroup(*this, io, v))
REBO_RECORD_CODEC(Reg, REBOReg_t, reg(*this, io, v))
REBO_RECORD_CODEC(ParameterInfo, REBOParameterInfo_t, parameterInfo(*this, io, v))
REBO_RECORD_CODEC(ParameterValue, REBOParameterValue_t, parameterValue(*this, io, v))
REBO_RECORD_CODEC(ProfileSetup, REBOProfileSetup_t, profileSetup(io, v))
REBO_RECORD_CODEC(ProfileTrace, REBOProfileTrace_t, profileTrace(io, v))
REBO_RECORD_CODEC(RegisterAccess, REBOProfileRegisterAccess_t, registerAccess(*this, io, v))
REBO_RECORD_CODEC(MemoryAccess, REBOProfileMemoryAccess_t, memoryAccess(*this, io, v))
REBO_RECORD_CODEC(InstructionResult, REBOProfileInstructionResult_t, instructionResult(*this, io, v))

#undef REBO_RECORD_CODEC

bool REBOMarshaller::encodeRegInfo(REBOWriter& w, const REBORegInfo_t& v) const {
    // Written by hand because the symbol list between head and tail is a table of pointers here
    // and a vector of texts on the decoding side. The order of head, list and tail must match
    // decodeRegInfo.
    Out io{*this, w};
    if (!regInfoHead(*this, io, v)) return false;
    if (has(REBOVersionFeature::FieldsAfter20) && v.display == REBO_REGTYPE_SYMBOL) {
        std::vector<std::string> symbols;
        // A missing table or a null entry is sent as an empty text, so the number of texts still
        // equals the count. With count 3 and a null second entry, the peer gets the first text, an
        // empty one and the third.
        for (uint32_t i = 0; i < v.symbols.count; ++i)
            symbols.emplace_back(v.symbols.symbols && v.symbols.symbols[i] ? v.symbols.symbols[i] : "");
        if (!encodeStringArray(w, symbols)) return false;
    }
    return regInfoTail(*this, io, v) && w.ok();
}

// The texts are stored in the caller's vector, which must outlive any use of them. It is left
// alone when the register has no symbol display.
bool REBOMarshaller::decodeRegInfo(REBOReader& r, REBORegInfo_t& v, std::vector<std::string>& symbols) const {
    In io{*this, r};
    if (!regInfoHead(*this, io, v)) return false;
    if (has(REBOVersionFeature::FieldsAfter20) && v.display == REBO_REGTYPE_SYMBOL) {
        if (!decodeStringArray(r, symbols)) return false;
        // The record receives just the count; its pointer table is not filled, so a caller that
        // wants v.symbols.symbols has to build it from the vector.
        v.symbols.count = uint32_t(symbols.size());
    }
    return regInfoTail(*this, io, v) && r.ok();
}

} // namespace ruravi
