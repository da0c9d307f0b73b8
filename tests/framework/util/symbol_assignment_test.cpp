/*
 * Drives a bit-field mover through its text language: assignments such as "A[3:0]=B" are parsed
 * into masks and shifts, and apply() runs them over a vector that has one value slot per symbol.
 * Symbols are declared before the text that names them is parsed, and slots follow declaration
 * order, so the tests address symbols and values by index. The cases pin the compiled masks, the
 * exact error and print texts, and the inverse text that turns an encoder into its decoder. A
 * random bit-by-bit model and conflict reports between two transforms close the set.
 */
#include "framework/util/symbol_assignment.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

using vk::npos;

// A: 8-bit destination, B: 4-bit source, C: 8-bit source.
class Transform : public ::testing::Test {
protected:
    // Declaration order fixes the indices used below: A is slot 0, B slot 1 and C slot 2. Symbols
    // added later, constants included, start at slot 3.
    Transform() {
        t.name = "test";
        t.addDestinationSymbol("A", 8, 0).addSourceSymbol("B", 4, 0).addSourceSymbol("C", 8, 0);
    }

    // Empties the stream first, so that a test compares the report of the latest parse alone. The
    // transform is reused too: a new parse has to replace the operations of the one before.
    bool parse(const std::string& text) {
        err.str("");
        return t.parse(err, text);
    }

    SymbolAssignmentTransform t;
    std::ostringstream err;
};

