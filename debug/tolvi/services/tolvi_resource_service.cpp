/*
 * Keeps an instance's resources and their groups and answers a debugger's calls to list, describe,
 * read and write them. The model first calls beginResourceGroup and then addResource, which gives
 * each resource its position in resources_ as id; groups hold just those ids. attachTo registers
 * the handlers with the instance's decoder. Reads and writes turn ids into entries and call their
 * delegates in request order, gathering delegate failures as pairs of id and code beside the
 * results.
 */
#include "debug/tolvi/services/tolvi_resource_service.h"

#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

namespace tolvi {
namespace r0main {

namespace {

const char kTolviResourceServiceClassName[] = "TolviInstanceResource";
const char kUnknownId[] = "Unknown resource id.";
const char kUnknownGroup[] = "Unknown resource group.";

uint32_t notImplementedRead(void*, const ResourceInfo&, ResourceReadResult&) {
    return E_not_implemented;
}
uint32_t notImplementedWrite(void*, const ResourceInfo&, const ResourceWriteValue&) {
    return E_not_implemented;
}

// Number of 64-bit words a value takes, rounded up: 0 bits give 0, 64 give 1 and 65 give 2. Reads
// and writes both use it to place values in the data array.
uint64_t valueWords(const ResourceInfo& info) {
    return info.bitWidth / 64 + (info.bitWidth % 64 != 0 ? 1 : 0);
}

bool isString(const ResourceInfo& info) {
    return info.type == "string";
}

} // namespace

// Gives a new entry callable delegates, so handleRead and handleWrite need no null test; a
// delegate that is not replaced reports E_not_implemented for its resource.
ResourceEntry::ResourceEntry() {
    readDelegate.function = &notImplementedRead;
    writeDelegate.function = &notImplementedWrite;
}

TolviInstanceResource::TolviInstanceResource(TolviInstance* instance)
    : log_("unattached TolviInstanceResource") {
    if (instance) attachTo(instance);
}

void TolviInstanceResource::attachTo(TolviInstance* instance) {
    instance_ = instance;
    log_.name = instance->getInstanceName();
    TolviFunctionDecoder& decoder = instance->decoder();
    decoder.registerFunction(this, "resource_getList", &TolviInstanceResource::handleGetList,
                             kTolviResourceServiceClassName);
    decoder.registerFunction(this, "resource_getListOfResourceGroups",
                             &TolviInstanceResource::handleGetListOfResourceGroups,
                             kTolviResourceServiceClassName);
    decoder.registerFunction(this, "resource_getResourceInfo", &TolviInstanceResource::handleGetResourceInfo,
                             kTolviResourceServiceClassName);
    decoder.registerFunction(this, "resource_read", &TolviInstanceResource::handleRead,
                             kTolviResourceServiceClassName);
    decoder.registerFunction(this, "resource_write", &TolviInstanceResource::handleWrite,
                             kTolviResourceServiceClassName);
}

// Opens a group for the addResource calls that follow. A known name reopens its group: description
// and cname stay as first given, and just the current group and the next sub id change.
void TolviInstanceResource::beginResourceGroup(const std::string& name, const std::string& description,
                                               uint64_t subRscIdStart, const std::string& cname) {
    auto found = groupsByName_.find(name);
    if (found == groupsByName_.end()) {
        ResourceGroupInfo group;
        group.name = name;
        group.cname = cname.empty() ? toIdentifierName(name) : cname;
        group.description = description;
        groups_.push_back(std::move(group));
        found = groupsByName_.emplace(name, groups_.size() - 1).first;
    }
    currentGroup_ = found->second;
    nextSubRscId_ = subRscIdStart;
}

// Adds a resource to the current group. Sub ids count up from the group's start, so a start of 4
// gives 4, 5, 6, while a start of kNone gives kNone to each.
ResourceEntry& TolviInstanceResource::addResource(const std::string& type, const std::string& name,
                                                  const std::string& description) {
    if (currentGroup_ == kNoGroup)
        throw TolviInternalError("Please call TolviInstanceResource::beginResourceGroup() before calling "
                                 "addResource(). All resources must be in (at least one) resource group.");
    ResourceEntry entry;
    // Must equal the position in resources_, because findResource and the handlers index with the
    // id directly.
    entry.info.rscId = resources_.size();
    entry.info.name = name;
    entry.info.cname = toIdentifierName(name);
    entry.info.description = description;
    entry.info.type = type;
    entry.info.subRscId = nextSubRscId_;
    resources_.push_back(std::move(entry));
    groups_[currentGroup_].rscIds.push_back(resources_.back().info.rscId);
    if (nextSubRscId_ != kNone) ++nextSubRscId_;
    return resources_.back();
}

void TolviInstanceResource::setTag(uint64_t rscId, const std::string& tagName) {
    ResourceEntry* entry = findResource(rscId);
    if (!entry)
        throw TolviInternalError("TolviInstanceResource::setTag(): unknown resource id " +
                                 std::to_string(rscId));
    entry->info.tags[tagName] = TolviValue::makeBool(true);
}

ResourceEntry* TolviInstanceResource::findResource(uint64_t rscId) {
    return rscId < resources_.size() ? &resources_[size_t(rscId)] : nullptr;
}

void TolviInstanceResource::sendResult(TolviReceivedRequest& request) {
    if (instance_) instance_->decoder().sendResponse(request);
}

void TolviInstanceResource::sendError(TolviReceivedRequest& request, TolviErrorCode code,
                                      const std::string& message) {
    request.setErrorResponse(code, message, std::string());
    sendResult(request);
}

// Both filters may be given together, and a resource must then match both: a known rscId outside
// the group gives an empty list, not an error. Unknown ids and groups are refused before the
// result is begun. Hidden resources are left out even when asked for by id.
void TolviInstanceResource::handleGetList(TolviReceivedRequest& request) {
    uint64_t rscId = 0;
    const bool hasRscId = request.getOptionalArgU64("rscId", rscId);
    const bool hasGroup = request.request->params->findMember("group");
    std::string groupName;
    if (hasGroup) request.getArgString("group", groupName);
    if (hasRscId && rscId >= resources_.size()) return sendError(request, E_unknown_resource_id, kUnknownId);
    const ResourceGroupInfo* group = nullptr;
    if (hasGroup) {
        auto found = groupsByName_.find(groupName);
        if (found == groupsByName_.end()) return sendError(request, E_unknown_resource_group, kUnknownGroup);
        group = &groups_[found->second];
    }
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter array = TolviU64JsonWriter::openArray(out);
    auto add = [&](const ResourceEntry& e) {
        if (e.info.isHidden) return;
        appendResourceInfo(out, e.info);
        array.incrementCount();
    };
    if (group) {
        for (uint64_t id : group->rscIds)
            if (!hasRscId || id == rscId) add(resources_[size_t(id)]);
    } else {
        for (const ResourceEntry& e : resources_)
            if (!hasRscId || e.info.rscId == rscId) add(e);
    }
    array.closeArray();
    sendResult(request);
}

void TolviInstanceResource::handleGetListOfResourceGroups(TolviReceivedRequest& request) {
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter array = TolviU64JsonWriter::openArray(out);
    for (const ResourceGroupInfo& group : groups_) {
        // Hidden ids are filtered into a separate list, so the stored group stays complete. A
        // group whose resources are all hidden is still listed, with no ids.
        std::vector<uint64_t> visible;
        for (uint64_t id : group.rscIds)
            if (!resources_[size_t(id)].info.isHidden) visible.push_back(id);
        appendResourceGroupInfo(out, group, visible);
        array.incrementCount();
    }
    array.closeArray();
    sendResult(request);
}

// The search does not stop at the first hit, so of two resources with the same name in the group
// the one added last is answered. Hidden ones are found too.
void TolviInstanceResource::handleGetResourceInfo(TolviReceivedRequest& request) {
    std::string name;
    std::string groupName;
    request.getArgString("name", name);
    request.getArgString("group", groupName);
    auto found = groupsByName_.find(groupName);
    if (found == groupsByName_.end()) return sendError(request, E_unknown_resource_group, kUnknownGroup);
    const ResourceEntry* candidate = nullptr;
    for (uint64_t id : groups_[found->second].rscIds)
        if (resources_[size_t(id)].info.name == name) candidate = &resources_[size_t(id)];
    if (!candidate) return sendError(request, E_unknown_resource_name, "Unknown resource name.");
    appendResourceInfo(request.beginResult(), candidate->info);
    sendResult(request);
}

// Reads the resources one by one into shared arrays, and a failing delegate does not stop the ones
// after it. An unknown id refuses the whole request, by which time the delegates of the ids before
// it have already run.
void TolviInstanceResource::handleRead(TolviReceivedRequest& request) {
    std::vector<uint64_t> rscIds;
    request.getArgU64Array("rscIds", rscIds);
    ResourceReadResult r;
    for (uint64_t id : rscIds) {
        if (id >= resources_.size()) return sendError(request, E_unknown_resource_id, kUnknownId);
        const ResourceEntry& e = resources_[size_t(id)];
        const bool s = isString(e.info);
        const size_t n = size_t(valueWords(e.info));
        const size_t d = r.data.size();
        const size_t strings = r.strings.size();
        const size_t u = r.undefinedBits.size();
        const uint32_t code = e.readDelegate.function(e.readDelegate.object, e.info, r);
        if (code != 0) {
            r.error.push_back(id);
            r.error.push_back(code);
            if (s)
                r.strings.resize(strings);
            else
                r.data.resize(d);
            r.undefinedBits.resize(u);
        }
        // Whatever the delegate appended, the resource takes exactly its own place.
        if (s) {
            r.strings.resize(strings + 1);
        } else {
            const size_t t = d + n;
            // Pads with zero words or cuts, so later resources keep their place. After a one-word
            // resource, a failing two-word one has its data cut back to 1 word and then grown to
            // 3, the last two being 0.
            r.data.resize(t);
            // undefinedBits stays empty until a delegate reports some and is then kept as long as
            // data. If the first word had none and the next resource adds two, one zero goes in
            // front and the size becomes 3.
            if (!r.undefinedBits.empty() && r.undefinedBits.size() != t) {
                // The resources before had no undefined bits.
                if (u == 0) r.undefinedBits.insert(r.undefinedBits.begin(), d, 0);
                r.undefinedBits.resize(t);
            }
        }
    }
    appendResourceReadResult(request.beginResult(), r);
    sendResult(request);
}

// Goes over the ids twice, and both passes must step cursor and stringIndex alike. A failing
// delegate is recorded and the later writes still go ahead. Surplus data or strings are ignored.
void TolviInstanceResource::handleWrite(TolviReceivedRequest& request) {
    std::vector<uint64_t> rscIds;
    std::vector<uint64_t> data;
    std::vector<std::string> strings;
    request.getArgU64Array("rscIds", rscIds);
    request.getArgU64Array("data", data);
    request.getOptionalArgStringArray("strings", strings);

    // Every id and every value is checked before anything is written: a refused write changes nothing.
    size_t cursor = 0;
    size_t stringIndex = 0;
    for (uint64_t id : rscIds) {
        if (id >= resources_.size()) return sendError(request, E_unknown_resource_id, kUnknownId);
        const ResourceInfo& info = resources_[size_t(id)].info;
        const uint64_t n = valueWords(info);
        if (isString(info)) {
            if (stringIndex >= strings.size())
                return sendError(request, E_data_size_error, "Not enough strings for specified resources.");
            ++stringIndex;
        } else {
            // A noValue resource needs no data yet moves the cursor by its width, perhaps past the
            // end. That is tested first, because the subtraction would wrap: one data word and a
            // 128-bit noValue leave the cursor at 2, above size 1.
            if (info.type != "noValue" && (cursor > data.size() || n > data.size() - cursor))
                return sendError(request, E_data_size_error, "Not enough data for specified resources.");
            cursor += size_t(n);
        }
    }

    ResourceWriteResult result;
    cursor = 0;
    stringIndex = 0;
    for (uint64_t id : rscIds) {
        const ResourceEntry& e = resources_[size_t(id)];
        ResourceWriteValue value;
        if (isString(e.info))
            value.str = &strings[stringIndex++];
        else if (e.info.type != "noValue")
            value.data = data.data() + cursor;
        const uint32_t code = e.writeDelegate.function(e.writeDelegate.object, e.info, value);
        // Notified after each write, also a failed one, as the delegate may have changed state
        // before it failed.
        if (instance_) instance_->notifyStateChanged();
        if (code != 0) {
            result.error.push_back(id);
            result.error.push_back(code);
        }
        if (!isString(e.info)) cursor += size_t(valueWords(e.info));
    }
    appendResourceWriteResult(request.beginResult(), result);
    sendResult(request);
}

} // namespace r0main
} // namespace tolvi
