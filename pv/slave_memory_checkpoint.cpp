#include "pv/slave_memory_checkpoint.h"

#include "pv/bus_slave.h"

#include <algorithm>
#include <stdexcept>

void PVBusSlaveMemoryCP::serializeState() {
    if (!control) throw std::runtime_error("No bus slave to checkpoint");
    if (getMode() == Saving)
        saveRegions();
    else
        restoreRegions();
}

void PVBusSlaveMemoryCP::saveRegions() {
    const uint32_t handle = control->getRegionIterHandle();
    cp::SerializationInterface* s = openStream("root");
    cp::StreamInterface* streams = getStream();
    const int data = streams->open("data", 1);
    if (data == -1) throw std::runtime_error("Couldn't open data stream");
    s->start_array("regions", nullptr);
    pv::PVBusSlaveRegionInfo info;
    while (control->getNextRegionInfo(handle, &info)) {
        uint64_t base = info.start;
        uint32_t size = uint32_t(info.end - info.start);
        s->start_object(nullptr);
        s->field("base", base);
        s->field("size", size);
        s->end_object(nullptr);
        for (uint64_t a = info.start; a < info.end;) {
            uint64_t limit = 0;
            const uint8_t* p = control->getReadStorage(a, &limit);
            // A limit of 0 is the end of the address space.
            if (limit == 0 || limit > info.end) limit = info.end;
            if (!p || !streams->writeFully(data, p, int32_t(limit - a))) {
                streams->close(data);
                throw std::runtime_error("Couldn't write to data stream");
            }
            a = limit;
        }
    }
    s->end_array("regions");
    streams->close(data);
}

void PVBusSlaveMemoryCP::restoreRegions() {
    cp::SerializationInterface* s = openStream("root");
    cp::StreamInterface* streams = getStream();
    const int data = streams->open("data", 0);
    if (data == -1) throw std::runtime_error("Couldn't open data stream");
    uint64_t count = 0;
    s->start_array("regions", &count);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t base = 0;
        uint32_t size = 0;
        s->start_object(nullptr);
        s->field("base", base);
        s->field("size", size);
        s->end_object(nullptr);
        const uint64_t end = base + size;
        if (end < base) {
            streams->close(data);
            throw std::runtime_error("region at " + std::to_string(base) + " runs past the end of the address space");
        }
        for (uint64_t a = base; a < end;) {
            uint64_t limit = 0;
            uint8_t* p = control->getWriteStorage(a, &limit);
            if (limit == 0 || limit > end) limit = end;
            // Storage that ends where it starts would hold the loop here for ever.
            if (!p || limit <= a || !streams->readFully(data, p, int32_t(limit - a))) {
                streams->close(data);
                throw std::runtime_error("Couldn't read from data stream\n");
            }
            a = limit;
        }
    }
    s->end_array("regions");
    streams->close(data);
}
