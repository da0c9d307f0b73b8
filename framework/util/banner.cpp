/*
 * Puts together start-up text from fixed product strings, and finds library versions by scanning
 * installed headers line by line. Each of the three report functions looks up an environment
 * variable, checks that the directory exists, reads a version header below it and returns one line
 * of text, with failures written into that text. The small helpers at the top do the text work:
 * collecting characters after a key, cutting out quoted text, trimming, and converting to numbers.
 * Nothing is cached, so a repeated call reads the environment and the files again.
 */
#include "framework/util/banner.h"
#include "framework/util/char_classes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "framework/util/environment.h"

namespace vk {
namespace {

const char kProduct[] = "Velora";
const char kVersion[] = "11.19.14";
const char kBuildDate[] = "Sep  8 2022";
const char kBuildYear[] = "2022";

// strtol clamped to the 32-bit range of the callers' numbers.
int32_t toInt32(const std::string& text) {
    // Text without a leading number, the empty string included, gives 0. strtol saturates at the
    // limits of long, so a huge number still ends up at the 32-bit limit below.
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return int32_t(value);
}

bool isWordChar(char c) {
    return isDigitChar(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Appends the qualifying characters that follow the key's first occurrence in the line.
void gatherAfterKey(const std::string& line, const char* key, bool (*qualifies)(char), std::string& accumulator) {
    // Characters that don't qualify are skipped, they don't end the scan: a key followed by '
    // "Accellera"' yields Accellera without the quotes. The accumulator is never cleared here, so
    // matches from several lines join up.
    size_t at = line.find(key);
    if (at == std::string::npos)
        return;
    for (size_t i = at + std::char_traits<char>::length(key); i < line.size(); ++i)
        if (qualifies(line[i]))
            accumulator += line[i];
}

// What lies between the first and the last double quote (or after a lone one).
bool quotedText(const std::string& line, std::string& out) {
    size_t first = line.find('"');
    if (first == std::string::npos)
        return false;
    size_t last = line.rfind('"');
    // An inner quote stays in the result, since the outermost pair counts: 'x "a"b" y' gives a"b.
    // An empty pair gives an empty text and still returns true.
    out = last == first ? line.substr(first + 1) : line.substr(first + 1, last - first - 1);
    return true;
}

// Tabs become spaces, then leading and trailing spaces go (a value of spaces only stays).
std::string trimmedValue(std::string value) {
    // Tabs inside the value change too, so the two searches below need to look for spaces only.
    for (char& c : value)
        if (c == '\t')
            c = ' ';
    size_t begin = value.find_first_not_of(' ');
    if (begin == std::string::npos)
        return value;
    size_t end = value.find_last_not_of(' ');
    return value.substr(begin, end - begin + 1);
}

} // namespace

std::string buildYear() { return kBuildYear; }

std::string buildCopyrightText() {
    return std::string("Copyright 2008-") + kBuildYear + " Velora Systems.\nAll rights reserved.";
}

std::string buildBanner() {
    return std::string(kProduct) + " [" + kVersion + " (" + kBuildDate + ")]\n" + buildCopyrightText() + "\n";
}

std::string buildVersionLine(const std::string& name, const std::string& version, bool platform,
                             const std::string& buildTag) {
    // With name "Sim", version "1.0", platform true and tag "r5", the last line reads "Sim 1.0 -
    // Linux  (r5)".
    std::string line = std::string(kProduct) + "\n\n" + name + " " + version;
    if (platform)
        line += " - Linux";
    if (buildTag == "default")
        line += std::string("  (") + kBuildDate + ")";
    else if (!buildTag.empty())
        line += "  (" + buildTag + ")";
    return line;
}

std::string buildVersionText(const std::string& name, const std::string& version, bool platform,
                             const std::string& buildTag) {
    return buildVersionLine(name, version, platform, buildTag) + "\n" + buildCopyrightText() + "\n\n";
}

bool pathExists(const char* path) {
    struct stat st{};
    // A plain file counts as well as a directory, and a symbolic link is followed, so a dangling
    // one gives false. The null test must come before stat().
    return path && ::stat(path, &st) == 0;
}

// The output numbers are written only when major, minor and patch are all known; on every other
// path the caller's values stay as they were.
std::string reportSystemCHome(int32_t* major, int32_t* minor) {
    std::string report = "$SYSTEMC_HOME = ";
    std::string home;
    if (!VLEnvironmentVariables::try_get_env("SYSTEMC_HOME", home, true))
        return report + "<not set>";
    report += home;
    if (!pathExists(home.c_str()))
        return report + " <directory does not exist>";

    std::string header = home + "/include/sysc/kernel/sc_ver.h";
    std::string versionText;
    std::ifstream in(header);
    if (!in) {
        versionText = "<file " + header + " not found>";
    } else {
        std::string originator, majorText, minorText, patchText, standard;
        std::string line;
        while (std::getline(in, line)) {
            gatherAfterKey(line, "SC_VERSION_ORIGINATOR", isWordChar, originator);
            gatherAfterKey(line, "SC_VERSION_MAJOR", isDigitChar, majorText);
            gatherAfterKey(line, "SC_VERSION_MINOR", isDigitChar, minorText);
            gatherAfterKey(line, "SC_VERSION_PATCH", isDigitChar, patchText);
            gatherAfterKey(line, "IEEE_1666_SYSTEMC", isDigitChar, standard);
        }
        // Headers of the 2011 standard may leave out what the version macros would say.
        if (standard >= "201101") {
            if (majorText.empty())
                majorText = "2";
            if (minorText.empty())
                minorText = "3";
            if (patchText.empty())
                patchText = "0";
        }
        // The first missing part in the order major, minor, patch is the one named in the report.
        if (majorText.empty()) {
            versionText = "<SC_VERSION_MAJOR not found in " + header + ">";
        } else if (minorText.empty()) {
            versionText = "<SC_VERSION_MINOR not found in " + header + ">";
        } else if (patchText.empty()) {
            versionText = "<SC_VERSION_PATCH not found in " + header + ">";
        } else {
            versionText = majorText + "." + minorText + "." + patchText;
            if (major)
                *major = toInt32(majorText);
            if (minor)
                *minor = toInt32(minorText);
            if (!originator.empty())
                versionText += " <" + originator + ">";
        }
    }
    return report + " (Version = " + versionText + ")";
}

std::string reportDEZirHome(int32_t* major, int32_t* minor) {
    std::string report = "$DEZIR_HOME = ";
    std::string home;
    if (!VLEnvironmentVariables::try_get_env("DEZIR_HOME", home, true))
        return report + "<not set>";
    report += home;
    if (!pathExists(home.c_str()))
        return report + " (directory does not exist)";

    std::string versionText, buildText, quoted;
    std::ifstream in(home + "/include/pv/PVVersion.h");
    std::string line;
    // When the header can't be opened the loop is skipped, the version text stays empty and the
    // numbers stay untouched.
    while (in && std::getline(in, line)) {
        if (line.find("VORTAK_PVMODELLIB_VER_STR") != std::string::npos) {
            // A line that has the key but no quote leaves the earlier value alone; among quoted
            // lines the last one wins.
            if (quotedText(line, quoted))
                versionText = quoted;
        } else if (major && line.find("VORTAK_PVMODELLIB_MAJOR_STR") != std::string::npos) {
            // Stored as soon as the line is met, whether or not the version text is found.
            if (quotedText(line, quoted))
                *major = toInt32(quoted);
        } else if (minor && line.find("VORTAK_PVMODELLIB_MINOR_STR") != std::string::npos) {
            if (quotedText(line, quoted))
                *minor = toInt32(quoted);
        } else if (line.find("VORTAK_PVMODELLIB_BUILD_STR") != std::string::npos) {
            if (quotedText(line, quoted))
                buildText = quoted;
        }
    }
    report += " (Version = " + versionText;
    if (!buildText.empty())
        report += "." + buildText;
    return report + ")";
}

std::string reportTLMHome(int32_t* major, int32_t* minor) {
    struct Candidate {
        std::string home, header;
    };
    std::vector<Candidate> candidates;
    std::vector<std::string> notes;
    // The order sets the priority: both header layouts under TLM_HOME are tried before those under
    // SYSTEMC_HOME.
    for (const char* variable : {"TLM_HOME", "SYSTEMC_HOME"}) {
        std::string value;
        if (!VLEnvironmentVariables::try_get_env(variable, value, true)) {
            notes.push_back(std::string(variable) + " not set");
        } else if (!pathExists(value.c_str())) {
            notes.push_back("$" + std::string(variable) + "=" + value + " does not exist");
        } else {
            candidates.push_back({value, value + "/include/tlm/tlm_h/tlm_version.h"});
            candidates.push_back({value, value + "/include/tlm_core/tlm_2/tlm_version.h"});
        }
    }

    static const struct {
        const char* key;
        const char* define;
    } kFields[] = {
        {"TLM_VERSION_MAJOR", "#define TLM_VERSION_MAJOR"},
        {"TLM_VERSION_MINOR", "#define TLM_VERSION_MINOR"},
        {"TLM_VERSION_PATCH", "#define TLM_VERSION_PATCH"},
    };
    for (const Candidate& candidate : candidates) {
        std::ifstream in(candidate.header);
        if (!in) {
            notes.push_back("file " + candidate.header + " not found");
            continue;
        }
        std::string values[3]; // major, minor, patch
        int taken = 0;
        std::string line;
        while (taken < 3 && std::getline(in, line)) {
            for (size_t field = 0; field < 3; ++field) {
                if (line.find(kFields[field].key) == std::string::npos)
                    continue;
                // The first key found decides which value the line may give.
                size_t define = line.find(kFields[field].define);
                size_t comment = line.find("//");
                // A value is taken only from a define with a "//" on the same line. '#define
                // TLM_VERSION_MAJOR 2 // x' has begin 25 and comment 28, which gives " 2 ",
                // trimmed later to "2".
                if (define != std::string::npos && comment != std::string::npos) {
                    size_t begin = define + std::char_traits<char>::length(kFields[field].define);
                    // The comparison keeps the unsigned subtraction from wrapping when "//" stands
                    // before the value.
                    values[field] = comment >= begin ? line.substr(begin, comment - begin) : line.substr(begin);
                    ++taken;
                }
                break;
            }
        }
        // Only a missing major number rejects the candidate. A missing minor or patch stays empty
        // in the text, and an empty minor is stored as 0.
        if (values[0].empty()) {
            notes.push_back("TLM_VERSION_MAJOR not found in " + candidate.header);
            continue;
        }
        for (std::string& value : values)
            value = trimmedValue(value);
        if (major)
            *major = toInt32(values[0]);
        if (minor)
            *minor = toInt32(values[1]);
        // The first usable header ends the search and the collected notes are dropped. The label
        // stays $TLM_HOME even when the directory came from SYSTEMC_HOME.
        return "$TLM_HOME = " + candidate.home + " (Version = " + values[0] + "." + values[1] + "." + values[2] + ")";
    }

    std::string joined;
    // Every failed variable or header has left a note, so the list is not empty here; with neither
    // variable set it reads "TLM_HOME not set;SYSTEMC_HOME not set".
    for (size_t i = 0; i < notes.size(); ++i)
        joined += (i ? ";" : "") + notes[i];
    return "$TLM_HOME = <" + joined + ">";
}

} // namespace vk
