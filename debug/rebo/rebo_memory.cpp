// Debug memory spaces: spaces and blocks, unit-by-unit access through the blocks' functions, address
// translation, and memory spaces of merged children.

#include "debug/rebo/rebo_base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vk {

using namespace ruravi;

void REBOBase::AddMemorySpace(const std::string& name, const std::string& description, uint32_t id,
                              uint32_t bitsPerMau, uint64_t maxAddress, bool isProgramMemory, uint8_t endianness,
                              uint8_t invariance, uint32_t isVirtualMemory, uint32_t isCache) {
    if (spaceIndexById_.count(id)) {
        std::fprintf(stderr, "REBOBase::AddMemorySpace(): a memory space with id %d already exists\n",
                     static_cast<int>(id));
        return;
    }
    spaceIndexById_[id] = static_cast<uint32_t>(spaces_.size());
    spaces_.emplace_back();
    MemorySpaceRecord& space = spaces_.back();
    space.name = name;
    space.description = description;
    space.id = id;
    space.bitsPerMau = bitsPerMau;
    space.maxAddress = maxAddress;
    space.isProgramMemory = isProgramMemory;
    space.endianness = endianness;
    space.invariance = invariance;
    space.isVirtualMemory = isVirtualMemory;
    space.isCache = isCache;
}

REBOBase::MemoryBlockRecord* REBOBase::AddMemoryBlock(uint32_t spaceId, const std::string& name,
                                                      const std::string& description, uint16_t parentID,
                                                      uint64_t startAddr, uint64_t size, uint32_t cyclesToAccess,
                                                      uint32_t readWrite, const uint32_t* supportedMultiplesOfMAU,
                                                      uint64_t userValue, uint8_t endianness, uint8_t invariance) {
    auto found = spaceIndexById_.find(spaceId);
    if (found == spaceIndexById_.end()) {
        std::fprintf(stderr, "REBOBase::AddMemoryBlock(): no memory space with id %d; block '%s' not added\n",
                     static_cast<int>(spaceId), name.c_str());
        return nullptr;
    }
    MemorySpaceRecord& space = spaces_[found->second];
    space.blocks.emplace_back();
    MemoryBlockRecord& block = space.blocks.back();
    block.name = name;
    block.description = description;
    block.parentID = parentID;
    block.startAddr = startAddr;
    block.size = size;
    block.cyclesToAccess = cyclesToAccess;
    block.readWrite = readWrite;
    block.userValue = userValue;
    if (supportedMultiplesOfMAU)
        std::memcpy(block.supportedMultiplesOfMAU, supportedMultiplesOfMAU, sizeof block.supportedMultiplesOfMAU);
    block.endianness = endianness;
    block.invariance = invariance;
    return &block;
}

bool REBOBase::setMemorySpaceWatch(uint32_t spaceId, bool readWatch, bool writeWatch) {
    auto found = spaceIndexById_.find(spaceId);
    if (found == spaceIndexById_.end())
        return false;
    spaces_[found->second].readWatch = readWatch;
    spaces_[found->second].writeWatch = writeWatch;
    return true;
}

uint32_t REBOBase::findBlockIndex(uint32_t spaceIndex, uint64_t address) const {
    if (spaceIndex >= spaces_.size())
        return 0xFFFFFFFFu;
    const auto& blocks = spaces_[spaceIndex].blocks;
    for (size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].holds(address))
            return static_cast<uint32_t>(i);
    return 0xFFFFFFFFu;
}

void REBOBase::widenBytes(uint64_t* buffer, uint32_t n) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buffer);
    // From the end, so that no byte is overwritten before it is widened.
    for (uint32_t i = n; i-- > 0;)
        buffer[i] = bytes[i];
}

