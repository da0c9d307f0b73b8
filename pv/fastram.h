#pragma once
// FastRAM: an optional, process-wide store of directly accessible memory shared by every model
// library of the process.  A 40-bit physical space is cut into 64 MiB slabs of 4 KiB pages; a
// configuration file says which slabs the store serves, which ranges alias, which bus masters use
// it and where slab memory comes from.  The two records live in the process singleton registry, so
// their layouts are a binary interface between libraries: every field, size and padding is fixed.

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace FastRAM {

constexpr uint32_t kAddressBits = 40;
constexpr uint64_t kAddressSpace = uint64_t(1) << kAddressBits;
constexpr uint32_t kSlabBits = 26;
constexpr uint64_t kSlabSize = uint64_t(1) << kSlabBits;
constexpr uint64_t kSlabCount = kAddressSpace / kSlabSize;
constexpr uint32_t kPageBits = 12;
constexpr uint64_t kPageSize = uint64_t(1) << kPageBits;
constexpr uint64_t kPagesPerSlab = kSlabSize / kPageSize;
constexpr size_t kMaxAliases = 8;
constexpr size_t kMaxMasterIds = 16;
constexpr size_t kMasterIdBytes = 64;
constexpr size_t kLineBytes = 256; // 255 characters and the NUL

// The switch and the configuration file name, set from VELORA_FASTRAM (or by the host).
struct FastRAMConfig {
    FastRAMConfig();
    // Fills the record from the text of VELORA_FASTRAM (empty when unset).
    void configureFrom(const std::string& value);

    char fileName[4097];
    uint8_t enabled;
};
static_assert(sizeof(FastRAMConfig) == 4098, "registry size of \"FastRAMConfig\"");

// The process's configuration record (registry object "FastRAMConfig", created on first use).
FastRAMConfig* getConfig();

struct GlobalMonitorConfig {
    uint32_t numberOfMonitors = 16;
    bool matchSecureState = true;
    bool matchAccessWidth = false;
    bool applyAccessWidthCriteriaToNonExclStores = true;
    bool clearOnStexSuccess = true;
    bool clearOnStexAddressMismatch = true;
    bool clearOnStoreFromSameMaster = false;
    bool clearOnAtomicFromSameMaster = true;
    uint32_t log2GranuleSize = 6;
    uint64_t granuleMask = ~uint64_t(0x3F);

    void print(FILE* stream, const char* prefix) const;
};
static_assert(sizeof(GlobalMonitorConfig) == 24, "monitor settings layout");

// One entry of the global exclusive monitor: the granule it watches and who set it.
struct MonitorEntry {
    uint64_t first;
    uint64_t last;
    const void* owner;
    uint32_t masterId;
    uint8_t valid;
    uint8_t nonSecure;
    uint8_t padding[2];
    uint64_t reserved;
};
static_assert(sizeof(MonitorEntry) == 40, "monitor entry layout");

class Slab;

namespace CallBack {
// What the store asks of a direct user of slab memory.
class DMIManagement {
public:
    virtual ~DMIManagement() = default;
    // Host memory for [base, base + size) from the user's own bus path, or null.
    virtual uint8_t* getHostPointer(uint64_t /*base*/, uint64_t /*size*/) { return nullptr; }
    // Another user wrote the page: host pointers into it must be dropped.
    virtual void revokeRange(uint64_t /*pageBase*/, uint64_t /*size*/) {}
    // Another user claimed the page.
    virtual void claimNotify(uint64_t /*pageBase*/, uint64_t /*size*/) {}
};
} // namespace CallBack

namespace DMI {
// An event notification a user holds (for the global monitor); deleted when a write through the
// store clears a monitor on a page the user reads.
class Notification {
public:
    virtual ~Notification() = default;
};

// A direct user of slab memory: on at most one page list at a time.
class Master : public CallBack::DMIManagement {
public:
    Master() = default;
    // Leaves its page list.
    ~Master() override;
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;

    bool onList() const { return container != nullptr; }

    Slab* container = nullptr;
    Master* next = nullptr;
    Master* prev = nullptr;
    uint64_t pageIndex = 0;
    Notification* notification = nullptr;
};
} // namespace DMI

// One 64 MiB slab: its memory, the direct users of each page and the pages' claimed bits.  Lives
// in an anonymous mapping.
class Slab {
public:
    Slab(uint8_t* memory, bool threadSafe);
    virtual void remove(DMI::Master* element);
    virtual void unlinkAll();
    virtual void unlinkAllAndDelete();
    virtual ~Slab() = default;

    uint8_t* memory() const { return memory_; }
    DMI::Master* pageList(uint64_t page) const { return lists_[page]; }
    bool claimed(uint64_t page) const { return claimed_[page / 64] >> (page % 64) & 1; }

    // A claiming read of the page of `address` (slab offset): announces the claim to the page's
    // users when the page was unclaimed, and puts the reader on the list unless it is on one.
    void claimPage(uint64_t offset, uint64_t pageBase, DMI::Master* reader);
    // A write through the store: a claimed page's users are told to drop their pointers.
    // `skip` (the writer) keeps its notification when `dropNotifications` is set.
    void writePage(uint64_t offset, uint64_t pageBase, bool dropNotifications, DMI::Master* skip);

private:
    void lock() {
        if (threadSafe_) pthread_mutex_lock(&mutex_);
    }
    void unlock() {
        if (threadSafe_) pthread_mutex_unlock(&mutex_);
    }
    void unlink(DMI::Master* element);

    DMI::Master* lists_[kPagesPerSlab];
    uint8_t* memory_;
    uint8_t threadSafe_;
    pthread_mutex_t mutex_;
    uint64_t claimed_[kPagesPerSlab / 64];
};

// A configuration that cannot be used; the failing lines have reported themselves on standard error.
class ConfigurationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The store itself (registry object "FastRAM").
class BusMaster {
public:
    // A file of this many failing lines is read no further (a binary file is one failure a line).
    static constexpr unsigned kMaxFailedLines = 20;

    // Reads the configuration file named by getConfig(); a missing name, a file that is no readable
    // regular file or a failing line throws ConfigurationError.  The store is built under the process
    // singletons' lock: an exit from here would wait for that lock for good.
    BusMaster();
    // The same with an explicit file name.
    explicit BusMaster(const char* configFile);
    // Construction values only, no file: the caller parses configuration text itself.
    struct Unconfigured {};
    explicit BusMaster(Unconfigured) { init(); }
    // Releases the slabs it created.
    ~BusMaster();
    BusMaster(const BusMaster&) = delete;
    BusMaster& operator=(const BusMaster&) = delete;

    // Parses configuration text from `file` (named `name` in messages).  Returns false when a line
    // failed; every failing line has reported itself.  Stops after kMaxFailedLines failing lines.
    bool parseConfig(FILE* file);

    bool addRange(uint64_t base, uint64_t size, bool enable);
    bool addAlias(uint64_t base1, uint64_t base2, uint64_t size);
    void setTrace(bool on);
    // The slab of `address`, created on first use; null when no memory could be had.  The address
    // must lie below 2^40 in an enabled slab.
    Slab* getSlab(uint64_t address, DMI::Master* master);

    // Whether [address, address + length - 1] lies in one enabled slab (length 0: the address).
    bool servesRange(uint64_t address, uint64_t length) const;
    bool slabEnabled(uint64_t index) const { return index < kSlabCount && slabEnabled_[index]; }
    bool trace() const { return traceCopy_ != 0; }
    bool allocateRAM() const { return allocateRAM_ != 0; }
    bool threadSafe() const { return threadSafe_ != 0; }
    bool parsed() const { return parsed_ != 0; }
    bool globalMonitorOverride() const { return globalMonitorOverride_ != 0; }
    size_t masterIdCount() const { return masterIdCount_; }
    const char* masterId(size_t i) const { return masterIds_[i]; }
    // Whether the store serves a master of this name ("ALL", or an id inside the name).
    bool selectsMaster(const std::string& name) const;
    const GlobalMonitorConfig& monitorConfig() const { return monitorConfig_; }
    struct Alias {
        uint64_t lower;
        uint64_t higher;
        uint64_t count;
    };
    const Alias& alias(size_t i) const { return aliases_[i]; }

    // Clears the monitor entries that [first, last] hits; true when one was cleared.
    bool clearMonitors(uint64_t first, uint64_t last);
    uint64_t monitorCount() const { return __atomic_load_n(&monitorCount_, __ATOMIC_ACQUIRE); }
    // Sets a monitor entry over [first, last]; false when the table is full.
    bool setMonitor(uint64_t first, uint64_t last, const void* owner, uint32_t masterId, bool nonSecure);

private:
    void init();
    void readFile(const char* fileName);
    bool parseLine(const char* line, unsigned long number);
    void storeLock() {
        if (threadSafe_) pthread_mutex_lock(&storeMutex_);
    }
    void storeUnlock() {
        if (threadSafe_) pthread_mutex_unlock(&storeMutex_);
    }
    void destroySlabs();

    uint8_t threadSafe_;
    pthread_mutex_t storeMutex_;
    uint8_t slabEnabled_[kSlabCount];
    Slab* slabs_[kSlabCount];
    uint64_t slabCreated_[kSlabCount / 64];
    Alias aliases_[kMaxAliases];
    uint8_t parsed_;
    uint8_t trace_;
    uint8_t bannerPrinted_;
    uint8_t allocateRAM_;
    [[maybe_unused]] uint8_t padding_[4]; // part of the shared layout
    uint8_t reserved_;
    GlobalMonitorConfig monitorConfig_;
    uint8_t monitorLocking_;
    pthread_mutex_t monitorMutex_;
    uint64_t monitorCount_;
    MonitorEntry monitors_[16];
    uint64_t masterIdCount_;
    char masterIds_[kMaxMasterIds][kMasterIdBytes];
    uint8_t traceCopy_;
    uint8_t globalMonitorOverride_;
};

static_assert(sizeof(pthread_mutex_t) == 40, "the shared records hold 40-byte POSIX mutexes");

// Reads "%lx" as glibc's scanf does: blanks, an optional sign, an optional 0x, hex digits
// (saturating at the largest value; a minus sign negates).  Returns the position after the number,
// or null when no digit was read.
const char* scanHex(const char* text, uint64_t* value);

} // namespace FastRAM

namespace pv {
// Whether the process-wide FastRAM configuration is enabled.
bool isFastRAMEnabled();
} // namespace pv
