#pragma once
// Typed connectors: the connector core given a behaviour signature R(A...).
//
// Every call of a behaviour goes through the connector's `callBinding`.  It starts as the lazy resolver;
// the first call after any change resolves it from the active list once, to the single implementation
// itself (one indirect call from then on), to a broadcast, or to the undefined-behaviour report, and
// it stays so until the next change.  Ports embed `MasterConnector<R(A...)>`, `SlaveConnector<R(A...)>`
// and `PeerConnector<R(A...)>`; the numbered families (`DirectedConnector0` ... `DirectedConnector5`,
// `PeerConnector0` ... `PeerConnector2`, `ConcreteConnectorBase0` ... `ConcreteConnectorBase5`, template
// arguments: the argument types, then the result type) name the same classes by arity.
//
// The templates hold only what depends on the signature; everything else is in the untyped bases.

#include "framework/connect/behaviour.h"
#include "framework/connect/connector_base.h"
#include "framework/connect/directed_connector.h"
#include "framework/connect/peer_connector.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace vk {
namespace detail {

// The result of the last callee of a broadcast: a value-initialised R until one returns.
template <class R>
struct Pending {
    R value = R();
    template <class F>
    void run(F&& call) {
        value = call();
    }
    R take() { return std::move(value); }
};

template <>
struct Pending<void> {
    template <class F>
    void run(F&& call) {
        call();
    }
    void take() {}
};

} // namespace detail

template <class R, class... A>
class ConcreteConnectorBaseT : public CallDispatch, public virtual ConnectorBase {
public:
    using Result = R;

    // Calls the behaviour.
    R operator()(A... args) { return invokeBinding<R, A...>(callBinding, std::forward<A>(args)...); }

    // A call through a binding of this signature, out of line.
    static R invoke(const BehaviourBinding& binding, A... args);

    void invalidateDispatch() override { resetDispatch(resolver()); }
    // Resolves the dispatch from the active list.
    virtual void bind();

    // The forms `callBinding` may take, each with the connector as object.
    R resolveAndCall(A... args);
    R callNormal(A... args);
    R callWithCallId(A... args);
    R callDefaults(A... args);
    R callUndefined(A...);

protected:
    ConcreteConnectorBaseT() {
        attachDispatch(this);
        resetDispatch(resolver());
    }

    BehaviourBinding resolver() { return BehaviourBinding(this, &ConcreteConnectorBaseT::resolveAndCall); }
    // Calls every target an interception walk yields; the last one's result.
    static R callTargets(InterceptionWalk& walk, A... args);
};

template <class R, class... A>
class DirectedConnectorT : public ConcreteConnectorBaseT<R, A...>, public DirectedConnectorBase {
    static_assert(sizeof...(A) <= 5, "directed behaviours take at most five arguments");

public:
    explicit DirectedConnectorT(int32_t kind) : DirectedConnectorBase(kind) {}

    void enableInterception() override { this->addCallIdBehaviour(interceptionBinding()); }
    void disableInterception() override { this->removeCallIdBehaviour(interceptionBinding()); }
    // Same class and kind; the local flag is carried over.
    ConnectorBase* clone() const override {
        auto* copy = new DirectedConnectorT(kind());
        copy->setLocal(isLocal());
        return copy;
    }

    // The call-id behaviour that interception registers.
    R interceptedCall(CallId id, A... args) {
        InterceptionWalk walk(invokeBase(), id, false);
        return this->callTargets(walk, std::forward<A>(args)...);
    }

private:
    BehaviourBinding interceptionBinding() {
        return BehaviourBinding(this, &DirectedConnectorT::interceptedCall);
    }
};

template <class R, class... A>
class PeerConnectorT : public ConcreteConnectorBaseT<R, A...>, public PeerConnectorBase {
    static_assert(sizeof...(A) <= 2, "peer behaviours take at most two arguments");

public:
    PeerConnectorT() = default;
    // Unlinks while the whole connector still stands, so that its own dispatch can be reset.
    ~PeerConnectorT() override { PeerConnectorBase::disconnectAll(); }

    void enableInterception() override { this->addCallIdBehaviour(interceptionBinding()); }
    void disableInterception() override { this->removeCallIdBehaviour(interceptionBinding()); }
    ConnectorBase* clone() const override { return new PeerConnectorT(); }

    // Calls that another trampoline forwards carry the mark and are not walked again.
    R interceptedCall(CallId id, A... args) {
        if (id.sequence == CallId::kForwardedMark)
            return R();
        InterceptionWalk walk(invokeBase(), id, true);
        return this->callTargets(walk, std::forward<A>(args)...);
    }

private:
    BehaviourBinding interceptionBinding() {
        return BehaviourBinding(this, &PeerConnectorT::interceptedCall);
    }
};

template <class Signature>
class MasterConnector;
template <class Signature>
class SlaveConnector;
template <class Signature>
class PeerConnector;

// A behaviour implemented on the "from" side of a connection and called from the "to" side.
template <class R, class... A>
class MasterConnector<R(A...)> : public DirectedConnectorT<R, A...> {
public:
    MasterConnector() : DirectedConnectorT<R, A...>(DirectedConnectorBase::Master) {}
    // Same class; the local flag is not carried over.
    ConnectorBase* clone() const override { return new MasterConnector(); }
};

