#include "framework/util/core_states.h"

#include "framework/util/singleton_registry.h"

#include <algorithm>
#include <mutex>
#include <typeinfo>
#include <utility>

namespace fs {

namespace {

struct CoreStatesState {
    std::mutex mutex;
    std::vector<std::pair<const void*, CoreStates::Describe>> cores;
};

// One table for the process: the cores live in the core-model library, which carries its own copy
// of the framework, and the executable asks them.  Never destroyed: cores may leave while the
// process exits.
CoreStatesState& coreStatesState() {
    static std::mutex guard;
    static CoreStatesState* state = nullptr;
    std::lock_guard<std::mutex> lock(guard);
    if (state) return *state;
    const char* name = typeid(CoreStatesState).name();
    state = static_cast<CoreStatesState*>(ProcessSingletonRegistry::get(name, true));
    if (!state) {
        state = new CoreStatesState;
        ProcessSingletonRegistry::set(name, state);
    }
    return *state;
}

} // namespace

void CoreStates::add(const void* core, Describe describe) {
    CoreStatesState& state = coreStatesState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.cores.emplace_back(core, std::move(describe));
}

void CoreStates::remove(const void* core) {
    CoreStatesState& state = coreStatesState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.cores.erase(std::remove_if(state.cores.begin(), state.cores.end(),
                                     [core](const auto& entry) { return entry.first == core; }),
                      state.cores.end());
}

std::vector<std::string> CoreStates::describe() {
    CoreStatesState& state = coreStatesState();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::vector<std::string> texts;
    for (const auto& entry : state.cores)
        texts.push_back(entry.second());
    return texts;
}

} // namespace fs
