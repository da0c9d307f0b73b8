#pragma once
// Encoder and decoder of remote REBO messages.  Values are little-endian, packed and untagged;
// the peer's interface version (major << 16 | minor) decides widths and which fields are present,
// through one table of version thresholds.  Encoders write through a REBOWriter that knows the end
// of its buffer, decoders read through a REBOReader that knows the end of the frame: a value that
// does not fit fails, moves nothing, and leaves the writer or reader failed for every later value,
// so a caller may check once after a run of fields.

#include "debug/rebo_remote/rebo_call_names.h"
#include "framework/component/rebo_types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ruravi {

struct REBOProfileSetup_t;
struct REBOProfileTrace_t;
struct REBOProfileRegisterAccess_t;
struct REBOProfileMemoryAccess_t;
struct REBOProfileInstructionResult_t;

class REBOWriter {
public:
    REBOWriter(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(buffer ? capacity : 0) {}
    uint8_t* data() const { return buffer_; }
    size_t position() const { return position_; }
    size_t capacity() const { return capacity_; }
    size_t remaining() const { return capacity_ - position_; }
    bool ok() const { return ok_; }
    bool write(const void* bytes, size_t count);
    bool writeLe(uint64_t value, size_t width);
    // Marks the writer failed (a value that the buffer cannot hold).
    bool fail() { return ok_ = false; }

private:
    uint8_t* buffer_;
    size_t capacity_;
    size_t position_ = 0;
    bool ok_ = true;
};

class REBOReader {
public:
    REBOReader(const uint8_t* frame, size_t size) : frame_(frame), size_(frame ? size : 0) {}
    const uint8_t* current() const { return frame_ + position_; }
    size_t position() const { return position_; }
    size_t size() const { return size_; }
    size_t remaining() const { return size_ - position_; }
    bool ok() const { return ok_; }
    // Moves past count bytes (their start in *bytes when given).
    bool take(size_t count, const uint8_t** bytes = nullptr);
    bool readLe(size_t width, uint64_t& value);
    // Marks the reader failed (a value that the frame cannot hold).
    bool fail() { return ok_ = false; }

private:
    const uint8_t* frame_;
    size_t size_;
    size_t position_ = 0;
    bool ok_ = true;
};

// What a version brings; the table below says from which version on.
enum class REBOVersionFeature : uint8_t {
    NativeLongIs4Bytes,    // native longs travel as 4 bytes, else 8
    FieldsAfter20,         // fields added after 2.0, string arrays among them
    CacheFlag32Bit,        // the cache flag of a memory space is 32-bit, else 8-bit
    TargetFeaturesFiller,  // the old target-features record carries 32 filler bytes
    Fields60,              // the fields of 6.0
    InstructionIds,        // instruction ids in the instruction-frequency calls
    Fields70,              // the fields of 7.0; the string limit is 1024
    Envelope,              // every message of the channel is sent in the sequenced envelope
    ParameterIdsInRequest, // parameter ids travel in REBO_GET_PARAMETER_VALUES requests
};

struct REBOVersionThreshold {
    enum Compare : uint8_t { Exactly, Above, AtLeast };
    REBOVersionFeature feature;
    Compare compare;
    uint32_t version;
};

// A feature holds at a version when any of its rows holds.
REBORows<REBOVersionThreshold> reboVersionThresholds();

enum REBOMessageType : uint32_t {
    REBO_MSG_CALL = 0,
    REBO_MSG_CALLBACK = 1,
    REBO_MSG_CALLBACK_ANSWER = 2,
    REBO_MSG_ENVELOPE = 3,
};

constexpr uint32_t kREBOInitialVersion = 0x20000;
constexpr int32_t kREBOStatusUnknownCommand = 2;
// The width of the 1024-character text fields of records.
constexpr int32_t kREBOTextCap = 1024;
// Bytes left free in front of a call or callback for the envelope.
constexpr size_t kREBOEnvelopeSpace = 8;

struct REBOMessageHeader {
    bool sequenced = false;
    uint32_t sequence = 0;
    uint32_t type = 0;
    uint32_t id = 0;
};

// When a bounded string fills its limit without a NUL: go on at the next byte, or skip one more.
enum class REBOStringEnd : uint8_t { Continue, SkipOne };

class REBOMarshaller {
public:
    REBOMarshaller() { setVersion(kREBOInitialVersion); }
    REBOMarshaller(const REBOMarshaller&) = delete;
    REBOMarshaller& operator=(const REBOMarshaller&) = delete;

