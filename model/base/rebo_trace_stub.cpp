#include "model/base/rebo_trace_stub.h"

namespace fs {

REBOTraceStub::REBOTraceStub(const std::string& instanceName, vk::ComponentBase* provider)
    : vk::REBOBase(instanceName, provider) {}

REBOTraceStub::~REBOTraceStub() = default;

void REBOTraceStub::setTargetName(const char* name) {
    ruravi::REBOCopyText(features().targetName, name);
}

void REBOTraceStub::setTargetVersion(const char* version) {
    ruravi::REBOCopyText(features().targetVersion, version);
}

} // namespace fs
