#pragma once
// Thread-safe access to the process environment.  Every read and write goes through these
// operations, which serialise on one process-wide mutex (a named process singleton, so all modules
// of the process share it).  A variable that is not set reads as absent, never as empty.

#include <exception>
#include <string>

#include "framework/util/fs_thread.h"

// The environment mutex; registered under its type-information name "8EnvMutex".
struct EnvMutex : fs::Mutex {};

namespace vk {

class EnVarNotPresent : public std::exception {
public:
    const char* what() const noexcept override;
};

} // namespace vk

class VLEnvironmentVariables {
public:
    // True and value = the variable's text when it is set; false (value untouched) otherwise.
    // Without the lock only where no other thread can exist yet (or to find the lock itself).
    static bool try_get_env(const char* name, std::string& value, bool lock = true);
    // Throws vk::EnVarNotPresent when the variable is not set.
    static std::string get_env(const char* name);
    // The empty text counts as set.
    static bool is_env_present(const char* name);
    // As is_env_present; a failure to create the lock gives false.
    static bool is_env_present_nothrow(const char* name) noexcept;
    // Sets (overwriting) the variable, also to the empty text; true when the C library agrees.
    static bool set_env_nonempty(const char* name, const char* value);
    // True also when the variable was not set.
    static bool unset_env(const char* name);

    // The process-wide environment lock (found or created in the named singleton registry).
    static fs::Mutex* env_mutex();
};
