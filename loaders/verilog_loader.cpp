#include "loaders/format_loaders.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "loaders/text_records.h"

#include <sys/mman.h>

using namespace loaders_text;

namespace {

// What lies ahead of the file's position: the offset of the first line that begins with ';' or '#'
// (lines only the In format has), and whether a "/*" comes before it, which could make that line a
// comment.  The position is kept.
struct InLineAhead {
    bool found = false;
    int64_t at = 0;
    bool blockCommentBefore = false;
};

InLineAhead lookForInLine(FileInterface* file, bool atLineStart) {
    InLineAhead ahead;
    const int64_t from = file->tell();
    std::vector<char> block(ObjectLoaderFormatSpecificLoaderVerilogType::kLookAheadBlock);
    char previous = atLineStart ? '\n' : '\0';
    int64_t offset = from;
    for (;;) {
        file->requireNoStop();
        const size_t count = file->read(block.data(), block.size());
        if (count == 0) break;
        const char* bytes = block.data();
        // The two bytes are rare in other lines: looked for themselves, not line by line.
        auto atLineStartOf = [&](char wanted) {
            for (size_t at = 0; at < count; ++at) {
                const void* hit = std::memchr(bytes + at, wanted, count - at);
                if (!hit) break;
                at = size_t(static_cast<const char*>(hit) - bytes);
                if ((at == 0 ? previous : bytes[at - 1]) == '\n') return at;
            }
            return count;
        };
        const size_t found = std::min(atLineStartOf(';'), atLineStartOf('#'));
        if (!ahead.blockCommentBefore)
            ahead.blockCommentBefore = (previous == '/' && found > 0 && bytes[0] == '*') ||
                                       std::string_view(bytes, found).find("/*") != std::string_view::npos;
        if (found < count) {
            ahead.found = true;
            ahead.at = offset + int64_t(found);
            break;
        }
        previous = bytes[count - 1];
        offset += int64_t(count);
    }
    if (file->seek(from, SEEK_SET) != 0) throwSystemCallError("seek");
    return ahead;
}

// A block of the words held before the file is recognised, mapped for itself: given back to the
// system when it goes, where the heap might keep it.
class VerilogHeldBlock {
public:
    static constexpr size_t kBytes = size_t(1) << 20;
    VerilogHeldBlock() {
        void* mapped = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        bytes_ = static_cast<char*>(mapped);
    }
    ~VerilogHeldBlock() { ::munmap(bytes_, kBytes); }
    VerilogHeldBlock(const VerilogHeldBlock&) = delete;
    VerilogHeldBlock& operator=(const VerilogHeldBlock&) = delete;
    char* bytes() const { return bytes_; }

private:
    char* bytes_;
};

} // namespace

