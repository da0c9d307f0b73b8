// Components the core-model tests make through the library's own factories, deleted with their
// owner.
#pragma once

#include "framework/component/component_base.h"
#include "framework/component/params.h"
#include "standins/coremodel/model_factory.h"
#include "standins/coremodel/model_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace coremodeltest {

struct ComponentDeleter {
    void operator()(vk::ComponentBase* component) const { delete component; }
};
using ComponentPtr = std::unique_ptr<vk::ComponentBase, ComponentDeleter>;

// `error`, when given, receives the factory's failure text; otherwise a failure fails the test.
inline ComponentPtr make(const char* type, const std::string& name, vk::SimulationContext* context,
                         const vk::Params& values = {}, std::string* error = nullptr) {
    korctmodel::ModelFactory factory(*korctmodel::findModelType(type));
    vk::ComponentBase* component = nullptr;
    std::string text;
    const int32_t status = factory.instantiate(&component, name, context, values, &text);
    if (error)
        *error = text;
    else
        EXPECT_EQ(status, 0) << text;
    return ComponentPtr(component);
}

inline vk::Port& portOf(const ComponentPtr& component, const std::string& name) {
    vk::Port* port = component->lookupPort(name);
    if (!port) throw std::runtime_error(name + " is not published");
    return *port;
}

} // namespace coremodeltest
