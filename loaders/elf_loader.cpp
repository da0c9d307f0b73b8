#include "loaders/elf_loader.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "loaders/elf_debug_info.h"

namespace {

constexpr uint32_t SHT_PROGBITS = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHT_DYNSYM = 11;
constexpr uint32_t SHT_MIPS_DWARF = 0x7000001E;
constexpr uint32_t PT_LOAD = 1;
constexpr uint16_t EM_KOR = 40;

// Memory the file does not hold is not bounded by the file; a region above 4 GiB is taken for a
// lying header rather than zero-filled for hours into memory the host cannot give.
constexpr uint64_t kMaxZeroFill = 1ull << 32;
// What a segment's data is read and handed on in.
constexpr uint64_t kSegmentPiece = uint64_t(4) << 20;

struct ElfProgramHeader {
    uint32_t p_type, p_flags;
    uint64_t p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_align;
};

struct ElfSectionHeader {
    uint32_t sh_name, sh_type;
    uint64_t sh_flags, sh_addr, sh_offset, sh_size;
    uint32_t sh_link, sh_info;
    uint64_t sh_addralign, sh_entsize;
};

struct ElfSymbol {
    uint32_t st_name;
    uint8_t st_info, st_other;
    uint16_t st_shndx;
    uint64_t st_value, st_size;
};

// The debug sections a database may take, by exact name, with the trace line of their hand-over.
struct DebugSectionName {
    const char* name;
    const char* trace;
};
const DebugSectionName kDebugNames[] = {
    {".debug_line", "loading DWARF/.debug_line info"},
    {".debug_line_ext", "loading DWARF/.debug_line_ext info"},
    {".debug_frame", "loading DWARF/.debug_frame call frame info"},
    {".debug_info", "loading DWARF/.debug_info debug info"},
    {".debug_abbrev", "loading DWARF/.debug_abbrev debug info"},
    {".debug_loc", "loading DWARF/.debug_loc debug info"},
    {".debug_str", "loading DWARF/.debug_str debug info"},
    {".debug_ranges", "loading DWARF/.debug_ranges debug info"},
    {"dbg_syms", "loading COFF Debug Symbols"},
    {"dbg_strs", "loading COFF Debug Info: Strings"},
    {"dbg_line", "loading COFF Debug Line Info"},
    {".line", "loading COFF LineInfo"},
};

const DebugSectionName* findDebugName(const std::string& name) {
    for (const DebugSectionName& debugName : kDebugNames)
        if (name == debugName.name) return &debugName;
    return nullptr;
}

std::string hex8(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
    return text;
}

std::string padTo15(const std::string& name) {
    return name.size() < 15 ? std::string(15 - name.size(), ' ') : "";
}

// One load of one image.
class ElfImage {
public:
    ElfImage(ObjectLoaderFormatSpecificLoaderELFType& options, FileInterface* file,
             ObjectLoaderRawInterface* sink, bool verbose)
        : opt_(options), file_(file), sink_(sink), verbose_(verbose) {}

    void load();

private:
    void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void seekTo(uint64_t offset);
    void readHeader();
    ElfSectionHeader readSectionHeader(uint64_t index);
    ElfProgramHeader readProgramHeader(uint64_t index);
    std::vector<uint8_t> readSectionData(const ElfSectionHeader& section, const std::string& name);
    std::vector<uint8_t> readFileRange(uint64_t offset, uint64_t size, const std::string& what);
    bool zeroFillAllowed() const;
    void putZeros(const char* name, uint64_t address, uint64_t size, uint32_t flags, uint32_t type);
    // Throws when [address, address + size) runs past the end of the image's address space.
    void checkPlacement(const std::string& what, uint64_t address, uint64_t size) const;
    bool loadSegments();
    void loadSections(bool segmentsPlaced);
    void loadSymbols(const ElfSectionHeader& table);
    std::string nameAt(const std::vector<uint8_t>& table, uint32_t offset, const char* error);
    std::string sectionLabel(uint16_t index);

