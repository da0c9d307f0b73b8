#pragma once
// Shared by the object-loader fuzz targets: a sink that reads every byte it is handed (so that a
// pointer or size beyond the data shows up under the sanitizers) and a runner that accepts the
// loaders' own errors.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "loaders/object_loader.h"

namespace loader_fuzz {

class TouchingSink : public ObjectLoaderRawInterface {
public:
    void putRawData(const char* section, uint64_t, uint64_t size, const uint8_t* data, uint32_t,
                    uint32_t) override {
        touch(section);
        if (!data || !size) return;
        // Zero fills may be large: read their ends, and small pieces whole.
        sum += data[0] + data[size - 1];
        if (size <= 65536)
            for (uint64_t i = 0; i < size; ++i)
                sum += data[i];
    }
    void putSymbol(const char* name, uint64_t, uint64_t, const char* section, uint32_t, uint32_t) override {
        touch(name);
        touch(section);
    }
    void putProgramExecutionStartAddress(uint64_t address) override { sum += address; }
    void putSourceReference(uint64_t, const char* section, const char* file, uint32_t) override {
        touch(section);
        touch(file);
    }
    void putSpecificObjectInfo(const char* key, const char* section, const char* text, uint64_t,
                               const void*) override {
        touch(key);
        touch(section);
        touch(text);
    }
    uint32_t getInterfaceRevision() const override { return 4; }

    uint64_t sum = 0;

private:
    void touch(const char* text) {
        if (text) sum += std::strlen(text);
    }
};

// Runs one format loader (by its name) over the bytes under the given file name.
inline void runFormat(const char* format, const char* fileName, const uint8_t* data, size_t size) {
    ObjectLoader owner(nullptr, nullptr);
    MemoryFileInterface file(fileName, data, size);
    TouchingSink sink;
    try {
        owner.findFormatSpecificLoader(format)->load(&file, &sink, false);
    } catch (const ObjectLoaderError&) {
    }
}

} // namespace loader_fuzz
