#include "plugins/archmsg/archmsg_trace.h"

#include "framework/component/files_read.h"
#include "framework/util/glob_match.h"
#include "framework/util/os.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const vk::PluginParameterRow kParameters[] = {
    {ArchMsgTrace::kTraceFile, "trace-file", ruravi::REBO_PARAM_STRING, "ArchMsg output file", 0, 1, 1, ""},
    {ArchMsgTrace::kSuppressRepeated, "suppress_repeated", ruravi::REBO_PARAM_BOOL,
     "Suppress repeated messages from similar call sites", 0, 1, 1, ""},
    {ArchMsgTrace::kSuppressSources, "suppress_sources", ruravi::REBO_PARAM_STRING,
     "Space-separated list of components or events which should not be printed", 0, 1, 1, ""},
    {ArchMsgTrace::kSuppressCategories, "suppress_categories", ruravi::REBO_PARAM_STRING,
     "Space-separated list of categories which should not be printed", 0, 1, 1, "Why"},
    {ArchMsgTrace::kExitOnFirstOutput, "exit_on_first_output", ruravi::REBO_PARAM_BOOL,
     "exit simulation process after first message written", 0, 1, 0, ""},
};

constexpr size_t kLineCapacity = 800;

bool anyMatches(const std::vector<std::string>& patterns, const std::string& text) {
    for (const std::string& pattern : patterns)
        if (vk::globMatch(pattern, text)) return true;
    return false;
}

} // namespace

void ArchMsgTrace::buildParameterTable(std::vector<ruravi::REBOParameterInfo_t>& table) {
    vk::addParameterRows(table, kParameters);
}

ArchMsgTrace::ArchMsgTrace(const char* instanceName, uint32_t numValues, const ruravi::REBOParameterValue_t* values)
    : vk::GenericPlugin(instanceName) {
    lineBuffer_.init(kLineCapacity);
    if (values) applyParameters(numValues, values);
}

ArchMsgTrace::~ArchMsgTrace() {
    for (const auto& info : sources_)
        info->eventClass->unregisterCallback(&ArchMsgTrace::onEvent, info.get());
    sources_.clear();
    closeOutput();
    lineBuffer_.release();
}

ruravi::CAInterface* ArchMsgTrace::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    return registry_.ObtainInterface(ifName, minRev, actualRev);
}

std::string ArchMsgTrace::category(const std::string& sourceName) {
    if (sourceName.size() <= 8) return std::string();
    const size_t point = sourceName.find('.', 8);
    return sourceName.substr(8, point == std::string::npos ? std::string::npos : point - 8);
}

void ArchMsgTrace::applyParameters(uint32_t numValues, const ruravi::REBOParameterValue_t* values) {
    for (uint32_t i = 0; i < numValues; ++i) {
        const ruravi::REBOParameterValue_t& value = values[i];
        // The text field is fixed-size: never read past it.
        const std::string text(value.stringValue, strnlen(value.stringValue, sizeof value.stringValue));
        switch (value.parameterID) {
        case kTraceFile:
            openOutput(text);
            break;
        case kSuppressRepeated:
            suppressRepeated_ = value.intValue != 0;
            break;
        case kSuppressSources:
        case kSuppressCategories:
            (value.parameterID == kSuppressSources ? suppressSources_ : suppressCategories_) =
                archmsg::splitPatterns(text);
            refreshSources();
            break;
        case kExitOnFirstOutput:
            exitOnFirstOutput_ = value.intValue != 0;
            break;
        default:
            break;
        }
    }
}

void ArchMsgTrace::openOutput(const std::string& path) {
    closeOutput();
    outputPath_ = path;
    if (path.empty()) return;
    // Never onto a file the run reads.
    std::string why = vk::claimOutputFile("trace-file", path);
    FILE* file = why.empty() ? vk::openClaimedOutput(path, why) : nullptr;
    if (!file) {
        // The messages must not be lost with the file: they go to standard output instead.
        std::fprintf(stderr, "%s: ERROR - Cannot open trace-file \"%s\" (%s); writing to standard output\n", GetName(),
                     path.c_str(), why.c_str());
        return;
    }
    output_ = file;
}

