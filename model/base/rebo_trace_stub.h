#pragma once
// A debug interface that only publishes the trace sources of a component without a debug interface
// of its own.

#include "debug/rebo/rebo_base.h"

#include <string>

namespace fs {

class REBOTraceStub : public vk::REBOBase {
public:
    // provider: the component whose execution-control ports the interface uses, or null.
    REBOTraceStub(const std::string& instanceName, vk::ComponentBase* provider);
    ~REBOTraceStub() override;

    // Copied into the 1024-byte fields: at most 1023 characters, terminated.
    void setTargetName(const char* name);
    void setTargetVersion(const char* version);
};

} // namespace fs
