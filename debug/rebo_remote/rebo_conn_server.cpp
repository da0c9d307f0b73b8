#include "debug/rebo_remote/rebo_conn_server.h"

#include "debug/rebo_remote/conn_server.h"
#include "debug/rebo_remote/rebo_comm_log.h"
#include "framework/component/parameter_info.h"
#include "framework/component/rebo_simulation.h"
#include "framework/util/environment.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace ruravi {

namespace {

struct RequestName {
    uint32_t id;
    const char* name;
};

const RequestName kRequestNames[] = {
    {REBO_CONN_GET_TARGETS_SHORT, "REBO_CONN_GET_TARGETS"},
    {REBO_CONN_GET_TARGETS_DESCRIBED, "REBO_CONN_GET_TARGETS"},
    {REBO_CONN_HEARTBEAT, "REBO_CONN_HEARTBEAT"},
    {REBO_CONN_GET_TARGETS_PORT, "REBO_CONN_GET_TARGETS"},
    {REBO_CONN_SHUTDOWN, "REBO_CONN_SHUTDOWN"},
    {REBO_CONN_GET_TARGETS_OWN_PORT, "REBO_CONN_GET_TARGETS"},
    {REBO_CONN_GET_FEATURES, "REBO_CONN_GET_FEATURES"},
    {REBO_CONN_GET_FACTORIES, "REBO_CONN_GET_FACTORIES"},
};

const char* requestName(uint32_t id) {
    for (const RequestName& row : kRequestNames)
        if (row.id == id) return row.name;
    return nullptr;
}

constexpr uint32_t kFactoryPage = 100;
constexpr int32_t kLongNames = 1024;
// The widest target description: four name texts at the longest limit, two capped texts, the
// counted system description and the numbers.
constexpr size_t kDescriptionBound = 4 + 4 * kLongNames + 2 * kREBOTextCap + 4 + 1 + 4 + 4 + kREBOTextCap;

// A text field of a description record, which its filler may have left without a NUL.
std::string field(const char* text) {
    return std::string(text, strnlen(text, REBOTargetInfo_t::kTextSize));
}

// The first 10 characters, "...", and the last limit - 14: limit - 1 characters in all.
std::string abbreviated(const std::string& name, int32_t limit) {
    if (limit < 15 || name.size() < size_t(limit)) return name;
    return name.substr(0, 10) + "..." + name.substr(name.size() - size_t(limit - 14));
}

struct FactoryTable {
    std::mutex mutex;
    std::map<CAInterface*, uint64_t> ids;
    std::map<uint64_t, CAInterface*> factories;
};

FactoryTable& factoryTable() {
    static FactoryTable table;
    return table;
}

} // namespace

uint64_t reboFactoryId(CAInterface* factory) {
    FactoryTable& table = factoryTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto found = table.ids.find(factory);
    if (found != table.ids.end()) return found->second;
    const uint64_t id = table.ids.size() + 1;
    table.ids.emplace(factory, id);
    table.factories.emplace(id, factory);
    return id;
}

CAInterface* reboFactoryById(uint64_t id) {
    FactoryTable& table = factoryTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto found = table.factories.find(id);
    return found == table.factories.end() ? nullptr : found->second;
}

REBOConnServer::REBOConnServer(const PortMapDatabase& portMap, REBORegistry* registry)
    : portMap_(portMap), registry_(registry) {
    std::string text;
    if (VLEnvironmentVariables::try_get_env("REBOCONNSERVER_DEBUG", text)) {
        debugLevel_ = int(std::strtol(text.c_str(), nullptr, 10));
        rebocomm::printText("REBOConnServer: enable debug messages (vlevel=%d).\n", debugLevel_);
    }
}

std::vector<REBOConnServer::Factory> REBOConnServer::listFactories() {
    std::vector<Factory> out;
    REBOBroker* broker = registry_ ? registry_->getBroker() : nullptr;
    if (!broker) return out;
    std::vector<REBOSimulationFactory_t> places(kFactoryPage);
    uint32_t start = 0;
    for (;;) {
        uint32_t count = 0;
        if (broker->GetSimulationFactories(start, kFactoryPage, places.data(), &count) != REBO_STATUS_OK ||
            count == 0)
            break;
        if (count > kFactoryPage) count = kFactoryPage;
        for (uint32_t i = 0; i < count; ++i) {
            const REBOSimulationFactory_t& place = places[i];
            // A place without a factory names nothing a later call could use.
            if (!place.factory) continue;
            out.push_back(Factory{reboFactoryId(place.factory), place.name ? place.name : "",
                                  place.description ? place.description : ""});
        }
        start += count;
        if (count < kFactoryPage) break;
    }
    return out;
}

size_t REBOConnServer::replyBound(const std::vector<Factory>& factories) const {
    size_t bound = 64 + portMap_.hostname().size() + portMap_.workingDirectory().size() + portMap_.user().size() +
                   portMap_.startTime().size() + portMap_.simulatorType().size() + 32;
    for (const auto& entry : portMap_.entries())
        bound += entry->id().size() + entry->type().size() + 6 + kDescriptionBound;
    for (const Factory& f : factories)
        bound += 8 + 4 + f.name.size() + 1 + 4 + f.description.size() + 1;
    return bound;
}

