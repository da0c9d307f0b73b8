/*
 * Carries out single requests on one debug target: set the program counter, set a breakpoint,
 * write memory, read a text register. Binding comes first, since assign stores the target pointer
 * and the feature record that later calls consult to choose a register or refuse a request. The
 * operations return false on failure and log the reason through the report handler. The engine
 * builds one object per request and, on false, asks getError for the text, so that call belongs
 * directly after the failed one, before another operation replaces the status.
 */
#include "scx/engine/rebo_utils.h"

#include "scx/engine/simulation_engine.h"
#include "scx/host/report_handler.h"

#include <cstring>
#include <memory>

namespace {

constexpr const char* kReboUtilsType = "REBOUtils";
constexpr const char* kReboUtilsFile = "Framework/scx/SCXREBOUtils";
constexpr int kReboUtilsVerbosity = 500;

// A macro rather than a function, so that __LINE__ gives the line of the call being logged.
#define UTILS_LOG(...)                                                                                       \
    scx::scx_get_report_handler()->report_verbose(kReboUtilsVerbosity, kReboUtilsType, kReboUtilsFile,       \
                                                  __LINE__, __VA_ARGS__)

// Marks a register number as absent. Zero cannot serve, because 0 may be a real register number.
constexpr uint32_t kNone = 0xFFFFFFFFu;

} // namespace

REBOUtils::REBOUtils() {
    // Clearing gives every feature flag a defined "not supported" value before a target is bound;
    // the two register numbers then need kNone, as zero would name register 0.
    std::memset(&features_, 0, sizeof features_);
    features_.nPCRegNum = kNone;
    features_.nExtendedTargetFeaturesRegNum = kNone;
    UTILS_LOG("REBOUtils()");
}

// Delegating to the default constructor first means the features are already initialised if assign
// finds no target to ask.
REBOUtils::REBOUtils(ruravi::CAInterface* if_) : REBOUtils() {
    UTILS_LOG("REBOUtils(if_=%p)", static_cast<void*>(if_));
    assign(if_);
}

void REBOUtils::assign(ruravi::CAInterface* if_) {
    UTILS_LOG("assign(if_=%p)", static_cast<void*>(if_));
    // A null if_ or an interface without this face leaves target_ null, the state the operations
    // test before they call the target.
    target_ = if_ ? static_cast<ruravi::REBO*>(if_->ObtainInterface("ruravi.REBO2", 0, nullptr)) : nullptr;
    if (target_) lastStatus_ = target_->REBOXfaceGetFeatures(&features_);
}

bool REBOUtils::setPC(uint64_t addr_) {
    UTILS_LOG("setPC(addr_=%#lx)", static_cast<unsigned long>(addr_));
    if (!target_) {
        UTILS_LOG("setPC(): target has no REBO");
        return false;
    }
    if (features_.nPCRegNum == kNone) {
        UTILS_LOG("setPC(): %p: target has no PC register", static_cast<void*>(target_));
        return false;
    }
    ruravi::REBOReg_t reg;
    std::memset(&reg, 0, sizeof reg);
    reg.regNumber = features_.nPCRegNum;
    // The address goes in lowest byte first, whatever the host's byte order: 0x80001234 gives
    // bytes 34 12 00 80, then four zeros.
    for (int i = 0; i < 8; ++i)
        reg.bytes[i] = static_cast<uint8_t>(addr_ >> (8 * i));
    reg.offset128 = 0;
    reg.isUndefined = false;
    reg.attribute = ruravi::REBO_REG_READ_WRITE;
    uint32_t written = 0;
    lastStatus_ = target_->REBORegWrite(1, &reg, &written, 1);
    // Both tests are needed: a target may answer OK yet report no register written. In that case
    // getError has no error status to translate and returns "unknown error".
    if (lastStatus_ == ruravi::REBO_STATUS_OK && written == 1) return true;
    UTILS_LOG("setPC(): %p: error writing PC register", static_cast<void*>(target_));
    return false;
}