// A behaviour implemented on the "to" side of a connection and called from the "from" side.
template <class R, class... A>
class SlaveConnector<R(A...)> : public DirectedConnectorT<R, A...> {
public:
    SlaveConnector() : DirectedConnectorT<R, A...>(DirectedConnectorBase::Slave) {}
    ConnectorBase* clone() const override { return new SlaveConnector(); }
};

// A behaviour that any linked side may implement and call.
template <class R, class... A>
class PeerConnector<R(A...)> : public PeerConnectorT<R, A...> {
public:
    ConnectorBase* clone() const override { return new PeerConnector(); }
};

// The arity-numbered names: argument types first, the result type last.
template <class R>
using ConcreteConnectorBase0 = ConcreteConnectorBaseT<R>;
template <class A1, class R>
using ConcreteConnectorBase1 = ConcreteConnectorBaseT<R, A1>;
template <class A1, class A2, class R>
using ConcreteConnectorBase2 = ConcreteConnectorBaseT<R, A1, A2>;
template <class A1, class A2, class A3, class R>
using ConcreteConnectorBase3 = ConcreteConnectorBaseT<R, A1, A2, A3>;
template <class A1, class A2, class A3, class A4, class R>
using ConcreteConnectorBase4 = ConcreteConnectorBaseT<R, A1, A2, A3, A4>;
template <class A1, class A2, class A3, class A4, class A5, class R>
using ConcreteConnectorBase5 = ConcreteConnectorBaseT<R, A1, A2, A3, A4, A5>;

template <class R>
using DirectedConnector0 = DirectedConnectorT<R>;
template <class A1, class R>
using DirectedConnector1 = DirectedConnectorT<R, A1>;
template <class A1, class A2, class R>
using DirectedConnector2 = DirectedConnectorT<R, A1, A2>;
template <class A1, class A2, class A3, class R>
using DirectedConnector3 = DirectedConnectorT<R, A1, A2, A3>;
template <class A1, class A2, class A3, class A4, class R>
using DirectedConnector4 = DirectedConnectorT<R, A1, A2, A3, A4>;
template <class A1, class A2, class A3, class A4, class A5, class R>
using DirectedConnector5 = DirectedConnectorT<R, A1, A2, A3, A4, A5>;

template <class R>
using PeerConnector0 = PeerConnectorT<R>;
template <class A1, class R>
using PeerConnector1 = PeerConnectorT<R, A1>;
template <class A1, class A2, class R>
using PeerConnector2 = PeerConnectorT<R, A1, A2>;

// ---- implementation ----

template <class R, class... A>
__attribute__((noinline)) R ConcreteConnectorBaseT<R, A...>::invoke(const BehaviourBinding& binding,
                                                                   A... args) {
    return invokeBinding<R, A...>(binding, std::forward<A>(args)...);
}

template <class R, class... A>
void ConcreteConnectorBaseT<R, A...>::bind() {
    using Self = ConcreteConnectorBaseT;
    resolveDispatch({BehaviourBinding(this, &Self::callWithCallId), BehaviourBinding(this, &Self::callNormal),
                     BehaviourBinding(this, &Self::callDefaults),
                     BehaviourBinding(this, &Self::callUndefined)});
}

template <class R, class... A>
R ConcreteConnectorBaseT<R, A...>::resolveAndCall(A... args) {
    bind();
    return invokeBinding<R, A...>(callBinding, std::forward<A>(args)...);
}

// Every member of a broadcast gets its own copy of by-value arguments.
template <class R, class... A>
R ConcreteConnectorBaseT<R, A...>::callNormal(A... args) {
    BehaviourList::Snapshot members(activeList_);
    detail::Pending<R> result;
    for (const BehaviourBinding& member : members.normals())
        result.run([&] { return invokeBinding<R, A...>(member, args...); });
    return result.take();
}

template <class R, class... A>
R ConcreteConnectorBaseT<R, A...>::callWithCallId(A... args) {
    const CallId id = takeCallId();
    BehaviourList::Snapshot members(activeList_);
    detail::Pending<R> result;
    for (const BehaviourBinding& member : members.callIds())
        result.run([&] { return invokeBinding<R, CallId, A...>(member, id, args...); });
    for (const BehaviourBinding& member : members.normals())
        result.run([&] { return invokeBinding<R, A...>(member, args...); });
    return result.take();
}

template <class R, class... A>
R ConcreteConnectorBaseT<R, A...>::callDefaults(A... args) {
    BehaviourList::Snapshot members(&defaultBindings());
    detail::Pending<R> result;
    for (const BehaviourBinding& member : members.normals())
        result.run([&] { return invokeBinding<R, A...>(member, args...); });
    return result.take();
}

template <class R, class... A>
R ConcreteConnectorBaseT<R, A...>::callUndefined(A...) {
    reportUndefinedCall();
    return R();
}

template <class R, class... A>
R ConcreteConnectorBaseT<R, A...>::callTargets(InterceptionWalk& walk, A... args) {
    detail::Pending<R> result;
    while (const CallDispatch* target = walk.next())
        result.run([&] { return invokeBinding<R, A...>(target->callBinding, args...); });
    return result.take();
}

} // namespace vk
