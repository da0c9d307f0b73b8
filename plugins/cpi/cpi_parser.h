#pragma once
// Reader of one CPI file: lines, comments, statement keywords, the name property and Name=Value
// attributes with their quoting, numbers and lists, the end-of-file steps and the error reports.

#include "plugins/cpi/definitions.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

class CPIPerClassParser {
public:
    static constexpr size_t kNoIndex = std::string::npos;
    // CountAttributes' answer after a syntax error: equals no attribute count.
    static constexpr size_t kCountFailure = std::string::npos;

    // 0 when every line was accepted and the end-of-file steps succeeded; -1 otherwise (reported).
    // `other` is the including file's database, or null for a top-level file.
    int ParseFile(const std::string& path, const CPIPerClass::Definitions* other = nullptr);
    // The same over an open file from its current position; the file name stays as it was.  A read
    // error, or a line longer than kMaxLineLength, is an error.
    int ParseStream(std::FILE* file, const CPIPerClass::Definitions* other = nullptr);
    static constexpr size_t kMaxLineLength = 65536;
    // The same over lines held in memory, numbered from 1; the file name stays as it was.
    int ParseLines(const std::vector<std::string>& lines, const CPIPerClass::Definitions* other = nullptr);
    // True for an empty, blank or comment line, or a statement that was accepted and stored.
    bool ParseLine(std::string line, uint32_t lineNumber);
    int FinishParsing(const CPIPerClass::Definitions* other);

    void ReportError(const std::string& message) const;
    void ReportError(uint32_t lineNumber, const std::string& message) const;
    void ReportError(uint32_t lineNumber, const std::string& lineText, const std::string& message) const;

    // Index just after the keyword when the line starts with it (after blanks), else kNoIndex.
    static size_t MatchKeyword(const std::string& line, const std::string& keyword);
    // Index just after the run of non-blanks that follows `start` (after blanks), else kNoIndex.
    static size_t GetNameProperty(const std::string& line, size_t start, std::string& name);
    size_t CountAttributes(const std::string& attributes, uint32_t lineNumber) const;
    static size_t FindAttributeValue(const std::string& attributes, const std::string& name, size_t start);
    static bool GetStringAttribute(const std::string& attributes, const std::string& name, std::string& value);
    static bool GetUnsignedAttribute(const std::string& attributes, const std::string& name, size_t start,
                                     uint32_t& value, size_t& end);
    static bool GetDoubleAttribute(const std::string& attributes, const std::string& name, double& value);
    bool GetStringListAttribute(const std::string& attributes, const std::string& name,
                                std::vector<std::string>& items) const;
    // Letters, digits, '_' and '-' only.
    static bool IsValidName(const std::string& name);

    // Adds the mixed classes and groups that the groups' Mix lists ask for; false at the first failure
    // (reported).  `other` is the including file's database, searched for members after this one's.
    bool ExpandMixIns(const CPIPerClass::Definitions* other);
    // Mixes one group, its member groups first, into `target`.  `path` holds the groups being mixed
    // around this one.
    static bool MixGroup(const CPIPerClass::GroupDefinition& group, const CPIPerClass::MixInDefinition& mixIn,
                         CPIPerClass::Definitions& target, const CPIPerClass::Definitions* other,
                         std::vector<std::string> path = {});

    // The statements: each returns false without a report when the line is not its statement.
    bool ParseDefineCpuType(const std::string& line, uint32_t lineNumber);
    bool ParseDefineClass(const std::string& line, uint32_t lineNumber);
    bool ParseDefineGroup(const std::string& line, uint32_t lineNumber);
    bool ParseDefineMixIn(const std::string& line, uint32_t lineNumber);
    bool ParseDefineCpi(const std::string& line, uint32_t lineNumber);
    bool ParseDefaults(const std::string& line, uint32_t lineNumber);
    bool ParseMapCpu(const std::string& line, uint32_t lineNumber);
    bool ParseInclude(const std::string& line, uint32_t lineNumber);

    // Nested Include levels below a top-level file; one more is refused.
    static constexpr size_t kMaxIncludeDepth = 32;

    struct StatementRule;

    const std::string& FileName() const { return fileName_; }
    CPIPerClass::Definitions& GetDefinitions() { return definitions_; }
    const CPIPerClass::Definitions& GetDefinitions() const { return definitions_; }

private:
    bool ParseStatement(const StatementRule& rule, const std::string& line, uint32_t lineNumber);
    // Reads DefineClass' prohibited pairs in the order written; `expected` grows by 2 per pair.
    bool GetProhibitedPairs(const std::string& attributes, const std::string& line, uint32_t lineNumber,
                            CPIPerClass::ProhibitedPairs& pairs, size_t& expected) const;
    bool IncludeFile(const std::string& filePath, uint32_t lineNumber);
    static std::string CanonicalPath(const std::string& path);
    int ReadFile(const std::string& path, const CPIPerClass::Definitions* other);

    std::string fileName_;
    // The files being read, outermost first (their canonical paths), this parser's own file last.
    std::vector<std::string> includeChain_;
    CPIPerClass::Definitions definitions_;
};
