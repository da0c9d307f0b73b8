#pragma once
// A debug target whose answers a test sets up field by field: features, register groups and
// registers (compound ones included), memory spaces over a byte pattern, breakpoints, text registers,
// callbacks and a checkpoint.  It records the calls it receives.

#include "framework/component/rebo.h"
#include "model/base/base_checkpoint.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vltest {

class FakeTarget : public ruravi::REBOAllUnsupported {
public:
    FakeTarget();

    // The byte the memory holds at an address (space id 0; other spaces add the space id).
    static uint8_t byteAt(uint32_t space, uint64_t address) {
        return static_cast<uint8_t>((address * 7 + (address >> 8) + space) & 0xFF);
    }

    // Builders.  Registers are given in map order; groups list their members.
    ruravi::REBORegInfo_t& addRegister(const char* name, uint32_t number, uint32_t bits, uint32_t attribute,
                                       uint32_t lsb, const char* description);
    void addCompound(uint32_t number, const std::vector<uint32_t>& parts);
    void addGroup(uint32_t id, const char* name, const char* description, bool pseudo,
                  const std::vector<uint32_t>& members);
    ruravi::REBOMemSpaceInfo_t& addSpace(const char* name, uint32_t id, const char* description);

    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    ruravi::REBOReturn_t REBOXfaceGetFeatures(ruravi::REBOTargetFeatures_t* features) override;
    ruravi::REBOReturn_t REBOXfaceGetError(uint32_t maxLength, uint32_t* actualLength,
                                           char* message) override;
    ruravi::REBOReturn_t REBOXfaceAddCallback(ruravi::REBOCallbackObj* callback,
                                              const uint8_t* enable) override;
    ruravi::REBOReturn_t REBOXfaceRemoveCallback(ruravi::REBOCallbackObj* callback) override;
    ruravi::REBOReturn_t REBORegGetGroups(uint32_t start, uint32_t wanted, uint32_t* actual,
                                          ruravi::REBORegGroup_t* groups) override;
    ruravi::REBOReturn_t REBORegGetMap(uint32_t groupId, uint32_t start, uint32_t wanted, uint32_t* actual,
                                       ruravi::REBORegInfo_t* regs) override;
    ruravi::REBOReturn_t REBORegGetCompound(uint32_t reg, uint32_t start, uint32_t wanted, uint32_t* actual,
                                            uint32_t* ids) override;
    ruravi::REBOReturn_t REBORegWrite(uint32_t count, ruravi::REBOReg_t* regs, uint32_t* written,
                                      int8_t sideEffects) override;
    ruravi::REBOReturn_t REBORegRead(uint32_t count, ruravi::REBOReg_t* regs, uint32_t* read,
                                     int8_t sideEffects) override;
    ruravi::REBOReturn_t REBOMemGetSpaces(uint32_t start, uint32_t wanted, uint32_t* actual,
                                          ruravi::REBOMemSpaceInfo_t* spaces) override;
    ruravi::REBOReturn_t REBOMemRead(ruravi::REBOAddrComplete_t address, uint32_t units, uint32_t unitSize,
                                     uint8_t* data, uint32_t* read, int8_t sideEffects) override;
    ruravi::REBOReturn_t REBOMemWrite(ruravi::REBOAddrComplete_t address, uint32_t units, uint32_t unitSize,
                                      const uint8_t* data, uint32_t* written, int8_t sideEffects) override;
    ruravi::REBOReturn_t REBOBptSet(ruravi::REBOBptRequest_t* request, uint32_t* id) override;

    ruravi::REBOTargetFeatures_t features;
    ruravi::REBOReturn_t featuresStatus = 0;
    std::vector<ruravi::REBORegGroup_t> groups;
    std::map<uint32_t, std::vector<uint32_t>> groupMembers;
    std::vector<ruravi::REBORegInfo_t> registers; // the all-groups map, in order
    std::map<uint32_t, std::vector<uint32_t>> compounds;
    std::vector<ruravi::REBOMemSpaceInfo_t> spaces;

    // Error text answered by REBOXfaceGetError (its length counts the terminating zero).
    std::string errorText;
    // Register writes and reads: the status answered and the count reported written.
    ruravi::REBOReturn_t regStatus = 0;
    int regWrittenCount = -1; // -1: the count asked for
    std::vector<ruravi::REBOReg_t> regWrites;
    // Text registers by number; an endless one answers non-zero bytes for ever.
    std::map<uint32_t, std::string> textRegisters;
    bool endlessText = false;
    int regReads = 0;
    // Memory: status, the most bytes one read delivers (0: a successful read of nothing).
    ruravi::REBOReturn_t memStatus = 0;
    uint32_t readLimit = 0xFFFFFFFFu;
    uint32_t readOverclaim = 0; // added to the count a memory read reports
    struct Read {
        uint32_t space;
        uint64_t address;
        uint32_t units;
    };
    std::vector<Read> reads;
    struct Write {
        uint32_t space;
        uint64_t address;
        std::vector<uint8_t> bytes;
    };
    std::vector<Write> writes;
    // Breakpoints set, and the status answered.
    ruravi::REBOReturn_t bptStatus = 0;
    std::vector<ruravi::REBOBptRequest_t> breakpoints;
    // Callbacks.
    ruravi::REBOReturn_t addCallbackStatus = 0;
    std::vector<ruravi::REBOCallbackObj*> callbacks;
    std::vector<std::vector<uint8_t>> callbackEnables;
    int removedCallbacks = 0;
    // Answered as "CheckpointInterface0" when set; not owned.
    cp::CheckpointInterface* checkpoint = nullptr;
    bool answersREBO = true;
    std::map<std::string, int> calls;
};

} // namespace vltest
