// Client side of other instances' resources: named by specification, read and written one at a time.

#include "debug/tolvi/tolvi_call_stubs.h"
#include "debug/tolvi/tolvi_conversions.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_resource_records.h"
#include "debug/tolvi/tolvi_text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace tolvi {
namespace r0main {

namespace {

[[noreturn]] void throwNoMatch(const std::string& spec) {
    throw TolviErrorExceptionString(E_unknown_resource_name,
                                    "resourceSpec '" + spec + "' does not match any resource", std::string());
}

std::string qualifiedName(const ResourceInfo& info) {
    return info.groupName + "." + (info.fullName.empty() ? info.name : info.fullName);
}

// The whole text as one number in the bases strtoull takes with base 0; false for anything else.
bool parseWholeNumber(const std::string& text, uint64_t& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end != text.c_str() + text.size()) return false;
    value = v;
    return true;
}

ResourceReadResult readOne(TolviCallState& state, uint64_t target, uint64_t rscId) {
    TolviRequest request("resource_read", target);
    TolviU64JsonWriter params = request.params();
    params.buf->appendPackedString("rscIds");
    params.buf->appendU64Array(&rscId, 1);
    params.incrementCount();
    TolviInstance::callFunction(state, request, true);
    ResourceReadResult result;
    readResourceReadResult(request.result, result);
    return result;
}

} // namespace

ResourceCache& TolviInstance::getResourceCache(uint64_t target) {
    return resourceCaches_[target];
}

ResourceCache& TolviInstance::fetchResourceList(uint64_t target) {
    ResourceCache& cache = getResourceCache(target);
    if (!cache.resources.empty()) return cache;

    {
        TolviRequest request("resource_getListOfResourceGroups", target);
        callFunction(callState_, request, true);
        TolviU64JsonArrayReader array = request.result.openArray();
        TolviU64JsonReader elements = array.elements();
        // The count is the peer's word: records are added as they are read, never allocated ahead.
        for (uint64_t i = 0; i < array.elementCount; ++i) {
            if (i == cache.groups.size()) cache.groups.emplace_back();
            readResourceGroupInfo(elements, cache.groups[size_t(i)]);
        }
        cache.groups.resize(size_t(array.elementCount));
    }
    {
        TolviRequest request("resource_getList", target);
        callFunction(callState_, request, true);
        TolviU64JsonArrayReader array = request.result.openArray();
        TolviU64JsonReader elements = array.elements();
        // Read aside: a list that fails half-way must leave the cache empty, to be fetched again.
        std::vector<ResourceInfo> resources;
        for (uint64_t i = 0; i < array.elementCount; ++i) {
            resources.emplace_back();
            readResourceInfo(elements, resources.back());
        }
        cache.resources = std::move(resources);
    }
    indexResourceInfoList(cache.resources);

    for (size_t i = 0; i < cache.resources.size(); ++i) {
        const ResourceInfo& info = cache.resources[i];
        cache.resourceIdToIndex[info.rscId] = i;
        cache.nameIndex[info.fullName] = info.rscId;
        for (const auto& tag : info.tags)
            cache.nameIndex["tag:" + tag.first] = info.rscId;
        cache.nameIndex["crn:" + std::to_string(info.registerInfo.canonicalRn)] = info.rscId;
    }
    for (const ResourceGroupInfo& group : cache.groups) {
        for (uint64_t rscId : group.rscIds) {
            auto it = cache.resourceIdToIndex.find(rscId);
            if (it == cache.resourceIdToIndex.end()) {
                logger().error("resource_getListOfResourceGroups() returned resourceId %llu which was not "
                               "returned by resource_getList() (group %s) (reading this resource will fail "
                               "with E_unknown_resource_id)\n",
                               static_cast<unsigned long long>(rscId), group.name.c_str());
                continue;
            }
            if (it->second >= cache.resources.size()) {
                logger().error(
                    "Internal error: resourceIdToIndex[] is inconsistent (it contains an entry for "
                    "resourceId %llu which points to out of range index %llu (group %s)\n",
                    static_cast<unsigned long long>(rscId), static_cast<unsigned long long>(it->second),
                    group.name.c_str());
                continue;
            }
            ResourceInfo& info = cache.resources[size_t(it->second)];
            cache.nameIndex[group.name + "." + info.fullName] = rscId;
            for (const auto& tag : info.tags)
                cache.nameIndex[group.name + ".tag:" + tag.first] = rscId;
            if (info.groupName.empty()) info.groupName = group.name;
        }
    }
    return cache;
}

std::vector<ResourceGroupInfo>& TolviInstance::getResourceGroups(uint64_t target) {
    return fetchResourceList(target).groups;
}

std::vector<ResourceInfo>& TolviInstance::getResourceList(uint64_t target) {
    return fetchResourceList(target).resources;
}

const ResourceInfo& TolviInstance::findResourceById(uint64_t target, uint64_t rscId) {
    ResourceCache& cache = fetchResourceList(target);
    auto it = cache.resourceIdToIndex.find(rscId);
    if (it != cache.resourceIdToIndex.end() && it->second < cache.resources.size())
        return cache.resources[size_t(it->second)];
    throw TolviErrorExceptionString(E_unknown_resource_id, "unknown resource id " + std::to_string(rscId),
                                    std::string());
}

