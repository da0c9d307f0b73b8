#include "plugins/host/plugin_manager.h"

#include "framework/component/files_read.h"
#include "framework/component/global_data.h"
#include "framework/util/environment.h"
#include "framework/util/fs_thread.h"
#include "framework/util/os.h"
#include "framework/util/string_conversions.h"
#include "plugins/host/plugin_instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace plugin_host {

namespace {

const char kInternalPrefix[] = "<<internal><";
const char kInternalSuffix[] = ">>";
const char kPlova[] = "plova";
const char kDefaultType[] = "TRACE";

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool endsWith(const std::string& text, const char* suffix) {
    const size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

std::string textOf(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

template <size_t N> void copyText(char (&field)[N], const std::string& text) {
    ruravi::REBOCopyText(field, text.c_str());
}

// An integer as the C library reads it with automatic base.
int64_t readNumber(const std::string& text) {
    return int64_t(std::strtoll(text.c_str(), nullptr, 0));
}

} // namespace

// The built-in plug-ins reached through the table.  The references are weak: a plug-in that is not
// linked into the executable leaves its entry null.
extern "C" {
ruravi::CAInterface* REBOIPCRemoteConnection_GetCAInterface() __attribute__((weak));
ruravi::CAInterface* CPIPerClass_GetCAInterface() __attribute__((weak));
ruravi::CAInterface* InstPrefetch_GetCAInterface() __attribute__((weak));
ruravi::CAInterface* DataPrefetch_GetCAInterface() __attribute__((weak));
}

std::vector<BuiltinPlugin> builtinPlugins() {
    return {
        {"REBOIPCRemoteConnection", &REBOIPCRemoteConnection_GetCAInterface},
        {"CPIPerClass", &CPIPerClass_GetCAInterface},
        {"InstPrefetch", &InstPrefetch_GetCAInterface},
        {"DataPrefetch", &DataPrefetch_GetCAInterface},
    };
}

const std::vector<const char*>& exportedBuiltinEntryPoints() {
    static const std::vector<const char*> names = {"ArchMsgTrace_GetCAInterface", "BervixTrace_GetCAInterface",
                                                   "DAPValPlugin_GetCAInterface"};
    return names;
}

PluginManager::PluginManager(std::vector<BuiltinPlugin> builtins, std::ostream* errors)
    : builtins_(std::move(builtins)), errors_(errors ? *errors : std::cerr) {}

PluginManager::~PluginManager() {
    // The instances' objects go before the libraries whose code they call.
    instances_.clear();
    for (const auto& library : libraries_)
        if (library->handle) fs::dlClose(library->handle);
}

void PluginManager::loadPlugins() {
    for (const char* variable : {"VL_TRACE_PLUGINS", "VL_PLUGINS"}) {
        std::string list;
        if (!VLEnvironmentVariables::try_get_env(variable, list)) continue;
        // -P adds to VL_PLUGINS.
        listVariable_ = std::string(variable) == "VL_PLUGINS" ? "-P or VL_PLUGINS" : variable;
        loadList(list);
    }
    listVariable_.clear();
    loadPlovaPlugin();
}

void PluginManager::loadList(const std::string& list) {
    for (PluginListEntry& entry : parsePluginList(list, errors_)) {
        std::string name = entry.instanceName;
        if (name == kPlova) {
            if (plovaLoaded_) continue;
            vk::GlobalData::instance().optLevelGiven = 1;
        }
        if (ranges_.count(name)) {
            // The first free of name0 to name99; when all are taken the entry is refused: a second
            // instance under a taken name would share that name's parameters.
            std::string candidate;
            for (unsigned suffix = 0; suffix <= kMaxNameSuffix; ++suffix) {
                candidate = name + std::to_string(suffix);
                if (!ranges_.count(candidate)) break;
                candidate.clear();
            }
            if (candidate.empty()) {
                errors_ << "When loading plugin \"" << entry.specification << "\":\nToo many instances named \""
                        << name << "\": " << name << " and " << name << "0 to " << name << kMaxNameSuffix
                        << " are taken.\n";
                continue;
            }
            name = candidate;
        }
        instanceParameters_[name] = std::move(entry.parameters);
        instanceLists_[name] = listVariable_;
        const int32_t first = int32_t(parameterInfos_.size());
        loadPlugin(entry.specification, name, true);
        ranges_[name] = {first, int32_t(parameterInfos_.size()) - first};
        if (name == kPlova) plovaLoaded_ = true;
    }
}

void PluginManager::loadPlovaPlugin() {
    if (plovaLoaded_) return;
    const int32_t first = int32_t(parameterInfos_.size());
    loadPlugin("plova.so", kPlova, vk::GlobalData::instance().optLevelGiven != 0);
    ranges_[kPlova] = {first, int32_t(parameterInfos_.size()) - first};
    plovaLoaded_ = true;
}

bool PluginManager::loadPlugin(const std::string& specification, const std::string& instanceName,
                               bool reportErrors) {
    PluginLibrary* library = nullptr;
    for (const auto& known : libraries_)
        if (known->specification == specification) library = known.get();
    if (!library) {
        try {
            libraries_.push_back(resolvePlugin(specification));
        } catch (const std::runtime_error& failure) {
            if (reportErrors && failure.what()[0] != '\0')
                errors_ << "When loading plugin \"" << specification << "\":\n" << failure.what() << "\n";
            return false;
        }
        library = libraries_.back().get();
    }
    library->instanceNames.push_back(instanceName);

    uint32_t count = 0;
    if (!countParameters(*library, count, reportErrors)) return false;
    if (count == 0) return true;

    std::vector<ruravi::REBOParameterInfo_t> infos(count);
    if (library->tolviPlugin) {
        const std::vector<tolvi::r0main::ResourceInfo>& resources = tolviParameterInfos_[specification];
        for (size_t i = 0; i < count; ++i) {
            const tolvi::r0main::ResourceInfo& resource = resources[i];
            const tolvi::r0main::ParameterInfo& parameter = resource.parameterInfo;
            ruravi::REBOParameterInfo_t& info = infos[i];
            info.id = uint32_t(resource.rscId);
            copyText(info.name, instanceName + "." + resource.name);
            copyText(info.description, instanceName + "." + resource.description);
            copyText(info.defaultString, parameter.defaultString);
            if (resource.type == "noValue")
                info.dataType = ruravi::REBO_PARAM_INVALID;
            else if (resource.type == "string")
                info.dataType = ruravi::REBO_PARAM_STRING;
            else if (resource.type == "numeric" || resource.type.empty())
                info.dataType = resource.bitWidth == 1 ? ruravi::REBO_PARAM_BOOL : ruravi::REBO_PARAM_INT;
            else
                info.dataType = ruravi::REBO_PARAM_INVALID;
            info.isRunTime = parameter.initOnly ? 0 : 1;
            info.minValue = parameter.min.empty() ? 0 : int64_t(parameter.min.front());
            info.maxValue = parameter.max.empty() ? 0 : int64_t(parameter.max.front());
            info.defaultValue = parameter.defaultData.empty() ? 0 : int64_t(parameter.defaultData.front());
        }
    } else {
        library->factory->GetParameterInfos(infos.data());
        const std::string prefix = parameterPrefix(*library, instanceName);
        for (ruravi::REBOParameterInfo_t& info : infos)
            copyText(info.name, prefix + textOf(info.name, sizeof info.name));
    }
    parameterInfos_.insert(parameterInfos_.end(), infos.begin(), infos.end());
    return true;
}

bool PluginManager::countParameters(PluginLibrary& library, uint32_t& count, bool reportErrors) {
    if (!library.tolviPlugin) {
        count = library.factory->GetNumberOfParameters();
        return true;
    }
    const std::string& specification = library.specification;
    if (!tolviGlobal_) {
        if (reportErrors)
            errors_ << "When loading plugin \"" << specification
                    << "\":\nNo simlulation engine Tolvi instance provided to TracePluginManager.\n"
                       "Forgot to call setTolviInstance()?\n";
        return false;
    }
    auto known = tolviParameterInfos_.find(specification);
    if (known == tolviParameterInfos_.end()) {
        if (!loadTolviPlugin(specification)) {
            if (reportErrors) errors_ << "When loading plugin \"" << specification << "\":\nplugin load failed!\n";
            return false;
        }
        known = tolviParameterInfos_.find(specification);
    }
    count = known == tolviParameterInfos_.end() ? 0 : uint32_t(known->second.size());
    return true;
}

std::unique_ptr<PluginManager::PluginLibrary> PluginManager::resolvePlugin(const std::string& specification) {
    auto library = std::make_unique<PluginLibrary>();
    library->specification = specification;
    YOL::PluginEntryPoint entryPoint = nullptr;

    if (specification.size() >= 12 && startsWith(specification, kInternalPrefix) &&
        endsWith(specification, kInternalSuffix)) {
        const size_t begin = sizeof kInternalPrefix - 1;
        const std::string name =
            specification.substr(begin, specification.size() - begin - (sizeof kInternalSuffix - 1));
        library->builtinName = name;
        bool builtin = false;
        for (const BuiltinPlugin& row : builtins_)
            if (name == row.name) {
                builtin = true;
                entryPoint = row.entryPoint;
            }
        if (!builtin) {
            // Only the entry points made for it: any other symbol of the program would be called as one.
            for (const char* exported : exportedBuiltinEntryPoints())
                if (name == exported) builtin = true;
            if (!builtin)
                throw std::runtime_error("\"" + name + "\" is not a built-in plug-in; they are " +
                                         builtinNames() + ".");
            entryPoint = reinterpret_cast<YOL::PluginEntryPoint>(fs::dlSymDefault(name));
            // A failed lookup is answered here; its text must not show up in a later load's message.
            if (!entryPoint) fs::dlError();
        }
        // A built-in plug-in that this executable does not link is left out without a word.
        if (!entryPoint && builtin) throw std::runtime_error(std::string());
    } else {
        bool quiet = false;
        const std::string path = libraryPathOf(specification, quiet);
        // An empty path never reaches the loader, whose last error would belong to another entry.
        if (path.empty() && !quiet) throw std::runtime_error("Error loading plugin: the entry names no file");
        // dlopen of a FIFO would wait for a writer for good; a name without a slash is searched for instead.
        const std::string notRegular = path.find('/') == std::string::npos ? "" : fs::notRegularFile(path);
        if (!notRegular.empty()) throw std::runtime_error("Error loading plugin: " + path + ": " + notRegular);
        library->handle = fs::dlOpen(path, false);
        if (!library->handle) {
            if (quiet) throw std::runtime_error(std::string());
            throw std::runtime_error("Error loading plugin: " + fs::dlError());
        }
        // A file the run reads, where the loader found it: no output of the run may write onto it.
        if (!listVariable_.empty()) vk::noteFileRead(listVariable_, fs::dlFileOf(library->handle, path));
        entryPoint = reinterpret_cast<YOL::PluginEntryPoint>(fs::dlSym(library->handle, "GetCAInterface"));
        if (!entryPoint) library->tolviPlugin = fs::dlSym(library->handle, "tolviInitPlugin") != nullptr;
        fs::dlError();
    }

    struct CloseOnFailure {
        PluginLibrary& library;
        bool armed = true;
        ~CloseOnFailure() {
            if (armed && library.handle) fs::dlClose(library.handle);
        }
    } guard{*library};

    if (!entryPoint && !library->tolviPlugin)
        throw std::runtime_error("Plugin does not contain GetCAInterface or Tolvi entry points."
                                 "Is this really a valid plugin ?");
    if (!library->tolviPlugin) {
        library->entry = entryPoint();
        if (!library->entry) throw std::runtime_error("Plugin's GetCAInterface method did return a 0 pointer.");
        library->factory = static_cast<YOL::v0::PluginFactory*>(
            library->entry->ObtainInterface(YOL::v0::PluginFactory::kInterfaceName, 0, nullptr));
        library->currentFactory = static_cast<YOL::v1::PluginFactory*>(library->entry->ObtainInterface(
            YOL::v0::PluginFactory::kInterfaceName, YOL::v1::PluginFactory::kInterfaceRevision, nullptr));
        if (!library->factory) throw std::runtime_error("Plugin does not implement a PluginFactory method.");
    }
    guard.armed = false;
    return library;
}

std::string PluginManager::builtinNames() const {
    std::string names;
    for (const BuiltinPlugin& row : builtins_)
        names += (names.empty() ? "" : ", ") + std::string(row.name);
    for (const char* exported : exportedBuiltinEntryPoints())
        names += (names.empty() ? "" : ", ") + std::string(exported);
    return names;
}

std::string PluginManager::typeOf(const PluginLibrary& library) {
    const char* type = library.currentFactory ? library.currentFactory->GetType() : nullptr;
    return type ? type : kDefaultType;
}

std::string PluginManager::parameterPrefix(const PluginLibrary& library, const std::string& instanceName) const {
    if (library.tolviPlugin) return instanceName + ".";
    if (instanceName == kPlova) return typeOf(library) + ".";
    return typeOf(library) + "." + instanceName + ".";
}

std::vector<ruravi::REBOParameterInfo_t> PluginManager::getParameterInfos() {
    std::vector<ruravi::REBOParameterInfo_t> copies(parameterInfos_);
    for (size_t i = 0; i < copies.size(); ++i)
        copies[i].id = uint32_t(i);
    return copies;
}

void PluginManager::setTolviInstance(tolvi::r0main::TolviInterface* instance) {
    tolviGlobal_ = instance;
}

// ---- instantiation -----------------------------------------------------------------------------

std::string PluginManager::shortNameOf(const std::string& fullName, const std::string& prefix) {
    if (startsWith(fullName, prefix.c_str())) return fullName.substr(prefix.size());
    const size_t dot = fullName.rfind('.');
    return dot == std::string::npos ? std::string() : fullName.substr(dot + 1);
}

void PluginManager::noteFilesNamedByParameters(const std::vector<ruravi::REBOParameterValue_t>& values) {
    for (const auto& library : libraries_) {
        const vk::ParameterFilesNamer namer =
            library->builtinName.empty() ? nullptr : vk::parameterFilesNamer(library->builtinName);
        if (!namer) continue;
        for (const std::string& name : library->instanceNames) {
            auto range = ranges_.find(name);
            if (range == ranges_.end()) continue;
            const std::string prefix = parameterPrefix(*library, name);
            // The values the instance is made with: the list's own over the others.
            vk::Params parameters;
            for (const ruravi::REBOParameterValue_t& value : values) {
                const int64_t id = int64_t(value.parameterID);
                if (id < range->second.first || id >= range->second.first + range->second.count) continue;
                const ruravi::REBOParameterInfo_t& info = parameterInfos_[size_t(id)];
                parameters.insert_or_assign(shortNameOf(textOf(info.name, sizeof info.name), prefix),
                                            value.dataType == ruravi::REBO_PARAM_STRING
                                                ? textOf(value.stringValue, sizeof value.stringValue)
                                                : std::to_string(value.intValue));
            }
            const std::map<std::string, std::string>& listed = instanceParameters_[name];
            for (const auto& given : listed)
                parameters.insert_or_assign(given.first, given.second);
            for (const vk::ParameterFile& file : namer(parameters)) {
                const std::string& list = instanceLists_[name];
                vk::noteFileRead(listed.count(file.parameter) && !list.empty()
                                     ? list + " |" + file.parameter + "=|"
                                     : "-C " + prefix + file.parameter,
                                 file.path);
            }
        }
    }
}

void PluginManager::convertPluginParameters(const PluginLibrary& library, const std::string& instanceName,
                                            const std::vector<ruravi::REBOParameterValue_t>& values,
                                            std::vector<ruravi::REBOParameterValue_t>& out) {
    auto range = ranges_.find(instanceName);
    if (range == ranges_.end()) {
        errors_ << "Internal Error: Plugin instance '" << instanceName << "' parameter information is not present.\n";
        return;
    }
    const int64_t first = range->second.first;
    const int64_t count = range->second.count;
    if (count == 0) return;
    std::map<std::string, std::string>& texts = instanceParameters_[instanceName];
    const std::string prefix = parameterPrefix(library, instanceName);
    for (const ruravi::REBOParameterValue_t& value : values) {
        if (int64_t(value.parameterID) < first || int64_t(value.parameterID) >= first + count) continue;
        ruravi::REBOParameterValue_t copy = value;
        const ruravi::REBOParameterInfo_t& info = parameterInfos_[value.parameterID];
        const std::string shortName = shortNameOf(textOf(info.name, sizeof info.name), prefix);
        auto text = texts.find(shortName);
        if (text != texts.end()) {
            const std::string& given = text->second;
            switch (info.dataType) {
            case ruravi::REBO_PARAM_BOOL: {
                bool unknown = false;
                const bool known = vk::stringToBool(given, &unknown);
                if (!unknown)
                    copy.intValue = known ? 1 : 0;
                else if (given.empty() || given[0] == 'T' || given[0] == 't')
                    copy.intValue = 1;
                else if (given[0] == 'F' || given[0] == 'f')
                    copy.intValue = 0;
                else
                    copy.intValue = readNumber(given);
                break;
            }
            case ruravi::REBO_PARAM_INT:
                copy.intValue = readNumber(given);
                break;
            case ruravi::REBO_PARAM_STRING:
                std::memset(copy.stringValue, 0, sizeof copy.stringValue);
                ruravi::REBOCopyText(copy.stringValue, given.c_str());
                break;
            default:
                errors_ << "Internal Error: unknown rebo param type 0x" << std::hex << info.dataType << std::dec
                        << "\n";
                break;
            }
            texts.erase(text);
        }
        copy.parameterID = info.id;
        out.push_back(copy);
        if (library.tolviPlugin) addTolviParameterValue(library, shortName, copy);
    }
}

std::vector<TracePluginInstance*>
PluginManager::instantiatePlugins(const std::vector<ruravi::REBOParameterValue_t>& values) {
    std::vector<TracePluginInstance*> instances;
    for (const auto& library : libraries_)
        for (const std::string& name : library->instanceNames) {
            bool failed = false;
            if (TracePluginInstance* instance = instantiate(*library, name, values, failed)) {
                instances_.emplace_back(instance);
                instances.push_back(instance);
            } else if (failed) {
                instances.push_back(nullptr);
            }
        }
    return instances;
}

TracePluginInstance* PluginManager::instantiate(PluginLibrary& library, const std::string& instanceName,
                                                const std::vector<ruravi::REBOParameterValue_t>& values,
                                                bool& failed) {
    std::vector<ruravi::REBOParameterValue_t> own;
    // Each instance of a debug-server plug-in is sent its own values only.
    if (library.tolviPlugin) tolviParameterValues_[library.specification].clear();
    convertPluginParameters(library, instanceName, values, own);
    const std::string fullName = typeOf(library) + "." + instanceName;
    for (const auto& unused : instanceParameters_[instanceName])
        errors_ << "Warning: Unknown parameter |" << unused.first << "=" << unused.second << "| for " << fullName
                << "\n";
    const std::string failedText =
        "Failed to instantiate plugin \"" + library.specification + "\" instance \"" + instanceName + "\".\n";
    failed = true;
    if (library.tolviPlugin) {
        failed = !instantiateTolviPlugin(library, instanceName);
        if (failed) errors_ << failedText;
        return nullptr;
    }
    ruravi::CAInterface* created = library.factory->Instantiate(fullName.c_str(), uint32_t(own.size()),
                                                                own.empty() ? nullptr : own.data());
    if (!created) {
        errors_ << failedText;
        return nullptr;
    }
    auto* current = static_cast<YOL::v1::PluginInstance*>(created->ObtainInterface(
        YOL::v0::PluginInstance::kInterfaceName, YOL::v1::PluginInstance::kInterfaceRevision, nullptr));
    auto* old = current ? nullptr
                        : static_cast<YOL::v0::PluginInstance*>(
                              created->ObtainInterface(YOL::v0::PluginInstance::kInterfaceName, 0, nullptr));
    failed = !current && !old;
    if (current) return new HostPluginInstance(current, nullptr);
    if (old) {
        auto wrapper = std::make_unique<YOL::v1::PluginWrapper1>(old);
        YOL::v1::PluginInstance* face = wrapper.get();
        return new HostPluginInstance(face, std::move(wrapper));
    }
    errors_ << "Plugin \"" << library.specification
            << "\" does not implement PluginInstance interface of at least revision "
            << YOL::v1::PluginInstance::kInterfaceRevision << ".\nPlease update the plugin to a newer version.";
    return nullptr;
}

// ---- installation ------------------------------------------------------------------------------

namespace {
TracePluginManagerImpl* makeManager() {
    return new PluginManager();
}
} // namespace

void install() {
    TracePluginManagerImpl::setFactory(&makeManager);
}

} // namespace plugin_host
