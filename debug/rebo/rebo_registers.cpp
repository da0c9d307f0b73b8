// Debug registers: numbering, groups, compound registers, and the conversion between 128-bit value
// slices and the component's words, bytes or texts.

#include "debug/rebo/rebo_base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vk {

using namespace ruravi;

namespace {

bool isWriteOnly(uint32_t attribute) {
    return attribute == REBO_REG_WRITE_ONLY || attribute == REBO_REG_WRITE_ONLY_RESTRICTED;
}

bool isReadOnly(uint32_t attribute) {
    return attribute == REBO_REG_READ_ONLY || attribute == REBO_REG_READ_ONLY_RESTRICTED;
}

// Words the register's contents occupy, with room for a slice that starts in the last of them.
size_t wordsFor(const REBOBase::RegisterDescription& d, uint32_t offset128) {
    const size_t used = (static_cast<size_t>(d.bitsWide) + d.lsbOffset + 63) / 64;
    const size_t slice = 2 * static_cast<size_t>(offset128) + d.lsbOffset / 64 + 3;
    return std::max(used, slice);
}

uint32_t byteCount(const REBOBase::RegisterDescription& d) { return (d.bitsWide + d.lsbOffset % 64 + 7) / 8; }

// The valid bits of slice offset128 of a register bitsWide wide, as two words.
void sliceMask(uint32_t bitsWide, uint32_t offset128, uint64_t mask[2]) {
    const int64_t valid = static_cast<int64_t>(bitsWide) - 128 * static_cast<int64_t>(offset128);
    for (int i = 0; i < 2; ++i) {
        const int64_t bits = std::min<int64_t>(64, std::max<int64_t>(0, valid - 64 * i));
        mask[i] = bits == 64 ? ~0ull : (bits == 0 ? 0 : (1ull << bits) - 1);
    }
}

// Shifts two words left by `shift` (below 64) into three.
void shiftUp(const uint64_t in[2], unsigned shift, uint64_t out[3]) {
    out[0] = in[0] << shift;
    out[1] = shift ? (in[1] << shift) | (in[0] >> (64 - shift)) : in[1];
    out[2] = shift ? in[1] >> (64 - shift) : 0;
}

// Built-in byte access of a register kept at a storage address.
uint32_t readStoredBit(uint64_t address, uint8_t* bytes, bool) {
    bytes[0] = *reinterpret_cast<const uint8_t*>(address) != 0 ? 1 : 0;
    return 0;
}
uint32_t writeStoredBit(uint64_t address, const uint8_t* bytes, bool) {
    *reinterpret_cast<uint8_t*>(address) = bytes[0] != 0 ? 1 : 0;
    return 0;
}

} // namespace

