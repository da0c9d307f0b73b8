#include "plugins/archmsg/archmsg_format.h"

#include "framework/trace/yol_trace_interface.h"

#include <cstring>

namespace archmsg {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Where the text after a keyword starts: the keyword at the start or after a newline, then
// whitespace skipped; npos without it.
size_t afterKeyword(const std::string& text, const char* keyword) {
    const size_t length = std::strlen(keyword);
    size_t at;
    if (text.compare(0, length, keyword) == 0)
        at = length;
    else {
        at = text.find(std::string("\n") + keyword);
        if (at == std::string::npos) return at;
        at += 1 + length;
    }
    while (at < text.size() && isSpace(text[at]))
        ++at;
    return at;
}

// Bit numbers beyond this say nothing more: every bit there is outside a 64-bit value.
constexpr uint32_t kMaxBit = 1000;

struct Selection {
    uint32_t numbers[2] = {0, 0};
    bool digits[2] = {false, false};
    int part = 0;
};

// Appends a finished selection: the earlier ones move up by its width.
void appendSelection(FieldReference& reference, const Selection& s) {
    if (!s.digits[0]) return;
    uint32_t high = s.numbers[0];
    uint32_t low = s.digits[1] ? s.numbers[1] : high;
    if (high < low) std::swap(high, low);
    const uint32_t width = high - low + 1;
    for (auto& earlier : reference.selections) {
        earlier.second = width >= 64 ? 0 : earlier.second << width;
        earlier.first -= int32_t(width);
    }
    reference.selections.emplace_back(int32_t(low), width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1);
}

// Reads a reference starting after "%{"; returns where copying resumes.
size_t parseReference(const std::string& text, size_t at, FieldReference& reference) {
    enum { Name, Bits, Names, Options } mode = Name;
    Selection selection;
    std::string* name = nullptr; // the value name being read
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '}') {
            ++at;
            break;
        }
        switch (mode) {
        case Name:
            if (c == ':')
                mode = Options;
            else if (c == '[') {
                mode = Bits;
                selection = Selection();
            } else if (c == '(') {
                mode = Names;
                reference.valueNames.emplace_back();
                name = &reference.valueNames.back();
            } else
                reference.name += c;
            break;
        case Bits:
            if (c >= '0' && c <= '9') {
                uint32_t& n = selection.numbers[selection.part];
                n = n >= kMaxBit ? kMaxBit : n * 10 + uint32_t(c - '0');
                selection.digits[selection.part] = true;
            } else if (c == ':')
                selection.part = 1;
            else if (c == '.' || c == ']') {
                appendSelection(reference, selection);
                selection = Selection();
                if (c == ']') mode = Name;
            }
            break;
        case Names:
            if (c == '|') {
                reference.valueNames.emplace_back();
                name = &reference.valueNames.back();
            } else if (c == ')')
                mode = Options;
            else
                *name += c;
            break;
        case Options:
            if (c == 'd')
                reference.decimal = true;
            else if (c == 'x')
                reference.rawEnum = true;
            else if (c == '(') {
                mode = Names;
                reference.valueNames.emplace_back();
                name = &reference.valueNames.back();
            }
            break;
        }
    }
    return at;
}

} // namespace

bool parseTemplate(const std::string& description, Template& out) {
    out = Template();
    size_t at = afterKeyword(description, "DISPLAY");
    if (at == std::string::npos) return false;
    out.literals.emplace_back();
    while (at < description.size()) {
        const char c = description[at];
        if (c == '\n' && at + 1 < description.size() && description[at + 1] == '\n') break;
        if (c == '%' && at + 1 < description.size() && description[at + 1] == '{') {
            out.references.emplace_back();
            at = parseReference(description, at + 2, out.references.back());
            out.literals.emplace_back();
            continue;
        }
        out.literals.back() += c;
        ++at;
    }
    return true;
}

std::string primaryKeyName(const std::string& description) {
    const size_t at = afterKeyword(description, "PRIMARY KEY");
    if (at == std::string::npos) return "KEY";
    size_t end = at;
    while (end < description.size() && !isSpace(description[end]))
        ++end;
    return description.substr(at, end - at);
}

std::vector<std::string> splitPatterns(const std::string& text) {
    std::vector<std::string> patterns;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find_first_of(" \t\n", at);
        const size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > at) patterns.push_back(text.substr(at, stop - at));
        at = stop + 1;
    }
    return patterns;
}

const char* ValueDecoder::decode(uint64_t value, uint64_t* length) {
    const uint64_t sizeMask = size >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * size)) - 1;
    value &= sizeMask;
    uint64_t index = value;
    if (!selections.empty()) {
        index = 0;
        for (const auto& s : selections) {
            uint64_t part;
            if (s.first > 0)
                part = s.first >= 64 ? 0 : value >> s.first;
            else
                part = -int64_t(s.first) >= 64 ? 0 : value << -int64_t(s.first);
            index |= part & s.second;
        }
        index &= sizeMask;
    }
    if (index < names.size()) {
        *length = names[index].size();
        return names[index].data();
    }
    if (!names.empty() && names.back().empty()) {
        *length = 0;
        return scratch;
    }
    static const char kDigits[] = "0123456789abcdef";
    const uint32_t digits = 2 * size;
    for (uint32_t i = 0; i < digits; ++i)
        scratch[i] = kDigits[(index >> (4 * (digits - 1 - i))) & 0xf];
    *length = digits;
    return scratch;
}

