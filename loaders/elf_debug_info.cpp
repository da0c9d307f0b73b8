#include "loaders/elf_debug_info.h"

#include <cstdio>

using namespace DebugInfoDB;

namespace {

bool isCOFFSection(const std::string& name) {
    return name == "dbg_syms" || name == "dbg_strs" || name == "dbg_line";
}

} // namespace

void ElfDebugInfoRoot::beginElfImage(uint32_t machine, bool bigEndian, unsigned addressSize) {
    root_.machine = static_cast<int32_t>(machine);
    root_.described = true;
    root_.bigEndian = bigEndian;
    bigEndian_ = bigEndian;
    addressSize_ = addressSize;
    sections_.clear();
}

bool ElfDebugInfoRoot::wantsDebugSection(const std::string& name) {
    if (name == ".debug_line" || name == ".debug_line_ext") return root_.lineInfo != nullptr;
    if (name == ".debug_frame") return root_.callFrameInfo != nullptr;
    if (name == ".debug_info" || name == ".debug_abbrev" || name == ".debug_loc" || name == ".debug_str" ||
        name == ".debug_ranges")
        return root_.dwarfInfo != nullptr || root_.lineInfo != nullptr;
    return isCOFFSection(name) || name == ".line";
}

void ElfDebugInfoRoot::putDebugSection(const std::string& name, const uint8_t* data, uint64_t size) {
    // The database's readers take 32-bit sizes; a larger section cannot be handed over whole.
    if (size > UINT32_MAX) {
        std::fprintf(stderr, "ELF loader: debug section %s of 0x%llX bytes is too large and ignored\n",
                     name.c_str(), static_cast<unsigned long long>(size));
        return;
    }
    if (name == ".debug_frame") {
        root_.callFrameInfo->LoadDWARF(data, static_cast<uint32_t>(size), bigEndian_,
                                       static_cast<int32_t>(addressSize_));
        return;
    }
    if (isCOFFSection(name)) {
        if (!root_.coffReader) {
            root_.ownedCoffReader.reset(new COFFDebugReader);
            root_.coffReader = root_.ownedCoffReader.get();
        }
        root_.coffReader->hasCOFFData = true;
    }
    sections_[name].assign(data, data + size);
}

void ElfDebugInfoRoot::putFunction(const std::string& recordedName, uint64_t start, uint64_t end) {
    if (root_.symbolTable) root_.symbolTable->add(SymbolTable::Entry(recordedName, start, end));
}

void ElfDebugInfoRoot::putSectionSymbol(const std::string& name, uint64_t start, uint64_t end) {
    if (root_.symbolTable) root_.symbolTable->addSection(SymbolTable::Entry(name, start, end));
}

void ElfDebugInfoRoot::putFileSymbol(const std::string& name, uint32_t symbolIndex) {
    if (root_.lineInfo) root_.lineInfo->setFileAttribute(name, symbolIndex);
}

ElfDebugInfoRoot::Section ElfDebugInfoRoot::kept(const char* name) const {
    auto found = sections_.find(name);
    if (found == sections_.end()) return Section();
    // An empty section still counts as kept: its data pointer must not be null.
    static const uint8_t empty = 0;
    return Section{found->second.empty() ? &empty : found->second.data(),
                   static_cast<uint32_t>(found->second.size())};
}

void ElfDebugInfoRoot::loadDWARFLines(const char* lineSection) {
    const Section line = kept(lineSection), info = kept(".debug_info"), abbrev = kept(".debug_abbrev"),
                  loc = kept(".debug_loc"), str = kept(".debug_str"), ranges = kept(".debug_ranges");
    root_.lineInfo->LoadDWARF(line.data, line.size, info.data, info.size, abbrev.data, abbrev.size, loc.data,
                              loc.size, str.data, str.size, ranges.data, ranges.size, bigEndian_,
                              static_cast<int>(addressSize_));
}

void ElfDebugInfoRoot::clearLinesForShift(uint32_t shift, bool verbose) {
    if (root_.lineInfo->extendedAddressShift() == shift) return;
    if (verbose) std::printf("ELF loader: clearing LineInfo because extendedAddressShift is different\n");
    root_.lineInfo->clear();
}

