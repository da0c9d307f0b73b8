#pragma once
// The metadata controller: sits in front of one memory bank, passes every transaction through, and
// keeps the allocation tags of the bank's address space for the transactions that carry a metadata
// operation.  Tag pages of 512 KiB of address space are created on first touch and filled from a
// default tag and the regions of an optional JSON document.  Problems found while reading the
// parameters are printed at the first reset, followed by a fatal line.

#include "debug/rebo/rebo_interface.h"
#include "model/base/component.h"
#include "pv/metadata_default_value_filler.h"
#include "pv/metadata_tags.h"
#include "pv/pv_bus.h"
#include "pv/pv_bus_mapper_control.h"
#include "pv/remap_request.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vk {
class ComponentFactory;
class Params;
} // namespace vk

namespace pv {
namespace MetaData {

constexpr uint64_t kTagPageBytes = 0x80000;
constexpr uint64_t kTagPageTags = kTagPageBytes / kGranuleBytes;

using TagPageMap = std::map<uint64_t, std::unique_ptr<TagRegion>>;

class MetaDataController;

// The debug view of the tags: one byte per address, the whole tag byte of the address's granule.
class MDController_REBO : public fs::REBOInterface {
public:
    MDController_REBO(const std::string& name, vk::SimulationContext* context,
                      MetaDataController* controller);

    static constexpr uint64_t kHighestAddress = 0x10000000000000ull;
};

class MetaDataController : public vk::Component, public RemapTransactionIntermediary {
public:
    MetaDataController(const std::string& name, vk::SimulationContext* context, const vk::Params& params);
    ~MetaDataController() override;

    Tx_Result handleReadRequest(uint64_t address, AccessBeatIterator* access,
                                RemapContextTransactionGenerator* generator) override;
    Tx_Result handleWriteRequest(uint64_t address, AccessBeatIterator* access,
                                 RemapContextTransactionGenerator* generator) override;

    // The page holding `address`, created and filled on first touch.
    TagRegion& getTagPage(uint64_t address);

    // Debug access to whole tag bytes, one address per byte.
    void debugRead(uint64_t address, uint8_t* bytes, uint64_t count);
    void debugWrite(uint64_t address, const uint8_t* bytes, uint64_t count);

    bool isEnabled() const { return enabled; }
    const TagPageMap& pages() const { return pageMap; }
    const std::vector<std::string>& initErrors() const { return initErrorList; }
    MDController_REBO* debugInterface() const { return debug.get(); }
    MetaDataTracePair& tracePair() { return traces; }

private:
    unsigned int remap(RemapRequest& request);
    Tx_Result handleMetaDataRequest(uint64_t address, AccessBeatIterator* access,
                                    RemapContextTransactionGenerator* next);
    void addInitError(const std::string& message);
    void onReset(int level);

    Bus pvbus_s;
    Bus pvbus_m;
    vk::ComponentBase* mapper = nullptr;
    PVBusMapperControl control;
    TagPageMap pageMap;
    MetaDataTracePair traces;
    MetaDataDefaultValueInterface* fillSource = nullptr;
    std::unique_ptr<MDController_REBO> debug;
    bool enabled = false;
    std::vector<std::string> initErrorList;
    MetaDataDefaultValueFiller m_metadata_default_value_filler;
};

// The factory of "PVMetadataController" (reference counted, created with a count of 1).
vk::ComponentFactory* createMetaDataControllerFactory();

} // namespace MetaData
} // namespace pv
