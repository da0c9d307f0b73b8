// The default of a service's delegate that nobody has set.
#pragma once

#include "debug/tolvi/tolvi_errors.h"

namespace tolvi {
namespace r0main {

// Every call answers E_not_implemented, whatever the delegate's arguments.
template <typename... A> TolviErrorCode notImplemented(void*, A...) {
    return E_not_implemented;
}

} // namespace r0main
} // namespace tolvi
