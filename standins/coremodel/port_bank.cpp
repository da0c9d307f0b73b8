/*
 * Turns the rows of a port table into live ports on the owning component and remembers what was
 * last set on its signal and value inputs. The constructor expands rows into families, makes their
 * ports, binds a recorder to each such input and publishes the ports. A value arriving on an input
 * is stored by its recorder and then passed to the listener, while level and value read it back
 * later and drive sends signals outwards. The port table is referenced, not copied, so it must
 * outlive the bank.
 */
#include "standins/coremodel/port_bank.h"

#include "model/base/component.h"
#include "protocols/generated_ports.h"
#include "standins/coremodel/link_ports.h"

#include <stdexcept>

namespace korctmodel {

namespace G = Validation_Pexacore_NMS;

// Keeps one input's last value and tells the listener; bound on the input's behaviour.
struct PortBank::Input {
    PortBank* bank;
    size_t family;
    unsigned index;
    uint32_t value; // a signal keeps 1 while asserted

    void setSignal(vk::Signal::State state) {
        // Stored before the listener is called, so a listener that asks the bank for the level
        // already sees the new one.
        value = state == vk::Signal::Set ? 1 : 0;
        // Repeated sets of the same level are reported too; a listener that wants edges must
        // compare for itself.
        if (bank->listener_) bank->listener_->signalChanged(family, index, value != 0);
    }
    void setValue(uint32_t newValue) {
        value = newValue;
        if (bank->listener_) bank->listener_->valueChanged(family, index, newValue);
    }
};

namespace {

template <class P> void makeArray(PortBank::Family& family, unsigned count) {
    P* ports = new P[count];
    // Ownership is taken before the reserve below, which may throw, so the array cannot leak. The
    // deleter restores the type P, because delete[] needs the real element type.
    family.storage = {ports, [](void* array) { delete[] static_cast<P*>(array); }};
    family.ports.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        family.ports.push_back(&ports[i]);
}

void makePorts(PortBank::Family& family, Protocol protocol, unsigned count) {
    switch (protocol) {
    case Protocol::Signal:
        return makeArray<G::Signal_D7>(family, count);
    case Protocol::Value:
        return makeArray<G::Value_D7>(family, count);
    case Protocol::ClockSignal:
        return makeArray<G::ClockSignal_D7>(family, count);
    case Protocol::PVBus:
        return makeArray<G::PVBus_D7>(family, count);
    case Protocol::InstructionCount:
        return makeArray<G::InstructionCount_D7>(family, count);
    case Protocol::GICv3TrickboxStimulus:
        return makeArray<G::GICv3TrickboxStimulus_D7>(family, count);
    case Protocol::CounterInterface:
        return makeArray<vk::CounterInterface>(family, count);
    case Protocol::GICv3Redistributor:
        return makeArray<RedistributorPort>(family, count);
    case Protocol::CrossTrigger:
        return makeArray<CrossTriggerPort>(family, count);
    }
    // Reached only by a protocol value that has no case above, such as a new enumerator.
    throw std::logic_error("port table: unknown protocol");
}

bool isInput(const PortSpec& spec, Protocol protocol) {
    return spec.protocol == protocol && spec.end == End::To;
}

} // namespace

PortBank::PortBank(vk::Component& owner, const PortSpec* specs, size_t count, InputListener* listener)
    : owner_(owner), listener_(listener) {
    for (size_t row = 0; row < count; ++row) {
        const PortSpec& spec = specs[row];
        const unsigned copies = spec.copies ? spec.copies : 1;
        for (unsigned copy = 0; copy < copies; ++copy) {
            // A row "ppi_in_" with 8 copies and a count of 16 becomes the families ppi_in_0 to
            // ppi_in_7, with 16 ports each.
            Family family{
                spec.copies ? spec.name + std::to_string(copy) : std::string(spec.name), &spec, copy, {}};
            makePorts(family, spec.protocol, spec.count ? spec.count : 1);
            families_.push_back(std::move(family));
        }
    }

    inputs_.resize(families_.size());
    for (size_t f = 0; f < families_.size(); ++f) {
        Family& family = families_[f];
        const PortSpec& spec = *family.spec;
        const bool signalInput = isInput(spec, Protocol::Signal);
        const bool valueInput = isInput(spec, Protocol::Value);
        if (signalInput || valueInput) {
            inputs_[f].reserve(family.ports.size());
            for (unsigned i = 0; i < family.ports.size(); ++i)
                inputs_[f].push_back(Input{this, f, i, 0});
        }
        // All recorders of this family exist by now, so the addresses bound here no longer move.
        for (unsigned i = 0; i < family.ports.size(); ++i) {
            vk::Port* port = family.ports[i];
            if (signalInput)
                static_cast<G::Signal_D7*>(port)->setValue.addBehaviour(
                    vk::BehaviourBinding(&inputs_[f][i], &Input::setSignal));
            if (valueInput)
                static_cast<G::Value_D7*>(port)->setValue.addBehaviour(
                    vk::BehaviourBinding(&inputs_[f][i], &Input::setValue));
            // Tests the row's count and not the number of ports, so an array of one is still
            // published with an index.
            if (spec.count)
                owner_.publishPeerPortIndexed(family.name, port, i);
            else
                owner_.publishPeerPort(family.name, port);
        }
    }
}

PortBank::~PortBank() {
    for (Family& family : families_) {
        if (family.spec->count)
            owner_.unpublishPeerPortArray(family.name, family.spec->count);
        else
            owner_.unpublishPeerPort(family.name);
    }
    // Members are destroyed in reverse order of declaration, which would take inputs_ first;
    // clearing here by hand reverses that.
    families_.clear(); // ports go before the recorders bound on them
}

// Compares names one by one, so look a family up once and keep its index.
size_t PortBank::family(const std::string& name) const {
    for (size_t f = 0; f < families_.size(); ++f) {
        if (families_[f].name == name) return f;
    }
    throw std::logic_error("port table has no port '" + name + "'");
}

bool PortBank::level(size_t family, unsigned index) const {
    return value(family, index) != 0;
}

// An unknown family index throws std::out_of_range, but an element out of range, or a family that
// is not a recorded input, reads as 0.
uint32_t PortBank::value(size_t family, unsigned index) const {
    const std::vector<Input>& inputs = inputs_.at(family);
    return index < inputs.size() ? inputs[index].value : 0;
}

// The cast to a signal port is unchecked, so the family must be a signal row. The driven level is
// not recorded: level returns false for an output.
void PortBank::drive(size_t family, unsigned index, bool asserted) {
    port<G::Signal_D7>(family, index).setValue(asserted ? vk::Signal::Set : vk::Signal::Clear);
}

} // namespace korctmodel
