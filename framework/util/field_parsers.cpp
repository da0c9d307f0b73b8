/*
 * Parses small text notations (bit fields and their assignments, name=value items, name(argument)
 * lists, call trees, number lists and ranges) and prints several of the results. Except for the
 * call tree, which takes a whole text, the parsers work on a start and end and return the position
 * where they stopped, so a caller or a list parser can go on from there. Running out of input
 * gives back the caller's own end. Bit-field tokens and name=value items hold offsets, so their
 * printing needs the same text that was parsed. Output vectors are appended to, except the bit
 * set, which is cleared first.
 */
#include "framework/util/field_parsers.h"
#include "framework/util/char_classes.h"

#include "framework/util/hex_format.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace vk {
namespace {

// Returns limit when only blanks remain, so callers test the result against limit before they
// index the text. A p already at or past limit comes back unchanged.
size_t skipBlanks(const std::string& text, size_t p, size_t limit) {
    while (p < limit && isBlankChar(text[p]))
        ++p;
    return p;
}

bool hasNonBlank(const std::string& piece) {
    return std::any_of(piece.begin(), piece.end(), [](char c) { return !isBlankChar(c); });
}

// Offsets of absent parts can be npos, for which substr would throw; those give an empty string
// instead.
std::string slice(const std::string& text, size_t start, size_t length) {
    return start < text.size() ? text.substr(start, length) : std::string();
}

// ---- bit fields ----

void reportBitField(std::ostream& err, const std::string& text, const std::string& message, size_t position) {
    // The position may be npos when the input ran out. Clamping it puts the caret just past the
    // text: for "a[3" it stands in column 3, under the place where the ']' was expected.
    size_t column = std::min(position, text.size());
    err << message << ":-\n    " << text << "\n    " << std::string(column, ' ') << "^-- HERE\n";
}

// Reports the error and builds the failing result in one step. A position inside the text is
// returned as it is; one beyond it becomes the caller's end, the same value that a scan reaching
// the end gives.
std::pair<bool, size_t> bitFieldFailure(std::ostream& err, const std::string& text, const char* message,
                                        size_t position, size_t end) {
    reportBitField(err, text, message, position);
    return {false, position < text.size() ? position : end};
}

// A ':' is not in this set, so outside brackets it belongs to the name: "a:b" is one name.
bool endsName(char c) {
    return isBlankChar(c) || c == ',' || c == '=' || c == '[' || c == ']';
}

// Scans a bracketed expression from `p`: '[' and ']' nest, and at depth 0 a ']' (or, for an MSB,
// a ':') ends it.  Returns the position of the ending byte, or the limit; `length` reaches just
// past the last non-blank byte.
size_t scanExpression(const std::string& text, size_t from, size_t limit, bool colonEnds, size_t& length) {
    // Depth keeps nested subscripts whole. For an MSB in "x[2:1]:0" the ':' at 3 lies at depth 1
    // and is passed over; the one at 6 ends the scan, with length 6.
    int depth = 0;
    length = 0;
    for (size_t i = from; i < limit; ++i) {
        char c = text[i];
        if (depth == 0 && (c == ']' || (colonEnds && c == ':')))
            return i;
        if (c == '[')
            ++depth;
        else if (c == ']')
            --depth;
        // Counting only up to the last non-blank byte trims trailing blanks: "7 :" gives length 1
        // while the returned position is 2.
        if (!isBlankChar(c)) length = i + 1 - from;
    }
    return limit;
}

void convertInto(const std::string& text, size_t start, size_t length, bool& numeric, uint64_t& value) {
    NumberField f = parseNumberField(text, start, length);
    numeric = f.numeric;
    value = f.value;
}

// The value keeps its old content, so it may be read only while numeric is set.
void clearField(NumberField& f) {
    f.present = false;
    f.length = 0;
    f.numeric = false;
}

void clearSpec(BitFieldSpec& spec) {
    clearField(spec.name);
    clearField(spec.msb);
    clearField(spec.lsb);
}

// ---- name(argument) lists ----

void reportCall(std::ostream* err, const std::string& text, size_t start, size_t limit, const std::string& message,
                size_t position) {
    // The text follows the message on the same line, so the caret is indented by the message's
    // length plus the offset from start. The position must not lie before start, or the unsigned
    // difference wraps.
    if (!err)
        return;
    *err << message << text.substr(start, limit - start) << '\n'
         << std::string(message.size() + (position - start), ' ') << "^--- HERE\n";
}

// ---- number lists ----

bool emptyListRange(const std::string& text, size_t start, size_t limit) {
    // A start of npos is what an earlier call returns at the end of its input, so passing that
    // result back in reads as an empty list.
    return start == npos || start >= limit || (start == 0 && text.empty());
}

} // namespace