void ObjectLoaderFormatSpecificLoaderVerilogType::load(FileInterface* file, ObjectLoaderRawInterface* sink,
                                                       bool) {
    const std::string formatName = getFormatName();
    rewindPastByteOrderMark(file);
    const std::string section = hexSectionName(file->fileName());
    const int radix = getRadix();
    unsigned wordSize = 0;
    uint64_t pending = 0, current = 0;
    bool inComment = false;
    bool exhausted = false; // the last word ended at the top of the address space
    const std::string beyond = formatName + " addresses must lie within 64 bits.";
    // The file is this format's once a line that held words was read whole without a fault, unless
    // a line further on begins with ';' or '#', which only In files have: its words are written
    // then, and a fault after that is an error of this format naming its line.  Until then nothing
    // is written, and a fault hands the file to the next format.
    bool recognised = false;
    // Such a line lies ahead at inLineAt, where a block comment may yet hide it: the words stay held
    // until the reading has passed it.
    bool inLineAhead = false;
    int64_t inLineAt = 0;
    int lineNumber = 0;
    // The words that follow on from each other go to the sink together: [runAt, + runSize), a piece
    // ending with the word that brings it to kRunPiece bytes (the buffer has room for one word more).
    // Before the file is recognised, the runs of its lines with words are held.
    constexpr size_t kRunPiece = size_t(256) << 10;
    std::vector<char> run(kRunPiece + 8);
    size_t runSize = 0;
    uint64_t runAt = 0;
    // The words held until the file is recognised (a comment may hide the In line ahead to the
    // end): one after the other in blocks of kHeldBlock bytes, a piece for each stretch of
    // consecutive addresses within a block, so that they take about their own size.
    constexpr size_t kHeldBlock = VerilogHeldBlock::kBytes;
    struct HeldPiece {
        uint64_t address;
        size_t block, offset, size;
    };
    std::vector<std::unique_ptr<VerilogHeldBlock>> heldBlocks;
    size_t heldUsed = kHeldBlock; // of the last block
    std::vector<HeldPiece> held;
    auto hold = [&](uint64_t address, const char* bytes, size_t size) {
        while (size) {
            if (heldUsed == kHeldBlock) {
                heldBlocks.push_back(std::make_unique<VerilogHeldBlock>());
                heldUsed = 0;
            }
            const size_t piece = std::min(size, kHeldBlock - heldUsed);
            std::memcpy(heldBlocks.back()->bytes() + heldUsed, bytes, piece);
            HeldPiece* last = held.empty() ? nullptr : &held.back();
            if (last && last->block + 1 == heldBlocks.size() && last->offset + last->size == heldUsed &&
                last->address + last->size == address)
                last->size += piece;
            else
                held.push_back({address, heldBlocks.size() - 1, heldUsed, piece});
            heldUsed += piece;
            address += piece;
            bytes += piece;
            size -= piece;
        }
    };
    auto flush = [&]() {
        if (runSize == 0) return;
        if (recognised)
            sink->putRawData(section.c_str(), runAt, runSize, reinterpret_cast<const uint8_t*>(run.data()),
                             7, 1);
        else
            hold(runAt, run.data(), runSize);
        runSize = 0;
    };
    auto refuse = [&](const std::string& message) {
        if (!recognised) throw ObjectLoaderErrorFormatNotRecognized(message);
        flush();
        throw ObjectLoaderError(std::string(file->fileName()) + ":" + std::to_string(lineNumber) + ": " + message);
    };
    auto outside = [&]() { refuse(beyond); };
    // The file is this format's: the words held go out.
    auto own = [&]() {
        recognised = true;
        for (size_t i = 0; i < held.size(); ++i) {
            const HeldPiece& piece = held[i];
            sink->putRawData(section.c_str(), piece.address, piece.size,
                             reinterpret_cast<const uint8_t*>(heldBlocks[piece.block]->bytes() + piece.offset), 7, 1);
            // Each block goes once it is out: the words held and the memory they fill do not both
            // take the data's size.
            if (i + 1 == held.size() || held[i + 1].block != piece.block) heldBlocks[piece.block].reset();
        }
        held.clear();
        heldBlocks.clear();
        heldUsed = kHeldBlock;
    };
    auto wordAddress = [&](uint64_t word, unsigned size) {
        if (word > UINT64_MAX / size) outside();
        return word * size;
    };
    std::string line, token;
    // Blank lines and, outside a block comment, "//" comment lines hold no word; a run of them is
    // passed at once.
    vk::SkippedLines lineComments;
    lineComments.comments = "/";
    lineComments.doubled = true;
    while (!file->isEof()) {
        const uint64_t blank = inComment ? file->skipBlankLines() : file->skipLines(lineComments);
        line.clear();
        std::string damage = readImageLine(file, line);
        countLines(lineNumber, blank + 1);
        // Damage no text format reads: the text before it is read as any line's, and when that or a
        // line before it held a word, the file is this format's and the damage an error in it.
        const size_t zero = line.find('\0');
        if (zero != std::string::npos) {
            damage = zeroByte();
            line.erase(zero);
        } else if (!damage.empty() && damage == longLine()) { // the line was cut at the bound
            const size_t blankAt = line.find_last_of(" \t\r\v\f"); // the last word may be cut
            line.erase(blankAt == std::string::npos ? 0 : blankAt);
        }
        if (inComment) {
            const size_t close = line.find("*/");
            if (close == std::string::npos) {
                line.clear(); // all comment; its damage is told below all the same
            } else {
                line.erase(0, close + 2);
                inComment = false;
            }
        }
        // Comments from the first "//" or "/*" on; the line is looked through once.
        for (size_t slash = line.find('/'); slash != std::string::npos; slash = line.find('/', slash)) {
            const char next = slash + 1 < line.size() ? line[slash + 1] : '\0';
            if (next == '/') {
                line.erase(slash);
                break;
            }
            if (next != '*') {
                ++slash;
                continue;
            }
            const size_t close = line.find("*/", slash + 2);
            if (close == std::string::npos) {
                line.erase(slash);
                inComment = true;
                break;
            }
            line.erase(slash, close + 2 - slash);
        }
        // Tokens between blanks, without their underscores; one that was underscores only is none.
        size_t pos = 0;
        while (pos < line.size()) {
            while (pos < line.size() && isBlank(line[pos]))
                ++pos;
            const size_t start = pos;
            bool underscores = false;
            for (; pos < line.size() && !isBlank(line[pos]); ++pos)
                underscores |= line[pos] == '_';
            std::string_view word(line.data() + start, pos - start);
            if (underscores) {
                token.assign(word);
                token.erase(std::remove(token.begin(), token.end(), '_'), token.end());
                word = token;
            }
            if (word.empty()) continue;
            if (word[0] == '@') {
                token.assign(word);
                for (size_t i = 1; i < token.size(); ++i)
                    if (!isHexDigit(token[i]))
                        refuse(formatName + " addresses must be valid base-16 numbers.");
                // Leading zeros aside, at most 16 digits: strtoull would saturate a longer one.
                const size_t digits = token.find_first_not_of('0', 1);
                if (digits != std::string::npos && token.size() - digits > 16) outside();
                const uint64_t value = std::strtoull(token.c_str() + 1, nullptr, 16);
                if (wordSize == 0) {
                    pending = value;
                } else {
                    current = wordAddress(value, wordSize);
                    exhausted = false;
                }
                continue;
            }
            if (radix != 2 && radix != 16) throw ObjectLoaderError("internal error; invalid number base.");
            // The value is of use only where the width is (at most 8 bytes: it fits).
            uint64_t value = 0;
            const unsigned shift = radix == 16 ? 4 : 1;
            for (char c : word) {
                const int digit = radix == 16 ? hexDigitValue(c) : c == '0' || c == '1' ? c - '0' : -1;
                if (digit < 0)
                    refuse(formatName + " records must be valid base-" + std::to_string(radix) + " numbers.");
                value = value << shift | uint64_t(digit);
            }
            const unsigned width =
                static_cast<unsigned>(radix == 16 ? (word.size() + 1) / 2 : (word.size() + 7) / 8);
            if (wordSize == 0) {
                if (width > 8 || width == 0) refuse("not a " + formatName + " file");
                wordSize = width;
                current = wordAddress(pending, width);
            } else if (width != wordSize) {
                refuse(formatName + ": word length changed; cannot continue.");
            }
            // A word must end at or below the top of the address space; the one after it must not wrap to 0.
            if (exhausted || width - 1 > UINT64_MAX - current) outside();
            if (runSize != 0 && (runAt + runSize != current || runSize >= kRunPiece)) flush();
            if (runSize == 0) runAt = current;
            for (unsigned i = 0; i < width; ++i)
                run[runSize + i] = static_cast<char>(value >> (8 * i));
            runSize += width;
            current += width;
            exhausted = current == 0;
        }
        // A line of words read whole makes the file this format's; so do words before damage in
        // their line: they tell what it is, and the damage is then an error naming the line.  Once
        // it is, a run goes on into the next line.
        if (!recognised || !damage.empty()) flush();
        if (!recognised && !held.empty() && !(inLineAhead && file->tell() <= inLineAt)) {
            const InLineAhead ahead = lookForInLine(file, damage.empty());
            inLineAhead = ahead.found;
            inLineAt = ahead.at;
            if (!inLineAhead)
                own();
            else if (!inComment && !ahead.blockCommentBefore) // no comment can hide that line
                refuse("not a " + formatName + " file");
        }
        if (!damage.empty()) damagedLine(file, lineNumber, recognised, damage, "not a " + formatName + " file");
    }
    if (wordSize == 0) refuse("not a " + formatName + " file");
    flush();
}
