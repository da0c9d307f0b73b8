// Fuzz target: event and resource specifications as tools type them, expanded by a client instance
// against real targets behind a real global instance.  The first byte picks the default instance and
// whether the rest is an event or a resource specification.  Every failure must be of the protocol's
// family, and every stream names a real source with fields of that source only.
#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/services/tolvi_resource_service.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_logger.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tolvi::r0main;

uint32_t readZero(void*, const ResourceInfo& info, ResourceReadResult& result) {
    if (info.type != "string") result.data.push_back(0);
    return 0;
}

// An instance with two event sources and a few resources in two groups.
struct Target {
    Target(TolviGlobalInstance* gi, const char* name)
        : instance(gi, name, 0), events(&instance), resources(&instance) {
        EventSourceEntry& inst = events.addEventSource("INST");
        inst.addField("PC", "uint", 8, "");
        inst.addField("PA", "uint", 8, "");
        inst.addField("X*", "bool", 1, "");
        events.addEventSource("EMPTY");
        resources.beginResourceGroup("Core", "", TolviInstanceResource::kNone);
        add("numeric", "PC", 64);
        add("numeric", "X*", 32);
        resources.beginResourceGroup("Other", "", TolviInstanceResource::kNone);
        add("string", "Name", 0);
        resources.setTag(0, "pc");
    }
    void add(const char* type, const char* name, uint64_t bitWidth) {
        ResourceEntry& e = resources.addResource(type, name, "");
        e.info.bitWidth = bitWidth;
        e.readDelegate = ResourceReadDelegate{nullptr, &readZero};
    }
    TolviInstance instance;
    TolviInstanceEvent events;
    TolviInstanceResource resources;
};

struct World {
    World() {
        TolviLogger::setSink(&log);
        gi.reset(new TolviGlobalInstance);
        a.reset(new Target(gi.get(), "component.a"));
        b.reset(new Target(gi.get(), "component.b"));
        client.reset(new TolviInstance(gi.get(), "tool.client", 0));
    }
    std::ostringstream log;
    std::unique_ptr<TolviGlobalInstance> gi;
    std::unique_ptr<Target> a;
    std::unique_ptr<Target> b;
    std::unique_ptr<TolviInstance> client;
};

void checkStreams(const std::vector<EventStreamInfo>& list) {
    for (const EventStreamInfo& s : list) {
        if (s.evSrcName != s.eventSourceInfo.name || s.evSrcId != s.eventSourceInfo.evSrcId ||
            s.sInstId != s.eventSourceInfo.instanceInfo.instId)
            __builtin_trap();
        if (!s.hasFields && !s.fields.empty()) __builtin_trap();
        std::set<std::string> fields;
        for (const EventSourceFieldInfo& f : s.eventSourceInfo.fields)
            fields.insert(f.name);
        std::set<std::string> seen;
        for (const std::string& f : s.fields)
            if (!fields.count(f) || !seen.insert(f).second) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World;
    if (size < 1 || size > 512) return 0;
    const uint64_t ids[] = {world->a->instance.getInstanceId(), world->b->instance.getInstanceId(), 0};
    const uint64_t defaultInstId = ids[(data[0] >> 1) % 3];
    const std::string spec(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        if (data[0] & 1) {
            const uint64_t rscId = world->client->resolveResourceSpec(ids[0], spec);
            world->client->readResource(ids[0], spec);
            if (world->client->findResourceById(ids[0], rscId).rscId != rscId) __builtin_trap();
        } else {
            std::vector<EventStreamInfo> list;
            world->client->parseEventSpec(spec, list, defaultInstId);
            checkStreams(list);
        }
    } catch (const TolviErrorException&) {
    }
    return 0;
}
