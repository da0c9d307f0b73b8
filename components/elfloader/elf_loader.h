#pragma once
// ElfLoader: loads the platform's program images into memory at start-up (interconnect), writing
// every byte through its bus master "pvbus_busmaster", and sends the start address on
// "start_address".

#include "framework/component/loaded_image.h"
#include "generated/generated_component.h"

#include <cstdint>
#include <string>

namespace Validation_Pexacore_NMS {

class Component__ElfLoader : public GeneratedComponent {
public:
    static constexpr uint32_t kElfId = 0x100000D3;
    static constexpr uint32_t kLfileId = 0x100000D4;
    static constexpr uint32_t kNsCopyId = 0x100000D5;
    static constexpr uint32_t kImpdefCopyId = 0x100000D6;
    // The platform's physical addresses have 52 bits: the cores' decoder passes no more, and its
    // memories, which fold any address modulo their size, hold no more.  The loader's bus reaches
    // the memories without that decoder, so it refuses what lies beyond itself.
    static constexpr uint64_t kLastPhysicalAddress = (uint64_t(1) << 52) - 1;

    Component__ElfLoader(const char* instanceName, vk::SimulationContext* context,
                         const vk::Params& parameters);
    ~Component__ElfLoader() override;

    // Loads every image of the elf parameter; throws ObjectLoaderError naming the file on failure.
    void loadImage();
    void noteImageFiles();

    PVBus_D7 pvbus_m;
    Value_64_D7 start_address;

    const std::string& elf() const { return elf_; }
    const std::string& lfile() const { return lfile_; }
    bool nsCopy() const { return nsCopy_; }
    bool impdefCopy() const { return impdefCopy_; }

protected:
    void onInterconnect() override { loadImage(); }

private:
    PVTransactionMaster_D7 transactionMaster_;
    std::string name_; // as the command line names it
    std::string elf_;
    std::string lfile_;
    bool nsCopy_ = true;
    bool impdefCopy_ = false;
    // What the images wrote and their entry, listed in the component registry for the cores' stop
    // messages while the loader lives.
    vk::LoadedImage image_;
    vk::ComponentRegistry* registry_ = nullptr;
};

namespace MT {

class Component__ElfLoader : public GeneratedWrapper {
public:
    Component__ElfLoader(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                         const std::string& domainName, const std::string& instanceName,
                         vk::SimulationContext* context, const vk::Params& params);

    PVBus_D7 pvbus_m;
    Value_64_D7 start_address;
};

} // namespace MT

} // namespace Validation_Pexacore_NMS

vk::ComponentFactory* makeElfLoaderFactory();
