// The library's two exported functions; everything else stays inside the library.

#include "framework/component/ct_model_factory.h"
#include "standins/coremodel/model_factory.h"
#include "standins/coremodel/model_table.h"

#include <new>

// C linkage keeps the names unmangled, so they can be looked up by plain name; default visibility
// exports them even when the library is built with hidden symbols.
#define KORCTMODEL_EXPORT extern "C" __attribute__((visibility("default")))

KORCTMODEL_EXPORT void getCTModelVersion(uint32_t* major, uint32_t* minor, uint32_t* patch) {
    if (major)
        *major = 11;
    if (minor)
        *minor = 19;
    if (patch)
        *patch = 14;
}

KORCTMODEL_EXPORT int32_t makeCpuFactory(const char* typeName, CTModelFactory** factory, std::string* error) {
    using korctmodel::ModelFactory;
    // Without both pointers there is nowhere to put a result or a message, so nothing is written.
    if (!factory || !error)
        return ModelFactory::kBadArguments;
    *factory = nullptr;
    const korctmodel::ModelType* type = korctmodel::findModelType(typeName);
    if (!type) {
        *error = std::string("libkorctmodel: no component type named '") + (typeName ? typeName : "") + "'\n";
        return ModelFactory::kFailed;
    }
    // A standard exception becomes text and kFailed instead of crossing the C interface; *factory
    // is still null then.
    try {
        *factory = new ModelFactory(*type);
        return 0;
    } catch (const std::exception& e) {
        *error = std::string("libkorctmodel: ") + e.what() + "\n";
    }
    return ModelFactory::kFailed;
}