int REBOBase::AddRegister(const RegisterDescription& description, const RegisterAccess& access) {
    const uint32_t number = static_cast<uint32_t>(registers_.size());
    registers_.emplace_back();
    RegisterEntry& entry = registers_.back();
    entry.description = description;
    entry.access = access;
    RegisterDescription& d = entry.description;

    if (d.parentCompoundId == -1) {
        compoundRegisters_[d.registerId].push_back(number);
    } else {
        auto compound = compoundRegisters_.find(static_cast<uint32_t>(d.parentCompoundId));
        if (compound == compoundRegisters_.end()) {
            std::printf("REBOBase::construct, component '%s':  Component register '%s' references no existing "
                        "compound register with registerId %d. The register is not added.\n",
                        instanceName_.c_str(), d.name.c_str(), static_cast<int>(d.registerId));
            registers_.pop_back();
            return 0;
        }
        RegisterEntry& parent = registers_[compound->second.front()];
        ++parent.componentCount;
        if (parent.info) {
            std::lock_guard<std::mutex> lock(registerInfoMutex_);
            parent.info->details = {REBO_REGTYPE_Compound, parent.componentCount};
        }
        compound->second.push_back(number);
        d.groups = parent.description.groups;
        d.isPipeStageField = parent.description.isPipeStageField;
    }

    // Default access functions.
    RegisterAccess& a = entry.access;
    const bool stored = d.userValue != 0;
    const bool readGiven = a.byteRead || a.wordRead;
    const bool writeGiven = a.byteWrite || a.wordWrite;
    if (!a.byteRead && stored && d.display != REBO_REGTYPE_STRING) {
        if (d.lsbOffset != 0)
            std::fprintf(stderr,
                         "REBOBase::AddRegister: Cannot assign default register access read function for register "
                         "table entry %d, LSB offset %d\n",
                         static_cast<int>(number), static_cast<int>(d.lsbOffset));
        else if (d.bitsWide == 1)
            a.byteRead = readStoredBit;
        else if (d.bitsWide == 8 || d.bitsWide == 16 || d.bitsWide == 32 || d.bitsWide == 64)
            a.byteRead = [width = d.bitsWide / 8](uint64_t address, uint8_t* bytes, bool) -> uint32_t {
                std::memcpy(bytes, reinterpret_cast<const void*>(address), width);
                return 0;
            };
        else
            std::fprintf(stderr,
                         "REBOBase::AddRegister: Cannot assign default register access read function for register "
                         "table entry %d, bitwidth %d\n",
                         static_cast<int>(number), static_cast<int>(d.bitsWide));
    } else if (!a.byteRead && !stored) {
        if (d.display == REBO_REGTYPE_STRING) {
            if (!a.textRead)
                a.textRead = [this](uint32_t id, std::string& text, bool side) {
                    return RegisterReadString(id, text, side);
                };
        } else if (!a.wordRead) {
            a.wordRead = [this](uint32_t id, uint64_t* words, bool side) { return RegisterRead(id, words, side); };
        }
    }
    if (!a.byteWrite && stored && d.display != REBO_REGTYPE_STRING) {
        if (d.lsbOffset != 0)
            std::fprintf(stderr,
                         "REBOBase::AddRegister: Cannot assign default register access write function for register "
                         "table entry %d, LSB offset %d\n",
                         static_cast<int>(number), static_cast<int>(d.lsbOffset));
        else if (d.bitsWide == 1)
            a.byteWrite = writeStoredBit;
        else if (d.bitsWide == 8 || d.bitsWide == 16 || d.bitsWide == 32 || d.bitsWide == 64)
            a.byteWrite = [width = d.bitsWide / 8](uint64_t address, const uint8_t* bytes, bool) -> uint32_t {
                std::memcpy(reinterpret_cast<void*>(address), bytes, width);
                return 0;
            };
        else
            std::fprintf(stderr,
                         "REBOBase::AddRegister: Cannot assign default register access write function for register "
                         "table entry %d, bitwidth %d\n",
                         static_cast<int>(number), static_cast<int>(d.bitsWide));
    } else if (!a.byteWrite && !stored) {
        if (d.display == REBO_REGTYPE_STRING) {
            if (!a.textWrite)
                a.textWrite = [this](uint32_t id, const std::string& text, bool side) {
                    return RegisterWriteString(id, text, side);
                };
        } else if (!a.wordWrite) {
            a.wordWrite = [this](uint32_t id, const uint64_t* words, bool side) {
                return RegisterWrite(id, words, side);
            };
        }
    }

    if (d.display != REBO_REGTYPE_STRING) {
        const bool builtInRead = !readGiven && a.byteRead;
        const bool builtInWrite = !writeGiven && a.byteWrite;
        entry.writeOnly = !(readGiven || builtInRead) && (writeGiven || builtInWrite);
    }

    mergedRegisters_.emplace_back();
    addRegisterToGroups(number);
    return 1;
}