// ---------------------------------------------------------------------------------------------

BitFieldToken scanBitFieldSpec(const std::string& text, size_t start, size_t end) {
    // Scans without reporting: whatever was found before the input ran out stays in the token, and
    // the caller judges it. For "f[7:4]=1" the name is at 0, the MSB at 2, the LSB at 4, and next
    // is 6, the '='.
    const size_t limit = limitOf(text, end);
    BitFieldToken t;
    // Parts that are not found keep the caller's end, not limit, so a caller that passed npos sees
    // npos.
    t.nameStart = t.msbStart = t.lsbStart = end;
    t.next = end;
    size_t p = skipBlanks(text, start, limit);
    if (p >= limit)
        return t;

    t.namePresent = true;
    t.nameStart = p;
    while (p < limit && !endsName(text[p]))
        ++p;
    t.nameLength = p - t.nameStart;
    if (p >= limit)
        return t;
    p = skipBlanks(text, p, limit);
    if (p >= limit)
        return t;
    // A name without brackets is a valid spec; next points at the byte that follows it, such as
    // '=' or ','.
    if (text[p] != '[') {
        t.next = p;
        return t;
    }

    // Set as soon as the '[' is seen and cleared only once its ']' has been found, so each early
    // return in between leaves the token marked as unclosed.
    t.mismatched = true;
    p = skipBlanks(text, p + 1, limit);
    if (p >= limit)
        return t;
    t.msbPresent = true;
    t.msbStart = p;
    size_t close;
    if (text[p] == ':') {
        t.msbLength = 0;
        close = p;
    } else {
        close = scanExpression(text, p, limit, true, t.msbLength);
        if (close >= limit)
            return t;
    }
    if (text[close] == ':') {
        convertInto(text, t.msbStart, t.msbLength, t.msbNumeric, t.msbValue);
        // Recorded before the LSB is looked for, so that "f[7:]" can be told from "f[7]": the
        // first expects an LSB and has length 0, the second expects none.
        t.lsbExpected = true;
        p = skipBlanks(text, close + 1, limit);
        if (p >= limit)
            return t;
        t.lsbStart = p;
        // A ':' does not end an LSB, so "f[7:4:1]" gives the LSB text "4:1".
        close = scanExpression(text, p, limit, false, t.lsbLength);
        if (close >= limit)
            return t;
        if (t.lsbLength)
            convertInto(text, t.lsbStart, t.lsbLength, t.lsbNumeric, t.lsbValue);
    } else {
        convertInto(text, t.msbStart, t.msbLength, t.msbNumeric, t.msbValue);
        t.lsbStart = close;
        t.lsbLength = 0;
    }
    t.complete = true;
    t.mismatched = false;
    p = skipBlanks(text, close + 1, limit);
    t.next = p < limit ? p : end;
    return t;
}

std::pair<bool, size_t> parseBitFieldSpec(std::ostream& err, const std::string& text, BitFieldSpec& spec,
                                          size_t start, size_t end) {
    // Cleared first so that a spec reused by the caller shows no parts of an earlier parse when
    // this one fails midway.
    clearSpec(spec);
    BitFieldToken t = scanBitFieldSpec(text, start, end);
    // The unclosed bracket is checked before the empty parts, because lengths in an unfinished
    // token may be incomplete. On this path next is still end, so the caret lands where the input
    // ran out.
    if (t.mismatched)
        return bitFieldFailure(err, text, "Expected ']'", t.next, end);
    // Covers blank input as well as a spec that starts with a delimiter, such as "[3]".
    if (t.nameLength == 0)
        return bitFieldFailure(err, text, "Expected a field name", t.nameStart, end);
    spec.name = parseNumberField(text, t.nameStart, t.nameLength);
    if (t.complete || t.msbPresent) {
        if (t.msbLength == 0)
            return bitFieldFailure(err, text, "Field's MSB expression should be non-zero in length", t.msbStart, end);
        spec.msb = parseNumberField(text, t.msbStart, t.msbLength);
        if (t.lsbExpected) {
            if (t.lsbLength == 0)
                return bitFieldFailure(err, text, "Field's LSB expression should be non-zero in length", t.lsbStart,
                                       end);
            spec.lsb = parseNumberField(text, t.lsbStart, t.lsbLength);
        }
    }
    return {true, t.next};
}

