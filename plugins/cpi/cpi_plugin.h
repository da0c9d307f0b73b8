#pragma once
// The instruction-cost plug-in ("CPIPerClass"): reads a CPI file into a profile store when it is
// made and hands the cores a factory of CPIPluginInterface, whose handlers give each instruction its
// cycles.
//
// The store is shared: the core model that holds the interfaces and handlers outlives the plug-in
// (the host releases plug-ins first), so each of them keeps the store alive.  A further CPI file is
// built into a copy that replaces the store only when it loaded; handlers made before keep the
// profiles they were made with.

#include "framework/component/cpi_plugin_interface.h"
#include "plugins/builtin/generic_plugin.h"
#include "plugins/cpi/profiles.h"

#include <memory>
#include <string>
#include <vector>

namespace CPIPerClass {

// The store that the plug-in and every interface it made read; replaced as a whole.
struct SharedStore {
    std::shared_ptr<const ProfileStore> current;
};

// Reads and builds one CPI file into `store`; false after the parser's or the builder's report, the
// parser's alone when `parsed` is false.
bool ReadCpiFile(const std::string& path, ProfileStore& store, bool& parsed);

class PluginImplementation : public CPIPluginInterface {
public:
    explicit PluginImplementation(std::shared_ptr<SharedStore> store) : store_(std::move(store)) {}

    // The store is replaced only when the file read and built without error.
    bool LoadCpiFile(const char* path) override;
    vk::CpiPluginHandlerInterface* GetHandler(const char* instanceName, const char* cpuType) override;
    void ReleaseHandler(vk::CpiPluginHandlerInterface* handler) override;

    const ProfileStore& store() const { return *store_->current; }

private:
    std::shared_ptr<SharedStore> store_;
};

} // namespace CPIPerClass

class CPIPerClassPlugin : public vk::FactoryPlugin<CPIPluginInterface> {
public:
    static constexpr const char* kType = "CPI";
    static constexpr const char* kName = "CPIPerClassPlugin";
    static constexpr uint32_t kCpiFileId = 0;
    static void buildParameterTable(std::vector<ruravi::REBOParameterInfo_t>& table);

    // The instance name is not used: the plug-in always calls itself kName.
    CPIPerClassPlugin(const char* instanceName, uint32_t numValues,
                      const ruravi::REBOParameterValue_t* values);
    ~CPIPerClassPlugin() override;

    // A new interface over the plug-in's store, or null when no CPI file loaded.
    CPIPluginInterface* create() override;

    // "CPIPerClassPlugin: <message>\n" on standard output.
    void printMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

    bool loaded() const { return store_->current->loaded; }
    // A CPI file was given and did not load (its reasons were reported): the factory gives no instance.
    bool fileFailed() const { return fileFailed_; }
    const CPIPerClass::ProfileStore& store() const { return *store_->current; }

private:
    std::shared_ptr<CPIPerClass::SharedStore> store_;
    bool fileFailed_ = false;
};

extern "C" ruravi::CAInterface* CPIPerClass_GetCAInterface();
