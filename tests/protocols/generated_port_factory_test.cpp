/*
 * Checks the factory that turns a protocol name into a generated port. The protocol list macro
 * expands one check per protocol, so a protocol added to the list is covered without a change
 * here; a fixed set of near-miss names must give null.
 */
#include "protocols/generated_port_factory.h"
#include "protocols/generated_ports.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

using namespace Validation_Pexacore_NMS;

// Each protocol's name yields a port of exactly that protocol's class, with all its behaviours.
TEST(GeneratedPortFactory, EveryProtocolMakesItsOwnClass){
// Id goes unused but must stay, since the list passes two arguments. typeid looks through the
// reference to the object's dynamic type, so a port of a derived or sibling class would fail.
#define CHECK_MAKER(Name, Id)                                                                                \
    {                                                                                                        \
        std::unique_ptr<vk::Port> port = makeGeneratedPort(#Name);                                           \
        ASSERT_NE(port, nullptr) << #Name;                                                                   \
        const vk::Port& made = *port;                                                                        \
        EXPECT_EQ(typeid(made), typeid(Name##_D7)) << #Name;                                                 \
        EXPECT_EQ(port->behaviours().size(), Name##_D7::kBehaviourCount) << #Name;                           \
    }
    VL_GENERATED_PROTOCOLS(CHECK_MAKER)
#undef CHECK_MAKER
}

TEST(GeneratedPortFactory, UnknownOrDecoratedNamesMakeNothing) {
    // Matching is exact: letter case, a class suffix or a trailing space is enough to miss.
    for (const char* name : {"", "Signal_D7", "signal", "NoSuchProtocol", "Signal "})
        EXPECT_EQ(makeGeneratedPort(name), nullptr) << name;
}

} // namespace
