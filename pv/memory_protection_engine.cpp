/*
 * Gives each bus page an owning physical address space (PAS) and imitates per-PAS encryption by
 * XOR with one-byte keys. A mapper asks remap() how to route a request; decide() lets the owner
 * through, sends another PAS's read through the intermediary, which transforms the data, and on
 * another PAS's write rewrites the page and changes its owner first. The requests share the owner
 * map, a busy flag that holds back new decisions during a rewrite, and a reset generation by which
 * a thread that was waiting notices a reset.
 */
#include "pv/memory_protection_engine.h"
#include "pv/bus_page.h"

#include "framework/component/component_factory.h"
#include "framework/component/parameter_info.h"
#include "framework/component/params.h"
#include "framework/component/scheduler_interface.h"
#include "framework/component/simulation_context.h"
#include "framework/component/standard_ports.h"
#include "framework/trace/component_trace.h"
#include "model/base/component.h"
#include "model/base/rebo_trace_stub.h"
#include "model/base/scheduler_access.h"
#include "model/base/severity_message.h"
#include "pv/channel_handler.h"
#include "pv/pv_bus.h"
#include "pv/pv_bus_mapper.h"
#include "pv/pv_bus_mapper_control.h"
#include "pv/pv_payloads.h"
#include "pv/pvbusmaster.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pv {

using trace_source_details::field_description;

namespace {

// drand48: x' = (a * x + c) mod 2^48.
constexpr uint64_t kDrand48A = 0x5DEECE66Dull;
constexpr uint64_t kDrand48C = 0xB;
constexpr uint64_t kDrand48Mask = (uint64_t(1) << 48) - 1;

// The product may wrap at 64 bits without harm: 2^48 divides 2^64, so the low 48 bits stay right.
// For example, x = 0 gives 0xB and x = 1 gives 0x5DEECE678.
uint64_t drand48Step(uint64_t x) {
    return (kDrand48A * x + kDrand48C) & kDrand48Mask;
}

field_description pasField(const char* text) {
    return field_description(text)
        .addFieldEnumValue(PAS_Secure, "S")
        .addFieldEnumValue(PAS_NonSecure, "NS")
        .addFieldEnumValue(PAS_Root, "RT")
        .addFieldEnumValue(PAS_Realm, "RL");
}

const char* const kPageBase = "Base address of page.";
const char* const kIsRead = "Whether read or write access.";

} // namespace

// Each byte is bits 17 to 24 of the state after one step, and a second step is taken and thrown
// away before the next byte. The state comes in by value, so a given state yields the same page
// each time.
void fillRandomCorruption(uint64_t state, uint8_t* page) {
    uint64_t x = state & kDrand48Mask;
    for (uint64_t i = 0; i < kBusPageSize; ++i) {
        x = drand48Step(x);
        page[i] = uint8_t(x >> 17);
        x = drand48Step(x);
    }
}

void TraceHandler::page_status_trace_t::describe() {
    describeSource("PAGE_STATUS", "Status of 4KiB page.");
    describeField(0, "PAGE_BASE", field_description(kPageBase));
    describeField(1, "Status",
                  field_description("Status of page.")
                      .addFieldEnumValue(PageReady, "Ready")
                      .addFieldEnumValue(PageEncrypting, "Encrypting"));
}

void TraceHandler::pas_match_trace_t::describe() {
    describeSource("PAS_MATCH", "Access is made with owning Physical address space.");
    describeField(0, "PAGE_BASE", field_description(kPageBase));
    describeField(1, "PAS", pasField("Physical address space of the page."));
    describeField(2, "IS_READ", field_description(kIsRead));
}

void TraceHandler::pas_mismatch_trace_t::describe() {
    describeSource("PAS_MISMATCH", "Access is made with non-owning Physical address space.");
    describeField(0, "PAGE_BASE", field_description(kPageBase));
    describeField(1, "OLD_PAS", pasField("Old Physical address space."));
    describeField(2, "NEW_PAS", pasField("New Physical address space."));
    describeField(3, "IS_READ", field_description(kIsRead));
}