    ObjectLoaderFormatSpecificLoaderELFType& opt_;
    FileInterface* file_;
    ObjectLoaderRawInterface* sink_;
    bool verbose_;
    ObjectLoaderDebugInfoInterface* debugInfo_ = nullptr;
    // The database of this load when the object loader holds none.
    std::unique_ptr<DebugInfoDB::LineInfoDB> tempLineInfo_;
    std::unique_ptr<DebugInfoDB::COFFDebugReader> tempCoffReader_;
    std::unique_ptr<DebugInfoDB::DebugInfoRoot> tempRoot_;
    std::unique_ptr<ElfDebugInfoRoot> tempDebugInfo_;

    uint64_t fileSize_ = 0;
    bool is64_ = false;
    bool bigEndian_ = false;
    uint16_t e_type = 0, e_machine = 0;
    uint32_t e_version = 0, e_flags = 0;
    uint64_t e_entry = 0, e_phoff = 0, e_shoff = 0;
    uint16_t e_ehsize = 0, e_phentsize = 0, e_phnum = 0, e_shentsize = 0, e_shnum = 0, e_shstrndx = 0;

    std::vector<uint8_t> sectionNames_;
    std::map<uint16_t, std::string> labels_;
    bool coffLine_ = false;
    uint32_t extendedLineShift_ = 0;
};

void ElfImage::trace(const char* format, ...) {
    if (!verbose_) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void ElfImage::seekTo(uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX) || file_->seek(static_cast<int64_t>(offset), SEEK_SET) != 0)
        throwSystemCallError("fseek");
}

std::vector<uint8_t> ElfImage::readFileRange(uint64_t offset, uint64_t size, const std::string& what) {
    checkFileRange(file_, offset, size, fileSize_, what);
    file_->requireNoStop();
    std::vector<uint8_t> data(static_cast<size_t>(size));
    seekTo(offset);
    readExactBytes(data.data(), size, file_);
    return data;
}

void ElfImage::readHeader() {
    const unsigned rest = is64_ ? 48 : 36;
    uint8_t h[48];
    readExactBytes(h, rest, file_);
    const bool be = bigEndian_;
    e_type = loadU16(h, be);
    e_machine = loadU16(h + 2, be);
    e_version = loadU32(h + 4, be);
    const uint8_t* p = h + 8;
    if (is64_) {
        e_entry = loadU64(p, be);
        e_phoff = loadU64(p + 8, be);
        e_shoff = loadU64(p + 16, be);
        p += 24;
    } else {
        e_entry = loadU32(p, be);
        e_phoff = loadU32(p + 4, be);
        e_shoff = loadU32(p + 8, be);
        p += 12;
    }
    e_flags = loadU32(p, be);
    e_ehsize = loadU16(p + 4, be);
    e_phentsize = loadU16(p + 6, be);
    e_phnum = loadU16(p + 8, be);
    e_shentsize = loadU16(p + 10, be);
    e_shnum = loadU16(p + 12, be);
    e_shstrndx = loadU16(p + 14, be);
}

ElfSectionHeader ElfImage::readSectionHeader(uint64_t index) {
    if (index >= e_shnum) throw ObjectLoaderError("invalid section header table index");
    const uint64_t layout = is64_ ? 64 : 40;
    const uint64_t offset = e_shoff + index * e_shentsize;
    checkFileRange(file_, offset, layout, fileSize_, "section header " + std::to_string(index));
    uint8_t b[64];
    seekTo(offset);
    readExactBytes(b, layout, file_);
    const bool be = bigEndian_;
    ElfSectionHeader s;
    s.sh_name = loadU32(b, be);
    s.sh_type = loadU32(b + 4, be);
    if (is64_) {
        s.sh_flags = loadU64(b + 8, be);
        s.sh_addr = loadU64(b + 16, be);
        s.sh_offset = loadU64(b + 24, be);
        s.sh_size = loadU64(b + 32, be);
        s.sh_link = loadU32(b + 40, be);
        s.sh_info = loadU32(b + 44, be);
        s.sh_addralign = loadU64(b + 48, be);
        s.sh_entsize = loadU64(b + 56, be);
    } else {
        s.sh_flags = loadU32(b + 8, be);
        s.sh_addr = loadU32(b + 12, be);
        s.sh_offset = loadU32(b + 16, be);
        s.sh_size = loadU32(b + 20, be);
        s.sh_link = loadU32(b + 24, be);
        s.sh_info = loadU32(b + 28, be);
        s.sh_addralign = loadU32(b + 32, be);
        s.sh_entsize = loadU32(b + 36, be);
    }
    if (s.sh_size > 0xFFFFFFFFull)
        std::printf("warning: large section (size=0x%" PRIX64 " >= 4GB)\n", s.sh_size);
    return s;
}

