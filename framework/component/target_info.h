#pragma once
// Self-description of a library component type: its target-info record and its parameter-info
// records, built once from what the type's describe() declares.

#include "framework/component/parameter_info.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One parameter of a component type.
class REBOParameter {
public:
    REBOParameter();
    virtual ~REBOParameter();
    virtual REBOParameter* clone() const = 0;
    // Two further table entries shared with other builds; nothing in this system gives them a meaning.
    virtual void reservedHook0() = 0;
    virtual void reservedHook1() = 0;

    // Fills the record (id 0; texts cut at 1023 characters) and keeps the variable name pointer.
    // The value slot is left as it is.
    void init(const char* name, uint32_t dataType, const char* description, bool runTime, int64_t minValue,
              int64_t maxValue, int64_t defaultValue, const char* defaultText, const char* envVariable);

    const ruravi::REBOParameterInfo_t& info() const { return info_; }
    ruravi::REBOParameterInfo_t& info() { return info_; }
    uint64_t value() const { return value_; }
    const char* envVariable() const { return envVariable_; }

protected:
    ruravi::REBOParameterInfo_t info_;
    uint64_t value_ = 0;
    const char* envVariable_ = nullptr; // not owned; null when the parameter is always enabled
};

class BasicREBOParameter : public REBOParameter {
public:
    BasicREBOParameter* clone() const override;
    void reservedHook0() override {}
    void reservedHook1() override {}

    // True without a variable name, else whether that environment variable is set.
    bool isEnabled() const;
    void setUserValue(uint64_t value) { value_ = value; }
};

// A parameter whose name and description are published in ROT13.
class ROT13REBOParameter : public BasicREBOParameter {
public:
    ROT13REBOParameter(const char* name, uint32_t dataType, const char* description, bool runTime,
                       int64_t minValue, int64_t maxValue, int64_t defaultValue, const char* defaultText);
    // A plain BasicREBOParameter carrying the transformed texts.
    BasicREBOParameter* clone() const override;

    static void rot13(char* text);
};

class BasicTargetInfo {
public:
    BasicTargetInfo();
    virtual ~BasicTargetInfo();
    BasicTargetInfo(const BasicTargetInfo&) = delete;
    BasicTargetInfo& operator=(const BasicTargetInfo&) = delete;

    // Declares kind, texts and parameters; run at most once, on the first query.
    virtual void describe() = 0;

    // A null instance name is the empty text.
    void setPeripheral(const char* name, const char* description, const char* instanceName = nullptr);
    void setCluster(const char* name, const char* description, const char* instanceName = nullptr);
    void setCore(const char* name, const char* description, const char* instanceName = nullptr);

    void addStringParameter(const char* name, const char* defaultText, bool runTime, const char* description);
    void addBoolParameter(const char* name, bool defaultValue, bool runTime, const char* description);
    void addIntParameter(const char* name, int64_t minValue, int64_t maxValue, int64_t defaultValue,
                         bool runTime, const char* description);
    // Parameter i of count is named and described by printf-formatting the formats with i.
    void addStringParameterArray(uint32_t count, const char* nameFormat, const char* defaultText,
                                 bool runTime, const char* descriptionFormat);
    void addBoolParameterArray(uint32_t count, const char* nameFormat, bool defaultValue, bool runTime,
                               const char* descriptionFormat);
    void addIntParameterArray(uint32_t count, const char* nameFormat, int64_t minValue, int64_t maxValue,
                              int64_t defaultValue, bool runTime, const char* descriptionFormat);

    uint32_t getNumParameters();
    // Built at the first call and kept: parameters added later are not in them.
    ruravi::REBOTargetInfo_t* getTargetInfo();
    // n records and one all-zero record.
    ruravi::REBOParameterInfo_t* getParameterInfos();
    vk::ParameterGroup* getParameterGroup();
    // A new array (n records with the prefix before every name, and the zero record), released by the
    // caller with delete[].
    ruravi::REBOParameterInfo_t* getParameterInfosWithPrefix(const char* prefix);
    // Core `index` of a cluster: path "cpu<index>"; every call builds a new record and group.
    vk::ParameterGroup* getCoreParameterGroup(uint32_t index);

    // The parameters added so far, in the component-description syntax; does not run describe().
    std::string dumpParameters() const;

private:
    void setKind(const char* kind, bool executesSoftware, const char* name, const char* description,
                 const char* instanceName);
    void ensureDescribed();
    void addParameter(const char* name, uint32_t dataType, const char* description, bool runTime,
                      int64_t minValue, int64_t maxValue, int64_t defaultValue, const char* defaultText);
    std::unique_ptr<ruravi::REBOTargetInfo_t> buildTargetInfo(const std::string& instanceName) const;

    std::string typeName_;
    std::string instanceName_;
    std::string description_;
    std::string kind_;
    bool executesSoftware_ = false;
    std::vector<BasicREBOParameter> parameters_;
    bool described_ = false;
    std::unique_ptr<ruravi::REBOTargetInfo_t> targetInfo_;
    std::unique_ptr<ruravi::REBOParameterInfo_t[]> parameterInfos_;
    uint32_t infoCount_ = 0; // records in parameterInfos_ (the groups count these, never more)
    std::unique_ptr<vk::ParameterGroup> group_;
    std::vector<std::unique_ptr<ruravi::REBOTargetInfo_t>> coreTargetInfos_;
    std::vector<std::unique_ptr<vk::ParameterGroup>> coreGroups_;
    void* extra_ = nullptr;
};
