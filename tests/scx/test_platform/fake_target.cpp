#include "tests/scx/test_platform/fake_target.h"

#include <algorithm>
#include <cstring>

namespace vltest {

namespace {

template <class T>
ruravi::REBOReturn_t answerRange(const std::vector<T>& all, uint32_t start, uint32_t wanted, uint32_t* actual,
                                 T* out) {
    uint32_t n = 0;
    for (uint32_t i = start; i < all.size() && n < wanted; ++i, ++n)
        out[n] = all[i];
    *actual = n;
    return ruravi::REBO_STATUS_OK;
}

} // namespace

FakeTarget::FakeTarget() {
    std::memset(&features, 0, sizeof features);
    features.nPCRegNum = 0xFFFFFFFFu;
    features.nExtendedTargetFeaturesRegNum = 0xFFFFFFFFu;
}

ruravi::REBORegInfo_t& FakeTarget::addRegister(const char* name, uint32_t number, uint32_t bits,
                                               uint32_t attribute, uint32_t lsb, const char* description) {
    ruravi::REBORegInfo_t reg;
    std::memset(&reg, 0, sizeof reg);
    ruravi::REBOCopyText(reg.name, name);
    ruravi::REBOCopyText(reg.description, description);
    reg.regNumber = number;
    reg.bitsWide = bits;
    reg.attribute = attribute;
    reg.lsbOffset = lsb;
    reg.dwarfIndex = -1;
    registers.push_back(reg);
    return registers.back();
}

void FakeTarget::addCompound(uint32_t number, const std::vector<uint32_t>& parts) {
    compounds[number] = parts;
    for (ruravi::REBORegInfo_t& reg : registers)
        if (reg.regNumber == number) {
            reg.details.type = ruravi::REBO_REGTYPE_Compound;
            reg.details.count = static_cast<uint32_t>(parts.size());
        }
}

void FakeTarget::addGroup(uint32_t id, const char* name, const char* description, bool pseudo,
                          const std::vector<uint32_t>& members) {
    ruravi::REBORegGroup_t group;
    std::memset(&group, 0, sizeof group);
    group.groupID = id;
    ruravi::REBOCopyText(group.name, name);
    ruravi::REBOCopyText(group.description, description);
    group.numRegsInGroup = static_cast<uint32_t>(members.size());
    group.groupFlag = pseudo;
    groups.push_back(group);
    groupMembers[id] = members;
    features.nrRegisterGroups = static_cast<uint32_t>(groups.size());
}

ruravi::REBOMemSpaceInfo_t& FakeTarget::addSpace(const char* name, uint32_t id, const char* description) {
    ruravi::REBOMemSpaceInfo_t space;
    std::memset(&space, 0, sizeof space);
    ruravi::REBOCopyText(space.memSpaceName, name);
    ruravi::REBOCopyText(space.description, description);
    space.memSpaceId = id;
    space.bitsPerMau = 8;
    space.maxAddress = 0xFFFFFFFFu;
    space.dwarfMemSpaceId = 0xFFFFFFFFu;
    spaces.push_back(space);
    features.nrMemSpaces = static_cast<uint32_t>(spaces.size());
    return spaces.back();
}

ruravi::CAInterface* FakeTarget::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    if (!ifName || minRev > 0) return nullptr;
    ruravi::CAInterface* answer = nullptr;
    if (std::strcmp(ifName, "ruravi.REBO2") == 0 && answersREBO) answer = this;
    if (std::strcmp(ifName, "ruravi.CAInterface") == 0) answer = this;
    if (std::strcmp(ifName, "CheckpointInterface0") == 0) answer = checkpoint;
    if (answer && actualRev) *actualRev = 0;
    return answer;
}

ruravi::REBOReturn_t FakeTarget::REBOXfaceGetFeatures(ruravi::REBOTargetFeatures_t* out) {
    ++calls["GetFeatures"];
    *out = features;
    return featuresStatus;
}

ruravi::REBOReturn_t FakeTarget::REBOXfaceGetError(uint32_t maxLength, uint32_t* actualLength,
                                                   char* message) {
    ++calls["GetError"];
    const uint32_t length = static_cast<uint32_t>(errorText.size()) + (errorText.empty() ? 0 : 1);
    std::memset(message, 0, maxLength);
    std::memcpy(message, errorText.data(), std::min<size_t>(errorText.size(), maxLength ? maxLength - 1 : 0));
    *actualLength = length;
    return ruravi::REBO_STATUS_OK;
}

ruravi::REBOReturn_t FakeTarget::REBOXfaceAddCallback(ruravi::REBOCallbackObj* callback,
                                                      const uint8_t* enable) {
    callbacks.push_back(callback);
    callbackEnables.emplace_back(enable, enable + 16);
    return addCallbackStatus;
}

