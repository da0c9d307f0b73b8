#include "components/elfloader/elf_loader.h"

#include "components/elfloader/elf_loader_client.h"
#include "debug/rebo/parameter_records.h"
#include "framework/component/files_read.h"
#include "framework/component/simulation_context.h"
#include "pv/bus_master.h"

#include <algorithm>
#include <limits>
#include <string>
#include <memory>
#include <vector>

namespace Validation_Pexacore_NMS {

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

const std::vector<VortakComponent::PropertyEntry> kProperties = generatedProperties({
    {"component_name", "ElfLoader"},
    {"component_type", "Peripheral"},
    {"description", "ELF loader component"},
});

std::vector<ruravi::REBOParameterInfo_t> parameters() {
    using C = Component__ElfLoader;
    std::vector<ruravi::REBOParameterInfo_t> records;
    records.emplace_back(C::kElfId, "elf", ruravi::REBO_PARAM_STRING, "ELF file", 0, kMin, kMax, 0, "");
    records.emplace_back(C::kLfileId, "lfile", ruravi::REBO_PARAM_STRING,
                         "load file for large address mapping", 0, kMin, kMax, 0, "");
    records.emplace_back();
    makeBoolParameterInfo(records.back(), C::kNsCopyId, "ns_copy", "copy whole file to NS memory space", 0,
                          kMin, kMax, 1, "true");
    records.emplace_back();
    makeBoolParameterInfo(
        records.back(), C::kImpdefCopyId, "impdef_copy",
        "load ELF file to implementation defined memory spaces, if load file is not specified", 0, kMin, kMax,
        0, "false");
    return records;
}

const ChildDescription kChildren[] = {{"pvbus_busmaster", pv::createBusMasterFactory, nullptr, nullptr}};

vk::ComponentBase* create(const std::string& name, vk::SimulationContext* context, const vk::Params& params) {
    return new Component__ElfLoader(name.c_str(), context, params);
}

const ComponentDescription kElfLoader = {
    "ElfLoader", "11.19.14", "ELF loader component", "Peripheral", kProperties.data(), parameters, kChildren,
    1,           create,
};

class ElfLoader_ComponentFactoryClass : public ComponentFactoryBase {
public:
    ElfLoader_ComponentFactoryClass() : ComponentFactoryBase(kElfLoader) {}
};

} // namespace

Component__ElfLoader::Component__ElfLoader(const char* instanceName, vk::SimulationContext* context,
                                           const vk::Params& parameters)
    : GeneratedComponent(instanceName, context, parameters, kElfLoader),
      name_(vk::commandLineName(instanceName ? instanceName : "")) {
    bindParameter(kElfId, elf_);
    bindParameter(kLfileId, lfile_);
    bindParameter(kNsCopyId, nsCopy_);
    bindParameter(kImpdefCopyId, impdefCopy_);

    publishPeerPort("pvbus_m", &pvbus_m);
    publishPeerPort("start_address", &start_address);

    vk::ComponentBase* master = child(0);
    vk::connectPorts(master->findPort("pvbus_m"), &pvbus_m);
    vk::connectPorts(&transactionMaster_, master->findPort("control"));
    applyInitialParameterValues();
    ruravi::CAInterface* global = context ? context->getGlobalInterface() : nullptr;
    registry_ = global ? static_cast<vk::ComponentRegistry*>(global->ObtainInterface("vk.ComponentRegistry", 0, nullptr))
                       : nullptr;
    if (registry_) registry_->registerComponent((vk::LoadedImage::kRegistryPrefix + name_).c_str(), &image_);
    // The engine checks its outputs against these before anything is loaded.
    noteImageFiles();
}

Component__ElfLoader::~Component__ElfLoader() {
    if (registry_) registry_->unregisterComponent((vk::LoadedImage::kRegistryPrefix + name_).c_str());
}

namespace {

// The images and load files of the parameters, each by the parameter that names it.
std::vector<vk::ParameterFile> imagesOf(const std::string& elf, const std::string& lfile) {
    std::vector<vk::ParameterFile> files;
    if (elf.empty()) return files;
    for (const ElfImageItem& item : splitElfParameter(elf, lfile)) {
        files.push_back({"elf", item.path});
        files.push_back({item.loadFile == lfile ? "lfile" : "elf", item.loadFile});
    }
    return files;
}

// Before any image loader is made (a parameter listing), from the values given for it.
const bool kImagesNamedByParameters =
    (vk::registerParameterFiles(
         "ElfLoader",
         [](const vk::Params& parameters) { return imagesOf(parameters.text("elf"), parameters.text("lfile")); }),
     true);

} // namespace

void Component__ElfLoader::noteImageFiles() {
    vk::noteParameterFiles(name_, imagesOf(elf_, lfile_));
}

void Component__ElfLoader::loadImage() {
    if (elf_.empty()) return;
    // Told when the parameters are set, and again before they are read (in case they changed since):
    // an output of the run must not write onto one of them.
    noteImageFiles();
    ElfLoadSettings settings;
    settings.elf = elf_;
    settings.lfile = lfile_;
    settings.nsCopy = nsCopy_;
    settings.impdefCopy = impdefCopy_;
    settings.lastAddress = kLastPhysicalAddress;
    image_.clear();
    settings.image = &image_;
    // The generator belongs to the bus master's list until deleted here.
    std::unique_ptr<pv::TransactionGenerator> generator(transactionMaster_.createTransactionGenerator());
    const uint64_t start = loadElfImages(generator.get(), settings);
    start_address.setValue(start);
}

namespace MT {

Component__ElfLoader::Component__ElfLoader(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                                           const std::string& domainName, const std::string& instanceName,
                                           vk::SimulationContext* context, const vk::Params& params) {
    vk::Port* bus[] = {&pvbus_m};
    vk::Port* start[] = {&start_address};
    createInner(factory, config, domainName, instanceName, context, params,
                {{"pvbus_m", 0, bus, 0}, {"start_address", 0, start, 0}});
}

} // namespace MT

} // namespace Validation_Pexacore_NMS

vk::ComponentFactory* makeElfLoaderFactory() {
    return new Validation_Pexacore_NMS::ElfLoader_ComponentFactoryClass();
}
