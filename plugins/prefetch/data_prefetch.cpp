/*
 * Detects small constant strides in a core's misses and prefetches ahead of them. Each access
 * first records a hit or miss in a bit history, then lets at most one stream issue an address, and
 * only a miss goes on to train the stride table, which starts streams. A hit on a remembered
 * prefetch extends the stream slot that issued it. The tables are empty until reset gives them
 * their sizes, so accesses before it have no effect. Parameter values travel from the factory
 * through the plug-in into each handler.
 */
#include "plugins/prefetch/data_prefetch.h"

#include <cstdlib>
#include <iostream>

namespace {

constexpr uint64_t kLineMask = ~uint64_t(63);
constexpr uint64_t kPageBits = 0xfff;
constexpr int64_t kMaxTrainingDistance = 192; // three lines

struct ParameterRow {
    uint32_t id;
    const char* name;
    uint32_t type;
    int64_t defaultValue;
    int64_t minimum;
    int64_t maximum;
    const char* description;
};

// The published parameters, in publication order.  The boolean carries minimum 1 and maximum 0 as
// stored.
const ParameterRow kParameters[] = {
    {ExampleDataPrefetcher::kHistoryLength, "history_length", ruravi::REBO_PARAM_INT, 12, 1, 63,
     "Length of history to maintain"},
    {ExampleDataPrefetcher::kHistoryThreshold, "history_threshold", ruravi::REBO_PARAM_INT, 3, 1, 63,
     "Number of historic misses before issuing pf"},
    {ExampleDataPrefetcher::kLfbEntries, "lfb_entries", ruravi::REBO_PARAM_INT, 8, 1, 1024,
     "Number of access streams to track"},
    {ExampleDataPrefetcher::kPfCount, "pf_count", ruravi::REBO_PARAM_INT, 4, 1, 1024,
     "Number of prefetch streams available"},
    {ExampleDataPrefetcher::kPfTrackerCount, "pf_tracker_count", ruravi::REBO_PARAM_INT, 100, 1, 1024,
     "Number of prefetches tracked for utility measurement"},
    {ExampleDataPrefetcher::kPfInitialNumber, "pf_initial_number", ruravi::REBO_PARAM_INT, 4, 1, 1024,
     "Initial number of prefetches to issue for new stream"},
    {ExampleDataPrefetcher::kMbsExpire, "mbs_expire", ruravi::REBO_PARAM_INT, 256, 1, 1024,
     "Lifetime for unused potential stride detection"},
    {ExampleDataPrefetcher::kPrefetchAllLevels, "prefetch_all_levels", ruravi::REBO_PARAM_BOOL, 0, 1, 0,
     "Prefetch to all cache levels"},
    {ExampleDataPrefetcher::kCluster, "cluster", ruravi::REBO_PARAM_INT, 0, 0, 7,
     "Cluster number to bind to"},
    {ExampleDataPrefetcher::kSubcluster, "subcluster", ruravi::REBO_PARAM_INT, 0, 0, 7,
     "Subcluster number to bind to"},
    {ExampleDataPrefetcher::kCores, "cores", ruravi::REBO_PARAM_INT, 0xffff, 0, 0xffff,
     "Bitmap of cores to bind to"},
};

// A table size as its published range allows: a value from the command line is not trusted to be
// one.
int64_t tableSize(int64_t value) {
    return value < 1 ? 1 : value > 1024 ? 1024 : value;
}

int popcount(uint64_t bits) {
    return __builtin_popcountll(bits);
}

} // namespace

// ---- handler -----------------------------------------------------------------------------------

ExampleDataPrefetcher::ExampleDataPrefetcher(DataPrefetchTarget* core, const std::string& label,
                                             const DataPrefetchValues& values)
    : core_(core), label_(label), choose_([](uint32_t count) { return uint32_t(std::rand()) % count; }) {
    cacheLevels_ = core_->getNumCacheLevels();
    const struct {
        uint32_t id;
        int64_t* field;
    } integers[] = {
        {kHistoryLength, &historyLength_},
        {kHistoryThreshold, &historyThreshold_},
        {kLfbEntries, &lfbEntries_},
        {kPfCount, &pfCount_},
        {kMbsExpire, &mbsExpire_},
        {kPfTrackerCount, &pfTrackerCount_},
        {kPfInitialNumber, &pfInitialNumber_},
    };
    for (const auto& integer : integers) {
        auto found = values.find(integer.id);
        if (found != values.end()) *integer.field = found->second.intValue;
    }
    auto allLevels = values.find(kPrefetchAllLevels);
    if (allLevels != values.end()) prefetchAllLevels_ = allLevels->second.intValue != 0;
    // At least one entry per table keeps the remainders in issue and track away from a zero
    // divisor and gives startStream a slot 0 to fall back on.
    lfbEntries_ = tableSize(lfbEntries_);
    pfCount_ = tableSize(pfCount_);
    pfTrackerCount_ = tableSize(pfTrackerCount_);
    // Keeps the newest historyLength_ outcomes: 12 gives 0xfff. The remainder holds the shift
    // below 64, since shifting a 64-bit value by 64 or more is undefined.
    historyMask_ = (uint64_t(1) << (uint64_t(historyLength_) % 64)) - 1;
}