ruravi::REBOReturn_t FakeTarget::REBOXfaceRemoveCallback(ruravi::REBOCallbackObj* callback) {
    ++removedCallbacks;
    callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), callback), callbacks.end());
    return ruravi::REBO_STATUS_OK;
}

ruravi::REBOReturn_t FakeTarget::REBORegGetGroups(uint32_t start, uint32_t wanted, uint32_t* actual,
                                                  ruravi::REBORegGroup_t* out) {
    ++calls["RegGetGroups"];
    return answerRange(groups, start, wanted, actual, out);
}

ruravi::REBOReturn_t FakeTarget::REBORegGetMap(uint32_t groupId, uint32_t start, uint32_t wanted,
                                               uint32_t* actual, ruravi::REBORegInfo_t* out) {
    ++calls["RegGetMap"];
    if (groupId == ruravi::REBO_REG_ALLGROUPS) return answerRange(registers, start, wanted, actual, out);
    auto members = groupMembers.find(groupId);
    if (members == groupMembers.end()) return ruravi::REBO_STATUS_IllegalArgument;
    std::vector<ruravi::REBORegInfo_t> regs;
    for (uint32_t number : members->second)
        for (const ruravi::REBORegInfo_t& reg : registers)
            if (reg.regNumber == number) regs.push_back(reg);
    return answerRange(regs, start, wanted, actual, out);
}

ruravi::REBOReturn_t FakeTarget::REBORegGetCompound(uint32_t reg, uint32_t start, uint32_t wanted,
                                                    uint32_t* actual, uint32_t* ids) {
    auto found = compounds.find(reg);
    if (found == compounds.end()) return ruravi::REBO_STATUS_IllegalArgument;
    return answerRange(found->second, start, wanted, actual, ids);
}

ruravi::REBOReturn_t FakeTarget::REBORegWrite(uint32_t count, ruravi::REBOReg_t* regs, uint32_t* written,
                                              int8_t) {
    ++calls["RegWrite"];
    regWrites.insert(regWrites.end(), regs, regs + count);
    *written = regWrittenCount < 0 ? count : static_cast<uint32_t>(regWrittenCount);
    return regStatus;
}

ruravi::REBOReturn_t FakeTarget::REBORegRead(uint32_t count, ruravi::REBOReg_t* regs, uint32_t* read,
                                             int8_t) {
    ++regReads;
    if (regStatus != ruravi::REBO_STATUS_OK) return regStatus;
    for (uint32_t i = 0; i < count; ++i) {
        ruravi::REBOReg_t& reg = regs[i];
        if (endlessText) {
            std::memset(reg.bytes, 'x', sizeof reg.bytes);
            continue;
        }
        auto found = textRegisters.find(reg.regNumber);
        if (found == textRegisters.end()) return ruravi::REBO_STATUS_IllegalArgument;
        std::string text = found->second;
        text.push_back('\0');
        std::memset(reg.bytes, 0, sizeof reg.bytes);
        const size_t from = size_t(reg.offset128) * 16;
        if (from < text.size())
            std::memcpy(reg.bytes, text.data() + from, std::min<size_t>(16, text.size() - from));
    }
    *read = count;
    return ruravi::REBO_STATUS_OK;
}

ruravi::REBOReturn_t FakeTarget::REBOMemGetSpaces(uint32_t start, uint32_t wanted, uint32_t* actual,
                                                  ruravi::REBOMemSpaceInfo_t* out) {
    ++calls["MemGetSpaces"];
    return answerRange(spaces, start, wanted, actual, out);
}

ruravi::REBOReturn_t FakeTarget::REBOMemRead(ruravi::REBOAddrComplete_t address, uint32_t units,
                                             uint32_t unitSize, uint8_t* data, uint32_t* read, int8_t) {
    reads.push_back({address.location.space, address.location.addr, units});
    if (memStatus != ruravi::REBO_STATUS_OK) return memStatus;
    const uint32_t n = std::min(units, readLimit);
    for (uint32_t i = 0; i < n * unitSize; ++i)
        data[i] = byteAt(address.location.space, address.location.addr + i);
    *read = n + readOverclaim;
    return ruravi::REBO_STATUS_OK;
}

ruravi::REBOReturn_t FakeTarget::REBOMemWrite(ruravi::REBOAddrComplete_t address, uint32_t units,
                                              uint32_t unitSize, const uint8_t* data, uint32_t* written,
                                              int8_t) {
    writes.push_back({address.location.space, address.location.addr,
                      std::vector<uint8_t>(data, data + size_t(units) * unitSize)});
    *written = units;
    return memStatus;
}

ruravi::REBOReturn_t FakeTarget::REBOBptSet(ruravi::REBOBptRequest_t* request, uint32_t* id) {
    breakpoints.push_back(*request);
    *id = static_cast<uint32_t>(breakpoints.size());
    return bptStatus;
}

} // namespace vltest
