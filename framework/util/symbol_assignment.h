#pragma once
// Moves bit fields between named integer variables ("symbols") as a short assignment text says,
// for example "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID".  The owner declares the
// symbols, parses the text once (errors are reported with a caret under the offending place), then
// writes source values into the value slots, calls apply() once per transaction and reads the
// destinations back.  apply() only follows precompiled pointers and masks.

#include "framework/util/field_parsers.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class SymbolAssignmentTransform {
public:
    enum : uint8_t {
        kSource = 0x01,      // may stand on the right-hand side
        kDestination = 0x02, // may stand on the left-hand side
        kConstant = 0x04,    // a number written as a right-hand side
        kUsed = 0x40,        // on the right-hand side of an assignment that resolved
        kWritten = 0x80,     // written by the compiled operations
    };

    struct Symbol {
        uint64_t keepMask = ~uint64_t(0); // bits the transform leaves as they are
        std::string name;
        uint8_t flags = 0;
        uint8_t width = 0; // 1 to 64
    };

    struct Part {
        const uint64_t* source = nullptr;
        uint64_t mask = 0;
        int32_t shift = 0; // positive: left, negative: right
    };

    struct Operation {
        uint32_t destIndex = 0;
        uint64_t keepMask = 0;
        const Part* partsBegin = nullptr;
        const Part* partsEnd = nullptr;
        uint64_t* destSlot = nullptr;
        uint64_t result = 0;
    };

    struct Assignment {
        uint32_t destIndex, destMsb, destLsb, srcIndex, srcMsb, srcLsb;
    };

    // The first error of an assignment; later ones leave it alone.
    struct ErrorMark {
        bool ok = true;
        size_t position = 0;
        void mark(size_t at) {
            if (ok) {
                ok = false;
                position = at;
            }
        }
    };

    struct CheckContext {
        std::ostream* err = nullptr;
        const std::string* text = nullptr;
        std::multimap<uint32_t, Assignment> assignments; // equal keys keep their text order
        bool unknownSymbolSeen = false;
    };

    SymbolAssignmentTransform() = default;
    // Copies re-point their compiled parts at their own slots.
    SymbolAssignmentTransform(const SymbolAssignmentTransform& other);
    SymbolAssignmentTransform& operator=(const SymbolAssignmentTransform& other);
    SymbolAssignmentTransform(SymbolAssignmentTransform&&) = default;
    SymbolAssignmentTransform& operator=(SymbolAssignmentTransform&&) = default;

    // Slot i belongs to the i-th declared symbol.
    SymbolAssignmentTransform& addDestinationSymbol(const std::string& name, unsigned width, uint64_t initial);
    SymbolAssignmentTransform& addSourceSymbol(const std::string& name, unsigned width, uint64_t initial);
    SymbolAssignmentTransform& addSymbol(const std::string& name, unsigned width, uint64_t initial);
    SymbolAssignmentTransform& removeSymbol(const std::string& name, std::ostream* err);
    SymbolAssignmentTransform& renameSymbol(const std::string& oldName, const std::string& newName,
                                            std::ostream* err);

    // False also when text other than a ',' follows the last assignment ("Could not parse:-"); the
    // assignments before it stay compiled then.
    bool parse(std::ostream& err, const std::string& text, size_t start = 0, size_t end = vk::npos);
    std::pair<bool, size_t> parseAssignments(std::ostream& err, const std::string& text, size_t start = 0,
                                             size_t end = vk::npos);

    // Every destination is computed from the values as they stood before the call.
    void apply() {
        for (Operation& op : operations) {
            uint64_t r = *op.destSlot & op.keepMask;
            for (const Part* p = op.partsBegin; p != op.partsEnd; ++p) {
                const uint64_t x = *p->source & p->mask;
                r |= p->shift > 0 ? x << p->shift : x >> -p->shift;
            }
            op.result = r;
        }
        for (Operation& op : operations)
            *op.destSlot = op.result;
    }

    // The same assignments with the two sides exchanged (constants left out).
    std::string inverseText() const { return inverseText_; }
    const std::string& inputText() const { return inputText_; }
    bool hasOperations() const { return !operations.empty(); }
    void reset();

    bool isDestinationWritten(size_t index) const;
    bool isSourceUsed(size_t index) const;
    uint64_t sourceBitsUsed(size_t index) const;
    uint64_t assignedBits(size_t index) const;

    void printSymbols(std::ostream& os, bool showValues) const;
    void printExpressions(std::ostream& os) const;

    std::pair<bool, size_t> checkAssignment(CheckContext& context, const vk::BitFieldAssignment& assignment);
    std::pair<bool, size_t> checkAssignments(CheckContext& context,
                                             const std::vector<vk::BitFieldAssignment>& assignments);

    std::string name;
    std::vector<uint64_t> values;
    std::vector<Symbol> symbols;
    std::vector<Part> parts;
    std::vector<Operation> operations;

private:
    struct Side {
        int index = -1; // -1: unresolved
        uint32_t msb = 0, lsb = 0;
    };

    SymbolAssignmentTransform& add(const std::string& name, unsigned width, uint64_t initial, uint8_t flags);
    void rebase(const uint64_t* oldValues, const Part* oldParts);
    Side resolve(CheckContext& context, const vk::BitFieldSpec& spec, uint8_t sideBit, ErrorMark& mark);
    void report(CheckContext& context, const std::string& message, size_t position, ErrorMark& mark) const;
    void compile(const CheckContext& context);
    size_t slotIndex(const uint64_t* slot) const { return size_t(slot - values.data()); }

    std::string inverseText_;
    std::string inputText_;
};

namespace vk {

// "0b" and one digit per bit from the highest, "_" after every bit whose index is a non-zero
// multiple of 8.
std::ostream& printBinary(std::ostream& os, uint64_t value, unsigned width);

struct TransformSelection {
    SymbolAssignmentTransform* transform = nullptr;
    std::set<std::string> destinations; // empty: all
};

// Bits of one destination symbol written by more than one transform; true when any were found.
bool reportDestinationConflicts(std::ostream& os, const std::vector<SymbolAssignmentTransform*>& transforms);
// Bits of one source symbol read by more than one transform; true when any were found.
bool reportSourceConflicts(std::ostream& os, const std::vector<TransformSelection>& selections);

} // namespace vk
