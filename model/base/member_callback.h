#pragma once
// Calling a stored behaviour binding directly, bypassing the connector's dispatch: how a component
// calls the current implementation of one of its own behaviours.

#include "framework/connect/behaviour.h"

#include <utility>

namespace vk {

struct MemberCallback {
    // Calls the binding's member function (object, function word, this-adjustment) as R(A...).
    template <class R, class... A> static R invoke(const BehaviourBinding& binding, A... args) {
        return invokeBinding<R, A...>(binding, std::forward<A>(args)...);
    }
};

} // namespace vk
