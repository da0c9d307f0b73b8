#include "pv/extended_id_transform.h"

#include "pv/hex_print.h"

#include <ostream>
#include <sstream>

namespace {

struct SymbolRow {
    const char* name;
    unsigned width;
    bool attribute; // written by the core, read by the decode
};

const SymbolRow kSymbols[] = {
    {"ExtendedID", 64, true}, {"MasterID", 32, true}, {"UserFlags", 32, true}, {"MPAM_PARTID", 16, false},
    {"MPAM_PMG", 8, false},   {"MPAM_SP", 2, false},  {"MPAM_NS", 1, false},   {"MECID", 16, false},
};

// `decoding`: attribute symbols are sources, the rest destinations; else the other way round.
void declareSymbols(SymbolAssignmentTransform& t, bool decoding) {
    for (const SymbolRow& s : kSymbols) {
        if (s.attribute == decoding)
            t.addSourceSymbol(s.name, s.width, 0);
        else
            t.addDestinationSymbol(s.name, s.width, 0);
    }
}

const char* const kNsDeprecated = "MPAM_NS is deprecated when RME is in use. Should use MPAM_SP\n";

} // namespace

ExtendedIdTransform::ExtendedIdTransform() {
    declareSymbols(config, false);
    declareSymbols(program, true);
}

void ExtendedIdTransform::configure(const std::string& rawText, const std::string& name,
                                    const std::string& usageHint, bool rme) {
    const char* const blanks = " \t\n";
    const size_t first = rawText.find_first_not_of(blanks);
    const std::string text = first == std::string::npos
                                 ? std::string()
                                 : rawText.substr(first, rawText.find_last_not_of(blanks) - first + 1);

    std::ostringstream messages;
    bool ok = config.parse(messages, text);
    rmeInUse = rme;

    const bool sp = uses(MPAM_SP), ns = uses(MPAM_NS);
    warningText.clear();
    if (!sp && !ns)
        warningText = "MPAM_NS (or MPAM_SP for RME) should be set\n";
    else if (ns && rme)
        warningText =
            sp ? "MPAM_NS is deprecated when RME is in use. Should use MPAM_SP only\n" : kNsDeprecated;

    if (ok) {
        // The decoding direction is the same assignments with their sides exchanged.
        SymbolAssignmentTransform fresh;
        declareSymbols(fresh, false);
        ok = fresh.parse(messages, text);
        if (ok) ok = program.parse(messages, fresh.inverseText());
    }
    valid = ok;
    if (!valid) errorText = name + ": " + messages.str() + usageHint + "\n";
}

bool ExtendedIdTransform::printError(std::ostream& os) const {
    if (valid || errorText.empty()) return false;
    os << errorText << '\n';
    os.flush();
    return true;
}

void ExtendedIdTransform::printWarning(std::ostream& os) const {
    if (warningText.empty()) return;
    os << warningText << '\n';
    os.flush();
}

void ExtendedIdTransform::loadSources(const pv::TransactionAttributes& a) {
    program.values[ExtendedID] = a.extendedId;
    program.values[MasterID] = a.masterId;
    program.values[UserFlags] = a.userFlags;
}

ExtendedIdTransform::MpamInfo ExtendedIdTransform::getMpamInfo(const pv::TransactionAttributes& attributes) {
    MpamInfo info;
    if (!program.hasOperations()) return info;
    loadSources(attributes);
    for (Symbol s : {MPAM_PARTID, MPAM_PMG, MPAM_SP, MPAM_NS})
        program.values[s] = 0;
    program.apply();
    if (rmeInUse && uses(MPAM_SP)) {
        info.space = uint8_t(program.values[MPAM_SP] & 0xFF);
    } else if (!rmeInUse && uses(MPAM_NS)) {
        info.space = program.values[MPAM_NS] != 0 ? 1 : 0;
    } else {
        info.space = program.values[MPAM_NS] != 0 ? 1 : 0;
        if (rmeInUse) warningText = kNsDeprecated;
    }
    info.partid = uint32_t(program.values[MPAM_PARTID]);
    info.pmg = uint32_t(program.values[MPAM_PMG]);
    return info;
}

