#pragma once
// OrGate: up to sixteen signal inputs merged into one output, asserted while any input is asserted
// (signal state 0 is asserted, 1 clear).

#include "generated/generated_component.h"

#include <cstdint>

namespace Validation_Pexacore_NMS {

class Component__OrGate : public GeneratedComponent {
public:
    static constexpr unsigned kInputs = 16;

    Component__OrGate(const char* instanceName, vk::SimulationContext* context, const vk::Params& parameters);
    ~Component__OrGate() override;

    void inputSetValue(unsigned index, vk::Signal::State value);

    Signal_D7 output;
    Signal_D7 input[kInputs];

    uint32_t inputState(unsigned index) const { return inputStates_[index]; }
    uint32_t outputState() const { return outputState_; }

protected:
    void onInit() override;

private:
    // Carries an input's index to the shared handler.
    struct InputReceiver {
        Component__OrGate* owner = nullptr;
        unsigned index = 0;
        void setValue(vk::Signal::State value) { owner->inputSetValue(index, value); }
    };

    InputReceiver receivers_[kInputs];
    uint32_t inputStates_[kInputs] = {};
    uint32_t outputState_ = 0;
};

namespace MT {

class Component__OrGate : public GeneratedWrapper {
public:
    Component__OrGate(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                      const std::string& domainName, const std::string& instanceName,
                      vk::SimulationContext* context, const vk::Params& params);

    Signal_D7 output;
    Signal_D7 input[Validation_Pexacore_NMS::Component__OrGate::kInputs];
};

} // namespace MT

} // namespace Validation_Pexacore_NMS

vk::ComponentFactory* makeOrGateFactory();