// OLD_PAS is kNoPASOwner when a page gets its first owner.
void TraceHandler::page_ownership_update_trace_t::describe() {
    describeSource("PAGE_OWNERSHIP_UPDATE",
                   "Physical address space ownership update of 4KiB page is updated.");
    describeField(0, "PAGE_BASE", field_description(kPageBase));
    describeField(1, "OLD_PAS", pasField("Old Physical address space."));
    describeField(2, "NEW_PAS", pasField("New Physical address space."));
}

// Serves a read by a PAS that does not own the page: the read is forwarded first, then each byte
// is XORed in place with the reader's key and the owner's key. With keys 201 (0xC9) and 93 (0x5D)
// the mask is 0x94, so a stored 0x12 is read as 0x86. Equal keys give mask 0 and the data pass
// unchanged. A failed read returns at once, untransformed.
Tx_Result
MismatchedPASTransactionIntermediary::handleReadRequest(uint64_t address, AccessBeatIterator* access,
                                                        RemapContextTransactionGenerator* generator) {
    const Tx_Result result = generator->forwardRequest(address, access, false);
    if (result != OK) return result;
    const PAS_RemapDecisionGroup* owner = owners_->lookup(address);
    const uint8_t reader = pasOf(generator->attributes);
    // A page without an owner is not routed here; read it as the reader's own.
    const uint8_t mask = owner && owner->pas < 4 ? uint8_t(keys_[reader] ^ keys_[owner->pas]) : 0;
    // A negative log2BeatSize cannot be used as a shift count, and without a data pointer there is
    // nothing to transform.
    if (access->log2BeatSize >= 0 && access->data && mask) {
        const uint64_t length = uint64_t(access->beatCount) << access->log2BeatSize;
        for (uint64_t i = 0; i < length; ++i)
            access->data[i] ^= mask;
    }
    // Every later read of the page must come back here to be transformed.
    access->dropBothSides();
    return OK;
}

