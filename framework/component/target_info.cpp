#include "framework/component/target_info.h"

#include "framework/util/environment.h"
#include "framework/util/text_utils.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

constexpr const char* kVersion = "11.19.14";

template <size_t N> void copyField(char (&field)[N], const std::string& text) {
    const size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, N - length);
}

// printf-formats `format` with the element index, cut at 1023 characters.
std::string formatIndexed(const char* format, uint32_t index) {
    if (!format) return std::string();
    char buffer[ruravi::REBOParameterInfo_t::kTextSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int written = std::snprintf(buffer, sizeof buffer, format, static_cast<int>(index));
#pragma GCC diagnostic pop
    if (written < 0) return std::string();
    return std::string(buffer);
}

std::string hex64(int64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%016" PRIx64, static_cast<uint64_t>(value));
    return buffer;
}

} // namespace

// --- parameter descriptions ---------------------------------------------------------------------------

REBOParameter::REBOParameter() = default;
REBOParameter::~REBOParameter() = default;

void REBOParameter::init(const char* name, uint32_t dataType, const char* description, bool runTime,
                         int64_t minValue, int64_t maxValue, int64_t defaultValue, const char* defaultText,
                         const char* envVariable) {
    info_ = ruravi::REBOParameterInfo_t(0, name ? name : "", dataType, description ? description : "",
                                        runTime ? 1 : 0, minValue, maxValue, defaultValue,
                                        defaultText ? defaultText : "");
    envVariable_ = envVariable;
}

BasicREBOParameter* BasicREBOParameter::clone() const {
    return new BasicREBOParameter(*this);
}

bool BasicREBOParameter::isEnabled() const {
    return !envVariable_ || VLEnvironmentVariables::is_env_present(envVariable_);
}

ROT13REBOParameter::ROT13REBOParameter(const char* name, uint32_t dataType, const char* description,
                                       bool runTime, int64_t minValue, int64_t maxValue, int64_t defaultValue,
                                       const char* defaultText) {
    init(name, dataType, description, runTime, minValue, maxValue, defaultValue, defaultText, nullptr);
    rot13(info_.name);
    rot13(info_.description);
}

BasicREBOParameter* ROT13REBOParameter::clone() const {
    return new BasicREBOParameter(static_cast<const BasicREBOParameter&>(*this));
}

void ROT13REBOParameter::rot13(char* text) {
    for (; *text; ++text) {
        const char c = *text;
        if ((c >= 'A' && c <= 'M') || (c >= 'a' && c <= 'm'))
            *text = static_cast<char>(c + 13);
        else if ((c >= 'N' && c <= 'Z') || (c >= 'n' && c <= 'z'))
            *text = static_cast<char>(c - 13);
    }
}

// --- BasicTargetInfo -------------------------------------------------------------------------------

BasicTargetInfo::BasicTargetInfo() = default;
BasicTargetInfo::~BasicTargetInfo() = default;

void BasicTargetInfo::setKind(const char* kind, bool executesSoftware, const char* name,
                              const char* description, const char* instanceName) {
    typeName_ = name ? name : "";
    description_ = description ? description : "";
    instanceName_ = instanceName ? instanceName : "";
    kind_ = kind;
    executesSoftware_ = executesSoftware;
}

void BasicTargetInfo::setPeripheral(const char* name, const char* description, const char* instanceName) {
    setKind("Peripheral", false, name, description, instanceName);
}

void BasicTargetInfo::setCluster(const char* name, const char* description, const char* instanceName) {
    setKind("Cluster", false, name, description, instanceName);
}

void BasicTargetInfo::setCore(const char* name, const char* description, const char* instanceName) {
    setKind("Core", true, name, description, instanceName);
}

void BasicTargetInfo::addParameter(const char* name, uint32_t dataType, const char* description, bool runTime,
                                   int64_t minValue, int64_t maxValue, int64_t defaultValue,
                                   const char* defaultText) {
    parameters_.emplace_back();
    parameters_.back().init(name, dataType, description, runTime, minValue, maxValue, defaultValue,
                            defaultText, nullptr);
}

void BasicTargetInfo::addStringParameter(const char* name, const char* defaultText, bool runTime,
                                         const char* description) {
    addParameter(name, ruravi::REBO_PARAM_STRING, description, runTime, 0, 0, 0, defaultText);
}

void BasicTargetInfo::addBoolParameter(const char* name, bool defaultValue, bool runTime,
                                       const char* description) {
    addParameter(name, ruravi::REBO_PARAM_BOOL, description, runTime, 0, 1, defaultValue ? 1 : 0, "");
}

void BasicTargetInfo::addIntParameter(const char* name, int64_t minValue, int64_t maxValue,
                                      int64_t defaultValue, bool runTime, const char* description) {
    addParameter(name, ruravi::REBO_PARAM_INT, description, runTime, minValue, maxValue, defaultValue, "");
}

void BasicTargetInfo::addStringParameterArray(uint32_t count, const char* nameFormat, const char* defaultText,
                                              bool runTime, const char* descriptionFormat) {
    for (uint32_t i = 0; i < count; ++i)
        addStringParameter(formatIndexed(nameFormat, i).c_str(), defaultText, runTime,
                           formatIndexed(descriptionFormat, i).c_str());
}

