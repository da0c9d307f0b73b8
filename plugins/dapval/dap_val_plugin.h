#pragma once
// The built-in debug plug-in "DAPValPlugin": loads a validation library (parameter object-file) and
// lets it drive the platform's debug access port through a table of callbacks, charging simulated
// time for its accesses in whole quanta.  Inactive while object-file is empty.

#include "plugins/builtin/generic_plugin.h"
#include "plugins/dapval/dap_port.h"

#include <cstdint>
#include <string>
#include <vector>

class DAPValPlugin : public vk::GenericPlugin {
public:
    static constexpr const char* kType = "DEBUG";
    enum ParameterId : uint32_t { kObjectFile, kReadLatency, kWriteLatency, kQuantumSize };
    static void buildParameterTable(std::vector<ruravi::REBOParameterInfo_t>& table);

    DAPValPlugin(const char* instanceName, uint32_t numValues, const ruravi::REBOParameterValue_t* values);

    ruravi::REBOReturn_t RegisterSimulation(ruravi::CAInterface* registry) override;

    // The port's calls.
    static uint32_t onStart(dapval::Access* access, void* context);
    static void onStop();

    // The table handed to val_init.
    static const dapval::Function kCallbackTable[dapval::kTableSize];

    const uint8_t* accessAttributes() const { return accessAttributes_; }
    uint32_t pendingCycles() const { return pendingCycles_; }

private:
    void chargeCycles(uint32_t cycles);
    uint32_t waitOn(void* waitSet, dapval::Condition* const* list, uint32_t count, uint32_t limit, bool charge);

    static DAPValPlugin& self(void* context) { return *static_cast<DAPValPlugin*>(context); }
    static uint32_t read(void* context, uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint32_t e);
    static uint32_t write(void* context, uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint32_t e);
    template <int Kind>
    static uint32_t wait(void* context, dapval::Condition* const* list, uint32_t count, uint32_t limit, uint64_t d,
                         uint64_t e);
    static uint32_t attributedAccess(void* context, uint64_t a, uint64_t b, uint64_t c, uint64_t d);
    static void* makeWaitSetA(void* context, dapval::Condition* const* list, uint32_t count, uint32_t limit,
                              uint64_t d, uint64_t e);
    static void* makeWaitSetB(void* context, dapval::Condition* const* list, uint32_t count, uint32_t limit,
                              uint64_t d, uint64_t e);
    static uint32_t countElements(void* context, dapval::ElementList* object);
    static void* element(void* context, dapval::ElementList* object, uint32_t index, uint64_t x, uint64_t y);
    static uint32_t isSatisfied(void* context, dapval::Condition* condition);
    static uint32_t releaseWaitSet(void* context, void* waitSet);
    static uint32_t entries(void* context, dapval::EntryRecord* records, uint32_t capacity);
    static void print(void* context, const char* text);
    static void nothing(void* context);
    template <int Byte> static void setAttribute(void* context, uint32_t flag);
    static void setAttributes13(void* context, uint32_t flag1, uint32_t flag2);

    dapval::ValInit valInit_ = nullptr;
    dapval::DebugAccessPortInterface* dapInterface_ = nullptr;
    dapval::Access* dapAccess_ = nullptr;
    std::string objectFile_;
    uint8_t accessAttributes_[4] = {1, 0, 0, 0};
    uint32_t readLatency_ = 0;
    uint32_t writeLatency_ = 0;
    uint32_t pendingCycles_ = 0;
    uint32_t quantumSize_ = 0;
};

extern "C" ruravi::CAInterface* DAPValPlugin_GetCAInterface();
