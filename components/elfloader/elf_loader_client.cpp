#include "components/elfloader/elf_loader_client.h"

#include "framework/util/configuration_lines.h"
#include "framework/util/os.h"
#include "loaders/gz_file_interface.h"
#include "loaders/object_loader_error.h"
#include "pv/image_writer.h"
#include "pv/transaction_generator.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

const char* const kStartMarker = "** ELF_SECTION_RELOC_START **";
// Far beyond any region line; a file that is one endless line is refused before it is held.
constexpr size_t kMaxRelocationLine = size_t(1) << 16;
const char* const kEndMarker = "** ELF_SECTION_RELOC_END **";

// 0 prints as "0", anything else as 0x and lower-case digits.
std::string hex(uint64_t v) {
    if (v == 0) return "0";
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A hexadecimal number (optional 0x) after white space; pos ends after its digits.
bool readHex(const std::string& line, size_t& pos, uint64_t& value) {
    while (pos < line.size() && isSpace(line[pos]))
        ++pos;
    if (pos + 1 < line.size() && line[pos] == '0' && (line[pos + 1] == 'x' || line[pos + 1] == 'X') &&
        pos + 2 < line.size() && std::isxdigit(static_cast<unsigned char>(line[pos + 2])))
        pos += 2;
    value = 0;
    size_t digits = 0;
    bool overflow = false;
    while (pos < line.size() && std::isxdigit(static_cast<unsigned char>(line[pos]))) {
        const char c = line[pos++];
        const unsigned d = std::isdigit(static_cast<unsigned char>(c)) ? unsigned(c - '0')
                                                                       : unsigned(std::tolower(c) - 'a' + 10);
        if (value >> 60) overflow = true;
        value = (value << 4) | d;
        ++digits;
    }
    return digits > 0 && !overflow;
}

struct FieldResult {
    bool failed; // the number did not read
    bool atEnd;  // the line ended before the separator
    char next;   // the character after the number ('\0' at the end)
    bool ok() const { return !failed && !atEnd && next == ','; }
};

FieldResult readField(const std::string& line, size_t& pos, uint64_t& value) {
    FieldResult r{!readHex(line, pos, value), false, '\0'};
    while (pos < line.size() && isSpace(line[pos]))
        ++pos;
    if (pos >= line.size()) {
        r.atEnd = true;
    } else {
        r.next = line[pos++];
    }
    return r;
}

bool securityKeyword(const std::string& word, uint16_t& space) {
    static const struct {
        const char* word;
        uint16_t space;
    } kKeywords[] = {{"S", 0x000}, {"NS", 0x001}, {"RT", 0x100}, {"RL", 0x101}};
    for (const auto& k : kKeywords)
        if (word == k.word) {
            space = k.space;
            return true;
        }
    return false;
}

} // namespace

ElfLoaderObjectLoaderInterface::ElfLoaderObjectLoaderInterface(pv::TransactionGenerator* generator,
                                                               bool nsCopy, bool impdefCopy,
                                                               uint64_t lastAddress)
    : generator_(generator), nsCopy_(nsCopy), impdefCopy_(impdefCopy), lastAddress_(lastAddress) {}

uint64_t ElfLoaderObjectLoaderInterface::outsideAt(uint64_t address, uint64_t count) const {
    if (count == 0) return kInside;
    if (address > lastAddress_) return address;
    const uint64_t last = address + (count - 1);
    if (last < address) return address; // wraps past the top of the address space
    return last > lastAddress_ ? lastAddress_ + 1 : kInside;
}

pv::ImageWrite ElfLoaderObjectLoaderInterface::writeWithin(uint64_t address, bool ns, bool nse,
                                                           const uint8_t* data, uint64_t count) {
    generator_->setPhysicalAddressSpace(uint32_t(ns) + 2u * uint32_t(nse));
    // The loader's route has no decoder window: what the memory would fold back to low addresses
    // is refused here, as the cores' decoder refuses it.
    const uint64_t outside = outsideAt(address, count);
    if (outside != kInside) {
        pv::ImageWrite refused;
        refused.ok = false;
        refused.firstFailure = outside;
        return refused;
    }
    const pv::ImageWrite written = data ? pv::writeImageBytes(*generator_, address, data, count)
                                        : pv::writeImageZeros(*generator_, address, count);
    // Each page is written once: kept, its route would cost a channel per page of the image.
    if (count) generator_->forgetRoutes(address, address + (count - 1));
    if (written.ok && image_) image_->add(address, count);
    return written;
}