std::pair<bool, size_t> parseBitFieldAssignment(std::ostream& err, const std::string& text,
                                                BitFieldAssignment& assignment, size_t start, size_t end) {
    // The left side is cleared by its own parse; the right side may never be reached, so it is
    // cleared here.
    clearSpec(assignment.rhs);
    std::pair<bool, size_t> lhs = parseBitFieldSpec(err, text, assignment.lhs, start, end);
    if (!lhs.first)
        return lhs;
    const size_t p = lhs.second;
    // A left side that used up the input returns end, which may be npos, so this must come before
    // text[p] is read.
    if (p == end || p >= text.size())
        return bitFieldFailure(err, text, "Expected '=' but found end of string!", p, end);
    // The right side goes through the same parser and may have a bit range too, as in
    // "a[7:4]=b[3:0]". Its name stops at ',', which is what lets the list parser find the next
    // assignment.
    if (text[p] == '=')
        return parseBitFieldSpec(err, text, assignment.rhs, p + 1, end);
    return bitFieldFailure(err, text, "Expected '='", p, end);
}

std::pair<bool, size_t> parseBitFieldAssignmentList(std::ostream& err, const std::string& text,
                                                    std::vector<BitFieldAssignment>& assignments, size_t start,
                                                    size_t end) {
    size_t p = start;
    for (;;) {
        BitFieldAssignment a;
        std::pair<bool, size_t> r = parseBitFieldAssignment(err, text, a, p, end);
        if (!r.first)
            return r;
        // Only complete assignments are added; after a failure those before it remain in the
        // vector.
        assignments.push_back(a);
        // Something other than a comma also ends the list successfully, so the caller must look at
        // the position to notice trailing text.
        if (r.second == end || r.second >= text.size() || text[r.second] != ',')
            return r;
        // A comma demands another assignment: "a=1," goes round again at 4, finds no name and
        // fails.
        p = r.second + 1;
    }
}

std::ostream& BitFieldToken::print(std::ostream& os, const std::string& text) const {
    if (complete)
        os << "bitspec: ";
    if (mismatched)
        os << "mismatched: ";
    auto part = [&](const char* label, bool shown, size_t start, size_t length, bool numeric, uint64_t value) {
        if (!shown)
            return;
        os << label;
        // A part that was expected but is empty still prints its label, which keeps "f[7:]"
        // distinguishable from "f[7]" in the output.
        if (length == 0) {
            os << "(null)";
            return;
        }
        os << slice(text, start, length);
        if (numeric) {
            os << '(';
            printHexDigits(os, value, 16, false);
            os << ')';
        }
    };
    part("field:", namePresent, nameStart, nameLength, false, 0);
    part(" msb:", msbPresent, msbStart, msbLength, msbNumeric, msbValue);
    part(" lsb:", lsbExpected, lsbStart, lsbLength, lsbNumeric, lsbValue);
    if (next != text.size() && next < text.size())
        os << " trailing:" << text.substr(next);
    return os;
}

std::ostream& BitFieldSpec::print(std::ostream& os, const std::string& text) const {
    name.print(os, text);
    if (msb.present) {
        os << '[';
        msb.print(os, text);
        if (lsb.present) {
            os << ':';
            lsb.print(os, text);
        }
        os << ']';
    } else if (lsb.present) {
        os << ':';
        lsb.print(os, text);
        os << ']';
    }
    return os;
}

std::ostream& BitFieldAssignment::print(std::ostream& os, const std::string& text) const {
    const bool whole = lhs.name.present && rhs.name.present;
    if (!whole)
        os << "partial:[";
    lhs.print(os, text);
    os << '=';
    rhs.print(os, text);
    if (!whole)
        os << ']';
    return os;
}

