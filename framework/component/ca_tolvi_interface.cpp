/*
 * Finds the debug-protocol connection through a context's named interfaces, answering null as soon
 * as a step yields nothing.
 */
#include "framework/component/ca_tolvi_interface.h"

namespace vk {

tolvi::r0main::TolviConnectionInterface* obtainCATolviInterface(ruravi::CAInterface* ctx) {
    if (!ctx) return nullptr;
    auto* face = static_cast<CATolviInterface*>(ctx->ObtainInterface("vk.CATolviInterface", 0, nullptr));
    return face ? face->getTolviInterface() : nullptr;
}

} // namespace vk
