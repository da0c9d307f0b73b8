#pragma once
// The generated port classes `Validation_Pexacore_NMS::<Protocol>_D7`, made from the protocol table
// (protocol_table.h).  Each is a vk::Port that owns one typed connector per behaviour, named after the
// behaviour and registered under that name in the protocol's order, installs the protocol's default
// bindings and carries a protocol implementation object, through which code that holds only the
// abstract interface `protocol_<Protocol>` calls the port's behaviours.
//
// A component binds its implementation on the connector (`port.read.addBehaviour(...)`), calls a
// behaviour through it (`port.read(tx)`) and connects the port to any port, generated or framework,
// whose same-named behaviours have the same signature and kind.  The control port's connector
// `disconnect` hides vk::Port::disconnect; reach the latter through the base.

#include "framework/component/builtin_connectors.h"
#include "framework/component/port.h"
#include "framework/component/standard_ports.h"
#include "framework/util/range.h"
#include "protocols/protocol_macros.h"
#include "protocols/protocol_table.h"
#include "protocols/sk_switch_types.h"
#include "pv/bus_cache_types.h"
#include "pv/bus_slave_types.h"
#include "pv/dvm_message.h"
#include "pv/dvm_node.h"
#include "pv/pas_switch_types.h"
#include "pv/pv_channel.h"
#include "pv/pv_transaction.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <vector>

namespace pv {
class RemapRequest;
class RevokeTransaction;
class TransactionGenerator;
class StreamingTransactionGenerator;
class RandomContextTransactionGenerator;
struct DVMNodeRecord;
} // namespace pv

// The protocols speak of `unsigned long` and `unsigned int` where the framework's ports say uint64_t
// and uint32_t; same-named behaviours pair only while these are one type.
static_assert(std::is_same<unsigned long, uint64_t>::value, "unsigned long must be uint64_t");
static_assert(std::is_same<unsigned int, uint32_t>::value, "unsigned int must be uint32_t");

namespace Validation_Pexacore_NMS {
namespace detail {

// The answer of a default that does nothing: a value-initialised result.
template <class R> inline R zeroResult() {
    return R();
}

} // namespace detail
} // namespace Validation_Pexacore_NMS

// ---- one behaviour row, in each of the forms the classes need ----

#define VLP_PURE_OPERATION(C, Kind, name, R, args, def) virtual R name(VLP_PARAMS(args)) = 0;
#define VLP_FORWARDING_DECLARATION(C, Kind, name, R, args, def) R name(VLP_PARAMS(args)) override;
#define VLP_FORWARDING_DEFINITION(C, Kind, name, R, args, def)                                               \
    inline R protocol_##C##__Implementation::name(VLP_PARAMS(args)) {                                        \
        return owner->name(VLP_NAMES(args));                                                                 \
    }
#define VLP_CONNECTOR(C, Kind, name, R, args, def) ::vk::Kind##Connector<R args> name;
#define VLP_REGISTER(C, Kind, name, R, args, def) addFixedBehaviour(#name, &name);
#define VLP_COUNT_ONE(C, Kind, name, R, args, def) +1

#define VLP_DEFAULT_FUNCTION(C, Kind, name, R, args, def)                                                    \
    VLP_CAT(VLP_DEFAULT_FUNCTION_, VLP_HEAD def)(name, R, args, VLP_TAIL def)
#define VLP_DEFAULT_FUNCTION_NoDefault(name, R, args, ...)
#define VLP_DEFAULT_FUNCTION_Nothing(name, R, args, ...)                                                     \
    R name##__default(VLP_UNPAREN args) {                                                                    \
        return ::Validation_Pexacore_NMS::detail::zeroResult<R>();                                           \
    }
#define VLP_DEFAULT_FUNCTION_Zero VLP_DEFAULT_FUNCTION_Nothing
#define VLP_DEFAULT_FUNCTION_Forward(name, R, args, ...) VLP_FORWARD_FUNCTION(name, R, args, __VA_ARGS__)
#define VLP_FORWARD_FUNCTION(name, R, args, sibling, ...)                                                    \
    R name##__default(VLP_PARAMS(args)) {                                                                    \
        return sibling(VLP_NAMES_THEN(args, __VA_ARGS__));                                                   \
    }

#define VLP_INSTALL_DEFAULT(C, Kind, name, R, args, def) VLP_CAT(VLP_INSTALL_DEFAULT_, VLP_HEAD def)(C, name)
#define VLP_INSTALL_DEFAULT_NoDefault(C, name)
#define VLP_INSTALL_DEFAULT_Nothing(C, name)                                                                 \
    name.addDefaultBehaviour(::vk::BehaviourBinding(this, &C##_D7::name##__default));
#define VLP_INSTALL_DEFAULT_Zero VLP_INSTALL_DEFAULT_Nothing
#define VLP_INSTALL_DEFAULT_Forward VLP_INSTALL_DEFAULT_Nothing

// ---- one protocol ----

#define VLP_DECLARE_PROTOCOL(Name, Id)                                                                       \
    class protocol_##Name {                                                                                  \
    public:                                                                                                  \
        virtual ~protocol_##Name();                                                                          \
        VLP_BEHAVIOURS_##Name(VLP_PURE_OPERATION, Name)                                                      \
    };                                                                                                       \
    namespace Validation_Pexacore_NMS {                                                                      \
    class Name##_D7;                                                                                         \
    class protocol_##Name##__Implementation : public ::protocol_##Name {                                     \
    public:                                                                                                  \
        ~protocol_##Name##__Implementation() override;                                                       \
        VLP_BEHAVIOURS_##Name(VLP_FORWARDING_DECLARATION, Name) Name                                         \
            ##_D7* owner = nullptr; /* the port that holds this object */                                    \
    };                                                                                                       \
    class Name##_D7 : public ::vk::Port {                                                                    \
    public:                                                                                                  \
        Name##_D7();                                                                                         \
        ~Name##_D7() override;                                                                               \
        static constexpr const char* kProtocolId = Id;                                                       \
        static constexpr unsigned kBehaviourCount = 0 VLP_BEHAVIOURS_##Name(VLP_COUNT_ONE, Name);            \
        ::protocol_##Name& protocol() { return implementation; }                                             \
        VLP_BEHAVIOURS_##Name(VLP_CONNECTOR, Name) protocol_##Name##__Implementation implementation;         \
                                                                                                             \
    private:                                                                                                 \
        VLP_BEHAVIOURS_##Name(VLP_DEFAULT_FUNCTION, Name)                                                    \
    };                                                                                                       \
    VLP_BEHAVIOURS_##Name(VLP_FORWARDING_DEFINITION, Name)                                                   \
    }

// The out-of-line parts, for generated_ports.cpp.
#define VLP_DEFINE_PROTOCOL(Name, Id)                                                                        \
    protocol_##Name::~protocol_##Name() = default;                                                           \
    namespace Validation_Pexacore_NMS {                                                                      \
    protocol_##Name##__Implementation::~protocol_##Name##__Implementation() = default;                       \
    Name##_D7::Name##_D7() {                                                                                 \
        implementation.owner = this;                                                                         \
        reserveBehaviours(kBehaviourCount);                                                                  \
        VLP_BEHAVIOURS_##Name(VLP_REGISTER, Name)                                                            \
            VLP_BEHAVIOURS_##Name(VLP_INSTALL_DEFAULT, Name) if (*kProtocolId) setProtocolId(kProtocolId);   \
    }                                                                                                        \
    Name##_D7::~Name##_D7() = default;                                                                       \
    }

VL_GENERATED_PROTOCOLS(VLP_DECLARE_PROTOCOL)
