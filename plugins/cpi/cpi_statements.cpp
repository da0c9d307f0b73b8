// The eight statements of a CPI file.  What differs between them in name, count and required
// attributes is a row of kRules; the steps each adds of its own follow the common part.

#include "plugins/cpi/cpi_parser.h"

#include "framework/component/files_read.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <unistd.h>

namespace {

// MatchKeyword and GetNameProperty answer with a position in the line. This value is their failure
// answer, so it has to be tested before the position goes to substr.
constexpr size_t kCpiStatementsNone = CPIPerClassParser::kNoIndex;
// Each row of kRules requires at least one attribute, so 0 is free to act as a marker and cannot
// be used as a real minimum.
constexpr size_t kCountLater = 0; // the statement tests the count itself, after its attributes

// None reads no name and leaves Statement::name empty. Any needs a name but does not test its
// characters here. Ruled also holds it to IsValidName.
enum class NameKind { None, Any, Ruled };
// The kind selects both the getter and the AttributeValue field it fills. A new kind needs its own
// case in readAttribute, or its attribute is reported as missing.
enum class ValueKind { Text, Unsigned, Real, List };

// A rule with a name also needs its `missing` text, because readStatement passes that on without
// testing it for null.
struct AttributeRule {
    const char* name = nullptr; // null ends the row's list
    ValueKind kind = ValueKind::Text;
    const char* missing = nullptr;
    // The test looks at AttributeValue::text, so it only makes sense for ValueKind::Text; the
    // other kinds leave that field empty.
    const char* invalidName = nullptr; // non-null: the value is held to the name rule
};

// One field is filled, the one that belongs to the rule's kind. Reading another gives its default
// (0 or empty) without any error.
struct AttributeValue {
    std::string text;
    uint32_t number = 0;
    double real = 0.0;
    std::vector<std::string> list;
};

using Values = std::array<AttributeValue, 3>;

// Appended to a stem such as "Invalid Mix-In name.", hence the leading blank.
const char* const kInvalidName = " Alphanumerical values only with '_ 'and '-' characters.";

} // namespace

// An attribute's place in `required` is also its index in Statement::values. Reordering a row
// therefore means changing the values[...] uses in its Parse method: for DefineGroup, values[0] is
// ISet and values[1] is Classes.
struct CPIPerClassParser::StatementRule {
    const char* keyword;
    NameKind nameKind;
    const char* missingName;
    // Must not be null for a Ruled row: readStatement builds a std::string from it, which is
    // undefined for a null pointer.
    const char* invalidName; // message stem for NameKind::Ruled
    size_t minCount;         // kCountLater: no count test before the attributes
    // Inclusive, like the minimum: 2 and 4 let two, three or four attributes through.
    size_t maxCount;
    const char* countMessage;
    // Reading stops at the first failure, so the order also decides which error is reported for a
    // line that lacks several attributes.
    std::array<AttributeRule, 3> required; // read in this order
};

