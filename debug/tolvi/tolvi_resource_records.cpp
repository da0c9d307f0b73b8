#include "debug/tolvi/tolvi_resource_records.h"

#include "debug/tolvi/tolvi_errors.h"

#include <unordered_map>

namespace tolvi {
namespace r0main {

namespace {

constexpr uint64_t kNone = ~uint64_t(0);

void addU64ArrayMember(TolviU64JsonWriter& object, const TolviPackedString& name,
                       const std::vector<uint64_t>& words) {
    object.buf->appendPackedString(name);
    object.buf->appendU64Array(words.data(), words.size());
    object.incrementCount();
}

void addStringIfNotEmpty(TolviU64JsonWriter& object, const TolviPackedString& name, const std::string& text) {
    if (!text.empty()) appendStringMember(*object.buf, object, name, text);
}

void addU64ArrayIfNotEmpty(TolviU64JsonWriter& object, const TolviPackedString& name,
                           const std::vector<uint64_t>& words) {
    if (!words.empty()) addU64ArrayMember(object, name, words);
}

void appendEnumElement(TolviU64Buffer& buffer, const EnumElementInfo& e) {
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(buffer);
    object.addMemberValue(TolviPackedString("value"), e.value);
    addStringIfNotEmpty(object, "symbol", e.symbol);
    addStringIfNotEmpty(object, "description", e.description);
    object.closeObject();
}

} // namespace

void appendStringMember(TolviU64Buffer& buffer, TolviU64JsonWriter& object, const TolviPackedString& name,
                        const std::string& text) {
    buffer.appendPackedString(name);
    buffer.appendString(text);
    object.incrementCount();
}

void appendResourceInfo(TolviU64Buffer& buffer, const ResourceInfo& info) {
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(buffer);
    // A parameter description outside any table has no id to give.
    if (!(info.hasParameterInfo && info.rscId == kNone)) object.addMemberU64("rscId", info.rscId);
    appendStringMember(buffer, object, "name", info.name);
    appendStringMember(buffer, object, "cname", info.cname);
    addStringIfNotEmpty(object, "description", info.description);
    addStringIfNotEmpty(object, "format", info.format);
    object.addMemberU64("bitWidth", info.bitWidth);
    addStringIfNotEmpty(object, "type", info.type);
    if (!info.enums.empty()) {
        TolviU64JsonWriter array = object.addMemberArray("enums");
        for (const EnumElementInfo& e : info.enums) {
            appendEnumElement(buffer, e);
            array.incrementCount();
        }
        array.closeArray();
    }
    addStringIfNotEmpty(object, "rwMode", info.rwMode);
    if (info.subRscId != kNone) object.addMemberU64("subRscId", info.subRscId);
    if (!info.tags.empty()) {
        TolviU64JsonWriter tags = object.addMemberObject("tags");
        for (const auto& tag : info.tags)
            tags.addMemberValue(tag.first, tag.second);
        tags.closeObject();
    }
    if (info.parentRscId != kNone) object.addMemberU64("parentRscId", info.parentRscId);
    if (info.hasParameterInfo) {
        buffer.appendPackedString("parameterInfo");
        appendParameterInfo(buffer, info.parameterInfo);
        object.incrementCount();
    }
    if (info.hasRegisterInfo) {
        buffer.appendPackedString("registerInfo");
        appendRegisterInfo(buffer, info.registerInfo);
        object.incrementCount();
    }
    object.closeObject();
}

void appendParameterInfo(TolviU64Buffer& buffer, const ParameterInfo& info) {
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(buffer);
    addU64ArrayIfNotEmpty(object, "defaultData", info.defaultData);
    addStringIfNotEmpty(object, "defaultString", info.defaultString);
    addU64ArrayIfNotEmpty(object, "min", info.min);
    addU64ArrayIfNotEmpty(object, "max", info.max);
    if (info.initOnly) object.addMemberBool("initOnly", true);
    if (info.topology) object.addMemberBool("topology", true);
    object.closeObject();
}

void appendRegisterInfo(TolviU64Buffer& buffer, const RegisterInfo& info) {
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(buffer);
    if (info.hasCanonicalRn) object.addMemberU64("canonicalRn", info.canonicalRn);
    if (info.lsbOffset != kNone) object.addMemberU64("lsbOffset", info.lsbOffset);
    addU64ArrayIfNotEmpty(object, "writeMask", info.writeMask);
    addU64ArrayIfNotEmpty(object, "resetData", info.resetData);
    addStringIfNotEmpty(object, "resetString", info.resetString);
    if (info.hasAddressOffset) object.addMemberU64("addressOffset", info.addressOffset);
    object.closeObject();
}

void appendResourceReadResult(TolviU64Buffer& buffer, const ResourceReadResult& result) {
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(buffer);
    addU64ArrayMember(object, "data", result.data);
    if (!result.strings.empty()) {
        TolviU64JsonWriter array = object.addMemberArray("strings");
        for (const std::string& s : result.strings) {
            buffer.appendString(s);
            array.incrementCount();
        }
        array.closeArray();
    }
    addU64ArrayIfNotEmpty(object, "undefinedBits", result.undefinedBits);
    addU64ArrayIfNotEmpty(object, "error", result.error);
    object.closeObject();
}

void appendResourceWriteResult(TolviU64Buffer& buffer, const ResourceWriteResult& result) {
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(buffer);
    addU64ArrayIfNotEmpty(object, "error", result.error);
    object.closeObject();
}

void appendResourceGroupInfo(TolviU64Buffer& buffer, const ResourceGroupInfo& group,
                             const std::vector<uint64_t>& visibleRscIds) {
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(buffer);
    appendStringMember(buffer, object, "name", group.name);
    appendStringMember(buffer, object, "cname", group.cname);
    addStringIfNotEmpty(object, "description", group.description);
    addU64ArrayMember(object, "resourceList", visibleRscIds);
    object.closeObject();
}

namespace {

struct Qualifier {
    std::vector<ResourceInfo>& list;
    std::unordered_map<uint64_t, size_t> index;
    std::vector<bool> visited;

