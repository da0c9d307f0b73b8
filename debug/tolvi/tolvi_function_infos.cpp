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
    {"event_getEventSources",
     "{\"description\":\"Returns the event sources of an instance that are not hidden, in evSrcId order.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"List of event sources.\",\"type\":\"EventSourceInfo[]\"}}"},
    {"event_getEventSource",
     "{\"description\":\"Returns the event source of the given name, hidden sources included.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"name\":{\"description\":\"Name of the event source.\",\"type\":\"String\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_event_source\"],\"retval\":{\"description\":\"The event source.\",\"type\":\"EventSourceInfo\"}}"},
    {"eventStream_create",
     "{\"description\":\"Creates an event stream on an event source. Events are delivered by calling ecFunc on the instance ecInstId.\",\"args\":{\"counter\":{\"description\":\"Count events instead of (or in addition to) delivering them.\",\"defval\":false,\"optional\":true,\"type\":\"Boolean\"},\"counterMode\":{\"description\":\"Behaviour of the counter on overflow.\",\"optional\":true,\"type\":\"EventCounterMode\"},\"disable\":{\"description\":\"Create the stream disabled.\",\"defval\":false,\"optional\":true,\"type\":\"Boolean\"},\"ecFunc\":{\"description\":\"Event callback function; must start with 'ec_'. Default: 'ec_' followed by the event source name.\",\"optional\":true,\"type\":\"String\"},\"ecInstId\":{\"description\":\"Instance that receives the event callbacks.\",\"type\":\"NumberU64\"},\"evSrcId\":{\"description\":\"Event source id.\",\"type\":\"NumberU64\"},\"fields\":{\"description\":\"Names of the fields to deliver. Default: all fields of the event source.\",\"optional\":true,\"type\":\"String[]\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"optional\":true,\"type\":\"NumberU64\"},\"isProxy\":{\"description\":\"The stream is created by a proxy instance on behalf of its clients.\",\"defval\":false,\"optional\":true,\"type\":\"Boolean\"},\"minEsId\":{\"description\":\"Smallest event stream id to hand out.\",\"defval\":0,\"optional\":true,\"type\":\"NumberU64\"},\"options\":{\"description\":\"Options of the event source.\",\"optional\":true,\"type\":\"Map[String]Value\"},\"startVal\":{\"description\":\"Start value of the counter.\",\"defval\":0,\"optional\":true,\"type\":\"NumberU64\"},\"stop\":{\"description\":\"Accepted and ignored.\",\"defval\":false,\"optional\":true,\"type\":\"Boolean\"},\"syncEc\":{\"description\":\"Deliver events as synchronous callbacks that wait for the answer.\",\"defval\":false,\"optional\":true,\"type\":\"Boolean\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_event_source_id\",\"E_unknown_event_field\",\"E_unknown_callback_instance_id\",\"E_unsupported_option_name\",\"E_unsupported_option_value\",\"E_unsupported_option_combination\",\"E_syncEc_mode_not_supported\",\"E_counter_mode_not_supported\",\"E_error_creating_event_stream\",\"E_error_enabling_event_stream\"],\"retval\":{\"description\":\"Event stream id.\",\"type\":\"NumberU64\"}}"},
    {"eventStream_destroy",
     "{\"description\":\"Disables and destroys an event stream.\",\"args\":{\"esId\":{\"description\":\"Event stream id.\",\"type\":\"NumberU64\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"optional\":true,\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_event_stream_id\",\"E_error_destroying_event_stream\"],\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"eventStream_enable",
     "{\"description\":\"Enables an event stream; an enabled stream stays as it is.\",\"args\":{\"esId\":{\"description\":\"Event stream id.\",\"type\":\"NumberU64\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"optional\":true,\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_event_stream_id\"],\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"eventStream_disable",
     "{\"description\":\"Disables an event stream; a disabled stream stays as it is.\",\"args\":{\"esId\":{\"description\":\"Event stream id.\",\"type\":\"NumberU64\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"optional\":true,\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_event_stream_id\"],\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"eventStream_getCounter",
     "{\"description\":\"Returns the counter value of an event stream in counter mode.\",\"args\":{\"esId\":{\"description\":\"Event stream id.\",\"type\":\"NumberU64\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_event_stream_id\",\"E_not_a_counter\"],\"retval\":{\"description\":\"Counter value.\",\"type\":\"NumberU64\"}}"},
    {"eventStream_setTraceRanges",
     "{\"description\":\"Restricts the events of a stream to value ranges of one aspect (':pc' or a field name).\",\"args\":{\"aspect\":{\"description\":\"':pc' or the name of a field.\",\"type\":\"String\"},\"esId\":{\"description\":\"Event stream id.\",\"type\":\"NumberU64\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"ranges\":{\"description\":\"Triples of start, end and mask; an empty list removes the ranges of the aspect.\",\"type\":\"NumberU64[]\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_event_stream_id\",\"E_not_supported_for_event_source\",\"E_unknown_event_field\"],\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"eventStream_getState",
     "{\"description\":\"Returns the current state of what an event stream observes.\",\"args\":{\"esId\":{\"description\":\"Event stream id.\",\"type\":\"NumberU64\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"optional\":true,\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_event_stream_id\",\"E_not_supported_for_event_source\"],\"retval\":{\"description\":\"Current state.\",\"type\":\"EventState\"}}"},
    {"eventStream_flush",
     "{\"description\":\"Emits the buffered data of an event stream.\",\"args\":{\"esId\":{\"description\":\"Event stream id.\",\"type\":\"NumberU64\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"optional\":true,\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_event_stream_id\",\"E_not_supported_for_event_source\"],\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"eventStream_setOptions",
     "{\"description\":\"Sets options of an event stream.\",\"args\":{\"esId\":{\"description\":\"Event stream id.\",\"type\":\"NumberU64\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"optional\":true,\"type\":\"NumberU64\"},\"options\":{\"description\":\"Options of the event source.\",\"type\":\"Map[String]Value\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_event_stream_id\",\"E_not_supported_for_event_source\",\"E_unsupported_option_name\",\"E_unsupported_option_value\",\"E_unsupported_option_combination\"],\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"eventStream_action",
     "{\"description\":\"Executes an action on an event stream.\",\"args\":{\"action\":{\"description\":\"The action.\",\"type\":\"BreakpointAction\"},\"esId\":{\"description\":\"Event stream id.\",\"type\":\"NumberU64\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"optional\":true,\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_event_stream_id\",\"E_not_supported_for_event_source\"],\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"eventBuffer_create",
     "{\"description\":\"Creates an event buffer that collects the events of the given event streams and sends them to ebcFunc on ebcInstId when it is full or flushed.\",\"args\":{\"bufferSize\":{\"description\":\"Buffer size in bytes.\",\"defval\":1048576,\"optional\":true,\"type\":\"NumberU64\"},\"ebcFunc\":{\"description\":\"Callback function that receives the buffer content.\",\"optional\":true,\"type\":\"String\"},\"ebcInstId\":{\"description\":\"Instance that receives the buffer content. Default: the caller.\",\"optional\":true,\"type\":\"NumberU64\"},\"eventStreamInfos\":{\"description\":\"The event streams to collect.\",\"type\":\"EventStreamInfo[]\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"optional\":true,\"type\":\"NumberU64\"},\"mode\":{\"description\":\"Behaviour of a full buffer: overwrite, send or drop.\",\"defval\":\"send\",\"optional\":true,\"type\":\"String\"},\"syncEbc\":{\"description\":\"Wait for the answer of the callback.\",\"defval\":false,\"optional\":true,\"type\":\"Boolean\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_event_source_id\",\"E_unknown_event_field\",\"E_unknown_callback_instance_id\",\"E_unsupported_option_name\",\"E_unsupported_option_value\",\"E_unsupported_option_combination\",\"E_syncEc_mode_not_supported\",\"E_unknown_mode\",\"E_error_creating_event_stream\",\"E_error_enabling_event_stream\"],\"retval\":{\"description\":\"The buffer id and the event streams with their ids.\",\"type\":\"EventBufferInfo\"}}"},
    {"eventBuffer_flush",
     "{\"description\":\"Sends the content of an event buffer to its callback and empties it.\",\"args\":{\"evBufId\":{\"description\":\"Event buffer id.\",\"type\":\"NumberU64\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"optional\":true,\"type\":\"NumberU64\"},\"mode\":{\"description\":\"Accepted and ignored.\",\"optional\":true,\"type\":\"String\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_event_buffer_id\",\"E_unknown_mode\"],\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"eventBuffer_destroy",
     "{\"description\":\"Destroys an event buffer and its event streams without sending its content.\",\"args\":{\"evBufId\":{\"description\":\"Event buffer id.\",\"type\":\"NumberU64\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"optional\":true,\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_event_buffer_id\",\"E_unknown_event_stream_id\",\"E_error_destroying_event_stream\"],\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"ec_eventBuffer",
     "{description:'Event buffer ingress port.',args:{  instId:{type:'NumberU64', description:'Target instance id.'},  esId:{type:'NumberU64', description:'Event stream id.'},  fields:{type:'Object', description:'Object which contains the names and values of event source fields.'},  time:{type:'NumberU64', description:'Simulation time timestamp of the event.'},  sInstId:{type:'NumberU64', description:'Source instId: Instance which generated and sent this event.'},  syncEc:{type:'Boolean', description:'Synchronous callback behaviour.', optional:true},},retval:{type:'Null'}}"},
    {"instance_getProperties",
     "{\"description\":\"Gets detailed information about an instance. This information is inherent to the instance and does not change, for example the type of a component or whether certain features are supported or not.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"Object containing all properties and their values. Numeric values can be stored as a number or as a String in this object.\",\"type\":\"Map[String]Value\"}}"},
    {"instance_ping",
     "{\"description\":\"Ping instance. This function has no effect on the instance, it is a no-op. It is primarily used to test and benchmark the Tolvi infrastructure. Optionally a payload can be sent to the target instance, and the target instance returns this payload in the return value.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the target instance.\",\"type\":\"NumberU64\"},\"payload\":{\"description\":\"If present, this value is returned. If not present, Null is returned.\",\"optional\":true,\"type\":\"Value\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"If 'payload' is present, it is returned, else Null is returned.\",\"type\":\"Value\"}}"},
    {"instance_ping2",
     "{\"description\":\"Ping instance. This function differs from instance_ping() in the following ways:\\n - It returns a PingResult object which contains the payload and information about success or errors in any recursive ping calls.\\n - It supports reverse pings (the callee pings the caller), also recursively. In addition, the number of pings for the innermost recursion level can be specified so that 'reverse ping' benchmarks can be run.\\nE_io_error is returned when for any recursive ping the returned payload did not match the passed payload.\\nExample: Simple ping like instance_ping(): instance_ping2().\\nReverse ping, calling back the caller 1000 times: instance_ping2(recursive = 1, nCalls = 1000, seqNr = 0). Passing seqNr = 0 is optional and enables setting the seqNr fields in the inner PingResults which is useful when debugging but which costs some performance in contrast to not passing/returning it.\\nTesting whether at least 10 recursion levels are supported when calling Tolvi functions: instance_ping2(recursive = 10).\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the target instance.\",\"type\":\"NumberU64\"},\"nCalls\":{\"description\":\"This only has an effect if recursive is >= 1. If present and > 0, issue nCalls ping calls on the innermost recursion level. A total number of 'nCalls + recursive - 1' ping calls are called. If recursive is >= 1 and nCalls is missing then nCalls = 1 is assumed.\",\"optional\":true,\"type\":\"NumberU64\"},\"payload\":{\"description\":\"If present, this value is returned in PingResult.payload.\",\"optional\":true,\"type\":\"Value\"},\"recursive\":{\"description\":\"If present and > 0 then the callee will call back the caller with instance_ping2(recursive = recursive -1, ...). This allows the caller to issue a reverse ping (recursive = 1 and nCalls = number of reverse ping calls to make), or to cause deeply nested callbacks from within callbacks (recursive > 1).\",\"optional\":true,\"type\":\"NumberU64\"},\"seqNr\":{\"description\":\"If present, this value is returned in the PingResult return value to allow easy association of calls and return values (requests and responses). If this is not specified in the initial ping call it is also not returned by any inner PingResult. This value is otherwise ignored.\",\"optional\":true,\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_io_error\"],\"retval\":{\"description\":\"Payload (if specified) and potentially information about the success and errors of inner ping calls. In addition, recursive and seqNr are returned (unmodified) when they were specified. This allows an observer of the Tolvi communication (e.g. through an Tolvi communication log) to match Tolvi messages for recursive calls and their corresponding return values.\",\"type\":\"PingResult\"}}"},
    {"instance_registerProxyFunction",
     "{\"description\":\"Register a proxy function which transparently forwards all calls to a target instance. This can be used to expose a function on a proxy instance while it is implemented in the target instance. The main use case is to add global functions to the global instance and implement them in another instance.\\nThis function is an internal infrastructure function. Clients never need to call it.\\nCalling this function for an already registered function (proxy or normal function) returns E_function_already_registered. The target instance must already be registered in the global instance and the function must already be registered in the target instance before calling this function.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the proxy instance.\",\"type\":\"NumberU64\"},\"name\":{\"description\":\"Name of the proxy function. If this function is not supported by the target instance, E_unknown_function_name is returned.\",\"type\":\"String\"},\"targetInstId\":{\"description\":\"Calls to the proxy function are transparently forwarded to this instance. If this is not a valid instance id, E_unknown_instance_id is returned. If this is missing, the instance id in the request id is used as the target instance.\",\"optional\":true,\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_function_name\",\"E_function_already_registered\"],\"retval\":{\"description\":\"Function has no return value.\",\"type\":\"Null\"}}"},
    {"instance_unregisterProxyFunction",
     "{\"description\":\"Unregister proxy function. This is the counterpart of instance_registerProxyFunction(). This function is an internal infrastructure function. Clients never need to call it.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the proxy instance.\",\"type\":\"NumberU64\"},\"name\":{\"description\":\"Name of the proxy function. If this function was not registered as a proxy function, E_unknown_function_name is returned.\",\"type\":\"String\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_function_name\"],\"retval\":{\"description\":\"Function has no return value.\",\"type\":\"Null\"}}"},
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
