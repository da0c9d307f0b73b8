#include "plugins/dapval/dap_val_plugin.h"

#include "framework/component/component_registry.h"
#include "framework/component/files_read.h"
#include "framework/util/os.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace {

const vk::PluginParameterRow kParameters[] = {
    {DAPValPlugin::kObjectFile, "object-file", ruravi::REBO_PARAM_STRING, "Object to load", 0, 0, 0, ""},
    {DAPValPlugin::kReadLatency, "read_latency", ruravi::REBO_PARAM_INT, "latency of reads, measured in clock cycles",
     0, 1000, 0, ""},
    {DAPValPlugin::kWriteLatency, "write_latency", ruravi::REBO_PARAM_INT,
     "latency of writes, measured in clock cycles", 0, 1000, 0, ""},
    {DAPValPlugin::kQuantumSize, "quantum_size", ruravi::REBO_PARAM_INT, "size of quantum, measured in clock cycles",
     0, 1000000, 0, ""},
};

// Registration messages: a line on standard error, flushed.
void complain(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

template <class F> dapval::Function entry(F f) {
    return reinterpret_cast<dapval::Function>(f);
}

} // namespace

void DAPValPlugin::buildParameterTable(std::vector<ruravi::REBOParameterInfo_t>& table) {
    vk::addParameterRows(table, kParameters);
}

DAPValPlugin::DAPValPlugin(const char* instanceName, uint32_t numValues, const ruravi::REBOParameterValue_t* values)
    : vk::GenericPlugin(instanceName) {
    for (uint32_t i = 0; values && i < numValues; ++i) {
        const ruravi::REBOParameterValue_t& value = values[i];
        switch (value.parameterID) {
        case kObjectFile:
            objectFile_.assign(value.stringValue, strnlen(value.stringValue, sizeof value.stringValue));
            break;
        case kReadLatency: readLatency_ = uint32_t(value.intValue); break;
        case kWriteLatency: writeLatency_ = uint32_t(value.intValue); break;
        case kQuantumSize: quantumSize_ = uint32_t(value.intValue); break;
        default: break;
        }
    }
}

ruravi::REBOReturn_t DAPValPlugin::RegisterSimulation(ruravi::CAInterface* registry) {
    if (!registry) {
        complain("Received CAInterface NULL pointer.");
        return ruravi::REBO_STATUS_IllegalArgument;
    }
    if (objectFile_.empty()) return ruravi::REBO_STATUS_OK;
    struct stat status;
    if (stat(objectFile_.c_str(), &status) != 0) {
        complain(std::string(GetName()) + ".object-file parameter must be set to a readable file");
        return ruravi::REBO_STATUS_GeneralError;
    }
    // dlopen of a FIFO would wait for a writer for good.
    const std::string notRegular = fs::notRegularFile(objectFile_);
    if (!notRegular.empty()) {
        complain(std::string(GetName()) + ".object-file '" + objectFile_ + "' is " + notRegular);
        return ruravi::REBO_STATUS_GeneralError;
    }
    void* library = fs::dlOpen(objectFile_, false);
    if (!library) {
        complain("Error loading plugin : " + fs::dlError());
        return ruravi::REBO_STATUS_GeneralError;
    }
    // The library stays loaded for the rest of the process, also when it is of no use.
    valInit_ = reinterpret_cast<dapval::ValInit>(fs::dlSym(library, "val_init"));
    if (!valInit_) {
        fs::dlError();
        complain("Cannot locate 'val_init' function in the object file.");
        return ruravi::REBO_STATUS_GeneralError;
    }
    auto* components = static_cast<vk::ComponentRegistry*>(registry->ObtainInterface("vk.ComponentRegistry", 0, nullptr));
    ruravi::CAInterface* port = components ? components->getComponent("DebugAccessPortRegistry") : nullptr;
    dapInterface_ = port ? static_cast<dapval::DebugAccessPortInterface*>(port->ObtainInterface(
                               dapval::DebugAccessPortInterface::kInterfaceName,
                               dapval::DebugAccessPortInterface::kMinimumRevision, nullptr))
                         : nullptr;
    if (!dapInterface_) {
        complain("Model does not have DebugAccessPort interface.");
        return ruravi::REBO_STATUS_GeneralError;
    }
    dapInterface_->registerCallbacks(this, &DAPValPlugin::onStart, &DAPValPlugin::onStop);
    return ruravi::REBO_STATUS_OK;
}

uint32_t DAPValPlugin::onStart(dapval::Access* access, void* context) {
    DAPValPlugin& plugin = self(context);
    plugin.dapAccess_ = access;
    dapval::Function table[dapval::kTableSize];
    std::copy(std::begin(kCallbackTable), std::end(kCallbackTable), table);
    std::fputs("DAPValPlugin starting\n", stderr);
    return plugin.valInit_(context, table);
}

void DAPValPlugin::onStop() {
    std::fputs("DAPValPlugin stopping\n", stderr);
}

void DAPValPlugin::chargeCycles(uint32_t cycles) {
    if (quantumSize_ == 0) return;
    pendingCycles_ += cycles;
    if (pendingCycles_ < quantumSize_) return;
    const uint32_t remainder = pendingCycles_ % quantumSize_;
    dapAccess_->advanceCycles(pendingCycles_ - remainder, remainder, quantumSize_);
    pendingCycles_ = remainder;
}

uint32_t DAPValPlugin::read(void* context, uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint32_t e) {
    DAPValPlugin& plugin = self(context);
    const bool done = plugin.dapAccess_->read(a, b, d, e, c, plugin.accessAttributes_);
    plugin.chargeCycles(plugin.readLatency_);
    return done ? e : 0;
}

