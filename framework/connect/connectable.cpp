#include "framework/connect/connectable.h"

#include "framework/util/text_utils.h"

#include <cstring>
#include <mutex>
#include <unordered_set>
#include <ostream>

namespace vk {
namespace {

const char* withoutStar(const char* name) { return *name == '*' ? name + 1 : name; }

// Protocol IDs are few and every port of a protocol carries its own: one copy each for the whole
// process (never freed, so a connectable destroyed late still holds a valid one).
const std::string* sharedProtocolId(const std::string& id) {
    if (id.empty())
        return nullptr;
    static std::mutex lock;
    static auto* ids = new std::unordered_set<std::string>();
    std::lock_guard<std::mutex> guard(lock);
    return &*ids->insert(id).first;
}

} // namespace

Connectable::~Connectable() = default;

std::string Connectable::typeName() const { return withoutStar(typeid(*this).name()); }

bool Connectable::setProtocolId(const std::string& id) {
    if (!isQualifiedMemberName(id))
        return false;
    protocolId_ = sharedProtocolId(id);
    return true;
}

void Connectable::storeProtocolId(const std::string& id) { protocolId_ = sharedProtocolId(id); }

bool isQualifiedMemberName(const std::string& text) { return scanQualifiedMemberName(text, 0).first; }

bool typeNamesEqual(const char* a, const char* b) { return std::strcmp(withoutStar(a), withoutStar(b)) == 0; }

void printProtocolId(std::ostream& out, const std::string& id) {
    if (id.empty())
        out << "UnknownProtocol";
    else
        out << "Protocol[" << id << "]";
}

} // namespace vk
