#pragma once
// Parsers of the small texts users write into parameters, properties and environment variables:
// bit-field assignments ("ExtendedID[62:55]=MPAM_PMG, ..."), name=value items, name(argument, ...)
// lists and call trees, and number lists ("1-10, 15, 22-23").
//
// Nothing here throws on bad input: each parser returns a success flag and a position and writes
// its report, with a caret under the offending byte, to the stream it is given.  Positions follow
// the conventions of text_utils.h.

#include "framework/util/text_utils.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace vk {

struct BitFieldToken {
    bool complete = false;   // the bracketed range was closed
    bool mismatched = false; // a '[' is still open
    bool namePresent = false;
    bool msbPresent = false;
    bool lsbExpected = false; // a ':' ended the MSB
    size_t nameStart = 0, nameLength = 0;
    size_t msbStart = 0, msbLength = 0;
    size_t lsbStart = 0, lsbLength = 0;
    bool msbNumeric = false, lsbNumeric = false;
    uint64_t msbValue = 0, lsbValue = 0;
    size_t next = 0;

    std::ostream& print(std::ostream& os, const std::string& text) const;
};

struct BitFieldSpec {
    NumberField name, msb, lsb;

    std::ostream& print(std::ostream& os, const std::string& text) const;
};

struct BitFieldAssignment {
    BitFieldSpec lhs, rhs;

    std::ostream& print(std::ostream& os, const std::string& text) const;
};

std::ostream& printBitFieldAssignments(std::ostream& os, const std::vector<BitFieldAssignment>& assignments,
                                       const std::string& text);

BitFieldToken scanBitFieldSpec(const std::string& text, size_t start, size_t end = npos);
std::pair<bool, size_t> parseBitFieldSpec(std::ostream& err, const std::string& text, BitFieldSpec& spec,
                                          size_t start = 0, size_t end = npos);
std::pair<bool, size_t> parseBitFieldAssignment(std::ostream& err, const std::string& text,
                                                BitFieldAssignment& assignment, size_t start = 0, size_t end = npos);
// Appends every assignment read; on success the position is the end argument or the first byte
// that could not continue the list.
std::pair<bool, size_t> parseBitFieldAssignmentList(std::ostream& err, const std::string& text,
                                                    std::vector<BitFieldAssignment>& assignments, size_t start = 0,
                                                    size_t end = npos);

struct NameValueItem {
    char delimiter = 0;
    bool hasName = false;
    bool hasValue = false;
    size_t nameStart = 0, nameLength = 0;
    size_t valueStart = 0, valueLength = 0;
    size_t next = 0;

    std::ostream& print(std::ostream& os, const std::string& text) const;
};

// One "name=value" item, ended by one of the delimiter bytes (null or empty: none).
NameValueItem scanNameValueItem(const std::string& text, const char* delimiters, size_t start = 0,
                                size_t end = npos);

struct NameArgumentEntry {
    std::string name;
    size_t nameBegin = 0, nameEnd = 0;
    std::vector<TextSpan> arguments;

    std::ostream& print(std::ostream& os) const;
};

// "name(arg, ...), name(...)"; parentheses nest inside arguments.  A null stream stays silent.
std::pair<bool, size_t> parseNameArgumentList(const std::string& text, std::vector<NameArgumentEntry>& entries,
                                              std::ostream* err, size_t start = 0, size_t end = npos);

struct CallTreeNode {
    CallTreeNode* parent = nullptr;
    size_t start = 0;
    size_t end = npos;
    std::string name;
    std::vector<CallTreeNode*> children; // owned

    CallTreeNode() = default;
    CallTreeNode(const CallTreeNode&) = delete;
    CallTreeNode& operator=(const CallTreeNode&) = delete;
    ~CallTreeNode();

    std::ostream& print(std::ostream& os) const;
};

// Parses "top(a, b(c, d))" into a tree.  Returns the node where parsing stopped (the root for a
// complete call; the caller deletes the root) and the position of any text left over.
std::pair<CallTreeNode*, size_t> parseCallTree(const std::string& text);

struct RangeItem {
    uint64_t first = 0;
    bool hasLast = false;
    uint64_t last = 0;
};

// Each reader returns where it stopped: the end argument when the whole range was read.
size_t parseNumberList(const std::string& text, std::vector<uint64_t>& values, size_t start = 0, size_t end = npos);
size_t parseRangeList(const std::string& text, std::vector<std::pair<uint64_t, uint64_t>>& ranges, size_t start = 0,
                      size_t end = npos);
size_t parseRangeItems(const std::string& text, char separator, std::vector<RangeItem>& items, size_t start = 0,
                       size_t end = npos);

// "1-10, 15, 22-23" as a vector of bits.  Ranges above maximum are refused or clipped to it.
std::pair<bool, size_t> parseNumberSet(std::vector<bool>& bits, std::ostream& err, const std::string& what,
                                       const std::string& text, unsigned int maximum, bool rejectAboveMaximum,
                                       size_t start = 0, size_t end = npos);

} // namespace vk
