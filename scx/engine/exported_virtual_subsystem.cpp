#include "scx/engine/exported_virtual_subsystem.h"

#include "framework/component/component_factory.h"
#include "framework/component/parameter_check.h"
#include "framework/component/parameter_info.h"
#include "framework/component/rebo.h"
#include "framework/component/stop_request.h"
#include "framework/util/glob_match.h"
#include "framework/util/string_conversions.h"
#include "scx/engine/engine_internal.h"
#include "scx/engine/simconfig.h"
#include "scx/engine/simulation_engine.h"
#include "scx/host/report_handler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace scx {

namespace {

// Pieces of a --data file: few writes, and a buffer small enough to stay in the cache.
constexpr size_t kDataChunk = 64 << 10;

#define EVS_LOAD_FAILED(type, ...) reportLoadFailure(type, __LINE__, __VA_ARGS__)

ruravi::REBO* obtainRebo(const vk::CAInterfaceMap& map, const std::string& key) {
    auto entry = map.find(key);
    if (entry == map.end() || !entry->second) return nullptr;
    return static_cast<ruravi::REBO*>(
        entry->second->ObtainInterface(ruravi::REBO::kInterfaceName, 0, nullptr));
}

// The whole text is a number for vk::parseInteger.
bool parseWholeNumber(const std::string& text, uint64_t& value) {
    if (text.empty()) return false;
    const char* end = nullptr;
    value = static_cast<uint64_t>(vk::parseInteger(text.c_str(), &end));
    return end && end != text.c_str() && *end == '\0';
}

void clearFeatures(ruravi::REBOTargetFeatures_t& features) {
    std::memset(&features, 0, sizeof features);
    features.nPCRegNum = 0xFFFFFFFFu;
}

} // namespace

ExportedVirtualSubsystem::ExportedVirtualSubsystem(const std::string& name, vk::ComponentFactory* factory)
    : vk::ComponentWithPorts(name), m_engine(SimulationEngine::instance()), m_factory(factory) {
    EVS_TRACE("ExportedVirtualSubsystem(name='%s')", getName().c_str());
    if (!factory)
        scx_get_report_handler()->report_fatal("factory pointer must not be NULL", engine_internal::kEvsFile,
                                               __LINE__, "%s", getName().c_str());
    vk::ConnectorBase::addBehaviourFor(m_controlPort.quit, this, &ExportedVirtualSubsystem::controlPortQuit);
    vk::ConnectorBase::addBehaviourFor(m_controlPort.message, this,
                                       &ExportedVirtualSubsystem::controlPortMessage);
    vk::ConnectorBase::addBehaviourFor(m_controlPort.idle, this, &ExportedVirtualSubsystem::controlPortIdle);
    publishPeerPort("$control", &m_controlPort);
    buildParameterTables();
    m_engine->registerSubsystem(this);
}

ExportedVirtualSubsystem::~ExportedVirtualSubsystem() {
    EVS_TRACE("~ExportedVirtualSubsystem('%s')", getName().c_str());
    m_engine->unregisterSubsystem(this);
    if (m_started && !m_terminated) {
        disconnect();
        terminate();
    }
    if (m_topComponent) {
        m_controlPort.disconnectAll();
        if (scx_models_left_to_process_exit()) {
            // Still reachable, so that a leak check at the process's end does not count it.
            static std::vector<vk::ComponentBase*>* const leftToExit = new std::vector<vk::ComponentBase*>;
            leftToExit->push_back(m_topComponent);
        } else {
            delete m_topComponent;
        }
        m_topComponent = nullptr;
    }
    if (m_factory) m_factory->release();
    m_factory = nullptr;
}

void ExportedVirtualSubsystem::instantiate() {
    EVS_TRACE("instantiate('%s')", getName().c_str());
    if (!m_factory || m_topComponent) return;
    if (!resolveDependentParameters()) return;
    m_topComponent = m_factory->instantiate(getName(), m_engine->getSimulationContext(), m_staticParameters);
    if (!m_topComponent) {
        scx_get_report_handler()->report_fatal("instantiate() failed", engine_internal::kEvsFile, __LINE__,
                                               "%s", getName().c_str());
        return;
    }
    m_controlPort.connect(m_topComponent->findPort("$control"));
    if (!m_controlPort.getProperty.isUnbound() && m_controlPort.getProperty("is_single_stepped") == "1")
        return;
    char version[64] = {0};
    const size_t length = confstr(_CS_GNU_LIBPTHREAD_VERSION, version, sizeof version);
    if (length == 0 || std::strncmp(version, "NPTL", 4) != 0)
        scx_get_report_handler()->report_fatal("the pthreads library on this Linux system is not compatible "
                                               "with KOR Velora: the 'NPTL' version of "
                                               "pthreads is required.",
                                               engine_internal::kEvsFile, __LINE__, "%s", "");
}