namespace {

using Rule = CPIPerClassParser::StatementRule;

// With exactly one attribute allowed and ISets required, there is no room for an unknown one, so
// ParseDefineCpuType needs no count test of its own.
const Rule kDefineCpuType{"DefineCpuType", NameKind::Any, "Missing CPU Type Name property", nullptr, 1, 1,
                          "Should have attribute ISets", {{{"ISets", ValueKind::List, "Missing ISets attribute"}}}};
// Prohibited pairs may repeat, so no fixed maximum fits. ParseDefineClass works out the expected
// count and reports countMessage itself.
const Rule kDefineClass{"DefineClass",
                        NameKind::Ruled,
                        "Missing Instruction Class Name property",
                        "Invalid Instruction class name.",
                        kCountLater,
                        kCountLater,
                        "Unknown attribute present. Accepts Mask, Value, ISet and optionally CpuType, ProhibitedMask "
                        "and ProhibitedValue",
                        {{{"Mask", ValueKind::Unsigned, "Missing Mask attribute"},
                          {"Value", ValueKind::Unsigned, "Missing Value attribute"},
                          {"ISet", ValueKind::Text, "Missing ISet attribute"}}}};
// The bounds are a first filter; ParseDefineGroup then compares the count with the attributes it
// recognized.
const Rule kDefineGroup{"DefineGroup",
                        NameKind::Ruled,
                        "Missing Instruction Class Group property",
                        "Invalid Instruction group name.",
                        2,
                        4,
                        "Should have attributes ISet and Classes with optional attributes CpuType and Mix",
                        {{{"ISet", ValueKind::Text, "Missing ISet attribute"},
                          {"Classes", ValueKind::List, "Missing Classes attribute"}}}};
// Suffix comes first, so Mask is values[1] and Value is values[2], while in DefineClass they are
// values[0] and values[1].
const Rule kDefineMixIn{"DefineMixIn",
                        NameKind::Ruled,
                        "Missing Mix In Class Name property",
                        "Invalid Mix-In name.",
                        3,
                        3,
                        "Should have attributes Mask, Value and Suffix",
                        {{{"Suffix", ValueKind::Text, "Missing Suffix attribute", "Invalid Mix-In Suffix."},
                          {"Mask", ValueKind::Unsigned, "Missing Mask attribute"},
                          {"Value", ValueKind::Unsigned, "Missing Value attribute"}}}};
// Shared by DefineCpi and Defaults, since cpiAttributes relies on Cpi being values[1] for both.
// The third element keeps its null name and so ends the list.
const std::array<AttributeRule, 3> kCpiAttributes{{{"ISet", ValueKind::Text, "Missing ISet attribute"},
                                                   {"Cpi", ValueKind::Real, "Missing Cpi attribute"}}};
const char* const kCpiCount = "Should have attributes ISet and Cpi with optional attribute CpuType.";
const Rule kDefineCpi{"DefineCpi", NameKind::Any, "Missing Instruction Class Name property", nullptr, 2, 3,
                      kCpiCount, kCpiAttributes};
const Rule kDefaults{"Defaults", NameKind::None, nullptr, nullptr, 2, 3, kCpiCount, kCpiAttributes};
const Rule kMapCpu{"MapCpu", NameKind::Any, "Missing CPU Instance Name property", nullptr, 1, 1,
                   "Should have attribute ToCpuType", {{{"ToCpuType", ValueKind::Text, "Missing ToCpuType attribute"}}}};
const Rule kInclude{"Include", NameKind::None, nullptr, nullptr, 1, 1, "Should have a single attribute FilePath",
                    {{{"FilePath", ValueKind::Text, "Missing FilePath attribute"}}}};

// What the common part of a statement read.
struct Statement {
    std::string name;
    // The text after the keyword and the name, in which the optional attributes are looked up
    // later.
    std::string attributes;
    // The parser's count for the whole attribute text. Comparing it with the number of recognized
    // attributes is how unknown ones are found.
    size_t count = 0;
    Values values;
};

// "cfg/cores/a.cpi" gives "cfg/cores". A bare "a.cpi" gives an empty string, which JoinPath turns
// into ".".
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// An empty directory is the working directory, not the root.
std::string JoinPath(const std::string& directory, const std::string& path) {
    return (directory.empty() ? std::string(".") : directory) + "/" + path;
}

// Without opening it: the open of a FIFO would wait for a writer.  What is found but no regular file
// is refused by the reader.
bool FileIsReadable(const std::string& path) {
    // The answer only helps to choose a candidate; reading the file can still fail later, which is
    // why IncludeFile also tests the result of ParseFile.
    return ::access(path.c_str(), R_OK) == 0;
}


bool readAttribute(const CPIPerClassParser& parser, const std::string& text, const AttributeRule& rule,
                   AttributeValue& value) {
    size_t end = 0;
    switch (rule.kind) {
    case ValueKind::Text: return CPIPerClassParser::GetStringAttribute(text, rule.name, value.text);
    // Searches from the start and drops the end position. Attributes that may repeat need that
    // position, so GetProhibitedPairs calls the getter directly.
    case ValueKind::Unsigned: return CPIPerClassParser::GetUnsignedAttribute(text, rule.name, 0, value.number, end);
    case ValueKind::Real: return CPIPerClassParser::GetDoubleAttribute(text, rule.name, value.real);
    case ValueKind::List: return parser.GetStringListAttribute(text, rule.name, value.list);
    }
    return false;
}

} // namespace