void REBOConnServer::writeProcessHeader(REBOWriter& w) {
    encoder_.encodeU32(w, portMapNumber(portMap_.pid()));
    for (const std::string* text : {&portMap_.hostname(), &portMap_.workingDirectory(), &portMap_.user(),
                                    &portMap_.startTime(), &portMap_.simulatorType()})
        encoder_.encodeCString(w, text->c_str());
    encoder_.encodeU32(w, uint32_t(portMap_.entries().size()));
}

void REBOConnServer::writeEntry(REBOWriter& w, const PortMapEntry& entry) {
    encoder_.encodeCString(w, entry.id().c_str());
    encoder_.encodeCString(w, entry.type().c_str());
    encoder_.encodeU32(w, portMapNumber(entry.port()));
}

void REBOConnServer::writeTargetDescription(REBOWriter& w, const PortMapEntry& entry, bool ownPort) {
    REBOTargetInfo_t info;
    if (REBOHostInterface* host = registry_ ? registry_->getHostInterface() : nullptr) host->getTargetInfo(entry, &info);
    const int32_t limit = encoder_.stringSize();
    encoder_.encodeU32(w, ownPort ? uint32_t(ConnServer::getInstance()->getPort()) : portMapNumber(entry.port()));
    encoder_.encodeStringN(w, field(info.targetName).c_str(), limit);
    encoder_.encodeStringN(w, abbreviated(field(info.instanceName), limit).c_str(), limit);
    encoder_.encodeCappedString(w, field(info.version).c_str());
    encoder_.encodeCappedString(w, field(info.description).c_str());
    encoder_.encodeStringN(w, field(info.componentType).c_str(), limit);
    encoder_.encodeU32(w, info.numberOfParameters);
    encoder_.encodeU8(w, info.executesSoftware);
    encoder_.encodeU32(w, info.isHardwareModel);
    encoder_.encodeStringN(w, field(info.systemName).c_str(), limit);
    encoder_.encodeString(w, field(info.systemDescription).c_str());
}

void REBOConnServer::writeShortTargets(REBOWriter& w) {
    writeProcessHeader(w);
    for (const auto& entry : portMap_.entries())
        writeEntry(w, *entry);
}

void REBOConnServer::writeDescribedTargets(REBOWriter& w, bool ownPort) {
    writeProcessHeader(w);
    for (const auto& entry : portMap_.entries())
        writeTargetDescription(w, *entry, ownPort);
}

std::vector<uint8_t> REBOConnServer::handleRequest(const uint8_t* request, uint32_t size) {
    REBOReader r(request, size);
    uint32_t type = 0, id = 0, flag = 0;
    encoder_.decodeU32(r, type);
    encoder_.decodeU32(r, id);
    const char* name = r.ok() ? requestName(id) : nullptr;
    if (name && id == REBO_CONN_GET_TARGETS_OWN_PORT && !encoder_.decodeU32(r, flag)) name = nullptr;
    if (debugLevel_ != 0) {
        if (name)
            rebocomm::printText("REBOConnServer::handleRequest: %s\n", name);
        else
            rebocomm::printText("REBOConnServer::handleRequest: invalid request id '%d'\n", int(id));
    }

    const std::vector<Factory> factories = name && id == REBO_CONN_GET_FACTORIES ? listFactories()
                                                                                 : std::vector<Factory>();
    std::vector<uint8_t> reply(replyBound(factories));
    REBOWriter w(reply.data(), reply.size());
    encoder_.encodeU32(w, 0);
    if (!name) {
        encoder_.encodeU32(w, id);
        encoder_.encodeStatus(w, REBO_STATUS_UnknownCommand);
    } else if (id == REBO_CONN_GET_TARGETS_OWN_PORT && flag == 0) {
        encoder_.encodeU32(w, REBO_CONN_GET_TARGETS_LONG_NAMES);
        encoder_.setVersion(0x70000);
        writeDescribedTargets(w, true);
        encoder_.setVersion(kREBOInitialVersion);
        encoder_.encodeStatus(w, REBO_STATUS_OK);
    } else {
        encoder_.encodeU32(w, id);
        switch (id) {
        case REBO_CONN_GET_TARGETS_SHORT:
            writeShortTargets(w);
            break;
        case REBO_CONN_GET_TARGETS_DESCRIBED:
            writeDescribedTargets(w, false);
            break;
        case REBO_CONN_GET_TARGETS_PORT:
            writeProcessHeader(w);
            encoder_.encodeU32(w, uint32_t(reboServerPort()));
            break;
        case REBO_CONN_GET_TARGETS_OWN_PORT:
            writeDescribedTargets(w, true);
            break;
        case REBO_CONN_GET_FEATURES:
            encoder_.encodeString(w, registry_ && registry_->getBroker() ? "SUPPORTS_REBO20_FACTORY" : "");
            break;
        case REBO_CONN_GET_FACTORIES:
            for (const Factory& f : factories) {
                encoder_.encodeU64(w, f.id);
                encoder_.encodeString(w, f.name.c_str());
                encoder_.encodeString(w, f.description.c_str());
            }
            encoder_.encodeU64(w, 0);
            break;
        default: // heartbeat, shut-down: the status alone
            break;
        }
        if (id != REBO_CONN_GET_FEATURES && id != REBO_CONN_GET_FACTORIES) encoder_.encodeStatus(w, REBO_STATUS_OK);
    }
    reply.resize(w.ok() ? w.position() : 0);
    if (name && id == REBO_CONN_SHUTDOWN && registry_)
        if (REBOHostInterface* host = registry_->getHostInterface()) host->simulationReleased(false);
    return reply;
}

} // namespace ruravi
