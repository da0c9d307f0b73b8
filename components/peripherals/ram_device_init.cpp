/*
 * Describes the RAM device to the component framework and ties its parts together. The constructor
 * binds the parameters and wires the child slave; onInit() then hands fill words, access range and
 * options to that slave and publishes a checkpoint object, which onTerminate() withdraws. Debug
 * reads, debug writes and the copy registers go through current(), so they use the size parameter
 * as it stands at that moment. The slave's control port is used twice: by contents_ for host
 * storage and by control_ for setup.
 */
#include "components/peripherals/ram_device_init.h"

#include "debug/rebo/parameter_records.h"
#include "generated/generated_debug.h"
#include "generated/parameter_filters.h"
#include "pv/slave_memory.h"
#include "pv/slave_memory_checkpoint.h"

#include <limits>
#include <string>
#include <vector>

namespace Validation_Pexacore_NMS {

namespace {

// The full signed range is allowed because size() reads the value as unsigned: -4096 stands for
// 0xFFFFFFFFFFFFF000 bytes.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// Shared by the size parameter and the child's fallback, so that both give the same default.
constexpr char kDefaultSizeText[] = "0x100000000";

const std::vector<VortakComponent::PropertyEntry> kRamDeviceInitProperties = generatedProperties({
    {"component_name", "RAMDeviceInit"},
    {"component_type", "Peripheral"},
    {"description", "RAM device, can be dynamic or static ram, has parameters for init values"},
    {"version", "unreleased"},
});

struct IntParameter {
    uint32_t id;
    const char* name;
    const char* description;
    int64_t defaultValue;
    const char* defaultText;
};

// Each default appears as a number and as text, and again as the member's initial value in the
// class; the forms have to agree.
const IntParameter kIntParameters[] = {
    {Component__RAMDeviceInit::kSizeId, "size", "Memory Size", 0x100000000LL, kDefaultSizeText},
    {Component__RAMDeviceInit::kFillPattern1Id, "fill_pattern_1", "Fill Pattern 1", 0xdfdfdfcfLL,
     "0xdfdfdfcf"},
    {Component__RAMDeviceInit::kFillPattern2Id, "fill_pattern_2", "Fill Pattern 2", 0xcfdfdfdfLL,
     "0xcfdfdfdf"},
};

const IntParameter kBoolParameters[] = {
    {Component__RAMDeviceInit::kUnknownTrackingId, "unknown_tracking", "Perform UNKNOWN tracking", 0, "0"},
    {Component__RAMDeviceInit::kAtomicOpsId, "enable_atomic_ops", "Supports Atomic Operations", 0, "false"},
};

std::vector<ruravi::REBOParameterInfo_t> parametersRamDeviceInit() {
    std::vector<ruravi::REBOParameterInfo_t> records;
    for (const IntParameter& p : kIntParameters) {
        records.emplace_back();
        // The record is filled in place through back() before the next emplace_back() can move the
        // vector's storage.
        makeIntParameterInfo(records.back(), p.id, p.name, p.description, 0, kMin, kMax, p.defaultValue,
                             p.defaultText);
    }
    for (const IntParameter& p : kBoolParameters) {
        records.emplace_back();
        makeBoolParameterInfo(records.back(), p.id, p.name, p.description, 0, 0, 1, p.defaultValue,
                              p.defaultText);
    }
    return records;
}

ParameterFilter* makeBusSlaveFilter() {
    return new ParameterFilter_bus_slave_of_PVBusSlave_to_RAMDeviceInit();
}

// Whatever the slave's own size was given as, it covers exactly the device's memory.
void setBusSlaveParameters(const vk::Params& parent, vk::Params& child) {
    // A parent without a size entry gives the child the default text, matching the device's own
    // default.
    const auto found = parent.find("size");
    child["size"].set(found != parent.end() ? found->second : std::string(kDefaultSizeText));
}

// child(0) refers to this entry, and the description below repeats the count of 1.
const ChildDescription kRamDeviceInitChildren[] = {
    {"bus_slave", pv::createBusSlaveFactory, makeBusSlaveFilter, setBusSlaveParameters}};

vk::ComponentBase* createRamDeviceInit(const std::string& name, vk::SimulationContext* context,
                                       const vk::Params& params) {
    return new Component__RAMDeviceInit(name.c_str(), context, params);
}

// The fields are filled by position. kRamDeviceInitProperties must be defined above this object:
// data() is called during static initialisation, which runs in order of definition within a source
// file.
const ComponentDescription kRAMDeviceInit = {
    "RAMDeviceInit",
    "unreleased",
    "RAM device, can be dynamic or static ram, has parameters for init values",
    "Peripheral",
    kRamDeviceInitProperties.data(),
    parametersRamDeviceInit,
    kRamDeviceInitChildren,
    1,
    createRamDeviceInit,
};

class RAMDeviceInit_ComponentFactoryClass : public ComponentFactoryBase {
public:
    RAMDeviceInit_ComponentFactoryClass() : ComponentFactoryBase(kRAMDeviceInit) {}
};

struct RegisterRow {
    uint32_t id;
    const char* name;
    uint32_t bits;
    const char* description;
};

// COPY_COUNT is 32 bits wide, matching the cast in writeRegister().
const RegisterRow kRegisters[] = {
    {RamDeviceContents::COPY_SRC, "COPY_SRC", 64, "Copy memory region - src addr"},
    {RamDeviceContents::COPY_DEST, "COPY_DEST", 64, "Copy memory region - dest addr"},
    {RamDeviceContents::COPY_COUNT, "COPY_COUNT", 32, "Copy count and trigger"},
};

} // namespace

Component__RAMDeviceInit::Component__RAMDeviceInit(const char* instanceName, vk::SimulationContext* context,
                                                   const vk::Params& parameters)
    : GeneratedComponent(instanceName, context, parameters, kRAMDeviceInit) {
    bindParameter(kSizeId, size_);
    bindParameter(kFillPattern1Id, fillPattern1_);
    bindParameter(kFillPattern2Id, fillPattern2_);
    bindParameter(kUnknownTrackingId, unknownTracking_);
    bindParameter(kAtomicOpsId, atomicOps_);

    publishPeerPort("pvbus", &pvbus);
    vk::ComponentBase* slave = child(0);
    vk::connectPorts(&pvbus, slave->findPort("pvbus_s"));
    vk::connectPorts(&contents_.storagePort(), slave->findPort("control"));
    applyInitialParameterValues();
    // contents_ was built with a fixed default size and takes over the configured one here, once
    // the parameter values are applied.
    contents_.setSize(size());
}

// Defined here, where the checkpoint type is complete; the header just declares it, and unique_ptr
// needs the full type to delete the object.
Component__RAMDeviceInit::~Component__RAMDeviceInit() = default;

vk::REBOBase* Component__RAMDeviceInit::createDebugObject(vk::ComponentBase* engine) {
    // The lambdas capture this, so the debug object must not use them after the component is gone.
    // The product is taken in 64 bits: 0x40000000 units of 4 bytes are 0x100000000 bytes, which
    // would be 0 in 32 bits.
    auto read = [this](uint64_t address, uint32_t units, uint32_t unitBytes, uint8_t* data) -> uint32_t {
        return current().readBytes(address, uint64_t(units) * unitBytes, data);
    };
    auto write = [this](uint64_t address, uint32_t units, uint32_t unitBytes,
                        const uint8_t* data) -> uint32_t {
        return current().writeBytes(address, uint64_t(units) * unitBytes, data);
    };
    return new Component__RAMDeviceInit_REBO(this, engine, size(), read, write);
}

void Component__RAMDeviceInit::addDebugRegisters(std::vector<vk::REBOBase::RegisterDescription>& registers,
                                                 std::vector<vk::REBOBase::RegisterAccess>& access) {
    // One pair of lambdas serves the three registers; the id passed in tells them apart. A write
    // to COPY_COUNT performs the copy before its lambda returns.
    for (const RegisterRow& row : kRegisters)
        addWordRegister(
            registers, access, row.name, "Default", row.description, row.id, row.bits,
            [this](uint32_t id, uint64_t* words, bool) -> uint32_t {
                uint64_t value = 0;
                current().readRegister(id, value);
                words[0] = value;
                return 0;
            },
            [this](uint32_t id, const uint64_t* words, bool) -> uint32_t {
                current().writeRegister(id, words[0]);
                return 0;
            });
}

void Component__RAMDeviceInit::onInit() {
    // Init can run more than once, but the port is connected the first time only; the fill words
    // and the access range below are set at each init.
    if (!controlBound_) {
        vk::connectPorts(&control_, child(0)->findPort("control"));
        controlBound_ = true;
    }
    control_.setFillPattern(fillPattern1(), fillPattern2());
    // Top 0 reaches the end of the space: a size of 0 is the whole 64-bit space.
    control_.setAccess(0, size(), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    if (unknownTracking_ || atomicOps_) {
        pv::slave_config_t config;
        if (unknownTracking_) config.enableUninitialisedReadTracking();
        if (atomicOps_) config.enableFarAtomics();
        control_.configure(&config);
    }
    releaseCheckpoint(); // a second init replaces the first one's object
    vk::REBOBase* debug = debugObject();
    checkpoint_ = std::make_unique<PVBusSlaveMemoryCP>(debug);
    // The checkpoint borrows control_, which is declared before checkpoint_ in the class and is
    // therefore destroyed after it.
    checkpoint_->control = &control_;
    // Copied at init, so a size written later is not picked up here until the next init.
    checkpoint_->memorySize = size();
    // A registration of the same name with a higher revision stays in place.
    if (debug)
        debug->interfaceRegistry().RegisterInterface(cp::CheckpointInterface::kInterfaceName,
                                                     cp::CheckpointInterface::kInterfaceRevision,
                                                     checkpoint_.get());
}

// Does nothing without a checkpoint, so the first onInit() can call it as well. The registry entry
// is removed before the object is deleted.
void Component__RAMDeviceInit::releaseCheckpoint() {
    if (!checkpoint_) return;
    if (vk::REBOBase* debug = debugObject()) {
        ruravi::CAInterfaceRegistry& registry = debug->interfaceRegistry();
        // Only our own entry goes; nothing may keep pointing at the deleted object.
        if (registry.ObtainInterface(cp::CheckpointInterface::kInterfaceName, 0, nullptr) ==
            checkpoint_.get())
            registry.UnregisterInterface(cp::CheckpointInterface::kInterfaceName);
    }
    checkpoint_.reset();
}

void Component__RAMDeviceInit::onTerminate() {
    releaseCheckpoint();
}

namespace MT {

Component__RAMDeviceInit::Component__RAMDeviceInit(vk::ComponentFactory* factory,
                                                   const vk::MTDomainConfig& config,
                                                   const std::string& domainName,
                                                   const std::string& instanceName,
                                                   vk::SimulationContext* context, const vk::Params& params) {
    vk::Port* bus[] = {&pvbus};
    // Offers the bus port under the name the inner component publishes; the two names must match.
    createInner(factory, config, domainName, instanceName, context, params, {{"pvbus", 1, bus, 0}});
}

} // namespace MT

} // namespace Validation_Pexacore_NMS

vk::ComponentFactory* makeRAMDeviceInitFactory() {
    return new Validation_Pexacore_NMS::RAMDeviceInit_ComponentFactoryClass();
}