uint16_t ExtendedIdTransform::getMecid(const pv::TransactionAttributes& attributes) {
    if (!program.hasOperations()) return 0;
    loadSources(attributes);
    program.values[MECID] = 0;
    program.apply();
    return uint16_t(program.values[MECID]);
}

bool ExtendedIdTransform::printMasks(std::ostream& os) {
    return checkMpamMasks(os, 0xFFFF, 0xFF, rmeInUse ? 3 : 1);
}

bool ExtendedIdTransform::checkMpamMasks(std::ostream& os, uint32_t requiredPartid, uint32_t requiredPmg,
                                         uint32_t requiredSpace) {
    if (printError(os)) return false;
    printWarning(os);

    const uint64_t availPartid = program.assignedBits(MPAM_PARTID);
    const uint64_t availPmg = program.assignedBits(MPAM_PMG);
    const uint64_t availSp = program.assignedBits(MPAM_SP);
    const uint64_t availNs = program.assignedBits(MPAM_NS);
    const bool partidOk = (availPartid & requiredPartid) == requiredPartid;
    const bool pmgOk = (availPmg & requiredPmg) == requiredPmg;
    const bool spOk = ((availSp & 0xFF) & requiredSpace) == requiredSpace;
    const bool nsOk = (requiredSpace & 1) ? availNs != 0 : true;
    const bool sp = uses(MPAM_SP), ns = uses(MPAM_NS);

    auto details = [&] {
        if (!partidOk) {
            os << "MPAM_PARTID Available Mask: ";
            pv::printHexWithWidth(os, uint64_t(availPartid), 4);
            os << " Required Mask: ";
            pv::printHexWithWidth(os, uint64_t(requiredPartid), 4);
            os << '\n';
        }
        if (!pmgOk) {
            os << "MPAM_PMG Available Mask: ";
            pv::printHexWithWidth(os, uint64_t(availPmg), 2);
            os << " Required Mask: ";
            pv::printHexWithWidth(os, uint64_t(requiredPmg), 2);
            os << '\n';
        }
        if (!spOk && sp) {
            os << "MPAM_SP Available Mask: ";
            pv::printHexWithWidth(os, uint64_t(availSp), 8);
            os << " Required Mask: ";
            pv::printHexWithWidth(os, uint64_t(requiredSpace), 1);
            os << '\n';
        }
        if (!nsOk && ns) {
            os << "MPAM_NS Available Mask: ";
            pv::printHexWithWidth(os, uint64_t(availNs), 8);
            os << " Required Mask: ";
            pv::printHexWithWidth(os, uint64_t(requiredSpace & 1), 1);
            os << '\n';
        }
        os.flush();
        return false;
    };
    auto fullReport = [&] {
        os << "Transform mask for ";
        if (!partidOk) os << " MPAM_PARTID ";
        if (!pmgOk) os << " MPAM_PMG ";
        if (rmeInUse && !spOk) os << " MPAM_SP ";
        if (!nsOk) os << " MPAM_NS ";
        os << "is invalid.\n";
        return details();
    };

    bool ok = partidOk && pmgOk;
    if (rmeInUse) {
        ok = ok && (sp ? spOk : nsOk);
        return ok ? true : fullReport();
    }
    if (sp || ns) {
        if (!ok) return fullReport();
        if (nsOk || spOk) return true;
        os << "Transform mask for "
           << " MPAM_NS "
           << "is invalid." << '\n';
        return details();
    }
    return ok ? true : fullReport();
}

bool ExtendedIdTransform::checkMecidMask(std::ostream& os, unsigned width) {
    if (printError(os)) return false;
    printWarning(os);
    const uint64_t required = (width == 0 || width >= 64) ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
    const uint64_t available = program.assignedBits(MECID) & 0xFFFF;
    if (((available & required) & 0xFFFF) == required) return true;
    os << "Transform mask for MECID is invalid\n";
    os << "MECID Available Mask: ";
    pv::printHexWithWidth(os, available, 4);
    os << " Required Mask: ";
    pv::printHexWithWidth(os, required, 4);
    os << '\n';
    os.flush();
    return false;
}
