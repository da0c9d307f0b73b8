#pragma once
// The 64-bit instruction trace, the one the executable runs: the CPU-model family's trace with
// A64 instruction lines, 64-bit core, vector, matrix and system registers, generic lines for a
// list of named sources, and the choice of tracers and subscriptions for the interrupt
// controller's components.

#include "plugins/itrace/bervix_trace_pexa.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bervix {
class GenericPart;
class Reg64Part;
class RuvanRegPart;
class SysregPart;
} // namespace bervix

class BervixTraceV8 : public BervixTracePexa {
public:
    class PerComponentV8;
    class PerComponentGICv3;

    enum Option : uint32_t {
        kTraceGicv3 = 201,
        kTraceGicv3Reads = 202,
        kTraceGicv3Comms = 203,
        kTraceGicv3Its = 204,
        kTraceExceptionReasons = 205,
    };

    // The subscriptions of an interrupt-controller tracer, in the order they run.
    enum Gicv3Subscription : uint32_t {
        kRegisterWrites = 1u << 0,
        kLpiPendingUpdates = 1u << 1,
        kRegisterReads = 1u << 2,
        kCpuInterfaceComms = 1u << 3,
        kRedistributorComms = 1u << 4,
        kItsCommands = 1u << 5,
    };

    BervixTraceV8(const char* instanceName, uint32_t numValues, const ruravi::REBOParameterValue_t* values);

    bool traceGicv3() const { return traceGicv3_; }
    bool traceGicv3Reads() const { return traceGicv3Reads_; }
    bool traceGicv3CommsCpu() const { return commsCpu_; }
    bool traceGicv3CommsRedistributor() const { return commsRedistributor_; }
    bool traceGicv3CommsInternal() const { return commsInternal_; }
    bool traceGicv3Its() const { return traceGicv3Its_; }
    bool traceExceptionReasons() const { return traceExceptionReasons_; }
    const std::string& genericSources() const { return genericSources_; }

    // Whether a component type text names an interrupt-controller component (exact text).
    static bool isGicv3Type(const std::string& type);
    // Which subscriptions a tracer of an interrupt-controller component of `type` gets (a mask of
    // Gicv3Subscription); 0 when such a component gets no tracer or is of another type.
    uint32_t gicv3Subscriptions(const std::string& type) const;

    PerComponent* createPerComponent(YOL::v1::ComponentTraceInterface* componentTrace, const std::string& shortName,
                                     const bervix::OutputHandle& output) override;
    bool setupPerComponent(PerComponent* tracer) override;
    PerComponent* createPerComponentForType(YOL::v1::ComponentTraceInterface* componentTrace,
                                            const std::string& coreShortName, const std::string& componentShortName,
                                            const bervix::OutputHandle& output, const std::string& type) override;
    bool setupPerComponentForType(PerComponent* tracer, const std::string& type, bool extraCopy) override;

private:
    bool traceGicv3_ = true;
    bool traceGicv3Reads_ = false;
    bool commsCpu_ = false;
    bool commsRedistributor_ = false;
    bool commsInternal_ = false;
    bool traceGicv3Its_ = false;
    bool traceExceptionReasons_ = true;
    std::string genericSources_;
};

class BervixTraceV8::PerComponentV8 : public BervixTracePexa::PerComponentPexa {
public:
    PerComponentV8(BervixTrace* trace, YOL::v1::ComponentTraceInterface* componentTrace, std::string shortName,
                   bervix::OutputHandle output);
    ~PerComponentV8() override;

    // The instruction part shows A64 instructions with the letter O.
    bool subscribeInstructions() override;
    // CORE_REGS, then the vector, matrix and 64-bit register sources the core publishes.
    bool subscribeCoreRegisters() override;
    void planEmit(std::vector<Part*>& order) override;
    void planRegisters(std::vector<Part*>& order) override;
    void planClear(std::vector<Part*>& order) override;

    // SYSREG_WRITE64 and SYSREG_WRITE128; false when a present source lacks a required field.
    virtual bool traceSystemRegisterWrites();
    // One generic part per name of the comma- or semicolon-separated list that the core publishes;
    // the newest part heads the chain.
    virtual bool traceGenericSources(const std::string& list);

    bervix::Reg64Part* reg64Part() const { return reg64Part_.get(); }
    bervix::SysregPart* sysregPart() const { return sysregPart_.get(); }
    bervix::GenericPart* genericParts() const { return genericParts_.get(); }
    bervix::RuvanRegPart* vectorRegPart() const { return vectorRegPart_.get(); }
    bervix::RuvanRegPart* matrixRegPart() const { return matrixRegPart_.get(); }

private:
    // Subscribes a vector or matrix source into a part, when the core publishes it.
    void subscribeRuvan(const char* source, std::unique_ptr<bervix::RuvanRegPart>& part,
                        YOL::v1::EventCallback callback);

    // Destroyed in reverse: the generic chain before the register parts.
    std::unique_ptr<bervix::RuvanRegPart> vectorRegPart_;
    std::unique_ptr<bervix::RuvanRegPart> matrixRegPart_;
    std::unique_ptr<bervix::Reg64Part> reg64Part_;
    std::unique_ptr<bervix::SysregPart> sysregPart_;
    std::unique_ptr<bervix::GenericPart> genericParts_;
};

// The factory of the executable's trace: the family's parameters, then the five of this layer;
// loadstore-display-width is published with default 8.
class BervixTraceV8PluginFactory : public BervixTracePexaPluginFactory {
public:
    ruravi::CAInterface* Instantiate(const char* instanceName, uint32_t numValues,
                                     const ruravi::REBOParameterValue_t* values) override;

protected:
    void appendParameterInfos(std::vector<ruravi::REBOParameterInfo_t>& infos) override;
};
