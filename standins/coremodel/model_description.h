#pragma once
// What the library publishes about a component type, built once from its table entry and kept for
// the rest of the process (the framework keeps pointing at the group records after it has released
// the factory that handed them out), and the reading of construction parameters against it.

#include "standins/coremodel/model_table.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BasicTargetInfo;

namespace vk {
class Params;
struct ParameterGroup;
} // namespace vk

namespace korctmodel {

class ModelDescription {
public:
    // The description of `type`, built at the first request.
    static const ModelDescription& of(const ModelType& type);

    ~ModelDescription();
    ModelDescription(const ModelDescription&) = delete;
    ModelDescription& operator=(const ModelDescription&) = delete;

    uint32_t groupCount() const { return static_cast<uint32_t>(groups_.size()); }
    // Null when out of range.
    vk::ParameterGroup* group(uint32_t index) const;

    // Every published parameter, keyed by group path, "." and name ("NUM_CORES", "cpu3.TEINIT"),
    // with the value given in `params` or its default.  Booleans read "1" or "0", integers in
    // decimal.  Names the type does not publish are ignored.  A value that does not fit its
    // parameter throws std::invalid_argument naming `instancePath` and the parameter.
    vk::Params resolve(const std::string& instancePath, const vk::Params& params) const;

private:
    struct Parameter {
        std::string key;
        const ParameterSpec* spec;
    };

    explicit ModelDescription(const ModelType& type);
    void addGroup(const GroupSpec& spec, const std::string& path);

    std::vector<std::unique_ptr<BasicTargetInfo>> targets_;
    std::vector<vk::ParameterGroup*> groups_; // records owned by targets_
    std::vector<Parameter> parameters_;       // in publication order
};

} // namespace korctmodel