// The caller gives only an address, so the memory space is looked up here: the first one the
// target marks as program memory is used. The breakpoint's id is not handed back.
bool REBOUtils::bptSet(uint64_t addr_, bool condThreadID_, uint32_t threadID_) {
    UTILS_LOG("bptSet(addr_=%#lx, condThreadID_=%s, threadID_=%u)", static_cast<unsigned long>(addr_),
              condThreadID_ ? "true" : "false", threadID_);
    if (!target_) {
        UTILS_LOG("bptSet(): target has no REBO");
        return false;
    }
    if (!(features_.handledBreakpoints & ruravi::REBO_TARGET_FEATURE_BPT_PROGRAM)) {
        UTILS_LOG("bptSet(): %p: target cannot handle breakpoints", static_cast<void*>(target_));
        return false;
    }
    const uint32_t count = features_.nrMemSpaces;
    // At least one zeroed record is allocated even for a count of 0; the search then visits
    // nothing and ends in "program memory not found".
    std::unique_ptr<ruravi::REBOMemSpaceInfo_t[]> spaces(new ruravi::REBOMemSpaceInfo_t[count ? count : 1]());
    uint32_t actual = 0;
    lastStatus_ = target_->REBOMemGetSpaces(0, count, &actual, spaces.get());
    if (lastStatus_ != ruravi::REBO_STATUS_OK) {
        UTILS_LOG("bptSet(): %p: error retrieving memory spaces", static_cast<void*>(target_));
        return false;
    }
    // Only the records we asked for are ours to read, whatever count the target reports.
    const uint32_t returned = actual < count ? actual : count;
    bool found = false;
    uint32_t space = 0;
    for (uint32_t i = 0; i < returned && !found; ++i) {
        if (spaces[i].isProgramMemory) {
            found = true;
            space = spaces[i].memSpaceId;
        }
    }
    spaces.reset();
    if (!found) {
        UTILS_LOG("bptSet(): %p: program memory not found", static_cast<void*>(target_));
        return false;
    }
    ruravi::REBOBptRequest_t request;
    std::memset(&request, 0, sizeof request);
    request.address.overlay = 0;
    request.address.location.space = space;
    request.address.location.addr = addr_;
    request.sizeOfAddressRange = 0;
    request.enabled = 1;
    request.useFormalCondition = true;
    // Without a thread condition these fields keep the zeros from the memset, so threadID_ has no
    // effect.
    if (condThreadID_) {
        request.formalCondition.conditionOperator = 0x80000000u;
        request.formalCondition.threadID = threadID_;
    }
    request.type = ruravi::REBO_BPT_PROGRAM;
    uint32_t id = 0;
    lastStatus_ = target_->REBOBptSet(&request, &id);
    if (lastStatus_ == ruravi::REBO_STATUS_OK) return true;
    UTILS_LOG("bptSet(): %p: error setting breakpoint", static_cast<void*>(target_));
    return false;
}

std::string REBOUtils::getError() {
    UTILS_LOG("getError()");
    if (!target_) return "target has no REBO";
    // Reached when a request was refused before any failing target call, for example for a missing
    // PC register.
    if (lastStatus_ == ruravi::REBO_STATUS_OK) return "unknown error";
    char buffer[1024];
    std::memset(buffer, 0, sizeof buffer);
    uint32_t length = sizeof buffer;
    // The length is taken to include the terminating zero, so a length of 1 is an empty text and
    // falls through to the numeric message.
    if (target_->REBOXfaceGetError(sizeof buffer, &length, buffer) == ruravi::REBO_STATUS_OK && length > 1) {
        // The reported length may exceed the buffer: 2000 is cut to 1024 and the zero lands at
        // index 1023, inside the array.
        if (length > sizeof buffer) length = sizeof buffer;
        buffer[length - 1] = '\0';
        return std::string(buffer);
    }
    return "target returned error " + std::to_string(lastStatus_);
}

