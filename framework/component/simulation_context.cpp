/*
 * Supplies the base context's answers: null from both getters unless a subclass overrides them.
 */
#include "framework/component/simulation_context.h"

namespace vk {

SimulationContext::~SimulationContext() = default;
ComponentBase* SimulationContext::getSimulationEngine() { return nullptr; }
ruravi::CAInterface* SimulationContext::getGlobalInterface() { return nullptr; }

} // namespace vk
