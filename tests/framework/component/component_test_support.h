#pragma once
// Helpers of the component-model tests: capture of the standard streams, a component wired the way the
// component bases wire their control ports, and an opaque parameter object.

#include "framework/component/component_with_ports.h"
#include "framework/component/control_protocol.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <iostream>
#include <string>
#include <typeinfo>
#include <unistd.h>
#include <vector>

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

// What a port says about one of its behaviours: name, kind ('S' slave, 'M' master, 'P' peer) and the
// run-time type name of its connector.
struct BehaviourShape {
    std::string name;
    char kind;
    std::string type;

    bool operator==(const BehaviourShape& o) const { return name == o.name && kind == o.kind && type == o.type; }
    friend std::ostream& operator<<(std::ostream& out, const BehaviourShape& b) {
        return out << "{" << b.name << " " << b.kind << " " << b.type << "}";
    }
};

inline char kindOf(vk::ConnectorBase* connector) {
    if (connector->asPeerConnector())
        return 'P';
    vk::DirectedConnectorBase* directed = connector->asDirectedConnector();
    return directed->kind() == vk::DirectedConnectorBase::Slave ? 'S' : 'M';
}

inline std::vector<BehaviourShape> shapesOf(const vk::Port& port) {
    std::vector<BehaviourShape> shapes;
    for (const auto& entry : port.behaviours()) {
        EXPECT_EQ(entry.connector->getName(), entry.name);
        EXPECT_EQ(entry.connector->getParent(), &port);
        shapes.push_back({entry.name, kindOf(entry.connector), entry.connector->typeName()});
    }
    return shapes;
}

// The expected shape of a behaviour whose connector class is C.
template <class C>
BehaviourShape shape(const char* name, char kind) {
    const char* type = typeid(C).name();
    return {name, kind, *type == '*' ? type + 1 : type};
}

// A regular expression that matches `text` literally.
inline std::string literalPattern(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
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
