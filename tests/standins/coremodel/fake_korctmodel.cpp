// A core-model library that misbehaves in one chosen way, selected at compile time:
//   FAKE_MAJOR, FAKE_MINOR, FAKE_PATCH   the version reported (no FAKE_PATCH: patch left unwritten)
//   FAKE_NO_VERSION_FUNCTION            getCTModelVersion is not exported
//   FAKE_NO_FACTORY_FUNCTION            makeCpuFactory is not exported
//   FAKE_MAKE_STATUS                    makeCpuFactory fails with this status and a text naming the type
//   FAKE_NULL_FACTORY                   makeCpuFactory succeeds without a factory
// Otherwise makeCpuFactory gives a factory without parameter groups.  Every call of makeCpuFactory
// is announced on standard output.

#include "framework/component/ct_model_factory.h"

#include <cstdio>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class EmptyFactory : public CTModelFactory {
public:
    uint32_t getNumParameterGroups() override { return 0; }
    vk::ParameterGroup* getParameterGroup(uint32_t) override { return nullptr; }
    int32_t instantiate(vk::ComponentBase** component, const std::string&, vk::SimulationContext*,
                        const vk::Params&, std::string*) override {
        *component = nullptr;
        return 0;
    }
};

} // namespace

#ifndef FAKE_NO_VERSION_FUNCTION
FAKE_EXPORT void getCTModelVersion(uint32_t* major, uint32_t* minor, uint32_t* patch) {
    *major = FAKE_MAJOR;
    *minor = FAKE_MINOR;
#ifdef FAKE_PATCH
    *patch = FAKE_PATCH;
#else
    (void)patch;
#endif
}
#endif

#ifndef FAKE_NO_FACTORY_FUNCTION
FAKE_EXPORT int32_t makeCpuFactory(const char* typeName, CTModelFactory** factory, std::string* error) {
    std::printf("makeCpuFactory(%s)\n", typeName);
    std::fflush(stdout);
#if defined(FAKE_MAKE_STATUS)
    (void)factory;
    *error = std::string("fake: no model named '") + typeName + "'\n";
    return FAKE_MAKE_STATUS;
#elif defined(FAKE_NULL_FACTORY)
    (void)error;
    *factory = nullptr;
    return 0;
#else
    (void)error;
    *factory = new EmptyFactory;
    return 0;
#endif
}
#endif