bool ElfLoaderObjectLoaderInterface::writePhysical(uint64_t address, bool ns, bool nse, const uint8_t* data,
                                                   uint32_t count) {
    const pv::ImageWrite written = writeWithin(address, ns, nse, data, count);
    if (!written.ok) {
        ++failedRanges_;
        // The first failed write says more than the range's end.
        std::cerr << "elf loading error at PA 0x" << std::hex << written.firstFailure << std::dec
                  << (ns ? "_NS" : "_S") << "\n";
    }
    return written.ok;
}

void ElfLoaderObjectLoaderInterface::writeZeros(uint64_t address, bool ns, bool nse, uint64_t count) {
    const pv::ImageWrite written = writeWithin(address, ns, nse, nullptr, count);
    if (written.ok) return;
    ++failedRanges_;
    std::ostringstream message;
    message << "zero-filled region at PA 0x" << std::hex << address << (ns ? "_NS" : "_S") << " of size 0x"
            << count << " is not held by any memory (nothing answers at PA 0x" << written.firstFailure << ")";
    throw ObjectLoaderError(message.str());
}

void ElfLoaderObjectLoaderInterface::writeInto(uint64_t address, bool ns, bool nse, const uint8_t* data,
                                               uint64_t count) {
    if (data)
        writePhysical(address, ns, nse, data, uint32_t(count));
    else
        writeZeros(address, ns, nse, count);
}

void ElfLoaderObjectLoaderInterface::putPacket(uint32_t, uint64_t address, const uint8_t* data,
                                               uint32_t mauBytes, uint32_t, uint32_t) {
    if (data) place(address, data, mauBytes);
}

void ElfLoaderObjectLoaderInterface::putZeros(uint32_t, uint64_t address, uint64_t mauBytes, uint32_t,
                                              uint32_t) {
    place(address, nullptr, mauBytes);
}

void ElfLoaderObjectLoaderInterface::place(uint64_t address, const uint8_t* data, uint64_t size) {
    const uint64_t end = address + size;
    if (regions_.empty()) {
        writeInto(address, false, false, data, size);
        if (nsCopy_) writeInto(address, true, false, data, size);
        if (impdefCopy_) {
            writeInto(address, false, true, data, size);
            writeInto(address, true, true, data, size);
        }
        return;
    }
    uint64_t cursor = address;
    for (const RelocationRegion& r : regions_) {
        if (r.ipa > end) break;
        const uint64_t regionEnd = r.ipa + r.size;
        if (regionEnd <= address) continue;
        const uint64_t s = std::max(address, r.ipa);
        const uint64_t e = std::min(end, regionEnd);
        if (e < s) continue; // ipa + size wrapped past the top of the address space
        writeInto(r.pa + (s - r.ipa), (r.space & 0xFF) != 0, (r.space >> 8) != 0, data ? data + (s - address) : nullptr,
                  e - s);
        if (cursor < s)
            std::cerr << "no loadfile match for elf region at IPA " << hex(cursor) << " size "
                      << hex(s - cursor) << "\n";
        cursor = std::max(cursor, e);
    }
    if (cursor < end)
        std::cerr << "no loadfile match for elf region at IPA " << hex(cursor) << " size "
                  << hex(end - cursor) << "\n";
}

int ElfLoaderObjectLoaderInterface::parseRelocationLoadFile(const std::string& path) {
    regions_.clear();
    if (path.empty()) return 0;
    // The open of a FIFO would wait for a writer and a device may never end.
    const std::string notRegular = fs::notRegularFile(path);
    if (!notRegular.empty()) {
        std::cerr << path << ": " << notRegular << "\n";
        return 1;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "File not found: " << path << "\n";
        return 1;
    }
    return parseRelocationLoadText(in, path);
}

