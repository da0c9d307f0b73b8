/*
 * Lists call signatures in two tables and turns each row into explicit template instantiations. A
 * table macro takes another macro, X, and applies it to its rows: the VK_EXTERN_ macros make
 * declarations of them, the VK_DEFINE_ macros definitions, and both go through the same
 * VK_..._INSTANCE macros, so the two forms cannot drift apart. The first table feeds the two base
 * class templates, the second the Slave and Master classes built for those signatures. Including
 * this header expands the tables at its end, which keeps the including source from instantiating
 * the non-inline members of these classes itself.
 */
#pragma once
// The typed connectors of the two built-in protocols (control and debug), one per call signature.
// Every component carries both protocols, so the instances are compiled once, in
// builtin_connectors.cpp, and only declared here.

#include "framework/component/component_base.h"
#include "framework/component/rebo_types.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>
#include <map>
#include <string>

namespace cp {
// Naming the type is enough here, since the signatures use it only through a pointer.
class SerializationInterface;
}

namespace vk {

// Likewise only passed by reference, so its definition is not needed to declare the connectors.
class Params;
// The simulation engine of the process, handed to components as an opaque pointer.
class SimulationEngine;

// Application image files with their command-line parameter texts.
using ApplicationMap = std::map<std::string, std::string>;

} // namespace vk

// X(R, A...): the signatures R(A...) of the directed behaviours of the built-in protocols.
#define VK_BUILTIN_DIRECTED_SIGNATURES(X)                                                                  \
    X(void)                                                                                             \
    X(void, const ::vk::Params&)                                                                        \
    X(void, int)                                                                                        \
    X(void, const std::string&)                                                                         \
    X(void, const char*, ::cp::SerializationInterface*)                                                 \
    X(void, ::vk::CAInterfaceMap&, const std::string&)                                                  \
    X(std::string, const std::string&)                                                                  \
    X(void, ::vk::SimulationEngine*)                                                                    \
    X(void, const std::string&, int)                                                                    \
    X(void, const std::string&, const std::string&, const std::string&)                                 \
    X(::ruravi::REBOReturn_t, uint32_t, uint32_t, uint32_t*, ::ruravi::REBOParameterInfo_t*)            \
    X(::ruravi::REBOReturn_t, const std::string&, ::ruravi::REBOParameterInfo_t*)                       \
    X(::ruravi::REBOReturn_t, uint32_t, uint32_t*, ::ruravi::REBOParameterValue_t*)                     \
    X(::ruravi::REBOReturn_t, uint32_t, ::ruravi::REBOParameterValue_t*, ::ruravi::REBOFactoryErrorMessage_t*) \
    X(::ruravi::REBOReturn_t, uint64_t&)                                                                \
    X(::ruravi::REBOReturn_t, uint64_t&, bool)                                                          \
    X(::ruravi::REBOReturn_t, const std::string&, std::string&)                                         \
    X(void, ::vk::ApplicationMap&)                                                                      \
    X(void, uint32_t)

// X(Kind, R, A...): the directed connector classes (Kind is Slave or Master) of those signatures.
#define VK_BUILTIN_DIRECTED_CONNECTORS(X)                                                                  \
    X(Slave, void)                                                                                      \
    X(Master, void)                                                                                     \
    X(Slave, void, const ::vk::Params&)                                                                 \
    X(Slave, void, int)                                                                                 \
    X(Slave, void, const std::string&)                                                                  \
    X(Slave, void, const char*, ::cp::SerializationInterface*)                                          \
    X(Slave, void, ::vk::CAInterfaceMap&, const std::string&)                                           \
    X(Slave, std::string, const std::string&)                                                           \
    X(Master, std::string, const std::string&)                                                          \
    X(Slave, void, ::vk::SimulationEngine*)                                                             \
    X(Master, void, const std::string&, int)                                                            \
    X(Slave, void, const std::string&, const std::string&, const std::string&)                          \
    X(Slave, ::ruravi::REBOReturn_t, uint32_t, uint32_t, uint32_t*, ::ruravi::REBOParameterInfo_t*)     \
    X(Slave, ::ruravi::REBOReturn_t, const std::string&, ::ruravi::REBOParameterInfo_t*)                \
    X(Slave, ::ruravi::REBOReturn_t, uint32_t, uint32_t*, ::ruravi::REBOParameterValue_t*)              \
    X(Slave, ::ruravi::REBOReturn_t, uint32_t, ::ruravi::REBOParameterValue_t*,                          \
      ::ruravi::REBOFactoryErrorMessage_t*)                                                             \
    X(Slave, ::ruravi::REBOReturn_t, uint64_t&)                                                         \
    X(Slave, ::ruravi::REBOReturn_t, uint64_t&, bool)                                                   \
    X(Slave, ::ruravi::REBOReturn_t, const std::string&, std::string&)                                  \
    X(Slave, void, ::vk::ApplicationMap&)                                                               \
    X(Master, void, uint32_t)

