#pragma once
// Test fixtures shared by every suite: temporary directories and child processes.

#include <string>
#include <vector>

namespace vltest {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;
    // Writes text to path() + "/" + name and returns the full path.
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

struct CommandResult {
    int status = -1;    // exit status, or 128 + signal number
    std::string output; // standard output and standard error, interleaved
};

// Runs a shell command line (sh -c) and captures what it prints.
CommandResult runCommand(const std::string& command);

// The lines of a text, without their line ends.
std::vector<std::string> splitLines(const std::string& text);

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

// Quotes a text for sh.
std::string shellQuote(const std::string& text);

// Whether sh finds the program (on PATH, or as the path given).
bool onPath(const std::string& program);

// The Python interpreter every test starts, the one the build found: never a bare python3, which goes
// through whatever is first on PATH.  python() is its path quoted for a command line
// (runCommand(vltest::python() + " -c " + shellQuote(program))), pythonPath() the path itself for an
// argument vector ({vltest::pythonPath(), script}); a Python check that starts Python uses
// sys.executable.
std::string python();
const std::string& pythonPath();

// The repository root, for test data kept in the tree: VL_TEST_SOURCE_DIR when set (ctest sets it),
// else the root the suite was built from, so a test program runs from any directory.
std::string sourceDir();

} // namespace vltest