ElfProgramHeader ElfImage::readProgramHeader(uint64_t index) {
    const uint64_t layout = is64_ ? 56 : 32;
    const uint64_t offset = e_phoff + index * e_phentsize;
    checkFileRange(file_, offset, layout, fileSize_, "program header " + std::to_string(index));
    uint8_t b[56];
    seekTo(offset);
    readExactBytes(b, layout, file_);
    const bool be = bigEndian_;
    ElfProgramHeader p;
    p.p_type = loadU32(b, be);
    if (is64_) {
        p.p_flags = loadU32(b + 4, be);
        p.p_offset = loadU64(b + 8, be);
        p.p_vaddr = loadU64(b + 16, be);
        p.p_paddr = loadU64(b + 24, be);
        p.p_filesz = loadU64(b + 32, be);
        p.p_memsz = loadU64(b + 40, be);
        p.p_align = loadU64(b + 48, be);
    } else {
        p.p_offset = loadU32(b + 4, be);
        p.p_vaddr = loadU32(b + 8, be);
        p.p_paddr = loadU32(b + 12, be);
        p.p_filesz = loadU32(b + 16, be);
        p.p_memsz = loadU32(b + 20, be);
        p.p_flags = loadU32(b + 24, be);
        p.p_align = loadU32(b + 28, be);
    }
    return p;
}

// The file bytes of a section; a NOBITS section holds none of them.
std::vector<uint8_t> ElfImage::readSectionData(const ElfSectionHeader& section, const std::string& name) {
    if (section.sh_type == SHT_NOBITS) return {};
    return readFileRange(section.sh_offset, section.sh_size, "data of section '" + name + "'");
}

bool ElfImage::zeroFillAllowed() const {
    return opt_.loadNOBITSRegions == 1 || (opt_.loadNOBITSRegions == 2 && e_machine != EM_KOR);
}

// Bytes placed past the end of the image's address space would wrap to its start.
void ElfImage::checkPlacement(const std::string& what, uint64_t address, uint64_t size) const {
    if (size == 0) return;
    const uint64_t last = address + (size - 1);
    if (last >= address && (is64_ || last <= 0xFFFFFFFFull)) return;
    std::ostringstream message;
    message << what << " at 0x" << std::hex << address << " of size 0x" << size << " runs past the end of the "
            << std::dec << (is64_ ? 64 : 32) << "-bit address space";
    throw ObjectLoaderError(message.str());
}

// Memory the file does not hold, handed over as a range: the sink decides how to clear it.
void ElfImage::putZeros(const char* name, uint64_t address, uint64_t size, uint32_t flags, uint32_t type) {
    if (size == 0) return;
    // The region must lie in the image's address space (32 or 64 bits).
    const uint64_t last = address + (size - 1);
    if (size > kMaxZeroFill) {
        std::ostringstream message;
        message << "zero-filled region at 0x" << std::hex << address << " of size 0x" << size
                << " is larger than 0x" << kMaxZeroFill << " bytes";
        throw ObjectLoaderError(message.str());
    }
    if (last < address || (!is64_ && last > 0xFFFFFFFFull)) {
        std::ostringstream message;
        message << "zero-filled region at 0x" << std::hex << address << " of size 0x" << size
                << " runs past the end of the address space";
        throw ObjectLoaderError(message.str());
    }
    sink_->putZeroFill(name, address, size, flags, type);
}

