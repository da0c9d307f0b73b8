#pragma once
// A whole program run as a benchmark's subject: its output thrown away, its exit status and the peak
// resident memory of the process in kB (-1 and 0 when it could not be started).

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// workDir, when given, is where the process runs (so that files it writes land there).
// fixedLayout: the process runs without address space randomisation, whose placement of the
// libraries, stacks and heaps moves the peak of the same run by up to about 1.5 MB from one run to
// the next; with it off, two runs of the same program reach the same peak to the page.
inline int runQuietProcess(const std::vector<std::string>& arguments, long& peakKb,
                           const char* workDir = nullptr, bool fixedLayout = false) {
    peakKb = 0;
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (workDir && chdir(workDir) != 0) _exit(126);
        if (fixedLayout) personality(ADDR_NO_RANDOMIZE);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    peakKb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
