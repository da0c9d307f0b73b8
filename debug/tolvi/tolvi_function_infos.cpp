#include "debug/tolvi/tolvi_function_infos.h"

#include <cstring>

namespace tolvi {
namespace r0main {

namespace {

// clang-format off
const TolviFunctionInfoText kTexts[] = {
    {"instance_checkFunctionSupport",
     "{\"description\":\"Checks whether a specific instance supports a specific set of functions and, optionally, "
     "function arguments. If a Boolean result is not sufficient, use instance_getFunctionInfo() to retrieve a list "
     "of all supported functions and their arguments. This function does not return errors for unknown functions "
     "or arguments listed in 'functions'.\","
     "\"args\":{"
     "\"functions\":{\"description\":\"List of function names with optional argument list per function.\","
     "\"type\":\"FunctionSupportRequest[]\"},"
     "\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},"
     "\"errors\":[\"E_unknown_instance_id\"],"
     "\"retval\":{\"description\":\"True: Instance supports all functions and all their arguments that are "
     "specified in 'functions'. The instance might support functions not specified in 'functions' and might also "
     "support more arguments than are specified in 'functions'. False: Instance either does not support at least "
     "one of the specified functions or it does not support at least one of the specified function arguments.\","
     "\"type\":\"Boolean\"}}"},
    {"instance_getFunctionInfo",
     "{\"description\":\"Returns a list of all functions supported by a specific instance and their meta "
     "information, for example the description, the mandatory and optional arguments, and the type of the return "
     "value.\","
     "\"args\":{"
     "\"instId\":{\"description\":\"Opaque number uniquely identifying the instance to query. Specifying the value 0 "
     "queries the list of functions supported by the global instance, for example "
     "instanceRegistry_registerInstance().\",\"type\":\"NumberU64\"},"
     "\"prefix\":{\"description\":\"Get FunctionInfo only for functions whose name starts with 'prefix'. If this "
     "argument is missing or empty, all supported functions are returned.\",\"optional\":true,\"type\":\"String\"}},"
     "\"errors\":[\"E_unknown_instance_id\"],"
     "\"retval\":{\"description\":\"Object that maps function names onto FunctionInfo Objects. The map might be "
     "empty, for example if 'prefix' does not match any function.\",\"type\":\"Map[String]FunctionInfo\"}}"},
    {"resource_getList",
     "{\"description\":\"Returns the resources of an instance, or those of one resource group, optionally narrowed "
     "to one resource. Hidden resources are left out.\","
     "\"args\":{"
     "\"group\":{\"description\":\"Name of the resource group whose resources are listed. Missing: all "
     "resources.\",\"optional\":true,\"type\":\"String\"},"
     "\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},"
     "\"rscId\":{\"description\":\"List only the resource with this id.\",\"optional\":true,\"type\":\"NumberU64\"}},"
     "\"errors\":[\"E_unknown_instance_id\",\"E_unknown_resource_id\",\"E_unknown_resource_group\"],"
     "\"retval\":{\"description\":\"The resources, in group or table order.\",\"type\":\"ResourceInfo[]\"}}"},
    {"resource_getListOfResourceGroups",
     "{\"description\":\"Returns the resource groups of an instance in creation order.\","
     "\"args\":{"
     "\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},"
     "\"errors\":[\"E_unknown_instance_id\"],"
     "\"retval\":{\"description\":\"One entry per resource group.\",\"type\":\"ResourceGroupInfo[]\"}}"},
    {"resource_getResourceInfo",
     "{\"description\":\"Finds a resource by its name within a resource group.\","
     "\"args\":{"
     "\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},"
     "\"name\":{\"description\":\"Exact name of the resource.\",\"type\":\"String\"},"
     "\"group\":{\"description\":\"Name of the resource group.\",\"type\":\"String\"}},"
     "\"errors\":[\"E_unknown_resource_group\",\"E_unknown_resource_name\"],"
     "\"retval\":{\"description\":\"The resource.\",\"type\":\"ResourceInfo\"}}"},
    {"resource_read",
     "{\"description\":\"Reads the values of several resources, in the order given. Failures of single resources "
     "are reported in 'error' and leave zero words or an empty string at their place.\","
     "\"args\":{"
     "\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},"
     "\"rscIds\":{\"description\":\"Ids of the resources to read; an id may appear more than once.\","
     "\"type\":\"NumberU64[]\"}},"
     "\"errors\":[\"E_unknown_instance_id\",\"E_unknown_resource_id\"],"
     "\"retval\":{\"description\":\"The values read.\",\"type\":\"ResourceReadResult\"}}"},
    {"resource_write",
     "{\"description\":\"Writes the values of several resources, in the order given. Failures of single resources "
     "are reported in 'error'.\","
     "\"args\":{"
     "\"data\":{\"description\":\"Value words of the non-string resources, in the order of 'rscIds'.\","
     "\"type\":\"NumberU64[]\"},"
     "\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},"
     "\"rscIds\":{\"description\":\"Ids of the resources to write; an id may appear more than once.\","
     "\"type\":\"NumberU64[]\"},"
     "\"strings\":{\"description\":\"Values of the string resources, in the order of 'rscIds'.\","
     "\"optional\":true,\"type\":\"String[]\"}},"
     "\"errors\":[\"E_unknown_instance_id\",\"E_unknown_resource_id\",\"E_data_size_error\"],"
     "\"retval\":{\"description\":\"The resources whose write failed.\",\"type\":\"ResourceWriteResult\"}}"},
};
// clang-format on

} // namespace

const TolviFunctionInfoText* functionInfoTexts(size_t* count) {
    if (count) *count = sizeof kTexts / sizeof kTexts[0];
    return kTexts;
}

const char* findFunctionInfoText(const char* name) {
    for (const TolviFunctionInfoText& t : kTexts)
        if (std::strcmp(t.name, name) == 0) return t.json;
    return nullptr;
}

} // namespace r0main
} // namespace tolvi