void ElfImage::load() {
    if (!file_) {
        errno = EBADF;
        throwSystemCallError("open");
    }
    int64_t size = file_->size();
    if (size < 0) throwSystemCallError("fseek");
    fileSize_ = static_cast<uint64_t>(size);
    file_->rewind();
    if (fileSize_ < 16) throw ObjectLoaderErrorFormatNotRecognized("not an ELF file (size too small)");
    uint8_t ident[16];
    readExactBytes(ident, 16, file_);
    if (ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F')
        throw ObjectLoaderErrorFormatNotRecognized("not an ELF file (no elf header found)");
    if (ident[4] != 1 && ident[4] != 2)
        throw ObjectLoaderError("ELF file class must be ELFCLASS32 or ELFCLASS64");
    if (ident[5] != 1 && ident[5] != 2)
        throw ObjectLoaderError("ELF data encoding must be either ELFDATA2LSB or ELFDATA2MSB");
    if (ident[6] != 1) throw ObjectLoaderError("ELF file version must be EV_CURRENT");
    is64_ = ident[4] == 2;
    bigEndian_ = ident[5] == 2;
    readHeader();

    sink_->putSpecificObjectInfo("ELF:class", nullptr, is64_ ? "64" : "32", 0, nullptr);
    sink_->putSpecificObjectInfo("ELF:endianness", nullptr, bigEndian_ ? "big" : "little", 0, nullptr);
    sink_->putSpecificObjectInfo("ELF:type", nullptr, hex8(e_type).c_str(), 0, nullptr);
    sink_->putSpecificObjectInfo("ELF:machine", nullptr, hex8(e_machine).c_str(), 0, nullptr);
    sink_->putSpecificObjectInfo("ELF:flags", nullptr, hex8(e_flags).c_str(), 0, nullptr);
    trace("ELF loader: %d bit, %s-endian\n", is64_ ? 64 : 32, bigEndian_ ? "big" : "little");
    trace("ELF loader: entry point: %08" PRIX64 "\n", e_entry);

    const bool usePH = e_phoff != 0 && e_phnum != 0 && !opt_.ignoreProgramHeader;
    if (e_version != 1) throw ObjectLoaderError("ELF file version must be EV_CURRENT");
    // An entry smaller than the class's layout would make neighbouring entries overlap.
    if (e_shentsize < (is64_ ? 64 : 40)) throw ObjectLoaderError("section header entry size too small");
    if (e_shoff == 0 || e_shnum == 0)
        throw ObjectLoaderError("empty or no section header table found (it is optional in the file format, "
                                "but required by this loader)");
    if (e_shstrndx == 0) throw ObjectLoaderError("no section name string table found");
    if (usePH && e_phentsize < (is64_ ? 56 : 32))
        throw ObjectLoaderError("program header entry size too small");
    checkFileRange(file_, e_shoff, static_cast<uint64_t>(e_shnum) * e_shentsize, fileSize_,
                   "section header table");

    if (e_entry != 0 || (e_machine == EM_KOR && (e_flags & 0x2)))
        sink_->putProgramExecutionStartAddress(e_entry);

    bool segmentsPlaced = false;
    if (usePH) {
        segmentsPlaced = loadSegments();
        if (!segmentsPlaced)
            trace(
                "ELF loader: no nonempty program header table entry found: loading data from sections ...\n");
    } else {
        trace("ELF loader: loading data from sections ...\n");
    }
    loadSections(segmentsPlaced);
}

bool ElfImage::loadSegments() {
    trace("ELF loader: loading segments from program header table ...\n");
    uint64_t count = e_phnum;
    if (e_phnum == 0xFFFF) {
        count = readSectionHeader(0).sh_info;
        trace("ELF loader: using %d program headers because e_phnum is 0xFFFF\n", static_cast<int>(count));
    }
    checkFileRange(file_, e_phoff, count * e_phentsize, fileSize_, "program header table");
    std::vector<ElfProgramHeader> headers;
    headers.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i)
        headers.push_back(readProgramHeader(i));

    bool useVirtual = opt_.useVirtualAddresses & 1;
    if (opt_.useVirtualAddresses == 2 || opt_.useVirtualAddresses == 3) {
        uint64_t physical = 0, virt = 0;
        for (const ElfProgramHeader& p : headers)
            if (p.p_type == PT_LOAD) {
                physical |= p.p_paddr;
                virt |= p.p_vaddr;
            }
        if (!useVirtual && physical == 0) {
            useVirtual = true;
            trace("ELF loader: using virtual addresses of program headers because physical addresses are all "
                  "zero\n");
        } else if (useVirtual && virt == 0) {
            useVirtual = false;
            trace("ELF loader: using physical addresses of program headers because virtual addresses are all "
                  "zero\n");
        }
    }
    trace("ELF loader: finally using %s addresses of program headers\n", useVirtual ? "virtual" : "physical");

    bool nonEmpty = false;
    for (size_t i = 0; i < headers.size(); ++i) {
        const ElfProgramHeader& p = headers[i];
        if (p.p_type != PT_LOAD) continue;
        const uint64_t address = useVirtual ? p.p_vaddr : p.p_paddr;
        const uint32_t flags = 0x2 | ((p.p_flags & 0x2) ? 0x1 : 0) | ((p.p_flags & 0x1) ? 0x4 : 0);
        const bool zeros = p.p_memsz > p.p_filesz && zeroFillAllowed();
        checkPlacement("segment " + std::to_string(i), address, zeros ? p.p_memsz : p.p_filesz);
        if (p.p_filesz) {
            trace("ELF loader: loading data of segment %d from file[0x%08" PRIX64 "..0x%08" PRIX64
                  "] (size 0x%08" PRIX64 ") into mem[0x%08" PRIX64 "..0x%08" PRIX64 "] (size 0x%08" PRIX64
                  ")\n",
                  static_cast<int>(i), p.p_offset, p.p_offset + p.p_filesz - 1, p.p_filesz, address,
                  address + p.p_filesz - 1, p.p_filesz);
            // In pieces through one buffer: a large segment is never held whole beside the memory it fills.
            checkFileRange(file_, p.p_offset, p.p_filesz, fileSize_, "segment " + std::to_string(i));
            std::vector<uint8_t> piece(static_cast<size_t>(std::min(p.p_filesz, kSegmentPiece)));
            seekTo(p.p_offset);
            for (uint64_t done = 0; done < p.p_filesz; done += kSegmentPiece) {
                const uint64_t length = std::min(p.p_filesz - done, kSegmentPiece);
                // Ctrl+C ends a segment of hundreds of megabytes within a piece.
                file_->requireNoStop();
                readExactBytes(piece.data(), length, file_);
                sink_->putRawData("PT_LOAD", address + done, length, piece.data(), flags, 1);
            }
        }
        if (p.p_memsz > p.p_filesz) {
            const uint64_t start = address + p.p_filesz, zeros = p.p_memsz - p.p_filesz;
            if (zeroFillAllowed()) {
                trace("ELF loader: loading zeroes of segment %d into mem[0x%08" PRIX64 "..0x%08" PRIX64
                      "] (size 0x%08" PRIX64 ")\n",
                      static_cast<int>(i), start, start + zeros - 1, zeros);
                putZeros("PT_LOAD", start, zeros, flags, 8);
            } else {
                trace("ELF loader: suppressing zeroes of segment %d into mem[0x%08" PRIX64 "..0x%08" PRIX64
                      "] (size 0x%08" PRIX64 ")\n",
                      static_cast<int>(i), start, address + p.p_memsz - 1, zeros);
            }
        }
        if (p.p_memsz) nonEmpty = true;
    }
    return nonEmpty;
}

