#pragma once
// The one thing start-up takes from the platform: the factory of its component tree.

namespace vk {
class ComponentFactory;
}

// A new factory of the platform's top component; the exported subsystem takes ownership.
vk::ComponentFactory* platform_component_factory();
