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
     "{\"description\":\"Returns sideband information about an address of a memory space.\",\"args\":{\"address\":{\"description\":\"Address to describe.\",\"type\":\"NumberU64\"},\"attrib\":{\"description\":\"Attribute overrides for this access; attributes not given take the space's defaults.\",\"type\":\"Map[String]Value\",\"optional\":true},\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"},\"request\":{\"description\":\"Names of the members wanted. Missing: all.\",\"type\":\"String[]\",\"optional\":true},\"spaceId\":{\"description\":\"Memory space id.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\",\"E_unknown_memory_space_id\",\"E_data_size_error\",\"E_address_out_of_range\",\"E_unaligned_access\",\"E_unsupported_attribute_name\",\"E_unsupported_attribute_value\",\"E_unsupported_attribute_combination.\"],\"retval\":{\"description\":\"Member names and their values.\",\"type\":\"Map[String]Value\"}}"},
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
