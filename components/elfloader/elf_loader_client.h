#pragma once
// The client that places every image packet into physical memory through a bus master's
// transaction generator, optionally redirected by a relocation load file, and the load step of the
// platform's image loader built on it.

#include "framework/component/loaded_image.h"
#include "loaders/object_loader.h"

#include <cstdint>
#include <istream>
#include <list>
#include <string>
#include <vector>

namespace pv {
class TransactionGenerator;
struct ImageWrite;
} // namespace pv

// One data line of a relocation load file.  space: low byte NS, high byte NSE.
struct RelocationRegion {
    std::string name;
    uint64_t ipa = 0;
    uint64_t pa = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint16_t space = 0;
};

class ElfLoaderObjectLoaderInterface : public ObjectLoaderInterface {
public:
    // lastAddress: the highest physical address the images may reach; a range beyond it is refused
    // whole, nothing of it written.
    ElfLoaderObjectLoaderInterface(pv::TransactionGenerator* generator, bool nsCopy, bool impdefCopy,
                                   uint64_t lastAddress = ~uint64_t(0));

    void putPacket(uint32_t id, uint64_t address, const uint8_t* data, uint32_t mauBytes, uint32_t flags,
                   uint32_t type) override;
    void putSymbol(uint32_t, const char* name, uint64_t address, uint64_t, uint32_t binding, uint32_t type) override {
        if (image_) image_->addSymbol(name, address, binding, type);
    }
    void putProgramExecutionStartAddress(uint64_t address) override { startAddress_ = address; }
    void putSourceReference(uint32_t, uint64_t, const char*, uint32_t) override {}
    void putSpecificObjectInfo(uint32_t, const char*, const char*, uint64_t, const void*) override {}
    // Zero-fill placed as putPacket places data, each range cleared as one (see writeZeros).
    void putZeros(uint32_t id, uint64_t address, uint64_t mauBytes, uint32_t flags, uint32_t type) override;

    // Writes count bytes into the space (ns, nse): unaligned head and tail byte by byte, the body
    // eight bytes per debug transaction.  Every write is issued; false when any failed.  A range
    // that passes the last address (or the top of the address space) is refused whole.
    bool writePhysical(uint64_t address, bool ns, bool nse, const uint8_t* data, uint32_t count);
    // Zeros over count bytes of the space: refused whole, with nothing written, when no memory holds
    // them (see pv::writeImageZeros).  Throws ObjectLoaderError then: the image cannot be placed.
    void writeZeros(uint64_t address, bool ns, bool nse, uint64_t count);

    // 0 when the file was read to its end marker (or path is empty), 1 on any error.  After an
    // error the region list is empty: a half-read list must never place an image.
    int parseRelocationLoadFile(const std::string& path);
    int parseRelocationLoadText(std::istream& in, const std::string& path);

    const std::list<RelocationRegion>& regions() const { return regions_; }
    uint64_t startAddress() const { return startAddress_; }
    // Writes that failed since construction (each also reported on standard error).
    uint64_t failedRanges() const { return failedRanges_; }
    // Told of every range written from now on.
    void setImage(vk::LoadedImage* image) { image_ = image; }

private:
    static constexpr uint64_t kInside = 0; // outsideAt: the range lies within the bound
    // The first address of [address, address + count) beyond the last address, or the start when
    // the range wraps past the top; kInside when it is all within.  Address 0 is always inside.
    uint64_t outsideAt(uint64_t address, uint64_t count) const;
    // count bytes of data (zeros when data is null) into the space (ns, nse); a range outside the
    // bound is refused whole at its first address outside, nothing written.
    pv::ImageWrite writeWithin(uint64_t address, bool ns, bool nse, const uint8_t* data, uint64_t count);
    // Places [address, address + size) into every space it goes to; data null places zeros.
    void place(uint64_t address, const uint8_t* data, uint64_t size);
    void writeInto(uint64_t address, bool ns, bool nse, const uint8_t* data, uint64_t count);

    pv::TransactionGenerator* generator_;
    bool nsCopy_;
    bool impdefCopy_;
    uint64_t lastAddress_;
    vk::LoadedImage* image_ = nullptr;
    std::list<RelocationRegion> regions_;
    uint64_t startAddress_ = 0;
    uint64_t failedRanges_ = 0;
};

struct ElfImageItem {
    std::string path;
    std::string loadFile;
};

// Splits the elf parameter into images and their load files (lfile where an item names none).  A
// ':' in an item's second character is a drive letter and stays in the path.
std::vector<ElfImageItem> splitElfParameter(const std::string& elf, const std::string& lfile);

struct ElfLoadSettings {
    std::string elf;
    std::string lfile;
    bool nsCopy = true;
    bool impdefCopy = false;
    uint64_t lastAddress = ~uint64_t(0); // see ElfLoaderObjectLoaderInterface
    vk::LoadedImage* image = nullptr;    // told of every range written and of the entry, when given
};

// Loads every image of settings.elf through generator and returns the start address the last image
// reported (0 when none did).  Throws ObjectLoaderError, naming the file, when an image cannot be
// opened or loaded, when its relocation load file is faulty, or when any bus write failed or lay
// beyond settings.lastAddress.
uint64_t loadElfImages(pv::TransactionGenerator* generator, const ElfLoadSettings& settings);
