#include "tests/support/cluster_rig.h"

#include "framework/component/params.h"
#include "pv/pv_payloads.h"
#include "standins/coremodel/cluster.h"
#include "standins/coremodel/executing_core.h"
#include "standins/coremodel/model_factory.h"
#include "standins/coremodel/model_table.h"
#include "tests/support/elf_segments.h"
#include "tests/support/fake_simulation_context.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vltest {

namespace {

namespace G = Validation_Pexacore_NMS;

vk::Port& portOf(vk::ComponentBase& component, const std::string& name) {
    vk::Port* port = component.lookupPort(name);
    if (!port) throw std::runtime_error(name + " is not published");
    return *port;
}

} // namespace

ClusterRig::ClusterRig(unsigned cores, vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler,
                       vk::ComponentBase* engine)
    : cores_(cores), scheduler_(scheduler), ram_(kRamSize) {
    auto context = std::make_unique<FakeSimulationContext>(scheduler);
    context->setSimulationEngine(engine);
    context_ = std::move(context);
    vk::Params values;
    values["NUM_CORES"].set(std::to_string(cores));
    korctmodel::ModelFactory factory(*korctmodel::findModelType("KOR_Pexa-A_MP"));
    vk::ComponentBase* component = nullptr;
    std::string error;
    if (factory.instantiate(&component, "rig:cpu", context_.get(), values, &error) != 0)
        throw std::runtime_error("cluster: " + error);
    component_.reset(component);

    bus_.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &ClusterRig::route<pv::AccessRead>));
    bus_.doWriteAccess.addBehaviour(vk::BehaviourBinding(this, &ClusterRig::route<pv::AccessWrite>));
    portOf(*component_, "pvbus_m0").connect(&bus_);

    counterPort_.getCounterValue.addBehaviour(vk::BehaviourBinding(this, &ClusterRig::readCounter));
    counterPort_.connect(&portOf(*component_, "cntvalueb"));

    for (unsigned core = 0; core < cores; ++core) {
        irqPins_.push_back(std::make_unique<G::Signal_D7>());
        irqPins_.back()->connect(&portOf(*component_, "irq[" + std::to_string(core) + "]"));
    }
}

ClusterRig::~ClusterRig() {
    component_.reset();
}

korctmodel::Cluster& ClusterRig::cluster() {
    return dynamic_cast<korctmodel::Cluster&>(*component_);
}

korctmodel::ExecutingCore& ClusterRig::core(unsigned index) {
    return dynamic_cast<korctmodel::ExecutingCore&>(*cluster().core(index));
}