    // Iterative, so that a long chain of parents cannot exhaust the stack.
    void qualify(size_t first) {
        std::vector<size_t> chain;
        size_t i = first;
        for (;;) {
            if (visited[i]) break;
            visited[i] = true;
            auto parent = index.find(list[i].parentRscId);
            if (list[i].parentRscId == kNone || parent == index.end()) break;
            chain.push_back(i);
            i = parent->second;
        }
        // Parents are complete from here on: prefix them, nearest to the root first.
        while (!chain.empty()) {
            ResourceInfo& r = list[chain.back()];
            const ResourceInfo& p = list[index.at(r.parentRscId)];
            r.fullName = p.fullName + "." + r.fullName;
            r.fullCname = p.fullCname + "_" + r.fullCname;
            chain.pop_back();
        }
    }
};

} // namespace

void indexResourceInfoList(std::vector<ResourceInfo>& list) {
    Qualifier q{list, {}, std::vector<bool>(list.size(), false)};
    // Every record starts from its own names; only those with an id can be parents.
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].fullName = list[i].name;
        list[i].fullCname = list[i].cname;
        if (list[i].rscId != kNone) q.index[list[i].rscId] = i;
    }
    for (size_t i = 0; i < list.size(); ++i)
        q.qualify(i);
}

namespace {

// The member's value read by read, or false when it is absent; a wrong type names the member.
template <typename F>
bool readMember(TolviU64JsonReader& reader, TolviU64JsonObjectReader& object, const TolviPackedString& key,
                bool mandatory, F read) {
    if (!object.findMember(key)) {
        if (mandatory) throw TolviErrorUnknownMember(key);
        return false;
    }
    TolviU64JsonReader value(reader.cur, object.objectEnd);
    try {
        read(value);
    } catch (TolviErrorTypeMismatch& e) {
        e.setMemberNameData(key);
        throw;
    }
    return true;
}

void readStringListTolviResourceRecords(TolviU64JsonReader& reader, std::vector<std::string>& out) {
    TolviU64JsonArrayReader array = reader.openArray();
    TolviU64JsonReader elements = array.elements();
    std::vector<std::string> read;
    for (uint64_t i = 0; i < array.elementCount; ++i)
        read.push_back(elements.readString());
    out = std::move(read);
}

} // namespace

void readResourceReadResult(TolviU64JsonReader& reader, ResourceReadResult& out) {
    TolviU64JsonObjectReader object = reader.openObject();
    ResourceReadResult read;
    readMember(reader, object, "data", true, [&](TolviU64JsonReader& r) { r.readU64Array(read.data); });
    readMember(reader, object, "strings", false,
               [&](TolviU64JsonReader& r) { readStringListTolviResourceRecords(r, read.strings); });
    readMember(reader, object, "undefinedBits", false,
               [&](TolviU64JsonReader& r) { r.readU64Array(read.undefinedBits); });
    readMember(reader, object, "error", false, [&](TolviU64JsonReader& r) { r.readU64Array(read.error); });
    out = std::move(read);
}

void readResourceGroupInfo(TolviU64JsonReader& reader, ResourceGroupInfo& out) {
    TolviU64JsonObjectReader object = reader.openObject();
    ResourceGroupInfo read;
    readMember(reader, object, "name", true, [&](TolviU64JsonReader& r) { read.name = r.readString(); });
    readMember(reader, object, "cname", true, [&](TolviU64JsonReader& r) { read.cname = r.readString(); });
    readMember(reader, object, "description", false,
               [&](TolviU64JsonReader& r) { read.description = r.readString(); });
    readMember(reader, object, "resourceList", true,
               [&](TolviU64JsonReader& r) { r.readU64Array(read.rscIds); });
    out = std::move(read);
}

} // namespace r0main
} // namespace tolvi
