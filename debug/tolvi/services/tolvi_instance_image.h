#pragma once
// Loading software images into a target over the protocol.  TolviInstanceImage, on the target,
// hands an image to the model's delegates (which know its format) or writes its bytes unchanged into
// a memory space through the instance's own memory_write, and lists what was loaded.
// TolviInstanceImage_Callback, on the client, serves the chunks that the target pulls for
// image_loadDataPull from files the client opened under a tag.

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_logger.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviInstance;
class TolviReceivedRequest;

// The image bytes packed eight per word, little-endian, the bytes past size zero.
struct ImageData {
    std::vector<uint64_t> words;
    uint64_t size = 0;
};

struct ImageMetaInfo {
    std::string path;
    bool instanceSideFile = false;
    uint64_t instId = 0;
    uint64_t rawAddr = ~uint64_t(0);
    uint64_t rawSpaceId = ~uint64_t(0);
};

using ImageLoadFileFunction = TolviErrorCode (*)(void* object, const std::string& path);
using ImageLoadDataFunction = TolviErrorCode (*)(void* object, const ImageData& image, uint64_t size);

struct ImageLoadFileDelegate {
    void* object = nullptr;
    ImageLoadFileFunction function = nullptr;
};
struct ImageLoadDataDelegate {
    void* object = nullptr;
    ImageLoadDataFunction function = nullptr;
};

// The largest image read from a file or pulled from a client.
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 30;
// What one pull read asks for.
constexpr uint64_t kImagePullChunkBytes = uint64_t(1) << 20;

class TolviInstanceImage {
public:
    explicit TolviInstanceImage(TolviInstance* instance = nullptr);
    TolviInstanceImage(const TolviInstanceImage&) = delete;
    TolviInstanceImage& operator=(const TolviInstanceImage&) = delete;

    // Registers the five image functions; a second attach to one instance fails in the decoder.
    void attachTo(TolviInstance* instance);
    void setLoadFileDelegate(void* object, ImageLoadFileFunction function) { loadFile_ = {object, function}; }
    void setLoadDataDelegate(void* object, ImageLoadDataFunction function) { loadData_ = {object, function}; }

    // With a root set, image_loadFile opens nothing that does not resolve inside it.  The owner sets
    // one whenever peers on other hosts can reach the instance; empty: none.
    void setRootDirectory(const std::string& root) { root_ = root; }
    const std::string& getRootDirectory() const { return root_; }

    // The largest image a file or a pull may bring (kMaxImageBytes unless lowered).
    void setMaxImageBytes(uint64_t bytes) { maxImageBytes_ = bytes; }
    uint64_t getMaxImageBytes() const { return maxImageBytes_; }

    const std::vector<ImageMetaInfo>& getMetaInfo() const { return metaInfo_; }

    void handleLoadFile(TolviReceivedRequest& request);
    void handleLoadData(TolviReceivedRequest& request);
    void handleGetMetaInfoList(TolviReceivedRequest& request);
    void handleClearMetaInfoList(TolviReceivedRequest& request);
    void handleLoadDataPull(TolviReceivedRequest& request);

private:
    struct RawTarget {
        bool raw = false;
        uint64_t address = ~uint64_t(0);
        uint64_t spaceId = ~uint64_t(0);
    };
    // Reads rawAddr and rawSpaceId; answers the error and returns false when only one is given.
    bool readRawTarget(TolviReceivedRequest& request, RawTarget& target);
    // Writes the image through memory_write on this instance and answers the load; true on success.
    bool rawWrite(TolviReceivedRequest& request, const ImageData& image, const RawTarget& target);
    // The steps shared by image_loadData and image_loadDataPull once the image is here.
    void loadFromData(TolviReceivedRequest& request, const ImageData& image);
    // Pulls the image from the caller; the pull's code.
    int32_t pull(uint64_t callerId, uint64_t tag, ImageData& image);
    void answerError(TolviReceivedRequest& request, int32_t code, const std::string& message);
    void answerNull(TolviReceivedRequest& request);
    void notifyStateChanged();

    TolviInstance* instance_ = nullptr;
    std::vector<ImageMetaInfo> metaInfo_;
    TolviLogger logger_;
    ImageLoadFileDelegate loadFile_;
    ImageLoadDataDelegate loadData_;
    std::string root_;
    uint64_t maxImageBytes_ = kMaxImageBytes;
};

class TolviInstanceImage_Callback {
public:
    explicit TolviInstanceImage_Callback(TolviInstance* instance = nullptr);
    TolviInstanceImage_Callback(const TolviInstanceImage_Callback&) = delete;
    TolviInstanceImage_Callback& operator=(const TolviInstanceImage_Callback&) = delete;
    // Closes every file still open.
    ~TolviInstanceImage_Callback();

    void attachTo(TolviInstance* instance);
    // The tag to pass to image_loadDataPull; all ones when the file cannot be opened.  Tags are never
    // reused.
    uint64_t openImage(const std::string& path);
    bool isOpen(uint64_t tag) const { return tag < openFiles_.size() && openFiles_[size_t(tag)]; }

    void handleLoadDataRead(TolviReceivedRequest& request);

private:
    TolviInstance* instance_ = nullptr;
    TolviLogger logger_;
    std::vector<std::FILE*> openFiles_;
};

} // namespace r0main
} // namespace tolvi
