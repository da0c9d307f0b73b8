/*
 * Keeps the signature list as a macro that applies another macro, X, to each row, and declares the
 * record and accessor that expose the list at run time. The source file supplies an X that turns
 * the kind letters into compile-time choices and fills one SignatureRow per entry. Callers of
 * signatureCatalogue() then share one constant vector whose order is that of the list. The list is
 * plain text until it is expanded, so the type names in it are looked up where X is applied. Group
 * headings inside the macro must stay block comments, because the backslashes join the lines and a
 * line comment would swallow the rows after it.
 */
#pragma once
// The catalogue of behaviour signatures: every signature R(A...) for which the system builds typed
// connectors, with the connector kinds that exist for it (S slave, M master, P peer).  It is the union
// of the behaviours of every protocol, generated or the framework's; a protocol that adds a behaviour
// with a new signature or kind adds a row (the catalogue test finds the row that is missing, and the
// row that nothing uses any more).
//
// The connector templates are instantiated on demand; the catalogue is what they come to.  Where two
// rows name one C++ type (the debug interface's status is a 32-bit unsigned integer), they are one
// signature here.

#include "framework/component/published_ports.h"
#include "protocols/generated_ports.h"

#include <string>
#include <typeinfo>
#include <vector>

namespace ruravi {
// A forward declaration is enough because the list uses this class only as a pointer result, in
// the row with no arguments, and a function type may contain a pointer to an incomplete class. The
// declaration must stay in namespace ruravi, since the row spells the name with its full leading
// qualifier. A name that cannot be found is reported where the list is expanded, not at the
// macro's definition.
class REBODisassembler;
}
namespace vk {
// Needed for the row that takes a Runnable by reference and returns REBOReturn_t. A reference to
// an incomplete class is valid in a function type, so the full definition is not required to name
// that signature. A row that passed the class by value would ask more of this header, as code that
// calls such a signature needs the complete type.
class Runnable;
}