int ElfLoaderObjectLoaderInterface::parseRelocationLoadText(std::istream& in, const std::string& path) {
    regions_.clear();
    auto fail = [&]() {
        regions_.clear();
        return 1;
    };
    vk::LineReader reader(in);
    std::string line;
    bool inSection = false;
    for (;;) {
        // A blank line is no marker and has no fields: a run of them is passed at once.
        reader.skipBlankLines();
        const vk::LineRead got = reader.next(line, kMaxRelocationLine);
        if (got == vk::LineRead::TooLong) {
            std::cerr << path << ": a line is longer than " << kMaxRelocationLine << " bytes\n";
            return fail();
        }
        if (got != vk::LineRead::Line) break;
        if (!inSection) {
            inSection = line == kStartMarker;
            continue;
        }
        if (line == kEndMarker) {
            std::vector<RelocationRegion> sorted(regions_.begin(), regions_.end());
            std::stable_sort(
                sorted.begin(), sorted.end(),
                [](const RelocationRegion& a, const RelocationRegion& b) { return a.ipa < b.ipa; });
            regions_.assign(sorted.begin(), sorted.end());
            return 0;
        }
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;

        RelocationRegion region;
        region.name = line.substr(0, comma);
        size_t pos = comma + 1;
        static const struct {
            const char* name;
            uint64_t RelocationRegion::*field;
        } kFields[] = {{"ipa", &RelocationRegion::ipa},
                       {"pa", &RelocationRegion::pa},
                       {"offset", &RelocationRegion::offset},
                       {"size", &RelocationRegion::size}};
        for (const auto& f : kFields) {
            const FieldResult r = readField(line, pos, region.*f.field);
            if (r.ok()) continue;
            std::cerr << path << ": " << f.name << " field parse error in line " << line << "\n";
            if (f.field == &RelocationRegion::ipa)
                std::cerr << region.name << " " << (r.failed ? 1 : 0) << " " << (r.atEnd ? 1 : 0) << " "
                          << (r.next ? std::string(1, r.next) : std::string("EOL")) << "\n";
            std::cerr << path << ": Relocation load file parse error\n";
            if (reader.atEnd()) std::cerr << path << ": Relocation load file parse error\nFile not good\n";
            return fail();
        }
        while (pos < line.size() && isSpace(line[pos]))
            ++pos;
        size_t wordEnd = pos;
        while (wordEnd < line.size() && !isSpace(line[wordEnd]))
            ++wordEnd;
        if (!securityKeyword(line.substr(pos, wordEnd - pos), region.space)) {
            std::cerr << path << ": security field parse error in line " << line << "\n";
            region.space = 0;
        }
        regions_.push_back(std::move(region));
    }
    std::cerr << path << ": Relocation load file parse error\n";
    std::cerr << "File not good\n";
    return fail();
}

std::vector<ElfImageItem> splitElfParameter(const std::string& elf, const std::string& lfile) {
    std::vector<ElfImageItem> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = elf.find(',', start);
        const size_t itemEnd = comma == std::string::npos ? elf.size() : comma;
        size_t colon = elf.find(':', start);
        if (colon == start + 1) colon = elf.find(':', start + 2);
        if (colon != std::string::npos && colon < itemEnd)
            items.push_back({elf.substr(start, colon - start), elf.substr(colon + 1, itemEnd - colon - 1)});
        else
            items.push_back({elf.substr(start, itemEnd - start), lfile});
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

uint64_t loadElfImages(pv::TransactionGenerator* generator, const ElfLoadSettings& settings) {
    if (settings.elf.empty()) return 0;
    generator->setPhysicalAddressSpace(0);
    ElfLoaderObjectLoaderInterface client(generator, settings.nsCopy, settings.impdefCopy, settings.lastAddress);
    client.setImage(settings.image);
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    for (const ElfImageItem& item : splitElfParameter(settings.elf, settings.lfile)) {
        // A faulty load file must not let the image load unrelocated.
        if (client.parseRelocationLoadFile(item.loadFile) != 0)
            throw ObjectLoaderError("Relocation load file " + item.loadFile + " of " + item.path +
                                    " could not be read");
        const std::unique_ptr<FileInterface> file = openImageFile(item.path);
        const uint64_t failedBefore = client.failedRanges();
        // The object loader's errors name the file already; they leave as they are, subtype kept.
        loader.load(file.get());
        if (client.failedRanges() != failedBefore)
            throw ObjectLoaderError(item.path + ": " + std::to_string(client.failedRanges() - failedBefore) +
                                    " bus write range(s) failed while loading");
    }
    if (settings.image) settings.image->setEntry(client.startAddress());
    return client.startAddress();
}