namespace {

struct ParameterRow {
    const char* name;
    uint32_t type;
    int64_t min, max, defaultValue;
    const char* description;
};

// The order is the one of the published parameter table.
const ParameterRow kParameters[] = {
    {"enable", ruravi::REBO_PARAM_BOOL, 0, 0, 0, "Enables the Memory Protection Engine."},
    {"block_size_in_bytes", ruravi::REBO_PARAM_INT, 1, 4096, 1,
     "Encryption block size, supported sizes are 1 or 4096."},
    {"secure_pas_enc_key", ruravi::REBO_PARAM_INT, 0, 255, 201, "Secure PAS encryption key."},
    {"non_secure_pas_enc_key", ruravi::REBO_PARAM_INT, 0, 255, 93, "Non-secure PAS encryption key."},
    {"root_pas_enc_key", ruravi::REBO_PARAM_INT, 0, 255, 150, "Root PAS encryption key."},
    {"realm_pas_enc_key", ruravi::REBO_PARAM_INT, 0, 255, 47, "Realm PAS encryption key."},
    {"corruption_strategy", ruravi::REBO_PARAM_INT, 0, 2, 0,
     "Corruption strategy (0 - fill with constants per-old-pas, 1 - fill with constants per-new-pas, 2 - "
     "random data)."},
};
// The constructor reads key i from row kKeyParameter + i, so the key rows must stay together and
// in this order; a row inserted before them has to move this index.
constexpr size_t kKeyParameter = 2; // the four keys follow in PAS order

// Ids are the row positions. Each record is zeroed first and strncpy is held one byte short of the
// array, so that a name or description that is too long is cut but still terminated.
std::vector<ruravi::REBOParameterInfo_t> makeParameterInfos() {
    std::vector<ruravi::REBOParameterInfo_t> out;
    uint32_t id = 0;
    for (const ParameterRow& row : kParameters) {
        ruravi::REBOParameterInfo_t p;
        std::memset(static_cast<void*>(&p), 0, sizeof p);
        p.id = id++;
        std::strncpy(p.name, row.name, sizeof p.name - 1);
        std::strncpy(p.description, row.description, sizeof p.description - 1);
        p.dataType = row.type;
        p.minValue = row.min;
        p.maxValue = row.max;
        p.defaultValue = row.defaultValue;
        out.push_back(p);
    }
    return out;
}

// Built once and shared by the debug stub, the factory and the parameter count in the target info,
// so the three agree.
const std::vector<ruravi::REBOParameterInfo_t>& parameterInfos() {
    static const std::vector<ruravi::REBOParameterInfo_t> table = makeParameterInfos();
    return table;
}

// Reads an unsigned parameter; absent names give `fallback`.
uint64_t unsignedParameter(const vk::Params& params, const char* name, uint64_t fallback) {
    vk::Params copy(params);
    unsigned long long v = fallback;
    copy[name].get(v);
    return v;
}

// The component between pvbus_s and pvbus_m. Routing is left to a child mapper, which calls back
// into remap() through the control port; the engine itself touches memory only when a page changes
// owner.
class PVMemoryProtectionEngine : public vk::Component {
public:
    PVMemoryProtectionEngine(const std::string& name, vk::SimulationContext* context,
                             const vk::Params& params)
        : vk::Component(name, context) {
        vk::Params own(params);
        own["enable"].get(enable);
        scheduler =
            context ? vk::obtainSchedulerInterface(context, "PVMemoryProtectionEngine", name) : nullptr;

        vk::ComponentFactory* factory = createPVBusMapperFactory();
        // The mapper sits between the two ports, and its control port leads to mapperControl,
        // whose remap behaviour is bound further down.
        mapper = factory->instantiate(getHierarchicalName() + ":mapper", context, vk::Params());
        addChild(mapper);
        factory->release();
        vk::connectPorts(&pvbus_s, mapper->findPort("pvbus_s"));
        vk::connectPorts(mapper->findPort("pvbus_m", 0), &pvbus_m);
        vk::connectPorts(mapper->findPort("control"), &mapperControl);

        // The engine's own page transfers leave through pvbus_m, past its routing decisions.
        busManager.create(0, "mpe_bus_manager", this, nullptr);
        busManager.connectThrough(pvbus_m, 0x300F);

        publishPeerPort("pvbus_s", &pvbus_s);
        publishPeerPort("pvbus_m", &pvbus_m);
        mapperControl.remap.addBehaviour(vk::BehaviourBinding(this, &PVMemoryProtectionEngine::remap));
        controlPort.reset.addBehaviour(vk::BehaviourBinding(this, &PVMemoryProtectionEngine::onReset));

        if (enable) {
            for (size_t i = 0; i < 4; ++i) {
                const ParameterRow& row = kParameters[kKeyParameter + i];
                // Keys are one byte wide: a value above 255 would keep only its low eight bits.
                keys[i] = uint8_t(unsignedParameter(params, row.name, uint64_t(row.defaultValue)));
            }
            blockSize = unsignedParameter(params, "block_size_in_bytes", 1);
            // Only 1 and the page size are supported. A value such as 64 falls back to 1, and the
            // warning is stored until onReset() reports it.
            if (blockSize != 1 && blockSize != kBusPageSize) {
                warnings.push_back(
                    getHierarchicalName() +
                    ": unsupported encryption block size, configuring encryption_block_size to 1.");
                blockSize = 1;
            }
            const uint64_t strategy = unsignedParameter(params, "corruption_strategy", 0);
            if (strategy > 2) {
                warnings.push_back(getHierarchicalName() + ": unsupported corruption strategy " +
                                   std::to_string(strategy) + ", configuring corruption_strategy to 0.");
                corruptionStrategy = 0;
            } else {
                corruptionStrategy = int32_t(strategy);
            }
            // The signal exists only with the engine enabled and a scheduler at hand; decide()
            // tests for it before waiting, and the notifying code before notifying.
            if (scheduler) signal = scheduler->createThreadSignal("MPE");
            intermediary.reset(new MismatchedPASTransactionIntermediary(keys, &owners));
        }

        debugStub.reset(new fs::REBOTraceStub(name, context ? context->getSimulationEngine() : nullptr));
        debugStub->setTargetName("PVMemoryProtectionEngine");
        debugStub->setTargetVersion("11.19.14");
        registerInterface("", debugStub->ObtainInterface("ruravi.REBO2", 0, nullptr));
        controlPort.populateREBOMap.addBehaviour(
            vk::BehaviourBinding(static_cast<vk::Component*>(this), &vk::Component::populateREBOMap));
        debugStub->setupParameters(parameterInfos(), params);

        // Both arrays name the same four traces in the same order, once through each base class,
        // since describing and registering go through different ones. A new trace must be added to
        // both, and the loop bound raised.
        trace_source_details::base* declarations[] = {&traces.pageStatus, &traces.pasMatch,
                                                      &traces.pasMismatch, &traces.ownershipUpdate};
        vk::EventSourceBase* sources[] = {&traces.pageStatus, &traces.pasMatch, &traces.pasMismatch,
                                          &traces.ownershipUpdate};
        for (size_t i = 0; i < 4; ++i) {
            declarations[i]->describe();
            debugStub->trace().addTraceSource(sources[i]);
        }
    }

