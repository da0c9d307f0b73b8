/*
 * Loads the core-model library on first use and wraps the factories it makes in reference-counted
 * shims. makeFactory drives the sequence: get the handle, compare the model version, look up the
 * library's factory function, call it, and pass the result to ShimFactory::create, which copies
 * the parameter groups. The shim then forwards instantiate to the library's factory and turns
 * error codes into exceptions. The library handle is the one piece of state shared between calls.
 */
#include "framework/component/ct_model_loader.h"

#include "framework/component/ct_model_factory.h"
#include "framework/component/parameter_info.h"
#include "framework/util/environment.h"
#include "framework/util/os.h"
#include "framework/util/string_conversions.h"

#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace {

constexpr const char* kLibraryName = "libkorctmodel.so";

// Set once a load succeeds; the library is never unloaded.
void* libraryHandle = nullptr;

// An unset variable leaves the check on; stringToBool sees only a value that was found.
bool versionCheckDisabled() {
    std::string value;
    return VLEnvironmentVariables::try_get_env("VELORA_DISABLE_VERSIONCHECK", value) && vk::stringToBool(value);
}

// The destructor of ShimFactory is private, so the default deleter of unique_ptr cannot be used;
// release() is the way to destroy a shim.
struct ShimReleaser {
    void operator()(ShimFactory* shim) const { shim->release(); }
};

} // namespace

// ---- ShimFactory -------------------------------------------------------------------------------

ShimFactory::ShimFactory(CTModelFactory* libraryFactory) : libraryFactory_(libraryFactory) {}

ShimFactory::~ShimFactory() { delete libraryFactory_; }

ShimFactory* ShimFactory::create(CTModelFactory* libraryFactory) {
    // The shim owns the library's factory from here on, so an exception in the loop below destroys
    // both.
    std::unique_ptr<ShimFactory, ShimReleaser> shim(new ShimFactory(libraryFactory));
    // The library's count is asked again before every group.
    for (uint32_t i = 0; libraryFactory && i < libraryFactory->getNumParameterGroups(); ++i) {
        const vk::ParameterGroup* group = libraryFactory->getParameterGroup(i);
        if (!group || !group->targetInfo)
            throw std::runtime_error("Couldn't get parameter group " + std::to_string(i) + " from DLL factory.\n");
        // The path comes from the target description; the records themselves stay the library's.
        const ruravi::REBOTargetInfo_t& target = *group->targetInfo;
        // strnlen stops at the size of the field, so a name that fills it without a terminating
        // null is not read past its end.
        shim->addParameterGroup(*group, std::string(target.instanceName,
                                                    strnlen(target.instanceName, sizeof target.instanceName)));
    }
    // This is the release of unique_ptr, not of the shim: the guard lets go and the caller
    // receives the one reference.
    return shim.release();
}

void ShimFactory::release() {
    // Compares the count before the decrement: at 2 the shim stays with 1 left, at 1 it is
    // deleted. No member may be touched after that.
    if (refCount_-- == 1)
        delete this;
}

vk::ComponentBase* ShimFactory::instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                            const vk::Params& params) {
    vk::ComponentBase* component = nullptr;
    std::string error;
    if (libraryFactory_ && libraryFactory_->instantiate(&component, instanceName, context, params, &error) != 0)
        throw std::runtime_error(error);
    // Reached with a null component when the shim has no library factory, or when the library
    // reports success without setting one.
    if (!component)
        throw std::runtime_error("Couldn't instantiate CTModel core from DLL.\n");
    return component;
}

// ---- CTModelLoader -----------------------------------------------------------------------------

namespace CTModelLoader {

void* getLibraryHandle() {
    if (libraryHandle)
        return libraryHandle;
    std::ostringstream errors;
    // The address of this function tells the loader which module's directory to look in.
    libraryHandle = fs::loadLibraryNear(reinterpret_cast<const void*>(&getLibraryHandle), kLibraryName, errors,
                                        false);
    if (!libraryHandle)
        throw std::runtime_error(errors.str());
    return libraryHandle;
}

ShimFactory* makeFactory(const char* typeName) {
    void* handle = getLibraryHandle();

    auto getVersion = reinterpret_cast<GetCTModelVersionFunction>(fs::dlSym(handle, "getCTModelVersion"));
    if (!getVersion)
        throw std::runtime_error("Couldn't find CTModel version function in DLL.\n");
    // A library that fills in only major and minor reports patch 0; nothing is read unwritten.
    uint32_t major = 0, minor = 0, patch = 0;
    getVersion(&major, &minor, &patch);
    const bool exact = major == kVersionMajor && minor == kVersionMinor && patch == kVersionPatch;
    // All three numbers must match, so 11.19.13 is refused just like 12.0.0. The check comes
    // before the factory function is looked up, so a refused library is never asked for a factory.
    if (!exact && !versionCheckDisabled()) {
        std::ostringstream text;
        text << "Version mismatch between model and core. Expected: " << kVersionMajor << '.' << kVersionMinor
             << '.' << kVersionPatch << " found: " << major << '.' << minor << '.' << patch << '\n';
        throw std::runtime_error(text.str());
    }

    auto makeCpuFactory = reinterpret_cast<MakeCpuFactoryFunction>(fs::dlSym(handle, "makeCpuFactory"));
    if (!makeCpuFactory)
        throw std::runtime_error("Couldn't find CTModel core factory function in DLL.\n");
    CTModelFactory* libraryFactory = nullptr;
    std::string error;
    if (makeCpuFactory(typeName, &libraryFactory, &error) != 0)
        throw std::runtime_error(error);
    // Without this test a null factory would become a shim with no groups that fails only at
    // instantiate.
    if (!libraryFactory)
        throw std::runtime_error("Couldn't instantiate factory from DLL.\n");
    return ShimFactory::create(libraryFactory);
}

// Each of these getters repeats the version check, while the library itself stays loaded. The
// caller must release the shim it gets.
ShimFactory* getClusterFactory() { return makeFactory("KOR_Pexa-A_MP"); }
ShimFactory* getCrossTriggerFactory() { return makeFactory("v8ECT_Component"); }
ShimFactory* getGicBreakoutFactory() { return makeFactory("GICv3TrickboxBreakout"); }
ShimFactory* getGicDistributorFactory() { return makeFactory("GIC_IRI_Filter"); }
ShimFactory* getDebugAccessPortFactory() { return makeFactory("DebugAccessPort"); }

} // namespace CTModelLoader