void ExportedVirtualSubsystem::configure() {
    EVS_TRACE("configure('%s')", getName().c_str());
    if (!m_controlPort.configure.isUnbound()) m_controlPort.configure(m_staticParameters);
}

void ExportedVirtualSubsystem::init() {
    EVS_TRACE("init('%s')", getName().c_str());
    if (!m_controlPort.init.isUnbound()) m_controlPort.init();
}

void ExportedVirtualSubsystem::interconnect() {
    EVS_TRACE("interconnect('%s')", getName().c_str());
    if (!m_controlPort.interconnect.isUnbound()) m_controlPort.interconnect();
}

void ExportedVirtualSubsystem::populateReboMap() {
    EVS_TRACE("populateReboMap('%s')", getName().c_str());
    if (!m_controlPort.populateREBOMap.isUnbound()) m_controlPort.populateREBOMap(m_reboMap, std::string());
    offerParameterTables();
    for (const auto& entry : m_reboMap)
        EVS_TRACE("populateReboMap('%s'): '%s'=%p", getName().c_str(), entry.first.c_str(),
                  static_cast<void*>(entry.second));
}

void ExportedVirtualSubsystem::reset() {
    EVS_TRACE("reset('%s')", getName().c_str());
    if (!m_controlPort.reset.isUnbound()) m_controlPort.reset(0);
    m_started = true;
}

void ExportedVirtualSubsystem::interrupt() {
    EVS_TRACE("interrupt('%s')", getName().c_str());
    if (!m_controlPort.interrupt.isUnbound()) m_controlPort.interrupt();
}

void ExportedVirtualSubsystem::disconnect() {
    EVS_TRACE("disconnect('%s')", getName().c_str());
    if (!m_controlPort.disconnectComponent.isUnbound()) m_controlPort.disconnectComponent();
}

void ExportedVirtualSubsystem::terminate() {
    EVS_TRACE("terminate('%s')", getName().c_str());
    m_terminated = true;
    if (!m_controlPort.terminate.isUnbound()) m_controlPort.terminate();
}

void ExportedVirtualSubsystem::processIdle() {
    if (!m_controlPort.idle.isUnbound()) m_controlPort.idle();
}

void ExportedVirtualSubsystem::controlPortQuit() {
    EVS_TRACE("controlPortQuit('%s')", getName().c_str());
    m_engine->shutdown();
}

void ExportedVirtualSubsystem::controlPortMessage(const std::string& text, int severity) {
    EVS_TRACE("controlPortMessage('%s')", getName().c_str());
    std::string message = text;
    if (!message.empty() && message.back() == '\n') message.pop_back();
    m_engine->setInControlMessage(true);
    try {
        m_engine->message(message, severity);
        m_engine->setInControlMessage(false);
    } catch (...) {
        m_engine->setInControlMessage(false);
        const char* prefix = "";
        switch (severity) {
        case 0:
            prefix = "WARNING: ";
            break;
        case 1:
            prefix = "INFO: ";
            break;
        case 2:
            prefix = "DEBUG: ";
            break;
        case -1:
            prefix = "ERROR: ";
            break;
        case -2:
            prefix = "FATAL ERROR: ";
            break;
        default:
            break;
        }
        std::cout << prefix << message << std::endl;
        if (severity == -2) m_engine->shutdown();
    }
}

void ExportedVirtualSubsystem::controlPortIdle() {
    m_engine->processDebug();
}

uint32_t ExportedVirtualSubsystem::getNumParameterGroups() {
    return m_factory ? m_factory->getNumParameterGroups() : 0;
}

vk::ParameterGroup* ExportedVirtualSubsystem::getParameterGroup(uint32_t index) {
    return m_factory ? m_factory->getParameterGroup(index) : nullptr;
}

vk::ParameterGroup* ExportedVirtualSubsystem::getParameterGroup(const std::string& path) {
    return m_factory ? m_factory->getParameterGroup(path) : nullptr;
}

std::string ExportedVirtualSubsystem::instancePrefix() const {
    return getName() + ".";
}

