#include "generated/or_gate.h"

namespace Validation_Pexacore_NMS {

namespace {

const std::vector<VortakComponent::PropertyEntry> kOrGateProperties = generatedProperties({
    {"component_name", "OrGate"},
    {"component_type", "Signals"},
    {"description", "Or Gate"},
    {"documentation_file", "doc/components/OrGate.html"},
});

vk::ComponentBase* createOrGate(const std::string& name, vk::SimulationContext* context,
                                const vk::Params& params) {
    return new Component__OrGate(name.c_str(), context, params);
}

const ComponentDescription kOrGate = {
    "OrGate", "11.19.14", "Or Gate", "Signals", kOrGateProperties.data(), nullptr, nullptr, 0, createOrGate,
};

class OrGate_ComponentFactoryClass : public ComponentFactoryBase {
public:
    OrGate_ComponentFactoryClass() : ComponentFactoryBase(kOrGate) {}
};

} // namespace

Component__OrGate::Component__OrGate(const char* instanceName, vk::SimulationContext* context,
                                     const vk::Params& parameters)
    : GeneratedComponent(instanceName, context, parameters, kOrGate) {
    for (unsigned i = 0; i < kInputs; ++i) {
        receivers_[i] = {this, i};
        input[i].setValue.addBehaviour(vk::BehaviourBinding(&receivers_[i], &InputReceiver::setValue));
    }
    publishPeerPort("output", &output);
    for (unsigned i = 0; i < kInputs; ++i)
        publishPeerPortIndexed("input", &input[i], i);
    applyInitialParameterValues();
}

Component__OrGate::~Component__OrGate() = default;

void Component__OrGate::onInit() {
    for (uint32_t& state : inputStates_)
        state = vk::Signal::Clear;
    outputState_ = vk::Signal::Clear;
}

void Component__OrGate::inputSetValue(unsigned index, vk::Signal::State value) {
    const uint32_t state = static_cast<uint32_t>(value);
    if (inputStates_[index] == state) return;
    inputStates_[index] = state;
    uint32_t computed = vk::Signal::Clear;
    for (uint32_t input : inputStates_)
        if (input == 0) computed = vk::Signal::Set;
    if (computed == outputState_) return;
    outputState_ = computed;
    if (!output.setValue.isUnbound()) output.setValue(static_cast<vk::Signal::State>(computed));
}

namespace MT {

Component__OrGate::Component__OrGate(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                                     const std::string& domainName, const std::string& instanceName,
                                     vk::SimulationContext* context, const vk::Params& params) {
    vk::Port* outputs[] = {&output};
    vk::Port* inputs[Validation_Pexacore_NMS::Component__OrGate::kInputs];
    for (unsigned i = 0; i < Validation_Pexacore_NMS::Component__OrGate::kInputs; ++i)
        inputs[i] = &input[i];
    createInner(
        factory, config, domainName, instanceName, context, params,
        {{"output", 0, outputs, 0},
         {"input", 1, inputs, static_cast<int>(Validation_Pexacore_NMS::Component__OrGate::kInputs)}});
}

} // namespace MT

} // namespace Validation_Pexacore_NMS

vk::ComponentFactory* makeOrGateFactory() {
    return new Validation_Pexacore_NMS::OrGate_ComponentFactoryClass();
}
