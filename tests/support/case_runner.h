#pragma once
// Runs the cases of a test program in child processes (the program started anew for them): the cases
// of one call together in one child, which spares the start-up (with the sanitizers, most of the cost
// of a short case) for all but the first.  A case that fails there after other cases ran in the same
// process, or is running when that process crashes or passes the time limit, is run again alone in a
// process of its own to show which it is: failing alone, it fails; passing alone, it fails all the
// same, since it then depends on what another case left behind (or needs a process of its own, which
// its suite must declare: ALONE).  A case that fails as the first of its process has failed as it
// would alone and is not run again: a retry would hide a fault that shows now and then.  The cases
// that passed count only when the shared process ended well (the checks at its exit, such as the leak
// check, passed too); otherwise each runs again alone, and when none fails alone the shared process's
// failure is reported as theirs together.
//
// The child is the test program with --gtest_filter, --gtest_fail_fast and --vl_report_fd=N; it
// reports each case's start and end on that descriptor and exits with status 0 unless something
// failed besides the cases (tests/support/test_main.cpp), so the cases that passed before a failing
// one are settled.

#include <string>
#include <vector>

namespace vltest {

struct Launch {
    int timeoutSeconds = 60;   // of each case; 0: none
    std::string executable;    // the file started
    std::string program;       // its argv[0]
    bool alsoRunDisabled = false;
    int skippedStatus = 0;     // the status when none failed and some were skipped; 0: skips pass
    std::vector<std::string> aloneSuites;  // their cases each run alone (each needs a process of its own)
    size_t casesPerProcess = 0;  // of one suite at most, in the order given, as ctest groups them; 0: all together
};

// Runs the named cases ("Suite.case"), each alone if `alone`, prints a line per case and a summary, and
// returns the exit status for the lot: 0 when every case passed, launch.skippedStatus (when set) when
// none failed and some were skipped (each is printed as SKIPPED with its reason).
int runCases(std::vector<std::string> cases, const Launch& launch, bool alone);

}  // namespace vltest
