#pragma once
// The debug classes of the generated components: a vk::REBOBase that names the target, fixes the
// target features the base reports and answers the bypass command "GetFeatures".  One class serves
// every component type through a row of the table below; the RAM device adds its memory space.

#include "debug/rebo/rebo_base.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vk {
class ComponentBase;
}

namespace Validation_Pexacore_NMS {

struct DebugClassInfo {
    const char* typeName;
    const char* version;
    uint32_t extendedFeaturesRegister; // number of the component's "ETFR" register
};

// The row of a component type, or null for a type without one.
const DebugClassInfo* findDebugClassInfo(const std::string& typeName);

class GeneratedComponentREBO : public vk::REBOBase {
public:
    // component may be null (then the instance name is empty); engine may be null.
    GeneratedComponentREBO(vk::ComponentBase* component, vk::ComponentBase* engine,
                           const DebugClassInfo& info);
    ~GeneratedComponentREBO() override;

    // "GetFeatures..." answers "::OSKINGEN:"; everything else goes to the base.
    Status REBOXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                           char* response) override;

    vk::ComponentBase* component() const { return component_; }

protected:
    void writeFeatures(const DebugClassInfo& info);

private:
    vk::ComponentBase* component_;
};

// The RAM device's debug class: its contents as the memory space "ram_contents" (id 0), addresses 0
// to size - 1 (a size of 0 stands for the whole 64-bit range).
class Component__RAMDeviceInit_REBO : public GeneratedComponentREBO {
public:
    // (address, unit count, unit size in bytes, data) -> 0 for success
    using Read = std::function<uint32_t(uint64_t, uint32_t, uint32_t, uint8_t*)>;
    using Write = std::function<uint32_t(uint64_t, uint32_t, uint32_t, const uint8_t*)>;

    Component__RAMDeviceInit_REBO(vk::ComponentBase* component, vk::ComponentBase* engine, uint64_t ramSize,
                                  Read read, Write write);

protected:
    // Accesses of "ram_contents" that run past size - 1 go on at address 0, as the memory wraps.
    ruravi::REBOReturn_t doMemWrite(ruravi::REBOAddrComplete_t startAddress, uint32_t unitsToWrite,
                                    uint32_t unitSizeInBytes, const uint8_t* data,
                                    uint32_t* actualNumOfUnitsWritten, int8_t doSideEffects) override;
    ruravi::REBOReturn_t doMemRead(ruravi::REBOAddrComplete_t startAddress, uint32_t unitsToRead,
                                   uint32_t unitSizeInBytes, uint8_t* data, uint32_t* actualNumOfUnitsRead,
                                   int8_t doSideEffects) override;

private:
    ruravi::REBOReturn_t wrappingAccess(bool write, ruravi::REBOAddrComplete_t address, uint32_t units,
                                        uint32_t unitSize, uint8_t* data, uint32_t* actual, int8_t side);

    uint64_t ramSize_;
    Read read_;
    Write write_;
};

} // namespace Validation_Pexacore_NMS
