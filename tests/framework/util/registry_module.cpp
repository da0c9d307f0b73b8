// A module carrying its own copy of the framework, loaded with dlopen by the registry tests.  Its
// static initialisers attach to the process's registry and look up the environment lock.

#include <string>
#include <typeinfo>

#include "framework/util/environment.h"
#include "framework/util/singleton_registry.h"

extern "C" {

void* vltest_env_mutex() { return VLEnvironmentVariables::env_mutex(); }
void* vltest_registry() { return fs::ProcessSingletonRegistry::instance(); }
const void* vltest_module_tag() { return fs::ProcessSingletonRegistry::moduleTag(); }
const char* vltest_env_mutex_key() { return typeid(EnvMutex).name(); }

// The published value as this module reads it (through its own environment operations).
const char* vltest_registry_value() {
    static std::string value;
    value.clear();
    VLEnvironmentVariables::try_get_env(fs::ProcessSingletonRegistry::variableName().c_str(), value, true);
    return value.c_str();
}

void* vltest_get(const char* name, int addRef) { return fs::ProcessSingletonRegistry::get(name, addRef != 0); }
void vltest_set(const char* name, void* object) { fs::ProcessSingletonRegistry::set(name, object); }
int vltest_release(const char* name) { return fs::ProcessSingletonRegistry::release(name) ? 1 : 0; }
void vltest_shutdown() { fs::ProcessSingletonRegistry::shutdown(); }
int vltest_set_env(const char* name, const char* value) {
    return VLEnvironmentVariables::set_env_nonempty(name, value) ? 1 : 0;
}
}
