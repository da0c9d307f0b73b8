#pragma once
// How a built-in plug-in hands the core models a factory of the interface I they call: the core
// model registers a component named I::kInterfaceName, which answers that name with a Receiver.

#include "framework/util/ca_interface.h"

#include <cstdint>

namespace vk {
namespace FactoryPluginInterface {

// Makes objects of the cores' interface I; the caller owns what create returns.
template <class I> class Factory {
public:
    virtual ~Factory() = default;
    virtual I* create() = 0;
};

// The core model's side: the component named I::kInterfaceName answers that name with this face.
template <class I> class Receiver : public ruravi::CAInterface {
public:
    // The three numbers are the frame's version words (11, 19, 14).
    virtual bool registerFactory(Factory<I>* factory, uint32_t first, uint32_t second, uint32_t third) = 0;
};

} // namespace FactoryPluginInterface
} // namespace vk
