#include "debug/tolvi/services/tolvi_instance_image.h"

#include "debug/tolvi/services/tolvi_confined_path.h"
#include "debug/tolvi/services/tolvi_instance_memory.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "framework/util/os.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace tolvi {
namespace r0main {

namespace {

const char kTolviInstanceImageClassName[] = "TolviInstanceImage";
const char kCallbackClassName[] = "TolviInstanceImage_Callback";

TolviErrorCode notImplementedFile(void*, const std::string&) {
    return E_not_implemented;
}
TolviErrorCode notImplementedData(void*, const ImageData&, uint64_t) {
    return E_not_implemented;
}

uint64_t wordsFor(uint64_t bytes) {
    return bytes / 8 + (bytes % 8 != 0 ? 1 : 0);
}

// Zeroes the bytes of the last word past size.
void clearPadding(ImageData& image) {
    const unsigned used = unsigned(image.size % 8);
    if (used != 0 && !image.words.empty()) image.words.back() &= (uint64_t(1) << (8 * used)) - 1;
}

// A regular file of at most maxBytes, read whole.  Opening does not wait for a writer (a
// FIFO is refused, not waited on); the size is known before anything is allocated.
TolviErrorCode readImageFile(const std::string& path, uint64_t maxBytes, ImageData& image) {
    std::string why;
    std::FILE* file = fs::openRegularFile(path, why);
    if (!file) return fs::notRegularFile(path).empty() ? E_error_opening_file : E_io_error;
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) > maxBytes) {
        std::fclose(file);
        return E_io_error;
    }
    image.size = uint64_t(st.st_size);
    image.words.assign(size_t(wordsFor(image.size)), 0);
    const size_t got = image.size ? std::fread(image.words.data(), 1, size_t(image.size), file) : 0;
    const bool failed = got != image.size;
    std::fclose(file);
    if (failed) return E_io_error;
    return E_ok;
}

} // namespace

TolviInstanceImage::TolviInstanceImage(TolviInstance* instance) : logger_("unattached TolviInstanceImage") {
    loadFile_.function = &notImplementedFile;
    loadData_.function = &notImplementedData;
    if (instance) attachTo(instance);
}

void TolviInstanceImage::attachTo(TolviInstance* instance) {
    instance_ = instance;
    logger_.name = instance->getInstanceName();
    TolviFunctionDecoder& decoder = instance->decoder();
    decoder.registerFunction(this, "image_loadFile", &TolviInstanceImage::handleLoadFile,
                             kTolviInstanceImageClassName);
    decoder.registerFunction(this, "image_loadData", &TolviInstanceImage::handleLoadData,
                             kTolviInstanceImageClassName);
    decoder.registerFunction(this, "image_getMetaInfoList", &TolviInstanceImage::handleGetMetaInfoList,
                             kTolviInstanceImageClassName);
    decoder.registerFunction(this, "image_clearMetaInfoList", &TolviInstanceImage::handleClearMetaInfoList,
                             kTolviInstanceImageClassName);
    decoder.registerFunction(this, "image_loadDataPull", &TolviInstanceImage::handleLoadDataPull,
                             kTolviInstanceImageClassName);
}

void TolviInstanceImage::answerError(TolviReceivedRequest& request, int32_t code,
                                     const std::string& message) {
    request.setErrorResponse(code, message, std::string());
    if (instance_) instance_->decoder().sendResponse(request);
}

void TolviInstanceImage::answerNull(TolviReceivedRequest& request) {
    request.setNullResult();
    if (instance_) instance_->decoder().sendResponse(request);
}

void TolviInstanceImage::notifyStateChanged() {
    if (instance_) instance_->notifyStateChanged();
}

bool TolviInstanceImage::readRawTarget(TolviReceivedRequest& request, RawTarget& target) {
    const bool hasAddress = request.getOptionalArgU64("rawAddr", target.address);
    const bool hasSpace = request.getOptionalArgU64("rawSpaceId", target.spaceId);
    if (hasAddress != hasSpace) {
        answerError(request, E_missing_mandatory_argument, "Both rawAddr and rawSpaceId must be specified");
        return false;
    }
    target.raw = hasAddress;
    return true;
}

