#include "framework/util/environment.h"

#include <cstdlib>
#include <stdexcept>
#include <typeinfo>

#include "framework/util/singleton_registry.h"

namespace {

// This module's pointer to the process's environment lock; constant-initialised.
fs::Mutex* g_envMutex = nullptr;

const char* envMutexName() { return typeid(EnvMutex).name(); }

void releaseEnvMutex() { fs::ProcessSingletonRegistry::release(envMutexName()); }

// Finds the lock once at start-up, before any second thread exists.  The mutex is never destroyed:
// other modules may still use it while this one exits.
struct EnvMutexLookup {
    EnvMutexLookup() {
        VLEnvironmentVariables::env_mutex();
        std::atexit(&releaseEnvMutex);
    }
} g_envMutexLookup;

} // namespace

const char* vk::EnVarNotPresent::what() const noexcept { return "environment variable not present"; }

fs::Mutex* VLEnvironmentVariables::env_mutex() {
    if (g_envMutex)
        return g_envMutex;
    // Attaching may publish the registry's address, which comes back here to find the lock: attach
    // first so that only one look-up counts a reference.
    fs::ProcessSingletonRegistry::instance();
    if (!g_envMutex)
        g_envMutex = fs::getOrCreateNamedMutex(envMutexName());
    return g_envMutex;
}

bool VLEnvironmentVariables::try_get_env(const char* name, std::string& value, bool lock) {
    if (!name)
        return false;
    if (lock) {
        // Copied under the lock: a writer may free the text.  The lock is released also when the
        // copy throws.
        fs::ScopedLock held(env_mutex());
        const char* text = std::getenv(name);
        if (!text)
            return false;
        value = text;
        return true;
    }
    const char* text = std::getenv(name);
    if (!text)
        return false;
    value = text;
    return true;
}

std::string VLEnvironmentVariables::get_env(const char* name) {
    fs::ScopedLock lock(env_mutex());
    const char* text = name ? std::getenv(name) : nullptr;
    if (!text)
        throw vk::EnVarNotPresent();
    return text;
}

bool VLEnvironmentVariables::is_env_present(const char* name) {
    fs::ScopedLock lock(env_mutex());
    return name && std::getenv(name) != nullptr;
}

bool VLEnvironmentVariables::is_env_present_nothrow(const char* name) noexcept {
    try {
        return is_env_present(name);
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool VLEnvironmentVariables::set_env_nonempty(const char* name, const char* value) {
    fs::ScopedLock lock(env_mutex());
    if (!name || !value)
        return false;
    return ::setenv(name, value, 1) == 0;
}

bool VLEnvironmentVariables::unset_env(const char* name) {
    fs::ScopedLock lock(env_mutex());
    if (!name)
        return false;
    return ::unsetenv(name) == 0;
}
