#pragma once
// Single debug-interface operations on one target, as the engine applies command-line requests
// (--start, --break): the target's features are fetched once, every operation keeps the status of
// its last debug-interface call and getError turns it into a text for the user.

#include "framework/component/rebo.h"

#include <cstdint>
#include <string>

class REBOUtils {
public:
    // Reads of a text register stop after this many 16-byte chunks: the chunk index is 16 bits wide
    // and a target that never answers a zero byte must not keep us reading.
    static constexpr uint32_t kMaxStringChunks = 4096;

    REBOUtils();
    explicit REBOUtils(ruravi::CAInterface* if_);

    // Binds to the target's "ruravi.REBO2" face and fetches its features; without that face the
    // utility keeps what it had.
    void assign(ruravi::CAInterface* if_);

    bool setPC(uint64_t addr_);
    bool bptSet(uint64_t addr_, bool condThreadID_, uint32_t threadID_);
    std::string getError();
    // The register's text including its terminating zero character.
    bool regStringRead(uint32_t regno_, std::string& out);
    bool hasThreadAwareBpt();
    bool writeMemory(uint32_t memorySpace, uint64_t address, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                     const uint8_t* data);

    ruravi::REBO* target() const { return target_; }
    const ruravi::REBOTargetFeatures_t& features() const { return features_; }
    ruravi::REBOReturn_t lastStatus() const { return lastStatus_; }

private:
    ruravi::REBO* target_ = nullptr; // not owned
    ruravi::REBOTargetFeatures_t features_;
    ruravi::REBOReturn_t lastStatus_ = 0;
};