std::list<std::string> ExportedVirtualSubsystem::resolveInstances(const std::string& pattern,
                                                                  bool* malformed) {
    std::list<std::string> names;
    const std::string prefix = instancePrefix();
    if (pattern.find('*') == std::string::npos) {
        if (m_reboMap.count(prefix + pattern)) names.push_back(pattern);
        return names;
    }
    const uint32_t groups = getNumParameterGroups();
    for (uint32_t index = 0; index < groups; ++index) {
        vk::ParameterGroup* group = getParameterGroup(index);
        if (!group || !group->targetInfo || !group->targetInfo->executesSoftware) continue;
        bool match = false;
        try {
            match = GlobStyleMatch(pattern, group->path);
        } catch (const std::runtime_error& error) {
            // A malformed pattern selects nothing; the run fails with the reason instead of the
            // exception leaving the simulation kernel.
            scx_get_report_handler()->report_error("invalid instance pattern", engine_internal::kEvsFile,
                                                   __LINE__, "'%s%s': %s", prefix.c_str(), pattern.c_str(),
                                                   error.what());
            if (malformed) *malformed = true;
            return {};
        }
        if (match && m_reboMap.count(prefix + group->path)) names.push_back(group->path);
    }
    return names;
}

void ExportedVirtualSubsystem::reportLoadFailure(const char* type, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    scx_report_handler_if* handler = scx_get_report_handler();
    if (!m_loadingQueued) {
        handler->report_warning(type, engine_internal::kEvsFile, line, "%s", text.data());
        return;
    }
    handler->report_error(type, engine_internal::kEvsFile, line, "%s", text.data());
    m_engine->failBeforeStart();
}

void ExportedVirtualSubsystem::loadApplication(const std::string& instance, const std::string& file) {
    if (!m_started) {
        m_pendingApplications.push_back({instance, file});
        return;
    }
    const std::string subsystemName = getName();
    const char* subsystem = subsystemName.c_str();
    EVS_TRACE("loadApplication('%s.%s', '%s')", subsystem, instance.c_str(), file.c_str());
    bool malformed = false;
    const std::list<std::string> names = resolveInstances(instance, &malformed);
    if (names.empty()) {
        if (instance != "*" && !malformed)
            EVS_WARN("target instance not found", "'%s.%s' (application: '%s')", subsystem, instance.c_str(),
                     file.c_str());
        return;
    }
    ruravi::REBOReg_t pc;
    std::memset(&pc, 0, sizeof pc);
    bool first = true;
    for (const std::string& name : names) {
        if (m_engine->isShutdown()) return;
        ruravi::REBO* rebo = obtainRebo(m_reboMap, instancePrefix() + name);
        if (!rebo) {
            EVS_WARN("target instance not found", "'%s.%s' (application: '%s')", subsystem, instance.c_str(),
                     file.c_str());
            return;
        }
        if (first) {
            first = false;
            const std::string command = "LoadApp:" + file;
            char response[1024] = {0};
            if (rebo->REBOXfaceBypass(static_cast<uint32_t>(command.size() + 1), command.c_str(),
                                      sizeof response, response) != ruravi::REBO_STATUS_OK) {
                std::string error;
                if (vk::fetchGrowingText(rebo, error) != ruravi::REBO_STATUS_OK) error = "Unknown Error";
                // The object loader's messages name the file already.
                if (error.find(file) != std::string::npos)
                    EVS_LOAD_FAILED("load application failed", "instance '%s.%s':\n%s", subsystem,
                                    name.c_str(), error.c_str());
                else
                    EVS_LOAD_FAILED("load application failed", "'%s' (instance '%s.%s'):\n%s", file.c_str(),
                                    subsystem, name.c_str(), error.c_str());
                return;
            }
            EVS_TRACE("loadApplication(): '%s' on '%s.%s' done", command.c_str(), subsystem, name.c_str());
            if (names.size() == 1) continue;
            ruravi::REBOTargetFeatures_t features;
            clearFeatures(features);
            if (rebo->REBOXfaceGetFeatures(&features) != ruravi::REBO_STATUS_OK) {
                EVS_LOAD_FAILED("load application failed",
                                "'%s' (instance '%s.%s'): cannot retrieve PC register", file.c_str(),
                                subsystem, name.c_str());
                return;
            }
            pc.regNumber = features.nPCRegNum;
            uint32_t read = 0;
            if (rebo->REBORegRead(1, &pc, &read, false) != ruravi::REBO_STATUS_OK || read != 1) {
                EVS_LOAD_FAILED("load application failed", "'%s' (instance '%s.%s'): cannot read PC",
                                file.c_str(), subsystem, name.c_str());
                return;
            }
            m_engine->processIdle();
            continue;
        }
        ruravi::REBOReg_t value = pc;
        uint32_t written = 0;
        if (rebo->REBORegWrite(1, &value, &written, false) != ruravi::REBO_STATUS_OK || written != 1) {
            EVS_LOAD_FAILED("load application failed", "'%s' (instance '%s.%s'): cannot write PC",
                            file.c_str(), subsystem, name.c_str());
            return;
        }
        uint64_t address = 0;
        std::memcpy(&address, pc.bytes, sizeof address);
        EVS_TRACE("loadApplication(): PC set to 0x%08llX on '%s.%s'",
                  static_cast<unsigned long long>(address), subsystem, name.c_str());
        m_engine->processIdle();
    }
}