const REBORegInfo_t& REBOBase::registerInfo(uint32_t number) {
    RegisterEntry& entry = registers_[number];
    std::lock_guard<std::mutex> lock(registerInfoMutex_);
    if (entry.info)
        return *entry.info;
    const RegisterDescription& d = entry.description;
    entry.info.reset(new REBORegInfo_t);
    REBORegInfo_t& info = *entry.info;
    std::memset(static_cast<void*>(&info), 0, sizeof info);
    REBOCopyText(info.name, d.name.c_str());
    REBOCopyText(info.description, d.description.c_str());
    info.regNumber = number;
    info.bitsWide = d.bitsWide;
    info.display = d.display;
    info.attribute = d.attribute;
    info.lsbOffset = d.lsbOffset;
    info.hasSideEffects = d.hasSideEffects;
    info.dwarfIndex = d.dwarfIndex;
    info.isPipeStageField = d.isPipeStageField;
    info.details = {entry.componentCount ? REBO_REGTYPE_Compound : REBO_REGTYPE_Simple, entry.componentCount};
    if (d.display == REBO_REGTYPE_FLOAT)
        REBOCopyText(info.fpFormat, d.fpFormat.c_str());
    if (d.display == REBO_REGTYPE_SYMBOL) {
        for (const std::string& symbol : d.symbols)
            entry.symbolTexts.push_back(symbol.c_str());
        info.symbols.count = static_cast<uint32_t>(entry.symbolTexts.size());
        info.symbols.symbols = entry.symbolTexts.empty() ? nullptr : entry.symbolTexts.data();
    }
    return info;
}

void REBOBase::addRegisterToGroups(uint32_t number) {
    const RegisterDescription& d = registers_[number].description;
    size_t begin = 0;
    while (begin <= d.groups.size()) {
        size_t end = d.groups.find(',', begin);
        if (end == std::string::npos)
            end = d.groups.size();
        const std::string name = d.groups.substr(begin, end - begin);
        begin = end + 1;
        // Every piece names a group, an empty one too, so no register is left out of every group.
        auto found = groupsByName_.find(name);
        if (found == groupsByName_.end()) {
            found = groupsByName_.emplace(name, static_cast<uint32_t>(groups_.size())).first;
            groups_.emplace_back();
            groups_.back().name = name;
            groups_.back().groupFlag = d.groupFlag;
            ++features_.nrRegisterGroups;
        }
        groups_[found->second].registers.push_back(number);
    }
}

int REBOBase::addRegisterFull(const std::string& name, const std::string& groups, const std::string& description,
                              uint32_t registerId, uint32_t bitsWide, uint32_t display, uint32_t attribute,
                              uint32_t lsbOffset, const std::string& fpFormat, const std::vector<std::string>& symbols,
                              uint64_t userValue, bool groupFlag, bool hasSideEffects, bool isPipeStageField,
                              int32_t dwarfIndex, bool readWatchable, bool writeWatchable, int32_t parentCompoundId,
                              ByteRead byteRead, ByteWrite byteWrite, WordRead wordRead, WordWrite wordWrite,
                              TextRead textRead, TextWrite textWrite) {
    RegisterDescription d;
    d.name = name;
    d.groups = groups;
    d.description = description;
    d.registerId = registerId;
    d.bitsWide = bitsWide;
    d.display = display;
    d.attribute = attribute;
    d.lsbOffset = lsbOffset;
    d.fpFormat = fpFormat;
    d.symbols = symbols;
    d.userValue = userValue;
    d.groupFlag = groupFlag;
    d.hasSideEffects = hasSideEffects;
    d.isPipeStageField = isPipeStageField;
    d.dwarfIndex = dwarfIndex;
    d.readWatchable = readWatchable;
    d.writeWatchable = writeWatchable;
    d.parentCompoundId = parentCompoundId;
    RegisterAccess a{std::move(byteRead), std::move(byteWrite), std::move(wordRead),
                     std::move(wordWrite), std::move(textRead),  std::move(textWrite)};
    d.hasAccessFunctions = a.byteRead || a.byteWrite || a.wordRead || a.wordWrite || a.textRead || a.textWrite;
    return AddRegister(d, a);
}

