#include "pv/slave_memory_checkpoint.h"

#include "framework/component/stop_request.h"
#include "pv/bus_slave.h"
#include "pv/hex_print.h"

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <stdexcept>
#include <vector>

void PVBusSlaveMemoryCP::serializeState() {
    if (!control) throw std::runtime_error("No bus slave to checkpoint");
    dataBytes_ = 0;
    if (getMode() == Saving)
        saveRegions();
    else
        restoreRegions();
}

size_t PVBusSlaveMemoryCP::streamTextLimit(const std::string& stream) const {
    const size_t limit = cp::BaseCheckpoint::streamTextLimit(stream);
    if (stream != "root") return limit;
    const uint64_t allowance = dataBytes_ / 16;
    return allowance > SIZE_MAX - limit ? SIZE_MAX : limit + size_t(allowance);
}

namespace {

// The bytes from `start` on, `size` of them, in the blocks the storage query reports. A limit of 0
// is the end of the address space, so the top page is walked like any other.
template <class Query, class Move>
bool walkRegion(uint64_t start, uint64_t size, Query query, Move move) {
    for (uint64_t done = 0; done < size;) {
        const uint64_t a = start + done;
        uint64_t limit = 0;
        auto* p = query(a, &limit);
        // Limit 0 gives 2^64 - a; the streams move at most an int32 at a time.
        const uint64_t block = std::min({limit - a, size - done, uint64_t(1) << 30});
        // Storage that does not reach past the address would hold the walk or point before it.
        if (!p || (limit != 0 && limit <= a) || !move(p, int32_t(block))) return false;
        done += block;
    }
    return true;
}

// The largest region saved: a size field holds 32 bits.
constexpr uint64_t kLargestRun = uint64_t(1) << 31;

// Bytes restored between two looks for Ctrl+C.
constexpr int32_t kRestorePiece = int32_t(1) << 20;

std::string hexSlaveMemoryCheckpoint(uint64_t value) {
    std::ostringstream os;
    pv::printHex64(os, value);
    return os.str();
}

} // namespace

void PVBusSlaveMemoryCP::saveRegions() {
    const uint32_t handle = control->getRegionIterHandle();
    cp::SerializationInterface* s = openStream("root");
    cp::StreamInterface* streams = getStream();
    const int data = streams->open("data", 1);
    if (data == -1) throw std::runtime_error("Couldn't open data stream");
    // Neighbouring pages go out as one region: the list stays short for memory written in runs,
    // whatever its size (the list is text, which a restore reads only up to its bound).
    std::vector<pv::PVBusSlaveRegionInfo> runs;
    pv::PVBusSlaveRegionInfo info;
    while (control->getNextRegionInfo(handle, &info)) {
        // An end of 0 is the end of the address space.
        const uint64_t extent = info.end - info.start;
        if (extent == 0 || extent > UINT32_MAX) {
            streams->close(data);
            control->closeRegionIterHandle(handle);
            throw std::runtime_error("Region at " + hexSlaveMemoryCheckpoint(info.start) +
                                     " is too large for a checkpoint");
        }
        if (!runs.empty() && runs.back().end == info.start && runs.back().end != 0 &&
            info.end - runs.back().start <= kLargestRun)
            runs.back().end = info.end;
        else
            runs.push_back(info);
        dataBytes_ += extent;
    }
    s->start_array("regions", nullptr);
    for (const pv::PVBusSlaveRegionInfo& run : runs) {
        uint64_t base = run.start;
        uint32_t size = uint32_t(run.end - run.start);
        s->start_object(nullptr);
        s->field("base", base);
        s->field("size", size);
        s->end_object(nullptr);
        const bool written = walkRegion(
            base, size, [this](uint64_t a, uint64_t* limit) { return control->getReadStorage(a, limit); },
            [&](const uint8_t* p, int32_t n) { return streams->writeFully(data, p, n); });
        if (!written) {
            const std::string why = streams->failureOf(data);
            streams->close(data);
            throw std::runtime_error("Couldn't write to data stream" + (why.empty() ? "" : ": " + why));
        }
    }
    s->end_array("regions");
    streams->close(data);
}

void PVBusSlaveMemoryCP::restoreRegions() {
    cp::StreamInterface* streams = getStream();
    const int data = streams->open("data", 0);
    if (data == -1) throw std::runtime_error("Couldn't open data stream");
    // The bytes bound the list's text (streamTextLimit): read before it.
    dataBytes_ = uint64_t(std::max<int64_t>(streams->lengthOf(data), 0));
    cp::SerializationInterface* s = openStream("root");
    uint64_t count = 0;
    s->start_array("regions", &count);
    auto refuse = [&](const std::string& reason) {
        streams->close(data);
        throw std::runtime_error(reason);
    };
    // The regions restored so far, first byte -> last byte: a region written twice would leave
    // the memory as neither saved it.
    std::map<uint64_t, uint64_t> restored;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t base = 0;
        uint32_t size = 0;
        s->start_object(nullptr);
        s->field("base", base);
        s->field("size", size);
        s->end_object(nullptr);
        // A region may end at the top of the address space but not wrap past it.
        if (size != 0 && base + (size - 1) < base)
            refuse("Region at " + hexSlaveMemoryCheckpoint(base) + " runs past the end of the address space");
        if (size == 0) continue;
        const uint64_t last = base + (size - 1);
        // The store folds addresses beyond its size onto its own: such a region would land elsewhere.
        if (memorySize != 0 && (base >= memorySize || last > memorySize - 1))
            refuse("Region at " + hexSlaveMemoryCheckpoint(base) + " of size " + hexSlaveMemoryCheckpoint(size) +
                   " lies outside the memory of size " + hexSlaveMemoryCheckpoint(memorySize));
        auto next = restored.upper_bound(base);
        if (next != restored.begin() && std::prev(next)->second >= base) next = std::prev(next);
        if (next != restored.end() && next->first <= last)
            refuse("Region at " + hexSlaveMemoryCheckpoint(base) + " overlaps the region at " +
                   hexSlaveMemoryCheckpoint(next->first));
        restored.emplace(base, last);
        bool stopped = false;
        const bool read = walkRegion(
            base, size, [this](uint64_t a, uint64_t* limit) { return control->getWriteStorage(a, limit); },
            [&](uint8_t* p, int32_t n) {
                // Ctrl+C ends a large restore between two pieces, not after the last.
                for (int32_t done = 0; done < n;) {
                    if (vk::stopRequested()) {
                        stopped = true;
                        return false;
                    }
                    const int32_t piece = std::min(n - done, kRestorePiece);
                    if (!streams->readFully(data, p + done, piece)) return false;
                    done += piece;
                }
                return true;
            });
        if (stopped) refuse("restore stopped by a signal");
        if (!read) refuse("Couldn't read from data stream\n");
    }
    s->end_array("regions");
    // Bytes the regions do not account for belong to another checkpoint, or to none.
    uint8_t more = 0;
    const int beyond = streams->read(data, &more, 1);
    if (beyond < 0) refuse("Couldn't read from data stream\n");
    if (beyond > 0) refuse("Data stream holds more than its regions");
    streams->close(data);
}
