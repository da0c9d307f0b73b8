#pragma once
// Shared by the object-loader fuzz targets: a sink that reads every byte it is handed (so that a
// pointer or size beyond the data shows up under the sanitizers) and a runner that accepts the
// loaders' own errors, and checks that passing runs of blank and comment lines changes nothing.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "loaders/object_loader.h"

namespace loader_fuzz {

class TouchingSink : public ObjectLoaderRawInterface {
public:
    void putRawData(const char* section, uint64_t, uint64_t size, const uint8_t* data, uint32_t,
                    uint32_t) override {
        touch(section);
        if (!data || !size) return;
        // Zero fills may be large: read their ends, and small pieces whole.
        mix(data[0] + data[size - 1]);
        if (size <= 65536)
            for (uint64_t i = 0; i < size; ++i)
                mix(data[i]);
    }
    void putSymbol(const char* name, uint64_t, uint64_t, const char* section, uint32_t, uint32_t) override {
        touch(name);
        touch(section);
    }
    void putProgramExecutionStartAddress(uint64_t address) override { mix(address); }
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

    // What was reported, in its order.
    uint64_t sum = 0;

private:
    void mix(uint64_t value) { sum = (sum ^ value) * 0x100000001B3u; }
    void touch(const char* text) {
        if (text) mix(std::strlen(text));
    }
};

// The same bytes read line by line: no run of skipped lines is passed at once.
class PlainLines : public MemoryFileInterface {
public:
    using MemoryFileInterface::MemoryFileInterface;
    uint64_t skipLines(const vk::SkippedLines&) override { return 0; }
};

// Runs one format loader (by its name) over the bytes under the given file name; what it reports
// and the error it ends with (a refusal or not, its text with any line number) must be the same when
// the file is read line by line.  True when it loaded the file.
inline bool runFormat(const char* format, const char* fileName, const uint8_t* data, size_t size) {
    struct Outcome {
        uint64_t sum = 0;
        int error = 0; // 1 a refusal, 2 another error
        std::string text;
    };
    auto load = [&](FileInterface& file) {
        ObjectLoader owner(nullptr, nullptr);
        TouchingSink sink;
        Outcome outcome;
        try {
            owner.findFormatSpecificLoader(format)->load(&file, &sink, false);
        } catch (const ObjectLoaderErrorFormatNotRecognized& error) {
            outcome.error = 1;
            outcome.text = error.what();
        } catch (const ObjectLoaderError& error) {
            outcome.error = 2;
            outcome.text = error.what();
        }
        outcome.sum = sink.sum;
        return outcome;
    };
    MemoryFileInterface file(fileName, data, size);
    PlainLines plain(fileName, data, size);
    const Outcome skipping = load(file), byLine = load(plain);
    FUZZ_CHECK(skipping.sum == byLine.sum && skipping.error == byLine.error && skipping.text == byLine.text);
    return skipping.error == 0;
}

// A 0xFF byte that is not one of a run up to the end: no text format that reads a file to its end
// loads a file with one.
inline bool holdsTextFF(const uint8_t* data, size_t size) {
    const uint8_t* ff = static_cast<const uint8_t*>(std::memchr(data, 0xFF, size));
    if (!ff) return false;
    for (const uint8_t* p = ff; p < data + size; ++p)
        if (*p != 0xFF) return true;
    return false;
}

} // namespace loader_fuzz
