#pragma once
// The memory spaces of an instance as a debugger sees them: the model side declares spaces with
// their description and delegates, and debuggers list, read, write and translate through the
// memory_* protocol functions.  The service checks every request against the space description
// and leaves the access itself to the delegates.  Everything runs on the simulation thread.

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_records.h"
#include "debug/tolvi/tolvi_u64json_writer.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviInstance;
class TolviReceivedRequest;

using AttributeInfo = ArgumentInfo;

struct MemorySpaceInfo;

struct MemoryReadResult {
    std::vector<uint64_t> data;
    std::vector<uint64_t> error;
};
struct MemoryWriteResult {
    std::vector<uint64_t> error;
};
struct MemoryAddressTranslationResult {
    std::vector<uint64_t> address;
};

using MemoryReadFunction = TolviErrorCode (*)(void* object, const MemorySpaceInfo& space, uint64_t address,
                                              uint64_t byteWidth, uint64_t count, const TolviValueMap& attrib,
                                              MemoryReadResult& result);
using MemoryWriteFunction = TolviErrorCode (*)(void* object, const MemorySpaceInfo& space, uint64_t address,
                                               uint64_t byteWidth, uint64_t count,
                                               const TolviValueMap& attrib, const std::vector<uint64_t>& data,
                                               MemoryWriteResult& result);
using MemoryTranslateFunction = TolviErrorCode (*)(void* object, uint64_t spaceId, uint64_t address,
                                                   uint64_t outSpaceId,
                                                   MemoryAddressTranslationResult& result);
using MemorySidebandFunction = TolviErrorCode (*)(void* object, const MemorySpaceInfo& space,
                                                  uint64_t address, const TolviValueMap& attrib,
                                                  const std::vector<std::string>& request,
                                                  TolviValueMap& info);

struct MemoryReadDelegate {
    void* object = nullptr;
    MemoryReadFunction function = nullptr;
};
struct MemoryWriteDelegate {
    void* object = nullptr;
    MemoryWriteFunction function = nullptr;
};
struct MemoryTranslateDelegate {
    void* object = nullptr;
    MemoryTranslateFunction function = nullptr;
};
struct MemorySidebandDelegate {
    void* object = nullptr;
    MemorySidebandFunction function = nullptr;
};

struct MemorySpaceInfo {
    uint64_t spaceId = 0;
    std::string name;
    std::string description;
    uint64_t minAddr = 0;
    uint64_t maxAddr = ~uint64_t(0);
    uint64_t canonicalMsn = ~uint64_t(0);
    std::string endianness;
    std::map<std::string, AttributeInfo> attrib;
    TolviValueMap attribDefaults;
    uint64_t supportedByteWidths = ~uint64_t(0);
    MemoryReadDelegate readDelegate;
    MemoryWriteDelegate writeDelegate;
    MemorySidebandDelegate sidebandDelegate;
};

struct AddressTranslationEntry {
    uint64_t inSpaceId = 0;
    uint64_t outSpaceId = 0;
    std::string description;
    MemoryTranslateDelegate translateDelegate;
};

// The checks of memory_read and memory_write, in the order they run.
enum class MemoryCheck {
    UnknownSpace,
    AddressRange,
    ByteWidth,
    Alignment,
    Count,
    // byteWidth x count above kMaxMemoryAccessBytes (or beyond 64 bits).
    AccessSize,
    AttributeName,
    AttributeValue,
    // memory_write only: data holds another number of words than the elements need.
    DataLength,
};

struct MemoryCheckText {
    MemoryCheck check;
    TolviErrorCode code;
    const char* readText;
    const char* writeText;
};

// One entry per check, in order.
const std::vector<MemoryCheckText>& memoryCheckTexts();
const MemoryCheckText& memoryCheckText(MemoryCheck check);

// The most one read or write moves: a request cannot make the service or a delegate allocate more.
constexpr uint64_t kMaxMemoryAccessBytes = uint64_t(64) << 20;

