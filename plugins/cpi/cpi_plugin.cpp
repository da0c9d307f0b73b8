/*
 * Turns a CPI file parameter into a profile store and serves handlers from it. The factory
 * constructs the plug-in, whose constructor reads the file; create() then makes interfaces that
 * share one SharedStore, and GetHandler picks a profile from whatever store is current at that
 * moment. Loading a further file through one interface therefore changes what the others hand out
 * next.
 */
#include "plugins/cpi/cpi_plugin.h"

#include "plugins/cpi/cpi_parser.h"

#include "framework/component/files_read.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace CPIPerClass {

// The && keeps definitions that failed to parse away from the store. A build that fails may
// already have changed `store`, so callers must not rely on its contents after false.
bool ReadCpiFile(const std::string& path, ProfileStore& store, bool& parsed) {
    CPIPerClassParser parser;
    parsed = parser.ParseFile(path) == 0;
    return parsed && store.BuildProfiles(parser.GetDefinitions());
}

bool PluginImplementation::LoadCpiFile(const char* path) {
    // The copy starts with the profiles already loaded, so the new file adds to them; on failure
    // it is dropped and `current` stays as it was.
    auto next = std::make_shared<ProfileStore>(*store_->current);
    bool parsed = false;
    // A null path becomes an empty one, since std::string cannot be built from a null pointer.
    if (!ReadCpiFile(path ? path : "", *next, parsed)) return false;
    store_->current = std::move(next);
    return true;
}

vk::CpiPluginHandlerInterface* PluginImplementation::GetHandler(const char* instanceName,
                                                                const char* cpuType) {
    std::cout << "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"" << instanceName
              << "\" of Type:\"" << cpuType << "\"" << std::endl;
    const std::shared_ptr<const ProfileStore>& store = store_->current;
    std::string mapped;
    // An instance mapping wins over the CPU type the caller passed, which counts only when no
    // mapping matches.
    const CorePerformanceProfile& profile = store->ProfileForCpuType(
        store->MatchCpuInstance(instanceName, mapped) ? mapped : std::string(cpuType));
    // The handler gets a raw profile pointer, so it also takes the store that was current here; a
    // later LoadCpiFile cannot free the profile under it.
    return new HandlerImplementation(&profile, store);
}

void PluginImplementation::ReleaseHandler(vk::CpiPluginHandlerInterface* handler) {
    delete handler;
}

} // namespace CPIPerClass

void CPIPerClassPlugin::buildParameterTable(std::vector<ruravi::REBOParameterInfo_t>& table) {
    table.emplace_back(kCpiFileId, "cpi_file", ruravi::REBO_PARAM_STRING,
                       "A file path to the CPI file to be used for this simulation", 0, 0, 0, 0, "");
}

CPIPerClassPlugin::CPIPerClassPlugin(const char*, uint32_t numValues,
                                     const ruravi::REBOParameterValue_t* values)
    : vk::FactoryPlugin<CPIPluginInterface>(kName), store_(std::make_shared<CPIPerClass::SharedStore>()) {
    auto store = std::make_shared<CPIPerClass::ProfileStore>();
    store_->current = store;
    const ruravi::REBOParameterValue_t* file = nullptr;
    // The first matching entry wins: with two cpi_file values the second is ignored. A null
    // `values` counts as no file.
    for (uint32_t i = 0; values && i < numValues && !file; ++i)
        if (values[i].parameterID == kCpiFileId) file = &values[i];
    // Without a file, `loaded` and `fileFailed_` both stay false: the factory still returns the
    // plug-in, but create() gives null.
    if (!file) {
        printMessage("constructed - The CPI file load has been deferred");
        return;
    }
    bool parsed = false;
    // strnlen stops at the array's size, so a value that fills it without a terminator is not read
    // past its end.
    const std::string path(file->stringValue, strnlen(file->stringValue, sizeof file->stringValue));
    store->loaded = CPIPerClass::ReadCpiFile(path, *store, parsed);
    fileFailed_ = !store->loaded;
    if (!parsed) return;
    printMessage(store->loaded ? "constructed - CPI file loaded correctly"
                               : "constructed - Original CPI file had errors unfortunately");
}

CPIPerClassPlugin::~CPIPerClassPlugin() {
    printMessage("destructed");
}

CPIPluginInterface* CPIPerClassPlugin::create() {
    if (!loaded()) {
        printMessage("create() returned a null interface");
        return nullptr;
    }
    printMessage("create() returns a interface");
    return new CPIPerClass::PluginImplementation(store_);
}

void CPIPerClassPlugin::printMessage(const char* format, ...) {
    std::fputs(kName, stdout);
    std::fputs(": ", stdout);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

namespace {

// A plug-in whose CPI file did not load is no instance: the host then ends the run before it starts,
// where uncosted cycles would pass for costed ones.
class CpiPluginFactory : public vk::GenericPluginFactory<CPIPerClassPlugin> {
public:
    ruravi::CAInterface* Instantiate(const char* instanceName, uint32_t numValues,
                                     const ruravi::REBOParameterValue_t* values) override {
        auto* plugin = new CPIPerClassPlugin(instanceName, numValues, values);
        if (!plugin->fileFailed()) return plugin;
        // The failed plug-in is released here because the caller gets only null and could not do
        // it.
        plugin->Release();
        return nullptr;
    }
};

// The comma expression runs the registration during static initialization; the constant itself is
// always true.
CpiPluginFactory g_factory;

// Known before any instance reads it (a parameter listing makes none): no output may write onto it.
const bool kCpiFileNamedByParameters =
    (vk::registerParameterFiles("CPIPerClass",
                                [](const vk::Params& parameters) -> std::vector<vk::ParameterFile> {
                                    return {{"cpi_file", parameters.text("cpi_file")}};
                                }),
     true);

} // namespace

extern "C" __attribute__((visibility("default"))) ruravi::CAInterface* CPIPerClass_GetCAInterface() {
    return &g_factory;
}