// X(kinds, Result, (Arguments)); kinds is a string of the letters S, M and P.
#define VL_SIGNATURE_CATALOGUE(X)                                                                            \
    /* slave only */                                                                                         \
    X("S", bool, ())                                                                                         \
    X("S", const ::vk::PublishedPorts*, ())                                                                  \
    X("S", ::ruravi::CAInterface*, ())                                                                       \
    X("S", ::ruravi::REBODisassembler*, ())                                                                  \
    X("S", ::ruravi::REBOReturn_t, ())                                                                       \
    X("S", ::pv::RandomContextTransactionGenerator*, ())                                                     \
    X("S", ::pv::StreamingTransactionGenerator*, ())                                                         \
    X("S", ::pv::TransactionGenerator*, ())                                                                  \
    X("S", ::vk::Port*, ())                                                                                  \
    X("S", bool, (int))                                                                                      \
    X("S", bool, (::pv::ReadTransaction))                                                                    \
    X("S", bool, (::pv::Transaction))                                                                        \
    X("S", bool, (::pv::WriteTransaction))                                                                   \
    X("S", char*, (unsigned int))                                                                            \
    X("S", const char*, (unsigned int))                                                                      \
    X("S", ::ruravi::REBOReturn_t, (::ruravi::REBOTargetFeatures_t*))                                        \
    X("S", ::ruravi::REBOReturn_t, (unsigned int))                                                           \
    X("S", ::ruravi::REBOReturn_t, (unsigned long&))                                                         \
    X("S", ::ruravi::REBOReturn_t, (unsigned long))                                                          \
    X("S", ::ruravi::REBOReturn_t, (::vk::Runnable&))                                                        \
    X("S", ::pv::TransactionGenerator*, (unsigned int))                                                      \
    X("S", ::pv::Tx_Result, (::pv::DownstreamRequest<::pv::AccessRead>*))                                    \
    X("S", ::pv::Tx_Result, (::pv::DownstreamRequest<::pv::AccessWrite>*))                                   \
    X("S", ::pv::Tx_Result, (::pv::ReadTransaction))                                                         \
    X("S", ::pv::Tx_Result, (::pv::Transaction))                                                             \
    X("S", ::pv::Tx_Result, (::pv::WriteTransaction))                                                        \
    X("S", unsigned int, (int))                                                                              \
    X("S", unsigned int, (::pv::RemapRequest&))                                                              \
    X("S", unsigned int, (unsigned int))                                                                     \
    X("S", void, (::DVM::DownstreamVisitor*))                                                                \
    X("S", void, (bool))                                                                                     \
    X("S", void, (const char*))                                                                              \
    X("S", void, (const ::vk::Params&))                                                                      \
    X("S", void, (int))                                                                                      \
    X("S", void, (::pv::PVBusCacheTAConfig))                                                                 \
    X("S", void, (::pv::ReadTransaction))                                                                    \
    X("S", void, (::pv::WriteTransaction))                                                                   \
    X("S", void, (::pv::Transaction, bool, ::pv::AddressRange*))                                             \
    X("S", void, (::pv::slave_config_t*))                                                                    \
    X("S", void, (::vk::ApplicationMap&))                                                                    \
    X("S", void, (::vk::Port*))                                                                              \
    X("S", void, (::vk::SimulationEngine*))                                                                  \
    X("S", void, (void*))                                                                                    \
    X("S", bool, (const ::pv::Transaction&, bool))                                                           \
    X("S", bool, (int, unsigned int))                                                                        \
    X("S", bool, (unsigned int, ::pv::PVBusSlaveRegionInfo*))                                                \
    X("S", const unsigned char*, (unsigned long, unsigned long*))                                            \
    X("S", ::ruravi::REBOReturn_t, (const std::string&, ::ruravi::REBOParameterInfo_t*))                     \
    X("S", ::ruravi::REBOReturn_t, (const std::string&, std::string&))                                       \
    X("S", ::ruravi::REBOReturn_t, (::ruravi::REBO*, ::ruravi::REBOTargetInfo_t*))                           \
    X("S", ::ruravi::REBOReturn_t, (::ruravi::REBOBptRequest_t*, unsigned int*))                             \
    X("S", ::ruravi::REBOReturn_t, (unsigned int, ::ruravi::REBOBptConfigure_t))                             \
    X("S", ::ruravi::REBOReturn_t, (unsigned int, ::ruravi::REBOBptRequest_t*))                              \
    X("S", ::ruravi::REBOReturn_t, (unsigned long&, bool))                                                   \
    X("S", ::pv::CacheRoutingDecision, (unsigned int, ::pv::Transaction))                                    \
    X("S", ::pv::Tx_Result, (::pv::ReadTransaction, unsigned int))                                           \
    X("S", ::pv::Tx_Result, (::pv::WriteTransaction, unsigned int))                                          \
    X("S", ::pv::Tx_Result, (unsigned int, ::pv::ReadTransaction))                                           \
    X("S", ::pv::Tx_Result, (unsigned int, ::pv::WriteTransaction))                                          \
    X("S", unsigned char*, (unsigned long, unsigned long*))                                                  \
    X("S", void, (::SKSwitch_InputFilter, ::SKSwitch_RouteOption))                                           \
    X("S", void, (const char*, ::cp::SerializationInterface*))                                               \
    X("S", void, (int, bool))                                                                                \
    X("S", void, (::vk::CAInterfaceMap&, const std::string&))                                                \
    X("S", void, (unsigned int, ::pv::CacheRevocation))                                                      \
    X("S", ::DVM::error_response_t, (unsigned int, void*, ::DVM::Message*))                                  \
    X("S", ::ruravi::REBOReturn_t,                                                                           \
      (unsigned int, ::ruravi::REBOParameterValue_t*, ::ruravi::REBOFactoryErrorMessage_t*))                 \
    X("S", ::ruravi::REBOReturn_t, (unsigned int, signed char, signed char))                                 \
    X("S", ::ruravi::REBOReturn_t, (unsigned int, unsigned int*, ::ruravi::REBOParameterValue_t*))           \
    X("S", ::pv::Tx_Result, (::pv::WriteTransaction, unsigned int, unsigned int))                            \
    X("S", void, (const std::string&, const std::string&, const std::string&))                               \
    X("S", void, (unsigned long, unsigned long, const unsigned char*))                                       \
    X("S", void, (unsigned long, unsigned long, unsigned char*))                                             \
    X("S", ::ruravi::REBOReturn_t,                                                                           \
      (unsigned int, unsigned int, unsigned int*, ::ruravi::REBOBptDescription_t*))                          \
    X("S", ::ruravi::REBOReturn_t,                                                                           \
      (unsigned int, unsigned int, unsigned int*, ::ruravi::REBOParameterInfo_t*))                           \
    X("S", ::vk::Port*, (unsigned long, unsigned long, unsigned long, unsigned long))                        \
    X("S", void,                                                                                             \
      (::pv::PASSwitch_RouteOption, ::pv::PASSwitch_RouteOption, ::pv::PASSwitch_RouteOption,                \
       ::pv::PASSwitch_RouteOption))                                                                         \
    X("S", void, (unsigned long, unsigned long, const unsigned char*, double))                               \
    X("S", void, (unsigned long, unsigned long, ::pv::accessType, ::pv::accessMode))                         \
    X("S", void, (unsigned long, unsigned long, unsigned char*, double))                                     \
    X("S", void, (unsigned long, unsigned long, unsigned char*, double, double))                             \
    /* master only */                                                                                        \
    X("M", void, (::ACE::SnoopRequest*))                                                                     \
    X("M", void, (::DVM::UpstreamVisitor*))                                                                  \
    X("M", ::DVM::error_response_t, (const ::pv::DVMNodeRecord&, ::DVM::Message*))                           \
    X("M", bool, (std::vector<::pv::DVMNodeRecord>&, std::vector<::pv::DVMNodeRecord>&))                     \
    X("M", void, (const std::string&, int))                                                                  \
    X("M", void, (::pv::RevokeTransaction*, ::vk::range_t<unsigned long>))                                   \
    X("M", void, (std::ostream&, const std::string&))                                                        \
    X("M", void, (unsigned int, ::ACE::SnoopRequest*, bool))                                                 \
    /* slave and master */                                                                                   \
    X("SM", void*, ())                                                                                       \
    X("SM", std::string, (const std::string&))                                                               \
    X("SM", void, (const std::string&))                                                                      \
    X("SM", void, (::ACE::SnoopRequest*, bool))                                                              \
    /* slave, master and peer */                                                                             \
    X("SMP", unsigned int, ())                                                                               \
    X("SMP", unsigned long, ())                                                                              \
    X("SMP", void, ())                                                                                       \
    X("SMP", void, (unsigned int))                                                                           \
    X("SMP", void, (unsigned long))                                                                          \
    /* master and peer */                                                                                    \
    X("MP", void, (unsigned long, unsigned long))                                                            \
    /* slave and peer */                                                                                     \
    X("SP", void, (unsigned int, unsigned int))                                                              \
    /* peer only */                                                                                          \
    X("P", double, ())                                                                                       \
    X("P", ::vk::v1_scheduler::FrequencySource*, ())                                                         \
    X("P", void, (::vk::Signal::State))                                                                      \
    X("P", void, (::vk::v1_scheduler::FrequencySource*))

