#pragma once
// The ports of a core-model component, made and published from its type's port table.  Signal and
// value inputs keep the last value set on them and tell the component; everything else the
// component binds itself.

#include "standins/coremodel/model_table.h"

#include "framework/component/standard_ports.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vk {
class Component;
class Port;
} // namespace vk

namespace korctmodel {

// What a component hears from its inputs.  `family` is the family's index in the bank.
class InputListener {
public:
    virtual ~InputListener() = default;
    virtual void signalChanged(size_t family, unsigned index, bool asserted) {
        (void)family, (void)index, (void)asserted;
    }
    virtual void valueChanged(size_t family, unsigned index, uint32_t value) {
        (void)family, (void)index, (void)value;
    }
};

class PortBank {
public:
    // One published name with its elements: a row of the table, or one copy of a row.
    struct Family {
        std::string name;
        const PortSpec* spec;
        unsigned copy;                 // 0 for a row without copies
        std::vector<vk::Port*> ports;  // one for a single port
        // The family's ports, made as one array (a large bank has thousands of them).
        std::unique_ptr<void, void (*)(void*)> storage{nullptr, nullptr};
    };

    // Makes and publishes every port of `specs` on `owner`.
    PortBank(vk::Component& owner, const PortSpec* specs, size_t count, InputListener* listener);
    // Unpublishes the ports, then destroys them (which undoes their connections).
    ~PortBank();
    PortBank(const PortBank&) = delete;
    PortBank& operator=(const PortBank&) = delete;

    // The family published under `name` (a row name, or a row name followed by its copy number);
    // throws std::logic_error when the table has none.
    size_t family(const std::string& name) const;
    const Family& at(size_t family) const { return families_[family]; }
    size_t familyCount() const { return families_.size(); }
    // Elements of a family: 1 for a single port.
    unsigned size(size_t family) const { return static_cast<unsigned>(families_[family].ports.size()); }

    vk::Port& port(size_t family, unsigned index) const { return *families_[family].ports.at(index); }
    template <class P> P& port(size_t family, unsigned index) const {
        return static_cast<P&>(port(family, index));
    }

    // The last level set on a signal input (false until set) or value set on a value input.
    bool level(size_t family, unsigned index) const;
    uint32_t value(size_t family, unsigned index) const;

    // Sets a signal output; the connected inputs hear it.
    void drive(size_t family, unsigned index, bool asserted);

private:
    struct Input;

    vk::Component& owner_;
    InputListener* listener_;
    std::vector<Family> families_;
    // Per family, the recorders of its inputs (empty for other ports); never resized after
    // construction, so their addresses stay bound.
    std::vector<std::vector<Input>> inputs_;
};

} // namespace korctmodel
