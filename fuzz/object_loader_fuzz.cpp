// Fuzz target: the object loader trying every format in turn, placing and cutting what they report
// for a client (as the platform's image loader does, with chunks).

#include "fuzz/loader_fuzz_support.h"

namespace {

class Client : public ObjectLoaderInterface {
public:
    void putPacket(uint32_t, uint64_t, const uint8_t* data, uint32_t bytes, uint32_t, uint32_t) override {
        if (bytes) sum += data[0] + data[bytes - 1];
    }
    void putSymbol(uint32_t, const char* name, uint64_t, uint64_t, uint32_t, uint32_t) override {
        sum += std::strlen(name);
    }
    void putProgramExecutionStartAddress(uint64_t address) override { sum += address; }
    void putSourceReference(uint32_t, uint64_t, const char* file, uint32_t) override {
        sum += std::strlen(file);
    }
    void putSpecificObjectInfo(uint32_t, const char* key, const char*, uint64_t, const void*) override {
        sum += std::strlen(key);
    }
    uint64_t sum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Client client;
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    MemoryFileInterface file("image", data, size);
    try {
        loader.load(&file);
    } catch (const ObjectLoaderError&) {
    }
    return 0;
}