namespace {

// The common part: keyword, name property, the count test and the required attributes in the row's
// order.  False without a report when the line is not the statement, false after one when it is wrong.
bool readStatement(const CPIPerClassParser& parser, const Rule& rule, const std::string& line, uint32_t lineNumber,
                   Statement& out) {
    const size_t afterKeyword = CPIPerClassParser::MatchKeyword(line, rule.keyword);
    if (afterKeyword == kCpiStatementsNone) return false;
    size_t attributesStart = afterKeyword;
    if (rule.nameKind != NameKind::None) {
        // The result is the position where the name ends, and the attribute text starts there.
        attributesStart = CPIPerClassParser::GetNameProperty(line, afterKeyword, out.name);
        if (attributesStart == kCpiStatementsNone) {
            parser.ReportError(lineNumber, rule.missingName);
            return false;
        }
        if (rule.nameKind == NameKind::Ruled && !CPIPerClassParser::IsValidName(out.name)) {
            parser.ReportError(lineNumber, std::string(rule.invalidName) + kInvalidName);
            return false;
        }
    }
    out.attributes = line.substr(attributesStart);
    out.count = parser.CountAttributes(out.attributes, lineNumber);
    // Tested before any attribute is read, so a wrong number gets the general countMessage and not
    // a "Missing ..." one. MapCpu with two attributes fails here because 2 > 1.
    if (rule.minCount != kCountLater && (out.count < rule.minCount || out.count > rule.maxCount)) {
        parser.ReportError(lineNumber, line, rule.countMessage);
        return false;
    }
    // Both conditions are needed: short rows end at a null name, but DefineMixIn fills all three
    // places and has no null to stop at.
    for (size_t i = 0; i < rule.required.size() && rule.required[i].name; ++i) {
        const AttributeRule& attribute = rule.required[i];
        if (!readAttribute(parser, out.attributes, attribute, out.values[i])) {
            parser.ReportError(lineNumber, attribute.missing);
            return false;
        }
        if (attribute.invalidName && !CPIPerClassParser::IsValidName(out.values[i].text)) {
            parser.ReportError(lineNumber, std::string(attribute.invalidName) + kInvalidName);
            return false;
        }
    }
    return true;
}

// The optional CpuType: "*" (every CPU type) when absent.
bool optionalCpuType(const std::string& attributes, std::string& cpuType) {
    // The result tells whether the attribute was present, so that callers can include it in their
    // expected count.
    if (CPIPerClassParser::GetStringAttribute(attributes, "CpuType", cpuType)) return true;
    cpuType = "*";
    return false;
}

// The steps DefineCpi and Defaults share after their ISet and Cpi.
bool cpiAttributes(const CPIPerClassParser& parser, const std::string& line, uint32_t lineNumber,
                   const Statement& s, std::string& cpuType) {
    // NaN and infinities would reach the cores' cycle counts.
    const double cpi = s.values[1].real;
    // 0 and -1 are refused, 0.5 passes. Infinity is greater than 0, so the comparison alone would
    // let it through.
    if (!(std::isfinite(cpi) && cpi > 0)) {
        parser.ReportError(lineNumber, line, "Cpi needs to be a positive non-zero number");
        return false;
    }
    if (optionalCpuType(s.attributes, cpuType)) return true;
    // The row allows two or three attributes, and ISet and Cpi have been found by now. A third one
    // that is not CpuType must therefore be unknown.
    if (s.count == 3) {
        parser.ReportError(lineNumber, line, "Unknown attribute present. Accepts ISet, Cpi and CpuType");
        return false;
    }
    return true;
}

} // namespace

bool CPIPerClassParser::ParseDefineCpuType(const std::string& line, uint32_t lineNumber) {
    Statement s;
    if (!readStatement(*this, kDefineCpuType, line, lineNumber, s)) return false;
    return definitions_.DefineCpuType(s.name, s.values[0].list);
}