std::string ElfImage::nameAt(const std::vector<uint8_t>& table, uint32_t offset, const char* error) {
    if (offset >= table.size()) throw ObjectLoaderError(error);
    const char* start = reinterpret_cast<const char*>(table.data()) + offset;
    return std::string(start, strnlen(start, table.size() - offset));
}

void ElfImage::loadSections(bool segmentsPlaced) {
    trace("ELF loader: loading section name string table\n");
    ElfSectionHeader names = readSectionHeader(e_shstrndx);
    sectionNames_ = readSectionData(names, "section name string table");
    for (unsigned index = 0xFF00; index <= 0xFFFF; ++index) {
        char label[40];
        std::snprintf(label, sizeof label, "<SHN_LORESERVE+0x%02X>", index - 0xFF00);
        labels_[static_cast<uint16_t>(index)] = label;
    }
    labels_[0] = "<SHN_UNDEF>";
    labels_[0xFFF1] = "<SHN_ABS>";
    labels_[0xFFF2] = "<SHN_COMMON>";

    debugInfo_ = opt_.objectLoader() ? opt_.objectLoader()->debugInfo() : nullptr;
    if (debugInfo_) {
        trace("debug info already present in loader\n");
    } else {
        trace("creating dummy debug info\n");
        if (opt_.putLineInfoIntoSimulator) {
            tempLineInfo_.reset(new DebugInfoDB::LineInfoDB);
            tempCoffReader_.reset(new DebugInfoDB::COFFDebugReader);
            trace("creating temp Coff Symbols -- success\n");
        }
        tempRoot_.reset(new DebugInfoDB::DebugInfoRoot(tempLineInfo_.get(), tempCoffReader_.get(), nullptr,
                                                       nullptr, nullptr));
        tempDebugInfo_.reset(new ElfDebugInfoRoot(*tempRoot_));
        debugInfo_ = tempDebugInfo_.get();
    }
    debugInfo_->beginElfImage(e_machine, bigEndian_, is64_ ? 8 : 4);

    trace("ELF loader: first pass: declaring sections\n");
    for (unsigned i = 0; i < e_shnum; ++i) {
        ElfSectionHeader s = readSectionHeader(i);
        std::string name = nameAt(sectionNames_, s.sh_name, "invalid section name string table index");
        labels_[static_cast<uint16_t>(i)] = name;
        trace("ELF loader: declaring section %2d (%s):%s", i, name.c_str(), padTo15(name).c_str());
        if (name == ".line") coffLine_ = true;
        if (s.sh_type == SHT_PROGBITS || s.sh_type == SHT_NOBITS || s.sh_type == SHT_MIPS_DWARF) {
            trace("PROGBITS, NOBITS or MIPS_DWARF: addr=%08" PRIX64 ", size=%08" PRIX64 "\n", s.sh_addr,
                  s.sh_size);
            sink_->putRawData(name.c_str(), 0, 0, nullptr, static_cast<uint32_t>(s.sh_flags), s.sh_type);
        } else {
            trace("ignored\n");
        }
    }

    trace("ELF loader: second pass: loading data and symbols and debug info from sections\n");
    for (unsigned i = 0; i < e_shnum; ++i) {
        ElfSectionHeader s = readSectionHeader(i);
        const std::string name = labels_[static_cast<uint16_t>(i)];
        trace("ELF loader: considering section %2d (%s):%s", i, name.c_str(), padTo15(name).c_str());
        if (s.sh_type == SHT_SYMTAB || s.sh_type == SHT_DYNSYM) {
            trace("SYMTAB or DYNSYM: entsize=%08" PRIX64 ", size=%08" PRIX64 "\n", s.sh_entsize, s.sh_size);
            loadSymbols(s);
            continue;
        }
        if (s.sh_type != SHT_PROGBITS && s.sh_type != SHT_NOBITS && s.sh_type != SHT_MIPS_DWARF) {
            trace("ELF loader: section type %s ignored\n", sectionTypeName(s.sh_type).c_str());
            continue;
        }
        trace("PROGBITS, NOBITS or MIPS_DWARF: addr=%08" PRIX64 ", size=%08" PRIX64 "\n", s.sh_addr,
              s.sh_size);
        if (const DebugSectionName* debugName = findDebugName(name)) {
            // Never placed in memory; a database that takes it gets its bytes.
            if (debugInfo_->wantsDebugSection(name)) {
                trace("ELF loader: \t%s\n", debugName->trace);
                std::vector<uint8_t> data = readSectionData(s, name);
                debugInfo_->putDebugSection(name, data.data(), data.size());
            }
            continue;
        }
        if (segmentsPlaced) {
            trace("ELF loader: \tnot loaded because using program header table to load all data\n");
            continue;
        }
        const uint32_t flags = static_cast<uint32_t>(s.sh_flags);
        if (s.sh_type == SHT_PROGBITS || zeroFillAllowed()) {
            trace("ELF loader: \tloading raw data to address 0x%08" PRIX64 " (size=0x%08" PRIX64
                  ", flags=0x%08" PRIX64 ", type=0x%08X)\n",
                  s.sh_addr, s.sh_size, s.sh_flags, s.sh_type);
            if (s.sh_type == SHT_NOBITS) {
                if (s.sh_size == 0)
                    sink_->putRawData(name.c_str(), s.sh_addr, 0, reinterpret_cast<const uint8_t*>(""), flags,
                                      s.sh_type);
                else
                    putZeros(name.c_str(), s.sh_addr, s.sh_size, flags, s.sh_type);
            } else {
                checkPlacement("section " + name, s.sh_addr, s.sh_size);
                std::vector<uint8_t> data = readSectionData(s, name);
                static const uint8_t empty = 0;
                sink_->putRawData(name.c_str(), s.sh_addr, s.sh_size, data.empty() ? &empty : data.data(),
                                  flags, s.sh_type);
            }
        } else {
            trace("ELF loader: \tsuppressing zero data for address 0x%08" PRIX64 " (size=0x%08" PRIX64
                  ", flags=0x%08" PRIX64 ", type=0x%08X)\n",
                  s.sh_addr, s.sh_size, s.sh_flags, s.sh_type);
        }
    }
    trace("ELF loader: second pass: done\n");
    ObjectLoaderElfDebugOptions options{opt_.tryToLoadExtLineInfo, opt_.loadDWARFDebugInfo,
                                        opt_.putLineInfoIntoSimulator, verbose_, extendedLineShift_};
    const std::vector<ObjectLoaderSourceLine> lines = debugInfo_->endElfImage(options);
    if (opt_.putLineInfoIntoSimulator)
        for (const ObjectLoaderSourceLine& line : lines)
            sink_->putSourceReference(line.address, nullptr, line.fileName.c_str(), line.lineNumber);
    trace("ELF loader: done\n");
}

