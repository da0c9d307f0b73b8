#pragma once
// The test device's table-driven register map: building blocks insert typed register handlers
// under address intervals, observers are told about every access that reaches the map, and a
// lookup asks the handlers of the accessed address in order until one takes the access.

#include "framework/util/interval_tree.h"
#include "pv/pv_transaction.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace Trickbox {

struct HandlerResult {
    pv::Tx_Result status = pv::Undefined;
    bool handled = false; // false: the handler declines and the status means nothing
};

class TransactionHandler {
public:
    virtual ~TransactionHandler() = default;
    virtual HandlerResult read(const pv::ReadTransaction& tx) = 0;
    virtual HandlerResult write(const pv::WriteTransaction& tx) = 0;
};

class TransactionObserver {
public:
    virtual void observeRead(const pv::ReadTransaction& tx) = 0;
    virtual void observeWrite(const pv::WriteTransaction& tx) = 0;
    virtual ~TransactionObserver() = default;
};

class MemoryMap {
public:
    virtual ~MemoryMap() = default;

    void addHandler(uint64_t low, uint64_t high, std::unique_ptr<TransactionHandler> handler) {
        handlers.insert(low, high, std::move(handler));
    }
    void addObserver(uint64_t low, uint64_t high, std::unique_ptr<TransactionObserver> observer) {
        observers.insert(low, high, std::move(observer));
    }

    // Every observer of the address, then the handlers until one takes the access.  Only the
    // transaction's first address is looked up.
    HandlerResult read(const pv::ReadTransaction& tx);
    HandlerResult write(const pv::WriteTransaction& tx);

    // Declared in this order so that the observers go first on destruction.
    fs::IntervalTree<TransactionHandler> handlers;
    fs::IntervalTree<TransactionObserver> observers;
};

// A building block of the test device that contributes registers to the map.
class Component {
public:
    virtual void buildRegisterInterface(MemoryMap& map) = 0;
    virtual ~Component() = default;
};

namespace RegisterInterfaceBuilder {

// How a 32-bit register relates to its getter and setter.
enum TypeConversion {
    Unchanged = 0,
    Low32Of64 = 1,  // the low half of a 64-bit pair
    High32Of64 = 2, // the high half of a 64-bit pair
};

// A register of `Access` size (only accesses of exactly that beat size are taken) read through
// `Getter` (a const member function returning GetValue, or nullptr for a write-only register whose
// reads are declined) and written through `Setter`.
template <class Owner, class Access, class GetValue, class SetValue, auto Getter,
          void (Owner::*Setter)(SetValue), TypeConversion Conversion>
class TransactionHandlerImpl : public TransactionHandler {
    static constexpr bool kWriteOnly = std::is_same<decltype(Getter), std::nullptr_t>::value;
    static_assert(sizeof(Access) == 4 || sizeof(Access) == 8, "registers are 4 or 8 bytes wide");
    static_assert(Conversion == Unchanged ||
                      (sizeof(Access) == 4 && sizeof(GetValue) == 8 && sizeof(SetValue) == 8),
                  "a split register is a 32-bit half of a 64-bit pair");

public:
    explicit TransactionHandlerImpl(Owner* owner) : owner_(owner) {}

    HandlerResult read(const pv::ReadTransaction& tx) override {
        if constexpr (kWriteOnly) {
            (void)tx;
            return {};
        } else {
            if (!tx.access || !tx.access->data || tx.access->beatBytes() != sizeof(Access)) return {};
            uint64_t value = uint64_t((owner_->*Getter)());
            if (Conversion == High32Of64) value >>= 32;
            const Access out = Access(value);
            std::memcpy(tx.access->data, &out, sizeof out);
            return {pv::OK, true};
        }
    }

    HandlerResult write(const pv::WriteTransaction& tx) override {
        if (!tx.access || !tx.access->data || tx.access->beatBytes() != sizeof(Access)) return {};
        Access in;
        std::memcpy(&in, tx.access->data, sizeof in);
        if constexpr (Conversion == Unchanged) {
            (owner_->*Setter)(SetValue(in));
        } else {
            static_assert(!kWriteOnly, "a split register needs the pair's getter");
            const uint64_t current = uint64_t((owner_->*Getter)());
            const uint64_t value = Conversion == Low32Of64 ? (current & ~0xffffffffull) | uint64_t(in)
                                                           : (current & 0xffffffffull) | (uint64_t(in) << 32);
            (owner_->*Setter)(SetValue(value));
        }
        return {pv::OK, true};
    }

private:
    Owner* owner_;
};

} // namespace RegisterInterfaceBuilder
} // namespace Trickbox
