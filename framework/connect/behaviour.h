#pragma once
// Behaviour bindings: the target of a port call, kept as an object and a type-erased member function.
//
// The member function is held in the x86-64 Itanium C++ ABI form of a pointer to member function:
// a function word (the code address, or 1 + the byte offset of the entry in the receiver's virtual
// table for a virtual function) and a this-adjustment.  A call adds the adjustment to the object,
// resolves a virtual entry at call time and calls the code with the receiver as its first argument,
// which is how both GCC and Clang pass `this` on this platform.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__clang__)
// The call below deliberately goes through a function-pointer type that differs from the member
// function's own type; the ABI makes them equivalent.
#define VK_BINDING_CALL_ATTRS __attribute__((no_sanitize("function")))
#else
#define VK_BINDING_CALL_ATTRS
#endif

namespace vk {

class ConnectorBase;

struct BehaviourBinding {
    void* object = nullptr;    // receiver before adjustment; for a plain function, the function
    uintptr_t function = 0;    // 0 empty; even: code address; odd: 1 + virtual-table byte offset
    intptr_t adjustment = 0;   // added to object to form the receiver

    BehaviourBinding() = default;
    BehaviourBinding(void* object, uintptr_t function, intptr_t adjustment)
        : object(object), function(function), adjustment(adjustment) {}

    // Binds a member function of T or of one of its bases (the conversion folds the base's offset
    // into the adjustment).
    template <class T, class C, class F>
    BehaviourBinding(T* receiver, F C::*member)
        : object(const_cast<void*>(static_cast<const volatile void*>(receiver))) {
        static_assert(std::is_function<F>::value, "a member function is needed");
        F T::*converted = member;
        static_assert(sizeof converted == sizeof function + sizeof adjustment,
                      "pointers to member functions must have the Itanium two-word layout");
        uintptr_t words[2];
        std::memcpy(words, &converted, sizeof words);
        function = words[0];
        adjustment = static_cast<intptr_t>(words[1]);
    }

    // Member-function-shaped caller of a plain function: its receiver is the function itself.
    template <class R, class... A>
    struct FunctionTrampoline {
        R functionTrampoline(A... args) {
            return reinterpret_cast<R (*)(A...)>(this)(std::forward<A>(args)...);
        }
    };

    // A binding that calls a plain function; a null function gives the empty binding.
    template <class R, class... A>
    static BehaviourBinding fromFunction(R (*fn)(A...)) {
        if (!fn)
            return BehaviourBinding();
        auto* receiver = reinterpret_cast<FunctionTrampoline<R, A...>*>(fn);
        return BehaviourBinding(receiver, &FunctionTrampoline<R, A...>::functionTrampoline);
    }

    bool isCallable() const { return object || function; }
    bool isVirtual() const { return (function & 1) != 0; }

    // Equal objects and function words, and equal adjustments unless the function word is 0.
    bool operator==(const BehaviourBinding& other) const {
        return object == other.object && function == other.function &&
               (adjustment == other.adjustment || function == 0);
    }
    bool operator!=(const BehaviourBinding& other) const { return !(*this == other); }
};

// Calls a binding as a behaviour R(A...).  P are the caller's argument expressions, forwarded to the
// parameters A of the target.
template <class R, class... A, class... P>
VK_BINDING_CALL_ATTRS inline R invokeBinding(const BehaviourBinding& binding, P&&... args) {
    char* receiver = static_cast<char*>(binding.object) + binding.adjustment;
    uintptr_t code = binding.function;
    if (code & 1) {
        const char* table = *reinterpret_cast<char* const*>(receiver);
        code = *reinterpret_cast<const uintptr_t*>(table + (code - 1));
    }
    return reinterpret_cast<R (*)(void*, A...)>(code)(receiver, std::forward<P>(args)...);
}

// Identity of one call dispatched to call-id behaviours.  A sequence with all bits set marks a call
// that an interceptor forwards.
struct CallId {
    static constexpr uint64_t kForwardedMark = ~uint64_t(0);

