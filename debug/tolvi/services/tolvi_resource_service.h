#pragma once
// The resources of an instance (registers, register fields, parameters) as a debugger sees them:
// the model side declares groups and resources with read and write delegates, and debuggers list,
// find, read and write them through the resource_* protocol functions.

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_resource_records.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviInstance;
class TolviReceivedRequest;

// A value handed to a write delegate: data for numeric resources, str for string ones, neither for
// "noValue" ones.
struct ResourceWriteValue {
    const uint64_t* data = nullptr;
    const std::string* str = nullptr;
};

using ResourceReadFunction = uint32_t (*)(void* object, const ResourceInfo& info, ResourceReadResult& result);
using ResourceWriteFunction = uint32_t (*)(void* object, const ResourceInfo& info,
                                           const ResourceWriteValue& value);

struct ResourceReadDelegate {
    void* object = nullptr;
    ResourceReadFunction function = nullptr;
};
struct ResourceWriteDelegate {
    void* object = nullptr;
    ResourceWriteFunction function = nullptr;
};

struct ResourceEntry {
    ResourceEntry();
    ResourceInfo info;
    ResourceReadDelegate readDelegate;
    ResourceWriteDelegate writeDelegate;
};

class TolviInstanceResource {
public:
    static constexpr uint64_t kNone = ~uint64_t(0);

    explicit TolviInstanceResource(TolviInstance* instance);
    TolviInstanceResource(const TolviInstanceResource&) = delete;
    TolviInstanceResource& operator=(const TolviInstanceResource&) = delete;

    // Registers the five resource functions with the instance's decoder; once per instance.
    void attachTo(TolviInstance* instance);

    // Opens (or re-opens, keeping its description and cname) the group that addResource adds to.
    // An empty cname is derived from the name.
    void beginResourceGroup(const std::string& name, const std::string& description, uint64_t subRscIdStart,
                            const std::string& cname = std::string());
    // Without an open group TolviInternalError, and nothing is added.  The reference is valid until
    // the next addResource.
    ResourceEntry& addResource(const std::string& type, const std::string& name,
                               const std::string& description);
    // An id outside the table throws TolviInternalError.
    void setTag(uint64_t rscId, const std::string& tagName);
    ResourceEntry* findResource(uint64_t rscId);

    const std::vector<ResourceEntry>& getResources() const { return resources_; }
    const std::vector<ResourceGroupInfo>& getGroups() const { return groups_; }

    // Protocol handlers.
    void handleGetList(TolviReceivedRequest& request);
    void handleGetListOfResourceGroups(TolviReceivedRequest& request);
    void handleGetResourceInfo(TolviReceivedRequest& request);
    void handleRead(TolviReceivedRequest& request);
    void handleWrite(TolviReceivedRequest& request);

private:
    void sendResult(TolviReceivedRequest& request);
    void sendError(TolviReceivedRequest& request, TolviErrorCode code, const std::string& message);

    TolviInstance* instance_ = nullptr;
    TolviLogger log_;
    std::vector<ResourceEntry> resources_;
    std::vector<ResourceGroupInfo> groups_;
    std::map<std::string, size_t> groupsByName_;
    size_t currentGroup_ = kNoGroup;
    uint64_t nextSubRscId_ = kNone;

    static constexpr size_t kNoGroup = ~size_t(0);
};

} // namespace r0main
} // namespace tolvi
