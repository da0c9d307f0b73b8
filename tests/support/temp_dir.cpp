/*
 * Gives tests temporary directories, shell commands with captured output, and helpers for text and
 * paths. The TempDir destructor and onPath both go through runCommand and pass their argument
 * through shellQuote, so that a space or quote in it stays part of one word.
 */
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace vltest {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the name it chose over the X's in templ,
    // which is why path_ is taken from it afterwards.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/vltest.XXXXXX";
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed for " + templ);
    path_ = templ;
}

TempDir::~TempDir() { runCommand("rm -rf " + shellQuote(path_)); }

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::write(const std::string& name, const std::string& text) const {
    std::string p = file(name);
    std::ofstream out(p, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + p);
    return p;
}

CommandResult runCommand(const std::string& command) {
    CommandResult result;
    // The redirection is applied to the shell itself, so it covers each command of a compound line
    // and not just the last.
    FILE* pipe = popen(("exec 2>&1; " + command).c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    int status = pclose(pipe);
    // An exit with 3 gives 3, a death by signal 9 gives 137; a failed popen leaves the default -1.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    // A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped
        // quote added and the quoting opened again: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

bool onPath(const std::string& program) {
    return runCommand("command -v " + shellQuote(program) + " >/dev/null").status == 0;
}

const std::string& pythonPath() {
    static const std::string path = VL_BUILT_WITH_PYTHON;
    return path;
}

std::string python() { return shellQuote(pythonPath()); }

std::string sourceDir() {
    const char* dir = std::getenv("VL_TEST_SOURCE_DIR");
    return dir && *dir ? dir : VL_BUILT_FROM_SOURCE_DIR;
}

} // namespace vltest