std::vector<ObjectLoaderSourceLine>
ElfDebugInfoRoot::endElfImage(const ObjectLoaderElfDebugOptions& options) {
    const bool verbose = options.verbose;
    const uint32_t shift = options.extendedLineShift;
    auto has = [this](const char* name) { return sections_.count(name) != 0; };
    // The module name the COFF conversion finds, for the COFF line records.
    std::string sourceName;

    if (COFFDebugReader* reader = root_.coffReader) {
        if (has("dbg_strs") && has("dbg_syms")) {
            reader->verbose = verbose;
            const Section symbols = kept("dbg_syms"), strings = kept("dbg_strs");
            reader->loadSymbols(symbols.data, symbols.size);
            reader->setStringTable(strings.data, strings.size);
            reader->frameBaseRegister = static_cast<int32_t>(root_.coffParameter);
            if (root_.dwarfInfo) {
                reader->load(bigEndian_, sourceName, root_.dwarfInfo);
            } else if (has("dbg_line") && root_.lineInfo) {
                // The line records need the source files the conversion finds; its tree is not kept.
                DWARFInfoDB scratch;
                reader->load(bigEndian_, sourceName, &scratch);
            }
        }
    }

    if (LineInfoDB* lines = root_.lineInfo) {
        if (verbose)
            std::printf("ELF loader: debug_line_ext_shift_value__=%d tryToLoadExtLineInfo=%d\n",
                        static_cast<int>(shift), options.tryToLoadExtLineInfo);
        if (static_cast<int64_t>(options.tryToLoadExtLineInfo) == static_cast<int64_t>(shift) &&
            has(".debug_line_ext")) {
            clearLinesForShift(shift, verbose);
            if (verbose)
                std::printf("ELF loader: pushing DWARF extended LineInfo into DebugInfoDB "
                            "(extendedAddressShift=%d)\n",
                            static_cast<int>(shift));
            loadDWARFLines(".debug_line_ext");
            lines->setExtendedAddressShift(shift);
        } else {
            // Each line section present is read: the DWARF program first, as it replaces the table.
            if (has(".debug_line")) {
                clearLinesForShift(0, verbose);
                if (verbose) std::printf("ELF loader: pushing DWARF LineInfo into DebugInfoDB\n");
                loadDWARFLines(".debug_line");
            }
            if (has("dbg_line")) {
                if (verbose) std::printf("ELF loader: pushing COFF line info into DebugInfoDB\n");
                const Section line = kept("dbg_line"), symbols = kept("dbg_syms");
                static const std::vector<COFFFileEntry> noFiles;
                lines->addCOFFLineEntries(line.data, line.size, symbols.data, symbols.size, bigEndian_,
                                          sourceName, root_.coffReader ? root_.coffReader->fileEntries : noFiles);
            }
        }
        if (has(".line")) {
            clearLinesForShift(0, verbose);
            if (verbose) std::printf("ELF loader: pushing COFF LineInfo into DebugInfoDB\n");
            const Section line = kept(".line");
            lines->LoadCOFF(line.data, line.size, bigEndian_);
        }
    }

    std::vector<ObjectLoaderSourceLine> references;
    if (options.putLineInfoIntoSimulator && root_.lineInfo) {
        LineInfoDB& lines = *root_.lineInfo;
        if (verbose) std::printf("ELF loader: pushing LineInfo into simulator\n");
        lines.sortEntries();
        const unsigned shiftBy = lines.extendedAddressShift() % 64;
        references.reserve(lines.entries().size());
        for (const LineEntry& entry : lines.entries())
            references.push_back({entry.address >> shiftBy, lines.getFile(entry.file).name, entry.line});
    }

    if (has(".debug_info") && has(".debug_abbrev") && root_.dwarfInfo && options.loadDWARFDebugInfo &&
        !(root_.coffReader && root_.coffReader->hasCOFFData)) {
        if (verbose) std::printf("ELF loader: pushing DWARF debug info into DebugInfoDB\n");
        const Section info = kept(".debug_info"), abbrev = kept(".debug_abbrev"), loc = kept(".debug_loc"),
                      str = kept(".debug_str"), ranges = kept(".debug_ranges");
        root_.dwarfInfo->setVerbose(verbose);
        root_.dwarfInfo->LoadDWARF(info.data, info.size, abbrev.data, abbrev.size, loc.data, loc.size,
                                   str.data, str.size, ranges.data, ranges.size, bigEndian_,
                                   static_cast<int>(addressSize_));
    }

    if (root_.machine == 40 && root_.symbolTable) {
        if (verbose) std::printf("ELF loader: machine type is KOR: adjusting thimbo functions\n");
        root_.symbolTable->clearLowAddressBit();
    }
    sections_.clear();
    return references;
}