int REBOBase::addRegisterField(const std::string& name, uint32_t parent, uint32_t bitsWide, uint32_t display,
                               const std::string& description, uint32_t lsbOffset, bool groupFlag,
                               const std::string& fpFormat, const std::vector<std::string>& symbols) {
    RegisterDescription d;
    d.name = name;
    d.description = description;
    d.registerId = parent;
    d.parentCompoundId = static_cast<int32_t>(parent);
    d.bitsWide = bitsWide;
    d.display = display;
    d.lsbOffset = lsbOffset;
    d.groupFlag = groupFlag;
    d.fpFormat = fpFormat;
    d.symbols = symbols;
    return AddRegister(d, RegisterAccess());
}

void REBOBase::initRegistersAndParameters(const RegisterDescription* descriptions, uint32_t count,
                                          const RegisterAccess* accessRecords, const void*,
                                          const ParameterAccess* parameterAccess, uint32_t parameterAccessCount,
                                          const REBOParameterInfo_t* parameterInfos, uint32_t parameterInfoCount) {
    pcMemSpaceRegister_ = 0xFFFFFFFFu;
    if (spacesCounted_)
        return;
    countSpaces();
    uint32_t nextAccess = 0;
    for (uint32_t i = 0; i < count && descriptions; ++i) {
        const RegisterDescription& d = descriptions[i];
        const RegisterAccess access =
            d.hasAccessFunctions && accessRecords ? accessRecords[nextAccess++] : RegisterAccess();
        if (AddRegister(d, access) && d.name == "PC_MEMSPACE")
            pcMemSpaceRegister_ = static_cast<uint32_t>(registers_.size() - 1);
    }
    installParameterTables(parameterAccess, parameterAccessCount, parameterInfos, parameterInfoCount);
}

uint32_t REBOBase::RegisterRead(uint32_t, uint64_t*, bool) {
    std::printf("REBOBase::RegisterRead not implemented for component '%s'\n",
                instanceName_.empty() ? "<Unknown>" : instanceName_.c_str());
    return REBO_STATUS_CmdNotSupported;
}

uint32_t REBOBase::RegisterReadString(uint32_t, std::string&, bool) {
    std::printf("REBOBase::RegisterReadString not implemented for component '%s'\n",
                instanceName_.empty() ? "<Unknown>" : instanceName_.c_str());
    return REBO_STATUS_CmdNotSupported;
}

uint32_t REBOBase::RegisterWrite(uint32_t, const uint64_t*, bool) {
    std::printf("REBOBase::RegisterWrite not implemented for component '%s'\n",
                instanceName_.empty() ? "<Unknown>" : instanceName_.c_str());
    return REBO_STATUS_CmdNotSupported;
}

uint32_t REBOBase::RegisterWriteString(uint32_t, const std::string&, bool) {
    std::printf("REBOBase::RegisterWriteString not implemented for component '%s'\n",
                instanceName_.empty() ? "<Unknown>" : instanceName_.c_str());
    return REBO_STATUS_CmdNotSupported;
}

// ---- listings ----

