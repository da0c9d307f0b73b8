#pragma once
// The test engine of the test device: the command table through which validation software drives it,
// and the access-sensitive region, a window in which every access is counted, recorded and optionally
// altered so that software can read back or check exactly which accesses reached it.

#include "components/trickbox/gte_external_observer.h"
#include "components/trickbox/gte_protection.h"
#include "pv/extended_id_transform.h"

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TrickboxLogger;
namespace pv {
class TransactionGenerator;
}

namespace pv {
class AccessBeatIterator;
struct TransactionAttributes;
} // namespace pv

// An event generator: one event word fired when primed, on a matching access or at random.
struct EventGenerator {
    std::vector<uint32_t> events;   // set-up stores exactly one
    std::vector<uint32_t> triggers; // pairs: trigger word, then its address (0xffffffff when it has none)
    uint8_t armed = 0;
    uint8_t fired = 0;
};

// A primed random event waiting for the random-event timer.
struct DeferredEvent {
    uint8_t probability; // chance class: 0 and 3 one in 2, 1 one in 8, 2 one in 4, 4 and above never
    int32_t handle;
};

// One row of the command table (the command code is the written value & 0x3f).
struct GteCommand {
    uint32_t code;
    const char* operation;
    const char* arguments; // as the register file hands them over
    bool runsAtCommandWrite;
};

// The row of a code (every code 0..63 has one; codes without an operation are reserved).
const GteCommand& findGteCommand(uint32_t code);

// One access as the test engine sees it: `beats` beats of `beatSize` bytes (0: the access has no beat
// size) with their data, little-endian, beat after beat.
struct GteAccess {
    uint64_t address = 0;
    uint32_t beatSize = 0;
    uint32_t beats = 1;
    uint8_t* data = nullptr; // beats x beatSize bytes; may be null when beatSize is 0
};

class GTE_API : public ProtectionOwner {
public:
    static constexpr uint32_t kRefused = 0xffffffffu;
    static constexpr size_t kMaxRecords = 512;
    static constexpr uint32_t kDebugAttribute = 1u << 18;
    enum : uint32_t { KindRead = 1, KindWrite = 2 };

    // One recorded beat.
    struct access_sensitive_access {
        virtual ~access_sensitive_access() = default;
        virtual bool isRecord() const { return true; }

        uint64_t address = 0;
        uint32_t laneOffset = 0;
        uint64_t data = 0;
        uint32_t laneMask = 0;
        uint32_t sizeCode = 0;
        uint32_t direction = 0;
        uint32_t bytes = 0;
        uint8_t valid = 0;
    };

    GTE_API();
    virtual ~GTE_API();
    GTE_API(const GTE_API&) = delete;
    GTE_API& operator=(const GTE_API&) = delete;

    // ---- set-up by the test device ----
    void setLogger(TrickboxLogger* logger) { logger_ = logger; }
    void setVerbosity(uint32_t trace) { verbosity_ = trace; }
    // Whether the outside-shared observer bus master exists (enable and check refuse without it).
    void setHasOutsideSharedMaster(bool present) { hasOutsideSharedMaster_ = present; }
    void setCurrentCore(int32_t core) { currentCore_ = core; }
    int32_t currentCore() const { return currentCore_; }

    // ---- commands ----
    uint32_t val_enable_access_sensitive(uint64_t address, uint64_t size, uint32_t kinds, bool modifiesData);
    uint32_t val_disable_access_sensitive();
    uint8_t val_return_access_sensitive_count();
    uint64_t val_return_access_sensitive_data();
    uint32_t val_check_access_sensitive(const std::vector<uint64_t>& expected);
    uint32_t val_random(uint32_t seed);

