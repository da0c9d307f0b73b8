#pragma once
// A stand-in for a component's debug interface as the trace framework sees it.

#include "framework/component/rebo.h"
#include "framework/trace/component_trace.h"
#include "framework/trace/debug_target_queries.h"
#include "framework/util/ca_interface.h"

#include <cstring>
#include <string>

namespace vltest {

class FakeDebugInterface : public vk::DebugTargetQueries {
public:
    explicit FakeDebugInterface(std::string instance = "", std::string target = "FakeTarget")
        : instance_(std::move(instance)), target_(std::move(target)) {
        trace.setOwnerInterface(this);
    }

    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override {
        ++lookups;
        if (!ifName || minRev > 0)
            return nullptr;
        if (actualRev)
            *actualRev = 0;
        if (std::strcmp(ifName, kInterfaceName) == 0 && answerQueries)
            return this;
        if (std::strcmp(ifName, vk::ComponentTrace::kInterfaceName) == 0 && answerTrace)
            return &trace;
        if (std::strcmp(ifName, "ComponentTraceInterface1") == 0 && answerTrace)
            return &trace;
        return nullptr;
    }
    uint32_t getTargetFeatureTexts(char* name, char* version) override {
        ++featureQueries;
        if (failFeatures)
            return 1;
        std::strncpy(name, target_.c_str(), kTextSize - 1);
        std::strncpy(version, "1.0", kTextSize - 1);
        return 0;
    }
    uint32_t getTargetInfoName(char* name) override {
        if (failInfo)
            return 1;
        std::strncpy(name, target_.c_str(), kTextSize - 1);
        return 0;
    }
    const char* getDebugInstanceName() override { return instance_.c_str(); }

    void setTarget(const std::string& target) { target_ = target; }

    vk::ComponentTrace trace;
    bool answerQueries = true;
    bool answerTrace = true;
    bool failFeatures = false;
    bool failInfo = false;
    int lookups = 0;
    int featureQueries = 0;

private:
    std::string instance_;
    std::string target_;
};

// A debug interface of another make: it answers only the standard "ruravi.REBO2" calls.
class StandardDebugInterface : public ruravi::REBOAllUnsupported {
public:
    StandardDebugInterface() { trace.setOwnerInterface(this); }

    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override {
        if (!ifName || minRev > 0)
            return nullptr;
        if (actualRev)
            *actualRev = 0;
        if (std::strcmp(ifName, kInterfaceName) == 0)
            return this;
        if (std::strcmp(ifName, vk::ComponentTrace::kInterfaceName) == 0 ||
            std::strcmp(ifName, "ComponentTraceInterface1") == 0)
            return &trace;
        return nullptr;
    }
    ruravi::REBOReturn_t REBOXfaceGetFeatures(ruravi::REBOTargetFeatures_t* features) override {
        if (failFeatures)
            return ruravi::REBO_STATUS_GeneralError;
        // Fields filled to the last byte: the reader must not rely on a terminator.
        std::memset(features->targetName, 0, sizeof features->targetName);
        std::strncpy(features->targetName, targetName.c_str(), sizeof features->targetName);
        std::strncpy(features->targetVersion, targetVersion.c_str(), sizeof features->targetVersion);
        return ruravi::REBO_STATUS_OK;
    }
    ruravi::REBOReturn_t REBOGetTargetInfo(ruravi::REBOTargetInfo_t* info) override {
        if (failInfo)
            return ruravi::REBO_STATUS_GeneralError;
        std::strncpy(info->targetName, targetName.c_str(), sizeof info->targetName);
        std::strncpy(info->instanceName, instanceName.c_str(), sizeof info->instanceName);
        return ruravi::REBO_STATUS_OK;
    }

    vk::ComponentTrace trace;
    std::string targetName = "CoreModel";
    std::string targetVersion = "11.20";
    std::string instanceName = "cluster.cpu0";
    bool failFeatures = false;
    bool failInfo = false;
};

} // namespace vltest