// The optional attributes are looked up first, each adding to the expected count, and only then is
// the count compared. The size is derived from the checked values and stored with the class.
bool CPIPerClassParser::ParseDefineClass(const std::string& line, uint32_t lineNumber) {
    Statement s;
    if (!readStatement(*this, kDefineClass, line, lineNumber, s)) return false;
    // Three required attributes, one more for CpuType and two for each prohibited pair. CpuType
    // and one pair make 3 + 1 + 2 = 6, so a seventh attribute is refused.
    size_t expected = 3;
    std::string cpuType;
    if (optionalCpuType(s.attributes, cpuType)) ++expected;
    CPIPerClass::ProhibitedPairs pairs;
    if (!GetProhibitedPairs(s.attributes, line, lineNumber, pairs, expected)) return false;
    if (s.count != expected) {
        ReportError(lineNumber, line, kDefineClass.countMessage);
        return false;
    }
    const uint32_t mask = s.values[0].number;
    const uint32_t value = s.values[1].number;
    const std::string& iset = s.values[2].text;
    // An unknown instruction set is reported and gives 4 here. DefineClass then refuses the class,
    // so that size is not stored.
    const uint32_t size = CPIPerClass::Utils::GetInstructionSize(mask, value, pairs, iset);
    return definitions_.DefineClass(s.name, mask, value, pairs, iset, cpuType, size);
}

// Collects the pairs with two separate cursors, one for masks and one for values. The first mask
// goes with the first value, the second with the second, wherever they stand on the line: masks 1
// and 2 followed by values 3 and 4 give (1, 3) and (2, 4).
bool CPIPerClassParser::GetProhibitedPairs(const std::string& attributes, const std::string& line,
                                           uint32_t lineNumber, CPIPerClass::ProhibitedPairs& pairs,
                                           size_t& expected) const {
    const char* const unmatched =
        "ProhibitedMask and ProhibitedValue attributes must be present as matched pairs if either are present.";
    size_t maskFrom = 0;
    size_t valueFrom = 0;
    for (;;) {
        CPIPerClass::ProhibitedPair pair;
        size_t maskEnd = 0;
        if (!GetUnsignedAttribute(attributes, "ProhibitedMask", maskFrom, pair.mask, maskEnd)) break;
        ++expected;
        size_t valueEnd = 0;
        if (!GetUnsignedAttribute(attributes, "ProhibitedValue", valueFrom, pair.value, valueEnd)) {
            ReportError(lineNumber, line, unmatched);
            return false;
        }
        ++expected;
        pairs.push_back(pair);
        // Both cursors must move past what was just read, or the next round would find the same
        // pair again and the loop would not end.
        maskFrom = maskEnd;
        valueFrom = valueEnd;
    }
    // The loop stops when the masks run out, so surplus values show up only here. One mask with
    // two values leaves the second value behind valueFrom.
    if (FindAttributeValue(attributes, "ProhibitedValue", valueFrom) != kNoIndex) {
        ++expected;
        ReportError(lineNumber, line, unmatched);
        return false;
    }
    return true;
}

bool CPIPerClassParser::ParseDefineGroup(const std::string& line, uint32_t lineNumber) {
    Statement s;
    if (!readStatement(*this, kDefineGroup, line, lineNumber, s)) return false;
    size_t expected = 2;
    std::string cpuType;
    if (optionalCpuType(s.attributes, cpuType)) ++expected;
    std::vector<std::string> mix;
    if (GetStringListAttribute(s.attributes, "Mix", mix)) ++expected;
    // ISet, Classes and one unknown attribute make a count of 3, which the row's bounds accept,
    // but only 2 were recognized.
    if (s.count != expected) {
        ReportError(lineNumber, line, "Unknown attribute present. Accepts ISet and Classes and optionally CpuType and Mix.");
        return false;
    }
    return definitions_.DefineGroup(s.name, s.values[1].list, s.values[0].text, cpuType, mix);
}

bool CPIPerClassParser::ParseDefineMixIn(const std::string& line, uint32_t lineNumber) {
    Statement s;
    if (!readStatement(*this, kDefineMixIn, line, lineNumber, s)) return false;
    return definitions_.DefineMixIn(s.name, s.values[1].number, s.values[2].number, s.values[0].text);
}