void ArchMsgTrace::closeOutput() {
    if (output_ == stdout)
        std::fflush(stdout);
    else
        std::fclose(output_);
    output_ = stdout;
}

ruravi::REBOReturn_t ArchMsgTrace::RegisterSimulation(ruravi::CAInterface* registry) {
    if (!registry) return ruravi::REBO_STATUS_IllegalArgument;
    auto* systemTrace = static_cast<YOL::v1::SystemTraceInterface*>(
        registry->ObtainInterface(YOL::v1::SystemTraceInterface::kInterfaceName, 0, nullptr));
    if (!systemTrace) return ruravi::REBO_STATUS_IllegalArgument;
    systemTrace_ = systemTrace;
    refreshSources();
    return ruravi::REBO_STATUS_OK;
}

bool ArchMsgTrace::isAllowed(const std::string& path, const std::string& eventName,
                             const std::string& category) const {
    const std::string fullName = path + "." + eventName;
    return !anyMatches(suppressSources_, path) && !anyMatches(suppressSources_, fullName) &&
           !anyMatches(suppressCategories_, category);
}

std::vector<std::unique_ptr<ArchMsgTrace::SourceInfo>> ArchMsgTrace::collectSources() {
    std::vector<std::unique_ptr<SourceInfo>> wanted;
    const uint32_t components = systemTrace_->getNumOfTraceComponents();
    for (uint32_t c = 0; c < components; ++c) {
        ruravi::CAInterface* trace = systemTrace_->getComponentTrace(c);
        auto* component = trace ? static_cast<YOL::v1::ComponentTraceInterface*>(trace->ObtainInterface(
                                      YOL::v1::ComponentTraceInterface::kInterfaceName, 2, nullptr))
                                : nullptr;
        if (!component) continue;
        const char* pathText = systemTrace_->getComponentTracePath(c);
        const std::string path = pathText ? pathText : "";
        if (!isAllowed(path, std::string(), std::string())) continue;
        const uint32_t count = component->getNumOfTraceSources();
        for (uint32_t s = 0; s < count; ++s) {
            YOL::v1::TraceSource* source = component->getTraceSource(s);
            if (!source || !source->getName()) continue;
            const std::string name = source->getName();
            if (name.compare(0, 7, "ArchMsg") != 0) continue;
            std::string eventName;
            const size_t point = name.size() > 8 ? name.find('.', 8) : std::string::npos;
            if (point != std::string::npos) {
                eventName = name.substr(point + 1);
                if (!isAllowed(path, eventName, category(name))) continue;
            }
            auto info = std::make_unique<SourceInfo>();
            info->owner = this;
            info->componentPath = path;
            info->sourceName = name;
            info->eventName = eventName;
            const uint32_t fields = source->getNumFields();
            info->fieldMask = fields >= 32 ? ~0u : (1u << fields) - 1;
            info->source = source;
            info->eventClass = nullptr;
            wanted.push_back(std::move(info));
        }
    }
    return wanted;
}