    ~PVMemoryProtectionEngine() override {
        delete signal;
        // The interface is withdrawn before the stub that provides it is destroyed.
        unregisterInterface("");
        debugStub.reset();
    }

private:
    // Thrown when a page cannot change owner; remap() turns it into an ABORT for the request.
    struct ChangeFailed {};

    // Returns 0 when the request has been given its route, and -1 when complete() has already
    // answered it. Both exceptions from decide() end here, so neither reaches the mapper.
    unsigned int remap(RemapRequest& request) {
        if (!enable) {
            // Everything passes unchanged: the decision holds beyond the page.
            request.addressIndependent = true;
            return 0;
        }
        try {
            return decide(request);
        } catch (const reset_exception&) {
            complete(request, RESET_OCCURRED);
        } catch (const ChangeFailed&) {
            complete(request, ABORT);
        }
        return unsigned(-1);
    }

    // Chooses the route for one request, looking only at its page and PAS: address 0x80001234
    // belongs to page 0x80001000.
    unsigned int decide(RemapRequest& request) {
        const uint8_t pas = pasOf(request.requestAttributes);
        const uint64_t page = request.address & ~kBusPageOffsetMask;
        for (;;) {
            // Looked up again on each pass, because the owner may have changed while this thread
            // was waiting.
            PAS_RemapDecisionGroup* group = owners.lookup(page);
            // The flag covers the whole engine, so a request for an unrelated page waits too, even
            // one made by that page's owner.
            if (busy) {
                if (traces.pageStatus.needsFiring()) traces.pageStatus.fire(page, PageEncrypting);
                const uint64_t generation = resetGeneration;
                // Without a scheduler nothing else can run to finish the change.
                if (!scheduler || !signal) throw ChangeFailed();
                scheduler->wait(signal);
                // A changed generation means the wait was ended by a reset, or that one happened
                // meanwhile; the request is then answered with RESET_OCCURRED instead of being
                // decided anew.
                if (generation != resetGeneration) throw reset_exception();
                continue;
            }
            // The first access claims the page for its PAS, whether it reads or writes, and the
            // contents are left as they are.
            if (!group) {
                if (traces.ownershipUpdate.needsFiring())
                    traces.ownershipUpdate.fire(page, PASpace_t(kNoPASOwner), PASpace_t(pas));
                request.addDecisionGroup(*owners.assign(page, pas));
                return 0;
            }
            if (group->pas == pas) {
                request.addDecisionGroup(*group);
                if (traces.pasMatch.needsFiring()) traces.pasMatch.fire(page, PASpace_t(pas), request.isRead);
                return 0;
            }
            const uint8_t owner = group->pas;
            if (traces.pasMismatch.needsFiring())
                traces.pasMismatch.fire(page, PASpace_t(owner), PASpace_t(pas), request.isRead);
            // A mismatched read leaves the ownership alone. Its route joins the owner's decision
            // group, so the revokeAll() of a later ownership change reaches this reader's route as
            // well.
            if (request.isRead) {
                request.intermediary = intermediary.get();
                request.addDecisionGroup(*group);
                return 0;
            }
            // The page is rewritten before the triggering write is routed, so the write lands on
            // contents already converted for the new owner. If the rewrite fails, this throws and
            // the write is never forwarded.
            request.addDecisionGroup(*changeOwnership(page, group, owner, pas, request.requestAttributes));
            return 0;
        }
    }

