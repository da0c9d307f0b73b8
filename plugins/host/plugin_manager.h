#pragma once
// The plug-in host's manager behind the engine's TracePluginManagerImpl: it reads the plug-in lists
// of VL_TRACE_PLUGINS and VL_PLUGINS, opens each library once (or finds the built-in entry point),
// collects the plug-ins' instantiation parameters under their published names, loads the sibling
// library plova once, and creates the instances with the values the engine hands back.

#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_records.h"
#include "debug/tolvi/tolvi_value.h"
#include "framework/trace/trace_plugin_manager.h"
#include "plugins/host/plugin_interfaces.h"
#include "plugins/host/plugin_list.h"

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tolvi {
namespace r0main {
class TolviInstance;
} // namespace r0main
} // namespace tolvi

namespace plugin_host {

// One row of the built-in table: a name the internal form finds without a symbol lookup.  A null
// entry point is a plug-in that is not linked into this executable.
struct BuiltinPlugin {
    const char* name;
    YOL::PluginEntryPoint entryPoint;
};

// The built-in table of this executable.
std::vector<BuiltinPlugin> builtinPlugins();
// The built-in entry points reached by symbol lookup in the executable.
const std::vector<const char*>& exportedBuiltinEntryPoints();

class PluginManager : public TracePluginManagerImpl {
public:
    struct PluginLibrary {
        std::string specification;              // as written in the list, markers included
        std::string builtinName;                // of a built-in plug-in ("CPIPerClass"), empty for a library
        std::vector<std::string> instanceNames; // in loading order
        bool tolviPlugin = false;               // served through the debug server
        void* handle = nullptr;                 // null for built-ins
        ruravi::CAInterface* entry = nullptr;
        YOL::v0::PluginFactory* factory = nullptr;
        YOL::v1::PluginFactory* currentFactory = nullptr; // null for an old plug-in
    };
    struct ParameterRange {
        int32_t first = 0;
        int32_t count = 0;
    };

    // Messages go to `errors` (standard error by default).
    explicit PluginManager(std::vector<BuiltinPlugin> builtins = builtinPlugins(),
                           std::ostream* errors = nullptr);
    // Closes the libraries; factories and instances are never released here.
    ~PluginManager() override;
    PluginManager(const PluginManager&) = delete;
    PluginManager& operator=(const PluginManager&) = delete;

    void setTolviInstance(tolvi::r0main::TolviInterface* instance) override;
    void loadPlugins() override;
    bool isPlovaLoaded() override { return plovaLoaded_; }
    // Copies of the descriptions with ids 0 to n-1.
    std::vector<ruravi::REBOParameterInfo_t> getParameterInfos() override;
    // The instances stay owned by the manager (each is released, by the engine, before it goes); an
    // instance that could not be made is a null entry, its reason reported.
    std::vector<TracePluginInstance*>
    instantiatePlugins(const std::vector<ruravi::REBOParameterValue_t>& values) override;
    // By the namers of the built-in plug-ins (vk::registerParameterFiles), each file under where the
    // user named it: the plug-in list's own value, else the parameter (-C).  Before instantiatePlugins,
    // which takes the list's values.
    void noteFilesNamedByParameters(const std::vector<ruravi::REBOParameterValue_t>& values) override;

    // One plug-in list, as loadPlugins reads each variable.
    void loadList(const std::string& list);
    // The plova step that ends loadPlugins.
    void loadPlovaPlugin();
    bool loadPlugin(const std::string& specification, const std::string& instanceName, bool reportErrors);
    // Loads a debug-server plug-in through the debug server; false when "plugin_load" fails.
    bool loadTolviPlugin(const std::string& specification);

    const std::vector<std::unique_ptr<PluginLibrary>>& libraries() const { return libraries_; }
    const std::map<std::string, ParameterRange>& parameterRanges() const { return ranges_; }
    const std::map<std::string, std::map<std::string, std::string>>& instanceParameters() const {
        return instanceParameters_;
    }
    const std::map<std::string, std::vector<uint64_t>>& tolviFactories() const { return tolviFactories_; }

    // The most instances of one name: the name and the name with 0 to 99 appended.
    static constexpr unsigned kMaxNameSuffix = 99;

private:
    // The record for a specification; throws std::runtime_error with the reason (empty: quiet).
    std::unique_ptr<PluginLibrary> resolvePlugin(const std::string& specification);
    // The number of parameters of an instance of the library; false (reported) when unknown.
    bool countParameters(PluginLibrary& library, uint32_t& count, bool reportErrors);
    // The plug-in type that starts instance and parameter names.
    static std::string typeOf(const PluginLibrary& library);
    // The names the internal form takes, joined by ", ".
    std::string builtinNames() const;
    // The instance's values for Instantiate, with the plug-in's own parameter ids.
    void convertPluginParameters(const PluginLibrary& library, const std::string& instanceName,
                                 const std::vector<ruravi::REBOParameterValue_t>& values,
                                 std::vector<ruravi::REBOParameterValue_t>& out);
    // The instance's own name prefix of its published parameter names.
    std::string parameterPrefix(const PluginLibrary& library, const std::string& instanceName) const;
    // A parameter's name without the instance's prefix.
    static std::string shortNameOf(const std::string& fullName, const std::string& prefix);
    // The instance, or null: `failed` tells one that could not be made (reported) from a debug-server
    // plug-in's, which the debug server holds.
    TracePluginInstance* instantiate(PluginLibrary& library, const std::string& instanceName,
                                     const std::vector<ruravi::REBOParameterValue_t>& values, bool& failed);
    bool instantiateTolviPlugin(PluginLibrary& library, const std::string& instanceName);
    // The protocol value of a debug-server plug-in's parameter, kept for its "plugin_instantiate".
    void addTolviParameterValue(const PluginLibrary& library, const std::string& shortName,
                                const ruravi::REBOParameterValue_t& value);
    tolvi::r0main::TolviInstance* tolviInstance();

    std::vector<BuiltinPlugin> builtins_;
    std::ostream& errors_;

    std::vector<ruravi::REBOParameterInfo_t> parameterInfos_; // each with the plug-in's own id
    bool plovaLoaded_ = false;
    // Where the user named the libraries of the list being loaded (its variable).
    std::string listVariable_;
    std::vector<std::unique_ptr<PluginLibrary>> libraries_;
    std::map<std::string, ParameterRange> ranges_; // also the instance names in use
    std::map<std::string, std::map<std::string, std::string>> instanceParameters_;
    std::map<std::string, std::string> instanceLists_; // where the user named each instance's list

    std::vector<std::unique_ptr<TracePluginInstance>> instances_;

    tolvi::r0main::TolviInterface* tolviGlobal_ = nullptr;
    std::unique_ptr<tolvi::r0main::TolviInstance> tolviOwn_; // on the global instance, made on first use
    std::map<std::string, std::vector<uint64_t>> tolviFactories_;
    std::map<std::string, std::vector<tolvi::r0main::ResourceInfo>> tolviParameterInfos_;
    std::map<std::string, std::vector<std::pair<std::string, tolvi::r0main::TolviValue>>> tolviParameterValues_;
};

// Makes the engine create a PluginManager when it needs plug-ins.  The program calls this before
// the simulation is initialised.
void install();

} // namespace plugin_host
