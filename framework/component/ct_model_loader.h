#pragma once
// Loader of the core-model library (libkorctmodel.so), which provides the processor cluster and
// the other core models, and the factory shim that makes its factories look like the framework's.

#include "framework/component/component_factory.h"

#include <cstdint>
#include <string>

class CTModelFactory;

// A core-model factory seen as a vk::ComponentFactory.  Reference-counted: it starts with one
// reference and the last release destroys it together with the library's factory.  Components it
// instantiated are not affected.
class ShimFactory : public vk::BasicComponentFactory {
public:
    // Takes ownership of `libraryFactory` and copies its parameter groups, each under the instance
    // name of its target description.  Null makes a shim without groups whose instantiate fails.
    static ShimFactory* create(CTModelFactory* libraryFactory);

    void release() override;
    // Throws std::runtime_error with the library's error text, or when it gives no component.
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params& params) override;

    int32_t referenceCount() const { return refCount_; }
    CTModelFactory* libraryFactory() const { return libraryFactory_; }

private:
    explicit ShimFactory(CTModelFactory* libraryFactory);
    ~ShimFactory() override;
    ShimFactory(const ShimFactory&) = delete;
    ShimFactory& operator=(const ShimFactory&) = delete;

    int32_t refCount_ = 1;
    CTModelFactory* libraryFactory_; // owned
};

// Everything throws std::runtime_error whose text ends in a newline.  Not thread-safe: used while
// the platform is built.
namespace CTModelLoader {

// The library's handle, loaded once per process from the directory of this module, the
// executable's directory or the loader's search path.  A failed load is tried again next time.
void* getLibraryHandle();

// A new shim around the library's factory of `typeName`, after checking the library's model
// version (unless VELORA_DISABLE_VERSIONCHECK is true).
ShimFactory* makeFactory(const char* typeName);

// The types the platform uses; each call makes a new shim.
ShimFactory* getClusterFactory();         // "KOR_Pexa-A_MP"
ShimFactory* getCrossTriggerFactory();    // "v8ECT_Component"
ShimFactory* getGicBreakoutFactory();     // "GICv3TrickboxBreakout"
ShimFactory* getGicDistributorFactory();  // "GIC_IRI_Filter"
ShimFactory* getDebugAccessPortFactory(); // "DebugAccessPort"

// The model version the library must report.
constexpr uint32_t kVersionMajor = 11;
constexpr uint32_t kVersionMinor = 19;
constexpr uint32_t kVersionPatch = 14;

} // namespace CTModelLoader
