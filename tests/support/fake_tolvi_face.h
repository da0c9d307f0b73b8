#pragma once
// The engine's debug-protocol face for tests: "vk.CATolviInterface" handing out a global instance
// (or whatever TolviInterface the test gives), registered in a context's global registry.

#include "framework/component/ca_tolvi_interface.h"
#include "framework/util/ca_interface.h"

namespace vltest {

class FakeTolviFace : public vk::CATolviInterface {
public:
    explicit FakeTolviFace(tolvi::r0main::TolviInterface* answer) : answer_(answer) {}
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    tolvi::r0main::TolviInterface* getTolviInterface() override { return answer_; }

    void publishIn(ruravi::CAInterfaceRegistry& registry) {
        registry.RegisterInterface("vk.CATolviInterface", 0, this);
    }

private:
    tolvi::r0main::TolviInterface* answer_;
};

} // namespace vltest