std::ostream& printBitFieldAssignments(std::ostream& os, const std::vector<BitFieldAssignment>& assignments,
                                       const std::string& text) {
    for (size_t i = 0; i < assignments.size(); ++i) {
        if (i)
            os << ", ";
        assignments[i].print(os, text);
    }
    return os;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Reads one blank-separated item. In "a = 5 b" the name is at 0, the value at 4, and next is 6,
// where the following item begins; blanks around '=' are allowed.
NameValueItem scanPlainItem(const std::string& text, size_t start, size_t end) {
    const size_t limit = limitOf(text, end);
    NameValueItem item;
    item.nameStart = item.valueStart = item.next = end;
    size_t p = skipBlanks(text, start, limit);
    if (p >= limit)
        return item;
    item.hasName = true;
    item.nameStart = p;
    while (p < limit && !isBlankChar(text[p]) && text[p] != '=')
        ++p;
    item.nameLength = p - item.nameStart;
    if (p >= limit)
        return item;
    p = skipBlanks(text, p, limit);
    if (p >= limit)
        return item;
    // A second word without '=' ends the item with no value: "a b=1" gives the name "a" and next
    // 2.
    if (text[p] != '=') {
        item.valueStart = item.next = p;
        return item;
    }
    item.hasValue = true;
    const size_t afterEquals = p + 1;
    p = skipBlanks(text, afterEquals, limit);
    if (p >= limit) {
        // For "a=" hasValue stays true with length 0, which sets it apart from a bare "a". The
        // start is placed right after the '=' when that lies inside the range.
        item.valueStart = afterEquals < limit ? afterEquals : end;
        return item;
    }
    item.valueStart = p;
    while (p < limit && !isBlankChar(text[p]))
        ++p;
    item.valueLength = p - item.valueStart;
    p = skipBlanks(text, p, limit);
    item.next = p < limit ? p : end;
    return item;
}

} // namespace

NameValueItem scanNameValueItem(const std::string& text, const char* delimiters, size_t start, size_t end) {
    if (!delimiters || !*delimiters)
        return scanPlainItem(text, start, end);
    const size_t limit = limitOf(text, end);
    if (start >= limit) {
        NameValueItem item;
        item.nameStart = item.valueStart = item.next = end;
        return item;
    }
    // strchr also matches the terminating zero of its string, so a zero byte in the text would
    // count as a delimiter without the first test.
    auto isDelimiter = [&](char c) { return c != '\0' && std::strchr(delimiters, c) != nullptr; };
    size_t d = start;
    while (d < limit && !isDelimiter(text[d]))
        ++d;
    if (d >= limit)
        return scanPlainItem(text, start, end);
    // The delimiter's position serves as the end of the scan, so neither a name nor a value can
    // run across it.
    NameValueItem item = scanPlainItem(text, start, d);
    // The delimiter is consumed only with the last item before it. In "a=1 b=2,c" with "," the
    // first call returns next 4 and no delimiter; a call from 4 reads "b=2", records ',' and
    // returns 8.
    if (item.next == d) {
        item.delimiter = text[d];
        // A delimiter that ends the text gives npos, but it is still recorded, so the caller can
        // tell "a=1," from "a=1".
        item.next = d + 1 < text.size() ? d + 1 : npos;
    }
    return item;
}

std::ostream& NameValueItem::print(std::ostream& os, const std::string& text) const {
    auto shown = [&](size_t start, size_t length) {
        return length ? slice(text, start, length) : std::string("<null>");
    };
    if (hasName)
        os << '(' << shown(nameStart, nameLength) << ')';
    if (hasValue)
        os << "=(" << shown(valueStart, valueLength) << ')';
    if (delimiter)
        os << "+[" << delimiter << ']';
    if (next == npos)
        os << "+end-of-string";
    else
        os << "+'" << slice(text, next, npos) << '\'';
    return os;
}

// ---------------------------------------------------------------------------------------------

