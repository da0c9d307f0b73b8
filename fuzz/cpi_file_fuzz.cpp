// The CPI file reader on arbitrary text: the text is written to a file read by ParseFile (its reader
// and its Include statements, which find a small included file, the reading file itself, a FIFO and a
// device beside it), the lines go through ParseLines (with its end-of-file steps; without an Include
// both must agree), and every line's attribute text through the attribute readers.  Indices stay
// inside the text and list items are never empty.

#include "fuzz/fuzz_check.h"
#include "plugins/cpi/cpi_parser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A directory of its own holding the file under test and what its Include statements may name;
// plain characters, which the removal at exit still finds after the static objects are gone.
char gDirectory[] = "/tmp/cpi_file_fuzz.XXXXXX";

void removeDirectory() {
    for (const char* name : {"/inner.cpi", "/fifo.cpi", "/zero.cpi", "/input.cpi"})
        ::unlink((std::string(gDirectory) + name).c_str());
    ::rmdir(gDirectory);
}

std::string directory() {
    static const bool made = [] {
        FUZZ_CHECK(::mkdtemp(gDirectory) != nullptr);
        const std::string path(gDirectory);
        if (std::FILE* inner = std::fopen((path + "/inner.cpi").c_str(), "w")) {
            std::fputs("DefineClass Inner Mask=0xF Value=0x1 ISet=A64\nDefineCpi Inner ISet=A64 Cpi=2\n", inner);
            std::fclose(inner);
        }
        FUZZ_CHECK(::mkfifo((path + "/fifo.cpi").c_str(), 0600) == 0);
        FUZZ_CHECK(::symlink("/dev/zero", (path + "/zero.cpi").c_str()) == 0);
        std::atexit(removeDirectory);
        return true;
    }();
    (void)made;
    return gDirectory;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Include may name any file of the machine: those beside the input are the subject, not files that
    // the kernel serves (a read of /proc/kmsg waits).
    if (input.find("proc") != std::string::npos || input.find("sys") != std::string::npos) return 0;
    const std::string path = directory() + "/input.cpi";
    if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(input.data(), 1, input.size(), out);
        std::fclose(out);
    }
    int fileResult = 0;
    {
        CPIPerClassParser fromFile;
        fileResult = fromFile.ParseFile(path);
        FUZZ_CHECK(fileResult == 0 || fileResult == -1);
    }
    std::vector<std::string> lines;
    for (size_t at = 0; at <= input.size();) {
        const size_t end = input.find('\n', at);
        lines.push_back(input.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    CPIPerClassParser parser;
    const int result = parser.ParseLines(lines);
    FUZZ_CHECK(result == 0 || result == -1);
    // The file's reader passes runs of blank and comment lines unread: only lines that ParseLine
    // accepts.  (An Include finds other files from the file than from lines.)
    if (input.find("nclude") == std::string::npos) FUZZ_CHECK(fileResult == result);

    const char* const names[] = {"Mask", "Value", "ProhibitedMask", "Cpi", "Classes", "ISet", "Suffix"};
    for (const std::string& line : lines) {
        std::string name;
        const size_t after = CPIPerClassParser::GetNameProperty(line, 0, name);
        FUZZ_CHECK(after == CPIPerClassParser::kNoIndex || (after <= line.size() && !name.empty()));
        const std::string attributes = after == CPIPerClassParser::kNoIndex ? line : line.substr(after);
        const size_t count = parser.CountAttributes(attributes, 1);
        FUZZ_CHECK(count == CPIPerClassParser::kCountFailure || count <= attributes.size());
        for (const char* attribute : names) {
            const size_t value = CPIPerClassParser::FindAttributeValue(attributes, attribute, 0);
            FUZZ_CHECK(value == CPIPerClassParser::kNoIndex || value < attributes.size());
            uint32_t number = 0;
            size_t end = 0;
            for (size_t start = 0;
                 CPIPerClassParser::GetUnsignedAttribute(attributes, attribute, start, number, end); start = end)
                FUZZ_CHECK(end > start && end <= attributes.size());
            double real = 0;
            CPIPerClassParser::GetDoubleAttribute(attributes, attribute, real);
            std::string text;
            if (CPIPerClassParser::GetStringAttribute(attributes, attribute, text)) FUZZ_CHECK(!text.empty());
            std::vector<std::string> items;
            if (parser.GetStringListAttribute(attributes, attribute, items))
                for (const std::string& item : items)
                    FUZZ_CHECK(!item.empty());
            CPIPerClassParser::IsValidName(text);
        }
    }
    return 0;
}
