// The signature catalogue against the signatures that the protocols of the system actually declare:
// every connector of every port class has its row, and every row is used by some port class.

#include "protocols/signature_catalogue.h"

#include "components/trickbox/power_controller.h"
#include "framework/component/control_protocol.h"
#include "framework/component/debug_protocol.h"
#include "framework/component/rebo_ports.h"
#include "framework/component/standard_ports.h"
#include "model/base/component.h"
#include "pv/address_map_control.h"
#include "pv/bus_cache.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/pas_switch.h"
#include "pv/pv_bus.h"
#include "pv/pv_bus_mapper_control.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Validation_Pexacore_NMS;

namespace {

// __cxa_demangle returns a malloc'd string that the caller must free, so the text is copied into
// `result` first. On failure it returns null with a non-zero status; the raw name is used then,
// and free(nullptr) does nothing.
std::string demangled(const std::type_info& type) {
    int status = 0;
    char* text = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string result = status == 0 ? text : type.name();
    std::free(text);
    return result;
}

// One object of every port class of the system.
std::vector<std::unique_ptr<vk::Port>> everyPortClass() {
    std::vector<std::unique_ptr<vk::Port>> ports;
// VL_GENERATED_PROTOCOLS applies this macro to each generated protocol, so a protocol added to
// that list is covered with no edit here. The classes listed by hand below are not: a new one
// needs its own line, or its connectors go unchecked.
#define GENERATED_PORT(Name, Id) ports.emplace_back(new Name##_D7);
    VL_GENERATED_PROTOCOLS(GENERATED_PORT)
#undef GENERATED_PORT
    ports.emplace_back(new vk::Signal);
    ports.emplace_back(new vk::ClockSignal);
    ports.emplace_back(new vk::ClockRateControl);
    ports.emplace_back(new vk::TimerControl);
    ports.emplace_back(new vk::TimerControl64);
    ports.emplace_back(new vk::TimerCallbackPort);
    ports.emplace_back(new vk::TimerCallback64Port);
    ports.emplace_back(new vk::ValuePort64);
    ports.emplace_back(new vk::CounterInterface);
    ports.emplace_back(new vk::AsyncCallback);
    ports.emplace_back(new vk::AsyncControl);
    ports.emplace_back(new vk::SimExecutionControlProtocolVortak);
    ports.emplace_back(new vk::VKControlProtocol);
    ports.emplace_back(new vk::REBOProtocol);
    ports.emplace_back(new vk::REBOExecutionControlProtocolVortak);
    ports.emplace_back(new vk::UserREBOImplementationProtocol);
    ports.emplace_back(new vk::Component::internal_t::slave_port_t);
    // The bus library's ports and the test device's tick port.
    ports.emplace_back(new pv::Bus);
    ports.emplace_back(new pv::Device);
    ports.emplace_back(new pv::BusSlaveControl);
    ports.emplace_back(new pv::PVBusMapperControl);
    ports.emplace_back(new pv::AddressMapControl);
    ports.emplace_back(new pv::TransactionMasterControl);
    ports.emplace_back(new pv::CacheControl);
    ports.emplace_back(new pv::CacheDevice);
    ports.emplace_back(new pv::PASSwitchControl);
    ports.emplace_back(new TickPort);
    return ports;
}

// Peer has to be ruled out first, since the second line uses asDirectedConnector() without a null
// test. The letters match those in SignatureRow::kinds.
char kindOf(vk::ConnectorBase& connector) {
    if (connector.asPeerConnector()) return 'P';
    return connector.asDirectedConnector()->kind() == vk::DirectedConnectorBase::Slave ? 'S' : 'M';
}

// Null means that the row has no connector class of this kind, so a caller tests the result before
// dereferencing it. Any letter other than 'S' or 'M' selects the peer class.
const std::type_info* classOf(const SignatureRow& row, char kind) {
    return kind == 'S' ? row.slave : kind == 'M' ? row.master : row.peer;
}

// The kinds add up to 91 + 18 + 11 = 120 over 104 rows, so some rows serve more than one kind. The
// totals are literal and change together with the catalogue.
TEST(SignatureCatalogue, RowCountsByKind) {
    const auto& rows = signatureCatalogue();
    EXPECT_EQ(rows.size(), 104u);
    unsigned slave = 0, master = 0, peer = 0;
    std::set<std::string> texts;
    for (const SignatureRow& row : rows) {
        slave += row.slave != nullptr;
        master += row.master != nullptr;
        peer += row.peer != nullptr;
        EXPECT_TRUE(texts.insert(row.text).second) << "row twice: " << row.text;
    }
    EXPECT_EQ(slave, 91u);
    EXPECT_EQ(master, 18u);
    EXPECT_EQ(peer, 11u);
}

TEST(SignatureCatalogue, EveryDeclaredBehaviourHasItsRowAndEveryRowIsUsed) {
    const auto& rows = signatureCatalogue();
    // Filled while the ports are walked and read by the search for unused rows. The kind is part
    // of the key because a row used only as a slave must still be reported if it also lists a
    // master.
    std::set<std::pair<const std::type_info*, char>> used; // (signature, kind)
    std::vector<std::string> missing;

    // The scan does not stop at the first match: every row whose class for this kind equals the
    // connector's is marked as used.
    auto account = [&](const vk::Port& port, const std::string& behaviour, vk::ConnectorBase& connector) {
        const char kind = kindOf(connector);
        bool found = false;
        for (const SignatureRow& row : rows) {
            const std::type_info* type = classOf(row, kind);
            // typeid on the reference yields the connector's dynamic class, which is what the rows
            // store, rather than ConnectorBase.
            if (type && *type == typeid(connector)) {
                used.insert({row.signature, kind});
                found = true;
            }
        }
        if (!found)
            missing.push_back(demangled(typeid(port)) + "." + behaviour + " (" + kind +
                              "): " + demangled(typeid(connector)));
    };
    for (const auto& port : everyPortClass()) {
        for (const auto& entry : port->behaviours())
            account(*port, entry.name, *entry.connector);
        // These two connectors are members of the port itself and are accounted by name, in
        // addition to what behaviours() lists.
        account(*port, "portConnectionChanging", port->portConnectionChanging);
        account(*port, "portConnectionChanged", port->portConnectionChanged);
    }
    // The lambda runs only when the expectation fails, so the list is built just for the report.
    EXPECT_TRUE(missing.empty()) << [&] {
        std::string text = "behaviours without a catalogue row:\n";
        for (const auto& m : missing)
            text += "  " + m + "\n";
        return text;
    }();

    std::vector<std::string> unused;
    for (const SignatureRow& row : rows) {
        for (char kind : row.kinds) {
            // Rows that name one C++ type are one signature: a use of either counts for both.
            bool isUsed = false;
            // The set orders its entries by type_info address, but one type can have several
            // type_info objects. Comparing the objects by value here makes them count as one.
            for (const auto& u : used)
                isUsed = isUsed || (*u.first == *row.signature && u.second == kind);
            if (!isUsed) unused.push_back(row.text + " (" + kind + ")");
        }
    }
    EXPECT_TRUE(unused.empty()) << [&] {
        std::string text = "catalogue rows that no port class declares:\n";
        for (const auto& u : unused)
            text += "  " + u + "\n";
        return text;
    }();
}

} // namespace
