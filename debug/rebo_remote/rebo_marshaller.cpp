#include "debug/rebo_remote/rebo_marshaller.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace ruravi {

namespace {

using T = REBOVersionThreshold;

// Versions compare as whole numbers, so the minor number counts.
constexpr REBOVersionThreshold kThresholds[] = {
    {REBOVersionFeature::NativeLongIs4Bytes, T::Exactly, 0x20000},
    {REBOVersionFeature::FieldsAfter20, T::Above, 0x20000},
    {REBOVersionFeature::CacheFlag32Bit, T::Above, 0x30000},
    {REBOVersionFeature::TargetFeaturesFiller, T::Exactly, 0x20000},
    {REBOVersionFeature::TargetFeaturesFiller, T::Exactly, 0x30000},
    {REBOVersionFeature::Fields60, T::AtLeast, 0x60000},
    {REBOVersionFeature::InstructionIds, T::Above, 0x60000},
    {REBOVersionFeature::Fields70, T::AtLeast, 0x70000},
    {REBOVersionFeature::Envelope, T::Above, 0x70000},
    {REBOVersionFeature::ParameterIdsInRequest, T::Above, 0x70001},
};

bool holds(const REBOVersionThreshold& row, uint32_t version) {
    switch (row.compare) {
    case T::Exactly:
        return version == row.version;
    case T::Above:
        return version > row.version;
    case T::AtLeast:
        return version >= row.version;
    }
    return false;
}

template <class V> bool readAs(REBOReader& r, size_t width, V& v) {
    uint64_t raw = 0;
    if (!r.readLe(width, raw)) return false;
    v = V(raw);
    return true;
}

// The first NUL among n bytes, or null (also for no bytes at all, where p may be null).
const uint8_t* findNul(const uint8_t* p, size_t n) {
    return n ? static_cast<const uint8_t*>(std::memchr(p, 0, n)) : nullptr;
}

// Reads the header words; the envelope only when it may come.
bool readHeader(REBOReader& r, REBOMessageHeader& h, bool envelopeAllowed) {
    uint32_t first = 0;
    if (!readAs(r, 4, first)) return false;
    REBOMessageHeader out;
    if (envelopeAllowed && first == REBO_MSG_ENVELOPE) {
        out.sequenced = true;
        if (!readAs(r, 4, out.sequence) || !readAs(r, 4, out.type) || !readAs(r, 4, out.id)) return false;
    } else {
        out.type = first;
        if (!readAs(r, 4, out.id)) return false;
    }
    h = out;
    return true;
}

} // namespace

// ---- Writer and reader --------------------------------------------------------------------------

bool REBOWriter::write(const void* bytes, size_t count) {
    if (!ok_ || count > remaining()) return ok_ = false;
    if (count) std::memcpy(buffer_ + position_, bytes, count);
    position_ += count;
    return true;
}

bool REBOWriter::writeLe(uint64_t value, size_t width) {
    uint8_t bytes[8];
    for (size_t i = 0; i < width; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
    return write(bytes, width);
}

bool REBOReader::take(size_t count, const uint8_t** bytes) {
    if (!ok_ || count > remaining()) return ok_ = false;
    if (bytes) *bytes = frame_ + position_;
    position_ += count;
    return true;
}

bool REBOReader::readLe(size_t width, uint64_t& value) {
    const uint8_t* p = nullptr;
    if (!take(width, &p)) return false;
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;)
        v = (v << 8) | p[i];
    value = v;
    return true;
}

REBORows<REBOVersionThreshold> reboVersionThresholds() {
    return {kThresholds, std::size(kThresholds)};
}

// ---- Version ------------------------------------------------------------------------------------

bool REBOMarshaller::versionHas(uint32_t version, REBOVersionFeature feature) {
    if (version == 0) version = kREBOInitialVersion;
    return std::any_of(std::begin(kThresholds), std::end(kThresholds),
                       [&](const REBOVersionThreshold& row) { return row.feature == feature && holds(row, version); });
}

void REBOMarshaller::setVersion(uint32_t version) {
    uint32_t features = 0;
    for (const REBOVersionThreshold& row : kThresholds)
        if (versionHas(version, row.feature)) features |= 1u << unsigned(row.feature);
    features_.store(features, std::memory_order_relaxed);
    version_.store(version, std::memory_order_relaxed);
}

// ---- Header words -------------------------------------------------------------------------------

bool REBOMarshaller::encodeHeader(REBOWriter& w, uint32_t type, uint32_t id) const {
    return encodeU32(w, type) && encodeU32(w, id);
}

