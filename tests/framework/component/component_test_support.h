#pragma once
// Helpers of the component-model tests: capture of the standard streams, a component wired the way the
// component bases wire their control ports, and an opaque parameter object.

#include "framework/component/component_with_ports.h"
#include "framework/component/control_protocol.h"

#include <cstddef>
#include <cstdio>
#include <iostream>
#include <regex>
#include <string>
#include <unistd.h>

namespace comptest {

// What the process writes on standard output and standard error while alive, kept apart.
class CapturedStreams {
public:
    CapturedStreams() {
        flushAll();
        capture(1, out_);
        capture(2, err_);
    }
    ~CapturedStreams() { finish(); }
    CapturedStreams(const CapturedStreams&) = delete;
    CapturedStreams& operator=(const CapturedStreams&) = delete;

    void finish() {
        if (done_)
            return;
        done_ = true;
        flushAll();
        release(1, out_);
        release(2, err_);
    }
    const std::string& out() {
        finish();
        return out_.text;
    }
    const std::string& err() {
        finish();
        return err_.text;
    }

private:
    struct Stream {
        std::FILE* file = nullptr;
        int saved = -1;
        std::string text;
    };
    static void flushAll() {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
    }
    static void capture(int fd, Stream& stream) {
        stream.file = std::tmpfile();
        stream.saved = dup(fd);
        dup2(fileno(stream.file), fd);
    }
    static void release(int fd, Stream& stream) {
        dup2(stream.saved, fd);
        close(stream.saved);
        std::rewind(stream.file);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, stream.file)) > 0)
            stream.text.append(buffer, n);
        std::fclose(stream.file);
    }

    Stream out_;
    Stream err_;
    bool done_ = false;
};

// A regular expression that matches `text` literally.
inline std::string literalPattern(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// The parameters are opaque to the ports: only the object's identity travels.
inline const vk::Params& opaqueParams() {
    alignas(std::max_align_t) static unsigned char storage[64];
    return *reinterpret_cast<const vk::Params*>(storage);
}

// A component with the control wiring of the component bases: "$control" published, its
// populateREBOMap local, connected to an internal control port that is connected to each child's
// "$control".
class ControlledComponent : public vk::ComponentWithPorts {
public:
    explicit ControlledComponent(const std::string& name) : vk::ComponentWithPorts(name) {
        controlPort.populateREBOMap.setLocal(true);
        controlPort.connect(&controlProtocol);
        publishPeerPort("$control", &controlPort);
    }

    void onChildAdded(vk::ComponentBase* child) override {
        controlProtocol.connect(child->findPort("$control"));
    }

    vk::VKControlProtocol controlPort;
    vk::VKControlProtocol controlProtocol;
};

} // namespace comptest