TEST_F(Transform, MovesFieldsWithMasksAndShifts) {
    // The mask is in source position, before the shift; a positive shift moves left and a negative
    // one right.
    struct Case {
        const char* text;
        uint64_t a, b, c;
        uint64_t result;
        uint64_t mask;
        int shift;
    };
    // Third row traced: C is 0xC0, masked with 0xF0 and shifted right by 4 it gives 0xC; A keeps
    // 0xA0 of its old 0xAB, so the result is 0xAC.
    const Case cases[] = {
        {"A[3:0]=B", 0xAB, 0x5, 0, 0xA5, 0xF, 0},
        {"A[7:4]=B", 0xAB, 0x5, 0, 0x5B, 0xF, 4},
        {"A[3:0]=C[7:4]", 0xAB, 0, 0xC0, 0xAC, 0xF0, -4},
        {"A[5]=B[0]", 0x00, 0x1, 0, 0x20, 0x1, 5},
        {"A = C", 0x12, 0, 0x9A, 0x9A, 0xFF, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(parse(c.text)) << c.text << "\n" << err.str();
        // A second operation here would mean that the previous row's assignment survived the new
        // parse. Both size checks assert, because parts[0] is read next.
        ASSERT_EQ(t.operations.size(), 1u);
        ASSERT_EQ(t.parts.size(), 1u);
        EXPECT_EQ(t.parts[0].mask, c.mask) << c.text;
        EXPECT_EQ(t.parts[0].shift, c.shift) << c.text;
        // Replacing the whole vector fits because none of these texts holds a constant; a constant
        // would need a fourth slot.
        t.values = {c.a, c.b, c.c};
        t.apply();
        EXPECT_EQ(t.values[0], c.result) << c.text;
        EXPECT_EQ(t.values[1], c.b);
        EXPECT_EQ(t.values[2], c.c);
    }
    ASSERT_TRUE(parse("A[3:0]=B"));
    // The keep mask spans 64 bits rather than A's 8: bits outside the assigned field stay as they
    // were, even above the symbol's width.
    EXPECT_EQ(t.symbols[0].keepMask, ~uint64_t(0xF));
    EXPECT_EQ(t.assignedBits(0), 0x0Fu);
    EXPECT_TRUE(t.isDestinationWritten(0));
    EXPECT_FALSE(t.isDestinationWritten(1));
    // An index past the last symbol answers false, and zero bits in the source query below,
    // instead of reading out of range.
    EXPECT_FALSE(t.isDestinationWritten(99));
    EXPECT_TRUE(t.isSourceUsed(1));
    EXPECT_EQ(t.sourceBitsUsed(1), 0xFu);
    EXPECT_EQ(t.sourceBitsUsed(2), 0u);
    EXPECT_EQ(t.sourceBitsUsed(99), 0u);
    // B is used in full, so the inverse names it without a bit range, while A keeps its [3:0].
    EXPECT_EQ(t.inverseText(), "B=A[3:0]");
    EXPECT_EQ(t.inputText(), "A[3:0]=B");
}

TEST_F(Transform, ConstantsNarrowToTheLeftSide) {
    // A constant starts out 64 bits wide and takes the left side's width when its value fits. 5
    // fits into four bits; 0x1f needs five and is refused in the error table further down.
    ASSERT_TRUE(parse("A[3:0]=5, A[7:4]=B"));
    EXPECT_EQ(t.symbols.size(), 4u); // the constant became a symbol
    // Both bits of 0x05 must be set; the comparison leaves the other flags open.
    EXPECT_EQ(t.symbols[3].flags & 0x05, 0x05);
    EXPECT_EQ(t.parts[0].mask, 0xFu);
    // The constant's assignment has no inverse, since a constant cannot be written to, so it is
    // left out.
    EXPECT_EQ(t.inverseText(), "B=A[7:4]");
    // Single slots are set so that slot 3 keeps the constant. The result is 5 | (3 << 4) = 0x35,
    // with nothing left of the old 0xFF because both halves of A are assigned.
    t.values[0] = 0xFF;
    t.values[1] = 0x3;
    t.apply();
    EXPECT_EQ(t.values[0], 0x35u);
    // A reset removes constants with their slots.
    t.reset();
    EXPECT_EQ(t.symbols.size(), 3u);
    EXPECT_EQ(t.values.size(), 3u);
    EXPECT_FALSE(t.hasOperations());
    // A keep mask of all ones means that no bit of the symbol is assigned.
    EXPECT_EQ(t.symbols[0].keepMask, ~uint64_t(0));
    EXPECT_FALSE(t.isDestinationWritten(0));
}

// Pairs a faulty text with its complete report, so wording, line breaks and caret column all
// count.
struct ErrorCase {
    const char* text;
    const char* report;
};

TEST_F(Transform, ErrorsAreReportedWithCarets) {
    // The text is echoed behind four spaces, which puts the caret at column 4 plus the error's
    // offset. In the first row A[2] starts at offset 10, hence 14 spaces. "B=A" yields two reports
    // because both sides are checked, and an unknown name adds the list of usable symbols.
    const ErrorCase cases[] = {
        {"A[3:0]=B, A[2]=B[0]",
         "Assignment alters bits that have already been altered:-\n    A[3:0]=B, A[2]=B[0]\n              ^---HERE\n"},
        {"A[3:0]=0x1f", "Bitwidth on either side of assignment are different:-\n    left side's bit width is 4\n"
                        "    right side's bit width is 64\n    A[3:0]=0x1f\n    ^---HERE\n"},
        {"A=B", "Bitwidth on either side of assignment are different:-\n    left side's bit width is 8\n"
                "    right side's bit width is 4\n    A=B\n    ^---HERE\n"},
        {"Z=B", "Unrecognized symbol name:-\n    Z=B\n    ^---HERE\n"
                "Destination only symbols       : A[7:0]\nSource symbols                 : B[3:0], C[7:0]\n"},
        {"B=A", "Symbol cannot appear on the left-hand side of an assignment:-\n    B=A\n    ^---HERE\n"
                "Symbol cannot appear on the right-hand side of an assignment:-\n    B=A\n      ^---HERE\n"},
        {"A[9:0]=B", "MSB is larger than width of symbol A[7:0]:-\n    A[9:0]=B\n      ^---HERE\n"},
        {"A[2:5]=B", "LSB is larger than the MSB:-\n    A[2:5]=B\n      ^---HERE\n"},
        {"A[x:0]=B", "MSB expression has to be a numeric constant:-\n    A[x:0]=B\n      ^---HERE\n"},
        {"A[3:y]=B", "LSB expression has to be a numeric constant:-\n    A[3:y]=B\n        ^---HERE\n"},
        {"A[3:0]=B C", "Could not parse:-\n    A[3:0]=B C\n             ^---HERE\n"},
        {"A[3:0]", "Expected '=' but found end of string!:-\n    A[3:0]\n          ^-- HERE\n"},
    };
    // One transform goes through all the rows, so leftovers of a failed parse would disturb the
    // rows after it.
    for (const ErrorCase& c : cases) {
        EXPECT_FALSE(parse(c.text)) << c.text;
        EXPECT_EQ(err.str(), c.report) << c.text;
        EXPECT_EQ(t.symbols.size(), 3u) << c.text; // constants of a failed parse are gone
    }
    // A failed check leaves the transform empty; "Could not parse" keeps what compiled.
    parse("A[3:0]=B, A[2]=B[0]");
    EXPECT_FALSE(t.hasOperations());
    EXPECT_EQ(t.inputText(), "");
    parse("A[3:0]=B C");
    // The first assignment was compiled before the stray C stopped the parser. hasOperations()
    // therefore does not tell success; the return value of parse() does.
    EXPECT_TRUE(t.hasOperations());

    // Every assignment is checked; the first error's position is returned.
    err.str("");
    // Offset 12 is the 9 inside "A[9]", the first error. The unknown Q comes later, shows up in
    // the report, but does not move the returned position.
    auto r = t.parseAssignments(err, "A[3:0]=B, A[9]=C[0], Q=B");
    EXPECT_EQ(r, std::make_pair(false, size_t(12)));
    EXPECT_NE(err.str().find("Unrecognized symbol name"), std::string::npos);
    EXPECT_NE(err.str().find("Source symbols"), std::string::npos);
    // An error at the text's end comes back as the end argument.
    r = t.parseAssignments(err, "A[3:0]=B, A=");
    EXPECT_EQ(r.first, false);
    EXPECT_EQ(r.second, npos);
}

TEST(SymbolAssignmentTransform, SwapsThroughOldValues) {
    // addSymbol() declares names that may stand on both sides, and the third argument is the
    // starting value, which must outlive the parse because apply() uses it directly.
    SymbolAssignmentTransform t;
    t.addSymbol("A", 16, 0x1234).addSymbol("B", 16, 0xABCD);
    std::ostringstream err;
    // Both right sides have to be read before either result is stored. Storing A first would leave
    // 0xABCD in both slots.
    ASSERT_TRUE(t.parse(err, "A=B, B=A")) << err.str();
    t.apply();
    EXPECT_EQ(t.values[0], 0xABCDu);
    EXPECT_EQ(t.values[1], 0x1234u);
    t.apply();
    EXPECT_EQ(t.values[0], 0x1234u);
    EXPECT_EQ(t.values[1], 0xABCDu);

    // Copies work on their own slots.
    SymbolAssignmentTransform copy = t;
    // If the copied operations still referred to the original's slots, this apply() would leave
    // {1, 2} unswapped and change t instead.
    copy.values = {1, 2};
    copy.apply();
    EXPECT_EQ(copy.values, (std::vector<uint64_t>{2, 1}));
    EXPECT_EQ(t.values, (std::vector<uint64_t>{0x1234, 0xABCD}));
    // A symbol declared after the parse does not strand the compiled operations.
    for (int i = 0; i < 40; ++i)
        t.addSourceSymbol("late" + std::to_string(i), 8, 0);
    // Forty more symbols are likely to make the vectors reallocate, so slot addresses remembered
    // from the parse would dangle here.
    t.apply();
    EXPECT_EQ(t.values[0], 0xABCDu);
    EXPECT_EQ(t.values[1], 0x1234u);
}

TEST_F(Transform, PrintsSymbolsAndExpressions) {
    // W takes slot 3 and is usable on both sides. The listing below groups by direction, so W is
    // printed first although it was declared last.
    t.addSymbol("W", 16, 0xBEEF);
    ASSERT_TRUE(parse("A[3:0]=C[7:4], A[7]=B[0], W[15:8]=C"));
    t.values[0] = 0xAB;
    t.values[1] = 0x5;
    std::ostringstream symbols;
    t.printSymbols(symbols, true);
    // Values are padded to the symbol's width: four hex digits for 16 bits, two for 8, one for 4,
    // which is why C shows 0x00.
    EXPECT_EQ(symbols.str(), "Destination and source symbols : W[15:0]=0xbeef\n"
                             "Destination only symbols       : A[7:0]=0xab\n"
                             "Source symbols                 : B[3:0]=0x5, C[7:0]=0x00\n");
    // Both writes to A are gathered on one line. They cover bits 3-0 and bit 7, so the "current"
    // mask keeps bits 6-4, 0b01110000. Wider masks are grouped by eight digits.
    std::ostringstream expressions;
    t.printExpressions(expressions);
    EXPECT_EQ(expressions.str(),
              "                   A[7:0] = (current & 0b01110000) | ((C & 0b11110000) >> 4) | ((B & 0b0001) << 7)\n"
              "                   W[15:0] = (current & 0b00000000_11111111) | ((C & 0b11111111) << 8)\n");
    // C[7:4] feeds two destinations, so it appears twice on the left here. An inverse text can be
    // parsed back only when no source bit was used more than once.
    EXPECT_EQ(t.inverseText(), "C[7:4]=A[3:0], B[0]=A[7], C=W[15:8]");
    // Without a shift the part closes with "))"; the name follows the stream's alignment.
    ASSERT_TRUE(parse("A=C"));
    std::ostringstream plain;
    // The padding belongs to the name alone, so left alignment opens the gap between "A" and
    // "[7:0]".
    plain << std::left;
    t.printExpressions(plain);
    EXPECT_EQ(plain.str(), "A                   [7:0] = (current & 0b00000000) | ((C & 0b11111111))\n");
}

TEST_F(Transform, RemoveAndRenameReports) {
    // Duplicate names are accepted at declaration and get their own slot. Removing or renaming by
    // such a name is ambiguous, so both calls are refused.
    t.addSourceSymbol("B", 4, 0); // a second B
    std::ostringstream out;
    t.removeSymbol("nothing", &out);
    t.removeSymbol("B", &out);
    t.renameSymbol("B", "X", &out);
    t.renameSymbol("C", "A", &out);
    t.renameSymbol("none", "A", &out);
    // The reasons add up: the last rename has an unknown old name and a taken new one, and both
    // are listed. Rename reports end with an empty line, remove reports do not.
    EXPECT_EQ(out.str(), "Attempt to remove symbol:-\n    nothing\nfailed as:-\n    - the symbol doesn't exist.\n"
                         "Attempt to remove symbol:-\n    B\nfailed as:-\n    - the symbol exists multiple times.\n"
                         "Attempt to rename symbol:-\n    B\nto:-\n    X\nfailed as:-\n"
                         "    - the symbol was defined multiple times.\n\n"
                         "Attempt to rename symbol:-\n    C\nto:-\n    A\nfailed as:-\n"
                         "    - a symbol with the new name already exists.\n\n"
                         "Attempt to rename symbol:-\n    none\nto:-\n    A\nfailed as:-\n"
                         "    - the symbol doesn't exist.\n    - a symbol with the new name already exists.\n\n");
    // A null stream is accepted by both calls, which succeed here and have nothing to report.
    t.renameSymbol("C", "Cee", nullptr);
    t.removeSymbol("A", nullptr);
    EXPECT_EQ(t.symbols[2].name, "Cee");
    // Removal blanks the name and flags but keeps the entry, so Cee stays at index 2 and the
    // indices of other symbols remain valid.
    EXPECT_EQ(t.symbols[0].name, "");
    EXPECT_EQ(t.symbols[0].flags, 0);
    EXPECT_EQ(t.values.size(), 4u); // slots stay
    EXPECT_FALSE(parse("A=Cee"));
    EXPECT_NE(err.str().find("Unrecognized symbol name"), std::string::npos);
}

// The encoder of the bus services and its decoder built from the inverse text.
SymbolAssignmentTransform attributes(bool encoder) {
    // Both directions declare the same names in the same order: slots 0-2 hold the attributes and
    // 3-7 the MPAM and MECID fields. The flag just swaps which group may be written.
    SymbolAssignmentTransform t;
    const std::pair<const char*, unsigned> attributeSymbols[] = {{"ExtendedID", 64}, {"MasterID", 32}, {"UserFlags", 32}};
    const std::pair<const char*, unsigned> mpamSymbols[] = {
        {"MPAM_PARTID", 16}, {"MPAM_PMG", 8}, {"MPAM_SP", 2}, {"MPAM_NS", 1}, {"MECID", 16}};
    for (auto [n, w] : attributeSymbols)
        encoder ? t.addDestinationSymbol(n, w, 0) : t.addSourceSymbol(n, w, 0);
    for (auto [n, w] : mpamSymbols)
        encoder ? t.addSourceSymbol(n, w, 0) : t.addDestinationSymbol(n, w, 0);
    return t;
}

TEST(SymbolAssignmentTransform, RoundTripsThroughTheInverseText) {
    // Each bit of the five sources is placed exactly once, which makes the decoding lossless. The
    // two MPAM_SP bits land in reversed order, so they need separate one-bit assignments.
    const std::string text = "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_SP[0], "
                             "ExtendedID[37]=MPAM_SP[1], MasterID[31:16]=MECID, UserFlags[0]=MPAM_NS";
    std::ostringstream err;
    SymbolAssignmentTransform encoder = attributes(true);
    ASSERT_TRUE(encoder.parse(err, text)) << err.str();
    SymbolAssignmentTransform decoder = attributes(false);
    ASSERT_TRUE(decoder.parse(err, encoder.inverseText())) << err.str() << encoder.inverseText();
    SymbolAssignmentTransform reencoder = attributes(true);
    ASSERT_TRUE(reencoder.parse(err, decoder.inverseText())) << err.str() << decoder.inverseText();

    std::mt19937_64 rng(8);
    for (int i = 0; i < 1000; ++i) {
        // The masks match the declared widths, in the order of slots 3-7. A wider value would lose
        // its upper bits in the encoder and could not come back.
        const uint64_t sources[] = {rng() & 0xFFFF, rng() & 0xFF, rng() & 0x3, rng() & 0x1, rng() & 0xFFFF};
        for (int k = 0; k < 5; ++k)
            encoder.values[3 + size_t(k)] = reencoder.values[3 + size_t(k)] = sources[k];
        // apply() keeps bits that no assignment covers, such as ExtendedID bit 63, so the
        // destinations are cleared to make the result depend on the sources alone.
        encoder.values[0] = encoder.values[1] = encoder.values[2] = 0;
        reencoder.values[0] = reencoder.values[1] = reencoder.values[2] = 0;
        encoder.apply();
        reencoder.apply();
        ASSERT_EQ(encoder.values, reencoder.values);
        for (int k = 0; k < 3; ++k)
            decoder.values[size_t(k)] = encoder.values[size_t(k)];
        // Without clearing, a decoder that wrote nothing could not be told from one that left old
        // bits behind.
        for (int k = 3; k < 8; ++k)
            decoder.values[size_t(k)] = 0;
        decoder.apply();
        for (int k = 0; k < 5; ++k)
            ASSERT_EQ(decoder.values[3 + size_t(k)], sources[k]) << k;
    }
    // The bus services' usual text and its decoder.
    SymbolAssignmentTransform usual = attributes(true);
    ASSERT_TRUE(usual.parse(err, "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID"));
    EXPECT_EQ(usual.inverseText(), "MPAM_PMG=ExtendedID[62:55], MPAM_PARTID=ExtendedID[54:39]");
    // The stream was shared by all the parses above, so this also checks that successful ones
    // print nothing.
    EXPECT_EQ(err.str(), "");
}

// Random non-overlapping fields into one 64-bit destination, against a bit-by-bit model.
TEST(SymbolAssignmentTransform, AgreesWithABitByBitModel) {
    std::mt19937_64 rng(21);
    for (int round = 0; round < 300; ++round) {
        SymbolAssignmentTransform t;
        t.addDestinationSymbol("D", 64, 0);
        const unsigned widths[] = {64, 32, 16, 8, 3, 1};
        for (int s = 0; s < 6; ++s)
            t.addSourceSymbol("S" + std::to_string(s), widths[s], 0);
        struct Field {
            unsigned dLsb, width, src, sLsb;
        };
        std::vector<Field> fields;
        std::string text;
        // Starting at bit 0 to 3 leaves some low bits of D unassigned in part of the rounds.
        unsigned bit = unsigned(rng() % 4);
        while (bit < 64) {
            Field f;
            f.src = unsigned(rng() % 6);
            // A field may exceed neither its source nor the bits left in D. At bit 60 with a
            // 16-bit source the limit is min(16, 4) = 4; it never reaches zero because bit stays
            // below 64 here.
            unsigned maxWidth = std::min(widths[f.src], 64 - bit);
            f.width = 1 + unsigned(rng() % maxWidth);
            f.sLsb = unsigned(rng() % (widths[f.src] - f.width + 1));
            f.dLsb = bit;
            fields.push_back(f);
            if (!text.empty())
                text += ", ";
            // Bounds are inclusive: lowest bit 4 and width 3 give "D[6:4]". A one-bit field
            // becomes "[4:4]", so equal bounds are parsed as well.
            text += "D[" + std::to_string(f.dLsb + f.width - 1) + ":" + std::to_string(f.dLsb) + "]=S" +
                    std::to_string(f.src) + "[" + std::to_string(f.sLsb + f.width - 1) + ":" + std::to_string(f.sLsb) + "]";
            // Advancing by at least the width rules out overlaps, which the parser would reject.
            // The gap of up to two bits must keep D's old content.
            bit += f.width + unsigned(rng() % 3);
        }
        std::ostringstream err;
        ASSERT_TRUE(t.parse(err, text)) << text << "\n" << err.str();
        for (int k = 0; k < 5; ++k) {
            // Narrow symbols get full 64-bit values too, so the bits above their width are noise
            // that the masks have to keep out.
            for (size_t s = 0; s < t.values.size(); ++s)
                t.values[s] = rng();
            std::vector<uint64_t> before = t.values;
            uint64_t expected = before[0];
            for (const Field& f : fields)
                for (unsigned i = 0; i < f.width; ++i) {
                    // Sources start at slot 1 because D occupies slot 0. The model reads from the
                    // copy taken before apply(), as the transform must read old values.
                    uint64_t b = (before[1 + f.src] >> (f.sLsb + i)) & 1;
                    expected = (expected & ~(uint64_t(1) << (f.dLsb + i))) | (b << (f.dLsb + i));
                }
            t.apply();
            ASSERT_EQ(t.values[0], expected) << text;
            for (size_t s = 1; s < t.values.size(); ++s)
                ASSERT_EQ(t.values[s], before[s]);
        }
    }
}

TEST(TransformConflicts, DestinationAndSourceReports) {
    // EXPECT_TRUE is required in this lambda: ASSERT_TRUE contains a plain return, which does not
    // compile in a function that returns a value.
    auto make = [](const char* name, const char* text) {
        SymbolAssignmentTransform t;
        t.name = name;
        t.addDestinationSymbol("ExtendedID", 64, 0).addDestinationSymbol("D", 8, 0).addDestinationSymbol("E", 4, 0);
        t.addSourceSymbol("X", 8, 0).addSourceSymbol("Y", 1, 0).addSourceSymbol("S", 8, 0);
        std::ostringstream err;
        EXPECT_TRUE(t.parse(err, text)) << err.str();
        return t;
    };
    SymbolAssignmentTransform second = make("second", "ExtendedID[3]=Y, E[3:0]=S[5:2]");
    SymbolAssignmentTransform first = make("first", "ExtendedID[7:0]=X, D=S, ExtendedID[9:8]=3");

    std::ostringstream os;
    // Symbols of separate transforms are matched by name. First writes ExtendedID bits 9-0,
    // constant included, and second writes bit 3, so bit 3 is the whole overlap; D and E are
    // written by one transform each.
    EXPECT_TRUE(vk::reportDestinationConflicts(os, {&first, &second}));
    EXPECT_EQ(os.str(), "ExtendedID has bit 3 set by second.\n"
                        "However, this conflicts with some/all bits set by other transforms:-\n"
                        "    first conflicts on bit 3\n"
                        "first is:-\n    ExtendedID[7:0]=X, D=S, ExtendedID[9:8]=3\n"
                        "second is:-\n    ExtendedID[3]=Y, E[3:0]=S[5:2]\n");
    std::ostringstream none;
    EXPECT_FALSE(vk::reportDestinationConflicts(none, {&first}));
    EXPECT_EQ(none.str(), "");

    std::ostringstream sources;
    // First reads S[7:0] for D and second reads S[5:2] for E, so the shared bits are 5-2. The
    // report names the destinations through which they are used.
    EXPECT_TRUE(vk::reportSourceConflicts(sources, {{&first, {}}, {&second, {}}}));
    EXPECT_EQ(sources.str(), "Conflicts found. Some bits of the rhs symbols are used\n"
                             "by more than one transform:\n"
                             "D in transform first uses bits 5-2 from S\n"
                             "E in transform second uses bits 5-2 from S\n");
    std::ostringstream filtered;
    // The set names the destinations to count, and an empty set counts all of them. Limited to
    // ExtendedID, second uses only Y, so its read of S through E drops out.
    EXPECT_FALSE(vk::reportSourceConflicts(filtered, {{&first, {}}, {&second, {"ExtendedID"}}}));
    EXPECT_EQ(filtered.str(), "");
}

} // namespace
