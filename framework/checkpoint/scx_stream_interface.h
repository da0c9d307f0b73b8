#pragma once
// Checkpoint streams of one target as files in a checkpoint directory: the stream "root" of the
// target "cluster0.counter" in /tmp/cp is the file /tmp/cp/cluster0.counter-root.  A stream written
// goes to a new file beside its file, which takes that file's place when the stream is closed whole
// (or, when held, when commit() is called): a save that fails leaves an older checkpoint's file as it
// was and no part of the new one.  A FIFO or a device in a file's place is written as it is.

#include "framework/checkpoint/stream_interface.h"
#include "framework/util/ca_interface.h"

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace scx {

class SCXStreamInterface : public cp::StreamInterface {
public:
    // directory without a final separator; prefix names the target.  With `held`, the files written
    // take their places only in commit().
    SCXStreamInterface(const std::string& directory, const std::string& prefix, bool held = false);
    // Closes every stream still open; held files not committed are removed.
    ~SCXStreamInterface() override;
    SCXStreamInterface(const SCXStreamInterface&) = delete;
    SCXStreamInterface& operator=(const SCXStreamInterface&) = delete;

    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    // Stream names are made of a-z, 0-9, "." and "_"; others give -1.  A file that cannot be
    // opened still gives a handle, on which read and write answer -1.
    int open(const char* name, int mode) override;
    void close(int handle) override;
    int read(int handle, uint8_t* buffer, uint32_t size) override;
    int write(int handle, const uint8_t* data, uint32_t size) override;
    // "'FILE': " and the system's reason.
    std::string failureOf(int handle) const override;
    // The file's size, for a stream opened for reading.
    int64_t lengthOf(int handle) const override;

    // directory + "/" + prefix + "-" + name
    std::string fileName(const std::string& name) const;

    // Closes the streams still open and puts every file written whole in its place; false and
    // `failure` ("'FILE': " and the system's reason) when a stream failed or a file could not be put
    // in its place (the files not yet put there are removed).
    bool commit(std::string& failure);

private:
    struct OpenStream {
        std::fstream file;
        bool forWriting;
        std::string path;
        std::string failure;   // of the open or the last write
        std::string temporary; // the new file written in place of `target`; empty: written as it is
        std::string target;
    };
    struct Written {
        std::string temporary, target, path;
    };

    OpenStream* find(int handle, bool forWriting, uint32_t size);
    // Closes it: a new file written whole is put in its place, or held; one that failed is removed.
    void finish(OpenStream& stream);

    std::string directory_;
    std::string prefix_;
    bool held_;
    std::vector<Written> written_; // held: closed whole, not yet in place
    std::string heldFailure_;      // of a held stream that was closed after a failure
    std::map<int, std::unique_ptr<OpenStream>> streams_;
    int nextHandle_ = 0;
    ruravi::CAInterfaceRegistry interfaces_;
};

} // namespace scx