    // Hands the page to `newOwner`.  When the page cannot be rewritten, the old owner keeps it and
    // ChangeFailed tells the caller to fail the triggering write.
    PAS_RemapDecisionGroup* changeOwnership(uint64_t page, PAS_RemapDecisionGroup* oldGroup, uint8_t oldOwner,
                                            uint8_t newOwner, const TransactionAttributes& attributes) {
        const uint8_t oldKey = keys[oldOwner];
        const uint8_t newKey = keys[newOwner];
        // Nobody may keep a route to the page while it is rewritten.
        oldGroup->revokeAll();
        // Set before the first transfer, so that a request arriving during the rewrite waits in
        // decide() and gets no new route to a half-converted page.
        busy = 1;
        // With equal keys the page reads the same under either owner, so only the ownership
        // changes and no transfer is made.
        if (oldKey != newKey) {
            std::vector<uint8_t> buffer(kBusPageSize);
            const uint64_t generation = resetGeneration;
            // With a page-sized block the old contents are not read at all: the whole page is
            // replaced by the corruption pattern.
            if (blockSize == kBusPageSize) {
                fillCorruption(buffer.data(), oldOwner, newOwner);
            } else {
                const Tx_Result read = transfer(false, page, buffer.data(), attributes);
                // Tested before the result. onReset() has already cleared busy, and another
                // request may have set it again since, so this path must leave without calling
                // endChange(), which would clear a flag that is no longer its own.
                if (generation != resetGeneration) throw reset_exception();
                // Nothing has been written yet, so the page is still intact for the old owner.
                if (read != OK) return endChange(nullptr);
                // The same mask as a mismatched read uses, so the new owner finds the bytes it
                // would have read before the change. From key 201 to key 93 the mask is 0x94, and
                // a stored 0x12 becomes 0x86.
                const uint8_t mask = uint8_t(newKey ^ oldKey);
                for (uint8_t& b : buffer)
                    b ^= mask;
            }
            const Tx_Result written = transfer(true, page, buffer.data(), attributes);
            if (generation != resetGeneration) throw reset_exception();
            // The old owner's data would be handed over as they are.
            if (written != OK) return endChange(nullptr);
        }
        // The argument is evaluated first: the new owner is in the map before busy is cleared and
        // waiting threads look the page up again.
        return endChange(owners.assign(page, newOwner));
    }

    // Ends a change that no reset interrupted. Busy is cleared and the waiters are woken before
    // the throw, so a failed change does not leave them blocked. A null group means failure and
    // makes this throw, so calls with nullptr never return a value.
    PAS_RemapDecisionGroup* endChange(PAS_RemapDecisionGroup* group) {
        busy = 0;
        if (signal) signal->notify();
        if (!group) throw ChangeFailed();
        return group;
    }

    // Moves one whole page as a single burst of 8-byte beats, 512 of them for 4096 bytes, using
    // the attributes of the write that triggered the change. The buffer must hold a full page.
    Tx_Result transfer(bool isWrite, uint64_t page, uint8_t* buffer,
                       const TransactionAttributes& attributes) {
        AccessHeader header;
        header.operation = ACEOperation(18);
        RandomAccessRequest r;
        r.log2BeatSize = 3;
        r.beatCount = uint32_t(kBusPageSize / 8);
        r.data = buffer;
        return isWrite ? busManager.forwardWrite(&attributes, &header, page, &r)
                       : busManager.forwardRead(&attributes, &header, page, &r);
    }

    // Strategy 1 fills the page with the new owner's PAS number and the default with the old
    // owner's, so an old owner numbered 1 leaves a page of 0x01 bytes. Only strategy 2 uses the
    // generator.
    void fillCorruption(uint8_t* buffer, uint8_t oldOwner, uint8_t newOwner) const {
        switch (corruptionStrategy) {
        case 1:
            std::memset(buffer, newOwner, kBusPageSize);
            break;
        case 2:
            fillRandomCorruption(generatorState, buffer);
            break;
        default:
            std::memset(buffer, oldOwner, kBusPageSize);
            break;
        }
    }