namespace Validation_Pexacore_NMS {

// One row of the catalogue: the signature's text, its kinds, and the connector class of each kind.
struct SignatureRow {
    // Made by turning the result and the argument list into strings and joining them with a space:
    // the row with bool and (int, unsigned int) gives "bool (int, unsigned int)", and an empty
    // list gives "void ()". Names keep their spelling in the list, including a leading "::", and a
    // row split over lines has its inner whitespace reduced to single spaces. The text therefore
    // depends on spelling: an alias and the type it stands for give different texts for one
    // signature. The parentheses protect commas between arguments, but a result type with a comma
    // outside parentheses would split into extra macro arguments.
    std::string text;            // "R (A1, A2)"
    // A copy of the same literal that decides which pointers below are filled, so letters and
    // pointers agree when a row is built. "SP" gives a slave and a peer and leaves master null.
    // The order of the letters does not affect that choice, but it does affect a comparison of
    // strings, so keep the order S, M, P used throughout the list. Letters other than these three
    // select nothing and raise no error. The value has to be a constant expression, because it is
    // examined while template arguments are formed.
    std::string kinds;           // letters S, M, P
    // Identifies the class SlaveConnector<R(A...)>, not a connector object; taking the typeid of a
    // type constructs nothing. The pointed-to object lives until the program ends, so a row owns
    // nothing through its pointers and can be copied freely. Check for null before dereferencing:
    // the row for void (::DVM::UpstreamVisitor*) is "M", so it has no slave. Compare the type_info
    // objects with ==, not their addresses, because the language does not promise a single object
    // per type.
    const std::type_info* slave; // null when the row has no such kind
    // Filled independently of slave, so a row may have both: "SM" for void* () sets slave and
    // master and leaves peer null, while "MP" for void (unsigned long, unsigned long) sets master
    // and peer and leaves slave null. Do not infer one kind from the presence of another.
    const std::type_info* master;
    // Rows with the letter P stay within the peer connector's limit of two arguments; the widest
    // are the "MP" row with two unsigned longs and the "SP" row with two unsigned ints. Adding P
    // to a row with three or more arguments would make the expansion name a peer class for a
    // signature that connector does not accept.
    const std::type_info* peer;
    // The function type R(A...) itself, set whatever the kinds are, so it is never null in a
    // catalogue row. Use it to decide whether two rows mean the same signature, since the texts of
    // an alias and its underlying type differ while their type_info objects compare equal. Rows
    // that match this way can carry different kinds, so a full answer needs the kinds of each
    // matching row, not of the first one found. Rows are initialised by position, and the four
    // pointers share one type: reordering these members without changing row() would still compile
    // but put the signature in another field.
    const std::type_info* signature;
};

// Every row, in catalogue order.
const std::vector<SignatureRow>& signatureCatalogue();

} // namespace Validation_Pexacore_NMS
