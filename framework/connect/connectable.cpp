#include "framework/connect/connectable.h"

#include <cstring>
#include <ostream>

namespace vk {
namespace {

bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentifierChar(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

// Scans one identifier at `pos`; returns the position after it, or npos when there is none.
size_t scanIdentifier(const std::string& text, size_t pos) {
    if (pos >= text.size() || !isIdentifierStart(text[pos]))
        return std::string::npos;
    while (++pos < text.size() && isIdentifierChar(text[pos])) {
    }
    return pos;
}

const char* withoutStar(const char* name) { return *name == '*' ? name + 1 : name; }

} // namespace

Connectable::~Connectable() = default;

std::string Connectable::typeName() const { return withoutStar(typeid(*this).name()); }

bool Connectable::setProtocolId(const std::string& id) {
    if (!isQualifiedMemberName(id))
        return false;
    protocolId_ = id;
    return true;
}

bool isQualifiedMemberName(const std::string& text) {
    size_t pos = scanIdentifier(text, 0);
    while (pos != std::string::npos && text.compare(pos, 2, "::") == 0)
        pos = scanIdentifier(text, pos + 2);
    if (pos == std::string::npos || pos >= text.size() || text[pos] != '.')
        return false;
    return scanIdentifier(text, pos + 1) == text.size();
}

bool typeNamesEqual(const char* a, const char* b) { return std::strcmp(withoutStar(a), withoutStar(b)) == 0; }

void printProtocolId(std::ostream& out, const std::string& id) {
    if (id.empty())
        out << "UnknownProtocol";
    else
        out << "Protocol[" << id << "]";
}

} // namespace vk
