#include "tests/debug/rebo_log/log_fixture.h"

#include "tests/support/temp_dir.h"

namespace rebologtest {
namespace {

// The log of one call "c" in which `writes` wrote, read while the call is in the target: what lies
// between the call's start tag and its trailer.
std::string insideCall(const Writes& writes) {
    InLogDirectory dir;
    REBO2Logger::REBO2LoggerXmlGenRun log("REBOlog-v");
    log.setEnvironment(std::make_shared<FixedEnvironment>());
    log.openLog();
    log.beginCall("c");
    writes(log);
    log.writeTrailer(false, "c");
    const std::string after = dir.read("REBOlog-v-4242.xml");
    const std::string trailer = "    </c>\n</REBOlog-v-4242>\n";
    const size_t start = after.find("\">\n", after.find("threadId=")) + 3; // after the call's start tag
    if (after.size() < start + trailer.size() || after.compare(after.size() - trailer.size(), trailer.size(), trailer))
        return "unexpected file: " + after;
    return after.substr(start, after.size() - trailer.size() - start);
}

} // namespace

std::string written(const Writes& writes) {
    return insideCall(writes);
}

std::vector<std::string> writtenAtDepth3(const std::vector<Writes>& cases) {
    const std::string text = insideCall([&](REBO2Logger::REBO2LoggerXmlGenRun& log) {
        for (const Writes& writes : cases) {
            log.writeTag("case", true, true);
            writes(log);
            log.writeTag("case", false, true);
        }
    });
    const std::string open = "        <case>\n", close = "        </case>\n";
    std::vector<std::string> out;
    size_t at = 0;
    while (out.size() < cases.size()) {
        if (text.compare(at, open.size(), open) != 0) return {"unexpected text: " + text};
        const size_t end = text.find(close, at + open.size());
        if (end == std::string::npos) return {"unexpected text: " + text};
        out.push_back(text.substr(at + open.size(), end - at - open.size()));
        at = end + close.size();
    }
    return out;
}

std::string xmlReadersRefuse(const std::vector<std::string>& paths) {
    std::string files;
    for (const std::string& path : paths) files += " " + vltest::shellQuote(path);
    std::string said;
    const vltest::CommandResult lint = vltest::runCommand("xmllint --noout" + files);
    if (lint.status != 0) said += "xmllint (status " + std::to_string(lint.status) + "): " + lint.output;
    const vltest::CommandResult tree = vltest::runCommand(
        vltest::python() + " -c 'import sys, xml.etree.ElementTree as ET\n"
        "for p in sys.argv[1:]: ET.parse(p)'" + files);
    if (tree.status != 0) said += "ElementTree (status " + std::to_string(tree.status) + "): " + tree.output;
    return said;
}

std::vector<std::string> elementTree(const std::string& path, const std::vector<std::string>& expressions) {
    std::string program = "import sys, xml.etree.ElementTree as ET\nroot = ET.parse(sys.argv[1]).getroot()\n";
    for (const std::string& expression : expressions) program += "sys.stdout.write(str(" + expression + ") + '\\x1e')\n";
    const vltest::CommandResult result =
        vltest::runCommand(vltest::python() + " -c " + vltest::shellQuote(program) + " " + vltest::shellQuote(path));
    std::vector<std::string> values;
    size_t start = 0;
    for (size_t end; (end = result.output.find('\x1e', start)) != std::string::npos; start = end + 1)
        values.push_back(result.output.substr(start, end - start));
    if (result.status != 0 || values.size() != expressions.size()) return {"Python failed: " + result.output};
    return values;
}

} // namespace rebologtest
