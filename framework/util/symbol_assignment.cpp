#include "framework/util/symbol_assignment.h"

#include "framework/util/hex_format.h"

#include <algorithm>
#include <iomanip>
#include <ostream>

namespace {

uint64_t lowBits(unsigned count) { return count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1; }

// The bits msb..lsb.
uint64_t rangeMask(uint32_t msb, uint32_t lsb) { return lowBits(msb - lsb + 1) << lsb; }

std::string fieldText(const std::string& text, const vk::NumberField& field) {
    return field.start < text.size() ? text.substr(field.start, field.length) : std::string();
}

void appendRange(std::string& out, const SymbolAssignmentTransform::Symbol& symbol, uint32_t msb, uint32_t lsb) {
    out += symbol.name;
    if (lsb == 0 && msb + 1 == symbol.width)
        return;
    if (msb == lsb)
        out += "[" + std::to_string(lsb) + "]";
    else
        out += "[" + std::to_string(msb) + ":" + std::to_string(lsb) + "]";
}

const char* bitWord(uint64_t bits) { return vk::popCount64(bits) == 1 ? "bit " : "bits "; }

} // namespace

SymbolAssignmentTransform::SymbolAssignmentTransform(const SymbolAssignmentTransform& other)
    : name(other.name), values(other.values), symbols(other.symbols), parts(other.parts),
      operations(other.operations), inverseText_(other.inverseText_), inputText_(other.inputText_) {
    rebase(other.values.data(), other.parts.data());
}

