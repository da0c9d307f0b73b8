#include "framework/util/singleton_registry.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <unordered_map>

#include "framework/util/environment.h"
#include "framework/util/fs_thread.h"

namespace fs {

// Every module of the process reads and writes this record, so its layout must never change
// without changing kLayoutTag.
struct ProcessSingletonRegistry::Record {
    uint64_t recordSize;
    uint64_t layoutTag;
    uint64_t useCount; // attached modules + live entries + operations in progress
    uint8_t closing;   // set by the first exit hook run in the process
    std::unordered_map<std::string, Entry> table;
    Mutex mutex;
};
static_assert(sizeof(ProcessSingletonRegistry::Record) == ProcessSingletonRegistry::kRecordSize,
              "the registry record is shared with other modules; its size is part of the layout");

namespace {

using Record = ProcessSingletonRegistry::Record;

// Module state: internal linkage, so every module keeps its own even when its framework symbols are
// visible to others.  All constant-initialised: static initialisers of other files may attach
// before this file's turn.
Record* g_registry = nullptr;
Record* g_retained = nullptr; // keeps a record that stays published reachable
bool g_cleanup = false;
bool g_exitHookRegistered = false;
const char g_ownerMarker = 0;

[[noreturn]] void invalidValue(const std::string& name, const std::string& value) {
    std::fprintf(stderr, "ERROR: Invalid environment var %s value: %s", name.c_str(), value.c_str());
    std::exit(1);
}

std::string addressText(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// The last use of the record is gone.
void zeroRule(Record* record) {
    g_registry = nullptr;
    if (!g_cleanup)
        return;
    if (g_retained == record)
        g_retained = nullptr;
    // A freed record must not stay published: a module attaching later would read freed memory.
    // The environment lock is found through this very record, so the variable is read and removed
    // without it, as when attaching.
    std::string name = ProcessSingletonRegistry::variableName();
    std::string value;
    if (VLEnvironmentVariables::try_get_env(name.c_str(), value, false) && value == addressText(record))
        ::unsetenv(name.c_str());
    record->mutex.destroy();
    delete record;
}

void registerExitHook() {
    if (g_exitHookRegistered)
        return;
    g_exitHookRegistered = true;
    std::atexit(&ProcessSingletonRegistry::shutdown);
}

// One registry operation: attaches, holds the record's mutex around `work`, and keeps the record
// alive meanwhile.  `extraUse` (0 or 1) stays behind when the operation adds a live entry;
// `work` may give a use back when it removes one.
template <class Work>
auto withRecord(Work work) {
    Record* record = ProcessSingletonRegistry::instance();
    record->mutex.lock();
    record->useCount += 1;
    auto result = work(*record);
    if (record->useCount >= 2) {
        record->useCount -= 1;
        record->mutex.unlock();
    } else {
        record->mutex.unlock();
        if (--record->useCount == 0)
            zeroRule(record);
    }
    return result;
}

} // namespace

std::string ProcessSingletonRegistry::variableName() {
    return "VL_SINGLETON_REGISTRY_" + std::to_string(static_cast<long>(::getpid()));
}

ProcessSingletonRegistry::Record* ProcessSingletonRegistry::instance() {
    if (g_registry)
        return g_registry;
    registerExitHook();
    std::string name = variableName();
    std::string value;
    // Unlocked: the environment lock is itself registered here.
    if (VLEnvironmentVariables::try_get_env(name.c_str(), value, false)) {
        void* p = nullptr;
        int consumed = -1;
        int converted = std::sscanf(value.c_str(), "%p%n", &p, &consumed);
        if (converted != 1 || consumed < 0 || size_t(consumed) != value.size() || !p)
            invalidValue(name, value);
        auto* found = static_cast<Record*>(p);
        if (found->recordSize == kRecordSize && found->layoutTag == kLayoutTag) {
            found->useCount += 1;
            g_registry = found;
            g_retained = found;
            return found;
        }
        // Another layout: ignore it and publish our own below.
    } else if (g_registry) {
        return g_registry;
    }
    auto* record = new Record{kRecordSize, kLayoutTag, 1, 0, {}, {}};
    try {
        record->mutex.init();
    } catch (...) {
        delete record;
        throw;
    }
    g_registry = record;
    g_retained = record;
    // Takes the environment lock, which is looked up through this very record.
    VLEnvironmentVariables::set_env_nonempty(name.c_str(), addressText(record).c_str());
    return record;
}

void* ProcessSingletonRegistry::get(const char* name, bool addRef) {
    return withRecord([&](Record& r) -> void* {
        auto it = r.table.find(std::string(name));
        if (it == r.table.end())
            return nullptr;
        if (addRef)
            ++it->second.refCount;
        return it->second.object;
    });
}

void ProcessSingletonRegistry::set(const char* name, void* object) {
    withRecord([&](Record& r) {
        auto inserted = r.table.insert_or_assign(std::string(name), Entry{object, &g_ownerMarker, 1});
        // A new live entry keeps one use; overwriting an entry does not add one.
        if (inserted.second)
            r.useCount += 1;
        return 0;
    });
}

bool ProcessSingletonRegistry::release(const char* name) {
    return withRecord([&](Record& r) {
        auto it = r.table.find(std::string(name));
        if (it == r.table.end())
            return false;
        if (--it->second.refCount != 0)
            return false;
        bool ours = it->second.ownerTag == &g_ownerMarker;
        r.table.erase(it);
        r.useCount -= 1; // the entry's use; the operation's own use is still held
        return ours;
    });
}

void ProcessSingletonRegistry::shutdown() {
    Record* record = g_registry;
    if (!record || record->closing != 0)
        return;
    record->closing = 1;
    if (--record->useCount == 0)
        zeroRule(record);
}

void ProcessSingletonRegistry::enableCleanup() { g_cleanup = true; }

void ProcessSingletonRegistry::unpublish() {
    instance();
    VLEnvironmentVariables::unset_env(variableName().c_str());
}

uint64_t ProcessSingletonRegistry::useCount() {
    Record* r = instance();
    ScopedLock lock(&r->mutex);
    return r->useCount;
}

bool ProcessSingletonRegistry::isClosing() { return instance()->closing != 0; }

uint64_t ProcessSingletonRegistry::refCount(const char* name) {
    Record* r = instance();
    ScopedLock lock(&r->mutex);
    auto it = r->table.find(std::string(name));
    return it == r->table.end() ? 0 : it->second.refCount;
}

const void* ProcessSingletonRegistry::moduleTag() { return &g_ownerMarker; }

Mutex* getOrCreateNamedMutex(const char* name) {
    if (void* found = ProcessSingletonRegistry::get(name, true))
        return static_cast<Mutex*>(found);
    auto* mutex = new Mutex;
    try {
        mutex->init();
    } catch (...) {
        delete mutex;
        throw;
    }
    ProcessSingletonRegistry::set(name, mutex);
    return mutex;
}

} // namespace fs
