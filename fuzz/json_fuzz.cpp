// The JSON readers: the string and the stream reader agree on every text, and a value read back
// from each writer's output equals the value written (doubles within the writer's six digits).

#include "framework/json/json_reader.h"
#include "framework/json/json_writer.h"
#include "fuzz/fuzz_check.h"

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

using vk::JSONValue;

// The default case calls getDouble() for any remaining kind, so callers test isNumber() first.
double numberOf(const JSONValue& v) {
    switch (v.kind()) {
    case JSONValue::UnsignedInteger:
        return double(v.getUint64());
    case JSONValue::NegativeInteger:
        return double(v.getInt64());
    default:
        return v.getDouble();
    }
}

bool isNumber(const JSONValue& v) {
    return v.isInteger() || v.kind() == JSONValue::FloatingPoint;
}

// Equality where a double may come back rounded to six significant digits.
bool sameValue(const JSONValue& written, const JSONValue& read) {
    // Only a written double gets the tolerance, and it may come back as any number kind: 2.0
    // printed as "2" reads as an integer. A written integer must keep its exact kind and value.
    if (written.kind() == JSONValue::FloatingPoint) {
        if (!isNumber(read)) return false;
        const double a = written.getDouble(), b = numberOf(read);
        // The bound is relative: 1234567.0 printed as 1.23457e+06 is off by 3, within about 12.3.
        // The absolute bound covers values so small that the scaled product loses its precision or
        // becomes zero.
        return std::fabs(a - b) <= 1e-5 * std::fmax(std::fabs(a), std::fabs(b)) || std::fabs(a - b) < 1e-300;
    }
    if (written.kind() != read.kind()) return false;
    if (written.isArray()) {
        if (written.size() != read.size()) return false;
        for (uint64_t i = 0; i < written.size(); ++i)
            if (!sameValue(written.getElement(i), read.getElement(i))) return false;
        return true;
    }
    if (written.isObject()) {
        // The loop looks up only the written names, so the equal count is what rules out extra
        // members in the value read.
        if (written.memberCount() != read.memberCount()) return false;
        for (auto it = written.membersBegin(); it != written.membersEnd(); ++it)
            if (!read.hasMember(it->first) || !sameValue(it->second, read.getMember(it->first))) return false;
        return true;
    }
    return written == read;
}

void roundTrip(vk::JSONStreamWriter& writer, const JSONValue& value) {
    std::ostringstream out;
    writer.write(out, value);
    // The reader is given a bare pointer, so the text stays in a named string that outlives it.
    const std::string text = out.str();
    vk::JSONStringReader reader(text.c_str());
    JSONValue back;
    FUZZ_CHECK(reader.parse(back, false));
    FUZZ_CHECK(!reader.trailingTextFound());
    FUZZ_CHECK(sameValue(value, back));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The string reader reads a zero-terminated text.
    std::string text(reinterpret_cast<const char*>(data), size);
    // Cutting at the first zero byte gives both readers the same text; otherwise the stream reader
    // would also see the bytes after it.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

    for (bool allowTrailing : {false, true}) {
        JSONValue a, b;
        vk::JSONStringReader stringReader(text.c_str());
        const bool okA = stringReader.parse(a, allowTrailing);
        std::istringstream in(text);
        vk::JSONStreamReader streamReader(in);
        const bool okB = streamReader.parse(b, allowTrailing);

        FUZZ_CHECK(okA == okB);
        FUZZ_CHECK(stringReader.diagnostics() == streamReader.diagnostics());
        FUZZ_CHECK(stringReader.trailingTextFound() == streamReader.trailingTextFound());
        FUZZ_CHECK(stringReader.numberOutOfRange() == streamReader.numberOutOfRange());
        // sameValue() accepts an integer where the first value is a double, so the kinds are
        // compared separately.
        FUZZ_CHECK(a.kind() == b.kind());
        FUZZ_CHECK(sameValue(a, b));
        // A failed parse must leave a null value, and there is nothing to write back. The loop
        // continues so that the pass allowing trailing text still runs.
        if (!okA) {
            FUZZ_CHECK(a.isNull());
            continue;
        }
        vk::JSONStreamWriter plain(false, false), hexIndented(true, true);
        vk::JSONCheckpointWriter checkpoint(true, true);
        // Each writer starts from the parsed value, not from another's output, so rounding does
        // not add up.
        roundTrip(plain, a);
        roundTrip(hexIndented, a);
        roundTrip(checkpoint, a);
    }
    return 0;
}
