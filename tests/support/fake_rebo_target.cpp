#include "tests/support/fake_rebo_target.h"

#include <algorithm>
#include <cstring>

namespace vltest {

FakeREBOTarget::FakeREBOTarget(const std::string& name) : vk::REBOBase(name, nullptr) {}

void FakeREBOTarget::addStandardSet() {
    Group core{"Core", "Core registers", {}};
    core.registers = {
        {"PULSE", 10, 0, ruravi::REBO_REGTYPE_HEX, ruravi::REBO_REG_WRITE_ONLY, 0, {}, "no value"},
        {"WIDE128", 11, 128, ruravi::REBO_REGTYPE_HEX, ruravi::REBO_REG_READ_WRITE, 0, {}, "two words"},
        {"WIDE129", 12, 129, ruravi::REBO_REGTYPE_UINT, ruravi::REBO_REG_READ_WRITE, 3, {}, "three words"},
        {"NAME", 13, 0, ruravi::REBO_REGTYPE_STRING, ruravi::REBO_REG_READ_ONLY, 0, {"idle", "busy"}, "text"},
        {"MODE",
         14,
         8,
         ruravi::REBO_REGTYPE_SYMBOL,
         ruravi::REBO_REG_READ_ONLY_RESTRICTED,
         0,
         {"off", "on"},
         ""},
        {"SIGNED", 15, 32, ruravi::REBO_REGTYPE_INT, ruravi::REBO_REG_READ_WRITE_RESTRICTED, 0, {}, ""},
        {"REAL", 16, 64, ruravi::REBO_REGTYPE_FLOAT, ruravi::REBO_REG_WRITE_ONLY_RESTRICTED, 0, {}, ""},
    };
    groups.push_back(core);
    parameters.emplace_back(1, "enable", ruravi::REBO_PARAM_BOOL, "Enable it", 1, 0, 1, 7, "");
    parameters.emplace_back(2, "level", ruravi::REBO_PARAM_INT, "Level", 1, -5, 10, -2, "");
    parameters.emplace_back(3, "fixed", ruravi::REBO_PARAM_INT, "Fixed", 0, -5, -5, -5, "");
    parameters.emplace_back(4, "label", ruravi::REBO_PARAM_STRING, "Label", 1, 0, 0, 0, "none");
    parameters.emplace_back(5, "secret", ruravi::REBO_PARAM_INT, "null", 1, 0, 100, 0, "");
}

const FakeREBOTarget::Register* FakeREBOTarget::findRegister(uint32_t regNumber) const {
    for (const Group& group : groups)
        for (const Register& reg : group.registers)
            if (reg.regNumber == regNumber) return &reg;
    return nullptr;
}

FakeREBOTarget::Status FakeREBOTarget::REBOGetParameters(uint32_t startIndex, uint32_t desired,
                                                         uint32_t* actual, ruravi::REBOParameterInfo_t* out) {
    uint32_t n = 0;
    for (size_t i = startIndex; i < parameters.size() && n < desired; ++i)
        out[n++] = parameters[i];
    *actual = n;
    return ruravi::REBO_STATUS_OK;
}

FakeREBOTarget::Status FakeREBOTarget::REBOGetParameterValues(uint32_t count, uint32_t* actual,
                                                              ruravi::REBOParameterValue_t* values) {
    ++parameterReads;
    *actual = 0;
    if (failParameterReads) return ruravi::REBO_STATUS_GeneralError;
    for (uint32_t i = 0; i < count; ++i) {
        ruravi::REBOParameterValue_t& v = values[i];
        if (v.dataType == ruravi::REBO_PARAM_STRING) {
            ruravi::REBOCopyText(v.stringValue, stringParameters[v.parameterID].c_str());
        } else {
            v.intValue = intParameters[v.parameterID];
        }
        ++*actual;
    }
    return ruravi::REBO_STATUS_OK;
}

FakeREBOTarget::Status FakeREBOTarget::REBOSetParameters(uint32_t count, ruravi::REBOParameterValue_t* values,
                                                         ruravi::REBOFactoryErrorMessage_t*) {
    for (uint32_t i = 0; i < count; ++i)
        parameterWrites.push_back(values[i]);
    if (failParameterWrites) return ruravi::REBO_STATUS_IllegalArgument;
    for (uint32_t i = 0; i < count; ++i) {
        if (values[i].dataType == ruravi::REBO_PARAM_STRING)
            stringParameters[values[i].parameterID] = values[i].stringValue;
        else
            intParameters[values[i].parameterID] = values[i].intValue;
    }
    return ruravi::REBO_STATUS_OK;
}

FakeREBOTarget::Status FakeREBOTarget::REBORegGetGroups(uint32_t startIndex, uint32_t desired,
                                                        uint32_t* actual, ruravi::REBORegGroup_t* out) {
    uint32_t n = 0;
    for (size_t i = startIndex; i < groups.size() && n < desired; ++i, ++n) {
        std::memset(&out[n], 0, sizeof out[n]);
        out[n].groupID = uint32_t(i);
        ruravi::REBOCopyText(out[n].name, groups[i].name.c_str());
        ruravi::REBOCopyText(out[n].description, groups[i].description.c_str());
        out[n].numRegsInGroup = uint32_t(groups[i].registers.size());
    }
    *actual = n;
    return ruravi::REBO_STATUS_OK;
}

FakeREBOTarget::Status FakeREBOTarget::REBORegGetMap(uint32_t groupID, uint32_t startIndex, uint32_t desired,
                                                     uint32_t* actual, ruravi::REBORegInfo_t* out) {
    *actual = 0;
    if (groupID >= groups.size()) return ruravi::REBO_STATUS_IllegalArgument;
    const std::vector<Register>& regs = groups[groupID].registers;
    uint32_t n = 0;
    for (size_t i = startIndex; i < regs.size() && n < desired; ++i, ++n) {
        const Register& r = regs[i];
        ruravi::REBORegInfo_t& info = out[n];
        std::memset(&info, 0, sizeof info);
        ruravi::REBOCopyText(info.name, r.name.c_str());
        ruravi::REBOCopyText(info.description, r.description.c_str());
        info.regNumber = r.regNumber;
        info.bitsWide = r.bitsWide;
        info.display = r.display;
        info.attribute = r.attribute;
        info.lsbOffset = r.lsbOffset;
        symbolPointers_.emplace_back();
        for (const std::string& s : r.symbols)
            symbolPointers_.back().push_back(s.c_str());
        info.symbols.count = uint32_t(r.symbols.size());
        info.symbols.symbols = symbolPointers_.back().data();
    }
    *actual = n;
    return ruravi::REBO_STATUS_OK;
}

FakeREBOTarget::Status FakeREBOTarget::REBORegWrite(uint32_t count, ruravi::REBOReg_t* records,
                                                    uint32_t* written, int8_t) {
    registerCalls.push_back({true, std::vector<ruravi::REBOReg_t>(records, records + count)});
    *written = 0;
    if (failRegisterWrites) return ruravi::REBO_STATUS_GeneralError;
    for (uint32_t i = 0; i < count; ++i) {
        const ruravi::REBOReg_t& r = records[i];
        const Register* reg = findRegister(r.regNumber);
        if (!reg) return ruravi::REBO_STATUS_IllegalArgument;
        if (reg->display == ruravi::REBO_REGTYPE_STRING) {
            std::string& text = strings[r.regNumber];
            if (r.offset128 == 0) text.clear();
            const char* bytes = reinterpret_cast<const char*>(r.bytes);
            text.append(bytes, strnlen(bytes, 16));
        } else {
            std::vector<uint8_t>& bytes = values[r.regNumber];
            bytes.resize(std::max<size_t>(bytes.size(), 16u * (r.offset128 + 1u)));
            std::memcpy(bytes.data() + 16 * r.offset128, r.bytes, 16);
        }
        ++*written;
    }
    return ruravi::REBO_STATUS_OK;
}

FakeREBOTarget::Status FakeREBOTarget::REBORegRead(uint32_t count, ruravi::REBOReg_t* records, uint32_t* read,
                                                   int8_t) {
    registerCalls.push_back({false, std::vector<ruravi::REBOReg_t>(records, records + count)});
    *read = 0;
    if (failRegisterReads) return ruravi::REBO_STATUS_GeneralError;
    for (uint32_t i = 0; i < count; ++i) {
        ruravi::REBOReg_t& r = records[i];
        const Register* reg = findRegister(r.regNumber);
        if (!reg) return ruravi::REBO_STATUS_IllegalArgument;
        std::memset(r.bytes, 0, 16);
        if (reg->display == ruravi::REBO_REGTYPE_STRING) {
            if (endlessStrings) {
                std::memset(r.bytes, 'x', 16);
            } else {
                const std::string& text = strings[r.regNumber];
                const size_t from = 16u * r.offset128;
                if (from < text.size())
                    std::memcpy(r.bytes, text.data() + from, std::min<size_t>(16, text.size() - from));
            }
        } else {
            const std::vector<uint8_t>& bytes = values[r.regNumber];
            const size_t from = 16u * r.offset128;
            if (from < bytes.size())
                std::memcpy(r.bytes, bytes.data() + from, std::min<size_t>(16, bytes.size() - from));
        }
        ++*read;
    }
    return ruravi::REBO_STATUS_OK;
}

bool FakeCheckpoint::save(cp::StreamInterface* streams) {
    ++saves;
    if (fail || !streams) return false;
    const int handle = streams->open("state", cp::StreamInterface::Write);
    if (handle < 0) return false;
    const int n =
        streams->write(handle, reinterpret_cast<const uint8_t*>(state.data()), uint32_t(state.size()));
    streams->close(handle);
    return n == int(state.size());
}

bool FakeCheckpoint::restore(cp::StreamInterface* streams) {
    ++restores;
    if (fail || !streams) return false;
    const int handle = streams->open("state", cp::StreamInterface::Read);
    if (handle < 0) return false;
    std::string text;
    uint8_t buffer[64];
    int n = 0;
    while ((n = streams->read(handle, buffer, sizeof buffer)) > 0)
        text.append(reinterpret_cast<const char*>(buffer), size_t(n));
    streams->close(handle);
    if (n < 0) return false;
    state = text;
    return true;
}

void FakeREBOTarget::addStandardSpace() {
    Space space;
    space.name = "Memory";
    space.memSpaceId = 7;
    space.description = "Main memory";
    spaces.push_back(space);
}

void FakeREBOTarget::offerCheckpoint() {
    interfaceRegistry().RegisterInterface(cp::CheckpointInterface::kInterfaceName,
                                          cp::CheckpointInterface::kInterfaceRevision, &checkpoint);
}

const FakeREBOTarget::Space* FakeREBOTarget::findSpace(uint32_t memSpaceId) const {
    for (const Space& space : spaces)
        if (space.memSpaceId == memSpaceId) return &space;
    return nullptr;
}

FakeREBOTarget::Status FakeREBOTarget::REBOMemGetSpaces(uint32_t startIndex, uint32_t desired,
                                                        uint32_t* actual, ruravi::REBOMemSpaceInfo_t* out) {
    uint32_t n = 0;
    for (size_t i = startIndex; i < spaces.size() && n < desired; ++i, ++n) {
        const Space& s = spaces[i];
        std::memset(&out[n], 0, sizeof out[n]);
        ruravi::REBOCopyText(out[n].memSpaceName, s.name.c_str());
        ruravi::REBOCopyText(out[n].description, s.description.c_str());
        out[n].memSpaceId = s.memSpaceId;
        out[n].bitsPerMau = 8;
        out[n].minAddress = s.minAddress;
        out[n].maxAddress = s.maxAddress;
        out[n].endianness = s.endianness;
        out[n].nrMemBlocks = s.hasBlocks ? 1 : 0;
    }
    *actual = n;
    return ruravi::REBO_STATUS_OK;
}

FakeREBOTarget::Status FakeREBOTarget::REBOMemGetBlocks(uint32_t space, uint32_t startIndex, uint32_t desired,
                                                        uint32_t* actual, ruravi::REBOMemBlockInfo_t* out) {
    *actual = 0;
    const Space* s = findSpace(space);
    if (!s) return ruravi::REBO_STATUS_IllegalArgument;
    if (!s->hasBlocks || startIndex > 0 || desired == 0) return ruravi::REBO_STATUS_OK;
    std::memset(&out[0], 0, sizeof out[0]);
    ruravi::REBOCopyText(out[0].name, "block");
    out[0].startAddr = s->minAddress;
    out[0].endAddr = s->maxAddress;
    for (size_t i = 0; i < s->widths.size() && i < 32; ++i)
        out[0].supportedMultiplesOfMAU[i] = s->widths[i];
    *actual = 1;
    return ruravi::REBO_STATUS_OK;
}

uint32_t FakeREBOTarget::unitsMoved(uint32_t units, uint32_t unitSize, Status& status) const {
    status = ruravi::REBO_STATUS_OK;
    for (uint32_t refused : refusedUnitSizes) {
        if (refused == unitSize) {
            status = ruravi::REBO_STATUS_ArgNotSupported;
            return 0;
        }
    }
    if (units > memoryUnitsBeforeFailure) {
        status = memoryFailure;
        return memoryUnitsBeforeFailure;
    }
    return units;
}

FakeREBOTarget::Status FakeREBOTarget::REBOMemWrite(ruravi::REBOAddrComplete_t start, uint32_t units,
                                                    uint32_t unitSize, const uint8_t* data, uint32_t* written,
                                                    int8_t doSideEffects) {
    memoryCalls.push_back({true, start.location.space, start.location.addr, units, unitSize, doSideEffects});
    *written = 0;
    if (!findSpace(start.location.space)) return ruravi::REBO_STATUS_IllegalArgument;
    Status status;
    const uint32_t n = unitsMoved(units, unitSize, status);
    std::map<uint64_t, uint8_t>& bytes = memory[start.location.space];
    for (uint64_t i = 0; i < uint64_t(n) * unitSize; ++i)
        bytes[start.location.addr + i] = data[i];
    *written = n;
    return status;
}

FakeREBOTarget::Status FakeREBOTarget::REBOMemRead(ruravi::REBOAddrComplete_t start, uint32_t units,
                                                   uint32_t unitSize, uint8_t* data, uint32_t* read,
                                                   int8_t doSideEffects) {
    memoryCalls.push_back({false, start.location.space, start.location.addr, units, unitSize, doSideEffects});
    *read = 0;
    if (!findSpace(start.location.space)) return ruravi::REBO_STATUS_IllegalArgument;
    Status status;
    const uint32_t n = unitsMoved(units, unitSize, status);
    const std::map<uint64_t, uint8_t>& bytes = memory[start.location.space];
    for (uint64_t i = 0; i < uint64_t(n) * unitSize; ++i) {
        const auto found = bytes.find(start.location.addr + i);
        data[i] = found != bytes.end() ? found->second : 0;
    }
    *read = n;
    return status;
}

} // namespace vltest