bool ClusterRig::loadElf(const std::string& path, std::string* error) {
    try {
        const ElfImage image = readElf64(path);
        for (const ElfSegment& segment : image.segments) {
            if (segment.address < kRamBase || segment.address + segment.memorySize > kRamBase + kRamSize)
                throw std::runtime_error("segment outside the rig's RAM");
            std::memset(&ram_[segment.address - kRamBase], 0, segment.memorySize);
            writeRam(segment.address, segment.data.data(), segment.data.size());
        }
        for (unsigned core = 0; core < cores_; ++core) {
            this->core(core).setStartAddress(image.entry);
            this->core(core).a64().setPc(image.entry);
        }
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

uint64_t ClusterRig::readCounter() {
    const double period = scheduler_ ? scheduler_->getTickPeriod() : 0;
    return counter_ + (scheduler_ ? uint64_t(double(scheduler_->getCurrentTime()) * period * 100e6) : 0);
}

void ClusterRig::writeRam(uint64_t address, const void* data, size_t size) {
    if (size == 0) return;
    std::memcpy(&ram_[address - kRamBase], data, size);
    for (unsigned core = 0; core < cores_; ++core)
        this->core(core).a64().invalidateCode(address, size);
}

ClusterRig::Outcome ClusterRig::run(uint64_t maxInstructions, uint64_t slice) {
    const uint64_t start = totalInstructions();
    while (!ended_) {
        bool anyRan = false, anyAsleep = false;
        for (unsigned index = 0; index < cores_ && !ended_; ++index) {
            korctmodel::ExecutingCore& c = core(index);
            const uint64_t before = c.instructionCount();
            const auto state = c.runSlice(slice);
            const uint64_t ran = c.instructionCount() - before;
            counter_ += ran;
            if (state == korctmodel::ExecutingCore::Slice::Break) {
                stoppedCore_ = index;
                return Outcome::Breakpoint;
            }
            anyRan = anyRan || ran != 0;
            anyAsleep = anyAsleep || state == korctmodel::ExecutingCore::Slice::Parked;
        }
        if (ended_) break;
        if (totalInstructions() - start >= maxInstructions) return Outcome::OutOfBudget;
        if (!anyRan) return anyAsleep ? Outcome::AllAsleep : Outcome::AllHalted;
    }
    return Outcome::Ended;
}

uint64_t ClusterRig::totalInstructions() const {
    uint64_t total = 0;
    for (unsigned core = 0; core < cores_; ++core)
        total += const_cast<ClusterRig*>(this)->core(core).instructionCount();
    return total;
}

void ClusterRig::changeBusMap(uint64_t base, uint64_t size) {
    // As an interconnect does: the notice travels up to the cluster's master port.
    bus_.busMapChanged(base, size);
}

pv::AddressRange ClusterRig::ramAround(uint64_t address) const {
    if (!ramSplit_) return {kRamBase, kRamBase + kRamSize - 1};
    return address >= ramSplit_ ? pv::AddressRange{ramSplit_, kRamBase + kRamSize - 1}
                                : pv::AddressRange{kRamBase, ramSplit_ - 1};
}

void ClusterRig::grantRamWindow(pv::AccessBeatIterator* a, uint64_t address,
                                const pv::TransactionAttributes& attributes) {
    ++windowRequests_;
    if (attributes.isDebug()) ++debugWindowRequests_;
    const pv::AddressRange ram = ramAround(address);
    a->readHostPointer = a->writeHostPointer = ram_.data() + (ram.first - kRamBase);
    a->setWindow({ram.first, ram.last});
}

template <class T> pv::Tx_Result ClusterRig::route(pv::DownstreamRequest<T>* request) {
    const uint64_t address = request->address;
    ++routes_;
    if (pv::RangeOperationPayload* range = pv::rangeOperationOf(request->access->payload)) {
        // A range operation (an image's zero-fill or its bytes) over the RAM block it reaches; the
        // device holds nothing, and the route is never kept.
        range->served = 0;
        if (address >= kRamBase && address - kRamBase < kRamSize) {
            range->served = std::min(range->length, ramAround(address).last - address + 1);
            if (range->operation == pv::RangeOperationPayload::Zero)
                std::memset(&ram_[address - kRamBase], 0, range->served);
            if (range->operation == pv::RangeOperationPayload::Write && range->data) {
                std::memcpy(&ram_[address - kRamBase], range->data, range->served);
                ++ramTransactions_;
            }
        }
        return pv::OK;
    }
    if (address >= kRamBase && address - kRamBase < kRamSize) {
        const pv::AddressRange ram = ramAround(address);
        request->channel->restrictRange({ram.first, ram.last, ram.first});
        if (ramSplit_ && address >= ramSplit_) {
            upperDecisions_.recordDecision(request->channel, upperDecisions_.openDecision());
            return request->terminate(this);
        }
    } else if (address >= kDeviceBase && address - kDeviceBase < kDeviceSize) {
        request->channel->restrictRange({kDeviceBase, kDeviceBase + kDeviceSize - 1, kDeviceBase});
    } else {
        return pv::DECODEABORT;
    }
    routeDecisions_.recordDecision(request->channel, routeDecisions_.openDecision());
    return request->terminate(this);
}

pv::Tx_Result ClusterRig::handleRequest(pv::DownstreamRequest<pv::AccessRead>* request) {
    pv::AccessBeatIterator* a = request->access;
    const uint64_t length = uint64_t(a->beatCount) * a->beatBytes();
    const uint64_t address = request->address;
    if (address >= kDeviceBase) {
        if (a->data && length) {
            ++deviceAccesses_;
            deviceLog_.push_back({address - kDeviceBase, length, false});
        }
        if (address - kDeviceBase - kRefused < 16) return pv::ABORT;
        if (a->data && length) std::memset(a->data, 0, length);
        if (a->data && length >= 4 && address - kDeviceBase == kTargetCpu)
            std::memcpy(a->data, &targetCpu_, 4);
    } else {
        if (address - kRamBase + length > kRamSize) return pv::ABORT;
        if (a->data && length) ++ramTransactions_;
        if (a->data && length) std::memcpy(a->data, &ram_[address - kRamBase], length);
        if (a->directAccessRequested) grantRamWindow(a, address, request->channel->attributes);
    }
    if (a->beatResults) std::memset(a->beatResults, pv::OK, a->beatCount);
    a->currentBeat = a->beatCount;
    return pv::OK;
}

pv::Tx_Result ClusterRig::handleRequest(pv::DownstreamRequest<pv::AccessWrite>* request) {
    pv::AccessBeatIterator* a = request->access;
    const uint64_t length = uint64_t(a->beatCount) * a->beatBytes();
    const uint64_t address = request->address;
    pv::Tx_Result result = pv::OK;
    if (address >= kDeviceBase) {
        // A request without data only asks for a window: the device grants none and does nothing.
        if (a->data && length) {
            ++deviceAccesses_;
            deviceLog_.push_back({address - kDeviceBase, length, true});
            devicePrivilege_.push_back(request->channel->attributes.isPrivileged());
            if (address - kDeviceBase - kRefused < 16) return pv::ABORT;
            uint32_t value = 0;
            std::memcpy(&value, a->data, length < 4 ? length : 4);
            result = deviceWrite(address - kDeviceBase, value, request->channel->attributes.masterId);
        }
    } else {
        if (address - kRamBase + length > kRamSize) return pv::ABORT;
        if (a->data && length) ++ramTransactions_;
        if (a->data && length) std::memcpy(&ram_[address - kRamBase], a->data, length);
        if (a->directAccessRequested) {
            grantRamWindow(a, address, request->channel->attributes);
            a->writeDirectAllowed = 1;
        }
    }
    if (a->beatResults) std::memset(a->beatResults, result, a->beatCount);
    a->currentBeat = a->beatCount;
    return result;
}

pv::Tx_Result ClusterRig::deviceWrite(uint64_t offset, uint32_t value, unsigned master) {
    if (onDeviceWrite) onDeviceWrite(master);
    switch (offset) {
    case kTube: {
        const char c = char(value & 0xff);
        if (c == 0x04) {
            ++endsOfTransmission_;
            if (!endAtEndOfTransmission) return pv::OK;
            ended_ = true;
            endedBy_ = master;
            for (unsigned core = 0; core < cores_; ++core)
                this->core(core).a64().requestBreak();
            return pv::OK;
        }
        std::string& line = partial_[master];
        line += c;
        if (c == '\n') {
            lines_[master].push_back(line);
            console_ += line;
            line.clear();
        }
        return pv::OK;
    }
    case kTargetCpu:
        targetCpu_ = value;
        return pv::OK;
    case kIrqRaise:
        setIrq(targetCpu_, true);
        return pv::OK;
    case kIrqClear:
        setIrq(targetCpu_, false);
        return pv::OK;
    case kExitCode:
        exitCode_ = int(value);
        return pv::OK;
    default:
        return pv::OK;
    }
}

void ClusterRig::setIrqPin(unsigned core, bool asserted) {
    setIrq(1u << core, asserted);
}

void ClusterRig::adoptMemoryAndDevices(const ClusterRig& other) {
    ram_ = other.ram_;
    counter_ = other.counter_;
    targetCpu_ = other.targetCpu_;
    partial_ = other.partial_;
    setIrq(other.irqLevels_, true);
    setIrq(~other.irqLevels_, false);
}

void ClusterRig::setIrq(uint32_t mask, bool asserted) {
    irqLevels_ = asserted ? irqLevels_ | mask : irqLevels_ & ~mask;
    for (unsigned core = 0; core < irqPins_.size(); ++core)
        if (mask & (1u << core)) irqPins_[core]->setValue(asserted ? vk::Signal::Set : vk::Signal::Clear);
}

} // namespace vltest