void ExampleDataPrefetcher::finish() {
    std::cout << label_ << ": " << issued_ << " prefetches issued\n";
    std::cout << label_ << ": " << hits_ << " hits detected on recent prefetches\n";
}

// tracked_ holds indexes into streams_, so both are renewed together, and ring_ must empty along
// with tracked_. The access count, the miss history and the two printed counters carry on across a
// reset.
void ExampleDataPrefetcher::reset() {
    strides_.assign(size_t(lfbEntries_), StrideEntry());
    streams_.assign(size_t(pfCount_), Stream());
    roundRobin_ = 0;
    ring_.assign(size_t(pfTrackerCount_), TrackerSlot());
    tracked_.clear();
    ringPosition_ = 0;
}

void ExampleDataPrefetcher::shiftHistory(bool miss) {
    history_ = ((history_ << 1) | (miss ? 1 : 0)) & historyMask_;
}

// Issuing pauses while recent misses are too many: with a threshold of 3, a history of 0x007 still
// allows a prefetch and 0x00f does not.
bool ExampleDataPrefetcher::mayIssue() const {
    return popcount(history_) <= historyThreshold_;
}

void ExampleDataPrefetcher::access(uint32_t, uint32_t, uint64_t address, uint64_t context) {
    // Before the first reset the tables are empty: nothing is tracked yet.
    if (strides_.empty()) return;
    ++accesses_;
    if (core_->isPresent(address, context, DataPrefetchTarget::kAnyLevel)) {
        auto found = tracked_.find(address);
        if (found != tracked_.end()) {
            // Even an ended stream gets one more prefetch; it does not come back to life.
            streams_[found->second.stream].remaining += 1;
            hits_ += 1;
        }
        shiftHistory(false);
        if (mayIssue()) issue();
        return;
    }
    // Issuing comes before training, so a stream that this miss starts sends its first prefetch on
    // a later access at the earliest.
    shiftHistory(true);
    if (mayIssue()) issue();
    train(address, context);
}

// Needs three misses to find a stride: 0x1000 opens an entry, 0x1040 gives it stride 64, and
// 0x1080 confirms it and starts a stream whose first prefetch is 0x10c0. Matching goes by page and
// distance; a miss that no entry can use takes over an entry of its own.
void ExampleDataPrefetcher::train(uint64_t address, uint64_t context) {
    const uint64_t line = address & kLineMask;
    for (StrideEntry& entry : strides_)
        if (entry.valid && entry.strideValid && accesses_ - entry.lastUsed > uint64_t(mbsExpire_))
            entry.valid = entry.strideValid = false;

    bool trained = false, tracked = false;
    for (StrideEntry& entry : strides_) {
        // Both lines are multiples of 64, so within a page the XOR is at most 0xfc0, and from
        // another page it is at least 0x1000.
        if (!entry.valid || (line ^ entry.line) >= kPageBits) continue;
        const int64_t distance = int64_t(line - entry.line);
        if (distance == 0) {
            // A repeated miss on the same line teaches no stride, but it must keep the allocation
            // below from adding a second entry for that line.
            tracked = true;
            continue;
        }
        if (distance < -kMaxTrainingDistance || distance > kMaxTrainingDistance) continue;
        entry.line = line;
        entry.lastUsed = accesses_;
        const auto stride = int32_t(distance);
        if (!entry.strideValid) {
            entry.strideValid = true;
            entry.stride = stride;
        } else if (entry.stride == stride) {
            startStream(line, stride, entry.context);
        } else {
            // The line has already moved, so learning resumes from here: the next distance sets a
            // stride and the one after must confirm it.
            entry.strideValid = false;
        }
        trained = true;
    }
    if (trained || tracked) return;

    // Free entries go first, then the longest unused entry without a stride, and only when all
    // have strides a random one, so a line without a stride gives way before a learned stride
    // does.
    std::vector<uint32_t> invalid;
    for (uint32_t i = 0; i < strides_.size(); ++i)
        if (!strides_[i].valid) invalid.push_back(i);
    size_t chosen = strides_.size();
    if (!invalid.empty()) {
        chosen = invalid[choose_(uint32_t(invalid.size()))];
    } else {
        for (size_t i = 0; i < strides_.size(); ++i)
            if (!strides_[i].strideValid &&
                (chosen == strides_.size() || strides_[i].lastUsed < strides_[chosen].lastUsed))
                chosen = i;
        if (chosen == strides_.size()) chosen = choose_(uint32_t(strides_.size()));
    }
    StrideEntry& entry = strides_[chosen];
    entry.line = line;
    entry.context = context;
    entry.valid = true;
    entry.strideValid = false;
    entry.lastUsed = accesses_;
}