bool TolviInstanceImage::rawWrite(TolviReceivedRequest& request, const ImageData& image,
                                  const RawTarget& target) {
    // The memory service moves at most kMaxMemoryAccessBytes per write: larger images go in pieces
    // of that size (a multiple of 8, so every piece starts on a word).
    const uint64_t ownId = instance_->getInstanceId();
    uint64_t last = 0;
    if (image.size != 0 && __builtin_add_overflow(target.address, image.size - 1, &last)) {
        // Past the top of the address space: refused before any piece is written.
        answerError(request, E_address_out_of_range, "Failed to write memory");
        return false;
    }
    for (uint64_t offset = 0; offset < image.size; offset += kMaxMemoryAccessBytes) {
        const uint64_t bytes = std::min(kMaxMemoryAccessBytes, image.size - offset);
        const uint64_t address = target.address + offset;
        TolviRequest write("memory_write", ownId);
        TolviU64JsonWriter params = write.params();
        params.addMemberU64("spaceId", target.spaceId);
        params.addMemberU64("address", address);
        params.addMemberU64("byteWidth", 1);
        params.addMemberU64("count", bytes);
        params.buf->appendPackedString("data");
        params.buf->appendU64Array(image.words.data() + offset / 8, size_t(wordsFor(bytes)));
        params.incrementCount();
        if (!TolviInstance::callFunction(instance_->callState(), write, false)) {
            answerError(request, write.errorCode, "Failed to write memory");
            return false;
        }
        std::vector<uint64_t> failed;
        TolviU64JsonObjectReader result = write.result.openObject();
        if (result.findMember("error")) result.reader->readU64Array(failed);
        if (!failed.empty()) {
            answerError(request, E_data_size_error, "Failed to write all the data in memory");
            return false;
        }
    }
    answerNull(request);
    return true;
}

void TolviInstanceImage::handleLoadFile(TolviReceivedRequest& request) {
    std::string path;
    request.getArgString("path", path);
    RawTarget target;
    if (!readRawTarget(request, target)) return;
    const std::string readFailure = "Failed to read file '" + path + "'";
    if (!root_.empty() && !pathResolvesInside(root_, path))
        return answerError(request, E_error_opening_file, readFailure);
    const uint64_t caller = request.responseRequestId() >> 32;
    if (target.raw) {
        ImageData image;
        const TolviErrorCode code = readImageFile(path, maxImageBytes_, image);
        if (code != E_ok) return answerError(request, code, readFailure);
        if (rawWrite(request, image, target))
            metaInfo_.push_back({path, true, caller, target.address, target.spaceId});
        return;
    }
    const TolviErrorCode code = loadFile_.function(loadFile_.object, path);
    notifyStateChanged();
    if (code != E_ok) return answerError(request, code, "Failed to load image from file '" + path + "'");
    metaInfo_.push_back({path, true, caller, ~uint64_t(0), ~uint64_t(0)});
    answerNull(request);
}

void TolviInstanceImage::handleLoadData(TolviReceivedRequest& request) {
    ImageData image;
    request.getArgU64Array("data", image.words);
    request.getArgU64("size", image.size);
    if (image.words.size() != wordsFor(image.size))
        return answerError(request, E_data_size_error, "The length of data is always floor((size+7)/8)");
    clearPadding(image);
    loadFromData(request, image);
}

void TolviInstanceImage::loadFromData(TolviReceivedRequest& request, const ImageData& image) {
    const std::string path = request.getOptionalArgString("path", std::string());
    RawTarget target;
    if (!readRawTarget(request, target)) return;
    const uint64_t caller = request.responseRequestId() >> 32;
    if (target.raw) {
        if (rawWrite(request, image, target))
            metaInfo_.push_back({path, false, caller, target.address, target.spaceId});
        return;
    }
    const TolviErrorCode code = loadData_.function(loadData_.object, image, image.size);
    notifyStateChanged();
    if (code != E_ok) return answerError(request, code, "Failed to load image from data");
    metaInfo_.push_back({path, false, caller, ~uint64_t(0), ~uint64_t(0)});
    answerNull(request);
}

int32_t TolviInstanceImage::pull(uint64_t callerId, uint64_t tag, ImageData& image) {
    for (uint64_t position = 0;; position += kImagePullChunkBytes) {
        TolviRequest read("image_loadDataRead", callerId);
        TolviU64JsonWriter params = read.params();
        params.addMemberU64("tag", tag);
        params.addMemberU64("position", position);
        params.addMemberU64("size", kImagePullChunkBytes);
        if (!TolviInstance::callFunction(instance_->callState(), read, false)) return read.errorCode;
        std::vector<uint64_t> words;
        uint64_t size = 0;
        {
            TolviU64JsonObjectReader result = read.result.openObject();
            if (!result.findMember("data")) throw TolviErrorUnknownMember(std::string("data"));
            result.reader->readU64Array(words);
            size = result.getMemberU64("size");
        }
        // A chunk is taken only as what was asked for, whole, and within the image limit.
        if (size > kImagePullChunkBytes || words.size() != wordsFor(size) || image.size > maxImageBytes_ ||
            size > maxImageBytes_ - image.size)
            return E_data_size_error;
        image.words.insert(image.words.end(), words.begin(), words.end());
        image.size += size;
        if (size < kImagePullChunkBytes) {
            TolviRequest close("image_loadDataRead", callerId);
            TolviU64JsonWriter closeParams = close.params();
            closeParams.addMemberU64("tag", tag);
            closeParams.addMemberU64("position", 0);
            closeParams.addMemberU64("size", 0);
            closeParams.addMemberBool("end", true);
            return TolviInstance::callFunction(instance_->callState(), close, false) ? int32_t(E_ok)
                                                                                     : close.errorCode;
        }
    }
}