std::string ElfImage::sectionLabel(uint16_t index) {
    auto found = labels_.find(index);
    if (found != labels_.end()) return found->second;
    ElfSectionHeader s = readSectionHeader(index);
    std::string name = nameAt(sectionNames_, s.sh_name, "invalid section name string table index");
    labels_[index] = name;
    return name;
}

void ElfImage::loadSymbols(const ElfSectionHeader& table) {
    if (table.sh_entsize < 16) throw ObjectLoaderError("symbol table entries too small");
    ElfSectionHeader stringHeader = readSectionHeader(table.sh_link);
    std::vector<uint8_t> strings = readSectionData(stringHeader, "symbol string table");
    std::vector<uint8_t> entries = readSectionData(table, "symbol table");
    const uint64_t layout = is64_ ? 24 : 16;
    const bool be = bigEndian_;
    uint32_t index = 0;
    for (uint64_t offset = 0; offset + table.sh_entsize <= entries.size();
         offset += table.sh_entsize, ++index) {
        if (offset + layout > entries.size()) break;
        const uint8_t* e = entries.data() + offset;
        ElfSymbol sym;
        sym.st_name = loadU32(e, be);
        if (is64_) {
            sym.st_info = e[4];
            sym.st_other = e[5];
            sym.st_shndx = loadU16(e + 6, be);
            sym.st_value = loadU64(e + 8, be);
            sym.st_size = loadU64(e + 16, be);
        } else {
            sym.st_value = loadU32(e + 4, be);
            sym.st_size = loadU32(e + 8, be);
            sym.st_info = e[12];
            sym.st_other = e[13];
            sym.st_shndx = loadU16(e + 14, be);
        }
        const uint32_t binding = sym.st_info >> 4, type = sym.st_info & 0xF;
        if (sym.st_name >= strings.size()) throw ObjectLoaderError("invalid symbol name string table index");
        if (sym.st_name == 0 && type != 3) continue;
        std::string section = sectionLabel(sym.st_shndx);
        if (section == "<SHN_ABS>") section.clear();
        const std::string name = nameAt(strings, sym.st_name, "invalid symbol name string table index");
        sink_->putSymbol(name.c_str(), sym.st_value, sym.st_size, section.c_str(), binding, type);
        if (name == "debug_line_ext_shift_value__") extendedLineShift_ = static_cast<uint32_t>(sym.st_value);
        if (type == 2) {
            if (binding == 1)
                debugInfo_->putFunction(name, sym.st_value, sym.st_value + sym.st_size);
            else if (binding == 0 && opt_.loadLocalFunctionsForFunctionInfo)
                debugInfo_->putFunction(opt_.localFunctionPrefix + name, sym.st_value,
                                        sym.st_value + sym.st_size);
            else if (binding == 2 && opt_.loadWeakFunctionsForFunctionInfo)
                debugInfo_->putFunction(opt_.weakFunctionPrefix + name, sym.st_value,
                                        sym.st_value + sym.st_size);
        } else if (type == 3) {
            debugInfo_->putSectionSymbol(name, sym.st_value, sym.st_value + sym.st_size);
        } else if (type == 4 && coffLine_) {
            trace("ELF loader: pushing FILE symbol for COFF .line section into DebugLineInfo (name=%s, "
                  "index=%d);\n",
                  name.c_str(), static_cast<int>(index));
            debugInfo_->putFileSymbol(name, index);
        }
    }
}

} // namespace

