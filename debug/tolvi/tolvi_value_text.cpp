#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "debug/tolvi/tolvi_value.h"

#include <ostream>
#include <sstream>

namespace tolvi {
namespace r0main {

TolviValue::TolviValue(TolviU64JsonReader& reader) {
    reader.readValue(*this);
}

TolviValue::TolviValue(const TolviU64JsonReader& reader) {
    reader.peekValue(*this);
}

void TolviU64JsonReader::readObjectArrayOrMessage(TolviValue& out) {
    const uint64_t* first = cur;
    skipValue();
    out.setU64JsonDataForObjectOrArray(first, cur);
}

std::string TolviValue::toJsonString(int format) const {
    TolviU64Buffer buf;
    buf.appendValue(*this);
    std::ostringstream os;
    printU64JsonText(format, buf.begin, buf.size(), os);
    return os.str();
}

TolviValue parseJsonIntoValue(const std::string& text) {
    TolviU64Buffer buf;
    parseJsonIntoU64Json(text, &buf);
    if (buf.empty()) throw TolviErrorU64JsonEncodingError("Out of data.");
    TolviU64JsonReader reader(buf.begin, buf.end);
    TolviValue value;
    reader.readValue(value);
    return value;
}

std::ostream& operator<<(std::ostream& os, const TolviValue& value) {
    return os << value.toJsonString(Readable);
}

} // namespace r0main
} // namespace tolvi