void TolviInstanceImage::handleLoadDataPull(TolviReceivedRequest& request) {
    uint64_t tag = 0;
    request.getArgU64("tag", tag);
    ImageData image;
    int32_t code = E_ok;
    try {
        code = pull(request.responseRequestId() >> 32, tag, image);
    } catch (...) {
        notifyStateChanged();
        throw;
    }
    notifyStateChanged();
    if (code != E_ok) return answerError(request, code, "Failed to pull data from the caller");
    if (image.words.size() != wordsFor(image.size))
        return answerError(request, E_data_size_error, "The pulled data does not match its size");
    clearPadding(image);
    loadFromData(request, image);
}

void TolviInstanceImage::handleGetMetaInfoList(TolviReceivedRequest& request) {
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter array = TolviU64JsonWriter::openArray(out);
    for (const ImageMetaInfo& info : metaInfo_) {
        TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
        object.addMemberString("path", info.path);
        object.addMemberBool("instanceSideFile", info.instanceSideFile);
        object.addMemberU64("instId", info.instId);
        if (info.rawAddr != ~uint64_t(0)) object.addMemberU64("rawAddr", info.rawAddr);
        if (info.rawSpaceId != ~uint64_t(0)) object.addMemberU64("rawSpaceId", info.rawSpaceId);
        object.closeObject();
        array.incrementCount();
    }
    array.closeArray();
    if (instance_) instance_->decoder().sendResponse(request);
}

void TolviInstanceImage::handleClearMetaInfoList(TolviReceivedRequest& request) {
    metaInfo_.clear();
    answerNull(request);
}

TolviInstanceImage_Callback::TolviInstanceImage_Callback(TolviInstance* instance)
    : logger_("unattached TolviInstanceImage_Callback") {
    if (instance) attachTo(instance);
}

TolviInstanceImage_Callback::~TolviInstanceImage_Callback() {
    for (std::FILE* file : openFiles_)
        if (file) std::fclose(file);
}

void TolviInstanceImage_Callback::attachTo(TolviInstance* instance) {
    instance_ = instance;
    logger_.name = instance->getInstanceName();
    instance->decoder().registerFunction(
        this, "image_loadDataRead", &TolviInstanceImage_Callback::handleLoadDataRead, kCallbackClassName);
}

uint64_t TolviInstanceImage_Callback::openImage(const std::string& path) {
    // A FIFO would block the open and a device never end: only a regular file is served.
    std::string why;
    std::FILE* file = fs::openRegularFile(path, why);
    if (!file) return ~uint64_t(0);
    openFiles_.push_back(file);
    return openFiles_.size() - 1;
}

void TolviInstanceImage_Callback::handleLoadDataRead(TolviReceivedRequest& request) {
    uint64_t tag = 0, position = 0, size = 0;
    request.getArgU64("tag", tag);
    request.getArgU64("position", position);
    request.getArgU64("size", size);
    bool end = false;
    if (request.request->params->findMember("end")) {
        TolviValue value;
        request.request->params->reader->peekValue(value);
        const bool number =
            value.type == TolviValueType::NumberU64 || value.type == TolviValueType::NumberS64;
        if (value.type == TolviValueType::Boolean || (number && value.number <= 1))
            end = value.number != 0;
        else
            throw TolviErrorTypeMismatch("Cannot convert value to bool.", "end", E_argument_type_mismatch);
    }

    auto fail = [&] {
        request.setErrorResponse(E_io_error, "Failed to read data", std::string());
        if (instance_) instance_->decoder().sendResponse(request);
    };
    if (!isOpen(tag)) return fail();
    std::FILE*& file = openFiles_[size_t(tag)];

    // The peer's size bounds the read, not the buffer: it grows with what the file holds.
    ImageData chunk;
    bool failed = false;
    if (size != 0) {
        const uint64_t wanted = std::min(size, kMaxImageBytes);
        if (position > uint64_t(INT64_MAX) || fseeko(file, off_t(position), SEEK_SET) != 0) {
            failed = true;
        } else {
            std::clearerr(file);
            while (chunk.size < wanted) {
                const uint64_t step = std::min(wanted - chunk.size, kImagePullChunkBytes);
                chunk.words.resize(size_t(wordsFor(chunk.size + step)), 0);
                const size_t got = std::fread(reinterpret_cast<uint8_t*>(chunk.words.data()) + chunk.size, 1,
                                              size_t(step), file);
                chunk.size += got;
                if (got < step) break;
            }
            failed = std::ferror(file) != 0;
            chunk.words.resize(size_t(wordsFor(chunk.size)));
        }
    }
    if (end) {
        std::fclose(file);
        file = nullptr;
    }
    if (failed) return fail();
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
    object.buf->appendPackedString("data");
    object.buf->appendU64Array(chunk.words.data(), chunk.words.size());
    object.incrementCount();
    object.addMemberU64("size", chunk.size);
    object.closeObject();
    if (instance_) instance_->decoder().sendResponse(request);
}

} // namespace r0main
} // namespace tolvi