bool REBOMarshaller::encodeEnvelope(REBOWriter& w, uint32_t sequence) const {
    return encodeU32(w, REBO_MSG_ENVELOPE) && encodeU32(w, sequence);
}

bool REBOMarshaller::encodeMessageStart(REBOWriter& w, uint32_t type, uint32_t id, uint32_t sequence) const {
    if (has(REBOVersionFeature::Envelope) && !encodeEnvelope(w, sequence)) return false;
    return encodeHeader(w, type, id);
}

bool REBOMarshaller::decodeHeader(REBOReader& r, REBOMessageHeader& header) const {
    return readHeader(r, header, has(REBOVersionFeature::Envelope));
}

bool REBOMarshaller::encodeUnknownCallResponse(REBOWriter& w, const REBOMessageHeader& request) const {
    if (request.sequenced && !encodeEnvelope(w, request.sequence)) return false;
    return encodeHeader(w, REBO_MSG_CALL, request.id) && encodeStatus(w, kREBOStatusUnknownCommand);
}

// ---- Primitives ---------------------------------------------------------------------------------

bool REBOMarshaller::decodeU8(REBOReader& r, uint8_t& v) const {
    return readAs(r, 1, v);
}

bool REBOMarshaller::decodeS8(REBOReader& r, int8_t& v) const {
    return readAs(r, 1, v);
}

bool REBOMarshaller::decodeChar(REBOReader& r, char& v) const {
    return readAs(r, 1, v);
}

bool REBOMarshaller::decodeBool(REBOReader& r, bool& v) const {
    uint8_t b = 0;
    if (!readAs(r, 1, b)) return false;
    v = b != 0;
    return true;
}

bool REBOMarshaller::decodeU16(REBOReader& r, uint16_t& v) const {
    return readAs(r, 2, v);
}

bool REBOMarshaller::decodeS16(REBOReader& r, int16_t& v) const {
    return readAs(r, 2, v);
}

bool REBOMarshaller::decodeU32(REBOReader& r, uint32_t& v) const {
    return readAs(r, 4, v);
}

bool REBOMarshaller::decodeS32(REBOReader& r, int32_t& v) const {
    return readAs(r, 4, v);
}

bool REBOMarshaller::decodeU64(REBOReader& r, uint64_t& v) const {
    return readAs(r, 8, v);
}

bool REBOMarshaller::decodeWord(REBOReader& r, uint64_t& v) const {
    return readAs(r, nativeLongSize(), v);
}

bool REBOMarshaller::decodeSignedWord(REBOReader& r, int64_t& v) const {
    if (nativeLongSize() == 8) return readAs(r, 8, v);
    int32_t low = 0;
    if (!readAs(r, 4, low)) return false;
    v = low;
    return true;
}

bool REBOMarshaller::encodeU32From6(REBOWriter& w, uint32_t v) const {
    return !has(REBOVersionFeature::Fields60) || encodeU32(w, v);
}

bool REBOMarshaller::decodeU32From6(REBOReader& r, uint32_t& v) const {
    return !has(REBOVersionFeature::Fields60) || decodeU32(r, v);
}

bool REBOMarshaller::encodeU32From7(REBOWriter& w, uint32_t v) const {
    return !has(REBOVersionFeature::Fields70) || encodeU32(w, v);
}

bool REBOMarshaller::decodeU32From7(REBOReader& r, uint32_t& v) const {
    return !has(REBOVersionFeature::Fields70) || decodeU32(r, v);
}

// ---- Strings ------------------------------------------------------------------------------------

bool REBOMarshaller::encodeStringN(REBOWriter& w, const char* text, int32_t limit) const {
    size_t length = text ? std::strlen(text) : 0;
    length = limit > 1 ? std::min(length, size_t(limit - 1)) : 0;
    // The whole string or nothing of it.
    if (!w.ok() || length + 1 > w.remaining()) return w.fail();
    const uint8_t nul = 0;
    return w.write(text, length) && w.write(&nul, 1);
}

bool REBOMarshaller::decodeStringN(REBOReader& r, char* dest, size_t width, int32_t limit, REBOStringEnd end) const {
    size_t textLength = 0;
    size_t consumed = 0;
    if (limit > 0) {
        const size_t scan = std::min(size_t(limit), r.remaining());
        const uint8_t* nul = findNul(r.current(), scan);
        if (nul) {
            textLength = size_t(nul - r.current());
            consumed = textLength + 1;
        } else {
            textLength = size_t(limit);
            consumed = textLength + (end == REBOStringEnd::SkipOne ? 1 : 0);
        }
    }
    const uint8_t* text = nullptr;
    if (!r.take(consumed, &text)) return false;
    if (width > 0) {
        const size_t kept = std::min(textLength, width - 1);
        if (kept) std::memcpy(dest, text, kept);
        dest[kept] = '\0';
    }
    return true;
}

