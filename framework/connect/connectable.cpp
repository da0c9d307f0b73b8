#include "framework/connect/connectable.h"

#include "framework/util/text_utils.h"

#include <cstring>
#include <ostream>

namespace vk {
namespace {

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

bool isQualifiedMemberName(const std::string& text) { return scanQualifiedMemberName(text, 0).first; }

bool typeNamesEqual(const char* a, const char* b) { return std::strcmp(withoutStar(a), withoutStar(b)) == 0; }

void printProtocolId(std::ostream& out, const std::string& id) {
    if (id.empty())
        out << "UnknownProtocol";
    else
        out << "Protocol[" << id << "]";
}

} // namespace vk
