#pragma once
// Decodes the memory-partitioning information (MPAM PARTID, PMG, space) and the memory-encryption
// context id (MECID) back out of a transaction's attributes, given the assignment text with which a
// core encodes them into the extended id, master id and user flags.  Also checks that the text
// provides every bit the decoding needs, and words what is missing.

#include "framework/util/symbol_assignment.h"
#include "pv/pv_transaction.h"

#include <cstdint>
#include <iosfwd>
#include <string>

class ExtendedIdTransform {
public:
    // Symbol positions, the same in both transforms.
    enum Symbol : size_t { ExtendedID, MasterID, UserFlags, MPAM_PARTID, MPAM_PMG, MPAM_SP, MPAM_NS, MECID };

    struct MpamInfo {
        uint32_t partid = 0;
        uint32_t pmg = 0;
        uint8_t space = 0; // without RME: 1 non-secure; with RME: the two-bit space
    };

    ExtendedIdTransform();

    void configure(const std::string& text, const std::string& name, const std::string& usageHint,
                   bool rmeInUse);
    bool isValid() const { return valid; }
    bool printError(std::ostream& os) const;
    void printWarning(std::ostream& os) const;

    MpamInfo getMpamInfo(const pv::TransactionAttributes& attributes);
    uint16_t getMecid(const pv::TransactionAttributes& attributes);

    // True when the MPAM decode can be trusted; otherwise (and for warnings) writes the report.
    bool printMasks(std::ostream& os);
    bool checkMpamMasks(std::ostream& os, uint32_t requiredPartid, uint32_t requiredPmg,
                        uint32_t requiredSpace);
    bool checkMecidMask(std::ostream& os, unsigned width);

    const std::string& warning() const { return warningText; }

private:
    bool uses(Symbol s) const { return config.isSourceUsed(s); }
    void loadSources(const pv::TransactionAttributes& attributes);

    SymbolAssignmentTransform config;  // the core's direction: attribute symbols are written
    SymbolAssignmentTransform program; // the decoding direction: evaluated for every decode
    bool valid = false;
    std::string errorText;
    std::string warningText;
    bool rmeInUse = false;
};
