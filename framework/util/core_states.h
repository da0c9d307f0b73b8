#pragma once
// The cores of the process, each able to say what it does and where ("cpu0 WFI at 0x1234"): a run
// that ends because nothing is left to happen names them all in the line that says so.  One table
// for the whole process, whichever module (the executable, a model library) a core lives in.

#include <functional>
#include <string>
#include <vector>

namespace fs {

class CoreStates {
public:
    using Describe = std::function<std::string()>;
    // A core (its address is the key) joins or leaves; any thread.
    static void add(const void* core, Describe describe);
    static void remove(const void* core);
    // Every present core's description, in the order they joined.  Called while no core runs.
    static std::vector<std::string> describe();
};

} // namespace fs
