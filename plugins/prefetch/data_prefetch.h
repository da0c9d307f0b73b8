#pragma once
// The data prefetch plug-in ("DataPrefetch"): it hands the cores a factory of
// DataPrefetchPluginInterface; a core bound to the plug-in gets an ExampleDataPrefetcher, which
// detects small constant strides within a 4 KiB page from the core's misses and asks the core to
// prefetch the next lines of a few streams.

#include "plugins/builtin/generic_plugin.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

// The core's prefetch target.  The defaults are what a core that does not implement an operation
// answers.
class DataPrefetchTarget {
public:
    static constexpr uint32_t kAnyLevel = 0xffff;

    virtual ~DataPrefetchTarget() = default;
    virtual uint32_t getNumCacheLevels() { return 0; }
    virtual bool isPresent(uint64_t /*address*/, uint64_t /*context*/, uint32_t /*level*/) { return false; }
    virtual void prefetch(uint64_t /*address*/, uint64_t /*context*/, uint32_t /*level*/) {}
};

// What a core calls on each data access; the core owns it.
class DataPrefetchHandlerInterface {
public:
    virtual void finish() = 0;
    virtual void reset() = 0;
    // The first two words are the core's; the prefetcher does not use them.
    virtual void access(uint32_t first, uint32_t second, uint64_t address, uint64_t context) = 0;
    virtual ~DataPrefetchHandlerInterface() = default;
};

class DataPrefetchPluginInterface {
public:
    static constexpr const char* kInterfaceName = "DataPrefetchPluginInterface";

    virtual ~DataPrefetchPluginInterface() = default;
    virtual bool isBoundTo(uint32_t cluster, uint32_t subcluster, uint32_t core) = 0;
    // A new handler for the core's target; the core owns it.
    virtual DataPrefetchHandlerInterface* createHandler(DataPrefetchTarget* core) = 0;
};

// The handler defaults: finish destroys it, reset and access do nothing.
class DataPrefetchHandler : public virtual DataPrefetchHandlerInterface {
public:
    void finish() override { delete this; }
    void reset() override {}
    void access(uint32_t, uint32_t, uint64_t, uint64_t) override {}
};

// The plug-in's values by parameter id.
using DataPrefetchValues = std::map<uint32_t, ruravi::REBOParameterValue_t>;

class ExampleDataPrefetcher : public DataPrefetchHandler {
public:
    // Picks one of `count` candidates (count > 0): an index below count.
    using Chooser = std::function<uint32_t(uint32_t count)>;

    ExampleDataPrefetcher(DataPrefetchTarget* core, const std::string& label,
                          const DataPrefetchValues& values);

    // Prints the prefetches issued and the hits on recent prefetches; the prefetcher stays.
    void finish() override;
    // Gives the tables their sizes, all entries unused.
    void reset() override;
    void access(uint32_t first, uint32_t second, uint64_t address, uint64_t context) override;

    // The random choices (rand by default).
    void setChooser(Chooser chooser) { choose_ = std::move(chooser); }

    struct StrideEntry {
        uint64_t line = 0;
        int32_t stride = 0;
        bool valid = false;
        bool strideValid = false;
        uint64_t lastUsed = 0;
        uint64_t context = 0;
    };
    struct Stream {
        bool active = false;
        uint64_t base = 0;
        int64_t remaining = 0;
        uint64_t next = 0;
        int32_t stride = 0;
        uint64_t created = 0;
        uint64_t lastIssue = 0;
        uint64_t context = 0;
    };
    const std::vector<StrideEntry>& strideTable() const { return strides_; }
    const std::vector<Stream>& streams() const { return streams_; }
    uint64_t prefetchesIssued() const { return issued_; }
    uint64_t hitsDetected() const { return hits_; }
    uint64_t history() const { return history_; }

    // The published parameter ids.
    enum : uint32_t {
        kCluster = 0,
        kSubcluster = 1,
        kCores = 2,
        kHistoryLength = 9973,
        kLfbEntries = 9974,
        kPfCount = 9975,
        kHistoryThreshold = 9976,
        kMbsExpire = 9977,
        kPrefetchAllLevels = 9978,
        kPfTrackerCount = 9979,
        kPfInitialNumber = 9980,
    };

private:
    void shiftHistory(bool miss);
    bool mayIssue() const;
    void issue();
    void train(uint64_t address, uint64_t context);
    void startStream(uint64_t line, int32_t stride, uint64_t context);
    void track(uint64_t address, uint32_t stream);

    DataPrefetchTarget* core_;
    uint64_t accesses_ = 0;
    std::vector<StrideEntry> strides_;
    uint64_t history_ = 0;
    uint64_t historyMask_ = 0;
    int64_t historyLength_ = 12;
    int64_t historyThreshold_ = 3;
    int64_t lfbEntries_ = 8;
    int64_t pfCount_ = 4;
    int64_t mbsExpire_ = 256;
    int64_t pfTrackerCount_ = 64;
    int64_t pfInitialNumber_ = 4;
    bool prefetchAllLevels_ = false;
    uint32_t cacheLevels_ = 0;
    std::string label_;
    std::vector<Stream> streams_;
    uint32_t roundRobin_ = 0;
    uint64_t issued_ = 0;
    uint64_t hits_ = 0;
    struct TrackerSlot {
        bool used = false;
        uint64_t address = 0;
    };
    struct Tracked {
        uint32_t stream;
        uint64_t issuedAt;
    };
    std::vector<TrackerSlot> ring_;
    size_t ringPosition_ = 0;
    std::map<uint64_t, Tracked> tracked_;
    Chooser choose_;
};

class DataPrefetchPlugin : public DataPrefetchPluginInterface {
public:
    DataPrefetchPlugin(const std::string& label, const DataPrefetchValues& values)
        : label_(label), values_(values) {}
    bool isBoundTo(uint32_t cluster, uint32_t subcluster, uint32_t core) override;
    DataPrefetchHandlerInterface* createHandler(DataPrefetchTarget* core) override;

private:
    int64_t value(uint32_t id);

    std::string label_;
    DataPrefetchValues values_;
};

class DataPrefetchFactoryPlugin : public vk::FactoryPlugin<DataPrefetchPluginInterface> {
public:
    static constexpr const char* kType = "DataPrefetch";
    static void buildParameterTable(std::vector<ruravi::REBOParameterInfo_t>& table);

    DataPrefetchFactoryPlugin(const char* instanceName, uint32_t numValues,
                              const ruravi::REBOParameterValue_t* values);
    DataPrefetchPluginInterface* create() override;

private:
    DataPrefetchValues values_;
    std::string label_;
};

extern "C" ruravi::CAInterface* DataPrefetch_GetCAInterface();