void ArchMsgTrace::refreshSources() {
    if (!systemTrace_) return;
    std::vector<std::unique_ptr<SourceInfo>> wanted = collectSources();
    auto contains = [](const std::vector<std::unique_ptr<SourceInfo>>& list, const SourceInfo& info) {
        for (const auto& other : list)
            if (other && other->sameSubscription(info)) return true;
        return false;
    };
    for (auto it = sources_.begin(); it != sources_.end();) {
        if (!contains(wanted, **it) &&
            (*it)->eventClass->unregisterCallback(&ArchMsgTrace::onEvent, it->get()) == YOL::v1::TRACE_STATUS_OK)
            it = sources_.erase(it);
        else
            ++it;
    }
    for (auto& info : wanted) {
        if (contains(sources_, *info)) continue;
        info->eventClass = info->source->createEventClass(info->fieldMask);
        if (!info->eventClass) continue;
        if (info->eventClass->registerCallback(&ArchMsgTrace::onEvent, info.get()) == YOL::v1::TRACE_STATUS_OK) {
            sources_.push_back(std::move(info));
            continue;
        }
        YOL::v1::StateQuery query{&ArchMsgTrace::onEvent, info.get()};
        if (!info->eventClass->queryEventSource(YOL::v1::kStateQuery, &query))
            std::fprintf(stderr,
                         "ArchMsgTrace: Error: Can neither register a callback nor can trigger a state dump on "
                         "trace source %s.%s\n",
                         info->componentPath.c_str(), info->sourceName.c_str());
    }

    // The display prefix: the component path less what all subscribed paths share, up to a point.
    std::string common;
    for (size_t i = 0; i < sources_.size(); ++i) {
        const std::string path = sources_[i]->componentPath + ".";
        if (i == 0) {
            common = path;
            continue;
        }
        size_t n = 0;
        while (n < common.size() && n < path.size() && common[n] == path[n])
            ++n;
        common.resize(n);
    }
    const size_t lastPoint = common.rfind('.');
    common.resize(lastPoint == std::string::npos ? 0 : lastPoint + 1);
    for (const auto& info : sources_)
        info->displayPrefix = (info->componentPath + ".").substr(common.size());
}

void ArchMsgTrace::buildFormat(SourceInfo& info) {
    const bool supplemental = info.eventName.find('#') != std::string::npos;
    info.format = std::make_unique<archmsg::MessageFormat>(
        *info.source, *info.eventClass, category(info.sourceName) + ": " + info.displayPrefix + info.eventName + ": ",
        supplemental);
    if (!suppressRepeated_) return;
    if (!supplemental) {
        info.keyCompare = archmsg::makeKeyCompare(*info.source, *info.eventClass);
        return;
    }
    const std::string mainName = info.sourceName.substr(0, info.sourceName.find('#'));
    for (const auto& other : sources_) {
        if (other->componentPath != info.componentPath || other->sourceName != mainName) continue;
        // The continuation follows its main message: make the main's filter now if it has not fired yet.
        if (!other->format) buildFormat(*other);
        info.keyCompare = std::make_unique<archmsg::SupplementalKeyCompare>(other->keyCompare.get());
        return;
    }
}

void ArchMsgTrace::onEvent(void* userData, const YOL::v1::EventClass*, const uint8_t* record) {
    SourceInfo& info = *static_cast<SourceInfo*>(userData);
    ArchMsgTrace& self = *info.owner;
    if (!info.format) self.buildFormat(info);
    if (info.keyCompare && info.keyCompare->isRepeat(record)) return;
    self.lineBuffer_.used = 0;
    info.format->run(self.lineBuffer_, record);
    std::fwrite(self.lineBuffer_.data, 1, self.lineBuffer_.used, self.output_);
    std::fflush(self.output_);
    if (self.exitOnFirstOutput_) std::exit(1);
}

namespace {

// The generic factory that also answers "ruravi.CAInterfaceRegistry".
class ArchMsgTracePluginFactory : public vk::GenericPluginFactory<ArchMsgTrace> {
public:
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override {
        return registry_.ObtainInterface(ifName, minRev, actualRev);
    }

private:
    vk::PluginInterfaceRegistry registry_{
        "ArchMsgTracePluginFactory", static_cast<YOL::v1::PluginFactory*>(this),
        YOL::v0::PluginFactory::kInterfaceName, YOL::v1::PluginFactory::kInterfaceRevision};
};

ArchMsgTracePluginFactory g_factory;

} // namespace

extern "C" __attribute__((visibility("default"))) ruravi::CAInterface* ArchMsgTrace_GetCAInterface() {
    return &g_factory;
}