void BasicTargetInfo::addBoolParameterArray(uint32_t count, const char* nameFormat, bool defaultValue,
                                            bool runTime, const char* descriptionFormat) {
    for (uint32_t i = 0; i < count; ++i)
        addBoolParameter(formatIndexed(nameFormat, i).c_str(), defaultValue, runTime,
                         formatIndexed(descriptionFormat, i).c_str());
}

void BasicTargetInfo::addIntParameterArray(uint32_t count, const char* nameFormat, int64_t minValue,
                                           int64_t maxValue, int64_t defaultValue, bool runTime,
                                           const char* descriptionFormat) {
    for (uint32_t i = 0; i < count; ++i)
        addIntParameter(formatIndexed(nameFormat, i).c_str(), minValue, maxValue, defaultValue, runTime,
                        formatIndexed(descriptionFormat, i).c_str());
}

void BasicTargetInfo::ensureDescribed() {
    if (described_) return;
    describe();
    described_ = true;
}

uint32_t BasicTargetInfo::getNumParameters() {
    ensureDescribed();
    return static_cast<uint32_t>(parameters_.size());
}

std::unique_ptr<ruravi::REBOTargetInfo_t>
BasicTargetInfo::buildTargetInfo(const std::string& instanceName) const {
    auto info = std::make_unique<ruravi::REBOTargetInfo_t>();
    copyField(info->targetName, typeName_);
    copyField(info->instanceName, instanceName);
    copyField(info->version, kVersion);
    copyField(info->description, description_);
    copyField(info->componentType, kind_);
    info->numberOfParameters = static_cast<uint32_t>(parameters_.size());
    info->executesSoftware = executesSoftware_ ? 1 : 0;
    return info;
}

ruravi::REBOTargetInfo_t* BasicTargetInfo::getTargetInfo() {
    ensureDescribed();
    if (!targetInfo_) targetInfo_ = buildTargetInfo(instanceName_);
    return targetInfo_.get();
}

ruravi::REBOParameterInfo_t* BasicTargetInfo::getParameterInfos() {
    ensureDescribed();
    if (!parameterInfos_) {
        const size_t n = parameters_.size();
        parameterInfos_.reset(new ruravi::REBOParameterInfo_t[n + 1]);
        infoCount_ = static_cast<uint32_t>(n);
        for (size_t i = 0; i < n; ++i) {
            parameterInfos_[i] = parameters_[i].info();
            parameterInfos_[i].id = static_cast<uint32_t>(i);
        }
    }
    return parameterInfos_.get();
}

vk::ParameterGroup* BasicTargetInfo::getParameterGroup() {
    ensureDescribed();
    if (!group_) {
        ruravi::REBOTargetInfo_t* target = getTargetInfo();
        ruravi::REBOParameterInfo_t* infos = getParameterInfos();
        group_.reset(new vk::ParameterGroup{target, infoCount_, infos, instanceName_, extra_});
    }
    return group_.get();
}

ruravi::REBOParameterInfo_t* BasicTargetInfo::getParameterInfosWithPrefix(const char* prefix) {
    ensureDescribed();
    const std::string head = prefix ? prefix : "";
    const size_t n = parameters_.size();
    auto* infos = new ruravi::REBOParameterInfo_t[n + 1];
    for (size_t i = 0; i < n; ++i) {
        infos[i] = parameters_[i].info();
        infos[i].id = static_cast<uint32_t>(i);
        copyField(infos[i].name, head + parameters_[i].info().name);
    }
    return infos;
}

vk::ParameterGroup* BasicTargetInfo::getCoreParameterGroup(uint32_t index) {
    ensureDescribed();
    const std::string path = "cpu" + std::to_string(index);
    ruravi::REBOParameterInfo_t* infos = getParameterInfos();
    coreTargetInfos_.push_back(buildTargetInfo(path));
    coreGroups_.emplace_back(
        new vk::ParameterGroup{coreTargetInfos_.back().get(), infoCount_, infos, path, extra_});
    return coreGroups_.back().get();
}

std::string BasicTargetInfo::dumpParameters() const {
    std::ostringstream out;
    for (const BasicREBOParameter& parameter : parameters_) {
        const ruravi::REBOParameterInfo_t& info = parameter.info();
        out << "PARAMETER {\n";
        out << "        name( " << vk::quoteCString(info.name, false) << " ),\n";
        out << "        description( " << vk::quoteCString(info.description, false) << " ),\n";
        switch (info.dataType) {
        case ruravi::REBO_PARAM_STRING:
        case ruravi::REBO_PARAM_INVALID:
        case 0xFFFFFFFFu:
            out << "        type( string ),\n";
            out << "        default( " << vk::quoteCString(info.defaultString, false) << " )\n";
            break;
        case ruravi::REBO_PARAM_BOOL:
            out << "        type( bool ),\n";
            out << "        default( " << (info.defaultValue != 0 ? "true" : "false") << " )\n";
            break;
        case ruravi::REBO_PARAM_INT:
            out << "        type( uint64_t ),\n";
            out << "        default( " << hex64(info.defaultValue) << " ),    min( " << hex64(info.minValue)
                << "),    max( " << hex64(info.maxValue) << ")\n";
            break;
        default:
            break;
        }
        out << "        } " << vk::toCIdentifier(info.name) << ";\n";
    }
    return out.str();
}