namespace {

template <class T> const char* decodeField(uint64_t* length, uint64_t offset, const uint8_t* record,
                                           uint64_t argument) {
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return reinterpret_cast<ValueDecoder*>(argument)->decode(value, length);
}

// Each newline of the text followed by four spaces when indenting.
void appendText(TraceFormat& format, const std::string& text, bool indent) {
    for (char c : text) {
        format.appendLiteral(c);
        if (c == '\n' && indent) format.appendLiteral("    ");
    }
}

} // namespace

MessageFormat::MessageFormat(const YOL::v1::TraceSource& source, const YOL::v1::EventClass& eventClass,
                             const std::string& linePrefix, bool supplemental) {
    format_.init();
    try {
        format_.appendLiteral(supplemental ? "    " : linePrefix.c_str());
        const std::string description = source.getDescription() ? source.getDescription() : "";
        Template display;
        if (parseTemplate(description, display)) {
            appendText(format_, display.literals[0], supplemental);
            for (size_t i = 0; i < display.references.size(); ++i) {
                addReference(eventClass, display.references[i]);
                appendText(format_, display.literals[i + 1], supplemental);
            }
        } else {
            format_.appendLiteral(description.data(), description.size());
            format_.decimal = false;
            for (uint32_t i = 0; i < eventClass.getNumFields(); ++i) {
                const YOL::v1::EventFieldType* field = eventClass.getField(int32_t(i));
                if (!field) continue;
                format_.appendLiteral(' ');
                format_.appendLiteral(field->getName());
                format_.appendLiteral('=');
                format_.addField(eventClass.getFieldOffset(int32_t(i)), *field, false);
            }
        }
        format_.appendLiteral('\n');
        format_.endLiteral();
    } catch (...) {
        format_.destroy();
        throw;
    }
}

MessageFormat::~MessageFormat() {
    format_.destroy();
}

void MessageFormat::addReference(const YOL::v1::EventClass& eventClass, const FieldReference& reference) {
    const int32_t index = reference.name.empty() ? -1 : eventClass.getFieldIndex(reference.name.c_str());
    if (index < 0) return;
    const YOL::v1::EventFieldType* field = eventClass.getField(index);
    if (!field) return;
    const uint64_t offset = eventClass.getFieldOffset(index);
    format_.decimal = reference.decimal;
    if (reference.selections.empty() && reference.valueNames.empty()) {
        format_.addField(offset, *field, reference.rawEnum);
        return;
    }
    TraceVariableFormatter formatter;
    switch (field->getSize()) {
    case 1: formatter = decodeField<uint8_t>; break;
    case 2: formatter = decodeField<uint16_t>; break;
    case 4: formatter = decodeField<uint32_t>; break;
    case 8: formatter = decodeField<uint64_t>; break;
    default: return;
    }
    auto decoder = std::make_unique<ValueDecoder>();
    decoder->selections = reference.selections;
    decoder->names = reference.valueNames;
    decoder->size = field->getSize();
    format_.addItem(TRACE_ITEM_TEXT, 0, formatter, offset, reinterpret_cast<uint64_t>(decoder.get()));
    decoders_.push_back(std::move(decoder));
}

template <class Key> bool KeyCompareImpl<Key>::isRepeat(const uint8_t* record) {
    Key key;
    std::memcpy(&key, record + offset_, sizeof key);
    uint32_t& count = counts_[key];
    last_ = count != 0;
    if (count != UINT32_MAX) ++count;
    return last_;
}

template class KeyCompareImpl<uint8_t>;
template class KeyCompareImpl<uint16_t>;
template class KeyCompareImpl<uint32_t>;
template class KeyCompareImpl<uint64_t>;

std::unique_ptr<KeyCompare> makeKeyCompare(const YOL::v1::TraceSource& source,
                                           const YOL::v1::EventClass& eventClass) {
    const std::string key = primaryKeyName(source.getDescription() ? source.getDescription() : "");
    const int32_t index = eventClass.getFieldIndex(key.c_str());
    if (index < 0 || !eventClass.getField(index)) return nullptr;
    const uint64_t offset = eventClass.getFieldOffset(index);
    switch (eventClass.getField(index)->getSize()) {
    case 1: return std::make_unique<KeyCompareImpl<uint8_t>>(offset);
    case 2: return std::make_unique<KeyCompareImpl<uint16_t>>(offset);
    case 4: return std::make_unique<KeyCompareImpl<uint32_t>>(offset);
    case 8: return std::make_unique<KeyCompareImpl<uint64_t>>(offset);
    default: return nullptr;
    }
}

} // namespace archmsg
