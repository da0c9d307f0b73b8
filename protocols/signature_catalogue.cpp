/*
 * Expands the header's signature list into one table built on first use. Each row passes through a
 * macro that forms the function type and tests its kind letters at compile time, and a template
 * then records the matching connector classes.
 */
#include "protocols/signature_catalogue.h"

#include "framework/component/debug_protocol.h"
#include "framework/component/rebo_ports.h"

namespace Validation_Pexacore_NMS {
namespace {

constexpr bool hasKind(const char* kinds, char kind) {
    return *kinds && (*kinds == kind || hasKind(kinds + 1, kind));
}

// Only the connector classes of the row's kinds are named (a peer connector takes at most two
// arguments).
template <class Signature, bool S, bool M, bool P> SignatureRow row(const char* text, const char* kinds) {
    SignatureRow r{text, kinds, nullptr, nullptr, nullptr, &typeid(Signature)};
    // A discarded branch is not instantiated, so a row without S never names its slave class.
    if constexpr (S) r.slave = &typeid(::vk::SlaveConnector<Signature>);
    if constexpr (M) r.master = &typeid(::vk::MasterConnector<Signature>);
    if constexpr (P) r.peer = &typeid(::vk::PeerConnector<Signature>);
    return r;
}

// The parenthesised arguments directly follow the result, so bool and (int) form the type bool
// (int). The trailing comma separates the initialisers.
#define VLC_ROW(kinds, R, args)                                                                              \
    row<R args, hasKind(kinds, 'S'), hasKind(kinds, 'M'), hasKind(kinds, 'P')>(#R " " #args, kinds),

} // namespace

const std::vector<SignatureRow>& signatureCatalogue() {
    static const std::vector<SignatureRow> rows = {VL_SIGNATURE_CATALOGUE(VLC_ROW)};
    return rows;
}

} // namespace Validation_Pexacore_NMS