std::string sectionTypeName(uint32_t type) {
    static const char* const names[] = {"SHT_NULL",   "SHT_PROGBITS", "SHT_SYMTAB",  "SHT_STRTAB",
                                        "SHT_RELA",   "SHT_HASH",     "SHT_DYNAMIC", "SHT_NOTE",
                                        "SHT_NOBITS", "SHT_REL",      "SHT_SHLIB",   "SHT_DYNSYM"};
    if (type < sizeof names / sizeof names[0]) return names[type];
    if (type == 0x70000003) return "SHT_KOR_ATTR";
    if (type == SHT_MIPS_DWARF) return "SHT_MIPS_DWARF";
    char text[40];
    std::snprintf(text, sizeof text, "(unknown type 0x%08X)", type);
    return text;
}

void ObjectLoaderFormatSpecificLoaderELFType::load(FileInterface* file, ObjectLoaderRawInterface* sink,
                                                   bool verbose) {
    ElfImage(*this, file, sink, verbose).load();
}

void ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(const std::string& name,
                                                                 const std::string& value) {
    if (name == "localFunctionPrefix") {
        localFunctionPrefix = value;
        return;
    }
    if (name == "weakFunctionPrefix") {
        weakFunctionPrefix = value;
        return;
    }
    const long number = std::strtol(value.c_str(), nullptr, 0);
    auto rangeError = [&](const char* allowed) {
        return ObjectLoaderError("ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(\"" + name +
                                 "\", \"" + value + "\"): value must be " + allowed);
    };
    // An out-of-range value is kept and reported: the two options read it bitwise or against single
    // values, so it still selects a defined behaviour.
    if (name == "ignoreProgramHeader") {
        ignoreProgramHeader = number != 0;
    } else if (name == "useVirtualAddresses") {
        useVirtualAddresses = static_cast<int>(number);
        if (static_cast<unsigned long>(number) > 3) throw rangeError("0, 1, 2 or 3");
    } else if (name == "loadNOBITSRegions") {
        loadNOBITSRegions = static_cast<int>(number);
        if (static_cast<unsigned long>(number) > 2) throw rangeError("0, 1, or 2");
    } else if (name == "loadLocalFunctionsForFunctionInfo") {
        loadLocalFunctionsForFunctionInfo = number != 0;
    } else if (name == "loadWeakFunctionsForFunctionInfo") {
        loadWeakFunctionsForFunctionInfo = number != 0;
    } else if (name == "putLineInfoIntoSimulator") {
        putLineInfoIntoSimulator = number != 0;
    } else if (name == "tryToLoadExtLineInfo") {
        tryToLoadExtLineInfo = static_cast<int>(number);
    } else if (name == "loadDWARFDebugInfo") {
        loadDWARFDebugInfo = number != 0;
    } else {
        throw ObjectLoaderError(
            "ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter: unknown loader parameter '" + name +
            "'!");
    }
}