REBOReturn_t REBOBase::REBORegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual, REBORegGroup_t* groups) {
    if (!actual || !groups)
        return REBO_STATUS_IllegalArgument;
    *actual = 0;
    mergeIfPending();
    countSpaces();
    uint32_t written = 0;
    for (uint64_t id = start; id < features_.nrRegisterGroups && id < groups_.size() && written < desired; ++id) {
        const GroupEntry& group = groups_[id];
        if (!group.child) {
            REBORegGroup_t& answer = groups[written++];
            std::memset(static_cast<void*>(&answer), 0, sizeof answer);
            answer.groupID = static_cast<uint32_t>(id);
            REBOCopyText(answer.name, group.name.c_str());
            REBOCopyText(answer.description, group.name.c_str());
            answer.numRegsInGroup = static_cast<uint32_t>(group.registers.size());
            answer.groupFlag = group.groupFlag;
            continue;
        }
        REBORegGroup_t answer;
        uint32_t got = 0;
        if (group.child->REBORegGetGroups(group.childGroup, 1, &got, &answer) != REBO_STATUS_OK || got == 0)
            break;
        answer.groupID = static_cast<uint32_t>(id);
        const std::string name = group.prefix + answer.name;
        REBOCopyText(answer.name, name.c_str());
        REBOCopyText(answer.description, name.c_str());
        groups[written++] = answer;
    }
    *actual = written;
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::REBORegGetMap(uint32_t groupID, uint32_t start, uint32_t desired, uint32_t* actual,
                                     REBORegInfo_t* infos) {
    if (!actual || !infos)
        return REBO_STATUS_IllegalArgument;
    *actual = 0;
    mergeIfPending();
    countSpaces();
    if (groupID == REBO_REG_ALLGROUPS) {
        const uint32_t count = features_.nrRegisterGroups;
        std::vector<REBORegGroup_t> groups(count);
        uint32_t got = 0;
        if (count) {
            const REBOReturn_t status = REBORegGetGroups(0, count, &got, groups.data());
            if (status != REBO_STATUS_OK)
                return status;
        }
        uint64_t position = 0;
        uint32_t written = 0;
        for (uint32_t g = 0; g < got && written < desired; ++g) {
            const uint64_t size = groups[g].numRegsInGroup;
            if (position + size <= start) {
                position += size;
                continue;
            }
            const uint32_t from = start > position ? static_cast<uint32_t>(start - position) : 0;
            const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(size - from, desired - written));
            uint32_t read = 0;
            const REBOReturn_t status = REBORegGetMap(groups[g].groupID, from, want, &read, infos + written);
            if (status != REBO_STATUS_OK)
                return status;
            written += std::min(read, want);
            position += size;
        }
        *actual = written;
        return REBO_STATUS_OK;
    }
    if (groupID >= features_.nrRegisterGroups || groupID >= groups_.size())
        return REBO_STATUS_OK;
    const GroupEntry& group = groups_[groupID];
    if (!group.child) {
        uint32_t written = 0;
        for (uint64_t i = start; i < group.registers.size() && written < desired; ++i)
            infos[written++] = registerInfo(group.registers[i]);
        *actual = written;
        return REBO_STATUS_OK;
    }
    uint32_t got = 0;
    const REBOReturn_t status = group.child->REBORegGetMap(group.childGroup, start, desired, &got, infos);
    if (status != REBO_STATUS_OK)
        return status;
    got = std::min(got, desired);
    for (uint32_t i = 0; i < got; ++i)
        infos[i].regNumber = start + group.firstRegister + i;
    *actual = got;
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::REBORegGetCompound(uint32_t reg, uint32_t start, uint32_t desired, uint32_t* actual,
                                          uint32_t* components) {
    if (!actual || !components)
        return REBO_STATUS_IllegalArgument;
    *actual = 0;
    mergeIfPending();
    countSpaces();
    if (reg < registers_.size()) {
        const std::vector<uint32_t>& list = compoundRegisters_[registers_[reg].description.registerId];
        uint32_t written = 0;
        for (uint64_t i = static_cast<uint64_t>(start) + 1; i < list.size() && written < desired; ++i)
            components[written++] = list[i];
        *actual = written;
        return REBO_STATUS_OK;
    }
    if (reg < mergedRegisters_.size() && mergedRegisters_[reg].child) {
        const MergedRegister& merged = mergedRegisters_[reg];
        const REBOReturn_t status =
            merged.child->REBORegGetCompound(merged.childRegister, start, desired, actual, components);
        const uint32_t got = std::min(*actual, desired);
        for (uint32_t i = 0; i < got; ++i)
            components[i] += reg - merged.childRegister;
        return status;
    }
    return REBO_STATUS_OK;
}

// ---- values ----

REBOReturn_t REBOBase::readRegisterWords(RegisterEntry& entry, std::vector<uint64_t>& words, bool doSideEffects) {
    const RegisterDescription& d = entry.description;
    std::fill(words.begin(), words.end(), 0);
    if (entry.access.wordRead)
        return AccessFuncResultToReboStatus(entry.access.wordRead(d.registerId, words.data(), doSideEffects));
    if (entry.access.byteRead) {
        std::vector<uint8_t> bytes(byteCount(d) + 8, 0);
        const uint32_t status = entry.access.byteRead(d.userValue, bytes.data(), doSideEffects);
        const size_t first = d.lsbOffset / 64;
        for (size_t i = 0; i < byteCount(d) && first + i / 8 < words.size(); ++i)
            words[first + i / 8] |= static_cast<uint64_t>(bytes[i]) << (8 * (i % 8));
        return AccessFuncResultToReboStatus(status);
    }
    return REBO_STATUS_GeneralError;
}

REBOReturn_t REBOBase::writeRegisterWords(RegisterEntry& entry, const std::vector<uint64_t>& words,
                                          bool doSideEffects) {
    const RegisterDescription& d = entry.description;
    if (entry.access.wordWrite)
        return AccessFuncResultToReboStatus(entry.access.wordWrite(d.registerId, words.data(), doSideEffects));
    if (entry.access.byteWrite) {
        std::vector<uint8_t> bytes(byteCount(d) + 8, 0);
        const size_t first = d.lsbOffset / 64;
        for (size_t i = 0; i < byteCount(d) && first + i / 8 < words.size(); ++i)
            bytes[i] = static_cast<uint8_t>(words[first + i / 8] >> (8 * (i % 8)));
        return AccessFuncResultToReboStatus(entry.access.byteWrite(d.userValue, bytes.data(), doSideEffects));
    }
    return REBO_STATUS_GeneralError;
}

REBOReturn_t REBOBase::readTextRegister(RegisterEntry& entry, bool doSideEffects) {
    const RegisterDescription& d = entry.description;
    if (entry.access.textRead) {
        std::string text;
        const REBOReturn_t status = AccessFuncResultToReboStatus(entry.access.textRead(d.registerId, text, doSideEffects));
        if (status == REBO_STATUS_OK)
            entry.text = text;
        return status;
    }
    if (entry.access.byteRead) {
        // Texts of 15 characters or more come in pieces of 15, numbered in byte 15.
        uint8_t buffer[16] = {};
        uint32_t status = entry.access.byteRead(d.userValue, buffer, doSideEffects);
        if (status != 0)
            return AccessFuncResultToReboStatus(status);
        std::string text(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), 16));
        if (text.size() == 15) {
            text.clear();
            for (unsigned piece = 0; piece < 256; ++piece) {
                std::memset(buffer, 0, sizeof buffer);
                buffer[15] = static_cast<uint8_t>(piece);
                status = entry.access.byteRead(d.userValue, buffer, doSideEffects);
                if (status != 0)
                    return AccessFuncResultToReboStatus(status);
                if (buffer[15] != piece)
                    break;
                const size_t length = strnlen(reinterpret_cast<const char*>(buffer), 15);
                text.append(reinterpret_cast<const char*>(buffer), length);
                if (length < 15)
                    break;
            }
        }
        entry.text = text;
        return REBO_STATUS_OK;
    }
    if (d.userValue == 0)
        return REBO_STATUS_GeneralError;
    entry.text = *reinterpret_cast<const std::string*>(d.userValue);
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::writeTextRegister(RegisterEntry& entry, bool doSideEffects) {
    const RegisterDescription& d = entry.description;
    const std::string& text = entry.text;
    if (entry.access.textWrite)
        return AccessFuncResultToReboStatus(entry.access.textWrite(d.registerId, text, doSideEffects));
    if (entry.access.byteWrite) {
        uint8_t buffer[16];
        if (text.size() <= 15) {
            std::memset(buffer, 0, sizeof buffer);
            std::memcpy(buffer, text.data(), text.size());
            return AccessFuncResultToReboStatus(entry.access.byteWrite(d.userValue, buffer, doSideEffects));
        }
        // Pieces of 14 characters, a zero, and the piece number in byte 15.
        const size_t pieces = (text.size() + 13) / 14;
        if (pieces > 256)
            return REBO_STATUS_ArgNotSupported;
        for (size_t piece = 0; piece < pieces; ++piece) {
            std::memset(buffer, 0, sizeof buffer);
            const size_t length = std::min<size_t>(14, text.size() - 14 * piece);
            std::memcpy(buffer, text.data() + 14 * piece, length);
            buffer[15] = static_cast<uint8_t>(piece);
            const uint32_t status = entry.access.byteWrite(d.userValue, buffer, doSideEffects);
            if (status != 0)
                return AccessFuncResultToReboStatus(status);
        }
        return REBO_STATUS_OK;
    }
    if (d.userValue == 0)
        return REBO_STATUS_GeneralError;
    *reinterpret_cast<std::string*>(d.userValue) = text;
    return REBO_STATUS_OK;
}