    // Version 0 (a channel that never announced one) counts as 0x20000.
    static bool versionHas(uint32_t version, REBOVersionFeature feature);
    void setVersion(uint32_t version);
    uint32_t version() const { return version_.load(std::memory_order_relaxed); }
    bool has(REBOVersionFeature feature) const {
        return features_.load(std::memory_order_relaxed) & (1u << unsigned(feature));
    }
    // The limit N of bounded strings: 64, or 1024 from 7.0 on.
    int32_t stringSize() const { return has(REBOVersionFeature::Fields70) ? kREBOTextCap : 64; }
    size_t nativeLongSize() const { return has(REBOVersionFeature::NativeLongIs4Bytes) ? 4 : 8; }

    // ---- Header words --------------------------------------------------------------------------
    bool encodeHeader(REBOWriter& w, uint32_t type, uint32_t id) const;
    bool encodeEnvelope(REBOWriter& w, uint32_t sequence) const;
    // The envelope (when this version uses it), then type and id.
    bool encodeMessageStart(REBOWriter& w, uint32_t type, uint32_t id, uint32_t sequence) const;
    // Reads the envelope only when this version uses it and the first word is 3.
    bool decodeHeader(REBOReader& r, REBOMessageHeader& header) const;
    // Type 0, the id, status 2; in the envelope with the request's sequence number when it came so.
    bool encodeUnknownCallResponse(REBOWriter& w, const REBOMessageHeader& request) const;

    // ---- Primitives ----------------------------------------------------------------------------
    bool encodeU8(REBOWriter& w, uint8_t v) const { return w.writeLe(v, 1); }
    bool encodeS8(REBOWriter& w, int8_t v) const { return w.writeLe(uint8_t(v), 1); }
    bool encodeChar(REBOWriter& w, char v) const { return w.writeLe(uint8_t(v), 1); }
    bool encodeBool(REBOWriter& w, bool v) const { return w.writeLe(v ? 1 : 0, 1); }
    bool encodeU16(REBOWriter& w, uint16_t v) const { return w.writeLe(v, 2); }
    bool encodeS16(REBOWriter& w, int16_t v) const { return w.writeLe(uint16_t(v), 2); }
    bool encodeU32(REBOWriter& w, uint32_t v) const { return w.writeLe(v, 4); }
    bool encodeS32(REBOWriter& w, int32_t v) const { return w.writeLe(uint32_t(v), 4); }
    bool encodeStatus(REBOWriter& w, int32_t status) const { return encodeS32(w, status); }
    bool encodeU64(REBOWriter& w, uint64_t v) const { return w.writeLe(v, 8); }
    // Native longs: the low 32 bits alone at 0x20000.
    bool encodeWord(REBOWriter& w, uint64_t v) const { return w.writeLe(v, nativeLongSize()); }
    bool encodeSignedWord(REBOWriter& w, int64_t v) const { return w.writeLe(uint64_t(v), nativeLongSize()); }
    template <class E> bool encodeEnum(REBOWriter& w, E v) const { return encodeU32(w, uint32_t(v)); }

    bool decodeU8(REBOReader& r, uint8_t& v) const;
    bool decodeS8(REBOReader& r, int8_t& v) const;
    bool decodeChar(REBOReader& r, char& v) const;
    // Any byte but 0 is true.
    bool decodeBool(REBOReader& r, bool& v) const;
    bool decodeU16(REBOReader& r, uint16_t& v) const;
    bool decodeS16(REBOReader& r, int16_t& v) const;
    bool decodeU32(REBOReader& r, uint32_t& v) const;
    bool decodeS32(REBOReader& r, int32_t& v) const;
    bool decodeStatus(REBOReader& r, int32_t& status) const { return decodeS32(r, status); }
    bool decodeU64(REBOReader& r, uint64_t& v) const;
    // The 4-byte form is zero-extended (unsigned) or sign-extended (signed) into all 64 bits.
    bool decodeWord(REBOReader& r, uint64_t& v) const;
    bool decodeSignedWord(REBOReader& r, int64_t& v) const;
    template <class E> bool decodeEnum(REBOReader& r, E& v) const {
        uint32_t u = 0;
        if (!decodeU32(r, u)) return false;
        v = E(u);
        return true;
    }

    // 32-bit values present only from 6.0 or 7.0 on: below, nothing is written or read and the
    // value keeps what it had.
    bool encodeU32From6(REBOWriter& w, uint32_t v) const;
    bool decodeU32From6(REBOReader& r, uint32_t& v) const;
    bool encodeU32From7(REBOWriter& w, uint32_t v) const;
    bool decodeU32From7(REBOReader& r, uint32_t& v) const;

