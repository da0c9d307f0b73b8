// The platform executable over the platform's factory, for listing its published parameters.

#include "platform/platform_factory.h"
#include "platform/top/platform_top_factory.h"

vk::ComponentFactory* platform_component_factory() {
    return makeValidation_PexacoreFactory();
}
