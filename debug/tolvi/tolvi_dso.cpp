#include "debug/tolvi/tolvi_dso.h"

#include "debug/tolvi/tolvi_errors.h"

#include <dlfcn.h>

namespace tolvi {
namespace impl {

using r0main::E_error_loading_dso;

Dso::Dso(const std::string& path) : handle_(new void*(nullptr)) {
    *handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!*handle_) {
        dlerror(); // the loader's text is not part of the message; clear it for the next caller
        handle_.reset();
        throw r0main::TolviErrorExceptionString(E_error_loading_dso, "Failed to open DSO \"" + path + "\"",
                                                std::string());
    }
}

Dso::~Dso() {
    if (handle_ && *handle_) dlclose(*handle_);
}

void* Dso::getSymbol(const std::string& name) {
    if (!handle_ || !*handle_) return nullptr;
    dlerror();
    void* address = dlsym(*handle_, name.c_str());
    const char* error = dlerror();
    if (error && *error)
        throw r0main::TolviInternalError("Failed to find symbol \"" + name + "\": " + std::string(error));
    return address;
}

} // namespace impl
} // namespace tolvi