std::pair<bool, size_t> parseNameArgumentList(const std::string& text, std::vector<NameArgumentEntry>& entries,
                                              std::ostream* err, size_t start, size_t end) {
    // Blank input is a success that adds no entries. Otherwise each turn of the loop reads one
    // name(arguments) and the comma after it: "f(a, g(b)), h(c)" gives f with "a" and "g(b)", then
    // h with "c".
    const size_t limit = limitOf(text, end);
    if (start >= limit)
        return {true, end};
    size_t p = skipBlanks(text, start, limit);
    if (p >= limit)
        return {true, end};
    for (;;) {
        size_t open = p;
        while (open < limit && text[open] != '(')
            ++open;
        if (open >= limit) {
            reportCall(err, text, start, limit, "Expected to find '(' : ", limit);
            return {false, end};
        }
        size_t nameEnd = open;
        // Drops blanks between the name and its '(' but keeps inner ones: "my fn (x)" is named "my
        // fn".
        while (nameEnd > p && isBlankChar(text[nameEnd - 1]))
            --nameEnd;
        if (nameEnd == p) {
            reportCall(err, text, start, limit, "Expected to find name : ", p);
            return {false, p};
        }
        entries.emplace_back();
        NameArgumentEntry& entry = entries.back();
        entry.name = text.substr(p, nameEnd - p);
        entry.nameBegin = p;
        entry.nameEnd = nameEnd;

        size_t argStart = skipBlanks(text, open + 1, limit);
        size_t argEnd = argStart;
        int depth = 0;
        size_t i = argStart;
        bool closed = false;
        for (; i < limit; ++i) {
            const char c = text[i];
            if (depth == 0 && (c == ')' || c == ',')) {
                // Runs for the closing ')' as well as for each ',', so "h()" gets one empty
                // argument, not none.
                entry.arguments.push_back(makeTextSpan(text, argStart, argEnd));
                if (c == ')') {
                    closed = true;
                    break;
                }
                // The loop's ++i follows, hence the -1. In "f(a, b)" the comma at 3 leads to 5, i
                // becomes 4, and the next turn reads 'b' at 5, where the new argument starts.
                i = skipBlanks(text, i + 1, limit) - 1;
                argStart = argEnd = i + 1;
                continue;
            }
            if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            if (!isBlankChar(c)) argEnd = i + 1;
        }
        if (!closed) {
            reportCall(err, text, start, limit, "Expected ')': ", limit);
            // The entry was added before its arguments were read, so an unclosed one is taken out
            // again. Earlier entries stay.
            entries.pop_back();
            return {false, end};
        }
        p = skipBlanks(text, i + 1, limit);
        if (p >= limit)
            return {true, end};
        // The call just read stays in entries although the result is a failure: "f(a) g" returns
        // position 5 with f added.
        if (text[p] != ',') {
            reportCall(err, text, start, limit, "Expected ',': ", p);
            return {false, p};
        }
        p = skipBlanks(text, p + 1, limit);
        if (p >= limit) {
            reportCall(err, text, start, limit, "Expected more after ',': ", limit);
            return {false, end};
        }
    }
}

std::ostream& NameArgumentEntry::print(std::ostream& os) const {
    os << name << '(';
    for (size_t i = 0; i < arguments.size(); ++i)
        os << (i ? ", " : "") << arguments[i].text;
    return os << ')';
}

// ---------------------------------------------------------------------------------------------

// Trees may nest as deep as the text is long: no recursion, neither here nor in print().
CallTreeNode::~CallTreeNode() {
    std::vector<CallTreeNode*> pending;
    pending.swap(children);
    while (!pending.empty()) {
        CallTreeNode* node = pending.back();
        pending.pop_back();
        pending.insert(pending.end(), node->children.begin(), node->children.end());
        // The children are already in pending; emptying the vector makes the node's own destructor
        // find nothing, so no node is deleted twice and destructors do not nest deeply.
        node->children.clear();
        delete node;
    }
}

std::ostream& CallTreeNode::print(std::ostream& os) const {
    std::vector<std::pair<const CallTreeNode*, size_t>> open; // nodes whose ')' is pending, next child
    const CallTreeNode* node = this;
    for (;;) {
        os << node->name;
        if (!node->children.empty()) {
            os << '(';
            open.emplace_back(node, 0);
        } else {
            // After a leaf, climbs until some open node has another child. For a(b(c), d), after
            // "c" it writes ')' for b, then ", " because a still has d.
            for (;;) {
                if (open.empty())
                    return os;
                auto& [parent, next] = open.back();
                if (++next < parent->children.size()) {
                    os << ", ";
                    break;
                }
                os << ')';
                open.pop_back();
            }
        }
        // The stack cannot be empty here: either a node was just pushed with index 0, or the climb
        // stopped at a parent with a child left.
        node = open.back().first->children[open.back().second];
    }
}