REBOReturn_t REBOBase::REBOMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                        REBOMemSpaceInfo_t* infos) {
    if (!actual || !infos)
        return REBO_STATUS_IllegalArgument;
    *actual = 0;
    mergeIfPending();
    countSpaces();
    uint32_t written = 0;
    uint64_t index = start;
    while (written < desired) {
        if (index < spaces_.size()) {
            const MemorySpaceRecord& space = spaces_[index];
            REBOMemSpaceInfo_t& info = infos[written++];
            REBOCopyText(info.memSpaceName, space.name.c_str());
            REBOCopyText(info.description, space.description.c_str());
            info.memSpaceId = static_cast<uint32_t>(index);
            info.bitsPerMau = space.bitsPerMau;
            info.maxAddress = space.maxAddress;
            info.nrMemBlocks = static_cast<uint32_t>(space.blocks.size());
            info.isProgramMemory = space.isProgramMemory;
            info.minAddress = 0;
            info.isVirtualMemory = space.isVirtualMemory;
            info.isCache = space.isCache;
            info.endianness = space.endianness;
            info.invariance = space.invariance;
            ++index;
            continue;
        }
        auto merged = mergedSpaces_.find(static_cast<uint32_t>(index));
        if (merged == mergedSpaces_.end())
            break;
        const MergedSpace& entry = merged->second;
        const uint32_t want = std::min(entry.run, desired - written);
        uint32_t got = 0;
        if (entry.child->REBOMemGetSpaces(entry.childSpace, want, &got, infos + written) != REBO_STATUS_OK ||
            got == 0)
            break;
        got = std::min(got, want);
        for (uint32_t i = 0; i < got; ++i) {
            REBOMemSpaceInfo_t& info = infos[written + i];
            info.memSpaceId = static_cast<uint32_t>(index + i);
            const std::string name = entry.prefix + info.memSpaceName;
            REBOCopyText(info.memSpaceName, name.c_str());
        }
        written += got;
        index += got;
    }
    *actual = written;
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::REBOMemGetBlocks(uint32_t spaceIndex, uint32_t start, uint32_t desired, uint32_t* actual,
                                        REBOMemBlockInfo_t* infos) {
    if (!actual || !infos)
        return REBO_STATUS_IllegalArgument;
    *actual = 0;
    mergeIfPending();
    countSpaces();
    if (spaceIndex < spaces_.size()) {
        const auto& blocks = spaces_[spaceIndex].blocks;
        uint32_t written = 0;
        for (uint64_t i = start; i < blocks.size() && written < desired; ++i) {
            const MemoryBlockRecord& block = blocks[i];
            REBOMemBlockInfo_t& info = infos[written++];
            REBOCopyText(info.name, block.name.c_str());
            REBOCopyText(info.description, block.description.c_str());
            info.id = static_cast<uint16_t>(i);
            info.parentID = block.parentID;
            info.startAddr = block.startAddr;
            info.endAddr = block.lastAddress();
            info.cyclesToAccess = block.cyclesToAccess;
            info.readWrite = block.readWrite;
            std::memcpy(info.supportedMultiplesOfMAU, block.supportedMultiplesOfMAU,
                        sizeof info.supportedMultiplesOfMAU);
            info.endianness = block.endianness;
            info.invariance = block.invariance;
        }
        *actual = written;
        return REBO_STATUS_OK;
    }
    auto merged = mergedSpaces_.find(spaceIndex);
    if (merged != mergedSpaces_.end())
        return merged->second.child->REBOMemGetBlocks(merged->second.childSpace, start, desired, actual, infos);
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::doMemWrite(REBOAddrComplete_t address, uint32_t units, uint32_t unitSize, const uint8_t* data,
                                  uint32_t* actual, int8_t doSideEffects) {
    return memAccess(true, address, units, unitSize, const_cast<uint8_t*>(data), actual, doSideEffects);
}

REBOReturn_t REBOBase::doMemRead(REBOAddrComplete_t address, uint32_t units, uint32_t unitSize, uint8_t* data,
                                 uint32_t* actual, int8_t doSideEffects) {
    return memAccess(false, address, units, unitSize, data, actual, doSideEffects);
}

REBOReturn_t REBOBase::memAccess(bool write, REBOAddrComplete_t address, uint32_t units, uint32_t unitSize,
                                 uint8_t* data, uint32_t* actual, int8_t doSideEffects) {
    if (!data || !actual)
        return REBO_STATUS_IllegalArgument;
    *actual = 0;
    if (doSideEffects > 1)
        return REBO_STATUS_IllegalArgument;
    if (units == 0)
        return REBO_STATUS_OK;
    if (unitSize == 0)
        return REBO_STATUS_IllegalArgument;
    const uint32_t spaceIndex = address.location.space;
    if (spaceIndex >= spaces_.size()) {
        auto merged = mergedSpaces_.find(spaceIndex);
        if (merged == mergedSpaces_.end())
            return REBO_STATUS_ArgNotSupported;
        REBOAddrComplete_t childAddress = address;
        childAddress.location.space = merged->second.childSpace;
        return write ? merged->second.child->REBOMemWrite(childAddress, units, unitSize, data, actual, doSideEffects)
                     : merged->second.child->REBOMemRead(childAddress, units, unitSize, data, actual, doSideEffects);
    }
    const MemorySpaceRecord& space = spaces_[spaceIndex];
    const uint32_t mauBytes = (space.bitsPerMau + 7) / 8;
    if (mauBytes == 0 || unitSize < mauBytes || unitSize % mauBytes != 0)
        return REBO_STATUS_ArgNotSupported;
    const uint32_t mausPerUnit = unitSize / mauBytes;
    const uint32_t blockIndex = findBlockIndex(spaceIndex, address.location.addr);
    if (blockIndex == 0xFFFFFFFFu)
        return REBO_STATUS_ArgNotSupported;
    const MemoryBlockRecord& block = space.blocks[blockIndex];
    const uint32_t* supported = block.supportedMultiplesOfMAU;
    if (mausPerUnit != 1 && std::find(supported, supported + 32, mausPerUnit) == supported + 32)
        return REBO_STATUS_ArgNotSupported;
    const bool allowed = write ? block.readWrite == REBO_MEM_WriteOnly || block.readWrite == REBO_MEM_ReadWrite
                               : block.readWrite == REBO_MEM_ReadOnly || block.readWrite == REBO_MEM_ReadWrite;
    if (!allowed)
        return REBO_STATUS_PermissionDenied;

    const bool side = doSideEffects != 0;
    const uint64_t start = address.location.addr;
    const uint64_t last = block.lastAddress();
    if (write ? static_cast<bool>(block.bytesWrite) : static_cast<bool>(block.bytesRead)) {
        // The units that begin inside the block, in one call (units and MAUs per unit are 32-bit:
        // their product does not overflow).  A failed access is not repeated: a device's register
        // may change when read.
        const uint64_t inBlock = (last - start) / mausPerUnit + 1;
        const uint32_t count = inBlock < units ? static_cast<uint32_t>(inBlock) : units;
        const uint64_t offset = start - block.startAddr;
        uint32_t done = 0;
        const uint32_t result = write ? block.bytesWrite(offset, count, unitSize, data, side, &done)
                                      : block.bytesRead(offset, count, unitSize, data, side, &done);
        if (result != 0) {
            *actual = std::min(done, count);
            return result > REBO_STATUS_PermissionDenied ? REBO_STATUS_GeneralError : result;
        }
        *actual = count;
    } else if (write ? static_cast<bool>(block.wordArrayWrite) : static_cast<bool>(block.wordArrayRead)) {
        const MemoryAccessDescriptor descriptor{mausPerUnit, mauBytes, block.userValue};
        const uint32_t copied = std::min<uint32_t>(mauBytes, 8);
        std::vector<uint64_t> values(mausPerUnit);
        for (uint32_t j = 0; j < units; ++j) {
            const uint64_t unitAddress = start + static_cast<uint64_t>(j) * mausPerUnit;
            if (unitAddress > last || unitAddress < start)
                break;
            uint8_t* unitData = data + static_cast<size_t>(j) * unitSize;
            const uint64_t offset = unitAddress - block.startAddr;
            uint32_t result;
            if (write) {
                for (uint32_t m = 0; m < mausPerUnit; ++m) {
                    values[m] = 0;
                    std::memcpy(&values[m], unitData + m * mauBytes, copied);
                }
                result = block.wordArrayWrite(space.id, blockIndex, offset, mausPerUnit, values.data(), side,
                                              descriptor);
            } else {
                std::fill(values.begin(), values.end(), 0);
                result = block.wordArrayRead(space.id, blockIndex, offset, mausPerUnit, values.data(), side,
                                             descriptor);
                for (uint32_t m = 0; m < mausPerUnit; ++m)
                    std::memcpy(unitData + m * mauBytes, &values[m], copied);
            }
            if (result != 0)
                return result > REBO_STATUS_PermissionDenied ? REBO_STATUS_GeneralError : result;
            ++*actual;
        }
    } else if (write ? static_cast<bool>(block.unitWrite) : static_cast<bool>(block.unitRead)) {
        for (uint32_t j = 0; j < units; ++j) {
            const uint64_t unitAddress = start + static_cast<uint64_t>(j) * mausPerUnit;
            if (unitAddress > last || unitAddress < start)
                break;
            uint8_t* unitData = data + static_cast<size_t>(j) * unitSize;
            const uint32_t offset = static_cast<uint32_t>(unitAddress - block.startAddr);
            const uint32_t result =
                write ? block.unitWrite(block.userValue, offset, block.startAddr, unitData, unitSize, side)
                      : block.unitRead(block.userValue, offset, block.startAddr, unitData, unitSize, side);
            if (result != 0)
                return result > REBO_STATUS_PermissionDenied ? REBO_STATUS_GeneralError : result;
            ++*actual;
        }
    } else {
        return REBO_STATUS_GeneralError;
    }
    if (!write)
        return REBO_STATUS_OK;
    if (*actual != units)
        return REBO_STATUS_GeneralError;
    callbacks_.refresh(1);
    return REBO_STATUS_OK;
}

REBOAddrComplete_t REBOBase::REBOVirtualToPhysical(REBOAddrComplete_t address) {
    REBOAddrComplete_t preset{};
    preset.location.space = 0xFFFFFFFFu;
    preset.location.addr = ~0ull;
    const uint32_t spaceIndex = address.location.space;
    if (spaceIndex < spaces_.size()) {
        const uint32_t blockIndex = findBlockIndex(spaceIndex, address.location.addr);
        if (blockIndex == 0xFFFFFFFFu || !spaces_[spaceIndex].blocks[blockIndex].translate)
            return preset;
        REBOAddrComplete_t result = preset;
        uint64_t extra = 0;
        if (spaces_[spaceIndex].blocks[blockIndex].translate(address, spaceIndex, &result, 0, &extra) != 0)
            return preset;
        result.location.space = spaceIndex;
        return result;
    }
    auto merged = mergedSpaces_.find(spaceIndex);
    if (merged == mergedSpaces_.end())
        return preset;
    REBOAddrComplete_t childAddress = address;
    childAddress.location.space = merged->second.childSpace;
    return merged->second.child->REBOVirtualToPhysical(childAddress);
}

} // namespace vk
