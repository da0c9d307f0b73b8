#pragma once
// The factory that makeCpuFactory hands out for one component type.  Nothing thrown inside the
// library leaves it: failures become a status and an error text.

#include "framework/component/ct_model_factory.h"
#include "standins/coremodel/model_table.h"

namespace korctmodel {

class ModelDescription;

class ModelFactory : public CTModelFactory {
public:
    explicit ModelFactory(const ModelType& type);
    ~ModelFactory() override;

    uint32_t getNumParameterGroups() override;
    vk::ParameterGroup* getParameterGroup(uint32_t index) override;
    int32_t instantiate(vk::ComponentBase** component, const std::string& instanceName,
                        vk::SimulationContext* context, const vk::Params& params, std::string* error) override;

    // Status values besides 0.
    static constexpr int32_t kFailed = 1;       // the error text says why
    static constexpr int32_t kBadArguments = 2; // a required out pointer is null

private:
    const ModelType& type_;
    const ModelDescription& description_;
};

} // namespace korctmodel
