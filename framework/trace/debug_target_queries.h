#pragma once
// What the trace and checkpoint framework asks of a component's debug interface: the target texts
// of its features record, the target name of its description record and its instance name.  The
// project's own debug interface answers kInterfaceName directly (a fast path); any other debug
// interface is asked through the standard "ruravi.REBO2" calls.  A component without either is shown
// and checkpointed without a name.

#include "framework/util/ca_interface.h"

#include <cstdint>
#include <string>

namespace vk {

class DebugTargetQueries : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "vk.DebugTargetQueries";
    static constexpr uint32_t kInterfaceRevision = 0;
    static constexpr uint32_t kTextSize = 1024; // each text: at most 1023 characters and a NUL

    // The target-name and target-version texts of the features record; 0 on success.
    virtual uint32_t getTargetFeatureTexts(char* targetName, char* targetVersion) = 0;
    // The target name of the target description record; 0 on success.
    virtual uint32_t getTargetInfoName(char* targetName) = 0;
    // The instance name the debug interface was constructed with (never null).
    virtual const char* getDebugInstanceName() = 0;
};

// The questions above put to the debug interface behind owner (which may be null).  Texts are
// kTextSize bytes, always terminated; false (texts untouched) when nothing answered.
bool queryTargetFeatureTexts(ruravi::CAInterface* owner, char* targetName, char* targetVersion);
bool queryTargetInfoName(ruravi::CAInterface* owner, char* targetName);
// Empty when there is no answer.
std::string queryDebugInstanceName(ruravi::CAInterface* owner);

} // namespace vk
