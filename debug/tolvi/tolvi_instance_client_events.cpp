// Client side of other instances' events: event specifications expanded into concrete streams, and
// the instruction-counter total.

#include "debug/tolvi/tolvi_conversions.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_resource_records.h"
#include "debug/tolvi/tolvi_text.h"

#include <set>

namespace tolvi {
namespace r0main {

namespace {

bool isRemoval(const std::string& pattern) {
    return !pattern.empty() && pattern[0] == '~';
}

// Whether pattern names the source: by instance name and source name, or, for the default instance,
// by the source name alone.
bool namesSource(const std::string& pattern, const std::string& instName, uint64_t instId,
                 const std::string& sourceName, uint64_t defaultInstId) {
    return impl::wildcardMatch(pattern, instName + "." + sourceName) ||
           (instId == defaultInstId && impl::wildcardMatch(pattern, sourceName));
}

// The fields of source that the list selects.  A removed name stays seen, so a later pattern does
// not bring it back.
std::vector<std::string> selectFields(const std::vector<std::string>& list, const EventSourceInfo& source) {
    std::vector<std::string> selection;
    std::set<std::string> seen;
    for (const std::string& entry : list) {
        if (isRemoval(entry)) {
            const std::string pattern = entry.substr(1);
            std::vector<std::string> kept;
            for (std::string& name : selection)
                if (!impl::wildcardMatch(pattern, name)) kept.push_back(std::move(name));
            selection = std::move(kept);
            continue;
        }
        size_t matches = 0;
        for (const EventSourceFieldInfo& field : source.fields) {
            if (!impl::wildcardMatch(entry, field.name)) continue;
            ++matches;
            if (seen.insert(field.name).second) selection.push_back(field.name);
        }
        if (matches == 0)
            throw TolviErrorExceptionString(E_unknown_event_field,
                                            "Pattern '" + entry + "' did not match any event field",
                                            std::string());
    }
    return selection;
}

} // namespace

std::vector<EventSourceInfo> TolviInstance::findEventSources(const std::string& instancePattern) {
    if (instanceInfoCache_.empty()) loadInstanceInfoCache();
    std::vector<EventSourceInfo> sources;
    for (const InstanceInfo& inst : selectInstances(instanceInfoCache_, instancePattern)) {
        TolviRequest request("event_getEventSources", inst.instId);
        if (!callFunction(callState_, request, false)) continue;
        TolviU64JsonArrayReader array = request.result.openArray();
        TolviU64JsonReader elements = array.elements();
        for (uint64_t i = 0; i < array.elementCount; ++i) {
            EventSourceInfo source;
            readEventSourceInfo(elements, source);
            source.instanceInfo = inst;
            sources.push_back(std::move(source));
        }
    }
    return sources;
}

void TolviInstance::matchEventSources(std::vector<EventStreamInfo>& list, uint64_t defaultInstId,
                                      const std::string& instancePattern) {
    std::vector<EventStreamInfo> specs = std::move(list);
    list.clear();
    const std::vector<EventSourceInfo> sources = findEventSources(instancePattern);
    for (EventStreamInfo& spec : specs) {
        const std::string& pattern = spec.evSrcName;
        if (isRemoval(pattern)) {
            const std::string removal = pattern.substr(1);
            std::vector<EventStreamInfo> kept;
            for (EventStreamInfo& stream : list) {
                if (!namesSource(removal, stream.eventSourceInfo.instanceInfo.instName, stream.sInstId,
                                 stream.evSrcName, defaultInstId))
                    kept.push_back(std::move(stream));
            }
            list = std::move(kept);
            continue;
        }
        const bool selects = spec.hasFields && !spec.fields.empty();
        if (selects && isRemoval(spec.fields.front())) spec.fields.insert(spec.fields.begin(), "*");
        size_t matches = 0;
        for (const EventSourceInfo& source : sources) {
            if (!namesSource(pattern, source.instanceInfo.instName, source.instanceInfo.instId, source.name,
                             defaultInstId))
                continue;
            ++matches;
            EventStreamInfo stream;
            stream.sInstId = source.instanceInfo.instId;
            stream.evSrcId = source.evSrcId;
            stream.evSrcName = source.name;
            stream.hasFields = spec.hasFields;
            stream.options = spec.options;
            if (selects) stream.fields = selectFields(spec.fields, source);
            stream.eventSourceInfo = source;
            list.push_back(std::move(stream));
        }
        if (matches == 0)
            throw TolviErrorExceptionString(
                E_unknown_event_source,
                "The pattern '" + pattern +
                    "' did not match any instance and/or event source in any instance",
                std::string());
    }
}

void TolviInstance::parseEventSpec(const std::string& spec, std::vector<EventStreamInfo>& list,
                                   uint64_t defaultInstId) {
    for (const std::string& item : impl::splitString(spec, ':', 0, false)) {
        EventStreamInfo stream;
        stream.sInstId = defaultInstId;
        const size_t open = item.find('(');
        if (open == std::string::npos) {
            stream.evSrcName = item;
        } else {
            if (item.back() != ')')
                throw TolviErrorExceptionString(
                    E_syntax_error, "Syntax error in event spec '" + item + "' (missing closing parenthesis)",
                    std::string());
            stream.evSrcName = item.substr(0, open);
            stream.hasFields = true;
            const std::string inner = item.substr(open + 1, item.size() - open - 2);
            for (const std::string& piece : impl::splitString(inner, '+', 0, false)) {
                const size_t equals = piece.find('=');
                if (equals == std::string::npos) {
                    stream.fields.push_back(piece);
                } else {
                    stream.options[piece.substr(0, equals)] = parseJsonIntoValue(piece.substr(equals + 1));
                }
            }
        }
        list.push_back(std::move(stream));
    }
    matchEventSources(list, defaultInstId, "all");
}

uint64_t TolviInstance::getTotalInstructionCount(int32_t* counterCount) {
    std::vector<InstanceInfo> instances;
    if (instanceRegistryGetList(nonThrowingCaller_, instances, std::string(), false) != E_ok) return 0;

    uint64_t total = 0;
    int32_t counted = 0;
    for (const InstanceInfo& inst : instances) {
        std::vector<ResourceInfo> resources;
        try {
            TolviRequest request("resource_getList", inst.instId);
            request.params().addMemberString("group", "Simulation");
            if (!callFunction(callState_, request, false)) continue;
            TolviU64JsonArrayReader array = request.result.openArray();
            TolviU64JsonReader elements = array.elements();
            for (uint64_t i = 0; i < array.elementCount; ++i) {
                resources.emplace_back();
                readResourceInfo(elements, resources.back());
            }
        } catch (const TolviErrorException&) {
            // A malformed answer only costs that instance.
            continue;
        }
        for (const ResourceInfo& info : resources) {
            auto tag = info.tags.find("isInstructionCounter");
            if (tag == info.tags.end() || !propertyIsTrue(tag->second)) continue;
            try {
                TolviRequest request("resource_read", inst.instId);
                TolviU64JsonWriter params = request.params();
                params.buf->appendPackedString("rscIds");
                params.buf->appendU64Array(&info.rscId, 1);
                params.incrementCount();
                if (!callFunction(callState_, request, false)) continue;
                ResourceReadResult result;
                readResourceReadResult(request.result, result);
                if (result.data.empty()) continue;
                total += result.data.front();
                ++counted;
            } catch (const TolviErrorException&) {
                continue;
            }
        }
    }
    if (counterCount) *counterCount = counted;
    return total;
}

} // namespace r0main
} // namespace tolvi