void ExportedVirtualSubsystem::loadData(const std::string& instance, const std::string& file,
                                        const std::string& address) {
    if (!m_started) {
        m_pendingData.push_back({instance, file, address});
        return;
    }
    const std::string subsystemName = getName();
    const char* subsystem = subsystemName.c_str();
    EVS_TRACE("loadData('%s.%s', '%s', '%s')", subsystem, instance.c_str(), file.c_str(), address.c_str());
    bool malformed = false;
    const std::list<std::string> names = resolveInstances(instance, &malformed);
    if (names.empty()) {
        if (instance != "*" && !malformed)
            EVS_LOAD_FAILED("target instance not found", "'%s.%s' (data: '%s')", subsystem, instance.c_str(),
                     file.c_str());
        return;
    }
    const std::string& name = names.front();
    ruravi::REBO* rebo = obtainRebo(m_reboMap, instancePrefix() + name);
    if (!rebo) {
        EVS_LOAD_FAILED("target instance not found", "'%s.%s' (data: '%s')", subsystem, instance.c_str(),
                 file.c_str());
        return;
    }
    ruravi::REBOTargetFeatures_t features;
    clearFeatures(features);
    if (rebo->REBOXfaceGetFeatures(&features) != ruravi::REBO_STATUS_OK) {
        EVS_LOAD_FAILED("load data failed", "'%s': instance not found: '%s.%s'", file.c_str(), subsystem,
                 name.c_str());
        return;
    }
    if (features.nrMemSpaces == 0) {
        EVS_LOAD_FAILED("load data failed", "'%s': instance '%s.%s' has no memory", file.c_str(), subsystem,
                 name.c_str());
        return;
    }
    uint32_t spaceId = 0;
    std::string addressText = address;
    // The spaces also tell their last addresses: the data must end at or below the chosen one's.
    // Only a space named by the address must be found among them.
    const size_t colon = address.find(':');
    std::vector<ruravi::REBOMemSpaceInfo_t> spaces(features.nrMemSpaces);
    uint32_t count = 0;
    const bool listed =
        rebo->REBOMemGetSpaces(0, features.nrMemSpaces, &count, spaces.data()) == ruravi::REBO_STATUS_OK;
    if (colon != std::string::npos && !listed) {
        EVS_LOAD_FAILED("load data failed", "'%s': instance '%s.%s' has no memory spaces", file.c_str(),
                        subsystem, name.c_str());
        return;
    }
    if (colon != std::string::npos && count != features.nrMemSpaces) {
        EVS_LOAD_FAILED("load data failed",
                        "'%s': instance '%s.%s' reported %u memory spaces while %u was expected", file.c_str(),
                        subsystem, name.c_str(), count, features.nrMemSpaces);
        return;
    }
    if (!listed || count != features.nrMemSpaces) spaces.clear();
    if (colon != std::string::npos) {
        const std::string spaceText = address.substr(0, colon);
        addressText = address.substr(colon + 1);
        uint64_t spaceNumber = 0;
        const bool numeric = parseWholeNumber(spaceText, spaceNumber);
        const ruravi::REBOMemSpaceInfo_t* found = nullptr;
        for (const auto& space : spaces) {
            const std::string spaceName(space.memSpaceName,
                                        strnlen(space.memSpaceName, sizeof space.memSpaceName));
            if (spaceName == spaceText || (numeric && space.memSpaceId == spaceNumber)) {
                found = &space;
                break;
            }
        }
        if (!found) {
            EVS_LOAD_FAILED("load data failed", "'%s': instance '%s.%s': memory space not found: '%s'", file.c_str(),
                     subsystem, name.c_str(), spaceText.c_str());
            return;
        }
        spaceId = found->memSpaceId;
    }
    // 0: the space does not tell; the bytes must still not wrap past the top of the address space.
    uint64_t lastAddress = ~uint64_t(0);
    std::string spaceName;
    for (const auto& space : spaces)
        if (space.memSpaceId == spaceId) {
            if (space.maxAddress != 0) lastAddress = space.maxAddress;
            spaceName.assign(space.memSpaceName, strnlen(space.memSpaceName, sizeof space.memSpaceName));
            break;
        }
    uint64_t target = 0;
    if (!engine_internal::parseAddressText(addressText, target)) {
        EVS_LOAD_FAILED("load data failed", "'%s': invalid address value '%s'", file.c_str(), addressText.c_str());
        return;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> input(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!input) {
        EVS_LOAD_FAILED("load data failed", "'%s': cannot open file", file.c_str());
        return;
    }
    // Refused whole, nothing written, like a dump of such a range.
    auto beyondTheEnd = [&](uint64_t at, uint64_t bytes) {
        if (bytes == 0 || (at <= lastAddress && bytes - 1 <= lastAddress - at)) return false;
        EVS_LOAD_FAILED("load data failed",
                        "'%s': instance '%s.%s': 0x%llx bytes at 0x%llx go past the last address 0x%llx of memory "
                        "space '%s'",
                        file.c_str(), subsystem, name.c_str(), static_cast<unsigned long long>(bytes),
                        static_cast<unsigned long long>(at), static_cast<unsigned long long>(lastAddress),
                        spaceName.c_str());
        return true;
    };
    struct stat info;
    const bool regular = ::fstat(fileno(input.get()), &info) == 0 && S_ISREG(info.st_mode);
    if (regular && beyondTheEnd(target, static_cast<uint64_t>(info.st_size))) return;
    const uint64_t expected = regular ? static_cast<uint64_t>(info.st_size) : 0;
    uint64_t loaded = 0;
    bool ended = false; // at the end of the file, or failed (reported)
    std::vector<uint8_t> buffer(kDataChunk);
    while (!ended && !m_engine->isShutdown() && !scx_stop_signal_received()) {
        size_t got = 0;
        while (got < kDataChunk) {
            const ssize_t read = ::read(fileno(input.get()), buffer.data() + got, kDataChunk - got);
            if (read < 0 && errno == EINTR) continue;
            if (read < 0) {
                // A directory opens, and only the read tells.
                EVS_LOAD_FAILED("load data failed", "'%s': cannot read file: %s", file.c_str(),
                                std::strerror(errno));
                return;
            }
            if (read == 0) break;
            got += static_cast<size_t>(read);
        }
        ended = got != kDataChunk;
        if (got == 0) break;
        // A file that grows, or no regular file, is checked as it is read.
        if (beyondTheEnd(target, got)) return;
        ruravi::REBOAddrComplete_t where;
        std::memset(&where, 0, sizeof where);
        where.overlay = 0;
        where.location.space = spaceId;
        where.location.addr = target;
        uint32_t written = 0;
        if (rebo->REBOMemWrite(where, static_cast<uint32_t>(got), 1, buffer.data(), &written, false) !=
                ruravi::REBO_STATUS_OK ||
            written < got) {
            EVS_LOAD_FAILED("load data failed",
                     "'%s': instance '%s.%s': error writing to memory at address 0x%08llX", file.c_str(),
                     subsystem, name.c_str(), static_cast<unsigned long long>(target));
            return;
        }
        m_engine->processIdle();
        target += got;
        loaded += got;
    }
    // Memory holding part of the file would pass for the file.
    if (!ended) {
        m_engine->withholdOutputs();
        if (scx_stop_signal_received()) {
            vk::noteLoadCutByStop();
            EVS_LOAD_FAILED("load data failed", "'%s': load stopped by a signal after 0x%llx bytes", file.c_str(),
                            static_cast<unsigned long long>(loaded));
        }
        return;
    }
    if (regular && loaded < expected) {
        m_engine->withholdOutputs();
        EVS_LOAD_FAILED("load data failed",
                        "'%s': the file became shorter while it was loaded (%llu bytes when opened, %llu read)",
                        file.c_str(), static_cast<unsigned long long>(expected),
                        static_cast<unsigned long long>(loaded));
        return;
    }
    input.reset();
    EVS_TRACE("loadData(): REBOMemWrite on '%s.%s' done", subsystem, instance.c_str());
}

void ExportedVirtualSubsystem::loadPendingApplicationsAndData() {
    if (!m_started || m_terminated) return;
    EVS_TRACE("loadPendingApplicationsAndData('%s')", getName().c_str());
    std::vector<PendingApplication> applications;
    applications.swap(m_pendingApplications);
    m_loadingQueued = true;
    for (const auto& request : applications) {
        if (m_engine->isShutdown()) break;
        loadApplication(request.instance, request.file);
    }
    std::vector<PendingData> data;
    data.swap(m_pendingData);
    for (const auto& request : data) {
        if (m_engine->isShutdown()) break;
        loadData(request.instance, request.file, request.address);
    }
    m_loadingQueued = false;
}

} // namespace scx
