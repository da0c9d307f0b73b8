#pragma once
// A component's debug interface for adapter tests: register groups of registers of any width
// (values kept as bytes, STRING registers as text), parameters of every kind, and a log of the
// register and parameter calls with what they carried.  Everything else is the base's.

#include "debug/rebo/rebo_base.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vltest {

class FakeREBOTarget : public vk::REBOBase {
public:
    struct Register {
        std::string name;
        uint32_t regNumber = 0;
        uint32_t bitsWide = 0;
        uint32_t display = ruravi::REBO_REGTYPE_HEX;
        uint32_t attribute = ruravi::REBO_REG_READ_WRITE;
        uint32_t lsbOffset = 0;
        std::vector<std::string> symbols;
        std::string description;
    };
    struct Group {
        std::string name;
        std::string description;
        std::vector<Register> registers;
    };
    // One register call: the records as they came (reads: before the fake filled them).
    struct RegisterCall {
        bool write = false;
        std::vector<ruravi::REBOReg_t> records;
    };

    explicit FakeREBOTarget(const std::string& name = "fake");

    // The standard set: group "Core" with a 0-bit, a 128-bit, a 129-bit, a STRING register with
    // symbols, a SYMBOL register, a signed register with attribute 3 and a float one with attribute 5;
    // parameters bool "enable" (default 7, run-time), integer "level" (-5..10, run-time), integer
    // "fixed" (-5..-5, init-only), string "label" and the unpublished "secret" (described "null").
    void addStandardSet();

    std::vector<Group> groups;
    std::vector<ruravi::REBOParameterInfo_t> parameters;
    // Register values, least significant byte first; STRING registers in strings.
    std::map<uint32_t, std::vector<uint8_t>> values;
    std::map<uint32_t, std::string> strings;
    std::map<uint32_t, int64_t> intParameters;
    std::map<uint32_t, std::string> stringParameters;

    // Failures on demand.
    bool failRegisterReads = false;
    bool failRegisterWrites = false;
    bool failParameterReads = false;
    bool failParameterWrites = false;
    // Every chunk of every STRING register reads as 16 characters, with success.
    bool endlessStrings = false;

    std::vector<RegisterCall> registerCalls;
    std::vector<ruravi::REBOParameterValue_t> parameterWrites;
    uint32_t parameterReads = 0;

    Status REBOGetParameters(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                             ruravi::REBOParameterInfo_t* out) override;
    Status REBOGetParameterValues(uint32_t count, uint32_t* actual,
                                  ruravi::REBOParameterValue_t* values) override;
    Status REBOSetParameters(uint32_t count, ruravi::REBOParameterValue_t* values,
                             ruravi::REBOFactoryErrorMessage_t* error) override;
    Status REBORegGetGroups(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                            ruravi::REBORegGroup_t* out) override;
    Status REBORegGetMap(uint32_t groupID, uint32_t startIndex, uint32_t desired, uint32_t* actual,
                         ruravi::REBORegInfo_t* out) override;
    Status REBORegWrite(uint32_t count, ruravi::REBOReg_t* records, uint32_t* written, int8_t) override;
    Status REBORegRead(uint32_t count, ruravi::REBOReg_t* records, uint32_t* read, int8_t) override;

private:
    const Register* findRegister(uint32_t regNumber) const;
    // Keeps the symbol lists' C strings alive for the register descriptions handed out.
    std::vector<std::vector<const char*>> symbolPointers_;
};

} // namespace vltest
