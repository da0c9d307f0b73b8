#include "generated/generated_debug.h"

#include "framework/component/component_base.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace Validation_Pexacore_NMS {

namespace {

const DebugClassInfo kDebugClasses[] = {
    {"Validation_Pexacore", "", 0},         {"AtomicOpBusFilter", "1.0", 0},
    {"TrickBoxBusFilter", "unreleased", 0}, {"OrGate", "unreleased", 0},
    {"ElfLoader", "11.19.14", 0},           {"SKSwitch", "11.19.14", 0},
    {"GicTransMpamFilter", "11.19.14", 0},  {"LC420_L2CC", "unreleased", 1},
    {"RAMDeviceInit", "11.19.14", 3},       {"TrickBox_Pexa", "unreleased", 0},
};

const char kFeaturesCommand[] = "GetFeatures";
const char kFeaturesAnswer[] = "::OSKINGEN:";

} // namespace

const DebugClassInfo* findDebugClassInfo(const std::string& typeName) {
    for (const DebugClassInfo& info : kDebugClasses)
        if (typeName == info.typeName) return &info;
    return nullptr;
}

GeneratedComponentREBO::GeneratedComponentREBO(vk::ComponentBase* component, vk::ComponentBase* engine,
                                               const DebugClassInfo& info)
    : vk::REBOBase(component ? component->getName() : std::string(), engine), component_(component) {
    writeFeatures(info);
}

GeneratedComponentREBO::~GeneratedComponentREBO() = default;

void GeneratedComponentREBO::writeFeatures(const DebugClassInfo& info) {
    ruravi::REBOTargetFeatures_t& f = features();
    ruravi::REBOCopyText(f.targetName, sizeof f.targetName, info.typeName);
    ruravi::REBOCopyText(f.targetVersion, sizeof f.targetVersion, info.version);
    f.fProfilingAvailable = false;
    f.nExtendedTargetFeaturesRegNumValid = true;
    f.nExtendedTargetFeaturesRegNum = info.extendedFeaturesRegister;
    f.nPCRegNum = 0xFFFFFFFFu;
}

GeneratedComponentREBO::Status GeneratedComponentREBO::REBOXfaceBypass(uint32_t commandLength,
                                                                       const char* command,
                                                                       uint32_t maxResponseLength,
                                                                       char* response) {
    if (!command || commandLength == 0) return ruravi::REBO_STATUS_IllegalArgument;
    const char* rest = nullptr;
    if (matchBypassCommand(commandLength, command, kFeaturesCommand, &rest)) {
        if (maxResponseLength == 0 || !response) return ruravi::REBO_STATUS_IllegalArgument;
        const size_t copied = std::min<size_t>(maxResponseLength, sizeof kFeaturesAnswer - 1);
        std::memcpy(response, kFeaturesAnswer, copied);
        std::memset(response + copied, 0, maxResponseLength - copied);
        response[maxResponseLength - 1] = '\0';
        return ruravi::REBO_STATUS_OK;
    }
    return vk::REBOBase::REBOXfaceBypass(commandLength, command, maxResponseLength, response);
}