    // ---- event generators, asserted events and critical sections ----
    uint32_t val_eventgen_setup(int32_t handle, uint32_t event, const std::vector<uint32_t>& triggers);
    void val_eventgen_prime(int32_t handle);
    void val_eventgen_clear(int32_t handle);
    void val_eventgen_disable(int32_t handle);
    void val_eventgen_delete(int32_t handle);
    uint32_t val_eventgen_query(int32_t handle);
    uint32_t val_assert(const std::vector<uint32_t>& events, uint32_t coreMask);
    uint32_t val_deassert(uint32_t event);
    uint32_t val_define_critical_section_events(const std::vector<uint32_t>& events);
    void val_critical_section_start() { criticalSection_ = 1; }
    void val_critical_section_end() { criticalSection_ = 0; }
    // Queues the events of the armed generators whose address triggers match the access (the
    // pending list is emptied first).  Beat size in bits (0: none); attribute flag bits 10
    // (privileged), 11 (non-secure) and 12 (instruction) are read.
    void matchAccessTriggers(bool isRead, uint64_t address, uint32_t beatBits, uint32_t attributeFlags);
    void matchAccessTriggers(bool isRead, uint64_t address, const pv::AccessBeatIterator* access,
                             const pv::TransactionAttributes* attributes);
    // The random-event timer's draw: walks the deferred events in key order, one rand() each, and
    // takes out the first that fires.  False when none fires.
    bool drawDeferredEvent(uint32_t& event);
    // The cores that a mask of 0 asserts on (clamped to 32).
    void setNumberOfCores(int32_t cores) { numberOfCores_ = cores; }
    int32_t numberOfCores() const { return numberOfCores_; }
    const std::vector<uint32_t>& pendingEvents() const { return pendingEvents_; }
    void clearPendingEvents() { pendingEvents_.clear(); }
    uint32_t assertedCoreMask() const { return assertedCoreMask_; }
    void clearAssertedCoreMask() { assertedCoreMask_ = 0; }
    // The window a kind-5 generator's address triggers make its bus filter withdraw, once.
    bool takeWindowRevoke(uint64_t& start, uint64_t& end);
    // The watched windows [address, address + 2^k - 1] of a generator's address triggers.
    std::vector<std::pair<uint64_t, uint64_t>> addressTriggerWindows(int32_t handle) const;
    const std::map<int32_t, EventGenerator>& eventGenerators() const { return eventGenerators_; }
    const std::map<uint32_t, DeferredEvent>& deferredEvents() const { return deferredEvents_; }
    bool inCriticalSection() const { return criticalSection_ != 0; }

    // ---- bus path ----
    void accessSensitiveRead(GteAccess& access, uint32_t attributes);
    void accessSensitiveWrite(GteAccess& access, uint32_t attributes);
    // Whether a range the test engine watches touches the access.
    bool mustSeeRange(const GteAccess& access) const;

    // ---- protection regions ----
    static constexpr int32_t kProtectionRegions = 6;
    void setHasRme(bool rme) { rme_ = rme ? 1 : 0; }
    bool hasRme() const { return rme_ != 0; }
    void setRegionSizeFieldMask(uint32_t mask) { regionSizeFieldMask_ = mask; }
    // Sets up the decoder of the MPAM fields and the MECID from the cores' assignment text; a text
    // it cannot use is reported at once on the diagnostics stream.
    void configureOutputAttributes(const std::string& text);
    ExtendedIdTransform& outputAttributeDecoder() override { return decoder_; }
    // Where the decoder's reports go (the standard error stream unless a test redirects them).
    void setDiagnostics(std::ostream* stream) { diagnostics_ = stream; }
    std::ostream& diagnostics() const override;

    uint32_t val_get_ppu_id() const { return 0x600; }
    int32_t val_set_ppu_region(int32_t region, uint64_t base, uint32_t sizeAndEnable, uint32_t attributes);
    // False, with every value all ones, for a region that does not exist or was never programmed.
    bool val_get_ppu_region(int32_t region, uint64_t& base, uint32_t& size, uint32_t& attributes) const;
    uint32_t val_enable_ppu_region(int32_t region, bool enable);
    uint64_t val_get_ppu_abort_info() { return failureRecord_.takeAbortInfo(); }
    // True when an enabled region holding the address asks for the access to be aborted.
    bool checkProtection(uint64_t address, const pv::TransactionAttributes& attributes, bool isRead);
    const ProtectionRegion* protectionRegion(int32_t region) const;
    bool protectionRegionEnabled(int32_t region) const;
    // Whether an enabled region lies on the 4 KiB page of the address: only there can a check refuse
    // or note an access.
    bool protectionRegionWatches(uint64_t address) const;
    // Runs before a region is programmed or enabled, so that routes kept past the checks go first.
    void setProtectionArming(std::function<void()> hook) { protectionArming_ = std::move(hook); }
    const ProtectionFailureRecord& failureRecord() const { return failureRecord_; }
    // Reports a configuration error that leaves no sound way on, then ends the process.
    [[noreturn]] void fatal(const std::string& text) override;

    // ---- external observers ----
    enum ObserverMaster : size_t {
        OutsideShared,
        OutsideSharedToPoP,
        OutsideSharedToPoPA,
        OutsideSharedToPoE,
        InnerCache,
        kObserverMasters
    };
    void setObserverMaster(ObserverMaster which, pv::TransactionGenerator* generator);
    pv::TransactionGenerator* observerMaster(ObserverMaster which) const { return observerMasters_[which]; }
    void setObserverEncodingVersion(int32_t version) { observerVersion_ = version; }
    int32_t observerEncodingVersion() const { return observerVersion_; }
    // Slot 0 holds an empty observer so that the first set-up answers 1.
    void createInitialObserver();
    uint32_t val_setup_ext_obs(std::vector<uint64_t> values, std::vector<uint32_t> controlWords);
    uint32_t val_setup_ext_obs_64(std::vector<uint64_t> values, std::vector<uint32_t> controlWords);
    uint32_t val_enable_ext_obs(uint32_t handle);
    std::vector<uint64_t> val_perform_ext_obs(uint32_t handle, bool nonSecure);
    uint32_t val_release_ext_obs(uint32_t handle);
    uint64_t val_return_observer_data(uint32_t handle);
    ExternalObserver* externalObserver(uint32_t handle) const;
    size_t observerSlots() const { return observers_.size(); }

