#pragma once
// The engine's debug-protocol face for tests: "vk.CATolviInterface" handing out a global instance
// (or whatever TolviInterface the test gives), registered in a context's global registry.

#include "framework/component/ca_tolvi_interface.h"
#include "framework/util/ca_interface.h"

#include <utility>

namespace vltest {

class FakeTolviFace : public vk::CATolviInterface {
public:
    // What the face hands out, as the face declares it.
    using Answer = decltype(std::declval<vk::CATolviInterface&>().getTolviInterface());

    explicit FakeTolviFace(Answer answer) : answer_(answer) {}
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    Answer getTolviInterface() override { return answer_; }

    void publishIn(ruravi::CAInterfaceRegistry& registry) {
        registry.RegisterInterface("vk.CATolviInterface", 0, this);
    }

private:
    Answer answer_;
};

} // namespace vltest
