// Fuzz target: one message as a peer sends it, handed to the function decoder of an instance that
// carries the memory, checkpoint, image and disassembler services (a small byte-array space behind
// the memory delegates; the image and disassembler services call the instance's own memory
// functions).  Whatever the request holds, every answer is a whole response and no read leaves the
// input.  The root directories name a directory that does not exist, so no host file is opened.
#include "debug/tolvi/services/tolvi_instance_checkpoint.h"
#include "debug/tolvi/services/tolvi_instance_disassembler.h"
#include "debug/tolvi/services/tolvi_instance_image.h"
#include "debug/tolvi/services/tolvi_instance_memory.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_logger.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_words.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using namespace tolvi::r0main;

// Passed to registrationSucceeded below and compared in Router with both the target word and the
// caller id in the upper half of the request id, so these uses have to agree.
constexpr uint64_t kOwnId = 2;

// Delivers the instance's calls to itself at once; calls to anyone else cannot be delivered.
struct Router : TolviInterface {
    uint32_t tolviHandleMessage(const uint64_t* m) override {
        const uint64_t kind = msb8(m[0]);
        const uint64_t length = messageLengthWords(m[0]);
        if (kind == 0xE2) {
            // This holds for the answers to fuzzed requests as well as for those to the instance's
            // own calls, since both leave through this interface.
            FUZZ_CHECK(length >= 5);
            // An answer to the instance's own call goes back to it.
            if ((m[1] >> 32) == kOwnId) return decoder->tolviHandleMessage(m, length);
            return E_ok;
        }
        // The failure travels as the return value alone; no response message is built for the
        // caller.
        if (m[2] != kOwnId) return uint32_t(E_unknown_instance_id);
        return decoder->tolviHandleMessage(m, length);
    }
    // Null until the Services constructor sets it, which has to happen before a message is routed
    // here.
    TolviFunctionDecoder* decoder = nullptr;
};

TolviErrorCode readSpace(void* object, const MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth,
                         uint64_t count, const TolviValueMap&, MemoryReadResult& result) {
    const std::vector<uint8_t>& bytes = *static_cast<const std::vector<uint8_t>*>(object);
    // The loop and the buffer size below rely on this product staying within the cap.
    FUZZ_CHECK(byteWidth * count <= kMaxMemoryAccessBytes);
    // Rounds up to whole words: three values of 4 bytes are 12 bytes, so two words, the last 4
    // bytes staying zero.
    result.data.assign(size_t((byteWidth * count + 7) / 8), 0);
    uint8_t* out = reinterpret_cast<uint8_t*>(result.data.data());
    for (uint64_t i = 0; i < byteWidth * count; ++i) {
        // Unsigned arithmetic: an address below minAddr wraps to a huge offset, so the single
        // comparison with the size rejects both ends. Bytes outside the array read as zero.
        const uint64_t offset = address - space.minAddr + i;
        if (offset < bytes.size()) out[i] = bytes[size_t(offset)];
    }
    if (address & 1) result.error.push_back(address);
    // The result is already filled in here, so space 1 exercises a failure code that comes
    // together with data.
    return space.spaceId == 1 ? TolviErrorCode(0xE0FF) : E_ok;
}

TolviErrorCode writeSpace(void* object, const MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth,
                          uint64_t count, const TolviValueMap&, const std::vector<uint64_t>& data,
                          MemoryWriteResult& result) {
    std::vector<uint8_t>& bytes = *static_cast<std::vector<uint8_t>*>(object);
    // The request's data must cover the whole write, because the loop reads in[i] without a
    // further bound.
    FUZZ_CHECK(data.size() * 8 >= byteWidth * count);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(data.data());
    for (uint64_t i = 0; i < byteWidth * count; ++i) {
        const uint64_t offset = address - space.minAddr + i;
        if (offset < bytes.size()) bytes[size_t(offset)] = in[i];
    }
    // Addresses with bit 1 set, such as 2, 3 or 6, report an error entry although the bytes were
    // written and the call returns E_ok.
    if (address & 2) result.error.push_back(address);
    return E_ok;
}

TolviErrorCode okDir(void*, const std::string&) {
    return E_ok;
}
TolviErrorCode okData(void*, const ImageData& image, uint64_t size) {
    // Divides before rounding up, so a size near the 64-bit limit cannot overflow as size + 7
    // would; 9 bytes need 1 + 1 = 2 words.
    FUZZ_CHECK(image.words.size() == size / 8 + (size % 8 != 0));
    return E_ok;
}
TolviErrorCode currentMode(void*, std::string& mode) {
    mode = "A64";
    return E_ok;
}
TolviErrorCode disassemble(void*, uint64_t address, const std::string& mode,
                           const std::vector<uint64_t>& data, uint64_t count, uint64_t,
                           std::vector<DisassemblyLine>& lines) {
    // The count may exceed the words supplied, so both bound the loop, and 64 caps the output; the
    // caller can get fewer lines than it asked for.
    for (uint64_t i = 0; i < count && i < data.size() && i < 64; ++i)
        lines.push_back({address + 4 * i, std::to_string(data[size_t(i)]), mode});
    return E_ok;
}

struct Services {
    Services() : instance(nullptr, &router, "fuzz") {
        // Wired first, so that any call the instance routes during the rest of the set-up finds a
        // decoder.
        router.decoder = &instance.decoder();
        instance.registrationSucceeded(kOwnId);
        instance.decoder().setOutgoingInterface(&router);
        memory.attachTo(&instance);
        // Both spaces share one array: 0x1004 in the first and 4 in the second are the same byte,
        // so a write through one shows in the other.
        for (uint64_t base : {uint64_t(0x1000), uint64_t(0)}) {
            MemorySpaceInfo& space = memory.addMemorySpace("ram");
            space.minAddr = base;
            // The upper bound is inclusive: 0x1000 + 4096 - 1 = 0x1fff.
            space.maxAddr = base + ram.size() - 1;
            AttributeInfo flag;
            flag.type = "Boolean";
            space.attrib["flag"] = flag;
            // The delegates keep a pointer to the vector object itself, so this structure must
            // stay where it was built.
            space.readDelegate = {&ram, &readSpace};
            space.writeDelegate = {&ram, &writeSpace};
        }
        memory.addAddressTranslation(0, 1, "");
        checkpoint.setRootDirectory("/nonexistent/fuzz-root");
        checkpoint.setSaveDelegate(nullptr, &okDir);
        checkpoint.attachTo(&instance);
        image.setRootDirectory("/nonexistent/fuzz-root");
        image.setLoadDataDelegate(nullptr, &okData);
        image.attachTo(&instance);
        disassembler.addDisassemblyMode("A64", "");
        disassembler.setCurrentModeDelegate(nullptr, &currentMode);
        disassembler.setDisassemblyDelegate(nullptr, &disassemble);
        disassembler.attachTo(&instance);
    }
    Router router;
    TolviInstance instance;
    std::vector<uint8_t> ram = std::vector<uint8_t>(4096);
    TolviInstanceMemory memory;
    TolviInstanceCheckpoint checkpoint;
    TolviInstanceImage image;
    TolviInstanceDisassembler disassembler;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and never destroyed, so bytes written to ram by one input remain
    // visible to later ones.
    static Services* services = [] {
        TolviLogger::setSink(new std::ostringstream);
        return new Services;
    }();
    const FuzzWords words(data, size);
    const size_t count = words.size();
    if (count == 0) return 0;
    // The count is the number of words that arrived; the length in the header word is left as the
    // input gave it and may disagree.
    services->instance.decoder().tolviHandleMessage(words.get(), count);
    return 0;
}
