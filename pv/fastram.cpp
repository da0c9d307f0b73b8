#include "pv/fastram.h"

#include "framework/component/page_memory.h"
#include "framework/component/process_singleton.h"
#include "framework/util/environment.h"
#include "framework/util/os.h"
#include "framework/util/string_conversions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace FastRAM {

static_assert(sizeof(Slab) == 133184, "slab record layout");
static_assert(sizeof(BusMaster) == 151520, "registry size of \"FastRAM\"");

namespace {

constexpr uint64_t kNone = 0;

void storageError(const char* text) {
    std::fprintf(stderr, "FastRAM: ERROR in Storage - %s\n", text);
}

unsigned long high(uint64_t a) {
    return (unsigned long)(a >> 32);
}
unsigned long low(uint64_t a) {
    return (unsigned long)(a & 0xFFFFFFFFu);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

const char* scanHex(const char* text, uint64_t* value) {
    const char* p = text;
    while (isBlank(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // A "0x" without a hex digit after it still reads as the number 0 (as glibc does).
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        if (hexDigit(p[2]) < 0) {
            *value = 0;
            return p + 2;
        }
        p += 2;
    }
    if (hexDigit(*p) < 0) return nullptr;
    uint64_t v = 0;
    bool overflow = false;
    for (int d; (d = hexDigit(*p)) >= 0; ++p) {
        if (v >> 60) overflow = true;
        v = v << 4 | uint64_t(d);
    }
    // An overflow reads as all ones whatever the sign, as strtoul gives it.
    *value = overflow ? ~uint64_t(0) : negative ? uint64_t(0) - v : v;
    return p;
}

// ---- Configuration record ----

FastRAMConfig::FastRAMConfig() {
    std::memset(fileName, 0, sizeof fileName);
    enabled = 0;
    std::string value;
    VLEnvironmentVariables::try_get_env("VELORA_FASTRAM", value);
    configureFrom(value);
}

void FastRAMConfig::configureFrom(const std::string& value) {
    std::memset(fileName, 0, sizeof fileName);
    enabled = 0;
    if (value.empty()) return;
    bool unknown = false;
    const bool on = vk::stringToBool(value, &unknown);
    if (!unknown && !on) return;
    const std::string name = unknown ? value : std::string("FastRAM.cfg");
    std::strncpy(fileName, name.c_str(), 4096);
    fileName[4096] = '\0';
    enabled = 1;
}

FastRAMConfig* getConfig() {
    // The record is the object table's: what this copy looked up is kept only while the process
    // uses that same table, so a use before a move to another table (as tests make) leaves no
    // stale answer behind.
    static std::mutex lock;
    static std::string key;
    static std::vector<std::unique_ptr<ProcessSingleton::Pointer<FastRAMConfig>>> handles;
    std::string registryMode;
    VLEnvironmentVariables::try_get_env("VELORA_USE_SINGLETON_REGISTRY", registryMode);
    const std::string current = registryMode + '\n' + ProcessSingleton::directoryName();
    std::lock_guard<std::mutex> guard(lock);
    if (handles.empty() || current != key) {
        // Earlier handles stay: records they reference may still be in use.
        handles.emplace_back(new ProcessSingleton::Pointer<FastRAMConfig>());
        handles.back()->acquire("FastRAMConfig", sizeof(FastRAMConfig));
        key = current;
    }
    return handles.back()->get();
}

void GlobalMonitorConfig::print(FILE* stream, const char* prefix) const {
    auto line = [&](const char* name, const std::string& value) {
        std::fprintf(stream, "%s%-47s= %s\n", prefix, name, value.c_str());
    };
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    line("number_of_monitors", std::to_string(numberOfMonitors));
    line("match_secure_state", flag(matchSecureState));
    line("match_access_width", flag(matchAccessWidth));
    line("apply_access_width_criteria_to_non_excl_stores", flag(applyAccessWidthCriteriaToNonExclStores));
    line("clear_on_stex_success", flag(clearOnStexSuccess));
    line("clear_on_stex_address_mismatch", flag(clearOnStexAddressMismatch));
    line("clear_on_store_from_same_master", flag(clearOnStoreFromSameMaster));
    line("clear_on_atomic_from_same_master", flag(clearOnAtomicFromSameMaster));
    line("log2_granule_size", std::to_string(log2GranuleSize));
}

// ---- Direct users ----

DMI::Master::~Master() {
    if (container) container->remove(this);
    delete notification;
}

// ---- Slab ----

Slab::Slab(uint8_t* memory, bool threadSafe) : memory_(memory), threadSafe_(threadSafe) {
    std::memset(lists_, 0, sizeof lists_);
    std::memset(&mutex_, 0, sizeof mutex_);
    std::memset(claimed_, 0, sizeof claimed_);
}

void Slab::unlink(DMI::Master* e) {
    if (e->prev)
        e->prev->next = e->next;
    else
        lists_[e->pageIndex] = e->next;
    if (e->next) e->next->prev = e->prev;
    e->container = nullptr;
    e->next = e->prev = nullptr;
}

void Slab::remove(DMI::Master* element) {
    if (!element->container) return;
    lock();
    unlink(element);
    unlock();
}

void Slab::unlinkAll() {
    for (uint64_t page = 0; page < kPagesPerSlab; ++page)
        while (DMI::Master* e = lists_[page])
            unlink(e);
}

void Slab::unlinkAllAndDelete() {
    unlinkAll();
    this->~Slab();
    vk::unmapMemory(this, sizeof(Slab));
}

void Slab::claimPage(uint64_t offset, uint64_t pageBase, DMI::Master* reader) {
    const uint64_t page = offset >> kPageBits;
    lock();
    if (!claimed(page)) {
        for (DMI::Master* m = lists_[page]; m; m = m->next)
            m->claimNotify(pageBase, kPageSize);
        claimed_[page / 64] |= uint64_t(1) << (page % 64);
    }
    if (!reader->container) {
        reader->container = this;
        reader->pageIndex = page;
        reader->prev = nullptr;
        reader->next = lists_[page];
        if (reader->next) reader->next->prev = reader;
        lists_[page] = reader;
    }
    unlock();
}

void Slab::writePage(uint64_t offset, uint64_t pageBase, bool dropNotifications, DMI::Master* skip) {
    const uint64_t page = offset >> kPageBits;
    lock();
    if (claimed(page)) {
        // A user may leave the list while it is told; take the next link first.
        for (DMI::Master *m = lists_[page], *next; m; m = next) {
            next = m->next;
            m->revokeRange(pageBase, kPageSize);
        }
        claimed_[page / 64] &= ~(uint64_t(1) << (page % 64));
    }
    if (dropNotifications) {
        for (DMI::Master* m = lists_[page]; m; m = m->next) {
            if (m == skip || !m->notification) continue;
            delete m->notification;
            m->notification = nullptr;
        }
    }
    unlock();
}

// ---- The store ----

void BusMaster::init() {
    threadSafe_ = 1;
    std::memset(&storeMutex_, 0, sizeof storeMutex_);
    std::memset(slabEnabled_, 0, sizeof slabEnabled_);
    std::memset(slabs_, 0, sizeof slabs_);
    std::memset(slabCreated_, 0, sizeof slabCreated_);
    std::memset(aliases_, 0, sizeof aliases_);
    parsed_ = trace_ = bannerPrinted_ = allocateRAM_ = 0;
    reserved_ = 1;
    monitorConfig_ = GlobalMonitorConfig();
    monitorLocking_ = 1;
    std::memset(&monitorMutex_, 0, sizeof monitorMutex_);
    monitorCount_ = 0;
    std::memset(monitors_, 0, sizeof monitors_);
    masterIdCount_ = 0;
    std::memset(masterIds_, 0, sizeof masterIds_);
    traceCopy_ = 0;
    globalMonitorOverride_ = 0;
}

BusMaster::BusMaster() {
    init();
    const FastRAMConfig* config = getConfig();
    if (!config->fileName[0]) throw ConfigurationError("FastRAM: ERROR - Configuration file name should not be empty.");
    try {
        readFile(config->fileName);
    } catch (...) {
        destroySlabs();
        throw;
    }
}

BusMaster::BusMaster(const char* configFile) {
    init();
    if (!configFile || !configFile[0])
        throw ConfigurationError("FastRAM: ERROR - Configuration file name should not be empty.");
    try {
        readFile(configFile);
    } catch (...) {
        destroySlabs();
        throw;
    }
}

BusMaster::~BusMaster() {
    if (traceCopy_) std::printf("FastRAM: DESTRUCT\n");
    destroySlabs();
}

void BusMaster::destroySlabs() {
    for (uint64_t i = 0; i < kSlabCount; ++i) {
        if (!(slabCreated_[i / 64] >> (i % 64) & 1)) continue;
        Slab* slab = slabs_[i];
        // Platform memory belongs to the platform; only memory the store mapped goes back.
        if (allocateRAM_) vk::unmapMemory(slab->memory(), kSlabSize);
        slab->unlinkAllAndDelete();
        slabCreated_[i / 64] &= ~(uint64_t(1) << (i % 64));
    }
    std::memset(slabs_, 0, sizeof slabs_);
}

void BusMaster::readFile(const char* fileName) {
    // Only a regular file: the open of a FIFO would wait for a writer, a device may never end.
    std::string why;
    FILE* file = fs::openRegularFile(fileName, why);
    if (!file) throw ConfigurationError(std::string("FastRAM: ERROR - Could not open '") + fileName + "': " + why);
    const bool ok = parseConfig(file);
    // fgets ends at a failed read as at the end of the file: what came before is no whole configuration.
    const int readError = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (readError != 0)
        throw ConfigurationError(std::string("FastRAM: ERROR - Could not read '") + fileName +
                                 "': " + std::strerror(readError));
    if (!ok) throw ConfigurationError(std::string("FastRAM: ERROR - configuration failure in '") + fileName + "'");
}

bool BusMaster::parseConfig(FILE* file) {
    char line[kLineBytes];
    unsigned long number = 0;
    unsigned failed = 0;
    while (std::fgets(line, sizeof line, file)) {
        ++number;
        if (!parseLine(line, number) && ++failed == kMaxFailedLines) {
            std::fprintf(stderr, "FastRAM: ERROR - %u lines failed, the rest is not read\n", failed);
            break;
        }
    }
    parsed_ = 1;
    return failed == 0;
}

bool BusMaster::parseLine(const char* line, unsigned long number) {
    const char code = line[0];
    // The numbers of a line, read as by " %lx %lx ..."; a line without them fails rather than
    // acting on values nobody gave.
    auto numbers = [&](uint64_t* values, int count) {
        const char* p = line + 1;
        for (int i = 0; i < count; ++i) {
            p = p ? scanHex(p, &values[i]) : nullptr;
            if (!p) {
                std::fprintf(stderr,
                             "FastRAM: ERROR - Line %lu, Expected %d hexadecimal numbers after '%c'\n",
                             number, count, code);
                return false;
            }
        }
        return true;
    };
    uint64_t v[3];
    switch (code) {
    case '#':
        return true;
    case '+':
    case '-':
        return numbers(v, 2) && addRange(v[0], v[1], code == '+');
    case '=':
        return numbers(v, 3) && addAlias(v[0], v[1], v[2]);
    case 'A':
        allocateRAM_ = 1;
        if (traceCopy_) std::printf("FastRAM: %s\n", "Allocate RAM");
        return true;
    case 'D':
        allocateRAM_ = 0;
        if (traceCopy_) std::printf("FastRAM: %s\n", "Use platform DMI");
        return true;
    case 'M': {
        const char* p = line + 1;
        while (*p == ' ' || *p == '\t' || *p == '\n')
            ++p;
        size_t n = std::strcspn(p, " \t\n");
        if (n == 0) {
            std::fprintf(stderr, "FastRAM: ERROR - Line %lu, Expected a master id after 'M'\n", number);
            return false;
        }
        const std::string id(p, n);
        if (traceCopy_) {
            if (id == "ALL")
                std::printf("FastRAM: Enable ALL masters\n");
            else
                std::printf("FastRAM: Enable masters with an id containing '%s'\n", id.c_str());
        }
        if (masterIdCount_ >= kMaxMasterIds) {
            std::fprintf(stderr, "FastRAM: ERROR - too many master ids\n");
            return false;
        }
        std::strncpy(masterIds_[masterIdCount_], id.c_str(), kMasterIdBytes - 1);
        masterIds_[masterIdCount_][kMasterIdBytes - 1] = '\0';
        ++masterIdCount_;
        return true;
    }
    case 'Q':
        setTrace(false);
        return true;
    case 'S':
        if (traceCopy_) std::printf("FastRAM: Configured for single-threaded use only\n");
        threadSafe_ = 0;
        monitorLocking_ = 0;
        return true;
    case 'T':
        setTrace(true);
        return true;
    case 'g':
        std::printf("FastRAM: WARNING: Global monitor configuration may not match IP being modelled.\n");
        globalMonitorOverride_ = 1;
        return true;
    default:
        std::fprintf(stderr, "FastRAM: ERROR - Line %lu, Unrecognised code '%c'\n", number, code);
        return false;
    }
}

bool BusMaster::addRange(uint64_t base, uint64_t size, bool enable) {
    if (base % kSlabSize) {
        storageError("range base must be aligned to slab size");
        return false;
    }
    if (size % kSlabSize) {
        storageError("range size must be aligned to slab size");
        return false;
    }
    if (size == 0) {
        storageError("range cannot be empty");
        return false;
    }
    if (base > kAddressSpace - 1) {
        storageError("range base outside of address space size");
        return false;
    }
    const uint64_t last = base + size - 1;
    if (last >= kAddressSpace || last < base) {
        storageError("range size outside of address space size");
        return false;
    }
    storeLock();
    bool changed = false;
    for (uint64_t i = base / kSlabSize; i <= last / kSlabSize; ++i) {
        changed |= slabEnabled_[i] != uint8_t(enable);
        slabEnabled_[i] = enable;
    }
    if (changed && traceCopy_)
        std::printf("FastRAM: %s range 0x%02lx_%08lx...%02lx_%08lx\n", enable ? "Add" : "Remove", high(base),
                    low(base), high(last), low(last));
    storeUnlock();
    return true;
}

bool BusMaster::addAlias(uint64_t base1, uint64_t base2, uint64_t size) {
    if (base1 % kSlabSize || base2 % kSlabSize) {
        storageError("aliased range bases must be aligned to slab size");
        return false;
    }
    if (size % kSlabSize) {
        storageError("aliased range size must be aligned to slab size");
        return false;
    }
    const uint64_t count = size / kSlabSize;
    const uint64_t first1 = base1 / kSlabSize, first2 = base2 / kSlabSize;
    if (first1 > kSlabCount || first2 > kSlabCount || count > kSlabCount || first1 + count > kSlabCount ||
        first2 + count > kSlabCount) {
        storageError("aliased range overflows address space size");
        return false;
    }
    const uint64_t lower = first1 < first2 ? first1 : first2;
    const uint64_t higher = first1 < first2 ? first2 : first1;
    if (count == 0 || lower == higher || lower + count > higher) {
        storageError("aliased ranges cannot be empty, equal or overlapping");
        return false;
    }
    addRange(base1, size, true);
    addRange(base2, size, true);
    storeLock();
    for (Alias& a : aliases_) {
        if (a.count == 0) {
            a = {lower, higher, count};
            if (traceCopy_) {
                const uint64_t last1 = base1 + size - 1, last2 = base2 + size - 1;
                std::printf(
                    "FastRAM: Alias range 0x%02lx_%08lx...%02lx_%08lx <=> 0x%02lx_%08lx...%02lx_%08lx\n",
                    high(base1), low(base1), high(last1), low(last1), high(base2), low(base2), high(last2),
                    low(last2));
            }
            storeUnlock();
            return true;
        }
        if (a.lower == lower && a.higher == higher && a.count == count) {
            storeUnlock();
            return true;
        }
    }
    storeUnlock();
    storageError("alias range table full");
    return false;
}

void BusMaster::setTrace(bool on) {
    if (uint8_t(on) == trace_) return;
    if (trace_) std::printf("FastRAM: Trace disabled\n");
    trace_ = traceCopy_ = on;
    if (!on) return;
    if (!bannerPrinted_) {
        std::printf("FastRAM: CONSTRUCTED\n");
        std::printf("FastRAM: Address space size = %zu bits\n", size_t(kAddressBits));
        std::printf("FastRAM: Slab size          = %zu Mb\n", size_t(kSlabSize >> 20));
        std::printf("FastRAM: Page size          = %zu kb\n", size_t(kPageSize >> 10));
        bannerPrinted_ = 1;
    }
    std::printf("FastRAM: Singleton size     = %zu kb\n", sizeof(BusMaster) >> 10);
    std::printf("FastRAM: Default GlobalMonitor configuration...\n");
    monitorConfig_.print(stdout, "FastRAM:   GlobalMonitor.");
}

bool BusMaster::servesRange(uint64_t address, uint64_t length) const {
    if (address >= kAddressSpace || !slabEnabled_[address >> kSlabBits]) return false;
    if (length == 0) return true;
    const uint64_t last = address + length - 1;
    return last >= address && (last >> kSlabBits) == (address >> kSlabBits);
}

bool BusMaster::selectsMaster(const std::string& name) const {
    for (size_t i = 0; i < masterIdCount_; ++i) {
        const char* id = masterIds_[i];
        if (std::strcmp(id, "ALL") == 0 || name.find(id) != std::string::npos) return true;
    }
    return false;
}

Slab* BusMaster::getSlab(uint64_t address, DMI::Master* master) {
    const uint64_t index = address >> kSlabBits;
    if (index >= kSlabCount) return nullptr;
    if (Slab* s = __atomic_load_n(&slabs_[index], __ATOMIC_ACQUIRE)) return s;

    storeLock();
    if (Slab* s = slabs_[index]) {
        storeUnlock();
        return s;
    }
    void* record = vk::mapMemory(sizeof(Slab), 2);
    if (!record) {
        storeUnlock();
        storageError("failed to gain DMI");
        return nullptr;
    }
    const uint64_t base = index << kSlabBits;
    if (traceCopy_)
        std::printf("FastRAM: Get DMI for %010lx[0x%lx]\n", (unsigned long)base, (unsigned long)kSlabSize);
    uint8_t* memory = nullptr;
    if (allocateRAM_) {
        memory = static_cast<uint8_t*>(vk::mapMemory(kSlabSize, 2));
        if (memory && traceCopy_)
            std::printf("FastRAM: Allocated memory => %p\n", static_cast<void*>(memory));
    } else {
        storeUnlock();
        memory = master ? master->getHostPointer(base, kSlabSize) : nullptr;
        storeLock();
        if (Slab* other = slabs_[index]) {
            vk::unmapMemory(record, sizeof(Slab));
            storeUnlock();
            return other;
        }
        if (memory && traceCopy_)
            std::printf("FastRAM: Got platform DMI => %p\n", static_cast<void*>(memory));
    }
    if (!memory) {
        vk::unmapMemory(record, sizeof(Slab));
        storeUnlock();
        storageError("failed to gain DMI");
        return nullptr;
    }
    Slab* slab = ::new (record) Slab(memory, threadSafe_ != 0);
    slabCreated_[index / 64] |= uint64_t(1) << (index % 64);
    if (traceCopy_)
        std::printf("FastRAM: Slab ready 0x%010lx...%010lx\n", (unsigned long)base,
                    (unsigned long)(base + kSlabSize - 1));
    for (const Alias& a : aliases_) {
        if (a.count == 0) continue;
        if (index >= a.lower && index < a.lower + a.count)
            slabs_[index - a.lower + a.higher] = slab;
        else if (index >= a.higher && index < a.higher + a.count)
            slabs_[index - a.higher + a.lower] = slab;
    }
    __atomic_store_n(&slabs_[index], slab, __ATOMIC_RELEASE);
    storeUnlock();
    return slab;
}

bool BusMaster::setMonitor(uint64_t first, uint64_t last, const void* owner, uint32_t masterId,
                           bool nonSecure) {
    if (monitorLocking_) pthread_mutex_lock(&monitorMutex_);
    bool set = false;
    for (MonitorEntry& e : monitors_) {
        if (e.valid) continue;
        e = MonitorEntry{first, last, owner, masterId, 1, uint8_t(nonSecure), {0, 0}, kNone};
        __atomic_add_fetch(&monitorCount_, 1, __ATOMIC_ACQ_REL);
        set = true;
        break;
    }
    if (monitorLocking_) pthread_mutex_unlock(&monitorMutex_);
    return set;
}

bool BusMaster::clearMonitors(uint64_t first, uint64_t last) {
    if (monitorLocking_) pthread_mutex_lock(&monitorMutex_);
    bool cleared = false;
    // An entry watches whole granules: a write anywhere in its granule hits it.
    const uint64_t mask = monitorConfig_.granuleMask;
    for (MonitorEntry& e : monitors_) {
        if (!e.valid) continue;
        if ((first & mask) > (e.last | ~mask) || (last | ~mask) < (e.first & mask)) continue;
        e.valid = 0;
        __atomic_sub_fetch(&monitorCount_, 1, __ATOMIC_ACQ_REL);
        cleared = true;
    }
    if (monitorLocking_) pthread_mutex_unlock(&monitorMutex_);
    return cleared;
}

} // namespace FastRAM

namespace pv {

bool isFastRAMEnabled() {
    return FastRAM::getConfig()->enabled != 0;
}

} // namespace pv
