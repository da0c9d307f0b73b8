#include "framework/json/json_writer.h"

#include <charconv>

namespace vk {
namespace {

// Restores the caller's format flags however the write ends.
class FlagsGuard {
public:
    explicit FlagsGuard(std::ostream& out) : out_(out), flags_(out.flags()) {}
    ~FlagsGuard() { out_.flags(flags_); }
    FlagsGuard(const FlagsGuard&) = delete;
    FlagsGuard& operator=(const FlagsGuard&) = delete;

private:
    std::ostream& out_;
    std::ios::fmtflags flags_;
};

template <class T>
void writeInteger(std::ostream& out, T value, bool hex) {
    char text[32] = {'0', 'x'};
    char* first = hex ? text + 2 : text;
    auto result = std::to_chars(first, text + sizeof text, value, hex ? 16 : 10);
    out.write(text, result.ptr - text);
}

} // namespace

JSONStreamWriter::JSONStreamWriter(bool hexUnsigned, bool indent)
    : indent_(indent), hexUnsigned_(hexUnsigned), separator_(indent ? " " : "") {}

JSONStreamWriter::~JSONStreamWriter() = default;

std::ostream& JSONStreamWriter::write(std::ostream& out, const JSONValue& value) {
    FlagsGuard guard(out);
    switch (value.kind()) {
    case JSONValue::String:
        writeString(out, value.getString());
        break;
    case JSONValue::UnsignedInteger:
        // Integers are printed here rather than by the stream, so the caller's settings (showpos,
        // uppercase, width) cannot make them unreadable.
        writeInteger(out, value.getUint64(), hexUnsigned_);
        break;
    case JSONValue::NegativeInteger:
        writeInteger(out, value.getInt64(), false);
        break;
    case JSONValue::FloatingPoint:
        out << value.getDouble();
        break;
    case JSONValue::Object:
        writeObject(out, value);
        break;
    case JSONValue::Array:
        writeArray(out, value);
        break;
    case JSONValue::True:
        out << "true";
        break;
    case JSONValue::False:
        out << "false";
        break;
    default:
        out << "null";
        break;
    }
    out.flush();
    return out;
}

void JSONStreamWriter::writeString(std::ostream& out, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string buffer;
    buffer.reserve(text.size() + 2);
    buffer += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            buffer += "\\\"";
            break;
        case '\\':
            buffer += "\\\\";
            break;
        case '\b':
            buffer += "\\b";
            break;
        case '\f':
            buffer += "\\f";
            break;
        case '\n':
            buffer += "\\n";
            break;
        case '\r':
            buffer += "\\r";
            break;
        case '\t':
            buffer += "\\t";
            break;
        default:
            if (c >= 0x20 && c <= 0x7e) {
                buffer += char(c);
            } else {
                const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                buffer.append(escape, sizeof escape);
            }
        }
    }
    buffer += '"';
    out.write(buffer.data(), std::streamsize(buffer.size()));
}

void JSONStreamWriter::newLine(std::ostream& out) {
    if (!indent_)
        return;
    out << '\n';
    for (uint32_t i = 0; i < level_; ++i)
        out << "    ";
}

void JSONStreamWriter::writeMember(std::ostream& out, const std::string& key, const JSONValue& value,
                                   const char* colon) {
    newLine(out);
    // Keys are escaped like strings, so any key reads back as itself.
    writeString(out, key);
    out << colon;
    write(out, value);
}

void JSONStreamWriter::writeObject(std::ostream& out, const JSONValue& object) {
    const std::string colon = separator_ + ":" + separator_;
    out << '{';
    indent();
    for (auto it = object.membersBegin(); it != object.membersEnd(); ++it) {
        if (it != object.membersBegin())
            out << ',';
        writeMember(out, it->first, it->second, colon.c_str());
    }
    outdent();
    newLine(out);
    out << '}';
}

void JSONStreamWriter::writeArray(std::ostream& out, const JSONValue& array) {
    out << '[';
    bool first = true;
    for (auto it = array.elementsBegin(); it != array.elementsEnd(); ++it) {
        if (!first)
            out << ',' << separator_;
        first = false;
        write(out, *it);
    }
    out << ']';
}

void JSONStreamWriter::writeCheckpointObject(std::ostream& out, const JSONValue& object) {
    static const char* const leading[] = {"component", "version"};
    out << '{';
    indent();
    bool first = true;
    auto member = [&](const std::string& key, const JSONValue& value) {
        if (!first)
            out << ',';
        first = false;
        writeMember(out, key, value, " : ");
    };
    for (const char* key : leading)
        if (object.hasMember(key))
            member(key, object.getMember(key));
    for (auto it = object.membersBegin(); it != object.membersEnd(); ++it)
        if (it->first != leading[0] && it->first != leading[1])
            member(it->first, it->second);
    outdent();
    newLine(out);
    out << '}';
}

std::ostream& JSONCheckpointWriter::write(std::ostream& out, const JSONValue& value) {
    if (value.kind() != JSONValue::Object)
        return JSONStreamWriter::write(out, value);
    FlagsGuard guard(out);
    writeCheckpointObject(out, value);
    out.flush();
    return out;
}

} // namespace vk