// Reads the register chunk by chunk, with offset128 as the chunk index, until a zero byte arrives.
// On failure, out may hold the part read so far.
bool REBOUtils::regStringRead(uint32_t regno_, std::string& out) {
    UTILS_LOG("regStringRead(regno_=%u)", regno_);
    out.clear();
    if (!target_) {
        UTILS_LOG("regStringRead(): %p: error reading register %u", static_cast<void*>(target_), regno_);
        return false;
    }
    for (uint32_t chunk = 0; chunk < kMaxStringChunks; ++chunk) {
        ruravi::REBOReg_t reg;
        std::memset(&reg, 0, sizeof reg);
        reg.regNumber = regno_;
        reg.offset128 = static_cast<uint16_t>(chunk);
        reg.isUndefined = false;
        reg.attribute = ruravi::REBO_REG_READ_ONLY;
        uint32_t read = 0;
        lastStatus_ = target_->REBORegRead(1, &reg, &read, 0);
        if (lastStatus_ != ruravi::REBO_STATUS_OK || read != 1) {
            UTILS_LOG("regStringRead(): %p: error reading register %u", static_cast<void*>(target_), regno_);
            return false;
        }
        for (uint8_t byte : reg.bytes) {
            out.push_back(static_cast<char>(byte));
            if (byte == 0) return true;
        }
    }
    // A text without end: a failure the caller can tell from a target error.
    lastStatus_ = ruravi::REBO_STATUS_BufferSize;
    UTILS_LOG("regStringRead(): %p: error reading register %u", static_cast<void*>(target_), regno_);
    return false;
}

bool REBOUtils::hasThreadAwareBpt() {
    UTILS_LOG("hasThreadAwareBpt()");
    if (!features_.nExtendedTargetFeaturesRegNumValid) {
        UTILS_LOG("hasThreadAwareBpt(): %p: target has no extended features", static_cast<void*>(target_));
        return false;
    }
    std::string text;
    if (!regStringRead(features_.nExtendedTargetFeaturesRegNum, text)) {
        UTILS_LOG("hasThreadAwareBpt(): %p: error retrieving extended features", static_cast<void*>(target_));
        return false;
    }
    // The register text is treated as a list separated by colons, and the token must fill a whole
    // entry. "a:threadID=CONTEXTIDR" matches at position 2 because a colon precedes it;
    // "threadID=CONTEXTIDR2" does not, because a '2' follows.
    static const std::string kToken = "threadID=CONTEXTIDR";
    const size_t at = text.find(kToken);
    if (at == std::string::npos) return false;
    if (at != 0 && text[at - 1] != ':') return false;
    const size_t after = at + kToken.size();
    // The zero byte counts as an end because regStringRead keeps the terminator in the string.
    return after == text.size() || text[after] == ':' || text[after] == '\0';
}

// The memory space is passed on as given; unlike bptSet, nothing is looked up, so the caller must
// know the target's space id.
bool REBOUtils::writeMemory(uint32_t memorySpace, uint64_t address, uint32_t unitsToWrite,
                            uint32_t unitSizeInBytes, const uint8_t* data) {
    UTILS_LOG("writeMemory(%u, %#lx, %u, %u, %p)", memorySpace, static_cast<unsigned long>(address),
              unitsToWrite, unitSizeInBytes, static_cast<const void*>(data));
    if (!target_) {
        UTILS_LOG("writeMemory(): target has no REBO");
        return false;
    }
    ruravi::REBOAddrComplete_t where;
    std::memset(&where, 0, sizeof where);
    where.overlay = 0;
    where.location.space = memorySpace;
    where.location.addr = address;
    uint32_t written = 0;
    lastStatus_ = target_->REBOMemWrite(where, unitsToWrite, unitSizeInBytes, data, &written, 0);
    if (lastStatus_ == ruravi::REBO_STATUS_OK) return true;
    UTILS_LOG("writeMemory(): %p: error writing to address=%#lx", static_cast<void*>(target_),
              static_cast<unsigned long>(address));
    return false;
}
