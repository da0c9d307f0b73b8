/*
 * Joins two bus ports through a mapper and answers for the tags of the transactions that carry
 * metadata, leaving the rest of the traffic alone. The constructor does the wiring and reads the
 * parameters; afterwards the mapper's control port calls remap, which names the controller as
 * intermediary for metadata requests, and these arrive in handleMetaDataRequest by way of the read
 * and write handlers. Bus requests and the debug interface share one page map through getTagPage,
 * so a tag written from either side is seen by the other. Errors met during construction wait in a
 * list until reset.
 */
#include "pv/metadata_controller.h"

#include "framework/component/component_factory.h"
#include "framework/component/files_read.h"
#include "framework/component/parameter_info.h"
#include "framework/component/params.h"
#include "framework/component/simulation_context.h"
#include "framework/trace/component_trace.h"
#include "model/base/severity_message.h"
#include "pv/channel_handler.h"
#include "pv/pv_bus_mapper.h"
#include "pv/pv_payloads.h"

#include <cstring>
#include <iterator>
#include <vector>

namespace pv {
namespace MetaData {

namespace {

// Help text for two parameters. Ends are exclusive: 0xa covers 0x0 to 0xffff, the gap from 0x10000
// to 0x1ffff keeps init_value, and 0xc covers 0x20000 to 0x4ffff.
const char* const kJSONExample = "\n"
                                 "{ \"regions\": [\n"
                                 "   { \"begin\": 0x0, \"end\": 0x10000, \"mte_tag\": 0xa },\n"
                                 "   { \"begin\": 0x20000, \"end\": 0x50000, \"mte_tag\": 0xc }\n"
                                 "]}";

// The text of a parameter, `fallback` when absent.
std::string paramString(const vk::Params& params, const char* key, const std::string& fallback) {
    // The lookup works on a copy, so the caller's params stay as they are; an absent key is
    // skipped, which leaves `fallback` in place.
    vk::Params own(params);
    std::string value = fallback;
    if (own.count(key)) own[key].get(value);
    return value;
}

// Serves both the registration below, which runs during static initialization, and the
// constructor, so the two cannot name different parameters.
std::vector<vk::ParameterFile> jsonFileOf(const vk::Params& parameters) {
    return {{"init_values_json_file", parameters.text("init_values_json_file")}};
}

// Before any controller is made (a parameter listing), from the values given for it.
const bool kJsonFileNamedByParameters = (vk::registerParameterFiles("PVMetadataController", &jsonFileOf), true);

} // namespace

// ---- Debug interface ----

MDController_REBO::MDController_REBO(const std::string& name, vk::SimulationContext* context,
                                     MetaDataController* controller)
    : fs::REBOInterface(name, context) {
    std::strncpy(features().targetName, name.c_str(), sizeof features().targetName - 1);
    std::strncpy(features().targetVersion, "11.19.14", sizeof features().targetVersion - 1);
    AddMemorySpace("MetaDataControllerMemory",
                   "MetadataMemory held in storage provided by MetaDataController", 0, 8, kHighestAddress,
                   false, 0, 0, 0, 0);
    // The 28 entries not listed are zero.
    const uint32_t sizes[32] = {1, 2, 4, 8};
    MemoryBlockRecord* block =
        AddMemoryBlock(0, "MetaDataMemory", "Memory block containing metadata", 0xFFFF, 0,
                       kHighestAddress + 1, 0, ruravi::REBO_MEM_ReadWrite, sizes, 0, 0, 0);
    // The callbacks set below capture the raw controller pointer, so this object must not outlive
    // the controller.
    if (!block) return;
    // One unit of n bytes arrives as n one-byte values.
    block->wordArrayRead = [controller](uint32_t, uint32_t, uint64_t offset, uint32_t count, uint64_t* values,
                                        bool, const MemoryAccessDescriptor&) -> uint32_t {
        std::vector<uint8_t> bytes(count);
        controller->debugRead(offset, bytes.data(), count);
        for (uint32_t i = 0; i < count; ++i)
            values[i] = bytes[i];
        return 0;
    };
    block->wordArrayWrite = [controller](uint32_t, uint32_t, uint64_t offset, uint32_t count,
                                         const uint64_t* values, bool,
                                         const MemoryAccessDescriptor&) -> uint32_t {
        std::vector<uint8_t> bytes(count);
        // Each value is cut to its low byte, 0x10A to 0x0A, but not to four bits: a debug write
        // sets the whole tag byte.
        for (uint32_t i = 0; i < count; ++i)
            bytes[i] = uint8_t(values[i]);
        controller->debugWrite(offset, bytes.data(), count);
        return 0;
    };
    // Leaves its outputs unwritten and returns 1, where the read and write callbacks return 0.
    block->translate = [](ruravi::REBOAddrComplete_t, uint32_t, ruravi::REBOAddrComplete_t*, uint32_t,
                          uint64_t*) -> uint32_t { return 1; };
}

// ---- The controller ----

MetaDataController::MetaDataController(const std::string& name, vk::SimulationContext* ctx,
                                       const vk::Params& params)
    : vk::Component(name, ctx),
      m_metadata_default_value_filler([this](const std::string& m) { addInitError(m); }) {
    publishPeerPort("pvbus_s", &pvbus_s);
    publishPeerPort("pvbus_m", &pvbus_m);

    vk::Params own(params);
    if (own.count("is_enabled")) own["is_enabled"].get(enabled);
    // Disabled, the ports are joined directly and nothing else is set up: `debug` and `mapper`
    // stay null, and the other parameters are not even read, so they cannot raise errors.
    if (!enabled) {
        vk::connectPorts(&pvbus_s, &pvbus_m);
        return;
    }

    vk::ComponentFactory* factory = createPVBusMapperFactory();
    mapper = factory->instantiate(getHierarchicalName() + ":MetaDataMapper", ctx, params);
    addChild(mapper);
    // One instantiate is all that is needed from this factory; it must not be used after the
    // release.
    factory->release();
    vk::connectPorts(&pvbus_s, mapper->findPort("pvbus_s"));
    vk::connectPorts(mapper->findPort("control"), &control);
    control.remap.addBehaviour(vk::BehaviourBinding(this, &MetaDataController::remap));
    vk::connectPorts(mapper->findPort("pvbus_m", 0), &pvbus_m);

    unsigned int initValue = 13;
    if (own.count("init_value")) own["init_value"].get(initValue);
    // Has to come before the JSON is loaded, because setDefaultValue rebuilds the interval map and
    // would wipe out regions already entered. The mask keeps four bits, so 29 becomes 13.
    m_metadata_default_value_filler.setDefaultValue(uint8_t(initValue & 0xF));

    const std::string instance = getHierarchicalName();
    // The filler has by then sent the details through its sink; the extra entry names the
    // parameter that failed.
    const std::string text = paramString(params, "init_values_json", "");
    if (!text.empty() && !m_metadata_default_value_filler.loadJSONText(text))
        initErrorList.push_back(
            instance + ": errors encountered loading JSON specified in parameter init_values_json\n");
    const std::string file = paramString(params, "init_values_json_file", "");
    // The engine checks its outputs against it before anything is written.
    vk::noteParameterFiles(vk::commandLineName(instance), jsonFileOf(params));
    // When both parameters are given, the text has already been loaded, the file is not opened,
    // and the conflict itself becomes an error.
    if (!file.empty()) {
        if (!text.empty())
            initErrorList.push_back(instance +
                                    ": must not specify both init_values_json and init_values_json_file\n");
        else if (!m_metadata_default_value_filler.loadJSONFile(file))
            initErrorList.push_back(instance + ": errors encountered loading JSON file " + file + "\n");
    }

    debug.reset(new MDController_REBO(name, ctx, this));
    registerInterface("", debug->ObtainInterface("ruravi.REBO2", 0, nullptr));
    traces.registerWith(debug->trace());
    // A page takes its initial tags once, when it is created, so the intervals must be complete by
    // now; a region loaded later would not reach existing pages.
    fillSource = &m_metadata_default_value_filler;
    controlPort.populateREBOMap.addBehaviour(
        vk::BehaviourBinding(static_cast<vk::Component*>(this), &vk::Component::populateREBOMap));
    controlPort.reset.addBehaviour(vk::BehaviourBinding(this, &MetaDataController::onReset));
}

// A disabled controller has no debug object and registered no interface. Otherwise the interface
// is unregistered before its object is destroyed, so the registration never refers to a dead
// object, and this happens while the page map still exists.
MetaDataController::~MetaDataController() {
    if (debug) unregisterInterface("");
    debug.reset();
}

// Receives the filler's lines, which already end in a newline but lack the instance name; entries
// the constructor pushes directly carry the name themselves.
void MetaDataController::addInitError(const std::string& message) {
    initErrorList.push_back(getHierarchicalName() + ": " + message);
}

// With an empty list a reset prints nothing. Otherwise the single errors come first, so that the
// causes are out before the fatal line.
void MetaDataController::onReset(int) {
    if (initErrorList.empty()) return;
    for (const std::string& m : initErrorList)
        message(m, vk::SeverityError);
    message(getHierarchicalName() + ": errors encountered during initialization\n", vk::SeverityFatal);
}

// Decides by the metadata flag alone; whether the access really carries an operation is checked
// later, in handleMetaDataRequest.
unsigned int MetaDataController::remap(RemapRequest& request) {
    if (request.requestAttributes.flags & TransactionAttributes::kMetaData) {
        request.intermediary = this;
        request.intermediaryValue = 0;
    } else {
        request.addressIndependent = true; // data passes unchanged, wherever it goes
    }
    return 0;
}

// Rounds down to a multiple of 512 KiB, so 0x123456 belongs to the page at 0x100000. The map holds
// pages by pointer and this method removes none, so a returned reference stays valid while other
// pages are added.
TagRegion& MetaDataController::getTagPage(uint64_t address) {
    const uint64_t base = address & ~(kTagPageBytes - 1);
    auto it = pageMap.find(base);
    if (it != pageMap.end()) return *it->second;
    std::unique_ptr<TagRegion> page(new TagRegion(kTagPageBytes, base, 0));
    // Without a fill source the page keeps the tags that its constructor gave it.
    if (fillSource) fillSource->fill(base, page->tags, page->tags + kTagPageTags);
    page->tracer = &traces;
    // Taken before the move below, which leaves `page` null.
    TagRegion& result = *page;
    pageMap.emplace(base, std::move(page));
    return result;
}

// Reads and writes share one path: the operation carried by the access, not the direction,
// determines what happens to the tags.
Tx_Result MetaDataController::handleReadRequest(uint64_t address, AccessBeatIterator* access,
                                                RemapContextTransactionGenerator* generator) {
    return handleMetaDataRequest(address, access, generator);
}

Tx_Result MetaDataController::handleWriteRequest(uint64_t address, AccessBeatIterator* access,
                                                 RemapContextTransactionGenerator* generator) {
    return handleMetaDataRequest(address, access, generator);
}

Tx_Result MetaDataController::handleMetaDataRequest(uint64_t address, AccessBeatIterator* access,
                                                    RemapContextTransactionGenerator* next) {
    MetaDataOpInterface* op = access->metaDataOp;
    // A flagged request without an operation passes on as plain data and creates no tag page.
    if (!op) return next->forwardRequest(address, access, true);
    // The cursor borrows pointers to the attributes, the access and the page, and is meant to live
    // no longer than this call.
    MetaDataCursor cursor;
    cursor.address = address;
    cursor.attributes = &next->attributes;
    cursor.access = access;
    cursor.page = &getTagPage(address);
    // Asked before anything is forwarded, so a refused request never reaches the memory. The tag
    // page has been created by then, even if the answer is a refusal.
    const uint8_t disposition = op->checkRequest(cursor);
    if (disposition == MetaDataOpInterface::Refuse || disposition == MetaDataOpInterface::RefuseOther)
        return ABORT;
    // Every remaining disposition from NotForThis upward sends the data on without
    // performAtEndPoint. The comparison depends on the numeric order of the enumerators, so a new
    // one must be placed with that in mind.
    if (disposition >= MetaDataOpInterface::NotForThis) return next->forwardRequest(address, access, true);

    Tx_Result dataStatus;
    FarAtomicPayload* payload = farAtomicPayloadOf(access->payload);
    // All three conditions must hold; a far atomic with another operation goes to the memory like
    // ordinary data.
    if (next->attributes.requestClassValue() == RequestFarAtomic && payload &&
        payload->operation == far_atomic::atomic_metadata_op) {
        // A tag-only request: answered here, nothing goes to the memory.
        payload->serviced = 1;
        payload->setResponse(OK);
        dataStatus = OK;
    } else {
        dataStatus = next->forwardRequest(address, access, true);
    }
    // The operation runs after the data access and is told its outcome. `status` starts as that
    // outcome and is what the caller gets once the operation is done.
    Tx_Result status = dataStatus;
    op->performAtEndPoint(status, cursor, dataStatus);
    return status;
}

// The page is looked up for each byte, so a range may cross pages: two bytes from 0x7FFFF touch
// the pages at 0 and 0x80000. An untouched page is created and filled here, so the debugger sees
// its initial tags.
void MetaDataController::debugRead(uint64_t address, uint8_t* bytes, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t a = address + i;
        bytes[i] = *getTagPage(a).tagPointer(a);
    }
}

// Addresses of one granule share a tag byte, so when a range covers several of them the last value
// written stays.
void MetaDataController::debugWrite(uint64_t address, const uint8_t* bytes, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t a = address + i;
        *getTagPage(a).tagPointer(a) = bytes[i];
    }
}

