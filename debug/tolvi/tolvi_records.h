#pragma once
// The protocol's information records (instances, resources, event sources, argument descriptions,
// host interface pointers) read from U64JSON objects.  Every record is described by a table of its
// members (name, kind, mandatory or default) that one generic reader walks; members are found by
// name, unknown ones skipped, the first of a repeated member taken.  A missing mandatory member
// throws TolviErrorUnknownMember naming it; a mistyped one TolviErrorTypeMismatch, renamed by every
// enclosing member on the way out.

#include "debug/tolvi/tolvi_u64json_reader.h"
#include "debug/tolvi/tolvi_value.h"

#include <cstdint>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

namespace tolvi {
namespace r0main {

using TolviValueMap = std::map<std::string, TolviValue>;

struct EnumElementInfo {
    TolviValue value;
    std::string symbol;
    std::string description;
};

struct ParameterInfo {
    std::vector<uint64_t> defaultData;
    std::string defaultString;
    std::vector<uint64_t> min;
    std::vector<uint64_t> max;
    bool initOnly = false;
    bool topology = false;
};

struct RegisterInfo {
    uint64_t canonicalRn = 0;
    bool hasCanonicalRn = false;
    uint64_t lsbOffset = ~uint64_t(0);
    std::vector<uint64_t> writeMask;
    std::vector<uint64_t> resetData;
    std::string resetString;
    uint64_t addressOffset = 0;
    bool hasAddressOffset = false;
};

struct ResourceInfo {
    uint64_t rscId = ~uint64_t(0);
    std::string name;
    std::string cname;
    std::string description;
    std::string format;
    uint64_t bitWidth = 0;
    std::string type;
    std::vector<EnumElementInfo> enums;
    std::string rwMode;
    uint64_t subRscId = ~uint64_t(0);
    TolviValueMap tags;
    uint64_t parentRscId = ~uint64_t(0);
    bool hasParameterInfo = false;
    ParameterInfo parameterInfo;
    bool hasRegisterInfo = false;
    RegisterInfo registerInfo;
    // Left out of resource lists; never sent.
    bool isHidden = false;
    // Client side only, never sent: names qualified by the parents' names, and a group listing it.
    std::string fullName;
    std::string fullCname;
    std::string groupName;
};

struct InstanceInfo {
    uint64_t instId = 0;
    std::string instName;
    TolviValueMap properties;
};

struct ArgumentInfo {
    std::string type;
    std::string description;
    std::vector<EnumElementInfo> enums;
    bool optional = false;
    TolviValue defval;
};

struct EventSourceFieldInfo {
    std::string name;
    std::string type;
    uint64_t size = 0;
    std::string description;
    std::vector<EnumElementInfo> enums;
};

struct EventSourceInfo {
    std::string name;
    std::string description;
    std::string format;
    std::vector<EventSourceFieldInfo> fields;
    bool counter = false;
    bool hasSideEffects = false;
    uint64_t evSrcId = ~uint64_t(0);
    std::map<std::string, ArgumentInfo> options;
    // Client side only, never sent: the instance that offers the source.
    InstanceInfo instanceInfo;

    EventSourceFieldInfo& addField(const std::string& fieldName, const std::string& fieldType,
                                   uint64_t sizeInBytes, const std::string& fieldDescription);
    // To the enums of the last field; without fields TolviInternalError.
    void addEnumElement(uint64_t value, const std::string& symbol, const std::string& elementDescription);
};

// Flags of an event stream's counter, in the order in which they are written.
struct EventCounterMode {
    bool overflowReload = false;
    bool overflowDisableTrace = false;
    bool overflowStopSim = false;
    bool overflowTrace = false;
    bool nonOverflowTrace = false;
};

// One event stream as eventBuffer_create takes it, and as an event specification expands.
struct EventStreamInfo {
    uint64_t sInstId = ~uint64_t(0);
    uint64_t evSrcId = ~uint64_t(0);
    std::string evSrcName;
    std::vector<std::string> fields;
    // False: all fields.
    bool hasFields = false;
    std::map<std::string, TolviValue> options;
    uint64_t esId = ~uint64_t(0);
    bool disable = false;
    bool counter = false;
    bool stop = false;
    bool syncEc = false;
    EventCounterMode counterMode;
    bool hasCounterMode = false;
    std::string ecFunc;
    uint64_t ecInstId = ~uint64_t(0);
    uint64_t startVal = ~uint64_t(0);
    // Client side only: the matched source.
    EventSourceInfo eventSourceInfo;
};

// A host address of the object behind an instance, with what identifies its class.  The words come
// from whoever answered; only an answer from an instance of this very process (as the routing, not
// the message, tells) may be taken as an address.
struct CppInterfacePointer {
    uint64_t pointer = 0;
    std::string typeidName;
    uint64_t typeidHashCode = 0;
    uint64_t sizeOf = 0;
    uint64_t pid = 0;
    // Set by the caller from the router's knowledge; never read from the message.
    bool answeredByLocalInstance = false;

    template <typename T> bool isCompatibleWith() const {
        return answeredByLocalInstance && typeidName == typeid(T).name() &&
               typeidHashCode == uint64_t(typeid(T).hash_code()) && sizeOf == sizeof(T) &&
               pid == currentProcessId();
    }
    static uint64_t currentProcessId();
};

void readResourceInfo(TolviU64JsonReader& reader, ResourceInfo& out);
void readParameterInfo(TolviU64JsonReader& reader, ParameterInfo& out);
void readRegisterInfo(TolviU64JsonReader& reader, RegisterInfo& out);
void readEnumElementInfo(TolviU64JsonReader& reader, EnumElementInfo& out);
void readInstanceInfo(TolviU64JsonReader& reader, InstanceInfo& out);
void readCppInterfacePointer(TolviU64JsonReader& reader, CppInterfacePointer& out);
void readEventSourceInfo(TolviU64JsonReader& reader, EventSourceInfo& out);
void readEventSourceFieldInfo(TolviU64JsonReader& reader, EventSourceFieldInfo& out);
void readArgumentInfo(TolviU64JsonReader& reader, ArgumentInfo& out);
void readArgumentInfoMap(TolviU64JsonReader& reader, std::map<std::string, ArgumentInfo>& out);
// Any Object as the map of its members; a repeated name keeps the last value.
void readObjectAsMap(TolviU64JsonReader& reader, TolviValueMap& out);
// An Array of InstanceInfo Objects; the list keeps exactly as many elements as the Array has.
void readInstanceInfoList(TolviU64JsonReader& reader, std::vector<InstanceInfo>& out);

// Member readers in the pattern of getMemberU64OrDefault.
bool getMemberBoolOrDefault(TolviU64JsonObjectReader& object, const TolviPackedString& key, bool& out,
                            bool& found, bool defaultValue);
void getMemberU64ArrayOrDefault(TolviU64JsonObjectReader& object, const TolviPackedString& key,
                                std::vector<uint64_t>& out, bool& found,
                                const std::vector<uint64_t>& defaultValue);
void getMemberMapOrDefault(TolviU64JsonObjectReader& object, const TolviPackedString& key, TolviValueMap& out,
                           bool& found, const TolviValueMap& defaultValue);
void getMemberEnumListOrDefault(TolviU64JsonObjectReader& object, const TolviPackedString& key,
                                std::vector<EnumElementInfo>& out, bool& found,
                                const std::vector<EnumElementInfo>& defaultValue);
void getMemberFieldList(TolviU64JsonObjectReader& object, const TolviPackedString& key,
                        std::vector<EventSourceFieldInfo>& out);

} // namespace r0main
} // namespace tolvi