std::pair<CallTreeNode*, size_t> parseCallTree(const std::string& text) {
    if (!hasNonBlank(text))
        return {nullptr, npos};
    std::vector<std::string> pieces;
    splitAtAny(text, "(,)", false, pieces, false);

    // The caller owns the tree. Children are linked to their parent as soon as they are made, so
    // deleting the root frees them all.
    CallTreeNode* root = new CallTreeNode;
    root->start = 0;
    root->end = npos;
    CallTreeNode* current = root;
    bool closed = false;
    auto addChild = [&](CallTreeNode* parent, size_t delimiter) {
        CallTreeNode* child = new CallTreeNode;
        child->parent = parent;
        child->start = delimiter + 1 < text.size() ? delimiter + 1 : npos;
        parent->children.push_back(child);
        return child;
    };
    auto trimmed = [](std::string piece) {
        trimWhitespace(piece);
        return piece;
    };

    // Offsets are rebuilt by adding up piece lengths plus one byte per delimiter, which holds only
    // because pieces are neither trimmed nor dropped in the split; trimming is done on copies.
    size_t pieceStart = 0;
    // The last piece has no delimiter after it and is handled below the loop.
    for (size_t k = 0; k + 1 < pieces.size(); ++k) {
        const std::string& piece = pieces[k];
        const size_t delimiter = pieceStart + piece.size();
        const char d = text[delimiter];
        if (d == '(') {
            current->name = trimmed(piece);
            // The first child is made before anything is known about it, so "a()" has one child
            // with an empty name and prints as "a()" again.
            current = addChild(current, delimiter);
            closed = false;
        } else if (d == ',') {
            // After a ')' the node already has its name, and only blanks may come before the
            // comma. "a(b(c)x,d)" stops at 6 and returns node b.
            if (!closed)
                current->name = trimmed(piece);
            else if (hasNonBlank(piece))
                return {current, pieceStart};
            current->end = delimiter;
            CallTreeNode* parent = current->parent;
            // A comma outside all parentheses ends the tree: "a,b" returns the root "a" and
            // position 1, leaving the rest to the caller.
            if (!parent) {
                root->end = delimiter;
                return {root, delimiter};
            }
            current = addChild(parent, delimiter);
            closed = false;
        } else { // ')'
            if (!closed) {
                current->name = trimmed(piece);
            } else if (hasNonBlank(piece)) {
                return {current, skipBlanks(text, pieceStart, delimiter)};
            }
            CallTreeNode* parent = current->parent;
            if (!parent) // a ')' that closes no '('
                return {root, delimiter};
            current->end = delimiter;
            current = parent;
            // Closing the root's parenthesis completes the tree. The position is that of the next
            // non-blank byte, so "a(b) c" gives 5 and "a(b)" gives npos.
            if (current == root) {
                root->end = npos;
                size_t after = skipBlanks(text, delimiter + 1, text.size());
                return {root, after < text.size() ? after : npos};
            }
            closed = true;
        }
        pieceStart = delimiter + 1;
    }
    // The last piece: an unclosed call leaves its innermost open node.  A node whose call was
    // already closed keeps its name.
    current->end = npos;
    if (!closed)
        current->name = trimmed(pieces.back());
    // "a(b" returns node b with npos, and "a(b)" the root with npos, so a node that has a parent
    // shows that the input ended too early. The parent links lead back to the root, which must be
    // the one deleted.
    return {current, npos};
}

// ---------------------------------------------------------------------------------------------

namespace {

// The shared shape of the range readers; `store` receives (first, last, hasLast).
template <typename Store>
size_t readRanges(const std::string& text, char separator, size_t start, size_t end, Store store) {
    // Each number or range is stored as soon as it is read, so the items before a stopping point
    // are kept. "4-8,15" stores (4, 8, true), then (15, 15, false), and returns end.
    const size_t limit = limitOf(text, end);
    if (emptyListRange(text, start, limit))
        return end;
    size_t p = start;
    for (;;) {
        UnsignedToken n = parseUnsignedField(text, p, limit, true);
        if (n.length == 0)
            return end;
        if (!n.ok)
            return n.start;
        const size_t q = n.next;
        if (q >= limit) {
            store(n.value, n.value, false);
            return end;
        }
        if (text[q] == ',') {
            store(n.value, n.value, false);
            // A trailing comma returns its own position instead of end, so "3," stores 3 and
            // returns 1.
            if (q + 1 >= limit)
                return q;
            p = q + 1;
            continue;
        }
        if (text[q] != separator) {
            store(n.value, n.value, false);
            return q;
        }
        UnsignedToken m = parseUnsignedPrefix(text, q + 1, limit);
        // With no number after the separator, the first one is kept as a single and the
        // separator's position is returned: "4-x" stores 4 and returns 1.
        if (!m.ok) {
            store(n.value, n.value, false);
            return q;
        }
        store(n.value, m.value, true);
        const size_t r = m.next;
        if (r >= limit)
            return end;
        if (text[r] != ',')
            return r;
        if (r + 1 >= limit)
            return r;
        p = r + 1;
    }
}

void writeSetHeading(std::ostream& err, const std::string& what, const std::string& listed) {
    err << "Failed to parse " << what << ":-\n     " << listed << '\n';
}

} // namespace