Component__RAMDeviceInit_REBO::Component__RAMDeviceInit_REBO(vk::ComponentBase* component,
                                                             vk::ComponentBase* engine, uint64_t ramSize,
                                                             Read read, Write write)
    : GeneratedComponentREBO(component, engine, *findDebugClassInfo("RAMDeviceInit")), ramSize_(ramSize),
      read_(std::move(read)), write_(std::move(write)) {
    // The space ends at size - 1 and so does the block: an access at `size` is outside the RAM.  Size
    // 0 stands for 2^64 bytes; the block's count of units cannot say 2^64, so its last byte is the
    // one address a debugger cannot reach.
    const uint64_t highest = ramSize - 1;
    const uint64_t units = ramSize ? ramSize : std::numeric_limits<uint64_t>::max();
    AddMemorySpace("ram_contents", "RAM content (little-endian for access size > 1 byte)", 0, 8, highest,
                   false, 1, 0, 0, 0);
    const uint32_t sizes[32] = {1, 2, 4, 8, 16};
    MemoryBlockRecord* block = AddMemoryBlock(0, "ram_contents", "ram_contents", 0xFFFF, 0, units, 0,
                                              ruravi::REBO_MEM_ReadWrite, sizes, 0, 0, 0);
    if (!block) return;
    // One unit of n bytes arrives as n one-byte values.
    block->wordArrayRead = [this](uint32_t, uint32_t, uint64_t offset, uint32_t count, uint64_t* values, bool,
                                  const MemoryAccessDescriptor&) -> uint32_t {
        if (!read_) return ruravi::REBO_STATUS_GeneralError;
        std::vector<uint8_t> bytes(count);
        const uint32_t status = read_(offset, 1, count, bytes.data());
        for (uint32_t i = 0; i < count; ++i)
            values[i] = bytes[i];
        return status;
    };
    block->wordArrayWrite = [this](uint32_t, uint32_t, uint64_t offset, uint32_t count,
                                   const uint64_t* values, bool, const MemoryAccessDescriptor&) -> uint32_t {
        if (!write_) return ruravi::REBO_STATUS_GeneralError;
        std::vector<uint8_t> bytes(count);
        for (uint32_t i = 0; i < count; ++i)
            bytes[i] = static_cast<uint8_t>(values[i]);
        return write_(offset, 1, count, bytes.data());
    };
    // Bytes are MAUs in address order: a debugger's block of memory is one copy, not one call a byte.
    block->bytesRead = [this](uint64_t offset, uint32_t units, uint32_t unitSize, uint8_t* data, bool,
                              uint32_t*) -> uint32_t {
        return read_ ? read_(offset, units, unitSize, data) : uint32_t(ruravi::REBO_STATUS_GeneralError);
    };
    block->bytesWrite = [this](uint64_t offset, uint32_t units, uint32_t unitSize, const uint8_t* data, bool,
                               uint32_t*) -> uint32_t {
        return write_ ? write_(offset, units, unitSize, data) : uint32_t(ruravi::REBO_STATUS_GeneralError);
    };
}

ruravi::REBOReturn_t Component__RAMDeviceInit_REBO::doMemWrite(ruravi::REBOAddrComplete_t startAddress,
                                                             uint32_t units, uint32_t unitSize,
                                                             const uint8_t* data, uint32_t* actual,
                                                             int8_t doSideEffects) {
    return wrappingAccess(true, startAddress, units, unitSize, const_cast<uint8_t*>(data), actual, doSideEffects);
}

ruravi::REBOReturn_t Component__RAMDeviceInit_REBO::doMemRead(ruravi::REBOAddrComplete_t startAddress,
                                                            uint32_t units, uint32_t unitSize, uint8_t* data,
                                                            uint32_t* actual, int8_t doSideEffects) {
    return wrappingAccess(false, startAddress, units, unitSize, data, actual, doSideEffects);
}

ruravi::REBOReturn_t Component__RAMDeviceInit_REBO::wrappingAccess(bool write, ruravi::REBOAddrComplete_t address,
                                                                 uint32_t units, uint32_t unitSize,
                                                                 uint8_t* data, uint32_t* actual, int8_t side) {
    auto access = [&](ruravi::REBOAddrComplete_t at, uint32_t count, uint8_t* bytes, uint32_t* done) {
        return write ? vk::REBOBase::doMemWrite(at, count, unitSize, bytes, done, side)
                     : vk::REBOBase::doMemRead(at, count, unitSize, bytes, done, side);
    };
    // The base stops at the block's end; every byte is one unit of the space here.
    ruravi::REBOReturn_t status = access(address, units, data, actual);
    if (address.location.space != 0 || ramSize_ == 0 || !actual || !data || unitSize == 0) return status;
    uint32_t total = *actual;
    uint32_t part = total;
    uint64_t at = address.location.addr;
    while (total < units && part != 0) {
        const uint64_t next = at + uint64_t(part) * unitSize; // the first unit not done
        if (next < ramSize_) break;                            // stopped for another reason
        at = next % ramSize_;
        ruravi::REBOAddrComplete_t wrapped = address;
        wrapped.location.addr = at;
        part = 0;
        status = access(wrapped, units - total, data + size_t(total) * unitSize, &part);
        total += part;
    }
    *actual = total;
    return status;
}

} // namespace Validation_Pexacore_NMS
