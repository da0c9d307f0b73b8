#include "framework/trace/trace_source_declaration.h"

#include <cstdlib>
#include <cstring>

namespace trace_source_details {

namespace {

// Every interned label, freed at process exit.
struct InternedStrings {
    std::vector<char*> strings;
    InternedStrings() { strings.reserve(4000); }
    ~InternedStrings() {
        for (char* s : strings)
            delete[] s;
    }
};

InternedStrings& interned() {
    static InternedStrings list;
    return list;
}

char* copyOf(const char* text, size_t length, bool withMalloc) {
    char* copy = withMalloc ? static_cast<char*>(std::malloc(length + 1)) : new char[length + 1];
    if (!copy)
        throw std::bad_alloc();
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

} // namespace

const char* internString(const char* text, size_t length) {
    if (!text)
        text = "";
    auto& list = interned();
    list.strings.reserve(list.strings.size() + 1);
    list.strings.push_back(copyOf(text, length, false));
    return list.strings.back();
}

const char* internString(const char* text) {
    return internString(text, text ? std::strlen(text) : 0);
}

field_description& field_description::addFieldEnumValue(uint32_t value, const char* label) {
    labels.emplace_back(value, internString(label));
    return *this;
}

field_description& field_description::addFieldEnumValue(uint32_t value, const char* label, size_t length) {
    labels.emplace_back(value, internString(label, label ? length : 0));
    return *this;
}

base::~base() {
    for (char* s : labelCopies_)
        std::free(s);
}

void base::registerFields(vk::EventSourceBase& source, const char* name, const field_description& d,
                          uint32_t type, uint16_t size, uint16_t maxSize) {
    if (d.labels.empty()) {
        source.addField(name, d.description.c_str(), type, size, maxSize);
        return;
    }
    const int32_t index = source.addField(name, d.description.c_str(), YOL::v1::FIELD_TYPE_ENUM, size, maxSize);
    labelCopies_.reserve(labelCopies_.size() + d.labels.size());
    for (const auto& label : d.labels) {
        const char* text = label.second ? label.second : "";
        char* copy = copyOf(text, std::strlen(text), true);
        labelCopies_.push_back(copy);
        source.addFieldEnumValue(index, label.first, copy);
    }
}

} // namespace trace_source_details

namespace vk {

const char* lookupEnumLabel(const trace_source_details::field_description& description, uint32_t value) {
    for (const auto& label : description.labels)
        if (label.first == value)
            return label.second;
    return nullptr;
}

} // namespace vk
