// Built by binding_abi_test.cpp with each installed compiler, together with the connector library's
// sources: checks the two-word pointer-to-member layout that bindings rely on, and calls through it.
// Prints "ok" and exits 0 when every check holds.

#include "framework/connect/typed_connector.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace {

// Counts broken expectations and turns the count into the exit status, while each failure also
// prints a line. main starts with the raw words of bindings into a class with two bases, then
// calls through those bindings, and last uses whole connectors that hold them. The later checks
// share the Recorder objects and the two joined connectors, so their order fixes the expected
// counts.
int failures = 0;

void check(bool condition, const char* what) {
    if (!condition) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

// Comes first in Derived and has its own table pointer and data, which pushes Base to a non-zero
// offset.
struct Left {
    virtual ~Left() = default;
    long pad = 1;
};
struct Base {
    virtual ~Base() = default;
    virtual int first(int v) { return v + 1; }
    virtual int second(int v) { return v + 2; }
    int plain(int v) { return v * 3; }
    std::string text(const std::string& s) { return s + "!"; }
};
// Overrides only second, so first is reached as inherited and second through the replaced table
// entry.
struct Derived : Left, Base {
    int second(int v) override { return v * 100; }
};

int twice(int v, bool flag) { return flag ? 2 * v : -v; }

struct Recorder {
    int calls = 0;
    unsigned long lastSequence = 0;
    int normal(int v) {
        ++calls;
        return v + 1000;
    }
    int withId(vk::CallId id, int v) {
        lastSequence = id.sequence;
        return v;
    }
};

} // namespace

int main() {
    Derived derived;
    // static_cast applies the compiler's own base adjustment, giving an independent value to
    // compare with the one in the binding.
    const std::ptrdiff_t offset =
        reinterpret_cast<char*>(static_cast<Base*>(&derived)) - reinterpret_cast<char*>(&derived);
    check(offset != 0, "Base sits at an offset in Derived");

    const vk::BehaviourBinding plain(&derived, &Base::plain);
    check((plain.function & 1) == 0, "a non-virtual function word is even");
    check(plain.adjustment == offset, "the adjustment is the base's offset");
    check(vk::invokeBinding<int, int>(plain, 5) == 15, "non-virtual call");

    const vk::BehaviourBinding first(&derived, &Base::first);
    const vk::BehaviourBinding second(&derived, &Base::second);
    check((first.function & 1) == 1 && (second.function & 1) == 1, "virtual function words are odd");
    // first and second are declared next to each other, so their table entries are one pointer
    // apart. Another virtual function between them would break this check.
    check(second.function - first.function == sizeof(void*), "virtual words are table offsets plus one");
    check(vk::invokeBinding<int, int>(first, 5) == 6, "virtual call of an inherited function");
    check(vk::invokeBinding<int, int>(second, 5) == 500, "virtual call reaches the override");

    Base base;
    check(vk::invokeBinding<int, int>(vk::BehaviourBinding(&base, &Base::second), 5) == 7,
          "base's own entry");
    // A std::string result is returned through a hidden pointer argument, so the call must use
    // exactly the function's real signature.
    check(vk::invokeBinding<std::string, const std::string&>(vk::BehaviourBinding(&base, &Base::text),
                                                              std::string("hi")) == "hi!",
          "class result through the hidden result pointer");

    const vk::BehaviourBinding fn = vk::BehaviourBinding::fromFunction(&twice);
    check(fn.object == reinterpret_cast<void*>(&twice) && fn.adjustment == 0, "plain function binding");
    check(vk::invokeBinding<int, int, bool>(fn, 21, true) == 42, "plain function through its trampoline");

    // A connector resolved to one implementation, then broadcasting, then dispatching by call id.
    Recorder a, b;
    vk::SlaveConnector<int(int)> from, to;
    from.connectTo(to);
    to.addBehaviour(vk::BehaviourBinding(&a, &Recorder::normal));
    check(from(1) == 1001, "direct dispatch");
    check(from.callBinding == vk::BehaviourBinding(&a, &Recorder::normal), "direct form installed");
    to.addBehaviour(vk::BehaviourBinding(&b, &Recorder::normal));
    // a has counted the direct call and this one, b only this one. Both return 2 + 1000, so the
    // result does not show whose answer is kept.
    check(from(2) == 1002 && a.calls == 2 && b.calls == 1, "normal broadcast");
    to.addCallIdBehaviour(vk::BehaviourBinding(&a, &Recorder::withId));
    from(3);
    from(3);
    // Four calls have been made by now, but the two before the call-id behaviour was added used up
    // no numbers.
    check(a.lastSequence == 2, "call ids count from 1");

    vk::MasterConnector<std::string(const std::string&)> unbound;
    // Pushes out failure lines still in the buffer, so they are not lost should the undefined call
    // end the process.
    std::fflush(stdout);
    check(unbound(std::string("x")).empty(), "undefined calls return the neutral value");

    if (failures == 0)
        std::printf("ok\n");
    return failures == 0 ? 0 : 1;
}
