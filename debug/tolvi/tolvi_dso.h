#pragma once
// One opened shared library of a protocol plug-in.  Opened with every symbol resolved at once and
// without making its symbols global; closed when the Dso is destroyed.  Whether a peer may name a
// library to load is for the caller to decide: this class only opens what it is given.

#include <memory>
#include <string>

namespace tolvi {
namespace impl {

class Dso {
public:
    // Throws TolviErrorExceptionString E_error_loading_dso "Failed to open DSO \"<path>\"".
    explicit Dso(const std::string& path);
    Dso(const Dso&) = delete;
    Dso& operator=(const Dso&) = delete;
    ~Dso();

    // The symbol's address; null without an open library or for a symbol whose value is null.  A
    // name the library does not export throws TolviInternalError with the loader's text.
    void* getSymbol(const std::string& name);

private:
    std::unique_ptr<void*> handle_;
};

} // namespace impl
} // namespace tolvi
