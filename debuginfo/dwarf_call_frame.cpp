/*
 * Reads call-frame entries in the .debug_frame layout and runs their instruction programs to tell
 * how a caller's registers are recovered at a given code address. Loading fills two lists, common
 * entries (CIEs) and per-range entries (FDEs), and turns the section offset in an FDE into an
 * index into the CIE list. A lookup finds the FDE covering the address and runs its CIE's program,
 * then its own up to that address. The dump sends the same programs through the same interpreter
 * with tracing on. That interpreter works on the caller's CFA and register rules by reference, so
 * consecutive runs build on each other.
 */
#include "debuginfo/dwarf_call_frame.h"

#include <cstdio>
#include <map>

#include "debuginfo/dwarf_readers.h"

namespace DebugInfoDB {

namespace {

const char kWarning[] = "DWARFCallFrameInfoDB::ExecuteCallFrameInstructions: warning: ";

// Multiplies as unsigned 32-bit numbers, so overflow wraps instead of being undefined, while
// negative factors still come out right: 2 times -4 is computed as 2 * 4294967292, whose low 32
// bits are 4294967288, read back as -8. Signed operands can be passed after a cast to uint64_t,
// since only their low half counts.
int32_t times(uint64_t operand, int32_t factor) {
    return static_cast<int32_t>(static_cast<uint32_t>(operand) * static_cast<uint32_t>(factor));
}

// Wraps as the products above do: the negation of -2^31 is itself, not undefined.
int32_t negated(int32_t value) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

} // namespace

// Both lists must be emptied together, because an FDE refers to its CIE by index into cies_.
void DWARFCallFrameInfoDB::Clear() {
    cies_.clear();
    fdes_.clear();
}

// Replaces whatever was loaded before. The entries are gathered first and the FDEs linked to their
// CIEs afterwards, so an FDE may come before the CIE it names. A malformed entry ends the walk,
// but the entries stored up to then are kept and linked.
void DWARFCallFrameInfoDB::LoadDWARF(const uint8_t* data, uint32_t size, bool bigEndian, int32_t addressSize) {
    Clear();
    bigEndian_ = bigEndian;
    addressSize_ = addressSize;
    // Keyed by the offset of a CIE's length field from the start of the section, which is how FDEs
    // refer to it.
    std::map<uint32_t, uint32_t> cieByOffset;
    // Runs parallel to fdes_: element i is the raw CIE offset read for FDE i, kept for the lookup
    // and the message below.
    std::vector<uint32_t> ciePointers;

    // The smallest entry is a 4-byte length and a 4-byte id, so fewer than 8 bytes hold nothing to
    // read.
    if (data && size > 7) {
        const uint8_t* const end = data + size;
        ByteCursor cursor = data;
        for (;;) {
            const uint32_t entryOffset = static_cast<uint32_t>(cursor - data);
            const uint32_t length = readU32(cursor, end, bigEndian);
            // An entry claiming more bytes than remain ends the walk. The 0xFFFFFFFF that
            // introduces 64-bit DWARF ends it too, since the section size is itself a 32-bit
            // number.
            if (length > static_cast<uint64_t>(end - cursor)) break;
            const uint8_t* const entryEnd = cursor + length;
            const uint32_t id = readU32(cursor, end, bigEndian);
            // Bytes left in this entry, not in the section. The id above is read against the
            // section's end, so with a length below 4 the cursor is already past entryEnd; that
            // counts as 0 rather than as a huge unsigned difference.
            auto left = [&]() { return cursor < entryEnd ? static_cast<uint64_t>(entryEnd - cursor) : 0; };
            // A negative size must become 0 before the cast, or it would turn into an enormous
            // width.
            const unsigned width = addressSize > 0 ? static_cast<unsigned>(addressSize) : 0;
            // This id marks a CIE; in an FDE the same field holds the offset of its CIE.
            if (id == 0xFFFFFFFF) {
                if (left() == 0) break;
                CIE cie;
                cie.version = *cursor++;
                cie.augmentation = readCString(cursor, entryEnd);
                // Version 4 puts the address and segment selector sizes before the factors.
                if (cie.version >= 4) {
                    if (left() < 2) break;
                    cursor += 2;
                }
                cie.codeAlignment = static_cast<uint32_t>(readULEB128(cursor, entryEnd));
                cie.dataAlignment = static_cast<int32_t>(readSLEB128(cursor, entryEnd));
                // The version 1 form below dereferences the cursor directly, so at least one byte
                // has to remain.
                if (left() == 0) break;
                // A byte in version 1, a ULEB128 number from version 3 on.
                cie.returnAddressRegister =
                    cie.version >= 3 ? static_cast<uint8_t>(readULEB128(cursor, entryEnd)) : *cursor++;
                // All the remaining bytes are taken as the program, including padding, which is
                // made of no-op instructions.
                cie.instructions.assign(cursor, entryEnd);
                // Taken before the push, so the current size is the index this CIE is about to
                // get.
                cieByOffset[entryOffset] = static_cast<uint32_t>(cies_.size());
                cies_.push_back(std::move(cie));
            } else {
                if (left() < width) break;
                FDE fde;
                fde.initialLocation = readSized(cursor, entryEnd, bigEndian, width);
                if (left() < width) break;
                const uint64_t range = readSized(cursor, entryEnd, bigEndian, width);
                // The last address is inclusive: a start of 0x1000 and a range of 0x40 give
                // 0x103F. A range reaching the very top of the address space can therefore be
                // stored without wrapping to 0.
                fde.lastAddress = fde.initialLocation + range - 1;
                // Holds the raw offset only until the linking step below, which overwrites it with
                // an index in both of its branches.
                fde.cieIndex = id;
                fde.instructions.assign(cursor < entryEnd ? cursor : entryEnd, entryEnd);
                ciePointers.push_back(id);
                fdes_.push_back(std::move(fde));
            }
            // The next entry starts where the length field says, however many bytes were consumed
            // here.
            cursor = entryEnd;
            if (end - cursor <= 7) break;
        }
    }

    if (fdes_.empty()) {
        std::fprintf(stderr, "DWARFCallFrameInfoDB::LoadDWARF: FDE list is empty, no useful call frame info "
                             "available\n");
    } else {
        for (size_t i = 0; i < fdes_.size(); ++i) {
            const auto found = cieByOffset.find(ciePointers[i]);
            if (found != cieByOffset.end()) {
                fdes_[i].cieIndex = found->second;
            } else {
                // An FDE without a matching CIE falls back to the first one, so the index stays
                // within the list as long as any CIE exists.
                fdes_[i].cieIndex = 0;
                std::fprintf(stderr, "DWARFCallFrameInfoDB::LoadDWARF: FDE entry %d is pointing to invalid address "
                                     "0x%08X\n",
                             static_cast<int>(i), ciePointers[i]);
            }
        }
    }
    if (cies_.empty()) {
        std::fprintf(stderr, "DWARFCallFrameInfoDB::LoadDWARF: CIE list is empty, no useful call frame info "
                             "available\n");
        // Without CIEs even index 0 would be out of range, and both the lookup and the dump index
        // cies_ unchecked; dropping the FDEs keeps them from getting there.
        fdes_.clear();
    }
}

// Runs one program, starting from the CFA and rules passed in and leaving the result in the same
// variables. It ends at the end of the bytes, at the first location beyond targetLocation, or at
// an expression block that does not fit. Passing ~0 as the target lets a program run through, as
// no location exceeds it.
void DWARFCallFrameInfoDB::ExecuteCallFrameInstructions(const std::vector<uint8_t>& instructions,
                                                        uint64_t startLocation, uint64_t targetLocation,
                                                        int32_t codeAlignment, int32_t dataAlignment,
                                                        const RegisterRules& initialRules, bool trace,
                                                        int32_t& cfaRegister, int32_t& cfaOffset,
                                                        RegisterRules& rules) const {
    // Operands cut off by the end read as zeros from the padding.
    std::vector<uint8_t> bytes(instructions);
    // Eight bytes cover an 8-byte address operand, and a zero byte also terminates a LEB128
    // number.
    bytes.resize(instructions.size() + 8, 0);
    ByteCursor cursor = bytes.data();
    // Excludes the padding, so the added zeros serve as operands but are not executed as
    // instructions.
    const uint8_t* const end = bytes.data() + instructions.size();
    uint64_t location = startLocation;
    std::vector<RegisterRules> savedRules;
    std::vector<int32_t> savedCfaRegisters, savedCfaOffsets;
    const unsigned width = addressSize_ > 0 ? static_cast<unsigned>(addressSize_) : 0;

    // Gives the rule of `reg`, growing the table; null for a register past the bound.
    auto rule = [&](uint64_t reg, uint8_t op) -> RegisterRule* {
        // Register numbers come from the input and the table grows to fit them, so the bound
        // limits how much memory one instruction can claim.
        if (reg > kMaxRegister) {
            std::fprintf(stderr, "%sregister %llu of call frame instruction 0x%02X out of range, instruction ignored\n",
                         kWarning, static_cast<unsigned long long>(reg), op);
            return nullptr;
        }
        // Growing may move the storage, so a returned pointer holds only until the next call that
        // resizes the table.
        if (rules.size() <= reg) rules.resize(static_cast<size_t>(reg) + 1);
        return &rules[static_cast<size_t>(reg)];
    };
    auto setRule = [&](uint64_t reg, uint8_t op, uint32_t kind, int32_t value) {
        if (RegisterRule* r = rule(reg, op)) *r = RegisterRule{kind, value};
    };
    auto restore = [&](uint64_t reg, uint8_t op) {
        // Goes back to the rule the CIE set up; a register its program did not reach gets a
        // default rule.
        if (RegisterRule* r = rule(reg, op)) *r = reg < initialRules.size() ? initialRules[reg] : RegisterRule{};
    };
    // Returns true when the new location passes the target.
    auto advance = [&](const char* name, uint64_t delta, bool traceDelta) {
        const int32_t product = times(delta, codeAlignment);
        // Sign-extends the 32-bit product before adding it to the 64-bit location.
        location += static_cast<uint64_t>(static_cast<int64_t>(product));
        if (trace) {
            if (traceDelta)
                std::printf("  %s: %d to %08x\n", name, product, static_cast<uint32_t>(location));
            else
                std::printf("  %s: %08x\n", name, static_cast<uint32_t>(location));
        }
        // Only a location strictly past the target stops the run. From 0x1000 with a code factor
        // of 4, an advance of 2 leads to 0x1008: a target of 0x1004 stops here with the rules of
        // 0x1000 intact, while a target of 0x1008 goes on to apply the instructions that follow.
        return location > targetLocation;
    };
    auto skipBlock = [&]() {
        const uint64_t length = readULEB128(cursor);
        // The length itself may have been read from the padding, so the cursor is compared with
        // the end first; otherwise the negative difference would be cast to a huge size. On false
        // the caller gives up, since the start of the next instruction is unknown.
        if (cursor > end || length > static_cast<uint64_t>(end - cursor)) return false;
        cursor += length;
        return true;
    };
    auto defCfaOffsetSf = [&](int64_t operand) {
        // With a data factor of -4, an operand of 2 gives -8 and then an offset of 8. An operand
        // of -2 gives -8, which becomes 8 when the folding flag is set.
        int32_t offset = negated(times(static_cast<uint64_t>(operand), dataAlignment));
        if (offset < 0 && fold_negative_sf_cfa_offset) offset = negated(offset);
        return offset;
    };
    auto defCfaOffset = [&](uint64_t operand) {
        // With a data factor of -4 and an operand of 4 the offset is 16 when scaling is on, and 4
        // when it is off.
        return scale_cfa_offset ? times(operand, negated(dataAlignment)) : static_cast<int32_t>(operand);
    };

    while (cursor < end) {
        const uint8_t op = *cursor++;
        // The top two bits pick three instructions that carry an operand in the low six bits: 0x44
        // is an advance by 4, and 0x8E is an offset rule for register 14. When the top bits are 0,
        // the whole byte is the opcode and the second switch handles it.
        switch (op >> 6) {
        case 1:
            if (advance("DW_CFA_advance_loc", op & 0x3F, true)) return;
            continue;
        case 2: {
            const uint64_t offset = readULEB128(cursor);
            const int32_t value = times(offset, dataAlignment);
            if (trace) std::printf("  DW_CFA_offset: r%d at cfa%d\n", op & 0x3F, value);
            setRule(op & 0x3F, op, DW_CFA_RR_offset, value);
            continue;
        }
        case 3:
            if (trace) std::printf("  DW_CFA_restore: r%d\n", op & 0x3F);
            restore(op & 0x3F, op);
            continue;
        default: break;
        }
        switch (op) {
        case 0x00:
            if (trace) std::printf("  DW_CFA_nop\n");
            break;
        case 0x01: {
            const uint64_t address = readSized(cursor, bigEndian_, width);
            location = address;
            if (trace) std::printf("  DW_CFA_set_loc: %08x\n", static_cast<uint32_t>(location));
            // An absolute location obeys the same stop rule as the relative advances.
            if (location > targetLocation) return;
            break;
        }
        case 0x02:
            if (advance("DW_CFA_advance_loc1", *cursor++, true)) return;
            break;
        case 0x03:
            if (advance("DW_CFA_advance_loc2", readU16(cursor, bigEndian_), true)) return;
            break;
        case 0x04:
            if (advance("DW_CFA_advance_loc4", readU32(cursor, bigEndian_), true)) return;
            break;
        case 0x05:
        case 0x11: {
            const uint64_t reg = readULEB128(cursor);
            // The two opcodes differ only in the signedness of the operand; the cast keeps the low
            // 32 bits that times() uses, so -2 with a factor of -4 still gives 8.
            const uint64_t offset = op == 0x05 ? readULEB128(cursor) : static_cast<uint64_t>(readSLEB128(cursor));
            const int32_t value = times(offset, dataAlignment);
            if (trace)
                std::printf("  %s: r%d at cfa%d\n", op == 0x05 ? "DW_CFA_offset_extended" : "DW_CFA_offset_extended_sf",
                            static_cast<int32_t>(reg), value);
            setRule(reg, op, DW_CFA_RR_offset, value);
            break;
        }
        case 0x06: {
            const uint64_t reg = readULEB128(cursor);
            if (trace) std::printf("  DW_CFA_restore_extended: r%d\n", static_cast<int32_t>(reg));
            restore(reg, op);
            break;
        }
        case 0x07:
        case 0x08: {
            const uint64_t reg = readULEB128(cursor);
            if (trace)
                std::printf("  %s: r%d\n", op == 0x07 ? "DW_CFA_undefined" : "DW_CFA_same_value",
                            static_cast<int32_t>(reg));
            setRule(reg, op, op == 0x07 ? DW_CFA_RR_undefined : DW_CFA_RR_same_value, 0);
            break;
        }
        case 0x09: {
            const uint64_t reg = readULEB128(cursor);
            const uint64_t reg2 = readULEB128(cursor);
            if (trace)
                std::printf("  DW_CFA_register: r%d -> r%d\n", static_cast<int32_t>(reg), static_cast<int32_t>(reg2));
            setRule(reg, op, DW_CFA_RR_register, static_cast<int32_t>(reg2));
            break;
        }
        case 0x0A:
            if (trace) std::printf("  DW_CFA_remember_state\n");
            // Saves a full copy of the table, as later instructions change it in place. The stacks
            // are local to this call, so a state remembered in a CIE's program cannot be restored
            // from an FDE's.
            savedRules.push_back(rules);
            savedCfaRegisters.push_back(cfaRegister);
            savedCfaOffsets.push_back(cfaOffset);
            break;
        case 0x0B:
            if (trace) std::printf("  DW_CFA_restore_state\n");
            // A restore without a matching remember changes nothing.
            if (savedRules.empty()) break;
            rules = savedRules.back();
            // The flag decides only whether the saved CFA is put back; its stacks are popped
            // either way, to stay level with savedRules.
            if (restore_cfa_with_state) {
                cfaRegister = savedCfaRegisters.back();
                cfaOffset = savedCfaOffsets.back();
            }
            savedRules.pop_back();
            savedCfaRegisters.pop_back();
            savedCfaOffsets.pop_back();
            break;
        case 0x0C: {
            cfaRegister = static_cast<int32_t>(readULEB128(cursor));
            cfaOffset = defCfaOffset(readULEB128(cursor));
            if (trace) std::printf("  DW_CFA_def_cfa: r%d ofs %d\n", cfaRegister, cfaOffset);
            break;
        }
        case 0x0D:
            cfaRegister = static_cast<int32_t>(readULEB128(cursor));
            if (trace) std::printf("  DW_CFA_def_cfa_register: r%d\n", cfaRegister);
            break;
        case 0x0E:
            cfaOffset = defCfaOffset(readULEB128(cursor));
            if (trace) std::printf("  DW_CFA_def_cfa_offset: %d\n", cfaOffset);
            break;
        // The expression is not evaluated, so the CFA keeps its previous register and offset. Its
        // length-prefixed block is stepped over so that decoding resumes at the next instruction.
        case 0x0F:
            std::fprintf(stderr, "%sDW_CFA_def_cfa_expresssion not yet supported\n", kWarning);
            if (!skipBlock()) return;
            break;
        case 0x10:
        case 0x16:
            std::fprintf(stderr, "%s%s not yet supported\n", kWarning,
                         op == 0x10 ? "DW_CFA_expresssion" : "DW_CFA_val_expression");
            // The register number comes before the block and has to be consumed first; that
            // register's rule stays as it was.
            readULEB128(cursor);
            if (!skipBlock()) return;
            break;
        case 0x12:
            cfaRegister = static_cast<int32_t>(readULEB128(cursor));
            cfaOffset = defCfaOffsetSf(readSLEB128(cursor));
            if (trace) std::printf("  DW_CFA_def_cfa_sf: r%d ofs %d\n", cfaRegister, cfaOffset);
            break;
        case 0x13:
            cfaOffset = defCfaOffsetSf(readSLEB128(cursor));
            if (trace) std::printf("  DW_CFA_def_cfa_offset_sf: %d\n", cfaOffset);
            break;
        case 0x14:
        case 0x15:
            std::fprintf(stderr, "%s%s not yet supported\n", kWarning,
                         op == 0x14 ? "DW_CFA_val_offset" : "DW_CFA_val_offset_sf");
            readULEB128(cursor);
            if (op == 0x14)
                readULEB128(cursor);
            else
                readSLEB128(cursor);
            break;
        default:
            std::fprintf(stderr, "%sunknown call frame instruction 0x%02X ignored\n", kWarning, op);
            break;
        }
    }
}

// Takes the first FDE in load order whose range contains the address. Without one it returns
// false, with the numbers at 0 and the rules empty.
bool DWARFCallFrameInfoDB::GetCallFrameInfo(uint64_t address, int32_t& cfaRegister, int32_t& cfaOffset,
                                            int32_t& returnAddressColumn, RegisterRules& rules) const {
    cfaRegister = cfaOffset = returnAddressColumn = 0;
    rules.clear();
    for (const FDE& fde : fdes_) {
        if (fde.initialLocation > address || fde.lastAddress < address) continue;
        const CIE& cie = cies_[fde.cieIndex];
        const int32_t codeAlignment = static_cast<int32_t>(cie.codeAlignment);
        // The CIE's program is run to its end whatever the address, since it sets the state each
        // row of the FDE starts from.
        ExecuteCallFrameInstructions(cie.instructions, fde.initialLocation, ~0ull, codeAlignment, cie.dataAlignment,
                                     RegisterRules(), false, cfaRegister, cfaOffset, rules);
        // This has to be a copy: the next run changes `rules` in place while its restore
        // instructions still need the values the CIE left.
        const RegisterRules initial(rules);
        ExecuteCallFrameInstructions(fde.instructions, fde.initialLocation, address, codeAlignment,
                                     cie.dataAlignment, initial, false, cfaRegister, cfaOffset, rules);
        returnAddressColumn = cie.returnAddressRegister;
        return true;
    }
    return false;
}

// Prints each CIE just before the first FDE that uses it, so a CIE without FDEs does not appear.
// Offsets and lengths are computed from the stored fields in printing order, not taken from the
// loaded section.
void DWARFCallFrameInfoDB::Dump() const {
    uint32_t offset = 0;
    std::map<uint32_t, uint32_t> printedAt;
    int32_t cfaRegister = 0, cfaOffset = 0;
    RegisterRules rules;
    const RegisterRules initialRules;
    for (const FDE& fde : fdes_) {
        const CIE& cie = cies_[fde.cieIndex];
        const int32_t codeAlignment = static_cast<int32_t>(cie.codeAlignment);
        if (!printedAt.count(fde.cieIndex)) {
            // The 9 stands for the 4-byte id, the version, the augmentation's terminating zero,
            // and one byte each for the two factors and the return register.
            const uint32_t length = static_cast<uint32_t>(cie.augmentation.size() + cie.instructions.size() + 9);
            std::printf("\n%08x %08x ffffffff CIE\n", offset, length);
            std::printf("  Version:               %d\n", cie.version);
            std::printf("  Augmentation:          \"%s\"\n", cie.augmentation.c_str());
            std::printf("  Code alignment factor: %d\n", codeAlignment);
            std::printf("  Data alignment factor: %d\n", cie.dataAlignment);
            std::printf("  Return address column: %d\n\n", cie.returnAddressRegister);
            ExecuteCallFrameInstructions(cie.instructions, 0, ~0ull, codeAlignment, cie.dataAlignment, initialRules,
                                         true, cfaRegister, cfaOffset, rules);
            printedAt[fde.cieIndex] = offset;
            // The extra 4 is the length field, which the length does not count.
            offset += length + 4;
        }
        // Two addresses and the 4-byte CIE pointer precede the program: 12 instruction bytes with
        // 4-byte addresses give 12 + 8 + 4 = 24, and the next entry begins 28 bytes on.
        const uint32_t length = static_cast<uint32_t>(fde.instructions.size() + 2 * addressSize_ + 4);
        const uint32_t cieOffset = printedAt[fde.cieIndex];
        // The end of the range is printed exclusive, hence the 1 added to the inclusive last
        // address.
        std::printf("\n%08x %08x %08x FDE cie=%08x pc=%08x..%08x\n", offset, length, cieOffset, cieOffset,
                    static_cast<uint32_t>(fde.initialLocation), static_cast<uint32_t>(fde.lastAddress + 1));
        ExecuteCallFrameInstructions(fde.instructions, fde.initialLocation, ~0ull, codeAlignment, cie.dataAlignment,
                                     initialRules, true, cfaRegister, cfaOffset, rules);
        offset += length + 4;
    }
    std::fflush(stdout);
}

} // namespace DebugInfoDB
