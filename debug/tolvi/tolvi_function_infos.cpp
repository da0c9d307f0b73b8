#include "debug/tolvi/tolvi_function_infos.h"

#include <cstring>

namespace tolvi {
namespace r0main {

namespace {

// The optional instId argument of the simulation functions.
#define VL_INST_ID_ARG                                                                                       \
    "\"instId\":{\"description\":\"Opaque number uniquely identifying the instance; may be omitted or "      \
    "0.\",\"optional\":true,\"type\":\"NumberU64\"}"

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
    {"memory_getMemorySpaces",
     "{\"description\":\"Returns the memory spaces of an instance in spaceId order.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"One entry per memory space.\",\"type\":\"MemorySpaceInfo[]\"}}"},
    {"memory_read",
     "{\"description\":\"Reads count elements of byteWidth bytes at ascending addresses from address. The elements are packed into 64-bit words, the lowest address in the lowest bits.\",\"args\":{\"address\":{\"description\":\"Address of the first element; naturally aligned to byteWidth.\",\"type\":\"NumberU64\"},\"attrib\":{\"description\":\"Attribute overrides for this access; attributes not given take the space's defaults.\",\"type\":\"Map[String]Value\",\"optional\":true},\"byteWidth\":{\"description\":\"Size of one element in bytes, a power of 2.\",\"type\":\"NumberU64\"},\"count\":{\"description\":\"Number of elements, at least 1.\",\"type\":\"NumberU64\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"spaceId\":{\"description\":\"Memory space id.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_memory_space_id\",\"E_data_size_error\",\"E_address_out_of_range\",\"E_unaligned_access\",\"E_unsupported_attribute_name\",\"E_unsupported_attribute_value\",\"E_unsupported_attribute_combination.\"],\"retval\":{\"description\":\"The packed words and the addresses of the elements that failed.\",\"type\":\"MemoryReadResult\"}}"},
    {"memory_write",
     "{\"description\":\"Writes count elements of byteWidth bytes at ascending addresses from address, packed as memory_read returns them.\",\"args\":{\"address\":{\"description\":\"Address of the first element; naturally aligned to byteWidth.\",\"type\":\"NumberU64\"},\"attrib\":{\"description\":\"Attribute overrides for this access; attributes not given take the space's defaults.\",\"type\":\"Map[String]Value\",\"optional\":true},\"byteWidth\":{\"description\":\"Size of one element in bytes, a power of 2.\",\"type\":\"NumberU64\"},\"count\":{\"description\":\"Number of elements, at least 1.\",\"type\":\"NumberU64\"},\"data\":{\"description\":\"The elements packed into floor((byteWidth*count+7)/8) words.\",\"type\":\"NumberU64[]\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"spaceId\":{\"description\":\"Memory space id.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_memory_space_id\",\"E_data_size_error\",\"E_address_out_of_range\",\"E_unaligned_access\",\"E_unsupported_attribute_name\",\"E_unsupported_attribute_value\",\"E_unsupported_attribute_combination.\"],\"retval\":{\"description\":\"The addresses of the elements whose write failed.\",\"type\":\"MemoryWriteResult\"}}"},
    {"memory_translateAddress",
     "{\"description\":\"Translates an address of one memory space into the corresponding addresses of another.\",\"args\":{\"address\":{\"description\":\"Address to translate.\",\"type\":\"NumberU64\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"outSpaceId\":{\"description\":\"Memory space to translate into.\",\"type\":\"NumberU64\"},\"spaceId\":{\"description\":\"Memory space of the address.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_memory_space_id\",\"E_address_out_of_range\",\"E_unsupported_translation\"],\"retval\":{\"description\":\"The translated addresses; there may be none or several.\",\"type\":\"MemoryAddressTranslationResult\"}}"},
    {"memory_getUsefulAddressTranslations",
     "{\"description\":\"Returns the address translations that memory_translateAddress supports.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"One entry per supported translation.\",\"type\":\"MemorySupportedAddressTranslationResult[]\"}}"},
    {"memory_getSidebandInfo",
     "{\"description\":\"Returns sideband information about an address of a memory space.\",\"args\":{\"address\":{\"description\":\"Address to describe.\",\"type\":\"NumberU64\"},\"attrib\":{\"description\":\"Attribute overrides for this access; attributes not given take the space's defaults.\",\"type\":\"Map[String]Value\",\"optional\":true},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"request\":{\"description\":\"Names of the members wanted. Missing: all.\",\"type\":\"String[]\",\"optional\":true},\"spaceId\":{\"description\":\"Memory space id.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_memory_space_id\",\"E_address_out_of_range\",\"E_unaligned_access\",\"E_unsupported_attribute_name\",\"E_unsupported_attribute_value\",\"E_unsupported_attribute_combination.\"],\"retval\":{\"description\":\"Member names and their values.\",\"type\":\"Map[String]Value\"}}"},
    {"checkpoint_save",
     "{\"description\":\"Saves the state of the instance into a checkpoint directory on the host that runs the instance.\",\"args\":{\"checkpointDir\":{\"description\":\"Directory to save into.\",\"type\":\"String\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_error_saving_checkpoint\"],\"retval\":{\"description\":\"Nothing.\",\"type\":\"Null\"}}"},
    {"checkpoint_restore",
     "{\"description\":\"Restores the state of the instance from a checkpoint directory on the host that runs the instance.\",\"args\":{\"checkpointDir\":{\"description\":\"Directory to restore from.\",\"type\":\"String\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_error_restoring_checkpoint\"],\"retval\":{\"description\":\"Nothing.\",\"type\":\"Null\"}}"},
    {"image_loadFile",
     "{\"description\":\"Loads an image file that lives on the host of the instance, by its format or, with rawAddr and rawSpaceId, as raw bytes.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"path\":{\"description\":\"Path of the image file on the host of the instance.\",\"type\":\"String\"},\"rawAddr\":{\"description\":\"Load the bytes unchanged at this address of rawSpaceId instead of by format; needs rawSpaceId.\",\"type\":\"NumberU64\",\"optional\":true},\"rawSpaceId\":{\"description\":\"Memory space of a raw load; needs rawAddr.\",\"type\":\"NumberU64\",\"optional\":true}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_image_format\",\"E_image_format_error\",\"E_error_opening_file\",\"E_io_error\",\"E_unknown_memory_space_id.\"],\"retval\":{\"description\":\"Nothing.\",\"type\":\"Null\"}}"},
    {"image_loadData",
     "{\"description\":\"Loads an image sent in the request, by its format or, with rawAddr and rawSpaceId, as raw bytes.\",\"args\":{\"data\":{\"description\":\"The image bytes packed eight per word, little-endian; floor((size+7)/8) words.\",\"type\":\"NumberU64[]\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"path\":{\"description\":\"A hint about where the image came from, kept in the meta information.\",\"type\":\"String\",\"optional\":true},\"size\":{\"description\":\"Length of the image in bytes.\",\"type\":\"NumberU64\"},\"rawAddr\":{\"description\":\"Load the bytes unchanged at this address of rawSpaceId instead of by format; needs rawSpaceId.\",\"type\":\"NumberU64\",\"optional\":true},\"rawSpaceId\":{\"description\":\"Memory space of a raw load; needs rawAddr.\",\"type\":\"NumberU64\",\"optional\":true}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_image_format\",\"E_image_format_error\",\"E_unsupported_argument_name\",\"E_data_size_error.\"],\"retval\":{\"description\":\"Nothing.\",\"type\":\"Null\"}}"},
    {"image_loadDataPull",
     "{\"description\":\"Loads an image that the target pulls from the caller in chunks through image_loadDataRead, by its format or, with rawAddr and rawSpaceId, as raw bytes.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"path\":{\"description\":\"A hint about where the image came from, kept in the meta information.\",\"type\":\"String\",\"optional\":true},\"tag\":{\"description\":\"Tag under which the caller opened the image.\",\"type\":\"NumberU64\"},\"rawAddr\":{\"description\":\"Load the bytes unchanged at this address of rawSpaceId instead of by format; needs rawSpaceId.\",\"type\":\"NumberU64\",\"optional\":true},\"rawSpaceId\":{\"description\":\"Memory space of a raw load; needs rawAddr.\",\"type\":\"NumberU64\",\"optional\":true}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_image_format\",\"E_image_format_error\",\"E_unsupported_argument_name\",\"E_data_size_error\",\"E_operation_interrupted.\"],\"retval\":{\"description\":\"Nothing.\",\"type\":\"Null\"}}"},
    {"image_getMetaInfoList",
     "{\"description\":\"Returns what is known about every image loaded since the list was last cleared, in load order.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id.\"],\"retval\":{\"description\":\"One entry per load.\",\"type\":\"ImageMetaInfo[]\"}}"},
    {"image_clearMetaInfoList",
     "{\"description\":\"Empties the list of image meta information.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id.\"],\"retval\":{\"description\":\"Nothing.\",\"type\":\"Null\"}}"},
    {"image_loadDataRead",
     "{\"description\":\"Reads a chunk of an image that the caller opened under a tag, for image_loadDataPull.\",\"args\":{\"end\":{\"description\":\"Close the image after this read.\",\"type\":\"Boolean\",\"optional\":true,\"defval\":false},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"position\":{\"description\":\"Byte offset of the chunk.\",\"type\":\"NumberU64\"},\"size\":{\"description\":\"Bytes wanted; 0 reads nothing.\",\"type\":\"NumberU64\"},\"tag\":{\"description\":\"Tag of the open image.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_io_error\",\"E_operation_interrupted\"],\"retval\":{\"description\":\"The bytes read and their number; 0 at or beyond the end.\",\"type\":\"ImageReadResult\"}}"},
    {"disassembler_getModes",
     "{\"description\":\"Returns the disassembly modes of the instance; empty when it cannot disassemble.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"The modes.\",\"type\":\"DisassemblyMode[]\"}}"},
    {"disassembler_getCurrentMode",
     "{\"description\":\"Returns the mode best suited to disassemble the code at the current program counter; empty when the instance cannot disassemble.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"Name of a mode.\",\"type\":\"String\"}}"},
    {"disassembler_getDisassembly",
     "{\"description\":\"Disassembles at most count instructions from address, stopping at or shortly after maxAddr, and appends one line whose addr is the address to continue from.\",\"args\":{\"address\":{\"description\":\"Address of the first instruction.\",\"type\":\"NumberU64\"},\"attrib\":{\"description\":\"Memory attributes; accepted and not used.\",\"type\":\"Object\",\"optional\":true},\"count\":{\"description\":\"Most instructions to disassemble, at least 1.\",\"type\":\"NumberU64\"},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"maxAddr\":{\"description\":\"Address to stop at.\",\"type\":\"NumberU64\",\"optional\":true,\"defval\":18446744073709551615},\"mode\":{\"description\":\"Disassembly mode, or 'Current'.\",\"type\":\"String\"},\"spaceId\":{\"description\":\"Memory space of the code.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_memory_space_id\",\"E_data_size_error\",\"E_unknown_disassembly_mode\",\"E_address_out_of_range\",\"E_unaligned_access\",\"E_unsupported_attribute_name\",\"E_unsupported_attribute_value\",\"E_unsupported_attribute_combination.\"],\"retval\":{\"description\":\"The lines, at most count + 1.\",\"type\":\"DisassemblyLine[]\"}}"},
    {"disassembler_disassembleOpcode",
     "{\"description\":\"Disassembles one instruction given as words (first byte in the lowest bits of the first word).\",\"args\":{\"address\":{\"description\":\"Address of the instruction for relative branches; 0 when unknown.\",\"type\":\"NumberU64\"},\"context\":{\"description\":\"Instance- and mode-specific hints.\",\"type\":\"Object\",\"optional\":true,\"defval\":{}},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"mode\":{\"description\":\"Disassembly mode, or 'Current'.\",\"type\":\"String\"},\"opcode\":{\"description\":\"The instruction in 64-bit units, little-endian.\",\"type\":\"NumberU64[]\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_disassembly_mode.\"],\"retval\":{\"description\":\"The line.\",\"type\":\"DisassemblyLine\"}}"},
    {"event_getEventSources",
     "{\"description\":\"Returns the event sources of an instance that are not hidden, in evSrcId order.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"List of event sources.\",\"type\":\"EventSourceInfo[]\"}}"},
    {"event_getEventSource",
     "{\"description\":\"Returns the event source of the given name, hidden sources included.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"name\":{\"description\":\"Name of the event source.\",\"type\":\"String\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_event_source\"],\"retval\":{\"description\":\"The event source.\",\"type\":\"EventSourceInfo\"}}"},
    {"event_registerProxyEventSource",
     "{\"description\":\"Registers an event source of another instance (the target) as a proxy event source of this instance. Event streams created on the proxy source live in the target and keep their esId; every event stream function called on this instance with such an esId is executed by the target.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the proxy instance.\",\"type\":\"NumberU64\"},\"name\":{\"description\":\"Name of the event source in the target instance, which the proxy source takes over.\",\"type\":\"String\"},\"targetInstId\":{\"description\":\"Instance that implements the event source. Default: the calling instance.\",\"optional\":true,\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_event_source_already_registered\",\"E_unknown_event_source\"],\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"event_unregisterProxyEventSource",
     "{\"description\":\"Destroys every event stream of a proxy event source and removes the source. This is the counterpart of event_registerProxyEventSource().\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the proxy instance.\",\"type\":\"NumberU64\"},\"name\":{\"description\":\"Name of the proxy event source.\",\"type\":\"String\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_event_source\"],\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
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
    {"table_getList",
     "{\"description\":\"Returns the static description of every table of the instance, in the order in which clients display them.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"The tables.\",\"type\":\"TableInfo[]\"}}"},
    {"table_read",
     "{\"description\":\"Reads consecutive records of a table without side effects as far as the model allows.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"tableId\":{\"description\":\"Table id.\",\"type\":\"NumberU64\"},\"index\":{\"description\":\"Index of the first record.\",\"type\":\"NumberU64\"},\"count\":{\"description\":\"Number of records to read.\",\"type\":\"NumberU64\",\"optional\":true,\"defval\":1}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_table_id\",\"E_index_out_of_range\"],\"retval\":{\"description\":\"The records read and the cells that failed.\",\"type\":\"TableReadResult\"}}"},
    {"table_write",
     "{\"description\":\"Writes cells of table records, keeping the simulation state consistent.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"tableId\":{\"description\":\"Table id.\",\"type\":\"NumberU64\"},\"records\":{\"description\":\"Records with the cells to write.\",\"type\":\"TableRecord[]\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_table_id\",\"E_index_out_of_range\"],\"retval\":{\"description\":\"The cells that failed.\",\"type\":\"TableWriteResult\"}}"},
    {"perInstanceExecution_setState",
     "{\"description\":\"Enables or disables the execution of the instance.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"enable\":{\"description\":\"True enables execution, false disables it.\",\"type\":\"Boolean\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"perInstanceExecution_getState",
     "{\"description\":\"Returns whether the execution of the instance is enabled.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"Object with the Boolean member 'enable'.\",\"type\":\"Object\"}}"},
    {"debuggableState_setRequest",
     "{\"description\":\"Sets or clears the request that the instance goes into a debuggable state.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"request\":{\"description\":\"True sets the request, false clears it.\",\"type\":\"Boolean\",\"optional\":true,\"defval\":true}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"debuggableState_getAcknowledge",
     "{\"description\":\"Returns whether the instance is in a debuggable state.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"True when the instance is in a debuggable state.\",\"type\":\"Boolean\"}}"},
    {"step_setup",
     "{\"description\":\"Sets the number of steps the instance executes before it stops simulation time, the next time simulation time runs. 0 cancels stepping.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"steps\":{\"description\":\"Number of steps.\",\"type\":\"NumberU64\",\"optional\":true,\"defval\":1},\"unit\":{\"description\":\"Unit of the steps: 'instruction' or 'cycle'.\",\"type\":\"String\",\"optional\":true,\"defval\":\"instruction\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unit_not_supported\"],\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"step_getRemainingSteps",
     "{\"description\":\"Returns the number of steps left before the instance stops simulation time; 0 when it is not stepping.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"unit\":{\"description\":\"Unit of the steps: 'instruction' or 'cycle'.\",\"type\":\"String\",\"optional\":true,\"defval\":\"instruction\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unit_not_supported\"],\"retval\":{\"description\":\"Remaining steps.\",\"type\":\"NumberU64\"}}"},
    {"step_getStepCounterValue",
     "{\"description\":\"Returns the number of steps the instance has executed so far; only differences between two values are meaningful.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"unit\":{\"description\":\"Unit of the steps: 'instruction' or 'cycle'.\",\"type\":\"String\",\"optional\":true,\"defval\":\"instruction\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unit_not_supported\"],\"retval\":{\"description\":\"Step count.\",\"type\":\"NumberU64\"}}"},
    {"step_syncStep",
     "{\"description\":\"Steps the instance, runs simulation time and answers when simulation time has stopped, with the events recorded meanwhile in the event buffer named by step_syncStepSetup().\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"steps\":{\"description\":\"Number of steps.\",\"type\":\"NumberU64\",\"optional\":true,\"defval\":1},\"unit\":{\"description\":\"Unit of the steps: 'instruction' or 'cycle'.\",\"type\":\"String\",\"optional\":true,\"defval\":\"instruction\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unit_not_supported\",\"E_stepping_blocked\"],\"retval\":{\"description\":\"The events recorded during the step.\",\"type\":\"SyncStepResult\"}}"},
    {"step_syncStepSetup",
     "{\"description\":\"Names the event buffer whose events answer each step_syncStep(); without evBufId no events are recorded.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"evBufId\":{\"description\":\"Event buffer id.\",\"type\":\"NumberU64\",\"optional\":true}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_event_buffer_id\"],\"retval\":{\"description\":\"Empty object.\",\"type\":\"SyncStepSetupResult\"}}"},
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
    {"breakpoint_set",
     "{\"description\":\"Sets a breakpoint on an instance and returns its id. Code and data breakpoints "
    "watch an address range of a memory space, register breakpoints a resource, opcode breakpoints an "
    "instruction pattern.\","
    "\"args\":{"
    "\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},"
    "\"type\":{\"description\":\"Breakpoint type: code, data, register or opcode.\",\"type\":\"String\"},"
    "\"address\":{\"description\":\"Start address of a code or data breakpoint.\",\"optional\":true,"
    "\"type\":\"NumberU64\"},"
    "\"spaceId\":{\"description\":\"Memory space id of a code or data breakpoint.\",\"optional\":true,"
    "\"type\":\"NumberU64\"},"
    "\"size\":{\"description\":\"Size of the address range in bytes; 0 means the exact address.\","
    "\"optional\":true,\"type\":\"NumberU64\"},"
    "\"rscId\":{\"description\":\"Resource id of a register breakpoint.\",\"optional\":true,"
    "\"type\":\"NumberU64\"},"
    "\"rwMode\":{\"description\":\"Accesses of a data or register breakpoint: r, w or rw.\",\"optional\":true,"
    "\"defval\":\"rw\",\"type\":\"String\"},"
    "\"dontStop\":{\"description\":\"Report hits without stopping simulation time.\",\"optional\":true,"
    "\"type\":\"Boolean\"},"
    "\"noCallback\":{\"description\":\"Run the action of a hit but send no TOLVI_BREAKPOINT_HIT event.\","
    "\"optional\":true,\"type\":\"Boolean\"},"
    "\"syncEc\":{\"description\":\"Accepted; the delivery of hits follows each event stream.\","
    "\"optional\":true,\"defval\":false,\"type\":\"Boolean\"},"
    "\"action\":{\"description\":\"Event-stream function executed on each hit.\",\"optional\":true,"
    "\"type\":\"BreakpointAction\"},"
    "\"conditions\":{\"description\":\"Additional conditions declared by the instance.\",\"optional\":true,"
    "\"type\":\"Map[String]Value\"}},"
    "\"errors\":[\"E_unknown_instance_id\",\"E_unsupported_argument_combination\",\"E_invalid_rwMode\","
    "\"E_invalid_breakpoint_condition\",\"E_error_setting_breakpoint\"],"
    "\"retval\":{\"description\":\"Breakpoint id.\",\"type\":\"NumberU64\"}}"},
    {"breakpoint_delete",
     "{\"description\":\"Deletes a breakpoint.\","
    "\"args\":{"
    "\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},"
    "\"bptId\":{\"description\":\"Breakpoint id.\",\"type\":\"NumberU64\"}},"
    "\"errors\":[\"E_unknown_instance_id\",\"E_unknown_breakpoint_id\",\"E_error_deleting_breakpoint\"],"
    "\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"breakpoint_getList",
     "{\"description\":\"Returns one breakpoint or every breakpoint of an instance, in id order.\","
    "\"args\":{"
    "\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},"
    "\"bptId\":{\"description\":\"List only this breakpoint.\",\"optional\":true,\"type\":\"NumberU64\"}},"
    "\"errors\":[\"E_unknown_instance_id\",\"E_unknown_breakpoint_id\"],"
    "\"retval\":{\"description\":\"The breakpoints.\",\"type\":\"BreakpointInfo[]\"}}"},
    {"breakpoint_getAdditionalConditions",
     "{\"description\":\"Returns the additional breakpoint conditions that the instance supports.\","
    "\"args\":{"
    "\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},"
    "\"type\":{\"description\":\"List only the conditions of this breakpoint type. Missing or empty: all.\","
    "\"optional\":true,\"type\":\"String\"}},"
    "\"errors\":[\"E_unknown_instance_id\",\"E_unsupported_breakpoint_type\"],"
    "\"retval\":{\"description\":\"The conditions, in declaration order.\",\"type\":\"BreakpointConditionInfo[]\"}}"},
    {"semihosting_provideInputData",
     "{\"description\":\"Passes input data to a target instance which requested it with a "
    "TOLVI_SEMIHOSTING_INPUT_REQUEST event. The data stays buffered for the next read of the file descriptor.\","
    "\"args\":{"
    "\"data\":{\"description\":\"Input bytes, eight per element, the first byte in the lowest bits "
    "(little-endian). The last element holds 1 to 8 bytes. Must not be empty.\",\"type\":\"NumberU64[]\"},"
    "\"fDes\":{\"description\":\"File descriptor named by TOLVI_SEMIHOSTING_INPUT_REQUEST, usually 0 (stdin).\","
    "\"type\":\"NumberU64\"},"
    "\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},"
    "\"size\":{\"description\":\"Number of bytes in data.\",\"type\":\"NumberU64\"}},"
    "\"errors\":[\"E_unknown_instance_id\",\"E_unknown_file_descriptor\",\"E_data_size_error\"],"
    "\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"semihosting_return",
     "{\"description\":\"Performs the semihosting call offered by a TOLVI_SEMIHOSTING_CALL_EXTENSION event: "
    "call it from the event callback, before returning from it, with the callback's instId.\","
    "\"args\":{"
    "\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},"
    "\"retval\":{\"description\":\"Return value of the call; its meaning depends on the operation.\","
    "\"type\":\"NumberU64\"}},"
    "\"errors\":[\"E_unknown_instance_id\",\"E_invalid_context\"],"
    "\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"semihosting_notImplemented",
     "{\"description\":\"Declines the semihosting call offered by a TOLVI_SEMIHOSTING_CALL_EXTENSION event: the "
    "call goes to the next client or to the model's own implementation. Call it from the event callback, before "
    "returning from it, with the callback's instId.\","
    "\"args\":{"
    "\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},"
    "\"errors\":[\"E_unknown_instance_id\",\"E_invalid_context\"],"
    "\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"simulationTime_run",
     "{\"description\":\"Resumes the progress of simulation time soon. Has no effect when simulation time "
    "already runs.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the "
    "instance; may be omitted or 0.\",\"optional\":true,\"type\":\"NumberU64\"}},\"errors\":[],"
    "\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"simulationTime_stop",
     "{\"description\":\"Stops the progress of simulation time soon. Has no effect when simulation time "
    "is already stopped.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the "
    "instance; may be omitted or 0.\",\"optional\":true,\"type\":\"NumberU64\"}},\"errors\":[],"
    "\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"simulationTime_get",
     "{\"description\":\"Returns the current simulation time in ticks, the tick resolution and whether "
    "simulation time is running.\",\"args\":{\"instId\":{\"description\":\"Opaque number uniquely "
    "identifying the instance; may be omitted or 0.\",\"optional\":true,\"type\":\"NumberU64\"}},"
    "\"errors\":[],\"retval\":{\"description\":\"Simulation time in ticks, tick frequency in Hz and run "
    "state.\",\"type\":\"SimulationTimeObject\"}}"},
    {"simulation_getInstantiationParameterInfo",
     "{\"description\":\"Returns the instantiation parameters whose hierarchical name (instance path, a "
    "period, the parameter's name) is prefix or lies below it. Only available before instantiation.\","
    "\"args\":{" VL_INST_ID_ARG ",\"prefix\":{\"description\":\"Name prefix; empty: all parameters.\","
    "\"optional\":true,\"defval\":\"\",\"type\":\"String\"}},\"errors\":[],\"retval\":{\"description\":"
    "\"The parameters.\",\"type\":\"ResourceInfo[]\"}}"},
    {"simulation_setInstantiationParameterValues",
     "{\"description\":\"Sets values of instantiation parameters, by hierarchical name, to be used by "
    "simulation_instantiate(). Only available before instantiation.\",\"args\":{" VL_INST_ID_ARG
    ",\"data\":{\"description\":\"The parameters and their "
    "values.\",\"type\":\"InstantiationParameterValue[]\"}},"
    "\"errors\":[\"E_unknown_parameter_name\",\"E_type_mismatch\"],\"retval\":{\"description\":\"\","
    "\"type\":\"Null\"}}"},
    {"simulation_instantiate",
     "{\"description\":\"Instantiates the simulation with the instantiation parameter values set before. "
    "Only available before instantiation.\",\"args\":{" VL_INST_ID_ARG "},\"errors\":[],\"retval\":{"
    "\"description\":\"Whether instantiation succeeded, and the errors and warnings met.\",\"type\":"
    "\"InstantiationResult\"}}"},
    {"simulation_requestShutdown",
     "{\"description\":\"Asks for a clean shutdown of the simulation, which may happen after the "
    "response.\",\"args\":{" VL_INST_ID_ARG "},\"errors\":[],\"retval\":{\"description\":\"\",\"type\":"
    "\"Null\"}}"},
    {"simulation_waitForInstantiation",
     "{\"description\":\"Returns when the simulation has been instantiated and has completed its first "
    "reset; at once when that has already happened.\",\"args\":{" VL_INST_ID_ARG "},\"errors\":[],"
    "\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"simulation_reset",
     "{\"description\":\"Returns the simulation to its state right after instantiation. Stops simulation "
    "time first where the simulation allows a reset while running, and never resumes it. Only available "
    "after instantiation.\",\"args\":{" VL_INST_ID_ARG ",\"allowPartialReset\":{\"description\":\"Allow a "
    "reset of only the parts of the simulation that support it.\",\"optional\":true,\"defval\":false,"
    "\"type\":\"Boolean\"}},\"errors\":[\"E_full_reset_not_supported\",\"E_simulation_running\"],"
    "\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"instanceRegistry_registerInstance",
     "{\"description\":\"Registers a new instance in the global instance registry and assigns an instance id "
     "('instId') to it.\",\"args\":{\"channelId\":{\"description\":\"Channel through which the instance "
     "receives "
     "its messages. In-process instances pass the id of their channel; out-of-process instances omit it "
     "(their "
     "connection adds it).\",\"optional\":true,\"type\":\"NumberU64\"},\"instName\":{\"description\":"
     "\"Hierarchical instance name: levels separated by dots, the first level one of component, client or "
     "framework, each element a C identifier.\",\"type\":\"String\"},\"uniquify\":{\"description\":\"If the "
     "name "
     "is already registered, append a suffix that makes it unique. Meant for client "
     "instances.\",\"defval\":false,"
     "\"optional\":true,\"type\":\"Boolean\"}},\"errors\":[\"E_invalid_instName\","
     "\"E_instance_already_registered\"],\"retval\":{\"description\":\"The instance id and the final "
     "instance "
     "name.\",\"type\":\"InstanceInfo\"}}"},
    {"instanceRegistry_unregisterInstance",
     "{\"description\":\"Unregisters an instance from the instance registry.\",\"args\":{\"aInstId\":{"
     "\"description\":\"Instance id of the instance to unregister (named aInstId because the call targets "
     "the "
     "registry, not that instance).\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\"],"
     "\"retval\":{\"description\":\"\",\"type\":\"Null\"}}"},
    {"instanceRegistry_getList",
     "{\"description\":\"Lists the registered instances, all of them or those whose name is prefix or begins "
     "with prefix followed by a dot.\",\"args\":{\"getProperties\":{\"description\":\"Add the properties of "
     "each "
     "instance.\",\"optional\":true,\"type\":\"Boolean\"},\"prefix\":{\"description\":\"Whole leading name "
     "elements; empty or missing lists all "
     "instances.\",\"optional\":true,\"type\":\"String\"}},\"errors\":[],"
     "\"retval\":{\"description\":\"The instances in instId order.\",\"type\":\"InstanceInfo[]\"}}"},
    {"instanceRegistry_getInstanceInfoByInstId",
     "{\"description\":\"Gets the instance name for an instance id.\",\"args\":{\"aInstId\":{\"description\":"
     "\"Instance id to look "
     "up.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{"
     "\"description\":\"Instance id and name.\",\"type\":\"InstanceInfo\"}}"},
    {"instanceRegistry_getInstanceInfoByName",
     "{\"description\":\"Gets the instance Id for a named "
     "instance.\",\"args\":{\"instName\":{\"description\":"
     "\"Instance name to look "
     "up.\",\"type\":\"String\"}},\"errors\":[\"E_unknown_instance_name\"],\"retval\":{"
     "\"description\":\"Instance id and name.\",\"type\":\"InstanceInfo\"}}"},
    {"perInstanceExecution_setStateAll",
     R"({"description":"Calls perInstanceExecution_setState on all instances: enable true enables the instances of instanceSet and disables all others, enable false does the opposite.","args":{"enable":{"description":"Whether the instances of instanceSet are enabled (the others get the opposite).","type":"Boolean"},"instanceSet":{"description":"Instance ids; may be empty.","type":"NumberU64[]"}},"errors":["E_unknown_instance_id"],"retval":{"description":"","type":"Null"}})"},
    {"perInstanceExecution_getStateAll",
     R"({"description":"Calls perInstanceExecution_getState on all instances and returns the enabled and the disabled ones.","args":{},"errors":[],"retval":{"description":"Members enabledSet and disabledSet, each a list of instance ids.","type":"Object"}})"},
    {"tcpServer_start",
     R"({"description":"Starts the Tolvi server: a TCP server on the first free port of [PORT..ENDPORT] (tcpserver[,port=PORT][,endport=ENDPORT][,allowRemote]; PORT 7100 and ENDPORT PORT + 63 by default; local connections only unless allowRemote) or a server on an established UNIX domain socket (socketfd=FD). General parameter: verbose=N (0..3). 'help' answers the full description.","args":{"connectionSpec":{"description":"Connection specification.","type":"String"}},"errors":["E_server_already_running","E_data_size_error"],"retval":{"description":"The TCP port, omitted for a server without one.","type":"TcpServerStartResult"}})"},
    {"tcpServer_stop",
     R"({"description":"Stops the running Tolvi server. Any instances connected using TCP are automatically unregistered in the process.","args":{},"errors":["E_server_not_running"],"retval":{"description":"","type":"Null"}})"},
    {"tcpServer_getPort",
     R"({"description":"Gets the TCP port number that the Tolvi server is listening on.","args":{},"errors":["E_server_not_running"],"retval":{"description":"The port.","type":"NumberU64"}})"},
    {"plugin_load",
     R"({"description":"Loads a plug-in library.","args":{"path":{"description":"Path of the shared library.","type":"String"}},"errors":["E_error_loading_plugin"],"retval":{"description":"The instances the plug-in registered.","type":"InstanceInfo[]"}})"},
    {"service_connect",
     R"({"description":"Connects to a local or remote Tolvi service server.","args":{"hostname":{"description":"Host name or address of the server.","type":"String"},"port":{"description":"TCP port of the server.","type":"NumberU64"}},"errors":["E_already_connected","E_unknown_hostname","E_socket_error","E_not_compatible","E_connection_refused","E_timeout"],"retval":{"description":"","type":"Null"}})"},
    {"service_disconnect",
     R"({"description":"Disconnects from an already connected Tolvi service server.","args":{"hostname":{"description":"Host name or address as given to service_connect.","type":"String"},"port":{"description":"TCP port as given to service_connect.","type":"NumberU64"}},"errors":["E_socket_error","E_not_connected"],"retval":{"description":"","type":"Null"}})"},
};
// clang-format on

#undef VL_INST_ID_ARG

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
