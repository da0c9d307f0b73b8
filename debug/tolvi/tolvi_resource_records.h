#pragma once
// Resource groups, read and write results, and the writers of every resource record.  What these
// writers produce is what every client reads: members appear in a fixed order, each only under its
// condition, and an absent member is never written as Null or as an empty value.

#include "debug/tolvi/tolvi_records.h"
#include "debug/tolvi/tolvi_u64json_writer.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

struct ResourceGroupInfo {
    std::string name;
    std::string cname;
    std::string description;
    // In the order the resources were added.
    std::vector<uint64_t> rscIds;
};

struct ResourceReadResult {
    std::vector<uint64_t> data;
    std::vector<std::string> strings;
    // Parallel to data when present.
    std::vector<uint64_t> undefinedBits;
    // Pairs (rscId, error code).
    std::vector<uint64_t> error;
};

struct ResourceWriteResult {
    std::vector<uint64_t> error;
};

// Each appends one complete Object at the current position of the buffer.
void appendResourceInfo(TolviU64Buffer& buffer, const ResourceInfo& info);
void appendParameterInfo(TolviU64Buffer& buffer, const ParameterInfo& info);
void appendRegisterInfo(TolviU64Buffer& buffer, const RegisterInfo& info);
void appendResourceReadResult(TolviU64Buffer& buffer, const ResourceReadResult& result);
void appendResourceWriteResult(TolviU64Buffer& buffer, const ResourceWriteResult& result);
// visibleRscIds: the group's ids without those of hidden resources.
void appendResourceGroupInfo(TolviU64Buffer& buffer, const ResourceGroupInfo& group,
                             const std::vector<uint64_t>& visibleRscIds);
// A String member of an open object: the name, the string, and one more in the count.
void appendStringMember(TolviU64Buffer& buffer, TolviU64JsonWriter& object, const TolviPackedString& name,
                        const std::string& text);

// Client side: fills fullName and fullCname of every record from its parents in the same list (a
// record without an rscId is qualified but is no one's parent).  A
// record whose parent is not in the list keeps its own names; cycles of parents end.
void indexResourceInfoList(std::vector<ResourceInfo>& list);

// Client side: the results of resource_read and resource_getListOfResourceGroups.  A missing
// mandatory member throws TolviErrorUnknownMember, a mistyped one TolviErrorTypeMismatch naming it.
void readResourceReadResult(TolviU64JsonReader& reader, ResourceReadResult& out);
void readResourceGroupInfo(TolviU64JsonReader& reader, ResourceGroupInfo& out);

// What a client keeps of one target's resources.  Filled once; only emptied with the whole cache.
struct ResourceCache {
    // Every name a resource can be found under; a later key insertion overwrites.
    std::map<std::string, uint64_t> nameIndex;
    // Specifications already resolved through nameIndex.
    std::map<std::string, uint64_t> specCache;
    std::vector<ResourceGroupInfo> groups;
    // The target's list, then resources found by group-qualified lookups.
    std::vector<ResourceInfo> resources;
    std::map<uint64_t, uint64_t> resourceIdToIndex;
};

} // namespace r0main
} // namespace tolvi