    // ---- overridable checks ----
    virtual bool matchEventAddress(uint64_t triggerAddress, uint64_t mask, uint32_t bitCount,
                                   uint64_t address);
    virtual void eventAddressWindow(uint64_t triggerAddress, uint64_t mask, uint32_t bitCount,
                                    uint64_t& start, uint64_t& end);
    virtual void report(const char* text);
    virtual bool matchAccessSensitive(uint64_t address, uint32_t kinds) const;
    virtual bool overlapsAccessSensitive(uint64_t low, uint64_t high) const;

    // ---- logging ----
    void logInfo(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void logDetail(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // ---- state the later blocks and tests read ----
    bool regionEnabled() const { return regionEnabled_ != 0; }
    uint64_t regionBase() const { return regionBase_; }
    uint64_t regionSize() const { return regionSize_; }
    uint32_t allowedKinds() const { return allowedKinds_; }
    size_t heldRecords() const { return records_.size(); }
    size_t pendingOutputWords() const { return outputWords_.size(); }
    // The last trigger window (inverted while unset).
    void setLastTriggerWindow(uint64_t start, uint64_t end) {
        lastTriggerStart_ = start;
        lastTriggerEnd_ = end;
    }

    // The kind bits of an access; false when its beat size is not 0, 1, 2, 4 or 8 ... or a larger
    // power of two (such accesses are ignored by the hooks).
    static bool accessKinds(uint32_t direction, uint32_t beatSize, uint32_t& kinds);

private:
    friend class ExternalObserver;
    void log(int level, const char* format, va_list arguments) __attribute__((format(printf, 3, 0)));
    uint32_t setUpObserver(std::vector<uint64_t>& values, std::vector<uint32_t>& controlWords, bool wide);
    void hook(GteAccess& access, uint32_t attributes, uint32_t direction);
    // Queues an event unless the critical section holds it back; false when held back.
    bool queueEvent(uint32_t event);
    bool heldBack(uint32_t event) const;
    static void addressTriggerWindows(const EventGenerator& generator,
                                      std::vector<std::pair<uint64_t, uint64_t>>& windows);
    // Whether an address trigger of any generator, armed or not, watches part of [low, high].
    bool addressTriggersWatch(uint64_t low, uint64_t high) const;
    bool triggerMatches(const uint32_t trigger, uint64_t triggerAddress, bool isRead, uint64_t address,
                        uint32_t beatBits, uint32_t attributeFlags);

    TrickboxLogger* logger_ = nullptr;
    uint32_t verbosity_ = 0;
    bool hasOutsideSharedMaster_ = false;
    int32_t currentCore_ = -1;
    int32_t numberOfCores_ = 0;

    uint8_t modifiesData_ = 0;
    uint8_t accessCount_ = 0;
    std::deque<uint64_t> outputWords_;
    std::deque<access_sensitive_access> records_;
    uint8_t regionEnabled_ = 0;
    uint64_t regionBase_ = 0;
    uint64_t regionSize_ = 0;
    uint32_t allowedKinds_ = 0;
    uint64_t lastTriggerStart_ = 0xffffffffu;
    uint64_t lastTriggerEnd_ = 0xffffffffu;

    std::map<int32_t, EventGenerator> eventGenerators_;
    std::vector<uint32_t> criticalSectionEvents_;
    std::vector<uint32_t> pendingEvents_;
    std::map<uint32_t, DeferredEvent> deferredEvents_;
    uint8_t criticalSection_ = 0;
    uint8_t windowRevoke_ = 0;
    uint32_t assertedCoreMask_ = 0;

    std::array<std::unique_ptr<ProtectionRegion>, kProtectionRegions> regions_;
    std::array<uint8_t, kProtectionRegions> regionEnables_{};
    ProtectionFailureRecord failureRecord_;
    ExtendedIdTransform decoder_;
    std::ostream* diagnostics_ = nullptr;
    uint8_t rme_ = 0;
    uint32_t regionSizeFieldMask_ = 0x3e;
    std::function<void()> protectionArming_;
    std::vector<std::unique_ptr<ExternalObserver>> observers_;
    std::array<pv::TransactionGenerator*, kObserverMasters> observerMasters_{};
    int32_t observerVersion_ = 8;
};