size_t parseRangeList(const std::string& text, std::vector<std::pair<uint64_t, uint64_t>>& ranges, size_t start,
                      size_t end) {
    // A single number becomes a range with equal ends. The order of the ends is not checked here:
    // "10-1" is stored as (10, 1).
    return readRanges(text, '-', start, end,
                      [&](uint64_t first, uint64_t last, bool) { ranges.emplace_back(first, last); });
}

size_t parseRangeItems(const std::string& text, char separator, std::vector<RangeItem>& items, size_t start,
                       size_t end) {
    // Keeps hasLast, so "5" and "5-5" stay distinct, which the plain pairs cannot show.
    return readRanges(text, separator, start, end, [&](uint64_t first, uint64_t last, bool hasLast) {
        items.push_back(RangeItem{first, hasLast, last});
    });
}

size_t parseNumberList(const std::string& text, std::vector<uint64_t>& values, size_t start, size_t end) {
    const size_t limit = limitOf(text, end);
    if (emptyListRange(text, start, limit))
        return end;
    UnsignedToken n = parseUnsignedField(text, start, limit, true);
    if (!n.ok)
        return n.length == 0 ? end : n.start;
    for (;;) {
        values.push_back(n.value);
        const size_t q = n.next;
        if (q >= limit)
            return end;
        if (text[q] != ',' || q + 1 >= limit)
            return q;
        n = parseUnsignedField(text, q + 1, limit, true);
        // A comma without a valid number after it is left unread: its position is returned, and
        // the values before it are kept.
        if (!n.ok)
            return q;
    }
}

// Checks the list's syntax first, then each range, and sets one bit per number. The set is only as
// long as its highest number needs: "1-3,5" gives 6 bits with 1, 2, 3 and 5 true.
std::pair<bool, size_t> parseNumberSet(std::vector<bool>& bits, std::ostream& err, const std::string& what,
                                       const std::string& text, unsigned int maximum, bool rejectAboveMaximum,
                                       size_t start, size_t end) {
    bits.clear();
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    const size_t stop = parseRangeList(text, ranges, start, end);
    const std::string listed = start < text.size() ? text.substr(start, end == npos ? npos : end - start) : "";
    // Both end and npos mean the list was read through; any other position is where the reading
    // stuck, and it places the caret below.
    if (stop != end && stop != npos) {
        writeSetHeading(err, what, listed);
        err << "     " << std::string(stop - start, ' ') << "^\n"
            << "Expecting a list of numbers like:-\n"
            << "     1-10, 15, 22-23\n";
        return {false, stop};
    }
    bool failed = false;
    for (auto [first, last] : ranges) {
        if (last < first) {
            writeSetHeading(err, what, listed);
            err << "The range " << first << "-" << last << " is not an ascending range.\n";
            // Goes on after a bad range so that one call reports every one of them.
            failed = true;
            continue;
        }
        if (last > maximum) {
            if (rejectAboveMaximum) {
                writeSetHeading(err, what, listed);
                err << "The range " << first;
                if (last != first)
                    err << "-" << last;
                err << " specifies a maximum greater than " << maximum << ".\n";
                failed = true;
                continue;
            }
            // Without rejection a range is cut at the maximum: 8-20 with a maximum of 10 sets bits
            // 8 to 10.
            first = std::min<uint64_t>(first, maximum);
            last = maximum;
        }
        if (failed)
            continue;
        // By now last is at most maximum, an unsigned int, so last + 1 cannot overflow 64 bits and
        // the loop below ends.
        if (bits.size() < last + 1)
            bits.resize(last + 1);
        for (uint64_t b = first; b <= last; ++b)
            bits[b] = true;
    }
    // Ranges before the bad one may have set bits already; a failed call leaves the set empty.
    if (failed)
        bits.clear();
    return {!failed, stop};
}

} // namespace vk