SymbolAssignmentTransform& SymbolAssignmentTransform::operator=(const SymbolAssignmentTransform& other) {
    if (this != &other) {
        SymbolAssignmentTransform copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Points the compiled parts and operations, made against other storage, at this object's own.
void SymbolAssignmentTransform::rebase(const uint64_t* oldValues, const Part* oldParts) {
    for (Part& p : parts)
        p.source = values.data() + (p.source - oldValues);
    for (Operation& op : operations) {
        op.destSlot = values.data() + (op.destSlot - oldValues);
        op.partsBegin = parts.data() + (op.partsBegin - oldParts);
        op.partsEnd = parts.data() + (op.partsEnd - oldParts);
    }
}

SymbolAssignmentTransform& SymbolAssignmentTransform::add(const std::string& symbolName, unsigned width,
                                                          uint64_t initial, uint8_t flags) {
    Symbol s;
    s.name = symbolName;
    s.flags = flags;
    s.width = static_cast<uint8_t>(width);
    symbols.push_back(s);
    const uint64_t* oldValues = values.data();
    values.push_back(initial);
    // A symbol declared after a parse must not leave the compiled parts on freed slots.
    if (values.data() != oldValues && !operations.empty())
        rebase(oldValues, parts.data());
    return *this;
}

SymbolAssignmentTransform& SymbolAssignmentTransform::addDestinationSymbol(const std::string& symbolName,
                                                                           unsigned width, uint64_t initial) {
    return add(symbolName, width, initial, kDestination);
}

SymbolAssignmentTransform& SymbolAssignmentTransform::addSourceSymbol(const std::string& symbolName, unsigned width,
                                                                      uint64_t initial) {
    return add(symbolName, width, initial, kSource);
}

SymbolAssignmentTransform& SymbolAssignmentTransform::addSymbol(const std::string& symbolName, unsigned width,
                                                                uint64_t initial) {
    return add(symbolName, width, initial, kSource | kDestination);
}

SymbolAssignmentTransform& SymbolAssignmentTransform::removeSymbol(const std::string& symbolName, std::ostream* err) {
    std::vector<size_t> found;
    for (size_t i = 0; i < symbols.size(); ++i)
        if (symbols[i].name == symbolName)
            found.push_back(i);
    if (found.size() == 1) {
        symbols[found[0]].name.clear();
        symbols[found[0]].flags = 0;
        return *this;
    }
    // Several symbols of that name: none is removed, the owner has to settle which one it meant.
    if (err)
        *err << "Attempt to remove symbol:-\n    " << symbolName << "\nfailed as:-\n"
             << (found.empty() ? "    - the symbol doesn't exist.\n" : "    - the symbol exists multiple times.\n");
    return *this;
}

SymbolAssignmentTransform& SymbolAssignmentTransform::renameSymbol(const std::string& oldName,
                                                                   const std::string& newName, std::ostream* err) {
    size_t found = 0, index = 0, clashes = 0;
    for (size_t i = 0; i < symbols.size(); ++i) {
        if (symbols[i].name == oldName) {
            ++found;
            index = i;
        }
        if (symbols[i].name == newName)
            ++clashes;
    }
    if (found == 1 && clashes == 0) {
        symbols[index].name = newName;
        return *this;
    }
    if (err) {
        *err << "Attempt to rename symbol:-\n    " << oldName << "\nto:-\n    " << newName << "\nfailed as:-\n";
        if (found == 0)
            *err << "    - the symbol doesn't exist.\n";
        else if (found > 1)
            *err << "    - the symbol was defined multiple times.\n";
        if (clashes)
            *err << "    - a symbol with the new name already exists.\n";
        *err << "\n";
    }
    return *this;
}

void SymbolAssignmentTransform::reset() {
    parts.clear();
    operations.clear();
    size_t kept = 0;
    for (size_t i = 0; i < symbols.size(); ++i) {
        if (symbols[i].flags & kConstant)
            continue;
        if (kept != i) {
            symbols[kept] = std::move(symbols[i]);
            values[kept] = values[i];
        }
        symbols[kept].keepMask = ~uint64_t(0);
        symbols[kept].flags &= uint8_t(~kWritten);
        ++kept;
    }
    symbols.resize(kept);
    values.resize(kept);
    inverseText_.clear();
    inputText_.clear();
}

bool SymbolAssignmentTransform::parse(std::ostream& err, const std::string& text, size_t start, size_t end) {
    std::pair<bool, size_t> r = parseAssignments(err, text, start, end);
    if (r.first && r.second != end) {
        CheckContext context;
        context.err = &err;
        context.text = &text;
        ErrorMark ignored;
        report(context, "Could not parse:-", r.second, ignored);
        return false;
    }
    return r.first;
}

std::pair<bool, size_t> SymbolAssignmentTransform::parseAssignments(std::ostream& err, const std::string& text,
                                                                    size_t start, size_t end) {
    reset();
    inputText_ = text;
    std::vector<vk::BitFieldAssignment> list;
    std::pair<bool, size_t> read = vk::parseBitFieldAssignmentList(err, text, list, start, end);
    if (!read.first)
        return read;

    CheckContext context;
    context.err = &err;
    context.text = &text;
    std::pair<bool, size_t> checked = checkAssignments(context, list);
    if (!checked.first) {
        if (context.unknownSymbolSeen)
            printSymbols(err, false);
        reset();
        return {false, checked.second == text.size() ? end : checked.second};
    }
    compile(context);
    return {true, read.second};
}

void SymbolAssignmentTransform::report(CheckContext& context, const std::string& message, size_t position,
                                       ErrorMark& mark) const {
    const std::string& text = *context.text;
    *context.err << message << "\n    " << text << "\n    " << std::string(std::min(position, text.size()), ' ')
                 << "^---HERE\n";
    mark.mark(position);
}

SymbolAssignmentTransform::Side SymbolAssignmentTransform::resolve(CheckContext& context,
                                                                   const vk::BitFieldSpec& spec, uint8_t sideBit,
                                                                   ErrorMark& mark) {
    const std::string& text = *context.text;
    const std::string symbolName = fieldText(text, spec.name);
    Side side;
    for (size_t i = 0; i < symbols.size(); ++i)
        if (symbols[i].name == symbolName) {
            side.index = int(i);
            break;
        }
    if (side.index < 0) {
        if (!spec.name.numeric) {
            report(context, "Unrecognized symbol name:-", spec.name.start, mark);
            context.unknownSymbolSeen = true;
            return side;
        }
        add(symbolName, 64, spec.name.value, kSource | kConstant);
        side.index = int(symbols.size() - 1);
    }
    const Symbol& symbol = symbols[size_t(side.index)];
    if (!(symbol.flags & sideBit))
        report(context,
               sideBit == kDestination ? "Symbol cannot appear on the left-hand side of an assignment:-"
                                       : "Symbol cannot appear on the right-hand side of an assignment:-",
               spec.name.start, mark);

    const uint32_t top = symbol.width - 1u;
    if (!spec.msb.present) {
        side.msb = top;
        side.lsb = 0;
        return side;
    }
    bool msbValid = false;
    if (!spec.msb.numeric) {
        report(context, "MSB expression has to be a numeric constant:-", spec.msb.start, mark);
        side.msb = top;
    } else if (spec.msb.value > top) {
        report(context,
               "MSB is larger than width of symbol " + symbol.name + "[" + std::to_string(top) + ":0]:-",
               spec.msb.start, mark);
        side.msb = top;
    } else {
        side.msb = uint32_t(spec.msb.value);
        msbValid = true;
    }
    if (!spec.lsb.present) {
        side.lsb = side.msb;
    } else if (!spec.lsb.numeric) {
        report(context, "LSB expression has to be a numeric constant:-", spec.lsb.start, mark);
        side.lsb = 0;
    } else if (spec.lsb.value > side.msb) {
        side.lsb = 0;
        if (msbValid)
            report(context, "LSB is larger than the MSB:-", spec.msb.start, mark);
        else
            mark.mark(spec.msb.start);
    } else {
        side.lsb = uint32_t(spec.lsb.value);
    }
    return side;
}

std::pair<bool, size_t> SymbolAssignmentTransform::checkAssignment(CheckContext& context,
                                                                   const vk::BitFieldAssignment& assignment) {
    ErrorMark mark;
    const Side dest = resolve(context, assignment.lhs, kDestination, mark);
    Side src = resolve(context, assignment.rhs, kSource, mark);
    if (!mark.ok || dest.index < 0 || src.index < 0)
        return {false, mark.position};

    Symbol& destSymbol = symbols[size_t(dest.index)];
    Symbol& srcSymbol = symbols[size_t(src.index)];
    srcSymbol.flags |= kUsed;

    const uint32_t destWidth = dest.msb - dest.lsb + 1;
    if ((srcSymbol.flags & kConstant) && src.msb == 63 && src.lsb == 0 && destWidth < 64 &&
        (values[size_t(src.index)] >> destWidth) == 0)
        src.msb = destWidth - 1;

    const uint32_t srcWidth = src.msb - src.lsb + 1;
    if (destWidth != srcWidth) {
        *context.err << "Bitwidth on either side of assignment are different:-\n"
                     << "    left side's bit width is " << destWidth << "\n"
                     << "    right side's bit width is " << srcWidth << "\n";
        const std::string& text = *context.text;
        *context.err << "    " << text << "\n    " << std::string(std::min(assignment.lhs.name.start, text.size()), ' ')
                     << "^---HERE\n";
        mark.mark(assignment.lhs.name.start);
    }
    const uint64_t destMask = rangeMask(dest.msb, dest.lsb);
    if (destMask & ~destSymbol.keepMask)
        report(context, "Assignment alters bits that have already been altered:-", assignment.lhs.name.start, mark);
    if (!mark.ok)
        return {false, mark.position};

    destSymbol.keepMask &= ~destMask;
    context.assignments.emplace(uint32_t(dest.index), Assignment{uint32_t(dest.index), dest.msb, dest.lsb,
                                                                 uint32_t(src.index), src.msb, src.lsb});
    return {true, 0};
}

std::pair<bool, size_t> SymbolAssignmentTransform::checkAssignments(
    CheckContext& context, const std::vector<vk::BitFieldAssignment>& assignments) {
    std::pair<bool, size_t> result{true, 0};
    for (const vk::BitFieldAssignment& a : assignments) {
        std::pair<bool, size_t> r = checkAssignment(context, a);
        if (!r.first && result.first)
            result = r;
    }
    return result;
}

void SymbolAssignmentTransform::compile(const CheckContext& context) {
    parts.clear();
    operations.clear();
    inverseText_.clear();
    parts.reserve(context.assignments.size());
    std::vector<std::pair<size_t, size_t>> runs; // parts of each operation, as indices until parts is complete
    for (auto it = context.assignments.begin(); it != context.assignments.end(); ++it) {
        const Assignment& a = it->second;
        if (operations.empty() || operations.back().destIndex != a.destIndex) {
            Symbol& dest = symbols[a.destIndex];
            dest.flags |= kWritten;
            Operation op;
            op.destIndex = a.destIndex;
            op.keepMask = dest.keepMask;
            op.destSlot = &values[a.destIndex];
            operations.push_back(op);
            runs.emplace_back(parts.size(), parts.size());
        }
        Part part;
        part.source = &values[a.srcIndex];
        part.mask = rangeMask(a.srcMsb, a.srcLsb);
        part.shift = int32_t(a.destLsb) - int32_t(a.srcLsb);
        parts.push_back(part);
        runs.back().second = parts.size();

        if (!(symbols[a.srcIndex].flags & kConstant)) {
            if (!inverseText_.empty())
                inverseText_ += ", ";
            appendRange(inverseText_, symbols[a.srcIndex], a.srcMsb, a.srcLsb);
            inverseText_ += "=";
            appendRange(inverseText_, symbols[a.destIndex], a.destMsb, a.destLsb);
        }
    }
    for (size_t i = 0; i < operations.size(); ++i) {
        operations[i].partsBegin = parts.data() + runs[i].first;
        operations[i].partsEnd = parts.data() + runs[i].second;
    }
}

bool SymbolAssignmentTransform::isDestinationWritten(size_t index) const {
    return index < symbols.size() && (symbols[index].flags & kWritten);
}

bool SymbolAssignmentTransform::isSourceUsed(size_t index) const {
    return index < symbols.size() && (symbols[index].flags & kUsed);
}

uint64_t SymbolAssignmentTransform::sourceBitsUsed(size_t index) const {
    uint64_t bits = 0;
    if (index >= values.size())
        return bits;
    for (const Part& p : parts)
        if (p.source == &values[index])
            bits |= p.mask;
    return bits;
}

uint64_t SymbolAssignmentTransform::assignedBits(size_t index) const {
    const Symbol& s = symbols[index];
    return ~(s.keepMask | ~lowBits(s.width));
}

void SymbolAssignmentTransform::printSymbols(std::ostream& os, bool showValues) const {
    auto line = [&](const char* heading, auto selected) {
        bool any = false;
        for (size_t i = 0; i < symbols.size(); ++i) {
            const Symbol& s = symbols[i];
            if (!selected(s))
                continue;
            os << (any ? ", " : heading) << s.name << "[" << unsigned(s.width) - 1 << ":0]";
            if (showValues) {
                os << "=";
                vk::printHexDigits(os, values[i], (unsigned(s.width) + 3) / 4, true);
            }
            any = true;
        }
        if (any)
            os << "\n";
    };
    line("Destination and source symbols : ",
         [](const Symbol& s) { return (s.flags & kSource) && (s.flags & kDestination); });
    line("Destination only symbols       : ",
         [](const Symbol& s) { return (s.flags & kDestination) && !(s.flags & kSource); });
    line("Source symbols                 : ", [](const Symbol& s) {
        return !s.name.empty() && !(s.flags & kDestination) && !(s.flags & kConstant);
    });
}

void SymbolAssignmentTransform::printExpressions(std::ostream& os) const {
    for (const Operation& op : operations) {
        const Symbol& dest = symbols[op.destIndex];
        os << std::setw(20) << dest.name << "[" << unsigned(dest.width) - 1 << ":0] = (current & ";
        vk::printBinary(os, op.keepMask, dest.width);
        os << ")";
        for (const Part* p = op.partsBegin; p != op.partsEnd; ++p) {
            const Symbol& src = symbols[slotIndex(p->source)];
            os << " | ((" << src.name << " & ";
            vk::printBinary(os, p->mask, src.width);
            if (p->shift > 0)
                os << ") << " << p->shift << ")";
            else if (p->shift < 0)
                os << ") >> " << -p->shift << ")";
            else
                os << "))";
        }
        os << "\n";
    }
}

namespace vk {

std::ostream& printBinary(std::ostream& os, uint64_t value, unsigned width) {
    const char fill = os.fill();
    const std::streamsize fieldWidth = os.width(0);
    os << "0b";
    for (unsigned i = width; i-- > 0;) {
        os << (i < 64 && ((value >> i) & 1) ? '1' : '0');
        if (i != 0 && i % 8 == 0)
            os << '_';
    }
    os.fill(fill);
    os.width(fieldWidth);
    return os;
}

bool reportDestinationConflicts(std::ostream& os, const std::vector<SymbolAssignmentTransform*>& transforms) {
    std::map<std::string, std::vector<std::pair<uint64_t, const SymbolAssignmentTransform*>>> seen;
    std::vector<const SymbolAssignmentTransform*> named;
    auto name = [&](const SymbolAssignmentTransform* t) {
        if (std::find(named.begin(), named.end(), t) == named.end())
            named.push_back(t);
    };
    bool any = false;
    for (const SymbolAssignmentTransform* t : transforms) {
        for (const SymbolAssignmentTransform::Operation& op : t->operations) {
            const SymbolAssignmentTransform::Symbol& symbol = t->symbols[op.destIndex];
            const uint64_t assigned = ~symbol.keepMask;
            auto& entries = seen[symbol.name];
            bool first = true;
            for (const auto& [bits, other] : entries) {
                const uint64_t overlap = bits & assigned;
                if (!overlap)
                    continue;
                if (first) {
                    os << symbol.name << " has " << bitWord(assigned);
                    printBitRanges(os, assigned);
                    os << " set by " << t->name << ".\n"
                       << "However, this conflicts with some/all bits set by other transforms:-\n";
                    name(t);
                    first = false;
                }
                os << "    " << other->name << " conflicts on " << bitWord(overlap);
                printBitRanges(os, overlap);
                os << "\n";
                name(other);
                any = true;
            }
            entries.emplace_back(assigned, t);
        }
    }
    std::stable_sort(named.begin(), named.end(),
                     [](const SymbolAssignmentTransform* a, const SymbolAssignmentTransform* b) { return a->name < b->name; });
    for (const SymbolAssignmentTransform* t : named)
        os << t->name << " is:-\n    " << t->inputText() << "\n";
    return any;
}

bool reportSourceConflicts(std::ostream& os, const std::vector<TransformSelection>& selections) {
    struct Use {
        std::string destination;
        const SymbolAssignmentTransform* transform;
        uint64_t mask;
    };
    std::vector<std::string> order; // source names in the order first seen
    std::map<std::string, std::vector<Use>> uses;
    for (const TransformSelection& selection : selections) {
        const SymbolAssignmentTransform* t = selection.transform;
        if (!t)
            continue;
        for (const SymbolAssignmentTransform::Operation& op : t->operations) {
            const std::string& destination = t->symbols[op.destIndex].name;
            if (!selection.destinations.empty() && !selection.destinations.count(destination))
                continue;
            for (const SymbolAssignmentTransform::Part* p = op.partsBegin; p != op.partsEnd; ++p) {
                const SymbolAssignmentTransform::Symbol& source = t->symbols[size_t(p->source - t->values.data())];
                if (source.flags & SymbolAssignmentTransform::kConstant)
                    continue;
                auto& list = uses[source.name];
                if (list.empty())
                    order.push_back(source.name);
                list.push_back(Use{destination, t, p->mask});
            }
        }
    }
    std::map<std::string, uint64_t> conflicts;
    for (const std::string& source : order) {
        const std::vector<Use>& list = uses[source];
        if (list.size() < 2)
            continue;
        uint64_t earlier = 0, current = 0, bits = 0;
        const SymbolAssignmentTransform* transform = nullptr;
        for (const Use& use : list) {
            if (use.transform != transform) {
                earlier |= current;
                current = 0;
                transform = use.transform;
            }
            bits |= use.mask & earlier;
            current |= use.mask;
        }
        if (bits)
            conflicts[source] = bits;
    }
    if (conflicts.empty())
        return false;
    os << "Conflicts found. Some bits of the rhs symbols are used\n"
       << "by more than one transform:\n";
    for (const std::string& source : order) {
        auto found = conflicts.find(source);
        if (found == conflicts.end())
            continue;
        for (const Use& use : uses[source]) {
            const uint64_t overlap = use.mask & found->second;
            if (!overlap)
                continue;
            os << use.destination << " in transform " << use.transform->name << " uses bits ";
            printBitRanges(os, overlap);
            os << " from " << source << "\n";
        }
    }
    return true;
}

} // namespace vk
