#include "debug/tolvi/tolvi_records.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_text.h"

#include <utility>

namespace tolvi {
namespace r0main {

namespace {

// One member of a record: where it goes, whether it must be there, and an optional presence flag.
template <typename R> struct MemberSpec {
    TolviPackedString name;
    bool mandatory;
    void (*read)(TolviU64JsonReader&, R&);
    void (*reset)(R&);
    bool R::*presence;
};

// The value readers by field type.
void readInto(TolviU64JsonReader& r, uint64_t& out) {
    out = r.readU64();
}
void readInto(TolviU64JsonReader& r, std::string& out) {
    r.readString(out);
}
void readInto(TolviU64JsonReader& r, bool& out) {
    out = r.readBool();
}
void readInto(TolviU64JsonReader& r, std::vector<uint64_t>& out) {
    r.readU64Array(out);
}
void readInto(TolviU64JsonReader& r, TolviValue& out) {
    r.readValue(out);
}
void readInto(TolviU64JsonReader& r, TolviValueMap& out) {
    readObjectAsMap(r, out);
}
void readInto(TolviU64JsonReader& r, std::map<std::string, ArgumentInfo>& out) {
    readArgumentInfoMap(r, out);
}
void readInto(TolviU64JsonReader& r, ParameterInfo& out) {
    readParameterInfo(r, out);
}
void readInto(TolviU64JsonReader& r, RegisterInfo& out) {
    readRegisterInfo(r, out);
}

// An Array of Objects read element by element.  The list grows as elements are read (the count
// on the wire is only a claim) and is cut to the Array's length at the end.
template <typename T>
void readList(TolviU64JsonReader& r, std::vector<T>& out, void (*readElement)(TolviU64JsonReader&, T&)) {
    TolviU64JsonArrayReader array = r.openArray();
    TolviU64JsonReader elements = array.elements();
    for (uint64_t i = 0; i < array.elementCount; ++i) {
        if (i == out.size()) out.emplace_back();
        readElement(elements, out[size_t(i)]);
    }
    out.resize(size_t(array.elementCount));
}

void readInto(TolviU64JsonReader& r, std::vector<EnumElementInfo>& out) {
    readList(r, out, &readEnumElementInfo);
}
void readInto(TolviU64JsonReader& r, std::vector<EventSourceFieldInfo>& out) {
    readList(r, out, &readEventSourceFieldInfo);
}

template <typename R, typename T, T R::*F> void readField(TolviU64JsonReader& r, R& out) {
    readInto(r, out.*F);
}

template <typename R, typename T, T R::*F> void resetField(R& out) {
    static const R defaults{};
    out.*F = defaults.*F;
}

// A missing mandatory member names itself; a mistyped one takes the member's name on its way out.
template <typename R, size_t N>
void readRecord(TolviU64JsonReader& r, R& out, const MemberSpec<R> (&members)[N]) {
    TolviU64JsonObjectReader object = r.openObject();
    for (const MemberSpec<R>& m : members) {
        if (!object.findMember(m.name)) {
            if (m.mandatory) throw TolviErrorUnknownMember(m.name);
            m.reset(out);
            if (m.presence) out.*m.presence = false;
            continue;
        }
        TolviU64JsonReader value(r.cur, object.objectEnd);
        try {
            m.read(value, out);
        } catch (TolviErrorTypeMismatch& e) {
            e.setMemberNameData(m.name);
            throw;
        }
        if (m.presence) out.*m.presence = true;
    }
}

// Members in wire order until the end of the Object; a repeated name replaces the earlier value.
template <typename V, typename F>
void readMap(TolviU64JsonReader& r, std::map<std::string, V>& out, F readValue) {
    TolviU64JsonObjectReader object = r.openObject();
    out.clear();
    TolviU64JsonReader members(object.firstMember, object.objectEnd);
    while (!members.atEnd()) {
        std::string name;
        members.readString(name, true);
        V value{};
        try {
            readValue(members, value);
        } catch (TolviErrorTypeMismatch& e) {
            e.setMemberNameData(name);
            throw;
        }
        out[name] = std::move(value);
    }
}

#define TOLVI_MEMBER(R, key, field, mandatory)                                                               \
    MemberSpec<R> {                                                                                          \
        key, mandatory, &readField<R, decltype(R::field), &R::field>,                                        \
            &resetField<R, decltype(R::field), &R::field>, nullptr                                           \
    }
#define TOLVI_NESTED(R, key, field, flag)                                                                    \
    MemberSpec<R> {                                                                                          \
        key, false, &readField<R, decltype(R::field), &R::field>,                                            \
            &resetField<R, decltype(R::field), &R::field>, &R::flag                                          \
    }

// clang-format off
const MemberSpec<ResourceInfo> kResourceInfo[] = {
    TOLVI_MEMBER(ResourceInfo, "rscId", rscId, false),
    TOLVI_MEMBER(ResourceInfo, "name", name, true),
    TOLVI_MEMBER(ResourceInfo, "cname", cname, true),
    TOLVI_MEMBER(ResourceInfo, "description", description, false),
    TOLVI_MEMBER(ResourceInfo, "format", format, false),
    TOLVI_MEMBER(ResourceInfo, "bitWidth", bitWidth, true),
    TOLVI_MEMBER(ResourceInfo, "type", type, false),
    TOLVI_MEMBER(ResourceInfo, "enums", enums, false),
    TOLVI_MEMBER(ResourceInfo, "rwMode", rwMode, false),
    TOLVI_MEMBER(ResourceInfo, "subRscId", subRscId, false),
    TOLVI_MEMBER(ResourceInfo, "tags", tags, false),
    TOLVI_MEMBER(ResourceInfo, "parentRscId", parentRscId, false),
    TOLVI_NESTED(ResourceInfo, "parameterInfo", parameterInfo, hasParameterInfo),
    TOLVI_NESTED(ResourceInfo, "registerInfo", registerInfo, hasRegisterInfo),
};

const MemberSpec<ParameterInfo> kParameterInfo[] = {
    TOLVI_MEMBER(ParameterInfo, "defaultData", defaultData, false),
    TOLVI_MEMBER(ParameterInfo, "defaultString", defaultString, false),
    TOLVI_MEMBER(ParameterInfo, "min", min, false),
    TOLVI_MEMBER(ParameterInfo, "max", max, false),
    TOLVI_MEMBER(ParameterInfo, "initOnly", initOnly, false),
    TOLVI_MEMBER(ParameterInfo, "topology", topology, false),
};

const MemberSpec<RegisterInfo> kRegisterInfo[] = {
    TOLVI_NESTED(RegisterInfo, "canonicalRn", canonicalRn, hasCanonicalRn),
    TOLVI_MEMBER(RegisterInfo, "lsbOffset", lsbOffset, false),
    TOLVI_MEMBER(RegisterInfo, "writeMask", writeMask, false),
    TOLVI_MEMBER(RegisterInfo, "resetData", resetData, false),
    TOLVI_MEMBER(RegisterInfo, "resetString", resetString, false),
    TOLVI_NESTED(RegisterInfo, "addressOffset", addressOffset, hasAddressOffset),
};

const MemberSpec<EnumElementInfo> kEnumElementInfo[] = {
    TOLVI_MEMBER(EnumElementInfo, "value", value, true),
    TOLVI_MEMBER(EnumElementInfo, "symbol", symbol, false),
    TOLVI_MEMBER(EnumElementInfo, "description", description, false),
};

const MemberSpec<InstanceInfo> kInstanceInfo[] = {
    TOLVI_MEMBER(InstanceInfo, "instId", instId, true),
    TOLVI_MEMBER(InstanceInfo, "instName", instName, true),
    TOLVI_MEMBER(InstanceInfo, "properties", properties, false),
};

const MemberSpec<CppInterfacePointer> kCppInterfacePointer[] = {
    TOLVI_MEMBER(CppInterfacePointer, "pointer", pointer, true),
    TOLVI_MEMBER(CppInterfacePointer, "typeidName", typeidName, true),
    TOLVI_MEMBER(CppInterfacePointer, "typeidHashCode", typeidHashCode, true),
    TOLVI_MEMBER(CppInterfacePointer, "sizeof", sizeOf, true),
    TOLVI_MEMBER(CppInterfacePointer, "pid", pid, true),
};

// Read in this order, so that the first faulty member in it decides the error.
const MemberSpec<EventSourceInfo> kEventSourceInfo[] = {
    TOLVI_MEMBER(EventSourceInfo, "name", name, true),
    TOLVI_MEMBER(EventSourceInfo, "fields", fields, true),
    TOLVI_MEMBER(EventSourceInfo, "evSrcId", evSrcId, true),
    TOLVI_MEMBER(EventSourceInfo, "description", description, false),
    TOLVI_MEMBER(EventSourceInfo, "format", format, false),
    TOLVI_MEMBER(EventSourceInfo, "counter", counter, false),
    TOLVI_MEMBER(EventSourceInfo, "hasSideEffects", hasSideEffects, false),
    TOLVI_MEMBER(EventSourceInfo, "options", options, false),
};

const MemberSpec<EventSourceFieldInfo> kEventSourceFieldInfo[] = {
    TOLVI_MEMBER(EventSourceFieldInfo, "name", name, true),
    TOLVI_MEMBER(EventSourceFieldInfo, "type", type, true),
    TOLVI_MEMBER(EventSourceFieldInfo, "size", size, true),
    TOLVI_MEMBER(EventSourceFieldInfo, "description", description, false),
    TOLVI_MEMBER(EventSourceFieldInfo, "enums", enums, false),
};

const MemberSpec<ArgumentInfo> kArgumentInfo[] = {
    TOLVI_MEMBER(ArgumentInfo, "type", type, true),
    TOLVI_MEMBER(ArgumentInfo, "description", description, false),
    TOLVI_MEMBER(ArgumentInfo, "enums", enums, false),
    TOLVI_MEMBER(ArgumentInfo, "optional", optional, false),
    TOLVI_MEMBER(ArgumentInfo, "defval", defval, false),
};
// clang-format on

#undef TOLVI_MEMBER
#undef TOLVI_NESTED

} // namespace

void readResourceInfo(TolviU64JsonReader& reader, ResourceInfo& out) {
    readRecord(reader, out, kResourceInfo);
}
void readParameterInfo(TolviU64JsonReader& reader, ParameterInfo& out) {
    readRecord(reader, out, kParameterInfo);
}
void readRegisterInfo(TolviU64JsonReader& reader, RegisterInfo& out) {
    readRecord(reader, out, kRegisterInfo);
}
void readEnumElementInfo(TolviU64JsonReader& reader, EnumElementInfo& out) {
    readRecord(reader, out, kEnumElementInfo);
}
void readInstanceInfo(TolviU64JsonReader& reader, InstanceInfo& out) {
    readRecord(reader, out, kInstanceInfo);
}
void readCppInterfacePointer(TolviU64JsonReader& reader, CppInterfacePointer& out) {
    readRecord(reader, out, kCppInterfacePointer);
    out.answeredByLocalInstance = false;
}
void readEventSourceInfo(TolviU64JsonReader& reader, EventSourceInfo& out) {
    readRecord(reader, out, kEventSourceInfo);
}
void readEventSourceFieldInfo(TolviU64JsonReader& reader, EventSourceFieldInfo& out) {
    readRecord(reader, out, kEventSourceFieldInfo);
}
void readArgumentInfo(TolviU64JsonReader& reader, ArgumentInfo& out) {
    readRecord(reader, out, kArgumentInfo);
}
void readArgumentInfoMap(TolviU64JsonReader& reader, std::map<std::string, ArgumentInfo>& out) {
    readMap(reader, out, [](TolviU64JsonReader& r, ArgumentInfo& v) { readArgumentInfo(r, v); });
}
void readObjectAsMap(TolviU64JsonReader& reader, TolviValueMap& out) {
    readMap(reader, out, [](TolviU64JsonReader& r, TolviValue& v) { r.readValue(v); });
}
void readInstanceInfoList(TolviU64JsonReader& reader, std::vector<InstanceInfo>& out) {
    readList(reader, out, &readInstanceInfo);
}

uint64_t CppInterfacePointer::currentProcessId() {
    return impl::getProcessId();
}

EventSourceFieldInfo& EventSourceInfo::addField(const std::string& fieldName, const std::string& fieldType,
                                                uint64_t sizeInBytes, const std::string& fieldDescription) {
    fields.emplace_back();
    EventSourceFieldInfo& f = fields.back();
    f.name = fieldName;
    f.type = fieldType;
    f.size = sizeInBytes;
    f.description = fieldDescription;
    return f;
}

void EventSourceInfo::addEnumElement(uint64_t value, const std::string& symbol,
                                     const std::string& elementDescription) {
    if (fields.empty()) throw TolviInternalError("EventSourceInfo has no fields to add an enum element to.");
    EnumElementInfo e;
    e.value = TolviValue::makeU64(value);
    e.symbol = symbol;
    e.description = elementDescription;
    fields.back().enums.push_back(std::move(e));
}

namespace {

// The member's value through `read`, renamed like a record member on a type mismatch.
template <typename T, typename F>
void memberOrDefault(TolviU64JsonObjectReader& object, const TolviPackedString& key, T& out, bool& found,
                     const T& defaultValue, F read) {
    found = object.findMember(key);
    if (!found) {
        out = defaultValue;
        return;
    }
    TolviU64JsonReader value(object.reader->cur, object.objectEnd);
    try {
        read(value, out);
    } catch (TolviErrorTypeMismatch& e) {
        e.setMemberNameData(key);
        throw;
    }
}

} // namespace

bool getMemberBoolOrDefault(TolviU64JsonObjectReader& object, const TolviPackedString& key, bool& out,
                            bool& found, bool defaultValue) {
    memberOrDefault(object, key, out, found, defaultValue,
                    [](TolviU64JsonReader& r, bool& v) { readInto(r, v); });
    return out;
}

void getMemberU64ArrayOrDefault(TolviU64JsonObjectReader& object, const TolviPackedString& key,
                                std::vector<uint64_t>& out, bool& found,
                                const std::vector<uint64_t>& defaultValue) {
    memberOrDefault(object, key, out, found, defaultValue,
                    [](TolviU64JsonReader& r, std::vector<uint64_t>& v) { readInto(r, v); });
}

void getMemberMapOrDefault(TolviU64JsonObjectReader& object, const TolviPackedString& key, TolviValueMap& out,
                           bool& found, const TolviValueMap& defaultValue) {
    memberOrDefault(object, key, out, found, defaultValue,
                    [](TolviU64JsonReader& r, TolviValueMap& v) { readInto(r, v); });
}

void getMemberEnumListOrDefault(TolviU64JsonObjectReader& object, const TolviPackedString& key,
                                std::vector<EnumElementInfo>& out, bool& found,
                                const std::vector<EnumElementInfo>& defaultValue) {
    memberOrDefault(object, key, out, found, defaultValue,
                    [](TolviU64JsonReader& r, std::vector<EnumElementInfo>& v) { readInto(r, v); });
}

void getMemberFieldList(TolviU64JsonObjectReader& object, const TolviPackedString& key,
                        std::vector<EventSourceFieldInfo>& out) {
    if (!object.findMember(key)) throw TolviErrorUnknownMember(key);
    TolviU64JsonReader value(object.reader->cur, object.objectEnd);
    try {
        readInto(value, out);
    } catch (TolviErrorTypeMismatch& e) {
        e.setMemberNameData(key);
        throw;
    }
}

// ---- the instance registry's list ----

namespace {

int32_t fetchProperties(TolviCaller& caller, std::vector<InstanceInfo>& list) {
    for (InstanceInfo& info : list) {
        TolviRequest request("instance_getProperties", info.instId);
        if (TolviInstance::callFunction(*caller.context, request, caller.throwOnError)) {
            readObjectAsMap(request.result, info.properties);
        } else if (request.errorCode != E_ok) {
            return request.errorCode;
        }
    }
    return E_ok;
}

} // namespace

int32_t TolviInstance::instanceRegistryGetList(std::vector<InstanceInfo>& list, const std::string& prefix,
                                               bool getProperties) {
    return instanceRegistryGetList(defaultCaller(), list, prefix, getProperties);
}

int32_t TolviInstance::instanceRegistryGetList(TolviCaller& caller, std::vector<InstanceInfo>& list,
                                               const std::string& prefix, bool getProperties) {
    TolviRequest request("instanceRegistry_getList", 0);
    if (!prefix.empty()) request.params().addMemberString("prefix", prefix);
    if (getProperties) request.params().addMemberBool("getProperties", true);
    int32_t code = E_ok;
    if (callFunction(*caller.context, request, caller.throwOnError)) {
        readInstanceInfoList(request.result, list);
    } else {
        code = request.errorCode;
        if (!getProperties) return code;
    }
    if (!getProperties) return code;
    if (code == E_unsupported_argument_name) {
        const int32_t plain = instanceRegistryGetList(caller, list, prefix, false);
        if (plain != E_ok) return plain;
        if (list.empty()) return E_ok;
        return fetchProperties(caller, list);
    }
    if (code != E_ok) return code;
    if (list.empty() || !list.front().properties.empty()) return E_ok;
    return fetchProperties(caller, list);
}

} // namespace r0main
} // namespace tolvi