uint32_t DAPValPlugin::write(void* context, uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint32_t e) {
    DAPValPlugin& plugin = self(context);
    const bool done = plugin.dapAccess_->write(a, b, d, e, c, plugin.accessAttributes_);
    plugin.chargeCycles(plugin.writeLatency_);
    return done ? e : 0;
}

uint32_t DAPValPlugin::waitOn(void* waitSet, dapval::Condition* const* list, uint32_t count, uint32_t limit,
                              bool charge) {
    const bool woken = dapAccess_->wait(waitSet, limit);
    dapInterface_->releaseWaitSet(waitSet);
    if (woken)
        for (uint32_t i = 0; i < count; ++i)
            if (list[i]->isSatisfied()) {
                if (charge) chargeCycles(uint32_t(std::min<uint64_t>(uint64_t(i + 1) * readLatency_, limit)));
                return i;
            }
    chargeCycles(limit);
    return ~0u;
}

// Kind 0: entry 2, 1: entry 3, 2: entry 16 (no time charged on success).
template <int Kind>
uint32_t DAPValPlugin::wait(void* context, dapval::Condition* const* list, uint32_t count, uint32_t limit,
                            uint64_t d, uint64_t e) {
    DAPValPlugin& plugin = self(context);
    dapval::DebugAccessPortInterface& port = *plugin.dapInterface_;
    void* waitSet = Kind == 0   ? port.makeWaitSetB(list, count, limit, d, e)
                    : Kind == 1 ? port.makeWaitSetA(list, count, limit, d, e)
                                : port.makeWaitSetC(list, count, limit, d, e);
    return plugin.waitOn(waitSet, list, count, limit, Kind != 2);
}

uint32_t DAPValPlugin::attributedAccess(void* context, uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    DAPValPlugin& plugin = self(context);
    return plugin.dapInterface_->attributedAccess(a, b, 32, c, d, plugin.accessAttributes_);
}

void* DAPValPlugin::makeWaitSetA(void* context, dapval::Condition* const* list, uint32_t count, uint32_t limit,
                                 uint64_t d, uint64_t e) {
    return self(context).dapInterface_->makeWaitSetA(list, count, limit, d, e);
}

void* DAPValPlugin::makeWaitSetB(void* context, dapval::Condition* const* list, uint32_t count, uint32_t limit,
                                 uint64_t d, uint64_t e) {
    return self(context).dapInterface_->makeWaitSetB(list, count, limit, d, e);
}

uint32_t DAPValPlugin::countElements(void*, dapval::ElementList* object) {
    uint32_t n = 0;
    while (object->getElement(n, 0, 0))
        ++n;
    return n;
}

void* DAPValPlugin::element(void*, dapval::ElementList* object, uint32_t index, uint64_t x, uint64_t y) {
    return object->getElement(index, x, y);
}

uint32_t DAPValPlugin::isSatisfied(void*, dapval::Condition* condition) {
    return condition->isSatisfied() ? 1 : 0;
}

uint32_t DAPValPlugin::releaseWaitSet(void* context, void* waitSet) {
    return self(context).dapInterface_->releaseWaitSet(waitSet);
}

uint32_t DAPValPlugin::entries(void* context, dapval::EntryRecord* records, uint32_t capacity) {
    dapval::DebugAccessPortInterface& port = *self(context).dapInterface_;
    const uint32_t n = port.getEntryCount();
    for (uint32_t i = 0; i < n && i < capacity; ++i)
        records[i] = dapval::EntryRecord{port.hasEntry(i) ? port.getEntryValue(i) : ~uint64_t(0), i, 0};
    return n;
}

void DAPValPlugin::print(void*, const char* text) {
    std::printf("%s\n", text ? text : "");
}

void DAPValPlugin::nothing(void*) {}

template <int Byte> void DAPValPlugin::setAttribute(void* context, uint32_t flag) {
    self(context).accessAttributes_[Byte] = flag != 0;
}

void DAPValPlugin::setAttributes13(void* context, uint32_t flag1, uint32_t flag2) {
    self(context).accessAttributes_[1] = flag1 != 0;
    self(context).accessAttributes_[3] = flag2 != 0;
}

const dapval::Function DAPValPlugin::kCallbackTable[dapval::kTableSize] = {
    entry(&read),           entry(&write),          entry(&wait<0>),           entry(&wait<1>),
    entry(&attributedAccess), entry(&makeWaitSetA), entry(&makeWaitSetB),      entry(&countElements),
    entry(&element),        entry(&isSatisfied),    entry(&releaseWaitSet),    entry(&entries),
    entry(&print),          entry(&nothing),        entry(&setAttribute<1>),   entry(&setAttribute<2>),
    entry(&wait<2>),        entry(&setAttribute<0>), entry(&setAttributes13),
};

namespace {
vk::GenericPluginFactory<DAPValPlugin> g_factory;

// Known before any instance loads it (a parameter listing makes none): no output may write onto it.
const bool kObjectFileNamedByParameters =
    (vk::registerParameterFiles("DAPValPlugin_GetCAInterface",
                                [](const vk::Params& parameters) -> std::vector<vk::ParameterFile> {
                                    return {{"object-file", parameters.text("object-file")}};
                                }),
     true);
} // namespace

extern "C" __attribute__((visibility("default"))) ruravi::CAInterface* DAPValPlugin_GetCAInterface() {
    return &g_factory;
}
