#pragma once
// Texts that name the product and its version at start-up, and reports on the SystemC, bus
// transaction library and TLM installations that the environment points at.  The headers of those
// installations are read as text at run time.  Nothing here prints or throws; the caller decides
// what to show.

#include <cstdint>
#include <string>

namespace vk {

// "Velora [11.19.14 (Sep  8 2022)]", then the two copyright lines, each line ending in a newline.
std::string buildBanner();
// "Velora\n\n" + name + " " + version [+ " - Linux"] [+ "  (" date or tag ")"]; "default" as the
// build tag stands for the build date, an empty tag adds nothing.
std::string buildVersionLine(const std::string& name, const std::string& version, bool platform,
                             const std::string& buildTag);
// Two lines, no newline at the end.
std::string buildCopyrightText();
// Version line, newline, copyright text, blank line.
std::string buildVersionText(const std::string& name, const std::string& version, bool platform,
                             const std::string& buildTag);
std::string buildYear();

// True when stat() of the path succeeds.
bool pathExists(const char* path);

// "$SYSTEMC_HOME = <dir> (Version = 2.3.4 <originator>)" and the like; stores the major and minor
// numbers found through the pointers that are given.
std::string reportSystemCHome(int32_t* major, int32_t* minor);
// "$DEZIR_HOME = <dir> (Version = <version>[.<build>])"
std::string reportDEZirHome(int32_t* major, int32_t* minor);
// "$TLM_HOME = <dir> (Version = 2.0.6)", from TLM_HOME or else SYSTEMC_HOME.
std::string reportTLMHome(int32_t* major, int32_t* minor);

} // namespace vk