bool REBOMarshaller::encodeCString(REBOWriter& w, const char* text) const {
    return w.write(text ? text : "", (text ? std::strlen(text) : 0) + 1);
}

bool REBOMarshaller::decodeDuplicatedString(REBOReader& r, std::string& text) const {
    constexpr size_t kConsumedAtMost = 1000;
    const size_t scan = std::min(kConsumedAtMost, r.remaining());
    const uint8_t* nul = findNul(r.current(), scan);
    const size_t length = nul ? size_t(nul - r.current()) : kConsumedAtMost;
    const uint8_t* bytes = nullptr;
    if (!r.take(nul ? length + 1 : kConsumedAtMost, &bytes)) return false;
    text.assign(reinterpret_cast<const char*>(bytes), std::min(length, kConsumedAtMost - 1));
    return true;
}

bool REBOMarshaller::encodeString(REBOWriter& w, const char* text) const {
    const size_t length = text ? std::strlen(text) : 0;
    if (length + 1 > UINT32_MAX || !w.ok() || 4 + length + 1 > w.remaining()) return w.fail();
    return encodeU32(w, uint32_t(length + 1)) && encodeCString(w, text);
}

bool REBOMarshaller::decodeString(REBOReader& r, std::string& text) const {
    uint32_t count = 0;
    if (!decodeU32(r, count)) return false;
    const uint8_t* bytes = nullptr;
    if (!r.take(count, &bytes)) return false;
    const uint8_t* nul = findNul(bytes, count);
    const size_t length = nul ? size_t(nul - bytes) : count;
    text.assign(reinterpret_cast<const char*>(bytes), length);
    return true;
}

bool REBOMarshaller::encodeBytes(REBOWriter& w, const void* bytes, int64_t count) const {
    return count <= 0 ? w.ok() : w.write(bytes, size_t(count));
}

bool REBOMarshaller::decodeBytes(REBOReader& r, void* bytes, int64_t count) const {
    if (count <= 0) return r.ok();
    const uint8_t* source = nullptr;
    if (!r.take(size_t(count), &source)) return false;
    std::memcpy(bytes, source, size_t(count));
    return true;
}

bool REBOMarshaller::encodeStringArray(REBOWriter& w, const std::vector<std::string>& texts) const {
    if (!has(REBOVersionFeature::FieldsAfter20)) return w.ok();
    if (!encodeU32(w, uint32_t(texts.size()))) return false;
    for (const std::string& t : texts)
        if (!encodeCString(w, t.c_str())) return false;
    return true;
}

bool REBOMarshaller::decodeStringArray(REBOReader& r, std::vector<std::string>& texts) const {
    if (!has(REBOVersionFeature::FieldsAfter20)) {
        texts.clear();
        return r.ok();
    }
    uint32_t count = 0;
    if (!decodeU32(r, count)) return false;
    // Each text takes at least its NUL: a count beyond the frame fails before anything is allocated.
    if (count > r.remaining()) return r.fail();
    std::vector<std::string> out;
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* nul = findNul(r.current(), r.remaining());
        if (!nul) return r.fail();
        const size_t length = size_t(nul - r.current());
        const uint8_t* bytes = nullptr;
        r.take(length + 1, &bytes);
        out.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }
    texts.swap(out);
    return true;
}

// ---- Names --------------------------------------------------------------------------------------

const char* REBOMarshaller::callTypeName(const uint8_t* message, size_t size) const {
    REBOReader r(message, size);
    REBOMessageHeader h;
    if (!readHeader(r, h, true)) return "Unknown Call Type";
    return callTypeNameById(h.type, h.id);
}

const char* REBOMarshaller::callTypeNameById(uint32_t type, uint32_t id) const {
    const REBOCallName* row = nullptr;
    if (type == REBO_MSG_CALL) {
        row = findREBOCall(id);
    } else if (type == REBO_MSG_CALLBACK || type == REBO_MSG_CALLBACK_ANSWER) {
        row = findREBOCallback(id);
    } else {
        return "Unknown Call Type";
    }
    return row ? row->name : "Unknown Call";
}

} // namespace ruravi
