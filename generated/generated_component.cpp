/*
 * Gives components described by a ComponentDescription their shared machinery: parameters,
 * children, control handling and a debug interface. ComponentFactoryBase publishes a type's
 * parameters and those of its children; the GeneratedComponent constructor takes its own records
 * from such a factory and then creates the children. Control calls reach handlers that pass them
 * on through childControl_ and, for some, call a hook of the derived class. Configure builds the
 * debug object, which reaches parameters through parameterBindings_; terminate or the destructor
 * deletes it. A derived constructor must call bindParameter before applyInitialParameterValues.
 */
#include "generated/generated_component.h"

#include "debug/rebo/parameter_records.h"
#include "framework/component/mt_domain_config.h"
#include "framework/component/simulation_context.h"
#include "framework/util/string_conversions.h"
#include "model/base/severity_message.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace vk {

// destination must have room for kTextSize characters, because the cast passes it on as an array
// of that size. A null text is copied as an empty string.
void copyFixedString1024(char* destination, const char* text) {
    ruravi::copyInfoString(*reinterpret_cast<char(*)[ruravi::REBOParameterInfo_t::kTextSize]>(destination),
                           text ? text : "");
}

} // namespace vk

namespace Validation_Pexacore_NMS {

using namespace ruravi;

namespace {

// Every generated component publishes these keys in this order.
const VortakComponent::PropertyEntry kUsualProperties[] = {
    {"component_name", "", 0},
    {"component_type", "", 0},
    {"debugger_name", "", 0},
    {"debugger_start_command", "", 0},
    {"default_view", "auto", 0},
    {"deprecated", "0", 0},
    {"description", "", 0},
    {"documentation_file", "", 0},
    {"dso_safe", "1", 0},
    {"executes_software", "0", 0},
    {"expose_extern_sub_component_rebo", "1", 0},
    {"factory_namespace", "", 0},
    {"has_implicit_clk_in", "1", 0},
    {"has_rebo", "1", 0},
    {"hidden", "0", 0},
    {"hwversion", "", 0},
    {"icon_file", "", 0},
    {"ip_provider", "", 0},
    {"is_single_stepped", "0", 0},
    {"loadfile_extension", "", 0},
    {"modelquality", "", 0},
    {"mtdomains", "", 0},
    {"mtdomains_tool_config", "", 0},
    {"package", "", 0},
    {"resources_are_public", "0", 0},
    {"small_icon_file", "", 0},
    {"variant", "", 0},
    {"version", "11.19.14", 0},
};

} // namespace

// Overlays the values on a copy of the usual table. Entries are replaced in place, so the
// published order does not depend on the order of the values, and a key given twice keeps the
// later value.
std::vector<VortakComponent::PropertyEntry>
generatedProperties(std::initializer_list<std::pair<const char*, const char*>> values) {
    std::vector<VortakComponent::PropertyEntry> table(std::begin(kUsualProperties),
                                                      std::end(kUsualProperties));
    for (const auto& value : values) {
        bool known = false;
        for (VortakComponent::PropertyEntry& entry : table)
            if (std::strcmp(entry.key, value.first) == 0) {
                // Only the pointer is stored, so the text must live as long as the table, as a
                // string literal does.
                entry.value = value.second;
                known = true;
            }
        // A misspelt key stops the program's start here instead of being silently dropped from the
        // properties.
        if (!known) throw std::logic_error(std::string("generatedProperties: unknown key ") + value.first);
    }
    // The null key ends the table: a ComponentDescription carries just a pointer to the first
    // entry and no length.
    table.push_back({nullptr, nullptr, 0});
    return table;
}

// ---- static records ----

const StaticRecords& staticRecords(const ComponentDescription& description) {
    // The cache is keyed by the address of the description, so a description has to be a
    // long-lived object such as a namespace-scope constant. Entries are never removed here, which
    // keeps the returned reference, and pointers into the records, valid.
    static std::mutex mutex;
    static std::map<const ComponentDescription*, std::unique_ptr<StaticRecords>> built;
    // Held while the records are built, so that two threads asking for one type share one set.
    // makeParameters runs under it and must not call staticRecords, as the mutex is not recursive.
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<StaticRecords>& slot = built[&description];
    if (slot) return *slot;
    auto records = std::make_unique<StaticRecords>();
    if (description.makeParameters) records->parameters = description.makeParameters();
    // Counted before the end record is added: a type with one parameter has a count of 1 and a
    // vector of 2.
    records->parameterCount = static_cast<uint32_t>(records->parameters.size());
    REBOParameterInfo_t end;
    makeBoolParameterInfo(end, 0, "", "", 1, 0, -1, 0, "0");
    records->parameters.push_back(end);
    REBOTargetInfo_t& info = records->targetInfo;
    REBOCopyText(info.targetName, sizeof info.targetName, description.typeName);
    REBOCopyText(info.version, sizeof info.version, description.version);
    REBOCopyText(info.description, sizeof info.description, description.description);
    REBOCopyText(info.componentType, sizeof info.componentType, description.componentType);
    info.numberOfParameters = records->parameterCount;
    // The slot is filled last, so if makeParameters throws it stays null and the next call builds
    // the records anew.
    slot = std::move(records);
    return *slot;
}

// ---- factory ----

ComponentFactoryBase::~ComponentFactoryBase() = default;

// Fills the group list on first use: the type's own group under the empty path, then the groups of
// each child under the child's name.
void ComponentFactoryBase::buildParameterList() {
    if (built_) return;
    const StaticRecords& records = staticRecords(description_);
    // ParameterGroup takes pointers to non-const, hence the casts. The records are shared by all
    // factories and components of the type, so nothing may write to them through this group.
    vk::ParameterGroup own{const_cast<REBOTargetInfo_t*>(&records.targetInfo), records.parameterCount,
                           const_cast<REBOParameterInfo_t*>(records.parameters.data()), std::string(),
                           nullptr};
    addParameterGroup(own, "");
    for (size_t i = 0; i < description_.childCount; ++i) {
        const ChildDescription& child = description_.children[i];
        // A child whose component is not in this build publishes nothing yet.
        if (!child.makeFactory) continue;
        vk::ComponentFactory* factory = child.makeFactory();
        // The filter is needed only during this pass, as addFilteredGroups keeps copies of what it
        // lets through.
        std::unique_ptr<ParameterFilter> filter(child.makeFilter ? child.makeFilter() : nullptr);
        try {
            // Calls addFilteredGroups and not addChildParametersFiltered: the latter starts with
            // buildParameterList, and as built_ is still false here, the two would call each other
            // without end.
            addFilteredGroups(factory, child.name, true, filter.get());
        } catch (...) {
            factory->release();
            throw;
        }
        factory->release();
    }
    built_ = true;
}

// Like both getParameterGroup forms, builds the list before the base class answers, so the child
// factories are not run until somebody asks for parameters.
uint32_t ComponentFactoryBase::getNumParameterGroups() {
    buildParameterList();
    return vk::BasicComponentFactory::getNumParameterGroups();
}

vk::ParameterGroup* ComponentFactoryBase::getParameterGroup(uint32_t index) {
    buildParameterList();
    return vk::BasicComponentFactory::getParameterGroup(index);
}

vk::ParameterGroup* ComponentFactoryBase::getParameterGroup(const std::string& path) {
    buildParameterList();
    return vk::BasicComponentFactory::getParameterGroup(path);
}

vk::ComponentBase* ComponentFactoryBase::instantiate(const std::string& instanceName,
                                                     vk::SimulationContext* context,
                                                     const vk::Params& params) {
    // The components allocate through MTDomainBase, which also frees the storage when the
    // constructor throws.
    return description_.create(instanceName, context, params);
}

// Builds the type's own list first, so the added groups come after it.
void ComponentFactoryBase::addChildParametersFiltered(vk::ComponentFactory* child, const std::string& prefix,
                                                      bool includeOwn, ParameterFilter* filter) {
    buildParameterList();
    addFilteredGroups(child, prefix, includeOwn, filter);
}

// A filter without overrides counts as no filter, and the groups are then copied unchanged.
void ComponentFactoryBase::addFilteredGroups(vk::ComponentFactory* child, const std::string& prefix,
                                             bool includeOwn, ParameterFilter* filter) {
    // The groups are copied, records included: the child factory may own its records and is
    // released once its groups are added.
    const bool filtering = filter && !filter->overrides().empty();
    const uint32_t count = child->getNumParameterGroups();
    for (uint32_t i = 0; i < count; ++i) {
        const vk::ParameterGroup* group = child->getParameterGroup(i);
        // With includeOwn false the child's own group, the one with the empty path, is left out,
        // while the groups of its children are still added.
        if (!group || (group->path.empty() && !includeOwn)) continue;
        auto list = std::make_unique<std::vector<REBOParameterInfo_t>>();
        if (filtering)
            filter->filterParameterList(group->parameterInfos, group->numParameters, group->path, *list);
        else if (group->parameterInfos)
            list->assign(group->parameterInfos, group->parameterInfos + group->numParameters);
        // Taken before the end record goes in, so that it counts real parameters only.
        const uint32_t kept = static_cast<uint32_t>(list->size());
        list->push_back(REBOParameterInfo_t()); // the all-zero end record
        // A copy, because the filter may change the number of parameters and the child's own
        // target info must keep its count.
        auto target = std::make_unique<REBOTargetInfo_t>();
        if (group->targetInfo) *target = *group->targetInfo;
        target->numberOfParameters = kept;
        // A group whose parameters the filter all left out is still published, without a record array.
        vk::ParameterGroup copy{target.get(), kept, kept || !filtering ? list->data() : nullptr,
                                std::string(), group->extra};
        // With the prefix "filter", the child's own group is published as "filter" and its group
        // "x" as "filter.x".
        addParameterGroup(copy, group->path.empty() ? prefix : prefix + "." + group->path);
        // The published group points at target and list, so the factory keeps both. Moving the
        // unique_ptrs does not move what they point to.
        filteredTargets_.push_back(std::move(target));
        filteredLists_.push_back(std::move(list));
    }
}

void ComponentFactoryBase::addChildParameters(vk::ComponentFactory* child, const std::string& prefix,
                                              bool includeOwn) {
    buildParameterList();
    addChildParameterGroups(child, prefix, includeOwn);
}

// ---- component ----

GeneratedComponent::GeneratedComponent(const char* instanceName, vk::SimulationContext* context,
                                       const vk::Params& parameters, const ComponentDescription& description)
    : VortakComponent(instanceName, context, parameters, description.properties), description_(description) {
    // One control port per child, then the parameter tables from the type's own factory.
    for (size_t i = 0; i < description.childCount; ++i)
        childControl_.push_back(std::make_unique<Builtin__ControlProtocol_D7>());
    {
        // A temporary factory is enough: its own group points at the records staticRecords keeps,
        // which outlive it.
        ComponentFactoryBase factory(description);
        const vk::ParameterGroup* own = factory.getParameterGroup(std::string());
        for (uint32_t i = 0; own && i < own->numParameters; ++i) {
            parameterNames_[own->parameterInfos[i].id] = own->parameterInfos[i].name;
            parameterInfos.push_back(own->parameterInfos[i]);
        }
    }
    MTDomainConfig domains;
    configureMTDomains(domains);
    // Children, in the type's order.
    for (size_t i = 0; i < description.childCount; ++i) {
        const ChildDescription& entry = description.children[i];
        // buildParameterList skips such a child and merely publishes no parameters for it, but the
        // component itself cannot be built without the child.
        if (!entry.makeFactory)
            throw std::runtime_error(std::string(description.typeName) + ": no component for the child " +
                                     entry.name + "\n");
        // Pushed even when null, so that index i means the same child in childFilters_, children_,
        // childControl_ and description.children. The filter has to outlive the constructor
        // because buildDebugMap hands it to a proxy.
        childFilters_.emplace_back(entry.makeFilter ? entry.makeFilter() : nullptr);
        vk::Params childParameters = this->parameters.subParams(entry.name);
        // prepareChildParameters takes the place of the default steps altogether. Without it, the
        // filter's overridden values are applied first and setParameters runs after them.
        if (description.prepareChildParameters) {
            description.prepareChildParameters(entry.name, this->parameters, childFilters_.back().get(),
                                               childParameters);
        } else {
            if (ParameterFilter* filter = childFilters_.back().get())
                for (const auto& item : filter->overrides()) {
                    vk::ParamRef reference = childParameters[item.first];
                    filter->applyOverriddenValue(reference, item.first);
                }
            if (entry.setParameters) entry.setParameters(this->parameters, childParameters);
        }
        vk::ComponentFactory* factory = entry.makeFactory();
        vk::ComponentBase* created = nullptr;
        try {
            const std::string childName = makeChildInstanceName(entry.name);
            created = entry.wrap ? entry.wrap(factory, domains, childName, context, childParameters)
                                 : factory->instantiate(childName, context, childParameters);
        } catch (...) {
            // Released on failure as well as on success; the factory is needed only to create the
            // child.
            factory->release();
            throw;
        }
        factory->release();
        children_.push_back(created);
        addChild(created);
    }
    bindControlBehaviours();
    // Done once all children exist, so that childControl_[i] reaches children_[i] in the
    // forwarding calls.
    for (size_t i = 0; i < children_.size(); ++i)
        childControl_[i]->connect(children_[i]->findPort("$control"));
}

GeneratedComponent::~GeneratedComponent() {
    // Without terminate the debug object would outlive the component it is connected to.
    releaseDebugObject();
}

void GeneratedComponent::bindControlBehaviours() {
    // Generic, since the connectors and handlers differ in signature. The last argument decides
    // whether the connector is marked local.
    auto bind = [this](auto& connector, auto member, bool local) {
        connector.addBehaviour(vk::BehaviourBinding(this, member));
        if (local) connector.setLocal(true);
    };
    bind(controlPort.configure, &GeneratedComponent::configureHandler, true);
    bind(controlPort.init, &GeneratedComponent::initHandler, true);
    bind(controlPort.interconnect, &GeneratedComponent::interconnectHandler, true);
    bind(controlPort.reset, &GeneratedComponent::resetHandler, true);
    bind(controlPort.loadApplicationFile, &GeneratedComponent::loadApplicationFileHandler, true);
    bind(controlPort.serializeState, &GeneratedComponent::serializeStateHandler, true);
    bind(controlPort.disconnectComponent, &GeneratedComponent::disconnectHandler, true);
    bind(controlPort.terminate, &GeneratedComponent::terminateHandler, true);
    bind(controlPort.populateREBOMap, &GeneratedComponent::populateREBOMapHandler, true);
    bind(controlPort.step, &GeneratedComponent::stepHandler, true);
    bind(controlPort.getProperty, &GeneratedComponent::getPropertyHandler, true);
    bind(controlPort.bypass, &GeneratedComponent::bypassHandler, false);
    bind(controlPort.run, &GeneratedComponent::runHandler, false);
    bind(controlPort.stop, &GeneratedComponent::stopHandler, false);
    bind(controlPort.setSimulationEngine, &GeneratedComponent::setSimulationEngineHandler, false);
    // The idle notice reaches every peer; the component has no idle work, and its children are not
    // told (they are no peers of this port).
    controlPort.idle.addBehaviour(vk::BehaviourBinding(this, &GeneratedComponent::idleHandler));
    // message, quit and callSimEngine are requests towards the parent: an own empty binding would
    // swallow them (a message would then be neither delivered nor printed), so they stay unbound.
    bind(reboPort.LoadApplicationFile, &GeneratedComponent::reboLoadApplicationFile, false);
    bind(reboPort.GetProperty, &GeneratedComponent::reboGetProperty, false);
    bind(reboPort.GetApplicationsAndCommandLineParams, &GeneratedComponent::reboGetApplications, false);
}

// ---- parameters ----

void GeneratedComponent::bindParameter(uint32_t id, bool& storage) {
    // Only the address is kept, so the storage must live as long as the component uses it, as a
    // member of the derived class does. The type tag must match the storage, because the access
    // functions cast the pointer back by it. Binding an id again replaces the earlier binding.
    parameterBindings_[id] = {REBO_PARAM_BOOL, &storage};
}

void GeneratedComponent::bindParameter(uint32_t id, int64_t& storage) {
    parameterBindings_[id] = {REBO_PARAM_INT, &storage};
}

void GeneratedComponent::bindParameter(uint32_t id, std::string& storage) {
    parameterBindings_[id] = {REBO_PARAM_STRING, &storage};
}

// 1 is the status for an id that is not bound, or is bound to the other kind, such as a string id
// given to the integer functions. A null value pointer gives 3 instead.
uint32_t GeneratedComponent::undefinedParameter(const char* function, uint32_t id) const {
    std::printf("error: %s::%s: undefined parameter id '0x%08x'\n", className().c_str(), function, id);
    std::fflush(stdout);
    return 1;
}

// Serves bool and integer bindings. A bool reads as 0 or 1, an integer as its bit pattern: -1
// comes out as 0xFFFFFFFFFFFFFFFF, and the cast in readInteger turns it back into -1.
uint32_t GeneratedComponent::parameter_read_func(uint32_t id, uint64_t* value) {
    if (!value) return 3;
    auto found = parameterBindings_.find(id);
    if (found == parameterBindings_.end() || found->second.dataType == REBO_PARAM_STRING)
        return undefinedParameter("parameter_read_func", id);
    if (found->second.dataType == REBO_PARAM_BOOL)
        *value = *static_cast<bool*>(found->second.storage) ? 1 : 0;
    else
        *value = static_cast<uint64_t>(*static_cast<int64_t*>(found->second.storage));
    return 0;
}

// Initial values and debugger writes both come through here, so a derived class that overrides it,
// as AtomicOpBusFilter does, sees both. Any nonzero value sets a bool to true.
uint32_t GeneratedComponent::parameter_write_func(uint32_t id, const uint64_t* value) {
    if (!value) return 3;
    auto found = parameterBindings_.find(id);
    if (found == parameterBindings_.end() || found->second.dataType == REBO_PARAM_STRING)
        return undefinedParameter("parameter_write_func", id);
    if (found->second.dataType == REBO_PARAM_BOOL)
        *static_cast<bool*>(found->second.storage) = *value != 0;
    else
        *static_cast<int64_t*>(found->second.storage) = static_cast<int64_t>(*value);
    return 0;
}

// The id is checked before the pointer, so an unknown id with a null pointer gives 1, where the
// integer functions would give 3.
uint32_t GeneratedComponent::parameter_read_string_func(uint32_t id, std::string* value) {
    auto found = parameterBindings_.find(id);
    if (found == parameterBindings_.end() || found->second.dataType != REBO_PARAM_STRING)
        return undefinedParameter("parameter_read_string_func", id);
    if (!value) return 3;
    *value = *static_cast<std::string*>(found->second.storage);
    return 0;
}

uint32_t GeneratedComponent::parameter_write_string_func(uint32_t id, const std::string& value) {
    auto found = parameterBindings_.find(id);
    if (found == parameterBindings_.end() || found->second.dataType != REBO_PARAM_STRING)
        return undefinedParameter("parameter_write_string_func", id);
    *static_cast<std::string*>(found->second.storage) = value;
    return 0;
}

// An empty name succeeds with the id 0xFFFFFFFF. Other names are searched one by one, and a miss
// returns false and leaves id unchanged.
bool GeneratedComponent::parameterIdByName(const std::string& name, uint32_t& id) const {
    if (name.empty()) {
        id = 0xFFFFFFFFu;
        return true;
    }
    for (const auto& entry : parameterNames_)
        if (entry.second == name) {
            id = entry.first;
            return true;
        }
    return false;
}

// Writes the instance's value, or else the default, for each parameter. It is called from the
// derived constructor because the bindings do not exist while the base constructor runs.
void GeneratedComponent::applyInitialParameterValues() {
    for (const REBOParameterInfo_t& record : parameterInfos) {
        const std::string name = record.name;
        uint32_t id = 0;
        if (!parameterIdByName(name, id)) continue;
        if (record.dataType == REBO_PARAM_BOOL) {
            // The default of a bool comes from its text and not from defaultValue, so a record
            // must carry a defaultString that stringToBool understands.
            const uint64_t value = getParameterBool(name, vk::stringToBool(record.defaultString)) ? 1 : 0;
            parameter_write_func(id, &value);
        } else if (record.dataType == REBO_PARAM_INT) {
            // The record's minimum and maximum go along with the default; the cast to unsigned
            // keeps the bits of a negative value for parameter_write_func to cast back.
            const uint64_t value = static_cast<uint64_t>(
                getParameterInt(name, record.defaultValue, record.minValue, record.maxValue));
            parameter_write_func(id, &value);
        } else if (record.dataType == REBO_PARAM_STRING) {
            parameter_write_string_func(id, getParameterString(name, record.defaultString));
        }
    }
}

// ---- control ----

vk::REBOBase* GeneratedComponent::createDebugObject(vk::ComponentBase* engine) {
    const DebugClassInfo* info = findDebugClassInfo(description_.typeName);
    // A type without debug class info still gets a debug object, with empty texts. The fallback is
    // static, so a reference to it stays valid after this call.
    static const DebugClassInfo unknown{"", "", 0};
    return new GeneratedComponentREBO(this, engine, info ? *info : unknown);
}

// Appends one entry to each vector. Entry i of access serves entry i of registers, so an addition
// to one without the other would shift the functions of the registers that follow.
void GeneratedComponent::addWordRegister(std::vector<vk::REBOBase::RegisterDescription>& registers,
                                         std::vector<vk::REBOBase::RegisterAccess>& access,
                                         const std::string& name, const std::string& group,
                                         const std::string& description, uint32_t id, uint32_t bits,
                                         vk::REBOBase::WordRead read, vk::REBOBase::WordWrite write) {
    vk::REBOBase::RegisterDescription entry;
    entry.name = name;
    entry.groups = group;
    entry.description = description;
    entry.registerId = id;
    entry.bitsWide = bits;
    entry.hasAccessFunctions = true;
    registers.push_back(entry);
    vk::REBOBase::RegisterAccess functions;
    functions.wordRead = std::move(read);
    functions.wordWrite = std::move(write);
    access.push_back(std::move(functions));
}

// The children come first because the map collected at the end takes in their debug objects, which
// a generated child creates in its own configure. They are configured on every call, while the
// debug interface is built only if there is none yet.
void GeneratedComponent::configureHandler(const vk::Params& parameters) {
    for (size_t i = 0; i < childControl_.size(); ++i)
        if (!childControl_[i]->configure.isUnbound())
            childControl_[i]->configure(parameters.subParams(description_.children[i].name));
    if (debugInterface) return; // configured already
    debugInterface = createDebugObject(context ? context->getSimulationEngine() : nullptr);

    std::vector<vk::REBOBase::RegisterDescription> registers;
    std::vector<vk::REBOBase::RegisterAccess> registerAccess;
    // The component's own registers go in first; ETFR and then the extended feature registers are
    // appended behind them.
    addDebugRegisters(registers, registerAccess);
    const DebugClassInfo* info = findDebugClassInfo(description_.typeName);
    vk::REBOBase::RegisterDescription etfr;
    etfr.name = "ETFR";
    etfr.groups = "ExtendedTargetFeatureRegisterGroup";
    etfr.description = "Extended Target Features";
    // The number the debug class reports as the extended-features register.
    etfr.registerId = info ? info->extendedFeaturesRegister : 0;
    etfr.bitsWide = 0;
    etfr.display = REBO_REGTYPE_STRING;
    etfr.parentCompoundId = -1;
    etfr.hasAccessFunctions = true;
    // Nothing writes it: the debugger is told so.
    etfr.attribute = ruravi::REBO_REG_READ_ONLY;
    describeExtendedFeaturesRegister(etfr);
    vk::REBOBase::RegisterAccess etfrAccess;
    // Reads textRegisterValue at the time of the access and not at configure. The captured this
    // stays valid because the destructor deletes the debug object first.
    etfrAccess.textRead = [this](uint32_t, std::string& text, bool) -> uint32_t {
        text = textRegisterValue;
        return 0;
    };
    // Integer and bool parameters through the integer pair, string parameters through the text pair.
    parameterAccess_.clear();
    for (const REBOParameterInfo_t& record : parameterInfos) {
        vk::REBOBase::ParameterAccess entry;
        entry.id = record.id;
        if (record.dataType == REBO_PARAM_STRING) {
            // Goes through the parameter functions rather than straight to the storage, so the
            // type check and any override in a derived class apply to debugger accesses too.
            entry.readString = [this](uint32_t id, std::string& value) -> uint32_t {
                return parameter_read_string_func(id, &value);
            };
            entry.writeString = [this](uint32_t id, const std::string& value) -> uint32_t {
                return parameter_write_string_func(id, value);
            };
        } else {
            entry.readInteger = [this](uint32_t id, int64_t& value) -> uint32_t {
                uint64_t reading = 0;
                const uint32_t status = parameter_read_func(id, &reading);
                // On failure the caller's value stays unchanged and only the status tells.
                if (status == 0) value = static_cast<int64_t>(reading);
                return status;
            };
            entry.writeInteger = [this](uint32_t id, int64_t value) -> uint32_t {
                const uint64_t writing = static_cast<uint64_t>(value);
                return parameter_write_func(id, &writing);
            };
        }
        parameterAccess_.push_back(entry);
    }
    // The end entry stays with the list; the debug interface gets the real entries only, so that id 0
    // never reaches an entry without functions.
    parameterAccess_.push_back(vk::REBOBase::ParameterAccess());
    // One less than the list, for the end entry: one parameter gives 2 entries and a count of 1.
    // With no parameters the count is 0 and a null list is passed.
    const uint32_t realEntries = static_cast<uint32_t>(parameterAccess_.size() - 1);
    registers.push_back(etfr);
    registerAccess.push_back(etfrAccess);
    addExtendedFeatureRegisters(registers, registerAccess);
    initDebugInterface(registers.data(), static_cast<uint32_t>(registers.size()), registerAccess.data(),
                       nullptr, realEntries ? parameterAccess_.data() : nullptr, realEntries);
    debugInterface->reboPort().connect(&reboPort);
    // Called for its side effect: now that a debug object exists, the handler fills
    // debugInterfaceMap. The copy in scratch is dropped.
    vk::CAInterfaceMap scratch;
    populateREBOMapHandler(scratch, std::string());
    debugInterface->enableChildResourceMerge();
}

// The children are initialised between the two hooks. onInitStart runs before them, and onInit may
// already use them, as AtomicOpBusFilter does to configure its slave and obtain its generator.
void GeneratedComponent::initHandler() {
    endMessageDeferral();
    onInitStart();
    forwardControlToChildren(&Builtin__ControlProtocol_D7::init);
    onInit();
}

// Children first, so the hook runs when they have handled the call.
void GeneratedComponent::interconnectHandler() {
    forwardControlToChildren(&Builtin__ControlProtocol_D7::interconnect);
    onInterconnect();
}

void GeneratedComponent::resetHandler(int level) {
    flushMessages(false);
    // The fatal message is only queued: the reset still goes on to the children and to the hook.
    if (mtdomainsHaveFailed()) queueMessage("Shutting down due to prior errors.", vk::SeverityFatal);
    forwardControlToChildren(&Builtin__ControlProtocol_D7::reset, level);
    onReset(level);
}

void GeneratedComponent::loadApplicationFileHandler(const std::string& name) {
    forwardControlToChildren(&Builtin__ControlProtocol_D7::loadApplicationFile, name);
}

void GeneratedComponent::serializeStateHandler(const char* name, cp::SerializationInterface* stream) {
    serialize(name, stream);
}

void GeneratedComponent::disconnectHandler() {
    forwardControlToChildren(&Builtin__ControlProtocol_D7::disconnect);
}

// The map holds plain pointers to the debug object and to the proxies, so it is emptied before
// they are deleted. Both terminate and the destructor call this; the second call finds null and
// empty containers and does nothing.
void GeneratedComponent::releaseDebugObject() {
    // Nothing may keep pointing at what goes now.
    debugInterfaceMap.clear();
    proxies_.clear();
    delete debugInterface;
    debugInterface = nullptr;
}

// The children terminate first, then the hook, which can still use this component's debug object;
// that goes last.
void GeneratedComponent::terminateHandler() {
    forwardControlToChildren(&Builtin__ControlProtocol_D7::terminate);
    onTerminate();
    releaseDebugObject();
}

// Keys are dotted paths that grow by one name at each level: in a component "top", the entry
// "filter" of a child becomes "top.filter", and that child's "filter.x" becomes "top.filter.x".
void GeneratedComponent::buildDebugMap(vk::CAInterfaceMap& registry) {
    const std::string name = getName();
    if (debugInterface) registry[name] = debugInterface;
    for (size_t i = 0; i < childControl_.size(); ++i) {
        if (childControl_[i]->populateREBOMap.isUnbound()) continue;
        vk::CAInterfaceMap childMap;
        childControl_[i]->populateREBOMap(childMap, std::string());
        const std::string childName = description_.children[i].name;
        for (const auto& entry : childMap) {
            ruravi::CAInterface* iface = entry.second;
            // The child itself is seen through its parent's filter.
            if (childFilters_[i] && entry.first == childName && iface) {
                // Only an interface that answers as REBO gets a proxy; any other is entered as it
                // is.
                auto* reboFace = static_cast<ruravi::REBO*>(iface->ObtainInterface(
                    ruravi::REBO::kInterfaceName, ruravi::REBO::kInterfaceRevision, nullptr));
                if (reboFace) {
                    // proxies_ owns the proxy, and the map holds just a plain pointer. This also
                    // covers a map answered before configure: its proxies stay alive until
                    // releaseDebugObject.
                    proxies_.push_back(
                        std::make_unique<REBOParameterProxy>(reboFace, childFilters_[i].get()));
                    iface = proxies_.back().get();
                }
            }
            // A later entry of the same name replaces the earlier one.
            registry[name + "." + entry.first] = iface;
        }
    }
}

// The first call with a debug object builds debugInterfaceMap, and later calls answer from it
// until releaseDebugObject clears it.
void GeneratedComponent::populateREBOMapHandler(vk::CAInterfaceMap& map, const std::string& prefix) {
    const vk::CAInterfaceMap* registry = &debugInterfaceMap;
    vk::CAInterfaceMap early;
    if (debugInterfaceMap.empty()) {
        // Before configure there is no debug object of our own: the children's entries are answered
        // but not kept, so that configure still enters the component itself.
        buildDebugMap(debugInterface ? debugInterfaceMap : early);
        if (!debugInterface) registry = &early;
    }
    // emplace leaves an entry already in map under the same key as it is, whereas buildDebugMap
    // replaces one.
    for (const auto& entry : *registry)
        map.emplace(prefix + entry.first, entry.second);
}

void GeneratedComponent::stepHandler() {
    forwardControlToChildren(&Builtin__ControlProtocol_D7::step);
}

// An unknown name and a property with an empty value both give an empty string; reboGetProperty
// tells them apart by its status, 1 for unknown and 0 for found.
std::string GeneratedComponent::getPropertyHandler(const std::string& name) {
    auto found = properties.find(name);
    return found == properties.end() ? std::string() : found->second;
}

// The name is recorded for reboGetApplications. A file that arrives over controlPort is passed to
// the children in the same way but not recorded.
void GeneratedComponent::reboLoadApplicationFile(const std::string& name) {
    forwardControlToChildren(&Builtin__ControlProtocol_D7::loadApplicationFile, name);
    loadedApplications[name] = std::string();
}

GeneratedComponent::Status GeneratedComponent::reboGetProperty(const std::string& name, std::string& value) {
    auto found = properties.find(name);
    if (found == properties.end()) {
        value.clear();
        return 1;
    }
    value = found->second;
    return 0;
}

void GeneratedComponent::reboGetApplications(vk::ApplicationMap& map) {
    map = loadedApplications;
}

// ---- helpers ----

bool setParameterByName(ruravi::REBO* debugInterface, const std::string& name, const std::string& value) {
    if (!debugInterface) return false;
    REBOParameterInfo_t info;
    // The name is resolved to an id and a type first, since the type decides how the text is
    // converted. The result is false for a null interface, an unknown name, text that does not
    // convert, or a refused write.
    if (debugInterface->REBOGetParameterInfo(name.c_str(), &info) != REBO_STATUS_OK) return false;
    REBOParameterValue_t parameter{};
    parameter.parameterID = info.id;
    parameter.dataType = info.dataType;
    if (info.dataType == REBO_PARAM_STRING) {
        REBOCopyText(parameter.stringValue, sizeof parameter.stringValue, value.c_str());
    } else if (info.dataType == REBO_PARAM_BOOL) {
        bool error = false;
        parameter.intValue = vk::stringToBool(value, &error) ? 1 : 0;
        // Text that is not a bool is rejected before anything is written.
        if (error) return false;
    } else {
        char* end = nullptr;
        // Base 0 takes decimal, hexadecimal and octal: "0x10" gives 16 and "010" gives 8. strtoull
        // also accepts a minus sign and negates as unsigned, so "-1" is -1 again after the cast.
        parameter.intValue = static_cast<int64_t>(std::strtoull(value.c_str(), &end, 0));
        // Refuses empty text, and text with something left after the number, such as "12k".
        if (value.empty() || *end != '\0') return false;
    }
    REBOFactoryErrorMessage_t error{};
    return debugInterface->REBOSetParameters(1, &parameter, &error) == REBO_STATUS_OK;
}

// Gives null for a name not in the map and for a null entry. With a map filled by
// populateREBOMapHandler, the result belongs to the component tree and must not be used after
// terminate.
ruravi::REBO* lookupREBO(const vk::CAInterfaceMap& map, const std::string& name) {
    auto found = map.find(name);
    if (found == map.end() || !found->second) return nullptr;
    return static_cast<ruravi::REBO*>(found->second->ObtainInterface(
        ruravi::REBO::kInterfaceName, ruravi::REBO::kInterfaceRevision, nullptr));
}

namespace MT {

void GeneratedWrapper::createInner(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                                   const std::string& domainName, const std::string& instanceName,
                                   vk::SimulationContext* context, const vk::Params& params,
                                   const std::vector<WrappedPort>& ports) {
    const CreatedTarget created = createTarget(factory, config, domainName, instanceName, context, params);
    domain_ = created.domain;
    inner_ = created.component;
    setTarget(created.target);
    // Without an inner component there is nothing to connect, and the wrapper's ports stay
    // unconnected.
    if (!inner_) return;
    for (const WrappedPort& port : ports) {
        // A count of 0 stands for one plain port, ports[0]. Any other count is the length of a
        // port array, so an array of one is written as 1 and connected by index.
        if (port.count == 0)
            connectPort(port.direction, port.name, port.ports[0]);
        else
            connectPortIndexed(port.direction, port.name, port.ports, port.count);
    }
}

} // namespace MT

} // namespace Validation_Pexacore_NMS