    // ---- Strings -------------------------------------------------------------------------------
    // At most limit - 1 characters and a NUL; only the NUL for a limit of 1 or less.  Null text
    // is empty.
    bool encodeStringN(REBOWriter& w, const char* text, int32_t limit) const;
    // Bytes up to and including the first NUL, at most limit bytes (none for a limit of 0 or less);
    // when limit bytes hold no NUL, `end` says whether one more byte is skipped.  The text goes to
    // dest, cut to width - 1 characters and always terminated within width.
    bool decodeStringN(REBOReader& r, char* dest, size_t width, int32_t limit,
                       REBOStringEnd end = REBOStringEnd::Continue) const;
    // Bounded by the version's string limit N.
    bool encodeBoundedString(REBOWriter& w, const char* text) const { return encodeStringN(w, text, stringSize()); }
    bool decodeBoundedString(REBOReader& r, char* dest, size_t width,
                             REBOStringEnd end = REBOStringEnd::SkipOne) const {
        return decodeStringN(r, dest, width, stringSize(), end);
    }
    // The 1024-character fields: at most 1023 characters and a NUL.
    bool encodeCappedString(REBOWriter& w, const char* text) const { return encodeStringN(w, text, kREBOTextCap); }
    bool decodeCappedString(REBOReader& r, char* dest, size_t width) const {
        return decodeStringN(r, dest, width, kREBOTextCap, REBOStringEnd::SkipOne);
    }
    // Every character and the NUL; null text is a single NUL.
    bool encodeCString(REBOWriter& w, const char* text) const;
    // A NUL-terminated text within 1000 bytes, kept to 999 characters.
    bool decodeDuplicatedString(REBOReader& r, std::string& text) const;
    // Counted: uint32 (characters + 1), the characters and a NUL.  The reader keeps what stands
    // before the first NUL of the counted bytes; a count of 0 is the empty text.
    bool encodeString(REBOWriter& w, const char* text) const;
    bool decodeString(REBOReader& r, std::string& text) const;

    // Raw bytes; a count of 0 or less moves nothing.
    bool encodeBytes(REBOWriter& w, const void* bytes, int64_t count) const;
    bool decodeBytes(REBOReader& r, void* bytes, int64_t count) const;

    // After 2.0 only (nothing at all before): uint32 count, then each text with its NUL.
    bool encodeStringArray(REBOWriter& w, const std::vector<std::string>& texts) const;
    bool decodeStringArray(REBOReader& r, std::vector<std::string>& texts) const;