// Explicit instantiation declarations (prefix `extern`) or definitions (empty prefix) of the typed
// connector classes of one signature R(A...).
#define VK_CONCRETE_CONNECTOR_INSTANCE(prefix, R, ...)                                                     \
    prefix template class ::vk::ConcreteConnectorBaseT<R, ##__VA_ARGS__>;
// A class of its own next to the concrete base, because an explicit instantiation of a class does
// not instantiate its base classes: each level needs its own line. The ## before __VA_ARGS__ drops
// the comma when a signature has no arguments, so the row X(void) gives DirectedConnectorT<void>
// and not DirectedConnectorT<void, >.
#define VK_DIRECTED_BASE_INSTANCE(prefix, R, ...)                                                          \
    prefix template class ::vk::DirectedConnectorT<R, ##__VA_ARGS__>;
// Kind is pasted onto Connector, so it must be the bare word Slave or Master. The arguments become
// a function type: the row X(Slave, void, int) gives SlaveConnector<void(int)>, and X(Master,
// void) gives MasterConnector<void()>. No ## is needed here, as empty parentheses are valid where
// a trailing comma would not be.
#define VK_DIRECTED_CONNECTOR_INSTANCE(prefix, Kind, R, ...)                                               \
    prefix template class ::vk::Kind##Connector<R(__VA_ARGS__)>;
// Covers both peer classes in one step, since a peer connector has no Slave or Master kind: for
// void these are PeerConnectorT<void> and PeerConnector<void()>.
#define VK_PEER_CONNECTOR_INSTANCE(prefix, R, ...)                                                         \
    prefix template class ::vk::PeerConnectorT<R, ##__VA_ARGS__>;                                       \
    prefix template class ::vk::PeerConnector<R(__VA_ARGS__)>;

// The definitions, for the one source file of each signature table.
#define VK_DEFINE_CONCRETE(R, ...) VK_CONCRETE_CONNECTOR_INSTANCE(, R, ##__VA_ARGS__)
// The empty first argument is the prefix. Without extern the line becomes an instantiation
// definition, which may appear only once in the program for each class; a second source file
// expanding the same table would break that rule.
#define VK_DEFINE_DIRECTED_BASE(R, ...) VK_DIRECTED_BASE_INSTANCE(, R, ##__VA_ARGS__)
// Used with a table whose rows start with a kind, such as VK_BUILTIN_DIRECTED_CONNECTORS; a row of
// the signature table would have its return type taken for the kind.
#define VK_DEFINE_DIRECTED(Kind, R, ...) VK_DIRECTED_CONNECTOR_INSTANCE(, Kind, R, ##__VA_ARGS__)
// Takes a signature without a kind, like the two base macros.
#define VK_DEFINE_PEER(R, ...) VK_PEER_CONNECTOR_INSTANCE(, R, ##__VA_ARGS__)

// With extern as the prefix the row becomes a promise that some source file holds the definition.
// A row declared here but defined nowhere compiles and then fails at link time when a member is
// needed. In a source file that has both, the declaration must come before the definition, so this
// header has to be included ahead of any use of the VK_DEFINE_ macros.
#define VK_EXTERN_CONCRETE(R, ...) VK_CONCRETE_CONNECTOR_INSTANCE(extern, R, ##__VA_ARGS__)
#define VK_EXTERN_DIRECTED_BASE(R, ...) VK_DIRECTED_BASE_INSTANCE(extern, R, ##__VA_ARGS__)
#define VK_EXTERN_DIRECTED(Kind, R, ...) VK_DIRECTED_CONNECTOR_INSTANCE(extern, Kind, R, ##__VA_ARGS__)
#define VK_EXTERN_PEER(R, ...) VK_PEER_CONNECTOR_INSTANCE(extern, R, ##__VA_ARGS__)

// The instance macros end in their own semicolon, so these expansions carry none. A new signature
// needs a row in the signature table for its bases and one in the connector table for each kind in
// use: void has both a Slave and a Master row, while void(uint32_t) has only a Master row.
VK_BUILTIN_DIRECTED_SIGNATURES(VK_EXTERN_CONCRETE)
VK_BUILTIN_DIRECTED_SIGNATURES(VK_EXTERN_DIRECTED_BASE)
VK_BUILTIN_DIRECTED_CONNECTORS(VK_EXTERN_DIRECTED)
// The peer behaviour of the control protocol ("idle"), also every port's connection notifications.
VK_EXTERN_PEER(void)
