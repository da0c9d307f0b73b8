#include "standins/coremodel/model_description.h"

#include "framework/component/params.h"
#include "framework/component/parameter_info.h"
#include "framework/component/target_info.h"
#include "framework/util/string_conversions.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace korctmodel {

namespace {

// One group's target description and parameter records, in the framework's layout.
class TableTargetInfo : public BasicTargetInfo {
public:
    TableTargetInfo(const GroupSpec& spec, const std::string& path) : spec_(spec), path_(path) {}

    void describe() override {
        const std::string kind = spec_.kind;
        if (kind == "Cluster")
            setCluster(spec_.targetName, spec_.description, path_.c_str());
        else if (kind == "Core")
            setCore(spec_.targetName, spec_.description, path_.c_str());
        else
            setPeripheral(spec_.targetName, spec_.description, path_.c_str());
        for (size_t i = 0; i < spec_.parameterCount; ++i) {
            const ParameterSpec& p = spec_.parameters[i];
            switch (p.dataType) {
            case ruravi::REBO_PARAM_BOOL:
                addBoolParameter(p.name, p.defaultValue != 0, p.runTime, p.description);
                break;
            case ruravi::REBO_PARAM_INT:
                addIntParameter(p.name, p.minValue, p.maxValue, p.defaultValue, p.runTime, p.description);
                break;
            default:
                addStringParameter(p.name, p.defaultText, p.runTime, p.description);
                break;
            }
        }
    }

private:
    const GroupSpec& spec_;
    std::string path_;
};

std::string integerText(int64_t value, bool asSigned) {
    return asSigned && value < 0 ? std::to_string(value) : std::to_string(static_cast<uint64_t>(value));
}

std::string rangeText(int64_t value) {
    if (value >= 0 && value < 0x10000)
        return std::to_string(value);
    std::ostringstream text;
    text << "0x" << std::hex << static_cast<uint64_t>(value);
    return text.str();
}

// C's base-0 reading of the whole text; a leading '-' reads signed, anything else unsigned (so
// 64-bit addresses fit).  Sets `negative` for the signed reading.
bool readInteger(const std::string& text, int64_t& value, bool& negative) {
    size_t first = 0;
    while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    if (first == text.size())
        return false;
    negative = text[first] == '-';
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    if (negative)
        value = std::strtoll(begin, &end, 0);
    else
        value = static_cast<int64_t>(std::strtoull(begin, &end, 0));
    return errno == 0 && end != begin && *end == '\0';
}

[[noreturn]] void reject(const std::string& instancePath, const std::string& key, const std::string& problem) {
    throw std::invalid_argument(instancePath + ": parameter '" + key + "': " + problem + "\n");
}

} // namespace

const ModelDescription& ModelDescription::of(const ModelType& type) {
    // Never freed: group records must outlive every factory and shim that handed them out.
    static std::mutex* lock = new std::mutex;
    static auto* descriptions = new std::map<const ModelType*, ModelDescription*>;
    std::lock_guard<std::mutex> guard(*lock);
    ModelDescription*& description = (*descriptions)[&type];
    if (!description)
        description = new ModelDescription(type);
    return *description;
}

ModelDescription::ModelDescription(const ModelType& type) {
    for (size_t g = 0; g < type.groupCount; ++g) {
        const GroupSpec& spec = type.groups[g];
        if (spec.copies == 0)
            addGroup(spec, spec.path);
        for (uint32_t i = 0; i < spec.copies; ++i)
            addGroup(spec, spec.path + std::to_string(i));
    }
}

ModelDescription::~ModelDescription() = default;

void ModelDescription::addGroup(const GroupSpec& spec, const std::string& path) {
    targets_.push_back(std::make_unique<TableTargetInfo>(spec, path));
    groups_.push_back(targets_.back()->getParameterGroup());
    for (size_t i = 0; i < spec.parameterCount; ++i)
        parameters_.push_back({path.empty() ? spec.parameters[i].name : path + "." + spec.parameters[i].name,
                               &spec.parameters[i]});
}

vk::ParameterGroup* ModelDescription::group(uint32_t index) const {
    return index < groups_.size() ? groups_[index] : nullptr;
}

vk::Params ModelDescription::resolve(const std::string& instancePath, const vk::Params& params) const {
    vk::Params values;
    for (const Parameter& parameter : parameters_) {
        const ParameterSpec& spec = *parameter.spec;
        auto given = params.find(parameter.key);
        std::string value;
        switch (spec.dataType) {
        case ruravi::REBO_PARAM_BOOL: {
            bool flag = spec.defaultValue != 0;
            if (given != params.end()) {
                bool unknown = false;
                flag = vk::stringToBool(given->second, &unknown);
                if (unknown)
                    reject(instancePath, parameter.key, "'" + given->second + "' is not a boolean");
            }
            value = flag ? "1" : "0";
            break;
        }
        case ruravi::REBO_PARAM_INT: {
            int64_t number = spec.defaultValue;
            bool negative = number < 0;
            if (given != params.end() && !readInteger(given->second, number, negative))
                reject(instancePath, parameter.key, "'" + given->second + "' is not an integer");
            if (given != params.end() && spec.minValue <= spec.maxValue &&
                (number < spec.minValue || number > spec.maxValue))
                reject(instancePath, parameter.key,
                       "'" + given->second + "' is outside " + rangeText(spec.minValue) + " to " +
                           rangeText(spec.maxValue));
            value = integerText(number, negative);
            if (given != params.end() && spec.unmodelled &&
                (number < spec.modelledMin || number > spec.modelledMax))
                std::cerr << "Warning: " << instancePath << ": parameter '" << parameter.key << "': '"
                          << given->second << "' is accepted but not modelled: " << spec.unmodelled << "\n";
            break;
        }
        default:
            value = given != params.end() ? given->second : spec.defaultText;
            break;
        }
        values.emplace(parameter.key, value);
    }
    return values;
}

} // namespace korctmodel