// Passes the records from `first` on that name registers of one child in one call; `done` grows by the
// child's count.  Their numbers are restored afterwards.
REBOReturn_t REBOBase::forwardRegisters(bool write, uint32_t first, uint32_t count, REBOReg_t* values,
                                        uint32_t* done, int8_t doSideEffects, uint32_t* consumed) {
    const MergedRegister& head = mergedRegisters_[values[first].regNumber];
    uint32_t batch = 0;
    std::vector<uint32_t> original;
    while (first + batch < count && batch < head.run) {
        const uint32_t number = values[first + batch].regNumber;
        if (number >= mergedRegisters_.size() || mergedRegisters_[number].child != head.child)
            break;
        original.push_back(number);
        values[first + batch].regNumber = mergedRegisters_[number].childRegister;
        ++batch;
    }
    uint32_t childDone = 0;
    const REBOReturn_t status = write ? head.child->REBORegWrite(batch, values + first, &childDone, doSideEffects)
                                      : head.child->REBORegRead(batch, values + first, &childDone, doSideEffects);
    for (uint32_t i = 0; i < batch; ++i)
        values[first + i].regNumber = original[i];
    *done += childDone;
    *consumed = batch;
    return status;
}

REBOReturn_t REBOBase::REBORegRead(uint32_t count, REBOReg_t* values, uint32_t* read, int8_t doSideEffects) {
    if (doSideEffects > 1 || !values || !read)
        return REBO_STATUS_IllegalArgument;
    *read = 0;
    uint32_t i = 0;
    while (i < count) {
        REBOReg_t& value = values[i];
        if (isWriteOnly(value.attribute)) {
            *read = i;
            return REBO_STATUS_PermissionDenied;
        }
        const uint32_t number = value.regNumber;
        if (number >= registers_.size()) {
            if (number < mergedRegisters_.size() && mergedRegisters_[number].child) {
                uint32_t consumed = 0;
                const REBOReturn_t status = forwardRegisters(false, i, count, values, read, doSideEffects, &consumed);
                if (status != REBO_STATUS_OK)
                    return status;
                i += consumed;
                continue;
            }
            *read = i;
            return REBO_STATUS_OK;
        }
        RegisterEntry& entry = registers_[number];
        const RegisterDescription& d = entry.description;
        const bool side = doSideEffects != 0;
        std::memset(value.bytes, 0, sizeof value.bytes);
        REBOReturn_t status = REBO_STATUS_OK;
        if (d.display == REBO_REGTYPE_STRING) {
            if (value.offset128 == 0)
                status = readTextRegister(entry, side);
            const size_t from = 16 * static_cast<size_t>(value.offset128);
            if (status == REBO_STATUS_OK && from < entry.text.size())
                std::memcpy(value.bytes, entry.text.data() + from, std::min<size_t>(16, entry.text.size() - from));
        } else {
            std::vector<uint64_t> words(wordsFor(d, value.offset128), 0);
            status = readRegisterWords(entry, words, side);
            const size_t base = 2 * static_cast<size_t>(value.offset128) + d.lsbOffset / 64;
            const unsigned shift = d.lsbOffset % 64;
            uint64_t slice[2];
            for (int w = 0; w < 2; ++w)
                slice[w] = shift ? (words[base + w] >> shift) | (words[base + w + 1] << (64 - shift))
                                 : words[base + w];
            uint64_t mask[2];
            sliceMask(d.bitsWide, value.offset128, mask);
            for (int b = 0; b < 16; ++b)
                value.bytes[b] = static_cast<uint8_t>((slice[b / 8] & mask[b / 8]) >> (8 * (b % 8)));
        }
        // A failed read reaches the debugger, with the records read before it.
        if (status != REBO_STATUS_OK) {
            *read = i;
            return status;
        }
        ++*read;
        ++i;
    }
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::REBORegWrite(uint32_t count, REBOReg_t* values, uint32_t* written, int8_t doSideEffects) {
    if (doSideEffects > 1 || !values || !written)
        return REBO_STATUS_IllegalArgument;
    *written = 0;
    uint32_t i = 0;
    while (i < count) {
        REBOReg_t& value = values[i];
        const uint32_t number = value.regNumber;
        if (number < registers_.size() && isReadOnly(registers_[number].description.attribute)) {
            *written = i;
            return REBO_STATUS_PermissionDenied;
        }
        if (number >= registers_.size()) {
            if (number < mergedRegisters_.size() && mergedRegisters_[number].child) {
                uint32_t consumed = 0;
                const REBOReturn_t status =
                    forwardRegisters(true, i, count, values, written, doSideEffects, &consumed);
                if (status != REBO_STATUS_OK)
                    return status;
                i += consumed;
                continue;
            }
            *written = i;
            return REBO_STATUS_OK;
        }
        RegisterEntry& entry = registers_[number];
        const RegisterDescription& d = entry.description;
        const bool side = doSideEffects != 0;
        REBOReturn_t status = REBO_STATUS_OK;
        if (d.display == REBO_REGTYPE_STRING) {
            const char* piece = reinterpret_cast<const char*>(value.bytes);
            const size_t length = strnlen(piece, 16);
            if (value.offset128 == 0)
                entry.text.clear();
            entry.text.append(piece, length);
            if (length < 16)
                status = writeTextRegister(entry, side);
        } else {
            std::vector<uint64_t> words(wordsFor(d, value.offset128), 0);
            if (!entry.writeOnly)
                status = readRegisterWords(entry, words, side);
            if (status == REBO_STATUS_OK) {
                uint64_t incoming[2] = {0, 0};
                std::memcpy(incoming, value.bytes, sizeof incoming);
                uint64_t mask[2];
                sliceMask(d.bitsWide, value.offset128, mask);
                const unsigned shift = d.lsbOffset % 64;
                uint64_t shiftedValue[3];
                uint64_t shiftedMask[3];
                const uint64_t masked[2] = {incoming[0] & mask[0], incoming[1] & mask[1]};
                shiftUp(masked, shift, shiftedValue);
                shiftUp(mask, shift, shiftedMask);
                const size_t base = 2 * static_cast<size_t>(value.offset128) + d.lsbOffset / 64;
                for (int w = 0; w < 3; ++w)
                    words[base + w] = (words[base + w] & ~shiftedMask[w]) | shiftedValue[w];
                status = writeRegisterWords(entry, words, side);
            }
        }
        if (status != REBO_STATUS_OK) {
            *written = i;
            return status;
        }
        ++*written;
        ++i;
    }
    *written = count;
    callbacks_.refresh(2);
    return REBO_STATUS_OK;
}

} // namespace vk
