#include "debug/tolvi/services/tolvi_instance_memory.h"

#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/services/tolvi_not_implemented.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

namespace tolvi {
namespace r0main {

namespace {

const char kTolviInstanceMemoryClassName[] = "TolviInstanceMemory";

TolviErrorCode notImplementedTranslate(void*, uint64_t, uint64_t, uint64_t, MemoryAddressTranslationResult&) {
    return E_not_implemented;
}
TolviErrorCode emptySideband(void*, const MemorySpaceInfo&, uint64_t, const TolviValueMap&,
                             const std::vector<std::string>&, TolviValueMap&) {
    return E_ok;
}

void addMemberWords(TolviU64JsonWriter& object, const TolviPackedString& name,
                    const std::vector<uint64_t>& words) {
    object.buf->appendPackedString(name);
    object.buf->appendU64Array(words.data(), words.size());
    object.incrementCount();
}

bool isPowerOfTwo(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

const std::vector<MemoryCheckText>& memoryCheckTexts() {
    static const std::vector<MemoryCheckText> texts = {
        {MemoryCheck::UnknownSpace, E_unknown_memory_space_id, "Unknown memory space id.",
         "Unknown memory space id."},
        {MemoryCheck::AddressRange, E_address_out_of_range, "address must be within [minAddr...maxAddr]",
         "address should be within [minAddr...maxAddr]"},
        {MemoryCheck::ByteWidth, E_data_size_error, "byteWidth must be power of 2",
         "byteWidth should be power of 2"},
        {MemoryCheck::Alignment, E_unaligned_access, "address must be naturally aligned",
         "address must be naturally aligned"},
        {MemoryCheck::Count, E_data_size_error, "Count must be non-zero", "Count should be non-zero"},
        {MemoryCheck::AccessSize, E_data_size_error, "byteWidth*count must not exceed 64 MiB",
         "byteWidth*count should not exceed 64 MiB"},
        {MemoryCheck::AttributeName, E_unsupported_attribute_name, "Unsupported attribute name.",
         "Unsupported attribute name."},
        {MemoryCheck::AttributeValue, E_unsupported_attribute_value, "Unsupported attribute value.",
         "Unsupported attribute value."},
        {MemoryCheck::DataLength, E_data_size_error,
         "The length of data must be floor((byteWidth*count+7)/8)",
         "The length of data should be floor((byteWidth*count+7)/8)"},
    };
    return texts;
}

const MemoryCheckText& memoryCheckText(MemoryCheck check) {
    for (const MemoryCheckText& t : memoryCheckTexts())
        if (t.check == check) return t;
    throw TolviInternalError("memoryCheckText(): no text for a check");
}

bool memoryWordCount(uint64_t byteWidth, uint64_t count, uint64_t& words) {
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(byteWidth, count, &bytes)) return false;
    words = bytes / 8 + (bytes % 8 != 0 ? 1 : 0);
    return true;
}

bool attributeValueMatches(const TolviValue& value, const std::string& typeName) {
    switch (value.type) {
    case TolviValueType::Boolean:
    case TolviValueType::NumberU64:
    case TolviValueType::NumberS64:
    case TolviValueType::NumberDouble:
    case TolviValueType::String:
    case TolviValueType::Array:
    case TolviValueType::Object:
        return typeName == TolviValue::typeToString(value.type);
    default:
        return false;
    }
}

void writeMemorySpaceInfo(TolviU64Buffer& out, const MemorySpaceInfo& space) {
    constexpr uint64_t kNone = ~uint64_t(0);
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
    object.addMemberU64("spaceId", space.spaceId);
    object.addMemberString("name", space.name);
    if (!space.description.empty()) object.addMemberString("description", space.description);
    if (space.minAddr != 0) object.addMemberU64("minAddr", space.minAddr);
    if (space.maxAddr != kNone) object.addMemberU64("maxAddr", space.maxAddr);
    if (space.canonicalMsn != kNone) object.addMemberU64("canonicalMsn", space.canonicalMsn);
    if (!space.endianness.empty()) object.addMemberString("endianness", space.endianness);
    if (!space.attrib.empty()) {
        TolviU64JsonWriter attrib = object.addMemberObject("attrib");
        for (const auto& a : space.attrib) {
            out.appendString(a.first);
            writeValueDescription(out, a.second);
            attrib.incrementCount();
        }
        attrib.closeObject();
    }
    if (!space.attribDefaults.empty()) {
        TolviU64JsonWriter defaults = object.addMemberObject("attribDefaults");
        for (const auto& d : space.attribDefaults)
            defaults.addMemberValue(d.first, d.second);
        defaults.closeObject();
    }
    if (space.supportedByteWidths != kNone)
        object.addMemberU64("supportedByteWidths", space.supportedByteWidths);
    object.closeObject();
}

TolviInstanceMemory::TolviInstanceMemory(TolviInstance* instance)
    : logger_("unattached TolviInstanceMemory") {
    defaultRead_.function = &notImplemented;
    defaultWrite_.function = &notImplemented;
    defaultTranslate_.function = &notImplementedTranslate;
    defaultSideband_ = {this, &emptySideband};
    if (instance) attachTo(instance);
}

void TolviInstanceMemory::attachTo(TolviInstance* instance) {
    instance_ = instance;
    logger_.name = instance->getInstanceName();
    TolviFunctionDecoder& decoder = instance->decoder();
    decoder.registerFunction(this, "memory_getMemorySpaces", &TolviInstanceMemory::handleGetMemorySpaces,
                             kTolviInstanceMemoryClassName);
    decoder.registerFunction(this, "memory_read", &TolviInstanceMemory::handleRead,
                             kTolviInstanceMemoryClassName);
    decoder.registerFunction(this, "memory_write", &TolviInstanceMemory::handleWrite,
                             kTolviInstanceMemoryClassName);
    decoder.registerFunction(this, "memory_translateAddress", &TolviInstanceMemory::handleTranslateAddress,
                             kTolviInstanceMemoryClassName);
    decoder.registerFunction(this, "memory_getUsefulAddressTranslations",
                             &TolviInstanceMemory::handleGetUsefulAddressTranslations,
                             kTolviInstanceMemoryClassName);
    decoder.registerFunction(this, "memory_getSidebandInfo", &TolviInstanceMemory::handleGetSidebandInfo,
                             kTolviInstanceMemoryClassName);
}

MemorySpaceInfo& TolviInstanceMemory::addMemorySpace(const std::string& name) {
    MemorySpaceInfo space;
    space.spaceId = spaces_.size();
    space.name = name;
    space.readDelegate = defaultRead_;
    space.writeDelegate = defaultWrite_;
    space.sidebandDelegate = defaultSideband_;
    spaces_.push_back(std::move(space));
    return spaces_.back();
}

void TolviInstanceMemory::dropDelegatesOf(const void* object) {
    const TolviInstanceMemory unserved;
    auto drop = [object](auto& delegate, const auto& replacement) {
        if (delegate.object == object) delegate = replacement;
    };
    drop(defaultRead_, unserved.defaultRead_);
    drop(defaultWrite_, unserved.defaultWrite_);
    drop(defaultTranslate_, unserved.defaultTranslate_);
    if (defaultSideband_.object == object) defaultSideband_ = {this, &emptySideband};
    for (MemorySpaceInfo& space : spaces_) {
        drop(space.readDelegate, unserved.defaultRead_);
        drop(space.writeDelegate, unserved.defaultWrite_);
        if (space.sidebandDelegate.object == object) space.sidebandDelegate = {this, &emptySideband};
    }
    for (AddressTranslationEntry& entry : translations_)
        drop(entry.translateDelegate, unserved.defaultTranslate_);
}

AddressTranslationEntry& TolviInstanceMemory::addAddressTranslation(uint64_t inSpaceId, uint64_t outSpaceId,
                                                                    const std::string& description) {
    AddressTranslationEntry entry;
    entry.inSpaceId = inSpaceId;
    entry.outSpaceId = outSpaceId;
    entry.description = description;
    entry.translateDelegate = defaultTranslate_;
    translations_.push_back(std::move(entry));
    return translations_.back();
}

void TolviInstanceMemory::send(TolviReceivedRequest& request) {
    if (instance_) instance_->decoder().sendResponse(request);
}

void TolviInstanceMemory::answerError(TolviReceivedRequest& request, int32_t code,
                                      const std::string& message) {
    request.setErrorResponse(code, message, std::string());
    send(request);
}

void TolviInstanceMemory::refuse(TolviReceivedRequest& request, MemoryCheck check, bool write) {
    const MemoryCheckText& t = memoryCheckText(check);
    answerError(request, t.code, write ? t.writeText : t.readText);
}

void TolviInstanceMemory::notifyStateChanged() {
    if (instance_) instance_->notifyStateChanged();
}

bool TolviInstanceMemory::checkAttributes(const MemorySpaceInfo& space, const TolviValueMap& attrib,
                                          MemoryCheck& failed) {
    for (const auto& a : attrib) {
        const auto known = space.attrib.find(a.first);
        if (known == space.attrib.end()) {
            failed = MemoryCheck::AttributeName;
            return false;
        }
        if (!attributeValueMatches(a.second, known->second.type)) {
            failed = MemoryCheck::AttributeValue;
            return false;
        }
    }
    return true;
}

bool TolviInstanceMemory::checkAccess(TolviReceivedRequest& request, bool write,
                                      const MemorySpaceInfo*& space, uint64_t& address, uint64_t& byteWidth,
                                      uint64_t& count, uint64_t& words, TolviValueMap& attrib) {
    uint64_t spaceId = 0;
    request.getArgU64("spaceId", spaceId);
    if (spaceId >= spaces_.size()) return refuse(request, MemoryCheck::UnknownSpace, write), false;
    space = &spaces_[size_t(spaceId)];
    request.getArgU64("address", address);
    if (address < space->minAddr || address > space->maxAddr)
        return refuse(request, MemoryCheck::AddressRange, write), false;
    request.getArgU64("byteWidth", byteWidth);
    if (!isPowerOfTwo(byteWidth)) return refuse(request, MemoryCheck::ByteWidth, write), false;
    if (address & (byteWidth - 1)) return refuse(request, MemoryCheck::Alignment, write), false;
    request.getArgU64("count", count);
    if (count == 0) return refuse(request, MemoryCheck::Count, write), false;
    if (!memoryWordCount(byteWidth, count, words) || byteWidth * count > kMaxMemoryAccessBytes)
        return refuse(request, MemoryCheck::AccessSize, write), false;
    request.getOptionalArgMap("attrib", attrib);
    MemoryCheck failed;
    if (!checkAttributes(*space, attrib, failed)) return refuse(request, failed, write), false;
    return true;
}

void TolviInstanceMemory::handleGetMemorySpaces(TolviReceivedRequest& request) {
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter array = TolviU64JsonWriter::openArray(out);
    for (const MemorySpaceInfo& space : spaces_) {
        writeMemorySpaceInfo(out, space);
        array.incrementCount();
    }
    array.closeArray();
    send(request);
}

void TolviInstanceMemory::handleRead(TolviReceivedRequest& request) {
    const MemorySpaceInfo* space = nullptr;
    uint64_t address = 0, byteWidth = 0, count = 0, words = 0;
    TolviValueMap attrib;
    if (!checkAccess(request, false, space, address, byteWidth, count, words, attrib)) return;

    // A read inside a read (a delegate calling back) takes a fresh result.
    MemoryReadResult fresh;
    const bool reuse = !readScratchBusy_;
    MemoryReadResult& result = reuse ? readScratch_ : fresh;
    result.data.clear();
    result.error.clear();
    if (reuse) readScratchBusy_ = true;
    struct Release {
        TolviInstanceMemory& self;
        bool reuse;
        ~Release() {
            if (!reuse) return;
            self.readScratchBusy_ = false;
            // Keeps a buffer for reads of the usual sizes, not the memory of the largest one.
            if (self.readScratch_.data.capacity() > kKeptReadWords)
                std::vector<uint64_t>().swap(self.readScratch_.data);
        }
    } release{*this, reuse};

    // A copy: the delegate may replace itself.
    const MemoryReadDelegate delegate = space->readDelegate;
    const TolviErrorCode code =
        delegate.function(delegate.object, *space, address, byteWidth, count, attrib, result);
    if (code != E_ok) return answerError(request, code, "Failed to read memory");
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
    addMemberWords(object, "data", result.data);
    if (!result.error.empty()) addMemberWords(object, "error", result.error);
    object.closeObject();
    send(request);
}

void TolviInstanceMemory::handleWrite(TolviReceivedRequest& request) {
    const MemorySpaceInfo* space = nullptr;
    uint64_t address = 0, byteWidth = 0, count = 0, words = 0;
    TolviValueMap attrib;
    if (!checkAccess(request, true, space, address, byteWidth, count, words, attrib)) return;
    std::vector<uint64_t> data;
    request.getArgU64Array("data", data);
    if (data.size() != words) return refuse(request, MemoryCheck::DataLength, true);

    MemoryWriteResult result;
    const MemoryWriteDelegate delegate = space->writeDelegate;
    const TolviErrorCode code =
        delegate.function(delegate.object, *space, address, byteWidth, count, attrib, data, result);
    notifyStateChanged();
    if (code != E_ok) return answerError(request, code, "Failed to write memory");
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
    if (!result.error.empty()) addMemberWords(object, "error", result.error);
    object.closeObject();
    send(request);
}

void TolviInstanceMemory::handleTranslateAddress(TolviReceivedRequest& request) {
    uint64_t spaceId = 0, outSpaceId = 0, address = 0;
    request.getArgU64("spaceId", spaceId);
    request.getArgU64("outSpaceId", outSpaceId);
    if (spaceId >= spaces_.size() || outSpaceId >= spaces_.size())
        return answerError(request, E_unknown_memory_space_id, "Unknown memory space id.");
    request.getArgU64("address", address);
    const MemorySpaceInfo& space = spaces_[size_t(spaceId)];
    if (address < space.minAddr || address > space.maxAddr)
        return answerError(request, E_address_out_of_range, "address should be within [minAddr...maxAddr]");
    for (const AddressTranslationEntry& entry : translations_) {
        if (entry.inSpaceId != spaceId || entry.outSpaceId != outSpaceId) continue;
        MemoryAddressTranslationResult result;
        const MemoryTranslateDelegate delegate = entry.translateDelegate;
        const TolviErrorCode code = delegate.function(delegate.object, spaceId, address, outSpaceId, result);
        if (code != E_ok) return answerError(request, code, "Failed to translate address");
        TolviU64Buffer& out = request.beginResult();
        TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
        addMemberWords(object, "address", result.address);
        object.closeObject();
        return send(request);
    }
    answerError(request, E_unsupported_translation, "Unsupported translation.");
}

void TolviInstanceMemory::handleGetUsefulAddressTranslations(TolviReceivedRequest& request) {
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter array = TolviU64JsonWriter::openArray(out);
    for (const AddressTranslationEntry& entry : translations_) {
        TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
        object.addMemberU64("inSpaceId", entry.inSpaceId);
        object.addMemberU64("outSpaceId", entry.outSpaceId);
        object.addMemberString("description", entry.description);
        object.closeObject();
        array.incrementCount();
    }
    array.closeArray();
    send(request);
}

void TolviInstanceMemory::handleGetSidebandInfo(TolviReceivedRequest& request) {
    uint64_t spaceId = 0, address = 0;
    TolviValueMap attrib;
    std::vector<std::string> names;
    request.getArgU64("spaceId", spaceId);
    request.getArgU64("address", address);
    request.getOptionalArgMap("attrib", attrib);
    request.getOptionalArgStringArray("request", names);
    if (spaceId >= spaces_.size())
        return answerError(request, E_unknown_memory_space_id, "Unknown memory space id.");
    const MemorySpaceInfo& space = spaces_[size_t(spaceId)];
    if (address < space.minAddr || address > space.maxAddr)
        return answerError(request, E_address_out_of_range, "The address is out of range");
    MemoryCheck failed;
    if (!checkAttributes(space, attrib, failed))
        return answerError(request, memoryCheckText(failed).code, "Invalid attribute.");
    TolviValueMap info;
    const MemorySidebandDelegate delegate = space.sidebandDelegate;
    const TolviErrorCode code = delegate.function(delegate.object, space, address, attrib, names, info);
    if (code != E_ok) return answerError(request, code, "Failed to get sideband info.");
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
    for (const auto& m : info)
        object.addMemberValue(m.first, m.second);
    object.closeObject();
    send(request);
}

} // namespace r0main
} // namespace tolvi
