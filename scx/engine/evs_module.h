#pragma once
// A kernel module holding one exported subsystem: the kernel's elaboration and simulation callbacks
// drive the engine's phases.  A platform's module is one of these with its own factory and kind.

#include "scx/engine/evs_base.h"

#include <systemc>

#include <string>

namespace scx {

class scx_evs_module : public sc_core::sc_module, public scx_evs_base {
public:
    // Takes ownership of the factory; kind: what kind() answers.
    scx_evs_module(const sc_core::sc_module_name& name, vk::ComponentFactory* factory, const char* kind)
        : sc_core::sc_module(name), scx_evs_base(sc_core::sc_module::name(), factory), kind_(kind) {}

    const char* kind() const override { return kind_; }

protected:
    void before_end_of_elaboration() override { scx_evs_base::before_end_of_elaboration(); }
    void end_of_elaboration() override { scx_module_base::end_of_elaboration(); }
    void start_of_simulation() override { scx_evs_base::start_of_simulation(); }
    void end_of_simulation() override { scx_module_base::end_of_simulation(); }

private:
    const char* kind_;
};

} // namespace scx
