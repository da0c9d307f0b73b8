#pragma once
// Names of DWARF constants for messages and listings.  Known values give their fixed name; values in
// a family's vendor range give "<family>_lo_user + 0xNNNN" (the offset into the range); any other
// value gives "<family>_??? (0xNNNN)".  Each call returns its own text, so several names can be
// formatted before any is used.

#include <cstdint>
#include <string>

namespace DebugInfoDB {

std::string TagName(uint32_t value);
std::string AttributeName(uint32_t value);
std::string FormName(uint32_t value);
std::string OperationName(uint32_t value);
std::string BaseTypeEncodingName(uint32_t value);
std::string DecimalSignName(uint32_t value);
std::string AccessibilityName(uint32_t value);
std::string VisibilityName(uint32_t value);
std::string VirtualityName(uint32_t value);
std::string LanguageName(uint32_t value);
std::string IdentifierCaseName(uint32_t value);
std::string CallingConventionName(uint32_t value);
std::string InlineName(uint32_t value);
std::string OrderingName(uint32_t value);
std::string DiscriminantName(uint32_t value);
std::string LineStandardOpcodeName(uint32_t value);
std::string LineExtendedOpcodeName(uint32_t value);
std::string MacroInfoName(uint32_t value);
// Only the exact bytes 0x40, 0x80 and 0xc0 of the instructions that carry an operand in their low
// six bits are named.
std::string CallFrameInstructionName(uint32_t value);
// The register rule kinds of the call-frame reader.
std::string RegisterRuleName(uint32_t value);

// Plain words for listings; values without one give the long form's text.
std::string BaseTypeEncodingShortName(uint32_t value);
std::string AccessibilityShortName(uint32_t value);
std::string VirtualityShortName(uint32_t value);
std::string LanguageShortName(uint32_t value);
std::string InlineShortName(uint32_t value);

} // namespace DebugInfoDB
