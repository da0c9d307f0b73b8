#pragma once
// Checkpoint streams of one target as files in a checkpoint directory: the stream "root" of the
// target "cluster0.counter" in /tmp/cp is the file /tmp/cp/cluster0.counter-root.

#include "framework/checkpoint/stream_interface.h"
#include "framework/util/ca_interface.h"

#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace scx {

class SCXStreamInterface : public cp::StreamInterface {
public:
    // directory without a final separator; prefix names the target.
    SCXStreamInterface(const std::string& directory, const std::string& prefix);
    // Closes every stream still open.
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

    // directory + "/" + prefix + "-" + name
    std::string fileName(const std::string& name) const;

private:
    struct OpenStream {
        std::fstream file;
        bool forWriting;
        std::string path;
        std::string failure; // of the open or the last write
    };

    OpenStream* find(int handle, bool forWriting, uint32_t size);

    std::string directory_;
    std::string prefix_;
    std::map<int, std::unique_ptr<OpenStream>> streams_;
    int nextHandle_ = 0;
    ruravi::CAInterfaceRegistry interfaces_;
};

} // namespace scx