    // ---- Records ---------------------------------------------------------------------------------
    // One encoder and one decoder per record.  Encoders read only the fields the version carries;
    // decoders write only those and leave every other field as the caller set it.  Texts that the
    // wire leaves unbounded are written within the version's string limit, so that every text an
    // encoder writes decodes back.  Raw fields travel byte for byte, bytes after a NUL included.
    bool encodeAddr(REBOWriter& w, const REBOAddr_t& v) const;
    bool decodeAddr(REBOReader& r, REBOAddr_t& v) const;
    bool encodeAddrComplete(REBOWriter& w, const REBOAddrComplete_t& v) const;
    bool decodeAddrComplete(REBOReader& r, REBOAddrComplete_t& v) const;
    // From 6.0 on; nothing before.
    bool encodeBptCondition(REBOWriter& w, const REBOBptCondition_t& v) const;
    bool decodeBptCondition(REBOReader& r, REBOBptCondition_t& v) const;
    bool encodeBptRequest(REBOWriter& w, const REBOBptRequest_t& v) const;
    bool decodeBptRequest(REBOReader& r, REBOBptRequest_t& v) const;
    bool encodeBptDescription(REBOWriter& w, const REBOBptDescription_t& v) const;
    bool decodeBptDescription(REBOReader& r, REBOBptDescription_t& v) const;
    bool encodeTargetFeatures(REBOWriter& w, const REBOTargetFeatures_t& v) const;
    bool decodeTargetFeatures(REBOReader& r, REBOTargetFeatures_t& v) const;
    bool encodeTargetInfo(REBOWriter& w, const REBOTargetInfo_t& v) const;
    bool decodeTargetInfo(REBOReader& r, REBOTargetInfo_t& v) const;
    bool encodeExecMode(REBOWriter& w, const REBOExecMode_t& v) const;
    bool decodeExecMode(REBOReader& r, REBOExecMode_t& v) const;
    bool encodeResetLevel(REBOWriter& w, const REBOResetLevel_t& v) const;
    bool decodeResetLevel(REBOReader& r, REBOResetLevel_t& v) const;
    bool encodeException(REBOWriter& w, const REBOExceptionInfo_t& v) const;
    bool decodeException(REBOReader& r, REBOExceptionInfo_t& v) const;
    bool encodePipeStage(REBOWriter& w, const REBOPipeStageInfo_t& v) const;
    bool decodePipeStage(REBOReader& r, REBOPipeStageInfo_t& v) const;
    bool encodePipeStageField(REBOWriter& w, const REBOPipeStageFieldInfo_t& v) const;
    bool decodePipeStageField(REBOReader& r, REBOPipeStageFieldInfo_t& v) const;
    bool encodeMemSpaceInfo(REBOWriter& w, const REBOMemSpaceInfo_t& v) const;
    bool decodeMemSpaceInfo(REBOReader& r, REBOMemSpaceInfo_t& v) const;
    bool encodeMemBlockInfo(REBOWriter& w, const REBOMemBlockInfo_t& v) const;
    bool decodeMemBlockInfo(REBOReader& r, REBOMemBlockInfo_t& v) const;
    // Above 2.0 only.
    bool encodeCacheInfo(REBOWriter& w, const REBOCacheInfo_t& v) const;
    bool decodeCacheInfo(REBOReader& r, REBOCacheInfo_t& v) const;
    // The group's first text travels capped, its second within the string limit N: a text of N
    // characters or more takes exactly N bytes and no NUL.
    bool encodeRegGroup(REBOWriter& w, const REBORegGroup_t& v) const;
    bool decodeRegGroup(REBOReader& r, REBORegGroup_t& v) const;
    // The symbol list of display 5 is read into symbols (the record's count is set, its pointer
    // left to the caller); the encoder writes the record's own list.
    bool encodeRegInfo(REBOWriter& w, const REBORegInfo_t& v) const;
    bool decodeRegInfo(REBOReader& r, REBORegInfo_t& v, std::vector<std::string>& symbols) const;
    bool encodeReg(REBOWriter& w, const REBOReg_t& v) const;
    bool decodeReg(REBOReader& r, REBOReg_t& v) const;
    // From 6.0 on; nothing before.
    bool encodeParameterInfo(REBOWriter& w, const REBOParameterInfo_t& v) const;
    bool decodeParameterInfo(REBOReader& r, REBOParameterInfo_t& v) const;
    bool encodeParameterValue(REBOWriter& w, const REBOParameterValue_t& v) const;
    bool decodeParameterValue(REBOReader& r, REBOParameterValue_t& v) const;
    // Three uint32 and two words.
    bool encodeProfileSetup(REBOWriter& w, const REBOProfileSetup_t& v) const;
    bool decodeProfileSetup(REBOReader& r, REBOProfileSetup_t& v) const;
    // The kind, then by kind: 0 the second uint32 and the value as a word, 1 the last uint32.
    bool encodeProfileTrace(REBOWriter& w, const REBOProfileTrace_t& v) const;
    bool decodeProfileTrace(REBOReader& r, REBOProfileTrace_t& v) const;
    // From 6.0 on; nothing before.  Register access: the register, then reads and writes as words;
    // memory access: the address as 8 bytes, then reads and writes as words; instruction result:
    // the number, the two texts capped, the count as a word.
    bool encodeRegisterAccess(REBOWriter& w, const REBOProfileRegisterAccess_t& v) const;
    bool decodeRegisterAccess(REBOReader& r, REBOProfileRegisterAccess_t& v) const;
    bool encodeMemoryAccess(REBOWriter& w, const REBOProfileMemoryAccess_t& v) const;
    bool decodeMemoryAccess(REBOReader& r, REBOProfileMemoryAccess_t& v) const;
    bool encodeInstructionResult(REBOWriter& w, const REBOProfileInstructionResult_t& v) const;
    bool decodeInstructionResult(REBOReader& r, REBOProfileInstructionResult_t& v) const;

    // ---- Names for debug output ------------------------------------------------------------------
    // The name of a whole message: call names for type 0, callback names for types 1 and 2;
    // "Unknown Call Type" or "Unknown Call" otherwise.
    const char* callTypeName(const uint8_t* message, size_t size) const;
    const char* callTypeNameById(uint32_t type, uint32_t id) const;

private:
    std::atomic<uint32_t> version_{0};
    std::atomic<uint32_t> features_{0};
};

} // namespace ruravi