    const void* connector = nullptr;
    uint64_t sequence = 0;

    bool operator==(const CallId& other) const {
        return connector == other.connector && sequence == other.sequence;
    }
    bool operator!=(const CallId& other) const { return !(*this == other); }
};

// "<pointer>:<sequence>", or "<pointer>:SPECIAL" for the forwarded mark.
void printCallId(std::ostream& out, const CallId& id);

// The bindings one dispatch may reach: call-id bindings and normal bindings, each in order, never
// de-duplicated.
//
// The two sequences live in one shared block.  A broadcast holds the block (`Snapshot`) while it calls;
// a change made meanwhile (by a callee rewiring the connector, or a peer group being freed) copies or
// drops the list's own reference, so the broadcast keeps walking the bindings it started with.  Outside
// broadcasts nothing is copied and a call never allocates.
class BehaviourList {
    struct Block;

public:
    using Bindings = std::vector<BehaviourBinding>;

    BehaviourList() = default;
    ~BehaviourList();
    BehaviourList(const BehaviourList& other);
    BehaviourList& operator=(const BehaviourList& other);

    size_t callIdCount() const;
    size_t normalCount() const;
    bool empty() const { return callIdCount() == 0 && normalCount() == 0; }
    const Bindings& callIds() const;
    const Bindings& normals() const;

    void clear();
    // Appends copies of every binding of `other`, each part to the same part, in order.
    void append(const BehaviourList& other);
    void appendNormal(const BehaviourBinding& binding);
    void appendCallId(const BehaviourBinding& binding);
    // Remove the first equal binding; false when there is none.
    bool removeNormal(const BehaviourBinding& binding);
    bool removeCallId(const BehaviourBinding& binding);

    // Keeps the bindings a list held when it was taken, whatever happens to the list afterwards.
    class Snapshot {
    public:
        explicit Snapshot(const BehaviourList* list) : block_(list ? list->block_ : nullptr) {
            if (block_)
                retain(block_);
        }
        ~Snapshot() {
            if (block_)
                release(block_);
        }
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;

        const Bindings& callIds() const;
        const Bindings& normals() const;

    private:
        Block* block_;
    };

private:
    static void retain(Block* block);
    static void release(Block* block);
    Block& writable();

    Block* block_ = nullptr; // null while empty and never filled
};

// A binding owned by its connector, for one element of a port array: the connector registers
// `binding()`, which leads to the adapter, which calls the target with the element's index ahead of the
// call's arguments.
class BehaviourAdapter {
public:
    struct Key {
        uint64_t index = 0;
        BehaviourBinding target;
        bool operator==(const Key& other) const { return index == other.index && target == other.target; }
    };

    virtual ~BehaviourAdapter();

    const Key& key() const { return key_; }
    const BehaviourBinding& binding() const { return binding_; }
    bool keyEquals(const Key& key) const { return key_ == key; }

protected:
    BehaviourAdapter(uint64_t index, const BehaviourBinding& target) : key_{index, target} {}

    Key key_;
    BehaviourBinding binding_; // set by the derived adapter to {itself, its forwarding function}
};

// Adapter of a behaviour R(A...) whose target takes (uint32 index, A...).
template <class Signature>
class IndexedBehaviourAdapter;

template <class R, class... A>
class IndexedBehaviourAdapter<R(A...)> final : public BehaviourAdapter {
public:
    IndexedBehaviourAdapter(uint32_t index, const BehaviourBinding& target)
        : BehaviourAdapter(index, target) {
        binding_ = BehaviourBinding(this, &IndexedBehaviourAdapter::call);
    }

    R call(A... args) {
        return invokeBinding<R, uint32_t, A...>(key_.target, static_cast<uint32_t>(key_.index),
                                                std::forward<A>(args)...);
    }
};

} // namespace vk