void ExampleDataPrefetcher::startStream(uint64_t line, int32_t stride, uint64_t context) {
    std::vector<uint32_t> inactive;
    for (uint32_t i = 0; i < streams_.size(); ++i)
        if (!streams_[i].active) inactive.push_back(i);
    size_t chosen = 0;
    if (!inactive.empty()) {
        chosen = inactive[choose_(uint32_t(inactive.size()))];
    } else {
        for (size_t i = 1; i < streams_.size(); ++i)
            if (streams_[i].lastIssue < streams_[chosen].lastIssue) chosen = i;
    }
    Stream& stream = streams_[chosen];
    stream.active = true;
    stream.base = line;
    stream.stride = stride;
    stream.next = line + int64_t(stride);
    stream.context = context;
    stream.created = stream.lastIssue = accesses_;
    stream.remaining = pfInitialNumber_;
}

// Sends one address from the first active stream at or after roundRobin_: with 4 streams and a
// start of 3 the order is 3, 0, 1, 2. The start moves on by one on each call, even when no stream
// was active.
void ExampleDataPrefetcher::issue() {
    const auto count = uint32_t(streams_.size());
    const uint32_t start = roundRobin_;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t index = (start + k) % count;
        Stream& stream = streams_[index];
        if (!stream.active) continue;
        const uint64_t address = stream.next;
        ++issued_;
        track(address, index);
        if (prefetchAllLevels_) {
            for (uint32_t level = 0; level < cacheLevels_; ++level)
                core_->prefetch(address, stream.context, level);
        } else {
            core_->prefetch(address, stream.context, DataPrefetchTarget::kAnyLevel);
        }
        stream.lastIssue = accesses_;
        stream.remaining -= 1;
        stream.next = address + int64_t(stream.stride);
        // The following address is tested, not the one just sent: with base 0x1f80 and stride 64,
        // sending 0x1fc0 leaves 0x2000, which is in another page, and the stream ends.
        if ((stream.next ^ stream.base) > kPageBits || stream.remaining == 0) stream.active = false;
        break;
    }
    roundRobin_ = (start + 1) % count;
}

void ExampleDataPrefetcher::track(uint64_t address, uint32_t stream) {
    if (tracked_.count(address)) return;
    TrackerSlot& slot = ring_[ringPosition_];
    // The overwritten slot's address must leave the map too, which keeps the map no larger than
    // the ring.
    if (slot.used) tracked_.erase(slot.address);
    slot.used = true;
    slot.address = address;
    tracked_[address] = Tracked{stream, accesses_};
    ringPosition_ = (ringPosition_ + 1) % ring_.size();
}

// ---- plug-in -----------------------------------------------------------------------------------

int64_t DataPrefetchPlugin::value(uint32_t id) {
    // An id without a value is stored and read as 0, not as its published default, so without a
    // kCores value no core is bound.
    auto found = values_.find(id);
    if (found == values_.end()) {
        ruravi::REBOParameterValue_t zero{};
        zero.parameterID = id;
        found = values_.emplace(id, zero).first;
    }
    return found->second.intValue;
}

bool DataPrefetchPlugin::isBoundTo(uint32_t cluster, uint32_t subcluster, uint32_t core) {
    const bool sameCluster = value(ExampleDataPrefetcher::kCluster) == int64_t(cluster);
    const bool sameSubcluster = value(ExampleDataPrefetcher::kSubcluster) == int64_t(subcluster);
    const uint64_t cores = uint64_t(value(ExampleDataPrefetcher::kCores));
    // Bit n of the map stands for core n: 0x5 binds cores 0 and 2. The remainder keeps the shift
    // below 64.
    return sameCluster && sameSubcluster && ((cores >> (core % 64)) & 1);
}

DataPrefetchHandlerInterface* DataPrefetchPlugin::createHandler(DataPrefetchTarget* core) {
    return new ExampleDataPrefetcher(core, label_, values_);
}

void DataPrefetchFactoryPlugin::buildParameterTable(std::vector<ruravi::REBOParameterInfo_t>& table) {
    for (const ParameterRow& row : kParameters)
        table.emplace_back(row.id, row.name, row.type, row.description, 0, row.minimum, row.maximum,
                           row.defaultValue, "");
}

DataPrefetchFactoryPlugin::DataPrefetchFactoryPlugin(const char* instanceName, uint32_t numValues,
                                                     const ruravi::REBOParameterValue_t* values)
    : vk::FactoryPlugin<DataPrefetchPluginInterface>(instanceName), label_(GetName()) {
    for (uint32_t i = 0; values && i < numValues; ++i)
        values_[values[i].parameterID] = values[i]; // the last of an id wins
}

DataPrefetchPluginInterface* DataPrefetchFactoryPlugin::create() {
    return new DataPrefetchPlugin(label_, values_);
}

namespace {
vk::GenericPluginFactory<DataPrefetchFactoryPlugin> g_factory;
} // namespace

// The factory is a static object, so the caller gets a pointer it must not delete.
extern "C" __attribute__((visibility("default"))) ruravi::CAInterface* DataPrefetch_GetCAInterface() {
    return &g_factory;
}
