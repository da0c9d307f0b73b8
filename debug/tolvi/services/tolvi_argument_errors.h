// Errors of the services' own argument readers.
#pragma once

#include "debug/tolvi/tolvi_errors.h"

#include <string>

namespace tolvi {
namespace r0main {

// An argument of the wrong type, reported as the argument getters report it.
[[noreturn]] inline void argumentTypeMismatch(const std::string& name, const std::string& message) {
    throw TolviErrorTypeMismatch(message, name, E_argument_type_mismatch);
}

} // namespace r0main
} // namespace tolvi
