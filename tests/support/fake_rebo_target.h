#pragma once
// A component's debug interface for adapter tests: register groups of registers of any width
// (values kept as bytes, STRING registers as text), parameters of every kind, memory spaces with
// their blocks over sparse byte memories, "CheckpointInterface0" on demand, and a log of the
// register, parameter and memory calls with what they carried.  Everything else is the base's.

#include "debug/rebo/rebo_base.h"
#include "model/base/base_checkpoint.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vltest {

// A checkpoint face that saves its state text into the stream "state" and restores it from there.
class FakeCheckpoint : public cp::CheckpointInterface {
public:
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    bool save(cp::StreamInterface* streams) override;
    bool restore(cp::StreamInterface* streams) override;

    std::string state;
    bool fail = false;
    unsigned saves = 0;
    unsigned restores = 0;
};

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
    struct Space {
        std::string name;
        uint32_t memSpaceId = 0;
        uint64_t minAddress = 0;
        uint64_t maxAddress = ~uint64_t(0);
        uint8_t endianness = 1;
        std::string description;
        // supportedMultiplesOfMAU of the first block; without blocks the space lists none.
        bool hasBlocks = true;
        std::vector<uint32_t> widths{1, 2, 4, 8};
    };
    struct MemoryCall {
        bool write = false;
        uint32_t space = 0;
        uint64_t address = 0;
        uint32_t units = 0;
        uint32_t unitSize = 0;
        int8_t doSideEffects = 0;
    };

    explicit FakeREBOTarget(const std::string& name = "fake");

    // The standard set: group "Core" with a 0-bit, a 128-bit, a 129-bit, a STRING register with
    // symbols, a SYMBOL register, a signed register with attribute 3 and a float one with attribute 5;
    // parameters bool "enable" (default 7, run-time), integer "level" (-5..10, run-time), integer
    // "fixed" (-5..-5, init-only), string "label" and the unpublished "secret" (described "null").
    void addStandardSet();

    // A space "Memory" (id 7, little endian, widths 1, 2, 4 and 8).
    void addStandardSpace();
    // Publishes checkpoint as "CheckpointInterface0".
    void offerCheckpoint();

    std::vector<Group> groups;
    std::vector<Space> spaces;
    // Bytes by space and address; a byte never written reads 0.
    std::map<uint32_t, std::map<uint64_t, uint8_t>> memory;
    // A memory access moves at most this many units, then answers memoryFailure.
    uint32_t memoryUnitsBeforeFailure = ~uint32_t(0);
    ruravi::REBOReturn_t memoryFailure = ruravi::REBO_STATUS_GeneralError;
    // Units of these sizes are refused whole (REBO_STATUS_ArgNotSupported).
    std::vector<uint32_t> refusedUnitSizes;
    std::vector<MemoryCall> memoryCalls;
    FakeCheckpoint checkpoint;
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
    Status REBOMemGetSpaces(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                            ruravi::REBOMemSpaceInfo_t* out) override;
    Status REBOMemGetBlocks(uint32_t space, uint32_t startIndex, uint32_t desired, uint32_t* actual,
                            ruravi::REBOMemBlockInfo_t* out) override;
    Status REBOMemWrite(ruravi::REBOAddrComplete_t start, uint32_t units, uint32_t unitSize,
                        const uint8_t* data, uint32_t* written, int8_t doSideEffects) override;
    Status REBOMemRead(ruravi::REBOAddrComplete_t start, uint32_t units, uint32_t unitSize, uint8_t* data,
                       uint32_t* read, int8_t doSideEffects) override;

private:
    const Register* findRegister(uint32_t regNumber) const;
    const Space* findSpace(uint32_t memSpaceId) const;
    // Units of this access that the fake moves, and the status it answers.
    uint32_t unitsMoved(uint32_t units, uint32_t unitSize, Status& status) const;
    // Keeps the symbol lists' C strings alive for the register descriptions handed out.
    std::vector<std::vector<const char*>> symbolPointers_;
};

} // namespace vltest