bool CPIPerClassParser::ParseDefineCpi(const std::string& line, uint32_t lineNumber) {
    Statement s;
    std::string cpuType;
    // The order matters: cpiAttributes reads the values and the count that readStatement fills in.
    if (!readStatement(*this, kDefineCpi, line, lineNumber, s) ||
        !cpiAttributes(*this, line, lineNumber, s, cpuType))
        return false;
    return definitions_.DefineCpi(s.name, s.values[0].text, cpuType, s.values[1].real);
}

bool CPIPerClassParser::ParseDefaults(const std::string& line, uint32_t lineNumber) {
    Statement s;
    std::string cpuType;
    if (!readStatement(*this, kDefaults, line, lineNumber, s) ||
        !cpiAttributes(*this, line, lineNumber, s, cpuType))
        return false;
    // A default carries no name, so it is stored by instruction set and CPU type alone.
    return definitions_.DefineDefault(s.values[0].text, cpuType, s.values[1].real);
}

bool CPIPerClassParser::ParseMapCpu(const std::string& line, uint32_t lineNumber) {
    Statement s;
    if (!readStatement(*this, kMapCpu, line, lineNumber, s)) return false;
    return definitions_.MapCpu(s.name, s.values[0].text);
}

bool CPIPerClassParser::ParseInclude(const std::string& line, uint32_t lineNumber) {
    Statement s;
    if (!readStatement(*this, kInclude, line, lineNumber, s)) return false;
    return IncludeFile(s.values[0].text, lineNumber);
}

// Picks the first readable candidate, refuses cycles and too deep nesting, parses the file with a
// parser of its own and merges the result into this one's definitions.
bool CPIPerClassParser::IncludeFile(const std::string& filePath, uint32_t lineNumber) {
    // The order is the search order: the path as written, then beside the including file, then
    // under DEZIR_HOME. A file in the working directory thus hides one of the same relative path
    // beside the including file.
    std::vector<std::string> tried{filePath, JoinPath(DirectoryOf(fileName_), filePath)};
    const char* home = std::getenv("DEZIR_HOME");
    if (home) tried.push_back(JoinPath(home, filePath));
    std::string found;
    for (const std::string& path : tried)
        if (FileIsReadable(path)) {
            found = path;
            break;
        }
    const std::string what = "The File \"" + filePath + "\" included in \"" + fileName_ + "\"";
    if (found.empty()) {
        std::ostringstream report;
        report << what << " could not be read.\n";
        for (const std::string& path : tried)
            report << "\tINFO: Tried to read \"" << path << "\"\n";
        ReportError(lineNumber, report.str());
        // An empty variable counts as undefined for this hint, although its candidate, which
        // starts with "./", was tried and listed above.
        if (!home || !*home)
            ReportError(lineNumber, "DEZIR_HOME enviroment variable not defined. Is the Include file path relative to it?");
        return false;
    }
    // A cycle would nest without end, each level holding its file open.
    const std::string canonical = CanonicalPath(found);
    // The comparison is of plain strings, so the chain has to hold paths in the form that
    // CanonicalPath returns.
    for (const std::string& open : includeChain_)
        if (open == canonical) {
            ReportError(lineNumber, what + " is already being read: the files include each other.");
            return false;
        }
    if (includeChain_.size() > kMaxIncludeDepth) {
        ReportError(lineNumber, what + " is nested more than " + std::to_string(kMaxIncludeDepth) + " levels deep.");
        return false;
    }
    // Read before any output of the run is written: none may write onto it.
    vk::noteFileRead("Include in " + fileName_, found);
    // The child collects into its own definitions_ and gets a copy of the chain, so its own
    // includes are checked against the files above it.
    CPIPerClassParser included;
    included.includeChain_ = includeChain_;
    // A non-zero result means failure; returning here keeps the child's definitions out of this
    // parser.
    if (included.ParseFile(found, &definitions_) != 0) return false;
    const CPIPerClass::Definitions copy = included.definitions_;
    return definitions_.Merge(copy);
}
