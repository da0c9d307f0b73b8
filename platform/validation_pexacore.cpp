// The simulator's product: the start-up of this directory over the platform's component tree.

#include "platform/platform_factory.h"
#include "platform/top/platform_top_factory.h"

vk::ComponentFactory* platform_component_factory() {
    return makeValidation_PexacoreFactory();
}
