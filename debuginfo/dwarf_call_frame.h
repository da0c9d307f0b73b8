#pragma once
// The call-frame information of one image's `.debug_frame` (32-bit format): CIEs and FDEs held as
// raw instruction bytes, an interpreter of the call-frame instructions, the query for the rules in
// effect at an address, and a traced listing.

#include <cstdint>
#include <string>
#include <vector>

namespace DebugInfoDB {

enum RegisterRuleKind : uint32_t {
    DW_CFA_RR_undefined = 0,
    DW_CFA_RR_same_value = 1,
    DW_CFA_RR_offset = 2,   // saved at CFA + value
    DW_CFA_RR_register = 3, // saved in register value
    DW_CFA_RR_unspecified = 4,
};

struct RegisterRule {
    uint32_t kind = DW_CFA_RR_unspecified;
    int32_t value = 0;
    bool operator==(const RegisterRule& other) const { return kind == other.kind && value == other.value; }
};

using RegisterRules = std::vector<RegisterRule>; // indexed by DWARF register number

class DWARFCallFrameInfoDB {
public:
    // Register numbers above this are refused: the rule table grows to the highest number named.
    static constexpr uint64_t kMaxRegister = 4095;

    struct CIE {
        std::string augmentation;
        uint32_t codeAlignment = 0;
        int32_t dataAlignment = 0;
        std::vector<uint8_t> instructions;
        uint8_t version = 0;
        uint8_t returnAddressRegister = 0;
    };
    struct FDE {
        uint64_t initialLocation = 0;
        uint64_t lastAddress = 0; // inclusive
        uint32_t cieIndex = 0;
        std::vector<uint8_t> instructions;
    };

    void LoadDWARF(const uint8_t* data, uint32_t size, bool bigEndian, int32_t addressSize);
    void Clear();

    void ExecuteCallFrameInstructions(const std::vector<uint8_t>& instructions, uint64_t startLocation,
                                      uint64_t targetLocation, int32_t codeAlignment, int32_t dataAlignment,
                                      const RegisterRules& initialRules, bool trace, int32_t& cfaRegister,
                                      int32_t& cfaOffset, RegisterRules& rules) const;
    bool GetCallFrameInfo(uint64_t address, int32_t& cfaRegister, int32_t& cfaOffset, int32_t& returnAddressColumn,
                          RegisterRules& rules) const;
    void Dump() const;

    const std::vector<CIE>& cies() const { return cies_; }
    const std::vector<FDE>& fdes() const { return fdes_; }

    // Interpretation options; nothing in the simulator changes them.
    bool scale_cfa_offset = false;            // def_cfa offsets times the negated data alignment
    bool restore_cfa_with_state = false;      // restore_state also restores the CFA
    bool fold_negative_sf_cfa_offset = false; // negative *_sf CFA offsets become positive

private:
    std::vector<CIE> cies_;
    std::vector<FDE> fdes_;
    bool bigEndian_ = false;
    int32_t addressSize_ = 4;
};

} // namespace DebugInfoDB
