#include "tests/debug/rebo_log/log_fixture.h"

namespace rebologtest {

std::string xmlReadersRefuse(const std::vector<std::string>& paths) {
    std::string files;
    for (const std::string& path : paths) files += " " + vltest::shellQuote(path);
    std::string said;
    const vltest::CommandResult lint = vltest::runCommand("xmllint --noout" + files);
    if (lint.status != 0) said += "xmllint (status " + std::to_string(lint.status) + "): " + lint.output;
    const vltest::CommandResult tree = vltest::runCommand(
        "python3 -c 'import sys, xml.etree.ElementTree as ET\n"
        "for p in sys.argv[1:]: ET.parse(p)'" + files);
    if (tree.status != 0) said += "ElementTree (status " + std::to_string(tree.status) + "): " + tree.output;
    return said;
}

std::vector<std::string> elementTree(const std::string& path, const std::vector<std::string>& expressions) {
    std::string program = "import sys, xml.etree.ElementTree as ET\nroot = ET.parse(sys.argv[1]).getroot()\n";
    for (const std::string& expression : expressions) program += "sys.stdout.write(str(" + expression + ") + '\\x1e')\n";
    const vltest::CommandResult result =
        vltest::runCommand("python3 -c " + vltest::shellQuote(program) + " " + vltest::shellQuote(path));
    std::vector<std::string> values;
    size_t start = 0;
    for (size_t end; (end = result.output.find('\x1e', start)) != std::string::npos; start = end + 1)
        values.push_back(result.output.substr(start, end - start));
    if (result.status != 0 || values.size() != expressions.size()) return {"python3 failed: " + result.output};
    return values;
}

} // namespace rebologtest
