// The published descriptions of the state-access and execution-control functions read by
// Python's json module: the argument names, types and optional flags, the error lists and the
// result types that clients rely on.
#include "debug/tolvi/tolvi_function_infos.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Writes two lower-case digits per byte, high half first, so "{a" becomes 7b61. A description may
// hold blanks, quotes or line breaks; in this form it travels as one token on a line of the
// script's input. An empty text gives an empty string.
std::string toHex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned char because plain char may be signed: 0xE9 would then be
    // -23, and the shift below would index in front of digits.
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Fetches the description text for each name in want, lets the Python script reduce it to a
// one-line summary and compares the summaries. A changed argument type, optional flag, error name
// or result type thus fails, while the wording of the descriptions is not compared.
TEST(ServiceFunctionInfos, AsPublished) {
    const std::string u = "E_unknown_instance_id";
    // Shared by memory_read and memory_write. The full stop at the end is part of the expected
    // text, as in several other lists, and the comparison is exact.
    const std::string access =
        u + ",E_unknown_memory_space_id,E_data_size_error,E_address_out_of_range,"
            "E_unaligned_access,E_unsupported_attribute_name,E_unsupported_attribute_value,"
            "E_unsupported_attribute_combination.";
    // The summaries list arguments alphabetically, which puts this pair after path and before size
    // or tag in the image_load entries that splice it in.
    const std::string raw = "rawAddr:NumberU64? rawSpaceId:NumberU64?";
    // A summary reads: ok, the arguments as name:type with a question mark for an optional one, a
    // bar, the errors joined by commas, a bar, the result type. For step_setup, instId is
    // required, steps and unit may be left out, and the result is Null. A new argument goes in at
    // its alphabetical place. A name entered twice would lose its second text without notice,
    // since std::map keeps the first.
    const std::map<std::string, std::string> want = {
        {"memory_getMemorySpaces", "ok instId:NumberU64 | " + u + " | MemorySpaceInfo[]"},
        {"memory_read", "ok address:NumberU64 attrib:Map[String]Value? byteWidth:NumberU64 count:NumberU64 "
                        "instId:NumberU64 spaceId:NumberU64 | " +
                            access + " | MemoryReadResult"},
        {"memory_write", "ok address:NumberU64 attrib:Map[String]Value? byteWidth:NumberU64 count:NumberU64 "
                         "data:NumberU64[] instId:NumberU64 spaceId:NumberU64 | " +
                             access + " | MemoryWriteResult"},
        {"memory_translateAddress",
         "ok address:NumberU64 instId:NumberU64 outSpaceId:NumberU64 spaceId:NumberU64 | " + u +
             ",E_unknown_memory_space_id,E_address_out_of_range,E_unsupported_translation | "
             "MemoryAddressTranslationResult"},
        {"memory_getUsefulAddressTranslations",
         "ok instId:NumberU64 | " + u + " | MemorySupportedAddressTranslationResult[]"},
        {"memory_getSidebandInfo", "ok address:NumberU64 attrib:Map[String]Value? instId:NumberU64 "
                                   "request:String[]? spaceId:NumberU64 | " +
                                       u +
                                       ",E_unknown_memory_space_id,E_address_out_of_range,E_unaligned_access,"
                                       "E_unsupported_attribute_name,E_unsupported_attribute_value,"
                                       "E_unsupported_attribute_combination. | Map[String]Value"},
        {"checkpoint_save",
         "ok checkpointDir:String instId:NumberU64 | " + u + ",E_error_saving_checkpoint | Null"},
        {"checkpoint_restore",
         "ok checkpointDir:String instId:NumberU64 | " + u + ",E_error_restoring_checkpoint | Null"},
        {"image_loadFile", "ok instId:NumberU64 path:String " + raw + " | " + u +
                               ",E_unknown_image_format,E_image_format_error,E_error_opening_file,E_io_error,"
                               "E_unknown_memory_space_id. | Null"},
        {"image_loadData", "ok data:NumberU64[] instId:NumberU64 path:String? " + raw + " size:NumberU64 | " +
                               u +
                               ",E_unknown_image_format,E_image_format_error,E_unsupported_argument_name,"
                               "E_data_size_error. | Null"},
        {"image_loadDataPull", "ok instId:NumberU64 path:String? " + raw + " tag:NumberU64 | " + u +
                                   ",E_unknown_image_format,E_image_format_error,E_unsupported_argument_name,"
                                   "E_data_size_error,E_operation_interrupted. | Null"},
        {"image_getMetaInfoList", "ok instId:NumberU64 | E_unknown_instance_id. | ImageMetaInfo[]"},
        {"image_clearMetaInfoList", "ok instId:NumberU64 | E_unknown_instance_id. | Null"},
        {"image_loadDataRead",
         "ok end:Boolean? instId:NumberU64 position:NumberU64 size:NumberU64 tag:NumberU64 | " + u +
             ",E_io_error,E_operation_interrupted | ImageReadResult"},
        {"disassembler_getModes", "ok instId:NumberU64 | " + u + " | DisassemblyMode[]"},
        {"disassembler_getCurrentMode", "ok instId:NumberU64 | " + u + " | String"},
        {"disassembler_getDisassembly",
         "ok address:NumberU64 attrib:Object? count:NumberU64 instId:NumberU64 maxAddr:NumberU64? "
         "mode:String "
         "spaceId:NumberU64 | " +
             u +
             ",E_unknown_memory_space_id,E_data_size_error,E_unknown_disassembly_mode,E_address_out_of_range,"
             "E_unaligned_access,E_unsupported_attribute_name,E_unsupported_attribute_value,"
             "E_unsupported_attribute_combination. | DisassemblyLine[]"},
        {"disassembler_disassembleOpcode",
         "ok address:NumberU64 context:Object? instId:NumberU64 mode:String opcode:NumberU64[] | " + u +
             ",E_unknown_disassembly_mode. | DisassemblyLine"},
        {"table_getList", "ok instId:NumberU64 | " + u + " | TableInfo[]"},
        {"table_read", "ok count:NumberU64? index:NumberU64 instId:NumberU64 tableId:NumberU64 | " + u +
                           ",E_unknown_table_id,E_index_out_of_range | TableReadResult"},
        {"table_write", "ok instId:NumberU64 records:TableRecord[] tableId:NumberU64 | " + u +
                            ",E_unknown_table_id,E_index_out_of_range | TableWriteResult"},
        {"perInstanceExecution_setState", "ok enable:Boolean instId:NumberU64 | " + u + " | Null"},
        {"perInstanceExecution_getState", "ok instId:NumberU64 | " + u + " | Object"},
        {"debuggableState_setRequest", "ok instId:NumberU64 request:Boolean? | " + u + " | Null"},
        {"debuggableState_getAcknowledge", "ok instId:NumberU64 | " + u + " | Boolean"},
        {"step_setup",
         "ok instId:NumberU64 steps:NumberU64? unit:String? | " + u + ",E_unit_not_supported | Null"},
        {"step_getRemainingSteps",
         "ok instId:NumberU64 unit:String? | " + u + ",E_unit_not_supported | NumberU64"},
        {"step_getStepCounterValue",
         "ok instId:NumberU64 unit:String? | " + u + ",E_unit_not_supported | NumberU64"},
        {"step_syncStep", "ok instId:NumberU64 steps:NumberU64? unit:String? | " + u +
                              ",E_unit_not_supported,E_stepping_blocked | SyncStepResult"},
        {"step_syncStepSetup", "ok evBufId:NumberU64? instId:NumberU64 | " + u +
                                   ",E_unknown_event_buffer_id | SyncStepSetupResult"},
    };
    std::string input;
    for (const auto& w : want) {
        const char* text = tolvi::r0main::findFunctionInfoText(w.first.c_str());
        // Has to be fatal: toHex() takes a std::string, and building one from a null pointer is
        // undefined.
        ASSERT_NE(nullptr, text) << w.first;
        input += w.first + " " + toHex(text) + "\n";
    }
    vltest::TempDir dir;
    const vltest::CommandResult run = vltest::runCommand(
        vltest::python() + " " + vltest::shellQuote(vltest::sourceDir() + "/tests/debug/tolvi/tolvi_oracle.py") +
        " function-info < " + vltest::shellQuote(dir.write("in", input)));
    ASSERT_EQ(0, run.status) << run.output;
    std::map<std::string, std::string> got;
    // Splits at the first blank alone, because the summary has blanks of its own: "table_getList
    // ok instId:NumberU64 ..." gives the key table_getList and a value starting with ok. In a line
    // without a blank, find() returns npos and npos + 1 wraps to 0, so key and value are both the
    // whole line.
    for (const std::string& line : vltest::splitLines(run.output))
        got[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
    // For a name the script left out, got[] creates an empty string, so the check fails with that
    // name and the loop goes on. Names in the output that are not in want are not looked at.
    for (const auto& w : want)
        EXPECT_EQ(w.second, got[w.first]) << w.first;
}

} // namespace