// Words of count elements of byteWidth bytes, floor((byteWidth x count + 7) / 8); false when the
// product does not fit in 64 bits.
bool memoryWordCount(uint64_t byteWidth, uint64_t count, uint64_t& words);
// Whether a value may override an attribute described by the type name.
bool attributeValueMatches(const TolviValue& value, const std::string& typeName);

class TolviInstanceMemory {
public:
    explicit TolviInstanceMemory(TolviInstance* instance = nullptr);
    TolviInstanceMemory(const TolviInstanceMemory&) = delete;
    TolviInstanceMemory& operator=(const TolviInstanceMemory&) = delete;

    // Registers the six memory functions; a second attach to one instance fails in the decoder.
    void attachTo(TolviInstance* instance);

    void setDefaultReadDelegate(const MemoryReadDelegate& delegate) { defaultRead_ = delegate; }
    void setDefaultWriteDelegate(const MemoryWriteDelegate& delegate) { defaultWrite_ = delegate; }
    void setDefaultTranslateDelegate(const MemoryTranslateDelegate& delegate) {
        defaultTranslate_ = delegate;
    }
    void setDefaultSidebandDelegate(const MemorySidebandDelegate& delegate) { defaultSideband_ = delegate; }

    // The new space, with copies of the current default delegates.  The reference is valid until
    // the next addMemorySpace.
    MemorySpaceInfo& addMemorySpace(const std::string& name);
    // The new entry, with a copy of the current default translate delegate.
    AddressTranslationEntry& addAddressTranslation(uint64_t inSpaceId, uint64_t outSpaceId,
                                                   const std::string& description);

    // Every delegate (defaults included) whose object is object answers as an unserved one again:
    // for an owner that goes while the instance stays.
    void dropDelegatesOf(const void* object);

    const std::vector<MemorySpaceInfo>& getSpaces() const { return spaces_; }
    const std::vector<AddressTranslationEntry>& getTranslations() const { return translations_; }
    TolviLogger& logger() { return logger_; }

    // Protocol handlers.
    void handleGetMemorySpaces(TolviReceivedRequest& request);
    void handleRead(TolviReceivedRequest& request);
    void handleWrite(TolviReceivedRequest& request);
    void handleTranslateAddress(TolviReceivedRequest& request);
    void handleGetUsefulAddressTranslations(TolviReceivedRequest& request);
    void handleGetSidebandInfo(TolviReceivedRequest& request);

private:
    // The checks shared by read and write, up to the attributes; false after answering an error.
    bool checkAccess(TolviReceivedRequest& request, bool write, const MemorySpaceInfo*& space,
                     uint64_t& address, uint64_t& byteWidth, uint64_t& count, uint64_t& words,
                     TolviValueMap& attrib);
    // False with the failed check for the first override (in name order) of an unknown name or a
    // mismatching type.
    static bool checkAttributes(const MemorySpaceInfo& space, const TolviValueMap& attrib,
                                MemoryCheck& failed);
    void refuse(TolviReceivedRequest& request, MemoryCheck check, bool write);
    void answerError(TolviReceivedRequest& request, int32_t code, const std::string& message);
    void send(TolviReceivedRequest& request);
    void notifyStateChanged();

    TolviInstance* instance_ = nullptr;
    std::vector<MemorySpaceInfo> spaces_;
    std::vector<AddressTranslationEntry> translations_;
    MemoryReadDelegate defaultRead_;
    MemoryWriteDelegate defaultWrite_;
    MemoryTranslateDelegate defaultTranslate_;
    MemorySidebandDelegate defaultSideband_;
    TolviLogger logger_;
    // The words of the last read, kept for the next one up to kKeptReadWords: a large block
    // allocated afresh for every read costs more than copying it.
    static constexpr size_t kKeptReadWords = size_t(4) << 17;
    MemoryReadResult readScratch_;
    bool readScratchBusy_ = false;
};

// Writes the MemorySpaceInfo record of a space.
void writeMemorySpaceInfo(TolviU64Buffer& out, const MemorySpaceInfo& space);

} // namespace r0main
} // namespace tolvi
