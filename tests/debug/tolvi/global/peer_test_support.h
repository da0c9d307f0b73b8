#pragma once
// Child processes for the global instance's tests: a program whose standard input ends it and
// whose lines are read against a wall-clock deadline.

#include "tests/support/line_child.h"
#include "tests/support/temp_dir.h"

#include <string>

namespace peertest {

using Child = vltest::LineChild;

inline std::string peerClientScript() {
    return vltest::sourceDir() + "/tests/debug/tolvi/global/peer_client.py";
}

} // namespace peertest