uint64_t TolviInstance::resolveResourceSpec(uint64_t target, const std::string& spec) {
    ResourceCache& cache = fetchResourceList(target);
    auto cached = cache.specCache.find(spec);
    if (cached != cache.specCache.end()) return cached->second;
    auto named = cache.nameIndex.find(spec);
    if (named != cache.nameIndex.end()) {
        cache.specCache[spec] = named->second;
        return named->second;
    }

    static const std::string kRscIdPrefix = "rscId:";
    if (impl::startsWith(spec, kRscIdPrefix)) {
        // A typo must not silently name resource 0.
        uint64_t rscId = 0;
        if (!parseWholeNumber(spec.substr(kRscIdPrefix.size()), rscId)) throwNoMatch(spec);
        return rscId;
    }

    bool found = false;
    uint64_t foundId = 0;
    for (const auto& entry : cache.nameIndex) {
        if (!impl::wildcardMatch(spec, entry.first)) continue;
        if (!found) {
            found = true;
            foundId = entry.second;
        } else if (entry.second != foundId) {
            throw TolviErrorExceptionString(E_unknown_resource_name,
                                            "resourceSpec '" + spec + "' matches more than one resource (" +
                                                qualifiedName(findResourceById(target, foundId)) + " and " +
                                                qualifiedName(findResourceById(target, entry.second)) + ")",
                                            std::string());
        }
    }
    if (found) return foundId;

    const size_t dot = spec.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == spec.size()) throwNoMatch(spec);
    const std::string groupPart = spec.substr(0, dot);
    TolviRequest request("resource_getResourceInfo", target);
    TolviU64JsonWriter params = request.params();
    params.addMemberString("name", spec.substr(dot + 1));
    params.addMemberString("group", groupPart);
    if (!callFunction(callState_, request, false)) throwNoMatch(spec);
    ResourceInfo info;
    readResourceInfo(request.result, info);
    info.groupName = groupPart;
    const uint64_t rscId = info.rscId;
    cache.resourceIdToIndex[rscId] = cache.resources.size();
    cache.resources.push_back(std::move(info));
    cache.nameIndex[spec] = rscId;
    cache.specCache[spec] = rscId;
    return rscId;
}

const ResourceInfo& TolviInstance::getResourceInfoBySpec(uint64_t target, const std::string& spec) {
    return findResourceById(target, resolveResourceSpec(target, spec));
}

std::string TolviInstance::readResource(uint64_t target, const std::string& spec) {
    const uint64_t rscId = resolveResourceSpec(target, spec);
    const ResourceReadResult result = readOne(callState_, target, rscId);
    if (result.error.size() >= 2 && int32_t(result.error[1]) != E_approximation)
        return "(error:" + errorCodeToText(int32_t(result.error[1])) + ")";
    if (!result.strings.empty()) return result.strings.front();
    const ResourceInfo& info = findResourceById(target, rscId);
    if (result.data.empty()) {
        if (info.type == "noValue") return std::string();
        throw TolviErrorExceptionString(E_error_reading_resource,
                                        "resource_read() did not return any data or error", std::string());
    }
    return numericToStr(info, result.data);
}

uint64_t TolviInstance::readNumericResource(uint64_t target, const std::string& spec) {
    const uint64_t rscId = resolveResourceSpec(target, spec);
    const ResourceReadResult result = readOne(callState_, target, rscId);
    if (!result.error.empty())
        throw TolviErrorExceptionString(E_error_reading_resource,
                                        "resource_read(" + spec +
                                            ") succeeded but returned an error result for the read resource",
                                        std::string());
    if (result.data.empty())
        throw TolviErrorExceptionString(E_type_mismatch, "not a numeric resource", std::string());
    return result.data.front();
}

namespace {

void writeOne(TolviCaller& caller, uint64_t target, uint64_t rscId, const std::vector<uint64_t>& data,
              const std::vector<std::string>* strings) {
    std::vector<uint64_t> errors;
    resource_write(caller, target, {rscId}, data, strings, errors);
    if (!errors.empty())
        throw TolviErrorExceptionString(E_error_writing_resource,
                                        "resource_write() succeeded but returned an error result for the "
                                        "written resource",
                                        std::string());
}

} // namespace

void TolviInstance::writeResource(uint64_t target, const std::string& spec, uint64_t value) {
    writeOne(throwingCaller_, target, resolveResourceSpec(target, spec), {value}, nullptr);
}

void TolviInstance::writeResource(uint64_t target, const std::string& spec, const std::string& text) {
    const uint64_t rscId = resolveResourceSpec(target, spec);
    const ResourceInfo& info = findResourceById(target, rscId);
    if (info.type == "string") {
        const std::vector<std::string> strings{text};
        writeOne(throwingCaller_, target, rscId, {}, &strings);
        return;
    }
    std::vector<uint64_t> words;
    strToNumeric(info, text, words);
    writeOne(throwingCaller_, target, rscId, words, nullptr);
}

} // namespace r0main
} // namespace tolvi