    // Answers the request here without forwarding it.
    static void complete(RemapRequest& request, Tx_Result result) {
        Transaction* t = request.getTransaction();
        AccessBeatIterator* a = t ? t->access : nullptr;
        // A far atomic carries its outcome in its payload, so the response is set there and the
        // payload marked as serviced. It is ABORT whichever result was passed in.
        if (a && request.isRead && request.requestAttributes.requestClassValue() == RequestFarAtomic) {
            if (FarAtomicPayload* payload = farAtomicPayloadOf(a->payload)) {
                payload->serviced = 1;
                payload->setResponse(ABORT);
                request.completeTransaction(WONTPREFETCH);
                return;
            }
        }
        // Read data are zeroed so that the requester does not take old buffer contents for memory:
        // 4 beats with log2BeatSize 3 clear 32 bytes. Each beat then gets the result, and the
        // access is left at its end as if it had been served.
        if (a && a->beatCount) {
            a->moveToBeat(0);
            if (request.isRead && a->data && a->log2BeatSize >= 0)
                std::memset(a->data, 0, size_t(uint64_t(a->beatCount) << a->log2BeatSize));
            if (a->beatResults) std::memset(a->beatResults, uint8_t(result), a->beatCount);
            a->currentBeat = a->beatCount;
        }
        request.completeTransaction(result);
    }

    // The generation is raised before the signal, so that a woken thread sees the reset. Owners
    // and keys are not touched, so pages keep their owners across a reset. Stored warnings are
    // reported once, at the first reset after construction, and then dropped.
    void onReset(int) {
        if (!enable) return;
        ++resetGeneration;
        for (const std::string& w : warnings)
            message(w, vk::SeverityWarning);
        warnings.clear();
        busy = 0;
        if (signal) signal->notify();
    }

    Bus pvbus_m;
    Bus pvbus_s;
    PVBusMapperControl mapperControl;
    vk::ComponentBase* mapper = nullptr;
    pvbusmaster_t busManager;
    bool enable = false;
    PAS_RemapDecisionGroupMap owners;
    uint8_t keys[4] = {201, 93, 150, 47};
    // Declared after owners, to which it holds a pointer, so it is destroyed before the map.
    std::unique_ptr<MismatchedPASTransactionIntermediary> intermediary;
    // Counts resets. Code that may be suspended saves it beforehand and compares afterwards, since
    // busy alone cannot show that a reset came in between.
    uint64_t resetGeneration = 0;
    std::vector<std::string> warnings;
    vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler = nullptr;
    std::unique_ptr<fs::REBOTraceStub> debugStub;
    TraceHandler traces;
    // Owned by this object and deleted in the destructor; null when disabled or without a
    // scheduler.
    vk::v1_scheduler::ThreadSignal* signal = nullptr;
    // Nonzero while a page is being rewritten; cleared by endChange() or by a reset.
    int32_t busy = 0;
    uint64_t blockSize = kBusPageSize;
    int32_t corruptionStrategy = 0;
    uint64_t generatorState = kMPECorruptionSeed;
};

ruravi::REBOTargetInfo_t makeTargetInfo() {
    ruravi::REBOTargetInfo_t t;
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    std::strncpy(t.targetName, "PVMemoryProtectionEngine", sizeof t.targetName - 1);
    std::strncpy(t.version, "unreleased", sizeof t.version - 1);
    std::strncpy(t.description,
                 "Encrypt memory transactions for each PAS independently to prevent mismatched PAS access.",
                 sizeof t.description - 1);
    std::strncpy(t.componentType, "Peripheral", sizeof t.componentType - 1);
    t.numberOfParameters = uint32_t(parameterInfos().size());
    return t;
}

class PVMemoryProtectionEngineFactory : public vk::BasicComponentFactory {
public:
    PVMemoryProtectionEngineFactory() {
        static ruravi::REBOTargetInfo_t targetInfo = makeTargetInfo();
        groupInfos = parameterInfos();
        // Appended before data() is taken, because growing the vector may move its records. The
        // group's count comes from parameterInfos() and leaves this closing record out.
        groupInfos.emplace_back(); // the closing all-zero record
        vk::ParameterGroup group{&targetInfo, uint32_t(parameterInfos().size()), groupInfos.data(),
                                 std::string(), nullptr};
        addParameterGroup(group, "");
    }
    void release() override {
        // The count starts at 1 and the object deletes itself when it reaches zero, so it must be
        // created with new and not used after its last release.
        if (--references == 0) delete this;
    }
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params& params) override {
        return new PVMemoryProtectionEngine(instanceName, context, params);
    }

private:
    std::vector<ruravi::REBOParameterInfo_t> groupInfos;
    uint32_t references = 1;
};

} // namespace

// The caller holds the single reference and gives it back through release().
vk::ComponentFactory* createPVMemoryProtectionEngineFactory() {
    return new PVMemoryProtectionEngineFactory();
}

} // namespace pv