// ---- Factory ----

namespace {

std::string describedWithExample(const char* text) {
    return std::string(text) + kJSONExample;
}

// Builds the parameter tables once, in its constructor, and keeps them as members because the
// published group points into them.
class MetaDataControllerFactory : public vk::BasicComponentFactory {
public:
    MetaDataControllerFactory() {
        static const std::string jsonText =
            describedWithExample("A JSON value describing initial metadata values. Mutually exclusive with "
                                 "init_values_json_file. The "
                                 "format is as follows:");
        static const std::string fileText = describedWithExample(
            "Path to a JSON file with initial metadata values. Mutually exclusive with init_values_json. The "
            "format is as follows:");
        struct Row {
            const char* name;
            uint32_t type;
            const char* description;
            int64_t min, max, value;
        };
        // The defaults 0 and 13 repeat those of `enabled` and `initValue`, which the controller
        // uses when a parameter is absent; change them together.
        const Row rows[] = {
            {"is_enabled", ruravi::REBO_PARAM_BOOL,
             "If false, disables the MetaData controller functionality, and makes the component invisible to "
             "passing transactions.",
             0, 1, 0},
            {"init_value", ruravi::REBO_PARAM_INT,
             "Initialize metadata memory with this value. If one of init_values_json or "
             "init_values_json_file is "
             "specified, this value applies only to any metadata not specified in the JSON.",
             0, 15, 13},
            {"init_values_json", ruravi::REBO_PARAM_STRING, jsonText.c_str(), 0, 0, 0},
            {"init_values_json_file", ruravi::REBO_PARAM_STRING, fileText.c_str(), 0, 0, 0},
        };
        // Ids follow the row order, 0 to 3, so a row inserted in the middle renumbers those after
        // it.
        uint32_t id = 0;
        for (const Row& r : rows) {
            ruravi::REBOParameterInfo_t info;
            info.id = id++;
            std::strncpy(info.name, r.name, sizeof info.name - 1);
            info.dataType = r.type;
            // A description longer than the field is cut off, and with it the end of the JSON
            // example.
            std::strncpy(info.description, r.description, sizeof info.description - 1);
            info.minValue = r.min;
            info.maxValue = r.max;
            info.defaultValue = r.value;
            infos.push_back(info);
        }
        // Zeroed first so that each strncpy below, which stops one byte short, leaves a terminated
        // string.
        std::memset(static_cast<void*>(&targetInfo), 0, sizeof targetInfo);
        std::strncpy(targetInfo.targetName, "PVMetadataController", sizeof targetInfo.targetName - 1);
        std::strncpy(targetInfo.version, "11.19.14", sizeof targetInfo.version - 1);
        std::strncpy(targetInfo.description,
                     "MetaData controller that provides end-point storage to metadata in a system",
                     sizeof targetInfo.description - 1);
        std::strncpy(targetInfo.componentType, "Peripheral", sizeof targetInfo.componentType - 1);
        targetInfo.numberOfParameters = uint32_t(infos.size());
        groupInfos = infos;
        groupInfos.emplace_back(); // the closing all-zero record
        // The count leaves out the closing record: four parameters, five records. `groupInfos`
        // must not grow after this, as that could move the array the group points to.
        vk::ParameterGroup group{&targetInfo, uint32_t(infos.size()), groupInfos.data(), std::string(),
                                 nullptr};
        addParameterGroup(group, "");
    }
    // The last release deletes the object, so a factory has to come from `new`. The count is a
    // plain integer with no locking of its own.
    void release() override {
        if (--references == 0) delete this;
    }
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params& params) override {
        return new MetaDataController(instanceName, context, params);
    }

private:
    ruravi::REBOTargetInfo_t targetInfo;
    std::vector<ruravi::REBOParameterInfo_t> infos;
    std::vector<ruravi::REBOParameterInfo_t> groupInfos;
    uint32_t references = 1;
};

} // namespace

vk::ComponentFactory* createMetaDataControllerFactory() {
    return new MetaDataControllerFactory();
}

} // namespace MetaData
} // namespace pv
